#pragma once
// The renderers as the output paths use them. The server binds them to the
// real renderers (JobRenderers); tests put in renderers that fail or record.
// The job comes opened (JobFile, maybe with its open failed): the renderer
// reads that descriptor, never the name again.
#include <string>

#include "render/PdfDestination.h"

namespace dkx {

class JobFile;

class JobRenderer {
 public:
  virtual ~JobRenderer() = default;
  // Draws the job onto the begun printer document; returns whether the
  // document has anything to print: a character drawn since the last page
  // change, or a page change (a deliberate blank last page).
  virtual bool drawOnPrinter(int slot, const std::string& job, JobFile& file) = 0;
  // Renders the job into a PDF; returns whether the job is done with
  // (written, or never renderable). False keeps it for another try.
  virtual bool writePdf(int slot, const std::string& job, JobFile& file, const PdfDestination& destination) = 0;
  // The file the last writePdf wrote, relative to the program folder; empty
  // when it wrote none.
  virtual std::string lastPdf() const { return {}; }
  // Base name of the e-mail PDF from the job's side file, empty = nothing now.
  virtual std::string mailName(int slot, const std::string& job) = 0;
  // Removes the side file of a delivered e-mail job.
  virtual void deleteSideFile(const std::string& job) = 0;
  // Gives back a mail name whose PDF could not be written.
  virtual void releaseMailName(const std::string& base) = 0;
};

}  // namespace dkx
