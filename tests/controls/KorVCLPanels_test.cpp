#include "controls/KorVCLPanels.h"

#include <gtest/gtest.h>

#include "ControlsTestApp.h"

namespace dkx {
namespace {

TEST(GradientBandsTest, WhiteToBlackOverThirtyPixels) {
  const auto bands = GradientBands(clWhite, clBlack, 30);
  // D = 25500 >= 3000: k = 1, m = 30, 31 bands, the last one empty.
  ASSERT_EQ(bands.size(), 31u);
  for (int i = 0; i <= 30; ++i) {
    EXPECT_EQ(bands[i].Start, i);
    EXPECT_EQ(bands[i].Length, i == 30 ? 0 : 1);
    const int v = 255 - (850 * i) / 100;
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
  // d = -300 over m = 7 bands: (-300 div 7) = -42, (-42 * i) div 100.
  const auto bands = GradientBands(RGBColor(0, 0, 10), RGBColor(0, 0, 7), 7);
  ASSERT_FALSE(bands.empty());
  const int m = static_cast<int>(bands.size()) - 1;
  for (int i = 0; i <= m; ++i) EXPECT_EQ(BlueOf(bands[i].Color), ((-300 / m) * i) / 100 + 10);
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
  for (int y = 0; y < 30; ++y) EXPECT_EQ(img.pixelColor(7, y), Grey(255 - (850 * y) / 100)) << "part 1 row " << y;
  for (int y = 30; y < 40; ++y) EXPECT_EQ(img.pixelColor(7, y), Grey(0)) << "stripe row " << y;
  for (int y = 40; y < 100; ++y)
    EXPECT_EQ(img.pixelColor(7, y), Grey((25500 / 60 * (y - 40)) / 100)) << "part 2 row " << y;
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
  EXPECT_EQ(img.pixelColor(1 + 10, 5), Grey(255 - 85));
  EXPECT_EQ(img.pixelColor(1 + 35, 5), Grey(0)) << "stripe";
  EXPECT_EQ(img.pixelColor(1 + 99, 5), Grey((25500 / 60 * 59) / 100));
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
  for (int y = 0; y < 50; ++y) EXPECT_EQ(img.pixelColor(3, y), Grey((25500 / 50 * y) / 100)) << y;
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
