#pragma once
// A log file that plays back what other writers and the disk do to the
// server's log: attempts that find the file locked by another process, a
// file that cannot be created, writes that fail. What gets through is kept
// per path in memory; no file is touched.
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/LogFile.h"

namespace dkx::test {

class FakeLogFile : public LogFile {
 public:
  // clock (optional) stamps each attempt, so a test can see the waits.
  explicit FakeLogFile(const Clock* clock = nullptr) : clock_(clock) {}

  // The next n attempts find the file locked by another writer.
  void busyFor(int n) { busy_ += n; }
  // The next attempt on a file that does not exist yet cannot create it
  // (err is an errno).
  void failNextCreate(int err) { createErrors_.push_back(err); }
  // The next write fails with err after the lock was taken.
  void failNextWrite(int err) { writeErrors_.push_back(err); }
  // Every write fails with this errno while it is not 0.
  int writeError = 0;

  Attempt tryLock(const std::string& path, int& error) override;
  int appendAndUnlock(const std::string& bytes) override;

  // Contents per path. A path missing here does not exist: the first
  // attempt creates it empty, as a real file system would.
  std::map<std::string, std::string> files;
  struct Try {
    std::string path;
    Attempt answer;
    TDateTime at;  // 0 without a clock
  };
  std::vector<Try> tries;
  // Writes answered with an error.
  std::size_t failedWrites = 0;
  // True while an attempt holds the lock and nothing was appended yet.
  bool locked() const { return !lockedPath_.empty(); }

 private:
  const Clock* clock_;
  int busy_ = 0;
  std::deque<int> createErrors_;
  std::deque<int> writeErrors_;
  std::string lockedPath_;
};

}  // namespace dkx::test
