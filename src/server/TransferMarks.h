#pragma once
// How far each port job's transfer got, and which device it went to. A
// mark is kept in memory and, once bytes were sent, durably in a small file
// beside the job (".SPL0001.3.gesendet"): the offset, the job file it fits
// (inode, size, modification time, a checksum of the bytes sent) and the
// device path. The port output finds, keeps and drops marks; the job folder
// tells this part when a job is deleted, so its mark goes with it.
//
// A mark that has bytes on a device holds that device: another job for the
// same device path waits until the holder is sent and deleted, so the
// printer never gets one job inside another. The holds come back with the
// marks after a restart.
//
// A mark fits a job when it is the same file (same inode) and the file only
// grew or was touched since: its first offset bytes are still those that
// were sent. Then the transfer resumes and sends what was added. Anything
// else under the name is a new job and starts at byte 0. A mark also fits
// only the device path it was sent to: another device, or another path for
// the same port, starts at byte 0.
//
// The port output writes the file at the first byte a turn sends (the hold
// then outlives a kill), then at most every 4 KiB and every second (both
// must have passed, due()), so a kill sends again only what the port took
// since the last rewrite.
//
// One object for the whole run, owned by the print server; it reads and
// writes only names of its own pattern in the job folder.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace dkx {

class ProgramFolder;
class ServerLog;

class TransferMarks {
 public:
  // The checksum of no bytes; Checksum(kNoBytes, ...) goes on from there.
  static constexpr std::uint64_t kNoBytes = 14695981039346656037ull;
  static std::uint64_t Checksum(std::uint64_t sum, const unsigned char* bytes, std::size_t size);

  struct Mark {
    std::uint64_t offset = 0;      // bytes the device took
    std::uint64_t sum = kNoBytes;  // checksum of those bytes
    std::string device;            // the device path they went to
    // The job file at the last keep.
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    // In memory only.
    TDateTime lastProgress = 0;    // when the device last took a byte; 0: not yet this run
    bool onDisk = false;           // the file beside the job holds storedOffset
    std::uint64_t storedOffset = 0;
    // The last write of the file, or its try (a failed one is not tried
    // again at every byte), or the transfer's start.
    std::uint64_t writtenOffset = 0;
    TDateTime writtenAt = 0;
  };

  TransferMarks(const ProgramFolder& folder, ServerLog& log, const Clock& clock)
      : folder_(folder), log_(log), clock_(clock) {}

  // ".SPL0001.3.gesendet": matches no job pattern.
  static std::string FileName(const std::string& job);

  // At start: removes stale files (removeStale) and takes up the marks the
  // last run left for the jobs with these extensions (the server's slots),
  // so their devices are held again.
  void start(const std::vector<std::string>& extensions);

  // The mark of job, open as fd, for device; true when one fits (mark is
  // it). Otherwise any old mark of the job is dropped and mark is a fresh
  // one at byte 0.
  bool find(const std::string& job, int fd, const std::string& device, Mark& mark);
  // Whether a running transfer is due to rewrite its offset.
  bool due(const Mark& mark) const;
  // Keeps mark in memory and, when it has bytes that are not on disk yet,
  // durably beside the job (fd: the job, for its size and time now). A job
  // that is gone meanwhile leaves no file. Errors are logged.
  void keep(const std::string& job, int fd, Mark& mark);
  // Keeps mark in memory only.
  void remember(const std::string& job, const Mark& mark) { marks_[job] = mark; }
  // The job was deleted: its mark and its device hold go.
  void jobDeleted(const std::string& job);
  // The other job that holds device, or empty. A holder whose job file is
  // gone or is another file by now holds nothing and loses its mark.
  std::string holderOf(const std::string& device, const std::string& job);

  // Removes offset files and their temporaries of this pattern whose job
  // is gone and that are older than an hour (a job deleted from outside).
  // Never any other file.
  void removeStale();

 private:
  void drop(const std::string& job);
  std::string pathOf(const std::string& job) const;
  // Reads the file beside job; false when there is none or it is not whole.
  bool read(const std::string& job, Mark& mark) const;

  const ProgramFolder& folder_;
  ServerLog& log_;
  const Clock& clock_;
  std::map<std::string, Mark> marks_;  // by job name
};

}  // namespace dkx
