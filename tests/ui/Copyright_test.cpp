// The about window, the tray icon with its menu, and the program end with
// its question while a document is being printed.
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include "UiFixture.h"
#include "ui/DKX_Copyright.h"
#include "ui/DKX_MainWindow.h"

namespace dkx::test {
namespace {

using ui::TCopyrightForm;

// The tests reach the tray icon, its menu and the program end through the about window, which
// holds all three. Questions and the program end are recorded by the fixture in messages and
// programEnds, so a test can end the program several times and go on.
class CopyrightTest : public UiFixture {
 protected:
  TCopyrightForm& about() { return windows->about(); }
};

TEST_F(CopyrightTest, AboutWindowShowsNameAndVersion) {
  Start({}, {}, /*tray=*/true);
  EXPECT_EQ(about().size(), QSize(355, 205));
  EXPECT_EQ(about().programName()->text(), QStringLiteral("Drukkomat V6.7"));
  EXPECT_EQ(about().programName()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_TRUE(about().programName()->font().bold());
  EXPECT_EQ(about().programName()->font().pointSize(), 16);
  // Without these two hints the title bar offers neither closing nor minimising; the tray test
  // leaves the window through Btn_CLOSEClick.
  EXPECT_FALSE(about().windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint));
}

// After each step the icon is visible exactly when neither the overview nor the about window is,
// so the user has one way back at all times.
TEST_F(CopyrightTest, TrayIconMenuAndHiding) {
  Start({}, {}, /*tray=*/true);
  QSystemTrayIcon* tray = about().tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->toolTip(), QStringLiteral("KORVAL Drukkomat"));
  EXPECT_FALSE(tray->icon().isNull());
  QStringList entries;
  // Separators are kept as "-" because they take up an index: the menu is triggered by position
  // further down.
  for (QAction* a : about().trayMenu()->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(entries, (QStringList{"Drucker anzeigen", "Info", "-", "Programm beenden"}));
  // After start only the tray icon is there.
  EXPECT_TRUE(tray->isVisible());
  EXPECT_FALSE(about().isVisible());
  EXPECT_FALSE(windows->mainWindow().isVisible());

  // "Drucker anzeigen": the overview instead of the icon, back on close.
  about().trayMenu()->actions()[0]->trigger();
  EXPECT_TRUE(windows->mainWindow().isVisible());
  EXPECT_FALSE(tray->isVisible());
  windows->mainWindow().close();
  EXPECT_TRUE(tray->isVisible());

  // "Info", then "Schließen".
  about().trayMenu()->actions()[1]->trigger();
  EXPECT_TRUE(about().isVisible());
  EXPECT_FALSE(tray->isVisible());
  about().Btn_CLOSEClick();
  EXPECT_FALSE(about().isVisible());
  EXPECT_TRUE(tray->isVisible());

  // Minimising the overview hides everything into the tray.
  about().Show_MainFormClick();
  windows->mainWindow().showMinimized();
  // Hiding after minimising may come through the event queue, so pending events are run before the
  // check.
  QApplication::processEvents();
  EXPECT_FALSE(windows->mainWindow().isVisible());
  EXPECT_TRUE(tray->isVisible());
}

TEST_F(CopyrightTest, ProgramEndWhileIdleAsksNothing) {
  Start({}, {}, /*tray=*/true);
  about().trayMenu()->actions().back()->trigger();
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(programEnds, 1);
}

// Answering no leaves the document open and ends nothing; answering yes aborts the document and
// ends the program once.
TEST_F(CopyrightTest, ProgramEndWhilePrintingAsks) {
  struct Case {
    bool answer;
    int ends;
    bool stillPrinting;
  } cases[] = {{false, 0, true}, {true, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    windows.reset();
    form.reset();
    // Printer, messages and the counter outlive the reset of windows and form, so the second round
    // clears them by hand.
    printer.documents.clear();
    programEnds = 0;
    messages.shown.clear();
    Start({{1, "Laser Büro"}}, {}, /*tray=*/true);
    printer.selectPrinter(0);
    printer.setTitle("KORVAL-SPL0001.1");
    printer.beginDoc();
    // Set beforehand, because the question is answered while ProgrammEndeClick is still running.
    messages.answer = c.answer;
    about().ProgrammEndeClick();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0], std::string("question: ") +
                                     "Aktuell werden noch Druckjobs bearbeitet.\r\nWollen Sie das Programm trotzdem beenden?");
    EXPECT_EQ(programEnds, c.ends);
    EXPECT_EQ(printer.printing(), c.stillPrinting);
    if (c.answer) {
      ASSERT_EQ(printer.documents.size(), 1u);
      EXPECT_TRUE(printer.documents[0].aborted);
    } else {
      EXPECT_TRUE(printer.documents.empty());
      // The document is still open after a no; aborting it keeps it from running on into the next
      // round.
      printer.abortDoc();
    }
  }
}

}  // namespace
}  // namespace dkx::test
