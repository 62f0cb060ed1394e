// The properties dialog: values in from the slot, edited, back to the
// server as the slot's settings; the DOS group; the margin key filter; the
// graphic file rule. The tray dialog is built and never offered.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <filesystem>

#include "UiFixture.h"
#include "platform/IniFile.h"
#include "platform/qt/QtStartup.h"
#include "ui/MainWindow.h"
#include "ui/PropertiesDialog.h"
#include "ui/TrayDialog.h"

namespace dkx::test {
namespace {

using ui::PropertiesDialog;

// Fixture for tests that drive the dialog against a running server. Start has to come first, since
// dlg() reaches the dialog through the windows it sets up. A test then normally opens the dialog
// with RunDialog, edits its widgets, and checks the slot in the server and the saved configuration
// afterwards, because the dialog's result shows up there and not as a return value.
class PropertiesDialogTest : public UiFixture {
 protected:
  PropertiesDialog& dlg() { return windows->properties(); }
  // Runs the dialog for slot n the way the "Eigenschaften" button does;
  // edit runs while it is shown, then it ends with OK or the close box.
  void RunDialog(int n, const std::function<void(PropertiesDialog&)>& edit, bool withOk = true) {
    // Without this flag a dialog that never opened would let a test pass with none of the
    // expectations in edit executed.
    bool ran = false;
    // The click below blocks inside the dialog's own event loop, so the edit has to be queued
    // beforehand. The zero timer fires as soon as that loop runs.
    QTimer::singleShot(0, [&] {
      ran = true;
      EXPECT_TRUE(dlg().isVisible());
      edit(dlg());
      if (withOk)
        QTest::mouseClick(dlg().okButton, Qt::LeftButton);
      else
        dlg().close();
    });
    // Returns only after the dialog has closed, so callers may check the slot's new values right
    // after RunDialog.
    windows->mainWindow().slotControls(n).propertiesButton->click();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(dlg().isVisible());
  }
};

TEST_F(PropertiesDialogTest, ControlsCaptionsAndColours) {
  Start({});
  EXPECT_EQ(dlg().size(), QSize(717, 465));
  EXPECT_EQ(dlg().palette().color(QPalette::Window), QColor(183, 186, 202));
  EXPECT_EQ(dlg().dosGroup->title(), QStringLiteral("Dos-Treiber verwenden"));
  EXPECT_EQ(dlg().graphicsGroup->title(), QStringLiteral("Grafiken einbinden"));
  EXPECT_EQ(dlg().dosGroup->palette().color(QPalette::Window), QColor(186, 199, 198));
  EXPECT_EQ(dlg().graphicsGroup->palette().color(QPalette::Window), QColor(186, 199, 198));
  // The order of the entries matters because the index is the stored alignment: 0 in the
  // configuration shows as "linksbündig", 2 as "rechtsbündig".
  for (QComboBox* box : {dlg().headerAlign, dlg().footerAlign}) {
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("linksbündig"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("zentriert"));
    EXPECT_EQ(box->itemText(2), QStringLiteral("rechtsbündig"));
  }
  // Three characters cap the typed value at 999, the same upper limit that loading applies to the
  // configuration.
  for (QLineEdit* e : {dlg().headerSideMargin, dlg().headerEdgeMargin, dlg().footerSideMargin, dlg().footerEdgeMargin})
    EXPECT_EQ(e->maxLength(), 3);
  EXPECT_EQ(dlg().chooseHeader->toolTip(), QStringLiteral("Auswahl von Bitmap-Dateien"));
  // isVisible() would be false for any child while the dialog is closed. isVisibleTo() tells
  // whether the button would show once the dialog does.
  EXPECT_FALSE(dlg().trayButton->isVisibleTo(&dlg()));
  EXPECT_EQ(dlg().trayButton->text(), QStringLiteral("Papierfach wählen"));
  // The tray dialog exists with the trays of the printer current at start.
  EXPECT_EQ(windows->trays().windowTitle(), QStringLiteral("Auswahl Papierfach"));
  // -1 stands for no tray chosen.
  EXPECT_EQ(windows->trays().chosenTray, -1);
  EXPECT_FALSE(windows->trays().isVisible());
}

TEST_F(PropertiesDialogTest, RoundTripTakesTheValuesOverOnOk) {
  // Each key ends in the slot number. The expectations below show the mapping: K- keys fill the
  // header and F- keys the footer, RaLR is the side margin and RaOU the edge margin.
  Start({{3, "Net Use LPT2"}}, {"/D"}, false,
        "K-Name-3=kopf.bmp\nK-Ausr-3=0\nF-Name-3=/srv/logos/fuss.jpg\nF-Ausr-3=2\nK-RaLR-3=15\nK-RaOU-3=25\n"
        "F-RaLR-3=35\nF-RaOU-3=45\nGrafS1-3=1\nP-Fach-3=3\n");
  // A reference into the server, not a copy: the same s shows the loaded values here and the
  // edited ones after the dialog.
  const Slot& s = server->slot(3);
  ASSERT_FALSE(s.settings.archivalPdf);
  ASSERT_EQ(s.tray, 3);
  // The slot table starts without unsaved changes, so what is pending later can only come from the
  // dialog.
  ASSERT_FALSE(server->slotTable().changed());

  RunDialog(3, [&](PropertiesDialog& d) {
    // The title shows the height before the width, both taken from the slot's settings.
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Eigenschaften von Netzdrucker 3  (%1x%2)")
                                   .arg(s.settings.printHeight)
                                   .arg(s.settings.printWidth));
    EXPECT_FALSE(d.dosMode->isChecked());
    EXPECT_EQ(d.headerName->text(), QStringLiteral("kopf.bmp"));
    EXPECT_EQ(d.headerAlign->currentText(), QStringLiteral("linksbündig"));
    EXPECT_EQ(d.footerName->text(), QStringLiteral("/srv/logos/fuss.jpg"));
    EXPECT_EQ(d.footerAlign->currentText(), QStringLiteral("rechtsbündig"));
    EXPECT_EQ(d.headerSideMargin->text(), QStringLiteral("15"));
    EXPECT_EQ(d.headerEdgeMargin->text(), QStringLiteral("25"));
    EXPECT_EQ(d.footerSideMargin->text(), QStringLiteral("35"));
    EXPECT_EQ(d.footerEdgeMargin->text(), QStringLiteral("45"));
    EXPECT_TRUE(d.firstPageOnly->isChecked());
    EXPECT_FALSE(d.archivalPdf->isChecked());

    d.dosMode->setChecked(true);
    d.headerName->setText(QStringLiteral("neu.jpg"));
    d.headerAlign->setCurrentIndex(1);
    // Matches none of the three entries, so the slot gets 255 instead of keeping its former 2.
    d.footerAlign->setEditText(QStringLiteral("mittig"));  // typed, no item
    // An empty margin field counts as 0, so the former 15 is not kept.
    d.headerSideMargin->clear();                              // emptied
    d.headerEdgeMargin->setText(QStringLiteral("7"));
    d.footerSideMargin->setText(QStringLiteral("999"));
    d.firstPageOnly->setChecked(false);
    d.archivalPdf->setChecked(true);
  });

  EXPECT_TRUE(s.settings.dosMode);
  EXPECT_EQ(s.settings.headerName, "neu.jpg");
  EXPECT_EQ(s.settings.headerAlign, 1);
  EXPECT_EQ(s.settings.footerName, "/srv/logos/fuss.jpg");
  EXPECT_EQ(s.settings.footerAlign, 255);
  EXPECT_EQ(s.settings.headerSideMargin, 0);
  EXPECT_EQ(s.settings.headerEdgeMargin, 7);
  EXPECT_EQ(s.settings.footerSideMargin, 999);
  EXPECT_EQ(s.settings.footerEdgeMargin, 45);
  EXPECT_FALSE(s.settings.graphicsFirstPageOnly);
  EXPECT_TRUE(s.settings.archivalPdf);
  // Tray 3 from the configuration does not outlast the dialog: its end sets -1, and the same value
  // is written to P-Fach-3 below.
  EXPECT_EQ(s.tray, -1);
  // Saved with the change, not only at program end.
  EXPECT_FALSE(server->slotTable().changed());
  // Reads the file anew. changed() was already false before the dialog, so only the file's
  // contents prove that the edits were written.
  dkx::IniFile saved(server->folder().config());
  EXPECT_EQ(saved.readString(server->configSection(), "K-Name-3", ""), "neu.jpg");
  EXPECT_EQ(saved.readString(server->configSection(), "PDFA-3", ""), "1");
  EXPECT_EQ(saved.readInteger(server->configSection(), "P-Fach-3", 0), -1);
  EXPECT_EQ(CountInLog("Eigenschaften geändert [ND3]"), 1);
}

// The dialog has no way to discard edits here: closing it by the window's close box stores and
// saves them just as OK does.
TEST_F(PropertiesDialogTest, CloseBoxTakesTheValuesOverToo) {
  Start({{2, "KORVAL PDF-Drucker"}});
  ASSERT_FALSE(server->slotTable().changed());
  RunDialog(
      2, [](PropertiesDialog& d) { d.footerName->setText(QStringLiteral("fuss.bmp")); }, /*withOk=*/false);
  EXPECT_EQ(server->slot(2).settings.footerName, "fuss.bmp");
  EXPECT_FALSE(server->slotTable().changed());
  EXPECT_EQ(dkx::IniFile(server->folder().config()).readString(server->configSection(), "F-Name-2", ""), "fuss.bmp");
}

// The web page saves a slot's settings while the dialog is open for it: the
// fields the user has not touched show the page's values, the one being
// edited keeps what was typed, and the end of the dialog keeps both.
TEST_F(PropertiesDialogTest, AChangeFromThePageWhileOpenIsNotUndoneByTheDialog) {
  Start({{2, "KORVAL PDF-Drucker"}}, {}, false, "K-RaLR-2=15\nF-RaOU-2=25\n");
  RunDialog(2, [&](PropertiesDialog& d) {
    d.headerSideMargin->setText(QStringLiteral("33"));
    // A copy of the current settings, so the fields not set below go back to the server unchanged,
    // as when a page submits a whole form.
    SlotSettings fromPage = server->slot(2).settings;
    fromPage.headerName = "logo.bmp";
    fromPage.footerEdgeMargin = 44;
    fromPage.headerSideMargin = 50;  // the field being edited keeps "33"
    // The open dialog has to follow during this call, since no event loop runs before the checks
    // below. A failing ASSERT leaves only this lambda, and RunDialog still closes the dialog.
    ASSERT_TRUE(server->updateSlotSettings(2, fromPage, -1));
    EXPECT_EQ(d.headerName->text(), QStringLiteral("logo.bmp"));
    EXPECT_EQ(d.footerEdgeMargin->text(), QStringLiteral("44"));
    EXPECT_EQ(d.headerSideMargin->text(), QStringLiteral("33"));
  });
  // The result merges both sides: "logo.bmp" and 44 come from the page, while 33 from the dialog
  // wins over the page's 50 for the field that was edited.
  const SlotSettings& s = server->slot(2).settings;
  EXPECT_EQ(s.headerName, "logo.bmp");
  EXPECT_EQ(s.footerEdgeMargin, 44);
  EXPECT_EQ(s.headerSideMargin, 33);
  dkx::IniFile saved(server->folder().config());
  EXPECT_EQ(saved.readString(server->configSection(), "K-Name-2", ""), "logo.bmp");
}

// The two printer names that contain an LPT port enable the group, in upper or lower case. The
// other two leave it greyed.
TEST_F(PropertiesDialogTest, DosGroupEnabledOnlyWhenDosModeIsPossible) {
  struct Case {
    const char* printer;
    bool enabled;
  } cases[] = {{"Net Use LPT2", true}, {"Laser Büro", false}, {"KORVAL PDF-Drucker", false}, {"Drucker an lpt1:", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    // Each case needs a fresh server that loads its own printer name, so the windows and then the
    // server of the previous case are dropped before Start builds them again.
    windows.reset();
    server.reset();
    Start({{1, c.printer}}, {}, false, "DruTyp-1=1\n");
    ASSERT_TRUE(server->slot(1).settings.dosMode);
    bool dosChecked = false;
    RunDialog(1, [&](PropertiesDialog& d) {
      EXPECT_EQ(d.dosMode->isEnabled(), c.enabled);
      EXPECT_EQ(d.dosNote1->isEnabled(), c.enabled);
      EXPECT_EQ(d.dosNote2->isEnabled(), c.enabled);
      dosChecked = d.dosMode->isChecked();
    });
    // A greyed box keeps its value.
    EXPECT_TRUE(dosChecked);
    // The end of the dialog takes over the value of a disabled box as well, so a slot whose
    // printer cannot use DOS mode does not lose its setting.
    EXPECT_TRUE(server->slot(1).settings.dosMode);
  }
}

// With D=9 the main window calls slot 1 "Netzdrucker 9", but the dialog title keeps the slot's own
// number, 1.
TEST_F(PropertiesDialogTest, TitleNamesTheSlotNumberEvenWithOffset) {
  Start({{1, "KORVAL PDF-Drucker"}}, {"D=9"});
  EXPECT_EQ(windows->mainWindow().slotControls(1).head->text(), QStringLiteral("Netzdrucker 9"));
  QString title;
  RunDialog(1, [&](PropertiesDialog& d) { title = d.windowTitle(); });
  EXPECT_TRUE(title.startsWith(QStringLiteral("Eigenschaften von Netzdrucker 1  ("))) << title.toStdString();
}

TEST_F(PropertiesDialogTest, MarginFieldsLetOnlyDigitsAndBackspaceThrough) {
  Start({});
  QLineEdit* e = dlg().headerSideMargin;
  e->clear();
  // Keys are filtered one by one: 1, 2 and 3 pass, while a, the minus, the blank, b and the full
  // stop are dropped without disturbing the digits around them.
  QTest::keyClicks(e, "1a-2 b.3");
  EXPECT_EQ(e->text(), QStringLiteral("123"));
  QTest::keyClicks(e, "4");  // length limit
  EXPECT_EQ(e->text(), QStringLiteral("123"));
  // Backspace must pass the filter as well. It frees the third place, so that the 9 typed next
  // fits and gives 129.
  QTest::keyClick(e, Qt::Key_Backspace);
  EXPECT_EQ(e->text(), QStringLiteral("12"));
  QTest::keyClicks(e, "x9");
  EXPECT_EQ(e->text(), QStringLiteral("129"));
}

// Ctrl+V as the keyboard delivers it: the key with the control character
// it types.
void CtrlV(QWidget* w) {
  // sendEvent delivers at once, so the paste has taken effect when CtrlV returns. The key filter
  // has to let this control character through although it is neither a digit nor Backspace.
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent key(type, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    QApplication::sendEvent(w, &key);
  }
}

// Pasting and insert() bring in text without single key presses, so the key filter alone cannot
// keep the field within 0 to 999. Every way is run against every text and must give the same
// result.
TEST_F(PropertiesDialogTest, MarginFieldsHoldOnlyZeroTo999HoweverTextGetsIn) {
  Start({});
  QLineEdit* e = dlg().headerSideMargin;
  struct Way {
    const char* name;
    std::function<void()> paste;
  } ways[] = {
      {"Ctrl+V", [&] { CtrlV(e); }},
      {"context menu",
       [&] {
         // The caller owns the menu that createStandardContextMenu returns, hence the unique_ptr.
         std::unique_ptr<QMenu> menu(e->createStandardContextMenu());
         QAction* paste = nullptr;
         // The label can hold a mnemonic ampersand and a shortcut after the word, so the ampersand
         // is removed and only the beginning compared. The English word requires that no German
         // translator is installed at this point.
         for (QAction* a : menu->actions())
           if (a->text().remove(QLatin1Char('&')).startsWith(QStringLiteral("Paste"))) paste = a;
         ASSERT_NE(paste, nullptr);
         ASSERT_TRUE(paste->isEnabled());
         paste->trigger();
       }},
      {"insert", [&] { e->insert(QGuiApplication::clipboard()->text()); }},
  };
  struct Case {
    const char* pasted;
    // A text with any character other than 0 to 9 is refused whole: "12a" leaves "20", not "12".
    // Digits alone are accepted and cut to three, so "1234" gives "123". "+5" and " 7" are refused
    // although many number parsers would accept them, and so is the Arabic-Indic digit, which
    // Unicode also classes as a digit.
    const char* field;  // what the field holds afterwards (it held "20", all selected)
  } cases[] = {{"-50", "20"}, {"75", "75"}, {"1234", "123"}, {"12a", "20"}, {"+5", "20"},
               {" 7", "20"},  {"4 2", "20"}, {"\xd9\xa3", "20"} /* an Arabic-Indic three */};
  for (const Way& way : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.pasted);
      e->setText(QStringLiteral("20"));
      e->setFocus();
      // With everything selected, an accepted paste replaces the 20 and has room for three digits.
      // A refused one must leave the selected text in place rather than delete it.
      e->selectAll();
      QGuiApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
      way.paste();
      EXPECT_EQ(e->text(), QString::fromUtf8(c.field));
    }
  }
}

// Follows a refused paste through the whole chain: the field keeps 15, OK stores 15 in the slot,
// and the file shows 15.
TEST_F(PropertiesDialogTest, PastedNegativeMarginNeverReachesTheConfiguration) {
  Start({{1, "KORVAL PDF-Drucker"}}, {}, false, "K-RaLR-1=15\n");
  ASSERT_EQ(server->slot(1).settings.headerSideMargin, 15);
  RunDialog(1, [](PropertiesDialog& d) {
    QGuiApplication::clipboard()->setText(QStringLiteral("-50"));
    d.headerSideMargin->setFocus();
    d.headerSideMargin->selectAll();
    CtrlV(d.headerSideMargin);
  });
  EXPECT_EQ(server->slot(1).settings.headerSideMargin, 15);
  // Saved explicitly, so that the file checked next holds the slot's present values even if the
  // dialog had nothing to write.
  server->slotTable().save();
  const std::string ini = ReadFile(dir.file("KOR_DKX.INI"));
  EXPECT_NE(ini.find("K-RaLR-1=15"), std::string::npos) << ini;
  // Searches for the value under any key, so a negative margin written to the wrong field would be
  // found too.
  EXPECT_EQ(ini.find("=-50"), std::string::npos) << ini;
}

// Loading pulls each margin into 0 to 999: -50 becomes 0, while 1000 and the largest 32-bit
// integer become 999. The 7 is in range and stays.
TEST_F(PropertiesDialogTest, MarginsOutsideTheRangeAreClampedOnLoad) {
  Start({{1, "KORVAL PDF-Drucker"}}, {}, false,
        "K-RaLR-1=-50\nK-RaOU-1=1000\nF-RaLR-1=2147483647\nF-RaOU-1=7\n");
  const SlotSettings& s = server->slot(1).settings;
  EXPECT_EQ(s.headerSideMargin, 0);
  EXPECT_EQ(s.headerEdgeMargin, 999);
  EXPECT_EQ(s.footerSideMargin, 999);
  EXPECT_EQ(s.footerEdgeMargin, 7);
  // Opening the dialog and pressing OK without an edit must hand the clamped values back
  // unchanged.
  RunDialog(1, [](PropertiesDialog& d) {
    EXPECT_EQ(d.headerSideMargin->text(), QStringLiteral("0"));
    EXPECT_EQ(d.headerEdgeMargin->text(), QStringLiteral("999"));
    EXPECT_EQ(d.footerSideMargin->text(), QStringLiteral("999"));
    EXPECT_EQ(d.footerEdgeMargin->text(), QStringLiteral("7"));
  });
  EXPECT_EQ(s.headerSideMargin, 0);
  EXPECT_EQ(s.headerEdgeMargin, 999);
}

// The whole text has to be digits, otherwise the result is 0: "1a" does not give 1, nor " 5" a 5.
// Leading zeros do not switch to octal, so "007" is 7.
TEST(MarginValue, ReadsDecimalOrZero) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"", 0}, {"20", 20}, {"007", 7}, {"999", 999}, {"abc", 0}, {"1a", 0}, {" 5", 0}};
  for (const auto& c : cases) EXPECT_EQ(ui::MarginValue(QString::fromUtf8(c.text)), c.value) << c.text;
}

// The folder has to match up to the last slash. "/srv/dkx2" merely begins like the program folder
// and a subfolder lies deeper, so both keep the full path. An empty program folder stands for the
// root, where "/kopf.bmp" becomes "kopf.bmp".
TEST(GraphicFileName, BareNameOnlyForFilesDirectlyInTheProgramFolder) {
  struct Case {
    const char* picked;
    const char* programFolder;
    const char* stored;
  } cases[] = {
      {"/srv/dkx/kopf.bmp", "/srv/dkx", "kopf.bmp"},
      {"/srv/logos/kopf.bmp", "/srv/dkx", "/srv/logos/kopf.bmp"},
      {"/srv/dkx/logos/kopf.bmp", "/srv/dkx", "/srv/dkx/logos/kopf.bmp"},
      {"/srv/dkx2/kopf.bmp", "/srv/dkx", "/srv/dkx2/kopf.bmp"},
      {"/SRV/DKX/kopf.bmp", "/srv/dkx", "/SRV/DKX/kopf.bmp"},  // character for character
      {"/kopf.bmp", "", "kopf.bmp"},                           // program folder is the root
  };
  for (const auto& c : cases) EXPECT_EQ(ui::GraphicFileName(c.picked, c.programFolder), c.stored) << c.picked;
}

TEST_F(PropertiesDialogTest, FileChoiceWritesTheNameFieldOfItsButton) {
  Start({});
  QString startedIn;
  std::string pick;
  // Takes the place of the file dialog: it records the folder the dialog would open in and returns
  // the test's pick, so that click() does not block.
  dlg().chooseFile = [&](const QString& start) {
    startedIn = start;
    return QString::fromStdString(pick);
  };
  dlg().headerName->setText(QStringLiteral("alt.bmp"));
  dlg().footerName->setText(QStringLiteral("alt.jpg"));

  // A file directly in the program folder: the field gets the bare name, although the chooser
  // returned the full path.
  pick = server->folder().root() + "/logo.bmp";
  dlg().chooseHeader->click();
  EXPECT_EQ(startedIn.toStdString(), server->folder().root());
  EXPECT_EQ(dlg().headerName->text(), QStringLiteral("logo.bmp"));
  EXPECT_EQ(dlg().footerName->text(), QStringLiteral("alt.jpg"));

  pick = "/srv/logos/fuss.jpg";
  dlg().chooseFooter->click();
  EXPECT_EQ(dlg().footerName->text(), QStringLiteral("/srv/logos/fuss.jpg"));

  // An empty string from the chooser means no choice, and the field must keep its name instead of
  // being emptied.
  pick.clear();  // cancelled
  dlg().chooseFooter->click();
  EXPECT_EQ(dlg().footerName->text(), QStringLiteral("/srv/logos/fuss.jpg"));
}

// The graphic dialog opens where the field's graphic lies, and speaks German
// with the translations the program loads at start.
TEST_F(PropertiesDialogTest, GraphicDialogIsGermanAndOpensWhereTheGraphicLies) {
  Start({});
  const std::string root = server->folder().root();
  ASSERT_TRUE(std::filesystem::create_directories(root + "/logos"));
  struct {
    std::string field;
    std::string start;
  } cases[] = {
      {"", root},
      {"kopf.bmp", root},
      {root + "/logos/kopf.bmp", root + "/logos"},
      {root + "/fehlt/kopf.bmp", root},
  };
  // An empty field, a bare name and a path whose folder does not exist all start in the program
  // folder. Only the existing "/logos" is used as it stands.
  for (const auto& c : cases) EXPECT_EQ(ui::GraphicDialogFolder(c.field, root), c.start) << c.field;

  // The translator applies to the whole application and not just to this dialog, so it has to be
  // removed again before the test ends.
  QTranslator* german = InstallGermanQtTranslations(*qApp);
  ASSERT_NE(german, nullptr) << "Qt's German translations are not installed";
  dlg().headerName->setText(QString::fromStdString(root + "/logos/kopf.bmp"));
  QStringList buttons, labels;
  QString folder;
  bool seen = false;
  // Queued before the click, because the file dialog is modal and the click returns only after
  // reject(). The texts are copied out here, while the dialog still exists.
  QTimer::singleShot(0, [&] {
    auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!fd) return;
    seen = true;
    folder = fd->directory().absolutePath();
    for (QPushButton* b : fd->findChildren<QPushButton*>()) buttons << b->text().remove(QLatin1Char('&'));
    for (QLabel* l : fd->findChildren<QLabel*>()) labels << l->text().remove(QLatin1Char('&'));
    fd->reject();
  });
  dlg().chooseHeader->click();
  // Comes before the assertions: a failing ASSERT_TRUE returns at once and would leave German
  // texts installed for later tests, such as the one that looks for "Paste" in a menu.
  QCoreApplication::removeTranslator(german);
  delete german;
  ASSERT_TRUE(seen);
  EXPECT_EQ(folder.toStdString(), root + "/logos");
  EXPECT_TRUE(buttons.contains(QStringLiteral("Öffnen"))) << buttons.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(buttons.contains(QStringLiteral("Abbrechen"))) << buttons.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(buttons.contains(QStringLiteral("Cancel")));
  EXPECT_TRUE(labels.contains(QStringLiteral("Dateiname:"))) << labels.join(QLatin1Char('|')).toStdString();
  // Cancelled: the field keeps its name.
  EXPECT_EQ(dlg().headerName->text().toStdString(), root + "/logos/kopf.bmp");
}

// "Eigenschaften" clicked while a print request lets events run: the dialog
// opens once the request has ended, not inside it, and the drain goes on
// while the dialog is open.
TEST_F(PropertiesDialogTest, OpensAfterThePrintRequestAndPrintingGoesOnWhileItIsOpen) {
  Start({{1, "KORVAL PDF-Drucker"}});
  for (int i = 1; i <= 4; ++i) AddJob("SPL000" + std::to_string(i) + ".1");
  ScanTwice(1);
  ASSERT_EQ(server->slot(1).jobs.size(), 4u);
  server->scheduler().skipStartupDelay();
  // Counts the entries in the output folder, one for each job printed so far.
  auto pdfs = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file("PDFs"))) ++n;
    return n;
  };
  // Starts as true so that the test also fails if the dialog never opens and the timer never sets
  // it.
  bool clicked = false, openedInsideWork = true;
  std::size_t pdfsWhenOpened = 0, pdfsWhileOpen = 0;
  // Called while a request is being worked on. The first call that finds the scheduler dispatching
  // makes the click, which places it inside a print request.
  pump.onProcess = [&] {
    if (clicked || !server->scheduler().dispatching()) return;
    // Set before the click, since the drain run from the dialog below calls this hook again and
    // must not click a second time.
    clicked = true;
    // Fires in the first event loop that runs Qt's timers: the dialog's.
    QTimer::singleShot(0, [&] {
      openedInsideWork = server->scheduler().working();
      pdfsWhenOpened = pdfs();
      pump.drain();  // the posted requests of the drain, as the dialog's loop runs them
      pdfsWhileOpen = pdfs();
      dlg().reject();
    });
    // Must not open the dialog on the spot. If it did, the timer above would fire while the
    // scheduler is still working and openedInsideWork would stay true.
    windows->mainWindow().slotControls(1).propertiesButton->click();
  };
  ASSERT_TRUE(server->scheduler().postNextRequest());
  // The whole scenario runs within this call: the first request with the click in it, the dialog
  // afterwards, and the remaining jobs printed from the dialog's loop.
  pump.drain();
  // The hook refers to local variables of this test, while the pump belongs to the fixture and
  // outlives them.
  pump.onProcess = nullptr;
  ASSERT_TRUE(clicked);
  EXPECT_FALSE(openedInsideWork) << "the dialog opened inside a print request";
  // Gives the next check its meaning: jobs were still waiting when the dialog opened, so reaching
  // four before reject() shows that printing went on meanwhile.
  EXPECT_LT(pdfsWhenOpened, 4u);
  EXPECT_EQ(pdfsWhileOpen, 4u) << "printing stopped while the dialog was open";
  EXPECT_TRUE(server->slot(1).jobs.empty());
}

TEST_F(PropertiesDialogTest, TrayDialogListsTheTraysOfTheCurrentPrinter) {
  Start({{1, "Laser Büro"}});
  printer.selectPrinter(0);
  // The list does not follow the printer by itself, so loadTrays has to be called after each
  // selectPrinter.
  windows->trays().loadTrays();
  QListWidget* list = windows->trays().list();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("Schacht 1"));
  // The tray's number is kept in the item's user data because it differs from the row: the second
  // entry, row 1, is tray 4.
  EXPECT_EQ(list->item(1)->data(Qt::UserRole).toInt(), 4);
  EXPECT_EQ(windows->trays().chosenTray, -1);
  // A printer that reports no trays: an empty list.
  printer.selectPrinter(1);
  // Loading replaces the former entries instead of adding to them, so the two trays of the first
  // printer are gone.
  windows->trays().loadTrays();
  EXPECT_EQ(windows->trays().list()->count(), 0);
}

}  // namespace
}  // namespace dkx::test
