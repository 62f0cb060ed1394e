#include "dkx-render-png.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include "platform/qt/QtCanvas.h"
#include "render/CanvasRender.h"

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
  const double pixelsPerUnit = kPngDpi / 254.0;
  QImage image(static_cast<int>(2100 * pixelsPerUnit + 0.5), static_cast<int>(2970 * pixelsPerUnit + 0.5),
               QImage::Format_RGB32);
  const int dotsPerMeter = static_cast<int>(kPngDpi / 0.0254 + 0.5);
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  image.fill(Qt::white);

  PrintFileResult result;
  {
    QPainter painter(&image);
    QtCanvas canvas = QtCanvas::ForPreview(painter, pixelsPerUnit, QPointF(0, 0));
    result = PrintFile(host, canvas, -DruNr, Datei);
  }
  if (!result.opened || result.failed) {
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
