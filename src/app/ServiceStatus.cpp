#include "app/ServiceStatus.h"

#include <cstdio>
#include <cstring>

#include "platform/StderrLog.h"
#include "server/DKX_MainForm.h"

#ifndef DKX_VERSION
#define DKX_VERSION "unknown"
#endif

namespace dkx {

std::string ServiceStatusLine(const TMainForm& form) {
  int inUse = 0;
  std::size_t jobs = 0;
  std::string errors;
  for (int n = 1; n <= 8; ++n) {
    const TNetzdrucker& s = form.ND[n];
    if (s.Status != ndNotUsed) ++inUse;
    jobs += s.DruJobs.size();
    if (s.Status == ndError) {
      errors += ", Netzdrucker " + form.EffDruNr(n) + ": Fehler";
      if (!s.ErrMsg.empty()) errors += " (" + s.ErrMsg + ")";
    }
  }
  return std::to_string(inUse) + " Drucker, " + std::to_string(jobs) + (jobs == 1 ? " Druckjob" : " Druckjobs") +
         " wartend" + errors;
}

void EchoLogLine(const std::string& line) {
  // Whether standard error is the journal cannot change during the run.
  static const bool journal = StderrIsJournal();
  const std::string out = StderrLogLine(line, journal);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

namespace {

constexpr const char* kHelp =
    "Aufruf: kor_dkx [Optionen]\n"
    "Druckserver für den KORVAL-Host. Programmordner ist der aktuelle Ordner\n"
    "(KOR_DKX.INI, Protokolle, PDFs, MailSend, MailSig).\n"
    "\n"
    "Optionen (Groß-/Kleinschreibung egal, Werte enden am nächsten Leerzeichen):\n"
    "  /JOBS       Auftragsprotokoll Drucken.LOG schreiben\n"
    "  /D          Debug-Zeilen in KOR_DKX.LOG schreiben\n"
    "  /T          Zeit-Option (aus Kompatibilität)\n"
    "  K=name      Konfiguration \"Konfiguration-NAME\" in KOR_DKX.INI\n"
    "  D=n         Nummer von Netzdrucker 1 (ein- oder zweistellig)\n"
    "  V=ordner    Jobordner (Vorgabe: DruJobs im Programmordner)\n"
    "  /NOGUI      ohne Fenster und Symbol im Infobereich\n"
    "  --help      diese Hilfe zeigen und beenden\n"
    "  --version   Version zeigen und beenden\n";

}  // namespace

bool AnswerInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("kor_dkx (Drukkomat) " DKX_VERSION "\n", stdout);
      return true;
    }
  }
  return false;
}

}  // namespace dkx
