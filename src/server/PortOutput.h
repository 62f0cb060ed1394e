#pragma once
// DOS mode: the job's bytes up to the first 0x1A go unchanged to the raw
// port the printer name names ("LPT1".."LPT9"). The device is never waited
// for with the event loop blocked: it is opened without waiting (a FIFO
// without reader counts as a missing port).
//
// What was sent stays sent: the writer counts the bytes the device took and
// keeps them as the job's mark (TransferMarks). A printer that is not ready
// (off-line, paper out, busy) gets the transfer put aside at once: the job
// stays first in its slot, the slot shows "LPTn: nicht bereit" or "LPTn:
// Papierende", and its next turn resumes at the offset. A port that takes
// nothing is waited for only a short probe per turn, so it never holds the
// other slots; the time without progress counts across turns, and once it
// exceeds the time-out ("Zeitlimit") the slot shows "LPTn: nicht bereit"
// until the port takes bytes again. A write error or a program end keeps
// the offset too, so a later try or the next start never sends a byte
// twice.
//
// A device that holds the begun transfer of another job is not written to:
// the job waits, listed, and its slot shows "LPTn: belegt".
#include <string>

#include "server/OutputPath.h"

namespace dkx {

class Clock;
class EventPump;
class JobFile;
class PortDevice;
class ProgramFolder;
class ServerLog;
struct ServerSettings;
class SlotTable;
class TransferMarks;

class PortOutput final : public OutputPath {
 public:
  enum class Result { Sent, JobUnreadable, PortNotOpened, PutAside, DeviceHeld };
  // How long a turn waits for a port that takes nothing.
  static constexpr int kProbeMs = 250;

  PortOutput(const ProgramFolder& folder, const ServerSettings& settings, PortDevice& device, TransferMarks& marks,
             SlotTable& slots, ServerLog& log, EventPump& pump, const Clock& clock, const bool& stopRequested)
      : folder_(folder),
        settings_(settings),
        device_(device),
        marks_(marks),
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
  void output(int slot, const std::string& job, JobFile& file, bool& complete) override;
  bool leftWaiting() const override { return waiting_; }

  // Sends job to port ("LPT3"), byte by byte, from where an earlier
  // transfer of it was put aside: read from in, or opened here.
  Result send(int slot, const std::string& job, const std::string& port, JobFile& in);
  Result send(int slot, const std::string& job, const std::string& port);

 private:
  // Shows note ("LPT3: Papierende") as the slot's status; logs it once.
  void notePort(int slot, const std::string& note, const std::string& why);
  // Sets the slot's port note; false when it was that already.
  bool setNote(int slot, const std::string& note);

  const ProgramFolder& folder_;
  const ServerSettings& settings_;
  PortDevice& device_;
  TransferMarks& marks_;
  SlotTable& slots_;
  ServerLog& log_;
  EventPump& pump_;
  const Clock& clock_;
  const bool& stopRequested_;
  bool waiting_ = false;  // the last output left its job to wait for its device
};

}  // namespace dkx
