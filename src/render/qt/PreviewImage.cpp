/*
 * Sizes a white bitmap from dpi and runs the job renderer on it through a canvas.
 */
#include "render/qt/PreviewImage.h"

#include <QPainter>

#include "platform/qt/QtCanvas.h"
#include "render/CanvasRender.h"

namespace dkx {

QImage RenderPreviewPage(const RenderEnv& env, int slot, const std::string& job, int dpi) {
  // A4 is 2100 x 2970 tenths of a millimetre.
  const double pixelsPerUnit = dpi / 254.0;
  // Adding 0.5 rounds to the nearest pixel: 96 dpi gives 794 x 1123.
  QImage image(static_cast<int>(2100 * pixelsPerUnit + 0.5), static_cast<int>(2970 * pixelsPerUnit + 0.5),
               QImage::Format_RGB32);
  const int dotsPerMeter = static_cast<int>(dpi / 0.0254 + 0.5);
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);
  image.fill(Qt::white);

  PrintFileResult result;
  {
    // The inner block ends the painter before the image is returned.
    QPainter painter(&image);
    QtCanvas canvas = QtCanvas::ForPreview(painter, pixelsPerUnit, QPointF(0, 0));
    // The negated slot number marks a preview.
    result = PrintFile(env, canvas, -slot, job);
  }
  if (!result.opened || result.failed) return {};
  return image;
}

}  // namespace dkx
