// dkx-render: renders one job file of the host's print language outside the
// server, for converting archived spool files and for benchmarks.
//
//   dkx-render --pdf OUT.pdf JOBFILE [--pdfa] [--ini FILE [--slot N] [--cfg NAME]] [-v]
//   dkx-render --png OUT.png JOBFILE [--ini FILE [--slot N] [--cfg NAME]] [-v]
//
// --pdf   renders the job with the PDF renderer straight into OUT.pdf.
// --pdfa   writes the PDF in the archival form (PDF/A), as the slot setting
//         "PDF/A" does; also when the slot in --ini has it, which --pdfa
//         does not need.
// --png   renders page 1 through the canvas renderer in preview mode.
// --ini   takes the header and footer graphics of slot N (default 1) from
//         the configuration FILE, section "Konfiguration-" + NAME (default
//         "1"); relative graphic names are looked up in FILE's folder.
// -v      also prints the renderer's debug lines.
//
// --help and --version print to standard output and exit 0.
//
// Exit status: 0 when the output was written, 1 when rendering or writing
// failed, 2 for a wrong command line, 3 when the output was written without
// a graphic that the configuration names and that cannot be loaded.
// Messages go to standard error, in German like the server's, and say what
// failed: a missing file, a folder where a file belongs, an output that
// cannot be written (with the system's reason), a job that cannot be
// rendered. An output that fails is not left behind.
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "render/GrafLib.h"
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
  bool archival = false;
};

#ifndef DKX_VERSION
#define DKX_VERSION "unknown"
#endif

constexpr const char* kUsage =
    "Aufruf: dkx-render --pdf AUS.pdf DRUJOB [--pdfa] [--ini DATEI [--slot N] [--cfg NAME]] [-v]\n"
    "        dkx-render --png AUS.png DRUJOB [--ini DATEI [--slot N] [--cfg NAME]] [-v]\n";

constexpr const char* kHelp =
    "Setzt einen Druckjob des KORVAL-Hosts in eine PDF- oder PNG-Datei um.\n"
    "\n"
    "  --pdf AUS.pdf   den Job mit dem PDF-Renderer nach AUS.pdf schreiben\n"
    "  --pdfa          das PDF als PDF/A (archivierbar) schreiben, wie die\n"
    "                  Einstellung \"PDF/A\" eines Netzdruckers\n"
    "  --png AUS.png   Seite 1 so, wie die Vorschau sie zeigt, nach AUS.png schreiben\n"
    "  --ini DATEI     Kopf- und Fußgrafik aus dieser KOR_DKX.INI nehmen\n"
    "  --slot N        von Netzdrucker N (1..8, Vorgabe 1)\n"
    "  --cfg NAME      im Abschnitt Konfiguration-NAME (Vorgabe 1)\n"
    "  -v, --verbose   auch die Debug-Zeilen des Renderers ausgeben\n"
    "  --help          diese Hilfe zeigen und beenden\n"
    "  --version       Version zeigen und beenden\n"
    "\n"
    "Exit-Status: 0 Ausgabe geschrieben, 1 Umsetzen oder Schreiben fehlgeschlagen\n"
    "(keine Ausgabedatei bleibt zurück), 2 falscher Aufruf, 3 Ausgabe geschrieben,\n"
    "aber eine in --ini genannte Grafik war nicht ladbar und fehlt.\n";

int Usage(const std::string& problem) {
  std::cerr << "dkx-render: " << problem << "\n" << kUsage;
  return 2;
}

// An input file that is missing or a folder, named as such; empty when the
// file is there.
std::string InputProblem(const std::string& what, const std::string& path) {
  if (DirectoryExists(path)) return what + " '" + path + "' ist ein Ordner, keine Datei";
  if (!FileExists(path)) return what + " '" + path + "' nicht gefunden";
  return {};
}

// Whether the output file can be written, checked before rendering so that
// a wrong output path is not reported as a failed job; empty when it can.
std::string OutputProblem(const std::string& path) {
  if (DirectoryExists(path)) return "Ausgabe '" + path + "' ist ein Ordner, keine Datei";
  const std::string folder = FolderPart(path);
  const std::string dir = folder.empty() ? "." : folder;
  if (!DirectoryExists(dir))
    return "Schreibfehler bei Ausgabe '" + path + "': Ordner '" + dir + "' gibt es nicht";
  if (::access(dir.c_str(), W_OK) != 0) return "Schreibfehler bei Ausgabe '" + path + "': " + std::strerror(errno);
  if (FileExists(path) && ::access(path.c_str(), W_OK) != 0)
    return "Schreibfehler bei Ausgabe '" + path + "': " + std::strerror(errno);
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
      if (!value(o.pdfOut)) return Usage("--pdf braucht eine Ausgabedatei");
    } else if (a == "--png") {
      if (!value(o.pngOut)) return Usage("--png braucht eine Ausgabedatei");
    } else if (a == "--ini") {
      if (!value(o.ini)) return Usage("--ini braucht eine Konfigurationsdatei");
    } else if (a == "--cfg") {
      if (!value(o.cfg)) return Usage("--cfg braucht einen Konfigurationsnamen");
    } else if (a == "--slot") {
      std::string n;
      if (!value(n)) return Usage("--slot braucht eine Zahl 1..8");
      char* end = nullptr;
      long v = std::strtol(n.c_str(), &end, 10);
      if (n.empty() || *end != '\0' || v < 1 || v > 8) return Usage("--slot braucht eine Zahl 1..8, nicht '" + n + "'");
      o.slot = static_cast<int>(v);
    } else if (a == "--pdfa") {
      o.archival = true;
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unbekannte Option '" + a + "'");
    } else if (o.job.empty()) {
      o.job = a;
    } else {
      return Usage("mehr als ein Druckjob angegeben");
    }
  }
  if (o.pdfOut.empty() == o.pngOut.empty()) return Usage("genau eines von --pdf und --png angeben");
  if (o.job.empty()) return Usage("kein Druckjob angegeben");
  if (o.archival && o.pdfOut.empty()) return Usage("--pdfa gilt nur mit --pdf");
  if (o.slot != 0 && o.ini.empty()) return Usage("--slot braucht --ini");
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
  s.archivalPdf = ini.readBool(section, key("PDFA-"), false);
  for (std::string* name : {&s.headerName, &s.footerName})
    if (name->size() > 255) name->resize(255);
  return s;
}

// Graphics named for the slot that cannot be loaded, each as a warning line.
std::vector<std::string> MissingGraphics(const SlotSettings& s, const std::string& root) {
  std::vector<std::string> warnings;
  const struct {
    const char* what;
    const std::string& name;
  } graphics[] = {{"Kopfgrafik", s.headerName}, {"Fußgrafik", s.footerName}};
  for (const auto& g : graphics) {
    if (g.name.empty()) continue;
    const std::string path = ResolveGraphicName(root, g.name);
    RgbBitmap bmp;
    std::string why;
    try {
      if (!LoadGraphic(&bmp, path) || bmp.width <= 0 || bmp.height <= 0) why = "nicht ladbar";
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (!why.empty())
      warnings.push_back(std::string("Warnung: ") + g.what + " '" + g.name + "' (" + path + "): " + why +
                         "; sie fehlt in der Ausgabe");
  }
  return warnings;
}

// The renderer's own log lines name a failed write as a read error of the
// job (the server's wording); a failed output drops them for a message that
// says what happened.
bool ServerWording(const std::string& line) {
  return line.rfind("Fehler beim Lesen der Sourcedatei ", 0) == 0 || line.rfind("  --> Fehler: ", 0) == 0;
}

int RenderPdf(StandaloneContext& context, std::vector<std::string>& lines, int slot, const Options& o) {
  PdfJobOutcome r = RenderPdfJob(context.env(), slot, FileNamePart(o.job), o.job, [&] {
    PdfTarget target(o.pdfOut);
    target.intoDevice = true;  // --pdf /dev/stdout
    return target;
  });
  if (r.written()) return 0;
  if (r.archivalUnavailable) {
    lines.push_back("dkx-render: " + r.error);
    return 1;
  }
  if (r.result == PdfJobResult::OutputFailed) {
    std::erase_if(lines, ServerWording);
    lines.push_back("dkx-render: Schreibfehler bei Ausgabe '" + o.pdfOut + "': " + r.error);
    return 1;
  }
  const std::string& error = context.lastError;
  lines.push_back("dkx-render: kein PDF geschrieben" +
                  (error.empty() ? std::string() : " (" + error.substr(0, error.find('\r')) + ")"));
  return 1;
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
    if (std::string problem = InputProblem("Konfigurationsdatei", o.ini); !problem.empty()) {
      std::cerr << "dkx-render: " << problem << "\n";
      return 1;
    }
    IniFile ini(o.ini);
    settings = ReadSlot(ini, "Konfiguration-" + o.cfg, slot);
    const std::string folder = FolderPart(o.ini);
    root = folder.empty() ? CurrentDirectory() : folder;
  }
  if (std::string problem = InputProblem("Druckjob", o.job); !problem.empty()) {
    std::cerr << "dkx-render: " << problem << "\n";
    return 1;
  }
  if (std::string problem = OutputProblem(o.pdfOut.empty() ? o.pngOut : o.pdfOut); !problem.empty()) {
    std::cerr << "dkx-render: " << problem << "\n";
    return 1;
  }
  if (o.archival) settings.archivalPdf = true;
  std::string jobFolder = FolderPart(o.job);
  // Log lines go to standard error once the rendering is over.
  StandaloneContext context(ProgramFolder(root, jobFolder.empty() ? CurrentDirectory() : jobFolder), settings);
  context.verbose = o.verbose;
  std::vector<std::string> lines;
  context.sink = [&lines](const std::string& line) { lines.push_back(line); };
  const std::vector<std::string> missing = MissingGraphics(settings, root);
  std::ostringstream pngErrors;
  int rc = o.pdfOut.empty() ? RenderPng(context.env(), slot, FileNamePart(o.job), o.pngOut, pngErrors)
                            : RenderPdf(context, lines, slot, o);
  for (const std::string& line : lines) std::cerr << line << "\n";
  std::cerr << pngErrors.str();
  if (rc == 0 && !missing.empty()) {
    for (const std::string& w : missing) std::cerr << "dkx-render: " << w << "\n";
    rc = 3;
  }
  return rc;
}
