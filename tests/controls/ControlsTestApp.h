#pragma once
// The widget tests need one QApplication for the whole run. It is made on
// first use, on the offscreen platform unless QT_QPA_PLATFORM names another
// (the screenshot run uses xcb under Xvfb), and lives until the process ends.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "controls/KorVCLColors.h"

namespace dkx::test {

inline QApplication* ControlsApp() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_controls";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    // The scheme as on a 1280-pixel-wide screen; tests that need another
    // width set it themselves.
    InitKorVCLColors(1280, 1024);
    return a;
  }();
  return app;
}

// Runs fn with the next modal window once it is showing (polled from the
// event loop, so a blocking exec() can be driven from the test).
inline void WhenModalShows(std::function<void(QWidget*)> fn, int triesLeft = 200) {
  QTimer::singleShot(10, [fn, triesLeft] {
    if (QWidget* w = QApplication::activeModalWidget(); w && w->isVisible()) {
      fn(w);
    } else if (triesLeft > 0) {
      WhenModalShows(fn, triesLeft - 1);
    }
  });
}

}  // namespace dkx::test
