/*
 * Checks colour blending, the darkness test, gradient fills, in-place bitmap blending and the
 * scheme constants against values worked out by hand. The table tests loop over literal cases,
 * while the painting tests draw into a small image and compare pixels inside and just outside the
 * painted area. The scheme is read only after the application helper has run.
 */
#include "controls/KorVCLColors.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ControlsTestApp.h"

namespace dkx {
namespace {

// The percentage p may lie outside 0 to 100, and the limit applies to the resulting channel, not
// to p: 200 moved by -100 percent towards 0 gives 400, stored as 255, where limiting p to 0 would
// leave 200.
struct BlendCase {
  TColor c1, c2;
  int p;
  TColor expected;
  const char* why;
};

TEST(KorVCLColorsTest, BlendColorTable) {
  // Hex literals hold blue in the high byte: 0xECCE94 is red 148, green 206, blue 236, and 10
  // percent towards black gives 133.2, 185.4 and 212.4 before rounding.
  const BlendCase cases[] = {
      {0xECCE94, clBlack, 10, RGBColor(133, 185, 212), "each channel loses 10 percent, rounded"},
      {0xECCE94, clYellow, 0, 0xECCE94, "0 percent keeps c1"},
      {0xECCE94, clYellow, 100, clYellow, "100 percent gives c2"},
      {RGBColor(5, 15, 25), clBlack, 50, RGBColor(3, 7, 13), "ties round to even: 2.5->2, 7.5->8, 12.5->12"},
      {clBtnFace, clBlack, 0, RGBColor(240, 240, 240), "system colour resolved through the table"},
      {RGBColor(100, 200, 0), clBlack, 200, RGBColor(0, 0, 0), "clamped at 0"},
      {RGBColor(200, 10, 0), RGBColor(0, 10, 0), -100, RGBColor(255, 10, 0), "clamped at 255"},
      {0x12ECCE94, clBlack, 0, 0xECCE94, "high byte of a plain colour is dropped"},
  };
  for (const BlendCase& c : cases) EXPECT_EQ(BlendColor(c.c1, c.c2, c.p), c.expected) << c.why;
}

TEST(KorVCLColorsTest, IsDarkColorTable) {
  const std::pair<TColor, bool> cases[] = {
      {0x000080, true},  {0x008080, false}, {0x808000, false}, {0x000000, true},
      {0xFFFFFF, false}, {0x7F7F7F, true},  {clBtnFace, false}, {clNavy, true},
  };
  for (const auto& [c, dark] : cases) EXPECT_EQ(IsDarkColor(c), dark) << std::hex << c;
}

QImage Canvas(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  // A new QImage has uninitialised pixels, so this fill gives untouched ones a known colour to
  // compare with.
  img.fill(QColor(1, 2, 3));
  return img;
}

TEST(KorVCLColorsTest, FillGradientVRowsInclusiveRightExclusive) {
  QImage img = Canvas(6, 14);
  {
    QPainter p(&img);
    // Eleven rows, 2 to 12, share ten steps, so both end colours appear exactly; only columns 1 to
    // 3 are painted.
    FillGradientV(p, TRect{1, 2, 4, 12}, RGBColor(0, 100, 255), RGBColor(255, 100, 0));
  }
  // Row k of 10 steps: round(k * 255 / 10) rising, round(k * -255 / 10 + 255)
  // falling; halves round to even, so the falling channel mirrors the rising.
  const int red[] = {0, 26, 51, 76, 102, 128, 153, 178, 204, 230, 255};
  for (int k = 0; k <= 10; ++k) {
    EXPECT_EQ(img.pixelColor(1, 2 + k), QColor(red[k], 100, red[10 - k])) << "row " << k;
    EXPECT_EQ(img.pixelColor(3, 2 + k), img.pixelColor(1, 2 + k));
    EXPECT_EQ(img.pixelColor(4, 2 + k), QColor(1, 2, 3)) << "Right is exclusive";
    EXPECT_EQ(img.pixelColor(0, 2 + k), QColor(1, 2, 3));
  }
  EXPECT_EQ(img.pixelColor(1, 1), QColor(1, 2, 3));
  EXPECT_EQ(img.pixelColor(1, 13), QColor(1, 2, 3));
}

TEST(KorVCLColorsTest, FillGradientVSingleRowAndEmpty) {
  QImage img = Canvas(4, 4);
  {
    QPainter p(&img);
    // Top equal to Bottom means zero steps but still one row, in the first colour.
    FillGradientV(p, TRect{0, 1, 4, 1}, RGBColor(10, 20, 30), RGBColor(200, 200, 200));
    FillGradientV(p, TRect{0, 3, 4, 2}, clWhite, clWhite);
  }
  EXPECT_EQ(img.pixelColor(2, 1), QColor(10, 20, 30));
  EXPECT_EQ(img.pixelColor(2, 2), QColor(1, 2, 3));
  EXPECT_EQ(img.pixelColor(2, 3), QColor(1, 2, 3));
}

TEST(KorVCLColorsTest, BlendBitmapMovesEveryPixel) {
  QImage img(2, 1, QImage::Format_RGB32);
  img.setPixelColor(0, 0, QColor(0, 100, 200));
  img.setPixelColor(1, 0, QColor(255, 255, 255));
  BlendBitmap(img, clWhite, 50);
  EXPECT_EQ(img.pixelColor(0, 0), QColor(128, 178, 228));  // 127.5 -> 128, 77.5 -> 78, 27.5 -> 28
  EXPECT_EQ(img.pixelColor(1, 0), QColor(255, 255, 255));
  // Starts from the already blended pixels; 100 percent must leave nothing of them.
  BlendBitmap(img, clRed, 100);
  EXPECT_EQ(img.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(1, 0), QColor(255, 0, 0));
}

TEST(KorVCLColorsTest, SchemeValues) {
  test::ControlsApp();
  const TKorVCLScheme& s = KorVCLScheme();
  EXPECT_EQ(s.ButtonFaceColor, RGBColor(148, 206, 236));
  EXPECT_EQ(s.ButtonHoverColor, RGBColor(255, 255, 0));
  EXPECT_EQ(s.LabelTextColorAlt, RGBColor(1, 186, 112));
  EXPECT_EQ(s.ButtonFontSize, 12);
  EXPECT_EQ(s.BoldThreshold, 1050);
}

}  // namespace
}  // namespace dkx
