#pragma once
// The windows of the program around one server: the overview window, the
// tray icon with its menu, the about window, the properties dialogs and the
// preview. Created before the server starts, shown by start().
#include <functional>
#include <memory>

namespace dkx {
class TMainForm;
}

namespace dkx::ui {

class MainWindow;
class TCopyrightForm;
class TVorschauForm;
class TForm_CFG;
class TFachForm;

class Windows {
 public:
  // Uses the notification area when the desktop has one.
  explicit Windows(TMainForm& form);
  Windows(TMainForm& form, bool trayAvailable);
  ~Windows();
  // After the server's start-up: the tray icon (or, without a system tray,
  // the overview window with its program menu) appears.
  void start();
  // Called when the user ends the program; the owner runs the program end.
  std::function<void()> onProgramEnd;

  MainWindow& mainWindow();
  TCopyrightForm& about();
  TVorschauForm& preview();
  TForm_CFG& properties();
  TFachForm& trays();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dkx::ui
