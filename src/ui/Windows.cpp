#include "ui/Windows.h"

#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include "controls/KorFormMsgDlg.h"
#include "server/PrintServer.h"
#include "server/ServerObserver.h"
#include "ui/AboutWindow.h"
#include "ui/MainWindow.h"
#include "ui/PreviewWindow.h"
#include "ui/PropertiesDialog.h"
#include "ui/TrayDialog.h"

namespace dkx::ui {

// Created in the program's order: the about window first (it is the main
// window and owns the tray icon), then the overview, the preview, the
// properties dialog and the tray dialog. The server's notifications go to
// the overview and, for a rendering error, to the about window, which
// brings the overview up.
struct Windows::Impl final : ServerObserver {
  Impl(PrintServer& s, EventPump& pump, bool trayAvailable)
      : server(s), about(s, trayAvailable), main(s), preview(s, pump), trays(s.printService()), properties(s, &trays) {}

  void slotChanged(int n) override { main.refreshSlot(n); }
  void jobListed(int n, int index) override { main.jobListed(n, index); }
  void jobRemoved(int n, int index) override { main.jobRemoved(n, index); }
  void captionChanged() override { main.refreshCaption(); }
  void showOverview() override { about.showOverview(); }

  PrintServer& server;
  AboutWindow about;
  MainWindow main;
  PreviewWindow preview;
  TrayDialog trays;
  PropertiesDialog properties;
};

Windows::Windows(PrintServer& server, EventPump& pump)
    : Windows(server, pump, QSystemTrayIcon::isSystemTrayAvailable()) {}

Windows::Windows(PrintServer& server, EventPump& pump, bool trayAvailable)
    : impl_(std::make_unique<Impl>(server, pump, trayAvailable)) {
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(ProgramIcon());
  Impl& w = *impl_;
  w.about.setMainWindow(&w.main);
  w.about.setPreview(&w.preview);
  w.main.setPreview(&w.preview);
  w.main.setWindowIcon(ProgramIcon());
  w.preview.setWindowIcon(ProgramIcon());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) w.preview.fitToScreen(screen->geometry().height());

  // A modal dialog opened while a tick or a print request lets events run
  // would hold that work up until it closes: it opens after the work.
  w.main.onProperties = [&w, &server](int n) {
    server.runOutsideWork([&w, n] { w.properties.run(n); }, Scheduler::Outside::AfterNextRequest);
  };
  w.about.onProgramEnd = [this] {
    if (onProgramEnd) onProgramEnd();
  };
  w.main.onProgramEnd = [&w] { w.about.programEndClicked(); };
  w.main.onInfo = [&w] { w.about.showAbout(); };
  if (trayAvailable) {
    w.main.onClosed = [&w] { w.about.hideIntoTray(); };
  } else {
    w.main.closeHides = false;
  }

  server.addObserver(&w);
}

Windows::~Windows() {
  impl_->server.removeObserver(impl_.get());
  SetSupportLine({});
}

void Windows::start() {
  Impl& w = *impl_;
  // The trays of the printer that is current now that the server has started.
  w.trays.loadTrays();
  // The support line and home page come from the settings the server has
  // read; without them no box or link points anywhere.
  SetSupportLine(w.server.serverSettings().supportLine);
  w.about.setHomePage(w.server.serverSettings().homePage);
  w.main.refreshAll();
  if (w.about.trayAvailable()) {
    w.about.startInTray();
  } else {
    // No notification area: the overview window is the way into the program.
    w.main.addProgramMenu();
    w.main.show();
  }
}

MainWindow& Windows::mainWindow() { return impl_->main; }
AboutWindow& Windows::about() { return impl_->about; }
PreviewWindow& Windows::preview() { return impl_->preview; }
PropertiesDialog& Windows::properties() { return impl_->properties; }
TrayDialog& Windows::trays() { return impl_->trays; }

}  // namespace dkx::ui
