// print_compare: the time to print a job through the Qt print service to a
// queue of a private CUPS scheduler, against the PDF renderer's time for the
// same job, and the size of what reaches the printer against our PDF.
//
//   print_compare JOBFILE [ROUNDS]
//
// Both renderings run alternately in this one process, ROUNDS times (default
// 3). The print side is timed from beginDoc to endDoc (the canvas renderer
// drawing character by character, Qt writing its PDF, libcups handing it to
// the scheduler) and, separately, until the queue's loopback printer has
// received the whole document. The PDF side is RenderPdfJob into a file.
// CPU is the process's (the PDF writer compresses images on worker threads;
// the loopback printer's thread only copies bytes to a file).
// Every received document goes through qpdf --check and pdftotext.
//
// Needs what the printing tests need: cupsd and a group lp (the scheduler
// runs as root here).
#include <time.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/qt/QtPrintService.h"
#include "render/CanvasRender.h"
#include "render/PdfRender.h"
#include "render/StandaloneContext.h"
#include "support/CupsFixture.h"

namespace {

using namespace dkx;
namespace fs = std::filesystem;

constexpr const char* kQueue = "DKX_Bench";

double Now(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Run(const std::string& cmd, std::string* out) {
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return ::pclose(p);
}

// qpdf --check and the known lines through pdftotext; empty when fine.
std::string Check(const std::string& path) {
  std::string problems, out;
  if (Run("qpdf --check '" + path + "' 2>&1", &out) != 0) problems += "qpdf --check failed; ";
  out.clear();
  Run("pdftotext '" + path + "' - 2>/dev/null | tr -s ' \\n' '  '", &out);
  if (out.find("Zwischensumme Seite 1") == std::string::npos) problems += "known line missing; ";
  if (out.find("Grüße aus Köln") == std::string::npos) problems += "umlaut line missing; ";
  out.clear();
  Run("pdfinfo '" + path + "' | grep Pages:", &out);
  std::cout << "    " << fs::path(path).filename().string() << ": " << out.substr(0, out.find('\n'))
            << (problems.empty() ? ", checks ok" : ", " + problems) << "\n";
  return problems;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: print_compare JOBFILE [ROUNDS]\n";
    return 2;
  }
  const fs::path job = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  std::string why;
  test::CupsFixture* cups = test::CupsFixture::Shared(&why);
  if (!cups) {
    std::cerr << "print_compare: no CUPS scheduler: " << why << "\n";
    return 1;
  }
  cups->addQueue(kQueue);
  cups->setDefault(kQueue);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);

  const fs::path work = fs::temp_directory_path() / ("dkx-print-compare-" + std::to_string(::getpid()));
  fs::create_directories(work);
  StandaloneContext context(ProgramFolder(work.string(), job.parent_path().string()));
  context.sink = [](const std::string& line) { std::cerr << line << "\n"; };
  const std::string name = job.filename().string();

  QtPrintService ps;
  const auto& printers = ps.printers();
  const auto it = std::find(printers.begin(), printers.end(), kQueue);
  if (it == printers.end()) {
    std::cerr << "print_compare: queue not listed\n";
    return 1;
  }
  const int index = static_cast<int>(it - printers.begin());

  std::vector<double> pdfWall, pdfCpu, prWall, prCpu, prArrive;
  std::size_t pdfBytes = 0, printBytes = 0;
  bool ok = true;
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      const bool pdfFirst = r % 2 == 0;
      if ((side == 0) == pdfFirst) {
        const std::string out = (work / ("round" + std::to_string(r) + ".pdf")).string();
        const double w0 = Now(CLOCK_MONOTONIC), c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
        PdfJobOutcome o = RenderPdfJob(context.env(), 1, name, job.string(), [&] { return out; });
        pdfWall.push_back(Now(CLOCK_MONOTONIC) - w0);
        pdfCpu.push_back(Now(CLOCK_PROCESS_CPUTIME_ID) - c0);
        if (!o.written()) {
          std::cerr << "print_compare: PDF not written\n";
          return 1;
        }
        pdfBytes = fs::file_size(out);
        if (r == 0) ok = Check(out).empty() && ok;
        fs::remove(out);
      } else {
        ps.selectPrinter(index);
        ps.setTitle("KORVAL-" + name);
        const double w0 = Now(CLOCK_MONOTONIC), c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
        ps.beginDoc();
        PrintFileResult res = PrintFile(context.env(), ps.canvas(), 1, name, &ps);
        if (res.Text_gedruckt) ps.endDoc();
        else ps.abortDoc();
        prWall.push_back(Now(CLOCK_MONOTONIC) - w0);
        prCpu.push_back(Now(CLOCK_PROCESS_CPUTIME_ID) - c0);
        if (!res.Text_gedruckt || res.failed) {
          std::cerr << "print_compare: nothing printed\n";
          return 1;
        }
        const int n = static_cast<int>(prWall.size());
        auto got = cups->waitForJob(kQueue, n, std::chrono::minutes(10));
        prArrive.push_back(Now(CLOCK_MONOTONIC) - w0);
        if (!got) {
          std::cerr << "print_compare: the printer received nothing\n";
          return 1;
        }
        printBytes = got->size();
        if (r == 0) {
          const std::string captured = (work / "printed.pdf").string();
          std::ofstream(captured, std::ios::binary) << *got;
          ok = Check(captured).empty() && ok;
        }
      }
    }
    std::cerr << "round " << r + 1 << "/" << rounds << " done\n";
  }
  fs::remove_all(work);

  const double pw = Median(pdfWall), pc = Median(pdfCpu);
  std::printf("Job %s, %d alternating rounds, medians\n", name.c_str(), rounds);
  std::printf("  PDF renderer (RenderPdfJob):         wall %7.2f s  CPU %7.2f s  %10zu bytes\n", pw, pc, pdfBytes);
  std::printf("  Qt print to CUPS queue, to endDoc:   wall %7.2f s  CPU %7.2f s  %10zu bytes received\n",
              Median(prWall), Median(prCpu), printBytes);
  std::printf("  Qt print, until the printer has it:  wall %7.2f s\n", Median(prArrive));
  const double ratio = Median(prWall) / pw, ratioCpu = Median(prCpu) / pc;
  std::printf("  print / PDF: wall %.2f x, CPU %.2f x (target <= 5): %s; bytes %.2f x\n", ratio, ratioCpu,
              std::max(ratio, ratioCpu) <= 5 ? "met" : "MISSED",
              pdfBytes ? static_cast<double>(printBytes) / static_cast<double>(pdfBytes) : 0.0);
  return ok ? 0 : 1;
}
