#include "dkx-render-png.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <memory>

#include "ui/PreviewImage.h"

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

int RenderPng(RenderHost& host, int DruNr, const std::string& Datei, const std::string& outPng,
              std::ostream& err) {
  EnsureGuiApplication();
  const QImage image = ui::RenderPreviewPage(host, DruNr, Datei, kPngDpi);
  if (image.isNull()) {
    err << "dkx-render: " << Datei << " could not be rendered\n";
    return 1;
  }
  if (!image.save(QString::fromStdString(outPng), "PNG")) {
    err << "dkx-render: cannot write " << outPng << "\n";
    return 1;
  }
  return 0;
}

}  // namespace dkx
