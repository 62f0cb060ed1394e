#pragma once
// Appending lines to a log file that several processes share. While a line
// is appended the writer holds an exclusive lock on the file; a writer that
// finds it locked tries again later. The server's log drives the attempts;
// this port does one attempt at a time. Program: PosixLogFile (flock);
// tests may play back busy files and failed writes.
#include <memory>
#include <string>

namespace dkx {

class LogFile {
 public:
  enum class Attempt {
    Locked,         // open and locked: append now
    Busy,           // locked by another writer, or not openable now
    Created,        // did not exist and was created empty; the next attempt appends
    CreateFailed,   // did not exist and cannot be created (error holds errno)
  };

  virtual ~LogFile() = default;
  // One attempt to open path for appending and lock it, without waiting.
  virtual Attempt tryLock(const std::string& path, int& error) = 0;
  // Appends bytes to the file locked by the last attempt, then unlocks and
  // closes it. Returns 0, or the errno of a failed write.
  virtual int appendAndUnlock(const std::string& bytes) = 0;
};

std::unique_ptr<LogFile> MakePosixLogFile();

}  // namespace dkx
