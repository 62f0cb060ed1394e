// The main log and the job log: stamps, the cut to 255 characters, the
// switches, other writers holding the file (real locks of another process,
// and played back by a fake log file) and a disk that refuses a line.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "platform/StderrLog.h"
#include "server/IoError.h"
#include "server/ServerFixture.h"
#include "support/FakeLogFile.h"

namespace dkx::test {
namespace {

class ServerLogTest : public ServerTest {};

TEST_F(ServerLogTest, LinesAreStampedAndTheFirstLineOfANewFileCarriesTheRetryMarker) {
  start("");
  std::string log = mainLog();
  std::string first = log.substr(0, log.find("\r\n"));
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d\d\.\d\d\.  \d\d:\d\d:\d\d   Kor_DKX: gestartet \d\d\.\d\d\.\d{4}  \d\d:\d\d:\d\d \(DebugMode\) auf .*, K=1 \(LogV=2\))")))
      << first;
  server->log("zweite Zeile");
  log = mainLog();
  EXPECT_NE(log.find("   zweite Zeile\r\n"), std::string::npos);
  EXPECT_EQ(log.find("zweite Zeile (LogV"), std::string::npos);
}

TEST_F(ServerLogTest, MainLogCutsAt255CharactersJobLogDoesNot) {
  start("");
  std::string text(300, 'a');
  server->log(text);
  server->serverLog().jobLog(text);
  std::string main = mainLog();
  auto lineStart = main.rfind("\r\n", main.size() - 3) + 2;
  std::string line = main.substr(lineStart, main.size() - 2 - lineStart);
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line.substr(19), std::string(236, 'a'));
  std::string jobs = ReadFile(dir.file("Drucken.LOG"));
  EXPECT_NE(jobs.find(text + " (LogV=2)\r\n"), std::string::npos);
}

TEST_F(ServerLogTest, CutCountsCharactersNotBytes) {
  start("");
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ä";
  server->log(text);
  std::string main = mainLog();
  auto lineStart = main.rfind("\r\n", main.size() - 3) + 2;
  std::string line = main.substr(lineStart, main.size() - 2 - lineStart);
  EXPECT_EQ(line.size(), 19u + 236u * 2u);  // stamp + 236 two-byte characters
}

TEST_F(ServerLogTest, SwitchesSelectTheLogs) {
  struct Case {
    std::vector<std::string> args;
    bool debugLines, jobLog;
  } cases[] = {{{}, false, false}, {{"/D"}, true, false}, {{"/jobs"}, false, true}, {{"/JOBS", "/d"}, true, true}};
  for (const auto& c : cases) {
    ::unlink(dir.file("KOR_DKX.LOG").c_str());
    ::unlink(dir.file("Drucken.LOG").c_str());
    start("", c.args);
    server->debugLog("eine Debugzeile");
    server->serverLog().jobLog("[PS] eine Jobzeile");
    EXPECT_EQ(logHas("eine Debugzeile"), c.debugLines);
    EXPECT_EQ(FileExists(dir.file("Drucken.LOG")), c.jobLog);
  }
}

// Hears which main-log lines came at error priority.
class PriorityLines : public ServerObserver {
 public:
  void logLine(const std::string& line) override { plain.push_back(line); }
  void errorLogLine(const std::string& line) override { errors.push_back(line); }
  std::vector<std::string> plain, errors;
};

TEST_F(ServerLogTest, AProblemLineIsWrittenOnceAMinuteWithTheCountOfItsRepeats) {
  start("");
  PriorityLines heard;
  server->addObserver(&heard);
  ServerLog& log = server->serverLog();
  const std::string a = "  Lesen der Dateigröße unmöglich: SPL0201.1 #13 [Verteile_DruJob]";
  const std::string b = "  Lesen der Dateigröße unmöglich: SPL0202.1 #13 [Verteile_DruJob]";
  // Twice a second for a minute: one line; another file's line is its own.
  const std::string firstStamp = FormatDateTime("hh:nn:ss", clock.now());
  for (int i = 0; i < 120; ++i) {
    log.logProblem(a);
    if (i == 5) log.logProblem(b);
    clock.advanceMs(499);
  }
  auto count = [&](const std::string& text) {
    const auto lines = logLines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
  };
  EXPECT_EQ(count(a), 1);
  EXPECT_EQ(count(b), 1);
  // The minute is over: the line again, counting the 120 times it came
  // since the first line (119 held back and this one).
  clock.advanceMs(500);
  log.logProblem(a);
  EXPECT_EQ(count(a), 2);
  EXPECT_EQ(logLines().back(), a + " (120-mal seit " + firstStamp + ")");
  // Met once more after a quiet minute: no count to tell.
  clock.advanceSeconds(61);
  log.logProblem(a);
  EXPECT_EQ(logLines().back(), a);
  EXPECT_EQ(heard.errors.size(), 4u);
  EXPECT_TRUE(heard.plain.empty());
  server->removeObserver(&heard);
}

TEST(StderrLogLine, ErrorAndWarningLinesCarryTheJournalsPrefixOnlyInTheJournal) {
  struct Case {
    std::string line;
    bool journal, error;
    std::string out;
  } cases[] = {
      {"  Lesen der Dateigröße unmöglich: SPL1.1 #13", true, true, "<3>  Lesen der Dateigröße unmöglich: SPL1.1 #13\n"},
      {"  Lesen der Dateigröße unmöglich: SPL1.1 #13", false, true, "  Lesen der Dateigröße unmöglich: SPL1.1 #13\n"},
      {"Kor_DKX: gestartet", true, false, "<6>Kor_DKX: gestartet\n"},
      {"E/A-Fehler beim Schreiben", true, false, "<3>E/A-Fehler beim Schreiben\n"},
      // Someone trying passwords on the page: a warning, not an error.
      {"Webseite: Anmeldung fehlgeschlagen von 127.0.0.1", true, false,
       "<4>Webseite: Anmeldung fehlgeschlagen von 127.0.0.1\n"},
      {"Webseite: Passwortänderung abgelehnt (altes Passwort falsch) von 10.0.0.7", true, false,
       "<4>Webseite: Passwortänderung abgelehnt (altes Passwort falsch) von 10.0.0.7\n"},
      {"Webseite: Anmeldung fehlgeschlagen von 127.0.0.1", false, false,
       "Webseite: Anmeldung fehlgeschlagen von 127.0.0.1\n"},
      {"Webseite: Anmeldung von 127.0.0.1", true, false, "<6>Webseite: Anmeldung von 127.0.0.1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(StderrLogLine(c.line, c.journal, c.error), c.out) << c.line;
}

// Holds an exclusive lock on path in a child process for holdMs.
pid_t HoldLock(const std::string& path, int holdMs) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_WRONLY);
    flock(fd, LOCK_EX);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    usleep(holdMs * 1000);
    _exit(0);
  }
  char c;
  if (read(ready[0], &c, 1) != 1) return -1;
  close(ready[0]);
  close(ready[1]);
  return pid;
}

class ServerLogLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = CurrentDirectory();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    server = std::make_unique<TestServer>(printer, pump, clock, messages);
    server->start({});
  }
  void TearDown() override {
    server.reset();
    ASSERT_EQ(::chdir(old_.c_str()), 0);
  }
  TempDir dir;
  SystemClock clock;  // the other process's lock is held in real time
  TestPump pump;
  FakePrintService printer;
  RecordingMessages messages;
  std::unique_ptr<TestServer> server;
  std::string old_;
};

TEST_F(ServerLogLockTest, ALockHeldForAboutAHundredMillisecondsDelaysTheLine) {
  // Another open file description of the log conflicts like another
  // process's. It is let go from the server's own waits once 100 ms have
  // passed, so a loaded machine that stretches a wait changes how many
  // attempts come before it, never whether the line waits for it.
  const int holder = ::open(dir.file("KOR_DKX.LOG").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const TDateTime start = clock.now();
  bool released = false;
  pump.onProcess = [&] {
    if (released || clock.now() - start < 100 * 1.15e-8) return;
    released = true;
    flock(holder, LOCK_UN);
  };
  server->log("wartende Zeile");
  pump.onProcess = nullptr;
  ::close(holder);
  EXPECT_TRUE(released) << "the line was written while the log was locked";
  std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(wartende Zeile \(LogV=(\d+)\)\r\n)"))) << log;
  int attempts = std::stoi(m[1]);
  EXPECT_GE(attempts, 2);
  // At least 20 ms between attempts: no more than seven fit before the
  // lock goes.
  EXPECT_LE(attempts, 7);
}

TEST_F(ServerLogLockTest, ALockHeldLongerThanTenAttemptsRaisesAnIoError) {
  pid_t holder = HoldLock(dir.file("KOR_DKX.LOG"), 1500);
  ASSERT_GT(holder, 0);
  EXPECT_THROW(server->log("verlorene Zeile"), IoError);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(ReadFile(dir.file("KOR_DKX.LOG")).find("verlorene Zeile"), std::string::npos);
}

// --- Other writers and a failing disk, played back by a fake log file ---

// Hears each main-log line the server reports as written.
class LineRecorder : public ServerObserver {
 public:
  void logLine(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

class ServerLogPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pump.onProcess = [this] { clock.advanceMs(10); };
    log.setFolder(folder);
    log.setJobLog(true);
    // Both logs exist already: every attempt that is not busy locks.
    file.files[folder.mainLog()];
    file.files[folder.jobLog()];
  }
  std::string stamp() const { return FormatDateTime("dd.mm.  hh:nn:ss   ", clock.now()); }
  // Milliseconds between the attempts of the last line.
  std::vector<double> gaps() const {
    std::vector<double> ms;
    for (std::size_t i = 1; i < file.tries.size(); ++i) ms.push_back((file.tries[i].at - file.tries[i - 1].at) * 86400000.0);
    return ms;
  }

  const ProgramFolder folder{"/srv/drukkomat"};
  FakeClock clock;
  TestPump pump;
  FakeLogFile file{&clock};
  LineRecorder heard;
  ServerLog log{file, pump, clock, heard};
};

// A file another writer holds is tried again after 20 ms with events
// running; the line notes how many attempts it took.
TEST_F(ServerLogPlaybackTest, BusyAttemptsAreWaitedForAndCountedInTheLine) {
  struct Row {
    int busy;
    const char* marker;
  } rows[] = {{0, ""}, {1, " (LogV=2)"}, {2, " (LogV=3)"}, {9, " (LogV=10)"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.busy);
    file.tries.clear();
    file.busyFor(r.busy);
    const std::string expected = stamp() + "Zeile nach Wartezeit" + r.marker;
    const int eventsBefore = pump.processCalls;
    log.log("Zeile nach Wartezeit");
    ASSERT_EQ(file.tries.size(), static_cast<std::size_t>(r.busy + 1));
    for (double gap : gaps()) {
      EXPECT_GE(gap, 19.8);
      EXPECT_LT(gap, 30.5);
    }
    EXPECT_GE(pump.processCalls - eventsBefore, 2 * r.busy) << "events run while the line waits";
    const std::string& content = file.files[folder.mainLog()];
    ASSERT_GE(content.size(), expected.size() + 2);
    EXPECT_EQ(content.substr(content.size() - expected.size() - 2), expected + "\r\n");
    ASSERT_FALSE(heard.lines.empty());
    EXPECT_EQ(heard.lines.back(), expected);
    EXPECT_FALSE(file.locked());
  }
}

// The marker goes after the cut to 255 characters of the main log: a full
// line has no room for it. The job log is not cut.
TEST_F(ServerLogPlaybackTest, AFullMainLineHasNoRoomForTheMarker) {
  const std::string text(300, 'a');
  file.busyFor(2);
  log.log(text);
  file.busyFor(2);
  log.jobLog(text);
  EXPECT_EQ(file.files[folder.mainLog()], stamp() + std::string(236, 'a') + "\r\n");
  EXPECT_EQ(file.files[folder.jobLog()], stamp() + text + " (LogV=3)\r\n");
  EXPECT_EQ(heard.lines, std::vector<std::string>{stamp() + std::string(236, 'a')});
}

// Names from outside may carry control characters: each line stays one
// line in both files and in what the observer hears, the characters shown
// as "<XX>". Multi-byte text passes unchanged, and the replacement counts
// towards the 255 characters of the main log.
TEST_F(ServerLogPlaybackTest, ControlCharactersAreWrittenVisiblyAndEndNoLine) {
  struct Row {
    std::string text, written;
  } rows[] = {
      {"SPL0701\r\n18.12.  04:00:00   Webseite: Anmeldung von 10.66.66.66\r\nX.3",
       "SPL0701<0D><0A>18.12.  04:00:00   Webseite: Anmeldung von 10.66.66.66<0D><0A>X.3"},
      {std::string("a\0b", 3), "a<00>b"},
      {"Tab\tEsc\x1b[2JDel\x7f", "Tab<09>Esc<1B>[2JDel<7F>"},
      {"C1 \xc2\x85 \xc2\x9b Ende", "C1 <85> <9B> Ende"},  // NEL and CSI as UTF-8
      {"Büro \xc2\xa0 \xe2\x80\xa8 ß", "Büro \xc2\xa0 \xe2\x80\xa8 ß"},  // no control characters
      {"trailing\r", "trailing<0D>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.written);
    file.files[folder.mainLog()].clear();
    file.files[folder.jobLog()].clear();
    heard.lines.clear();
    log.log(r.text);
    log.jobLog("[PS] DruJob " + r.text + " ausgegeben");
    EXPECT_EQ(file.files[folder.mainLog()], stamp() + r.written + "\r\n");
    EXPECT_EQ(file.files[folder.jobLog()], stamp() + "[PS] DruJob " + r.written + " ausgegeben\r\n");
    EXPECT_EQ(heard.lines, std::vector<std::string>{stamp() + r.written});
  }
  // 100 line feeds are 400 characters when written: the main log cuts them.
  file.files[folder.mainLog()].clear();
  log.log(std::string(100, '\n'));
  std::string cut;
  for (int i = 0; i < 59; ++i) cut += "<0A>";
  EXPECT_EQ(file.files[folder.mainLog()], stamp() + cut + "\r\n");
}

// A line that cannot be written raises an IoError that names the file; it
// is not reported as written, and the next line goes through.
TEST_F(ServerLogPlaybackTest, FailuresRaiseIoErrorsThatNameTheFile) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    bool jobLog;
    std::string message;
    std::size_t attempts;
  };
  const Row rows[] = {
      {"write error", [&] { file.failNextWrite(EIO); }, false,
       "E/A-Fehler beim Schreiben in /srv/drukkomat/KOR_DKX.LOG: " + std::string(std::strerror(EIO)), 1},
      {"job log on a full disk", [&] { file.failNextWrite(ENOSPC); }, true,
       "E/A-Fehler beim Schreiben in /srv/drukkomat/Drucken.LOG: " + std::string(std::strerror(ENOSPC)), 1},
      {"held for ten attempts", [&] { file.busyFor(10); }, false,
       "E/A-Fehler: Protokolldatei /srv/drukkomat/KOR_DKX.LOG nach 10 Versuchen nicht beschreibbar", 10},
      {"cannot be created",
       [&] {
         file.files.erase(folder.mainLog());
         file.failNextCreate(EACCES);
       },
       false, "Protokolldatei /srv/drukkomat/KOR_DKX.LOG kann nicht angelegt werden: " + std::string(std::strerror(EACCES)),
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = r.jobLog ? folder.jobLog() : folder.mainLog();
    r.arrange();
    const std::string before = file.files.count(path) ? file.files[path] : "";
    const std::size_t heardBefore = heard.lines.size();
    file.tries.clear();
    try {
      if (r.jobLog)
        log.jobLog("verlorene Zeile");
      else
        log.log("verlorene Zeile");
      ADD_FAILURE() << "the line was taken";
    } catch (const IoError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
    EXPECT_EQ(file.tries.size(), r.attempts);
    EXPECT_FALSE(file.locked());
    EXPECT_EQ(file.files.count(path) ? file.files[path] : "", before);
    EXPECT_EQ(heard.lines.size(), heardBefore) << "a lost line is not reported";

    // The fault has passed.
    if (r.jobLog)
      log.jobLog("naechste Zeile");
    else
      log.log("naechste Zeile");
    EXPECT_NE(file.files[path].find("naechste Zeile"), std::string::npos);
  }
}

}  // namespace
}  // namespace dkx::test
