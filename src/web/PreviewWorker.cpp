/*
 * Draws preview pictures on a thread pool and hands each PNG back on this object's thread. start()
 * counts jobs per key and in total; the counters have no lock, so it must be called on that same
 * thread, where the queued last step lowers them again. Each job has an atomic flag, set when its
 * owner is destroyed, which the drawing polls. An empty PNG tells the caller of a failure.
 */
#include "web/PreviewWorker.h"

#include <atomic>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>

#include "render/StandaloneContext.h"
#include "render/qt/PreviewImage.h"
#include "web/OpenedFile.h"

namespace dkx::web {

namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// The renderer stops reading the job once the flag is set.
class CancellableContext : public StandaloneContext {
 public:
  CancellableContext(ProgramFolder folder, SlotSettings settings, Flag cancel)
      : StandaloneContext(std::move(folder), std::move(settings)), cancel_(std::move(cancel)) {}
  bool stopRequested() const override { return cancel_->load(); }

 private:
  Flag cancel_;
};

// Copies the job under its own name into a temporary folder and gives the renderer that folder as
// its jobs folder, so it works on the copy. The folder is removed on every way out.
QByteArray Draw(const PreviewWorker::Job& job, const Flag& cancel) {
  QTemporaryDir dir;
  if (!dir.isValid()) return {};
  {
    // The enclosing block closes the copy, and so flushes it, before the renderer opens it.
    QFile copy(dir.filePath(QString::fromStdString(job.name)));
    if (!copy.open(QIODevice::WriteOnly)) return {};
    const qint64 end = std::min(job.file->size(), PreviewWorker::kMaxJobBytes);
    // Small chunks let the flag be seen between reads: 150 KB are copied as 64, 64 and 22.
    for (qint64 at = 0; at < end && !cancel->load();) {
      const QByteArray chunk = job.file->read(at, std::min<qint64>(64 * 1024, end - at));
      if (chunk.isEmpty() || copy.write(chunk) != chunk.size()) break;
      at += chunk.size();
    }
  }
  CancellableContext context(job.folder.withJobs(dir.path().toStdString()), job.settings, cancel);
  const QImage image = RenderPreviewPage(context.env(), job.slot, job.name, PreviewWorker::kDpi);
  // The flag is asked again, as a drawing that was stopped may still have returned an image.
  if (image.isNull() || cancel->load()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return png;
}

}  // namespace

PreviewWorker::PreviewWorker(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(kMaxRunning); }

// The tasks use this object, so it must outlast them; finishing steps still queued are dropped
// with it, and their done is not called.
PreviewWorker::~PreviewWorker() {
  // The owners go with this object's owner; their flags stop the drawing.
  pool_.waitForDone();
}

PreviewWorker::Start PreviewWorker::start(const QByteArray& key, Job job, QObject* owner,
                                          std::function<void(const QByteArray& png)> done) {
  if (keys_[key] > 0) return Start::KeyBusy;
  if (running_ >= kMaxRunning) {
    // The lookup above created an entry of 0 for a new key; without this, refused keys would pile
    // up in the map.
    if (keys_[key] == 0) keys_.erase(key);
    return Start::Full;
  }
  ++keys_[key];
  ++running_;
  Flag cancel = std::make_shared<std::atomic<bool>>(false);
  connect(owner, &QObject::destroyed, this, [cancel] { cancel->store(true); });
  QPointer<QObject> guardedOwner(owner);
  // The pool takes a copyable function, so the job is shared rather than copied with it.
  auto shared = std::make_shared<Job>(std::move(job));
  pool_.start([this, key, shared, cancel, guardedOwner, done = std::move(done)] {
    QByteArray png;
    try {
      if (!cancel->load()) png = Draw(*shared, cancel);
    } catch (...) {
      png.clear();
    }
    // Lets go of the file here, on the pool's thread, instead of whenever the task object is
    // destroyed.
    shared->file.reset();
    QMetaObject::invokeMethod(
        this,
        [this, key, png, cancel, guardedOwner, done] {
          // The counts go down before done runs, so done may itself start the next preview for the
          // same key.
          --running_;
          if (--keys_[key] <= 0) keys_.erase(key);
          if (!cancel->load() && guardedOwner) done(png);
        },
        Qt::QueuedConnection);
  });
  return Start::Started;
}

}  // namespace dkx::web
