// E-mail delivery: mail names from side files, the text copy and the error
// rules for jobs without a usable side file, in real temporary folders. The
// whole e-mail path through the dispatcher is tested with the server.
#include "render/MailDelivery.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "render/PdfTestContext.h"

namespace dkx {
namespace {

using test::ReadFile;
using test::WriteFile;

class MailDeliveryTest : public ::testing::Test {
 protected:
  // The clock runs with the file system here: ages are measured against
  // file modification times.
  MailDeliveryTest() : ctx(DateTimeFromUnix(std::time(nullptr))) {}

  std::string side(const std::string& name = "TXT0005.1") const { return ctx.dir.file("DruJobs/" + name); }
  std::string mailSend(const std::string& name) const { return ctx.dir.file("MailSend/" + name); }

  test::PdfTestContext ctx;
};

TEST(SideFileTest, KeysAtLineStartLastOneWins) {
  SideFileValues v = ParseSideFile(
      "KUNDE=4711\r\nNUMMER=111\r\n NUMMER=falsch\r\nBELEGART=angebot\r\nNUMMER=12345/24\nBELEGART=Rechnung  ");
  EXPECT_EQ(v.Nummer, "12345/24");
  EXPECT_EQ(v.Belegart, "RECHNUNG  ");
  // 50 characters after the key at most.
  v = ParseSideFile("NUMMER=" + std::string(60, '7') + "\r\nBELEGART=" + std::string(55, 'x'));
  EXPECT_EQ(v.Nummer, std::string(50, '7'));
  EXPECT_EQ(v.Belegart, std::string(50, 'X'));
  v = ParseSideFile("nummer=1\r\nBELEGART=\r\n");
  EXPECT_EQ(v.Nummer, "");
  EXPECT_EQ(v.Belegart, "");
}

TEST(SideFileTest, NamesAndSafety) {
  EXPECT_EQ(SideFileName("SPL0005.1"), "TXT0005.1");
  EXPECT_EQ(SideFileName("ab"), "TXT");
  for (const char* bad : {"P..\\x00", "P/etc00", "Pa\\b00", "PC:00", "P1..200"}) EXPECT_FALSE(MailNameIsSafe(bad)) << bad;
  EXPECT_FALSE(MailNameIsSafe(std::string("P1\0" "2", 4)));
  for (const char* good : {"R2412345", "P4711.100", "A", "XZ000000"}) EXPECT_TRUE(MailNameIsSafe(good)) << good;
}

TEST_F(MailDeliveryTest, MailNamesFromBelegartAndNummer) {
  struct Row {
    std::string nummer;
    std::string belegart;
    std::string name;  // empty: none
  };
  const Row rows[] = {
      {"12345/24", "RECHNUNG", "R2412345"},
      {"12345/24", "storno", "S2412345"},
      {"00815/23", "Auftrag", "A2300815"},
      {"123", "Gutschrift", "G123"},         // characters 7-8 missing
      {"", "ANGEBOT", "A"},
      {"4711", "PAKET", "P471100"},
      {"4711", "XYZ", "XZ000000"},
      {"4711", "KA", ""},                     // two characters: no name
      {"..\\boot", "PAKET", ""},              // unsafe names are dropped
      {"a/b", "PAKET", ""},
      {"12345/24", "R/G", "R2412345"},        // letter kinds ignore the rest of Belegart
      {"1", "X//", ""},                       // "X" + "/" + "000000"
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.belegart + " " + r.nummer);
    WriteFile(side(), "NUMMER=" + r.nummer + "\r\nBELEGART=" + r.belegart + "\r\n");
    ctx.addJob("SPL0005.1", std::string(100, 'x'));
    EXPECT_EQ(CopyTxtFile(ctx.env(), 1, "SPL0005.1"), r.name);
    if (r.name.empty()) {
      // No name: the side file goes at once, the job stays, no copy.
      EXPECT_FALSE(std::filesystem::exists(side()));
      EXPECT_TRUE(ctx.deleted.empty());
    } else {
      // With a name the side file stays until the PDF is written.
      EXPECT_TRUE(std::filesystem::exists(side()));
      EXPECT_EQ(ReadFile(mailSend(r.name + ".txt")), "NUMMER=" + r.nummer + "\r\nBELEGART=" + r.belegart + "\r\n");
    }
    EXPECT_TRUE(ctx.logs.empty());
    std::filesystem::remove(side());
    ctx.jobs[1].clear();
  }
}

TEST_F(MailDeliveryTest, CountedNamesSkipExistingPdfs) {
  WriteFile(mailSend("P471100.pdf"), "x");
  WriteFile(mailSend("P471101.pdf"), "x");
  WriteFile(side(), "NUMMER=4711\r\nBELEGART=PAKET\r\n");
  EXPECT_EQ(CopyTxtFile(ctx.env(), 1, "SPL0005.1"), "P471102");

  WriteFile(mailSend("XZ000000.pdf"), "x");
  WriteFile(side(), "BELEGART=XYZ\r\n");
  EXPECT_EQ(CopyTxtFile(ctx.env(), 1, "SPL0005.1"), "XZ000001");

  // Letter kinds are not counted: a later job overwrites.
  WriteFile(mailSend("R2412345.pdf"), "x");
  WriteFile(side(), "NUMMER=12345/24\r\nBELEGART=RECHNUNG\r\n");
  EXPECT_EQ(CopyTxtFile(ctx.env(), 1, "SPL0005.1"), "R2412345");

  // Counting that would turn "." into "/" drops the name.
  WriteFile(mailSend("P4.900.pdf"), "x");
  for (int i = 1; i <= 99; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "P4.9%02d.pdf", i);
    WriteFile(mailSend(n), "x");
  }
  WriteFile(side(), "NUMMER=4.9\r\nBELEGART=PAKET\r\n");
  EXPECT_EQ(CopyTxtFile(ctx.env(), 1, "SPL0005.1"), "");
  EXPECT_FALSE(std::filesystem::exists(ctx.dir.file("MailSend/P4")));
}

TEST_F(MailDeliveryTest, TextCopyIsCutTranslatedAndEndedWithCrLf) {
  // A side file of the host: DOS bytes, LF or CR LF line ends, a long line,
  // found ignoring case.
  std::string dos = "NUMMER=12345/24\nBELEGART=RECHNUNG\r\nGr\x94\xE1" "e: " + std::string(300, 'z') + "\n\nEnde";
  WriteFile(side("txt0005.1"), dos);
  EXPECT_EQ(CopyTxtFile(ctx.env(), 1, "spl0005.1"), "R2412345");
  std::string line3 = "Gr\xF6\xDF" "e: " + std::string(255 - 7, 'z');
  EXPECT_EQ(ReadFile(mailSend("R2412345.txt")),
            "NUMMER=12345/24\r\nBELEGART=RECHNUNG\r\n" + line3 + "\r\n\r\nEnde\r\n");
  DeleteSideFile(ctx.env(), "spl0005.1");
  EXPECT_FALSE(std::filesystem::exists(side("txt0005.1")));
}

TEST_F(MailDeliveryTest, WithoutSideFileAgeAndSizeDecide) {
  struct Row {
    const char* what;
    std::size_t bytes;
    double ageSeconds;
    bool first;          // job is first in the slot's list
    std::string result;
    bool deleted;
  };
  const Row rows[] = {
      {"2 KB job goes to PDFs", 2048, 1, true, "?", false},
      {"18 bytes go to PDFs", 18, 1, true, "?", false},
      {"small old job is deleted", 10, 30, true, "", true},
      {"small old job not first stays", 10, 30, false, "", false},
      {"small young job waits", 10, 10, true, "", false},
      {"16 bytes wait", 16, 30, true, "", false},
      {"17 bytes wait", 17, 1, true, "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ctx.logs.clear();
    ctx.debugLogs.clear();
    ctx.deleted.clear();
    ctx.jobs[1].clear();
    if (!r.first) ctx.addJob("SPL0001.1", "anderer Job, der zuerst kam");
    const std::string job = ctx.addJob("SPL0005.1", std::string(r.bytes, 'x'));
    test::SetFileAge(job, r.ageSeconds);
    EXPECT_EQ(CopyTxtFile(ctx.env(), 1, "SPL0005.1"), r.result);
    EXPECT_EQ(ctx.logs, std::vector<std::string>{"Fehler bei CopyTxtFile für SPL0005.1: File not found"});
    EXPECT_EQ(!ctx.deleted.empty(), r.deleted);
    EXPECT_EQ(std::filesystem::exists(job), !r.deleted);
    EXPECT_EQ(ctx.hasDebugLog("SPLDatei SPL0005.1 gelöscht"), r.deleted);
    std::filesystem::remove(job);
    std::filesystem::remove(ctx.dir.file("DruJobs/SPL0001.1"));
  }
}

TEST_F(MailDeliveryTest, FailedTextCopyKeepsTheNameOrSendsBigJobsToPdfs) {
  std::filesystem::remove_all(ctx.dir.file("MailSend"));
  WriteFile(side(), "NUMMER=12345/24\r\nBELEGART=RECHNUNG\r\n");
  ctx.addJob("SPL0005.1", std::string(10, 'x'));
  EXPECT_EQ(CopyTxtFile(ctx.env(), 1, "SPL0005.1"), "R2412345");
  ASSERT_EQ(ctx.logs.size(), 1u);
  EXPECT_EQ(ctx.logs[0].rfind("Fehler bei CopyTxtFile für SPL0005.1: ", 0), 0u);
  WriteFile(ctx.dir.file("DruJobs/SPL0005.1"), std::string(100, 'x'));
  EXPECT_EQ(CopyTxtFile(ctx.env(), 1, "SPL0005.1"), "?");
  EXPECT_TRUE(std::filesystem::exists(side()));
}

}  // namespace
}  // namespace dkx
