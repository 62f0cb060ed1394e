// The server as a service: the notification protocol of the service manager
// on a datagram socket the test owns, the log lines on standard error (with
// the journal's priority prefixes only when standard error is the journal),
// and --help / --version.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

// The manager's end of the notification socket: every datagram the server
// sends, in order of arrival.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof(addr.sun_path));
    path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }

  // Reads what has arrived, waiting at most waitMs for the first datagram.
  void receive(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    int wait = waitMs;
    while (::poll(&p, 1, wait) > 0) {
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      messages.emplace_back(buf, static_cast<std::size_t>(n));
      wait = 0;
    }
  }
  // Receives until a message satisfies cond, for at most timeoutMs; returns
  // its index or -1.
  int waitFor(const std::function<bool(const std::string&)>& cond, int timeoutMs) {
    std::size_t checked = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      for (; checked < messages.size(); ++checked)
        if (cond(messages[checked])) return static_cast<int>(checked);
      receive(100);
    } while (std::chrono::steady_clock::now() < end);
    for (; checked < messages.size(); ++checked)
      if (cond(messages[checked])) return static_cast<int>(checked);
    return -1;
  }
  int count(const std::string& m, std::size_t from = 0) const {
    return static_cast<int>(std::count(messages.begin() + static_cast<long>(from), messages.end(), m));
  }

  std::vector<std::string> messages;

 private:
  std::string path_;
  int fd_ = -1;
};

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

std::vector<std::string> Lines(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find(sep, pos);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(pos, e - pos));
    pos = e + sep.size();
  }
  return out;
}

// Slot 1 writes PDFs; slot 2 sends to a port whose folder is missing, so a
// job for it puts the slot in error. Slot 1 is addressed as 3 (D=3).
void WriteServiceIni(const TempDir& dir) {
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nND-2=Net Use LPT4\r\nDruTyp-2=1\r\n"
            "[Ports]\r\nLPT4=" + dir.file("no-such-folder/lpt4.out") + "\r\n");
  fs::create_directories(dir.file("DruJobs"));
}

// Jobs under 40 bytes are not listed.
const std::string kJob = "Rechnung 4711\r\nLieferschein 0815\r\nSumme 12,50 EUR\r\n";

TEST(ServiceNotify, ReadyAfterStartWatchdogPerTickStatusFollowsTheSlotsStoppingOnSigterm) {
  TempDir dir;
  WriteServiceIni(dir);
  NotifySocket manager(dir.file("notify.sock"));
  ServerProcess server(dir.path(), {"/NOGUI", "D=3"},
                       {{"CUPS_SERVER", "/nonexistent/cups.sock"},
                        {"NOTIFY_SOCKET", dir.file("notify.sock")},
                        {"WATCHDOG_USEC", "20000000"}});

  const int ready = manager.waitFor([](const std::string& m) { return m == "READY=1"; }, 15000);
  ASSERT_GE(ready, 0) << server.stderrText();
  // Ready means started: the start line is already in the log.
  EXPECT_NE(ReadFile(dir.file("KOR_DKX.LOG")).find("Kor_DKX: gestartet "), std::string::npos);
  EXPECT_EQ(manager.count("WATCHDOG=1", 0), 0) << "no tick before start-up is complete";
  // The status before any job: both slots in use, nothing waiting.
  EXPECT_NE(std::find(manager.messages.begin(), manager.messages.end(), "STATUS=2 Drucker, 0 Druckjobs wartend"),
            manager.messages.end());

  WriteFile(dir.file("DruJobs/SPL0001.3"), kJob);
  WriteFile(dir.file("DruJobs/SPL0002.4"), kJob);
  // Both jobs are listed during the start-up delay (25 ticks).
  EXPECT_GE(manager.waitFor([](const std::string& m) { return m == "STATUS=2 Drucker, 2 Druckjobs wartend"; }, 10000),
            0);
  // Then slot 1's job becomes a PDF and slot 2 goes into error, its job stays.
  const int error = manager.waitFor(
      [](const std::string& m) {
        return m == "STATUS=2 Drucker, 1 Druckjob wartend, Netzdrucker 4: Fehler (Port LPT4 nicht gefunden)";
      },
      30000);
  ASSERT_GE(error, 0) << ::testing::PrintToString(manager.messages) << server.stderrText();
  EXPECT_FALSE(FileExists(dir.file("DruJobs/SPL0001.3")));
  // Nothing is dispatched before the 25 ticks of start-up delay: at least
  // 25 watchdog messages came before the error.
  EXPECT_GE(manager.count("WATCHDOG=1", 0) - manager.count("WATCHDOG=1", static_cast<std::size_t>(error)), 25);
  // The ticks go on.
  const std::size_t before = manager.messages.size();
  EXPECT_TRUE(WaitFor([&] {
    manager.receive(0);
    return manager.count("WATCHDOG=1", before) >= 2;
  }, 5000));

  const std::size_t beforeStop = manager.messages.size();
  EXPECT_EQ(server.stop(), 0) << server.stderrText();
  manager.receive(1000);
  std::vector<std::string> after(manager.messages.begin() + static_cast<long>(beforeStop), manager.messages.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "STOPPING=1"), after.end()) << ::testing::PrintToString(after);

  // Without the journal the log lines reach standard error as they are.
  const std::string err = server.stderrText();
  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  for (const std::string& line : Lines(log, "\r\n"))
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << line << "\n--- stderr:\n" << err;
  EXPECT_EQ(err.find("<6>"), std::string::npos) << err;
  EXPECT_EQ(err.find("<3>"), std::string::npos) << err;
}

// A job for a slot without a printer waits too, and the status line counts
// it with the listed ones.
TEST(ServiceNotify, StatusCountsJobsWaitingWithoutAPrinter) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Aktiv=0\r\n");
  fs::create_directories(dir.file("DruJobs"));
  WriteFile(dir.file("DruJobs/SPL0001.2"), kJob);
  WriteFile(dir.file("DruJobs/SPL0002.3"), kJob);
  NotifySocket manager(dir.file("notify.sock"));
  ServerProcess server(dir.path(), {"/NOGUI"},
                       {{"CUPS_SERVER", "/nonexistent/cups.sock"}, {"NOTIFY_SOCKET", dir.file("notify.sock")}});
  EXPECT_GE(manager.waitFor([](const std::string& m) { return m == "STATUS=1 Drucker, 2 Druckjobs wartend"; }, 30000),
            0)
      << ::testing::PrintToString(manager.messages) << server.stderrText();
  EXPECT_EQ(server.stop(), 0) << server.stderrText();
}

// A page on every address names the addresses it is reached on; loopback is
// one of them.
TEST(ServiceStartup, APageOnEveryAddressNamesTheRealOnes) {
  TempDir dir;
  const int port = FreePort();
  ASSERT_GT(port, 0);
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Adresse=0.0.0.0\r\nWeb-Port=" +
                                         std::to_string(port) + "\r\n");
  std::string out;
  ASSERT_EQ(RunCommand("cd '" + dir.path() + "' && echo 'Alle Adressen 1' | '" + BuildDir() + "/kor_dkx' --web-passwort 2>&1", &out), 0)
      << out;
  ServerProcess server(dir.path(), {"/NOGUI"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  ASSERT_TRUE(WaitFor([&] { return server.stderrText().find("Kor_DKX: Jobordner") != std::string::npos; }, 15000))
      << server.stderrText();
  EXPECT_EQ(server.stop(), 0);
  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  const auto at = log.find("Web-Adresse http://0.0.0.0:");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\r', at) - at);
  EXPECT_NE(line.find("http://0.0.0.0:" + std::to_string(port) + "/ (http://127.0.0.1:" + std::to_string(port) + "/"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find("[::]"), std::string::npos) << line;
}

std::string DeviceAndInode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(ServiceJournal, LinesCarryTheirPriorityWhenStandardErrorIsTheJournal) {
  TempDir dir;
  WriteServiceIni(dir);
  WriteFile(ServerProcess::StderrFile(dir.path()), "");
  WriteFile(dir.file("DruJobs/SPL0002.2"), kJob);
  ServerProcess server(dir.path(), {"/NOGUI"},
                       {{"CUPS_SERVER", "/nonexistent/cups.sock"},
                        {"JOURNAL_STREAM", DeviceAndInode(ServerProcess::StderrFile(dir.path()))}});
  ASSERT_TRUE(WaitFor([&] { return server.stderrText().find("Set ErrorMsg Port LPT4") != std::string::npos; }, 40000))
      << server.stderrText();
  EXPECT_EQ(server.stop(), 0);

  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_EQ(log.find("<6>"), std::string::npos) << "the log file stays as it is";
  EXPECT_EQ(log.find("<3>"), std::string::npos);
  const std::string err = server.stderrText();
  int errors = 0;
  int infos = 0;
  for (const std::string& line : Lines(log, "\r\n")) {
    // Error lines are those that say "Fehler" or "Error" in any case.
    const std::string lower = LowerAscii(line);
    const bool isError = lower.find("fehler") != std::string::npos || lower.find("error") != std::string::npos;
    EXPECT_NE(err.find((isError ? "<3>" : "<6>") + line + "\n"), std::string::npos) << line << "\n" << err;
    ++(isError ? errors : infos);
  }
  EXPECT_GE(infos, 1);
  EXPECT_GE(errors, 1);
  EXPECT_NE(err.find("<6>"), std::string::npos);
  EXPECT_NE(err.find("<3>"), std::string::npos);
  EXPECT_NE(err.find("Kor_DKX: gestartet"), std::string::npos);
}

TEST(ServiceJournal, AJournalStreamNamingAnotherFileLeavesLinesPlain) {
  TempDir dir;
  WriteServiceIni(dir);
  WriteFile(dir.file("elsewhere"), "");
  ServerProcess server(dir.path(), {"/NOGUI"},
                       {{"CUPS_SERVER", "/nonexistent/cups.sock"}, {"JOURNAL_STREAM", DeviceAndInode(dir.file("elsewhere"))}});
  ASSERT_TRUE(WaitFor([&] { return server.stderrText().find("Kor_DKX: gestartet") != std::string::npos; }, 15000))
      << server.stderrText();
  EXPECT_EQ(server.stop(), 0);
  const std::string err = server.stderrText();
  const std::string first = Lines(ReadFile(dir.file("KOR_DKX.LOG")), "\r\n").at(0);
  EXPECT_TRUE(StartsWith(err, first + "\n") || err.find("\n" + first + "\n") != std::string::npos) << err;
  EXPECT_EQ(err.find("<6>"), std::string::npos) << err;
}

TEST(CommandLineInfo, HelpAndVersionAnswerAndCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"--help"}, {"/NOGUI", "K=", "D=", "V=", "/JOBS", "--version"}},
      {{"-h"}, {"/NOGUI", "V="}},
      {{"/NOGUI", "V=/tmp", "--help"}, {"/NOGUI"}},
      {{"--version"}, {"kor_dkx (Drukkomat) 6."}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TempDir out;
    // Bounded: a binary that took the option for a server start would run on.
    std::string cmd = "cd '" + dir.path() + "' && QT_QPA_PLATFORM=offscreen timeout 20 '" + BuildDir() + "/kor_dkx'";
    for (const auto& a : c.args) cmd += " '" + a + "'";
    cmd += " > '" + out.file("stdout") + "'";
    std::string stderrText;
    EXPECT_EQ(RunCommand(cmd, &stderrText), 0) << cmd << "\n" << stderrText;
    const std::string text = ReadFile(out.file("stdout"));
    for (const auto& e : c.expected) EXPECT_NE(text.find(e), std::string::npos) << cmd << ": " << e << "\n" << text;
    EXPECT_TRUE(fs::is_empty(dir.path())) << cmd << " created something in the current folder";
  }
}

}  // namespace
}  // namespace dkx::test
