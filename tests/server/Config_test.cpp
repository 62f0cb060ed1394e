/*
 * Exercises the configuration handling of TMainForm: loading slots and ports from the ini file,
 * measuring the printer page and saving. Most tests write an ini text into a temporary folder,
 * call Init_Drukkomat and then compare the slots in ND, the file on disk and the calls logged by
 * the fake print service. CFG_Changed links loading and saving: a load or a successful save clears
 * it, while a failed save leaves it set so that the change is tried again.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/IniFile.h"
#include "platform/MessageBoxPort.h"
#include "server/DKX_MainForm.h"
#include "support/FakePrintService.h"
#include "support/Mounts.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using test::FakePrintService;
using test::ReadFile;
using test::WriteFile;

// Message boxes that return at once and answer yes to a question, so no test waits for a user.
class QuietBoxes : public MessageBoxPort {
 public:
  void error(const std::string&) override {}
  void information(const std::string&) override {}
  bool question(const std::string&) override { return true; }
  void beep() override {}
};

// A server over a temporary program folder and a fake print service.
struct ConfigFixture : ::testing::Test {
  // Name, printable width and height in millimetres, then the copy count, which the second printer
  // does not report. The final 0 makes the HP LaserJet the default printer. The form keeps sizes
  // in tenths of a millimetre, so 287 becomes 2870.
  FakePrintService printer{{{"HP LaserJet", 200, 287, 2, {}}, {"Kyocera A3", 277, 410, std::nullopt, {}},
                            {"Zebra", 100, 296, 1, {}}},
                           0};
  test::TestPump pump;
  test::FakeClock clock;
  QuietBoxes boxes;
  test::TempDir dir;
  // Declared after the objects it is built from: members are constructed in this order and
  // destroyed in reverse, so the form goes first.
  TMainForm form{printer, pump, clock, boxes};

  void SetUp() override {
    // ConfigFile() and the log file follow this folder, so it has to be set before writeIni or
    // Init_Drukkomat is called.
    form.AktVerz_ = dir.path();
    form.DatenVerz_ = dir.file("DruJobs");
    // Several tests look for debug lines in the log file.
    form.Debug = true;
  }
  void writeIni(const std::string& text) { WriteFile(form.ConfigFile(), text); }
  std::string log() { return ReadFile(dir.file("KOR_DKX.LOG")); }
};

TEST_F(ConfigFixture, InitListsInstalledPrintersThenTheElevenSpecialNames) {
  form.Init_Drukkomat();
  // Installed printers come first in the order of the service, then two KORVAL names and nine Net
  // Use names, 14 entries in all.
  const std::vector<std::string> expected = {
      "HP LaserJet",  "Kyocera A3",   "Zebra",        "KORVAL Email-Versand", "KORVAL PDF-Drucker", "Net Use LPT1",
      "Net Use LPT2", "Net Use LPT3", "Net Use LPT4", "Net Use LPT5",         "Net Use LPT6",       "Net Use LPT7",
      "Net Use LPT8", "Net Use LPT9"};
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(form.ND[n].DruckerListe, expected) << n;
    EXPECT_TRUE(form.ND[n].PageSize_Changed);
    // No ini file exists here, so no slot names a printer to measure and the A4 size of 297 by 210
    // mm remains.
    EXPECT_EQ(form.ND[n].PrintHeight, 2970);
    EXPECT_EQ(form.ND[n].PrintWidth, 2100);
  }
  EXPECT_NE(log().find("Init Drukkomat"), std::string::npos);
}

TEST_F(ConfigFixture, EmptyFileGivesTheDefaultsOfEverySlot) {
  writeIni("");
  // Both flags are set beforehand to show that loading resets them, not merely that they start out
  // false.
  form.ND[4].DruPause = true;
  form.CFG_Changed = true;
  form.Init_Drukkomat();
  for (int n = 1; n <= 8; ++n) {
    const TNetzdrucker& s = form.ND[n];
    EXPECT_EQ(s.Drucker, "Bitte Drucker auswählen");
    EXPECT_EQ(s.Status, ndNotUsed);
    EXPECT_EQ(s.StatusText, "nicht benutzt");
    EXPECT_FALSE(s.DruTyp);
    EXPECT_FALSE(s.DruPause);
    EXPECT_EQ(s.Fach, -1);
    EXPECT_EQ(s.K_Name, "");
    EXPECT_EQ(s.F_Name, "");
    EXPECT_EQ(s.K_Ausr, 1);
    EXPECT_EQ(s.F_Ausr, 1);
    EXPECT_EQ(s.K_RaLR, 20);
    EXPECT_EQ(s.K_RaOU, 20);
    EXPECT_EQ(s.F_RaLR, 20);
    EXPECT_EQ(s.F_RaOU, 20);
    EXPECT_FALSE(s.GrafS1);
  }
  EXPECT_FALSE(form.CFG_Changed);
  EXPECT_TRUE(printer.log.empty()) << "no printer is asked for a slot without one";
  // The default device number is one below the port number: LPT1 is lp0 and LPT9 is lp8.
  EXPECT_EQ(form.Ports.at("LPT1"), "/dev/lp0");
  EXPECT_EQ(form.Ports.at("LPT9"), "/dev/lp8");
}

TEST_F(ConfigFixture, LoadReadsTheInstancesSectionAndItsOddValues) {
  writeIni(
      "[Konfiguration-LAGER]\r\nND-1=hp laserjet\r\nND-2=KORVAL PDF/Email-Versand\r\nND-3=\r\nND-4=Gibt es nicht\r\n"
      "K-Ausr-1=abc\r\nF-Ausr-1=258\r\nP-Fach-1=0x10\r\nDruTyp-1=7\r\nGrafS1-1=1\r\nK-Name-1=kopf.bmp\r\n"
      "K-RaLR-1=-5\r\nF-Name-1=" +
      std::string(300, 'f') +
      "\r\nND-5=Net Use LPT2\r\nDruTyp-5=1\r\n"
      "[Konfiguration-1]\r\nND-1=Zebra\r\n"
      "[Ports]\r\nlpt2=/tmp/port2\r\nLPT3=\r\n");
  // Selects the section to load; ND-1=Zebra under Konfiguration-1 must therefore not reach slot 1.
  form.CfgName = "LAGER";
  form.Init_Drukkomat();
  const auto& nd = form.ND;
  EXPECT_EQ(nd[1].Drucker, "hp laserjet") << "the stored text stays as written";
  // The status shows that the name was matched to the installed "HP LaserJet" without regard to
  // case.
  EXPECT_EQ(nd[1].Status, ndWaiting);
  EXPECT_EQ(nd[1].K_Ausr, 1) << "not a number: default";
  // 258 is 256 + 2, so 2 is left.
  EXPECT_EQ(nd[1].F_Ausr, 2) << "low 8 bits";
  // The ini value 0x10 is read as hexadecimal.
  EXPECT_EQ(nd[1].Fach, 16);
  // A value other than 0 counts as true, here 7.
  EXPECT_TRUE(nd[1].DruTyp);
  EXPECT_TRUE(nd[1].GrafS1);
  EXPECT_EQ(nd[1].K_Name, "kopf.bmp");
  EXPECT_EQ(nd[1].K_RaLR, 0) << "a margin outside 0..999 is clamped on load";
  // 300 characters were written; the name is cut to 255.
  EXPECT_EQ(nd[1].F_Name, std::string(255, 'f'));
  // Loading replaces the combined legacy name by the e-mail name.
  EXPECT_EQ(nd[2].Drucker, "KORVAL Email-Versand");
  EXPECT_EQ(nd[3].Drucker, "Bitte Drucker auswählen");
  EXPECT_EQ(nd[3].Status, ndNotUsed);
  EXPECT_EQ(nd[4].Drucker, "Gibt es nicht");
  // A name that is neither installed nor special is kept, but the slot is marked unknown.
  EXPECT_EQ(nd[4].Status, ndUnknown);
  EXPECT_EQ(nd[5].Status, ndWaiting);
  // The key was written as lpt2, so port names are matched without regard to case.
  EXPECT_EQ(form.Ports.at("LPT2"), "/tmp/port2");
  EXPECT_EQ(form.Ports.at("LPT3"), "/dev/lp2") << "an empty device path keeps the default";
  EXPECT_EQ(form.PortDevice("LPT2"), "/tmp/port2");
  // The legacy name stays in the file until a save.
  EXPECT_NE(ReadFile(form.ConfigFile()).find("KORVAL PDF/Email-Versand"), std::string::npos);
  // Only slot 1 names an installed printer: it is selected, reset and measured.
  EXPECT_EQ(printer.log, (std::vector<std::string>{"select 0", "reset", "copies", "height", "width"}));
  EXPECT_EQ(nd[1].PrintHeight, 2870);
  EXPECT_EQ(nd[1].PrintWidth, 2000);
  // Slot 2 has a special name, so loading measures nothing for it and the default height stays.
  EXPECT_EQ(nd[2].PrintHeight, 2970);
  EXPECT_NE(log().find("Drucker 1: Kopien=2"), std::string::npos);
  EXPECT_NE(log().find("Lade Konfiguration-LAGER"), std::string::npos);
}

// The printable height is cut back to 2860 only when it exceeds 2960.
TEST_F(ConfigFixture, PageSizeRule) {
  // The result does not grow steadily with the height: 296 mm gives 2960, which is not above the
  // limit and stays, while 297 mm gives 2970 and drops to 2860.
  struct Case {
    int heightMm;
    int expected;
  } cases[] = {{287, 2870}, {296, 2960}, {297, 2860}, {299, 2860}, {410, 2860}, {0, 0}};
  for (const auto& c : cases) {
    printer.list[0].heightMm = c.heightMm;
    printer.list[0].widthMm = 190;
    writeIni("[Konfiguration-1]\r\nND-1=HP LaserJet\r\nND-2=KORVAL PDF-Drucker\r\n");
    form.Init_Drukkomat();
    EXPECT_EQ(form.ND[1].PrintHeight, c.expected) << c.heightMm;
    EXPECT_EQ(form.ND[1].PrintWidth, 1900);
    // The same rule when the size is read again before a print; a special
    // name takes the default printer's size.
    form.UpdatePageSize(2);
    EXPECT_EQ(form.ND[2].PrintHeight, c.expected) << c.heightMm;
    EXPECT_EQ(printer.currentPrinter(), "HP LaserJet");
  }
}

TEST_F(ConfigFixture, UpdatePageSizeSelectsTheNamedPrinterOrTheDefault) {
  form.Init_Drukkomat();
  form.ND[1].Drucker = "kyocera a3";
  form.ND[2].Drucker = "Net Use LPT1";
  form.ND[3].Drucker = "Bitte Drucker auswählen";
  // Forgets the calls made by Init_Drukkomat so that the log holds those of one UpdatePageSize
  // only.
  printer.log.clear();
  form.UpdatePageSize(1);
  // Unlike loading, this neither resets the printer nor asks for its copies.
  EXPECT_EQ(printer.log, (std::vector<std::string>{"select 1", "height", "width"}));
  // 410 mm would be 4100 and is cut back to 2860; the width of 277 mm is taken over as 2770
  // without a cut.
  EXPECT_EQ(form.ND[1].PrintHeight, 2860);
  EXPECT_EQ(form.ND[1].PrintWidth, 2770);
  printer.log.clear();
  form.UpdatePageSize(2);
  // Index -1 asks the service for its default printer, the HP LaserJet with 287 mm.
  EXPECT_EQ(printer.log, (std::vector<std::string>{"select -1", "height", "width"}));
  EXPECT_EQ(form.ND[2].PrintHeight, 2870);
  printer.log.clear();
  form.UpdatePageSize(3);
  // The placeholder text names no printer, so the service is not called at all.
  EXPECT_TRUE(printer.log.empty());
}

// Without a default printer, slots whose output needs no printer keep their
// page size and print; a "Net Use" name without DOS mode prints on the
// default printer and so still fails.
TEST_F(ConfigFixture, NoDefaultPrinterIsNoErrorForSlotsWithoutPrinterOutput) {
  // Here -1 means that the machine has no default printer.
  printer.defaultIndex = -1;
  form.Init_Drukkomat();
  // DOS mode helps only with a real port name: "Net Use XYZ" and "Net Use LPT0" are outside LPT1
  // to LPT9 and fail in spite of it.
  struct Case {
    const char* name;
    bool dos;
    bool fails;
  } cases[] = {
      {"KORVAL PDF-Drucker", false, false}, {"KORVAL Email-Versand", false, false}, {"Net Use LPT1", true, false},
      {"Net Use LPT1", false, true},        {"Net Use XYZ", true, true},            {"Net Use LPT0", true, true},
  };
  for (const auto& c : cases) {
    TNetzdrucker& s = form.ND[1];
    s.Drucker = c.name;
    s.DruTyp = c.dos;
    // Set afresh for each case, so that unchanged values afterwards show that the call left them
    // alone.
    s.PrintHeight = 2970;
    s.PrintWidth = 2100;
    if (c.fails) {
      EXPECT_THROW(form.UpdatePageSize(1), PrintError) << c.name << " dos=" << c.dos;
    } else {
      EXPECT_NO_THROW(form.UpdatePageSize(1)) << c.name << " dos=" << c.dos;
      EXPECT_EQ(s.PrintHeight, 2970);
      EXPECT_EQ(s.PrintWidth, 2100);
    }
  }
}

// Through the print dispatch: a PDF slot on a machine without a default
// printer renders its job.
TEST_F(ConfigFixture, PdfSlotPrintsWithoutDefaultPrinter) {
  printer.defaultIndex = -1;
  writeIni("[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  form.Init_Drukkomat();
  int rendered = 0;
  // Stands in for the PDF output: it counts the calls and reports success.
  form.saveToPdf = [&](int, const std::string&, const std::string&) {
    ++rendered;
    return true;
  };
  form.ND[1].DruJobs = {"SPL0001.1"};
  form.CMPRINT(1);
  EXPECT_EQ(rendered, 1);
  // Init_Drukkomat had set this flag; finding it cleared shows that the page size step was passed
  // without an error.
  EXPECT_FALSE(form.ND[1].PageSize_Changed);
}

TEST_F(ConfigFixture, SaveWritesTwelveKeysPerSlotAndKeepsOtherSections) {
  // The comment line, the foreign section and the unknown key Extra are there to show what a save
  // must leave alone.
  writeIni("; Kopf\r\n[Konfiguration-B]\r\nND-1=Zebra\r\n[Konfiguration-A]\r\nND-1=Alt\r\nExtra=bleibt\r\n");
  form.CfgName = "A";
  form.Init_Drukkomat();
  TNetzdrucker& s = form.ND[2];
  s.Drucker = "KORVAL Email-Versand";
  s.Fach = 3;
  s.DruTyp = true;
  s.K_Name = "köpf.bmp";
  s.K_Ausr = 2;
  s.K_RaLR = 7;
  s.F_RaOU = 0;
  s.GrafS1 = true;
  form.CFG_Changed = true;
  form.SaveConfig();
  EXPECT_FALSE(form.CFG_Changed);

  IniFile ini(form.ConfigFile());
  EXPECT_EQ(ini.readString("Konfiguration-B", "ND-1", ""), "Zebra");
  EXPECT_EQ(ini.readString("Konfiguration-A", "Extra", ""), "bleibt");
  // Slot 1 was not touched, and its unknown printer name is written back as it was loaded.
  EXPECT_EQ(ini.readString("Konfiguration-A", "ND-1", ""), "Alt");
  // Slot 3 had no entry in the file; the save writes its placeholder text.
  EXPECT_EQ(ini.readString("Konfiguration-A", "ND-3", ""), "Bitte Drucker auswählen");
  const std::string text = ReadFile(form.ConfigFile());
  // Searching for the block as one string checks the order of the twelve keys and the CRLF line
  // ends too, and that untouched fields are written with their defaults.
  EXPECT_NE(text.find("ND-2=KORVAL Email-Versand\r\nP-Fach-2=3\r\nDruTyp-2=1\r\nK-Name-2=köpf.bmp\r\nK-Ausr-2=2\r\n"
                      "K-RaLR-2=7\r\nK-RaOU-2=20\r\nF-Name-2=\r\nF-Ausr-2=1\r\nF-RaLR-2=20\r\nF-RaOU-2=0\r\n"
                      "GrafS1-2=1\r\n"),
            std::string::npos)
      << text;
  // rfind with position 0 can match only at the start, so this checks that the file still begins
  // with these lines.
  EXPECT_EQ(text.rfind("; Kopf\r\n[Konfiguration-B]\r\nND-1=Zebra\r\n", 0), 0u);

  // Loading again gives back what was saved.
  TMainForm again{printer, pump, clock, boxes};
  again.AktVerz_ = dir.path();
  // The lower-case name must find the section saved as Konfiguration-A.
  again.CfgName = "a";
  again.Init_Drukkomat();
  EXPECT_EQ(again.ND[2].Drucker, "KORVAL Email-Versand");
  EXPECT_EQ(again.ND[2].K_Name, "köpf.bmp");
  EXPECT_EQ(again.ND[2].K_Ausr, 2);
  EXPECT_TRUE(again.ND[2].GrafS1);
  EXPECT_EQ(again.ND[2].Fach, 3);
}

TEST_F(ConfigFixture, FailedSaveRaisesKeepsChangedFlagAndTheFile) {
  const std::string original = "[Konfiguration-1]\r\nND-1=Zebra\r\n";
  writeIni(original);
  form.Init_Drukkomat();
  form.ND[1].Drucker = "HP LaserJet";
  form.CFG_Changed = true;
  ::chmod(form.ConfigFile().c_str(), 0444);
  // The file is read-only now, so the save has to raise before it alters any byte.
  EXPECT_THROW(form.SaveConfig(), std::runtime_error);
  EXPECT_TRUE(form.CFG_Changed);
  EXPECT_EQ(ReadFile(form.ConfigFile()), original);

  // The print request then prints nothing and tries again next time.
  int rendered = 0;
  // Counts the call, then returns true through the comma operator.
  form.printJob = [&](int, const std::string&) { return ++rendered, true; };
  form.ND[1].DruJobs = {"SPL0001.1"};
  form.CMPRINT(1);
  // CMPRINT saves a changed configuration before printing; as that save fails, the waiting job is
  // not rendered.
  EXPECT_EQ(rendered, 0);
  EXPECT_TRUE(form.CFG_Changed);
  ::chmod(form.ConfigFile().c_str(), 0644);
  form.SaveConfig();
  EXPECT_FALSE(form.CFG_Changed);
  EXPECT_NE(ReadFile(form.ConfigFile()).find("ND-1=HP LaserJet"), std::string::npos);
}

// At program end the configuration is written only when something changed
// it; an unchanged one stays as it is, even with values that loading
// normalises.
TEST_F(ConfigFixture, ProgramEndSavesAChangedConfigurationOnly) {
  const std::string ini =
      "[Konfiguration-1]\r\nND-1=KORVAL PDF/Email-Versand\r\nND-2=\r\n[Fremd]\r\nSchluessel=bleibt\r\n";
  writeIni(ini);
  form.Init_Drukkomat();
  // These two checks make sure that memory already differs from the file; otherwise the unchanged
  // file below would prove little.
  ASSERT_EQ(form.ND[1].Drucker, "KORVAL Email-Versand");
  ASSERT_EQ(form.ND[2].Drucker, "Bitte Drucker auswählen");
  form.FormDestroy();
  EXPECT_EQ(ReadFile(form.ConfigFile()), ini) << "nothing changed, nothing written";

  // The printer choice of slot 3, as the window makes it.
  form.coDruckerChange(3, "Zebra");
  ASSERT_TRUE(form.CFG_Changed);
  form.FormDestroy();
  EXPECT_FALSE(form.CFG_Changed);
  IniFile saved(form.ConfigFile());
  EXPECT_EQ(saved.readString("Konfiguration-1", "ND-3", ""), "Zebra");
  // A save writes all slots, so the normalised names of slots 1 and 2 reach the file together with
  // the change to slot 3.
  EXPECT_EQ(saved.readString("Konfiguration-1", "ND-1", ""), "KORVAL Email-Versand");
  EXPECT_EQ(saved.readString("Konfiguration-1", "ND-2", ""), "Bitte Drucker auswählen");
  EXPECT_EQ(saved.readString("Fremd", "Schluessel", ""), "bleibt");
}

// The same past the read-only check: the file system itself refuses the
// new contents (a full disk) or the rename onto the file (a file bound over
// it). The save raises, nothing of the file changes, CFG_Changed stays set,
// and once the fault is gone the next save writes the change.
TEST_F(ConfigFixture, SaveRefusedByTheFileSystemRaisesKeepsChangedFlagAndTheFile) {
  const std::string original = "[Konfiguration-1]\r\nND-1=Zebra\r\n";
  struct Fault {
    const char* what;
    int err;
  };
  for (const Fault& f : {Fault{"full disk", ENOSPC}, Fault{"rename refused", EBUSY}}) {
    SCOPED_TRACE(f.what);
    const std::string folder = dir.file(f.err == ENOSPC ? "disk" : "bound");
    // Owns the mount for one pass of the loop; disk points to the same object and stays null for
    // the rename fault.
    std::unique_ptr<test::ScopedMount> fault;
    test::SmallTmpfs* disk = nullptr;
    if (f.err == ENOSPC) {
      fault = std::make_unique<test::SmallTmpfs>(folder);
      disk = static_cast<test::SmallTmpfs*>(fault.get());
    } else {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    // Has to come before writeIni, because ConfigFile() follows this folder.
    form.AktVerz_ = folder;
    // No debug lines: the log file lives in the same folder.
    form.Debug = false;
    writeIni(original);
    // The bind mount needs an existing target, so it is made after writeIni. Its source has the
    // same text, so loading sees the same configuration.
    if (f.err == EBUSY) {
      WriteFile(dir.file("source.ini"), original);
      fault = std::make_unique<test::BindMount>(dir.file("source.ini"), form.ConfigFile());
    }
    // Mounting may not be possible on the machine. The skip leaves the whole test, so a remaining
    // fault is not tried either.
    if (!fault->mounted()) GTEST_SKIP() << fault->why();
    form.Init_Drukkomat();
    form.ND[1].Drucker = "HP LaserJet";
    form.CFG_Changed = true;
    if (disk) {
      // Filled only after the file has been written and loaded, so that the save is the step that
      // runs out of space.
      ASSERT_GT(disk->fill(), 0u);
    }
    try {
      form.SaveConfig();
      ADD_FAILURE() << "the save went through";
    } catch (const std::runtime_error& e) {
      // The exception text must carry the system's own message for the error, which is why a plain
      // EXPECT_THROW is not enough.
      EXPECT_NE(std::string(e.what()).find(std::strerror(f.err)), std::string::npos) << e.what();
    }
    EXPECT_TRUE(form.CFG_Changed);
    EXPECT_EQ(ReadFile(form.ConfigFile()), original);

    // Removes the fault but keeps the folder usable: draining frees space on the still mounted
    // disk, unmounting uncovers the file that writeIni created.
    if (disk)
      disk->drain();
    else
      fault->unmount();
    form.SaveConfig();
    EXPECT_FALSE(form.CFG_Changed);
    EXPECT_NE(ReadFile(form.ConfigFile()).find("ND-1=HP LaserJet"), std::string::npos);
  }
}

}  // namespace
}  // namespace dkx
