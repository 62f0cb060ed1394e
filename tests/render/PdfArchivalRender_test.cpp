// The slot setting "PDF/A" in the PDF renderer and dkx-render --pdfa: off,
// every PDF is byte for byte what the renderer wrote before the setting
// existed (reference files beside this test, made by that renderer; the
// creation date aside); on, the jobs that between them use every feature
// give files that the PDF/A validator beside the checkout passes, with the
// text of the standard form; and when the font or the colour profile is
// missing the job stays, the slot and the log say why, and no file appears.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "pdf/PdfProbe.h"
#include "render/PdfRender.h"
#include "render/PdfTestContext.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using test::ReadFile;
using test::ShellQuote;
using test::WriteFile;

const std::string kSource = DKX_SOURCE_DIR;

std::string WithoutCreationDate(const std::string& pdf) {
  return std::regex_replace(pdf, std::regex("/CreationDate \\(D:[0-9]{14}\\)"), "/CreationDate ()");
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The jobs of the reference files: the sample invoice, with and without
// the sample logo as header and footer, and the PDF fuzz corpus's seeds.
struct ReferenceJob {
  std::string reference;  // file in standard-form/
  std::string job;        // path below the checkout
  bool logo;
};
const ReferenceJob kReferences[] = {
    {"SPL0001.1.pdf", "docs/samples/SPL0001.1", false},
    {"SPL0001.1-logo.pdf", "docs/samples/SPL0001.1", true},
    {"barcode.pdf", "tests/fuzz/corpus/pdf_job/barcode", false},
    {"invoice.pdf", "tests/fuzz/corpus/pdf_job/invoice", false},
    {"long_line.pdf", "tests/fuzz/corpus/pdf_job/long_line", false},
    {"pages.pdf", "tests/fuzz/corpus/pdf_job/pages", false},
    {"plain.pdf", "tests/fuzz/corpus/pdf_job/plain", false},
    {"styles.pdf", "tests/fuzz/corpus/pdf_job/styles", false},
};

void UseLogo(test::PdfTestContext& ctx) {
  std::filesystem::copy_file(kSource + "/docs/samples/LOGO.BMP", ctx.dir.file("LOGO.BMP"));
  ctx.slots[1].headerName = "LOGO.BMP";
  ctx.slots[1].footerName = "LOGO.BMP";
  ctx.slots[1].footerAlign = 2;
}

TEST(PdfArchivalSetting, OffEveryPdfIsByteForByteTheRendererBeforeTheSetting) {
  for (const ReferenceJob& r : kReferences) {
    SCOPED_TRACE(r.reference);
    test::PdfTestContext ctx;
    if (r.logo) UseLogo(ctx);
    ctx.addJob("SPL0001.1", ReadFile(kSource + "/" + r.job));
    const PdfJobOutcome out =
        SaveToPDF(ctx.env(), 1, "SPL0001.1", PdfDestination::In(PdfDestination::Folder::MailSend, "Ref.pdf"));
    ASSERT_TRUE(out.written()) << out.error;
    const std::string pdf = ReadFile(out.fileName);
    EXPECT_TRUE(WithoutCreationDate(pdf) ==
                WithoutCreationDate(ReadFile(kSource + "/tests/render/standard-form/" + r.reference)))
        << "the standard form moved";
    EXPECT_EQ(pdf.find("pdfaid"), std::string::npos);
  }
}

class PdfArchivalRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    validator = test::PdfaValidator(kSource);
    if (validator.empty()) {
      if (test::MaySkipWithoutValidator()) GTEST_SKIP() << "no PDF/A validator beside the checkout";
      FAIL() << "the PDF/A validator ../shared/validators/check-pdfa beside the checkout is missing";
    }
  }
  std::string validator;
};

TEST_F(PdfArchivalRenderTest, JobsWithEveryFeatureGiveConformingFilesWithTheStandardText) {
  // A job without text: only sequences and empty lines.
  const std::string noText = std::string("\x1B\xFF" "S\x10\r\n\r\n\r\n\x1B\xFF" "Z\x3C\r\n") + std::string(40, '\n');
  const struct {
    const char* what;
    std::string bytes;
    int graphics;  // 0 none, 1 the BMP logo, 2 the logo as JPEG in the footer too
  } jobs[] = {
      {"sample invoice, BMP header and JPEG footer", ReadFile(kSource + "/docs/samples/SPL0001.1"), 2},
      {"barcodes", ReadFile(kSource + "/tests/fuzz/corpus/pdf_job/barcode"), 0},
      {"styles and the headline font", ReadFile(kSource + "/tests/fuzz/corpus/pdf_job/styles"), 1},
      {"no text", noText, 0},
      // DOS 0x80 stays 0x80, the euro sign of Windows-1252.
      {"euro sign and umlauts", "Betrag 12,50 \x80 f\x81r M\x81ller, \x8E\x99\x9A \x84\x94\x81\xE1\r\n", 0},
      {"garbage with control bytes", ReadFile(kSource + "/tests/fuzz/corpus/canvas_job/plain_print"), 0},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.what);
    std::string texts[2];
    for (int archival = 0; archival < 2; ++archival) {
      test::PdfTestContext ctx;
      if (job.graphics >= 1) {
        std::filesystem::copy_file(kSource + "/docs/samples/LOGO.BMP", ctx.dir.file("LOGO.BMP"));
        ctx.slots[1].headerName = "LOGO.BMP";
      }
      if (job.graphics == 2) {
        ASSERT_EQ(test::RunCommand("convert " + ShellQuote(ctx.dir.file("LOGO.BMP")) + " " +
                                   ShellQuote(ctx.dir.file("FUSS.JPG"))),
                  0);
        ctx.slots[1].footerName = "FUSS.JPG";
      }
      ctx.slots[1].archivalPdf = archival == 1;
      ctx.addJob("SPL0001.1", job.bytes);
      const PdfJobOutcome out = SaveToPDF(ctx.env(), 1, "SPL0001.1", PdfDestination::Numbered());
      ASSERT_TRUE(out.written()) << out.error;
      std::string report;
      EXPECT_TRUE(test::QpdfCheck(out.fileName, &report)) << report;
      if (archival == 1) {
        EXPECT_TRUE(test::PdfaCheck(validator, out.fileName, false, &report)) << report;
        if (job.graphics > 0) {
          // The 400 x 90 logo as header (and footer) on every page.
          int logos = 0, pages = 0;
          for (const test::ListedImage& image : test::PdfImageRows(out.fileName)) {
            pages = std::max(pages, image.page);
            logos += image.width == 400 && image.height == 90;
          }
          EXPECT_GE(pages, 1);
          EXPECT_EQ(logos, pages * job.graphics);
        }
      }
      std::string text;
      test::RunCommand("pdftotext -enc UTF-8 " + ShellQuote(out.fileName) + " -", &text);
      texts[archival] = text;
    }
    // A control byte, which the standard form's reader shows as nothing,
    // is a blank in the archival form: the text agrees apart from blanks.
    auto visible = [](std::string s) { return std::regex_replace(s, std::regex("\\s+"), ""); };
    EXPECT_EQ(visible(texts[1]), visible(texts[0]));
    if (job.bytes.find('\x80') != std::string::npos)
      EXPECT_NE(texts[1].find("Betrag 12,50 € für Müller, ÄÖÜ äöüß"), std::string::npos) << texts[1];
    if (std::string(job.what).find("garbage") == std::string::npos) EXPECT_EQ(texts[1], texts[0]);
  }
}

TEST(PdfArchivalSetting, WithoutItsFontOrProfileTheJobStaysAndTheSlotAndLogSayWhy) {
  test::TempDir empty;
  const struct {
    const char* variable;
    std::string value;
    std::string named;
  } cases[] = {
      {"DKX_PDFA_FONTS", empty.path(), empty.file("NimbusMonoPS-Regular.otf")},
      {"DKX_PDFA_ICC", empty.file("srgb.icc"), empty.file("srgb.icc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    ScopedEnv env(c.variable, c.value);
    test::PdfTestContext ctx;
    ctx.slots[1].archivalPdf = true;
    ctx.addJob("SPL0001.1", ReadFile(kSource + "/docs/samples/SPL0001.1"));
    const PdfJobOutcome out = SaveToPDF(ctx.env(), 1, "SPL0001.1", PdfDestination::Numbered());
    EXPECT_FALSE(out.written());
    EXPECT_TRUE(out.archivalUnavailable);
    EXPECT_FALSE(out.jobDone()) << "the job is kept for a later turn";
    ASSERT_FALSE(ctx.logs.empty());
    EXPECT_EQ(ctx.logs.front().rfind("PDF/A nicht möglich: ", 0), 0u) << ctx.logs.front();
    EXPECT_NE(ctx.logs.front().find(c.named), std::string::npos) << ctx.logs.front();
    EXPECT_NE(ctx.logs.front().find(" [SaveToPdf]"), std::string::npos) << ctx.logs.front();
    ASSERT_EQ(ctx.slotErrors.size(), 1u);
    EXPECT_EQ(ctx.slotErrors[0].second, "PDF/A nicht möglich");
    EXPECT_TRUE(std::filesystem::is_empty(ctx.dir.file("PDFs"))) << "no PDF of any form";
    EXPECT_TRUE(std::filesystem::exists(ctx.folder().job("SPL0001.1")));

    // The same for the command-line converter: a message and no output.
    std::string said;
    const std::string pdf = ctx.dir.file("out.pdf");
    const int rc = test::RunCommand(ShellQuote(std::string(std::getenv("DKX_BUILD_DIR") ? std::getenv("DKX_BUILD_DIR")
                                                                                        : ".") +
                                               "/dkx-render") +
                                        " --pdfa --pdf " + ShellQuote(pdf) + " " +
                                        ShellQuote(kSource + "/docs/samples/SPL0001.1") + " 2>&1",
                                    &said);
    EXPECT_EQ(rc, 1) << said;
    EXPECT_NE(said.find("dkx-render: PDF/A nicht möglich: "), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(pdf));
  }
}

}  // namespace
}  // namespace dkx
