/*
 * Checks how log lines are stamped, cut, switched on and retried when another process holds the
 * file. LogTest starts the server fixture and reads the written files back. LogLockTest builds its
 * own form on the system clock, because HoldLock keeps a real flock in a forked child while the
 * form tries to write. The LogV number at the end of a line is the visible trace of those
 * attempts.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "server/ServerFixture.h"

namespace dkx::test {
namespace {

class LogTest : public ServerTest {};

TEST_F(LogTest, LinesAreStampedAndTheFirstLineOfANewFileCarriesTheRetryMarker) {
  start("");
  std::string log = mainLog();
  std::string first = log.substr(0, log.find("\r\n"));
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d\d\.\d\d\.  \d\d:\d\d:\d\d   Kor_DKX: gestartet \d\d\.\d\d\.\d{4}  \d\d:\d\d:\d\d \(DebugMode\) auf .*, K=1 \(LogV=2\))")))
      << first;
  form->Log("zweite Zeile");
  log = mainLog();
  EXPECT_NE(log.find("   zweite Zeile\r\n"), std::string::npos);
  // The marker belongs to the line that opened the new file; an undisturbed later line goes
  // without it.
  EXPECT_EQ(log.find("zweite Zeile (LogV"), std::string::npos);
}

TEST_F(LogTest, MainLogCutsAt255CharactersJobLogDoesNot) {
  start("");
  std::string text(300, 'a');
  form->Log(text);
  form->DruLog(text);
  std::string main = mainLog();
  // Starting at size - 3 skips the final line break, so rfind finds the one before the last line.
  // This needs an earlier line in the log, which start() has written.
  auto lineStart = main.rfind("\r\n", main.size() - 3) + 2;
  std::string line = main.substr(lineStart, main.size() - 2 - lineStart);
  EXPECT_EQ(line.size(), 255u);
  // The stamp takes 19 characters (6 for the date, 2 spaces, 8 for the time, 3 spaces), leaving
  // 255 - 19 = 236 for the text.
  EXPECT_EQ(line.substr(19), std::string(236, 'a'));
  std::string jobs = ReadFile(dir.file("Drucken.LOG"));
  EXPECT_NE(jobs.find(text + " (LogV=2)\r\n"), std::string::npos);
}

TEST_F(LogTest, CutCountsCharactersNotBytes) {
  start("");
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ä";
  form->Log(text);
  std::string main = mainLog();
  auto lineStart = main.rfind("\r\n", main.size() - 3) + 2;
  std::string line = main.substr(lineStart, main.size() - 2 - lineStart);
  // 19 + 472 = 491 bytes for 255 characters; a cut by bytes would give 255.
  EXPECT_EQ(line.size(), 19u + 236u * 2u);  // stamp + 236 two-byte characters
}

TEST_F(LogTest, SwitchesSelectTheLogs) {
  struct Case {
    std::vector<std::string> args;
    bool debugLines, jobLog;
  } cases[] = {{{}, false, false}, {{"/D"}, true, false}, {{"/jobs"}, false, true}, {{"/JOBS", "/d"}, true, true}};
  for (const auto& c : cases) {
    ::unlink(dir.file("KOR_DKX.LOG").c_str());
    ::unlink(dir.file("Drucken.LOG").c_str());
    // Both logs are removed first, so a job log found afterwards comes from this case's switches.
    start("", c.args);
    form->DebLog("eine Debugzeile");
    form->DruLog("[PS] eine Jobzeile");
    EXPECT_EQ(logHas("eine Debugzeile"), c.debugLines);
    EXPECT_EQ(FileExists(dir.file("Drucken.LOG")), c.jobLog);
  }
}

// Holds an exclusive lock on path in a child process for holdMs.
pid_t HoldLock(const std::string& path, int holdMs) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The file must already exist, as open does not create it here. The lock ends with the child's
    // exit.
    int fd = ::open(path.c_str(), O_WRONLY);
    flock(fd, LOCK_EX);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    usleep(holdMs * 1000);
    _exit(0);
  }
  char c;
  // Blocks until the child reports that it has the lock, so the caller's next write is sure to
  // meet it. The caller reaps the returned pid.
  if (read(ready[0], &c, 1) != 1) return -1;
  close(ready[0]);
  close(ready[1]);
  return pid;
}

class LogLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = CurrentDirectory();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    form = std::make_unique<TMainForm>(printer, pump, clock, messages);
    form->FormCreate({});
  }
  void TearDown() override {
    // The form goes while its working directory is still the temporary folder.
    form.reset();
    ASSERT_EQ(::chdir(old_.c_str()), 0);
  }
  TempDir dir;
  SystemClock clock;  // the other process's lock is held in real time
  TestPump pump;
  FakePrintService printer;
  RecordingMessages messages;
  std::unique_ptr<TMainForm> form;
  std::string old_;
};

TEST_F(LogLockTest, ALockHeldForAboutAHundredMillisecondsDelaysTheLine) {
  pid_t holder = HoldLock(dir.file("KOR_DKX.LOG"), 100);
  ASSERT_GT(holder, 0);
  form->Log("wartende Zeile");
  waitpid(holder, nullptr, 0);
  std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(wartende Zeile \(LogV=(\d+)\)\r\n)"))) << log;
  int attempts = std::stoi(m[1]);
  // A range, since real sleeps and scheduling vary; ten is the last attempt before the error
  // tested below.
  EXPECT_GE(attempts, 4);
  EXPECT_LE(attempts, 10);
}

TEST_F(LogLockTest, ALockHeldLongerThanTenAttemptsRaisesAnIoError) {
  pid_t holder = HoldLock(dir.file("KOR_DKX.LOG"), 1500);
  ASSERT_GT(holder, 0);
  EXPECT_THROW(form->Log("verlorene Zeile"), IoError);
  // Reaping the child first ensures its lock is gone before the log is read.
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(ReadFile(dir.file("KOR_DKX.LOG")).find("verlorene Zeile"), std::string::npos);
}

}  // namespace
}  // namespace dkx::test
