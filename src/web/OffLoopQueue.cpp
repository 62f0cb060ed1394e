#include "web/OffLoopQueue.h"

#include <QPointer>

namespace dkx::web {

OffLoopQueue::OffLoopQueue(int threads, int capacity, QObject* parent) : QObject(parent), capacity_(capacity) {
  pool_.setMaxThreadCount(threads);
}

OffLoopQueue::~OffLoopQueue() { pool_.waitForDone(); }

bool OffLoopQueue::run(QObject* owner, Task task) {
  if (pending_ >= capacity_) return false;
  ++pending_;
  QPointer<QObject> guardedOwner(owner);
  pool_.start([this, guardedOwner, task = std::move(task)] {
    Finish finish;
    try {
      finish = task();
    } catch (...) {
      finish = nullptr;
    }
    // Posted to this object, which outlives every task (its destructor
    // waits for them); the owner is checked on the loop, where it lives.
    QMetaObject::invokeMethod(
        this,
        [this, guardedOwner, finish = std::move(finish)] {
          --pending_;
          if (guardedOwner && finish) finish();
        },
        Qt::QueuedConnection);
  });
  return true;
}

}  // namespace dkx::web
