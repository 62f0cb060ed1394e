/*
 * Wraps mount and umount2 so that a refused mount becomes a state with a reason, while a failed
 * preparation or explicit unmount throws. The derived classes mount in their constructors, through
 * mount() or, for bindfs, by reporting the outcome to adopt(). Tests then pass the object to
 * RequireMounted before relying on it, and the base destructor detaches whatever is still mounted.
 */
#include "support/Mounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/TestSupport.h"

namespace dkx::test {

namespace {
// GTEST_SKIP returns from the function it stands in, which must be void. It leaves just this
// helper, so the test itself still has to return.
void SkipWithout(const std::string& why) { GTEST_SKIP() << "not here (under CI=true this fails): " << why; }
}  // namespace

void ScopedMount::mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
                        const std::string& options) {
  target_ = target;
  if (::mount(source.c_str(), target.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) == 0) {
    mounted_ = true;
    return;
  }
  // Saved at once, because building the message may change errno.
  const int e = errno;
  why_ = "cannot mount " + std::string(type ? type : "a bind mount") + " on " + target + ": " + std::strerror(e) +
         (e == EPERM ? " (needs root or CAP_SYS_ADMIN)" : "");
}

void ScopedMount::adopt(const std::string& target, bool mounted, const std::string& why) {
  target_ = target;
  mounted_ = mounted;
  why_ = why;
}

void ScopedMount::unmount() {
  if (!mounted_) return;
  // Lazy: a descriptor the code under test left open must not keep the
  // mount (and the temporary folder) alive.
  if (::umount2(target_.c_str(), MNT_DETACH) != 0)
    throw std::runtime_error("cannot unmount " + target_ + ": " + std::strerror(errno));
  // Reached only on success: after a failed unmount the flag stays set and the destructor tries
  // again.
  mounted_ = false;
}

ScopedMount::~ScopedMount() {
  // The result is ignored, since a destructor must not throw.
  if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
}

SmallTmpfs::SmallTmpfs(const std::string& target, std::size_t bytes) {
  // A folder that already exists is fine; any other failure throws, as it is no matter of missing
  // mount rights.
  if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + target + ": " + std::strerror(errno));
  // The default of 65536 bytes gives "size=65536,mode=0777", which is 16 pages of 4096 bytes. The
  // mode lets other users write there too.
  mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV, "size=" + std::to_string(bytes) + ",mode=0777");
}

std::size_t SmallTmpfs::fill() {
  const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + filler() + ": " + std::strerror(errno));
  std::size_t total = 0;
  const std::vector<char> page(4096, 'f');
  // Whole pages first, then single bytes into the last partial page.
  for (std::size_t chunk : {page.size(), std::size_t{1}}) {
    for (;;) {
      const ssize_t n = ::write(fd, page.data(), chunk);
      if (n > 0) {
        // A write may take fewer bytes than asked, so the count comes from its result.
        total += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Full for this chunk size: after whole pages the single bytes follow, and after those the
      // loop is done.
      if (n < 0 && errno == ENOSPC) break;
      const int e = errno;
      ::close(fd);
      throw std::runtime_error("filling " + filler() + " failed: " + std::strerror(e));
    }
  }
  ::close(fd);
  return total;
}

// The space returns at once because fill() has closed its descriptor. A missing filler is ignored.
void SmallTmpfs::drain() { ::unlink(filler().c_str()); }

BindMount::BindMount(const std::string& source, const std::string& target) {
  mount(source, target, nullptr, MS_BIND, "");
}

BindfsView::BindfsView(const std::string& source, const std::string& target) {
  if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + target + ": " + std::strerror(errno));
  // Asked first so that the reason names the missing package instead of a shell error.
  if (RunCommand("command -v bindfs >/dev/null") != 0) {
    adopt(target, false, "bindfs is not installed (package bindfs)");
    return;
  }
  // bindfs returns once the view is mounted; it ends when it is unmounted.
  std::string out;
  const int rc = RunCommand("bindfs '" + source + "' '" + target + "' 2>&1", &out);
  adopt(target, rc == 0, rc == 0 ? std::string() : "bindfs " + source + " " + target + " failed: " + out);
}

bool BindfsView::waitUntilFolderTimeMoves(const struct timespec& before) const {
  // At most 1000 rounds with 10 ms sleeps, so about ten seconds. Any difference counts, also an
  // earlier time, and a failed stat is simply tried again.
  for (int i = 0; i < 1000; ++i) {
    struct stat st {};
    if (::stat(target().c_str(), &st) == 0 &&
        (st.st_mtim.tv_sec != before.tv_sec || st.st_mtim.tv_nsec != before.tv_nsec))
      return true;
    ::usleep(10 * 1000);
  }
  return false;
}

bool RequireMounted(const ScopedMount& mount) {
  if (mount.mounted()) return true;
  // Only the exact value "true" turns the skip into a failure; "1" still skips.
  const char* ci = std::getenv("CI");
  if (ci && std::string(ci) == "true")
    ADD_FAILURE() << "needed under CI=true: " << mount.why();
  else
    SkipWithout(mount.why());
  return false;
}

}  // namespace dkx::test
