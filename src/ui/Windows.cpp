#include "ui/Windows.h"

#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include "controls/KorFormMsgDlg.h"
#include "server/DKX_MainForm.h"
#include "ui/DKX_CFGForm.h"
#include "ui/DKX_Copyright.h"
#include "ui/DKX_FachForm.h"
#include "ui/DKX_MainWindow.h"
#include "ui/DKX_Vorschau.h"

namespace dkx::ui {

// Created in the program's order: the about window first (it is the main
// window and owns the tray icon), then the overview, the preview, the
// properties dialog and the tray dialog.
struct Windows::Impl {
  Impl(TMainForm& f, bool trayAvailable)
      : form(f), about(f, trayAvailable), main(f), preview(f), fach(f.printer()), cfg(f, &fach) {}
  TMainForm& form;
  TCopyrightForm about;
  MainWindow main;
  TVorschauForm preview;
  TFachForm fach;
  TForm_CFG cfg;
};

Windows::Windows(TMainForm& form) : Windows(form, QSystemTrayIcon::isSystemTrayAvailable()) {}

Windows::Windows(TMainForm& form, bool trayAvailable) : impl_(std::make_unique<Impl>(form, trayAvailable)) {
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(ProgramIcon());
  Impl& w = *impl_;
  w.about.setMainWindow(&w.main);
  w.about.setPreview(&w.preview);
  w.main.setPreview(&w.preview);
  w.main.setWindowIcon(ProgramIcon());
  w.preview.setWindowIcon(ProgramIcon());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) w.preview.FormCreate(screen->geometry().height());

  w.main.onProperties = [&w](int n) { w.cfg.Btn_E1Click(n); };
  w.about.onProgramEnd = [this] {
    if (onProgramEnd) onProgramEnd();
  };
  w.main.onProgramEnd = [&w] { w.about.ProgrammEndeClick(); };
  w.main.onInfo = [&w] { w.about.Show_CopyrightFormClick(); };
  if (trayAvailable) {
    w.main.onClosed = [&w] { w.about.hideIntoTray(); };
  } else {
    w.main.closeHides = false;
  }

  form.onSlotChanged = [&w](int n) { w.main.refreshSlot(n); };
  form.onCaptionChanged = [&w] { w.main.refreshCaption(); };
  form.onShowMainWindow = [&w] { w.about.Show_MainFormClick(); };
}

Windows::~Windows() {
  impl_->form.onSlotChanged = nullptr;
  impl_->form.onCaptionChanged = nullptr;
  impl_->form.onShowMainWindow = nullptr;
  SetSupportLine({});
}

void Windows::start() {
  Impl& w = *impl_;
  // The trays of the printer that is current now that the server has started.
  w.fach.FormCreate();
  // The support line and home page come from the settings the server has
  // read; without them no box or link points anywhere.
  SetSupportLine(w.form.SupportLine);
  w.about.setHomePage(w.form.HomePage);
  w.main.refreshAll();
  if (w.about.trayAvailable()) {
    w.about.FormCreate();
  } else {
    // No notification area: the overview window is the way into the program.
    w.main.addProgramMenu();
    w.main.show();
  }
}

MainWindow& Windows::mainWindow() { return impl_->main; }
TCopyrightForm& Windows::about() { return impl_->about; }
TVorschauForm& Windows::preview() { return impl_->preview; }
TForm_CFG& Windows::properties() { return impl_->cfg; }
TFachForm& Windows::trays() { return impl_->fach; }

}  // namespace dkx::ui
