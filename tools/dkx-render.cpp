// dkx-render: renders one job file of the host's print language outside the
// server, for converting archived spool files and for benchmarks.
//
//   dkx-render --pdf OUT.pdf JOBFILE [--ini FILE [--slot N] [--cfg NAME]] [-v]
//   dkx-render --png OUT.png JOBFILE [--ini FILE [--slot N] [--cfg NAME]] [-v]
//
// --pdf   renders the job with the PDF renderer straight into OUT.pdf.
// --png   renders page 1 through the canvas renderer in preview mode.
// --ini   takes the header and footer graphics of slot N (default 1) from
//         the configuration FILE, section "Konfiguration-" + NAME (default
//         "1"); relative graphic names are looked up in FILE's folder.
// -v      also prints the renderer's debug lines.
//
// --help and --version print to standard output and exit 0.
//
// Exit status: 0 when the output was written, 1 when rendering failed, 2 for
// a wrong command line. Messages go to standard error and say what failed:
// a missing file, a folder where a file belongs, an output that cannot be
// written, a job that cannot be rendered.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "render/PdfRender.h"
#include "render/StandaloneContext.h"
#include "dkx-render-png.h"

namespace {

using namespace dkx;

struct Options {
  std::string pdfOut;
  std::string pngOut;
  std::string job;
  std::string ini;
  std::string cfg = "1";
  int slot = 0;  // 0: not given
  bool verbose = false;
};

#ifndef DKX_VERSION
#define DKX_VERSION "unknown"
#endif

constexpr const char* kUsage =
    "usage: dkx-render --pdf OUT.pdf JOBFILE [--ini FILE [--slot N] [--cfg NAME]] [-v]\n"
    "       dkx-render --png OUT.png JOBFILE [--ini FILE [--slot N] [--cfg NAME]] [-v]\n";

constexpr const char* kHelp =
    "Renders one job file of the KORVAL host's print language.\n"
    "\n"
    "  --pdf OUT.pdf   render the job with the PDF renderer into OUT.pdf\n"
    "  --png OUT.png   render page 1 as the preview shows it into OUT.png\n"
    "  --ini FILE      take the header and footer graphics from this KOR_DKX.INI\n"
    "  --slot N        of slot N (1..8, default 1)\n"
    "  --cfg NAME      in section Konfiguration-NAME (default 1)\n"
    "  -v, --verbose   also print the renderer's debug lines\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 output written, 1 rendering failed, 2 wrong command line.\n";

int Usage(const std::string& problem) {
  std::cerr << "dkx-render: " << problem << "\n" << kUsage;
  return 2;
}

// An input file that is missing or a folder, named as such; empty when the
// file is there.
std::string InputProblem(const std::string& what, const std::string& path) {
  if (DirectoryExists(path)) return what + " '" + path + "' is a folder, not a file";
  if (!FileExists(path)) return what + " '" + path + "' not found";
  return {};
}

// Whether the output file can be written, checked before rendering so that
// a wrong output path is not reported as a failed job; empty when it can.
std::string OutputProblem(const std::string& path) {
  if (DirectoryExists(path)) return "output '" + path + "' is a folder, not a file";
  const std::string folder = FolderPart(path);
  const std::string dir = folder.empty() ? "." : folder;
  if (!DirectoryExists(dir)) return "output '" + path + "' cannot be written: folder '" + dir + "' does not exist";
  if (::access(dir.c_str(), W_OK) != 0)
    return "output '" + path + "' cannot be written: " + std::strerror(errno);
  if (FileExists(path) && ::access(path.c_str(), W_OK) != 0)
    return "output '" + path + "' cannot be written: " + std::strerror(errno);
  return {};
}

// Parses the command line; returns 0 or the exit status of a usage error.
int Parse(const std::vector<std::string>& args, Options& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == "--pdf") {
      if (!value(o.pdfOut)) return Usage("--pdf needs an output file");
    } else if (a == "--png") {
      if (!value(o.pngOut)) return Usage("--png needs an output file");
    } else if (a == "--ini") {
      if (!value(o.ini)) return Usage("--ini needs a configuration file");
    } else if (a == "--cfg") {
      if (!value(o.cfg)) return Usage("--cfg needs a configuration name");
    } else if (a == "--slot") {
      std::string n;
      if (!value(n)) return Usage("--slot needs a number 1..8");
      char* end = nullptr;
      long v = std::strtol(n.c_str(), &end, 10);
      if (n.empty() || *end != '\0' || v < 1 || v > 8) return Usage("--slot needs a number 1..8, not '" + n + "'");
      o.slot = static_cast<int>(v);
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else if (o.job.empty()) {
      o.job = a;
    } else {
      return Usage("more than one job file given");
    }
  }
  if (o.pdfOut.empty() == o.pngOut.empty()) return Usage("give exactly one of --pdf and --png");
  if (o.job.empty()) return Usage("no job file given");
  if (o.slot != 0 && o.ini.empty()) return Usage("--slot needs --ini");
  return 0;
}

// The graphics settings of the slot from the configuration file, read with
// the server's keys and defaults.
SlotSettings ReadSlot(const IniFile& ini, const std::string& section, int n) {
  auto key = [n](const char* name) { return std::string(name) + std::to_string(n); };
  SlotSettings s;
  s.headerName = ini.readString(section, key("K-Name-"), "");
  s.headerAlign = static_cast<std::uint8_t>(ini.readInteger(section, key("K-Ausr-"), 1) & 0xFF);
  s.headerSideMargin = ini.readInteger(section, key("K-RaLR-"), 20);
  s.headerEdgeMargin = ini.readInteger(section, key("K-RaOU-"), 20);
  s.footerName = ini.readString(section, key("F-Name-"), "");
  s.footerAlign = static_cast<std::uint8_t>(ini.readInteger(section, key("F-Ausr-"), 1) & 0xFF);
  s.footerSideMargin = ini.readInteger(section, key("F-RaLR-"), 20);
  s.footerEdgeMargin = ini.readInteger(section, key("F-RaOU-"), 20);
  s.graphicsFirstPageOnly = ini.readBool(section, key("GrafS1-"), false);
  for (std::string* name : {&s.headerName, &s.footerName})
    if (name->size() > 255) name->resize(255);
  return s;
}

int RenderPdf(StandaloneContext& context, int slot, const Options& o) {
  PdfJobOutcome r = RenderPdfJob(context.env(), slot, FileNamePart(o.job), o.job, [&] { return o.pdfOut; });
  if (r.written()) return 0;
  const std::string& error = context.lastError;
  std::cerr << "dkx-render: no PDF written" << (error.empty() ? "" : " (" + error.substr(0, error.find('\r')) + ")")
            << "\n";
  return 1;
}

int RenderPng(StandaloneContext& context, int slot, const Options& o) {
  return dkx::RenderPng(context.env(), slot, FileNamePart(o.job), o.pngOut, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    }
    if (a == "--version") {
      std::cout << "dkx-render (Drukkomat) " DKX_VERSION "\n";
      return 0;
    }
  }
  Options o;
  if (int rc = Parse(std::vector<std::string>(argv + 1, argv + argc), o)) return rc;

  SlotSettings settings;
  std::string root = CurrentDirectory();
  const int slot = o.slot == 0 ? 1 : o.slot;
  if (!o.ini.empty()) {
    if (std::string problem = InputProblem("configuration file", o.ini); !problem.empty()) {
      std::cerr << "dkx-render: " << problem << "\n";
      return 1;
    }
    IniFile ini(o.ini);
    settings = ReadSlot(ini, "Konfiguration-" + o.cfg, slot);
    const std::string folder = FolderPart(o.ini);
    root = folder.empty() ? CurrentDirectory() : folder;
  }
  if (std::string problem = InputProblem("job file", o.job); !problem.empty()) {
    std::cerr << "dkx-render: " << problem << "\n";
    return 1;
  }
  if (std::string problem = OutputProblem(o.pdfOut.empty() ? o.pngOut : o.pdfOut); !problem.empty()) {
    std::cerr << "dkx-render: " << problem << "\n";
    return 1;
  }
  std::string jobFolder = FolderPart(o.job);
  // Log lines go to standard error.
  StandaloneContext context(ProgramFolder(root, jobFolder.empty() ? CurrentDirectory() : jobFolder), settings);
  context.verbose = o.verbose;
  context.sink = [](const std::string& line) { std::cerr << line << "\n"; };
  return o.pdfOut.empty() ? RenderPng(context, slot, o) : RenderPdf(context, slot, o);
}
