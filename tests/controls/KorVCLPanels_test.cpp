#include "controls/KorVCLPanels.h"

#include <gtest/gtest.h>

#include "ControlsTestApp.h"

namespace dkx {
namespace {

// Worked grey levels, one per band (and, with bands one pixel long, one per
// row), each from a start value s and a difference d = (end - start) x 100
// over m bands: ((d div m) x i) div 100 + s, divisions toward zero.
// White to black over 30 bands: d div m = -850; band 1 gives -8 -> 247,
// band 15 -127 -> 128, band 29 -246 -> 9, band 30 (empty) -255 -> 0.
const int kWhiteToBlack30[31] = {255, 247, 238, 230, 221, 213, 204, 196, 187, 179, 170, 162, 153, 145, 136, 128,
                                 119, 111, 102, 94,  85,  77,  68,  60,  51,  43,  34,  26,  17,  9,   0};
// Black to white over 60 bands: d div m = 425; band 1 gives 4, band 4 17,
// band 59 250 (25075 div 100).
const int kBlackToWhite60[60] = {0,   4,   8,   12,  17,  21,  25,  29,  34,  38,  42,  46,  51,  55,  59,
                                 63,  68,  72,  76,  80,  85,  89,  93,  97,  102, 106, 110, 114, 119, 123,
                                 127, 131, 136, 140, 144, 148, 153, 157, 161, 165, 170, 174, 178, 182, 187,
                                 191, 195, 199, 204, 208, 212, 216, 221, 225, 229, 233, 238, 242, 246, 250};
// Black to white over 50 bands: d div m = 510; band 1 gives 5, band 10 51,
// band 49 249 (24990 div 100).
const int kBlackToWhite50[50] = {0,   5,   10,  15,  20,  25,  30,  35,  40,  45,  51,  56,  61,  66,  71,  76,  81,
                                 86,  91,  96,  102, 107, 112, 117, 122, 127, 132, 137, 142, 147, 153, 158, 163, 168,
                                 173, 178, 183, 188, 193, 198, 204, 209, 214, 219, 224, 229, 234, 239, 244, 249};

TEST(GradientBandsTest, WhiteToBlackOverThirtyPixels) {
  const auto bands = GradientBands(clWhite, clBlack, 30);
  // D = 25500 >= 3000: k = 1, m = 30, 31 bands, the last one empty.
  ASSERT_EQ(bands.size(), 31u);
  for (int i = 0; i <= 30; ++i) {
    EXPECT_EQ(bands[i].Start, i);
    EXPECT_EQ(bands[i].Length, i == 30 ? 0 : 1);
    const int v = kWhiteToBlack30[i];
    EXPECT_EQ(bands[i].Color, RGBColor(v, v, v)) << "band " << i;
  }
}

TEST(GradientBandsTest, SmallDifferenceGivesWideBands) {
  // Two steps in green over 10 pixels: k = (2 + 9) * 100 div 200 = 5, m = 2.
  const auto bands = GradientBands(RGBColor(10, 50, 90), RGBColor(10, 52, 90), 10);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0].Start, 0);
  EXPECT_EQ(bands[0].Length, 5);
  EXPECT_EQ(bands[0].Color, RGBColor(10, 50, 90));
  EXPECT_EQ(bands[1].Start, 5);
  EXPECT_EQ(bands[1].Length, 5);
  EXPECT_EQ(bands[1].Color, RGBColor(10, 51, 90));
  EXPECT_EQ(bands[2].Start, 10);
  EXPECT_EQ(bands[2].Length, 0);
}

TEST(GradientBandsTest, NothingForEqualColoursOrNoLength) {
  EXPECT_TRUE(GradientBands(clRed, clRed, 10).empty());
  EXPECT_TRUE(GradientBands(clBtnFace, RGBColor(240, 240, 240), 10).empty()) << "equal after resolving";
  EXPECT_TRUE(GradientBands(clRed, clWhite, 0).empty());
  EXPECT_TRUE(GradientBands(clRed, clWhite, -3).empty());
}

TEST(GradientBandsTest, FallingChannelTruncatesTowardZero) {
  // Blue 10 to 7 over 7 pixels: d = -300, D = 300 < 700, so
  // k = (3 + 7 - 1) x 100 div 300 = 3 and m = 7 div 3 = 2. Band 1:
  // (-150 x 1) div 100 = -1 toward zero (not -2) -> 9; band 2: -3 -> 7.
  const auto bands = GradientBands(RGBColor(0, 0, 10), RGBColor(0, 0, 7), 7);
  ASSERT_EQ(bands.size(), 3u);
  const int start[] = {0, 3, 6}, length[] = {3, 3, 1}, blue[] = {10, 9, 7};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bands[i].Start, start[i]) << i;
    EXPECT_EQ(bands[i].Length, length[i]) << i;
    EXPECT_EQ(bands[i].Color, RGBColor(0, 0, blue[i])) << i;
  }
}

class KorPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ControlsApp(); }
};

QColor Grey(int v) { return QColor(v, v, v); }

TEST_F(KorPanelTest, HundredPixelPanelBands) {
  TKorPanel panel;
  panel.resize(20, 100);
  panel.SetBevelOuter(bvNone);
  panel.SetHorizontal(true);
  panel.SetCol2Ratio(35);
  panel.SetCol2Width(10);
  panel.SetColorTop(clWhite);
  panel.SetColor(clBlack);
  panel.SetColorBottom(clWhite);
  const QImage img = panel.RenderFace();
  // Part 1 rows 0-29 (edge 35 - 5 = 30), the black stripe rows 30-39, part 2
  // from edge 35 + 5 = 40 over 60 rows.
  for (int y = 0; y < 30; ++y) EXPECT_EQ(img.pixelColor(7, y), Grey(kWhiteToBlack30[y])) << "part 1 row " << y;
  for (int y = 30; y < 40; ++y) EXPECT_EQ(img.pixelColor(7, y), Grey(0)) << "stripe row " << y;
  for (int y = 40; y < 100; ++y) EXPECT_EQ(img.pixelColor(7, y), Grey(kBlackToWhite60[y - 40])) << "part 2 row " << y;
  for (int x = 0; x < 20; ++x) {
    EXPECT_EQ(img.pixelColor(x, 10), img.pixelColor(7, 10)) << "bands run across the whole width";
    EXPECT_EQ(img.pixelColor(x, 99), img.pixelColor(7, 99));
  }
}

TEST_F(KorPanelTest, VerticalBandsWithBevel) {
  TKorPanel panel;
  panel.resize(102, 12);
  panel.SetHorizontal(false);  // colours change from left to right
  panel.SetCol2Ratio(35);
  panel.SetCol2Width(10);
  panel.SetColorTop(clWhite);
  panel.SetColor(clBlack);
  panel.SetColorBottom(clWhite);
  const QImage img = panel.RenderFace();
  // The raised bevel of width 1 frames an area of 100 x 10 from (1, 1).
  EXPECT_EQ(img.pixelColor(0, 5), QColor(255, 255, 255)) << "bevel highlight";
  EXPECT_EQ(img.pixelColor(101, 5), QColor(160, 160, 160)) << "bevel shadow";
  EXPECT_EQ(img.pixelColor(1, 5), Grey(255));
  EXPECT_EQ(img.pixelColor(1 + 10, 5), Grey(170)) << "part 1 band 10: 255 - 8500 div 100";
  EXPECT_EQ(img.pixelColor(1 + 35, 5), Grey(0)) << "stripe";
  EXPECT_EQ(img.pixelColor(1 + 40, 5), Grey(0)) << "part 2 band 0";
  EXPECT_EQ(img.pixelColor(1 + 99, 5), Grey(250)) << "part 2 band 59: 425 x 59 div 100";
  EXPECT_EQ(img.pixelColor(1 + 10, 1), img.pixelColor(1 + 10, 10));
}

TEST_F(KorPanelTest, SingleGradientWhenTopHasNoColour) {
  TKorPanel panel;
  panel.resize(10, 50);
  panel.SetBevelOuter(bvNone);
  panel.SetColor(clBlack);
  panel.SetColorTop(clNone);
  panel.SetColorBottom(clWhite);
  const QImage img = panel.RenderFace();
  // The bottom colour moved to the top for good; one part from Color over the
  // whole height: D = 25500 >= 5000, k = 1, m = 50.
  EXPECT_EQ(panel.ColorTop(), clWhite);
  EXPECT_EQ(panel.ColorBottom(), clNone);
  for (int y = 0; y < 50; ++y) EXPECT_EQ(img.pixelColor(3, y), Grey(kBlackToWhite50[y])) << y;
}

TEST_F(KorPanelTest, NoGradientWithoutColours) {
  TKorPanel panel;
  panel.resize(10, 20);
  panel.SetBevelOuter(bvNone);
  panel.SetColor(RGBColor(10, 20, 30));
  panel.SetColorTop(clNone);
  panel.SetColorBottom(clNone);
  const QImage img = panel.RenderFace();
  for (int y = 0; y < 20; ++y) EXPECT_EQ(img.pixelColor(5, y), QColor(10, 20, 30));
}

TEST_F(KorPanelTest, PropertyLimits) {
  TKorPanel panel;
  EXPECT_EQ(panel.Color(), clInfoBk);
  EXPECT_EQ(panel.ColorTop(), RGBColor(255, 193, 255));
  EXPECT_EQ(panel.ColorBottom(), RGBColor(176, 255, 255));
  EXPECT_EQ(panel.Col2Ratio(), 35);
  EXPECT_EQ(panel.Col2Width(), panel.height() / 10);
  panel.SetCol2Ratio(150);
  EXPECT_EQ(panel.Col2Ratio(), 98);
  panel.SetCol2Ratio(0);
  EXPECT_EQ(panel.Col2Ratio(), 2);
  panel.resize(50, 100);
  panel.SetCol2Width(0);
  EXPECT_EQ(panel.Col2Width(), 1);
  panel.SetCol2Width(500);
  EXPECT_EQ(panel.Col2Width(), 96);
  panel.SetHorizontal(false);
  panel.SetCol2Width(60);
  EXPECT_EQ(panel.Col2Width(), 46) << "limited by the width when the bands are vertical";
}

}  // namespace
}  // namespace dkx
