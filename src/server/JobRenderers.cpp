/*
 * Passes the output paths' calls on to the render functions with the shared env_; writePdf also
 * keeps the written file's name, which lastPdf() reports until the next write.
 */
#include "server/JobRenderers.h"

#include "platform/PrintService.h"
#include "render/CanvasRender.h"
#include "render/MailDelivery.h"
#include "render/PdfRender.h"

namespace dkx {

bool JobRenderers::drawOnPrinter(int slot, const std::string& job, JobFile& file) {
  const PrintFileResult r = PrintFile(env_, printer_.canvas(), slot, job, file, &printer_);
  return r.Text_gedruckt || r.Seite > 1;
}

bool JobRenderers::writePdf(int slot, const std::string& job, JobFile& file, const PdfDestination& destination) {
  const PdfJobOutcome outcome = SaveToPDF(env_, slot, job, file, destination);
  // Emptied first, so a job that wrote nothing does not report the previous job's file.
  lastPdf_.clear();
  if (outcome.written()) {
    const std::string& root = env_.context.folder().root();
    // With root "/srv/dkx", "/srv/dkx/pdf/a.pdf" becomes "pdf/a.pdf"; a name that does not begin
    // with the root stays whole.
    const bool inRoot = !root.empty() && outcome.fileName.compare(0, root.size(), root) == 0;
    lastPdf_ = inRoot ? outcome.fileName.substr(root.size()) : outcome.fileName;
    if (!lastPdf_.empty() && lastPdf_[0] == '/' && inRoot) lastPdf_.erase(0, 1);
  }
  return outcome.jobDone();
}

std::string JobRenderers::mailName(int slot, const std::string& job) { return CopyTxtFile(env_, slot, job); }

void JobRenderers::deleteSideFile(const std::string& job) { DeleteSideFile(env_, job); }

void JobRenderers::releaseMailName(const std::string& base) { ReleaseMailName(env_, base); }

}  // namespace dkx
