#pragma once
// The windows of the program around one server: the overview window, the
// tray icon with its menu, the about window, the properties dialogs and the
// preview. Created before the server starts, shown by start(). They follow
// the server as one observer, added here and removed when they go.
#include <functional>
#include <memory>

namespace dkx {
class EventPump;
class PrintServer;
}

namespace dkx::ui {

class AboutWindow;
class MainWindow;
class PreviewWindow;
class PropertiesDialog;
class TrayDialog;

class Windows {
 public:
  // pump: the server's event pump; the preview lets events run through it
  // while it renders. Uses the notification area when the desktop has one.
  Windows(PrintServer& server, EventPump& pump);
  Windows(PrintServer& server, EventPump& pump, bool trayAvailable);
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;
  // After the server's start-up: the tray icon (or, without a system tray,
  // the overview window with its program menu) appears.
  void start();
  // Called when the user ends the program; the owner runs the program end.
  std::function<void()> onProgramEnd;

  MainWindow& mainWindow();
  AboutWindow& about();
  PreviewWindow& preview();
  PropertiesDialog& properties();
  TrayDialog& trays();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dkx::ui
