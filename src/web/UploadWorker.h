#pragma once
// Checks and stores the graphics uploaded through the page away from the
// event loop: decoding a picture costs up to a picture of the size bound
// (GrafLib), and the durable write waits for the disk. One upload is taken
// at a time, in the order they came, so two uploads never race for one
// name; a few more may wait, and beyond them an upload is refused at once.
// The answer comes back on the loop, also when its client has gone: what
// was stored is then still audited.
#include <functional>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include "platform/ProgramFolder.h"
#include "web/SlotSettingsForm.h"

namespace dkx::web {

class UploadWorker : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxInHand = 4;  // uploads checked or waiting

  explicit UploadWorker(QObject* parent = nullptr);
  // Waits for the upload under way (bounded by the picture limits).
  ~UploadWorker() override;

  // Starts storing bytes as name in folder (StoreGraphic); done gets its
  // refusal (status 0: stored) on this object's thread. False, and done is
  // never called, when kMaxInHand uploads are in hand already.
  bool start(ProgramFolder folder, QString name, QByteArray bytes, std::function<void(const UploadRefusal&)> done);
  int inHand() const { return inHand_; }

 private:
  QThreadPool pool_;
  int inHand_ = 0;
};

}  // namespace dkx::web
