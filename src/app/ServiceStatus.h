#pragma once
// What the program tells the outside world besides its log files: the
// one-line service status, the log lines on standard error, and the answers
// to --help and --version.
#include <cstddef>
#include <string>

namespace dkx {

class PrintServer;

// "8 Drucker, 3 Druckjobs wartend, Netzdrucker 2: Fehler (Port LPT4 nicht
// gefunden)": the slots in use (every slot whose printer is chosen, that is
// not "nicht benutzt"), the jobs in all job lists and those waiting for a
// slot without a usable printer, and each slot in error
// with its number as the host addresses it (D=) and its error message.
std::string ServiceStatusLine(const PrintServer& server);

// The start-up line after the start line, once the web page runs: "Kor_DKX:
// Jobordner /srv/DruJobs, D=1, K=1, Web-Adresse http://127.0.0.1:8631/"
// (or "Web-Adresse keine" when the page did not start). A page on every
// address (0.0.0.0, [::]) is followed by the computer's addresses it is
// reached on: "http://0.0.0.0:8631/ (http://127.0.0.1:8631/,
// http://192.168.1.20:8631/)".
std::string StartupDetailLine(const PrintServer& server, const std::string& pageAddress);
// The page's address with the computer's own addresses when it listens on
// all of them; any other address as it is.
std::string ReachableAddresses(const std::string& pageAddress);

// Writes one line of KOR_DKX.LOG to standard error, with the journal's
// priority prefix when standard error is the journal (error priority when
// error is true or the line says so).
void EchoLogLine(const std::string& line, bool error = false);

// Answers --help / -h and --version when one of the arguments asks for it:
// prints to standard output and returns true; nothing else has happened yet
// (no folder, no file, no application object). Otherwise returns false.
bool AnswerInfoOption(int argc, char** argv);
// The shortest password "--web-passwort" stores, in characters.
inline constexpr std::size_t kMinWebPasswordLength = 8;

// "--web-passwort": stores the salted hash of a new password for the web
// page in the KOR_DKX.INI of the program folder ("--ordner DIR", else the
// current folder), section of K= (other arguments). A folder without that
// file is refused before anything is asked, naming the service's folder.
// On a terminal the password is asked twice without echo; from a pipe it is
// the first line, and a second line, if any, must repeat it. Returns false
// when the option is not given; else true with *exitCode 0 when stored, 1
// when there is no configuration or it could not be written, 2 when no
// password, two different ones or one shorter than kMinWebPasswordLength
// was read.
bool AnswerPasswordOption(int argc, char** argv, int* exitCode);

}  // namespace dkx
