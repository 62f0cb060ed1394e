#pragma once
// The e-mail printer: a job with its side file becomes a PDF and a text in
// "MailSend" (or "MailSig") for the mail program.
#include "server/OutputPath.h"

namespace dkx {

class JobRenderer;
class SlotTable;

class MailOutput final : public OutputPath {
 public:
  MailOutput(JobRenderer& renderer, SlotTable& slots) : renderer_(renderer), slots_(slots) {}
  const char* where() const override { return "StartDrucker/EMail"; }
  void output(int slot, const std::string& job, JobFile& file, bool& complete) override;
  std::string writtenFile() const override;

 private:
  JobRenderer& renderer_;
  SlotTable& slots_;
};

}  // namespace dkx
