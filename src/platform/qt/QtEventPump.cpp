#include "platform/qt/QtEventPump.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace dkx {

void QtEventPump::processMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtEventPump::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace dkx
