#pragma once
// A canvas that records every drawing call with its logical coordinates and
// the font, brush and pen in force, so tests can assert exact positions.
#include <string>
#include <vector>

#include "platform/Canvas.h"

namespace dkx::test {

struct DrawCall {
  enum class Kind { Text, FillRect, Polygon, Bitmap };
  Kind kind = Kind::Text;
  std::string text;               // Text: the bytes drawn
  int x = 0, y = 0;               // Text: the position
  LogRect rect;                   // FillRect, Bitmap
  std::vector<LogPoint> points;   // Polygon
  int bitmapWidth = 0, bitmapHeight = 0;
  LogFont font;
  Brush brush;
  Pen pen;
};

class RecordingCanvas : public Canvas {
 public:
  // Text width: the font's width (or height * 0.6 when 0) per character,
  // a fixed rule so tests can predict it.
  LogFont font() const override { return font_; }
  void setFont(const LogFont& f) override { font_ = f; }
  Brush brush() const override { return brush_; }
  void setBrush(const Brush& b) override { brush_ = b; }
  Pen pen() const override { return pen_; }
  void setPen(const Pen& p) override { pen_ = p; }
  void textOut(int x, int y, std::string_view text) override;
  int textWidth(std::string_view text) override;
  void fillRect(const LogRect& r) override;
  void polygon(const std::vector<LogPoint>& pts) override;
  void stretchDraw(const LogRect& r, const RgbBitmap& bmp) override;

  std::vector<DrawCall> calls;
  std::vector<DrawCall> ofKind(DrawCall::Kind k) const;
  // All text calls' bytes joined, in order.
  std::string allText() const;

 private:
  DrawCall base(DrawCall::Kind k) const;
  LogFont font_;
  Brush brush_;
  Pen pen_;
};

}  // namespace dkx::test
