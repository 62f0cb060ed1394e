// The slot setting "PDF/A" through the real server: without its font files
// a job of a PDF/A slot stays in the job folder and the log says why; once
// the files are there (a server started without the test's override) the
// same job becomes a PDF that the PDF/A validator beside the checkout
// passes.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/ServerProcess.h"
#include "pdf/PdfProbe.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Pdfs(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".pdf") out.push_back(e.path().string());
  return out;
}

TEST(ArchivalPdf, AJobWaitsForTheMissingFontAndThenBecomesAConformingPdf) {
  const std::string validator = PdfaValidator(DKX_SOURCE_DIR);
  if (validator.empty()) {
    if (MaySkipWithoutValidator()) GTEST_SKIP() << "no PDF/A validator beside the checkout";
    FAIL() << "the PDF/A validator ../shared/validators/check-pdfa beside the checkout is missing";
  }
  TempDir dir;
  TempDir noFonts;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nPDFA-1=1\r\n");
  fs::create_directories(dir.file("DruJobs"));
  auto log = [&] { return FileExists(dir.file("KOR_DKX.LOG")) ? ReadFile(dir.file("KOR_DKX.LOG")) : std::string(); };
  const std::string job = dir.file("DruJobs/SPL0001.1");
  {
    ServerProcess server(dir.path(), {"/NOGUI"},
                         {{"CUPS_SERVER", "/nonexistent/cups.sock"}, {"DKX_PDFA_FONTS", noFonts.path()}});
    ASSERT_TRUE(WaitFor([&] { return log().find("Kor_DKX: gestartet") != std::string::npos; }, 15000))
        << server.stderrText();
    WriteFile(job, "Rechnung 4711 f\x81r M\x81ller\r\nSumme 12,50 \x80\r\n");
    // 25 ticks of start-up delay, then the slot's turn.
    ASSERT_TRUE(WaitFor([&] { return log().find("PDF/A nicht möglich: ") != std::string::npos; }, 60000))
        << log() << server.stderrText();
    EXPECT_NE(log().find(noFonts.file("NimbusMonoPS-Regular.otf")), std::string::npos) << log();
    EXPECT_TRUE(fs::exists(job)) << "the job is kept";
    EXPECT_TRUE(Pdfs(dir.file("PDFs")).empty()) << "no PDF of another form in its place";
    EXPECT_EQ(server.stop(), 0);
  }
  EXPECT_TRUE(fs::exists(job));

  ServerProcess server(dir.path(), {"/NOGUI"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(job); }, 60000)) << log() << server.stderrText();
  EXPECT_EQ(server.stop(), 0);
  const std::vector<std::string> pdfs = Pdfs(dir.file("PDFs"));
  ASSERT_EQ(pdfs.size(), 1u);
  std::string report;
  EXPECT_TRUE(QpdfCheck(pdfs[0], &report)) << report;
  EXPECT_TRUE(PdfaCheck(validator, pdfs[0], false, &report)) << report;
  EXPECT_NE(PdfText(pdfs[0]).find("Rechnung 4711 für Müller"), std::string::npos);
}

}  // namespace
}  // namespace dkx::test
