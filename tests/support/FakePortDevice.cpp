/*
 * Plays a printer port whose answers come from a script or, once that is empty, from a byte limit;
 * each write is recorded, and waits advance the test clock instead of sleeping.
 */
#include "support/FakePortDevice.h"

#include <algorithm>
#include <cerrno>

namespace dkx::test {

int FakePortDevice::open(const std::string& path, bool resume) {
  // A port still open is closed and counted first. Reopening empties received and writes, while
  // printed keeps growing.
  close();
  opened.push_back(path);
  resumed.push_back(resume);
  if (openError != 0) return openError;
  isOpen = true;
  received.clear();
  writes.clear();
  return 0;
}

long FakePortDevice::write(const unsigned char* data, std::size_t size, int waitMs) {
  const TDateTime at = clock_ ? clock_->now() : 0;
  ++writeCalls;
  long answer;
  if (!isOpen) {
    answer = -EBADF;
  } else if (!script.empty()) {
    // A positive entry is the bytes taken, capped at the size offered; 0 is a wait that ran out.
    answer = script.front();
    script.pop_front();
    if (answer > 0) {
      answer = std::min(answer, static_cast<long>(size));
      received.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(answer));
      printed.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(answer));
    } else if (answer == 0 && clock_) {
      clock_->advanceMs(waitMs);
    }
  } else if (received.size() < takes) {
    // With takes at 100 and 80 received, a write of 50 gets 20.
    const std::size_t n = std::min(size, takes - received.size());
    received.append(reinterpret_cast<const char*>(data), n);
    printed.append(reinterpret_cast<const char*>(data), n);
    answer = static_cast<long>(n);
  } else if (errorAfter != 0) {
    answer = -errorAfter;
  } else {
    if (clock_) clock_->advanceMs(waitMs);
    answer = 0;
  }
  writes.push_back({at, size, answer, waitMs});
  if (answer > 0 && onTaken) onTaken();
  return answer;
}

void FakePortDevice::close() {
  if (!isOpen) return;
  isOpen = false;
  ++closes;
}

}  // namespace dkx::test
