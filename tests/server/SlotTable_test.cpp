// The slot table and its configuration file: the printer choices, loading
// and saving the twelve keys per slot, the port devices, and each slot's
// printable page size.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/IniFile.h"
#include "platform/LogFile.h"
#include "server/InstanceTaken.h"
#include "server/ServerFixture.h"
#include "support/Mounts.h"

namespace dkx::test {
namespace {

// A server over a temporary program folder and a fake print service with
// three printers, started with debug lines.
class SlotTableTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    printer = FakePrintService({{"HP LaserJet", 200, 287, 2, {}}, {"Kyocera A3", 277, 410, std::nullopt, {}},
                                {"Zebra", 100, 296, 1, {}}},
                               0);
    // The configuration file is compared as it was written.
    listAtSecondScan = false;
  }
  // Starts the server on the configuration text, or on none.
  void startWith(const std::string& text, const std::vector<std::string>& args = {"/D"}) { start(text, args); }
  void startWithoutFile() { startServer({"/D"}); }
  void writeIni(const std::string& text) { WriteFile(configFile(), text); }
  std::string configFile() const { return server->folder().config(); }
  SlotTable& slots() { return server->slotTable(); }
};

TEST_F(SlotTableTest, InitListsInstalledPrintersThenTheElevenSpecialNames) {
  startWithoutFile();
  const std::vector<std::string> expected = {
      "HP LaserJet",  "Kyocera A3",   "Zebra",        "KORVAL Email-Versand", "KORVAL PDF-Drucker", "Net Use LPT1",
      "Net Use LPT2", "Net Use LPT3", "Net Use LPT4", "Net Use LPT5",         "Net Use LPT6",       "Net Use LPT7",
      "Net Use LPT8", "Net Use LPT9"};
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(server->slot(n).printerChoices, expected) << n;
    EXPECT_TRUE(server->slot(n).pageSizeChanged);
    EXPECT_EQ(server->slot(n).settings.printHeight, 2970);
    EXPECT_EQ(server->slot(n).settings.printWidth, 2100);
  }
  EXPECT_TRUE(logHas("Init Drukkomat"));
}

TEST_F(SlotTableTest, EmptyFileGivesTheDefaultsOfEverySlot) {
  startWith("");
  // A pause and a changed setting from before are gone after loading (the
  // table's own command: it leaves the save to its caller).
  slots().choosePrinter(4, "Zebra");
  server->setPaused(4, true);
  ASSERT_TRUE(slots().changed());
  ASSERT_TRUE(server->slot(4).paused);
  server->loadConfiguration();
  for (int n = 1; n <= 8; ++n) {
    const Slot& s = server->slot(n);
    EXPECT_EQ(s.printer, "Bitte Drucker auswählen");
    EXPECT_EQ(s.state, SlotState::NotUsed);
    EXPECT_EQ(s.statusText, "nicht benutzt");
    EXPECT_FALSE(s.settings.dosMode);
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(s.tray, -1);
    EXPECT_EQ(s.settings.headerName, "");
    EXPECT_EQ(s.settings.footerName, "");
    EXPECT_EQ(s.settings.headerAlign, 1);
    EXPECT_EQ(s.settings.footerAlign, 1);
    EXPECT_EQ(s.settings.headerSideMargin, 20);
    EXPECT_EQ(s.settings.headerEdgeMargin, 20);
    EXPECT_EQ(s.settings.footerSideMargin, 20);
    EXPECT_EQ(s.settings.footerEdgeMargin, 20);
    EXPECT_FALSE(s.settings.graphicsFirstPageOnly);
  }
  EXPECT_FALSE(slots().changed());
  EXPECT_TRUE(printer.log.empty()) << "no printer is asked for a slot without one";
  EXPECT_EQ(server->serverSettings().ports.at("LPT1"), "/dev/lp0");
  EXPECT_EQ(server->serverSettings().ports.at("LPT9"), "/dev/lp8");
}

TEST_F(SlotTableTest, LoadReadsTheInstancesSectionAndItsOddValues) {
  const std::string ini =
      "[Konfiguration-LAGER]\r\nND-1=hp laserjet\r\nND-2=KORVAL PDF/Email-Versand\r\nND-3=\r\nND-4=Gibt es nicht\r\n"
      "K-Ausr-1=abc\r\nF-Ausr-1=258\r\nP-Fach-1=0x10\r\nDruTyp-1=7\r\nGrafS1-1=1\r\nK-Name-1=kopf.bmp\r\nPDFA-1=2\r\n"
      "K-RaLR-1=-5\r\nF-Name-1=" +
      std::string(300, 'f') +
      "\r\nND-5=Net Use LPT2\r\nDruTyp-5=1\r\n"
      "[Konfiguration-1]\r\nND-1=Zebra\r\n"
      "[Ports]\r\nlpt2=/tmp/port2\r\nLPT3=\r\n";
  startWith(ini, {"/D", "K=LAGER"});
  auto nd = [&](int n) -> const Slot& { return server->slot(n); };
  EXPECT_EQ(nd(1).printer, "hp laserjet") << "the stored text stays as written";
  EXPECT_EQ(nd(1).state, SlotState::Waiting);
  EXPECT_EQ(nd(1).settings.headerAlign, 1) << "not a number: default";
  EXPECT_EQ(nd(1).settings.footerAlign, 2) << "low 8 bits";
  EXPECT_EQ(nd(1).tray, 16);
  EXPECT_TRUE(nd(1).settings.dosMode);
  EXPECT_TRUE(nd(1).settings.graphicsFirstPageOnly);
  EXPECT_TRUE(nd(1).settings.archivalPdf) << "any integer but 0 is true";
  EXPECT_FALSE(nd(2).settings.archivalPdf) << "off by default";
  EXPECT_EQ(nd(1).settings.headerName, "kopf.bmp");
  EXPECT_EQ(nd(1).settings.headerSideMargin, 0) << "a margin outside 0..999 is clamped on load";
  EXPECT_EQ(nd(1).settings.footerName, std::string(255, 'f'));
  EXPECT_EQ(nd(2).printer, "KORVAL Email-Versand");
  EXPECT_EQ(nd(3).printer, "Bitte Drucker auswählen");
  EXPECT_EQ(nd(3).state, SlotState::NotUsed);
  EXPECT_EQ(nd(4).printer, "Gibt es nicht");
  EXPECT_EQ(nd(4).state, SlotState::Unknown);
  EXPECT_EQ(nd(5).state, SlotState::Waiting);
  EXPECT_EQ(server->serverSettings().ports.at("LPT2"), "/tmp/port2");
  EXPECT_EQ(server->serverSettings().ports.at("LPT3"), "/dev/lp2") << "an empty device path keeps the default";
  EXPECT_EQ(server->serverSettings().portDevice("LPT2"), "/tmp/port2");
  // The legacy name stays in the file until a save.
  EXPECT_NE(ReadFile(configFile()).find("KORVAL PDF/Email-Versand"), std::string::npos);
  // Only slot 1 names an installed printer: it is selected, reset and measured.
  EXPECT_EQ(printer.log, (std::vector<std::string>{"select 0", "reset", "copies", "height", "width"}));
  EXPECT_EQ(nd(1).settings.printHeight, 2870);
  EXPECT_EQ(nd(1).settings.printWidth, 2000);
  EXPECT_EQ(nd(2).settings.printHeight, 2970);
  EXPECT_TRUE(logHas("Drucker 1: Kopien=2"));
  EXPECT_TRUE(logHas("Lade Konfiguration-LAGER"));
}

// The printable height is cut back to 2860 only when it exceeds 2960.
TEST_F(SlotTableTest, PageSizeRule) {
  startWithoutFile();
  struct Case {
    int heightMm;
    int expected;
  } cases[] = {{287, 2870}, {296, 2960}, {297, 2860}, {299, 2860}, {410, 2860}, {0, 0}};
  for (const auto& c : cases) {
    printer.list[0].heightMm = c.heightMm;
    printer.list[0].widthMm = 190;
    writeIni("[Konfiguration-1]\r\nND-1=HP LaserJet\r\nND-2=KORVAL PDF-Drucker\r\n");
    server->loadConfiguration();
    EXPECT_EQ(server->slot(1).settings.printHeight, c.expected) << c.heightMm;
    EXPECT_EQ(server->slot(1).settings.printWidth, 1900);
    // The same rule when the size is read again before a print; a special
    // name takes the default printer's size.
    slots().updatePageSize(2);
    EXPECT_EQ(server->slot(2).settings.printHeight, c.expected) << c.heightMm;
    EXPECT_EQ(printer.currentPrinter(), "HP LaserJet");
  }
}

TEST_F(SlotTableTest, UpdatePageSizeSelectsTheNamedPrinterOrTheDefault) {
  startWithoutFile();
  slots().choosePrinter(1, "kyocera a3");
  slots().choosePrinter(2, "Net Use LPT1");
  slots().choosePrinter(3, "Bitte Drucker auswählen");
  printer.log.clear();
  slots().updatePageSize(1);
  EXPECT_EQ(printer.log, (std::vector<std::string>{"select 1", "height", "width"}));
  EXPECT_EQ(server->slot(1).settings.printHeight, 2860);
  EXPECT_EQ(server->slot(1).settings.printWidth, 2770);
  printer.log.clear();
  slots().updatePageSize(2);
  EXPECT_EQ(printer.log, (std::vector<std::string>{"select -1", "height", "width"}));
  EXPECT_EQ(server->slot(2).settings.printHeight, 2870);
  printer.log.clear();
  slots().updatePageSize(3);
  EXPECT_TRUE(printer.log.empty());
}

// Without a default printer, slots whose output needs no printer keep their
// page size and print; a "Net Use" name without DOS mode prints on the
// default printer and so still fails.
TEST_F(SlotTableTest, NoDefaultPrinterIsNoErrorForSlotsWithoutPrinterOutput) {
  printer.defaultIndex = -1;
  startWithoutFile();
  struct Case {
    const char* name;
    bool dos;
    bool fails;
  } cases[] = {
      {"KORVAL PDF-Drucker", false, false}, {"KORVAL Email-Versand", false, false}, {"Net Use LPT1", true, false},
      {"Net Use LPT1", false, true},        {"Net Use XYZ", true, true},            {"Net Use LPT0", true, true},
  };
  for (const auto& c : cases) {
    const Slot& s = slots()[1];
    slots().choosePrinter(1, c.name);
    SlotSettings settings = s.settings;
    settings.dosMode = c.dos;
    slots().updateSettings(1, settings, s.tray);
    // The size of A4 the slots start with; every case keeps it.
    ASSERT_EQ(s.settings.printHeight, 2970);
    ASSERT_EQ(s.settings.printWidth, 2100);
    if (c.fails) {
      EXPECT_THROW(slots().updatePageSize(1), PrintError) << c.name << " dos=" << c.dos;
    } else {
      EXPECT_NO_THROW(slots().updatePageSize(1)) << c.name << " dos=" << c.dos;
      EXPECT_EQ(s.settings.printHeight, 2970);
      EXPECT_EQ(s.settings.printWidth, 2100);
    }
  }
}

// Through the print request: a PDF slot on a machine without a default
// printer renders its job.
TEST_F(SlotTableTest, PdfSlotPrintsWithoutDefaultPrinter) {
  printer.defaultIndex = -1;
  startWith("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  int rendered = 0;
  renderer.onWritePdf = [&](int, const std::string&, const PdfDestination&) {
    ++rendered;
    return true;
  };
  slots().listJob(1, "SPL0001.1");
  server->scheduler().handleRequest(1);
  EXPECT_EQ(rendered, 1);
  EXPECT_FALSE(server->slot(1).pageSizeChanged);
}

TEST_F(SlotTableTest, SaveWritesTwelveKeysPerSlotAndKeepsOtherSections) {
  startWith("; Kopf\r\n[Konfiguration-B]\r\nND-1=Zebra\r\n[Konfiguration-A]\r\nND-1=Alt\r\nExtra=bleibt\r\n",
            {"/D", "K=A"});
  // The printer choice and the properties dialog of slot 2, left to the
  // save below.
  slots().choosePrinter(2, "KORVAL Email-Versand");
  SlotSettings settings = server->slot(2).settings;
  settings.dosMode = true;
  settings.headerName = "köpf.bmp";
  settings.headerAlign = 2;
  settings.headerSideMargin = 7;
  settings.footerEdgeMargin = 0;
  settings.graphicsFirstPageOnly = true;
  settings.archivalPdf = true;
  slots().updateSettings(2, settings, 3);
  ASSERT_TRUE(slots().changed());
  slots().save();
  EXPECT_FALSE(slots().changed());

  IniFile ini(configFile());
  EXPECT_EQ(ini.readString("Konfiguration-B", "ND-1", ""), "Zebra");
  EXPECT_EQ(ini.readString("Konfiguration-A", "Extra", ""), "bleibt");
  EXPECT_EQ(ini.readString("Konfiguration-A", "ND-1", ""), "Alt");
  EXPECT_EQ(ini.readString("Konfiguration-A", "ND-3", ""), "Bitte Drucker auswählen");
  const std::string text = ReadFile(configFile());
  EXPECT_NE(text.find("ND-2=KORVAL Email-Versand\r\nP-Fach-2=3\r\nDruTyp-2=1\r\nK-Name-2=köpf.bmp\r\nK-Ausr-2=2\r\n"
                      "K-RaLR-2=7\r\nK-RaOU-2=20\r\nF-Name-2=\r\nF-Ausr-2=1\r\nF-RaLR-2=20\r\nF-RaOU-2=0\r\n"
                      "GrafS1-2=1\r\nPDFA-2=1\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("; Kopf\r\n[Konfiguration-B]\r\nND-1=Zebra\r\n", 0), 0u);

  // A slot table of its own loads back what was saved; the section name is
  // found in any case.
  ObserverList nobody;
  const std::unique_ptr<LogFile> posixLog = MakePosixLogFile();
  ServerLog log(*posixLog, pump, clock, nobody);
  log.setFolder(server->folder());
  SlotTable again(printer, log, pump, nobody);
  again.reset();
  again.load(IniFile(configFile()), configFile(), "Konfiguration-a");
  EXPECT_EQ(again[2].printer, "KORVAL Email-Versand");
  EXPECT_EQ(again[2].settings.headerName, "köpf.bmp");
  EXPECT_EQ(again[2].settings.headerAlign, 2);
  EXPECT_TRUE(again[2].settings.graphicsFirstPageOnly);
  EXPECT_TRUE(again[2].settings.archivalPdf);
  EXPECT_EQ(again[2].tray, 3);
}

TEST_F(SlotTableTest, FailedSaveRaisesKeepsChangedFlagAndTheFile) {
  const std::string original = "[Konfiguration-1]\r\nND-1=Zebra\r\n";
  startWith(original);
  slots().choosePrinter(1, "HP LaserJet");
  ASSERT_TRUE(slots().changed());
  ::chmod(configFile().c_str(), 0444);
  EXPECT_THROW(slots().save(), std::runtime_error);
  EXPECT_TRUE(slots().changed());
  EXPECT_EQ(ReadFile(configFile()), original);

  // The print request then prints nothing and tries again next time.
  int rendered = 0;
  renderer.onDraw = [&](int, const std::string&) { return ++rendered, true; };
  slots().listJob(1, "SPL0001.1");
  server->scheduler().handleRequest(1);
  EXPECT_EQ(rendered, 0);
  EXPECT_TRUE(slots().changed());
  ::chmod(configFile().c_str(), 0644);
  slots().save();
  EXPECT_FALSE(slots().changed());
  EXPECT_NE(ReadFile(configFile()).find("ND-1=HP LaserJet"), std::string::npos);
}

// At program end the configuration is written only when something changed
// it; an unchanged one stays as it is, even with values that loading
// normalises.
TEST_F(SlotTableTest, ProgramEndSavesAChangedConfigurationOnly) {
  const std::string ini =
      "[Konfiguration-1]\r\nND-1=KORVAL PDF/Email-Versand\r\nND-2=\r\n[Fremd]\r\nSchluessel=bleibt\r\n";
  startWith(ini);
  ASSERT_EQ(server->slot(1).printer, "KORVAL Email-Versand");
  ASSERT_EQ(server->slot(2).printer, "Bitte Drucker auswählen");
  server->stop();
  EXPECT_EQ(ReadFile(configFile()), ini) << "nothing changed, nothing written";

  // A change still pending (its save at once failed).
  slots().choosePrinter(3, "Zebra");
  ASSERT_TRUE(slots().changed());
  server->stop();
  EXPECT_FALSE(slots().changed());
  IniFile saved(configFile());
  EXPECT_EQ(saved.readString("Konfiguration-1", "ND-3", ""), "Zebra");
  EXPECT_EQ(saved.readString("Konfiguration-1", "ND-1", ""), "KORVAL Email-Versand");
  EXPECT_EQ(saved.readString("Konfiguration-1", "ND-2", ""), "Bitte Drucker auswählen");
  EXPECT_EQ(saved.readString("Fremd", "Schluessel", ""), "bleibt");
}

// The same past the read-only check: the file system itself refuses the
// new contents (a full disk) or the rename onto the file (a file bound over
// it). The save raises, nothing of the file changes, changed() stays set,
// and once the fault is gone the next save writes the change.
TEST_F(SlotTableTest, SaveRefusedByTheFileSystemRaisesKeepsChangedFlagAndTheFile) {
  const std::string original = "[Konfiguration-1]\r\nND-1=Zebra\r\n";
  struct Fault {
    const char* what;
    int err;
  };
  for (const Fault& f : {Fault{"full disk", ENOSPC}, Fault{"rename refused", EBUSY}}) {
    SCOPED_TRACE(f.what);
    const std::string folder = dir.file(f.err == ENOSPC ? "disk" : "bound");
    std::unique_ptr<ScopedMount> fault;
    SmallTmpfs* disk = nullptr;
    if (f.err == ENOSPC) {
      fault = std::make_unique<SmallTmpfs>(folder);
      disk = static_cast<SmallTmpfs*>(fault.get());
    } else {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    // The server runs in that folder; back in the test's folder before the
    // mount goes (a working folder inside would keep it busy).
    struct Back {
      std::string to;
      ~Back() {
        if (::chdir(to.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
      }
    } back{dir.path()};
    const std::string config = folder + "/KOR_DKX.INI";
    WriteFile(config, original);
    if (f.err == EBUSY) {
      WriteFile(dir.file("source.ini"), original);
      fault = std::make_unique<BindMount>(dir.file("source.ini"), config);
    }
    if (!fault->mounted()) GTEST_SKIP() << fault->why();
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    // No debug lines: the log file lives in the same folder.
    startServer({});
    ASSERT_EQ(configFile(), config);
    slots().choosePrinter(1, "HP LaserJet");
    ASSERT_TRUE(slots().changed());
    if (disk) {
      ASSERT_GT(disk->fill(), 0u);
    }
    try {
      slots().save();
      ADD_FAILURE() << "the save went through";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::strerror(f.err)), std::string::npos) << e.what();
    }
    EXPECT_TRUE(slots().changed());
    EXPECT_EQ(ReadFile(config), original);

    if (disk)
      disk->drain();
    else
      fault->unmount();
    slots().save();
    EXPECT_FALSE(slots().changed());
    EXPECT_NE(ReadFile(config).find("ND-1=HP LaserJet"), std::string::npos);
    server.reset();
  }
}

}  // namespace
}  // namespace dkx::test

namespace dkx::test {
namespace {

// The window's and the page's commands write the file at once: a kill right
// after a change loses nothing. A save that fails is logged and reported,
// the change stays pending, and the next print request writes it.
TEST_F(SlotTableTest, CommandsSaveAtOnceAndAFailedSaveIsLoggedAndRetried) {
  startWith("[Konfiguration-1]\r\nND-1=Zebra\r\n");
  EXPECT_TRUE(server->choosePrinter(1, "HP LaserJet"));
  EXPECT_FALSE(slots().changed());
  EXPECT_EQ(IniFile(configFile()).readString("Konfiguration-1", "ND-1", ""), "HP LaserJet");

  SlotSettings settings = server->slot(2).settings;
  settings.headerName = "kopf.bmp";
  EXPECT_TRUE(server->updateSlotSettings(2, settings, 4));
  IniFile saved(configFile());
  EXPECT_EQ(saved.readString("Konfiguration-1", "K-Name-2", ""), "kopf.bmp") << ReadFile(configFile());
  EXPECT_EQ(saved.readInteger("Konfiguration-1", "P-Fach-2", 0), 4) << ReadFile(configFile());

  ::chmod(configFile().c_str(), 0444);
  const std::string before = ReadFile(configFile());
  EXPECT_FALSE(server->choosePrinter(1, "Zebra"));
  EXPECT_TRUE(slots().changed());
  EXPECT_EQ(ReadFile(configFile()), before);
  EXPECT_TRUE(logHas("Einstellungen nicht gespeichert: ")) << mainLog();

  ::chmod(configFile().c_str(), 0644);
  slots().listJob(1, "SPL0001.1");
  server->scheduler().handleRequest(1);
  EXPECT_FALSE(slots().changed());
  EXPECT_EQ(IniFile(configFile()).readString("Konfiguration-1", "ND-1", ""), "Zebra");
}

// A reload takes printers, slot settings and server settings from the file
// as it is now; jobs, pauses and counters stay, and a line says so.
TEST_F(SlotTableTest, ReloadTakesTheFileAndKeepsJobsAndPauses) {
  startWith("[Konfiguration-1]\r\nND-1=Zebra\r\nND-2=Zebra\r\n");
  server->setPaused(2, true);
  slots().listJob(1, "SPL0001.1");
  for (int i = 0; i < 3; ++i) slots().countError(1);
  writeIni("[Konfiguration-1]\r\nND-1=HP LaserJet\r\nK-Name-1=neu.bmp\r\nND-2=KORVAL PDF-Drucker\r\n"
           "Support=Ruf 123\r\n[Ports]\r\nLPT1=/dev/null\r\n");
  printer = FakePrintService({{"HP LaserJet", 200, 287, 2, {}}, {"Neu", 200, 287, 2, {}}}, 0);
  server->reload();
  EXPECT_EQ(server->slot(1).printer, "HP LaserJet");
  EXPECT_EQ(server->slot(1).settings.headerName, "neu.bmp");
  EXPECT_EQ(server->slot(2).printer, "KORVAL PDF-Drucker");
  EXPECT_TRUE(server->slot(2).paused);
  EXPECT_EQ(server->slot(2).state, SlotState::Paused);
  EXPECT_EQ(server->slot(1).jobs, std::vector<std::string>{"SPL0001.1"});
  EXPECT_EQ(server->slot(1).counters.errors, 3u);
  EXPECT_EQ(server->serverSettings().supportLine, "Ruf 123");
  EXPECT_EQ(server->serverSettings().portDevice("LPT1"), "/dev/null");
  EXPECT_NE(std::find(server->printers().begin(), server->printers().end(), "Neu"), server->printers().end());
  EXPECT_TRUE(logHas("Konfiguration neu gelesen: " + configFile() + " [Konfiguration-1]")) << mainLog();
}

// One server per program folder and configuration name; the names match
// ignoring case, as their sections do. Another name in the same folder runs.
TEST_F(SlotTableTest, ASecondServerWithTheSameFolderAndNameIsRefused) {
  startWith("[Konfiguration-1]\r\nND-1=Zebra\r\n", {"K=Lager"});
  for (const char* name : {"K=Lager", "K=LAGER"}) {
    SCOPED_TRACE(name);
    TestServer second(printer, pump, clock, messages, PrintServer::Adapters{logFile, portDevice, &renderer});
    EXPECT_THROW(second.start({name}), InstanceTaken);
    EXPECT_FALSE(second.ticking());
  }
  EXPECT_TRUE(logHas("Kor_DKX: nicht gestartet, der Server mit K=LAGER läuft bereits in " + dir.path() +
                     " (Prozess " + std::to_string(::getpid()) + ")"))
      << mainLog();
  TestServer other(printer, pump, clock, messages, PrintServer::Adapters{logFile, portDevice, &renderer});
  EXPECT_NO_THROW(other.start({"K=Buero"}));
  EXPECT_TRUE(other.ticking());
  // The lock goes with its server.
  server.reset();
  TestServer next(printer, pump, clock, messages, PrintServer::Adapters{logFile, portDevice, &renderer});
  EXPECT_NO_THROW(next.start({"K=Lager"}));
}

}  // namespace
}  // namespace dkx::test
