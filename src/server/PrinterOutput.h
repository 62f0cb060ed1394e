#pragma once
// A printer of this computer: the job is drawn onto a print document, which
// is ended (printed) when anything was drawn and aborted otherwise. A
// document that was begun is never left open.
#include "server/OutputPath.h"

namespace dkx {

class JobRenderer;
class PrintService;
class ServerLog;
class SlotTable;

class PrinterOutput final : public OutputPath {
 public:
  // stopRequested: the program end, which cuts a document short.
  PrinterOutput(PrintService& printer, JobRenderer& renderer, SlotTable& slots, ServerLog& log,
                const bool& stopRequested)
      : printer_(printer), renderer_(renderer), slots_(slots), log_(log), stopRequested_(stopRequested) {}
  const char* where() const override { return "StartDrucker/normal"; }
  bool namesPrinter() const override { return true; }
  void output(int slot, const std::string& job, JobFile& file, bool& complete) override;

 private:
  PrintService& printer_;
  JobRenderer& renderer_;
  SlotTable& slots_;
  ServerLog& log_;
  const bool& stopRequested_;
};

}  // namespace dkx
