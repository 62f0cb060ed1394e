#include "server/TransferMarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/ProgramFolder.h"
#include "server/ServerLog.h"

namespace dkx {

namespace {

constexpr const char* kSuffix = ".gesendet";
constexpr std::size_t kSuffixSize = 9;
// The temporary name OutputFile gives the file while it is written:
// "." + name + ".XXXXXX.tmp".
constexpr std::size_t kTempSuffixSize = 11;
constexpr std::uint64_t kRewriteBytes = 4096;
constexpr TDateTime kRewriteAge = 1.0 / 86400;  // one second
constexpr TDateTime kStaleAge = 1.0 / 24;       // one hour

std::int64_t ModifiedNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The checksum of the first size bytes of fd, read without moving its
// offset; a read error gives a sum no mark holds.
std::uint64_t PrefixChecksum(int fd, std::uint64_t size, std::uint64_t mismatch) {
  unsigned char buf[65536];
  std::uint64_t sum = TransferMarks::kNoBytes;
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, size - at));
    const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ~mismatch;
    sum = TransferMarks::Checksum(sum, buf, static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return sum;
}

// The job a name of this pattern belongs to; empty for any other name.
std::string JobOfFile(const std::string& name) {
  if (WildcardMatch(".SPL*.gesendet", name)) return name.substr(1, name.size() - 1 - kSuffixSize);
  if (WildcardMatch("..SPL*.gesendet.??????.tmp", name))
    return name.substr(2, name.size() - 2 - kSuffixSize - kTempSuffixSize);
  return {};
}

bool NameExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::uint64_t TransferMarks::Checksum(std::uint64_t sum, const unsigned char* bytes, std::size_t size) {
  // FNV-1a: cheap per byte, and enough to tell a rewritten job from one
  // that only grew.
  for (std::size_t i = 0; i < size; ++i) {
    sum ^= bytes[i];
    sum *= 1099511628211ull;
  }
  return sum;
}

std::string TransferMarks::FileName(const std::string& job) { return "." + job + kSuffix; }

std::string TransferMarks::pathOf(const std::string& job) const { return JoinPath(folder_.jobs(), FileName(job)); }

void TransferMarks::start(const std::vector<std::string>& extensions) {
  marks_.clear();
  removeStale();
  for (const std::string& ext : extensions) {
    for (const DirEntry& e : ListEntries(folder_.jobs(), ".SPL*." + ext + kSuffix)) {
      const std::string job = JobOfFile(e.name);
      Mark m;
      if (!e.isRegular || job.empty() || !read(job, m)) continue;
      m.onDisk = true;
      m.storedOffset = m.writtenOffset = m.offset;
      marks_[job] = m;
    }
  }
}

bool TransferMarks::read(const std::string& job, Mark& mark) const {
  // Never through a link: someone who may write the job folder must not
  // make the server read another file.
  const int fd = ::open(pathOf(job).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  struct stat st {};
  ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, buf, sizeof buf - 1) : -1;
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "offset size mtime-ns inode checksum device-path", one line.
  unsigned long long offset = 0, size = 0, inode = 0, sum = 0;
  long long modified = 0;
  int used = 0;
  if (std::sscanf(buf, "%llu %llu %lld %llu %llu %n", &offset, &size, &modified, &inode, &sum, &used) != 5 ||
      used <= 0)
    return false;
  const std::string rest(buf + used, static_cast<std::size_t>(n - used));
  const std::size_t end = rest.find('\n');
  if (end == std::string::npos || end == 0 || offset > size) return false;
  mark = Mark{};
  mark.offset = offset;
  mark.sum = sum;
  mark.device = rest.substr(0, end);
  mark.size = size;
  mark.modifiedNs = modified;
  mark.inode = inode;
  return true;
}

bool TransferMarks::find(const std::string& job, int fd, const std::string& device, Mark& mark) {
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  Mark m;
  bool have = false;
  auto known = marks_.find(job);
  if (known != marks_.end()) {
    m = known->second;
    have = true;
  } else if (read(job, m)) {
    m.onDisk = true;
    m.storedOffset = m.writtenOffset = m.offset;
    have = true;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  bool fits = statted && have && m.inode == static_cast<std::uint64_t>(st.st_ino) && m.device == device &&
              size >= m.size && m.offset <= size;
  if (fits && (m.size != size || m.modifiedNs != ModifiedNs(st))) {
    // Appended to or touched since: the same job while what was sent is
    // unchanged; a file rewritten in place is a new one.
    fits = PrefixChecksum(fd, m.offset, m.sum) == m.sum;
    m.size = size;
    m.modifiedNs = ModifiedNs(st);
  }
  if (fits) {
    if (m.writtenAt == 0) m.writtenAt = clock_.now();
    mark = marks_[job] = m;
    return true;
  }
  if (have) drop(job);
  mark = Mark{};
  mark.device = device;
  mark.size = size;
  mark.modifiedNs = statted ? ModifiedNs(st) : 0;
  mark.inode = static_cast<std::uint64_t>(st.st_ino);
  mark.writtenAt = clock_.now();
  return false;
}

bool TransferMarks::due(const Mark& mark) const {
  return mark.offset >= mark.writtenOffset + kRewriteBytes && clock_.now() - mark.writtenAt >= kRewriteAge;
}

void TransferMarks::keep(const std::string& job, int fd, Mark& mark) {
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    mark.size = static_cast<std::uint64_t>(st.st_size);
    mark.modifiedNs = ModifiedNs(st);
  }
  marks_[job] = mark;
  // A printer that stays out of paper does not rewrite the same offset at
  // every turn.
  if (mark.offset == 0 || (mark.onDisk && mark.storedOffset == mark.offset)) return;
  mark.writtenOffset = mark.offset;
  mark.writtenAt = clock_.now();
  const std::string path = pathOf(job);
  const std::string text = std::to_string(mark.offset) + " " + std::to_string(mark.size) + " " +
                           std::to_string(mark.modifiedNs) + " " + std::to_string(mark.inode) + " " +
                           std::to_string(mark.sum) + " " + mark.device + "\n";
  try {
    OutputFile out(path);
    out.write(text);
    // The job may have been deleted while the transfer ran: then no offset
    // stays behind.
    if (!FileExists(JoinPath(folder_.jobs(), job))) return;
    out.publishReplacing(path);
  } catch (const std::system_error& ex) {
    marks_[job] = mark;
    log_.logIfPossible({"Fehler #" + std::to_string(ex.code().value()) + " beim Sichern des Stands von " + job +
                        " (Byte " + std::to_string(mark.offset) + ") [PrintFile_DOS]"});
    return;
  }
  mark.onDisk = true;
  mark.storedOffset = mark.offset;
  marks_[job] = mark;
}

void TransferMarks::drop(const std::string& job) {
  marks_.erase(job);
  ::unlink(pathOf(job).c_str());
}

void TransferMarks::jobDeleted(const std::string& job) { drop(job); }

std::string TransferMarks::holderOf(const std::string& device, const std::string& job) {
  std::vector<std::string> gone;
  std::string holder;
  for (const auto& [name, m] : marks_) {
    if (name == job || m.offset == 0 || m.device != device) continue;
    struct stat st {};
    if (::lstat(JoinPath(folder_.jobs(), name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_ino) == m.inode) {
      holder = name;
      break;
    }
    gone.push_back(name);
  }
  for (const std::string& name : gone) drop(name);
  return holder;
}

void TransferMarks::removeStale() {
  const std::string jobs = folder_.jobs();
  for (auto it = marks_.begin(); it != marks_.end();) {
    if (NameExists(JoinPath(jobs, it->first)))
      ++it;
    else
      it = marks_.erase(it);
  }
  const TDateTime now = clock_.now();
  for (const DirEntry& e : ListEntries(jobs, ".*")) {
    if (!e.isRegular) continue;
    const std::string job = JobOfFile(e.name);
    if (job.empty() || now - e.modified <= kStaleAge || NameExists(JoinPath(jobs, job))) continue;
    if (::unlink(JoinPath(jobs, e.name).c_str()) == 0) log_.debugLog("Verwaister Stand entfernt: " + e.name);
  }
}

}  // namespace dkx
