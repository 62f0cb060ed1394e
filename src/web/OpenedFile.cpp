/*
 * Turns a folder and a plain name into an owned descriptor, and checks the opened descriptor, not
 * the path. Reads use pread, which leaves the file position alone, so holders of the shared
 * pointer can each read at their own offset.
 */
#include "web/OpenedFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dkx::web {

std::shared_ptr<OpenedFile> OpenedFile::Open(const std::string& folder, const std::string& name) {
  // A separator or ".." would lead out of the folder, and a NUL would cut the name short at
  // c_str().
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return nullptr;
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return nullptr;
  // O_NONBLOCK: a FIFO put in place of the file must not hold up the open.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  ::close(dir);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Only the open needed O_NONBLOCK; it is cleared once the file is known to be regular.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::shared_ptr<OpenedFile>(new OpenedFile(fd, static_cast<qint64>(st.st_size)));
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

QByteArray OpenedFile::read(qint64 offset, qint64 max) const {
  QByteArray data(static_cast<qsizetype>(max), Qt::Uninitialized);
  qsizetype got = 0;
  // pread may deliver less than asked, so the loop goes on until max bytes, the end or an error.
  // With a 100-byte file, offset 64 and max 64 give 36 bytes.
  while (got < data.size()) {
    const ssize_t n = ::pread(fd_, data.data() + got, static_cast<size_t>(data.size() - got),
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  data.truncate(got);
  return data;
}

}  // namespace dkx::web
