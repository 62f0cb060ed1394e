#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace dkx {

namespace {

// Lower case, and every byte that is not a letter, digit, '-' or '_' as %XX:
// two names map to one file only when they name one section.
std::string FileNamePart(const std::string& instance) {
  std::string out;
  for (unsigned char c : instance) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

long ReadPid(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  return std::strtol(buf, nullptr, 10);
}

// Whether path names the file open as fd (not a file of that name since
// made anew).
bool NamesFile(const std::string& path, int fd) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing frees the lock
}

std::string InstanceLock::PathFor(const std::string& folder, const std::string& instance) {
  return (folder.empty() ? std::string() : folder + "/") + "KOR_DKX-" + FileNamePart(instance) + ".lock";
}

InstanceLock::Result InstanceLock::lockPath(int& fdOut) {
  bool writable = true;
  // Readable for all (it holds a pid only), so any user's server can lock it
  // through a read-only descriptor. Made by root, it belongs to the folder's
  // owner: a server started by hand as root must not lock the service out
  // of its own folder.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    struct stat folderStat {};
    if (::geteuid() == 0 && ::stat(folder_.empty() ? "/" : folder_.c_str(), &folderStat) == 0 &&
        ::fchown(fd, folderStat.st_uid, folderStat.st_gid) != 0) {
      // Left to root then; readable for all, it still serves as a lock.
    }
  } else if (errno == EEXIST) {
    fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0 && errno == EACCES) {
    // A lock file of another user can still be locked through a read-only
    // descriptor.
    writable = false;
    fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    error_ = path_ + ": " + std::strerror(errno);
    return Result::Failed;
  }
  int tries = 0;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    if (e == EWOULDBLOCK && ++tries < 6) {
      const timespec pause{0, 50 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
      continue;
    }
    if (e == EWOULDBLOCK) holderPid_ = ReadPid(fd);
    ::close(fd);
    if (e == EWOULDBLOCK) return Result::Taken;
    error_ = path_ + ": " + std::strerror(e);
    return Result::Failed;
  }
  if (writable) {
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) == 0) {
      ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);
      (void)ignored;
    }
  }
  fdOut = fd;
  return Result::Acquired;
}

InstanceLock::Result InstanceLock::lockWhatThePathNames(int& fdOut) {
  // The file locked may have been removed or replaced between its open and
  // its lock; a lock on a file the path no longer names keeps nobody out.
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = -1;
    const Result r = lockPath(fd);
    if (r != Result::Acquired) return r;
    if (NamesFile(path_, fd)) {
      fdOut = fd;
      return Result::Acquired;
    }
    ::close(fd);
  }
  error_ = path_ + ": wird laufend entfernt oder ersetzt";
  return Result::Failed;
}

InstanceLock::Result InstanceLock::acquire(const std::string& folder, const std::string& instance) {
  folder_ = folder;
  path_ = PathFor(folder, instance.empty() ? "1" : instance);
  return lockWhatThePathNames(fd_);
}

InstanceLock::Check InstanceLock::check() {
  if (fd_ < 0 || NamesFile(path_, fd_)) return Check::Held;
  // Removed or replaced: what the path names now is locked, unless another
  // server holds it already. The old file stays locked meanwhile: it still
  // keeps out a server that has it open.
  int fd = -1;
  switch (lockWhatThePathNames(fd)) {
    case Result::Acquired:
      ::close(fd_);
      fd_ = fd;
      return Check::Retaken;
    case Result::Taken:
      return Check::Lost;
    case Result::Failed:
      break;
  }
  return Check::Failed;
}

}  // namespace dkx
