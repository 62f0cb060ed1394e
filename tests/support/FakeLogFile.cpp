/*
 * Plays the log file in memory: tryLock() settles each attempt and records it, and
 * appendAndUnlock() adds to the path locked last.
 */
#include "support/FakeLogFile.h"

#include <cerrno>

namespace dkx::test {

LogFile::Attempt FakeLogFile::tryLock(const std::string& path, int& error) {
  // Like the real adapter, a new attempt gives up a lock still held.
  lockedPath_.clear();
  error = 0;
  Attempt answer;
  // Busy comes first, so such an attempt uses up no queued create error.
  if (busy_ > 0) {
    --busy_;
    answer = Attempt::Busy;
  } else if (files.count(path) == 0) {
    if (!createErrors_.empty()) {
      error = createErrors_.front();
      createErrors_.pop_front();
      answer = Attempt::CreateFailed;
    } else {
      // Creating takes no lock; the caller needs another attempt before it can append.
      files[path];
      answer = Attempt::Created;
    }
  } else {
    lockedPath_ = path;
    answer = Attempt::Locked;
  }
  tries.push_back({path, answer, clock_ ? clock_->now() : 0});
  return answer;
}

int FakeLogFile::appendAndUnlock(const std::string& bytes) {
  if (lockedPath_.empty()) return EBADF;
  const std::string path = lockedPath_;
  // Given up before the outcome is known, so a failed write unlocks too.
  lockedPath_.clear();
  int err = writeError;
  if (!writeErrors_.empty()) {
    err = writeErrors_.front();
    writeErrors_.pop_front();
  }
  if (err != 0) {
    ++failedWrites;
    return err;
  }
  files[path] += bytes;
  return 0;
}

}  // namespace dkx::test
