// BitmapCanvas pixel coverage, and barcodes checked on images: the element
// footprint, mirrored placement on a y-up surface and rotation by 90 degrees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barcode/Barcode.h"
#include "platform/BitmapCanvas.h"

namespace dkx {
namespace {

// Paints into small in-memory bitmaps and judges the result from the pixels alone, without a
// decoder. FootprintOf boils one colour down to a bounding box and a count, using IsColour's exact
// match of all three channels, so the tests rely on a fresh bitmap not already holding the colour
// they look for. The first tests drive BitmapCanvas directly. The later ones go through
// DrawBarcode, partly by way of Paint, which can put YUpCanvas between the symbol and the bitmap.
bool IsColour(const RgbBitmap& b, int x, int y, TColor c) {
  const std::uint8_t* p = b.pixel(x, y);
  return p[0] == RedOf(c) && p[1] == GreenOf(c) && p[2] == BlueOf(c);
}

// The set of pixels of colour c, as a bounding box and a count.
struct Footprint {
  // The minima start above and the maxima below every pixel position, so the first match sets all
  // four. With no match, count is 0 and the box keeps these start values, so it means nothing
  // then.
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1, count = 0;
};
Footprint FootprintOf(const RgbBitmap& b, TColor c) {
  Footprint f;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (IsColour(b, x, y, c)) {
        f.minX = std::min(f.minX, x);
        f.maxX = std::max(f.maxX, x);
        f.minY = std::min(f.minY, y);
        f.maxY = std::max(f.maxY, y);
        ++f.count;
      }
  return f;
}

TEST(BarcodeBitmapCanvas, PolygonCoversItsOutline) {
  RgbBitmap bmp(40, 30);
  BitmapCanvas c(bmp);
  c.setPen({clRed, 1});
  c.setBrush({clRed, BrushStyle::Solid});
  c.polygon({{10, 5}, {10, 20}, {12, 20}, {12, 5}});
  const Footprint f = FootprintOf(bmp, clRed);
  EXPECT_EQ(f.minX, 10);
  EXPECT_EQ(f.maxX, 12);
  EXPECT_EQ(f.minY, 5);
  EXPECT_EQ(f.maxY, 20);
  // Both end coordinates are painted: 12 - 10 + 1 = 3 columns and 20 - 5 + 1 = 16 rows. A count
  // equal to the box area rules out holes.
  EXPECT_EQ(f.count, 3 * 16) << "filled solid";

  // A one-unit wide element is one column.
  RgbBitmap one(10, 10);
  BitmapCanvas c1(one);
  c1.setPen({clBlack, 1});
  c1.setBrush({clBlack, BrushStyle::Solid});
  // The corners coincide in pairs, so the shape has no area. It must still leave rows 2 to 7 of
  // column 4, six pixels, or the narrowest bars would vanish.
  c1.polygon({{4, 2}, {4, 7}, {4, 7}, {4, 2}});
  const Footprint g = FootprintOf(one, clBlack);
  EXPECT_EQ(g.minX, 4);
  EXPECT_EQ(g.maxX, 4);
  EXPECT_EQ(g.count, 6);
}

TEST(BarcodeBitmapCanvas, PolygonWithClearBrushDrawsOnlyTheOutline) {
  RgbBitmap bmp(20, 20);
  BitmapCanvas c(bmp);
  c.setPen({clBlack, 1});
  c.setBrush({clRed, BrushStyle::Clear});
  c.polygon({{2, 2}, {2, 10}, {10, 10}, {10, 2}});
  // The square spans 2 to 10, 9 pixels a side. Four sides of 9 share their corners, which leaves 4
  // * 8 = 32.
  EXPECT_EQ(FootprintOf(bmp, clBlack).count, 4 * 8);
  EXPECT_EQ(FootprintOf(bmp, clRed).count, 0);
}

TEST(BarcodeBitmapCanvas, FillRectExcludesRightAndBottom) {
  RgbBitmap bmp(20, 20);
  BitmapCanvas c(bmp);
  c.setBrush({clNavy, BrushStyle::Solid});
  // Left 8 and right 3 are swapped, as are top 9 and bottom 4. Sorted, they give 3 to 8 and 4 to
  // 9, and dropping the right and bottom edges leaves 5 x 5 pixels.
  c.fillRect({8, 9, 3, 4});  // corners in any order
  const Footprint f = FootprintOf(bmp, clNavy);
  EXPECT_EQ(f.minX, 3);
  EXPECT_EQ(f.maxX, 7);
  EXPECT_EQ(f.minY, 4);
  EXPECT_EQ(f.maxY, 8);
  EXPECT_EQ(f.count, 25);
}

TEST(BarcodeBitmapCanvas, StretchDrawIsNearestNeighbourWithInclusiveEdges) {
  RgbBitmap src(2, 1);
  src.pixel(0, 0)[0] = 0, src.pixel(0, 0)[1] = 0, src.pixel(0, 0)[2] = 0;  // black, white
  RgbBitmap bmp(10, 10);
  BitmapCanvas c(bmp);
  // Unlike fillRect, both edges belong to the target, so columns 2 to 5 are shared by two source
  // pixels. The black one gets columns 2 and 3 in rows 3 and 4.
  c.stretchDraw({2, 3, 5, 4}, src);  // 4 x 2 pixels
  const Footprint f = FootprintOf(bmp, clBlack);
  EXPECT_EQ(f.minX, 2);
  EXPECT_EQ(f.maxX, 3);
  EXPECT_EQ(f.minY, 3);
  EXPECT_EQ(f.maxY, 4);
  EXPECT_EQ(f.count, 4);
  c.stretchDraw({0, 0, 9, 9}, RgbBitmap());  // empty: nothing, no crash
}

TEST(BarcodeBitmapCanvas, ClipsEverythingOutsideAndMeasuresText) {
  RgbBitmap bmp(10, 10);
  BitmapCanvas c(bmp);
  c.setPen({clBlack, 3});
  c.setBrush({clBlack, BrushStyle::Solid});
  // The x corners lie 4000000000 apart, more than a 32-bit int holds, so this exercises the edge
  // arithmetic as well as the clipping.
  c.polygon({{-2000000000, -5}, {2000000000, 2000000000}, {5, 2000000000}});
  c.polygon({{-50, -50}, {-50, 5}, {5, 5}, {5, -50}});
  c.fillRect({-100, -100, 200, 2});
  // The target reaches past the bitmap on every side, so the final count of 100 does not depend on
  // what the calls before it painted.
  c.stretchDraw({-5, -5, 20, 20}, RgbBitmap(3, 3, 0));
  c.textOut(-5, 3, "Text");
  LogFont f;
  f.height = 50;
  c.setFont(f);
  // With the width left at its default, each character measures 0.6 of the height: 4 * 30 = 120.
  // An explicit width of 7 replaces that estimate, giving 4 * 7 = 28.
  EXPECT_EQ(c.textWidth("abcd"), 120);
  f.width = 7;
  c.setFont(f);
  EXPECT_EQ(c.textWidth("abcd"), 28);
  EXPECT_EQ(FootprintOf(bmp, clBlack).count, 100) << "the last picture covers all";
}

// Stands for a surface whose y axis points up: logical y is drawn at -y.
class YUpCanvas : public Canvas {
 public:
  explicit YUpCanvas(Canvas& inner) : in_(inner) {}
  LogFont font() const override { return in_.font(); }
  void setFont(const LogFont& f) override { in_.setFont(f); }
  Brush brush() const override { return in_.brush(); }
  void setBrush(const Brush& b) override { in_.setBrush(b); }
  Pen pen() const override { return in_.pen(); }
  void setPen(const Pen& p) override { in_.setPen(p); }
  void textOut(int x, int y, std::string_view t) override { in_.textOut(x, -y, t); }
  int textWidth(std::string_view t) override { return in_.textWidth(t); }
  void fillRect(const LogRect& r) override { in_.fillRect({r.left, -r.top, r.right, -r.bottom}); }
  void polygon(const std::vector<LogPoint>& pts) override {
    std::vector<LogPoint> flipped;
    for (const auto& p : pts) flipped.push_back({p.x, -p.y});
    in_.polygon(flipped);
  }
  // Only the target rectangle is mirrored; the picture's own rows are handed on unchanged.
  void stretchDraw(const LogRect& r, const RgbBitmap& b) override {
    in_.stretchDraw({r.left, -r.top, r.right, -r.bottom}, b);
  }

 private:
  // Not owned: the wrapped canvas must outlive this one.
  Canvas& in_;
};

TEST(BarcodeOnImage, ElementFootprintIncludesItsOutline) {
  // Code 39 starts with "*" = "515060605": bar 3, space 9, bar 3, space 3,
  // ... at MinLineWidth 3 and ratio 3.0. From x = 4: bar 4..6, space 7..15,
  // bar 16..18, space 19..21.
  TBarcode bc;
  bc.Typ = bcCode39;
  bc.MinLineWidth = 3;
  bc.BigLineRatio = 3.0;
  bc.Height = 200;
  bc.LayoutTyp = ltBarcode;
  // Almost black, yet different from clBlack under the exact match, so spaces can be told from
  // bars and from unpainted background.
  bc.Color = RGBColor(1, 2, 3);
  RgbBitmap bmp(400, 260);
  BitmapCanvas c(bmp);
  bc.DrawBarcode(c, 4, 20, "1");
  for (int y = 0; y < bmp.height; ++y) {
    const bool inside = y >= 20 && y <= 220;  // rows Top .. Top + Height
    // Columns 16 and 18 are the edges of the second bar, 15 and 19 the spaces touching it. A bar
    // one pixel too wide, too narrow or shifted fails here.
    EXPECT_EQ(IsColour(bmp, 16, y, clBlack), inside) << y;
    EXPECT_EQ(IsColour(bmp, 18, y, clBlack), inside) << y;
    EXPECT_EQ(IsColour(bmp, 15, y, bc.Color), inside) << y;
    EXPECT_EQ(IsColour(bmp, 19, y, bc.Color), inside) << y;
  }
  EXPECT_EQ(FootprintOf(bmp, clBlack).minX, 4);
}

// The barcode is taken by value, so whatever drawing stores in it stays out of the caller's
// object.
RgbBitmap Paint(TBarcode bc, int x, int y, const std::string& text, int w, int h, bool yUp) {
  RgbBitmap bmp(w, h);
  BitmapCanvas c(bmp);
  if (yUp) {
    YUpCanvas up(c);
    bc.DrawBarcode(up, x, y, text);
  } else {
    bc.DrawBarcode(c, x, y, text);
  }
  return bmp;
}

TEST(BarcodeOnImage, NegativeYOnAnUpwardSurfaceLooksLikePositiveYOnADownwardOne) {
  TBarcode bc;
  bc.Typ = bcCode128B;
  bc.MinLineWidth = 2;
  bc.Height = 50;
  bc.LayoutTyp = ltBarcode;
  bc.ColorBar = clNavy;
  const RgbBitmap down = Paint(bc, 7, 11, "Mirror", 200, 80, false);
  // To match, the symbol must run from y = -11 on to -61, which YUpCanvas turns into rows 11 to
  // 61.
  const RgbBitmap up = Paint(bc, 7, -11, "Mirror", 200, 80, true);
  EXPECT_EQ(up.pixels, down.pixels);
  const Footprint f = FootprintOf(down, clNavy);
  EXPECT_EQ(f.minY, 11);
  EXPECT_EQ(f.maxY, 61);
  EXPECT_EQ(f.minX, 7);
}

TEST(BarcodeOnImage, NinetyDegreesTurnsEveryPixel) {
  TBarcode bc;
  bc.Typ = bcCodeEAN128_Opt;
  bc.MinLineWidth = 2;
  bc.BigLineRatio = 2.5;
  bc.Height = 40;
  bc.LayoutTyp = ltBarcode;
  bc.ColorBar = clNavy;
  bc.Color = clYellow;
  const std::string text = "(10)AB12";
  const int width = bc.GetWidth(text);
  // The turned symbol grows upwards from T, so its top row is T - (width - 1) = 11, still on the
  // bitmap.
  const int L = 10, T = width + 10, side = width + 60;
  const RgbBitmap flat = Paint(bc, L, T, text, side, side + 60, false);
  bc.Winkel = 90.0;
  const RgbBitmap turned = Paint(bc, L, T, text, side, side + 60, false);
  // (u, v) of the flat symbol at (L + u, T + v) lies at (L + v, T - u).
  for (int u = 0; u < width; ++u)
    for (int v = 0; v <= bc.Height; ++v) {
      // For example, the flat pixel 3 right of and 5 below the origin must reappear 5 right of and
      // 3 above it.
      const std::uint8_t* a = flat.pixel(L + u, T + v);
      const std::uint8_t* b = turned.pixel(L + v, T - u);
      ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << u << "," << v;
    }
  // The rectangle compared is the whole flat symbol, bars and gaps and no
  // background, so the comparison above covered real bars.
  const Footprint bars = FootprintOf(flat, clNavy), gaps = FootprintOf(flat, clYellow);
  EXPECT_GT(bars.count, 0);
  EXPECT_GT(gaps.count, 0);
  // Rows 0 to Height are inclusive, hence 41 rows for a height of 40.
  EXPECT_EQ(bars.count + gaps.count, width * (bc.Height + 1));
  EXPECT_EQ(std::min(bars.minX, gaps.minX), L);
  EXPECT_EQ(std::max(bars.maxX, gaps.maxX), L + width - 1);
  EXPECT_EQ(std::min(bars.minY, gaps.minY), T);
  EXPECT_EQ(std::max(bars.maxY, gaps.maxY), T + bc.Height);
  // Nothing painted beyond the turned symbol.
  EXPECT_EQ(FootprintOf(turned, clNavy).count, bars.count);
  EXPECT_EQ(FootprintOf(turned, clYellow).count, gaps.count);
}

}  // namespace
}  // namespace dkx
