// Job discovery and deletion against real files in a temporary job folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "pdf/PdfProbe.h"
#include "server/ServerFixture.h"
#include "server/ServerSettings.h"
#include "support/WithoutFileRights.h"

namespace dkx::test {
namespace {

class JobFolderTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    listAtSecondScan = false;
    start("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nND-2=KORVAL PDF-Drucker\r\n");
  }
  // Two scans the default settle time apart: a file is listed once it has
  // stayed the same that long.
  void scan(int n) {
    server->jobFolder().scan(n);
    clock.advanceSeconds(kDefaultSettleTime);
    server->jobFolder().scan(n);
  }
  // Scans every 500 ms for seconds, as the ticks do.
  void scanFor(int n, double seconds) {
    for (double t = 0; t < seconds; t += 0.5) {
      clock.advanceMs(500);
      server->jobFolder().scan(n);
    }
  }
  // Places bytes under name as another process does it: written elsewhere,
  // then renamed over whatever is there.
  void renameOver(const std::string& name, const std::string& bytes) {
    WriteFile(dir.file("neu.tmp"), bytes);
    ASSERT_EQ(::rename(dir.file("neu.tmp").c_str(), job(name).c_str()), 0);
  }
  const std::vector<std::string>& jobs(int n) { return server->slot(n).jobs; }
};

TEST_F(JobFolderTest, FilesGoToTheirSlotsSortedAndSmallFilesAreNeverListed) {
  writeJob("SPL0002.1");
  writeJob("spl0001.1");
  writeJob("SPL0003.2");
  writeJob("SPL0004.1", 10);
  writeJob("SPL0005.12");
  writeJob("TXT0006.1");
  scan(1);
  scan(2);
  EXPECT_EQ(jobs(1), (std::vector<std::string>{"spl0001.1", "SPL0002.1"}));
  EXPECT_EQ(jobs(2), (std::vector<std::string>{"SPL0003.2"}));
  EXPECT_TRUE(logHas("  DruJob SPL0002.1 (64 Byte) gefunden"));
  EXPECT_NE(ReadFile(dir.file("Drucken.LOG")).find("[PS] DruJob SPL0003.2 gescannt"), std::string::npos);
  // The small file goes once it is older than 30 seconds.
  EXPECT_TRUE(FileExists(job("SPL0004.1")));
  SetFileAge(job("SPL0004.1"), 31);
  server->jobFolder().scan(1);
  EXPECT_FALSE(FileExists(job("SPL0004.1")));
}

TEST_F(JobFolderTest, AFileStillGrowingIsListedOnlyOnceItStopsChanging) {
  writeJob("SPL0001.1", 50);
  server->jobFolder().scan(1);
  EXPECT_TRUE(jobs(1).empty());
  clock.advanceSeconds(kDefaultSettleTime);
  writeJob("SPL0001.1", 80);  // the writer is still at work
  server->jobFolder().scan(1);
  EXPECT_TRUE(jobs(1).empty());
  clock.advanceSeconds(kDefaultSettleTime);
  server->jobFolder().scan(1);
  EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
}

// A job is taken at the first scan at which its size and time have been
// the same for the settle time, as our scans measured it. The file's own
// time says nothing: the host's clock may be hours off ours. Scans run
// every 500 ms; the times are seconds since the first scan that saw the
// file as it is now.
TEST_F(JobFolderTest, AJobIsListedAtTheFirstScanAfterItHasStayedTheSameForTheSettleTime) {
  struct Case {
    const char* what;
    std::string settle;   // the "Ruhezeit=" line, or none
    double fileAge;       // seconds the file's time lies behind ours (negative: ahead)
    double notBefore;     // still not listed at this scan
    double listedAt;      // listed at this scan
  };
  const std::vector<Case> cases = {
      {"default", "", 0, 1.5, 2.0},
      {"an old file time changes nothing", "", 3600, 1.5, 2.0},
      {"a file time ahead of our clock", "", -3600, 1.5, 2.0},
      {"five seconds", "Ruhezeit=5\r\n", 0, 4.5, 5.0},
      {"zero: the second scan", "Ruhezeit=0\r\n", 0, 0.0, 0.5},
      {"a negative value is the default", "Ruhezeit=-1\r\n", 0, 1.5, 2.0},
      {"no number is the default", "Ruhezeit=bald\r\n", 0, 1.5, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.reset();
    ::unlink(job("SPL0001.1").c_str());
    start("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n" + c.settle);
    // Events cost no time here: the times below are the scans' own.
    pump.onProcess = nullptr;
    writeJob("SPL0001.1");
    SetFileAge(job("SPL0001.1"), c.fileAge);
    server->jobFolder().scan(1);
    scanFor(1, c.notBefore);
    EXPECT_TRUE(jobs(1).empty()) << c.notBefore << " s";
    scanFor(1, c.listedAt - c.notBefore);
    EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"}) << c.listedAt << " s";
  }
}

// A host on a share writes a job in pieces with pauses shorter than the
// settle time: it is not taken while the pieces come, and is taken whole
// once the last piece has been still for the settle time.
TEST_F(JobFolderTest, AJobWrittenInPiecesWithPausesIsTakenOnlyAfterItsLastPiece) {
  pump.onProcess = nullptr;
  std::string bytes;
  for (int piece = 1; piece <= 4; ++piece) {
    bytes += "Stueck " + std::to_string(piece) + " " + std::string(40, '-') + "\r\n";
    WriteFile(job("SPL0001.1"), bytes);
    // Every piece a new modification time, also where the file system's
    // clock is coarse.
    SetFileAge(job("SPL0001.1"), 100 - piece);
    server->jobFolder().scan(1);
    scanFor(1, 1.5);
    EXPECT_TRUE(jobs(1).empty()) << "piece " << piece;
  }
  scanFor(1, 0.5);
  EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
  EXPECT_TRUE(logHas("  DruJob SPL0001.1 (" + std::to_string(bytes.size()) + " Byte) gefunden"));
}

// Jobs dropped at once for two slots settle at the same tick, also when
// the first tick's scans took long (a busy machine: time passes while
// events run between the folder's entries). The round robin then
// alternates from the first job on.
TEST_F(JobFolderTest, JobsDroppedAtOnceForTwoSlotsSettleAtTheSameTickAndAlternate) {
  server->scheduler().skipStartupDelay();
  std::vector<std::string> order;
  renderer.onWritePdf = [&](int, const std::string& datei, const PdfDestination&) {
    order.push_back(datei);
    return true;
  };
  for (int i = 1; i <= 6; ++i) {
    writeJob("SPL000" + std::to_string(i) + ".1");
    writeJob("SPL000" + std::to_string(i) + ".2");
  }
  bool firstTick = true;
  pump.onProcess = [&] {
    if (firstTick) clock.advanceMs(40);
  };
  ticks(1);
  firstTick = false;
  for (int i = 0; i < 10 && order.size() < 12; ++i) ticks(1);
  const std::vector<std::string> expected = {"SPL0001.2", "SPL0001.1", "SPL0002.2", "SPL0002.1", "SPL0003.2",
                                             "SPL0003.1", "SPL0004.2", "SPL0004.1", "SPL0005.2", "SPL0005.1",
                                             "SPL0006.2", "SPL0006.1"};
  EXPECT_EQ(order, expected);
}

// The settle time is read again with the configuration.
TEST_F(JobFolderTest, AReloadTakesTheNewSettleTime) {
  pump.onProcess = nullptr;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nRuhezeit=6\r\n");
  server->reload();
  writeJob("SPL0001.1");
  server->jobFolder().scan(1);
  scanFor(1, 5.5);
  EXPECT_TRUE(jobs(1).empty());
  scanFor(1, 0.5);
  EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
}

TEST_F(JobFolderTest, JobsAfterANumberWrapWaitForTheSpl9Jobs) {
  writeJob("SPL9998.1");
  scan(1);
  writeJob("SPL0001.1");
  scan(1);
  EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL9998.1"});
  server->deleteJob(1, 0);
  scan(1);
  EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
}

TEST_F(JobFolderTest, AFileLockedByItsWriterIsLoggedEachScanAndListedWhenFree) {
  writeJob("SPL0001.1");
  int fd = ::open(job("SPL0001.1").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  scan(1);
  EXPECT_TRUE(jobs(1).empty());
  EXPECT_TRUE(logHas("  Lesen der Dateigröße unmöglich: SPL0001.1 #" + std::to_string(EWOULDBLOCK) +
                     " [Verteile_DruJob]"));
  ::flock(fd, LOCK_UN);
  ::close(fd);
  scan(1);
  EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
}

TEST_F(JobFolderTest, OrphanedSideFilesGoAfterTenMinutes) {
  WriteFile(job("TXT0005.1"), "NUMMER=1\r\n");
  WriteFile(job("TXT0006.1"), "NUMMER=2\r\n");
  WriteFile(job("TXT0007.1"), "NUMMER=3\r\n");
  writeJob("SPL0006.1");
  writeJob("spl0007.1");
  server->jobFolder().scan(1);
  EXPECT_TRUE(FileExists(job("TXT0005.1")));
  for (const char* side : {"TXT0005.1", "TXT0006.1", "TXT0007.1"}) SetFileAge(job(side), 11 * 60);
  server->jobFolder().scan(1);
  EXPECT_FALSE(FileExists(job("TXT0005.1")));
  EXPECT_TRUE(FileExists(job("TXT0006.1"))) << "its job is still there";
  EXPECT_TRUE(FileExists(job("TXT0007.1"))) << "its job is there, spelt in small letters";
}

// Jobs arrive over several scans in mixed case, some sorting before those
// already listed: after each scan the list holds every job that has stopped
// changing, once, sorted ignoring case, and each was reported found once.
TEST_F(JobFolderTest, JobsArrivingOverSeveralScansAreListedOnceInOrder) {
  const std::vector<std::vector<std::string>> waves = {
      {"SPL0005.1", "spl0003.1", "SPL0010.1"},
      {"SPL0004.1", "spl0001.1", "SPL0011.1"},  // between, before and after the listed ones
      {"Spl0002.1", "SPL0012.1", "sPL0006.1"},
  };
  auto lower = [](std::string s) { return LowerAscii(std::move(s)); };
  std::vector<std::string> expected;
  for (const auto& wave : waves) {
    for (const std::string& name : wave) writeJob(name);
    server->jobFolder().scan(1);  // seen once: not listed yet
    for (const std::string& name : wave) EXPECT_EQ(std::count(jobs(1).begin(), jobs(1).end(), name), 0) << name;
    clock.advanceSeconds(kDefaultSettleTime);
    server->jobFolder().scan(1);
    expected.insert(expected.end(), wave.begin(), wave.end());
    std::sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    EXPECT_EQ(jobs(1), expected);
  }
  scan(1);
  EXPECT_EQ(jobs(1), expected);
  const std::string log = mainLog();
  for (const std::string& name : expected) {
    const std::string line = "  DruJob " + name + " (64 Byte) gefunden";
    std::size_t count = 0;
    for (std::size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++count;
    EXPECT_EQ(count, 1u) << name;
  }
}

// A job is probed for its size only until it is listed: another process
// that holds a listed job exclusively (a reader locking what it reads)
// leaves no log line and the job stays listed, while a new job held the same
// way is reported and waits.
TEST_F(JobFolderTest, AListedJobIsNotProbedAgain) {
  writeJob("SPL0001.1");
  scan(1);
  ASSERT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
  writeJob("SPL0002.1");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(release[1]);
    int status = 0;
    for (const char* name : {"SPL0001.1", "SPL0002.1"}) {
      const int fd = ::open(job(name).c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) status = 1;
    }
    char c = 0;
    if (::write(ready[1], &c, 1) != 1) status = 1;
    if (::read(release[0], &c, 1) < 0) status = 1;
    ::_exit(status);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  scan(1);
  EXPECT_FALSE(logHas("Lesen der Dateigröße unmöglich: SPL0001.1"));
  EXPECT_TRUE(logHas("  Lesen der Dateigröße unmöglich: SPL0002.1 #" + std::to_string(EWOULDBLOCK) +
                     " [Verteile_DruJob]"));
  EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
  ::close(release[1]);
  int status = -1;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  scan(1);
  EXPECT_EQ(jobs(1), (std::vector<std::string>{"SPL0001.1", "SPL0002.1"}));
  for (int fd : {ready[0], ready[1], release[0]}) ::close(fd);
}

TEST_F(JobFolderTest, DeletingAJobSomeoneElseRemovedLogsOnceAndDropsTheEntry) {
  writeJob("SPL0001.1");
  scan(1);
  ::unlink(job("SPL0001.1").c_str());
  server->deleteJob(1, 0);
  EXPECT_TRUE(jobs(1).empty());
  EXPECT_TRUE(logHas("Fehler beim Löschen des DruJobs SPL0001.1: "));
}

// A job renamed over since it was listed: the user's deletion removes
// only the file that was listed. The new file is a new job and is listed
// again.
TEST_F(JobFolderTest, DeletingAJobRenamedOverSinceItWasListedLeavesTheNewJob) {
  writeJob("SPL0001.1");
  scan(1);
  ASSERT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
  const std::string newer = "Neuer Auftrag unter altem Namen " + std::string(40, '-') + "\r\n";
  renameOver("SPL0001.1", newer);
  server->deleteJob(1, 0);
  EXPECT_TRUE(jobs(1).empty());
  ASSERT_TRUE(FileExists(job("SPL0001.1")));
  EXPECT_EQ(ReadFile(job("SPL0001.1")), newer);
  EXPECT_FALSE(logHas("Fehler beim Löschen"));
  scan(1);
  EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
}

// Another process renames a new job onto a job while it is output: the
// output reads the file it was given, the old one, and the deletion after
// it removes that file only. The new job is listed again and output next.
TEST_F(JobFolderTest, AJobRenamedOverWhileItIsOutputIsANewJobAndIsOutputNext) {
  server->scheduler().skipStartupDelay();
  WriteFile(job("SPL0001.1"), "Alte Rechnung\r\n" + std::string(40, '-') + "\r\n");
  std::vector<std::string> written;
  renderer.onWritePdf = [&](int n, const std::string& datei, const PdfDestination& name) {
    if (written.empty()) renameOver("SPL0001.1", "Neue Rechnung\r\n" + std::string(40, '-') + "\r\n");
    const bool done = renderer.realWritePdf(n, datei, name);
    written.push_back(renderer.lastPdf());
    return done;
  };
  for (int i = 0; i < 40 && (written.size() < 2 || FileExists(job("SPL0001.1"))); ++i) ticks(1);
  ASSERT_EQ(written.size(), 2u) << mainLog();
  const std::vector<std::string> texts = {"Alte Rechnung", "Neue Rechnung"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(texts[i]);
    std::string report;
    EXPECT_TRUE(QpdfCheck(dir.file(written[i]), &report)) << report;
    EXPECT_NE(PdfText(dir.file(written[i])).find(texts[i]), std::string::npos);
  }
  EXPECT_FALSE(FileExists(job("SPL0001.1")));
  EXPECT_TRUE(jobs(1).empty());
}

// A deletion the folder refuses is tried again every 500 ms. A new job
// written under the name meanwhile, renamed over it or written anew in
// place (a newer time), is not deleted: the entry goes, and the new file is
// listed again.
TEST_F(JobFolderTest, ANewFileUnderTheNameBeingDeletedIsKept) {
  const std::string newer = "Neuer Auftrag " + std::string(60, '-') + "\r\n";
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  const std::vector<Case> cases = {
      {"renamed over", [&] { renameOver("SPL0001.1", newer); }},
      {"written anew in place", [&] { WriteFile(job("SPL0001.1"), newer); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeJob("SPL0001.1");
    SetFileAge(job("SPL0001.1"), 60);
    scan(1);
    ASSERT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
    bool placed = false;
    {
      WithoutFileRights plainUser;
      ASSERT_EQ(::chmod(dir.file("DruJobs").c_str(), 0555), 0);
      pump.onProcess = [&] {
        clock.advanceMs(10);
        if (placed) return;
        placed = true;
        ::chmod(dir.file("DruJobs").c_str(), 0777);
        c.place();
      };
      server->deleteJob(1, 0);
      pump.onProcess = [this] { clock.advanceMs(10); };
    }
    ::chmod(dir.file("DruJobs").c_str(), 0777);
    EXPECT_TRUE(placed);
    EXPECT_TRUE(jobs(1).empty());
    ASSERT_TRUE(FileExists(job("SPL0001.1")));
    EXPECT_EQ(ReadFile(job("SPL0001.1")), newer);
    EXPECT_FALSE(logHas("Unbehebbarer Fehler"));
    scan(1);
    EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.1"});
    server->deleteJob(1, 0);
    EXPECT_FALSE(FileExists(job("SPL0001.1")));
  }
}

TEST_F(JobFolderTest, ADeletionThatKeepsFailingGivesUpAfterItsDeadline) {
  writeJob("SPL0001.1");
  scan(1);
  TDateTime before = clock.now();
  {
    // The folder refuses removals for longer than the deletion waits.
    WithoutFileRights plainUser;
    ASSERT_EQ(::chmod(dir.file("DruJobs").c_str(), 0555), 0);
    server->deleteJob(1, 0);
  }
  ::chmod(dir.file("DruJobs").c_str(), 0777);
  EXPECT_TRUE(logHas("Unbehebbarer Fehler beim Löschen des DruJobs SPL0001.1"));
  EXPECT_TRUE(logHas("Fehler beim Löschen des DruJobs SPL0001.1: "));
  EXPECT_TRUE(jobs(1).empty());
  EXPECT_TRUE(FileExists(job("SPL0001.1")));
  double waited = (clock.now() - before) * 86400.0;
  EXPECT_GT(waited, 8.64);
  EXPECT_LT(waited, 10.0);
}

TEST_F(JobFolderTest, DeletingTheFirstJobWaitsForAnOpenDocumentThenRefuses) {
  writeJob("SPL0001.1");
  scan(1);
  printer.list = {{"Laser", 200, 287, 1, {}}};
  printer.selectPrinter(0);
  printer.beginDoc();
  server->deleteJob(1, 0);
  EXPECT_EQ(messages.beeps, 1);
  EXPECT_TRUE(logHas("Löschen von SPL0001.1 nicht möglich wegen printing [Del_DruJob]"));
  EXPECT_TRUE(FileExists(job("SPL0001.1")));
  EXPECT_EQ(jobs(1).size(), 1u);
  printer.abortDoc();
}

TEST_F(JobFolderTest, AJobListedBeforeTheOneToDeleteWhileWaitingIsNotDeletedInstead) {
  writeJob("SPL0002.1");
  writeJob("SPL0003.1");
  scan(1);
  printer.list = {{"Laser", 200, 287, 1, {}}};
  printer.selectPrinter(0);
  printer.beginDoc();
  // While the delete waits for the document, the document ends and a scan
  // lists a job that sorts before the one to delete.
  pump.onProcess = [&] {
    clock.advanceMs(10);
    if (!printer.printing()) return;
    printer.endDoc();
    writeJob("SPL0001.1");
    server->slotTable().listJob(1, "SPL0001.1");
  };
  server->deleteJob(1, 0);
  EXPECT_FALSE(FileExists(job("SPL0002.1")));
  EXPECT_TRUE(FileExists(job("SPL0001.1")));
  EXPECT_EQ(jobs(1), (std::vector<std::string>{"SPL0001.1", "SPL0003.1"}));
}

TEST_F(JobFolderTest, OffsetNumbersSelectTheExtensions) {
  server.reset();
  start("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nND-8=KORVAL PDF-Drucker\r\n", {"D=9"});
  writeJob("SPL0001.9");
  writeJob("SPL0002.16");
  writeJob("SPL0003.1");
  scan(1);
  scan(8);
  EXPECT_EQ(jobs(1), std::vector<std::string>{"SPL0001.9"});
  EXPECT_EQ(jobs(8), std::vector<std::string>{"SPL0002.16"});
}

}  // namespace
}  // namespace dkx::test
