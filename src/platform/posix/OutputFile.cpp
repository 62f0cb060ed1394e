#include "platform/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/OwnFolderChanges.h"

namespace dkx {

namespace {

constexpr const char* kTempSuffix = ".tmp";
constexpr std::size_t kRandomPart = 6;  // the XXXXXX of the pattern
constexpr char kRandomChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A temporary no lock can vouch for is taken for a killed run's after this.
constexpr std::time_t kStaleAfterSeconds = 3600;

[[noreturn]] void Throw(int e, const std::string& what) { throw std::system_error(e, std::generic_category(), what); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomPart() {
  unsigned char bytes[kRandomPart];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  // Without the kernel's randomness a weaker mix still gives names that
  // O_EXCL keeps apart.
  static std::atomic<std::uint64_t> counter{0};  // the page stores uploads on a thread of its own
  std::uint64_t mix = (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter ^
                      static_cast<std::uint64_t>(std::time(nullptr));
  std::string out(kRandomPart, 'A');
  for (std::size_t i = 0; i < kRandomPart; ++i) {
    mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    const unsigned value = got == sizeof bytes ? bytes[i] : static_cast<unsigned>(mix >> 33);
    out[i] = kRandomChars[value % (sizeof kRandomChars - 1)];
  }
  return out;
}

bool IsOutputTemp(const std::string& name) {
  const std::size_t suffix = std::string(kTempSuffix).size();
  if (name.size() <= 1 + 1 + kRandomPart + suffix || name[0] != '.' ||
      name.compare(name.size() - suffix, suffix, kTempSuffix) != 0)
    return false;
  const std::size_t random = name.size() - suffix - kRandomPart;
  if (name[random - 1] != '.') return false;
  for (std::size_t i = random; i < random + kRandomPart; ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Whether a lock taken here says anything about the writers of files in
// the folder: not on file systems whose files other machines (or another
// view of the same folder) write and lock on their own side.
bool LocksTellHere(int folderFd) {
  struct statfs fs {};
  if (::fstatfs(folderFd, &fs) != 0) return false;
  static constexpr std::uint32_t kShared[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE (sshfs, bindfs, ...)
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x01021997,  // 9P
      0x73757245,  // Coda
  };
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  for (std::uint32_t shared : kShared)
    if (type == shared) return false;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Relative to the folder's descriptor any name would do, but an output no
// one can open by its path is of no use: a path beyond the system's limit
// is refused as the calls by path would refuse it.
bool Openable(const std::string& prefix, const std::string& name) { return prefix.size() + name.size() < PATH_MAX; }

}  // namespace

OutputFile::OutputFile(const std::string& finalPath, mode_t mode) : finalName_(NameOf(finalPath)) {
  const std::string folder = FolderOf(finalPath);
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) Throw(errno, "Datei kann nicht erstellt werden: " + finalPath);
  const std::string prefix = finalPath.substr(0, finalPath.find_last_of('/') + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + finalName_ + "." + RandomPart() + kTempSuffix;
    if (!Openable(prefix, name)) {
      ::close(folder_);
      folder_ = -1;
      Throw(ENAMETOOLONG, "Datei kann nicht erstellt werden: " + finalPath);
    }
    const struct timespec before = OwnFolderChanges::folderTime(folder_);
    const int fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int e = errno;
      ::close(folder_);
      folder_ = -1;
      Throw(e, "Datei kann nicht erstellt werden: " + finalPath);
    }
    OwnFolderChanges::instance().note(folder_, before);
    // The lock tells a running writer from a killed one. A remover may
    // have found the file between its creation and the lock (and taken it
    // as a killed run's): then it is someone else's now, and the next name
    // is tried. Where flock is not offered, the file goes without.
    struct stat mine {}, named {};
    const int locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (locked == EWOULDBLOCK || ::fstat(fd, &mine) != 0 ||
        ::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(mine, named)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    prefix_ = prefix;
    tempName_ = name;
    tempPath_ = prefix + name;
    return;
  }
  ::close(folder_);
  folder_ = -1;
  Throw(EEXIST, "Datei kann nicht erstellt werden: " + finalPath);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!published_ && !tempName_.empty()) {
    const struct timespec before = OwnFolderChanges::folderTime(folder_);
    if (::unlinkat(folder_, tempName_.c_str(), 0) == 0) OwnFolderChanges::instance().note(folder_, before);
  }
  if (folder_ >= 0) ::close(folder_);
}

void OutputFile::write(const std::string& bytes) { write(bytes.data(), bytes.size()); }

void OutputFile::write(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(errno, "Fehler beim Schreiben von " + tempPath_);
    }
    done += static_cast<std::size_t>(n);
  }
}

void OutputFile::keepOwnerAndMode(mode_t modeIfNew) {
  const std::string what = "Datei kann nicht erstellt werden: " + finalName_;
  struct stat st {};
  const bool exists = ::fstatat(folder_, finalName_.c_str(), &st, 0) == 0;
  const mode_t mode = exists ? (st.st_mode & 07777) : modeIfNew;
  if (exists) {
    if (st.st_uid != ::geteuid()) {
      if (::fchown(fd_, st.st_uid, st.st_gid) != 0) throw OwnerNotRestored(errno, st.st_uid, what);
    } else if (st.st_gid != ::getegid() && ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
      Throw(errno, what);
    }
  } else if (::geteuid() == 0) {
    struct stat folder {};
    if (::fstat(folder_, &folder) == 0 && ::fchown(fd_, folder.st_uid, folder.st_gid) != 0) Throw(errno, what);
  }
  if (::fchmod(fd_, mode) != 0) Throw(errno, what);
}

void OutputFile::setModified(const struct timespec& time) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, time};
  if (::futimens(fd_, times) != 0) Throw(errno, "Fehler beim Schreiben von " + tempPath_);
}

void OutputFile::flush() {
  if (::fsync(fd_) != 0) Throw(errno, "Fehler beim Schreiben von " + tempPath_);
}

std::string OutputFile::nameIn(const std::string& path) const {
  const std::string name = NameOf(path);
  if (name.empty() || name == "." || name == "..") Throw(EINVAL, "Datei kann nicht erstellt werden: " + path);
  if (!Openable(prefix_, name)) Throw(ENAMETOOLONG, "Datei kann nicht erstellt werden: " + path);
  return name;
}

void OutputFile::published() {
  published_ = true;
  ::close(fd_);
  fd_ = -1;
  const int rc = ::fsync(folder_);
  const int e = errno;
  // Some file systems (network shares) cannot flush a folder: the rename
  // itself has happened, which is all they offer.
  if (rc != 0 && e != EINVAL && e != EROFS) Throw(e, "Fehler beim Schreiben von " + tempPath_);
}

bool OutputFile::publishNew(const std::string& path) {
  const std::string name = nameIn(path);
  flush();
  struct timespec before = OwnFolderChanges::folderTime(folder_);
  if (::renameat2(folder_, tempName_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) {
    OwnFolderChanges::instance().note(folder_, before);
    published();
    return true;
  }
  int e = errno;
  if (e == EEXIST) return false;
  if (e != EINVAL && e != ENOSYS) Throw(e, "Datei kann nicht erstellt werden: " + path);
  // File systems without an exclusive rename: a hard link claims the name
  // the same way, then the temporary name goes.
  if (::linkat(folder_, tempName_.c_str(), folder_, name.c_str(), 0) != 0) {
    e = errno;
    if (e == EEXIST) return false;
    Throw(e, "Datei kann nicht erstellt werden: " + path);
  }
  OwnFolderChanges::instance().note(folder_, before);
  before = OwnFolderChanges::folderTime(folder_);
  if (::unlinkat(folder_, tempName_.c_str(), 0) == 0) OwnFolderChanges::instance().note(folder_, before);
  published();
  return true;
}

void OutputFile::publishReplacing(const std::string& path) {
  const std::string name = nameIn(path);
  flush();
  const struct timespec before = OwnFolderChanges::folderTime(folder_);
  if (::renameat(folder_, tempName_.c_str(), folder_, name.c_str()) != 0)
    Throw(errno, "Datei kann nicht erstellt werden: " + path);
  OwnFolderChanges::instance().note(folder_, before);
  published();
}

int RemoveStaleOutputTemps(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int removed = RemoveStaleOutputTemps(fd, std::time(nullptr));
  ::close(fd);
  return removed;
}

int RemoveStaleOutputTemps(int folderFd, std::time_t now) {
  const int listFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return 0;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return 0;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if (IsOutputTemp(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(dir);

  const bool locksTell = LocksTellHere(folderFd);
  int removed = 0;
  for (const std::string& name : names) {
    // Never through a link, never waiting on a FIFO or a device.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      continue;
    }
    // A running writer holds its lock; a killed one has lost it. Where the
    // lock cannot tell, only the age can.
    const int lockError = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    const bool old = now - opened.st_mtim.tv_sec > kStaleAfterSeconds;
    const bool stale = lockError == EWOULDBLOCK ? false : lockError == 0 && locksTell ? true : old;
    if (stale && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
      const struct timespec before = OwnFolderChanges::folderTime(folderFd);
      if (::unlinkat(folderFd, name.c_str(), 0) == 0) {
        OwnFolderChanges::instance().note(folderFd, before);
        ++removed;
      }
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace dkx
