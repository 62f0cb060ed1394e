// Raw port output through a non-blocking descriptor and poll. A parallel
// port driver has no poll of its own (poll reports it writable at once), so
// a busy port would make a wait loop spin: a write that meets a busy device
// right after poll called it writable answers -EAGAIN instead of waiting.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PortDevice.h"

namespace dkx {

namespace {

class PosixPortDevice final : public PortDevice {
 public:
  ~PosixPortDevice() override { close(); }

  int open(const std::string& path, bool resume) override {
    close();
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (resume ? O_APPEND : O_TRUNC);
    if (path.rfind("/dev/", 0) != 0) flags |= O_CREAT;
    fd_ = ::open(path.c_str(), flags, 0666);
    return fd_ < 0 ? errno : 0;
  }

  long write(const unsigned char* data, std::size_t size, int waitMs) override {
    if (fd_ < 0) return -EBADF;
    bool polled = false;
    for (;;) {
      ssize_t w = ::write(fd_, data, size);
      if (w >= 0) return static_cast<long>(w);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
      if (polled) return -EAGAIN;  // poll said writable, yet the device is busy
      pollfd pfd{fd_, POLLOUT, 0};
      int r;
      do {
        r = ::poll(&pfd, 1, waitMs);
      } while (r < 0 && errno == EINTR);
      if (r <= 0) return 0;
      polled = true;
    }
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<PortDevice> MakePosixPortDevice() { return std::make_unique<PosixPortDevice>(); }

}  // namespace dkx
