// The overview window against a real server in a temporary program folder:
// what it shows of the slot records and what its controls call.
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "UiFixture.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "ui/DKX_MainWindow.h"
#include "ui/DKX_Vorschau.h"
#include "ui/UiText.h"

namespace dkx::test {
namespace {

using ui::MainWindow;

QColor Fore(const QLabel* l) { return l->palette().color(QPalette::WindowText); }
QColor Back(const QLabel* l) { return l->palette().color(QPalette::Window); }

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

class MainWindowTest : public UiFixture {
 protected:
  MainWindow& win() { return windows->mainWindow(); }
  const MainWindow::SlotControls& slot(int n) { return win().slotControls(n); }
  void ShowWindow() {
    win().show();
    QApplication::setActiveWindow(&win());
    QApplication::processEvents();
  }
};

TEST_F(MainWindowTest, LayoutFollowsTheFixedGrid) {
  Start({});
  EXPECT_EQ(win().centralWidget()->size(), QSize(801, 534));
  const QPoint places[8] = {{8, 10}, {206, 10}, {404, 10}, {602, 10}, {8, 274}, {206, 274}, {404, 274}, {602, 274}};
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(slot(n).panel->geometry(), QRect(places[n - 1], QSize(190, 250)));
    EXPECT_EQ(slot(n).coDrucker->geometry(), QRect(10, 100, 170, 21));
    EXPECT_EQ(slot(n).DruJobs->geometry().topLeft(), QPoint(10, n == 1 ? 154 : 156));
    EXPECT_EQ(slot(n).DruPause->text(), QStringLiteral("anhalten"));
    EXPECT_EQ(slot(n).Btn_E->text(), QStringLiteral("Eigenschaften"));
    EXPECT_EQ(slot(n).DruJobs->font().family(), QStringLiteral("Courier New"));
    EXPECT_TRUE(slot(n).coDrucker->isEditable());
  }
  EXPECT_EQ(win().centralWidget()->palette().color(QPalette::Window), QColor(0, 0, 128));
  const auto actions = win().jobListMenu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Löschen"));
  EXPECT_EQ(actions[1]->text(), QStringLiteral("Druckvorschau"));
}

TEST_F(MainWindowTest, HeadCaptionsWithAndWithoutNumberOffset) {
  struct Case {
    std::vector<std::string> args;
    const char* first;
    const char* last;
  } cases[] = {
      {{}, "Netzdrucker  1", "Netzdrucker  8"},
      {{"D=9"}, "Netzdrucker 9", "Netzdrucker 16"},
      {{"D=0"}, "Netzdrucker 0", "Netzdrucker 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    windows.reset();
    form.reset();
    Start({}, c.args);
    EXPECT_EQ(slot(1).head->text(), QString::fromUtf8(c.first));
    EXPECT_EQ(slot(8).head->text(), QString::fromUtf8(c.last));
  }
}

TEST_F(MainWindowTest, StatusLabelShowsEachStateInItsColours) {
  Start({{1, "KORVAL PDF-Drucker"}, {2, "Gibt es nicht"}, {4, "Laser Büro"}, {5, "KORVAL Email-Versand"}});
  form->DruPauseClick(4, true);
  form->SetErrMsg(5, "DruJob nicht lesbar");
  const QColor green(0, 128, 0), red(255, 0, 0), yellow(255, 255, 0), amber(232, 190, 23);
  const QColor face = ui::ToQColor(clBtnFace);
  struct Case {
    int n;
    const char* text;
    QColor fore, back;
  } cases[] = {
      {1, "warte auf Druckjob", green, face},      {2, "Drucker-Name unbekannt", red, face},
      {3, "nicht benutzt", red, face},             {4, "angehalten", amber, face},
      {5, "DruJob nicht lesbar", yellow, red},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(slot(c.n).DruStatus->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(Fore(slot(c.n).DruStatus), c.fore);
    EXPECT_EQ(Back(slot(c.n).DruStatus), c.back);
  }
}

// Pixels of an image that differ from the background colour: the ink.
int Ink(const QImage& image, const QColor& background) {
  int ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ink += image.pixelColor(x, y) != background;
  return ink;
}

TEST_F(MainWindowTest, TwoLineStatusTextIsWhollyReadableInItsLabel) {
  Start({{3, "HP LaserJet 4"}});
  QLabel* label = slot(3).DruStatus;
  // Job names come in either case; the lower-case one reaches below the
  // baseline ("p"), the message above it has a capital and a "J".
  for (const char* text : {"DruJob nicht lesbar\r\nspl0003.3", "DruJob nicht lesbar\r\nSPL0003.3"}) {
    SCOPED_TRACE(text);
    form->SetErrMsg(3, text);
    ASSERT_EQ(label->text(), QString::fromUtf8(text));
    EXPECT_EQ(label->geometry(), QRect(1, 63, 188, 25)) << "the panel's layout stays";
    const QColor background = Back(label);
    const int shown = Ink(label->grab().toImage(), background);

    // The same text in a label of the same font and width with room to
    // spare: every pixel of both lines.
    QLabel roomy;
    roomy.setFont(label->font());
    roomy.setPalette(label->palette());
    roomy.setAutoFillBackground(true);
    roomy.setAlignment(label->alignment());
    roomy.setWordWrap(true);
    roomy.setText(label->text());
    roomy.resize(label->width(), 3 * label->height());
    const int whole = Ink(roomy.grab().toImage(), background);
    ASSERT_GT(whole, 0);
    EXPECT_EQ(shown, whole) << "nothing of either line is cut off or drawn over";
  }
  // A one-line state is drawn as before, at the top of the label.
  form->DruPauseClick(3, true);
  ASSERT_EQ(label->text(), QStringLiteral("angehalten"));
  QLabel plain;
  plain.setFont(label->font());
  plain.setPalette(label->palette());
  plain.setAutoFillBackground(true);
  plain.setAlignment(label->alignment());
  plain.setWordWrap(true);
  plain.setText(label->text());
  plain.resize(label->size());
  EXPECT_EQ(label->grab().toImage(), plain.grab().toImage());
}

TEST_F(MainWindowTest, PrinterChoiceShowsNameAndItems) {
  Start({{2, "Laser Büro"}});
  const QComboBox* box = slot(2).coDrucker;
  EXPECT_EQ(box->currentText(), QStringLiteral("Laser Büro"));
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  EXPECT_TRUE(items.contains(QStringLiteral("HP LaserJet 4")));
  EXPECT_TRUE(items.contains(QStringLiteral("KORVAL PDF-Drucker")));
  EXPECT_EQ(slot(3).coDrucker->currentText(), QStringLiteral("Bitte Drucker auswählen"));
}

TEST_F(MainWindowTest, EveryKeystrokeInThePrinterBoxIsOnePrinterChange) {
  Start({});
  ShowWindow();
  QLineEdit* edit = slot(6).coDrucker->lineEdit();
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "Net Use LPT3");
  EXPECT_EQ(form->ND[6].Drucker, "Net Use LPT3");
  EXPECT_EQ(CountInLog("Anderen Drucker gewählt: "), 12);
  EXPECT_EQ(CountInLog("Anderen Drucker gewählt: Net Use LPT3 [ND6]"), 1);
  EXPECT_EQ(form->ND[6].Status, ndWaiting);
  EXPECT_EQ(slot(6).DruStatus->text(), QStringLiteral("warte auf Druckjob"));
  EXPECT_TRUE(form->CFG_Changed);
  // The box keeps what was typed (no refresh resets the text or cursor).
  EXPECT_EQ(edit->text(), QStringLiteral("Net Use LPT3"));
  EXPECT_EQ(edit->cursorPosition(), 12);

  // Choosing an item from the list is one change.
  slot(6).coDrucker->setCurrentIndex(slot(6).coDrucker->findText(QStringLiteral("KORVAL PDF-Drucker")));
  EXPECT_EQ(form->ND[6].Drucker, "KORVAL PDF-Drucker");
  EXPECT_EQ(CountInLog("Anderen Drucker gewählt: "), 13);
}

TEST_F(MainWindowTest, PauseBoxCallsThePauseHandler) {
  Start({{3, "KORVAL PDF-Drucker"}});
  ShowWindow();
  QTest::mouseClick(slot(3).DruPause, Qt::LeftButton, {}, QPoint(8, slot(3).DruPause->height() / 2));
  EXPECT_TRUE(form->ND[3].DruPause);
  EXPECT_EQ(form->ND[3].Status, ndStoped);
  EXPECT_EQ(slot(3).DruStatus->text(), QStringLiteral("angehalten"));
  QTest::mouseClick(slot(3).DruPause, Qt::LeftButton, {}, QPoint(8, slot(3).DruPause->height() / 2));
  EXPECT_FALSE(form->ND[3].DruPause);
  EXPECT_EQ(slot(3).DruStatus->text(), QStringLiteral("warte auf Druckjob"));
  // The other slots are untouched.
  EXPECT_FALSE(form->ND[2].DruPause);
  // A pause set by the server shows in the box.
  form->ND[3].DruPause = true;
  form->onSlotChanged(3);
  EXPECT_TRUE(slot(3).DruPause->isChecked());
}

TEST_F(MainWindowTest, JobListShowsTheSortedJobs) {
  Start({{1, "KORVAL PDF-Drucker"}, {2, "KORVAL PDF-Drucker"}}, {"D=4"});
  AddJob("SPL0003.4");
  AddJob("spl0001.4");
  AddJob("SPL0002.4");
  AddJob("SPL0009.5");
  ScanTwice(1);
  ScanTwice(2);
  EXPECT_EQ(Items(slot(1).DruJobs), (QStringList{"spl0001.4", "SPL0002.4", "SPL0003.4"}));
  EXPECT_EQ(Items(slot(2).DruJobs), (QStringList{"SPL0009.5"}));
  EXPECT_EQ(slot(3).DruJobs->count(), 0);
}

TEST_F(MainWindowTest, ContextMenuOnThirdEntryThenLoeschenDeletesThatJob) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  for (const char* name : {"SPL0001.1", "SPL0002.1", "SPL0003.1", "SPL0004.1"}) AddJob(name);
  ScanTwice(1);
  QListWidget* list = slot(1).DruJobs;
  ASSERT_EQ(list->count(), 4);

  const QPoint third = list->visualItemRect(list->item(2)).center();
  ASSERT_TRUE(win().DruJobs_1ContextPopup(list, third));
  EXPECT_EQ(form->AktFileName, "SPL0003.1");
  EXPECT_EQ(form->ND[1].DruJobsSelected, 2);
  EXPECT_EQ(win().focusWidget(), list);

  win().Lschen1Click();
  EXPECT_FALSE(FileExists(dir.file("DruJobs/SPL0003.1")));
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0004.1")));
  EXPECT_EQ(form->ND[1].DruJobs, (std::vector<std::string>{"SPL0001.1", "SPL0002.1", "SPL0004.1"}));
  EXPECT_EQ(Items(list), (QStringList{"SPL0001.1", "SPL0002.1", "SPL0004.1"}));
  EXPECT_EQ(messages.beeps, 0);
}

TEST_F(MainWindowTest, SelectionStaysOnItsJobWhenAJobIsListedAboveIt) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  AddJob("SPL0002.1");
  AddJob("SPL0003.1");
  ScanTwice(1);
  QListWidget* list = slot(1).DruJobs;
  ASSERT_TRUE(win().DruJobs_1ContextPopup(list, list->visualItemRect(list->item(1)).center()));
  AddJob("SPL0001.1");
  ScanTwice(1);
  ASSERT_EQ(Items(list), (QStringList{"SPL0001.1", "SPL0002.1", "SPL0003.1"}));
  EXPECT_EQ(form->ND[1].DruJobsSelected, 2);
  EXPECT_EQ(list->currentItem()->text(), QStringLiteral("SPL0003.1"));
  win().Lschen1Click();
  EXPECT_FALSE(FileExists(dir.file("DruJobs/SPL0003.1")));
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
}

TEST_F(MainWindowTest, ContextMenuOnEmptyPartOfTheListOpensNothing) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  AddJob("SPL0001.1");
  ScanTwice(1);
  QListWidget* list = slot(1).DruJobs;
  form->AktFileName = "vorher";
  const QPoint below(10, list->visualItemRect(list->item(0)).bottom() + 20);
  EXPECT_FALSE(win().DruJobs_1ContextPopup(list, below));
  EXPECT_EQ(form->AktFileName, "vorher");
  EXPECT_EQ(form->ND[1].DruJobsSelected, -1);
  // Through the widget's own signal: the menu does not appear.
  emit list->customContextMenuRequested(below);
  EXPECT_FALSE(win().jobListMenu()->isVisible());
}

// What the window system sends to the focused widget for the menu key:
// a context menu request with the widget's input cursor as the position.
void MenuKey(QWidget* w) {
  const QPoint pos = w->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  QContextMenuEvent request(QContextMenuEvent::Keyboard, pos, w->mapToGlobal(pos));
  QApplication::sendEvent(w, &request);
}

TEST_F(MainWindowTest, KeyboardContextMenuActsOnTheSelectedEntryOrOffersNothing) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  QListWidget* list = slot(1).DruJobs;
  QMenu* menu = win().jobListMenu();
  list->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(win().focusWidget(), list);
  // Jobs arrive while the list has the focus: listed, none current.
  for (const char* name : {"SPL0001.1", "SPL0002.1", "SPL0003.1", "SPL0004.1", "SPL0005.1", "SPL0006.1"})
    AddJob(name);
  ScanTwice(1);
  ASSERT_EQ(list->count(), 6);
  form->AktFileName = "vorher";

  struct Key {
    const char* name;
    std::function<void()> press;
  } keys[] = {{"menu key", [&] { MenuKey(list); }},
              {"Shift+F10", [&] { QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier); }}};
  for (const Key& key : keys) {
    SCOPED_TRACE(key.name);
    // Nothing selected: no menu, and no entry becomes selected.
    list->setCurrentRow(-1);
    list->clearSelection();
    key.press();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(form->ND[1].DruJobsSelected, -1);
    EXPECT_EQ(form->AktFileName, "vorher");
  }

  // An entry that is current but no longer selected (the list was left and
  // entered again): still nothing.
  QTest::keyClick(list, Qt::Key_Home);
  QTest::keyClick(list, Qt::Key_Down);
  ASSERT_EQ(list->currentRow(), 1);
  QTest::keyClick(list, Qt::Key_Tab);
  ASSERT_NE(win().focusWidget(), list);
  list->setFocus(Qt::BacktabFocusReason);
  ASSERT_EQ(list->currentRow(), 1);
  ASSERT_TRUE(list->selectedItems().isEmpty());
  MenuKey(list);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(form->AktFileName, "vorher");

  // Entries chosen with the arrow keys, one scrolled out of sight first:
  // the menu is about that entry, and "Löschen" deletes it.
  struct Choice {
    const char* key;
    std::function<void()> choose;
    std::function<void()> press;
    const char* job;
  } choices[] = {
      {"menu key, last entry", [&] { QTest::keyClick(list, Qt::Key_End); }, [&] { MenuKey(list); }, "SPL0006.1"},
      {"Shift+F10, second entry",
       [&] {
         QTest::keyClick(list, Qt::Key_Home);
         QTest::keyClick(list, Qt::Key_Down);
       },
       [&] { QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier); }, "SPL0002.1"},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.key);
    c.choose();
    ASSERT_EQ(list->currentItem()->text(), QString::fromUtf8(c.job));
    c.press();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(form->AktFileName, c.job);
    EXPECT_EQ(windows->preview().DruNr, 1);
    menu->hide();
    QApplication::processEvents();
    ASSERT_EQ(win().focusWidget(), list);
    menu->actions()[0]->trigger();  // "Löschen"
    EXPECT_FALSE(FileExists(dir.file(std::string("DruJobs/") + c.job)));
    EXPECT_FALSE(Items(list).contains(QString::fromUtf8(c.job)));
  }
  EXPECT_EQ(form->ND[1].DruJobs.size(), 4u);
  EXPECT_EQ(messages.beeps, 0);
}

TEST_F(MainWindowTest, LoeschenWithoutAFocusedJobListBeeps) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  AddJob("SPL0001.1");
  ScanTwice(1);
  slot(1).Btn_E->setFocus();
  win().Lschen1Click();
  EXPECT_EQ(messages.beeps, 1);
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
  EXPECT_EQ(form->ND[1].DruJobs.size(), 1u);
}

TEST_F(MainWindowTest, LeavingAJobListClearsItsSelection) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  AddJob("SPL0001.1");
  AddJob("SPL0002.1");
  ScanTwice(1);
  QListWidget* list = slot(1).DruJobs;
  list->setFocus(Qt::TabFocusReason);
  list->setCurrentRow(1);
  EXPECT_EQ(form->ND[1].DruJobsSelected, 1);
  // Another program's window taking the focus does not leave the list.
  QApplication::setActiveWindow(nullptr);
  QApplication::processEvents();
  ASSERT_FALSE(win().isActiveWindow());
  QApplication::setActiveWindow(&win());
  QApplication::processEvents();
  EXPECT_EQ(win().focusWidget(), list);
  EXPECT_EQ(form->ND[1].DruJobsSelected, 1);
  EXPECT_EQ(list->selectedItems().size(), 1);
  QTest::keyClick(list, Qt::Key_Tab);
  EXPECT_NE(win().focusWidget(), list);
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(form->ND[1].DruJobsSelected, -1);
}

TEST_F(MainWindowTest, WindowTitleFollowsTheTimer) {
  Start({});
  EXPECT_EQ(win().windowTitle(), QStringLiteral("KORVAL Drukkomat  -  Druckerübersicht"));
  form->TaskTimerTimer();
  EXPECT_EQ(win().windowTitle(), ui::Q(form->Caption));
  EXPECT_TRUE(win().windowTitle().endsWith(QStringLiteral("(12)"))) << win().windowTitle().toStdString();
}

TEST_F(MainWindowTest, WithoutTrayTheWindowShowsWithProgramMenuAndStaysOnClose) {
  Start({}, {}, /*tray=*/false);
  EXPECT_TRUE(win().isVisible());
  ASSERT_TRUE(win().hasProgramMenu());
  const auto menus = win().menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), QStringLiteral("Programm"));
  QStringList entries;
  for (QAction* a : menus[0]->menu()->actions())
    if (!a->isSeparator()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{"Info", "Programm beenden"}));
  win().close();
  EXPECT_TRUE(win().isVisible());
  // "Programm beenden" from the menu ends the program (no document open).
  menus[0]->menu()->actions().back()->trigger();
  EXPECT_EQ(programEnds, 1);
}

TEST_F(MainWindowTest, WithTrayCloseBoxHidesTheWindowAndTheServerGoesOn) {
  Start({{1, "KORVAL PDF-Drucker"}}, {}, /*tray=*/true);
  EXPECT_FALSE(win().isVisible());
  EXPECT_FALSE(win().hasProgramMenu());
  form->ShowMainWindow();
  EXPECT_TRUE(win().isVisible());
  win().close();
  EXPECT_FALSE(win().isVisible());
  // Changes made while hidden are shown.
  AddJob("SPL0001.1");
  ScanTwice(1);
  EXPECT_EQ(Items(slot(1).DruJobs), (QStringList{"SPL0001.1"}));
}

}  // namespace
}  // namespace dkx::test

namespace dkx::test {
namespace {

TEST_F(UiFixture, TheWindowCarriesAQuietOverwritingScanAndCopy) {
  Start({});
  const TScanAndCopy* c = windows->mainWindow().ScanAndCopy1;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->QuellVerz, "C:");
  EXPECT_EQ(c->Maske, "*.*");
  EXPECT_FALSE(c->MakeDirAuto);
  EXPECT_TRUE(c->Overwrite);
  EXPECT_FALSE(c->ShowCopyForm);
  EXPECT_FALSE(c->ShowErrMsg);
}

}  // namespace
}  // namespace dkx::test
