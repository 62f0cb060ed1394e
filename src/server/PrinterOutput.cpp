#include "server/PrinterOutput.h"

#include <stdexcept>

#include "platform/FileSystem.h"
#include "platform/PrintService.h"
#include "server/JobRenderer.h"
#include "server/ServerLog.h"
#include "server/SlotTable.h"

namespace dkx {

void PrinterOutput::output(int slot, const std::string& job, JobFile& file, bool& complete) {
  const std::string nd = slots_.label(slot);
  const std::string name = slots_[slot].printer;
  // The last printer of that name counts (-1: none, the default printer).
  int index = -1;
  const auto& printers = slots_.printers();
  for (std::size_t i = 0; i < printers.size(); ++i)
    if (EqualsIgnoringCase(printers[i], name)) index = static_cast<int>(i);
  printer_.selectPrinter(index);
  printer_.setTitle("KORVAL-" + job);
  log_.debugLog("BeginDoc ND" + nd + ": " + job);
  printer_.beginDoc();
  bool drawn = false;
  try {
    drawn = renderer_.drawOnPrinter(slot, job, file);
    // A program end stops the renderer after its current line: such a
    // document is cut short and never printed; the job stays for the next
    // start.
    if (stopRequested_) throw std::runtime_error("Programmende: Ausdruck abgebrochen, DruJob bleibt erhalten");
  } catch (...) {
    if (printer_.printing()) printer_.abortDoc();
    throw;
  }
  if (drawn) {
    printer_.endDoc();
    complete = true;
    slots_.countOutput(slot, OutputKind::Printer);
    log_.debugLog("EndDoc ND" + nd + ": " + job);
  } else {
    printer_.abortDoc();
    complete = true;
    log_.log("Abort ND" + nd + ": " + job + " [StartDrucker/normal]");
  }
}

}  // namespace dkx
