#pragma once
// The real renderers behind the output paths: the canvas renderer on the
// print service's canvas, the PDF renderer and the e-mail delivery.
#include "render/RenderContext.h"
#include "server/JobRenderer.h"

namespace dkx {

class PrintService;

class JobRenderers final : public JobRenderer {
 public:
  JobRenderers(RenderEnv env, PrintService& printer) : env_(env), printer_(printer) {}

  bool drawOnPrinter(int slot, const std::string& job, JobFile& file) override;
  bool writePdf(int slot, const std::string& job, JobFile& file, const PdfDestination& destination) override;
  std::string lastPdf() const override { return lastPdf_; }
  std::string mailName(int slot, const std::string& job) override;
  void deleteSideFile(const std::string& job) override;
  void releaseMailName(const std::string& base) override;

 private:
  RenderEnv env_;
  PrintService& printer_;
  std::string lastPdf_;
};

}  // namespace dkx
