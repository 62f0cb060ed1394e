#pragma once
// The job folder: each slot's jobs ("SPL*.<label>") are found by a scan on
// every tick, listed in the slot's sorted job list once they have stopped
// changing, and deleted with their file once handled. Orphaned side files
// ("TXT*.<label>") and files too short to be a job are cleaned up.
//
// A job has stopped changing once its size and modification time have
// stayed the same for the settle time ("Ruhezeit"), as measured by the
// scans that saw it: a writer on another machine may pause between pieces
// and takes no lock we see, and its clock is not ours. A deletion removes
// only the file that was listed or read (device, inode, modification
// time): a file renamed over the job, or written anew under its name, is a
// new job and is listed again.
//
// Only regular files are jobs or side files: a link, FIFO, device or folder
// under such a name is never opened or touched, and is logged once. A job is
// read for reading only, so the files of other users (the host writes as its
// own user) are listed whenever the server may read them. What keeps a job
// from being taken (a file the server cannot read, a folder it may not
// delete from, no printer for its slot) shows in the slot and is logged as a
// problem line, at most once a minute.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace dkx {

class EventPump;
class JobFile;
class MessageBoxPort;
class PrintService;
class ProgramFolder;
class ServerLog;
class SlotTable;
class TransferMarks;
struct ServerSettings;

class JobFolder {
 public:
  JobFolder(const ProgramFolder& folder, const ServerSettings& settings, SlotTable& slots, TransferMarks& marks,
            ServerLog& log, EventPump& pump, const Clock& clock, PrintService& printer, MessageBoxPort& messages);

  // Lists the new jobs of slot n and cleans up; events run in between.
  // at is the time of the scan, the tick's for every slot it scans: the
  // settle time is measured from scan to scan, so jobs dropped at once for
  // several slots settle at the same tick.
  void scan(int n, TDateTime at);
  void scan(int n) { scan(n, clock_.now()); }
  // For a slot that is not scanned (no usable printer): counts the jobs that
  // wait for it (Slot::jobsWithoutPrinter) and logs when they appear.
  void countUnserved(int n);
  // Entry 0 of slot n's list, empty when the list is empty or n is no slot.
  std::string firstJob(int n) const;
  // Opens the job named name for one output: read-only, by one descriptor,
  // with the immediate retries for a writer that may still hold it.
  void open(const std::string& name, JobFile& file) const;
  // Deletes entry index of slot n's list with its file, the file as it was
  // listed; a job that is gone takes its port transfer's mark with it. The
  // first entry waits up to 8.64 s for a print document that is open (then
  // refused with a beep and a log line).
  void deleteJob(int n, int index);
  // Deletes the job named name of slot n, wherever it stands in the list by
  // now; nothing when it is no longer listed. With read known, only that
  // file goes (the one the output read), else the one that was listed.
  void deleteJobNamed(int n, const std::string& name, const FileIdentity& read = {});

 private:
  // Size and modification time of each job candidate at the previous scan:
  // a file is listed only once it has stopped changing.
  struct Seen {
    std::uint64_t size;
    TDateTime modified;
    TDateTime since;  // the scan that first saw this size and time
  };
  void deleteEntry(int n, int index, FileIdentity file);
  // Removes the entry of name from the slot's list.
  void removeEntry(int n, const std::string& name);

  const ProgramFolder& folder_;
  const ServerSettings& settings_;
  SlotTable& slots_;
  TransferMarks& marks_;
  ServerLog& log_;
  EventPump& pump_;
  const Clock& clock_;
  PrintService& printer_;
  MessageBoxPort& messages_;
  std::array<std::map<std::string, Seen>, 9> lastSeen_;  // 1..8
  // The file each listed job was when it was listed, by name.
  std::array<std::map<std::string, FileIdentity>, 9> listed_;
  // Names seen at the previous scan that are no regular file: logged once.
  std::array<std::set<std::string>, 9> notRegular_;
};

}  // namespace dkx
