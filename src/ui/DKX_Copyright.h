#pragma once
// The about window and the notification-area icon. The about window is the
// program's main window: it owns the tray icon and its menu ("Drucker
// anzeigen", "Info", "Programm beenden"), hides everything into the tray on
// minimise and runs the program end. Without a notification area the
// overview window stands in for the tray (see Windows).
#include <functional>
#include <string>

#include <QDialog>
#include <QIcon>

class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace dkx {
class TMainForm;
}

namespace dkx::ui {

class MainWindow;

inline constexpr const char* kProgramEndQuestion =
    "Aktuell werden noch Druckjobs bearbeitet.\r\nWollen Sie das Programm trotzdem beenden?";

// The program's icon, drawn by code: a printer with a sheet of paper.
QIcon ProgramIcon();

class TCopyrightForm : public QDialog {
  Q_OBJECT

 public:
  // trayAvailable: the desktop offers a notification area.
  TCopyrightForm(TMainForm& form, bool trayAvailable, QWidget* parent = nullptr);
  ~TCopyrightForm() override;

  void setMainWindow(MainWindow* main) { main_ = main; }

  // After the server's start: no title-bar buttons, the tray icon gets the
  // icon and hint, then everything hides into the tray.
  void FormCreate();
  void hideIntoTray();
  void ApplicationEvents1Minimize();
  void Show_MainFormClick();
  void Show_CopyrightFormClick();
  void Btn_CLOSEClick();
  // "Programm beenden": asks while a document is being printed; on Yes the
  // document is aborted. Then onProgramEnd runs the program end.
  void ProgrammEndeClick();
  void lbKorLinkClick();

  std::function<void()> onProgramEnd;

  bool trayAvailable() const { return trayAvailable_; }
  QSystemTrayIcon* tray() const { return tray_; }
  QMenu* trayMenu() const { return trayMenu_; }
  QLabel* programName() const { return programName_; }

 private:
  TMainForm& form_;
  bool trayAvailable_;
  MainWindow* main_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QLabel* programName_ = nullptr;
};

}  // namespace dkx::ui
