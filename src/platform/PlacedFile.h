#pragma once
// A file that outside parties place in a folder the server reads (a job, a
// side file), opened once for reading and used through that one descriptor:
// never through a symbolic link (O_NOFOLLOW), never waiting on a FIFO
// (O_NONBLOCK), and only when the open descriptor is a regular file (fstat).
// What is checked is what is read: a name swapped for a link or a FIFO
// after it was listed gives an error, never the bytes of something else.
// Reading needs read permission only; the server's write permission on the
// file plays no part.
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace dkx {

class PlacedFile {
 public:
  // The error of a name that is there but is no regular file (a folder, a
  // FIFO, a device); a symbolic link gives ELOOP.
  static constexpr int kNotRegular = -1;

  PlacedFile() = default;
  // Opens path at once; ok() tells whether it worked.
  explicit PlacedFile(const std::string& path) { open(path); }
  ~PlacedFile();
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;

  // Closes what was open and opens path. Returns ok().
  bool open(const std::string& path);
  void close();
  bool ok() const { return fd_ >= 0; }
  // errno of the failed open, or kNotRegular; 0 when open.
  int error() const { return error_; }
  // Whether the failure means the name is no regular file (a link too).
  bool notRegular() const { return error_ == kNotRegular || error_ == ELOOP; }
  // The descriptor, owned by this object.
  int fd() const { return fd_; }
  // Size and modification time of the open file.
  std::uint64_t size() const { return size_; }
  TDateTime modified() const { return modified_; }
  // The user id owning the open file.
  unsigned owner() const { return owner_; }
  // Which file is open (device, inode, modification time at the open): what
  // a deletion after the file was read may remove.
  const FileIdentity& identity() const { return identity_; }
  // Whether a writer holds an exclusive lock (flock) on the file right now:
  // its job is still being written.
  bool heldExclusively() const;
  // The rest of the file from the current offset; throws std::system_error.
  std::string readAll();
  // A message for error() ("keine reguläre Datei", or the system's text).
  static std::string ErrorText(int error);

 private:
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t size_ = 0;
  TDateTime modified_ = 0;
  unsigned owner_ = 0;
  FileIdentity identity_;
};

}  // namespace dkx
