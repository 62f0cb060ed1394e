#pragma once
// A file the web page serves, opened once by descriptor and read only
// through it: a name in a folder is opened relative to the folder's own
// descriptor, never through a link, and only a regular file is kept. What
// is read later is the file that was checked, whatever happens to the name.
#include <sys/types.h>

#include <memory>
#include <string>

#include <QByteArray>

namespace dkx::web {

class OpenedFile {
 public:
  // The regular file name in folder, or nullptr (missing, a link, a FIFO, a
  // folder, a name with a separator, no right to read).
  static std::shared_ptr<OpenedFile> Open(const std::string& folder, const std::string& name);

  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // The size when it was opened.
  qint64 size() const { return size_; }
  // Up to max bytes from offset; empty at the end or on a read error.
  QByteArray read(qint64 offset, qint64 max) const;

 private:
  OpenedFile(int fd, qint64 size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  qint64 size_ = 0;
};

}  // namespace dkx::web
