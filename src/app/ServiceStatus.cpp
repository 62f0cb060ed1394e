#include "app/ServiceStatus.h"

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/StderrLog.h"
#include "platform/IniFile.h"
#include "server/CommandLine.h"
#include "platform/ProgramFolder.h"
#include "server/PrintServer.h"
#include "web/WebSettings.h"

#ifndef DKX_VERSION
#define DKX_VERSION "unknown"
#endif

namespace dkx {

std::string ServiceStatusLine(const PrintServer& server) {
  int inUse = 0;
  std::size_t jobs = 0;
  std::string errors;
  for (int n = 1; n <= 8; ++n) {
    const Slot& s = server.slot(n);
    if (s.state != SlotState::NotUsed) ++inUse;
    jobs += s.jobs.size();
    if (s.state == SlotState::Error) {
      errors += ", Netzdrucker " + server.slotLabel(n) + ": Fehler";
      if (!s.errorMessage.empty()) errors += " (" + s.errorMessage + ")";
    }
  }
  return std::to_string(inUse) + " Drucker, " + std::to_string(jobs) + (jobs == 1 ? " Druckjob" : " Druckjobs") +
         " wartend" + errors;
}

std::string StartupDetailLine(const PrintServer& server, const std::string& pageAddress) {
  return "Kor_DKX: Jobordner " + server.folder().jobs() + ", D=" + std::to_string(server.firstSlotNumber()) +
         ", K=" + server.instanceName() + ", Web-Adresse " + (pageAddress.empty() ? std::string("keine") : pageAddress);
}

void EchoLogLine(const std::string& line, bool error) {
  // Whether standard error is the journal cannot change during the run.
  static const bool journal = StderrIsJournal();
  const std::string out = StderrLogLine(line, journal, error);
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
    "  /JOBS       Auftragsprotokoll Drucken.LOG schreiben, jede Zeile auch auf\n"
    "              der Standardfehlerausgabe (eine Zeile je fertigem Job)\n"
    "  /D          Debug-Zeilen in KOR_DKX.LOG schreiben\n"
    "  /T          Zeit-Option (aus Kompatibilität)\n"
    "  K=name      Konfiguration \"Konfiguration-NAME\" in KOR_DKX.INI\n"
    "  D=n         Nummer von Netzdrucker 1 (ein- oder zweistellig)\n"
    "  V=ordner    Jobordner (Vorgabe: DruJobs im Programmordner)\n"
    "  /NOGUI      ohne Fenster und Symbol im Infobereich\n"
    "  --web-passwort  Passwort der Webseite von der Standardeingabe lesen,\n"
    "              als Hash in KOR_DKX.INI speichern und beenden\n"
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

bool AnswerPasswordOption(int argc, char** argv, int* exitCode) {
  std::vector<std::string> rest;
  bool asked = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--web-passwort") == 0)
      asked = true;
    else
      rest.emplace_back(argv[i]);
  }
  if (!asked) return false;
  std::string password;
#ifndef _WIN32
  // On a terminal the password is typed without echo.
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios noEcho = saved;
    noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
  }
  if (terminal) std::fputs("Passwort der Webseite: ", stderr);
  std::getline(std::cin, password);
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (terminal) std::fputs("\n", stderr);
#else
  std::getline(std::cin, password);
#endif
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::fputs("kor_dkx: kein Passwort gelesen, nichts geändert\n", stderr);
    *exitCode = 2;
    return true;
  }
  const std::string section = "Konfiguration-" + ParseCommandLine(rest).instance;
  try {
    web::StoreWebPassword(ProgramFolder::Current().config(), section, password);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "kor_dkx: Passwort nicht gespeichert: %s\n", ex.what());
    *exitCode = 1;
    return true;
  }
  std::fprintf(stderr, "kor_dkx: Passwort der Webseite in KOR_DKX.INI [%s] gespeichert\n", section.c_str());
  *exitCode = 0;
  return true;
}

}  // namespace dkx
