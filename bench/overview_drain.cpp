// Jobs per second of a drain: N jobs (default 3,000) waiting in the job
// folder of one "KORVAL PDF-Drucker" slot, output one after the other with
// the overview window open, and the same drain without windows.
//
//   overview_drain [--jobs N] [--mode both|headless|window] [--rounds R]
//                  [--render tiny|pdf]
//
// Runs on Qt's event loop as the program does: posted print requests, the
// 500 ms tick, and with the window its list and labels painted. Qt's
// platform comes from the environment (QT_QPA_PLATFORM=offscreen, or a
// virtual X server with xvfb-run). With --render tiny (the default) the PDF
// renderer is replaced by one that writes a few bytes per job, so the
// figure is what the server and the window cost per job, not the rendering;
// --render pdf renders each job (a short text page) into a real PDF. The
// jobs are listed (two scans)
// and the start-up delay skipped before the clock starts; the clock runs
// from the first print request to the last job's removal. Each round runs
// both drains, each in a fresh program folder; the best round of each is
// reported, as jobs per second and as the process's CPU time per job (on a
// machine busy with other work the rate falls while the CPU time stays).
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "platform/Canvas.h"
#include "platform/MessageBoxPort.h"
#include "platform/PrintService.h"
#include "platform/qt/QtEventPump.h"
#include "server/JobRenderer.h"
#include "server/PrintServer.h"
#include "server/Scheduler.h"
#include "server/ServerObserver.h"
#include "ui/MainWindow.h"
#include "ui/Windows.h"

namespace {

namespace fs = std::filesystem;

class NoPrinters : public dkx::PrintService {
 public:
  const std::vector<std::string>& printers() override { return none_; }
  void selectPrinter(int) override { throw dkx::PrintError("kein Standarddrucker"); }
  std::string currentPrinter() const override { return {}; }
  void resetToDefaults() override {}
  std::optional<int> copies() override { return std::nullopt; }
  int printableWidthMm() override { return 210; }
  int printableHeightMm() override { return 297; }
  std::vector<dkx::PaperTray> paperTrays() override { return {}; }
  std::vector<dkx::PaperTray> paperTraysOf(const std::string&) override { return {}; }
  void setTitle(const std::string&) override {}
  void beginDoc() override {}
  dkx::Canvas& canvas() override { throw dkx::PrintError("kein Dokument"); }
  void newPage() override {}
  void endDoc() override {}
  void abortDoc() override {}
  bool printing() const override { return false; }

 private:
  std::vector<std::string> none_;
};

class Silent : public dkx::MessageBoxPort {
 public:
  void error(const std::string&) override {}
  void information(const std::string&) override {}
  bool question(const std::string&) override { return true; }
  void beep() override {}
};

// The PDF path without the rendering: a small file per job.
class TinyPdf : public dkx::JobRenderer {
 public:
  explicit TinyPdf(std::string folder) : folder_(std::move(folder)) {}
  bool drawOnPrinter(int, const std::string&, dkx::JobFile&) override { return false; }
  bool writePdf(int, const std::string& job, dkx::JobFile&, const dkx::PdfDestination&) override {
    std::ofstream out(folder_ + "/" + job + ".pdf", std::ios::binary);
    out << "%PDF-1.4\n%%EOF\n";
    return static_cast<bool>(out);
  }
  std::string mailName(int, const std::string&) override { return {}; }
  void deleteSideFile(const std::string&) override {}
  void releaseMailName(const std::string&) override {}

 private:
  std::string folder_;
};

class BenchServer : public dkx::PrintServer {
 public:
  using PrintServer::PrintServer;
  using PrintServer::scheduler;
};

// Counts the removals from the slot's list and ends the event loop with the
// last one.
class DrainEnd : public dkx::ServerObserver {
 public:
  explicit DrainEnd(int jobs) : left_(jobs) {}
  void jobRemoved(int, int) override {
    if (--left_ == 0) {
      end = std::chrono::steady_clock::now();
      QCoreApplication::exit(0);
    }
  }
  std::chrono::steady_clock::time_point end;

 private:
  int left_;
};

double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figures {
  double jobsPerSecond = 0;  // 0: the drain failed
  double cpuMsPerJob = 0;
};

// One drain in a fresh program folder.
Figures Drain(int jobs, bool window, bool realPdf) {
  const fs::path dir = fs::temp_directory_path() / ("dkx-drain-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "DruJobs");
  {
    std::ofstream ini(dir / "KOR_DKX.INI");
    ini << "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n";
  }
  // A job is listed once it is unchanged and older than its writer's
  // last touch: written a minute ago.
  std::string body;
  for (int line = 1; line <= 4; ++line) body += "Rechnung 2026-4711  Position " + std::to_string(line) + "  49,90 EUR\r\n";
  const time_t written = ::time(nullptr) - 60;
  for (int i = 0; i < jobs; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "SPL%05d.1", i);
    const fs::path file = dir / "DruJobs" / name;
    std::ofstream(file, std::ios::binary) << body;
    const utimbuf times{written, written};
    ::utime(file.c_str(), &times);
  }
  const fs::path old = fs::current_path();
  fs::current_path(dir);

  Figures figures;
  {
    NoPrinters printer;
    dkx::QtEventPump pump;
    dkx::SystemClock clock;
    Silent messages;
    TinyPdf renderer((dir / "PDFs").string());
    BenchServer server(printer, pump, clock, messages, {nullptr, nullptr, realPdf ? nullptr : &renderer});
    std::unique_ptr<dkx::ui::Windows> windows;
    if (window) windows = std::make_unique<dkx::ui::Windows>(server, pump, /*trayAvailable=*/false);
    server.start({});
    if (windows) windows->start();  // no tray: the overview window shows
    server.tick();
    server.tick();
    QCoreApplication::processEvents();
    const auto listed = static_cast<int>(server.slot(1).jobs.size());
    if (listed != jobs) {
      std::fprintf(stderr, "overview_drain: %d of %d jobs listed\n", listed, jobs);
    } else {
      DrainEnd end(jobs);
      server.addObserver(&end);
      QTimer ticks;
      ticks.setInterval(500);
      QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (server.ticking()) pump.runGuarded([&] { server.tick(); });
      });
      server.scheduler().skipStartupDelay();
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = CpuSeconds();
      ticks.start();
      // A drain that stalls ends the round without a figure.
      QTimer watchdog;
      watchdog.setSingleShot(true);
      QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(0); });
      watchdog.start(std::chrono::minutes(10));
      server.tick();  // posts the first request; the drain goes on by itself
      QApplication::exec();
      const double cpu = CpuSeconds() - cpuStart;
      watchdog.stop();
      ticks.stop();
      server.removeObserver(&end);
      const double seconds = std::chrono::duration<double>(end.end - start).count();
      if (server.slot(1).jobs.empty() && seconds > 0) figures = {jobs / seconds, cpu * 1000 / jobs};
    }
    windows.reset();
  }
  fs::current_path(old);
  fs::remove_all(dir);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 3000;
  int rounds = 3;
  std::string mode = "both";
  std::string render = "tiny";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--jobs") == 0) jobs = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
    else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--render") == 0) render = argv[i + 1];
  }
  if (jobs < 1 || rounds < 1 || (mode != "both" && mode != "headless" && mode != "window") ||
      (render != "tiny" && render != "pdf")) {
    std::fprintf(stderr,
                 "usage: overview_drain [--jobs N] [--mode both|headless|window] [--rounds R] [--render tiny|pdf]\n");
    return 2;
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  std::printf("platform %s, %d jobs, %s renderer, best of %d\n", qPrintable(QGuiApplication::platformName()), jobs,
              render.c_str(), rounds);
  bool ok = true;
  Figures best[2];  // headless, overview open
  for (int r = 0; r < rounds; ++r) {
    for (bool window : {false, true}) {
      if ((window && mode == "headless") || (!window && mode == "window")) continue;
      const Figures f = Drain(jobs, window, render == "pdf");
      Figures& b = best[window];
      if (f.jobsPerSecond <= 0) {
        ok = false;
        continue;
      }
      b.jobsPerSecond = std::max(b.jobsPerSecond, f.jobsPerSecond);
      b.cpuMsPerJob = b.cpuMsPerJob > 0 ? std::min(b.cpuMsPerJob, f.cpuMsPerJob) : f.cpuMsPerJob;
    }
  }
  for (bool window : {false, true}) {
    if ((window && mode == "headless") || (!window && mode == "window")) continue;
    std::printf("%-16s %8.0f jobs/s  %8.3f ms CPU/job\n", window ? "overview open" : "headless",
                best[window].jobsPerSecond, best[window].cpuMsPerJob);
  }
  return ok ? 0 : 1;
}
