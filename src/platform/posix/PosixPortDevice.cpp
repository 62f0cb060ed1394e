// Raw port output through a non-blocking descriptor and poll.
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

  int open(const std::string& path) override {
    close();
    int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (path.rfind("/dev/", 0) != 0) flags |= O_CREAT;
    fd_ = ::open(path.c_str(), flags, 0666);
    return fd_ < 0 ? errno : 0;
  }

  long write(const unsigned char* data, std::size_t size, int waitMs) override {
    if (fd_ < 0) return -EBADF;
    for (;;) {
      ssize_t w = ::write(fd_, data, size);
      if (w >= 0) return static_cast<long>(w);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, waitMs);
      return 0;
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
