// Job and side files placed by other parties: the host writes as its own
// user, anyone who may write the job folder can put a link, FIFO or folder
// under a job's name, and a folder may refuse removals. Real files, links
// and FIFOs; rights are taken from the test process (WithoutFileRights) so
// that the kernel checks permissions as for a plain service user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf/PdfProbe.h"
#include "server/ServerFixture.h"
#include "support/WithoutFileRights.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "KENNWORT-0815-NUR-FUER-DEN-SERVER";

class PlacedJobsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    start(std::string("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nND-2=KORVAL Email-Versand\r\n") +
          "Geheimnis=" + kSecret + "\r\n");
  }
  static std::string jobText(const std::string& title) {
    return title + "\r\nPosition 1 " + std::string(40, '.') + "\r\n";
  }
  // Occurrences of text among the main log's lines.
  int logCount(const std::string& text) const {
    const auto lines = logLines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  std::vector<std::string> pdfs() const {
    std::vector<std::string> out;
    if (!fs::is_directory(dir.file("PDFs"))) return out;
    for (const auto& e : fs::directory_iterator(dir.file("PDFs")))
      if (e.path().extension() == ".pdf") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Text of all PDFs, each checked by qpdf.
  std::string pdfText() const {
    std::string all;
    for (const std::string& p : pdfs()) {
      std::string report;
      EXPECT_TRUE(QpdfCheck(p, &report)) << report;
      all += PdfText(p);
    }
    return all;
  }
  // A job that belongs to another user, readable by all (umask 022).
  void writeOthersJob(const std::string& name, const std::string& text, mode_t mode = 0644) {
    WriteFile(job(name), text);
    ASSERT_EQ(::chown(job(name).c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(::chmod(job(name).c_str(), mode), 0);
  }
  void scans(int n, int count) {
    for (int i = 0; i < count; ++i) {
      clock.advanceMs(500);
      server->jobFolder().scan(n);
    }
  }
};

TEST_F(PlacedJobsTest, NamesThatAreNoRegularFilesAreNeitherListedNorTouchedAndLoggedOnce) {
  ASSERT_EQ(::symlink("../KOR_DKX.INI", job("SPL0001.1").c_str()), 0);
  ASSERT_EQ(::mkfifo(job("SPL0002.1").c_str(), 0666), 0);
  fs::create_directory(job("SPL0003.1"));
  ASSERT_EQ(::symlink("../fehlt", job("SPL0004.1").c_str()), 0);
  ASSERT_EQ(::symlink("..", job("SPL0005.1").c_str()), 0);
  ASSERT_EQ(::symlink("../KOR_DKX.INI", job("TXT0006.1").c_str()), 0);
  WriteFile(job("SPL0009.1"), jobText("Echter Auftrag"));
  const std::vector<std::string> placed{"SPL0001.1", "SPL0002.1", "SPL0003.1", "SPL0004.1", "SPL0005.1", "TXT0006.1"};
  // Old enough for every clean-up pass.
  struct timespec old[2] = {{0, UTIME_NOW}, {0, 0}};
  old[1].tv_sec = ::time(nullptr) - 3600;
  for (const std::string& name : placed) ASSERT_EQ(::utimensat(AT_FDCWD, job(name).c_str(), old, AT_SYMLINK_NOFOLLOW), 0);

  scans(1, 10);
  EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0009.1"});
  for (const std::string& name : placed) {
    SCOPED_TRACE(name);
    struct stat st {};
    EXPECT_EQ(::lstat(job(name).c_str(), &st), 0) << "left where it is";
    EXPECT_EQ(logCount("Keine reguläre Datei, nicht gedruckt: " + name + " [Verteile_DruJob]"), 1) << mainLog();
  }
  EXPECT_EQ(mainLog().find(kSecret), std::string::npos);
}

TEST_F(PlacedJobsTest, AJobSwappedForALinkAfterItWasListedIsNeverReadThroughTheLink) {
  WriteFile(job("SPL0001.1"), jobText("Rechnung 1"));
  scans(1, 2);
  ASSERT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
  ASSERT_EQ(::unlink(job("SPL0001.1").c_str()), 0);
  ASSERT_EQ(::symlink("../KOR_DKX.INI", job("SPL0001.1").c_str()), 0);
  ticks(30);
  EXPECT_TRUE(logHas("Fehler #" + std::to_string(ELOOP) + " beim Öffnen von SPL0001.1")) << mainLog();
  EXPECT_EQ(pdfText().find(kSecret), std::string::npos);
  EXPECT_TRUE(FileExists(dir.file("KOR_DKX.INI")));
}

TEST_F(PlacedJobsTest, ThePortSendsNothingThroughALinkOrAFifo) {
  start("[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\nGeheimnis=" + std::string(kSecret) +
        "\r\n[Ports]\r\nLPT3=" + dir.file("lpt3") + "\r\n");
  WriteFile(dir.file("lpt3"), "");
  ASSERT_EQ(::symlink("../KOR_DKX.INI", job("SPL0001.1").c_str()), 0);
  ASSERT_EQ(::mkfifo(job("SPL0002.1").c_str(), 0666), 0);
  for (const char* name : {"SPL0001.1", "SPL0002.1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(server->portOutput().send(1, name, "LPT3"), PortOutput::Result::JobUnreadable);
  }
  EXPECT_EQ(ReadFile(dir.file("lpt3")), "");
  EXPECT_TRUE(logHas("Fehler #" + std::to_string(ELOOP) + " beim Öffnen von SPL0001.1 [PrintFile_DOS]"));
  EXPECT_TRUE(logHas("Fehler #" + std::to_string(EINVAL) + " beim Öffnen von SPL0002.1 [PrintFile_DOS]"));
}

TEST_F(PlacedJobsTest, AJobOfAnotherUserIsListedAndPrintedWithReadPermissionOnly) {
  writeOthersJob("SPL0001.1", jobText("Rechnung vom Host"));
  // Without a side file an e-mail job of 18 bytes or more goes to the PDF
  // folder; its size is read-only too.
  writeOthersJob("SPL0002.2", jobText("Brief ohne Begleitdatei"));
  SetFileAge(job("SPL0002.2"), 60);
  WithoutFileRights plainUser;
  if (!plainUser.active()) GTEST_SKIP() << "needs root to give up the rights";
  scans(1, 2);
  scans(2, 2);
  EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"}) << mainLog();
  EXPECT_EQ(server->slot(2).jobs, std::vector<std::string>{"SPL0002.2"}) << mainLog();
  ticks(40);
  EXPECT_FALSE(FileExists(job("SPL0001.1"))) << mainLog();
  EXPECT_FALSE(FileExists(job("SPL0002.2"))) << mainLog();
  const std::string text = pdfText();
  EXPECT_NE(text.find("Rechnung vom Host"), std::string::npos) << text;
  EXPECT_NE(text.find("Brief ohne Begleitdatei"), std::string::npos) << text << mainLog();
  EXPECT_FALSE(logHas("Lesen der Dateigröße unmöglich"));
}

TEST_F(PlacedJobsTest, AnUnreadableJobShowsInItsSlotAndIsLoggedOnceAMinuteWithACount) {
  writeOthersJob("SPL0002.1", jobText("Gesperrt"), 0000);
  WriteFile(job("SPL0001.1"), jobText("Lesbar"));
  const std::string line = "  Lesen der Dateigröße unmöglich: SPL0002.1 #" + std::to_string(EACCES) + " [Verteile_DruJob]";
  {
    WithoutFileRights plainUser;
    if (!plainUser.active()) GTEST_SKIP() << "needs root to give up the rights";
    ticks(10);
    EXPECT_EQ(logCount(line), 1) << mainLog();
    EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"}) << "the others go on";
    EXPECT_EQ(server->slot(1).statusText, "DruJob SPL0002.1 nicht lesbar");
    // A minute after the line was written it comes again, with the count of
    // the scans that met the file since (nine held back and this one).
    clock.advanceSeconds(60);
    ticks(1);
    const auto lines = logLines();
    ASSERT_EQ(logCount(line), 2) << mainLog();
    const std::string last = *std::find_if(lines.rbegin(), lines.rend(),
                                           [&](const std::string& l) { return l.find(line) != std::string::npos; });
    EXPECT_NE(last.find(" (10-mal seit "), std::string::npos) << last;
  }
  // Readable again: listed, and the slot says nothing more of it.
  ASSERT_EQ(::chmod(job("SPL0002.1").c_str(), 0644), 0);
  {
    WithoutFileRights plainUser;
    ticks(2);
  }
  EXPECT_NE(std::find(server->slot(1).jobs.begin(), server->slot(1).jobs.end(), "SPL0002.1"), server->slot(1).jobs.end())
      << mainLog();
  EXPECT_NE(server->slot(1).statusText, "DruJob SPL0002.1 nicht lesbar");
}

TEST_F(PlacedJobsTest, AFolderThatRefusesRemovalsHoldsItsJobsInsteadOfPrintingThemAgainAndAgain) {
  WriteFile(job("SPL0001.1"), jobText("Nur einmal drucken"));
  ASSERT_EQ(::chmod(dir.file("DruJobs").c_str(), 0555), 0);
  {
    WithoutFileRights plainUser;
    if (!plainUser.active()) {
      ::chmod(dir.file("DruJobs").c_str(), 0755);
      GTEST_SKIP() << "needs root to give up the rights";
    }
    ticks(40);
    EXPECT_TRUE(server->slot(1).jobs.empty());
    EXPECT_TRUE(pdfs().empty()) << mainLog();
    EXPECT_EQ(logCount("Jobordner " + dir.file("DruJobs") + " erlaubt kein Löschen (#" + std::to_string(EACCES) + ")"),
              1)
        << mainLog();
    EXPECT_EQ(server->slot(1).statusText, "Jobordner: Löschen nicht erlaubt");
  }
  ASSERT_EQ(::chmod(dir.file("DruJobs").c_str(), 0755), 0);
  {
    WithoutFileRights plainUser;
    ticks(10);
  }
  EXPECT_FALSE(FileExists(job("SPL0001.1")));
  EXPECT_EQ(pdfs().size(), 1u) << mainLog();
  EXPECT_EQ(server->slot(1).statusText, "warte auf Druckjob");
}

TEST_F(PlacedJobsTest, JobsForASlotWithoutPrinterAreCountedAndLoggedOnce) {
  writeJob("SPL0001.3");
  writeJob("SPL0002.3");
  writeJob("SPL0003.3", 10);  // too short to be a job
  ASSERT_EQ(::symlink("../KOR_DKX.INI", job("SPL0004.3").c_str()), 0);
  ticks(5);
  EXPECT_EQ(server->slot(3).state, SlotState::NotUsed);
  EXPECT_EQ(server->slot(3).jobsWithoutPrinter, 2u);
  EXPECT_EQ(logCount("Druckjobs warten, aber kein nutzbarer Drucker gewählt [ND3]"), 1) << mainLog();
  // Once it has a printer the jobs are its list.
  server->choosePrinter(3, kPdfPrinter);
  ticks(2);
  EXPECT_EQ(server->slot(3).jobsWithoutPrinter, 0u);
  EXPECT_EQ(server->slot(3).jobs, (std::vector<std::string>{"SPL0001.3", "SPL0002.3"}));
}

}  // namespace
}  // namespace dkx::test
