#pragma once
// Fuzz steps for the outside input of the PDF and e-mail delivery: a job
// stream rendered through SaveToPDF, and a side file read by CopyTxtFile.
// Each returns false when an invariant of the result does not hold; a crash
// or an out-of-bounds access (under the sanitizers) is a finding too. Shared
// by the bounded random tests and the libFuzzer target in fuzz/.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "pdf/PdfProbe.h"
#include "render/MailDelivery.h"
#include "render/PdfRender.h"
#include "render/PdfTestContext.h"

namespace dkx::fuzz {

// Any job renders into a PDF whose cross-reference table points at every
// object, whose page streams inflate, and whose page lines all fit 255 bytes.
inline bool PdfJobFuzzStep(test::PdfTestContext& ctx, const std::uint8_t* data, std::size_t size) {
  ctx.addJob("SPL0001.1", std::string(reinterpret_cast<const char*>(data), size));
  // "Fuzz" is a counted mail name, which never replaces a file: the
  // previous step's PDF goes first.
  std::filesystem::remove(ctx.dir.file("MailSend/Fuzz.pdf"));
  PdfJobOutcome r = SaveToPDF(ctx.env(), 1, "SPL0001.1", PdfDestination::In(PdfDestination::Folder::MailSend, "Fuzz.pdf"));
  ctx.jobs[1].clear();
  if (r.result != PdfJobResult::Written) return false;
  const std::string pdf = test::ReadFile(r.fileName);
  try {
    test::XrefTable x = test::ReadXref(pdf);
    const int objects = static_cast<int>(x.offsets.size()) - 1;
    const std::size_t tree = pdf.find("<< /Type /Pages\r\n");
    const std::size_t count = pdf.find("\r\n/Count ", tree);
    if (tree == std::string::npos || count == std::string::npos) return false;
    const int pages = std::stoi(pdf.substr(count + 9));
    if (pages < 1 || 3 * pages + 9 > objects) return false;
    for (int n = 1; n <= objects; ++n) test::ObjectText(pdf, n);
    for (int k = 1; k <= pages; ++k) {
      const std::string ops = test::PageOps(pdf, k);
      if (!ops.empty() && ops.compare(ops.size() - 2, 2, "\r\n") != 0) return false;
      for (const std::string& line : test::CrLfLines(ops))
        if (line.size() + 2 > 255) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Any side file gives either no name, "?" or a bare file name in MailSend,
// and never a file outside the output folders.
inline bool SideFileFuzzStep(test::PdfTestContext& ctx, const std::uint8_t* data, std::size_t size,
                             std::string* nameOut = nullptr) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  test::WriteFile(ctx.dir.file("DruJobs/TXT0001.1"), bytes);
  ctx.addJob("SPL0001.1", std::string(100, 'x'));
  const std::string name = CopyTxtFile(ctx.env(), 1, "SPL0001.1");
  ctx.jobs[1].clear();
  std::filesystem::remove(ctx.dir.file("DruJobs/TXT0001.1"));
  if (nameOut) *nameOut = name;
  if (name.empty() || name == "?") return true;
  if (!MailNameIsSafe(name)) return false;
  const std::string txt = ctx.dir.file("MailSend/" + name + ".txt");
  if (!std::filesystem::is_regular_file(txt)) return false;
  std::filesystem::remove(txt);
  // The values come from the side file: no name without a BELEGART.
  return ParseSideFile(bytes).Belegart.size() > 2;
}

}  // namespace dkx::fuzz
