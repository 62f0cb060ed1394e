#pragma once
// File systems a test mounts for itself, to reach write failures that only
// the kernel reports: a tmpfs of a few pages that can be filled up (ENOSPC
// on write), and a file bound over another (a rename onto a mount point
// fails with EBUSY). Mounting needs root or CAP_SYS_ADMIN; where it is not
// permitted mounted() is false and why() says so, and the test skips.
// Each mount is undone when its object goes, before the temporary folder
// holding it is removed (declare it after the TempDir).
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

}  // namespace dkx::test
