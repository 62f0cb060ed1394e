// An office as it is set up: the server runs as its own account, the DOS
// host writes its jobs as another one (umask 022), and whoever may write the
// job folder can place links, FIFOs and folders there. The real binary, two
// real accounts, real links; every PDF checked by qpdf and read back.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "e2e/ServerProcess.h"
#include "pdf/PdfProbe.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServerUser = "dkxtestsrv";
constexpr const char* kHostUser = "dkxtestdos";
constexpr const char* kSecret = "KENNWORT-0815-NUR-FUER-DEN-SERVER";

// Creates a system account without home when it is missing.
bool EnsureUser(const std::string& name) {
  return RunCommand("id -u " + name + " >/dev/null 2>&1 || useradd -M -r -s /usr/sbin/nologin " + name +
                    " >/dev/null 2>&1") == 0;
}

// A port free on every address a moment ago, taken below the kernel's range
// for outgoing connections so that no client socket of a test beside this one
// can hold it by the time the server binds it.
int FreePort() {
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> below_ephemeral(10000, 32767);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(below_ephemeral(pick)));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (free) return ntohs(a.sin_port);
  }
  return 0;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(OtherUsers, JobsOfTheHostsAccountArePrintedAndNothingPlacedUnderAJobsNameIsDisclosed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server and the host as accounts of their own";
  ASSERT_TRUE(EnsureUser(kServerUser) && EnsureUser(kHostUser));
  TempDir dir;
  const std::string jobs = dir.file("DruJobs");
  const int port = FreePort();
  ASSERT_GT(port, 0);
  WriteFile(dir.file("KOR_DKX.INI"), std::string("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Port=") +
                                         std::to_string(port) + "\r\nGeheimnis=" + kSecret + "\r\n");
  fs::create_directory(jobs);
  // The program folder is the service's; only the job folder is writable
  // for the host.
  const std::string owner = std::string(kServerUser) + ":" + kServerUser;
  ASSERT_EQ(RunCommand("chown -R " + owner + " " + ShellQuote(dir.path()) + " && chmod 0755 " +
                       ShellQuote(dir.path()) + " && chmod 0640 " + ShellQuote(dir.file("KOR_DKX.INI")) +
                       " && chmod 0777 " + ShellQuote(jobs)),
            0);
  // Standard error stands for the journal: its device and inode are named
  // in JOURNAL_STREAM, as systemd does for a service.
  WriteFile(ServerProcess::StderrFile(dir.path()), "");
  struct stat err {};
  ASSERT_EQ(::stat(ServerProcess::StderrFile(dir.path()).c_str(), &err), 0);
  const std::string journal = std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino);

  ServerProcess server(dir.path(), {"/NOGUI"},
                       {{"CUPS_SERVER", "/nonexistent/cups.sock"}, {"JOURNAL_STREAM", journal}, {"HOME", dir.path()}},
                       {}, kServerUser);
  const std::string logPath = dir.file("KOR_DKX.LOG");
  auto log = [&] { return FileExists(logPath) ? ReadFile(logPath) : std::string(); };
  ASSERT_TRUE(WaitFor([&] { return log().find("Kor_DKX: Jobordner") != std::string::npos; }, 20000))
      << server.stderrText();
  // The second start-up line names folder, numbers and page, after the
  // start line as it always was.
  const std::string started = log();
  const std::string detail = "Kor_DKX: Jobordner " + jobs + ", D=1, K=1, Web-Adresse http://127.0.0.1:" +
                             std::to_string(port) + "/";
  EXPECT_NE(started.find(detail), std::string::npos) << started;
  EXPECT_LT(started.find("Kor_DKX: gestartet"), started.find(detail));

  // The host: a job, one it keeps to itself, one for a slot without a
  // printer, and names of jobs that are no files.
  const std::string filler = std::string(40, '-');
  const std::string script =
      "umask 022; cd " + ShellQuote(jobs) + " && printf 'Rechnung 0201 vom Host\\r\\n" + filler +
      "\\r\\n' > SPL0201.1 && printf 'Geheim\\r\\n" + filler + "\\r\\n' > SPL0202.1 && chmod 000 SPL0202.1" +
      " && printf 'Ohne Drucker\\r\\n" + filler + "\\r\\n' > SPL0001.3" +
      " && ln -s ../KOR_DKX.INI SPL0042.1 && mkfifo SPL0043.1 && mkdir SPL0044.1 && ln -s ../KOR_DKX.INI TXT0201.1";
  std::string out;
  ASSERT_EQ(RunCommand("runuser -u " + std::string(kHostUser) + " -- sh -c " + ShellQuote(script), &out), 0) << out;

  // 25 ticks of start-up delay, then the job.
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(jobs + "/SPL0201.1"); }, 60000)) << log() << server.stderrText();
  // A few more seconds of ticks: each cause is met on every one of them.
  ::usleep(3 * 1000 * 1000);

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string status;
  ASSERT_EQ(RunCommand("curl -sf " + base + "/api/status | python3 -c " +
                           ShellQuote("import json,sys; s={x['n']: x for x in json.load(sys.stdin)['slots']}; "
                                      "print(s[3]['jobsWithoutPrinter'], '|', s[1]['statusText'])"),
                       &status),
            0);
  EXPECT_EQ(status, "1 | DruJob SPL0202.1 nicht lesbar\n");
  std::string metrics;
  ASSERT_EQ(RunCommand("curl -sf " + base + "/metrics", &metrics), 0);
  EXPECT_NE(metrics.find("drukkomat_jobs_without_printer{slot=\"3\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("drukkomat_jobs_without_printer{slot=\"1\"} 0\n"), std::string::npos) << metrics;

  // The log is opened for each line: after a rename (logrotate) the next
  // line starts a new file.
  ASSERT_EQ(::rename(logPath.c_str(), (logPath + ".1").c_str()), 0);
  ASSERT_EQ(RunCommand("runuser -u " + std::string(kHostUser) + " -- ln -s /etc/passwd " + ShellQuote(jobs + "/SPL0045.1")),
            0);
  EXPECT_TRUE(WaitFor([&] { return log().find("nicht gedruckt: SPL0045.1") != std::string::npos; }, 5000));
  EXPECT_EQ(server.stop(), 0) << server.stderrText();

  const std::string all = ReadFile(logPath + ".1") + log();
  const std::string unreadable = "  Lesen der Dateigröße unmöglich: SPL0202.1 #" + std::to_string(EACCES);
  EXPECT_EQ(Count(all, unreadable), 1) << all;
  for (const char* name : {"SPL0042.1", "SPL0043.1", "SPL0044.1", "TXT0201.1", "SPL0045.1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Count(all, std::string("Keine reguläre Datei, nicht gedruckt: ") + name), 1) << all;
    struct stat st {};
    EXPECT_EQ(::lstat((jobs + "/" + name).c_str(), &st), 0) << "left where it is";
  }
  EXPECT_EQ(Count(all, "Druckjobs warten, aber kein nutzbarer Drucker gewählt [ND3]"), 1) << all;
  EXPECT_EQ(all.find("Lesen der Dateigröße unmöglich: SPL0201.1"), std::string::npos) << all;
  // In the journal these lines are errors; the start line is not.
  const std::string stderrText = server.stderrText();
  auto prefixOf = [&](const std::string& text) {
    const std::size_t at = stderrText.find(text);
    if (at == std::string::npos) return std::string("none");
    const std::size_t line = stderrText.rfind('\n', at);
    return stderrText.substr(line == std::string::npos ? 0 : line + 1, 3);
  };
  EXPECT_EQ(prefixOf(unreadable), "<3>") << stderrText;
  EXPECT_EQ(prefixOf("Keine reguläre Datei, nicht gedruckt: SPL0042.1"), "<3>") << stderrText;
  EXPECT_EQ(prefixOf("Druckjobs warten, aber kein nutzbarer Drucker"), "<3>") << stderrText;
  EXPECT_EQ(prefixOf("Kor_DKX: gestartet"), "<6>") << stderrText;

  std::vector<std::string> pdfs;
  for (const auto& e : fs::directory_iterator(dir.file("PDFs")))
    if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
  ASSERT_EQ(pdfs.size(), 1u) << all;
  std::string report;
  EXPECT_TRUE(QpdfCheck(pdfs[0], &report)) << report;
  const std::string text = PdfText(pdfs[0]);
  EXPECT_NE(text.find("Rechnung 0201 vom Host"), std::string::npos) << text;
  EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  EXPECT_EQ(text.find("root:"), std::string::npos) << text;
  EXPECT_EQ(all.find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace dkx::test
