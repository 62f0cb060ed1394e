#include "server/MailOutput.h"

#include "render/MailDelivery.h"
#include "server/JobRenderer.h"
#include "server/SlotTable.h"

namespace dkx {

void MailOutput::output(int slot, const std::string& job, JobFile& file, bool& complete) {
  const std::string base = renderer_.mailName(slot, job);
  if (base.empty()) return;  // no side file yet
  // A PDF that could not be written keeps its job and side file for another
  // try at the slot's next turn; a counted mail name claimed for it is
  // given back.
  if (!renderer_.writePdf(slot, job, file, MailPdfDestination(base))) {
    renderer_.releaseMailName(base);
    return;
  }
  complete = true;
  slots_.countOutput(slot, OutputKind::Mail);
  renderer_.deleteSideFile(job);
}

std::string MailOutput::writtenFile() const { return renderer_.lastPdf(); }

}  // namespace dkx
