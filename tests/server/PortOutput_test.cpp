// The raw port path of DOS mode: a job's bytes up to the first 0x1A go to
// the port's device. Against real files standing in for the port, and
// against a device that plays back what its driver answers: a port that
// stops taking bytes, and a write error.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "server/ServerFixture.h"
#include "support/FakeLogFile.h"
#include "support/FakePortDevice.h"

namespace dkx::test {
namespace {

class PortOutputTest : public ServerTest {};

std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

std::vector<long> operator+(std::vector<long> a, const std::vector<long>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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

  std::size_t linesWith(const std::string& text) const {
    const std::vector<std::string> lines = logLines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::string offsetFile() const { return job(".SPL0001.1.gesendet"); }
  // Ticks until the job is gone (at most n ticks); returns the ticks taken.
  int ticksUntilSent(int n) {
    int t = 0;
    while (FileExists(job("SPL0001.1")) && t < n) {
      ticks(1);
      ++t;
    }
    return t;
  }
};

// A device that stops taking bytes (a reader that stopped reading) is
// waited for a short probe per turn, never for the whole time-out: the
// request ends, events and the other slots go on. The time without a byte
// counts across the turns; once it passes the port's time-out the transfer
// is put aside with its offset, also in the file beside the job, and the
// slot shows "LPT3: nicht bereit" without an error display. A later turn
// sends the rest: the printer gets every byte once.
TEST_F(PortPlaybackTest, APortThatTakesNoByteIsProbedPerTurnAndPutAsideOnceTheTimeOutHasPassed) {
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
    device.resumed.clear();
    device.printed.clear();
    device.closes = 0;
    startWithJob(r.ports);

    EXPECT_EQ(device.opened, std::vector<std::string>{"/dev/lp2"});
    EXPECT_EQ(device.printed, content.substr(0, 10));
    EXPECT_FALSE(device.isOpen) << "the turn has ended";
    ASSERT_EQ(takenWrites(), 10u);
    ASSERT_GT(device.writes.size(), 10u);
    const TDateTime stallBegan = device.writes[9].at;
    // Each turn waits for the port a probe at most, in waits of 50 ms.
    auto turnWaitedAProbeAtMost = [&] {
      const std::size_t first = device.writes.front().answer > 0 ? 10 : 0;
      const double waited = (device.writes.back().at - device.writes[first].at) * 86400.0;
      EXPECT_LE(waited, PortOutput::kProbeMs / 1000.0 + 0.1);
      for (std::size_t i = first; i < device.writes.size(); ++i) {
        EXPECT_EQ(device.writes[i].answer, 0) << i;
        EXPECT_EQ(device.writes[i].waitMs, 50) << i;
      }
    };
    turnWaitedAProbeAtMost();
    EXPECT_EQ(server->slot(1).statusText, "warte auf Druckjob");
    EXPECT_EQ(server->slot(1).counters.errors, 0u) << "a port that waits is no error";
    device.takes = 0;
    int turns = 1;
    while (server->slot(1).statusText != "LPT3: nicht bereit" && turns < 200) {
      ASSERT_EQ(pump.pending(), 0u);
      linesBefore = logLines().size();
      ticks(1);
      ++turns;
      turnWaitedAProbeAtMost();
    }
    ASSERT_EQ(server->slot(1).statusText, "LPT3: nicht bereit");
    const double stalled = (device.writes.back().at - stallBegan) * 86400.0;
    // The last write waits 50 ms more before the transfer is put aside.
    EXPECT_GT(stalled, r.seconds - 0.05);
    EXPECT_LT(stalled, r.seconds + 1.0) << "a turn at every tick";
    EXPECT_GT(turns, r.seconds) << "turns of a probe each, not one long wait";
    EXPECT_EQ(device.printed, content.substr(0, 10));

    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"DOS-Print gestartet ND1: SPL0001.1",
                                        "Status gesetzt auf LPT3: nicht bereit [ND1]",
                                        "LPT3: nicht bereit: " + std::to_string(r.seconds) +
                                            " Sekunden lang kein Byte angenommen; SPL0001.1 wartet bei Byte 10 [ND1]",
                                        "DOS-Print beendet ND1: SPL0001.1", "Ausdruck beendet Drucker #1",
                                        "Prüfe Status [ND1]", "Status gesetzt auf LPT3: nicht bereit [ND1]"}))
        << mainLog();
    EXPECT_TRUE(FileExists(job("SPL0001.1")));
    ASSERT_TRUE(FileExists(offsetFile()));
    EXPECT_EQ(ReadFile(offsetFile()).substr(0, 3), "10 ");
    EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
    EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
    EXPECT_EQ(server->slot(1).counters.port, 0u);
    EXPECT_EQ(server->slot(1).counters.errors, 0u);
    EXPECT_EQ(pump.pending(), 0u);

    // The next turn, while it tries the port, shows the note too.
    linesBefore = logLines().size();
    ticks(1);
    for (const std::string& line : requestLines()) {
      if (line.rfind("Status gesetzt auf ", 0) == 0) {
        EXPECT_EQ(line, "Status gesetzt auf LPT3: nicht bereit [ND1]");
      }
    }

    // Still stalled at the next turn: one more wait, no second log line,
    // and the offset file is not written again.
    struct stat before {};
    ASSERT_EQ(::stat(offsetFile().c_str(), &before), 0);
    ticks(1);
    EXPECT_EQ(device.printed, content.substr(0, 10));
    EXPECT_EQ(linesWith("LPT3: nicht bereit:"), 1u);
    struct stat after {};
    ASSERT_EQ(::stat(offsetFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // The device takes bytes again: the next turn sends the rest.
    device.takes = FakePortDevice::kAll;
    EXPECT_EQ(ticksUntilSent(3), 1);
    EXPECT_EQ(device.printed, content);
    ASSERT_GT(device.resumed.size(), static_cast<std::size_t>(turns));
    EXPECT_FALSE(device.resumed.front());
    EXPECT_EQ(static_cast<std::size_t>(std::count(device.resumed.begin(), device.resumed.end(), true)),
              device.resumed.size() - 1)
        << "every turn after the first goes on at the offset";
    EXPECT_FALSE(device.isOpen);
    EXPECT_FALSE(FileExists(offsetFile()));
    EXPECT_TRUE(server->slot(1).jobs.empty());
    EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
    EXPECT_EQ(server->slot(1).statusText, "warte auf Druckjob");
    EXPECT_EQ(server->slot(1).counters.port, 1u);
    EXPECT_TRUE(logHas("LPT3: wieder bereit [ND1]"));
    EXPECT_TRUE(logHas("DruJob gelöscht: SPL0001.1"));
    const std::string jobLog = ReadFile(dir.file("Drucken.LOG"));
    EXPECT_EQ(CountOf(jobLog, "[PS] DOS-Ausdruck von SPL0001.1 gestartet"), 1u) << jobLog;
    EXPECT_EQ(CountOf(jobLog, "[PS] DOS-Ausdruck von SPL0001.1 fortgesetzt ab Byte 10"), 1u) << jobLog;
    EXPECT_EQ(CountOf(jobLog, "[PS] DOS-Ausdruck von SPL0001.1 beendet"), 1u) << jobLog;
  }
}

// What a parallel or USB printer driver answers in non-blocking mode: EIO
// (off-line), ENOSPC (paper out), EAGAIN (busy, no poll to wait on), single
// writes that take nothing within their wait, then readiness. A "not ready"
// answer ends the turn at once (no second write, no wait for the time-out);
// the slot shows it and the log has it once per spell; each later turn
// resumes where the printer stopped taking bytes. The printer gets the job
// exactly once.
TEST_F(PortPlaybackTest, NotReadyAnswersOfTheDriverPutTheTransferAsideUntilThePrinterTakesBytes) {
  const long eio = -EIO, enospc = -ENOSPC, eagain = -EAGAIN;
  auto taking = [](int n) { return std::vector<long>(static_cast<std::size_t>(n), 1); };
  struct Row {
    const char* what;
    std::vector<std::vector<long>> turns;  // the answers of each turn
    std::vector<std::string> notes;        // status after each turn but the last
    std::size_t noteLines;                 // "LPT3: nicht bereit: ..." and "LPT3: Papierende: ..."
    std::size_t readyLines;                // "LPT3: wieder bereit"
  };
  const Row rows[] = {
      {"lp off-line",
       {taking(10) + std::vector<long>{eio}, {eio}, {eio}, {}},
       {"LPT3: nicht bereit", "LPT3: nicht bereit", "LPT3: nicht bereit"},
       1,
       1},
      {"lp paper out", {taking(20) + std::vector<long>{enospc}, {enospc}, {}}, {"LPT3: Papierende", "LPT3: Papierende"}, 1, 1},
      {"usblp busy before the first byte, waits without a byte, busy again",
       {{eagain}, taking(30) + std::vector<long>{0, 0, 1, 0, 1, eagain}, {}},
       {"LPT3: nicht bereit", "LPT3: nicht bereit"},
       2,
       2},
      {"paper out, then off-line, then paper out again after some bytes",
       {taking(5) + std::vector<long>{enospc}, {eio}, taking(7) + std::vector<long>{enospc}, {}},
       {"LPT3: Papierende", "LPT3: nicht bereit", "LPT3: Papierende"},
       3,
       2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ::unlink(dir.file("KOR_DKX.LOG").c_str());
    ::unlink(dir.file("Drucken.LOG").c_str());
    device = FakePortDevice(&clock);
    for (const auto& turn : r.turns) device.script.insert(device.script.end(), turn.begin(), turn.end());
    const std::size_t answers = device.script.size();
    std::size_t takenByScript = 0;
    for (long a : device.script) takenByScript += a > 0 ? static_cast<std::size_t>(a) : 0;

    startWithJob("");
    for (std::size_t t = 0; t + 1 < r.turns.size(); ++t) {
      SCOPED_TRACE(t);
      EXPECT_FALSE(device.isOpen);
      EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
      EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
      EXPECT_EQ(server->slot(1).statusText, r.notes[t]);
      EXPECT_EQ(server->slot(1).counters.port, 0u);
      ticks(1);
    }
    EXPECT_FALSE(FileExists(job("SPL0001.1")));
    EXPECT_EQ(device.printed, content) << "every byte once, none skipped";
    EXPECT_TRUE(device.script.empty());
    EXPECT_EQ(static_cast<std::size_t>(device.writeCalls), answers + content.size() - takenByScript)
        << "no write after a not-ready answer within a turn";
    EXPECT_EQ(device.opened.size(), r.turns.size());
    EXPECT_EQ(server->slot(1).statusText, "warte auf Druckjob");
    EXPECT_EQ(server->slot(1).counters.port, 1u);
    EXPECT_FALSE(FileExists(offsetFile()));
    // One log line per spell of a note.
    EXPECT_EQ(linesWith("LPT3: nicht bereit:") + linesWith("LPT3: Papierende:"), r.noteLines) << mainLog();
    EXPECT_EQ(linesWith("LPT3: wieder bereit"), r.readyLines) << mainLog();
    EXPECT_FALSE(logHas("Fehler beim Ausdruck")) << mainLog();
  }
}

// A write error of a port that vanished (ENXIO, ENODEV) ends the job at
// once with the error lines, without a slot error; the job stays for the
// next tick, not for the same drain, and that tick sends only what the
// printer did not get yet.
TEST_F(PortPlaybackTest, ADeviceWriteErrorEndsTheTurnAtOnceAndTheNextSendsTheRest) {
  struct Row {
    std::size_t takes;
    int err;
  } rows[] = {{5, ENXIO}, {0, ENODEV}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.err);
    ::unlink(dir.file("KOR_DKX.LOG").c_str());
    device = FakePortDevice(&clock);
    device.takes = r.takes;
    device.errorAfter = r.err;
    const TDateTime before = clock.now();
    startWithJob("");

    EXPECT_EQ(device.printed, content.substr(0, r.takes));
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
    EXPECT_EQ(FileExists(offsetFile()), r.takes > 0);
    EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
    EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
    EXPECT_EQ(server->slot(1).counters.errors, 1u);
    EXPECT_EQ(server->slot(1).counters.port, 0u);
    EXPECT_EQ(pump.pending(), 0u) << "tried again within the same drain";

    // The next tick tries again; the device works now.
    device.errorAfter = 0;
    device.takes = FakePortDevice::kAll;
    ticks(1);
    EXPECT_EQ(device.printed, content);
    EXPECT_EQ(device.resumed.back(), r.takes > 0);
    EXPECT_FALSE(FileExists(job("SPL0001.1")));
    EXPECT_FALSE(FileExists(offsetFile()));
    EXPECT_EQ(server->slot(1).counters.port, 1u);
  }
}

// The offset beside the job outlives the server: a new server resumes the
// transfer put aside by the old one. A new job under the same name (the
// host reuses numbers) starts at its first byte, and a deleted job takes
// its offset file with it.
TEST_F(PortPlaybackTest, TheOffsetBesideTheJobOutlivesARestartAndFitsOnlyItsOwnJob) {
  device.takes = 10;
  device.errorAfter = ENOSPC;
  startWithJob("");
  ASSERT_EQ(device.printed, content.substr(0, 10));
  ASSERT_TRUE(FileExists(offsetFile()));

  // A new server: the first turn after its start-up resumes at byte 10.
  device.takes = 12;
  startServer({"/D", "/JOBS"});
  server->scheduler().skipStartupDelay();
  ticks(2);
  EXPECT_EQ(device.printed, content.substr(0, 22));
  EXPECT_EQ(device.resumed.back(), true);
  EXPECT_EQ(server->slot(1).statusText, "LPT3: Papierende");
  ASSERT_TRUE(FileExists(offsetFile()));
  EXPECT_EQ(ReadFile(offsetFile()).substr(0, 3), "22 ");

  // The host writes a new job under the same name: it starts at byte 0.
  startServer({"/D", "/JOBS"});
  server->scheduler().skipStartupDelay();
  const std::string next = "Neuer Auftrag\r\n" + std::string(60, '-') + "\r\n";
  WriteFile(job("SPL0001.1"), next);
  device.printed.clear();
  device.takes = FakePortDevice::kAll;
  device.errorAfter = 0;
  ticksUntilSent(4);
  EXPECT_EQ(device.printed, next);
  EXPECT_EQ(device.resumed.back(), false);
  EXPECT_FALSE(FileExists(offsetFile()));

  // A job deleted while put aside leaves no offset file.
  device.takes = 3;
  device.errorAfter = EIO;
  WriteFile(job("SPL0002.1"), content);
  ticks(3);
  ASSERT_TRUE(FileExists(job(".SPL0002.1.gesendet")));
  server->deleteJob(1, 0);
  EXPECT_FALSE(FileExists(job("SPL0002.1")));
  EXPECT_FALSE(FileExists(job(".SPL0002.1.gesendet")));
}

// Slots 1 and 2 both on LPT3. Slot 1's job is put aside in its middle
// (paper out); slot 2's job waits for the device, listed, with "LPT3:
// belegt" and no error, and its device is not opened meanwhile, also after
// a restart. Once slot 1's job is through and deleted, slot 2's job goes.
// A holder deleted by the user, or from outside, frees the device as well.
TEST_F(PortPlaybackTest, ABegunJobHoldsItsDeviceUntilItIsSentOrDeleted) {
  enum class End { Sent, DeletedByUser, DeletedFromOutside };
  for (const End end : {End::Sent, End::DeletedByUser, End::DeletedFromOutside}) {
    SCOPED_TRACE(static_cast<int>(end));
    device = FakePortDevice(&clock);
    ::unlink(dir.file("KOR_DKX.LOG").c_str());
    ::unlink(dir.file("Drucken.LOG").c_str());
    const std::string ini = "[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\nND-2=Net Use LPT3\r\nDruTyp-2=1\r\n";
    start(ini);
    server->scheduler().skipStartupDelay();
    const std::string other = "Lieferschein 4711\r\n" + std::string(40, '#') + "\r\n";
    device.takes = 10;
    device.errorAfter = ENOSPC;
    WriteFile(job("SPL0001.1"), content);
    ticks(2);
    ASSERT_EQ(device.printed, content.substr(0, 10));
    ASSERT_EQ(server->slot(1).statusText, "LPT3: Papierende");
    WriteFile(job("SPL0001.2"), other);
    for (int restart = 0; restart < 2; ++restart) {
      SCOPED_TRACE(restart);
      if (restart == 1) {
        startServer({"/D", "/JOBS"});
        server->scheduler().skipStartupDelay();
      }
      device.takes = 0;
      ticks(4);
      EXPECT_EQ(server->slot(2).jobs, std::vector<std::string>{"SPL0001.2"});
      EXPECT_EQ(server->slot(2).statusText, "LPT3: belegt");
      EXPECT_EQ(server->slot(2).state, SlotState::Waiting);
      EXPECT_EQ(server->slot(2).counters.errors, 0u);
      EXPECT_EQ(device.printed, content.substr(0, 10));
    }
    EXPECT_EQ(ReadFile(dir.file("Drucken.LOG")).find("DOS-Ausdruck von SPL0001.2"), std::string::npos);
    EXPECT_EQ(linesWith("LPT3: belegt: SPL0001.1 wird noch gesendet; SPL0001.2 wartet [ND2]"), 2u)
        << "once per run" << mainLog();

    device.takes = FakePortDevice::kAll;
    device.errorAfter = 0;
    std::string expected = content + other;
    if (end == End::DeletedByUser) {
      server->deleteJob(1, 0);
      expected = content.substr(0, 10) + other;
    } else if (end == End::DeletedFromOutside) {
      server->setPaused(1, true);
      ::unlink(job("SPL0001.1").c_str());
      expected = content.substr(0, 10) + other;
    }
    for (int t = 0; t < 6 && FileExists(job("SPL0001.2")); ++t) ticks(1);
    EXPECT_EQ(device.printed, expected);
    EXPECT_FALSE(FileExists(job("SPL0001.2")));
    EXPECT_EQ(server->slot(2).statusText, "warte auf Druckjob");
    EXPECT_FALSE(FileExists(job(".SPL0001.2.gesendet")));
    if (end != End::DeletedFromOutside) {
      EXPECT_FALSE(FileExists(offsetFile()));
    }
  }
}

// An offset belongs to the device path it was sent to: a job put aside on
// LPT3 whose slot then sends to LPT4, or whose LPT3 gets another path, is
// sent whole from its first byte, and its old offset file goes. The same
// path again (a reload that changes nothing) resumes.
TEST_F(PortPlaybackTest, AMarkFitsOnlyTheDevicePathItWasSentTo) {
  struct Row {
    const char* what;
    std::function<void()> change;
    std::string path;  // the device of the next turn
    bool resumes;
  };
  const Row rows[] = {
      {"another port chosen", [&] { server->choosePrinter(1, "Net Use LPT4"); }, "/dev/lp3", false},
      {"another path for the port",
       [&] {
         WriteFile(dir.file("KOR_DKX.INI"),
                   "[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\n[Ports]\r\nLPT3=/dev/usb/lp0\r\n");
         server->reload();
       },
       "/dev/usb/lp0", false},
      {"the same path again", [&] { server->reload(); }, "/dev/lp2", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    device = FakePortDevice(&clock);
    device.takes = 10;
    device.errorAfter = ENOSPC;
    startWithJob("");
    ASSERT_TRUE(FileExists(offsetFile()));
    r.change();
    device.takes = FakePortDevice::kAll;
    device.errorAfter = 0;
    ticksUntilSent(3);
    EXPECT_FALSE(FileExists(job("SPL0001.1")));
    EXPECT_EQ(device.opened.back(), r.path);
    EXPECT_EQ(device.resumed.back(), r.resumes);
    EXPECT_EQ(device.received, r.resumes ? content.substr(10) : content);
    EXPECT_FALSE(FileExists(offsetFile()));
  }
}

// While a job is put aside its file changes. Appended to or touched, it is
// the same job: the transfer goes on and sends what was added. Rewritten in
// place (same inode, other bytes), it is a new job and starts at byte 0.
TEST_F(PortPlaybackTest, AJobThatOnlyGrewGoesOnAndARewrittenOneStartsAgain) {
  const std::string added = "Nachtrag\r\n" + std::string(20, '+') + "\r\n";
  const std::string rewritten = "Neuer Beleg 0816\r\n" + std::string(70, '*') + "\r\n";
  struct Row {
    const char* what;
    std::function<void()> change;
    std::string received;  // by the turn after the change
    bool resumes;
  };
  const Row rows[] = {
      {"appended",
       [&] {
         std::ofstream f(job("SPL0001.1"), std::ios::binary | std::ios::app);
         f << added;
       },
       content.substr(10) + added, true},
      {"touched", [&] { SetFileAge(job("SPL0001.1"), -5); }, content.substr(10), true},
      {"rewritten in place", [&] { WriteFile(job("SPL0001.1"), rewritten); }, rewritten, false},
  };
  // Also when the change meets a new server, which knows the mark only
  // from the file beside the job.
  for (const Row& r : rows)
    for (const bool restart : {false, true}) {
      SCOPED_TRACE(r.what);
      SCOPED_TRACE(restart);
      device = FakePortDevice(&clock);
      device.takes = 10;
      device.errorAfter = ENOSPC;
      startWithJob("");
      ASSERT_TRUE(FileExists(offsetFile()));
      struct stat before {};
      ASSERT_EQ(::stat(job("SPL0001.1").c_str(), &before), 0);
      r.change();
      struct stat after {};
      ASSERT_EQ(::stat(job("SPL0001.1").c_str(), &after), 0);
      ASSERT_EQ(after.st_ino, before.st_ino);
      if (restart) {
        startServer({"/D", "/JOBS"});
        server->scheduler().skipStartupDelay();
      }
      device.takes = FakePortDevice::kAll;
      device.errorAfter = 0;
      ticksUntilSent(3);
      EXPECT_FALSE(FileExists(job("SPL0001.1")));
      EXPECT_EQ(device.resumed.back(), r.resumes);
      EXPECT_EQ(device.received, r.received);
      EXPECT_FALSE(FileExists(offsetFile()));
    }
}

// While a transfer runs, the offset beside the job is rewritten once both
// 4 KiB and a second have passed since the last time: never more often, and
// a kill at any byte finds an offset at most that far behind. A slow port
// (10 ms a byte) meets the 4 KiB first, a fast one (0.1 ms a byte) the
// second.
TEST_F(PortPlaybackTest, TheOffsetIsRewrittenWhileATransferRuns) {
  struct Row {
    double msPerByte;
    std::size_t minStep;  // bytes between rewrites at least
    std::size_t maxLag;   // bytes the file may lag behind the port
  } rows[] = {{10, 4096, 4096 + 1}, {0.1, 10000, 10000 + 4096}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.msPerByte);
    device = FakePortDevice(&clock);
    pump.onProcess = [&] { clock.advanceMs(r.msPerByte); };
    std::string big;
    for (int line = 0; big.size() < 30000; ++line) big += "Zeile " + std::to_string(100000 + line) + " ----------\r\n";
    std::vector<std::pair<std::size_t, TDateTime>> rewrites;  // offset in the file, when first seen
    std::size_t lag = 0;
    device.onTaken = [&] {
      if (!FileExists(offsetFile())) {
        lag = std::max(lag, device.received.size());
        return;
      }
      const std::size_t offset = std::stoul(ReadFile(offsetFile()));
      if (rewrites.empty() || rewrites.back().first != offset) rewrites.emplace_back(offset, clock.now());
      lag = std::max(lag, device.received.size() - offset);
    };
    start("[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\n");
    server->scheduler().skipStartupDelay();
    WriteFile(job("SPL0001.1"), big);
    ticksUntilSent(4);
    device.onTaken = nullptr;
    EXPECT_EQ(device.printed, big);
    ASSERT_GE(rewrites.size(), 2u);
    EXPECT_LE(lag, r.maxLag);
    for (std::size_t i = 1; i < rewrites.size(); ++i) {
      EXPECT_GE(rewrites[i].first - rewrites[i - 1].first, r.minStep) << i;
      EXPECT_GE((rewrites[i].second - rewrites[i - 1].second) * 86400.0, 0.99) << i;
    }
    EXPECT_FALSE(FileExists(offsetFile())) << "it goes with the job";
    pump.onProcess = [&] { clock.advanceMs(10); };
  }
}

// The mark goes with its job even when the log fails just then (a disk
// full, a log locked too long): a line after the removal must not leave
// the offset file, and the device hold, behind a job that is gone.
TEST_F(PortPlaybackTest, ASentJobTakesItsMarkAlongWhenTheLogFailsAsItIsDeleted) {
  FakeLogFile log(&clock);
  logFile = &log;
  device.onTaken = [&] {
    if (device.received.size() == content.size()) log.writeError = ENOSPC;
  };
  startWithJob("");
  ticks(2);
  log.writeError = 0;
  EXPECT_EQ(device.received, content);
  EXPECT_FALSE(FileExists(job("SPL0001.1"))) << "the job was sent";
  EXPECT_FALSE(FileExists(offsetFile())) << "its mark went with it";
}

// Offset files (and their temporaries) whose job was deleted from outside
// go once they are an hour old: at the start and then hourly from a tick,
// not sooner. Files of other names, and marks of jobs still there, stay.
TEST_F(PortPlaybackTest, OffsetFilesOfJobsGoneGoHourlyOnceAnHourOld) {
  WriteFile(job("SPL0002.1"), content);
  const char* const orphans[] = {".SPL0001.1.gesendet", "..SPL0001.1.gesendet.x1Y2z3.tmp"};
  const char* const kept[] = {".SPL0002.1.gesendet", ".SPL0003.1.gesendet.alt", ".notiz.gesendet"};
  for (const char* name : orphans) WriteFile(job(name), "10 64 0 1 0 /dev/lp2\n");
  for (const char* name : kept) WriteFile(job(name), "10 64 0 1 0 /dev/lp2\n");
  for (const char* name : kept) SetFileAge(job(name), 7200);
  SetFileAge(job(orphans[0]), 1800);
  SetFileAge(job(orphans[1]), 1800);
  start("[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\n");
  server->setPaused(1, true);
  server->scheduler().skipStartupDelay();
  ticks(2);
  for (const char* name : orphans) EXPECT_TRUE(FileExists(job(name))) << name << " is not an hour old";
  // Three quarters of an hour later they are; the hourly call comes an
  // hour after the start.
  clock.advanceMs(45 * 60 * 1000.0);
  ticks(1);
  for (const char* name : orphans) EXPECT_TRUE(FileExists(job(name))) << name << ": not an hour since the start";
  clock.advanceMs(15 * 60 * 1000.0);
  ticks(1);
  for (const char* name : orphans) EXPECT_FALSE(FileExists(job(name))) << name;
  for (const char* name : kept) EXPECT_TRUE(FileExists(job(name))) << name;
}

}  // namespace
}  // namespace dkx::test
