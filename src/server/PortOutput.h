#pragma once
// DOS mode: the job's bytes up to the first 0x1A go unchanged to the raw
// port the printer name names ("LPT1".."LPT9"). The device is never waited
// for with the event loop blocked: it is opened without waiting (a FIFO
// without reader counts as a missing port), and a port that takes no byte
// for the time-out, or a program end, ends the transfer with an IoError.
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
  enum class Result { Sent, JobUnreadable, PortNotOpened };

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
  // A job whose port could not be opened stays listed and is tried again at
  // the slot's next turn; an unreadable job is done with.
  void output(int slot, const std::string& job, bool& complete) override;

  // Sends job to port ("LPT3"), byte by byte.
  Result send(int slot, const std::string& job, const std::string& port);

 private:
  const ProgramFolder& folder_;
  const ServerSettings& settings_;
  PortDevice& device_;
  SlotTable& slots_;
  ServerLog& log_;
  EventPump& pump_;
  const Clock& clock_;
  const bool& stopRequested_;
};

}  // namespace dkx
