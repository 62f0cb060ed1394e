// Fault soak: two real servers, headless, share one program folder and one
// job folder ("K=A D=1" and "K=B D=9"), eight slots each (two PDF printers,
// two e-mail printers, two DOS port slots, two queues of the private CUPS
// scheduler; server B's slot n takes the jobs with extension n + 8; both of
// B's port slots print on one device). Jobs are
// dropped in continuously, spread over all sixteen slots, while faults come
// and go: slow writers, job files locked by their writer, the "PDFs" folder
// replaced by a regular file, a port folder missing, a CUPS queue disabled,
// a port whose reader stops reading for longer than the port time-out, the
// main log held under an exclusive lock by another process for longer than
// a server tries to append a line, and server B killed (SIGKILL) in the
// middle of a port job, and started again.
// Afterwards every job's output is found exactly once, in the place its slot
// writes to (numbered PDFs are never overwritten; every e-mail PDF has the
// text copy of its own job beside it; a port job arrives whole and once,
// also when its port stopped taking bytes in the middle of it, and the two
// jobs of one device never mix; the transfer the kill cut short arrives once
// with only the bytes after its last written offset twice), every PDF
// passes "qpdf --check" and renders with pdftoppm without a message, no
// file at all is left in the job folder (no job, temporary or port offset)
// nor any temporary beside the outputs, and both servers still run and end
// within 5 s of SIGTERM with exit status 0.
//
// DKX_SOAK_JOBS sets the number of jobs over both servers (300 by default;
// bench/soak.sh runs 5,000).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <set>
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

// A port device standing in for a printer: a FIFO that a thread keeps open
// for reading and writing, so the server can open it at any time and every
// byte it sends lands in one stream, job after job.
//
// stallAtNextBytes() makes the reader stop reading for a while as soon as
// the next bytes arrive: the job then being sent fills the pipe and the
// server waits for the port until its time-out, puts the transfer aside
// and resumes it at a later turn.
class PortCapture {
 public:
  // smallPipe: the pipe is shrunk to one page, so a job of a few pages
  // cannot fit into it while the reader pauses.
  PortCapture(std::string path, bool smallPipe = false) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path_);
    // Opened for reading and writing: the open does not wait for a writer,
    // and the pipe (with its size) lives as long as the capture.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path_);
    if (smallPipe) ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    pipeSize_ = ::fcntl(fd_, F_GETPIPE_SZ);
    reader_ = std::thread([this] { run(); });
  }
  ~PortCapture() { stop(); }
  void stop() {
    if (!reader_.joinable()) return;
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }
  int pipeSize() const { return pipeSize_; }
  void stallAtNextBytes(std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> lock(mutex_);
    stallPause_ = pause;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  void run() {
    char buf[4096];
    for (;;) {
      const bool last = stop_;
      pollfd p{fd_, POLLIN, 0};
      if (!last) ::poll(&p, 1, 50);
      std::chrono::milliseconds pause{0};
      // On the last round the pipe is read empty.
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.append(buf, static_cast<std::size_t>(n));
        if (stallPause_.count() > 0 && !last) {
          pause = stallPause_;
          stallPause_ = 0ms;
          break;
        }
      }
      if (last) return;
      if (pause.count() > 0) SleepFor(pause, stop_);
    }
  }
  std::string path_;
  int fd_ = -1;
  int pipeSize_ = 0;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string data_;
  std::chrono::milliseconds stallPause_{0};
};

enum class SlotKind { Pdf, Mail, Port, Cups };
struct SoakSlot {
  SlotKind kind;
  std::string printer;  // ND-n
  std::string place;    // where the output goes: folder, port or queue
};

// Per server: slots 1..8. The port names differ between the servers (the
// section "Ports" is one for both, and two servers writing one FIFO would
// mix their bytes); B's two port slots share LPT6, whose reader pauses; the
// CUPS queues are shared.
const SoakSlot kSlots[2][8] = {
    {{SlotKind::Pdf, "KORVAL PDF-Drucker", "PDFs"},
     {SlotKind::Pdf, "KORVAL PDF-Drucker", "PDFs"},
     {SlotKind::Mail, "KORVAL Email-Versand", "MailSend"},
     {SlotKind::Mail, "KORVAL Email-Versand", "MailSend"},
     {SlotKind::Port, "Net Use LPT3", "LPT3"},
     {SlotKind::Port, "Net Use LPT4", "LPT4"},
     {SlotKind::Cups, "SoakQueue1", "SoakQueue1"},
     {SlotKind::Cups, "SoakQueue2", "SoakQueue2"}},
    {{SlotKind::Pdf, "KORVAL PDF-Drucker", "PDFs"},
     {SlotKind::Pdf, "KORVAL PDF-Drucker", "PDFs"},
     {SlotKind::Mail, "KORVAL Email-Versand", "MailSend"},
     {SlotKind::Mail, "KORVAL Email-Versand", "MailSend"},
     {SlotKind::Port, "Net Use LPT6", "LPT6"},
     {SlotKind::Port, "Net Use LPT6", "LPT6"},
     {SlotKind::Cups, "SoakQueue1", "SoakQueue1"},
     {SlotKind::Cups, "SoakQueue2", "SoakQueue2"}},
};
const char* const kStallingPort = "LPT6";

// Job k has extension k % 16 + 1: 1..8 for server A's slots, 9..16 for
// server B's.
int ExtOf(int k) { return k % 16 + 1; }
const SoakSlot& SlotOfExt(int ext) { return kSlots[ext > 8 ? 1 : 0][(ext - 1) % 8]; }

std::string Token(int k) {
  char t[16];
  std::snprintf(t, sizeof t, "K%06dX", k);
  return t;
}

const std::string kJobHeader = "Soak-Auftrag f\x81r Slot ";

// A job of a few lines with the job's number once, in CP850 with umlauts
// and a style sequence; padded with plain lines to at least minBytes.
std::string JobText(int k, int ext, std::size_t minBytes) {
  std::string s = kJobHeader + std::to_string(ext) + "\r\n";
  const std::string boldOn("\x1B\xFF" "B\x01", 4), boldOff("\x1B\xFF" "B\x00", 4);
  s += "Nummer " + boldOn + Token(k) + boldOff + " Gr\x94\xe1" "e \x84\x94\x81\r\n";
  s += "Position 1  Schrauben   12,50\r\nPosition 2  Muttern      3,20\r\n";
  for (int line = 1; s.size() < minBytes; ++line) {
    char t[96];
    std::snprintf(t, sizeof t, "Zeile %05d ------------------------------------------------------------\r\n", line);
    s += t;
  }
  return s;
}

// The job numbers in a text: tokens "K" + six digits + "X".
std::vector<int> TokensIn(const std::string& text) {
  std::vector<int> out;
  for (std::size_t p = text.find('K'); p != std::string::npos && p + 8 <= text.size(); p = text.find('K', p + 1)) {
    if (text[p + 7] != 'X') continue;
    int k = 0;
    bool digits = true;
    for (std::size_t i = p + 1; i < p + 7; ++i) {
      digits = digits && text[i] >= '0' && text[i] <= '9';
      k = k * 10 + (text[i] - '0');
    }
    if (digits) out.push_back(k);
  }
  return out;
}

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Whether copy is job up to some byte, then job again from an earlier byte
// on to its end: a transfer cut by a kill and resumed at the offset written
// last.
bool ResumedAfterAKill(const std::string& copy, const std::string& job) {
  if (copy.size() <= job.size()) return false;
  const std::size_t twice = copy.size() - job.size();
  std::size_t same = 0;
  while (same < job.size() && copy[same] == job[same]) ++same;
  return same >= twice && copy.compare(same, std::string::npos, job, same - twice) == 0;
}

struct FaultCounts {
  std::atomic<int> slowWriters{0}, lockedFiles{0}, pdfFolderBlocked{0}, portMissing{0}, queueDisabled{0},
      portStalls{0}, logLocked{0};
};

TEST(FaultSoak, TwoServersEveryJobExactlyOnceWhileFaultsComeAndGo) {
  CupsFixture* cups = RequireCups();
  if (!cups) return;
  for (const char* queue : {"SoakQueue1", "SoakQueue2"}) cups->addQueue(queue);

  const int jobs = SoakJobs();
  TempDir dir;
  TempDir scratch;  // pdftoppm's pictures, captured CUPS jobs
  const std::string jobDir = dir.file("DruJobs");
  const std::string portDir = dir.file("ports");
  ASSERT_TRUE(fs::create_directories(jobDir));
  ASSERT_TRUE(fs::create_directories(portDir));
  // LPT3 lives in the folder that goes missing for a while; the reader of
  // LPT6 pauses now and then.
  std::map<std::string, std::unique_ptr<PortCapture>> ports;
  ports["LPT3"] = std::make_unique<PortCapture>(portDir + "/lpt3");
  ports["LPT4"] = std::make_unique<PortCapture>(dir.file("lpt4"));
  ports[kStallingPort] = std::make_unique<PortCapture>(dir.file("lpt6"), true);
  PortCapture& stalling = *ports[kStallingPort];
  // A job for the pausing port is larger than the pipe and what the reader
  // takes before it pauses, so the server meets a port that takes no byte.
  const std::size_t stallJobBytes = 3 * static_cast<std::size_t>(stalling.pipeSize()) + 8192;
  // Longer than the port time-out of the configuration ("Zeitlimit=2").
  const auto stallPause = 5s;

  std::string ini;
  for (int server = 0; server < 2; ++server) {
    ini += std::string("[Konfiguration-") + (server == 0 ? "A" : "B") + "]\r\n";
    for (int n = 1; n <= 8; ++n) {
      const SoakSlot& s = kSlots[server][n - 1];
      ini += "ND-" + std::to_string(n) + "=" + s.printer + "\r\n";
      if (s.kind == SlotKind::Port) ini += "DruTyp-" + std::to_string(n) + "=1\r\n";
    }
  }
  ini += "[Ports]\r\nLPT3=" + portDir + "/lpt3\r\nLPT4=" + dir.file("lpt4") + "\r\nLPT6=" + dir.file("lpt6") +
         "\r\nZeitlimit=2\r\n";
  WriteFile(dir.file("KOR_DKX.INI"), ini);

  // Debug lines (/D): every step of a job writes to the log, so a locked
  // log meets the servers on every path.
  ServerProcess serverA(dir.path(), {"/NOGUI", "/D", "K=A", "D=1"}, {}, dir.file(".stderr-A"));
  auto serverB = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{"/NOGUI", "/D", "K=B", "D=9"},
                                                 std::map<std::string, std::string>{}, dir.file(".stderr-B"));
  std::string killedStderr;  // what server B wrote before the kill
  auto stderrTexts = [&] {
    return "A: " + serverA.stderrText() + "\nB: " + killedStderr + serverB->stderrText();
  };
  ASSERT_TRUE(WaitFor([&] { return FileExists(dir.file("KOR_DKX.LOG")); }, 20000)) << stderrTexts();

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

  // The main log is held under an exclusive lock for two seconds every 17
  // seconds (a cycle that drifts against the one above): far longer than
  // the ten attempts a server makes to append a line.
  std::thread logLocker([&] {
    const std::string logPath = dir.file("KOR_DKX.LOG");
    while (dropping && !abortAll) {
      SleepFor(15s, abortAll);
      if (!dropping || abortAll) break;
      const int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      // A server holds the lock only while it appends a line.
      bool locked = false;
      for (int i = 0; i < 100 && !locked; ++i) {
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked) std::this_thread::sleep_for(10ms);
      }
      if (locked) {
        ++faults.logLocked;
        std::this_thread::sleep_for(2s);
        ::flock(fd, LOCK_UN);
      }
      ::close(fd);
    }
  });

  // Jobs go to extension k % 16 + 1 at about the rate one server prints
  // them (one per tick), so both together keep up also while faults hold
  // them back; every 7th is written slowly in pieces, every 11th is held
  // locked by its writer for two seconds, every 4th job of the pausing port
  // makes its reader pause.
  const auto start = std::chrono::steady_clock::now();
  int kills = 0;
  bool killedMidTransfer = false;
  std::map<int, std::string> portJobText;  // the bytes a port must receive
  int stallingJobs = 0;
  for (int k = 1; k <= jobs && !abortAll; ++k) {
    const int ext = ExtOf(k);
    const SoakSlot& slot = SlotOfExt(ext);
    char name[16];
    std::snprintf(name, sizeof name, "%04d.%d", k % 10000, ext);
    const std::string job = jobDir + "/SPL" + name;
    // Every e-mail job gets the same document number: the servers count
    // the names in "MailSend" up and must never take one the other holds.
    if (slot.kind == SlotKind::Mail)
      WriteFile(jobDir + "/TXT" + name, "NUMMER=4711\r\nBELEGART=PAKET\r\nMARKE=" + Token(k) + "\r\n");
    const bool stallingPort = slot.place == kStallingPort;
    const std::string text = JobText(k, ext, stallingPort ? stallJobBytes : 0);
    if (slot.kind == SlotKind::Port) portJobText[k] = text;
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
    if (stallingPort && stallingJobs++ % 4 == 1) {
      ++faults.portStalls;
      stalling.stallAtNextBytes(stallPause);
    }
    if (k == jobs / 2) {
      // Server B is killed in the middle of a job on LPT6 (its slots 13 and
      // 14): the reader pauses at the next bytes, B begins a job, and a
      // second later, while that transfer waits for the reader, B is killed
      // and started again at once.
      const auto began = [&] {
        const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
        return CountOf(log, "DOS-Print gestartet ND13") + CountOf(log, "DOS-Print gestartet ND14");
      };
      const int before = began();
      ++faults.portStalls;
      stalling.stallAtNextBytes(stallPause);
      WaitFor([&] { return began() > before; }, 30000);
      std::this_thread::sleep_for(1s);
      // A transfer under way has its offset file.
      for (const auto& e : fs::directory_iterator(jobDir)) {
        const std::string f = e.path().filename().string();
        const bool ofB = f.find(".13.") != std::string::npos || f.find(".14.") != std::string::npos;
        if (ofB && f.find(".gesendet") != std::string::npos) killedMidTransfer = true;
      }
      serverB->signal(SIGKILL);
      serverB->waitExit(10000);
      ++kills;
      killedStderr = serverB->stderrText();
      serverB = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{"/NOGUI", "/D", "K=B", "D=9"},
                                                std::map<std::string, std::string>{}, dir.file(".stderr-B2"));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(450) * k);
    if (!serverA.running() || !serverB->running()) abortAll = true;
  }
  dropping = false;
  faulter.join();
  logLocker.join();
  for (std::thread& t : writers) t.join();
  ASSERT_FALSE(abortAll) << "a server ended during the soak\n" << stderrTexts();

  auto jobFilesLeft = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(jobDir)) {
      const std::string f = e.path().filename().string();
      if (f.rfind("SPL", 0) == 0 || f.rfind("TXT", 0) == 0) ++n;
    }
    return n;
  };
  const int waitMs = 120000 + jobs * 600;
  EXPECT_TRUE(
      WaitFor([&] { return jobFilesLeft() == 0 || !serverA.running() || !serverB->running(); }, waitMs))
      << jobFilesLeft() << " job files left";
  EXPECT_TRUE(cups->waitUntilIdle(60s));
  EXPECT_TRUE(serverA.running()) << stderrTexts();
  EXPECT_TRUE(serverB->running()) << stderrTexts();
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

  // Where each job's complete output was found; every fault of the outputs
  // themselves is listed in problems.
  std::map<int, std::vector<std::string>> placesOf;
  std::vector<std::string> problems;
  auto problem = [&](const std::string& what) {
    if (problems.size() < 40) problems.push_back(what);
  };

  // A PDF: "qpdf --check" passes, pdftoppm renders it without a message,
  // and its text names exactly one job.
  int pdfFiles = 0;
  auto addPdf = [&](const std::string& path, const std::string& place, const std::string& label) -> int {
    ++pdfFiles;
    std::string out;
    RunCommand("{ qpdf --check '" + path + "' >/dev/null 2>&1 || echo 'qpdf --check failed'; pdftoppm -r 10 '" +
                   path + "' '" + scratch.file("page") + "' || echo 'pdftoppm failed'; }; echo @@@; pdftotext -q '" +
                   path + "' -",
               &out);
    const std::size_t split = out.find("@@@\n");
    if (split != 0) problem(label + ": " + out.substr(0, split));
    const std::vector<int> found = TokensIn(split == std::string::npos ? out : out.substr(split));
    if (found.size() != 1) {
      problem(label + " names " + std::to_string(found.size()) + " jobs");
      return found.empty() ? 0 : found.front();
    }
    placesOf[found.front()].push_back(place);
    return found.front();
  };

  // "PDFs": every job of a PDF slot in a numbered PDF of its own.
  for (const auto& e : fs::directory_iterator(dir.file("PDFs"))) {
    const std::string f = e.path().filename().string();
    if (e.path().extension() == ".pdf" && f[0] != '.')
      addPdf(e.path().string(), "PDFs", "PDFs/" + f);
    else
      problem("PDFs/" + f + " is no PDF of a job");
  }
  // "MailSend": every e-mail PDF with the text copy of its own job beside it.
  int textCopies = 0;
  for (const auto& e : fs::directory_iterator(dir.file("MailSend"))) {
    const std::string f = e.path().filename().string();
    if (f[0] != '.' && e.path().extension() == ".txt") {
      ++textCopies;
      if (!FileExists(fs::path(e.path()).replace_extension(".pdf").string()))
        problem("MailSend/" + f + " has no PDF beside it");
      continue;
    }
    if (f[0] == '.' || e.path().extension() != ".pdf") {
      problem("MailSend/" + f + " is no output of a job");
      continue;
    }
    const int k = addPdf(e.path().string(), "MailSend", "MailSend/" + f);
    const std::string txt = fs::path(e.path()).replace_extension(".txt").string();
    if (!FileExists(txt))
      problem("MailSend/" + f + " has no text copy");
    else if (k != 0 && ReadFile(txt).find("MARKE=" + Token(k) + "\r\n") == std::string::npos)
      problem("MailSend/" + f + " has the text copy of another job");
  }
  // The CUPS queues.
  for (const char* queue : {"SoakQueue1", "SoakQueue2"}) {
    const int n = cups->capturedJobs(queue);
    for (int i = 1; i <= n; ++i) {
      auto bytes = cups->waitForJob(queue, i, 10s);
      ASSERT_TRUE(bytes.has_value());
      const std::string file = scratch.file("captured.pdf");
      WriteFile(file, *bytes);
      addPdf(file, queue, std::string(queue) + " job " + std::to_string(i));
    }
  }
  // The ports: the stream cut where a job begins. Every copy is a whole
  // job: a transfer that met a port taking no byte is put aside and resumed
  // where it stopped, never sent again from its start, and a job on a device
  // another job has begun waits for it. Only the transfer that the kill cut
  // short (on the killed server's device) may repeat the bytes after its
  // last written offset: then it reads as the job up to the kill and the job
  // again from that offset, or, when no offset was written yet, a part of
  // the job right before its whole copy.
  int cutByKill = 0;
  std::size_t bytesTwice = 0;
  for (auto& [port, capture] : ports) {
    capture->stop();
    const std::string stream = capture->text();
    std::vector<std::pair<std::size_t, std::string>> copies;  // where each begins, and its bytes
    std::size_t p = stream.find(kJobHeader);
    if (p != 0 && !stream.empty()) problem(port + ": bytes before the first job");
    while (p != std::string::npos) {
      const std::size_t end = std::min(stream.find(kJobHeader, p + 1), stream.size());
      copies.emplace_back(p, stream.substr(p, end - p));
      p = end == stream.size() ? std::string::npos : end;
    }
    const bool killedServers = port == kStallingPort;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const auto& [at, copy] = copies[i];
      const std::vector<int> found = TokensIn(copy);
      const int k = found.empty() ? 0 : found.front();
      auto text = portJobText.find(k);
      if (found.empty() || text == portJobText.end() || SlotOfExt(ExtOf(k)).place != port) {
        problem(port + ": unknown output at byte " + std::to_string(at));
        continue;
      }
      const std::string& job = text->second;
      const bool cutMayBeHere = killedServers && cutByKill < kills;
      if (copy == job && found.size() == 1) {
        placesOf[k].push_back(port);
      } else if (cutMayBeHere && ResumedAfterAKill(copy, job)) {
        ++cutByKill;
        bytesTwice += copy.size() - job.size();
        placesOf[k].push_back(port);
      } else if (job.compare(0, copy.size(), copy) == 0 && cutMayBeHere && i + 1 < copies.size() &&
                 copies[i + 1].second == job) {
        ++cutByKill;
        bytesTwice += copy.size();
      } else if (job.compare(0, copy.size(), copy) == 0) {
        problem(port + ": partial copy of " + Token(k) + " (" + std::to_string(copy.size()) + " of " +
                std::to_string(job.size()) + " bytes)");
      } else {
        problem(port + ": " + Token(k) + " garbled at byte " + std::to_string(at));
      }
    }
  }
  // Nothing at all is left in the job folder: no job, side file, port
  // offset or temporary; nor a temporary beside the signature copies.
  for (const auto& e : fs::directory_iterator(jobDir)) problem("DruJobs/" + e.path().filename().string() + " left");
  for (const auto& e : fs::directory_iterator(dir.file("MailSig")))
    if (e.path().filename().string()[0] == '.') problem("MailSig/" + e.path().filename().string() + " left");

  int repeatedAfterKill = 0;
  int lost = 0, duplicated = 0, misplaced = 0, foreign = 0;
  std::ostringstream detail;
  for (int k = 1; k <= jobs; ++k) {
    const std::string& expected = SlotOfExt(ExtOf(k)).place;
    const std::vector<std::string>& found = placesOf[k];
    if (found.empty()) ++lost;
    // A document, PDF or e-mail of the killed server that was out before
    // the kill and whose job was not deleted yet comes again after the
    // restart: at most one per kill, never a port job.
    const bool againAfterKill = found.size() == 2 && ExtOf(k) > 8 && SlotOfExt(ExtOf(k)).kind != SlotKind::Port &&
                                repeatedAfterKill < kills;
    if (againAfterKill) ++repeatedAfterKill;
    if (found.size() > 1 && !againAfterKill) ++duplicated;
    if (found.size() == 1 && found.front() != expected) ++misplaced;
    if ((found.size() != 1 || found.front() != expected) && detail.tellp() < 2000) {
      detail << " " << Token(k) << " (ext " << ExtOf(k) << ", " << expected << ") in";
      for (const std::string& f : found) detail << " " << f;
      if (found.empty()) detail << " nothing";
    }
  }
  for (const auto& [k, where] : placesOf)
    if (k < 1 || k > jobs) ++foreign;

  // The faults reached the servers: PDF writes and port openings failed
  // (and were tried again later), log lines had to wait for the lock or
  // could not be written.
  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  const std::string errors = stderrTexts();
  const auto countOf = CountOf;
  const int pdfFailures = countOf(log, "[SaveToPdf]");
  const int portFailures = countOf(log, "LPT3 konnte nicht ge");
  // Put aside after the time-out: logged once per spell of the paused reader.
  const int portPutAside = countOf(log, "LPT6: nicht bereit: 2 Sekunden lang kein Byte angenommen");
  const int logWaits = countOf(log, "(LogV=");
  const int logLost = countOf(errors, "nicht beschreibbar");

  std::cout << "[ soak     ] jobs " << jobs << " in " << elapsed.count() << " s; faults: slow writers "
            << faults.slowWriters << ", locked files " << faults.lockedFiles << ", PDFs folder blocked "
            << faults.pdfFolderBlocked << ", port folder missing " << faults.portMissing << ", queue disabled "
            << faults.queueDisabled << ", port reader paused " << faults.portStalls << ", log locked "
            << faults.logLocked << ", server killed " << kills << "; failed PDF writes " << pdfFailures << ", failed port openings "
            << portFailures << ", port transfers put aside " << portPutAside
            << ", log lines after waiting " << logWaits << ", log errors on stderr " << logLost << "; PDFs "
            << pdfFiles << ", e-mail text copies " << textCopies << "; lost " << lost << ", duplicated "
            << duplicated << ", misplaced " << misplaced << "; port transfers cut by the kill " << cutByKill
            << " (" << bytesTwice << " bytes twice), other outputs again after the kill " << repeatedAfterKill
            << std::endl;
  EXPECT_EQ(lost, 0) << detail.str();
  EXPECT_EQ(duplicated, 0) << detail.str();
  EXPECT_EQ(misplaced, 0) << detail.str();
  EXPECT_EQ(foreign, 0);
  for (const std::string& p : problems) ADD_FAILURE() << p;
  EXPECT_GT(faults.pdfFolderBlocked, 0);
  EXPECT_GT(faults.portMissing, 0);
  EXPECT_GT(faults.queueDisabled, 0);
  EXPECT_GT(faults.logLocked, 0);
  EXPECT_EQ(kills, 1);
  EXPECT_TRUE(killedMidTransfer) << "the kill met no port transfer under way";
  EXPECT_GT(pdfFailures, 0);
  EXPECT_GT(portFailures, 0);
  EXPECT_GT(portPutAside, 0) << "no job met the pausing port";
  EXPECT_GT(logWaits + logLost, 0) << "no server met the locked log";
  EXPECT_EQ(jobFilesLeft(), 0);
  ASSERT_TRUE(serverA.running());
  ASSERT_TRUE(serverB->running());
  EXPECT_EQ(serverA.stop(5000), 0) << "server A did not end within 5 s of SIGTERM\n" << stderrTexts();
  EXPECT_EQ(serverB->stop(5000), 0) << "server B did not end within 5 s of SIGTERM\n" << stderrTexts();
}

}  // namespace
}  // namespace dkx::test
