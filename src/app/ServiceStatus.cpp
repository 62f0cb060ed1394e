/*
 * Builds the one-line texts that describe a running server and answers the options that end the
 * run before a server exists. The status and start-up lines are put together from the state of a
 * PrintServer and returned as strings for the caller to pass on. The two Answer functions work on
 * the raw arguments: true tells main to exit, false to go on starting. The password option keeps a
 * fixed order: find the configuration, read the password, check it, store it, so a refused
 * password never reaches the configuration. Its prompts and results go to standard error; help and
 * version go to standard output.
 */
#include "app/ServiceStatus.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include <QHostAddress>
#include <QNetworkInterface>

#include "platform/FileSystem.h"
#include "platform/StderrLog.h"
#include "platform/IniFile.h"
#include "server/CommandLine.h"
#include "platform/ProgramFolder.h"
#include "server/PrintServer.h"
#include "web/WebSettings.h"

#ifndef DKX_VERSION
// Must be a string literal, because the version answer joins it to its neighbours at compile time.
#define DKX_VERSION "unknown"
#endif

namespace dkx {

// Walks slots 1 to 8 once and gathers both counts and the error texts. A slot in error also counts
// as in use, since Error differs from NotUsed.
std::string ServiceStatusLine(const PrintServer& server) {
  int inUse = 0;
  std::size_t jobs = 0;
  std::string errors;
  for (int n = 1; n <= 8; ++n) {
    const Slot& s = server.slot(n);
    if (s.state != SlotState::NotUsed) ++inUse;
    // A job for a slot without a usable printer waits as well.
    jobs += s.jobs.size() + s.jobsWithoutPrinter;
    if (s.state == SlotState::Error) {
      errors += ", Netzdrucker " + server.slotLabel(n) + ": Fehler";
      if (!s.errorMessage.empty()) errors += " (" + s.errorMessage + ")";
    }
  }
  // Only exactly one job takes the singular: two slots in use and one job give "2 Drucker, 1
  // Druckjob wartend", no jobs give "0 Druckjobs". The error texts bring their own leading comma,
  // so nothing is left dangling when there are none.
  return std::to_string(inUse) + " Drucker, " + std::to_string(jobs) + (jobs == 1 ? " Druckjob" : " Druckjobs") +
         " wartend" + errors;
}

// The wildcard is recognised only at the very start and with its colon, so an address with a
// concrete host comes back unchanged.
std::string ReachableAddresses(const std::string& pageAddress) {
  const bool any4 = pageAddress.rfind("http://0.0.0.0:", 0) == 0;
  const bool any6 = pageAddress.rfind("http://[::]:", 0) == 0;
  if (!any4 && !any6) return pageAddress;
  const std::string portAndPath = pageAddress.substr(pageAddress.find(':', 7));
  std::string list;
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    // IPv4 addresses are listed for both wildcards, IPv6 ones only when the page listens on [::].
    const bool v4 = a.protocol() == QAbstractSocket::IPv4Protocol;
    // Link-local IPv6 addresses need a zone a browser cannot take from a URL.
    if (!v4 && (!any6 || a.protocol() != QAbstractSocket::IPv6Protocol || a.isLinkLocal())) continue;
    // An IPv6 host stands in brackets in a URL, else its colons could not be told from the one
    // before the port.
    const std::string host = v4 ? a.toString().toStdString() : "[" + a.toString().toStdString() + "]";
    list += (list.empty() ? "" : ", ") + ("http://" + host + portAndPath);
  }
  return list.empty() ? pageAddress : pageAddress + " (" + list + ")";
}

std::string StartupDetailLine(const PrintServer& server, const std::string& pageAddress) {
  return "Kor_DKX: Jobordner " + server.folder().jobs() + ", D=" + std::to_string(server.firstSlotNumber()) +
         ", K=" + server.instanceName() + ", Web-Adresse " +
         (pageAddress.empty() ? std::string("keine") : ReachableAddresses(pageAddress));
}

void EchoLogLine(const std::string& line, bool error) {
  // Whether standard error is the journal cannot change during the run.
  static const bool journal = StderrIsJournal();
  const std::string out = StderrLogLine(line, journal, error);
  // Written by length, not as a C string, so a zero byte inside the line does not cut it short.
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
    "  --web-passwort  Passwort der Webseite (mindestens 8 Zeichen) zweimal\n"
    "              fragen, als Hash in KOR_DKX.INI speichern und beenden; nur\n"
    "              wo KOR_DKX.INI schon liegt\n"
    "  --ordner ordner  Programmordner für --web-passwort (Vorgabe: der\n"
    "              aktuelle; für den Dienst /var/lib/drukkomat mit sudo)\n"
    "  --help      diese Hilfe zeigen und beenden\n"
    "  --version   Version zeigen und beenden\n";

}  // namespace

// The first matching argument decides, and the comparison is exact, so "--HELP" is not recognised.
// Main asks this before the password option, so "--web-passwort --help" only shows the help.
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

namespace {

// Where the package puts the service's program folder: named when the
// option finds no configuration where it was asked to look.
constexpr const char* kServiceFolder = "/var/lib/drukkomat";

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx): "Übung" has 6 bytes
// but counts as 5.
std::size_t CharacterCount(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// One line of standard input, without its CR; false at the end of input.
bool ReadLine(std::string& line) {
  // A last line without a newline still counts as read; only an end of input with nothing before
  // it gives false.
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

#ifndef _WIN32
// Asks on the terminal without echo.
bool AskQuietly(const char* prompt, std::string& line) {
  termios saved{};
  // When the terminal settings cannot be read there is nothing to restore later, so the question
  // is then asked with echo left as it is.
  const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios noEcho = saved;
    noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
  }
  std::fputs(prompt, stderr);
  const bool read = ReadLine(line);
  // The saved settings go back before the result is looked at, so echo also returns when reading
  // failed.
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // The Enter key was not echoed either; without this the next message would continue on the
  // prompt's line.
  std::fputs("\n", stderr);
  return read;
}
#endif

// The password typed twice on a terminal; from a pipe its first line, and
// a second line, when there is one, must repeat it. Empty when nothing was
// read; *mismatch when the two differ.
std::string ReadNewPassword(bool* mismatch) {
  std::string first;
  std::string second;
  bool again = false;
#ifndef _WIN32
  if (::isatty(STDIN_FILENO) == 1) {
    if (!AskQuietly("Passwort der Webseite: ", first) || first.empty()) return {};
    // On a terminal the repetition is required: an end of input here counts as a mismatch. From a
    // pipe a missing second line is accepted.
    again = AskQuietly("Passwort wiederholen: ", second);
    *mismatch = !again || second != first;
    return first;
  }
#endif
  if (!ReadLine(first)) return {};
  again = ReadLine(second);
  *mismatch = again && second != first;
  return first;
}

}  // namespace

// Every argument that does not belong to this option is collected in rest and parsed only after
// the password has passed its checks, to learn the instance name. *exitCode is set only when true
// is returned.
bool AnswerPasswordOption(int argc, char** argv, int* exitCode) {
  std::vector<std::string> rest;
  bool asked = false;
  std::string folder;
  bool folderGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--web-passwort") {
      asked = true;
    } else if (arg == "--ordner" && i + 1 < argc) {
      // Takes the next argument as the folder whatever it looks like. A final "--ordner" with
      // nothing after it fails the condition and lands in rest. If the folder is given twice, the
      // last one counts.
      folder = argv[++i];
      folderGiven = true;
    } else if (arg.rfind("--ordner=", 0) == 0) {
      folder = arg.substr(9);
      folderGiven = true;
    } else {
      rest.emplace_back(arg);
    }
  }
  if (!asked) return false;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const ProgramFolder programFolder = folderGiven ? ProgramFolder(folder) : ProgramFolder::Current();
  const std::string ini = programFolder.config();
  const std::string shown = folderGiven ? folder : programFolder.root();
  // A configuration made here would be one no server reads: the option
  // works on the configuration of an existing program folder only.
  struct stat st {};
  if (::stat(ini.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (errno == EACCES)
      std::fprintf(stderr, "kor_dkx: kein Zugriff auf %s, nichts geändert (mit sudo ausführen: sudo kor_dkx --web-passwort --ordner %s)\n",
                   ini.c_str(), shown.c_str());
    else
      std::fprintf(stderr,
                   "kor_dkx: keine KOR_DKX.INI in %s, nichts geändert. Die Konfiguration des Dienstes liegt in %s/KOR_DKX.INI:"
                   " sudo kor_dkx --web-passwort --ordner %s\n",
                   shown.empty() ? "/" : shown.c_str(), kServiceFolder, kServiceFolder);
    *exitCode = 1;
    return true;
  }
  bool mismatch = false;
  const std::string password = ReadNewPassword(&mismatch);
  // Tested before the mismatch: an empty first line from a pipe followed by another line sets
  // both, and is reported as no password read.
  if (password.empty()) {
    std::fputs("kor_dkx: kein Passwort gelesen, nichts geändert\n", stderr);
    *exitCode = 2;
    return true;
  }
  if (mismatch) {
    std::fputs("kor_dkx: die Passwörter stimmen nicht überein, nichts geändert\n", stderr);
    *exitCode = 2;
    return true;
  }
  // Measured in characters, so eight umlauts are enough although they take 16 bytes.
  if (CharacterCount(password) < kMinWebPasswordLength) {
    std::fprintf(stderr, "kor_dkx: das Passwort ist kürzer als %zu Zeichen, nichts geändert\n", kMinWebPasswordLength);
    *exitCode = 2;
    return true;
  }
  // K= among the remaining arguments selects the section, so the password must be set with the
  // same K= the server is started with.
  const CommandLineOptions options = ParseCommandLine(rest);
  const std::string section = "Konfiguration-" + options.instance;
  try {
    web::StoreWebPassword(ini, section, password);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "kor_dkx: Passwort nicht gespeichert: %s\n", ex.what());
    *exitCode = 1;
    return true;
  }
  std::fprintf(stderr,
               "kor_dkx: Passwort der Webseite in %s [%s] gespeichert. Ein laufender Server übernimmt es, wenn er die"
               " Konfiguration neu liest: sudo systemctl reload drukkomat (drukkomat@<name> für K=), oder kill -HUP <Prozess>\n",
               ini.c_str(), section.c_str());
  *exitCode = 0;
  return true;
}

}  // namespace dkx
