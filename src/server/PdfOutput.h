#pragma once
// The PDF printer: a job becomes the next numbered PDF in "PDFs".
#include "server/OutputPath.h"

namespace dkx {

class JobRenderer;
class SlotTable;

class PdfOutput final : public OutputPath {
 public:
  PdfOutput(JobRenderer& renderer, SlotTable& slots) : renderer_(renderer), slots_(slots) {}
  const char* where() const override { return "StartDrucker/Pdf"; }
  void output(int slot, const std::string& job, JobFile& file, bool& complete) override;
  std::string writtenFile() const override;

 private:
  JobRenderer& renderer_;
  SlotTable& slots_;
};

}  // namespace dkx
