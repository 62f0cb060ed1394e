/*
 * Lets the renderer write the job as a PDF and counts it for the slot.
 */
#include "server/PdfOutput.h"

#include "server/JobRenderer.h"
#include "server/SlotTable.h"

namespace dkx {

void PdfOutput::output(int slot, const std::string& job, JobFile& file, bool& complete) {
  // On false, complete stays untouched: the job is not counted and stays listed.
  if (!renderer_.writePdf(slot, job, file, PdfDestination::Numbered())) return;
  slots_.countOutput(slot, OutputKind::Pdf);
  complete = true;
}

std::string PdfOutput::writtenFile() const { return renderer_.lastPdf(); }

}  // namespace dkx
