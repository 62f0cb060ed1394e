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

#include <cstdio>
#include <functional>

#include "UiFixture.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "support/TestSupport.h"
#include "ui/MainWindow.h"
#include "ui/PreviewWindow.h"
#include "ui/UiText.h"

namespace dkx::test {
namespace {

using ui::MainWindow;

// Fore and Back read a label's colours from its palette, so the state tests need neither a visible
// window nor a look at pixels.
QColor Fore(const QLabel* l) { return l->palette().color(QPalette::WindowText); }
QColor Back(const QLabel* l) { return l->palette().color(QPalette::Window); }

// Returns the texts in row order, so one comparison covers content, number and order of the
// entries.
QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// Tests change the real server's slots and look at the widgets, or work the widgets and look at
// the server. Tests that depend on focus or keys call ShowWindow first.
class MainWindowTest : public UiFixture {
 protected:
  MainWindow& win() { return windows->mainWindow(); }
  const MainWindow::SlotControls& slot(int n) { return win().slotControls(n); }
  // Keyboard focus takes effect in an active window only, so the window is shown, made active and
  // its pending events run before a test sets focus or sends keys.
  void ShowWindow() {
    win().show();
    QApplication::setActiveWindow(&win());
    QApplication::processEvents();
  }
};

TEST_F(MainWindowTest, LayoutFollowsTheFixedGrid) {
  Start({});
  EXPECT_EQ(win().centralWidget()->size(), QSize(801, 534));
  // Four columns 198 apart and two rows 264 apart; slots 1 to 4 fill the upper row, 5 to 8 the
  // lower.
  const QPoint places[8] = {{8, 10}, {206, 10}, {404, 10}, {602, 10}, {8, 274}, {206, 274}, {404, 274}, {602, 274}};
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(slot(n).panel->geometry(), QRect(places[n - 1], QSize(190, 250)));
    EXPECT_EQ(slot(n).printerChoice->geometry(), QRect(10, 100, 170, 21));
    // The list of slot 1 sits two pixels higher than the seven others.
    EXPECT_EQ(slot(n).jobList->geometry().topLeft(), QPoint(10, n == 1 ? 154 : 156));
    EXPECT_EQ(slot(n).pauseBox->text(), QStringLiteral("anhalten"));
    EXPECT_EQ(slot(n).propertiesButton->text(), QStringLiteral("Eigenschaften"));
    EXPECT_EQ(slot(n).jobList->font().family(), QStringLiteral("Courier New"));
    EXPECT_TRUE(slot(n).printerChoice->isEditable());
  }
  EXPECT_EQ(win().centralWidget()->palette().color(QPalette::Window), QColor(0, 0, 128));
  const auto actions = win().jobListMenu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Löschen"));
  EXPECT_EQ(actions[1]->text(), QStringLiteral("Druckvorschau"));
}

// Without D the caption has two blanks before the number, with D it has one. D gives the number of
// slot 1, so D=9 runs from 9 to 16. D=0 is a real offset and must not be taken for a missing one.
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
    // The windows are built on the server and have to go before it.
    windows.reset();
    server.reset();
    Start({}, c.args);
    EXPECT_EQ(slot(1).head->text(), QString::fromUtf8(c.first));
    EXPECT_EQ(slot(8).head->text(), QString::fromUtf8(c.last));
  }
}

TEST_F(MainWindowTest, StatusLabelShowsEachStateInItsColours) {
  // Slot 3 is left out on purpose, to be the unused one. Slot 2 has a name that no printer bears,
  // and slots 4 and 5 get their states from the two calls below.
  Start({{1, "KORVAL PDF-Drucker"}, {2, "Gibt es nicht"}, {4, "Laser Büro"}, {5, "KORVAL Email-Versand"}});
  server->setPaused(4, true);
  ShowError(5, "DruJob nicht lesbar");
  const QColor green(0, 128, 0), red(255, 0, 0), yellow(255, 255, 0), amber(232, 190, 23);
  // The normal background is the button face; of the five states only the error replaces it, with
  // red.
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
    EXPECT_EQ(slot(c.n).status->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(Fore(slot(c.n).status), c.fore);
    EXPECT_EQ(Back(slot(c.n).status), c.back);
  }
}

// Pixels of an image that differ from the background colour: the ink.
int Ink(const QImage& image, const QColor& background) {
  int ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ink += image.pixelColor(x, y) != background;
  return ink;
}

// Compares the ink of the real label with that of a taller label showing the same text. If a line
// were cut off at the label's edge, or one line drawn over the other, the real label would show
// fewer coloured pixels.
TEST_F(MainWindowTest, TwoLineStatusTextIsWhollyReadableInItsLabel) {
  Start({{3, "HP LaserJet 4"}});
  QLabel* label = slot(3).status;
  // Job names come in either case; the lower-case one reaches below the
  // baseline ("p"), the message above it has a capital and a "J".
  for (const char* text : {"DruJob nicht lesbar\r\nspl0003.3", "DruJob nicht lesbar\r\nSPL0003.3"}) {
    SCOPED_TRACE(text);
    ShowError(3, text);
    ASSERT_EQ(label->text(), QString::fromUtf8(text));
    EXPECT_EQ(label->geometry(), QRect(1, 63, 188, 25)) << "the panel's layout stays";
    // Read after ShowError, because the error state brings its own background, and a stale colour
    // would make the whole area count as ink.
    const QColor background = Back(label);
    const int shown = Ink(label->grab().toImage(), background);

    // The same text in a label of the same font and width with room to
    // spare: every pixel of both lines.
    QLabel roomy;
    // Font, palette, alignment, wrapping and width are copied, so the lines break at the same
    // places and the height is the one difference: 75 pixels in place of 25.
    roomy.setFont(label->font());
    roomy.setPalette(label->palette());
    roomy.setAutoFillBackground(true);
    roomy.setAlignment(label->alignment());
    roomy.setWordWrap(true);
    roomy.setText(label->text());
    roomy.resize(label->width(), 3 * label->height());
    const int whole = Ink(roomy.grab().toImage(), background);
    // Guards the comparison below, which two blank pictures would also pass.
    ASSERT_GT(whole, 0);
    EXPECT_EQ(shown, whole) << "nothing of either line is cut off or drawn over";
  }
  // A one-line state is drawn as before, at the top of the label.
  server->setPaused(3, true);
  ASSERT_EQ(label->text(), QStringLiteral("angehalten"));
  QLabel plain;
  plain.setFont(label->font());
  plain.setPalette(label->palette());
  plain.setAutoFillBackground(true);
  plain.setAlignment(label->alignment());
  plain.setWordWrap(true);
  plain.setText(label->text());
  plain.resize(label->size());
  // Here whole images are compared, not amounts of ink, so a one-line text that is merely shifted
  // would fail as well.
  EXPECT_EQ(label->grab().toImage(), plain.grab().toImage());
}

TEST_F(MainWindowTest, PrinterChoiceShowsNameAndItems) {
  Start({{2, "Laser Büro"}});
  const QComboBox* box = slot(2).printerChoice;
  EXPECT_EQ(box->currentText(), QStringLiteral("Laser Büro"));
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  // Looks for single names, since the box may list further printers in an order that does not
  // matter here.
  EXPECT_TRUE(items.contains(QStringLiteral("HP LaserJet 4")));
  EXPECT_TRUE(items.contains(QStringLiteral("KORVAL PDF-Drucker")));
  // A slot without a printer shows this prompt as its text, which is why the typing test selects
  // everything before the first key.
  EXPECT_EQ(slot(3).printerChoice->currentText(), QStringLiteral("Bitte Drucker auswählen"));
}

// Typing twelve characters makes twelve printer changes, from "N" up to the full name, so the log
// counts 12 entries but the full name once. The slot works with the unfinished names in between.
TEST_F(MainWindowTest, EveryKeystrokeInThePrinterBoxIsOnePrinterChange) {
  Start({});
  ShowWindow();
  QLineEdit* edit = slot(6).printerChoice->lineEdit();
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "Net Use LPT3");
  EXPECT_EQ(server->slot(6).printer, "Net Use LPT3");
  EXPECT_EQ(CountInLog("Anderen Drucker gewählt: "), 12);
  EXPECT_EQ(CountInLog("Anderen Drucker gewählt: Net Use LPT3 [ND6]"), 1);
  EXPECT_EQ(server->slot(6).state, SlotState::Waiting);
  EXPECT_EQ(slot(6).status->text(), QStringLiteral("warte auf Druckjob"));
  // Saved with the change, not only at program end.
  EXPECT_FALSE(server->slotTable().changed());
  // Reads the file anew from disk, so the check does not depend on what the server holds in
  // memory.
  EXPECT_EQ(dkx::IniFile(server->folder().config()).readString("Konfiguration-1", "ND-6", ""), "Net Use LPT3");
  // The box keeps what was typed (no refresh resets the text or cursor).
  EXPECT_EQ(edit->text(), QStringLiteral("Net Use LPT3"));
  // Twelve is the end of the text. A refresh that set the text again after a keystroke could move
  // the cursor and scramble the next characters.
  EXPECT_EQ(edit->cursorPosition(), 12);

  // Choosing an item from the list is one change.
  slot(6).printerChoice->setCurrentIndex(slot(6).printerChoice->findText(QStringLiteral("KORVAL PDF-Drucker")));
  EXPECT_EQ(server->slot(6).printer, "KORVAL PDF-Drucker");
  // Choosing an item changes both the index and the text of the box, but may be counted once: 12
  // and 1 make 13.
  EXPECT_EQ(CountInLog("Anderen Drucker gewählt: "), 13);
}

TEST_F(MainWindowTest, PauseBoxCallsThePauseHandler) {
  Start({{3, "KORVAL PDF-Drucker"}});
  ShowWindow();
  // A check box reacts to clicks on its indicator and caption, not on the empty space beside them,
  // so the click is aimed at the left end.
  QTest::mouseClick(slot(3).pauseBox, Qt::LeftButton, {}, QPoint(8, slot(3).pauseBox->height() / 2));
  EXPECT_TRUE(server->slot(3).paused);
  EXPECT_EQ(server->slot(3).state, SlotState::Paused);
  EXPECT_EQ(slot(3).status->text(), QStringLiteral("angehalten"));
  QTest::mouseClick(slot(3).pauseBox, Qt::LeftButton, {}, QPoint(8, slot(3).pauseBox->height() / 2));
  EXPECT_FALSE(server->slot(3).paused);
  EXPECT_EQ(slot(3).status->text(), QStringLiteral("warte auf Druckjob"));
  // The other slots are untouched.
  EXPECT_FALSE(server->slot(2).paused);
  // A pause set another way (the web page's command) shows in the box.
  server->setPaused(3, true);
  // The box follows the server in this direction too; otherwise the next click would toggle from a
  // wrong state.
  EXPECT_TRUE(slot(3).pauseBox->isChecked());
}

// With D=4 slot 1 takes the jobs ending in .4 and slot 2 those in .5. Sorting ignores case: by
// character code "spl0001.4" would come after both upper-case names.
TEST_F(MainWindowTest, JobListShowsTheSortedJobs) {
  Start({{1, "KORVAL PDF-Drucker"}, {2, "KORVAL PDF-Drucker"}}, {"D=4"});
  AddJob("SPL0003.4");
  AddJob("spl0001.4");
  AddJob("SPL0002.4");
  AddJob("SPL0009.5");
  ScanTwice(1);
  ScanTwice(2);
  EXPECT_EQ(Items(slot(1).jobList), (QStringList{"spl0001.4", "SPL0002.4", "SPL0003.4"}));
  EXPECT_EQ(Items(slot(2).jobList), (QStringList{"SPL0009.5"}));
  EXPECT_EQ(slot(3).jobList->count(), 0);
}

// The popup call does the preparation: it selects the entry under the point, remembers its name in
// menuJob and gives the list the focus. deleteClicked relies on that focus and selection.
TEST_F(MainWindowTest, ContextMenuOnThirdEntryThenLoeschenDeletesThatJob) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  for (const char* name : {"SPL0001.1", "SPL0002.1", "SPL0003.1", "SPL0004.1"}) AddJob(name);
  ScanTwice(1);
  QListWidget* list = slot(1).jobList;
  ASSERT_EQ(list->count(), 4);

  // The point is taken from the entry's own rectangle, so it does not depend on the row height of
  // the font in use.
  const QPoint third = list->visualItemRect(list->item(2)).center();
  ASSERT_TRUE(win().jobListContextPopup(list, third));
  EXPECT_EQ(win().menuJob(), "SPL0003.1");
  EXPECT_EQ(win().selectedJob(1), 2);
  EXPECT_EQ(win().focusWidget(), list);

  win().deleteClicked();
  EXPECT_FALSE(FileExists(dir.file("DruJobs/SPL0003.1")));
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0004.1")));
  // File, server list and shown rows must agree after the deletion, and the jobs around the
  // deleted one keep their order.
  EXPECT_EQ(server->slot(1).jobs, (std::vector<std::string>{"SPL0001.1", "SPL0002.1", "SPL0004.1"}));
  EXPECT_EQ(Items(list), (QStringList{"SPL0001.1", "SPL0002.1", "SPL0004.1"}));
  EXPECT_EQ(messages.beeps, 0);
}

// SPL0003.1 is chosen in row 1 and moves to row 2 when SPL0001.1 is listed. A selection bound to
// the row number would now stand on SPL0002.1, and "Löschen" would delete the wrong file.
TEST_F(MainWindowTest, SelectionStaysOnItsJobWhenAJobIsListedAboveIt) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  AddJob("SPL0002.1");
  AddJob("SPL0003.1");
  ScanTwice(1);
  QListWidget* list = slot(1).jobList;
  ASSERT_TRUE(win().jobListContextPopup(list, list->visualItemRect(list->item(1)).center()));
  AddJob("SPL0001.1");
  ScanTwice(1);
  ASSERT_EQ(Items(list), (QStringList{"SPL0001.1", "SPL0002.1", "SPL0003.1"}));
  EXPECT_EQ(win().selectedJob(1), 2);
  EXPECT_EQ(list->currentItem()->text(), QStringLiteral("SPL0003.1"));
  win().deleteClicked();
  EXPECT_FALSE(FileExists(dir.file("DruJobs/SPL0003.1")));
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
}

TEST_F(MainWindowTest, ContextMenuOnEmptyPartOfTheListOpensNothing) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  AddJob("SPL0001.1");
  ScanTwice(1);
  QListWidget* list = slot(1).jobList;
  // The menu was about the entry before.
  ASSERT_TRUE(win().jobListContextPopup(list, list->visualItemRect(list->item(0)).center()));
  ASSERT_EQ(win().menuJob(), "SPL0001.1");
  // Twenty pixels below the last entry, where no row lies.
  const QPoint below(10, list->visualItemRect(list->item(0)).bottom() + 20);
  EXPECT_FALSE(win().jobListContextPopup(list, below));
  // The popup is refused and the selection cleared, but menuJob keeps the earlier job. A caller
  // therefore has to go by the return value and must not read menuJob after a false.
  EXPECT_EQ(win().menuJob(), "SPL0001.1");
  EXPECT_EQ(win().selectedJob(1), -1);
  // Through the widget's own signal: the menu does not appear.
  emit list->customContextMenuRequested(below);
  EXPECT_FALSE(win().jobListMenu()->isVisible());
}

// What the window system sends to the focused widget for the menu key:
// a context menu request with the widget's input cursor as the position.
void MenuKey(QWidget* w) {
  // For a list this rectangle follows the current entry, selected or not. The window must check
  // the selection itself and cannot trust the position alone.
  const QPoint pos = w->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  QContextMenuEvent request(QContextMenuEvent::Keyboard, pos, w->mapToGlobal(pos));
  QApplication::sendEvent(w, &request);
}

TEST_F(MainWindowTest, KeyboardContextMenuActsOnTheSelectedEntryOrOffersNothing) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  QListWidget* list = slot(1).jobList;
  QMenu* menu = win().jobListMenu();
  // The list takes the focus while it is still empty, so no entry becomes current by focusing it.
  list->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(win().focusWidget(), list);
  // Jobs arrive while the list has the focus: listed, none current.
  for (const char* name : {"SPL0001.1", "SPL0002.1", "SPL0003.1", "SPL0004.1", "SPL0005.1", "SPL0006.1"})
    AddJob(name);
  ScanTwice(1);
  ASSERT_EQ(list->count(), 6);
  // A job the menu was about before: the first, from the mouse's menu.
  ASSERT_TRUE(win().jobListContextPopup(list, list->visualItemRect(list->item(0)).center()));
  const std::string before = win().menuJob();
  ASSERT_EQ(before, "SPL0001.1");
  ASSERT_EQ(win().focusWidget(), list);

  struct Key {
    const char* name;
    std::function<void()> press;
  } keys[] = {{"menu key", [&] { MenuKey(list); }},
              {"Shift+F10", [&] { QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier); }}};
  for (const Key& key : keys) {
    SCOPED_TRACE(key.name);
    // Nothing selected: no menu, and no entry becomes selected.
    list->setCurrentRow(-1);
    // Clearing the current row and clearing the selection are separate matters in Qt; both are
    // done so that neither can supply an entry.
    list->clearSelection();
    key.press();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(win().selectedJob(1), -1);
    // menuJob still names the first job, so a menu opened now would act on an entry the user has
    // not chosen.
    EXPECT_EQ(win().menuJob(), before);
  }

  // An entry that is current but no longer selected (the list was left and
  // entered again): still nothing.
  QTest::keyClick(list, Qt::Key_Home);
  // Home goes to row 0 and Down to row 1, so the current row differs from the job the menu was
  // last about.
  QTest::keyClick(list, Qt::Key_Down);
  ASSERT_EQ(list->currentRow(), 1);
  // Leaving by Tab clears the selection but not the current row, and coming back does not select
  // it again. This is the state in which position and selection disagree.
  QTest::keyClick(list, Qt::Key_Tab);
  ASSERT_NE(win().focusWidget(), list);
  list->setFocus(Qt::BacktabFocusReason);
  ASSERT_EQ(list->currentRow(), 1);
  ASSERT_TRUE(list->selectedItems().isEmpty());
  MenuKey(list);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(win().menuJob(), before);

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
  // The first round deletes the sixth job and the second round the second one, so the earlier
  // deletion does not shift the entry chosen later.
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.key);
    c.choose();
    ASSERT_EQ(list->currentItem()->text(), QString::fromUtf8(c.job));
    c.press();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(win().menuJob(), c.job);
    // Opening the menu also tells the preview window which slot it is about, since the menu's
    // other entry is the preview.
    EXPECT_EQ(windows->preview().slot, 1);
    menu->hide();
    // Closing the menu gives the focus back to the list through events. "Löschen" works on the
    // focused list, so they have to be run before the entry is triggered.
    QApplication::processEvents();
    ASSERT_EQ(win().focusWidget(), list);
    menu->actions()[0]->trigger();  // "Löschen"
    EXPECT_FALSE(FileExists(dir.file(std::string("DruJobs/") + c.job)));
    EXPECT_FALSE(Items(list).contains(QString::fromUtf8(c.job)));
  }
  // Six jobs less the two deleted ones; no deletion went astray.
  EXPECT_EQ(server->slot(1).jobs.size(), 4u);
  EXPECT_EQ(messages.beeps, 0);
}

// With the focus on a button there is no list to act on, so the call beeps and touches neither
// file nor server list.
TEST_F(MainWindowTest, LoeschenWithoutAFocusedJobListBeeps) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  AddJob("SPL0001.1");
  ScanTwice(1);
  slot(1).propertiesButton->setFocus();
  win().deleteClicked();
  EXPECT_EQ(messages.beeps, 1);
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
  EXPECT_EQ(server->slot(1).jobs.size(), 1u);
}

TEST_F(MainWindowTest, LeavingAJobListClearsItsSelection) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  AddJob("SPL0001.1");
  AddJob("SPL0002.1");
  ScanTwice(1);
  QListWidget* list = slot(1).jobList;
  list->setFocus(Qt::TabFocusReason);
  // Row 1 and not row 0, so that a selection falling back to the first entry would be noticed.
  list->setCurrentRow(1);
  EXPECT_EQ(win().selectedJob(1), 1);
  // Another program's window taking the focus does not leave the list.
  QApplication::setActiveWindow(nullptr);
  // The change of active window arrives as focus events, which must be handled before the
  // selection is checked. The list has to tell this kind of focus loss from the Tab key further
  // down, which does clear the selection.
  QApplication::processEvents();
  ASSERT_FALSE(win().isActiveWindow());
  QApplication::setActiveWindow(&win());
  QApplication::processEvents();
  EXPECT_EQ(win().focusWidget(), list);
  EXPECT_EQ(win().selectedJob(1), 1);
  EXPECT_EQ(list->selectedItems().size(), 1);
  QTest::keyClick(list, Qt::Key_Tab);
  EXPECT_NE(win().focusWidget(), list);
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(win().selectedJob(1), -1);
}

// The title is a fixed text until the first tick, and from then on the server's caption.
TEST_F(MainWindowTest, WindowTitleFollowsTheTimer) {
  Start({});
  EXPECT_EQ(win().windowTitle(), QStringLiteral("KORVAL Drukkomat  -  Druckerübersicht"));
  server->tick();
  EXPECT_EQ(win().windowTitle(), ui::Q(server->caption()));
  EXPECT_TRUE(win().windowTitle().endsWith(QStringLiteral("(12)"))) << win().windowTitle().toStdString();
}

// With no tray icon a hidden window could not be brought back, so close() is refused and the
// program menu is the way out.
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

// The counterpart with a tray: the window starts hidden, has no program menu and may be closed.
TEST_F(MainWindowTest, WithTrayCloseBoxHidesTheWindowAndTheServerGoesOn) {
  Start({{1, "KORVAL PDF-Drucker"}}, {}, /*tray=*/true);
  EXPECT_FALSE(win().isVisible());
  EXPECT_FALSE(win().hasProgramMenu());
  // A rendering error brings the overview up.
  server->renderEnv(nullptr).events.showOverview();
  EXPECT_TRUE(win().isVisible());
  win().close();
  EXPECT_FALSE(win().isVisible());
  // Changes made while hidden are shown.
  AddJob("SPL0001.1");
  ScanTwice(1);
  // The widgets are kept up to date while hidden, so nothing has to be reloaded when the window is
  // shown again.
  EXPECT_EQ(Items(slot(1).jobList), (QStringList{"SPL0001.1"}));
}

// Counts the paints of a widget and keeps the text it showed at the last.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QLabel* label) : label_(label) { label->installEventFilter(this); }
  // Returns false so that the label still paints itself; true would swallow the event. The filter
  // runs before the label does, so lastPainted is the text about to be drawn.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::Paint) {
      ++paints;
      lastPainted = label_->text();
    }
    return false;
  }
  int paints = 0;
  QString lastPainted;

 private:
  QLabel* label_;
};

// The label's text follows each change at once, while the painting is held back. The test
// therefore checks both: few paints during the burst, and a last paint with the final text.
TEST_F(MainWindowTest, ABurstOfChangesIsPaintedOnceItIsOverNotChangeByChange) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  // Lets the paints caused by showing the window pass before the watch begins to count.
  QTest::qWait(3 * MainWindow::kRepaintMs);
  PaintWatch watch(slot(1).status);
  // The way a drain changes a slot: a change, then events run, many times.
  constexpr int kChanges = 40;
  for (int i = 1; i <= kChanges; ++i) {
    // Odd rounds pause and even ones resume; 40 is even, so the slot ends up waiting.
    server->setPaused(1, i % 2 == 1);
    QApplication::processEvents();
  }
  ASSERT_EQ(slot(1).status->text(), QStringLiteral("warte auf Druckjob"));
  // At most 10 paints for 40 changes, which leaves room for slow machines and still rules out one
  // paint per change.
  EXPECT_LE(watch.paints, kChanges / 4) << "painted change by change";
  // Nothing is lost: the last state is painted soon after.
  QTest::qWait(3 * MainWindow::kRepaintMs);
  EXPECT_GE(watch.paints, 1);
  EXPECT_EQ(watch.lastPainted, QStringLiteral("warte auf Druckjob"));
}

// The job lists follow the server's lists entry by entry: a scan inserts
// rows, a deletion removes one, nothing rebuilds a list, and the selection
// ("Löschen" deletes it) stays on its job or goes with it.
class JobListTest : public MainWindowTest {
 protected:
  QListWidget* list() { return slot(1).jobList; }
  // The server's list is the reference in these tests: the rows must equal it after each single
  // change, not just at the end.
  QStringList ServerJobs(int n) {
    QStringList jobs;
    for (const std::string& job : server->slot(n).jobs) jobs << ui::Q(job);
    return jobs;
  }
  // An empty string stands for no selection, which lets a step name its expected job or "".
  QString SelectedText() {
    const int row = win().selectedJob(1);
    return row < 0 ? QString() : list()->item(row)->text();
  }
  // Selects as a right click does, and so also gives the list the focus that "Löschen" needs. The
  // name must occur exactly once.
  void Select(const QString& job) {
    const QList<QListWidgetItem*> found = list()->findItems(job, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    ASSERT_TRUE(win().jobListContextPopup(list(), list()->visualItemRect(found.front()).center()));
    ASSERT_EQ(SelectedText(), job);
  }
};

TEST_F(JobListTest, RowsFollowInsertionsAndRemovalsAndTheSelectionItsJob) {
  Start({{1, "KORVAL PDF-Drucker"}, {2, "KORVAL PDF-Drucker"}});
  ShowWindow();
  for (const char* name : {"SPL0020.1", "SPL0040.1", "SPL0060.1"}) AddJob(name);
  ScanTwice(1);
  ASSERT_EQ(Items(list()), ServerJobs(1));
  ASSERT_EQ(list()->count(), 3);
  // Kept as a pointer to prove at the end that the row was moved and not made again.
  QListWidgetItem* const kept = list()->item(1);
  ASSERT_EQ(kept->text(), QStringLiteral("SPL0040.1"));

  // The steps build on each other and cannot be reordered. After the first there are seven jobs,
  // 10 to 70. Deleting 30 leaves 70 at index 5, which is the one removed next; later 5 is listed
  // at the top and removed again by index 0.
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* selected;  // the selected job afterwards, "" none
  } steps[] = {
      {"jobs listed above, between and below",
       [&] {
         for (const char* name : {"SPL0010.1", "spl0030.1", "SPL0050.1", "SPL0070.1"}) AddJob(name);
         ScanTwice(1);
       },
       ""},
      {"a job chosen with the mouse", [&] { Select(QStringLiteral("SPL0050.1")); }, "SPL0050.1"},
      {"the slot's state changes", [&] {
         // Three changes of state refresh the slot's display without touching its jobs; neither
         // rows nor selection may notice.
         server->setPaused(1, true);
         server->setPaused(1, false);
         ShowError(1, "DruJob nicht lesbar");
       }, "SPL0050.1"},
      {"a job in the middle above the selection deleted (web page)", [&] { server->deleteJobNamed(1, "spl0030.1"); },
       "SPL0050.1"},
      {"a job below the selection deleted", [&] { server->deleteJob(1, 5); }, "SPL0050.1"},
      {"a job listed above the selection",
       [&] {
         AddJob("SPL0005.1");
         ScanTwice(1);
       },
       "SPL0050.1"},
      {"another slot's jobs listed",
       [&] {
         AddJob("SPL0001.2");
         ScanTwice(2);
       },
       "SPL0050.1"},
      {"Löschen on the selected job", [&] { win().deleteClicked(); }, ""},
      {"the current entry, not selected, deleted by the server",
       [&] {
         // NoUpdate moves the current entry without selecting it, a state a mouse click would not
         // produce. Deleting that entry must not make its neighbour selected.
         list()->selectionModel()->setCurrentIndex(list()->model()->index(0, 0), QItemSelectionModel::NoUpdate);
         ASSERT_EQ(list()->currentRow(), 0);
         server->deleteJob(1, 0);
       },
       ""},
      {"Löschen without a selection deletes the first entry",
       [&] {
         list()->setFocus(Qt::TabFocusReason);
         // With the focus in the list but nothing selected, "Löschen" takes the first entry, here
         // SPL0010.1, and does not beep.
         ASSERT_EQ(win().selectedJob(1), -1);
         win().deleteClicked();
       },
       ""},
      {"the last job chosen, then deleted by the server", [&] {
         Select(QStringLiteral("SPL0060.1"));
         // Three jobs are left, so this is index 2. The selection goes with its job and does not
         // jump to the new last row.
         server->deleteJob(1, static_cast<int>(server->slot(1).jobs.size()) - 1);
       }, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(Items(list()), ServerJobs(1));
    EXPECT_EQ(SelectedText(), QString::fromUtf8(step.selected));
    // Counts the selected rows as well, since SelectedText reports a single one and would not
    // reveal a second.
    EXPECT_EQ(list()->selectedItems().size(), *step.selected ? 1 : 0);
    EXPECT_EQ(Items(slot(2).jobList), ServerJobs(2));
  }
  // What is left; the row of a job listed at the start is still the one
  // made for it then.
  EXPECT_EQ(Items(list()), (QStringList{"SPL0020.1", "SPL0040.1"}));
  // The same item object as at the start, although rows were inserted and removed on both sides of
  // it.
  EXPECT_EQ(list()->item(1), kept);
  for (const char* gone : {"spl0030.1", "SPL0070.1", "SPL0050.1", "SPL0005.1", "SPL0010.1", "SPL0060.1"})
    EXPECT_FALSE(FileExists(dir.file(std::string("DruJobs/") + gone))) << gone;
  for (const char* left : {"SPL0020.1", "SPL0040.1"}) EXPECT_TRUE(FileExists(dir.file(std::string("DruJobs/") + left))) << left;
  EXPECT_EQ(messages.beeps, 0);
}

TEST_F(JobListTest, HundredsOfJobsDeletedFromEverywhere) {
  Start({{1, "KORVAL PDF-Drucker"}});
  ShowWindow();
  for (int i = 0; i < 300; ++i) {
    char name[16];
    // Four digits with leading zeros make the sorted order equal to the numeric one, so row and
    // job number agree at first: SPL0150.1 is row 150.
    std::snprintf(name, sizeof name, "SPL%04d.1", i);
    AddJob(name);
  }
  ScanTwice(1);
  ASSERT_EQ(list()->count(), 300);
  ASSERT_EQ(Items(list()), ServerJobs(1));
  Select(QStringLiteral("SPL0150.1"));
  // Every seventh entry from the middle on, the selected one spared, then
  // the first twenty as a drain takes them.
  int deleted = 0;
  // The size is read again each time because the list shrinks under the loop. After index 140 is
  // deleted, index 147 holds the former entry 148, so the jobs hit lie eight apart. Twenty are
  // deleted before index 280 meets a size of 280.
  for (int index = 140; index >= 0 && index < static_cast<int>(server->slot(1).jobs.size()); index += 7) {
    if (server->slot(1).jobs[static_cast<std::size_t>(index)] == "SPL0150.1") continue;
    server->deleteJob(1, index);
    ++deleted;
    ASSERT_EQ(Items(list()), ServerJobs(1)) << index;
    ASSERT_EQ(SelectedText(), QStringLiteral("SPL0150.1")) << index;
  }
  // Each deletion at the top moves the selected job up one row, so its row number changes twenty
  // times while its name must not.
  for (int i = 0; i < 20; ++i) {
    server->deleteJob(1, 0);
    ++deleted;
    ASSERT_EQ(Items(list()), ServerJobs(1)) << i;
    ASSERT_EQ(SelectedText(), QStringLiteral("SPL0150.1")) << i;
  }
  // Twenty deletions in either loop leave 260 rows.
  EXPECT_EQ(list()->count(), 300 - deleted);
}

TEST_F(JobListTest, WindowsMadeLaterShowTheJobsListedBefore) {
  Start({{1, "KORVAL PDF-Drucker"}});
  for (const char* name : {"SPL0001.1", "SPL0003.1"}) AddJob(name);
  ScanTwice(1);
  // The server must not depend on its windows: the scan and the deletion below run with nobody
  // listening.
  windows.reset();
  // No windows: the server goes on alone.
  AddJob("SPL0002.1");
  ScanTwice(1);
  // The list is 1, 2, 3 by now, so index 2 removes SPL0003.1, one of the jobs the former windows
  // had shown.
  server->deleteJob(1, 2);
  windows = std::make_unique<ui::Windows>(*server, pump, false);
  // New windows take over the jobs already in the server's list; no scan comes between this and
  // the check.
  windows->start();
  EXPECT_EQ(Items(list()), (QStringList{"SPL0001.1", "SPL0002.1"}));
  AddJob("SPL0000.1");
  ScanTwice(1);
  // The next insertion arrives as a change of its own and goes above the rows filled in at the
  // start.
  EXPECT_EQ(Items(list()), (QStringList{"SPL0000.1", "SPL0001.1", "SPL0002.1"}));
  EXPECT_EQ(Items(list()), ServerJobs(1));
}

}  // namespace
}  // namespace dkx::test

namespace dkx::test {
namespace {

// Uses the bare fixture, since the component's presets are read and nothing is operated.
TEST_F(UiFixture, TheWindowCarriesAQuietOverwritingScanAndCopy) {
  Start({});
  const TScanAndCopy* c = windows->mainWindow().scanAndCopy;
  // Asserted first, because the checks below go through the pointer.
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->QuellVerz, "C:");
  EXPECT_EQ(c->Maske, "*.*");
  EXPECT_FALSE(c->MakeDirAuto);
  // Existing files are replaced, and with the copy window and the error messages switched off
  // below, a copy can run without anyone at the screen.
  EXPECT_TRUE(c->Overwrite);
  EXPECT_FALSE(c->ShowCopyForm);
  EXPECT_FALSE(c->ShowErrMsg);
}

}  // namespace
}  // namespace dkx::test
