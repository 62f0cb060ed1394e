// The real server as one instance among others: a second start with the same
// program folder and K= is refused while the first runs on, SIGHUP rereads
// KOR_DKX.INI once the job under way is done, and "--web-passwort" run as
// root leaves the files the service's.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

using namespace std::chrono_literals;

const std::map<std::string, std::string> kNoCups = {{"CUPS_SERVER", "/nonexistent/cups.sock"}};
// What the line of a reload that had to wait ends with.
const std::string kHeld = " (aufgeschoben, bis der Server frei war)";

bool LogHas(const TempDir& dir, const std::string& text) {
  return FileExists(dir.file("KOR_DKX.LOG")) && ReadFile(dir.file("KOR_DKX.LOG")).find(text) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

std::string PdfText(const std::string& pdf) {
  std::string out;
  EXPECT_EQ(RunCommand("qpdf --check '" + pdf + "'", &out), 0) << out;
  RunCommand("pdftotext '" + pdf + "' -", &out);
  return out;
}

TEST(Instance, ASecondServerOnTheSameFolderAndNameEndsAtOnceAndTheFirstRunsOn) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Aktiv=0\r\n"
                                     "[Konfiguration-2]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Aktiv=0\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  ServerProcess first(dir.path(), {"/NOGUI"}, kNoCups, dir.file(".stderr-1"));
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, ", K=1"); }, 15000)) << first.stderrText();

  // The same folder and name, also spelt otherwise and with another job
  // folder: refused with a message and status 3, nothing else done.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/NOGUI"}, std::vector<std::string>{"/NOGUI", "K=1", "V=" + dir.file("Andere")}}) {
    ServerProcess second(dir.path(), args, kNoCups, dir.file(".stderr-2"));
    EXPECT_EQ(second.waitExit(15000), 3) << second.stderrText();
    EXPECT_NE(second.stderrText().find("kor_dkx: Kor_DKX: nicht gestartet, der Server mit K=1 läuft bereits in " +
                                       dir.path() + " (Prozess " + std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.stderrText();
  }
  EXPECT_FALSE(DirectoryExists(dir.file("Andere")));
  EXPECT_EQ(Count(ReadFile(dir.file("KOR_DKX.LOG")), "Kor_DKX: gestartet"), 1u);
  EXPECT_EQ(Count(ReadFile(dir.file("KOR_DKX.LOG")), "Kor_DKX: nicht gestartet, der Server mit K=1"), 2u);

  // Another configuration name in the same folder runs beside it.
  ServerProcess other(dir.path(), {"/NOGUI", "K=2", "D=9"}, kNoCups, dir.file(".stderr-3"));
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, ", K=2"); }, 15000)) << other.stderrText();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(other.running()) << other.stderrText();

  // The first one works on.
  WriteFile(dir.file("DruJobs/SPL0001.1"), "Rechnung nach dem Versuch" + std::string(40, '.') + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 30000)) << first.stderrText();
  EXPECT_TRUE(first.running());
  EXPECT_EQ(other.stop(), 0) << other.stderrText();

  // A lock, not a pid file: a killed server leaves nothing that blocks the
  // next start.
  first.signal(SIGKILL);
  EXPECT_EQ(first.waitExit(10000), -1);
  ServerProcess next(dir.path(), {"/NOGUI"}, kNoCups, dir.file(".stderr-4"));
  ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(dir.file("KOR_DKX.LOG")), "Kor_DKX: gestartet") == 3; }, 15000))
      << next.stderrText();
  EXPECT_EQ(next.stop(), 0) << next.stderrText();
}

// The lock file removed (rm) or replaced by another file while the server
// runs: within seconds the server locks what the path names again, so a
// second server is still refused and the first runs on without a pause.
TEST(Instance, ALockFileRemovedOrReplacedIsTakenBackAndASecondServerIsStillRefused) {
  struct Case {
    const char* what;
    std::string command;  // run in the program folder
  } cases[] = {
      {"removed", "rm KOR_DKX-1.lock"},
      {"replaced", "echo fremd > andere.lock && mv andere.lock KOR_DKX-1.lock"},
  };
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Aktiv=0\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  ServerProcess first(dir.path(), {"/NOGUI"}, kNoCups, dir.file(".stderr-1"));
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, ", K=1"); }, 15000)) << first.stderrText();
  const std::string lock = dir.file("KOR_DKX-1.lock");
  const std::string retaken = "Sperrdatei " + lock + " war entfernt oder ersetzt und ist wieder gesperrt";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(RunCommand("cd '" + dir.path() + "' && " + cases[i].command), 0);
    ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(dir.file("KOR_DKX.LOG")), retaken) == i + 1; }, 20000))
        << ReadFile(dir.file("KOR_DKX.LOG"));
    EXPECT_EQ(ReadFile(lock), std::to_string(first.pid()) + "\n");
    ServerProcess second(dir.path(), {"/NOGUI"}, kNoCups, dir.file(".stderr-2"));
    EXPECT_EQ(second.waitExit(15000), 3) << second.stderrText();
    EXPECT_TRUE(first.running());
  }
  WriteFile(dir.file("DruJobs/SPL0001.1"), "Rechnung nach dem Entfernen" + std::string(40, '.') + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 30000)) << first.stderrText();
  EXPECT_EQ(first.stop(), 0) << first.stderrText();
  EXPECT_EQ(Count(ReadFile(dir.file("KOR_DKX.LOG")), "Kor_DKX: gestartet"), 1u);
}

// The lock file removed while the server cannot look (stopped), and a
// second server started meanwhile on a new lock file: once the first looks
// again it ends with a line, long before the second's start-up delay is
// over, and every job is printed once, by the second.
TEST(Instance, ALockFileASecondServerMadeAnewEndsTheFirstBeforeTheSecondPrints) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Aktiv=0\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  ServerProcess first(dir.path(), {"/NOGUI"}, kNoCups, dir.file(".stderr-1"));
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, ", K=1"); }, 15000)) << first.stderrText();
  first.signal(SIGSTOP);
  struct Continue {
    ServerProcess& p;
    ~Continue() { p.signal(SIGCONT); }
  } resume{first};
  const std::string lock = dir.file("KOR_DKX-1.lock");
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  ServerProcess second(dir.path(), {"/NOGUI"}, kNoCups, dir.file(".stderr-2"));
  ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(dir.file("KOR_DKX.LOG")), "Kor_DKX: gestartet") == 2; }, 15000))
      << second.stderrText();
  // The second server's start-up delay runs; the first looks again.
  first.signal(SIGCONT);
  EXPECT_EQ(first.waitExit(20000), 0) << first.stderrText();
  EXPECT_TRUE(LogHas(dir, "Kor_DKX: beendet, die Sperrdatei " + lock + " hält ein anderer Server mit K=1 (Prozess " +
                              std::to_string(second.pid()) + ")"))
      << ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_TRUE(second.running()) << second.stderrText();
  EXPECT_EQ(ReadFile(lock), std::to_string(second.pid()) + "\n");

  for (int n = 1; n <= 3; ++n)
    WriteFile(dir.file("DruJobs/SPL000" + std::to_string(n) + ".1"),
              "Rechnung " + std::to_string(n) + " nach dem Wechsel" + std::string(40, '.') + "\r\n");
  ASSERT_TRUE(WaitFor([&] {
    std::string out;
    RunCommand("ls '" + dir.file("DruJobs") + "' | grep -c SPL", &out);
    return out.find('0') == 0;
  }, 45000)) << second.stderrText();
  std::string names;
  RunCommand("ls '" + dir.file("PDFs") + "' | grep '[.]pdf$'", &names);
  std::string texts;
  int pdfs = 0;
  for (std::size_t at = 0, nl; (nl = names.find('\n', at)) != std::string::npos; at = nl + 1, ++pdfs)
    texts += PdfText(dir.file("PDFs/" + names.substr(at, nl - at)));
  EXPECT_EQ(pdfs, 3) << names;
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(Count(texts, "Rechnung " + std::to_string(n) + " nach dem Wechsel"), 1u) << texts;
  EXPECT_EQ(second.stop(), 0) << second.stderrText();
}

// SIGHUP while a port job is under way (its printer takes the bytes slowly,
// so the transfer's turn goes on): the job goes on to its last byte, then
// the file is read again and the slot that got a printer by hand prints.
// The server is not ended by the signal.
TEST(Instance, SighupRereadsTheConfigurationAfterTheJobUnderWay) {
  TempDir dir;
  const std::string fifo = dir.file("lpt3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // Held open for reading and writing: the server may open it at any time;
  // a small pipe fills with the job's first page.
  const int port = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(port, 0);
  struct ClosePort {
    int fd;
    ~ClosePort() { ::close(fd); }
  } closePort{port};
  ::fcntl(port, F_SETPIPE_SZ, 4096);
  const std::string ini = "[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\nWeb-Aktiv=0\r\n[Ports]\r\nLPT3=" +
                          fifo + "\r\nZeitlimit=60\r\n";
  WriteFile(dir.file("KOR_DKX.INI"), ini);
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  std::string job;
  for (int line = 1; job.size() < 200000; ++line) job += "Port Zeile " + std::to_string(100000 + line) + " ------\r\n";
  WriteFile(dir.file("DruJobs/SPL0001.1"), job);

  // A printer that takes a page of the pipe every 100 ms, from before the
  // start: never long enough without a byte for the server to set the
  // transfer aside, so the job stays under way for seconds. Once told, it
  // takes the rest at once.
  std::atomic<bool> slow{true}, done{false};
  std::atomic<std::size_t> count{0};
  std::string received;
  std::thread printer([&] {
    while (!done) {
      char buf[4096];
      const ssize_t n = ::read(port, buf, sizeof buf);
      if (n > 0) {
        received.append(buf, static_cast<std::size_t>(n));
        count = received.size();
      }
      if (slow) {
        std::this_thread::sleep_for(100ms);
      } else if (n <= 0) {
        pollfd p{port, POLLIN, 0};
        ::poll(&p, 1, 50);
      }
    }
  });
  struct JoinPrinter {
    std::atomic<bool>& done;
    std::thread& t;
    ~JoinPrinter() {
      done = true;
      if (t.joinable()) t.join();
    }
  } joinPrinter{done, printer};

  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, kNoCups);
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "DOS-Print gestartet ND1"); }, 60000)) << server.stderrText();
  std::this_thread::sleep_for(500ms);

  // The administrator gives slot 2 the PDF printer and reloads.
  std::string edited = ini;
  edited.insert(edited.find("[Ports]"), "ND-2=KORVAL PDF-Drucker\r\n");
  WriteFile(dir.file("KOR_DKX.INI"), edited);
  WriteFile(dir.file("DruJobs/SPL0002.2"), "Rechnung nach dem Neulesen" + std::string(40, '.') + "\r\n");
  server.signal(SIGHUP);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(server.running()) << "ended by SIGHUP: " << server.stderrText();
  EXPECT_FALSE(LogHas(dir, "Konfiguration neu gelesen")) << "the reload waits for the job under way\n"
                                                       << ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0002.2")));
  EXPECT_LT(count.load(), job.size()) << "the job is still under way";

  // The printer takes the job now, to its last byte.
  slow = false;
  WaitFor([&] { return count >= job.size(); }, 60000);
  done = true;
  printer.join();
  EXPECT_TRUE(received == job) << "received " << received.size() << " bytes of " << job.size();
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "Konfiguration neu gelesen: " + dir.file("KOR_DKX.INI") +
                                                   " [Konfiguration-1]" + kHeld); }, 30000))
      << server.stderrText();
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0002.2")); }, 30000)) << server.stderrText();
  std::vector<std::string> pdfs;
  ASSERT_TRUE(WaitFor([&] {
    std::string out;
    RunCommand("ls '" + dir.file("PDFs") + "' | grep -c '[.]pdf$'", &out);
    return out.find('1') == 0;
  }, 10000));
  std::string name;
  RunCommand("ls '" + dir.file("PDFs") + "' | grep '[.]pdf$'", &name);
  name.erase(name.find_last_not_of("\n") + 1);
  EXPECT_NE(PdfText(dir.file("PDFs/" + name)).find("Rechnung nach dem Neulesen"), std::string::npos);
  EXPECT_FALSE(FileExists(dir.file("DruJobs/SPL0001.1")));
  EXPECT_EQ(server.stop(), 0) << server.stderrText();
  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_LT(log.find("DOS-Print gestartet ND1"), log.find("Konfiguration neu gelesen"));
  EXPECT_EQ(log.find("Fehler beim Ausdruck"), std::string::npos) << log;
}

// A print service that takes the connection and never answers: the start
// waits in the printer list until the connections are closed, so the
// server is started but does not tick yet.
class SilentPrintService {
 public:
  explicit SilentPrintService(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
  }
  ~SilentPrintService() {
    release();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Takes what connects within timeoutMs; true once someone connected.
  bool accept(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    held_.push_back(c);
    return true;
  }
  // Closes what it holds; whoever connects from now on is closed at once.
  void release() {
    for (int c : held_) ::close(c);
    held_.clear();
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
  std::vector<int> held_;
};

// SIGHUP while the server is started but not ticking yet (its start waits
// for the print service): the reload is not lost, it runs once the server
// ticks and says that it waited. A reload asked for when the server is
// free runs at once and says nothing of the kind.
TEST(Instance, SighupBeforeTheServerTicksIsHeldNotLost) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Aktiv=0\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  SilentPrintService cups(dir.file("cups.sock"));
  ASSERT_TRUE(cups.ok());
  ServerProcess server(dir.path(), {"/NOGUI"}, {{"CUPS_SERVER", dir.file("cups.sock")}});
  ASSERT_TRUE(cups.accept(30000)) << server.stderrText();
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "Kor_DKX: gestartet"); }, 15000)) << server.stderrText();
  std::this_thread::sleep_for(300ms);
  server.signal(SIGHUP);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(server.running()) << server.stderrText();
  EXPECT_FALSE(LogHas(dir, "Kor_DKX: Jobordner")) << "the start is over already";
  cups.release();
  // The print service's client tries again a few times; each is closed.
  ASSERT_TRUE(WaitFor([&] {
    while (cups.accept(0)) cups.release();
    return LogHas(dir, "Konfiguration neu gelesen: ");
  }, 60000)) << server.stderrText();
  const std::string line = "Konfiguration neu gelesen: " + dir.file("KOR_DKX.INI") + " [Konfiguration-1]";
  std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_NE(log.find(line + kHeld), std::string::npos) << log;
  EXPECT_LT(log.find("Kor_DKX: Jobordner"), log.find(line));

  // Free now: at once, and without the word.
  server.signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(dir.file("KOR_DKX.LOG")), line) == 2; }, 15000))
      << server.stderrText();
  log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_EQ(Count(log, kHeld), 1u) << log;
  EXPECT_EQ(server.stop(), 0) << server.stderrText();
}

// A system user without a home, made once, owning the service's files.
bool EnsureServiceUser(const char* name, uid_t& uid, gid_t& gid) {
  if (!EnsureSystemUser(name)) return false;
  const passwd* pw = ::getpwnam(name);
  if (!pw) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

int SetPassword(const TempDir& dir, const std::string& user, std::string* out) {
  const std::string prefix = user.empty() ? std::string() : "runuser -u " + user + " -- ";
  const std::string binary = user.empty() ? BuildDir() + "/kor_dkx" : BinaryForOtherUsers();
  return RunCommand("cd '" + dir.path() + "' && echo 'Neues Passwort 1' | " + prefix + "'" + binary +
                        "' --web-passwort",
                    out);
}

// The slip of an administrator: "kor_dkx --web-passwort" as root in the
// service's folder. The configuration and its lock file stay the service
// user's, with their modes; the service user itself is told whose a file
// of root's is. A configuration the option makes is 0640.
TEST(Instance, WebPasswordAsRootKeepsTheFilesTheServices) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(EnsureServiceUser("dkxtestsvc", uid, gid));
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), uid, gid), 0);
  const std::string ini = dir.file("KOR_DKX.INI");
  std::string out;
  WriteFile(ini, "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  ASSERT_EQ(::chown(ini.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
  ASSERT_EQ(SetPassword(dir, "", &out), 0) << out;
  EXPECT_EQ(StatOf(ini).st_mode & 07777, 0640u);
  EXPECT_EQ(StatOf(ini).st_uid, uid);
  EXPECT_EQ(StatOf(ini + ".lock").st_uid, uid) << "a new lock file takes the configuration's owner";

  ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
  ASSERT_EQ(::chmod((ini + ".lock").c_str(), 0600), 0);
  const std::string before = ReadFile(ini);
  ASSERT_EQ(SetPassword(dir, "", &out), 0) << out;
  EXPECT_NE(ReadFile(ini), before);
  for (const std::string& path : {ini, ini + ".lock"}) {
    const struct stat st = StatOf(path);
    EXPECT_EQ(st.st_uid, uid) << path;
    EXPECT_EQ(st.st_gid, gid) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
  }
  // The service user can still write what root wrote.
  ASSERT_EQ(SetPassword(dir, "dkxtestsvc", &out), 0) << out;

  // The other way round: a file of root's in the service's folder is not
  // taken over by the service user; the message names root.
  ASSERT_EQ(::chown(ini.c_str(), 0, 0), 0);
  for (mode_t mode : {0644, 0666}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(ini.c_str(), mode), 0);
    const std::string rootsFile = ReadFile(ini);
    EXPECT_EQ(SetPassword(dir, "dkxtestsvc", &out), 1) << out;
    EXPECT_NE(out.find("gehört Benutzer root (als root ausführen"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(ini), rootsFile);
    EXPECT_EQ(StatOf(ini).st_uid, 0u);
    EXPECT_EQ(StatOf(ini).st_mode & 07777, mode);
  }
}


// "--web-passwort" works on an existing configuration only: in a folder
// without one it refuses before asking and names the service's folder;
// "--ordner" names the program folder from anywhere. The password is given
// twice (a second line must repeat the first) and has at least 8
// characters; what it refuses leaves the file as it was.
TEST(Instance, WebPasswordNeedsTheProgramFolderAndAGoodPasswordTwice) {
  TempDir program;
  TempDir elsewhere;
  const std::string ini = program.file("KOR_DKX.INI");
  WriteFile(ini, "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n[Konfiguration-LAGER]\r\nND-1=KORVAL PDF-Drucker\r\n");
  const std::string binary = "'" + BuildDir() + "/kor_dkx' --web-passwort";
  auto run = [&](const std::string& cwd, const std::string& args, const std::string& input, std::string* out) {
    return RunCommand("cd '" + cwd + "' && printf '" + input + "' | " + binary + " " + args + " 2>&1", out);
  };
  std::string out;
  EXPECT_EQ(run(elsewhere.path(), "", "Lange genug 1\\n", &out), 1) << out;
  EXPECT_NE(out.find("keine KOR_DKX.INI in " + elsewhere.path()), std::string::npos) << out;
  EXPECT_NE(out.find("--ordner /var/lib/drukkomat"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(elsewhere.file("KOR_DKX.INI"))) << "no configuration made where no server reads it";

  const std::string before = ReadFile(ini);
  struct Refused {
    const char* input;
    const char* why;
  };
  for (const Refused& c : {Refused{"Kurz-12\\n", "kürzer als 8 Zeichen"},
                           Refused{"Lange genug 1\\nLange genug 2\\n", "stimmen nicht überein"},
                           Refused{"", "kein Passwort gelesen"}}) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(run(elsewhere.path(), "--ordner '" + program.path() + "'", c.input, &out), 2) << out;
    EXPECT_NE(out.find(c.why), std::string::npos) << out;
    EXPECT_EQ(ReadFile(ini), before);
  }

  // Eight characters, one of them not ASCII, given twice; for K=LAGER.
  ASSERT_EQ(run(elsewhere.path(), "--ordner '" + program.path() + "/' K=lager", "Straße-1\\nStraße-1\\n", &out), 0)
      << out;
  EXPECT_NE(out.find("[Konfiguration-LAGER] gespeichert"), std::string::npos) << out;
  EXPECT_NE(out.find("systemctl reload"), std::string::npos) << "says how the running server takes it: " << out;
  const std::string after = ReadFile(ini);
  const auto lager = after.find("[Konfiguration-LAGER]");
  ASSERT_NE(lager, std::string::npos) << after;
  EXPECT_NE(after.find("Web-Passwort=pbkdf2-sha256$", lager), std::string::npos) << after;
  EXPECT_EQ(after.find("Web-Passwort="), after.find("Web-Passwort=", lager)) << "section 1 keeps no password: " << after;
  EXPECT_FALSE(FileExists(elsewhere.file("KOR_DKX.INI")));
}

// A server started by hand as root in the service's folder leaves a lock
// file that the service user's server can still take.
TEST(Instance, ALockFileRootMadeServesTheServiceUserToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(EnsureServiceUser("dkxtestsvc", uid, gid));
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Aktiv=0\r\n");
  {
    ServerProcess asRoot(dir.path(), {"/NOGUI"}, kNoCups);
    ASSERT_TRUE(WaitFor([&] { return LogHas(dir, ", K=1"); }, 15000)) << asRoot.stderrText();
    EXPECT_EQ(asRoot.stop(), 0) << asRoot.stderrText();
  }
  // Everything else is handed back to the service user, as an administrator
  // would; the lock file is left as root made it.
  ASSERT_EQ(RunCommand("chown dkxtestsvc: '" + dir.path() + "' && find '" + dir.path() +
                       "' -mindepth 1 ! -name 'KOR_DKX-1.lock' -exec chown dkxtestsvc: {} +"),
            0);
  std::string out;
  RunCommand("cd '" + dir.path() + "' && runuser -u dkxtestsvc -- env QT_QPA_PLATFORM=offscreen " +
                 "CUPS_SERVER=/nonexistent/cups.sock TMPDIR='" + dir.path() + "' timeout -s TERM 6 '" +
                 BinaryForOtherUsers() + "' /NOGUI",
             &out);
  EXPECT_EQ(out.find("Sperrdatei"), std::string::npos) << out;
  EXPECT_EQ(Count(ReadFile(dir.file("KOR_DKX.LOG")), "Kor_DKX: gestartet"), 2u) << out;
}

}  // namespace
}  // namespace dkx::test
