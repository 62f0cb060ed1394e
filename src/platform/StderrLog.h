#pragma once
// The log lines on standard error: plain in a terminal, with a priority
// prefix when standard error is the journal's stream, so the journal files
// each line under the right priority.
#include <string>

namespace dkx {

// True when JOURNAL_STREAM ("device:inode") names the file that standard
// error is connected to. A variable inherited through a shell whose
// standard error went elsewhere does not match.
bool StderrIsJournal();

// Error lines: those that say "Fehler" or "Error" in any case
// ("E/A-Fehler ...", "Lesefehler ...", "Set ErrorMsg ...").
bool IsErrorLogLine(const std::string& line);

// Warning lines: a failed login on the web page, and a password change
// refused for a wrong old password (someone may be guessing).
bool IsWarningLogLine(const std::string& line);

// The line as written to standard error, with its newline: "<3>" before an
// error line (or any line when error is true), "<4>" before a warning line
// and "<6>" before any other when journal is true; no prefix otherwise.
std::string StderrLogLine(const std::string& line, bool journal, bool error = false);

}  // namespace dkx
