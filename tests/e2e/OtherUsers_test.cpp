// An office as it is set up: the server runs as its own account, the DOS
// host writes its jobs as another one (umask 022), and whoever may write the
// job folder can place links, FIFOs and folders there. The host also
// renames new files onto names the server is printing, and writes a job in
// pieces with pauses. The real binary, two real accounts, real links and
// FIFOs; every PDF checked by qpdf and read back.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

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

// The program folder belongs to the server's account; only the job folder
// is writable for the host. Returns the job folder.
std::string SetUpOffice(const TempDir& dir, const std::string& ini) {
  const std::string jobs = dir.file("DruJobs");
  WriteFile(dir.file("KOR_DKX.INI"), ini);
  fs::create_directory(jobs);
  const std::string owner = std::string(kServerUser) + ":" + kServerUser;
  EXPECT_EQ(RunCommand("chown -R " + owner + " " + ShellQuote(dir.path()) + " && chmod 0755 " +
                       ShellQuote(dir.path()) + " && chmod 0640 " + ShellQuote(dir.file("KOR_DKX.INI")) +
                       " && chmod 0777 " + ShellQuote(jobs)),
            0);
  return jobs;
}

// Runs script in the job folder as the host's account, umask 022.
int AsHost(const std::string& jobs, const std::string& script) {
  std::string out;
  const int status = RunCommand("runuser -u " + std::string(kHostUser) + " -- sh -c " +
                                    ShellQuote("umask 022; cd " + ShellQuote(jobs) + " && " + script),
                                &out);
  if (status != 0) ADD_FAILURE() << out;
  return status;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(OtherUsers, JobsOfTheHostsAccountArePrintedAndNothingPlacedUnderAJobsNameIsDisclosed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server and the host as accounts of their own";
  ASSERT_TRUE(EnsureSystemUser(kServerUser) && EnsureSystemUser(kHostUser));
  TempDir dir;
  const int port = FreePort();
  ASSERT_GT(port, 0);
  const std::string jobs =
      SetUpOffice(dir, std::string("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Port=") +
                           std::to_string(port) + "\r\nGeheimnis=" + kSecret + "\r\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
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

// A printer on a FIFO that reads at its own pace, 4 KiB every 10 ms: a long
// job takes seconds to send, and the port is never stalled long enough to
// be put aside.
class SlowFifoPrinter {
 public:
  explicit SlowFifoPrinter(const std::string& path) {
    if (::mkfifo(path.c_str(), 0666) != 0 || ::chmod(path.c_str(), 0666) != 0)
      throw std::runtime_error("mkfifo " + path);
    // Open for reading and writing: the server may open it at any time.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path);
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    reader_ = std::thread([this] { run(); });
  }
  ~SlowFifoPrinter() {
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }
  std::size_t size() const { return size_; }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  void run() {
    char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.append(buf, static_cast<std::size_t>(n));
        size_ = data_.size();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> size_{0};
  std::mutex mutex_;
  std::string data_;
};

std::string NumberedLines(const std::string& head, std::size_t bytes) {
  std::string s;
  for (int line = 1; s.size() < bytes; ++line)
    s += head + " Zeile " + std::to_string(1000000 + line) + " ------------------------------------\r\n";
  return s;
}

// While the server sends SPL0001.1 to the port, the host renames a new job
// onto that name. The old content is sent whole; the deletion afterwards
// removes only the file that was sent, so the new job stays, is listed
// again and is sent after it.
TEST(OtherUsers, AJobTheHostRenamesOntoANameBeingSentIsANewJobAndIsSentAfterIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server and the host as accounts of their own";
  ASSERT_TRUE(EnsureSystemUser(kServerUser) && EnsureSystemUser(kHostUser));
  TempDir dir;
  SlowFifoPrinter lpt3(dir.file("lpt3"));
  const std::string jobs = SetUpOffice(dir, "[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\n"
                                            "Ruhezeit=0\r\n[Ports]\r\nLPT3=" + dir.file("lpt3") +
                                            "\r\nZeitlimit=60\r\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string older = NumberedLines("Alt", 1000000);
  const std::string newer = NumberedLines("Neu", 20000);
  WriteFile(dir.file("alt.txt"), older);
  WriteFile(dir.file("neu.txt"), newer);
  ASSERT_EQ(AsHost(jobs, "cat ../alt.txt > SPL0001.1"), 0);

  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}}, {}, kServerUser);
  ASSERT_TRUE(WaitFor([&] { return lpt3.size() >= 65536; }, 60000)) << server.stderrText();
  ASSERT_EQ(AsHost(jobs, "cat ../neu.txt > neu.tmp && mv -f neu.tmp SPL0001.1"), 0);
  ASSERT_LT(lpt3.size(), older.size()) << "the rename came after the old job was sent";

  const std::size_t all = older.size() + newer.size();
  ASSERT_TRUE(WaitFor([&] { return lpt3.size() >= all && !fs::exists(jobs + "/SPL0001.1"); }, 60000))
      << "received " << lpt3.size() << " of " << all << " bytes; job there: " << fs::exists(jobs + "/SPL0001.1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.stop(), 0) << server.stderrText();
  EXPECT_TRUE(lpt3.text() == older + newer) << "received " << lpt3.size() << " bytes of " << all;
  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_EQ(log.find("Fehler"), std::string::npos) << log;
  EXPECT_NE(log.find("DruJob SPL0001.1 ist inzwischen eine neue Datei, bleibt liegen"), std::string::npos) << log;
}

// The host writes a job in four pieces of 15 lines through one open file,
// with pauses of a second between them, as a DOS program on a share does.
// Nothing tells the server the writer is still at work; the job is taken
// once it has been still for the settle time, and printed with all its
// 60 lines (one page).
TEST(OtherUsers, AJobTheHostWritesInPiecesWithPausesIsPrintedWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server and the host as accounts of their own";
  ASSERT_TRUE(EnsureSystemUser(kServerUser) && EnsureSystemUser(kHostUser));
  TempDir dir;
  const std::string jobs = SetUpOffice(dir, "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  ServerProcess server(dir.path(), {"/NOGUI"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}}, {}, kServerUser);
  // A first job: once it is printed the start-up delay is over.
  ASSERT_EQ(AsHost(jobs, "printf 'Vorlauf\\r\\n" + std::string(40, '-') + "\\r\\n' > SPL0001.1"), 0);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(jobs + "/SPL0001.1"); }, 60000)) << server.stderrText();

  std::string script = "{ ";
  for (int piece = 0; piece < 4; ++piece) {
    if (piece > 0) script += "sleep 1; ";
    script += "printf '";
    for (int line = piece * 15 + 1; line <= piece * 15 + 15; ++line)
      script += "Teil " + std::to_string(piece + 1) + " Zeile " + std::to_string(100 + line) + " ..........\\r\\n";
    script += "'; ";
  }
  script += "} > SPL0002.1";
  ASSERT_EQ(AsHost(jobs, script), 0);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(jobs + "/SPL0002.1"); }, 30000)) << server.stderrText();
  EXPECT_EQ(server.stop(), 0) << server.stderrText();

  std::vector<std::string> pdfs;
  for (const auto& e : fs::directory_iterator(dir.file("PDFs"))) pdfs.push_back(e.path().string());
  std::sort(pdfs.begin(), pdfs.end());
  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  ASSERT_EQ(pdfs.size(), 2u) << log;
  std::string report;
  EXPECT_TRUE(QpdfCheck(pdfs[1], &report)) << report;
  const std::string text = PdfText(pdfs[1]);
  for (int line = 1; line <= 60; ++line)
    EXPECT_EQ(Count(text, "Zeile " + std::to_string(100 + line)), 1) << line << "\n" << text;
  EXPECT_TRUE(fs::is_empty(jobs)) << log;
}

// The account of the service cannot enter a build folder below a folder
// only root may enter (a clone in /root, 0700): it runs a copy.
TEST(OtherUsers, TheServerRunsAsAnotherAccountWhereverTheBuildIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as an account of its own";
  ASSERT_TRUE(EnsureSystemUser(kServerUser));
  TempDir closed;
  ASSERT_EQ(::chmod(closed.path().c_str(), 0700), 0);
  fs::create_directory(closed.file("build"));
  fs::copy_file(BuildDir() + "/kor_dkx", closed.file("build/kor_dkx"));
  const std::string buildDir = BuildDir();
  ASSERT_EQ(::setenv("DKX_BUILD_DIR", closed.file("build").c_str(), 1), 0);
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Aktiv=0\r\n");
  ASSERT_EQ(RunCommand("chown -R " + std::string(kServerUser) + ": " + ShellQuote(dir.path()) + " && chmod 0755 " +
                       ShellQuote(dir.path())),
            0);
  {
    ServerProcess server(dir.path(), {"/NOGUI"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}, {"HOME", dir.path()}}, {},
                         kServerUser);
    EXPECT_TRUE(WaitFor([&] {
      return FileExists(dir.file("KOR_DKX.LOG")) && ReadFile(dir.file("KOR_DKX.LOG")).find("Kor_DKX: gestartet") != std::string::npos;
    }, 20000)) << server.stderrText();
    EXPECT_EQ(server.stop(), 0) << server.stderrText();
  }
  ::setenv("DKX_BUILD_DIR", buildDir.c_str(), 1);
}

}  // namespace
}  // namespace dkx::test

