// Log files through flock: the lock is held only while one line is written.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LogFile.h"

namespace dkx {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  // write may take fewer bytes than asked: if 60 of 100 go out, the next call starts at offset 60.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class PosixLogFile final : public LogFile {
 public:
  ~PosixLogFile() override { release(); }

  // Created means the file now exists but is neither open nor locked here; it takes another call
  // to reach Locked. Open failures other than a missing file come back as Busy with error left at
  // 0.
  Attempt tryLock(const std::string& path, int& error) override {
    release();
    error = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
      int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (created < 0) {
        error = errno;
        return Attempt::CreateFailed;
      }
      ::close(created);
      return Attempt::Created;
    }
    if (fd_ < 0) return Attempt::Busy;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Attempt::Locked;
    release();
    return Attempt::Busy;
  }

  int appendAndUnlock(const std::string& bytes) override {
    if (fd_ < 0) return EBADF;
    bool ok = WriteAll(fd_, bytes);
    // errno is saved before unlocking and closing, since either call may overwrite it.
    int err = ok ? 0 : errno;
    ::flock(fd_, LOCK_UN);
    release();
    return err;
  }

 private:
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<LogFile> MakePosixLogFile() { return std::make_unique<PosixLogFile>(); }

}  // namespace dkx
