// The printer path end to end: the real headless server prints through the
// private CUPS scheduler to a loopback printer that captures what it gets.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/CupsFixture.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

using namespace std::chrono_literals;

std::string PdfText(const TempDir& dir, const std::string& pdf, int* pages) {
  WriteFile(dir.file("captured.pdf"), pdf);
  std::string info;
  EXPECT_EQ(RunCommand("qpdf --check '" + dir.file("captured.pdf") + "'", &info), 0) << info;
  RunCommand("pdfinfo '" + dir.file("captured.pdf") + "'", &info);
  auto p = info.find("Pages:");
  *pages = p == std::string::npos ? 0 : std::stoi(info.substr(p + 6));
  std::string text;
  RunCommand("pdftotext -enc UTF-8 '" + dir.file("captured.pdf") + "' -", &text);
  return text;
}

TEST(PrinterPath, ATwoPageJobWithUmlautsReachesThePrinterAndAnEmptyJobIsAborted) {
  CupsFixture* cups = RequireCups();
  if (!cups) return;
  cups->addQueue("E2E_Laser");
  cups->setDefault("E2E_Laser");

  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=E2E_Laser\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  // CP850: 0x84 ä, 0x94 ö, 0x81 ü, 0x8E Ä, 0x99 Ö, 0x9A Ü.
  const std::string job = std::string("Rechnung 4711 f\x81r Herrn M\x81ller\r\n") +
                          "Gr\x94\xdf" "e und \x84hnliches\r\n" + "\x1b\xff" "F\x01" "\r\n" +
                          "Seite zwei: \x8e\x99\x9a\r\n";
  WriteFile(dir.file("DruJobs/SPL0001.1"), job);
  // Nothing but line ends and a shade: long enough to be a job, nothing drawn.
  WriteFile(dir.file("DruJobs/SPL0002.1"), std::string(50, '\n'));

  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, {{"CUPS_SERVER", cups->socketPath()}});
  auto pdf = cups->waitForJob("E2E_Laser", 1, 45s);
  ASSERT_TRUE(pdf.has_value()) << server.stderrText();
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0002.1")); }, 15000));
  EXPECT_EQ(server.stop(), 0);

  int pages = 0;
  std::string text = PdfText(dir, *pdf, &pages);
  EXPECT_EQ(pages, 2);
  EXPECT_NE(text.find("Rechnung 4711 für Herrn Müller"), std::string::npos) << text;
  EXPECT_NE(text.find("und ähnliches"), std::string::npos) << text;
  EXPECT_NE(text.find("Seite zwei: ÄÖÜ"), std::string::npos) << text;

  EXPECT_FALSE(FileExists(dir.file("DruJobs/SPL0001.1")));
  std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_NE(log.find("EndDoc ND1: SPL0001.1"), std::string::npos) << log;
  EXPECT_NE(log.find("Abort ND1: SPL0002.1 [StartDrucker/normal]"), std::string::npos) << log;
  // The aborted document never reaches the printer.
  ASSERT_TRUE(cups->waitUntilIdle(30s)) << "the scheduler still holds a job";
  EXPECT_FALSE(cups->waitForJob("E2E_Laser", 2, 2s)) << "a second document reached the printer";
  EXPECT_EQ(cups->capturedJobs("E2E_Laser"), 1);
}

// The scheduler goes away after the server has started: the print request
// fails, is logged and the job kept; once the scheduler is back the server
// prints it and deletes it, once.
TEST(PrinterPath, AJobPrintedWhileTheSchedulerIsGoneIsKeptAndPrintedOnceItIsBack) {
  CupsFixture* cups = RequireCups();
  if (!cups) return;
  cups->addQueue("E2E_Weg");
  SchedulerRestart restart{cups};

  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=E2E_Weg\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, {{"CUPS_SERVER", cups->socketPath()}});
  // Depending on where the print request meets the missing scheduler: the
  // page size of the slot's printer cannot be read, or the document cannot
  // be handed over.
  const std::string failure = "Fehler beim Ausdruck Drucker #1 [CMPRINT]";
  const std::string failureAtEnd = "Fehler beim Ausdruck von ND1: SPL0001.1 [StartDrucker/normal]";
  auto log = [&] { return FileExists(dir.file("KOR_DKX.LOG")) ? ReadFile(dir.file("KOR_DKX.LOG")) : std::string(); };
  // Start-up has listed the printers and read the slots' page sizes.
  ASSERT_TRUE(WaitFor([&] { return log().find("Prüfe Status [ND8]") != std::string::npos; }, 15000))
      << server.stderrText();
  ASSERT_NE(log().find("Status gesetzt auf warte auf Druckjob [ND1]"), std::string::npos) << log();

  cups->stopScheduler();
  WriteFile(dir.file("DruJobs/SPL0001.1"), "Rechnung 815 ohne Drucker\r\n" + std::string(40, '-') + "\r\n");
  ASSERT_TRUE(WaitFor([&] {
    const std::string text = log();
    return text.find(failure) != std::string::npos || text.find(failureAtEnd) != std::string::npos;
  }, 60000)) << log();
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1"))) << "the job is kept";
  EXPECT_TRUE(server.running());

  cups->restartScheduler();
  auto pdf = cups->waitForJob("E2E_Weg", 1, 60s);
  ASSERT_TRUE(pdf.has_value()) << log();
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 15000)) << log();
  EXPECT_EQ(server.stop(), 0) << server.stderrText();

  int pages = 0;
  const std::string text = PdfText(dir, *pdf, &pages);
  EXPECT_EQ(pages, 1);
  EXPECT_NE(text.find("Rechnung 815 ohne Drucker"), std::string::npos) << text;
  ASSERT_TRUE(cups->waitUntilIdle(30s));
  EXPECT_FALSE(cups->waitForJob("E2E_Weg", 2, 2s)) << "printed twice";
}

}  // namespace
}  // namespace dkx::test
