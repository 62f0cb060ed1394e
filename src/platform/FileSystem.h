#pragma once
// File-system helpers with the semantics the server expects from its folder
// protocol: names match ignoring ASCII case ("SPL*.1" finds "spl0001.1"),
// and a file whose writer holds an exclusive advisory lock (flock) counts as
// held exclusively.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace dkx {

struct DirEntry {
  std::string name;  // bare name as the folder spells it
  bool isDirectory = false;
  bool isRegular = false;  // a plain file (not a folder, link, FIFO or device)
  std::uint64_t size = 0;
  TDateTime modified = 0;
};

// '*' matches any run, '?' one character; ASCII letters match ignoring case.
// A pattern "X*." + ext matches names whose extension is exactly ext.
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Entries of folder whose names match pattern, sorted by name; "." and ".."
// are left out. A missing or unreadable folder gives an empty list.
std::vector<DirEntry> FindFiles(const std::string& folder, const std::string& pattern);
// As FindFiles, but each entry describes the name itself, not what a link
// points to: a symbolic link is neither folder nor regular file, and its
// size is that of the link. For folders that outside parties fill.
std::vector<DirEntry> ListEntries(const std::string& folder, const std::string& pattern);

std::string JoinPath(const std::string& folder, const std::string& name);
std::string FileNamePart(const std::string& path);
std::string FolderPart(const std::string& path);

bool FileExists(const std::string& path);       // a regular file (or anything not a folder)
bool DirectoryExists(const std::string& path);
std::optional<DirEntry> StatFile(const std::string& path);

// The existing entry in path's folder whose name equals path's name ignoring
// ASCII case; the exact name wins. Returns path unchanged when none matches.
std::string ResolveNameIgnoringCase(const std::string& path);

// Deletes a file; throws std::system_error with the errno on failure.
void DeleteFileOrThrow(const std::string& path);

// What tells one file from another under the same name: a file renamed
// over a job is another inode, a job written anew in place has a newer
// modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;
  bool known() const { return inode != 0; }
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what name in folder is now (never through a link).
std::optional<FileIdentity> IdentityOf(const std::string& folder, const std::string& name);

// Removes name from folder only while it is the file identity names: the
// name is looked at (never through a link) right before it is removed,
// both through one descriptor of the folder, so a file placed under the
// name since is left alone.
struct Removal {
  enum Result { Removed, Gone, Other, Failed };
  Result result = Failed;
  int error = 0;  // errno of Failed
};
Removal RemoveFileIfSame(const std::string& folder, const std::string& name, const FileIdentity& identity);

// Holds an flock on an open descriptor for its lifetime.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  // Tries once without waiting; locked() tells whether it was taken.
  FileLock(int fd, Mode mode);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_;
};

// Opens path for reading and writing with full sharing, only to learn its
// size (what a file's size in words asks for; jobs and side files are read
// through PlacedFile instead): fails with the errno when the file cannot be opened or another
// process holds an exclusive lock on it (EWOULDBLOCK).
struct SizeProbe {
  bool ok = false;
  int error = 0;
  std::uint64_t size = 0;
};
SizeProbe ProbeFileSize(const std::string& path);

std::string CurrentDirectory();

// ASCII-only case mapping, as the server's name rules use it.
std::string UpperAscii(std::string s);
std::string LowerAscii(std::string s);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

}  // namespace dkx
