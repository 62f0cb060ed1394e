// The printer path when the print service refuses a document: at its
// beginning or at its end. The real job renderer draws on the recording
// service; the job stays listed and on disk, the failure is logged, no
// document is left open, and the slot's next turn prints it.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/ServerFixture.h"

namespace dkx::test {
namespace {

class PrinterFaultsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    printer = FakePrintService({{"Laser", 200, 287, 1, {}}}, 0);
    start("[Konfiguration-1]\r\nND-1=Laser\r\n");
    server->scheduler().skipStartupDelay();
  }
  std::size_t count(const std::string& text) const {
    const std::string log = mainLog();
    std::size_t n = 0;
    for (auto p = log.find(text); p != std::string::npos; p = log.find(text, p + text.size())) ++n;
    return n;
  }
};

TEST_F(PrinterFaultsTest, ARefusedBeginOrEndKeepsTheJobAndTheNextTurnPrintsIt) {
  struct Row {
    const char* what;
    bool failBegin, failEnd;
  };
  const Row rows[] = {
      {"beginDoc refused", true, false},
      {"endDoc refused", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    printer.documents.clear();
    printer.log.clear();
    WriteFile(job("SPL0001.1"), "Rechnung 4711\r\nzweite Zeile\r\n" + std::string(40, '-') + "\r\n");
    const std::size_t errorsBefore = count("Fehler beim Ausdruck von ND1: SPL0001.1 [StartDrucker/normal]");
    const SlotCounters countersBefore = server->slot(1).counters;
    printer.failBegin = r.failBegin;
    printer.failEnd = r.failEnd;
    // The job is listed after two scans; its first print request fails.
    for (int i = 0; i < 20 && count("Fehler beim Ausdruck von ND1: SPL0001.1") == errorsBefore; ++i) ticks(1);
    ASSERT_EQ(count("Fehler beim Ausdruck von ND1: SPL0001.1 [StartDrucker/normal]"), errorsBefore + 1) << mainLog();
    EXPECT_TRUE(logHas("  auf Drucker: Laser"));
    EXPECT_TRUE(logHas("  Meldung:     Druckauftrag abgelehnt"));
    EXPECT_TRUE(FileExists(job("SPL0001.1")));
    EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
    EXPECT_FALSE(printer.printing()) << "no document is left open";
    EXPECT_TRUE(printer.documents.empty());
    EXPECT_EQ(std::count(printer.log.begin(), printer.log.end(), "begin"), 1);
    EXPECT_EQ(std::count(printer.log.begin(), printer.log.end(), "end"), r.failEnd ? 1 : 0);
    // Monitoring counts the failed request as an error, not as output.
    EXPECT_EQ(server->slot(1).counters.errors, countersBefore.errors + 1);
    EXPECT_EQ(server->slot(1).counters.printer, countersBefore.printer);

    // The fault has passed: the next turn prints the job, with its text.
    ticks(4);
    ASSERT_EQ(printer.documents.size(), 1u) << mainLog();
    EXPECT_FALSE(printer.documents[0].aborted);
    EXPECT_EQ(printer.documents[0].title, "KORVAL-SPL0001.1");
    std::string drawn;
    for (const DrawCall& c : printer.documents[0].calls)
      if (c.kind == DrawCall::Kind::Text) drawn += c.text;
    EXPECT_NE(drawn.find("Rechnung"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("4711"), std::string::npos) << drawn;
    EXPECT_FALSE(FileExists(job("SPL0001.1")));
    EXPECT_TRUE(server->slot(1).jobs.empty());
    EXPECT_EQ(count("Fehler beim Ausdruck von ND1: SPL0001.1 [StartDrucker/normal]"), errorsBefore + 1);
    EXPECT_EQ(server->slot(1).counters.printer, countersBefore.printer + 1);
    EXPECT_EQ(server->slot(1).counters.errors, countersBefore.errors + 1);
    EXPECT_EQ(server->slot(1).counters.pdf + server->slot(1).counters.mail + server->slot(1).counters.port, 0u);
  }
}

}  // namespace
}  // namespace dkx::test
