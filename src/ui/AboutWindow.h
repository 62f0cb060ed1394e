#pragma once
// The about window and the notification-area icon. The about window is the
// program's main window: it owns the tray icon and its menu ("Drucker
// anzeigen", "Info", "Programm beenden"), hides everything into the tray
// when any window of the program is minimised, and runs the program end.
// Without a notification area the overview window stands in for the tray
// (see Windows).
//
// With a tray icon, at every moment a window of the program or its icon is
// on screen: every way of closing the about window (its button, Escape, the
// window's close box, Alt+F4) hides it into the tray.
#include <functional>
#include <string>

#include <QDialog>
#include <QIcon>

class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace dkx {
class PrintServer;
}

namespace dkx::ui {

class MainWindow;
class PreviewWindow;

inline constexpr const char* kProgramEndQuestion =
    "Aktuell werden noch Druckjobs bearbeitet.\r\nWollen Sie das Programm trotzdem beenden?";

// The program's icon, drawn by code: a printer with a sheet of paper.
QIcon ProgramIcon();

class AboutWindow : public QDialog {
  Q_OBJECT

 public:
  // trayAvailable: the desktop offers a notification area.
  AboutWindow(PrintServer& server, bool trayAvailable, QWidget* parent = nullptr);
  ~AboutWindow() override;

  void setMainWindow(MainWindow* main) { main_ = main; }
  // The preview, hidden with the other windows on minimise.
  void setPreview(PreviewWindow* preview) { preview_ = preview; }
  // Where the link label leads; empty (no address configured) hides the
  // link.
  void setHomePage(const std::string& url);

  // After the server's start: no title-bar buttons, the tray icon gets the
  // icon and hint, then everything hides into the tray.
  void startInTray();
  void hideIntoTray();
  // A window of the program was minimised: all of them hide into the tray.
  void minimizeAll();
  // "Drucker anzeigen": the overview, brought up to date, in front.
  void showOverview();
  // "Info": this window, in the middle of the screen.
  void showAbout();
  // "Schließen": back into the tray.
  void closeClicked();
  // "Programm beenden": asks while a document is being printed; on Yes the
  // document is aborted. Then onProgramEnd runs the program end.
  void programEndClicked();
  // Opens the home page, when one is set.
  void openHomePage();
  // Escape and the close box end here: hide into the tray.
  void reject() override;

  std::function<void()> onProgramEnd;

  bool trayAvailable() const { return trayAvailable_; }
  QSystemTrayIcon* tray() const { return tray_; }
  QMenu* trayMenu() const { return trayMenu_; }
  QLabel* programName() const { return programName_; }
  QLabel* link() const { return link_; }

 protected:
  // Watches every window of the application for being minimised.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  PrintServer& server_;
  bool trayAvailable_;
  MainWindow* main_ = nullptr;
  PreviewWindow* preview_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QLabel* programName_ = nullptr;
  QLabel* link_ = nullptr;
  std::string homePage_;
};

}  // namespace dkx::ui
