#pragma once
// Draws the web page's job previews away from the event loop: page 1 of a
// job, from a copy of its first bytes, with a renderer state, settings and
// job folder of its own, on a few threads. Nothing it does reaches the
// server: its log lines and error displays go nowhere. At most one picture
// per client key is drawn at a time and only a few in all; a picture whose
// client has gone is given up.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QByteArray>
#include <QObject>
#include <QThreadPool>

#include "platform/ProgramFolder.h"
#include "render/SlotSettings.h"

namespace dkx::web {

class OpenedFile;

class PreviewWorker : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxRunning = 2;                  // pictures drawn at the same time
  static constexpr qint64 kMaxJobBytes = 256 * 1024;     // of a job read for its first page
  static constexpr int kDpi = 100;

  struct Job {
    ProgramFolder folder;   // graphics and fonts as the server has them
    SlotSettings settings;  // the slot's, as they were when asked
    int slot = 1;
    std::string name;
    std::shared_ptr<OpenedFile> file;  // the job, opened when asked
  };
  enum class Start { Started, KeyBusy, Full };

  explicit PreviewWorker(QObject* parent = nullptr);
  ~PreviewWorker() override;

  // Starts drawing job for key; done gets the PNG (empty when the job could
  // not be drawn) on this object's thread. The drawing ends early, and done
  // is not called, once owner is destroyed.
  Start start(const QByteArray& key, Job job, QObject* owner, std::function<void(const QByteArray& png)> done);
  int running() const { return running_; }

 private:
  QThreadPool pool_;
  std::map<QByteArray, int> keys_;
  int running_ = 0;
};

}  // namespace dkx::web
