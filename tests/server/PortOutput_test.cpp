// The raw port path of DOS mode: a job's bytes up to the first 0x1A go to
// the port's device. Against real files standing in for the port, and
// against a device that plays back what its driver answers: a port that
// stops taking bytes, and a write error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "server/ServerFixture.h"
#include "support/FakePortDevice.h"

namespace dkx::test {
namespace {

class PortOutputTest : public ServerTest {};

TEST_F(PortOutputTest, DosPathSendsRawBytesToThePortDevice) {
  start("[Konfiguration-1]\r\nND-1=Kasse an LPT2\r\nDruTyp-1=1\r\n[Ports]\r\nLPT2=" + dir.file("lpt2") + "\r\n");
  // An installed-looking name is not usable here (no such printer), so use
  // the port path directly as the dispatcher would.
  writeJob("SPL0001.1");
  std::string bytes = std::string("Zeile 1\r\nZeile 2\r\n") + std::string(30, 'x') + "\x1a" + "Rest";
  WriteFile(job("SPL0001.1"), bytes);
  EXPECT_EQ(server->portOutput().send(1, "SPL0001.1", "LPT2"), PortOutput::Result::Sent);
  EXPECT_EQ(ReadFile(dir.file("lpt2")), bytes.substr(0, bytes.find('\x1a')));
  // A port that cannot be opened.
  EXPECT_EQ(server->portOutput().send(1, "SPL0001.1", "LPT9"), PortOutput::Result::PortNotOpened);
  EXPECT_EQ(server->slot(1).errorMessage, "Port LPT9 nicht gefunden");
  EXPECT_TRUE(logHas("LPT9 konnte nicht geöffnet werden (#"));
  // An unreadable job.
  EXPECT_EQ(server->portOutput().send(1, "SPL0404.1", "LPT2"), PortOutput::Result::JobUnreadable);
  EXPECT_TRUE(logHas("Fehler #2 beim Öffnen von SPL0404.1 [PrintFile_DOS]"));
}

TEST_F(PortOutputTest, DosSlotDispatchDeletesSentJobsAndKeepsJobsOfAMissingPort) {
  start("[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\nND-2=Net Use LPT4\r\nDruTyp-2=1\r\n[Ports]\r\nLPT3=" +
        dir.file("lpt3") + "\r\nLPT4=" + dir.file("missing/lpt4") + "\r\n");
  server->scheduler().skipStartupDelay();
  writeJob("SPL0001.1", 50);
  writeJob("SPL0001.2", 50);
  ticks(4);
  EXPECT_EQ(ReadFile(dir.file("lpt3")), std::string(50, 'x'));
  EXPECT_FALSE(FileExists(job("SPL0001.1")));
  EXPECT_TRUE(FileExists(job("SPL0001.2")));
  EXPECT_EQ(server->slot(2).jobs.size(), 1u);
  EXPECT_EQ(server->slot(2).state, SlotState::Error);
}

// --- A device driver played back ---

class PortPlaybackTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    portDevice = &device;
  }
  // Slot 1 in DOS mode on LPT3, with the [Ports] keys given; its job
  // SPL0001.1 holds `content`. Ticks until the job has been handled once.
  void startWithJob(const std::string& ports) {
    start("[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\n[Ports]\r\n" + ports);
    server->scheduler().skipStartupDelay();
    WriteFile(job("SPL0001.1"), content);
    // The first tick sees the job, the second lists it and its request runs.
    ticks(1);
    linesBefore = logLines().size();
    ticks(1);
  }
  // The main log's lines since the request.
  std::vector<std::string> requestLines() const {
    const std::vector<std::string> all = logLines();
    std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(linesBefore, all.size())),
                                   all.end());
    const auto from = std::find(lines.begin(), lines.end(), "DOS-Print gestartet ND1: SPL0001.1");
    return {from, lines.end()};
  }
  std::size_t takenWrites() const {
    return static_cast<std::size_t>(
        std::count_if(device.writes.begin(), device.writes.end(), [](const auto& w) { return w.answer > 0; }));
  }

  FakePortDevice device{&clock};
  std::size_t linesBefore = 0;
  // 64 bytes, none of them 0x1A.
  const std::string content = "Kassenbon 0815\r\n" + std::string(46, '=') + "\r\n";
};

// A device that stops taking bytes (a printer out of paper, a reader that
// stopped reading) ends the job after the port's time-out with the slot
// error "Port LPTn nicht gefunden"; events run all the while. The job stays
// and the slot's first turn after the error display sends it whole.
TEST_F(PortPlaybackTest, APortThatStopsTakingBytesEndsTheJobAfterTheTimeOut) {
  struct Row {
    const char* ports;
    int seconds;
  } rows[] = {{"", 30}, {"Zeitlimit=5\r\n", 5}, {"Zeitlimit=0\r\n", 30}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ports);
    ::unlink(dir.file("KOR_DKX.LOG").c_str());
    ::unlink(dir.file("Drucken.LOG").c_str());
    device.takes = 10;
    device.errorAfter = 0;
    device.opened.clear();
    device.closes = 0;
    const int eventsBefore = pump.processCalls;
    startWithJob(r.ports);

    EXPECT_EQ(device.opened, std::vector<std::string>{"/dev/lp2"});
    EXPECT_EQ(device.received, content.substr(0, 10));
    EXPECT_FALSE(device.isOpen) << "the transfer is cancelled";
    EXPECT_EQ(device.closes, 1);
    ASSERT_EQ(takenWrites(), 10u);
    ASSERT_GT(device.writes.size(), 10u);
    // Byte by byte, then waits of 50 ms each until the time-out.
    const double stalled = (device.writes.back().at - device.writes[9].at) * 86400.0;
    EXPECT_GT(stalled, r.seconds - 0.1);
    EXPECT_LT(stalled, r.seconds + 0.1);
    for (std::size_t i = 0; i < device.writes.size(); ++i) {
      EXPECT_EQ(device.writes[i].asked, 1u) << i;
      if (i >= 10) {
        EXPECT_EQ(device.writes[i].answer, 0) << i;
        EXPECT_EQ(device.writes[i].waitMs, 50) << i;
      }
    }
    EXPECT_GE(pump.processCalls - eventsBefore, r.seconds * 10) << "events ran at least every 100 ms while the port stalled";

    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"DOS-Print gestartet ND1: SPL0001.1",
                                        "Set ErrorMsg Port LPT3 nicht gefunden [ND1]",
                                        "Fehler beim Ausdruck von ND1: SPL0001.1 [StartDrucker/DOS]",
                                        "  auf Drucker: Net Use LPT3",
                                        "  Meldung:     Schreibfehler auf LPT3: " + std::to_string(r.seconds) +
                                            " Sekunden lang kein Byte angenommen",
                                        "Ausdruck beendet Drucker #1", "Prüfe Status [ND1]",
                                        "Status gesetzt auf Port LPT3 nicht gefunden [ND1]"}))
        << mainLog();
    const std::string jobLog = ReadFile(dir.file("Drucken.LOG"));
    EXPECT_NE(jobLog.find("[PS] DOS-Ausdruck von SPL0001.1 gestartet"), std::string::npos);
    EXPECT_EQ(jobLog.find("[PS] DOS-Ausdruck von SPL0001.1 beendet"), std::string::npos);
    EXPECT_TRUE(FileExists(job("SPL0001.1")));
    EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
    EXPECT_EQ(server->slot(1).state, SlotState::Error);
    EXPECT_EQ(server->slot(1).statusText, "Port LPT3 nicht gefunden");
    EXPECT_EQ(server->slot(1).counters.port, 0u);
    EXPECT_EQ(server->slot(1).counters.errors, 1u);
    EXPECT_EQ(pump.pending(), 0u);

    // The device takes bytes again; the error display holds the job for
    // thirty ticks, the thirtieth sends it.
    device.takes = FakePortDevice::kAll;
    int ticksUntilSent = 0;
    while (FileExists(job("SPL0001.1")) && ticksUntilSent < 40) {
      ticks(1);
      ++ticksUntilSent;
    }
    EXPECT_EQ(ticksUntilSent, 30);
    EXPECT_EQ(device.received, content);
    EXPECT_FALSE(device.isOpen);
    EXPECT_TRUE(server->slot(1).jobs.empty());
    EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
    EXPECT_EQ(server->slot(1).counters.port, 1u);
    EXPECT_TRUE(logHas("DOS-Print beendet ND1: SPL0001.1"));
    EXPECT_TRUE(logHas("DruJob gelöscht: SPL0001.1"));
  }
}

// A device that answers a write with an error ends the job at once, without
// a slot error; the job stays for the next tick, not for the same drain.
TEST_F(PortPlaybackTest, ADeviceWriteErrorEndsTheJobAtOnceAndKeepsIt) {
  struct Row {
    std::size_t takes;
    int err;
  } rows[] = {{5, EIO}, {0, ENODEV}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.err);
    ::unlink(dir.file("KOR_DKX.LOG").c_str());
    device.takes = r.takes;
    device.errorAfter = r.err;
    device.closes = 0;
    const TDateTime before = clock.now();
    startWithJob("");

    EXPECT_EQ(device.received, content.substr(0, r.takes));
    EXPECT_FALSE(device.isOpen);
    EXPECT_EQ(device.closes, 1);
    ASSERT_EQ(device.writes.size(), r.takes + 1) << "no write after the error";
    EXPECT_EQ(device.writes.back().answer, -r.err);
    EXPECT_LT((clock.now() - before) * 86400.0, 5.0) << "no wait for the time-out";
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"DOS-Print gestartet ND1: SPL0001.1",
                                        "Fehler beim Ausdruck von ND1: SPL0001.1 [StartDrucker/DOS]",
                                        "  auf Drucker: Net Use LPT3",
                                        "  Meldung:     Schreibfehler auf LPT3 (#" + std::to_string(r.err) + ")",
                                        "Ausdruck beendet Drucker #1", "Prüfe Status [ND1]",
                                        "Status gesetzt auf warte auf Druckjob [ND1]"}))
        << mainLog();
    EXPECT_FALSE(logHas("Set ErrorMsg"));
    EXPECT_TRUE(FileExists(job("SPL0001.1")));
    EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
    EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
    EXPECT_EQ(server->slot(1).counters.errors, 1u);
    EXPECT_EQ(server->slot(1).counters.port, 0u);
    EXPECT_EQ(pump.pending(), 0u) << "tried again within the same drain";

    // The next tick tries again; the device works now.
    device.errorAfter = 0;
    device.takes = FakePortDevice::kAll;
    ticks(1);
    EXPECT_EQ(device.received, content);
    EXPECT_FALSE(FileExists(job("SPL0001.1")));
    EXPECT_EQ(server->slot(1).counters.port, 1u);
  }
}

}  // namespace
}  // namespace dkx::test
