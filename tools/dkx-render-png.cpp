#include "dkx-render-png.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QSaveFile>
#include <cstdlib>
#include <memory>

#include "platform/qt/QtStartup.h"
#include "render/qt/PreviewImage.h"

namespace dkx {

namespace {

void EnsureGuiApplication() {
  if (QCoreApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  PrepareQtRuntimeFolder();
  static int argc = 1;
  static char name[] = "dkx-render";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends: destroying it during static destruction
  // would outlive Qt's platform plugin.
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

}  // namespace

int RenderPng(const RenderEnv& env, int slot, const std::string& job, const std::string& outPng,
              std::ostream& err) {
  EnsureGuiApplication();
  const QImage image = RenderPreviewPage(env, slot, job, kPngDpi);
  if (image.isNull()) {
    err << "dkx-render: " << job << " kann nicht dargestellt werden\n";
    return 1;
  }
  // Encoded in memory, then written through a temporary file that replaces
  // the output only once it is whole: a failed write leaves no file.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    err << "dkx-render: " << job << " kann nicht als PNG kodiert werden\n";
    return 1;
  }
  QSaveFile file(QString::fromStdString(outPng));
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
    err << "dkx-render: Schreibfehler bei Ausgabe '" << outPng << "': " << file.errorString().toStdString() << "\n";
    file.cancelWriting();
    return 1;
  }
  return 0;
}

}  // namespace dkx
