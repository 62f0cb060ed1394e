// The about window, the tray icon with its menu, and the program end with
// its question while a document is being printed.
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "platform/FileSystem.h"

#include "UiFixture.h"
#include "controls/KorFormMsgDlg.h"
#include "controls/KorVCLLabels.h"
#include "ui/AboutWindow.h"
#include "ui/MainWindow.h"
#include "ui/PreviewWindow.h"

namespace dkx::test {
namespace {

using ui::AboutWindow;

// Takes the addresses the program asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher() {
    for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~UrlCatcher() override {
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  QStringList opened;

 public slots:
  void open(const QUrl& url) { opened << url.toString(); }
};

class AboutWindowTest : public UiFixture {
 protected:
  AboutWindow& about() { return windows->about(); }
  QAction* trayEntry(const char* text) {
    for (QAction* a : about().trayMenu()->actions())
      if (a->text() == QString::fromUtf8(text)) return a;
    ADD_FAILURE() << "no tray menu entry " << text;
    return nullptr;
  }
  // The program can be reached: one of its windows or its tray icon shows.
  bool Reachable() {
    return about().tray()->isVisible() || about().isVisible() || windows->mainWindow().isVisible() ||
           windows->preview().isVisible();
  }
};

TEST_F(AboutWindowTest, AboutWindowShowsNameAndVersion) {
  Start({}, {}, /*tray=*/true);
  EXPECT_EQ(about().size(), QSize(355, 205));
  EXPECT_EQ(about().programName()->text(), QStringLiteral("Drukkomat V6.7"));
  EXPECT_EQ(about().programName()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_TRUE(about().programName()->font().bold());
  EXPECT_EQ(about().programName()->font().pointSize(), 16);
  EXPECT_FALSE(about().windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint));
}

TEST_F(AboutWindowTest, TrayIconMenuAndHiding) {
  Start({}, {}, /*tray=*/true);
  QSystemTrayIcon* tray = about().tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->toolTip(), QStringLiteral("KORVAL Drukkomat"));
  EXPECT_FALSE(tray->icon().isNull());
  QStringList entries;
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
  about().closeClicked();
  EXPECT_FALSE(about().isVisible());
  EXPECT_TRUE(tray->isVisible());

  // Minimising the overview hides everything into the tray.
  about().showOverview();
  windows->mainWindow().showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(windows->mainWindow().isVisible());
  EXPECT_TRUE(tray->isVisible());
}

TEST_F(AboutWindowTest, EveryWayOfClosingTheAboutWindowBringsTheIconBack) {
  Start({}, {}, /*tray=*/true);
  struct Way {
    const char* name;
    std::function<void(AboutWindow&)> close;
  } ways[] = {
      {"button Schließen",
       [](AboutWindow& w) {
         QPushButton* button = nullptr;
         for (QPushButton* b : w.findChildren<QPushButton*>())
           if (b->text() == QStringLiteral("Schließen")) button = b;
         ASSERT_NE(button, nullptr);
         QTest::mouseClick(button, Qt::LeftButton);
       }},
      {"Escape", [](AboutWindow& w) { QTest::keyClick(w.focusWidget() ? w.focusWidget() : &w, Qt::Key_Escape); }},
      // The close box and a window manager's Alt+F4 reach the program as the
      // window system's request to close the window.
      {"close request of the window system",
       [](AboutWindow& w) {
         ASSERT_NE(w.windowHandle(), nullptr);
         QCloseEvent request;
         QApplication::sendEvent(w.windowHandle(), &request);
       }},
      {"Alt+F4 without a window manager", [](AboutWindow& w) { QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier); }},
      {"close()", [](AboutWindow& w) { w.close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    trayEntry("Info")->trigger();
    QApplication::setActiveWindow(&about());
    QApplication::processEvents();
    ASSERT_TRUE(about().isVisible());
    EXPECT_FALSE(about().tray()->isVisible());
    way.close(about());
    QApplication::processEvents();
    EXPECT_FALSE(about().isVisible());
    EXPECT_TRUE(about().tray()->isVisible()) << "the icon is the way back in";
    EXPECT_TRUE(Reachable());
    EXPECT_EQ(programEnds, 0) << "closing the about window ends nothing";
  }
  // And the icon's menu still works afterwards.
  trayEntry("Drucker anzeigen")->trigger();
  EXPECT_TRUE(windows->mainWindow().isVisible());
}

TEST_F(AboutWindowTest, MinimisingAnyWindowHidesAllIncludingThePreview) {
  Start({{1, "KORVAL PDF-Drucker"}}, {}, /*tray=*/true);
  AddJob("SPL0001.1");
  ScanTwice(1);
  ui::MainWindow& main = windows->mainWindow();
  ui::PreviewWindow& preview = windows->preview();
  // Opens the overview from the icon and the preview of the job from the
  // job list's menu, the way a user does.
  auto openBoth = [&] {
    trayEntry("Drucker anzeigen")->trigger();
    QListWidget* list = main.slotControls(1).jobList;
    ASSERT_TRUE(main.jobListContextPopup(list, list->visualItemRect(list->item(0)).center()));
    main.previewClicked();
    QApplication::processEvents();
    ASSERT_TRUE(main.isVisible());
    ASSERT_TRUE(preview.isVisible());
    EXPECT_FALSE(main.isMinimized());
    EXPECT_FALSE(preview.isMinimized());
    EXPECT_FALSE(about().tray()->isVisible());
  };
  struct Case {
    const char* name;
    QWidget* minimised;
  } cases[] = {{"overview minimised", &main}, {"preview minimised", &preview}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openBoth();
    c.minimised->showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(preview.isVisible());
    EXPECT_FALSE(about().isVisible());
    EXPECT_TRUE(about().tray()->isVisible());
  }
  // Shown again, each comes back in its normal state.
  openBoth();
}

TEST_F(AboutWindowTest, SupportLineAndHomePageOnlyWhenConfigured) {
  struct Case {
    const char* name;
    std::string ini;
    std::string support;
    std::string home;
  } cases[] = {
      {"nothing configured", "", "", ""},
      {"both configured", "Support=Hilfe: IT-Service Lager, Tel. 0421 555 0199\nHomepage=https://intranet.lager.test/drucken\n",
       "Hilfe: IT-Service Lager, Tel. 0421 555 0199", "https://intranet.lager.test/drucken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows.reset();
    server.reset();
    Start({}, {}, /*tray=*/true, c.ini);
    EXPECT_EQ(server->serverSettings().supportLine, c.support);
    EXPECT_EQ(server->serverSettings().homePage, c.home);

    // The about window's link.
    trayEntry("Info")->trigger();
    EXPECT_EQ(about().link()->isVisible(), !c.home.empty());
    UrlCatcher urls;
    about().openHomePage();
    EXPECT_EQ(urls.opened, c.home.empty() ? QStringList{} : QStringList{QString::fromStdString(c.home)});
    if (!c.home.empty()) {
      // A click on the link itself opens the same address.
      emit about().link()->linkActivated(about().link()->text());
      EXPECT_EQ(urls.opened.size(), 2);
    }
    about().closeClicked();

    // An error box of the control library.
    EXPECT_EQ(SupportLine(), c.support);
    TKorMsgDlgForm box;
    box.Setup(mkFehler, "Dateifehler", "Zeile", {sbOK}, sbNone);
    box.show();
    EXPECT_EQ(box.LbHotline->isVisible(), !c.support.empty());
    if (!c.support.empty()) {
      EXPECT_EQ(box.LbHotline->text(), QString::fromStdString(c.support));
    }
  }
  windows.reset();
  EXPECT_EQ(SupportLine(), "") << "the windows take their support line with them";
}

TEST_F(AboutWindowTest, ProgramEndWhileIdleAsksNothing) {
  Start({}, {}, /*tray=*/true);
  about().trayMenu()->actions().back()->trigger();
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(programEnds, 1);
}

// The question comes first; the document itself is left to its print
// request, which aborts it once the renderer has stopped.
TEST_F(AboutWindowTest, ProgramEndWhilePrintingAsks) {
  struct Case {
    bool answer;
    int ends;
  } cases[] = {{false, 0}, {true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    windows.reset();
    server.reset();
    printer.documents.clear();
    programEnds = 0;
    messages.shown.clear();
    Start({{1, "Laser Büro"}}, {}, /*tray=*/true);
    printer.selectPrinter(0);
    printer.setTitle("KORVAL-SPL0001.1");
    printer.beginDoc();
    messages.answer = c.answer;
    about().programEndClicked();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0], std::string("question: ") +
                                     "Aktuell werden noch Druckjobs bearbeitet.\r\nWollen Sie das Programm trotzdem beenden?");
    EXPECT_EQ(programEnds, c.ends);
    EXPECT_TRUE(printer.printing());
    EXPECT_TRUE(printer.documents.empty());
    printer.abortDoc();
  }
}

// "Programm beenden", "Ja" while a printer job renders: the click comes in
// the renderer's event processing. The renderer stops after its line, the
// request aborts the document, the job stays for the next start, and
// nothing is drawn on the document's canvas once it is gone (the fake frees
// it as a real printer does; the sanitizer build sees any use).
TEST_F(AboutWindowTest, ProgramEndDuringAPrinterJobLeavesTheAbortToTheRequest) {
  Start({{1, "Laser Büro"}}, {}, /*tray=*/true);
  std::string job;
  for (int i = 0; i < 50; ++i) job += "Zeile " + std::to_string(i) + "\r\n";
  AddJob("SPL0001.1", job);
  ScanTwice(1);
  ASSERT_EQ(server->slot(1).jobs.size(), 1u);
  windows->onProgramEnd = [this] {
    ++programEnds;
    server->stop();
  };
  messages.answer = true;
  bool clicked = false;
  pump.onProcess = [&] {
    clock.advanceMs(20);
    if (clicked || !printer.printing()) return;
    clicked = true;
    about().programEndClicked();
  };
  server->scheduler().handleRequest(1);
  pump.onProcess = nullptr;
  EXPECT_TRUE(clicked);
  EXPECT_EQ(programEnds, 1);
  ASSERT_EQ(printer.documents.size(), 1u);
  EXPECT_TRUE(printer.documents[0].aborted);
  EXPECT_EQ(printer.page.calls.size(), printer.documents[0].calls.size()) << "drawn after the abort";
  EXPECT_LT(printer.documents[0].calls.size(), 50u) << "the renderer stopped early";
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
}

}  // namespace
}  // namespace dkx::test

#include "AboutWindow_test.moc"
