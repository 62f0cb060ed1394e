#include "controls/KorVCLButtons.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QEnterEvent>
#include <QMenu>
#include <QTest>

#include <cmath>
#include <memory>

#include "ControlsTestApp.h"
#include "controls/KorVCLPanels.h"

namespace dkx {
namespace {

QColor Q(TColor c) { return ToQColor(c); }

TEST(ParseCaptionTest, Table) {
  struct Case {
    const char* caption;
    const char* drawn;
    int accel;
  };
  const Case cases[] = {
      {"&OK", "OK", 0},        {"Ab&c", "Abc", 2},   {"A&&B", "A&B", -1}, {"&&&x", "&x", 1},
      {"x&", "x&", -1},        {"a&&&&b", "a&b", -1}, {"Alle", "Alle", -1}, {"&&a&b", "&ab", 2},
      {"", "", -1},
  };
  for (const Case& c : cases) {
    const TCaptionParts p = ParseCaption(QString::fromUtf8(c.caption));
    EXPECT_EQ(p.Drawn, QString::fromUtf8(c.drawn)) << c.caption;
    EXPECT_EQ(p.AccelIndex, c.accel) << c.caption;
  }
}

class KorButtonTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ControlsApp(); }
};

TEST_F(KorButtonTest, StandardButtons) {
  struct Case {
    TBtnStandard kind;
    const char* caption;
    int glyphHeight;
  };
  const Case cases[] = {
      {sbOK, "&OK", 18},         {sbCancel, "&Abbrechen", 18}, {sbHelp, "&Hilfe", 18},
      {sbYes, "&Ja", 18},        {sbNo, "&Nein", 18},          {sbClose, "&Schließen", 18},
      {sbRetry, "Wiederholen", 18}, {sbIgnore, "Ignorieren", 18}, {sbAll, "Alle", 19},
  };
  for (const Case& c : cases) {
    TKorButton b;
    b.SetStdBtn(c.kind);
    EXPECT_EQ(b.Caption(), QString::fromUtf8(c.caption));
    EXPECT_EQ(b.ModalResult(), static_cast<int>(c.kind));
    EXPECT_EQ(b.NumGlyphs(), 2);
    EXPECT_EQ(b.Glyph().size(), QSize(36, c.glyphHeight)) << c.caption;
    // Normal and disabled image differ, and both show something besides the
    // transparent key colour.
    const QImage g = b.Glyph();
    EXPECT_NE(g.copy(0, 0, 18, c.glyphHeight), g.copy(18, 0, 18, c.glyphHeight));
    EXPECT_EQ(g.pixel(0, 0), qRgb(255, 0, 255));
  }
  TKorButton none;
  none.SetModalResult(7);
  none.SetStdBtn(sbNone);
  EXPECT_EQ(none.ModalResult(), 0);
}

TEST_F(KorButtonTest, DefaultsAndStdBtnReset) {
  TKorButton b;
  EXPECT_EQ(b.size(), QSize(100, 23));
  EXPECT_EQ(b.Color(), RGBColor(148, 206, 236));
  EXPECT_EQ(b.FontSize(), 12);
  EXPECT_TRUE(b.Default());
  EXPECT_TRUE(b.Fading());
  EXPECT_EQ(b.Layout(), blGlyCenterLeft);
  EXPECT_EQ(b.Adjustment(), taSized);
  b.SetStdBtn(sbOK);
  b.SetModalResult(1);
  EXPECT_EQ(b.StdBtn(), sbOK) << "same modal result keeps the standard kind";
  b.SetModalResult(3);
  EXPECT_EQ(b.StdBtn(), sbNone);
  b.SetStdBtn(sbYes);
  b.SetColorOutside(clRed);
  EXPECT_EQ(b.StdBtn(), sbNone);
  b.SetStdBtn(sbNo);
  b.SetGlyph(QImage(20, 10, QImage::Format_RGB32));
  EXPECT_EQ(b.StdBtn(), sbNone);
  EXPECT_EQ(b.NumGlyphs(), 2) << "width div height";
}

TEST_F(KorButtonTest, StyleWindowsAndBack) {
  TKorButton b;
  b.SetStyle(bsWindows);
  EXPECT_EQ(b.Color(), clBtnFace);
  EXPECT_EQ(b.ColorOutside(), clNone);
  EXPECT_EQ(b.ColorBorder(), clBtnShadow);
  EXPECT_FALSE(b.Fading());
  b.SetStyle(bsNormal);
  EXPECT_EQ(b.Color(), KorVCLScheme().ButtonFaceColor);
  EXPECT_TRUE(b.Fading());
}

// A 150 x 37 OK button as the message dialog makes it, on a plain window.
struct OkButton {
  QWidget window;
  TKorButton* b;
  OkButton() {
    window.resize(300, 100);
    b = new TKorButton(&window);
    b->SetStdBtn(sbOK);
    b->setGeometry(20, 20, 150, 37);
  }
};

// A face pixel right of the caption at row q + 1, where the lower gradient
// starts with the pure face colour.
constexpr int kFaceX = 135, kFaceY = 37 / 4 + 1;

TEST_F(KorButtonTest, NormalFaceAndCorners) {
  OkButton ok;
  const QImage face = ok.b->RenderFace();
  ASSERT_EQ(face.size(), QSize(150, 37));
  EXPECT_EQ(face.pixelColor(kFaceX, kFaceY), Q(0xECCE94));
  // The lower gradient runs from the face (row q + 1 = 10) to the shade, the
  // face blended half to white, at row 37: row 33 is step 23 of 27 (rows 35
  // and 36 belong to the frame). Face (148, 206, 236); shade per channel
  // c - round(50 x (c - 255) / 100): 148 + round(53.5) = 202, 206 + round(24.5)
  // = 230 (ties to even), 236 + round(9.5) = 246. Row 33: round(23 x 54 / 27
  // + 148) = 194, round(23 x 24 / 27 + 206) = round(226.44) = 226,
  // round(23 x 10 / 27 + 236) = round(244.52) = 245.
  EXPECT_EQ(face.pixelColor(kFaceX, 33), QColor(194, 226, 245));
  EXPECT_GT(face.pixelColor(kFaceX, 34).red(), face.pixelColor(kFaceX, 12).red()) << "lighter toward the bottom";
  EXPECT_EQ(face.pixelColor(75, 1).alpha(), 255);
  // The frame: the face colour 10 percent darker, three pixels wide:
  // 148 - round(14.8), 206 - round(20.6), 236 - round(23.6).
  EXPECT_EQ(face.pixelColor(75, 0), QColor(133, 185, 212));
  EXPECT_EQ(face.pixelColor(0, 18), QColor(133, 185, 212));
  // Outside the rounded corners the button is transparent.
  EXPECT_EQ(face.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(face.pixelColor(149, 36).alpha(), 0);
  EXPECT_EQ(face.pixelColor(75, 18).alpha(), 255);
}

TEST_F(KorButtonTest, OkCaptionUnderlinesTheO) {
  OkButton ok;
  const QImage face = ok.b->RenderFace();
  QFont f = ok.b->font();
  f.setPointSize(ok.b->PaintedFontSize());
  const QFontMetrics fm(f);
  EXPECT_EQ(ok.b->PaintedFontSize(), 12) << "OK fits without shrinking";
  // m = 150 div 16 = 9, glyph cell w = 18, centred: c = (W - (w + 2m + TW)) div 2.
  const int m = 9, w = 18, TW = fm.horizontalAdvance("OK");
  const int c = (150 - (w + 2 * m + TW)) / 2;
  const int tx = m + w + m + c, wO = fm.horizontalAdvance("O"), wK = fm.horizontalAdvance("K");
  const int ty = (37 - fm.height()) / 2;
  bool underlined = false;
  for (int y = ty + fm.ascent() + 1; y < ty + fm.height() + 1 && !underlined; ++y) {
    int underO = 0, underK = 0;
    for (int x = tx + 1; x < tx + wO - 1; ++x) underO += face.pixelColor(x, y) == QColor(0, 0, 0);
    for (int x = tx + wO + 1; x < tx + wO + wK - 1; ++x) underK += face.pixelColor(x, y) == QColor(0, 0, 0);
    underlined = underO >= wO - 2 && underK == 0;
  }
  EXPECT_TRUE(underlined) << "a black line under the O only";
  // The glyph sits left of the caption at m + c, 18 x 18, vertically centred.
  bool green = false;
  for (int y = (37 - 18) / 2; y < (37 - 18) / 2 + 18; ++y)
    for (int x = m + c; x < m + c + 18; ++x) green |= face.pixelColor(x, y) == QColor(0, 128, 0);
  EXPECT_TRUE(green) << "the OK glyph's check mark";
}

TEST_F(KorButtonTest, MarginFollowsWidth) {
  // A one-image glyph strip: key colour in the top-left pixel, blue elsewhere;
  // with blGlyLeft the glyph starts at the margin.
  QImage glyph(10, 10, QImage::Format_RGB32);
  glyph.fill(QColor(0, 0, 255));
  glyph.setPixelColor(0, 0, QColor(255, 0, 255));
  for (auto [width, margin] : {std::pair{60, 4}, std::pair{150, 9}, std::pair{40, 4}, std::pair{320, 20}}) {
    TKorButton b;
    b.resize(width, 30);
    b.SetGlyph(glyph);
    b.SetLayout(blGlyLeft);
    const QImage face = b.RenderFace();
    int first = -1;
    for (int x = 0; x < width && first < 0; ++x)
      if (face.pixelColor(x, 15) == QColor(0, 0, 255)) first = x;
    EXPECT_EQ(first, margin) << "width " << width;
  }
}

// A strip of n square images of 10 x 10, image i filled with colours[i]; the
// top-left pixel of each is the transparent key.
QImage Strip(const std::vector<QColor>& colours) {
  QImage img(10 * static_cast<int>(colours.size()), 10, QImage::Format_RGB32);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) img.setPixelColor(10 * static_cast<int>(i) + x, y, colours[i]);
    img.setPixelColor(10 * static_cast<int>(i), 0, QColor(255, 0, 255));
  }
  return img;
}

TEST_F(KorButtonTest, GlyphImagePerState) {
  QWidget window;
  auto* b = new TKorButton(&window);
  b->setGeometry(0, 0, 100, 30);
  b->SetLayout(blGlyLeft);
  const QColor normal(10, 20, 200), disabled(90, 90, 90), pressed(200, 20, 20), hover(20, 200, 20);
  b->SetGlyph(Strip({normal, disabled, pressed, hover}));
  ASSERT_EQ(b->NumGlyphs(), 4);
  window.show();
  // m = 100 div 16 = 6; the glyph's middle is at (6 + 5, (30 - 10) div 2 + 5).
  auto glyphPixel = [&] { return b->RenderFace().pixelColor(11, 15); };
  EXPECT_EQ(glyphPixel(), normal);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(b, &enter);
  EXPECT_EQ(glyphPixel(), hover);
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(50, 15));
  EXPECT_EQ(glyphPixel(), pressed) << "pressed wins over hover";
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(50, 15));
  b->setEnabled(false);
  EXPECT_EQ(glyphPixel(), disabled);
  // The transparent key shows the face, not fuchsia.
  EXPECT_NE(b->RenderFace().pixelColor(6, 10), QColor(255, 0, 255));
}

TEST_F(KorButtonTest, DisabledSingleGlyphIsBlendedTowardTheFace) {
  TKorButton b;
  b.resize(100, 30);
  b.SetLayout(blGlyLeft);
  b.SetGlyph(Strip({QColor(0, 0, 255)}));
  b.setEnabled(false);
  // The disabled face (143, 186, 209) (see DisabledFace); blue 70 percent
  // toward it: 0 + round(100.1), 0 + round(130.2), 255 - round(32.2).
  EXPECT_EQ(b.RenderFace().pixelColor(11, 15), QColor(100, 130, 223));
  EXPECT_EQ(b.Glyph().pixelColor(5, 5), QColor(0, 0, 255)) << "the glyph itself is kept";
}

TEST_F(KorButtonTest, PopupArrow) {
  OkButton ok;
  QMenu menu;
  menu.addAction(QStringLiteral("Eins"));
  ok.b->SetPopupMenu(&menu);
  const QImage face = ok.b->RenderFace();
  // a = min(10, 37 div 5) = 7, x0 = 150 - (9 + 7) = 134, y0 = (37 - 7) div 2 = 15;
  // the shade is light, so the arrow is the frame (133, 185, 212) darkened
  // by 20 percent: 133 - round(26.6), 185 - 37, 212 - round(42.4).
  const QColor arrow(106, 148, 170);
  EXPECT_EQ(face.pixelColor(134 + 3, 15 + 1), arrow);
  EXPECT_EQ(face.pixelColor(134 + 3, 15 + 5), arrow);
  EXPECT_NE(face.pixelColor(134, 15 + 5), arrow) << "the triangle narrows downward";
}

TEST_F(KorButtonTest, HoverAndFadingSteps) {
  OkButton ok;
  ok.window.show();
  TKorButton& b = *ok.b;
  int entered = 0, left = 0;
  b.OnMouseEnter = [&] { ++entered; };
  b.OnMouseExit = [&] { ++left; };
  QEnterEvent enter(QPointF(5, 5), QPointF(25, 25), QPointF(25, 25));
  QApplication::sendEvent(&b, &enter);
  EXPECT_TRUE(b.CursorOnBtn());
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(b.RenderFace().pixelColor(kFaceX, kFaceY), QColor(255, 255, 0)) << "hover face";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&b, &leave);
  EXPECT_EQ(left, 1);
  EXPECT_FALSE(b.CursorOnBtn());
  EXPECT_TRUE(b.FadingRunning());
  EXPECT_EQ(b.RenderFace().pixelColor(kFaceX, kFaceY), QColor(255, 255, 0)) << "no step before the first tick";
  // Step s shows the face (148, 206, 236) blended s x 10 percent toward the
  // hover colour (255, 255, 0): 148 + round(1.07 p), 206 + round(0.49 p),
  // 236 - round(2.36 p) for p = s x 10; at 50 percent 148 + round(53.5) =
  // 202 and 206 + round(24.5) = 230 (ties to even).
  const QColor fading[10] = {{148, 206, 236}, {159, 211, 212}, {169, 216, 189}, {180, 221, 165}, {191, 226, 142},
                             {202, 230, 118}, {212, 235, 94},  {223, 240, 71},  {234, 245, 47},  {244, 250, 24}};
  for (int s = 9; s >= 1; --s) {
    b.FadingTick();
    EXPECT_EQ(b.FadingSteps(), s);
    EXPECT_EQ(b.RenderFace().pixelColor(kFaceX, kFaceY), fading[s]) << s * 10 << " percent";
  }
  b.FadingTick();
  EXPECT_EQ(b.FadingSteps(), 0);
  EXPECT_FALSE(b.FadingRunning());
  EXPECT_EQ(b.RenderFace().pixelColor(kFaceX, kFaceY), Q(0xECCE94));
}

TEST_F(KorButtonTest, FadingRunsOnItsTimerInFiftyMsSteps) {
  OkButton ok;
  ok.window.show();
  QEnterEvent enter(QPointF(5, 5), QPointF(25, 25), QPointF(25, 25));
  QApplication::sendEvent(ok.b, &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(ok.b, &leave);
  EXPECT_TRUE(ok.b->FadingRunning());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !ok.b->FadingRunning(); }, 5000));
  EXPECT_EQ(ok.b->FadingSteps(), 0);
}

TEST_F(KorButtonTest, WithoutFadingLeaveRestoresAtOnce) {
  OkButton ok;
  ok.window.show();
  ok.b->SetFading(false);
  QEnterEvent enter(QPointF(5, 5), QPointF(25, 25), QPointF(25, 25));
  QApplication::sendEvent(ok.b, &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(ok.b, &leave);
  EXPECT_EQ(ok.b->FadingSteps(), 0);
  EXPECT_FALSE(ok.b->FadingRunning());
  EXPECT_EQ(ok.b->RenderFace().pixelColor(kFaceX, kFaceY), Q(0xECCE94));
}

TEST_F(KorButtonTest, DisabledFace) {
  OkButton ok;
  ok.b->setEnabled(false);
  const QImage face = ok.b->RenderFace();
  // 25 percent toward grey 128: 148 - 5, 206 - round(19.5) = 186 (ties to
  // even), 236 - 27.
  EXPECT_EQ(face.pixelColor(kFaceX, kFaceY), QColor(143, 186, 209));
  // Glyph image 1 (grey) instead of the green check mark.
  int grey = 0, green = 0;
  for (int y = 0; y < 37; ++y)
    for (int x = 0; x < 80; ++x) {
      grey += face.pixelColor(x, y) == QColor(128, 128, 128);
      green += face.pixelColor(x, y) == QColor(0, 128, 0);
    }
  EXPECT_GT(grey, 10);
  EXPECT_EQ(green, 0);
  // The caption: text colour blended toward the lighter frame, with a white
  // shadow one pixel down and right; no black underline.
  // The frame (133, 185, 212) 20 percent lighter is (157, 199, 221); black
  // 80 percent toward that: round(125.6), round(159.2), round(176.8).
  const QColor text(126, 159, 177);
  // Caption region: right of the glyph; the face itself has no near-white. The white shadow lies one pixel
  // down and right of the text, so its box is shifted against the text's.
  QRect textBox, whiteBox;
  int black = 0;
  for (int y = 0; y < 37; ++y)
    for (int x = 75; x < 130; ++x) {
      const QColor px = face.pixelColor(x, y);
      black += px == QColor(0, 0, 0);
      if (px.red() >= 235 && px.green() >= 235 && px.blue() >= 235) whiteBox |= QRect(x, y, 1, 1);
      if (std::abs(px.red() - text.red()) + std::abs(px.green() - text.green()) + std::abs(px.blue() - text.blue()) < 20)
        textBox |= QRect(x, y, 1, 1);
    }
  ASSERT_FALSE(textBox.isEmpty());
  ASSERT_FALSE(whiteBox.isEmpty());
  EXPECT_GE(whiteBox.left(), textBox.left());
  EXPECT_GE(whiteBox.top(), textBox.top());
  EXPECT_GT(whiteBox.right(), textBox.right());
  EXPECT_GT(whiteBox.bottom(), textBox.bottom());
  EXPECT_EQ(black, 0);
}

TEST_F(KorButtonTest, WindowsStyleIsFlatWithLightAndDarkEdges) {
  OkButton ok;
  ok.b->SetStyle(bsWindows);
  const QImage face = ok.b->RenderFace();
  const QColor faceColour(240, 240, 240);
  EXPECT_EQ(face.pixelColor(kFaceX, kFaceY), faceColour);
  EXPECT_EQ(face.pixelColor(kFaceX, 30), faceColour) << "no gradient";
  EXPECT_EQ(face.pixelColor(0, 0).alpha(), 255) << "no rounded corners";
  EXPECT_EQ(face.pixelColor(149, 36).alpha(), 255);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(face.pixelColor(i, 18).red(), 240) << "light left edge " << i;
    EXPECT_GT(face.pixelColor(75, i).red(), 240) << "light top edge " << i;
    EXPECT_LT(face.pixelColor(149 - i, 18).red(), 240) << "dark right edge " << i;
    EXPECT_LT(face.pixelColor(75, 36 - i).red(), 240) << "dark bottom edge " << i;
  }
}

TEST_F(KorButtonTest, CornersContinueAKorPanel) {
  TKorPanel panel;
  panel.resize(200, 80);
  panel.SetBevelOuter(bvNone);
  panel.SetColorTop(clNone);
  panel.SetColorBottom(clNone);
  panel.SetColor(RGBColor(10, 200, 30));
  auto* b = new TKorButton(&panel);
  b->setGeometry(20, 20, 150, 37);
  const QImage face = b->RenderFace();
  EXPECT_EQ(face.pixelColor(0, 0), QColor(10, 200, 30));
  EXPECT_EQ(face.pixelColor(149, 36), QColor(10, 200, 30));
  EXPECT_EQ(face.pixelColor(0, 0).alpha(), 255);
}

TEST_F(KorButtonTest, SizedCaptionShrinks) {
  TKorButton b;
  b.resize(60, 23);
  b.SetCaption(QStringLiteral("Ein ziemlich langer Text"));
  b.RenderFace();
  EXPECT_LT(b.PaintedFontSize(), 12);
  EXPECT_GE(b.PaintedFontSize(), 2);
  b.SetCaption(QString(200, QLatin1Char('W')));
  b.RenderFace();
  EXPECT_EQ(b.PaintedFontSize(), 2) << "the loop stops below size 3";
  b.SetAdjustment(taNone);
  b.RenderFace();
  EXPECT_EQ(b.PaintedFontSize(), 12);
  EXPECT_EQ(b.FontSize(), 12) << "the button's own font is untouched";
}

// ------------------------------------------------------------------ input

class KorButtonInputTest : public KorButtonTest {
 protected:
  void SetUp() override {
    KorButtonTest::SetUp();
    window = std::make_unique<QWidget>();
    window->resize(300, 100);
    b = new TKorButton(window.get());
    b->setGeometry(10, 10, 120, 30);
    other = new TKorButton(window.get());
    other->setGeometry(150, 10, 120, 30);
    b->OnClick = [this] { ++clicks; };
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    other->setFocus();
  }
  std::unique_ptr<QWidget> window;
  TKorButton* b = nullptr;
  TKorButton* other = nullptr;
  int clicks = 0;
};

TEST_F(KorButtonInputTest, AcceleratorFiresOnAltOnly) {
  b->SetCaption(QStringLiteral("Ab&c"));
  QTest::keyClick(other, Qt::Key_C);
  EXPECT_EQ(clicks, 0) << "C alone";
  QTest::keyClick(other, Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(clicks, 1) << "Alt+C";
  EXPECT_TRUE(b->BtnIsDown());
  b->setEnabled(false);
  EXPECT_FALSE(b->BtnIsDown()) << "an Enabled change clears the pressed flag";
  QTest::keyClick(other, Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(clicks, 1) << "disabled";
}

TEST_F(KorButtonInputTest, DoubledAmpersandIsNoAccelerator) {
  b->SetCaption(QStringLiteral("A&&B"));
  EXPECT_EQ(ParseCaption(b->Caption()).Drawn, QStringLiteral("A&B"));
  QTest::keyClick(other, Qt::Key_B, Qt::AltModifier);
  QTest::keyClick(other, Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(clicks, 0);
}

TEST_F(KorButtonInputTest, SpaceAndEnter) {
  b->setFocus();
  QTest::keyClick(b, Qt::Key_Space);
  EXPECT_EQ(clicks, 1);
  QTest::keyClick(b, Qt::Key_Return);
  EXPECT_EQ(clicks, 2);
  b->SetDefault(false);
  QTest::keyClick(b, Qt::Key_Return);
  EXPECT_EQ(clicks, 2) << "Enter only on a default button";
  QTest::keyClick(b, Qt::Key_X);
  EXPECT_EQ(clicks, 2);
}

TEST_F(KorButtonInputTest, MouseClickAndReleaseElsewhere) {
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(20, 15));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(b->BtnIsDown());
  EXPECT_TRUE(b->hasFocus()) << "a press takes the focus";
  QTest::mouseClick(b, Qt::RightButton, {}, QPoint(20, 15));
  EXPECT_EQ(clicks, 1) << "right button";
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(20, 15));
  EXPECT_EQ(clicks, 1) << "a release without a press";
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(20, 15));
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(500, 500));
  EXPECT_EQ(clicks, 2) << "a release anywhere once the press began on the button";
}

TEST_F(KorButtonInputTest, ModalResultClosesTheDialog) {
  QDialog dlg;
  auto* yes = new TKorButton(&dlg);
  yes->SetStdBtn(sbYes);
  dlg.show();
  yes->Click();
  EXPECT_EQ(dlg.result(), 4);
  EXPECT_FALSE(dlg.isVisible());
}

}  // namespace
}  // namespace dkx
