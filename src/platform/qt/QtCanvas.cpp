#include "platform/qt/QtCanvas.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "platform/TextCodec.h"

namespace dkx {

namespace {

QColor ToQColor(TColor c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

}  // namespace

QString Cp1252ToQString(std::string_view cp1252) {
  QString s;
  s.reserve(static_cast<qsizetype>(cp1252.size()));
  for (char ch : cp1252) {
    const auto b = static_cast<unsigned char>(ch);
    s.append(QChar(static_cast<char16_t>(Cp1252CodePoint(b))));
  }
  return s;
}

QtCanvas QtCanvas::ForPrinterPage(QPainter& painter) {
  const QPaintDevice* dev = painter.device();
  const double dpi = dev ? dev->logicalDpiY() : 254.0;
  return QtCanvas(painter, dpi / 254.0, true, QPointF(0, 0));
}

QtCanvas QtCanvas::ForPreview(QPainter& painter, double pixelsPerUnit, QPointF origin) {
  return QtCanvas(painter, pixelsPerUnit, false, origin);
}

QtCanvas::QtCanvas(QPainter& painter, double pixelsPerUnit, bool yUp, QPointF origin)
    : painter_(&painter), scale_(pixelsPerUnit), yUp_(yUp), origin_(origin), gatherRuns_(yUp) {
  buildFont();
}

QtCanvas::~QtCanvas() { flush(); }

QPointF QtCanvas::toDevice(double x, double y) const {
  return QPointF(origin_.x() + x * scale_, origin_.y() + (yUp_ ? -y : y) * scale_);
}

void QtCanvas::setFont(const LogFont& font) {
  if (font == font_) return;
  flush();
  font_ = font;
  buildFont();
}

void QtCanvas::buildFont() {
  QFont f(QString::fromStdString(font_.face));
  f.setStyleHint(QFont::TypeWriter);
  f.setWeight(static_cast<QFont::Weight>(std::clamp(font_.weight, 1, 1000)));
  f.setItalic(font_.italic);
  f.setUnderline(font_.underline);
  f.setStrikeOut(font_.strikeOut);
  f.setKerning(false);
  // The cell height is ascent + descent; Qt sizes by the em, so measure the
  // face once at a reference size and scale.
  const double cellPx = std::max(1.0, std::abs(font_.height) * scale_);
  f.setPixelSize(100);
  const QFontMetricsF ref(f, painter_->device());
  const double cellPerEm = ref.height() > 0 ? ref.height() / 100.0 : 1.0;
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(cellPx / cellPerEm))));
  qfont_ = f;
  const QFontMetricsF fm(qfont_, painter_->device());
  ascent_ = fm.ascent();
  cellHeight_ = fm.height();
  stretch_ = 1.0;
  if (font_.width > 0) {
    const double natural = fm.averageCharWidth();
    if (natural > 0) stretch_ = font_.width * scale_ / natural;
  }
  rawFont_ = gatherRuns_ ? QRawFont::fromFont(qfont_) : QRawFont();
}

void QtCanvas::textOut(int x, int y, std::string_view cp1252) {
  // The renderer draws one character per call at its computed position.
  // On a printer page such characters of one font and line are gathered
  // and drawn as one glyph run with exactly these positions: the page looks
  // the same, and the printer's document holds one text object per run
  // instead of one per character. Underlined and struck-out fonts and
  // filled backgrounds are drawn at once, as before.
  if (gatherRuns_ && cp1252.size() == 1 && brush_.style == BrushStyle::Clear && !font_.underline &&
      !font_.strikeOut && rawFont_.isValid()) {
    const QPointF at = toDevice(x, y);
    if (!runAt_.isEmpty() && runAt_.front().y() != at.y()) flush();
    runText_ += Cp1252ToQString(cp1252);
    runAt_.append(at);
    return;
  }
  flush();
  const QString text = Cp1252ToQString(cp1252);
  const QPointF at = toDevice(x, y);
  const QFontMetricsF fm(qfont_, painter_->device());
  const double advance = fm.horizontalAdvance(text) * stretch_;
  painter_->save();
  if (brush_.style == BrushStyle::Solid)
    painter_->fillRect(QRectF(at.x(), at.y(), advance, cellHeight_), ToQColor(brush_.color));
  painter_->setRenderHint(QPainter::TextAntialiasing, true);
  painter_->setFont(qfont_);
  painter_->setPen(ToQColor(font_.color));
  painter_->translate(at);
  painter_->scale(stretch_, 1.0);
  painter_->drawText(QPointF(0, ascent_), text);
  painter_->restore();
}

void QtCanvas::flush() {
  if (runAt_.isEmpty()) return;
  const QList<quint32> glyphs = rawFont_.glyphIndexesForString(runText_);
  const QPointF origin = runAt_.front();
  QList<QPointF> positions;
  positions.reserve(runAt_.size());
  for (const QPointF& at : runAt_) positions.append(QPointF((at.x() - origin.x()) / stretch_, 0));
  runText_.clear();
  runAt_.clear();
  if (glyphs.size() != positions.size()) return;  // cannot happen: one glyph per BMP character
  QGlyphRun run;
  run.setRawFont(rawFont_);
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  painter_->save();
  painter_->setRenderHint(QPainter::TextAntialiasing, true);
  painter_->setPen(ToQColor(font_.color));
  painter_->translate(origin);
  painter_->scale(stretch_, 1.0);
  painter_->drawGlyphRun(QPointF(0, ascent_), run);
  painter_->restore();
}

int QtCanvas::textWidth(std::string_view cp1252) {
  const QFontMetricsF fm(qfont_, painter_->device());
  const double px = fm.horizontalAdvance(Cp1252ToQString(cp1252)) * stretch_;
  return static_cast<int>(std::lround(px / scale_));
}

void QtCanvas::fillRect(const LogRect& r) {
  flush();
  if (brush_.style == BrushStyle::Clear) return;
  const QPointF a = toDevice(r.left, r.top), b = toDevice(r.right, r.bottom);
  const QRectF rect(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                    QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
  painter_->save();
  painter_->setRenderHint(QPainter::Antialiasing, false);
  painter_->fillRect(rect, ToQColor(brush_.color));
  painter_->restore();
}

void QtCanvas::polygon(const std::vector<LogPoint>& points) {
  flush();
  if (points.empty()) return;
  QPolygonF poly;
  for (const LogPoint& p : points) poly << toDevice(p.x, p.y);
  painter_->save();
  // Antialiased edges keep thin barcode bars at their true width between
  // device pixels, wherever the symbol starts.
  painter_->setRenderHint(QPainter::Antialiasing, true);
  QPen pen(ToQColor(pen_.color));
  pen.setWidthF(std::max(pen_.width, 1) * scale_);
  pen.setJoinStyle(Qt::MiterJoin);
  painter_->setPen(pen);
  painter_->setBrush(brush_.style == BrushStyle::Solid ? QBrush(ToQColor(brush_.color)) : QBrush(Qt::NoBrush));
  painter_->drawPolygon(poly);
  painter_->restore();
}

void QtCanvas::stretchDraw(const LogRect& r, const RgbBitmap& bitmap) {
  flush();
  if (bitmap.empty() || bitmap.pixels.size() < static_cast<std::size_t>(bitmap.width) * bitmap.height * 3) return;
  // Right and bottom are inclusive: the picture covers up to the far edge
  // of their unit.
  const int dx = r.right >= r.left ? 1 : -1;
  const int dy = r.bottom >= r.top ? 1 : -1;
  const QPointF a = toDevice(r.left, r.top), b = toDevice(r.right + dx, r.bottom + dy);
  const QImage img(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.width * 3, QImage::Format_RGB888);
  painter_->save();
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);  // pixels stay sharp
  // Corners in any order mirror the picture like a stretched blit would.
  painter_->drawImage(QRectF(a, b).normalized(),
                      img.mirrored(a.x() > b.x(), a.y() > b.y()));
  painter_->restore();
}

}  // namespace dkx
