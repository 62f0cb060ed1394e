/*
 * Turns each drawing call into a DrawCall appended to one list, in drawing order. Every record
 * starts from base(), which copies the font, brush and pen of that moment, so later changes leave
 * earlier records alone. The queries at the end filter or join that list.
 */
#include "support/RecordingCanvas.h"

namespace dkx::test {

DrawCall RecordingCanvas::base(DrawCall::Kind k) const {
  DrawCall c;
  c.kind = k;
  c.font = font_;
  c.brush = brush_;
  c.pen = pen_;
  return c;
}

void RecordingCanvas::textOut(int x, int y, std::string_view text) {
  DrawCall c = base(DrawCall::Kind::Text);
  c.text = std::string(text);
  c.x = x;
  c.y = y;
  calls.push_back(std::move(c));
}

int RecordingCanvas::textWidth(std::string_view text) {
  // Multiplies before dividing, as 6 / 10 alone is 0 in integers. Width 0 and height 20 give 12
  // per byte, so "abc" measures 36.
  int w = font_.width > 0 ? font_.width : font_.height * 6 / 10;
  return w * static_cast<int>(text.size());
}

void RecordingCanvas::fillRect(const LogRect& r) {
  DrawCall c = base(DrawCall::Kind::FillRect);
  c.rect = r;
  calls.push_back(std::move(c));
}

void RecordingCanvas::polygon(const std::vector<LogPoint>& pts) {
  DrawCall c = base(DrawCall::Kind::Polygon);
  c.points = pts;
  calls.push_back(std::move(c));
}

void RecordingCanvas::stretchDraw(const LogRect& r, const RgbBitmap& bmp) {
  DrawCall c = base(DrawCall::Kind::Bitmap);
  c.rect = r;
  // Only the bitmap's size is kept, so tests cannot compare its pixels.
  c.bitmapWidth = bmp.width;
  c.bitmapHeight = bmp.height;
  calls.push_back(std::move(c));
}

std::vector<DrawCall> RecordingCanvas::ofKind(DrawCall::Kind k) const {
  std::vector<DrawCall> out;
  for (const auto& c : calls)
    if (c.kind == k) out.push_back(c);
  return out;
}

std::string RecordingCanvas::allText() const {
  std::string s;
  for (const auto& c : calls)
    if (c.kind == DrawCall::Kind::Text) s += c.text;
  return s;
}

}  // namespace dkx::test
