/*
 * Checks which font and text colour a label has when created and after Loaded, for different
 * screen widths and colour styles. The screen width goes into shared scheme state through
 * InitKorVCLColors, so the fixture sets it back after each test.
 */
#include "controls/KorVCLLabels.h"

#include <gtest/gtest.h>

#include "ControlsTestApp.h"

namespace dkx {
namespace {

class KorLabelTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ControlsApp(); }
  void TearDown() override { InitKorVCLColors(1280, 1024); }
};

TEST_F(KorLabelTest, CreatedWithSchemeFont) {
  TKorLabel label;
  EXPECT_EQ(label.height(), 24);
  EXPECT_TRUE(label.Transparent());
  EXPECT_EQ(label.ColorStyle(), csKorVCL);
  EXPECT_EQ(label.font().family(), QStringLiteral("Arial"));
  EXPECT_EQ(label.font().pointSize(), 16);
  EXPECT_FALSE(label.font().bold());
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

TEST_F(KorLabelTest, LoadedOnSmallAndLargeScreens) {
  struct Case {
    int screenWidth;
    TKorVCLColorStyle style;
    QColor colour;
    bool bold;
  };
  const Case cases[] = {
      {800, csKorVCLAlt, QColor(1, 186, 112), true},
      {1049, csKorVCL, QColor(0, 0, 0), true},
      {1050, csKorVCL, QColor(0, 0, 0), false},
      {1280, csKorVCLAlt, QColor(1, 186, 112), false},
  };
  for (const Case& c : cases) {
    // The width is set before the label exists, so construction and Loaded see the same scheme;
    // bold applies below 1050, hence the 1049 and 1050 pair.
    InitKorVCLColors(c.screenWidth, 600);
    TKorLabel label;
    // A deliberately wrong font shows that Loaded itself restores family, size and slant, not just
    // the constructor.
    QFont odd("Courier");
    odd.setItalic(true);
    label.setFont(odd);
    label.SetColorStyle(c.style);
    label.Loaded();
    EXPECT_EQ(label.palette().color(QPalette::WindowText), c.colour) << c.screenWidth;
    EXPECT_EQ(label.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(label.font().pointSize(), 16);
    EXPECT_FALSE(label.font().italic());
    EXPECT_EQ(label.font().bold(), c.bold) << c.screenWidth;
  }
}

TEST_F(KorLabelTest, UserDefinedKeepsItsFont) {
  // At this width the scheme styles turn bold, so a font that stays regular shows that Loaded left
  // it alone.
  InitKorVCLColors(800, 600);
  TKorLabel label;
  label.SetColorStyle(csUserDefined);
  label.SetFontColor(clYellow);
  QFont f("Arial");
  f.setPixelSize(24);
  label.setFont(f);
  label.Loaded();
  EXPECT_EQ(label.font().pixelSize(), 24);
  EXPECT_FALSE(label.font().bold());
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 255, 0));
}

}  // namespace
}  // namespace dkx
