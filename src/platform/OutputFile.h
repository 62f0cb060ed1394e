#pragma once
// Output that appears under its final name only when it is complete and on
// disk. The bytes go into a hidden temporary file in the target's folder
// (".<name>.XXXXXX.tmp", which no reader of "*.pdf" or "*.txt" matches); on
// publishing the file is flushed (fsync), given its final name, and the
// folder is flushed, so a crash or power loss leaves either the whole file
// or none. A numbered name is claimed by publishing without replacing: when
// another writer (a second instance in the same folder) holds the name, the
// caller is told and can take the next one.
//
// While the object lives it holds an exclusive lock on its temporary file,
// so RemoveStaleOutputTemps can tell the leftovers of a killed run from the
// work of a running writer.
#include <string>

namespace dkx {

class OutputFile {
 public:
  // Creates the temporary file in the folder of finalPath. Throws
  // std::system_error with the errno when it cannot be created.
  explicit OutputFile(const std::string& finalPath);
  // Removes the temporary file unless it was published.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends bytes; throws std::system_error (ENOSPC on a full disk).
  void write(const std::string& bytes);
  // Flushes the file and gives it the name path, which must not exist yet.
  // Returns false, with the file still unpublished, when path is taken.
  // Throws std::system_error on any other failure.
  bool publishNew(const std::string& path);
  // Flushes the file and gives it the name path, replacing a file there.
  void publishReplacing(const std::string& path);

  const std::string& tempPath() const { return temp_; }

 private:
  void flush();
  void published(const std::string& path);

  int fd_ = -1;
  std::string temp_;
  bool published_ = false;
};

// Removes the temporary files of OutputFile in folder that no running writer
// holds (left by a run that was killed). Returns how many were removed.
int RemoveStaleOutputTemps(const std::string& folder);

}  // namespace dkx
