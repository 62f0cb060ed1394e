/*
 * Runs StoreGraphic() on a pool of one thread and queues its result back to this object's thread,
 * where inHand_ is counted down before done is called.
 */
#include "web/UploadWorker.h"

namespace dkx::web {

UploadWorker::UploadWorker(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(1); }

UploadWorker::~UploadWorker() { pool_.waitForDone(); }

bool UploadWorker::start(ProgramFolder folder, QString name, QByteArray bytes,
                         std::function<void(const UploadRefusal&)> done) {
  if (inHand_ >= kMaxInHand) return false;
  // start() belongs on this object's thread, where the count also falls again, so inHand_ needs no
  // lock.
  ++inHand_;
  pool_.start([this, folder = std::move(folder), name = std::move(name), bytes = std::move(bytes),
               done = std::move(done)] {
    UploadRefusal refusal;
    try {
      refusal = StoreGraphic(folder, name, bytes);
    } catch (...) {
      refusal = {500, QStringLiteral("Grafik nicht gespeichert")};
    }
    QMetaObject::invokeMethod(
        this,
        [this, refusal, done] {
          --inHand_;
          done(refusal);
        },
        Qt::QueuedConnection);
  });
  return true;
}

}  // namespace dkx::web
