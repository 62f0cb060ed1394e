#pragma once
// A raw port device that plays back what its driver answers: first the
// answers of `script`, one per write (a count of bytes taken, which may be
// fewer than asked; 0: none within the wait; -errno), then per open up to
// `takes` bytes, then either nothing more (the device would block, for
// ever) or the error `errorAfter`. A write that takes nothing lets its wait
// pass on the fake clock, as a real device would keep the caller waiting.
// `printed` is the paper: every byte taken since the device was made. No
// file is touched.
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/PortDevice.h"
#include "support/TestSupport.h"

namespace dkx::test {

class FakePortDevice : public PortDevice {
 public:
  static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

  // clock (optional) is moved by the wait of each write that takes nothing.
  explicit FakePortDevice(FakeClock* clock = nullptr) : clock_(clock) {}

  int open(const std::string& path, bool resume) override;
  long write(const unsigned char* data, std::size_t size, int waitMs) override;
  void close() override;

  // --- what the driver answers ---
  int openError = 0;         // errno of every open while not 0
  std::size_t takes = kAll;  // bytes taken per open
  int errorAfter = 0;        // errno once `takes` bytes are in; 0: would block
  std::deque<long> script;   // answers before the rules above, one per write
  // Called after each write that took bytes (a test looks at the files then).
  std::function<void()> onTaken;

  // --- what happened ---
  std::vector<std::string> opened;  // path of each open that succeeded or not
  std::vector<bool> resumed;        // per open: whether it resumed a transfer
  std::string received;             // bytes taken since the last open
  std::string printed;              // bytes taken since the device was made
  bool isOpen = false;
  int closes = 0;                   // closes of an open device
  int writeCalls = 0;               // writes asked since the device was made
  struct Write {
    TDateTime at;       // clock time when asked (0 without a clock)
    std::size_t asked;
    long answer;        // bytes taken, 0, or -errno
    int waitMs;
  };
  std::vector<Write> writes;        // since the last open

 private:
  FakeClock* clock_;
};

}  // namespace dkx::test
