#pragma once
// DOS mode: the job's bytes up to the first 0x1A go unchanged to the raw
// port the printer name names ("LPT1".."LPT9"). The device is never waited
// for with the event loop blocked: it is opened without waiting (a FIFO
// without reader counts as a missing port).
//
// What was sent stays sent: the writer counts the bytes the device took. A
// printer that is not ready (off-line, paper out, busy) or takes no byte
// for the time-out gets the transfer put aside: the job stays first in its
// slot, its offset is kept (in memory and, once bytes were sent, in a file
// beside the job), the slot shows "LPTn: nicht bereit" or "LPTn:
// Papierende", and its next turn resumes at the offset. A write error or a
// program end keeps the offset too, so a later try or the next start never
// sends a byte twice.
#include <cstdint>
#include <map>
#include <string>

#include "server/OutputPath.h"

namespace dkx {

class Clock;
class EventPump;
class PortDevice;
class ProgramFolder;
class ServerLog;
struct ServerSettings;
class SlotTable;

class PortOutput final : public OutputPath {
 public:
  enum class Result { Sent, JobUnreadable, PortNotOpened, PutAside };

  PortOutput(const ProgramFolder& folder, const ServerSettings& settings, PortDevice& device, SlotTable& slots,
             ServerLog& log, EventPump& pump, const Clock& clock, const bool& stopRequested)
      : folder_(folder),
        settings_(settings),
        device_(device),
        slots_(slots),
        log_(log),
        pump_(pump),
        clock_(clock),
        stopRequested_(stopRequested) {}

  const char* where() const override { return "StartDrucker/DOS"; }
  bool namesPrinter() const override { return true; }
  // A job whose port could not be opened or whose transfer was put aside
  // stays listed and is tried again at the slot's next turn; an unreadable
  // job is done with.
  void output(int slot, const std::string& job, bool& complete) override;

  // Sends job to port ("LPT3"), byte by byte, from where an earlier
  // transfer of it was put aside.
  Result send(int slot, const std::string& job, const std::string& port);

 private:
  // How far a job's transfer got, and which file it was (a new job under
  // the same name starts at 0).
  struct Mark {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    bool onDisk = false;  // the file beside the job holds this offset
  };
  // The mark of the job open as fd: from memory or from the file beside the
  // job; none when the file is another one.
  bool findMark(const std::string& job, int fd, Mark& mark);
  // Keeps the mark in memory and, once bytes were sent, durably beside the
  // job. A job that is gone meanwhile leaves no file.
  void keepMark(const std::string& job, const Mark& mark);
  void dropMark(const std::string& job);
  // Shows note ("LPT3: Papierende") as the slot's status; logs it once.
  void noteNotReady(int slot, const std::string& note, const std::string& why);

  const ProgramFolder& folder_;
  const ServerSettings& settings_;
  PortDevice& device_;
  SlotTable& slots_;
  ServerLog& log_;
  EventPump& pump_;
  const Clock& clock_;
  const bool& stopRequested_;
  std::map<std::string, Mark> marks_;  // by job name
};

}  // namespace dkx
