#pragma once
// Output that appears under its final name only when it is complete and on
// disk: the one way this program publishes a file (PDFs, e-mail text
// copies, KOR_DKX.INI, uploaded graphics, copies of the file component).
//
// The bytes go into a hidden temporary file in the target's folder
// (".<name>.XXXXXX.tmp", which no reader of "*.pdf" or "*.txt" matches); on
// publishing the file is flushed (fsync), given its final name, and the
// folder is flushed, so a crash or power loss leaves either the whole file
// or none. A numbered name is claimed by publishing without replacing: when
// another writer (a second instance in the same folder) holds the name, the
// caller is told and can take the next one.
//
// The object holds the target folder open from its creation on, and every
// step (create, publish, remove) works relative to that descriptor: a
// folder renamed away while the file is written takes the temporary file
// with it, and the file is published in it or removed from it, never left
// behind. The final name is always in that folder; publishNew and
// publishReplacing take a path only to name the file in it.
//
// While the object lives it holds an exclusive lock on its temporary file,
// so RemoveStaleOutputTemps can tell the leftovers of a killed run from the
// work of a running writer. Each change of the folder's entries is recorded
// in OwnFolderChanges, so a cache of the folder's names knows it for its own.
#include <sys/types.h>

#include <ctime>
#include <string>
#include <system_error>

namespace dkx {

// The file under the final name belongs to another user, and the writer
// could not give the new file that owner (only root or the owner may).
class OwnerNotRestored : public std::system_error {
 public:
  OwnerNotRestored(int error, uid_t owner, const std::string& what)
      : std::system_error(error, std::generic_category(), what), owner_(owner) {}
  uid_t owner() const { return owner_; }

 private:
  uid_t owner_;
};

class OutputFile {
 public:
  // Creates the temporary file in the folder of finalPath with mode (the
  // process's umask applies, as with open: the service's 0027 gives 0640
  // for 0666). Throws std::system_error with the errno when it cannot be
  // created.
  explicit OutputFile(const std::string& finalPath, mode_t mode = 0666);
  // Removes the temporary file unless it was published.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends bytes; throws std::system_error (ENOSPC on a full disk).
  void write(const std::string& bytes);
  void write(const char* data, std::size_t size);

  // Gives the file the owner, group and mode of the file now under the
  // final name, so that replacing it changes nothing but its bytes: its
  // owner when that is another user (refused with OwnerNotRestored when the
  // writer may not), its group when that is not the writer's, and exactly
  // its mode. Without such a file it gets exactly modeIfNew and, made by
  // root, the folder's owner and group (a file root makes in a service's
  // folder would lock the service out). Throws std::system_error otherwise.
  void keepOwnerAndMode(mode_t modeIfNew);
  // Sets the file's modification time (the access time stays).
  void setModified(const struct timespec& time);

  // Flushes the file and gives it the name of path, which must not exist
  // yet. Returns false, with the file still unpublished, when the name is
  // taken. Throws std::system_error on any other failure.
  bool publishNew(const std::string& path);
  // Flushes the file and gives it the name of path, replacing a file there.
  void publishReplacing(const std::string& path);

  // The temporary file, by the folder's path at creation.
  const std::string& tempPath() const { return tempPath_; }

 private:
  void flush();
  void published();
  std::string nameIn(const std::string& path) const;

  int folder_ = -1;        // the target folder, open from creation on
  int fd_ = -1;            // the temporary file
  std::string prefix_;     // the folder's path at creation, with its "/"
  std::string finalName_;  // the name asked for at creation
  std::string tempName_;   // in folder_
  std::string tempPath_;
  bool published_ = false;
};

// Removes the temporary files of OutputFile in folder that no running
// writer holds (left by a run that was killed): a temporary whose lock can
// be taken, and, where a lock taken here cannot tell (a network share or a
// FUSE view, whose writers on other machines lock elsewhere), one that is
// also older than an hour. Only names of OutputFile's own pattern that are
// plain files are touched. Returns how many were removed; a folder that
// cannot be opened removes none.
int RemoveStaleOutputTemps(const std::string& folder);
// The same in the open folder folderFd, with now the time the ages count
// from.
int RemoveStaleOutputTemps(int folderFd, std::time_t now);

}  // namespace dkx
