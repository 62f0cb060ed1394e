#include "platform/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/FileSystem.h"

namespace dkx {

namespace {

constexpr const char* kTempSuffix = ".tmp";
constexpr int kRandomPart = 6;  // the XXXXXX of mkostemps

[[noreturn]] void Throw(int e, const std::string& what) { throw std::system_error(e, std::generic_category(), what); }

// The mode open(..., 0666) would give: mkostemps makes 0600, but outputs are
// shared as the process's umask says (the service's UMask=0027 gives 0640,
// a desktop session's 022 gives 0644). The umask is read from
// /proc/self/status, which leaves it untouched for other threads; setting
// and restoring it is the fallback where that line is missing.
mode_t CreationMode() {
  mode_t mask = 0;
  bool found = false;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        found = true;
        break;
      }
    }
    std::fclose(status);
  }
  if (!found) {
    mask = ::umask(0);
    ::umask(mask);
  }
  return 0666 & ~mask;
}

void SyncFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) Throw(errno, folder);
  const int rc = ::fsync(dir);
  const int e = errno;
  ::close(dir);
  // Some file systems (network shares) cannot flush a folder: the rename
  // itself has happened, which is all they offer.
  if (rc != 0 && e != EINVAL && e != EROFS) Throw(e, folder);
}

bool IsOutputTemp(const std::string& name) {
  const std::size_t suffix = std::string(kTempSuffix).size();
  return name.size() > 1 + kRandomPart + suffix && name[0] == '.' &&
         name.compare(name.size() - suffix, suffix, kTempSuffix) == 0 &&
         name[name.size() - suffix - kRandomPart - 1] == '.';
}

}  // namespace

OutputFile::OutputFile(const std::string& finalPath) {
  const std::size_t slash = finalPath.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string pattern = finalPath.substr(0, nameStart) + "." + finalPath.substr(nameStart) + ".XXXXXX" + kTempSuffix;
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  fd_ = ::mkostemps(buf.data(), static_cast<int>(std::string(kTempSuffix).size()), O_CLOEXEC);
  if (fd_ < 0) Throw(errno, "Datei kann nicht erstellt werden: " + finalPath);
  temp_ = buf.data();
  ::fchmod(fd_, CreationMode());
  ::flock(fd_, LOCK_EX | LOCK_NB);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!published_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(errno, "Fehler beim Schreiben von " + temp_);
    }
    done += static_cast<std::size_t>(n);
  }
}

void OutputFile::flush() {
  if (::fsync(fd_) != 0) Throw(errno, "Fehler beim Schreiben von " + temp_);
}

void OutputFile::published(const std::string& path) {
  published_ = true;
  ::close(fd_);
  fd_ = -1;
  SyncFolder(path);
}

bool OutputFile::publishNew(const std::string& path) {
  flush();
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    published(path);
    return true;
  }
  int e = errno;
  if (e == EEXIST) return false;
  if (e != EINVAL && e != ENOSYS) Throw(e, "Datei kann nicht erstellt werden: " + path);
  // File systems without an exclusive rename: a hard link claims the name
  // the same way, then the temporary name goes.
  if (::link(temp_.c_str(), path.c_str()) != 0) {
    e = errno;
    if (e == EEXIST) return false;
    Throw(e, "Datei kann nicht erstellt werden: " + path);
  }
  ::unlink(temp_.c_str());
  published(path);
  return true;
}

void OutputFile::publishReplacing(const std::string& path) {
  flush();
  if (::rename(temp_.c_str(), path.c_str()) != 0) Throw(errno, "Datei kann nicht erstellt werden: " + path);
  published(path);
}

int RemoveStaleOutputTemps(const std::string& folder) {
  int removed = 0;
  for (const DirEntry& e : FindFiles(folder, ".*")) {
    if (e.isDirectory || !IsOutputTemp(e.name)) continue;
    const std::string path = JoinPath(folder, e.name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // A running writer holds its lock; a killed one has lost it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace dkx
