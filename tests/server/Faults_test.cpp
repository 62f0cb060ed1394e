// Faults of real installations through the real dispatcher and renderers,
// with real files: output that appears only whole and never replaces the
// work of another writer, side files found whatever the host's case, a
// user's deletion during an output, an error shown during a job, and
// program folders with long paths.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf/PdfProbe.h"
#include "render/CanvasRender.h"
#include "server/ServerFixture.h"
#include "support/RecordingCanvas.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

class FaultsTest : public ServerTest {
 protected:
  // Files in a folder, hidden and temporary ones included, sorted.
  static std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Name of the n-th PDF of this month in the PDFs folder.
  std::string monthPdf(int n) const {
    const std::string ddmmyy = FormatDateTime("ddmmyy", clock.now());
    char num[8];
    std::snprintf(num, sizeof num, "%03d", n);
    return "D" + ddmmyy.substr(4, 2) + ddmmyy.substr(2, 2) + num + ".pdf";
  }
  // A job whose first line names it, followed by filler lines.
  static std::string jobText(const std::string& title, int lines = 3) {
    std::string s = title + "\r\n";
    for (int i = 1; i <= lines; ++i) s += "Position " + std::to_string(i) + " " + std::string(30, '.') + "\r\n";
    return s;
  }
  void expectPdfWith(const std::string& path, const std::string& text) {
    ASSERT_TRUE(FileExists(path)) << path << "\n" << mainLog();
    std::string report;
    EXPECT_TRUE(QpdfCheck(path, &report)) << report;
    EXPECT_NE(PdfText(path).find(text), std::string::npos) << PdfText(path);
  }
  // Runs fn once, at the first event dispatch while a print request is
  // being handled (the renderers dispatch events per line, the port output
  // per byte); the clock moves as in the fixture.
  void duringOutput(std::function<void()> fn) {
    pump.onProcess = [this, fn, done = false]() mutable {
      clock.advanceMs(10);
      if (!done && server && server->scheduler().dispatching()) {
        done = true;
        fn();
      }
    };
  }
};

// --- Output appears whole, under its final name only ---

// What a reader watching the output folders sees: each event on a file name,
// in order, as "folder/name event".
class FolderWatch {
 public:
  explicit FolderWatch(const std::vector<std::string>& folders) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const auto& f : folders) {
      const int wd = ::inotify_add_watch(fd_, f.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
      names_[wd] = fs::path(f).filename().string();
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0 && names_.size() > 0 && names_.count(-1) == 0; }
  std::vector<std::string> events() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t p = 0; p < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + p);
        std::string what = (e->mask & IN_MOVED_TO) ? "renamed"
                           : (e->mask & IN_CREATE) ? "created"
                           : (e->mask & IN_MODIFY) ? "written"
                                                   : "closed";
        if (e->len > 0) seen_.push_back(names_[e->wd] + "/" + e->name + " " + what);
        p += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return seen_;
  }

 private:
  int fd_ = -1;
  std::map<int, std::string> names_;
  std::vector<std::string> seen_;
};

TEST_F(FaultsTest, OutputFoldersHoldOnlyFinalFilesAndTheTextCopyIsWholeBeforeItsPdf) {
  for (const char* sub : {"PDFs", "MailSend", "MailSig"}) fs::create_directory(dir.file(sub));
  FolderWatch watch({dir.file("PDFs"), dir.file("MailSend"), dir.file("MailSig")});
  ASSERT_TRUE(watch.ok());
  start("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nND-2=KORVAL Email-Versand\r\n");
  server->scheduler().skipStartupDelay();
  const std::string side = "NUMMER=12345/24\r\nBELEGART=RECHNUNG\r\n";
  WriteFile(job("SPL0001.1"), jobText("Lieferschein 77"));
  WriteFile(job("TXT0001.2"), side);
  WriteFile(job("SPL0001.2"), jobText("Rechnung 12345/24"));
  // While the e-mail job renders, its text copy is already whole under its
  // name and the PDF is not there yet.
  std::vector<std::vector<std::string>> mailSendWhileRendering;
  std::string textWhileRendering;
  pump.onProcess = [&] {
    clock.advanceMs(10);
    if (server && server->scheduler().dispatching() && server->slot(2).state == SlotState::Printing && mailSendWhileRendering.empty()) {
      mailSendWhileRendering.push_back(entries(dir.file("MailSend")));
      if (FileExists(dir.file("MailSend/R2412345.txt"))) textWhileRendering = ReadFile(dir.file("MailSend/R2412345.txt"));
    }
  };
  ticks(4);
  ASSERT_EQ(mailSendWhileRendering.size(), 1u) << "the e-mail job was never rendered\n" << mainLog();
  EXPECT_EQ(mailSendWhileRendering[0], std::vector<std::string>{"R2412345.txt"});
  EXPECT_EQ(textWhileRendering, side);

  EXPECT_EQ(entries(dir.file("PDFs")), std::vector<std::string>{monthPdf(1)});
  EXPECT_EQ(entries(dir.file("MailSend")), (std::vector<std::string>{"R2412345.pdf", "R2412345.txt"}));
  EXPECT_TRUE(entries(dir.file("MailSig")).empty());
  expectPdfWith(dir.file("PDFs/" + monthPdf(1)), "Lieferschein 77");
  expectPdfWith(dir.file("MailSend/R2412345.pdf"), "Rechnung 12345/24");
  EXPECT_EQ(ReadFile(dir.file("MailSend/R2412345.txt")), side);
  EXPECT_TRUE(entries(dir.file("DruJobs")).empty());

  // A final name is never created or written: each one arrives by a rename
  // of a whole file (the writer's descriptor is closed only afterwards), the
  // text copy before its PDF.
  std::vector<std::string> finalNames;
  for (const std::string& e : watch.events()) {
    const std::string name = e.substr(e.find('/') + 1);
    if (name[0] != '.' && e.compare(e.size() - 7, 7, " closed") != 0) finalNames.push_back(e);
  }
  const std::vector<std::string> expected = {"MailSend/R2412345.txt renamed", "MailSend/R2412345.pdf renamed",
                                             "PDFs/" + monthPdf(1) + " renamed"};
  EXPECT_EQ(finalNames, expected);
}

TEST_F(FaultsTest, TemporariesOfAKilledRunGoAtStartThoseOfARunningWriterStay) {
  for (const char* sub : {"PDFs", "MailSend", "MailSig"}) fs::create_directory(dir.file(sub));
  // The program folder holds those of KOR_DKX.INI and of uploaded graphics.
  const std::vector<std::string> stale = {"PDFs/.D2612001.pdf.a1B2c3.tmp", "MailSend/.P471100.txt.Zz9Yy8.tmp",
                                          "MailSend/.P471100.pdf.Qw3Er4.tmp", "MailSig/.S2412345.pdf.x0X0x0.tmp",
                                          ".KOR_DKX.INI.Ab12Cd.tmp", ".logo.bmp.Ef34Gh.tmp"};
  const std::vector<std::string> held = {"PDFs/.D2612002.pdf.LoCk01.tmp", "MailSend/.R2412345.pdf.LoCk02.tmp",
                                         "MailSig/.S2400001.pdf.LoCk03.tmp", ".KOR_DKX.INI.LoCk04.tmp"};
  // Look-alikes that are not temporaries of an output, and finished output.
  const std::vector<std::string> others = {"PDFs/.hidden",         "PDFs/notizen.tmp", "MailSend/.R2412345.pdf.tmp",
                                           "MailSend/R2412345.pdf", "PDFs/D2612001.pdf", "MailSig/.S.tmp",
                                           ".KOR_DKX.INI.tmp",      "logo.bmp"};
  for (const auto& f : stale) WriteFile(dir.file(f), "%PDF-1.4 halb geschrieben");
  for (const auto& f : others) WriteFile(dir.file(f), "bleibt");
  // A running writer holds an exclusive lock on its temporary file.
  std::vector<int> locks;
  for (const auto& f : held) {
    WriteFile(dir.file(f), "%PDF-1.4 wird gerade geschrieben");
    int fd = ::open(dir.file(f).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << f;
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << f;
    locks.push_back(fd);
  }
  start("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  for (int fd : locks) ::close(fd);
  for (const auto& f : stale) EXPECT_FALSE(FileExists(dir.file(f))) << f << " was left by a killed run";
  for (const auto& f : held) {
    ASSERT_TRUE(FileExists(dir.file(f))) << f << " belongs to a running writer";
    EXPECT_EQ(ReadFile(dir.file(f)), "%PDF-1.4 wird gerade geschrieben");
  }
  for (const auto& f : others) {
    ASSERT_TRUE(FileExists(dir.file(f))) << f << " is not a temporary of an output";
    EXPECT_EQ(ReadFile(dir.file(f)), "bleibt");
  }
}

// A writer that dies while the server runs (another instance killed) leaves
// its temporary behind: the hourly upkeep takes it, and leaves one a running
// writer holds.
TEST_F(FaultsTest, TemporariesLeftWhileTheServerRunsGoWithinTheHour) {
  for (const char* sub : {"PDFs", "MailSend", "MailSig"}) fs::create_directory(dir.file(sub));
  start("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  server->scheduler().skipStartupDelay();
  const std::vector<std::string> stale = {"PDFs/.D2612003.pdf.k1LLed.tmp", "MailSig/.S2400002.pdf.k2LLed.tmp",
                                          ".KOR_DKX.INI.k3LLed.tmp"};
  for (const auto& f : stale) WriteFile(dir.file(f), "%PDF-1.4 halb geschrieben");
  const std::string held = "MailSend/.R2400003.pdf.LoCk05.tmp";
  WriteFile(dir.file(held), "%PDF-1.4 wird gerade geschrieben");
  const int lock = ::open(dir.file(held).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  ticks(2);
  for (const auto& f : stale) EXPECT_TRUE(FileExists(dir.file(f))) << f << ": not an hour since the start";
  clock.advanceMs(61 * 60 * 1000.0);
  ticks(1);
  for (const auto& f : stale) EXPECT_FALSE(FileExists(dir.file(f))) << f;
  EXPECT_TRUE(FileExists(dir.file(held))) << "a running writer's temporary stays";
  ::close(lock);
}

class CountedMailNameTest : public FaultsTest {
 protected:
  void SetUp() override {
    FaultsTest::SetUp();
    start("[Konfiguration-1]\r\nND-1=KORVAL Email-Versand\r\n");
    server->scheduler().skipStartupDelay();
    fs::create_directory(dir.file("MailSend"));
    // Belegart P counts its name on from P + Nummer + "00".
    WriteFile(job("TXT0005.1"), side);
    WriteFile(job("SPL0005.1"), jobText("Proforma 4711"));
  }
  const std::string side = "NUMMER=4711\r\nBELEGART=PROFORMA\r\nKUNDE=Hansen\r\n";
  const std::string mailSend = dir.file("MailSend/");
};

TEST_F(CountedMailNameTest, ANameWhoseTextCopyAnotherWriterHoldsIsSkipped) {
  // Another server has claimed P471100 by its text copy; its PDF is not
  // there yet.
  WriteFile(mailSend + "P471100.txt", "NUMMER=4711\r\nText des anderen Servers\r\n");
  ticks(4);
  EXPECT_EQ(entries(mailSend), (std::vector<std::string>{"P471100.txt", "P471101.pdf", "P471101.txt"}));
  EXPECT_EQ(ReadFile(mailSend + "P471100.txt"), "NUMMER=4711\r\nText des anderen Servers\r\n");
  ASSERT_TRUE(FileExists(mailSend + "P471101.txt"));
  EXPECT_EQ(ReadFile(mailSend + "P471101.txt"), side);
  expectPdfWith(mailSend + "P471101.pdf", "Proforma 4711");
  EXPECT_FALSE(FileExists(job("SPL0005.1")));
  EXPECT_FALSE(FileExists(job("TXT0005.1")));
}

TEST_F(CountedMailNameTest, APdfWhoseNameIsTakenMeanwhileGivesTheNameBackAndKeepsJobAndSideFile) {
  // Another server writes P471100.pdf while this one renders under the
  // name it claimed by its text copy.
  bool claimedWhenTaken = false;
  duringOutput([&] {
    claimedWhenTaken = FileExists(mailSend + "P471100.txt");
    WriteFile(mailSend + "P471100.pdf", "PDF des anderen Servers");
  });
  ticks(4);
  EXPECT_TRUE(claimedWhenTaken) << "the text copy claims the name before the PDF is rendered";
  EXPECT_EQ(ReadFile(mailSend + "P471100.pdf"), "PDF des anderen Servers");
  EXPECT_EQ(entries(mailSend), std::vector<std::string>{"P471100.pdf"}) << "the claimed text copy is given back";
  EXPECT_TRUE(FileExists(job("SPL0005.1")));
  EXPECT_EQ(ReadFile(job("TXT0005.1")), side);
  EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0005.1"});

  // After the error display the job's next turn takes the next free name.
  ticks(35);
  EXPECT_EQ(ReadFile(mailSend + "P471100.pdf"), "PDF des anderen Servers");
  EXPECT_EQ(entries(mailSend), (std::vector<std::string>{"P471100.pdf", "P471101.pdf", "P471101.txt"}));
  EXPECT_EQ(ReadFile(mailSend + "P471101.txt"), side);
  expectPdfWith(mailSend + "P471101.pdf", "Proforma 4711");
  EXPECT_FALSE(FileExists(job("SPL0005.1")));
  EXPECT_FALSE(FileExists(job("TXT0005.1")));
}

TEST_F(FaultsTest, AMonthlyNumberTakenWhileTheJobRendersGivesTheNextNumberAndLeavesTheOtherFile) {
  start("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  server->scheduler().skipStartupDelay();
  WriteFile(job("SPL0001.1"), jobText("Rechnung 9001", 20));
  // Another instance in the same program folder writes the number this one
  // chose before rendering.
  duringOutput([&] { WriteFile(dir.file("PDFs/" + monthPdf(1)), "PDF der anderen Instanz"); });
  ticks(4);
  EXPECT_EQ(entries(dir.file("PDFs")), (std::vector<std::string>{monthPdf(1), monthPdf(2)}));
  EXPECT_EQ(ReadFile(dir.file("PDFs/" + monthPdf(1))), "PDF der anderen Instanz");
  expectPdfWith(dir.file("PDFs/" + monthPdf(2)), "Rechnung 9001");
  EXPECT_FALSE(FileExists(job("SPL0001.1")));
}

// --- Side files match their job ignoring case ---

TEST_F(FaultsTest, ALowerCaseSideFileOlderThanTenMinutesStaysWithItsJobAndRoutesIt) {
  start("[Konfiguration-1]\r\nND-2=KORVAL Email-Versand\r\n");
  server->scheduler().skipStartupDelay();
  const std::string side = "NUMMER=12345/24\r\nBELEGART=RECHNUNG\r\n";
  WriteFile(job("txt0005.2"), side);
  WriteFile(job("spl0005.2"), jobText("Rechnung klein geschrieben"));
  SetFileAge(job("txt0005.2"), 15 * 60);
  SetFileAge(job("spl0005.2"), 15 * 60);
  server->setPaused(2, true);  // listed, not yet printed
  ticks(1);
  EXPECT_TRUE(FileExists(job("txt0005.2"))) << "the side-file pass took the side file for an orphan";
  ticks(2);
  EXPECT_EQ(server->slot(2).jobs, std::vector<std::string>{"spl0005.2"});
  EXPECT_TRUE(FileExists(job("txt0005.2")));
  server->setPaused(2, false);
  ticks(2);
  expectPdfWith(dir.file("MailSend/R2412345.pdf"), "Rechnung klein geschrieben");
  ASSERT_TRUE(FileExists(dir.file("MailSend/R2412345.txt")));
  EXPECT_EQ(ReadFile(dir.file("MailSend/R2412345.txt")), side);
  EXPECT_TRUE(entries(dir.file("PDFs")).empty()) << "the job went to the monthly PDFs";
  EXPECT_TRUE(entries(dir.file("DruJobs")).empty());
}

// --- After an output the dispatcher deletes that job, by its name ---

TEST_F(FaultsTest, DeletingTheFirstEntryDuringAnOutputDeletesNothingElse) {
  struct Path {
    const char* what;
    std::string ini;
    bool sideFiles;
  };
  const Path paths[] = {
      {"PDF", "ND-1=KORVAL PDF-Drucker\r\n", false},
      {"e-mail", "ND-1=KORVAL Email-Versand\r\n", true},
      {"DOS port", "ND-1=Net Use LPT3\r\nDruTyp-1=1\r\n[Ports]\r\nLPT3=" + dir.file("lpt3") + "\r\n", false},
  };
  const std::vector<std::string> jobs = {"SPL0001.1", "SPL0002.1", "SPL0003.1"};
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    server.reset();
    for (const auto& sub : {"DruJobs", "PDFs", "MailSend", "MailSig"}) fs::remove_all(dir.file(sub));
    fs::create_directory(dir.file("DruJobs"));
    fs::remove(dir.file("lpt3"));
    pump.onProcess = [this] { clock.advanceMs(10); };
    start("[Konfiguration-1]\r\n" + p.ini);
    server->scheduler().skipStartupDelay();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      WriteFile(job(jobs[i]), jobText("Beleg " + std::to_string(i + 1)));
      if (p.sideFiles)
        WriteFile(job("TXT" + jobs[i].substr(3)), "NUMMER=1000" + std::to_string(i + 1) + "/24\r\nBELEGART=RECHNUNG\r\n");
    }
    std::vector<std::string> rendered;
    renderer.onWritePdf = [&](int n, const std::string& datei, const PdfDestination& name) {
      rendered.push_back(datei);
      return renderer.realWritePdf(n, datei, name);
    };
    // Listed while paused, then one request by hand.
    server->setPaused(1, true);
    ticks(3);
    ASSERT_EQ(server->slot(1).jobs, jobs) << mainLog();
    server->setPaused(1, false);
    ASSERT_EQ(server->slot(1).state, SlotState::Waiting);
    // The user deletes entry 0 (the job being output) meanwhile.
    duringOutput([&] { server->deleteJob(1, 0); });
    ASSERT_TRUE(server->scheduler().postNextRequest());
    ASSERT_EQ(pump.pending(), 1u);
    pump.processMessages();  // exactly that request

    EXPECT_FALSE(FileExists(job("SPL0001.1")));
    for (const char* kept : {"SPL0002.1", "SPL0003.1"}) EXPECT_TRUE(FileExists(job(kept))) << kept;
    EXPECT_EQ(server->slot(1).jobs, (std::vector<std::string>{"SPL0002.1", "SPL0003.1"}));
    if (p.sideFiles) {
      EXPECT_EQ(rendered, std::vector<std::string>{"SPL0001.1"});
      EXPECT_TRUE(FileExists(job("TXT0002.1")));
      EXPECT_TRUE(FileExists(job("TXT0003.1")));
      expectPdfWith(dir.file("MailSend/R2410001.pdf"), "Beleg 1");
    } else if (std::string(p.what) == "PDF") {
      EXPECT_EQ(rendered, std::vector<std::string>{"SPL0001.1"});
      expectPdfWith(dir.file("PDFs/" + monthPdf(1)), "Beleg 1");
    } else {
      EXPECT_EQ(ReadFile(dir.file("lpt3")), jobText("Beleg 1"));
    }

    // The jobs left are output in their turn, each once.
    pump.onProcess = [this] { clock.advanceMs(10); };
    pump.drain();
    ticks(3);
    EXPECT_TRUE(entries(dir.file("DruJobs")).empty());
    EXPECT_TRUE(server->slot(1).jobs.empty());
    if (p.sideFiles) {
      EXPECT_EQ(rendered, jobs);
      EXPECT_EQ(entries(dir.file("MailSend")),
                (std::vector<std::string>{"R2410001.pdf", "R2410001.txt", "R2410002.pdf", "R2410002.txt",
                                          "R2410003.pdf", "R2410003.txt"}));
    } else if (std::string(p.what) == "PDF") {
      EXPECT_EQ(rendered, jobs);
      EXPECT_EQ(entries(dir.file("PDFs")), (std::vector<std::string>{monthPdf(1), monthPdf(2), monthPdf(3)}));
      expectPdfWith(dir.file("PDFs/" + monthPdf(3)), "Beleg 3");
    } else {
      EXPECT_EQ(ReadFile(dir.file("lpt3")), jobText("Beleg 3"));
    }
  }
}

// --- An error shown during a job keeps the slot printing ---

// A pump like the real event loop: every tenth event dispatch the timer
// fires (when it is not running already), and posted calls run too.
class LiveLoopTest : public FaultsTest {
 protected:
  void SetUp() override {
    FaultsTest::SetUp();
    pump.onProcess = [this] {
      clock.advanceMs(10);
      if (++calls % 10 == 0 && server && server->ticking()) {
        ++timerTicks;
        clock.advanceMs(500);
        server->tick();
      }
      if (onEvent) onEvent();
    };
  }
  // Wraps both renderers of the server: records every output and whether
  // one started while another was running.
  void recordOutputs() {
    renderer.onDraw = [this](int n, const std::string& datei) {
      Running r(*this, n, datei);
      return renderer.realDraw(n, datei);
    };
    renderer.onWritePdf = [this](int n, const std::string& datei, const PdfDestination& name) {
      Running r(*this, n, datei);
      return renderer.realWritePdf(n, datei, name);
    };
  }
  struct Running {
    LiveLoopTest& t;
    Running(LiveLoopTest& test, int n, const std::string& datei) : t(test), ticksAtStart(test.timerTicks) {
      if (t.runningSlot != 0)
        t.overlaps.push_back(std::to_string(n) + ":" + datei + " inside slot " + std::to_string(t.runningSlot));
      t.outputs.push_back(std::to_string(n) + ":" + datei);
      t.runningSlot = n;
    }
    ~Running() {
      t.runningSlot = 0;
      t.ticksDuring.push_back(t.timerTicks - ticksAtStart);
    }
    int ticksAtStart;
  };
  static std::string longJob(const std::string& title) { return jobText(title, 700); }

  int calls = 0;
  int timerTicks = 0;
  std::vector<int> ticksDuring;  // timer ticks during each output, in order of their end
  std::function<void()> onEvent;
  int runningSlot = 0;
  std::vector<std::string> outputs;
  std::vector<std::string> overlaps;
};

TEST_F(LiveLoopTest, AGraphicErrorDuringAPrintKeepsTheSlotPrintingAndShowsAfterwards) {
  printer = FakePrintService({{"Laser", 200, 287, 1, {}}}, 0);
  start("[Konfiguration-1]\r\nND-1=Laser\r\nK-Name-1=fehlt.bmp\r\nGrafS1-1=1\r\nND-2=KORVAL PDF-Drucker\r\n");
  server->scheduler().skipStartupDelay();
  // Slot 1 comes first: a job of slot 2, put out by a stand-in, makes the
  // round robin go on after slot 2.
  renderer.onWritePdf = [](int, const std::string&, const PdfDestination&) { return true; };
  WriteFile(job("SPL0000.2"), jobText("Vorlauf"));
  ticks(2);
  ASSERT_FALSE(FileExists(job("SPL0000.2"))) << mainLog();
  ASSERT_EQ(server->scheduler().lastServedSlot(), 2);
  renderer.clear();
  recordOutputs();
  WriteFile(job("SPL0001.1"), longJob("Lange Liste"));
  WriteFile(job("SPL0001.2"), jobText("Wartender Beleg"));
  std::vector<SlotState> slot1WhilePrinting;
  onEvent = [&] {
    if (runningSlot == 1) slot1WhilePrinting.push_back(server->slot(1).state);
  };
  ticks(3);
  ASSERT_FALSE(slot1WhilePrinting.empty()) << mainLog();
  ASSERT_FALSE(ticksDuring.empty());
  EXPECT_GT(ticksDuring[0], 35) << "the timer must run longer than the error display during the job";
  EXPECT_TRUE(logHas("Set ErrorMsg Fehler bei Kopfgrafik [ND1]"));
  EXPECT_TRUE(std::all_of(slot1WhilePrinting.begin(), slot1WhilePrinting.end(),
                          [](SlotState s) { return s == SlotState::Printing; }))
      << "slot 1 left SlotState::Printing during its job";
  EXPECT_TRUE(overlaps.empty()) << overlaps.front();
  EXPECT_EQ(outputs, (std::vector<std::string>{"1:SPL0001.1", "2:SPL0001.2"}));
  ASSERT_EQ(printer.documents.size(), 1u);
  EXPECT_EQ(printer.documents[0].title, "KORVAL-SPL0001.1");
  EXPECT_FALSE(printer.documents[0].aborted);
  EXPECT_EQ(server->slot(1).state, SlotState::Error);
  EXPECT_EQ(server->slot(1).statusText, "Fehler bei Kopfgrafik");
  EXPECT_FALSE(FileExists(job("SPL0001.1")));
  expectPdfWith(dir.file("PDFs/" + monthPdf(1)), "Wartender Beleg");
  // The error display ends and the slot waits again; nothing is output twice.
  ticks(35);
  EXPECT_EQ(server->slot(1).state, SlotState::Waiting);
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_EQ(printer.documents.size(), 1u);
}

TEST_F(LiveLoopTest, AFailingPreviewOfThePrintingSlotStartsNoSecondJob) {
  start("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nND-2=KORVAL PDF-Drucker\r\nK-Name-2=fehlt.bmp\r\n");
  server->scheduler().skipStartupDelay();
  recordOutputs();
  WriteFile(job("SPL0001.2"), longJob("Lange Liste Fach 2"));
  WriteFile(job("SPL0001.1"), jobText("Wartender Beleg Fach 1"));
  // While slot 2's job renders, the user previews it; the preview cannot
  // load slot 2's header graphic.
  RecordingCanvas previewCanvas;
  bool previewed = false;
  onEvent = [&] {
    if (runningSlot == 2 && !previewed && calls > 200) {
      previewed = true;
      PrintFile(server->renderEnv(&pump), previewCanvas, -2, "SPL0001.2");
    }
  };
  ticks(3);
  ASSERT_TRUE(previewed) << mainLog();
  EXPECT_TRUE(logHas("Set ErrorMsg Fehler bei Kopfgrafik [ND2]"));
  EXPECT_TRUE(overlaps.empty()) << overlaps.front();
  EXPECT_EQ(outputs, (std::vector<std::string>{"2:SPL0001.2", "1:SPL0001.1"}));
  EXPECT_EQ(server->slot(2).state, SlotState::Error);
  EXPECT_EQ(server->slot(2).statusText, "Fehler bei Kopfgrafik");
  EXPECT_EQ(entries(dir.file("PDFs")), (std::vector<std::string>{monthPdf(1), monthPdf(2)}));
  expectPdfWith(dir.file("PDFs/" + monthPdf(1)), "Lange Liste Fach 2");
  expectPdfWith(dir.file("PDFs/" + monthPdf(2)), "Wartender Beleg Fach 1");
  EXPECT_TRUE(entries(dir.file("DruJobs")).empty());
}

// --- Long paths ---

// A program folder below base whose path is exactly length bytes, made of
// nested folders (a single name may have at most 255 bytes).
std::string MakeDeepFolder(const std::string& base, std::size_t length) {
  std::string path = base;
  if (::mkdir(path.c_str(), 0777) != 0) return {};
  while (path.size() < length) {
    const std::size_t left = length - path.size();
    std::size_t n = left - 1;
    if (left > 201) n = left - 201 == 1 ? 199 : 200;
    path += "/" + std::string(n, 'v');
    if (::mkdir(path.c_str(), 0777) != 0) return {};
  }
  return path;
}

class LongPathTest : public FaultsTest {
 protected:
  // Starts a server with one PDF slot in a program folder of length bytes.
  std::string startIn(std::size_t length) {
    server.reset();
    const std::string folder = MakeDeepFolder(dir.file("lang"), length);
    if (folder.size() != length) return {};
    if (::mkdir((folder + "/DruJobs").c_str(), 0777) != 0) return {};
    WriteFile(folder + "/KOR_DKX.INI",
              ServerTest::WithoutSettleTime("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n"));
    if (::chdir(folder.c_str()) != 0) return {};
    startServer({"/D", "/JOBS"});
    server->scheduler().skipStartupDelay();
    return folder;
  }
};

TEST_F(LongPathTest, PdfsWithFullNamesOverTwoHundredFiftyFiveBytesAreNeitherCutNorOverwritten) {
  // 240: a cut at 255 bytes would fall into the PDF's own name and give
  // both jobs the same file; 300: the folder itself is longer than 255 bytes.
  for (std::size_t length : {240u, 300u}) {
    SCOPED_TRACE(length);
    const std::string folder = startIn(length);
    ASSERT_EQ(folder.size(), length);
    WriteFile(folder + "/DruJobs/SPL0001.1", jobText("Erste Rechnung"));
    WriteFile(folder + "/DruJobs/SPL0002.1", jobText("Zweite Rechnung"));
    ticks(4);
    const std::string pdfs = folder + "/PDFs/";
    EXPECT_EQ(entries(pdfs), (std::vector<std::string>{monthPdf(1), monthPdf(2)}));
    EXPECT_GT((pdfs + monthPdf(1)).size(), 255u);
    expectPdfWith(pdfs + monthPdf(1), "Erste Rechnung");
    expectPdfWith(pdfs + monthPdf(2), "Zweite Rechnung");
    EXPECT_TRUE(entries(folder + "/DruJobs").empty());
    server.reset();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    fs::remove_all(dir.file("lang"));
  }
}

TEST_F(LongPathTest, AnOutputPathTheSystemCannotUseIsAnErrorThatKeepsTheJob) {
  // The PDFs folder fits within the system's path limit of 4096 bytes, the
  // PDF's temporary name in it does not.
  const std::string folder = startIn(4070);
  ASSERT_EQ(folder.size(), 4070u) << "nested folders could not be made";
  ASSERT_TRUE(fs::is_directory(folder + "/PDFs"));
  WriteFile(folder + "/DruJobs/SPL0001.1", jobText("Rechnung ohne Platz"));
  ticks(4);
  EXPECT_TRUE(FileExists(folder + "/DruJobs/SPL0001.1"));
  EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
  EXPECT_TRUE(entries(folder + "/PDFs").empty());
  const std::string log = ReadFile(folder + "/KOR_DKX.LOG");
  EXPECT_NE(log.find("Fehler beim Lesen der Sourcedatei SPL0001.1 [SaveToPdf]"), std::string::npos) << log;
  EXPECT_EQ(server->slot(1).state, SlotState::Error);
  EXPECT_EQ(server->slot(1).statusText, "Lesefehler bei DruJob");
}

}  // namespace
}  // namespace dkx::test
