// The e-mail slot through the real dispatcher and renderers: a job with a
// side file becomes a PDF and a text copy in the mail folders; a PDF the
// file system refuses keeps the job listed and its side file, and the
// slot's next turn after the fault delivers it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "pdf/PdfProbe.h"
#include "server/ServerFixture.h"
#include "support/Mounts.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

class MailDispatchTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    start("[Konfiguration-1]\r\nND-1=KORVAL Email-Versand\r\n");
    server->scheduler().skipStartupDelay();
  }
  // A storno: its PDF goes to MailSig, its text copy to MailSend.
  void dropStorno() {
    WriteFile(job("TXT0005.1"), "NUMMER=12345/24\r\nBELEGART=STORNO\r\n");
    WriteFile(job("SPL0005.1"), "Storno 12345/24 f\x81r Herrn M\x81ller\r\n" + std::string(40, '-') + "\r\n");
  }
  std::vector<std::string> listed() const { return server->slot(1).jobs; }
  std::size_t count(const std::string& line) const {
    const std::string log = mainLog();
    std::size_t n = 0;
    for (auto p = log.find(line); p != std::string::npos; p = log.find(line, p + line.size())) ++n;
    return n;
  }
  // Files in a folder, temporaries included.
  std::vector<std::string> entries(const std::string& folder) const {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void expectDelivered() {
    const std::string pdf = dir.file("MailSig/S2412345.pdf");
    ASSERT_TRUE(FileExists(pdf)) << mainLog();
    std::string report;
    EXPECT_TRUE(QpdfCheck(pdf, &report)) << report;
    EXPECT_NE(PdfText(pdf).find("Storno 12345/24 für Herrn Müller"), std::string::npos) << PdfText(pdf);
    EXPECT_EQ(ReadFile(dir.file("MailSend/S2412345.txt")), "NUMMER=12345/24\r\nBELEGART=STORNO\r\n");
    EXPECT_FALSE(FileExists(job("SPL0005.1")));
    EXPECT_FALSE(FileExists(job("TXT0005.1"))) << "the side file goes with the delivered job";
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(entries(dir.file("MailSig")), std::vector<std::string>{"S2412345.pdf"});
  }
};

TEST_F(MailDispatchTest, JobsWithSideFileEndAsPdfAndTextCopyInTheirFolders) {
  struct Row {
    const char* belegart;
    const char* pdf;
    const char* txt;
  };
  const Row rows[] = {
      {"RECHNUNG", "MailSend/R2412345.pdf", "MailSend/R2412345.txt"},
      {"STORNO", "MailSig/S2412345.pdf", "MailSend/S2412345.txt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.belegart);
    const std::string sideText = std::string("NUMMER=12345/24\r\nBELEGART=") + r.belegart + "\r\n";
    WriteFile(job("TXT0005.1"), sideText);
    WriteFile(job("SPL0005.1"), "Rechnung Nr. 12345/24 f\x81r Herrn M\x81ller\r\n");
    ticks(6);
    const std::string pdf = dir.file(r.pdf);
    ASSERT_TRUE(FileExists(pdf)) << mainLog();
    std::string report;
    EXPECT_TRUE(QpdfCheck(pdf, &report)) << report;
    EXPECT_NE(PdfText(pdf).find("für Herrn Müller"), std::string::npos) << PdfText(pdf);
    EXPECT_EQ(ReadFile(dir.file(r.txt)), sideText);
    EXPECT_FALSE(FileExists(job("TXT0005.1")));
    EXPECT_FALSE(FileExists(job("SPL0005.1")));
    EXPECT_TRUE(listed().empty());
  }
  EXPECT_TRUE(entries(dir.file("PDFs")).empty()) << "nothing in the monthly folder";
}

TEST_F(MailDispatchTest, AJobWithoutSideFileGoesToTheMonthlyPdfs) {
  WriteFile(job("SPL0005.1"), "Lieferschein ohne Begleitdatei\r\n" + std::string(40, '-') + "\r\n");
  ticks(6);
  const std::string ddmmyy = FormatDateTime("ddmmyy", clock.now());
  const std::string pdf = dir.file("PDFs/D" + ddmmyy.substr(4, 2) + ddmmyy.substr(2, 2) + "001.pdf");
  ASSERT_TRUE(FileExists(pdf)) << mainLog();
  EXPECT_TRUE(QpdfCheck(pdf));
  EXPECT_NE(PdfText(pdf).find("Lieferschein ohne Begleitdatei"), std::string::npos);
  EXPECT_FALSE(FileExists(job("SPL0005.1")));
  EXPECT_TRUE(entries(dir.file("MailSend")).empty());
  EXPECT_TRUE(entries(dir.file("MailSig")).empty());
}

// The PDF fails for real: the folder it goes to is a regular file, or a
// file system without a free byte. Nothing of the job is lost meanwhile.
TEST_F(MailDispatchTest, AFailedPdfKeepsJobAndSideFileAndTheNextTurnAfterTheFaultDeliversIt) {
  struct Fault {
    const char* what;
    // Sets the fault up; returns false (with the reason) when this machine
    // cannot.
    std::function<bool(std::string*)> arrange;
    std::function<void()> clear;
  };
  std::unique_ptr<SmallTmpfs> disk;
  const std::string sig = dir.file("MailSig");
  const Fault faults[] = {
      {"folder replaced by a file",
       [&](std::string*) {
         fs::remove_all(sig);
         WriteFile(sig, "a regular file in the way");
         return true;
       },
       [&] {
         fs::remove(sig);
         fs::create_directory(sig);
       }},
      {"full disk",
       [&](std::string* why) {
         disk = std::make_unique<SmallTmpfs>(sig);
         if (!disk->mounted()) return *why = disk->why(), false;
         return disk->fill() > 0;
       },
       [&] { disk->drain(); }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    std::string why;
    if (!f.arrange(&why)) GTEST_SKIP() << why;
    const std::size_t failuresBefore = count("Fehler beim Lesen der Sourcedatei SPL0005.1 [SaveToPdf]");
    dropStorno();
    ticks(8);
    EXPECT_TRUE(FileExists(job("SPL0005.1"))) << mainLog();
    EXPECT_TRUE(FileExists(job("TXT0005.1"))) << "the side file is kept for the retry";
    EXPECT_EQ(listed(), std::vector<std::string>{"SPL0005.1"});
    EXPECT_FALSE(FileExists(dir.file("MailSig/S2412345.pdf")));
    EXPECT_TRUE(entries(dir.file("PDFs")).empty()) << "a failed mail PDF does not go elsewhere";
    EXPECT_GT(count("Fehler beim Lesen der Sourcedatei SPL0005.1 [SaveToPdf]"), failuresBefore) << mainLog();

    // The failure shows as an error for thirty ticks; the slot's first turn
    // after that delivers the job.
    f.clear();
    for (int i = 0; i < 60 && FileExists(job("SPL0005.1")); ++i) ticks(1);
    expectDelivered();
    if (disk) disk.reset();
    fs::remove_all(dir.file("MailSend"));
    fs::create_directory(dir.file("MailSend"));
    fs::remove_all(sig);
    fs::create_directory(sig);
  }
}

}  // namespace
}  // namespace dkx::test
