// The Qt print service against a real, private CUPS scheduler: what a
// document sends is captured at a loopback "printer" and read back with
// qpdf, pdfinfo and pdftotext.
#include "platform/qt/QtPrintService.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

#include "support/CupsFixture.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using namespace std::chrono_literals;
using test::CupsFixture;

constexpr const char* kRawQueue = "DKX_Raw";
constexpr const char* kA5Queue = "DKX_A5";

// The scheduler with its two queues and the GUI application Qt printing
// needs, set up once per process: CUPS_SERVER before the first use of Qt
// printing, QT_QPA_PLATFORM before the application. nullptr when the test
// must end (failed, or skipped without a scheduler).
CupsFixture* Printing() {
  static bool queuesAdded = false;
  static std::string queueError;
  CupsFixture* cups = test::RequireCups();
  if (cups && !queuesAdded && queueError.empty()) {
    try {
      cups->addQueue(kRawQueue);
      cups->addQueue(kA5Queue, CupsFixture::PdfPassThroughPpd());
      cups->setDefault(kRawQueue);
      queuesAdded = true;
    } catch (const std::exception& ex) {
      queueError = ex.what();
    }
  }
  if (!QCoreApplication::instance()) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_platform";
    static char* argv[] = {name, nullptr};
    // A static object, not a pointer made earlier: it is then destroyed
    // before the Qt globals its constructor created.
    static QGuiApplication app(argc, argv);
  }
  if (!cups) return nullptr;
  if (!queuesAdded) {
    ADD_FAILURE() << "the scheduler runs but its test queues could not be added: " << queueError;
    return nullptr;
  }
  return cups;
}

#define REQUIRE_CUPS(cups)        \
  CupsFixture* cups = Printing(); \
  if (!cups) return

int IndexOf(const std::vector<std::string>& list, const std::string& name) {
  auto it = std::find(list.begin(), list.end(), name);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Checks a captured job as a PDF and returns its text (pdftotext).
std::string PdfText(const std::string& bytes, std::string* info = nullptr) {
  test::TempDir dir;
  test::WriteFile(dir.file("job.pdf"), bytes);
  std::string out;
  EXPECT_EQ(test::RunCommand("qpdf --check " + dir.file("job.pdf"), &out), 0) << out;
  if (info) test::RunCommand("pdfinfo " + dir.file("job.pdf"), info);
  EXPECT_EQ(test::RunCommand("pdftotext -layout " + dir.file("job.pdf") + " -", &out), 0);
  return out;
}

// Prints one page with the given text through the service.
void PrintText(QtPrintService& ps, const std::string& title, const std::vector<std::string>& pages) {
  ps.setTitle(title);
  ps.beginDoc();
  ASSERT_TRUE(ps.printing());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) ps.newPage();
    Canvas& c = ps.canvas();
    LogFont f;
    f.height = 60;
    c.setFont(f);
    c.textOut(100, -100, pages[i]);
  }
  ps.endDoc();
}

TEST(QtPrintService, ListsTheSchedulersQueuesAndSelectsItsDefault) {
  REQUIRE_CUPS(cups);
  QtPrintService ps;
  const std::vector<std::string> list = ps.printers();
  EXPECT_GE(IndexOf(list, kRawQueue), 0);
  EXPECT_GE(IndexOf(list, kA5Queue), 0);
  // Taken once per run: a queue added later shows in a new service only.
  cups->addQueue("DKX_Later");
  EXPECT_EQ(IndexOf(ps.printers(), "DKX_Later"), -1);
  EXPECT_EQ(ps.printers(), list);
  QtPrintService fresh;
  EXPECT_GE(IndexOf(fresh.printers(), "DKX_Later"), 0) << "the scheduler lists the new queue";
  EXPECT_EQ(ps.currentPrinter(), "");
  ps.selectPrinter(-1);
  EXPECT_EQ(ps.currentPrinter(), kRawQueue);
  ps.selectPrinter(IndexOf(list, kA5Queue));
  EXPECT_EQ(ps.currentPrinter(), kA5Queue);
  ps.selectPrinter(IndexOf(list, kRawQueue));
  EXPECT_TRUE(ps.paperTrays().empty()) << "a raw queue has no trays";
  // Another printer's trays, asked for by name, leave the current one.
  const std::vector<PaperTray> a5Trays{{"Oberes Fach", 1}, {"Unteres Fach", 2}, {"Grossraumfach mit 2000 B", 3}};
  EXPECT_EQ(ps.paperTraysOf(kA5Queue), a5Trays);
  EXPECT_TRUE(ps.paperTraysOf(kRawQueue).empty());
  EXPECT_TRUE(ps.paperTraysOf("DKX_Gibt_Es_Nicht").empty());
  EXPECT_EQ(ps.currentPrinter(), kRawQueue);
  EXPECT_TRUE(ps.paperTrays().empty());
  // Without a current printer too.
  EXPECT_EQ(QtPrintService().paperTraysOf(kA5Queue), a5Trays);
}

TEST(QtPrintService, PrintableSizeAndDefaultsComeFromTheQueue) {
  REQUIRE_CUPS(cups);
  QtPrintService ps;
  ps.selectPrinter(IndexOf(ps.printers(), kA5Queue));
  ps.resetToDefaults();
  // A5 with the PPD's printable area of 384 x 523 points.
  EXPECT_EQ(ps.printableWidthMm(), 135);
  EXPECT_EQ(ps.printableHeightMm(), 185);
  EXPECT_EQ(ps.copies(), std::optional<int>(1));
  EXPECT_EQ(ps.paperTrays(), (std::vector<PaperTray>{{"Oberes Fach", 1}, {"Unteres Fach", 2}, {"Grossraumfach mit 2000 B", 3}}));

  // What is printed on it is laid out on the queue's paper.
  const int before = cups->capturedJobs(kA5Queue);
  PrintText(ps, "KORVAL-A5", {"Auf A5"});
  auto job = cups->waitForJob(kA5Queue, before + 1, 60s);
  ASSERT_TRUE(job);
  std::string info;
  EXPECT_NE(PdfText(*job, &info).find("Auf A5"), std::string::npos);
  EXPECT_NE(info.find("(A5)"), std::string::npos) << info;
  EXPECT_EQ(ps.printableHeightMm(), 185) << "unchanged by printing";
}

TEST(QtPrintService, DocumentArrivesAtThePrinterAsPdfWithTitleAndPages) {
  REQUIRE_CUPS(cups);
  QtPrintService ps;
  ps.selectPrinter(IndexOf(ps.printers(), kRawQueue));
  const int before = cups->capturedJobs(kRawQueue);
  PrintText(ps, "KORVAL-SPL0001.1", {"Drukkomat Seite eins", "Seite zwei"});
  EXPECT_FALSE(ps.printing());
  auto job = cups->waitForJob(kRawQueue, before + 1, 60s);
  ASSERT_TRUE(job) << "no job arrived at the loopback printer";
  std::string info;
  std::string text = PdfText(*job, &info);
  EXPECT_NE(text.find("Drukkomat Seite eins"), std::string::npos) << text;
  EXPECT_NE(text.find("Seite zwei"), std::string::npos) << text;
  EXPECT_NE(info.find("KORVAL-SPL0001.1"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
}

TEST(QtPrintService, AbortedDocumentPrintsNothing) {
  REQUIRE_CUPS(cups);
  QtPrintService ps;
  ps.selectPrinter(IndexOf(ps.printers(), kRawQueue));
  const int before = cups->capturedJobs(kRawQueue);
  ps.setTitle("KORVAL-abgebrochen");
  ps.beginDoc();
  ps.canvas().textOut(100, -100, "ABGEBROCHEN");
  ps.abortDoc();
  EXPECT_FALSE(ps.printing());
  EXPECT_THROW(ps.canvas(), PrintError);
  // A document printed afterwards is the next and only job to arrive.
  PrintText(ps, "KORVAL-danach", {"Danach gedruckt"});
  auto job = cups->waitForJob(kRawQueue, before + 1, 60s);
  ASSERT_TRUE(job);
  std::string text = PdfText(*job);
  EXPECT_NE(text.find("Danach gedruckt"), std::string::npos) << text;
  EXPECT_EQ(text.find("ABGEBROCHEN"), std::string::npos) << text;
  EXPECT_TRUE(cups->waitUntilIdle(30s));
  EXPECT_FALSE(cups->waitForJob(kRawQueue, before + 2, 2s)) << "the aborted document reached the printer";
}

TEST(QtPrintService, RefusesOutOfOrderCallsAndLeavesNoDocumentOpen) {
  REQUIRE_CUPS(cups);
  QtPrintService ps;
  EXPECT_THROW(ps.beginDoc(), PrintError) << "no printer selected";
  EXPECT_FALSE(ps.printing());
  EXPECT_THROW(ps.newPage(), PrintError);
  EXPECT_THROW(ps.endDoc(), PrintError);
  EXPECT_NO_THROW(ps.abortDoc());
  ps.selectPrinter(IndexOf(ps.printers(), kRawQueue));
  ps.beginDoc();
  EXPECT_THROW(ps.beginDoc(), PrintError);
  EXPECT_THROW(ps.selectPrinter(-1), PrintError) << "no change of printer during a document";
  EXPECT_TRUE(ps.printing());
  ps.abortDoc();
  EXPECT_FALSE(ps.printing());
}

// The scheduler goes away while a document is open, or before one is
// begun: ending the document fails with a PrintError (nothing was handed
// over), no document stays open, and once the scheduler is back the next
// document arrives as the only new job.
TEST(QtPrintService, SchedulerGoneFailsTheDocumentAndPrintingResumesWhenItIsBack) {
  REQUIRE_CUPS(cups);
  QtPrintService ps;
  ps.selectPrinter(IndexOf(ps.printers(), kRawQueue));
  const int before = cups->capturedJobs(kRawQueue);
  test::SchedulerRestart restart{cups};

  ps.setTitle("KORVAL-verloren");
  ps.beginDoc();
  ps.canvas().textOut(100, -100, "VERLOREN WAEHREND");
  cups->stopScheduler();
  EXPECT_THROW(ps.endDoc(), PrintError);
  EXPECT_FALSE(ps.printing());

  ps.setTitle("KORVAL-vorher");
  ps.beginDoc();
  ps.canvas().textOut(100, -100, "VERLOREN VORHER");
  EXPECT_THROW(ps.endDoc(), PrintError);
  EXPECT_FALSE(ps.printing());

  cups->restartScheduler();
  PrintText(ps, "KORVAL-wieder", {"Wieder da"});
  auto job = cups->waitForJob(kRawQueue, before + 1, 60s);
  ASSERT_TRUE(job) << "nothing arrived after the scheduler came back";
  const std::string text = PdfText(*job);
  EXPECT_NE(text.find("Wieder da"), std::string::npos) << text;
  EXPECT_EQ(text.find("VERLOREN"), std::string::npos) << text;
  EXPECT_TRUE(cups->waitUntilIdle(30s));
  EXPECT_FALSE(cups->waitForJob(kRawQueue, before + 2, 2s)) << "a failed document reached the printer";
}

// Runs last in this file: it removes the scheduler's default printer.
TEST(QtPrintService, ZzNoDefaultPrinterIsAnError) {
  REQUIRE_CUPS(cups);
  cups->clearDefault();
  QtPrintService ps;
  EXPECT_THROW(ps.selectPrinter(-1), PrintError);
  EXPECT_EQ(ps.currentPrinter(), "");
  EXPECT_THROW(ps.printableWidthMm(), PrintError);
  ps.selectPrinter(IndexOf(ps.printers(), kA5Queue));
  EXPECT_EQ(ps.currentPrinter(), kA5Queue) << "a printer chosen by name needs no default";
  cups->setDefault(kRawQueue);
}

}  // namespace
}  // namespace dkx
