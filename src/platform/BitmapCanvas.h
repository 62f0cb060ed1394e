#pragma once
// A Canvas that paints into an RgbBitmap: y grows downwards, one pixel per
// logical unit, (0, 0) is the bitmap's top-left pixel, everything outside is
// clipped. Pixel coverage follows the device it stands in for: a polygon is
// filled and then outlined with the pen, so an axis-aligned polygon with the
// corners (x0, y0) and (x1, y1) covers the columns x0..x1 and rows y0..y1
// inclusive. Text is not drawn (there are no glyphs here); textWidth gives a
// fixed estimate of 0.6 x height per character (or the font's width when set).
//
// The canvas borrows the bitmap; the bitmap must outlive it.
#include "platform/Canvas.h"

namespace dkx {

class BitmapCanvas : public Canvas {
 public:
  explicit BitmapCanvas(RgbBitmap& target) : bmp_(target) {}

  LogFont font() const override { return font_; }
  void setFont(const LogFont& f) override { font_ = f; }
  Brush brush() const override { return brush_; }
  void setBrush(const Brush& b) override { brush_ = b; }
  Pen pen() const override { return pen_; }
  void setPen(const Pen& p) override { pen_ = p; }

  void textOut(int x, int y, std::string_view cp1252) override;
  int textWidth(std::string_view cp1252) override;
  void fillRect(const LogRect& rect) override;
  void polygon(const std::vector<LogPoint>& points) override;
  void stretchDraw(const LogRect& rect, const RgbBitmap& bitmap) override;

 private:
  void plot(long long x, long long y, TColor c);
  void fillSpan(long long y, long long x0, long long x1, TColor c);
  void penDot(long long x, long long y);
  void line(LogPoint a, LogPoint b);

  RgbBitmap& bmp_;
  LogFont font_;
  Brush brush_;
  Pen pen_;
};

}  // namespace dkx
