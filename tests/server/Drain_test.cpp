// Waiting jobs are output one after another without waiting for the next
// tick: the order across slots stays round robin, the start-up delay and a
// pause still hold, and only jobs a scan has listed are taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/ServerFixture.h"

namespace dkx::test {
namespace {

class DrainTest : public ServerTest {
 protected:
  // PDF slots whose rendering is recorded as "slot:job"; the job counts as
  // written.
  void startPdfSlots(const std::vector<int>& slots) {
    std::string ini = "[Konfiguration-1]\r\n";
    for (int n : slots) ini += "ND-" + std::to_string(n) + "=KORVAL PDF-Drucker\r\n";
    start(ini);
    renderer.onWritePdf = [this](int n, const std::string& datei, const PdfDestination&) {
      outputs.push_back(std::to_string(n) + ":" + datei);
      if (duringOutput) duringOutput();
      return true;
    };
  }
  // Jobs of slot n, numbered 1..count.
  void writeJobs(int n, int count) {
    for (int i = 1; i <= count; ++i) writeJob("SPL000" + std::to_string(i) + "." + std::to_string(n));
  }
  // Runs one tick and the requests it posts; returns the outputs it made.
  std::vector<std::string> tick() {
    const std::size_t before = outputs.size();
    ticks(1);
    return {outputs.begin() + static_cast<std::ptrdiff_t>(before), outputs.end()};
  }

  std::vector<std::string> outputs;
  std::function<void()> duringOutput;
};

TEST_F(DrainTest, AfterTheStartDelayOneTickOutputsEveryListedJobInRoundRobinOrder) {
  startPdfSlots({2, 5, 7});
  writeJobs(2, 3);
  writeJobs(5, 1);
  writeJobs(7, 2);
  // Listed by the second scan, but nothing is output during the delay.
  for (int i = 1; i <= 24; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(tick().empty());
  }
  EXPECT_EQ(server->slot(2).jobs.size(), 3u);
  EXPECT_EQ(server->slot(5).jobs.size(), 1u);
  EXPECT_EQ(server->slot(7).jobs.size(), 2u);
  // The 25th tick ends the delay; its request and the ones each output
  // posts take every waiting job, slot after slot.
  EXPECT_EQ(tick(), (std::vector<std::string>{"2:SPL0001.2", "5:SPL0001.5", "7:SPL0001.7", "2:SPL0002.2",
                                              "7:SPL0002.7", "2:SPL0003.2"}));
  for (int n : {2, 5, 7}) {
    EXPECT_TRUE(server->slot(n).jobs.empty()) << n;
    EXPECT_EQ(server->slot(n).state, SlotState::Waiting) << n;
  }
  EXPECT_EQ(pump.pending(), 0u) << "nothing waits: the ticks take over again";
  EXPECT_TRUE(tick().empty());
}

TEST_F(DrainTest, TheDrainGoesOnFromTheSlotAfterTheOneThatPrintedLast) {
  startPdfSlots({2, 5, 7});
  server->scheduler().skipStartupDelay();
  // Slot 5 prints first: the round robin goes on after it.
  writeJob("SPL0000.5");
  ticks(2);
  ASSERT_EQ(outputs, std::vector<std::string>{"5:SPL0000.5"});
  ASSERT_EQ(server->scheduler().lastServedSlot(), 5);
  writeJobs(2, 2);
  writeJobs(5, 2);
  writeJobs(7, 1);
  tick();
  EXPECT_EQ(tick(), (std::vector<std::string>{"7:SPL0001.7", "2:SPL0001.2", "5:SPL0001.5", "2:SPL0002.2",
                                              "5:SPL0002.5"}));
}

TEST_F(DrainTest, APausedSlotIsSkippedAndItsJobsWaitUntilReleased) {
  startPdfSlots({2, 5, 7});
  server->scheduler().skipStartupDelay();
  server->setPaused(5, true);
  writeJobs(2, 2);
  writeJobs(5, 2);
  writeJobs(7, 2);
  tick();
  EXPECT_EQ(tick(), (std::vector<std::string>{"2:SPL0001.2", "7:SPL0001.7", "2:SPL0002.2", "7:SPL0002.7"}));
  EXPECT_EQ(server->slot(5).jobs, (std::vector<std::string>{"SPL0001.5", "SPL0002.5"}));
  EXPECT_TRUE(FileExists(job("SPL0001.5")));
  EXPECT_EQ(server->slot(5).state, SlotState::Paused);
  EXPECT_TRUE(tick().empty());
  // Released: the next tick takes both.
  server->setPaused(5, false);
  EXPECT_EQ(tick(), (std::vector<std::string>{"5:SPL0001.5", "5:SPL0002.5"}));
}

TEST_F(DrainTest, AJobWrittenDuringADrainWaitsUntilAScanHasSeenItUnchanged) {
  startPdfSlots({1, 2});
  server->scheduler().skipStartupDelay();
  writeJobs(1, 2);
  writeJobs(2, 1);
  // The host drops new jobs while the first output runs: one for a slot
  // still draining, one for a slot whose jobs are all taken.
  duringOutput = [&] {
    if (outputs.size() == 1) {
      writeJob("SPL0009.1");
      writeJob("SPL0009.2");
    }
  };
  tick();
  EXPECT_EQ(tick(), (std::vector<std::string>{"2:SPL0001.2", "1:SPL0001.1", "1:SPL0002.1"}));
  EXPECT_TRUE(FileExists(job("SPL0009.1")));
  EXPECT_TRUE(server->slot(1).jobs.empty()) << "not listed by any scan yet";
  // The first scan after the drain sees the files, the next lists them.
  EXPECT_TRUE(tick().empty());
  EXPECT_TRUE(server->slot(1).jobs.empty());
  // One of them is still being written: it waits for one more scan.
  WriteFile(job("SPL0009.2"), std::string(80, 'y'));
  EXPECT_EQ(tick(), std::vector<std::string>{"1:SPL0009.1"});
  EXPECT_TRUE(FileExists(job("SPL0009.2")));
  EXPECT_EQ(tick(), std::vector<std::string>{"2:SPL0009.2"});
  EXPECT_FALSE(FileExists(job("SPL0009.2")));
}

// A job whose output failed stays listed; it is tried again at the next
// tick, not over and over within one drain (a printer that refuses every
// job would otherwise fill the log as fast as the loop runs).
TEST_F(DrainTest, AJobWhoseOutputFailedWaitsForTheNextTick) {
  struct Fault {
    const char* what;
    bool printerPath;
  };
  for (const Fault& f : {Fault{"PDF not written", false}, Fault{"printer rendering throws", true}}) {
    SCOPED_TRACE(f.what);
    server.reset();
    int calls = 0;
    // Bounds a drain that does not stop by itself: the slot is paused, so
    // the test fails instead of running on.
    auto attempt = [&] {
      if (++calls > 3) server->setPaused(1, true);
    };
    if (f.printerPath) {
      printer = FakePrintService({{"Laser", 200, 287, 1, {}}}, 0);
      start("[Konfiguration-1]\r\nND-1=Laser\r\n");
      renderer.onDraw = [&](int, const std::string&) -> bool {
        attempt();
        throw std::runtime_error("Papierstau");
      };
    } else {
      start("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
      renderer.onWritePdf = [&](int, const std::string&, const PdfDestination&) {
        attempt();
        return false;  // output failed: the job stays first
      };
    }
    server->scheduler().skipStartupDelay();
    writeJobs(1, 1);
    ticks(2);
    EXPECT_EQ(calls, 1) << "tried again within the same drain";
    EXPECT_EQ(pump.pending(), 0u);
    ticks(1);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(FileExists(job("SPL0001.1")));
    EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
    std::remove(job("SPL0001.1").c_str());
  }
}

}  // namespace
}  // namespace dkx::test
