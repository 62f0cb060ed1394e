// Scheduler and dispatch: round robin, start-up delay, pause, the output
// paths and their failures, with fake ports and real files. The raw port
// path has its own tests (PortOutput_test).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "server/ServerFixture.h"
#include "support/FakeLogFile.h"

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
    renderer.onWritePdf = [this](int n, const std::string& datei, const PdfDestination& to) {
      const bool numbered = to.folder == PdfDestination::Folder::Pdfs;
      printed.push_back(std::to_string(n) + ":" + datei + ":" + (numbered ? "numbered" : to.fileName));
      return true;
    };
  }
  std::vector<std::string> printed;
};

TEST_F(SchedulerTest, RoundRobinAlternatesBetweenSlotsWithJobs) {
  startPdfSlots({2, 5});
  for (const char* j : {"SPL0001.2", "SPL0002.2", "SPL0003.2", "SPL0001.5", "SPL0002.5"}) writeJob(j);
  server->scheduler().skipStartupDelay();
  ticks(12);
  std::vector<std::string> expected = {"2:SPL0001.2:numbered", "5:SPL0001.5:numbered", "2:SPL0002.2:numbered",
                                       "5:SPL0002.5:numbered", "2:SPL0003.2:numbered"};
  EXPECT_EQ(printed, expected);
  EXPECT_FALSE(FileExists(job("SPL0003.2")));
  EXPECT_EQ(server->slot(2).state, SlotState::Waiting);
}

TEST_F(SchedulerTest, NothingStartsDuringTheStartUpDelayButJobsAreListed) {
  startPdfSlots({1});
  writeJob("SPL0001.1");
  ticks(24);
  EXPECT_TRUE(printed.empty());
  ASSERT_EQ(server->slot(1).jobs.size(), 1u);
  ticks(1);
  EXPECT_EQ(printed.size(), 1u);
}

TEST_F(SchedulerTest, TitleCountsDownThenRunsDots) {
  startPdfSlots({1});
  std::vector<std::string> titles;
  for (int i = 0; i < 36; ++i) {
    ticks(1);
    titles.push_back(server->caption());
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
  server->scheduler().skipStartupDelay();
  server->setPaused(1, true);
  EXPECT_EQ(server->slot(1).state, SlotState::Paused);
  EXPECT_EQ(server->slot(1).statusText, "angehalten");
  writeJob("SPL0001.1");
  ticks(4);
  EXPECT_EQ(server->slot(1).jobs.size(), 1u);
  EXPECT_TRUE(printed.empty());
  server->setPaused(1, false);
  ticks(1);
  EXPECT_EQ(printed.size(), 1u);
}

TEST_F(SchedulerTest, APauseClickWhilePrintingIsEvaluatedWhenTheRequestEnds) {
  startPdfSlots({1});
  server->scheduler().skipStartupDelay();
  writeJob("SPL0001.1");
  writeJob("SPL0002.1");
  renderer.onWritePdf = [this](int n, const std::string& datei, const PdfDestination&) {
    // The user pauses the slot while its job renders.
    server->setPaused(n, true);
    EXPECT_EQ(server->slot(n).state, SlotState::Printing);
    printed.push_back(datei);
    return true;
  };
  ticks(6);
  EXPECT_EQ(printed, std::vector<std::string>{"SPL0001.1"});
  EXPECT_EQ(server->slot(1).state, SlotState::Paused);
}

// What waits for the work to end (a reload, a dialog) does not run at the
// end of a timer tick that came inside a job's rendering: the job is still
// under way then.
TEST_F(SchedulerTest, WorkOutsideWaitsForTheJobAlsoWhenATickRunsInsideIt) {
  startPdfSlots({1});
  server->scheduler().skipStartupDelay();
  writeJob("SPL0001.1");
  std::vector<std::string> order;
  renderer.onWritePdf = [&](int, const std::string& datei, const PdfDestination&) {
    server->runOutsideWork([&] { order.push_back("outside"); });
    // The 500 ms timer fires while the job's events run.
    server->tick();
    order.push_back("rendered " + datei);
    return true;
  };
  ticks(4);
  EXPECT_EQ(order, (std::vector<std::string>{"rendered SPL0001.1", "outside"}));
}

// A command given while a job prints (from the page, or the window's
// delete) holds for the next job already: it runs before the next request
// is posted. What opens a dialog runs once the next request is posted.
TEST_F(SchedulerTest, CommandsWaitingForTheJobHoldForTheNextJobDialogsLetItStart) {
  startPdfSlots({1});
  server->scheduler().skipStartupDelay();
  for (const char* j : {"SPL0001.1", "SPL0002.1", "SPL0003.1", "SPL0004.1"}) writeJob(j);
  std::vector<std::string> seen;  // the slot's state as each waiting call found it
  auto note = [&](const char* who) {
    return [&, who] {
      const SlotState state = server->slot(1).state;
      const char* word = state == SlotState::Printing ? "printing" : state == SlotState::Paused ? "paused" : "waiting";
      seen.push_back(std::string(who) + ": " + word);
    };
  };
  renderer.onWritePdf = [&](int, const std::string& datei, const PdfDestination&) {
    printed.push_back(datei);
    const std::size_t before = seen.size();
    if (datei == "SPL0001.1") {
      // The next job in line is deleted and the slot paused while the first prints.
      server->runOutsideWork([&] {
        const auto& jobs = server->slot(1).jobs;
        const auto it = std::find(jobs.begin(), jobs.end(), "SPL0002.1");
        ASSERT_NE(it, jobs.end());
        server->deleteJob(1, static_cast<int>(it - jobs.begin()));
      });
      server->runOutsideWork([&] { server->setPaused(1, true); });
      server->runOutsideWork(note("dialog"), Scheduler::Outside::AfterNextRequest);
    } else if (datei == "SPL0003.1") {
      server->runOutsideWork(note("dialog"), Scheduler::Outside::AfterNextRequest);
      server->runOutsideWork(note("command"));
    }
    EXPECT_EQ(seen.size(), before) << "a waiting call ran inside the job";
    return true;
  };
  ticks(6);
  EXPECT_EQ(printed, std::vector<std::string>{"SPL0001.1"});
  EXPECT_FALSE(FileExists(job("SPL0002.1")));
  EXPECT_EQ(server->slot(1).jobs, (std::vector<std::string>{"SPL0003.1", "SPL0004.1"}));
  EXPECT_EQ(seen, std::vector<std::string>{"dialog: paused"});

  // Released: a command finds the slot evaluated, a dialog the next job started.
  server->setPaused(1, false);
  ticks(6);
  EXPECT_EQ(printed, (std::vector<std::string>{"SPL0001.1", "SPL0003.1", "SPL0004.1"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"dialog: paused", "command: waiting", "dialog: printing"}));
}

// A reload asked for while a tick lets events run finds the server ticking
// when it runs (it checks, so as to do nothing once the server stops).
TEST_F(SchedulerTest, WhatWaitsForATickFindsTheServerTickingAgain) {
  startPdfSlots({1});
  std::vector<bool> ticking;
  bool asked = false;
  pump.onProcess = [&] {
    if (asked) return;
    asked = true;
    for (auto when : {Scheduler::Outside::BeforeNextRequest, Scheduler::Outside::AfterNextRequest})
      server->runOutsideWork([&] { ticking.push_back(server->ticking()); }, when);
    EXPECT_TRUE(ticking.empty()) << "ran inside the tick";
  };
  ticks(1);
  EXPECT_EQ(ticking, (std::vector<bool>{true, true}));
}

TEST_F(SchedulerTest, AFailedPdfStaysFirstAndIsTriedAgain) {
  startPdfSlots({1});
  server->scheduler().skipStartupDelay();
  writeJob("SPL0001.1");
  int calls = 0;
  renderer.onWritePdf = [&](int, const std::string&, const PdfDestination&) {
    ++calls;
    return false;  // output failed: keep the job
  };
  ticks(6);
  EXPECT_GE(calls, 2);
  EXPECT_TRUE(FileExists(job("SPL0001.1")));
  EXPECT_EQ(server->slot(1).jobs.front(), "SPL0001.1");
}

TEST_F(SchedulerTest, AJobDeletedBetweenRequestAndHandlingLogsAndTheSlotWaitsAgain) {
  startPdfSlots({1});
  server->scheduler().skipStartupDelay();
  writeJob("SPL0001.1");
  ticks(3);
  ASSERT_EQ(server->slot(1).jobs.size(), 0u);  // printed already
  // Request for a slot whose list is empty.
  server->slotTable().setState(1, SlotState::Printing);
  server->scheduler().handleRequest(1);
  EXPECT_TRUE(logHas("Fehler beim Ausdruck Drucker #1 [CMPRINT]"));
  EXPECT_TRUE(logHas("  Meldung:     "));
  EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
}

TEST_F(SchedulerTest, AnErrorDisplayLastsThirtyTicksAndBlocksTheSlot) {
  startPdfSlots({1});
  server->scheduler().skipStartupDelay();
  server->slotTable().showError(1, std::string(40, 'E'));
  EXPECT_EQ(server->slot(1).statusText, std::string(30, 'E'));
  EXPECT_TRUE(logHas("Set ErrorMsg " + std::string(40, 'E') + " [ND1]"));
  writeJob("SPL0001.1");
  ticks(29);
  EXPECT_EQ(server->slot(1).state, SlotState::Error);
  EXPECT_TRUE(printed.empty());
  // A pause during the error shows "angehalten" and stops the countdown.
  server->setPaused(1, true);
  ticks(10);
  server->setPaused(1, false);
  EXPECT_EQ(server->slot(1).state, SlotState::Error);
  EXPECT_EQ(server->slot(1).statusText, std::string(30, 'E'));
  ticks(2);
  EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
  ticks(1);
  EXPECT_EQ(printed.size(), 1u);
}

TEST_F(SchedulerTest, PrinterPathTitlesEndsOrAbortsAndDeletes) {
  printer = FakePrintService({{"Laser", 200, 287, 1, {}}}, 0);
  start("[Konfiguration-1]\r\nND-1=Laser\r\n");
  server->scheduler().skipStartupDelay();
  int call = 0;
  renderer.onDraw = [&](int, const std::string&) {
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
  server->scheduler().skipStartupDelay();
  renderer.onDraw = [](int, const std::string&) -> bool { throw std::runtime_error("Papierstau"); };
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
  server->scheduler().skipStartupDelay();
  renderer.onDraw = [](int, const std::string&) { return true; };
  writeJob("SPL0001.3");
  ticks(3);
  ASSERT_EQ(printer.documents.size(), 1u);
  EXPECT_EQ(printer.documents[0].printer, "Etiketten");
  EXPECT_EQ(printer.documents[0].title, "KORVAL-SPL0001.3");
}

// A main log that takes no line (a full disk, a file held by another
// program) stops no printing: a job whose output completed is deleted once
// and never output again, one whose output failed stays for the next tick,
// and no slot is left printing.
TEST_F(SchedulerTest, AnUnwritableLogNeitherStopsPrintingNorOutputsAJobTwice) {
  struct Row {
    const char* what;
    bool renderThrows;
    bool jobStays;
  } rows[] = {{"empty page: the abort line is lost", false, false}, {"rendering fails: the error lines are lost", true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeLogFile fakeLog;
    logFile = &fakeLog;
    printer = FakePrintService({{"Laser", 200, 287, 1, {}}}, 0);
    start("[Konfiguration-1]\r\nND-1=Laser\r\n", {});
    server->scheduler().skipStartupDelay();
    int renders = 0;
    renderer.onDraw = [&](int, const std::string&) -> bool {
      ++renders;
      if (r.renderThrows) throw std::runtime_error("Papierstau");
      return false;  // nothing drawn: the document is aborted
    };
    writeJob("SPL0001.1");
    fakeLog.writeError = EIO;
    ticks(2);
    EXPECT_EQ(renders, 1);
    EXPECT_GE(fakeLog.failedWrites, 1u) << "a line was tried";
    EXPECT_FALSE(fakeLog.locked());
    ASSERT_EQ(printer.documents.size(), 1u);
    EXPECT_TRUE(printer.documents[0].aborted);
    EXPECT_FALSE(printer.printing());
    EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
    EXPECT_FALSE(server->scheduler().dispatching());
    EXPECT_EQ(pump.pending(), 0u);
    EXPECT_EQ(FileExists(job("SPL0001.1")), r.jobStays);
    EXPECT_EQ(server->slot(1).jobs.size(), r.jobStays ? 1u : 0u);
    EXPECT_EQ(server->slot(1).counters.errors, r.jobStays ? 1u : 0u);
    // The next tick: a kept job is tried again, a deleted one never.
    ticks(1);
    EXPECT_EQ(renders, r.jobStays ? 2 : 1);
    EXPECT_EQ(printer.documents.size(), r.jobStays ? 2u : 1u);
    EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
    server.reset();
    logFile = nullptr;
    std::remove(job("SPL0001.1").c_str());
  }
}

}  // namespace
}  // namespace dkx::test
