// DOS mode end to end: the real server sends a job's raw bytes to the device
// that the "Ports" section names. A printer that stops taking bytes, and a
// server stopped in the middle of a transfer: the printer still gets every
// byte exactly once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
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
  // Reads at most bytes per tenth of a second (0: whatever arrives): a
  // printer slower than the server.
  void throttle(std::size_t bytes) { throttle_ = bytes; }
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
      const std::size_t throttle = throttle_;
      for (;;) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (data_.size() >= pauseAt_) break;
        std::size_t want = std::min(sizeof buf, pauseAt_ - data_.size());
        if (throttle > 0) want = std::min(want, throttle);
        const ssize_t n = ::read(fd_, buf, want);
        if (n <= 0) break;
        data_.append(buf, static_cast<std::size_t>(n));
        if (throttle > 0) break;
      }
      if (throttle > 0) std::this_thread::sleep_for(100ms);
    }
  }
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> pauseAt_{static_cast<std::size_t>(-1)};
  std::atomic<std::size_t> throttle_{0};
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

bool LogHas(const TempDir& dir, const std::string& text, const char* log = "KOR_DKX.LOG") {
  return FileExists(dir.file(log)) && ReadFile(dir.file(log)).find(text) != std::string::npos;
}

const std::map<std::string, std::string> kNoCups{{"CUPS_SERVER", "/nonexistent/cups.sock"}};

// Sends SIGHUP until the server logs that it read its configuration again
// (a signal that meets the server inside a tick may wait for the next).
bool Reload(ServerProcess& server, const TempDir& dir) {
  const auto count = [&] {
    const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
    std::size_t n = 0;
    for (auto p = log.find("Konfiguration neu gelesen"); p != std::string::npos;
         p = log.find("Konfiguration neu gelesen", p + 1))
      ++n;
    return n;
  };
  const std::size_t before = count();
  for (int attempt = 0; attempt < 20; ++attempt) {
    server.signal(SIGHUP);
    if (WaitFor([&] { return count() > before; }, 3000)) return true;
  }
  return false;
}

// What a printer got, compared with what it should have: sizes and the first
// byte where they differ.
std::string Differs(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "received " + std::to_string(got.size()) + " bytes of " + std::to_string(want.size()) +
         ", the same up to byte " + std::to_string(i);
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

// Two port slots on one device (both "Net Use LPT1"). Slot 1's job is put
// aside in its middle while the printer pauses; slot 2's job, dropped
// meanwhile, waits with "LPT1: belegt" until the first is through, also
// when the server is stopped and started again while the first waits. The
// printer gets one job after the other, never one inside the other.
TEST(PortOutput, TwoSlotsOnOneDeviceGetTheirJobsOneAfterTheOther) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "with a restart while the first job waits" : "one run");
    TempDir dir;
    FifoPrinter lpt1(dir.file("lpt1"));
    WriteFile(dir.file("KOR_DKX.INI"),
              "[Konfiguration-1]\r\nND-1=Net Use LPT1\r\nDruTyp-1=1\r\nND-2=Net Use LPT1\r\nDruTyp-2=1\r\n"
              "[Ports]\r\nLPT1=" + dir.file("lpt1") + "\r\nZeitlimit=2\r\n");
    ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs")), 0);
    const std::string first = LongJob("SPL0001.1"), second = LongJob("SPL0001.2");
    lpt1.pauseAt(8192);
    WriteFile(dir.file("DruJobs/SPL0001.1"), first);
    auto server = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{"/NOGUI", "/D", "/JOBS"},
                                                  kNoCups);
    ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "LPT1: nicht bereit: 2 Sekunden lang kein Byte angenommen"); },
                        60000))
        << server->stderrText();
    WriteFile(dir.file("DruJobs/SPL0001.2"), second);
    if (restart) {
      ASSERT_EQ(server->stop(), 0);
      server = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{"/NOGUI", "/D", "/JOBS"},
                                               kNoCups);
    }
    // Slot 2 has had its turn: it waits for the device, or (the fault) it
    // has begun its own job on it.
    ASSERT_TRUE(WaitFor([&] {
      return LogHas(dir, "LPT1: belegt") || LogHas(dir, "DOS-Ausdruck von SPL0001.2 gestartet", "Drucken.LOG");
    }, 60000)) << server->stderrText();
    EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.2")));
    lpt1.resume();
    ASSERT_TRUE(WaitFor([&] {
      return !FileExists(dir.file("DruJobs/SPL0001.1")) && !FileExists(dir.file("DruJobs/SPL0001.2"));
    }, 60000)) << server->stderrText();
    ASSERT_TRUE(WaitFor([&] { return lpt1.size() >= first.size() + second.size(); }, 10000));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server->stop(), 0);
    EXPECT_TRUE(lpt1.text() == first + second) << Differs(lpt1.text(), first + second);
    const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
    EXPECT_NE(log.find("LPT1: belegt: SPL0001.1 wird noch gesendet; SPL0001.2 wartet [ND2]"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Fehler beim Ausdruck"), std::string::npos) << log;
    EXPECT_FALSE(FileExists(dir.file("DruJobs/.SPL0001.1.gesendet")));
    EXPECT_FALSE(FileExists(dir.file("DruJobs/.SPL0001.2.gesendet")));
  }
}

// A job put aside on LPT1 whose slot then sends elsewhere (another port
// chosen, or another device path for the same port, both by a reload):
// the new device gets the whole job from its first byte, and the old
// offset goes.
TEST(PortOutput, AJobPutAsideThatIsSentToAnotherDeviceStartsAtItsFirstByte) {
  struct Row {
    const char* what;
    const char* printer;  // ND-1 after the change
    const char* port;     // the port whose path is the new device
  } rows[] = {{"another port chosen", "Net Use LPT2", "LPT2"}, {"another path for LPT1", "Net Use LPT1", "LPT1"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    FifoPrinter before(dir.file("lpt-alt")), after(dir.file("lpt-neu"));
    auto ini = [&](const std::string& printer, const std::string& lpt1, const std::string& lpt2) {
      WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=" + printer + "\r\nDruTyp-1=1\r\n[Ports]\r\nLPT1=" +
                                             lpt1 + "\r\nLPT2=" + lpt2 + "\r\nZeitlimit=2\r\n");
    };
    ini("Net Use LPT1", dir.file("lpt-alt"), dir.file("lpt-unbenutzt"));
    ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs")), 0);
    const std::string job = LongJob("SPL0001.1");
    before.pauseAt(8192);
    WriteFile(dir.file("DruJobs/SPL0001.1"), job);
    ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, kNoCups);
    ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "LPT1: nicht bereit: 2 Sekunden lang kein Byte angenommen"); },
                        60000))
        << server.stderrText();
    ASSERT_TRUE(FileExists(dir.file("DruJobs/.SPL0001.1.gesendet")));
    if (std::string(r.port) == "LPT2")
      ini(r.printer, dir.file("lpt-alt"), dir.file("lpt-neu"));
    else
      ini(r.printer, dir.file("lpt-neu"), dir.file("lpt-unbenutzt"));
    ASSERT_TRUE(Reload(server, dir)) << server.stderrText();
    ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 60000)) << server.stderrText();
    ASSERT_TRUE(WaitFor([&] { return after.size() >= job.size(); }, 10000)) << Differs(after.text(), job);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(after.text() == job) << Differs(after.text(), job);
    EXPECT_LE(before.size(), 8192u);
    EXPECT_FALSE(FileExists(dir.file("DruJobs/.SPL0001.1.gesendet")));
  }
}

// A SIGKILL in the middle of a transfer to a printer slower than the
// server, then a restart: the printer gets the job once, and again only
// the bytes it took after the offset was last written (at most every 4 KiB
// and every second). The printer here reads at most 5 KiB a second.
TEST(PortOutput, AKillMidTransferSendsAgainOnlyWhatCameAfterTheLastWrittenOffset) {
  TempDir dir;
  FifoPrinter lpt1(dir.file("lpt1"));
  constexpr std::size_t kTenth = 512;
  lpt1.throttle(kTenth);
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nND-1=Net Use LPT1\r\nDruTyp-1=1\r\n[Ports]\r\nLPT1=" + dir.file("lpt1") + "\r\n");
  ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs")), 0);
  const std::string job = LongJob("SPL0001.1");
  WriteFile(dir.file("DruJobs/SPL0001.1"), job);
  {
    ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, kNoCups);
    ASSERT_TRUE(WaitFor([&] { return lpt1.size() >= 24576; }, 90000)) << server.stderrText();
    server.signal(SIGKILL);
    EXPECT_EQ(server.waitExit(10000), -1);
  }
  ASSERT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
  ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, kNoCups);
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 90000)) << server.stderrText();
  lpt1.throttle(0);
  ASSERT_TRUE(WaitFor([&] { return lpt1.size() >= job.size(); }, 10000));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.stop(), 0);
  const std::string got = lpt1.text();
  ASSERT_GE(got.size(), job.size()) << Differs(got, job);
  // The stream is the job up to the kill, then the job again from the
  // offset written last.
  const std::size_t twice = got.size() - job.size();
  std::size_t same = 0;
  while (same < job.size() && got[same] == job[same]) ++same;
  EXPECT_TRUE(same == job.size() || got.compare(same, std::string::npos, job, same - twice) == 0)
      << Differs(got, job) << ", " << twice << " bytes twice";
  std::cout << "[ measured ] after a SIGKILL at " << same << " bytes, " << twice << " bytes came twice" << std::endl;
  // 4 KiB, or a second of this printer, whichever is more, and the page of
  // the pipe that the transfer fills at its start.
  EXPECT_LE(twice, 4096u + 10 * kTenth + 4096u);
}

// A job appended to or touched while it is put aside is the same job: its
// transfer goes on and sends what was added, nothing twice.
TEST(PortOutput, AJobGrownOrTouchedWhilePutAsideSendsOnlyWhatWasAdded) {
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "appended" : "touched");
    TempDir dir;
    FifoPrinter lpt1(dir.file("lpt1"));
    WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=Net Use LPT1\r\nDruTyp-1=1\r\n[Ports]\r\nLPT1=" +
                                           dir.file("lpt1") + "\r\nZeitlimit=2\r\n");
    ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs")), 0);
    const std::string job = LongJob("SPL0001.1");
    const std::string added = append ? "Nachtrag Zeile 1\r\nNachtrag Zeile 2\r\n" : "";
    lpt1.pauseAt(8192);
    WriteFile(dir.file("DruJobs/SPL0001.1"), job);
    ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, kNoCups);
    ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "LPT1: nicht bereit: 2 Sekunden lang kein Byte angenommen"); },
                        60000))
        << server.stderrText();
    std::this_thread::sleep_for(20ms);  // a modification time that differs from the job's
    if (append) {
      ASSERT_EQ(RunCommand("printf 'Nachtrag Zeile 1\\r\\nNachtrag Zeile 2\\r\\n' >> " + dir.file("DruJobs/SPL0001.1")),
                0);
    } else {
      ASSERT_EQ(RunCommand("touch " + dir.file("DruJobs/SPL0001.1")), 0);
    }
    lpt1.resume();
    ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 60000)) << server.stderrText();
    ASSERT_TRUE(WaitFor([&] { return lpt1.size() >= job.size() + added.size(); }, 10000));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(lpt1.text() == job + added) << Differs(lpt1.text(), job + added);
  }
}

// Slot 1's printer takes no byte (default "Zeitlimit", 30 s): every PDF
// dropped on slot 2 meanwhile comes out in its normal time, and once the
// printer has taken nothing for the time-out, slot 1 shows "LPT1: nicht
// bereit" at every turn for as long as the printer stays stalled.
TEST(PortOutput, AStalledPortHoldsNoOtherSlotAndShowsNotReadyTheWholeTime) {
  TempDir dir;
  FifoPrinter lpt1(dir.file("lpt1"));
  lpt1.pauseAt(0);
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=Net Use LPT1\r\nDruTyp-1=1\r\nND-2=KORVAL PDF-Drucker\r\n"
                                     "[Ports]\r\nLPT1=" + dir.file("lpt1") + "\r\n");
  ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs")), 0);
  const std::string job = LongJob("SPL0001.1");
  WriteFile(dir.file("DruJobs/SPL0001.1"), job);
  ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, kNoCups);
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "DOS-Print gestartet ND1"); }, 60000)) << server.stderrText();
  auto pdfCount = [&] {
    std::string out;
    RunCommand("ls " + dir.file("PDFs") + " | grep -c '^D.*pdf$'", &out);
    return std::atoi(out.c_str());
  };
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const auto dropped = std::chrono::steady_clock::now();
    WriteFile(dir.file("DruJobs/SPL000" + std::to_string(k) + ".2"),
              "Rechnung " + std::to_string(k) + " auf Slot 2\r\n" + std::string(60, '-') + "\r\n");
    ASSERT_TRUE(WaitFor([&] { return pdfCount() == k; }, 60000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dropped);
    // A scan that sees the file unchanged takes a second or so; the
    // stalled port must not add its time-out.
    EXPECT_LT(took.count(), 10000) << "the PDF took " << took.count() << " ms";
  }
  std::string text;
  ASSERT_EQ(RunCommand("for f in " + dir.file("PDFs") + "/D*.pdf; do qpdf --check \"$f\" >/dev/null || echo BAD; "
                       "pdftotext -q \"$f\" -; done", &text), 0);
  EXPECT_EQ(text.find("BAD"), std::string::npos) << text;
  for (int k = 1; k <= 3; ++k) EXPECT_NE(text.find("Rechnung " + std::to_string(k) + " auf Slot 2"), std::string::npos) << text;

  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "LPT1: nicht bereit: 30 Sekunden lang kein Byte angenommen"); },
                      90000))
      << server.stderrText();
  const std::size_t from = ReadFile(dir.file("KOR_DKX.LOG")).size();
  // Several turns of slot 1 while the printer stays stalled.
  std::this_thread::sleep_for(4s);
  const std::string spell = ReadFile(dir.file("KOR_DKX.LOG")).substr(from);
  std::size_t statusLines = 0;
  for (std::size_t p = spell.find("Status gesetzt auf "); p != std::string::npos;
       p = spell.find("Status gesetzt auf ", p + 1)) {
    const std::string line = spell.substr(p, spell.find('\n', p) - p);
    if (line.find("[ND1]") == std::string::npos) continue;
    ++statusLines;
    EXPECT_NE(line.find("Status gesetzt auf LPT1: nicht bereit [ND1]"), std::string::npos) << line;
  }
  EXPECT_GE(statusLines, 2u) << spell;

  lpt1.resume();
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 60000)) << server.stderrText();
  ASSERT_TRUE(WaitFor([&] { return lpt1.size() >= job.size(); }, 10000));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(lpt1.text() == job) << Differs(lpt1.text(), job);
}

// Offset files whose job was deleted from outside go at the start once
// they are an hour old, with their temporaries; nothing else is touched.
TEST(PortOutput, OffsetFilesOfJobsDeletedFromOutsideGoAtTheStart) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=Net Use LPT1\r\nDruTyp-1=1\r\n");
  ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs") + " " + dir.file("anderswo")), 0);
  struct Row {
    const char* name;
    double ageSeconds;
    bool stays;
  } rows[] = {
      {".SPL0007.1.gesendet", 7200, false},            // its job is gone
      {"..SPL0008.1.gesendet.Ab12Cd.tmp", 7200, false},  // a temporary of one
      {".SPL0009.1.gesendet", 600, true},              // not an hour old yet
      {".SPL0010.3.gesendet", 7200, true},             // its job is there (another server's slot)
      {".fremd.gesendet", 7200, true},                 // not of the server's pattern
      {".SPL0012.1.gesendet.tmp", 7200, true},
      {"SPL0013.1.gesendet", 7200, true},
  };
  for (const Row& r : rows) {
    WriteFile(dir.file(std::string("DruJobs/") + r.name), "12 64 0 1 0 /dev/lp0\n");
    SetFileAge(dir.file(std::string("DruJobs/") + r.name), r.ageSeconds);
  }
  WriteFile(dir.file("DruJobs/SPL0010.3"), std::string(64, 'x'));
  // A link under the pattern's name is no offset file of the server.
  WriteFile(dir.file("anderswo/ziel"), "bleibt");
  ASSERT_EQ(::symlink(dir.file("anderswo/ziel").c_str(), dir.file("DruJobs/.SPL0011.1.gesendet").c_str()), 0);
  ASSERT_EQ(RunCommand("touch -h -d '-2 hours' " + dir.file("DruJobs/.SPL0011.1.gesendet")), 0);

  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, kNoCups);
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "Kor_DKX: gestartet"); }, 30000)) << server.stderrText();
  ASSERT_TRUE(WaitFor([&] { return LogHas(dir, "Status gesetzt auf"); }, 30000)) << server.stderrText();
  EXPECT_EQ(server.stop(), 0);
  for (const Row& r : rows)
    EXPECT_EQ(FileExists(dir.file(std::string("DruJobs/") + r.name)), r.stays) << r.name;
  struct stat st {};
  EXPECT_EQ(::lstat(dir.file("DruJobs/.SPL0011.1.gesendet").c_str(), &st), 0);
  EXPECT_EQ(ReadFile(dir.file("anderswo/ziel")), "bleibt");
}

}  // namespace
}  // namespace dkx::test
