// Renders the windows of a server with a few configured slots into PNG
// files: the overview, the properties dialog, the about window and the
// preview of a sample job. Usage: ui_screenshots OUTPUT_FOLDER
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>

#include "UiTestServer.h"
#include "server/ServerSettings.h"
#include "support/FakePrintService.h"
#include "support/RecordingMessages.h"
#include "support/TestSupport.h"
#include "ui/AboutWindow.h"
#include "ui/MainWindow.h"
#include "ui/PreviewWindow.h"
#include "ui/PropertiesDialog.h"
#include "ui/Windows.h"

namespace {

using dkx::test::WriteFile;

// Four bytes come out: 0x1B, 0xFF, the command letter and the parameter. A parameter of 0 is
// appended as a real zero byte, so a job built from these must stay a std::string; as a C string
// it would end at the first Seq('S', 0).
std::string Seq(char command, unsigned char parameter) {
  return std::string("\x1b\xff", 2) + command + static_cast<char>(parameter);
}

// An invoice as the host writes it: headline, bold heading, shaded rows,
// a barcode.
std::string SampleJob() {
  std::string j;
  j += Seq('I', 0) + Seq('S', 190) + "Rechnung 2026-4711\r\n";
  j += Seq('S', 0) + "\r\n\r\n";
  j += "Muster Handels GmbH                          Datum:  14.12.2026\r\n";
  // The literal is split after \xe1 because a hex escape takes every hex digit that follows and
  // would swallow the e of "e 12".
  j += "Industriestra\xe1" "e 12                             Kunden-Nr.:  10815\r\n";
  j += "12345 Musterstadt\r\n\r\n";
  j += Seq('S', 0x10) + "Pos  Artikel                         Menge     Preis      Betrag\r\n" + Seq('S', 0);
  // The amounts add up, so keep them in step with the totals below: 179,80 + 49,50 + 37,20 + 7,99
  // = 274,49, plus 19 % (52,15) gives 326,64.
  const char* rows[] = {"  1  Tonerkassette schwarz              2     89,90      179,80",
                        "  2  Kopierpapier A4, 500 Blatt        10      4,95       49,50",
                        "  3  Etiketten 70 x 36 mm               3     12,40       37,20",
                        "  4  Druckerkabel USB 3 m               1      7,99        7,99"};
  int i = 0;
  // Rows 0 and 2 get the 'H' sequence in front, rows 1 and 3 go out plain.
  for (const char* row : rows) j += (i++ % 2 ? "" : Seq('H', 64)) + row + "\r\n";
  j += "\r\n" + Seq('S', 0x10) + "                                    Summe netto:      274,49\r\n" + Seq('S', 0);
  j += "                                    MwSt. 19 %:        52,15\r\n";
  j += "                                    " + Seq('S', 0x90) + "Gesamtbetrag:     326,64\r\n" + Seq('S', 0);
  j += "\r\n\r\n" + Seq('C', 9) + "RE2024711\r\n";
  j += Seq('V', 3) + Seq('S', 0x04) + "Zahlbar innerhalb von 14 Tagen ohne Abzug. Vielen Dank f\x81r Ihren Auftrag.\r\n";
  return j;
}

// Pending layout and paint events run first, so the grabbed picture shows the widget's current
// state. A failed write is reported and returned, not fatal.
bool Save(QWidget& w, const std::string& file) {
  QApplication::processEvents();
  if (!w.grab().save(QString::fromStdString(file))) {
    std::fprintf(stderr, "ui_screenshots: %s not written\n", file.c_str());
    return false;
  }
  std::printf("%s\n", file.c_str());
  return true;
}

}  // namespace

// Exit code 0 means all four pictures were written, 1 that one failed or the temporary folder
// could not be entered, 2 a wrong call.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  char cwd[4096];
  std::string out = argv[1];
  // A relative folder is tied to the starting directory before the chdir below; otherwise "shots"
  // would end up inside the temporary folder.
  if (out[0] != '/' && ::getcwd(cwd, sizeof cwd)) out = std::string(cwd) + "/" + out;
  QApplication app(argc, argv);

  dkx::test::TempDir dir;
  if (::chdir(dir.path().c_str()) != 0) return 1;
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\nND-1=KORVAL PDF-Drucker\nND-2=Laser Büro\nND-3=HP LaserJet 4\n"
            "ND-4=KORVAL Email-Versand\nND-5=Net Use LPT2\nND-6=Alter Drucker\n");
  ::mkdir(dir.file("DruJobs").c_str(), 0777);
  for (const char* name : {"SPL0012.1", "SPL0013.1", "SPL0014.1", "SPL0007.2", "SPL0008.2"}) {
    WriteFile(dir.file(std::string("DruJobs/") + name), SampleJob());
    dkx::test::SetFileAge(dir.file(std::string("DruJobs/") + name), 60);
  }

  dkx::test::FakeClock clock;
  dkx::test::TestPump pump;
  dkx::test::FakePrintService printer({{"Laser Büro", 200, 287, 1, {}}, {"HP LaserJet 4", 203, 290, 1, {}}}, 0);
  dkx::test::RecordingMessages messages;
  dkx::test::UiTestServer server(printer, pump, clock, messages);
  // Declared after everything it refers to, so the windows are destroyed first, then the server,
  // and the QApplication last.
  dkx::ui::Windows windows(server, pump, /*trayAvailable=*/true);
  server.start({});
  windows.start();
  // Both slots share one step of the fake clock, so no real time passes. The list rows picked
  // further down exist only after the second round.
  for (int n : {1, 2}) server.jobFolder().scan(n);
  clock.advanceSeconds(dkx::kDefaultSettleTime);
  for (int n : {1, 2}) server.jobFolder().scan(n);
  server.slotTable().showError(3, "DruJob nicht lesbar\r\nSPL0003.3");
  server.setPaused(4, true);
  // main never enters app.exec(), so the server is ticked by hand.
  for (int t = 0; t < 5; ++t) server.tick();

  bool ok = true;
  dkx::ui::MainWindow& main = windows.mainWindow();
  windows.about().showOverview();
  // Keyboard focus takes effect only in the active window, so this precedes setFocus.
  QApplication::setActiveWindow(&main);
  // The second job of slot 2 chosen with the mouse: its list has the focus.
  QListWidget* chosen = main.slotControls(2).jobList;
  chosen->setFocus(Qt::MouseFocusReason);
  chosen->setCurrentRow(1);
  // With &= a failed picture does not keep the later ones from being tried.
  ok &= Save(main, out + "/overview.png");

  for (int n : {2, 5}) {
    // A copy is changed and handed back whole, which keeps the slot's other settings. The overview
    // is already saved, and the dialog loads slot 5 only afterwards.
    dkx::SlotSettings settings = server.slot(n).settings;
    settings.headerName = "firmenlogo.bmp";
    settings.headerAlign = 2;
    settings.footerName = "fusszeile.jpg";
    settings.graphicsFirstPageOnly = true;
    server.updateSlotSettings(n, settings, server.slot(n).tray);
  }
  windows.properties().loadFrom(5);
  windows.properties().show();
  ok &= Save(windows.properties(), out + "/properties.png");
  windows.properties().hide();

  windows.about().showAbout();
  ok &= Save(windows.about(), out + "/about.png");

  QListWidget* list = main.slotControls(1).jobList;
  // Stands in for a right click on the middle of slot 1's first job, ahead of previewClicked(),
  // which is not told a job itself.
  main.jobListContextPopup(list, list->visualItemRect(list->item(0)).center());
  windows.preview().fitToScreen(900);
  main.previewClicked();
  ok &= Save(windows.preview(), out + "/preview.png");
  return ok ? 0 : 1;
}
