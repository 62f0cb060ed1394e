// Fault soak: the real server, headless, with eight slots (two PDF printers,
// two e-mail printers, two DOS ports, two queues of the private CUPS
// scheduler) gets jobs dropped in continuously while faults come and go:
// slow writers, job files locked by their writer, the "PDFs" folder replaced
// by a regular file, a port whose folder is missing, a CUPS queue disabled.
// Afterwards every job's number is found exactly once in the outputs, no job
// file is left and the server still runs.
//
// DKX_SOAK_JOBS sets the number of jobs (300 by default; bench/soak.sh runs
// 5,000).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/CupsFixture.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int SoakJobs() {
  const char* n = std::getenv("DKX_SOAK_JOBS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 300;
}

void SleepFor(std::chrono::milliseconds d, const std::atomic<bool>& stop) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
}

// A port device standing in for a printer: a FIFO read by a thread, so every
// job the server opens it for (it truncates a file) is kept in order.
class PortCapture {
 public:
  explicit PortCapture(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path_);
    reader_ = std::thread([this] { run(); });
  }
  ~PortCapture() { stop(); }
  void stop() {
    if (!reader_.joinable()) return;
    stop_ = true;
    // Unblocks a reader that waits in open() for the next writer.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    reader_.join();
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  void run() {
    while (!stop_) {
      const int fd = ::open(path_.c_str(), O_RDONLY);
      if (fd < 0) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
  }
  std::string path_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string data_;
};

enum class SlotKind { Pdf, Mail, Port, Cups };
struct SoakSlot {
  SlotKind kind;
  std::string printer;  // ND-n
  std::string port;     // Port: LPT3, LPT4; Cups: the queue
};

const SoakSlot kSlots[8] = {
    {SlotKind::Pdf, "KORVAL PDF-Drucker", ""},       {SlotKind::Pdf, "KORVAL PDF-Drucker", ""},
    {SlotKind::Mail, "KORVAL Email-Versand", ""},    {SlotKind::Mail, "KORVAL Email-Versand", ""},
    {SlotKind::Port, "Net Use LPT3", "LPT3"},        {SlotKind::Port, "Net Use LPT4", "LPT4"},
    {SlotKind::Cups, "SoakQueue1", "SoakQueue1"},    {SlotKind::Cups, "SoakQueue2", "SoakQueue2"},
};

std::string Token(int k) {
  char t[16];
  std::snprintf(t, sizeof t, "K%06dX", k);
  return t;
}

// A job of a few lines with the job's number once, in CP850 with umlauts
// and a style sequence.
std::string JobText(int k, int slot) {
  std::string s = "Soak-Auftrag f\x81r Slot " + std::to_string(slot) + "\r\n";
  const std::string boldOn("\x1B\xFF" "B\x01", 4), boldOff("\x1B\xFF" "B\x00", 4);
  s += "Nummer " + boldOn + Token(k) + boldOff + " Gr\x94\xe1" "e \x84\x94\x81\r\n";
  s += "Position 1  Schrauben   12,50\r\nPosition 2  Muttern      3,20\r\n";
  return s;
}

struct FaultCounts {
  std::atomic<int> slowWriters{0}, lockedFiles{0}, pdfFolderBlocked{0}, portMissing{0}, queueDisabled{0};
};

TEST(FaultSoak, EveryJobExactlyOnceWhileFaultsComeAndGo) {
  CupsFixture* cups = RequireCups();
  if (!cups) return;
  for (const SoakSlot& s : kSlots)
    if (s.kind == SlotKind::Cups) cups->addQueue(s.port);

  const int jobs = SoakJobs();
  TempDir dir;
  const std::string jobDir = dir.file("DruJobs");
  const std::string portDir = dir.file("ports");
  ASSERT_TRUE(fs::create_directories(jobDir));
  ASSERT_TRUE(fs::create_directories(portDir));
  PortCapture lpt3(portDir + "/lpt3");
  PortCapture lpt4(dir.file("lpt4"));

  std::string ini = "[Konfiguration-1]\r\n";
  for (int n = 1; n <= 8; ++n) {
    ini += "ND-" + std::to_string(n) + "=" + kSlots[n - 1].printer + "\r\n";
    if (kSlots[n - 1].kind == SlotKind::Port) ini += "DruTyp-" + std::to_string(n) + "=1\r\n";
  }
  ini += "[Ports]\r\nLPT3=" + portDir + "/lpt3\r\nLPT4=" + dir.file("lpt4") + "\r\n";
  WriteFile(dir.file("KOR_DKX.INI"), ini);

  ServerProcess server(dir.path(), {"/NOGUI"});
  ASSERT_TRUE(WaitFor([&] { return FileExists(dir.file("KOR_DKX.LOG")); }, 20000)) << server.stderrText();

  FaultCounts faults;
  std::atomic<bool> dropping{true};
  std::atomic<bool> abortAll{false};
  std::vector<std::thread> writers;
  std::mutex writersMutex;

  // Faults come and go in a cycle of 45 seconds while jobs are dropped in.
  std::thread faulter([&] {
    const std::string pdfs = dir.file("PDFs");
    std::error_code ec;  // a failed move shows in the figures, it must not end the process
    while (dropping && !abortAll) {
      SleepFor(8s, abortAll);
      if (!dropping || abortAll) break;
      fs::rename(pdfs, pdfs + ".away", ec);
      if (!ec) {
        WriteFile(pdfs, "a regular file where the folder was");
        ++faults.pdfFolderBlocked;
        SleepFor(10s, abortAll);
        fs::remove(pdfs, ec);
        fs::rename(pdfs + ".away", pdfs, ec);
      }

      SleepFor(5s, abortAll);
      fs::rename(portDir, portDir + ".away", ec);
      if (!ec) {
        ++faults.portMissing;
        SleepFor(8s, abortAll);
        fs::rename(portDir + ".away", portDir, ec);
      }

      SleepFor(4s, abortAll);
      if (cups->client("cupsdisable", "SoakQueue1") == 0) ++faults.queueDisabled;
      SleepFor(10s, abortAll);
      cups->client("cupsenable", "SoakQueue1");
    }
  });

  // Jobs go to slot k % 8 + 1 at about the rate the server prints them
  // (one per tick); every 7th is written slowly in pieces, every 11th is
  // held locked by its writer for two seconds.
  const auto start = std::chrono::steady_clock::now();
  std::map<int, int> slotOf;
  for (int k = 1; k <= jobs && !abortAll; ++k) {
    const int slot = k % 8 + 1;
    slotOf[k] = slot;
    char name[16];
    std::snprintf(name, sizeof name, "%04d.%d", k % 10000, slot);
    const std::string job = jobDir + "/SPL" + name;
    if (kSlots[slot - 1].kind == SlotKind::Mail)
      WriteFile(jobDir + "/TXT" + name, "NUMMER=" + Token(k) + "\r\nBELEGART=PAKET\r\n");
    const std::string text = JobText(k, slot);
    if (k % 7 == 0) {
      ++faults.slowWriters;
      std::lock_guard<std::mutex> lock(writersMutex);
      writers.emplace_back([job, text] {
        // Eight pieces 50 ms apart: the file grows across at least one scan,
        // yet a pause would have to stretch by about 400 ms on a loaded
        // machine before two scans 500 ms apart saw the same size and the
        // server took a truncated job.
        const int fd = ::open(job.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::size_t piece = text.size() / 8 + 1;
        for (std::size_t p = 0; p < text.size(); p += piece) {
          const std::size_t len = std::min(piece, text.size() - p);
          if (::write(fd, text.data() + p, len) != static_cast<ssize_t>(len)) break;
          std::this_thread::sleep_for(50ms);
        }
        ::close(fd);
      });
    } else if (k % 11 == 0) {
      ++faults.lockedFiles;
      std::lock_guard<std::mutex> lock(writersMutex);
      writers.emplace_back([job, text] {
        const int fd = ::open(job.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::flock(fd, LOCK_EX);
        if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()))
          std::this_thread::sleep_for(2s);
        ::flock(fd, LOCK_UN);
        ::close(fd);
      });
    } else {
      WriteFile(job, text);
    }
    // The server prints about two jobs a second; stay a little ahead.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(450) * k);
    if (!server.running()) abortAll = true;
  }
  dropping = false;
  faulter.join();
  for (std::thread& t : writers) t.join();
  ASSERT_FALSE(abortAll) << "the server ended during the soak\n" << server.stderrText();

  auto jobFilesLeft = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(jobDir)) {
      const std::string f = e.path().filename().string();
      if (f.rfind("SPL", 0) == 0 || f.rfind("TXT", 0) == 0) ++n;
    }
    return n;
  };
  const int waitMs = 120000 + jobs * 600;
  EXPECT_TRUE(WaitFor([&] { return jobFilesLeft() == 0 || !server.running(); }, waitMs))
      << jobFilesLeft() << " job files left";
  EXPECT_TRUE(cups->waitUntilIdle(60s));
  EXPECT_TRUE(server.running()) << server.stderrText();
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

  // Everything the outputs hold: the PDFs of both folders and of the CUPS
  // queues (through pdftotext, each checked by qpdf), the text of the ports.
  std::string all;
  int pdfFiles = 0;
  auto addPdf = [&](const std::string& path) {
    ++pdfFiles;
    std::string out;
    EXPECT_EQ(RunCommand("qpdf --check '" + path + "' >/dev/null 2>&1"), 0) << path;
    EXPECT_EQ(RunCommand("pdftotext -q '" + path + "' -", &out), 0) << path;
    all += out + "\n";
  };
  for (const char* folder : {"PDFs", "MailSend", "MailSig"})
    for (const auto& e : fs::directory_iterator(dir.file(folder)))
      if (e.path().extension() == ".pdf") addPdf(e.path().string());
  std::map<std::string, int> perQueue;
  for (const SoakSlot& s : kSlots) {
    if (s.kind != SlotKind::Cups) continue;
    const int n = cups->capturedJobs(s.port);
    perQueue[s.port] = n;
    for (int i = 1; i <= n; ++i) {
      auto bytes = cups->waitForJob(s.port, i, 10s);
      ASSERT_TRUE(bytes.has_value());
      const std::string file = dir.file("captured.pdf");
      WriteFile(file, *bytes);
      addPdf(file);
    }
  }
  lpt3.stop();
  lpt4.stop();
  all += lpt3.text() + "\n" + lpt4.text();

  std::map<int, int> seen;
  // Tokens "K" + six digits + "X".
  for (std::size_t p = all.find('K'); p != std::string::npos && p + 8 <= all.size(); p = all.find('K', p + 1)) {
    if (all[p + 7] != 'X') continue;
    int k = 0;
    bool digits = true;
    for (std::size_t i = p + 1; i < p + 7; ++i) {
      digits = digits && all[i] >= '0' && all[i] <= '9';
      k = k * 10 + (all[i] - '0');
    }
    if (digits) ++seen[k];
  }
  int lost = 0, duplicated = 0, foreign = 0;
  std::ostringstream detail;
  for (int k = 1; k <= jobs; ++k) {
    const int n = seen.count(k) ? seen[k] : 0;
    if (n == 0) ++lost;
    if (n > 1) ++duplicated;
    if (n != 1 && detail.tellp() < 2000) detail << " " << Token(k) << " (slot " << slotOf[k] << ") x" << n;
  }
  for (const auto& [k, n] : seen)
    if (k < 1 || k > jobs) ++foreign;

  // The faults reached the server: PDF writes and port openings failed
  // (and were tried again later).
  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  auto countOf = [&](const std::string& needle) {
    int n = 0;
    for (auto p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  };
  const int pdfFailures = countOf("[SaveToPdf]");
  const int portFailures = countOf("LPT3 konnte nicht ge");

  std::cout << "[ soak     ] jobs " << jobs << " in " << elapsed.count() << " s; faults: slow writers "
            << faults.slowWriters << ", locked files " << faults.lockedFiles << ", PDFs folder blocked "
            << faults.pdfFolderBlocked << ", port missing " << faults.portMissing << ", queue disabled "
            << faults.queueDisabled << "; failed PDF writes " << pdfFailures << ", failed port openings " << portFailures
            << "; PDFs " << pdfFiles << "; lost " << lost << ", duplicated " << duplicated
            << std::endl;
  EXPECT_EQ(lost, 0) << detail.str();
  EXPECT_EQ(duplicated, 0) << detail.str();
  EXPECT_EQ(foreign, 0);
  EXPECT_GT(faults.pdfFolderBlocked, 0);
  EXPECT_GT(faults.portMissing, 0);
  EXPECT_GT(faults.queueDisabled, 0);
  EXPECT_GT(pdfFailures, 0);
  EXPECT_GT(portFailures, 0);
  EXPECT_EQ(jobFilesLeft(), 0);
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.stop(), 0) << server.stderrText();
}

}  // namespace
}  // namespace dkx::test
