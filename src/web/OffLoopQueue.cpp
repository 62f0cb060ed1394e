#include "web/OffLoopQueue.h"


namespace dkx::web {

OffLoopQueue::OffLoopQueue(int threads, int capacity, QObject* parent) : QObject(parent), capacity_(capacity) {
  pool_.setMaxThreadCount(threads);
}

OffLoopQueue::~OffLoopQueue() { pool_.waitForDone(); }

bool OffLoopQueue::run(Task task) {
  if (pending_ >= capacity_) return false;
  ++pending_;
  pool_.start([this, task = std::move(task)] {
    Finish finish;
    try {
      finish = task();
    } catch (...) {
      finish = nullptr;
    }
    // Posted to this object, which outlives every task (its destructor
    // waits for them, and what is still posted goes with it).
    QMetaObject::invokeMethod(
        this,
        [this, finish = std::move(finish)] {
          --pending_;
          if (finish) finish();
        },
        Qt::QueuedConnection);
  });
  return true;
}

}  // namespace dkx::web
