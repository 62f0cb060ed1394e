// DOS mode end to end: the real server sends a job's raw bytes to the device
// that the "Ports" section names. A printer that stops taking bytes, and a
// server stopped in the middle of a transfer: the printer still gets every
// byte exactly once.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

using namespace std::chrono_literals;

// A printer on a FIFO: a thread keeps the FIFO open for reading and writing
// (the server may open it at any time, and every byte it sends lands in one
// stream) and reads what arrives, unless it is told to pause. The pipe is
// one page, so a job of a few pages fills it while the reader pauses.
class FifoPrinter {
 public:
  explicit FifoPrinter(const std::string& path) {
    if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path);
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path);
    ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    reader_ = std::thread([this] { run(); });
  }
  ~FifoPrinter() {
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }
  // Reads on until `bytes` are in, then pauses until resume().
  void pauseAt(std::size_t bytes) { pauseAt_ = bytes; }
  void resume() { pauseAt_ = static_cast<std::size_t>(-1); }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.size();
  }

 private:
  void run() {
    char buf[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 20);
      for (;;) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (data_.size() >= pauseAt_) break;
        const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, pauseAt_ - data_.size()));
        if (n <= 0) break;
        data_.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> pauseAt_{static_cast<std::size_t>(-1)};
  std::mutex mutex_;
  std::string data_;
};

// A job of about 40 KB in numbered lines: a byte sent twice or skipped
// shows as a stream that differs from it.
std::string LongJob(const std::string& name) {
  std::string s;
  for (int line = 1; s.size() < 40000; ++line)
    s += name + " Zeile " + std::to_string(100000 + line) + " ----------------------------------------\r\n";
  return s;
}

bool LogHas(const TempDir& dir, const std::string& text) {
  return FileExists(dir.file("KOR_DKX.LOG")) && ReadFile(dir.file("KOR_DKX.LOG")).find(text) != std::string::npos;
}

// The printer of LPT3 stops reading for longer than the time-out
// (Zeitlimit=2): the transfer is put aside with "LPT3: nicht bereit", the
// other port slot prints meanwhile, and once the printer reads again the
// job is completed from where it stopped.
TEST(PortOutput, APrinterThatPausesLongerThanTheTimeOutGetsTheJobExactlyOnce) {
  TempDir dir;
  FifoPrinter lpt3(dir.file("lpt3"));
  const std::string port4 = dir.file("lpt4.out");
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\nND-2=Net Use LPT4\r\nDruTyp-2=1\r\n"
            "[Ports]\r\nLPT3=" + dir.file("lpt3") + "\r\nLPT4=" + port4 + "\r\nZeitlimit=2\r\n");
  ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs")), 0);
  const std::string job1 = LongJob("SPL0001.1");
  lpt3.pauseAt(8192);
  WriteFile(dir.file("DruJobs/SPL0001.1"), job1);

  ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "LPT3: nicht bereit: 2 Sekunden lang kein Byte angenommen"); }, 60000))
      << server.stderrText();
  EXPECT_TRUE(FileExists(dir.file("DruJobs/.SPL0001.1.gesendet")));
  // The other slot prints while LPT3's job waits.
  const std::string job2 = LongJob("SPL0002.2");
  WriteFile(dir.file("DruJobs/SPL0002.2"), job2);
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0002.2")); }, 30000)) << server.stderrText();
  EXPECT_EQ(ReadFile(port4), job2);
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
  EXPECT_LE(lpt3.size(), 8192u);

  lpt3.resume();
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 60000)) << server.stderrText();
  ASSERT_TRUE(WaitFor([&] { return lpt3.size() >= job1.size(); }, 10000));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(lpt3.text() == job1) << "received " << lpt3.size() << " bytes of " << job1.size();
  EXPECT_FALSE(FileExists(dir.file("DruJobs/.SPL0001.1.gesendet")));
  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_NE(log.find("LPT3: wieder bereit [ND1]"), std::string::npos) << log;
  EXPECT_EQ(log.find("Fehler beim Ausdruck"), std::string::npos) << log;
}

// A server stopped (SIGTERM) while it waits for the printer keeps the
// offset beside the job; the next start sends the rest only.
TEST(PortOutput, AServerStoppedMidTransferResumesAtTheOffsetAfterItsRestart) {
  TempDir dir;
  FifoPrinter lpt3(dir.file("lpt3"));
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\n[Ports]\r\nLPT3=" +
                                         dir.file("lpt3") + "\r\nZeitlimit=60\r\n");
  ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs")), 0);
  const std::string job = LongJob("SPL0001.1");
  lpt3.pauseAt(8192);
  WriteFile(dir.file("DruJobs/SPL0001.1"), job);
  const std::map<std::string, std::string> env{{"CUPS_SERVER", "/nonexistent/cups.sock"}};
  {
    ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, env);
    // The reader has paused and the pipe is full: the server waits for the
    // port in the middle of the job.
    ASSERT_TRUE(WaitFor([&] { return lpt3.size() >= 8192 && LogHas(dir, "DOS-Print gestartet ND1"); }, 60000))
        << server.stderrText();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server.stop(), 0) << server.stderrText();
  }
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
  ASSERT_TRUE(FileExists(dir.file("DruJobs/.SPL0001.1.gesendet")));
  EXPECT_TRUE(LogHas(dir, "Programmende: Ausgabe auf LPT3 abgebrochen bei Byte "));

  // The printer reads again before the next start.
  lpt3.resume();
  ASSERT_TRUE(WaitFor([&] { return lpt3.size() > 8192; }, 10000));
  ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, env);
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 60000)) << server.stderrText();
  ASSERT_TRUE(WaitFor([&] { return lpt3.size() >= job.size(); }, 10000));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(lpt3.text() == job) << "received " << lpt3.size() << " bytes of " << job.size();
  EXPECT_FALSE(FileExists(dir.file("DruJobs/.SPL0001.1.gesendet")));
  const std::string jobs = ReadFile(dir.file("Drucken.LOG"));
  EXPECT_NE(jobs.find("[PS] DOS-Ausdruck von SPL0001.1 fortgesetzt ab Byte "), std::string::npos) << jobs;
}

TEST(PortOutput, SendsTheBytesUpTo0x1AAndKeepsJobsOfAMissingPort) {
  TempDir dir;
  const std::string port3 = dir.file("lpt3.out");
  const std::string port4 = dir.file("no-such-folder/lpt4.out");
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\nND-2=Net Use LPT4\r\nDruTyp-2=1\r\n"
            "[Ports]\r\nLPT3=" + port3 + "\r\nLPT4=" + port4 + "\r\n");
  ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs")), 0);
  std::string body;
  for (int i = 0; i < 3; ++i) body += "Zeile " + std::to_string(i) + " \x1b\xff" "S16 mit \x84\x94\x81\r\n";
  const std::string job = body + "\x1a" + "nach dem Ende";
  WriteFile(dir.file("DruJobs/SPL0001.1"), job);
  WriteFile(dir.file("DruJobs/SPL0002.2"), job);

  ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  // 25 ticks of start-up delay, then one tick to dispatch.
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 30000)) << server.stderrText();
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(dir.file("KOR_DKX.LOG")).find("LPT4 konnte nicht geöffnet werden (#") != std::string::npos;
  }, 10000));
  EXPECT_EQ(server.stop(), 0);

  EXPECT_EQ(ReadFile(port3), body);
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0002.2"))) << "a job for a port that cannot be opened stays";
  std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_NE(log.find("Set ErrorMsg Port LPT4 nicht gefunden [ND2]"), std::string::npos) << log;
  EXPECT_NE(log.find("DruJob gelöscht: SPL0001.1"), std::string::npos) << log;
  std::string jobs = ReadFile(dir.file("Drucken.LOG"));
  EXPECT_NE(jobs.find("[PS] DOS-Ausdruck von SPL0001.1 beendet"), std::string::npos) << jobs;
}

}  // namespace
}  // namespace dkx::test
