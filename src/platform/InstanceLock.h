#pragma once
// The lock that keeps one server per program folder and configuration name.
//
// The lock file "KOR_DKX-<name>.lock" in the program folder is held with an
// exclusive flock for the whole run: a second server with the same folder and
// name finds it taken and ends. It is a lock, not a pid file: the kernel
// frees it when the holder ends in any way (a crash, SIGKILL), so a stale
// file never blocks a start. Names differing only in ASCII case share one
// lock, as they share one section of the configuration file. The file stays
// in place at the end; it holds the pid of the last holder, for the message.
//
// A lock on a file whose name was removed (rm) or replaced keeps nobody
// out: the next server makes a new file and locks that. So the lock counts
// only while the path names the file locked, and check() looks again: a
// file removed or replaced is taken back when no other server holds what
// the path names now; when one does, two servers run, and the caller ends
// this one.
#include <string>

namespace dkx {

class InstanceLock {
 public:
  enum class Result { Acquired, Taken, Failed };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of instance in folder. Taken: another process holds it
  // (holderPid() says which, 0 if unknown); a holder that lets go within
  // about a quarter of a second (a launcher probing the lock) is waited for.
  // Failed: the file cannot be opened or locked (error() says why).
  Result acquire(const std::string& folder, const std::string& instance);
  // Whether the path still names the file locked; called every few
  // seconds (one fstat and one lstat when nothing changed).
  //   Held     nothing changed;
  //   Retaken  the file was removed or replaced and the lock is on what the
  //            path names now (made again when it was gone);
  //   Lost     another process holds what the path names now (holderPid());
  //   Failed   neither could be done (error() says why): the old file stays
  //            locked and the next check tries again.
  enum class Check { Held, Retaken, Lost, Failed };
  Check check();
  // The lock file's path for instance in folder.
  static std::string PathFor(const std::string& folder, const std::string& instance);
  long holderPid() const { return holderPid_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  // Opens or makes the file at path_ and locks it into fd.
  Result lockPath(int& fd);
  // lockPath until the path names the file locked (into fd).
  Result lockWhatThePathNames(int& fd);

  int fd_ = -1;
  long holderPid_ = 0;
  std::string folder_;
  std::string path_;
  std::string error_;
};

}  // namespace dkx
