#pragma once
// Where the PDF renderer puts a job: the numbered PDFs of the PDF printer,
// or a named file of the e-mail delivery in MailSend or MailSig (which one
// follows from the mail name: MailPdfDestination). The output paths choose
// it; the renderer only turns it into a path (PdfTargetPath).
#include <cstdint>
#include <string>
#include <utility>

namespace dkx {

// Which folder a job's PDF goes to, and under which name.
struct PdfDestination {
  enum class Folder : std::uint8_t {
    Pdfs,      // "PDFs", the next numbered name
    MailSend,  // "MailSend/<fileName>"
    MailSig,   // "MailSig/<fileName>"
  };
  Folder folder = Folder::Pdfs;
  std::string fileName;  // with its extension; unused in "PDFs"

  static PdfDestination Numbered() { return {}; }
  static PdfDestination In(Folder folder, std::string fileName) { return {folder, std::move(fileName)}; }
};

}  // namespace dkx
