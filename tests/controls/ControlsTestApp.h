#pragma once
// The widget tests need one QApplication for the whole run. It is made on
// first use, on the offscreen platform unless QT_QPA_PLATFORM names another
// (the screenshot run uses xcb under Xvfb), and lives until the process ends.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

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

// How long a test waits for a modal window to show, and for the window it
// acted on to close, before the watchdog steps in. Generous: a sanitizer
// build on a loaded machine is slow, and a passing test never waits for it.
inline constexpr qint64 kModalWatchdogMs = 30000;

// Closes every open modal window, innermost first, so that its exec()
// returns.
inline void CloseModalWindows() {
  for (int guard = 0; guard < 16; ++guard) {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    if (auto* dialog = qobject_cast<QDialog*>(w))
      dialog->reject();
    else
      w->close();
    if (QApplication::activeModalWidget() == w) w->hide();
  }
}

namespace detail {

struct ModalWatch {
  std::function<void(QWidget*)> fn;
  const testing::TestInfo* test = nullptr;
  QElapsedTimer clock;
  bool acted = false;
  bool reportedMissing = false;
  QPointer<QWidget> window;
  qint64 actedAt = 0;
};

inline void PollModal(std::shared_ptr<ModalWatch> m) {
  QTimer::singleShot(10, [m] {
    // The watch belongs to the test that set it up.
    if (testing::UnitTest::GetInstance()->current_test_info() != m->test) return;
    QWidget* w = QApplication::activeModalWidget();
    const bool showing = w && w->isVisible();
    if (!m->acted) {
      // Keys go to the window with the focus, and its shortcuts (Alt+N) work
      // only once it is active: on a loaded machine that may come later
      // than its showing. (Past the watchdog's time it is acted on anyway.)
      if (showing && !w->isActiveWindow() && m->clock.elapsed() <= kModalWatchdogMs) {
        w->activateWindow();
        PollModal(m);
        return;
      }
      if (showing && !m->reportedMissing) {
        m->acted = true;
        m->window = w;
        m->actedAt = m->clock.elapsed();
        m->fn(w);
      } else if (showing) {
        // Shown after the test had given up on it: nobody would close it.
        CloseModalWindows();
        return;
      } else if (!m->reportedMissing && m->clock.elapsed() > kModalWatchdogMs) {
        m->reportedMissing = true;
        ADD_FAILURE() << "no modal window showed within " << kModalWatchdogMs / 1000 << " s";
      }
      PollModal(m);
      return;
    }
    if (!m->window || !m->window->isVisible()) return;  // closed as it should be
    if (m->clock.elapsed() - m->actedAt > kModalWatchdogMs) {
      ADD_FAILURE() << "the modal window was still open " << kModalWatchdogMs / 1000
                    << " s after the test acted on it; the watchdog closed it";
      CloseModalWindows();
      return;
    }
    PollModal(m);
  });
}

}  // namespace detail

// Runs fn with the next modal window once it is showing (polled from the
// event loop, so a blocking exec() can be driven from the test). A
// watchdog keeps a broken test from hanging in exec(): when no modal window
// shows in time, or the one fn got is still open a while after fn ran, the
// test fails and the window is closed. The watch ends with its test.
inline void WhenModalShows(std::function<void(QWidget*)> fn) {
  auto m = std::make_shared<detail::ModalWatch>();
  m->fn = std::move(fn);
  m->test = testing::UnitTest::GetInstance()->current_test_info();
  m->clock.start();
  detail::PollModal(std::move(m));
}

}  // namespace dkx::test
