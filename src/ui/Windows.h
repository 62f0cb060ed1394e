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

class Windows {
 public:
  explicit Windows(TMainForm& form);
  ~Windows();
  // After the server's start-up: the tray icon (or, without a system tray,
  // the overview window) appears.
  void start();
  // Called when the user ends the program; the owner runs the program end.
  std::function<void()> onProgramEnd;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dkx::ui
