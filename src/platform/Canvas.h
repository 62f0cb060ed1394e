#pragma once
// The drawing surface the renderers and the barcode generator paint on: the
// subset of a GDI device context they need, in logical units.
//
// Coordinates are logical units as the caller prepared them: on a printer page
// one unit is 0.1 mm with y growing upwards (positions on the page are
// negative), on the preview and on bitmaps y grows downwards. Text is given as
// Windows-1252 bytes; adapters convert it for drawing.
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Color.h"

namespace dkx {

struct LogPoint {
  int x = 0;
  int y = 0;
  bool operator==(const LogPoint&) const = default;
};

// Left/top/right/bottom as given; top may be greater than bottom on a y-up canvas.
struct LogRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const LogRect&) const = default;
};

// A logical font the way GDI describes it. height is the cell height in
// logical units (positive), width the average character width (0 = the
// face's natural width for that height).
struct LogFont {
  std::string face = "Courier New";
  int height = 46;
  int width = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  TColor color = clBlack;
  bool operator==(const LogFont&) const = default;
};

enum class BrushStyle { Solid, Clear };

struct Brush {
  TColor color = clWhite;
  BrushStyle style = BrushStyle::Solid;
  bool operator==(const Brush&) const = default;
};

struct Pen {
  TColor color = clBlack;
  int width = 1;
  bool operator==(const Pen&) const = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual LogFont font() const = 0;
  virtual void setFont(const LogFont& font) = 0;
  virtual Brush brush() const = 0;
  virtual void setBrush(const Brush& brush) = 0;
  virtual Pen pen() const = 0;
  virtual void setPen(const Pen& pen) = 0;

  // Draws text with the top-left corner of its first cell at (x, y), in the
  // current font; the background is filled with the brush unless it is clear.
  virtual void textOut(int x, int y, std::string_view cp1252) = 0;
  // Width of the text in the current font, in logical units.
  virtual int textWidth(std::string_view cp1252) = 0;
  // Fills the rectangle with the brush, no outline (GDI FillRect semantics:
  // the right and bottom edges are exclusive). Corners may come in any order.
  virtual void fillRect(const LogRect& rect) = 0;
  // Fills the polygon with the brush and outlines it with the pen.
  virtual void polygon(const std::vector<LogPoint>& points) = 0;
  // Stretches the bitmap into the rectangle; right and bottom are inclusive
  // (a w x h bitmap at one pixel per unit uses left..left+w-1). An empty
  // bitmap draws nothing.
  virtual void stretchDraw(const LogRect& rect, const RgbBitmap& bitmap) = 0;
};

}  // namespace dkx
