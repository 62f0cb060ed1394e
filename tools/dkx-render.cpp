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
// Exit status: 0 when the output was written, 1 when rendering failed, 2 for
// a wrong command line. Messages go to standard error.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "render/PdfRender.h"
#include "render/StandaloneHost.h"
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

int Usage(const std::string& problem) {
  std::cerr << "dkx-render: " << problem << "\n"
            << "usage: dkx-render --pdf OUT.pdf JOBFILE [--ini FILE [--slot N] [--cfg NAME]] [-v]\n"
            << "       dkx-render --png OUT.png JOBFILE [--ini FILE [--slot N] [--cfg NAME]] [-v]\n";
  return 2;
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
  s.K_Name = ini.readString(section, key("K-Name-"), "");
  s.K_Ausr = static_cast<std::uint8_t>(ini.readInteger(section, key("K-Ausr-"), 1) & 0xFF);
  s.K_RaLR = ini.readInteger(section, key("K-RaLR-"), 20);
  s.K_RaOU = ini.readInteger(section, key("K-RaOU-"), 20);
  s.F_Name = ini.readString(section, key("F-Name-"), "");
  s.F_Ausr = static_cast<std::uint8_t>(ini.readInteger(section, key("F-Ausr-"), 1) & 0xFF);
  s.F_RaLR = ini.readInteger(section, key("F-RaLR-"), 20);
  s.F_RaOU = ini.readInteger(section, key("F-RaOU-"), 20);
  s.GrafS1 = ini.readBool(section, key("GrafS1-"), false);
  for (std::string* name : {&s.K_Name, &s.F_Name})
    if (name->size() > 255) name->resize(255);
  return s;
}

int RenderPdf(StandaloneHost& host, int slot, const Options& o) {
  PdfJobOutcome r = RenderPdfJob(host, slot, FileNamePart(o.job), o.job, [&] { return o.pdfOut; });
  if (r.written()) return 0;
  std::cerr << "dkx-render: no PDF written"
            << (host.lastError.empty() ? "" : " (" + host.lastError.substr(0, host.lastError.find('\r')) + ")")
            << "\n";
  return 1;
}

int RenderPng(StandaloneHost& host, int slot, const Options& o) {
  return dkx::RenderPng(host, slot, FileNamePart(o.job), o.pngOut, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int rc = Parse(std::vector<std::string>(argv + 1, argv + argc), o)) return rc;

  SlotSettings settings;
  std::string aktVerz = CurrentDirectory();
  const int slot = o.slot == 0 ? 1 : o.slot;
  if (!o.ini.empty()) {
    if (!FileExists(o.ini)) {
      std::cerr << "dkx-render: configuration file '" << o.ini << "' not found\n";
      return 1;
    }
    IniFile ini(o.ini);
    settings = ReadSlot(ini, "Konfiguration-" + o.cfg, slot);
    const std::string folder = FolderPart(o.ini);
    aktVerz = folder.empty() ? CurrentDirectory() : folder;
  }
  if (!FileExists(o.job)) {
    std::cerr << "dkx-render: job file '" << o.job << "' not found\n";
    return 1;
  }
  std::string jobFolder = FolderPart(o.job);
  // Log lines go to standard error.
  StandaloneHost host(aktVerz, jobFolder.empty() ? CurrentDirectory() : jobFolder, settings);
  host.verbose = o.verbose;
  host.sink = [](const std::string& line) { std::cerr << line << "\n"; };
  return o.pdfOut.empty() ? RenderPng(host, slot, o) : RenderPdf(host, slot, o);
}
