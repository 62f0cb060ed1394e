#pragma once
// File systems a test mounts for itself, to reach write failures that only
// the kernel reports: a tmpfs of a few pages that can be filled up (ENOSPC
// on write), and a file bound over another (a rename onto a mount point
// fails with EBUSY). Mounting needs root or CAP_SYS_ADMIN; where it is not
// permitted mounted() is false and why() says so, and the test skips.
// Each mount is undone when its object goes, before the temporary folder
// holding it is removed (declare it after the TempDir).
#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace dkx::test {

class ScopedMount {
 public:
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ~ScopedMount();

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& target() const { return target_; }
  // Undoes the mount now (the fault goes away); idempotent.
  void unmount();

 protected:
  ScopedMount() = default;
  void mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
             const std::string& options);
  // For a mount made by another program (a FUSE daemon).
  void adopt(const std::string& target, bool mounted, const std::string& why);

 private:
  std::string target_;
  bool mounted_ = false;
  std::string why_;
};

// A tmpfs limited to `bytes` (whole pages) on the folder `target`, which
// is created when missing.
class SmallTmpfs : public ScopedMount {
 public:
  explicit SmallTmpfs(const std::string& target, std::size_t bytes = 64 * 1024);
  // Takes every free byte with a filler file; afterwards a write that needs
  // a new page fails with ENOSPC. Returns the bytes the filler holds.
  std::size_t fill();
  // Removes the filler: the space is back.
  void drain();

 private:
  std::string filler() const { return target() + "/.filler"; }
};

// The existing file `source` bound over the existing file `target`.
class BindMount : public ScopedMount {
 public:
  BindMount(const std::string& source, const std::string& target);
};

// A FUSE view of the folder source on the folder target (created when
// missing), made by bindfs: the stand-in for a network share. Changes made
// on source are seen through target without an inotify report on target,
// and a lock taken on one side is not seen on the other, as with a writer
// on another machine. Without bindfs or /dev/fuse mounted() is false and
// why() says so: the test skips, except under CI=true, where it fails
// (scripts/install-deps.sh installs bindfs).
class BindfsView : public ScopedMount {
 public:
  BindfsView(const std::string& source, const std::string& target);
  // The view's modification time of the folder as the kernel gives it now
  // (the FUSE view keeps attributes for a while): waits, bounded, until it
  // differs from before; false when it never did.
  bool waitUntilFolderTimeMoves(const struct timespec& before) const;
};

// Skips the calling test when the mount is not there, or fails it under
// CI=true. Use as: if (!RequireMounted(view)) return;
bool RequireMounted(const ScopedMount& mount);

}  // namespace dkx::test
