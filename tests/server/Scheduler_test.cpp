// Scheduler and dispatch: round robin, start-up delay, pause, the output
// paths and their failures, with fake ports and real files.
#include <algorithm>

#include "server/ServerFixture.h"

namespace dkx::test {
namespace {

class SchedulerTest : public ServerTest {
 protected:
  // Slots on the PDF printer whose rendering is recorded instead of done.
  void startPdfSlots(const std::vector<int>& slots) {
    std::string ini = "[Konfiguration-1]\r\n";
    for (int n : slots) ini += "ND-" + std::to_string(n) + "=KORVAL PDF-Drucker\r\n";
    start(ini);
    recordPdf();
  }
  void recordPdf() {
    form->saveToPdf = [this](int n, const std::string& datei, const std::string& pdfName) {
      printed.push_back(std::to_string(n) + ":" + datei + ":" + pdfName);
      return true;
    };
  }
  std::vector<std::string> printed;
};

TEST_F(SchedulerTest, RoundRobinAlternatesBetweenSlotsWithJobs) {
  startPdfSlots({2, 5});
  for (const char* j : {"SPL0001.2", "SPL0002.2", "SPL0003.2", "SPL0001.5", "SPL0002.5"}) writeJob(j);
  form->WaitingTime = 0;
  ticks(12);
  std::vector<std::string> expected = {"2:SPL0001.2:?.pdf", "5:SPL0001.5:?.pdf", "2:SPL0002.2:?.pdf",
                                       "5:SPL0002.5:?.pdf", "2:SPL0003.2:?.pdf"};
  EXPECT_EQ(printed, expected);
  EXPECT_FALSE(FileExists(job("SPL0003.2")));
  EXPECT_EQ(form->ND[2].Status, ndWaiting);
}

TEST_F(SchedulerTest, NothingStartsDuringTheStartUpDelayButJobsAreListed) {
  startPdfSlots({1});
  writeJob("SPL0001.1");
  ticks(24);
  EXPECT_TRUE(printed.empty());
  ASSERT_EQ(form->ND[1].DruJobs.size(), 1u);
  ticks(1);
  EXPECT_EQ(printed.size(), 1u);
}

TEST_F(SchedulerTest, TitleCountsDownThenRunsDots) {
  startPdfSlots({1});
  std::vector<std::string> titles;
  for (int i = 0; i < 36; ++i) {
    ticks(1);
    titles.push_back(form->Caption);
  }
  const std::string base = kBaseTitle;
  EXPECT_EQ(titles[0], base + "(12)");
  EXPECT_EQ(titles[1], base + "(12)");
  EXPECT_EQ(titles[2], base + "(11)");
  EXPECT_EQ(titles[23], base + "(1)");
  EXPECT_EQ(titles[24], base);  // the 25th tick
  EXPECT_EQ(titles[25], base + ".");
  EXPECT_EQ(titles[32], base + "........");
  EXPECT_EQ(titles[33], base);
  EXPECT_EQ(titles[34], base + ".");
}

TEST_F(SchedulerTest, APausedSlotListsButPrintsUntilReleased) {
  startPdfSlots({1});
  form->WaitingTime = 0;
  form->DruPauseClick(1, true);
  EXPECT_EQ(form->ND[1].Status, ndStoped);
  EXPECT_EQ(form->ND[1].StatusText, "angehalten");
  writeJob("SPL0001.1");
  ticks(4);
  EXPECT_EQ(form->ND[1].DruJobs.size(), 1u);
  EXPECT_TRUE(printed.empty());
  form->DruPauseClick(1, false);
  ticks(1);
  EXPECT_EQ(printed.size(), 1u);
}

TEST_F(SchedulerTest, APauseClickWhilePrintingIsEvaluatedWhenTheRequestEnds) {
  startPdfSlots({1});
  form->WaitingTime = 0;
  writeJob("SPL0001.1");
  writeJob("SPL0002.1");
  form->saveToPdf = [this](int n, const std::string& datei, const std::string&) {
    // The user pauses the slot while its job renders.
    form->DruPauseClick(n, true);
    EXPECT_EQ(form->ND[n].Status, ndPrinting);
    printed.push_back(datei);
    return true;
  };
  ticks(6);
  EXPECT_EQ(printed, std::vector<std::string>{"SPL0001.1"});
  EXPECT_EQ(form->ND[1].Status, ndStoped);
}

TEST_F(SchedulerTest, AFailedPdfStaysFirstAndIsTriedAgain) {
  startPdfSlots({1});
  form->WaitingTime = 0;
  writeJob("SPL0001.1");
  int calls = 0;
  form->saveToPdf = [&](int, const std::string&, const std::string&) {
    ++calls;
    return false;  // output failed: keep the job
  };
  ticks(6);
  EXPECT_GE(calls, 2);
  EXPECT_TRUE(FileExists(job("SPL0001.1")));
  EXPECT_EQ(form->ND[1].DruJobs.front(), "SPL0001.1");
}

TEST_F(SchedulerTest, AJobDeletedBetweenRequestAndHandlingLogsAndTheSlotWaitsAgain) {
  startPdfSlots({1});
  form->WaitingTime = 0;
  writeJob("SPL0001.1");
  ticks(3);
  ASSERT_EQ(form->ND[1].DruJobs.size(), 0u);  // printed already
  // Request for a slot whose list is empty.
  form->SetStatus(1, ndPrinting);
  form->CMPRINT(1);
  EXPECT_TRUE(logHas("Fehler beim Ausdruck Drucker #1 [CMPRINT]"));
  EXPECT_TRUE(logHas("  Meldung:     "));
  EXPECT_EQ(form->ND[1].Status, ndWaiting);
}

TEST_F(SchedulerTest, AnErrorDisplayLastsThirtyTicksAndBlocksTheSlot) {
  startPdfSlots({1});
  form->WaitingTime = 0;
  form->SetErrMsg(1, std::string(40, 'E'));
  EXPECT_EQ(form->ND[1].StatusText, std::string(30, 'E'));
  EXPECT_TRUE(logHas("Set ErrorMsg " + std::string(40, 'E') + " [ND1]"));
  writeJob("SPL0001.1");
  ticks(29);
  EXPECT_EQ(form->ND[1].Status, ndError);
  EXPECT_TRUE(printed.empty());
  // A pause during the error shows "angehalten" and stops the countdown.
  form->DruPauseClick(1, true);
  ticks(10);
  form->DruPauseClick(1, false);
  EXPECT_EQ(form->ND[1].Status, ndError);
  EXPECT_EQ(form->ND[1].StatusText, std::string(30, 'E'));
  ticks(2);
  EXPECT_EQ(form->ND[1].Status, ndWaiting);
  ticks(1);
  EXPECT_EQ(printed.size(), 1u);
}

TEST_F(SchedulerTest, PrinterPathTitlesEndsOrAbortsAndDeletes) {
  printer = FakePrintService({{"Laser", 200, 287, 1, {}}}, 0);
  start("[Konfiguration-1]\r\nND-1=Laser\r\n");
  form->WaitingTime = 0;
  int call = 0;
  form->printJob = [&](int, const std::string&) {
    printer.canvas().textOut(0, -50, "A");
    return ++call == 1;  // the first job draws, the second ends on an empty page
  };
  writeJob("SPL0001.1");
  writeJob("SPL0002.1");
  ticks(6);
  ASSERT_EQ(printer.documents.size(), 2u);
  EXPECT_EQ(printer.documents[0].title, "KORVAL-SPL0001.1");
  EXPECT_FALSE(printer.documents[0].aborted);
  EXPECT_TRUE(printer.documents[1].aborted);
  EXPECT_TRUE(logHas("Abort ND1: SPL0002.1 [StartDrucker/normal]"));
  EXPECT_FALSE(FileExists(job("SPL0001.1")));
  EXPECT_FALSE(FileExists(job("SPL0002.1")));
}

TEST_F(SchedulerTest, ARenderingThatThrowsAbortsTheDocumentAndKeepsTheJob) {
  printer = FakePrintService({{"Laser", 200, 287, 1, {}}}, 0);
  start("[Konfiguration-1]\r\nND-1=Laser\r\n");
  form->WaitingTime = 0;
  form->printJob = [](int, const std::string&) -> bool { throw std::runtime_error("Papierstau"); };
  writeJob("SPL0001.1");
  ticks(3);
  EXPECT_FALSE(printer.printing());
  ASSERT_FALSE(printer.documents.empty());
  EXPECT_TRUE(printer.documents[0].aborted);
  EXPECT_TRUE(FileExists(job("SPL0001.1")));
  EXPECT_TRUE(logHas("Fehler beim Ausdruck von ND1: SPL0001.1 [StartDrucker/normal]"));
  EXPECT_TRUE(logHas("  auf Drucker: Laser"));
  EXPECT_TRUE(logHas("  Meldung:     Papierstau"));
}

TEST_F(SchedulerTest, NetUseWithoutDosModeGoesToTheDefaultPrinter) {
  printer = FakePrintService({{"Laser", 200, 287, 1, {}}, {"Etiketten", 100, 150, 1, {}}}, 1);
  start("[Konfiguration-1]\r\nND-3=Net Use LPT3\r\n");
  form->WaitingTime = 0;
  form->printJob = [](int, const std::string&) { return true; };
  writeJob("SPL0001.3");
  ticks(3);
  ASSERT_EQ(printer.documents.size(), 1u);
  EXPECT_EQ(printer.documents[0].printer, "Etiketten");
  EXPECT_EQ(printer.documents[0].title, "KORVAL-SPL0001.3");
}

TEST_F(SchedulerTest, DosPathSendsRawBytesToThePortDevice) {
  start("[Konfiguration-1]\r\nND-1=Kasse an LPT2\r\nDruTyp-1=1\r\n[Ports]\r\nLPT2=" + dir.file("lpt2") + "\r\n");
  // An installed-looking name is not usable here (no such printer), so use
  // the port path directly as the dispatcher would.
  writeJob("SPL0001.1");
  std::string bytes = std::string("Zeile 1\r\nZeile 2\r\n") + std::string(30, 'x') + "\x1a" + "Rest";
  WriteFile(job("SPL0001.1"), bytes);
  EXPECT_EQ(form->PrintFile_DOS(1, "SPL0001.1", "LPT2"), TMainForm::PortResult::Sent);
  EXPECT_EQ(ReadFile(dir.file("lpt2")), bytes.substr(0, bytes.find('\x1a')));
  // A port that cannot be opened.
  EXPECT_EQ(form->PrintFile_DOS(1, "SPL0001.1", "LPT9"), TMainForm::PortResult::PortNotOpened);
  EXPECT_EQ(form->ND[1].ErrMsg, "Port LPT9 nicht gefunden");
  EXPECT_TRUE(logHas("LPT9 konnte nicht geöffnet werden (#"));
  // An unreadable job.
  EXPECT_EQ(form->PrintFile_DOS(1, "SPL0404.1", "LPT2"), TMainForm::PortResult::JobUnreadable);
  EXPECT_TRUE(logHas("Fehler #2 beim Öffnen von SPL0404.1 [PrintFile_DOS]"));
}

TEST_F(SchedulerTest, DosSlotDispatchDeletesSentJobsAndKeepsJobsOfAMissingPort) {
  start("[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\nND-2=Net Use LPT4\r\nDruTyp-2=1\r\n[Ports]\r\nLPT3=" +
        dir.file("lpt3") + "\r\nLPT4=" + dir.file("missing/lpt4") + "\r\n");
  form->WaitingTime = 0;
  writeJob("SPL0001.1", 50);
  writeJob("SPL0001.2", 50);
  ticks(4);
  EXPECT_EQ(ReadFile(dir.file("lpt3")), std::string(50, 'x'));
  EXPECT_FALSE(FileExists(job("SPL0001.1")));
  EXPECT_TRUE(FileExists(job("SPL0001.2")));
  EXPECT_EQ(form->ND[2].DruJobs.size(), 1u);
  EXPECT_EQ(form->ND[2].Status, ndError);
}

}  // namespace
}  // namespace dkx::test
