// The properties dialog: values in from the slot, edited, back into the
// slot; the DOS group; the margin key filter; the graphic file rule. The
// tray dialog is built and never offered.
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "UiFixture.h"
#include "ui/DKX_CFGForm.h"
#include "ui/DKX_FachForm.h"
#include "ui/DKX_MainWindow.h"

namespace dkx::test {
namespace {

using ui::TForm_CFG;

// Tests start a program with chosen slots, then either work directly on the widgets of the hidden
// dialog or go through RunDialog, which opens it from the overview's button. What the dialog took
// over is read back from the slot record form->ND[n], and in one test also from the INI file.
class CFGFormTest : public UiFixture {
 protected:
  // Asks the windows object on each call, so after windows.reset() and a new Start it yields the
  // new dialog. A reference kept across the reset would dangle.
  TForm_CFG& dlg() { return windows->properties(); }
  // Runs the dialog for slot n the way the "Eigenschaften" button does;
  // edit runs while it is shown, then it ends with OK or the close box.
  void RunDialog(int n, const std::function<void(TForm_CFG&)>& edit, bool withOk = true) {
    // The timer has to be armed before the click: click() returns only after the dialog has ended,
    // so the lambda runs from the dialog's own event loop. ran shows that it did run; without it,
    // a button that opens nothing would skip the expectations in edit unnoticed.
    bool ran = false;
    QTimer::singleShot(0, [&] {
      ran = true;
      EXPECT_TRUE(dlg().isVisible());
      edit(dlg());
      if (withOk)
        QTest::mouseClick(dlg().OkButton, Qt::LeftButton);
      else
        dlg().close();
    });
    windows->mainWindow().slotControls(n).Btn_E->click();
    EXPECT_TRUE(ran);
    // The dialog object outlives the run and is merely hidden, so dlg() can still be used
    // afterwards.
    EXPECT_FALSE(dlg().isVisible());
  }
};

TEST_F(CFGFormTest, ControlsCaptionsAndColours) {
  Start({});
  EXPECT_EQ(dlg().size(), QSize(717, 465));
  EXPECT_EQ(dlg().palette().color(QPalette::Window), QColor(183, 186, 202));
  EXPECT_EQ(dlg().DosGroup->title(), QStringLiteral("Dos-Treiber verwenden"));
  EXPECT_EQ(dlg().GrafikGroup->title(), QStringLiteral("Grafiken einbinden"));
  EXPECT_EQ(dlg().DosGroup->palette().color(QPalette::Window), QColor(186, 199, 198));
  EXPECT_EQ(dlg().GrafikGroup->palette().color(QPalette::Window), QColor(186, 199, 198));
  for (QComboBox* box : {dlg().AusriKopf, dlg().AusriFuss}) {
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("linksbündig"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("zentriert"));
    EXPECT_EQ(box->itemText(2), QStringLiteral("rechtsbündig"));
  }
  // Three characters, together with the digit filter, are what bounds a margin at 999.
  for (QLineEdit* e : {dlg().RandLRKopf, dlg().RandOUKopf, dlg().RandLRFuss, dlg().RandOUFuss})
    EXPECT_EQ(e->maxLength(), 3);
  EXPECT_EQ(dlg().ChooseKopf->toolTip(), QStringLiteral("Auswahl von Bitmap-Dateien"));
  // isVisibleTo asks whether the button would show if the dialog did. isVisible would be false
  // here in any case, because the dialog is closed.
  EXPECT_FALSE(dlg().FachButton->isVisibleTo(&dlg()));
  EXPECT_EQ(dlg().FachButton->text(), QStringLiteral("Papierfach wählen"));
  // The tray dialog exists with the trays of the printer current at start.
  EXPECT_EQ(windows->trays().windowTitle(), QStringLiteral("Auswahl Papierfach"));
  // The same -1 is what a slot's Fach holds after OK in the round trip test.
  EXPECT_EQ(windows->trays().Fach, -1);
  EXPECT_FALSE(windows->trays().isVisible());
}

// The four margins and the two alignments start with different values, so a field wired to the
// wrong member shows up as a wrong number.
TEST_F(CFGFormTest, RoundTripTakesTheValuesOverOnOk) {
  Start({{3, "Net Use LPT2"}}, {"/D"});
  // A reference to the live record, not a copy: the checks after RunDialog see what the dialog
  // wrote.
  TNetzdrucker& s = form->ND[3];
  s.K_Name = "kopf.bmp";
  s.K_Ausr = 0;
  s.F_Name = "/srv/logos/fuss.jpg";
  s.F_Ausr = 2;
  s.K_RaLR = 15;
  s.K_RaOU = 25;
  s.F_RaLR = 35;
  s.F_RaOU = 45;
  s.GrafS1 = true;
  s.Fach = 3;
  // Cleared after the direct assignments, so that a true at the end can only stem from the dialog
  // run.
  form->CFG_Changed = false;

  RunDialog(3, [&](TForm_CFG& d) {
    // The height is the first number in the title, the width the second.
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Eigenschaften von Netzdrucker 3  (%1x%2)").arg(s.PrintHeight).arg(s.PrintWidth));
    EXPECT_FALSE(d.CB_DOS->isChecked());
    EXPECT_EQ(d.NameKopf->text(), QStringLiteral("kopf.bmp"));
    EXPECT_EQ(d.AusriKopf->currentText(), QStringLiteral("linksbündig"));
    EXPECT_EQ(d.NameFuss->text(), QStringLiteral("/srv/logos/fuss.jpg"));
    EXPECT_EQ(d.AusriFuss->currentText(), QStringLiteral("rechtsbündig"));
    EXPECT_EQ(d.RandLRKopf->text(), QStringLiteral("15"));
    EXPECT_EQ(d.RandOUKopf->text(), QStringLiteral("25"));
    EXPECT_EQ(d.RandLRFuss->text(), QStringLiteral("35"));
    EXPECT_EQ(d.RandOUFuss->text(), QStringLiteral("45"));
    EXPECT_TRUE(d.cbPage1->isChecked());

    d.CB_DOS->setChecked(true);
    d.NameKopf->setText(QStringLiteral("neu.jpg"));
    d.AusriKopf->setCurrentIndex(1);
    // The items store their index, 0 to 2; a text that matches none of them arrives in F_Ausr as
    // 255.
    d.AusriFuss->setEditText(QStringLiteral("mittig"));  // typed, no item
    // An empty margin field is taken over as 0, so K_RaLR goes from 15 to 0 and does not keep its
    // old value.
    d.RandLRKopf->clear();                              // emptied
    d.RandOUKopf->setText(QStringLiteral("7"));
    d.RandLRFuss->setText(QStringLiteral("999"));
    d.cbPage1->setChecked(false);
  });

  EXPECT_TRUE(s.DruTyp);
  EXPECT_EQ(s.K_Name, "neu.jpg");
  EXPECT_EQ(s.K_Ausr, 1);
  // F_Name and, further down, F_RaOU were not edited and have to come back as they went in.
  EXPECT_EQ(s.F_Name, "/srv/logos/fuss.jpg");
  EXPECT_EQ(s.F_Ausr, 255);
  EXPECT_EQ(s.K_RaLR, 0);
  EXPECT_EQ(s.K_RaOU, 7);
  EXPECT_EQ(s.F_RaLR, 999);
  EXPECT_EQ(s.F_RaOU, 45);
  EXPECT_FALSE(s.GrafS1);
  // No edit touched Fach, yet ending the dialog replaces the 3 by -1.
  EXPECT_EQ(s.Fach, -1);
  EXPECT_TRUE(form->CFG_Changed);
  // Eight fields were edited, but the run leaves a single log entry for the slot.
  EXPECT_EQ(CountInLog("Eigenschaften geändert [ND3]"), 1);
}

// There is no way to discard edits: close() writes the record and sets CFG_Changed just as the OK
// button does.
TEST_F(CFGFormTest, CloseBoxTakesTheValuesOverToo) {
  Start({{2, "KORVAL PDF-Drucker"}});
  form->CFG_Changed = false;
  RunDialog(
      2, [](TForm_CFG& d) { d.NameFuss->setText(QStringLiteral("fuss.bmp")); }, /*withOk=*/false);
  EXPECT_EQ(form->ND[2].F_Name, "fuss.bmp");
  EXPECT_TRUE(form->CFG_Changed);
}

// The two names that enable the group contain LPT, in upper or lower case; the two others do not.
TEST_F(CFGFormTest, DosGroupEnabledOnlyWhenDosModeIsPossible) {
  struct Case {
    const char* printer;
    bool enabled;
  } cases[] = {{"Net Use LPT2", true}, {"Laser Büro", false}, {"KORVAL PDF-Drucker", false}, {"Drucker an lpt1:", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    // The windows show the form's records, so they are released before the form and both are built
    // anew for the next printer name.
    windows.reset();
    form.reset();
    Start({{1, c.printer}});
    // Set for the printers without DOS mode too, so that the greyed box has a value it could lose.
    form->ND[1].DruTyp = true;
    bool dosChecked = false;
    RunDialog(1, [&](TForm_CFG& d) {
      EXPECT_EQ(d.CB_DOS->isEnabled(), c.enabled);
      EXPECT_EQ(d.Label_Z2->isEnabled(), c.enabled);
      EXPECT_EQ(d.Label_Z3->isEnabled(), c.enabled);
      dosChecked = d.CB_DOS->isChecked();
    });
    // A greyed box keeps its value.
    EXPECT_TRUE(dosChecked);
    // OK writes the box back even while it is disabled, so DruTyp survives a run with a printer
    // that cannot use it.
    EXPECT_TRUE(form->ND[1].DruTyp);
  }
}

// With D=9 the head of slot 1 reads 9, while the dialog title keeps the slot's own index 1. Only
// the start of the title is compared, since the print size follows it.
TEST_F(CFGFormTest, TitleNamesTheSlotNumberEvenWithOffset) {
  Start({{1, "KORVAL PDF-Drucker"}}, {"D=9"});
  EXPECT_EQ(windows->mainWindow().slotControls(1).head->text(), QStringLiteral("Netzdrucker 9"));
  QString title;
  RunDialog(1, [&](TForm_CFG& d) { title = d.windowTitle(); });
  EXPECT_TRUE(title.startsWith(QStringLiteral("Eigenschaften von Netzdrucker 1  ("))) << title.toStdString();
}

TEST_F(CFGFormTest, MarginFieldsLetOnlyDigitsAndBackspaceThrough) {
  Start({});
  QLineEdit* e = dlg().RandLRKopf;
  e->clear();
  // Eight keystrokes, of which a, the minus, the blank, b and the dot are dropped; 1, 2 and 3
  // remain.
  QTest::keyClicks(e, "1a-2 b.3");
  EXPECT_EQ(e->text(), QStringLiteral("123"));
  QTest::keyClicks(e, "4");  // length limit
  EXPECT_EQ(e->text(), QStringLiteral("123"));
  // Backspace has to pass the filter although it is no digit, or a full field could not be
  // corrected from the keyboard.
  QTest::keyClick(e, Qt::Key_Backspace);
  EXPECT_EQ(e->text(), QStringLiteral("12"));
  QTest::keyClicks(e, "x9");
  EXPECT_EQ(e->text(), QStringLiteral("129"));
}

// Ctrl+V as the keyboard delivers it: the key with the control character
// it types.
void CtrlV(QWidget* w) {
  // The text 0x16 matters: a filter that looks at the typed character sees a control character
  // here and not a "v", and must still let the paste happen.
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent key(type, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    QApplication::sendEvent(w, &key);
  }
}

// Each way of getting text in is crossed with each clipboard text, 3 times 8 rounds. A text with a
// foreign character is refused as a whole, so "12a" leaves "20" and not "12", while a purely
// numeric one that is too long is cut: "1234" gives "123".
TEST_F(CFGFormTest, MarginFieldsHoldOnlyZeroTo999HoweverTextGetsIn) {
  Start({});
  QLineEdit* e = dlg().RandLRKopf;
  struct Way {
    const char* name;
    std::function<void()> paste;
  } ways[] = {
      {"Ctrl+V", [&] { CtrlV(e); }},
      {"context menu",
       [&] {
         // Qt hands the menu over to the caller, hence the unique_ptr.
         std::unique_ptr<QMenu> menu(e->createStandardContextMenu());
         QAction* paste = nullptr;
         // The entry's text may carry an ampersand for the mnemonic and the shortcut at its end,
         // so the ampersand is removed and just the beginning compared.
         for (QAction* a : menu->actions())
           if (a->text().remove(QLatin1Char('&')).startsWith(QStringLiteral("Paste"))) paste = a;
         // An ASSERT inside the lambda leaves the lambda, not the test; the round then goes on to
         // the check of the field.
         ASSERT_NE(paste, nullptr);
         ASSERT_TRUE(paste->isEnabled());
         paste->trigger();
       }},
      {"insert", [&] { e->insert(QGuiApplication::clipboard()->text()); }},
  };
  // The Arabic-Indic three counts as a digit in Unicode, so a general digit test would accept it;
  // the field has to insist on 0 to 9.
  struct Case {
    const char* pasted;
    const char* field;  // what the field holds afterwards (it held "20", all selected)
  } cases[] = {{"-50", "20"}, {"75", "75"}, {"1234", "123"}, {"12a", "20"}, {"+5", "20"},
               {" 7", "20"},  {"4 2", "20"}, {"\xd9\xa3", "20"} /* an Arabic-Indic three */};
  for (const Way& way : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.pasted);
      e->setText(QStringLiteral("20"));
      e->setFocus();
      // With the old text selected a paste replaces it. Otherwise "75" would be added to "20" and
      // the expected values would not hold.
      e->selectAll();
      QGuiApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
      way.paste();
      EXPECT_EQ(e->text(), QString::fromUtf8(c.field));
    }
  }
}

// Follows a refused paste all the way: the field still shows 15, OK writes 15 into the record, and
// SaveConfig puts 15 into the INI file.
TEST_F(CFGFormTest, PastedNegativeMarginNeverReachesTheConfiguration) {
  Start({{1, "KORVAL PDF-Drucker"}});
  form->ND[1].K_RaLR = 15;
  RunDialog(1, [](TForm_CFG& d) {
    QGuiApplication::clipboard()->setText(QStringLiteral("-50"));
    d.RandLRKopf->setFocus();
    d.RandLRKopf->selectAll();
    CtrlV(d.RandLRKopf);
  });
  EXPECT_EQ(form->ND[1].K_RaLR, 15);
  form->SaveConfig();
  const std::string ini = ReadFile(dir.file("KOR_DKX.INI"));
  EXPECT_NE(ini.find("K-RaLR-1=15"), std::string::npos) << ini;
  // Searches for the value without a key, so a -50 stored under another margin's name is found as
  // well.
  EXPECT_EQ(ini.find("=-50"), std::string::npos) << ini;
}

// The INI lines reach the program at its start. -50 becomes 0, 1000 and the largest 32-bit integer
// become 999, and 7 lies within the range and stays.
TEST_F(CFGFormTest, MarginsOutsideTheRangeAreClampedOnLoad) {
  Start({{1, "KORVAL PDF-Drucker"}}, {}, false,
        "K-RaLR-1=-50\nK-RaOU-1=1000\nF-RaLR-1=2147483647\nF-RaOU-1=7\n");
  const TNetzdrucker& s = form->ND[1];
  EXPECT_EQ(s.K_RaLR, 0);
  EXPECT_EQ(s.K_RaOU, 999);
  EXPECT_EQ(s.F_RaLR, 999);
  EXPECT_EQ(s.F_RaOU, 7);
  // Nothing is edited here; OK writes the shown values back, and the record must still hold the
  // clamped numbers.
  RunDialog(1, [](TForm_CFG& d) {
    EXPECT_EQ(d.RandLRKopf->text(), QStringLiteral("0"));
    EXPECT_EQ(d.RandOUKopf->text(), QStringLiteral("999"));
    EXPECT_EQ(d.RandLRFuss->text(), QStringLiteral("999"));
    EXPECT_EQ(d.RandOUFuss->text(), QStringLiteral("7"));
  });
  EXPECT_EQ(s.K_RaLR, 0);
  EXPECT_EQ(s.K_RaOU, 999);
}

// The whole text has to be a number: "1a" gives 0 and not 1, and a leading blank also gives 0.
// Leading zeros do not matter, "007" is 7.
TEST(MarginValue, ReadsDecimalOrZero) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"", 0}, {"20", 20}, {"007", 7}, {"999", 999}, {"abc", 0}, {"1a", 0}, {" 5", 0}};
  for (const auto& c : cases) EXPECT_EQ(ui::MarginValue(QString::fromUtf8(c.text)), c.value) << c.text;
}

// The folder must match up to the separator, so /srv/dkx2 is not taken for /srv/dkx, and a file in
// a subfolder keeps its full path. With the root as program folder aktVerz is empty and
// "/kopf.bmp" still loses its slash.
TEST(GraphicFileName, BareNameOnlyForFilesDirectlyInTheProgramFolder) {
  struct Case {
    const char* picked;
    const char* aktVerz;
    const char* stored;
  } cases[] = {
      {"/srv/dkx/kopf.bmp", "/srv/dkx", "kopf.bmp"},
      {"/srv/logos/kopf.bmp", "/srv/dkx", "/srv/logos/kopf.bmp"},
      {"/srv/dkx/logos/kopf.bmp", "/srv/dkx", "/srv/dkx/logos/kopf.bmp"},
      {"/srv/dkx2/kopf.bmp", "/srv/dkx", "/srv/dkx2/kopf.bmp"},
      {"/SRV/DKX/kopf.bmp", "/srv/dkx", "/SRV/DKX/kopf.bmp"},  // character for character
      {"/kopf.bmp", "", "kopf.bmp"},                           // program folder is the root
  };
  for (const auto& c : cases) EXPECT_EQ(ui::GraphicFileName(c.picked, c.aktVerz), c.stored) << c.picked;
}

TEST_F(CFGFormTest, FileChoiceWritesTheNameFieldOfItsButton) {
  Start({});
  QString startedIn;
  std::string pick;
  // Stands in for the file dialog. pick is captured by reference, so each step sets it just before
  // clicking the button.
  dlg().chooseFile = [&](const QString& start) {
    startedIn = start;
    return QString::fromStdString(pick);
  };
  dlg().NameKopf->setText(QStringLiteral("alt.bmp"));
  dlg().NameFuss->setText(QStringLiteral("alt.jpg"));

  pick = form->AktVerz() + "/logo.bmp";
  dlg().ChooseKopf->click();
  EXPECT_EQ(startedIn.toStdString(), form->AktVerz());
  EXPECT_EQ(dlg().NameKopf->text(), QStringLiteral("logo.bmp"));
  EXPECT_EQ(dlg().NameFuss->text(), QStringLiteral("alt.jpg"));

  pick = "/srv/logos/fuss.jpg";
  dlg().ChooseFuss->click();
  EXPECT_EQ(dlg().NameFuss->text(), QStringLiteral("/srv/logos/fuss.jpg"));

  // An empty answer must leave the name as it is; taking it over would wipe the graphic from the
  // field.
  pick.clear();  // cancelled
  dlg().ChooseFuss->click();
  EXPECT_EQ(dlg().NameFuss->text(), QStringLiteral("/srv/logos/fuss.jpg"));
}

TEST_F(CFGFormTest, TrayDialogListsTheTraysOfTheCurrentPrinter) {
  Start({{1, "Laser Büro"}});
  printer.selectPrinter(0);
  // FormCreate fills the list from the printer that is current at the moment of the call, so the
  // printer is selected first.
  windows->trays().FormCreate();
  QListWidget* list = windows->trays().list();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("Schacht 1"));
  // The tray's number travels as item data and differs from the row: the second entry is row 1 but
  // carries 4.
  EXPECT_EQ(list->item(1)->data(Qt::UserRole).toInt(), 4);
  EXPECT_EQ(windows->trays().Fach, -1);
  // A printer that reports no trays: an empty list.
  printer.selectPrinter(1);
  // The second call also has to remove the two rows left from the first printer.
  windows->trays().FormCreate();
  EXPECT_EQ(windows->trays().list()->count(), 0);
}

}  // namespace
}  // namespace dkx::test
