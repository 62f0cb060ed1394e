#include "platform/OwnFolderChanges.h"

namespace dkx {

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

OwnFolderChanges& OwnFolderChanges::instance() {
  static OwnFolderChanges ledger;
  return ledger;
}

struct timespec OwnFolderChanges::folderTime(int folderFd) {
  struct stat st {};
  if (::fstat(folderFd, &st) != 0) return {-1, -1};
  return st.st_mtim;
}

void OwnFolderChanges::note(int folderFd, const struct timespec& before) {
  struct stat st {};
  // A folder that cannot be read now has moved its time all the same: no
  // chain ends at its new time, so the next look reads it anew.
  if (::fstat(folderFd, &st) != 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  auto it = chains_.find(key);
  if (it != chains_.end() && SameTime(it->second.end, before)) {
    it->second.end = st.st_mtim;
    return;
  }
  // An own change after someone else's (or in a folder not looked at yet,
  // or with no time before it) starts a chain of its own: it begins at no
  // time a look has seen, so it explains nothing before it.
  if (it == chains_.end() && chains_.size() >= kMaxFolders) chains_.clear();
  chains_[key] = Chain{before, st.st_mtim};
}

bool OwnFolderChanges::onlyOwnSince(const struct stat& now, const struct timespec& since) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto key = std::make_pair(now.st_dev, now.st_ino);
  auto it = chains_.find(key);
  const bool own = SameTime(since, now.st_mtim) ||
                   (it != chains_.end() && SameTime(it->second.start, since) && SameTime(it->second.end, now.st_mtim));
  if (it == chains_.end() && chains_.size() >= kMaxFolders) chains_.clear();
  chains_[key] = Chain{now.st_mtim, now.st_mtim};
  return own;
}

}  // namespace dkx
