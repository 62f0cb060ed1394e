#include "render/FileNames.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/MessageBoxPort.h"
#include "platform/OwnFolderChanges.h"

namespace dkx {

namespace {

// Anything under the name blocks it: a file, a folder, a link (also one
// that leads nowhere), a FIFO. Such a name could never be published.
bool NameExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The names of one folder, kept between calls so that a folder with
// thousands of numbered files is not tested name by name from the first
// number for every new file.
//
// The cache only shortens the search; the folder itself decides:
//  - an inotify watch on the folder reports the names created, deleted or
//    renamed through it; each is looked up again before the next search,
//    so this process's own outputs keep the cache without a new listing;
//  - the folder's identity (device, inode) and modification time (with
//    nanoseconds) are compared on every search, whatever was reported: a
//    time that moved is taken only when this process's own outputs moved
//    it (OwnFolderChanges), and any other change reads the folder anew. A
//    report does not vouch for the time: a writer the watch does not see
//    (another machine on a share, the folder's other side of a FUSE view)
//    may have changed the folder in the same while;
//  - the name found is tested with lstat before it is returned; when the
//    cache calls it free but something is there, the cache is dropped and
//    the names are tested one by one as without it;
//  - claiming the name (an exclusive create) stays the final arbiter.
struct FolderNames {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec modified {};
  int watch = -1;
  std::unordered_set<std::string> names; // every entry: each blocks its name
  // Where the previous search for a wish ended: every name from the wish up
  // to it was taken then. Adding names keeps that true; a name that goes
  // makes the search start at the wish again.
  std::unordered_map<std::string, std::string> resume;
};

class NameCache {
 public:
  static NameCache& instance() {
    static NameCache cache;
    return cache;
  }

  struct Found {
    std::string path;
    int circles = 0;  // times the counting came back to the wish
  };

  // The first free name as GetNextFileName defines it, or nullopt when the
  // folder cannot be cached (the caller then tests name by name).
  std::optional<Found> next(const std::string& folder, const std::string& namePart, std::string base,
                            const std::string& ext, const std::string& FileName) {
    std::lock_guard<std::mutex> lock(mutex_);
    FolderNames* f = current(folder);
    if (!f) return std::nullopt;
    auto hint = f->resume.find(namePart);
    if (hint != f->resume.end()) base = hint->second;
    Found found;
    for (;;) {
      const std::string name = base + ext;
      if (f->names.count(name) == 0) {
        if (NameExists(folder + name)) {
          // A change the cache did not see: no shortcut this time.
          drop(folder);
          return std::nullopt;
        }
        if (found.circles == 0) f->resume[namePart] = base;
        found.path = folder + name;
        return found;
      }
      base = IncrementName(base);
      if (folder + base + ext == FileName) {
        ++found.circles;
        base = "ERROR-" + base;
      }
    }
  }

 private:
  static constexpr std::size_t kMaxFolders = 16;

  NameCache() { open(); }

  void open() {
    pid_ = ::getpid();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }

  static std::string osPath(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

  void drop(const std::string& folder) {
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    if (it->second.watch >= 0) {
      // A second folder under the same watch (the same folder by another
      // path) keeps it.
      bool shared = false;
      for (const auto& [other, names] : folders_)
        if (other != folder && names.watch == it->second.watch) shared = true;
      if (!shared) {
        ::inotify_rm_watch(fd_, it->second.watch);
        watches_.erase(it->second.watch);
      }
    }
    folders_.erase(it);
  }

  // Reads the reports waiting and looks each named entry up again.
  void readReports() {
    alignas(struct inotify_event) char buf[16384];
    std::vector<std::pair<int, std::string>> touched;
    bool overflow = false;
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) overflow = true;
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          dropWatch(e->wd);
          continue;
        }
        if (e->len > 0) touched.emplace_back(e->wd, std::string(e->name));
      }
    }
    if (overflow) {
      while (!folders_.empty()) drop(folders_.begin()->first);
      return;
    }
    for (const auto& [wd, name] : touched) {
      auto w = watches_.find(wd);
      if (w == watches_.end()) continue;
      for (const std::string& folder : w->second) {
        auto it = folders_.find(folder);
        if (it == folders_.end()) continue;
        FolderNames& f = it->second;
        if (NameExists(folder + name))
          f.names.insert(name);
        else if (f.names.erase(name) != 0)
          f.resume.clear();
      }
    }
  }

  void dropWatch(int wd) {
    auto w = watches_.find(wd);
    if (w == watches_.end()) return;
    const std::vector<std::string> names = w->second;
    for (const std::string& folder : names) {
      auto it = folders_.find(folder);
      if (it != folders_.end() && it->second.watch == wd) folders_.erase(it);
    }
    watches_.erase(w);
  }

  // The cache of folder, checked against the folder and read anew when it
  // may be out of date; nullptr when the folder cannot be cached.
  FolderNames* current(const std::string& folder) {
    if (pid_ != ::getpid()) {
      // A forked child shares the parent's watch queue and would take its
      // reports: it starts a queue of its own.
      if (fd_ >= 0) ::close(fd_);
      folders_.clear();
      watches_.clear();
      open();
    }
    if (fd_ < 0) return nullptr;
    struct stat st {};
    if (::stat(osPath(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      drop(folder);
      return nullptr;
    }
    readReports();
    auto it = folders_.find(folder);
    if (it != folders_.end()) {
      FolderNames& f = it->second;
      const bool same = f.dev == st.st_dev && f.ino == st.st_ino;
      if (same && OwnFolderChanges::instance().onlyOwnSince(st, f.modified)) {
        f.modified = st.st_mtim;
        return &f;
      }
      drop(folder);
    }
    if (folders_.size() >= kMaxFolders) {
      while (!folders_.empty()) drop(folders_.begin()->first);
    }
    // The watch comes first: what changes from then on is reported, and
    // the time recorded is not older than the listing.
    const int wd = ::inotify_add_watch(fd_, osPath(folder).c_str(),
                                       IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                           IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return nullptr;
    FolderNames f;
    f.watch = wd;
    DIR* dir = ::opendir(osPath(folder).c_str());
    if (!dir || ::fstat(::dirfd(dir), &st) != 0) {
      if (dir) ::closedir(dir);
      if (watches_.count(wd) == 0) ::inotify_rm_watch(fd_, wd);
      return nullptr;
    }
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.modified = st.st_mtim;
    // Own changes count from this listing on.
    OwnFolderChanges::instance().onlyOwnSince(st, st.st_mtim);
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") f.names.insert(name);
    }
    ::closedir(dir);
    auto& users = watches_[wd];
    if (std::find(users.begin(), users.end(), folder) == users.end()) users.push_back(folder);
    auto [pos, inserted] = folders_.insert_or_assign(folder, std::move(f));
    return &pos->second;
  }

  std::mutex mutex_;
  pid_t pid_ = 0;
  int fd_ = -1;
  std::unordered_map<std::string, FolderNames> folders_;
  std::unordered_map<int, std::vector<std::string>> watches_;
};

}  // namespace

std::string IncrementName(std::string name) {
  for (std::size_t i = name.size(); i-- > 0;) {
    char& c = name[i];
    if (c == '9') {
      c = '0';
    } else if (c == 'Z') {
      c = 'A';
    } else if (c == 'z') {
      c = 'a';
    } else {
      c = static_cast<char>(static_cast<unsigned char>(c) + 1);
      break;
    }
  }
  return name;
}

std::string GetNextFileName(const std::string& FileName, MessageBoxPort& messages) {
  const auto slash = FileName.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = FileName.substr(0, nameStart);
  const std::string namePart = FileName.substr(nameStart);
  const auto dot = namePart.find_last_of('.');
  std::string base = dot == std::string::npos ? namePart : namePart.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : namePart.substr(dot);

  // The message is shown outside the cache's lock: a window may run events.
  if (auto cached = NameCache::instance().next(folder, namePart, base, ext, FileName)) {
    for (int i = 0; i < cached->circles; ++i)
      messages.error("Es konnte kein freier Dateiname gefunden werden.\nGetNextFileName (" + namePart + ")\n");
    return cached->path;
  }
  for (;;) {
    const std::string candidate = folder + base + ext;
    if (!NameExists(candidate)) return candidate;
    base = IncrementName(base);
    if (folder + base + ext == FileName) {
      messages.error("Es konnte kein freier Dateiname gefunden werden.\nGetNextFileName (" + namePart + ")\n");
      base = "ERROR-" + base;
    }
  }
}

std::int32_t GetFileSizeWords(const std::string& FileName) {
  // The file must be open for writing: root opens a read-only file anyway,
  // so its permission bits are checked too.
  struct stat st {};
  if (::stat(FileName.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return -1;
  SizeProbe probe = ProbeFileSize(FileName);
  if (!probe.ok) return -1;
  const std::uint64_t words = probe.size / 2;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(words > max ? max : words);
}

}  // namespace dkx
