/*
 * Lists, looks up, probes and removes files through POSIX calls; patterns and name lookups ignore
 * the case of ASCII letters only. Removal by identity takes two steps: IdentityOf notes which file
 * a name stands for, and RemoveFileIfSame later deletes the name only if it still gives that
 * identity. ProbeFileSize relies on FileLock to notice a file that someone else holds. Failures
 * come back as empty or error results, except from DeleteFileOrThrow.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace dkx {

namespace {

// Independent of the locale: bytes of multi-byte UTF-8 characters pass unchanged, so an umlaut
// matches only its own case.
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches the rest of p against the rest of n. A star tries each possible rest of the name by
// recursion: for "a*c" and "abc" the tail "c" is tried on "bc", then on "c", which matches.
bool MatchFrom(const std::string& p, std::size_t pi, const std::string& n, std::size_t ni) {
  while (pi < p.size()) {
    char pc = p[pi];
    if (pc == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      if (pi == p.size()) return true;
      for (std::size_t k = ni; k <= n.size(); ++k)
        if (MatchFrom(p, pi, n, k)) return true;
      return false;
    }
    // Even a question mark needs a character to stand for.
    if (ni >= n.size()) return false;
    if (pc != '?' && LowerChar(pc) != LowerChar(n[ni])) return false;
    ++pi;
    ++ni;
  }
  return ni == n.size();
}

TDateTime ModifiedOf(const struct stat& st) { return DateTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  return MatchFrom(pattern, 0, name, 0);
}

namespace {

// A folder that cannot be opened gives an empty list, the same as one without matches. followLinks
// decides whether an entry describes the link's target or the link itself.
std::vector<DirEntry> ListFolder(const std::string& folder, const std::string& pattern, bool followLinks) {
  std::vector<DirEntry> out;
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!WildcardMatch(pattern, name)) continue;
    struct stat st {};
    const std::string path = JoinPath(folder, name);
    // Skips entries that vanished since readdir and, when links are followed, links whose target
    // is missing.
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) continue;
    DirEntry d;
    d.name = name;
    d.isDirectory = S_ISDIR(st.st_mode);
    d.isRegular = S_ISREG(st.st_mode);
    d.size = static_cast<std::uint64_t>(st.st_size);
    d.modified = ModifiedOf(st);
    out.push_back(std::move(d));
  }
  closedir(dir);
  // readdir promises no order; sorting by bytes makes the result repeatable, with "B" before "a".
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace

std::vector<DirEntry> FindFiles(const std::string& folder, const std::string& pattern) {
  return ListFolder(folder, pattern, true);
}

std::vector<DirEntry> ListEntries(const std::string& folder, const std::string& pattern) {
  return ListFolder(folder, pattern, false);
}

// An empty folder stands for the root: "" and "x" give "/x".
std::string JoinPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

std::string FileNamePart(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Both "/x" and "x" give an empty folder, so a caller that must tell them apart has to look at the
// path itself.
std::string FolderPart(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.empty() ? "/" : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<DirEntry> StatFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  DirEntry d;
  d.name = FileNamePart(path);
  d.isDirectory = S_ISDIR(st.st_mode);
  d.isRegular = S_ISREG(st.st_mode);
  d.size = static_cast<std::uint64_t>(st.st_size);
  d.modified = ModifiedOf(st);
  return d;
}

// The exact spelling wins; otherwise the first match in readdir order is taken. Only the last part
// of the path is matched this way, and without a match the path comes back unchanged.
std::string ResolveNameIgnoringCase(const std::string& path) {
  if (::access(path.c_str(), F_OK) == 0) return path;
  std::string folder = FolderPart(path);
  std::string name = FileNamePart(path);
  DIR* dir = opendir(folder.empty() ? (path.size() && path[0] == '/' ? "/" : ".") : folder.c_str());
  if (!dir) return path;
  std::string found;
  while (dirent* e = readdir(dir)) {
    if (EqualsIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(dir);
  if (found.empty()) return path;
  return path.find('/') == std::string::npos ? found : JoinPath(folder, found);
}

void DeleteFileOrThrow(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw std::system_error(errno, std::generic_category(), path);
}

namespace {

// The time is folded into nanoseconds: 2 s and 5 ns give 2000000005. It tells a changed file, or a
// new one on a reused inode, from the one noted.
FileIdentity IdentityOfStat(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Closes a folder descriptor on every path.
struct FolderFd {
  int fd;
  // Here an empty folder means the current directory, whereas ListFolder takes it as the root.
  explicit FolderFd(const std::string& folder)
      : fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderFd() {
    if (fd >= 0) ::close(fd);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
};

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& folder, const std::string& name) {
  FolderFd dir(folder);
  struct stat st {};
  if (dir.fd < 0 || ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

// Check and removal go through one folder descriptor, so both act on the same folder even if its
// path is renamed meanwhile. ENOENT at any step counts as Gone, with error still set.
Removal RemoveFileIfSame(const std::string& folder, const std::string& name, const FileIdentity& identity) {
  Removal r;
  FolderFd dir(folder);
  if (dir.fd < 0) {
    r.error = errno;
    if (r.error == ENOENT) r.result = Removal::Gone;
    return r;
  }
  struct stat st {};
  if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    r.error = errno;
    if (r.error == ENOENT) r.result = Removal::Gone;
    return r;
  }
  // A file written to since its identity was taken also counts as Other, because the modification
  // time is compared too.
  if (!(IdentityOfStat(st) == identity)) {
    r.result = Removal::Other;
    return r;
  }
  if (::unlinkat(dir.fd, name.c_str(), 0) != 0) {
    r.error = errno;
    if (r.error == ENOENT) r.result = Removal::Gone;
    return r;
  }
  r.result = Removal::Removed;
  return r;
}

// Never waits: a conflicting lock or a negative descriptor just leaves locked() false. The
// descriptor stays the caller's to close.
FileLock::FileLock(int fd, Mode mode) : fd_(fd), locked_(false) {
  if (fd_ >= 0) locked_ = ::flock(fd_, (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

FileLock::~FileLock() {
  if (locked_) ::flock(fd_, LOCK_UN);
}

// The file is opened for writing as well, so one that may only be read reports the error of the
// open and no size.
SizeProbe ProbeFileSize(const std::string& path) {
  SizeProbe r;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  {
    // A shared lock is refused exactly while someone holds an exclusive one.
    FileLock probe(fd, FileLock::Mode::Shared);
    if (!probe.locked()) {
      // The destructor of probe runs after the close below, but does nothing because no lock was
      // obtained.
      r.error = EWOULDBLOCK;
      ::close(fd);
      return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      r.error = errno;
    } else {
      r.ok = true;
      r.size = static_cast<std::uint64_t>(st.st_size);
    }
  }
  ::close(fd);
  return r;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return ".";
  return buf;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = LowerChar(c);
  return s;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // Equal lengths keep the index into b within range.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

}  // namespace dkx
