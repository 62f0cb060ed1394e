#pragma once
// The canvas port over a QPainter, in two mappings of the logical 0.1 mm
// units:
// - a printer page: y grows upwards (page positions are negative), the
//   origin is the top-left corner of the printable area, one unit is
//   dpi / 254 device pixels;
// - the preview and images: isotropic, y grows downwards, a given number of
//   pixels per unit and an origin in pixels.
// The painter's own transformation is not used for the mapping, so text
// always stands upright. The painter is borrowed: it must be active for the
// canvas's lifetime and is left with the state the canvas last set on it.
//
// Fonts follow the logical-font model: the cell height (ascent + descent)
// gives the pixel size, a non-zero character width stretches the glyphs
// horizontally to that average width. "Courier New" resolves through
// fontconfig (Liberation Mono has the same metrics). Text arrives as
// Windows-1252 bytes and is converted to Unicode for drawing.
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include "platform/Canvas.h"

class QPainter;

namespace dkx {

// Windows-1252 bytes to Unicode; the five unassigned bytes keep their code
// points (as the C1 controls).
QString Cp1252ToQString(std::string_view cp1252);

class QtCanvas : public Canvas {
 public:
  // A printer page: resolution from the painter's device.
  static QtCanvas ForPrinterPage(QPainter& painter);
  // Preview and images: pixelsPerUnit device pixels per 0.1 mm, logical
  // (0, 0) at origin (device pixels).
  static QtCanvas ForPreview(QPainter& painter, double pixelsPerUnit, QPointF origin);

  QtCanvas(QPainter& painter, double pixelsPerUnit, bool yUp, QPointF origin);
  // Draws the gathered characters; the painter must still be active.
  ~QtCanvas() override;
  QtCanvas(const QtCanvas&) = default;
  QtCanvas& operator=(const QtCanvas&) = default;

  LogFont font() const override { return font_; }
  void setFont(const LogFont& font) override;
  Brush brush() const override { return brush_; }
  void setBrush(const Brush& brush) override { brush_ = brush; }
  Pen pen() const override { return pen_; }
  void setPen(const Pen& pen) override { pen_ = pen; }

  void textOut(int x, int y, std::string_view cp1252) override;
  int textWidth(std::string_view cp1252) override;
  void fillRect(const LogRect& rect) override;
  void polygon(const std::vector<LogPoint>& points) override;
  void stretchDraw(const LogRect& rect, const RgbBitmap& bitmap) override;

  // Device position of a logical point.
  QPointF toDevice(double x, double y) const;
  double pixelsPerUnit() const { return scale_; }
  // Draws the characters gathered so far (printer pages gather consecutive
  // characters of one font and line into one glyph run). Every other drawing
  // call, a font change and the destructor do this themselves; the owner of
  // the page calls it (or destroys the canvas) before the page is finished.
  void flush();
  // The Qt font the current logical font resolves to (before stretching),
  // and its horizontal stretch factor.
  const QFont& qtFont() const { return qfont_; }
  double horizontalStretch() const { return stretch_; }

 private:
  void buildFont();

  QPainter* painter_;
  double scale_;
  bool yUp_;
  QPointF origin_;
  LogFont font_;
  Brush brush_;
  Pen pen_;
  QFont qfont_;
  double stretch_ = 1.0;
  double ascent_ = 0;   // device pixels
  double cellHeight_ = 0;
  bool gatherRuns_ = false;   // printer pages only
  QRawFont rawFont_;          // qfont_ for glyph runs
  QString runText_;           // gathered characters ...
  QList<QPointF> runAt_;      // ... and their device positions
};

}  // namespace dkx
