// Drawing geometry: element polygons, mirrored placement, rotation and the
// text line, recorded with exact coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "barcode/Barcode.h"
#include "support/RecordingCanvas.h"

namespace dkx {
namespace {

using test::DrawCall;
using test::RecordingCanvas;
using Kind = DrawCall::Kind;

// Corners in the order in which the polygons are recorded; the point lists are compared position
// by position, so another starting corner or direction would fail. Both ends are included: a bar
// of 3 units at 100 runs from 100 to 102.
std::vector<LogPoint> Rect(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}; }

// EAN-13 4006381333931 at MinLineWidth 3: the first element is a bar of one
// module (3 units), then a space of 3, a bar of 3 (the start guard "505"),
// then the digit 0 in set L "2605": a space of 9 units.
TBarcode Ean13(int minLineWidth = 3) {
  TBarcode bc;
  bc.Typ = bcCodeEAN13;
  bc.MinLineWidth = minLineWidth;
  return bc;
}
// Twelve digits and their check digit 1, so that it can be encoded without Checksum.
const std::string kEanText = "4006381333931";

TEST(BarcodeDrawing, ElementsArePolygonsInTheirOwnColour) {
  RecordingCanvas canvas;
  TBarcode bc = Ean13();
  bc.Color = RGBColor(250, 250, 200);
  bc.ColorBar = RGBColor(0, 0, 128);
  bc.LayoutTyp = ltBarcode;
  bc.DrawBarcode(canvas, 100, 40, kEanText);
  EXPECT_EQ(bc.Left, 100);
  EXPECT_EQ(bc.Top, 40);

  const auto polys = canvas.ofKind(Kind::Polygon);
  // 3 codes for the start guard, 6 x 4 for the left digits, 5 for the middle guard, 6 x 4 for the
  // right digits and 3 for the end guard make 59. Spaces are painted as polygons too, in Color.
  ASSERT_EQ(polys.size(), 59u);
  ASSERT_EQ(canvas.calls.size(), 59u) << "only polygons, no text with ltBarcode";
  EXPECT_EQ(polys[0].points, Rect(100, 40, 102, 240));  // bar, 3 units
  EXPECT_EQ(polys[1].points, Rect(103, 40, 105, 240));  // space
  EXPECT_EQ(polys[2].points, Rect(106, 40, 108, 240));  // bar
  EXPECT_EQ(polys[3].points, Rect(109, 40, 117, 240));  // space of 3 modules (9 units)
  EXPECT_EQ(polys[0].brush, (Brush{bc.ColorBar, BrushStyle::Solid}));
  EXPECT_EQ(polys[0].pen, (Pen{bc.ColorBar, 1}));
  EXPECT_EQ(polys[1].brush, (Brush{bc.Color, BrushStyle::Solid}));
  EXPECT_EQ(polys[1].pen, (Pen{bc.Color, 1}));
  // The symbol is 95 modules wide. The last one starts at 100 + 282 = 382 and ends at 384.
  EXPECT_EQ(polys.back().points, Rect(100 + 94 * 3, 40, 100 + 95 * 3 - 1, 240)) << "the last module";
}

TEST(BarcodeDrawing, ShortBarsStartAtTheTopLine) {
  RecordingCanvas canvas;
  TBarcode bc;
  bc.Typ = bcCodePostNet;
  bc.MinLineWidth = 2;
  bc.Height = 101;
  bc.LayoutTyp = ltBarcode;
  bc.DrawBarcode(canvas, 0, 10, "1");  // "51" "A1A1A15151" "5"
  const auto polys = canvas.ofKind(Kind::Polygon);
  // Two codes for the start, ten for the digit and one for the end.
  ASSERT_EQ(polys.size(), 13u);
  EXPECT_EQ(polys[0].points, Rect(0, 10, 1, 111)) << "full bar";
  // The first bar takes 2 units and the space after it 4 (MinLineWidth 2 at the default ratio
  // 2.0), so the third element starts at 6. The division drops the remainder of 202 / 5.
  EXPECT_EQ(polys[2].points, Rect(6, 10, 7, 10 + 40)) << "short bar: 101 * 2 div 5 = 40";
}

TEST(BarcodeDrawing, NegativeYMirrorsThePlacementAndTheTextLine) {
  RecordingCanvas canvas;
  TBarcode bc = Ean13();
  bc.DrawBarcode(canvas, 10, -100, kEanText);
  // Top keeps the distance without its sign; the mirroring shows only in the painted coordinates.
  EXPECT_EQ(bc.Top, 100);
  const auto polys = canvas.ofKind(Kind::Polygon);
  ASSERT_FALSE(polys.empty());
  EXPECT_EQ(polys[0].points, Rect(10, -100, 12, -300)) << "rows -100 to -(100 + Height)";
  const auto texts = canvas.ofKind(Kind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].x, 10);
  // One unit beyond the end of the bars at -300, on the side away from the origin.
  EXPECT_EQ(texts[0].y, -301);

  // The same object drawn again with a positive y: the mirroring of the call before must not
  // stick.
  RecordingCanvas up;
  bc.DrawBarcode(up, 10, 100, kEanText);
  EXPECT_EQ(up.ofKind(Kind::Polygon)[0].points, Rect(10, 100, 12, 300));
  EXPECT_EQ(up.ofKind(Kind::Text)[0].y, 301);
}

TEST(BarcodeDrawing, RotationTurnsEveryCornerAboutTheOrigin) {
  RecordingCanvas canvas;
  TBarcode bc = Ean13();
  bc.Winkel = 90.0;
  bc.DrawBarcode(canvas, 500, 600, kEanText);
  // Element 3 covers u from 9 to 17 and v from 0 to 200 before turning. Its first corner (9, 0)
  // therefore lands on (500, 591).
  const auto polys = canvas.ofKind(Kind::Polygon);
  ASSERT_EQ(polys.size(), 59u);
  // (u, v) goes to (Left + v, Top - u).
  EXPECT_EQ(polys[3].points, (std::vector<LogPoint>{{500, 600 - 9}, {700, 600 - 9}, {700, 600 - 17}, {500, 600 - 17}}));
  EXPECT_TRUE(canvas.ofKind(Kind::Text).empty()) << "a rotated symbol gets no text line";

  RecordingCanvas turned;
  bc.Winkel = 30.0;
  bc.DrawBarcode(turned, 0, 0, kEanText);
  // The second corner is the one at the left edge and full height, (9, 200), so both sine and
  // cosine enter each coordinate.
  const auto p = turned.ofKind(Kind::Polygon)[3].points;
  const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
  // corner (9, 200): round(9c + 200s) = round(107.79) = 108, round(-9s + 200c) = round(168.7) = 169
  EXPECT_EQ(p[1], (LogPoint{static_cast<int>(std::lround(9 * c + 200 * s)), static_cast<int>(std::lround(-9 * s + 200 * c))}));
  // The plain numbers hold the result even if the formula above were changed along with the
  // drawing.
  EXPECT_EQ(p[1], (LogPoint{108, 169}));
}

TEST(BarcodeDrawing, TextLineOnlyBelowFivePerCentOfADegree) {
  // The limit itself is outside: 0.04 keeps the text line and 0.05 loses it, with either sign.
  for (double winkel : {0.0, 0.04, -0.04, 0.05, -0.05, 1.0}) {
    RecordingCanvas canvas;
    TBarcode bc = Ean13();
    bc.Winkel = winkel;
    bc.DrawBarcode(canvas, 0, 0, kEanText);
    EXPECT_EQ(canvas.ofKind(Kind::Text).size(), std::fabs(winkel) < 0.05 ? 1u : 0u) << winkel;
  }
}

// Line and bars are checked apart. With csmModulo10 a text of twelve digits is shown with its
// check digit even when Checksum is off, while the bars then encode the twelve digits padded with
// a zero in front. A text of thirteen digits is shown as it is.
TEST(BarcodeDrawing, TextLineShowsTheMissingCheckDigit) {
  struct Row {
    bool checksum;
    TCheckSumMethod method;
    std::string text;
    std::string line;
    std::string barsAs;  // the text the bars encode
  } rows[] = {
      {true, csmModulo10, "400638133393", "  4006381333931", "4006381333931"},
      {false, csmNone, "400638133393", "  400638133393", "0400638133393"},
      {false, csmModulo10, "400638133393", "  4006381333931", "0400638133393"},
      {false, csmModulo10, "4006381333931", "  4006381333931", "4006381333931"},
  };
  for (const Row& r : rows) {
    RecordingCanvas canvas;
    TBarcode bc = Ean13(5);
    bc.Checksum = r.checksum;
    bc.CheckSumMethod = r.method;
    bc.DrawBarcode(canvas, 0, 0, r.text);
    EXPECT_EQ(canvas.allText(), r.line) << r.text;
    // Encodes barsAs without a checksum, so that equal Code strings mean equal bars.
    TBarcode plain = Ean13(5);
    plain.GetWidth(r.barsAs);
    EXPECT_EQ(bc.Code, plain.Code) << r.text;
  }
}

// The line is the type's name, two blanks and the data. A layout that leaves out one part keeps
// the blanks, hence "  (01)1234" and "EAN128-Opt  ".
TEST(BarcodeDrawing, TextLineLayouts) {
  struct Row {
    TBarcodeType typ;
    TBarcodeLayout layout;
    std::string text;
    std::string line;
  } rows[] = {
      {bcCodeEAN128_Opt, ltText, "(01)12|34", "  (01)1234"},  // FNC1 marks removed, brackets stay
      {bcCodeEAN128_Opt, ltCodeTyp, "12", "EAN128-Opt  "},
      {bcCode39, ltAlles, "AB", "Code39  AB"},
      {bcCodeCodabar, ltAlles, "1", "Codebar  1"},
      {bcCode128B, ltText, "x|y", "  xy"},
  };
  for (const Row& r : rows) {
    RecordingCanvas canvas;
    TBarcode bc;
    bc.Typ = r.typ;
    bc.LayoutTyp = r.layout;
    bc.MinLineWidth = 10;
    bc.FontHeight = 20;
    bc.DrawBarcode(canvas, 0, 0, r.text);
    EXPECT_EQ(canvas.allText(), r.line);
  }
}

// The symbol is 95 x MinLineWidth wide, and the data must fit into what the type's name leaves of
// it. Three quarters, rounded down, lead from 50 to 37 and would lead to 27 if the font were
// shrunk again.
TEST(BarcodeDrawing, FontShrinksOnceWhenTheTextIsWiderThanTheSymbol) {
  // The recording canvas measures 0.6 x height per character: 30 units at 50.
  struct Row {
    TBarcodeLayout layout;
    int minLineWidth;
    int fontHeight;
  } rows[] = {
      {ltAlles, 3, 37},  // width 285; "EAN13" = 150; data 13 x 30 = 390 > 135
      {ltText, 3, 37},   // 390 > 285
      {ltText, 1, 37},   // 390 > 95: still shrunk only once, not to 27
      {ltText, 5, 50},   // 390 < 475
      {ltAlles, 5, 37},  // 475 - 150 = 325 < 390
      {ltCodeTyp, 1, 37},  // no data part, but 95 - 150 < 0 still shrinks
      {ltCodeTyp, 2, 50},  // 190 - 150 >= 0
  };
  for (const Row& r : rows) {
    RecordingCanvas canvas;
    TBarcode bc = Ean13(r.minLineWidth);
    bc.LayoutTyp = r.layout;
    bc.DrawBarcode(canvas, 0, 0, kEanText);
    const auto texts = canvas.ofKind(Kind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].font.height, r.fontHeight) << r.layout << " " << r.minLineWidth;
    EXPECT_EQ(texts[0].pen.color, clBlack);
    EXPECT_EQ(texts[0].brush.color, clWhite);
  }
}

TEST(BarcodeDrawing, CanvasSettingsComeBackAlsoOnError) {
  // Values that differ from those the drawing sets itself, so that a setting left behind shows up
  // in the comparison.
  const LogFont font{"Arial", 77, 0, 700, true, false, false, clRed};
  const Pen pen{clGreen, 5};
  const Brush brush{clYellow, BrushStyle::Clear};
  // A new canvas for each case. Choosing font, pen and brush is not recorded as a call, so calls
  // stays empty until something is painted.
  auto fresh = [&] {
    RecordingCanvas c;
    c.setFont(font);
    c.setPen(pen);
    c.setBrush(brush);
    return c;
  };

  RecordingCanvas ok = fresh();
  TBarcode bc = Ean13();
  bc.DrawBarcode(ok, 0, 0, kEanText);
  EXPECT_EQ(ok.font(), font);
  EXPECT_EQ(ok.pen(), pen);
  EXPECT_EQ(ok.brush(), brush);

  // An encoding error: nothing is painted.
  RecordingCanvas bad = fresh();
  EXPECT_THROW(bc.DrawBarcode(bad, 0, 0, "40A2"), BarcodeError);
  EXPECT_TRUE(bad.calls.empty());
  EXPECT_EQ(bad.pen(), pen);

  // An error while painting (an angle no surface can turn by).
  RecordingCanvas mid = fresh();
  // The text encodes without error, so this failure comes later than the one above and tests the
  // way back out of the painting. bc keeps the angle, so any case added after this one must set
  // Winkel again.
  bc.Winkel = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(bc.DrawBarcode(mid, 0, 0, kEanText), BarcodeError);
  EXPECT_EQ(mid.font(), font);
  EXPECT_EQ(mid.pen(), pen);
  EXPECT_EQ(mid.brush(), brush);
}

}  // namespace
}  // namespace dkx
