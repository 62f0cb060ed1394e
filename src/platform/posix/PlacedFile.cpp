/*
 * Opens one file for reading and keeps its descriptor with the size, time, owner and identity.
 * These all come from one fstat on the open descriptor, so they describe the file that readAll
 * reads even if the path is replaced later. A failed open leaves the object closed, with the
 * reason in error_.
 */
#include "platform/PlacedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace dkx {

PlacedFile::~PlacedFile() { close(); }

bool PlacedFile::open(const std::string& path) {
  close();
  error_ = 0;
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open, so the type check below is
  // reached. O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = kNotRegular;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  modified_ = DateTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  owner_ = static_cast<unsigned>(st.st_uid);
  identity_ = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

void PlacedFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  modified_ = 0;
  owner_ = 0;
  identity_ = {};
}

bool PlacedFile::heldExclusively() const {
  if (fd_ < 0) return false;
  // A shared lock is refused exactly while someone holds an exclusive one;
  // flock works on a descriptor opened for reading only.
  if (::flock(fd_, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd_, LOCK_UN);
    return false;
  }
  // Any other flock failure counts as not held.
  return errno == EWOULDBLOCK;
}

// Reads from the descriptor's current offset to end of file, so a second call returns only what
// was appended since.
std::string PlacedFile::readAll() {
  if (fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "Datei nicht geöffnet");
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string PlacedFile::ErrorText(int error) {
  if (error == kNotRegular || error == ELOOP) return "keine reguläre Datei";
  return std::strerror(error);
}

}  // namespace dkx
