/*
 * Runs queued functions on the application's event loop and stops their exceptions before they
 * enter Qt, passing the text to onUncaught or else to stderr.
 */
#include "platform/qt/QtEventPump.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>

namespace dkx {

void QtEventPump::processMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtEventPump::post(std::function<void()> fn) {
  // The queued lambda holds this, so the pump must outlive posted calls still pending.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [this, fn = std::move(fn)] { runGuarded(fn); }, Qt::QueuedConnection);
}

void QtEventPump::runGuarded(const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& ex) {
    report(ex.what());
  } catch (...) {
    report("unbekannte Ausnahme");
  }
}

// If onUncaught itself throws, that exception is swallowed and the original text goes to stderr.
void QtEventPump::report(const char* what) noexcept {
  try {
    if (onUncaught) {
      onUncaught(what);
      return;
    }
  } catch (...) {
  }
  std::fprintf(stderr, "kor_dkx: %s\n", what);
}

}  // namespace dkx
