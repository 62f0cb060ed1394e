#include "dkx-render-png.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <memory>

#include "render/qt/PreviewImage.h"

namespace dkx {

namespace {

void EnsureGuiApplication() {
  if (QCoreApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
    err << "dkx-render: " << job << " could not be rendered\n";
    return 1;
  }
  if (!image.save(QString::fromStdString(outPng), "PNG")) {
    err << "dkx-render: cannot write " << outPng << "\n";
    return 1;
  }
  return 0;
}

}  // namespace dkx
