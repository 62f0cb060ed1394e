#pragma once
// The main log "KOR_DKX.LOG" and the job log "Drucken.LOG": every line is
// stamped with date and time and appended under the file's lock, which
// other instances sharing the folder respect. A file locked by another
// writer is tried again after 20 ms with events running, ten attempts in
// all; the line then notes how many it took (" (LogV=n)").
//
// Whatever a caller passes, a line stays one line: control characters
// (CR, LF, tab, ESC ... and the C1 range) are written visibly as "<XX>",
// their code in hex, in both files and in the copy the observer hears.
//
// Lines about what keeps a job from being taken (logProblem) would come on
// every tick while the cause stays: the same line is written at most once a
// minute, and the next one written says how often it came meanwhile.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

#include "platform/Clock.h"
#include "platform/ProgramFolder.h"

namespace dkx {

class EventPump;
class LogFile;
class ServerObserver;

class ServerLog {
 public:
  // All references must outlive the log. observer hears each main-log line.
  ServerLog(LogFile& file, EventPump& pump, const Clock& clock, ServerObserver& observer);

  void setFolder(const ProgramFolder& folder) { folder_ = folder; }
  void setDebug(bool on) { debug_ = on; }
  void setJobLog(bool on) { jobLog_ = on; }

  // A line of the main log, cut to 255 characters. Throws IoError when it
  // cannot be written.
  void log(const std::string& text);
  // A debug line (only with /D).
  void debugLog(const std::string& text);
  // A line of the job log (only with /JOBS), not cut.
  void jobLog(const std::string& text);
  // Lines of a handler that must finish whatever the log does: a line that
  // cannot be written is dropped.
  void logIfPossible(std::initializer_list<std::string> lines) noexcept;
  // A line of the main log at error priority about a cause that stays (a
  // file the server cannot read, a folder it cannot delete from): the same
  // text again within a minute of its last writing is only counted; written
  // again after that, it ends with " (N-mal seit hh:nn:ss)", N the times it
  // came since the line written then. Throws IoError like log().
  void logProblem(const std::string& text);

 private:
  enum class Kind { Main, Problem, Job };
  void append(const std::string& path, std::string text, bool cut, Kind kind);

  // Per problem line: when it was last written and how often it came since.
  struct Repeat {
    TDateTime written;
    std::uint64_t since;
  };

  LogFile& file_;
  EventPump& pump_;
  const Clock& clock_;
  ServerObserver& observer_;
  ProgramFolder folder_;
  bool debug_ = false;
  bool jobLog_ = false;
  std::map<std::string, Repeat> repeats_;
};

}  // namespace dkx
