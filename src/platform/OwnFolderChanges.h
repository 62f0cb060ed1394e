#pragma once
// The changes this process makes to the entries of a folder (an output
// created, published or removed by OutputFile), so that a cache of a
// folder's names can tell them from anyone else's.
//
// A folder's modification time moves with every change of its entries, but
// says nothing of who made it. Each own change is therefore recorded by the
// folder's time just before and just after it: a chain of own changes runs
// from one time to another as long as each began where the previous one
// ended. A folder whose time has moved from the cache's last look to now
// along one unbroken chain was changed by this process alone; any other
// change (another process, a writer the watch does not see, another machine
// on a share) breaks the chain. Two changes within one tick of the file
// system's clock cannot be told apart; nothing can do better with the time.
//
// One ledger per process, shared by all threads; it keeps one chain per
// folder (device and inode) for the few folders a server writes to.
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

namespace dkx {

class OwnFolderChanges {
 public:
  static OwnFolderChanges& instance();

  // The folder's modification time now (folderFd an open folder); a time
  // no file system gives when it cannot be read, which breaks the chain.
  static struct timespec folderTime(int folderFd);

  // Records an own change of the folder's entries that was made after the
  // folder's time was before (taken with folderTime just before it).
  void note(int folderFd, const struct timespec& before);

  // True when the folder (as stat gave it now) has changed since the time
  // since only through this process's own changes. Either way the chain
  // starts afresh at now's time: the caller has looked at the folder then.
  bool onlyOwnSince(const struct stat& now, const struct timespec& since);

 private:
  struct Chain {
    struct timespec start {};
    struct timespec end {};
  };
  static constexpr std::size_t kMaxFolders = 64;

  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, Chain> chains_;
};

}  // namespace dkx
