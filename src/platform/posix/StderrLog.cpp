/*
 * Formats log lines for stderr, giving those bound for the systemd journal a priority prefix
 * chosen from the error flag or the text, and compares stderr's device and inode with
 * JOURNAL_STREAM to detect that journal.
 */
#include "platform/StderrLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/FileSystem.h"

namespace dkx {

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  unsigned long long dev = 0, ino = 0;
  char end = 0;
  // The trailing %c catches leftover text: "8:123" converts two fields and passes, "8:123x"
  // converts three and is refused.
  if (std::sscanf(stream, "%llu:%llu%c", &dev, &ino, &end) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

bool IsErrorLogLine(const std::string& line) {
  const std::string lower = LowerAscii(line);
  return lower.find("fehler") != std::string::npos || lower.find("error") != std::string::npos;
}

bool IsWarningLogLine(const std::string& line) {
  return line.find("Webseite: Anmeldung fehlgeschlagen") != std::string::npos ||
         line.find("Webseite: Passwortänderung abgelehnt") != std::string::npos;
}

std::string StderrLogLine(const std::string& line, bool journal, bool error) {
  std::string out;
  // Errors are tested first, so a warning phrase in a line that also contains "error" gives <3>.
  if (journal) out = error || IsErrorLogLine(line) ? "<3>" : IsWarningLogLine(line) ? "<4>" : "<6>";
  out += line;
  out += '\n';
  return out;
}

}  // namespace dkx
