#pragma once
// The device of a raw port (a parallel port, a FIFO, a file standing in for
// a printer). Nothing here waits longer than its caller allows: the open
// never waits for a reader, a write waits at most waitMs, and close cancels
// whatever the device has not taken. Program: PosixPortDevice; tests play
// back what a device driver answers.
#include <cstddef>
#include <memory>
#include <string>

namespace dkx {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // Opens path for writing. A fresh transfer empties a regular file; one
  // that resumes (resume) appends to it, so that what was sent stays. A
  // path under /dev is never created (a missing /dev/lp8 is a missing
  // port); any other path is. A FIFO without a reader fails at once.
  // Returns 0 or the errno.
  virtual int open(const std::string& path, bool resume = false) = 0;
  // Writes up to size bytes. Returns how many the device took (0 when it
  // took none within waitMs), or -errno on an error. A device that is not
  // ready answers -EIO (off-line), -ENOSPC (paper out) or -EAGAIN (busy,
  // and it cannot be waited for here: the caller tries again later).
  virtual long write(const unsigned char* data, std::size_t size, int waitMs) = 0;
  // Closes the device; nothing more is sent. The destructor closes too.
  virtual void close() = 0;
};

std::unique_ptr<PortDevice> MakePosixPortDevice();

}  // namespace dkx
