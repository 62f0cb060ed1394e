/*
 * Draws shapes, text and bitmaps through a QtCanvas onto in-memory images and judges them by pixel
 * colours and by the bounding box of what was painted; fonts are also judged by measured widths.
 * At the page's resolution a printer unit is one pixel, so expected positions can be read straight
 * from the drawing calls. Two tests run the same drawing through both mappings, printer (y grows
 * upwards, so the page lies at negative y) and preview (y grows downwards), and expect it in the
 * same place. Painting happens in an inner block, so that canvas and painter are gone before
 * pixels are read.
 */
#include "platform/qt/QtCanvas.h"
#include "support/GuiTestApp.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace dkx {
namespace {

using test::EnsureGuiApp;

// A white page with 254 dots per inch: one device pixel per 0.1 mm.
QImage WhitePage(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.setDotsPerMeterX(10000);
  img.setDotsPerMeterY(10000);
  // A new QImage holds uninitialised pixels, so without the fill the box searches would find
  // noise.
  img.fill(Qt::white);
  return img;
}

bool Dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

// Bounding box of the pixels that fit the test.
template <typename Pred>
QRect BoxOf(const QImage& img, Pred pred) {
  // Starts null and grows by union with each hit; with no hit it stays empty, which callers can
  // test.
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (pred(img, x, y)) box |= QRect(x, y, 1, 1);
  return box;
}
QRect DarkBox(const QImage& img) { return BoxOf(img, Dark); }
QRect PaintedBox(const QImage& img) {
  // Stricter than Dark: the faintest tint counts, so a pale edge outside the expected rectangle
  // widens the box.
  return BoxOf(img, [](const QImage& i, int x, int y) { return i.pixel(x, y) != qRgb(255, 255, 255); });
}

class QtCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGuiApp(); }
};

TEST(Cp1252ToQString, HighHalf) {
  // The literal is split before A because a hex escape takes every hex digit that follows, and A
  // is one. Byte 81 has no cp1252 character and is expected as the control code U+0081.
  const QString s = Cp1252ToQString("\x80\xE4\x97\xDF\x81" "A");
  EXPECT_EQ(s, QString::fromUtf8("\u20AC\u00E4\u2014\u00DF\u0081A"));
}

TEST_F(QtCanvasTest, PrinterPageMapsYUpwardsFromTheTopLeft) {
  QImage img = WhitePage(100, 100);
  {
    QPainter p(&img);
    QtCanvas c = QtCanvas::ForPrinterPage(p);
    EXPECT_DOUBLE_EQ(c.pixelsPerUnit(), 1.0);
    c.setBrush(Brush{RGBColor(255, 0, 0), BrushStyle::Solid});
    c.fillRect(LogRect{10, -20, 30, -40});  // 1 mm .. 3 mm right, 2 mm .. 4 mm down
  }
  EXPECT_EQ(img.pixelColor(20, 30), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(20, 10), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(5, 30), QColor(Qt::white));
  // The right and bottom edges of fillRect are exclusive: x 10 to 30 paints columns 10 to 29, 20
  // pixels.
  EXPECT_EQ(PaintedBox(img), QRect(10, 20, 20, 20));
}

TEST_F(QtCanvasTest, PreviewIsIsotropicWithOrigin) {
  QImage img = WhitePage(100, 100);
  {
    QPainter p(&img);
    QtCanvas c = QtCanvas::ForPreview(p, 0.5, QPointF(10, 10));
    c.setBrush(Brush{clBlack, BrushStyle::Solid});
    c.fillRect(LogRect{0, 0, 40, 20});  // 20 x 10 pixels at (10, 10)
    c.setBrush(Brush{clBlack, BrushStyle::Clear});
    // At scale 0.5 with origin 10 this would cover 60 to 85, inside the image, so a wrong fill
    // would enlarge the box checked below.
    c.fillRect(LogRect{100, 100, 150, 150});  // a clear brush fills nothing
  }
  EXPECT_EQ(DarkBox(img), QRect(10, 10, 20, 10));
}

TEST_F(QtCanvasTest, TextStandsUprightInsideItsCell) {
  for (bool printer : {true, false}) {
    SCOPED_TRACE(printer ? "printer" : "preview");
    QImage img = WhitePage(300, 300);
    {
      QPainter p(&img);
      QtCanvas c = printer ? QtCanvas::ForPrinterPage(p) : QtCanvas::ForPreview(p, 1.0, QPointF(0, 0));
      LogFont f;
      f.height = 120;
      f.weight = 700;
      c.setFont(f);
      c.setBrush(Brush{clWhite, BrushStyle::Clear});
      c.textOut(100, printer ? -100 : 100, "T");
    }
    const QRect box = DarkBox(img);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_GE(box.left(), 100);
    EXPECT_GE(box.top(), 100);
    // The cell reaches from 100 to 100 + 120 = 220.
    EXPECT_LE(box.bottom(), 220);
    // Upright: the bar of the T is at the top, so the top row is wider.
    int topRow = 0, bottomRow = 0;
    // Rows two pixels inside the box are counted, to keep clear of soft glyph edges. An
    // upside-down T would have its bar in the lower row.
    for (int x = box.left(); x <= box.right(); ++x) {
      topRow += Dark(img, x, box.top() + 2);
      bottomRow += Dark(img, x, box.bottom() - 2);
    }
    EXPECT_GT(topRow, 2 * bottomRow);
  }
}

TEST_F(QtCanvasTest, FontResolvesToCourierMetrics) {
  QImage img = WhitePage(10, 10);
  QPainter p(&img);
  QtCanvas c = QtCanvas::ForPreview(p, 1.0, QPointF(0, 0));
  LogFont f;  // "Courier New", cell 46, natural width
  c.setFont(f);
  EXPECT_TRUE(QFontInfo(c.qtFont()).fixedPitch());
  EXPECT_EQ(QFontInfo(c.qtFont()).family(), "Liberation Mono");
  // natural advance 0.6 em with the em at 46 / 1.133
  EXPECT_NEAR(c.textWidth("AAAAAAAAAA"), 244, 6);
  // Ten characters at 24 give 240, whatever the natural advance would be.
  f.width = 24;  // stretched to the GDI character width
  c.setFont(f);
  EXPECT_NEAR(c.textWidth("AAAAAAAAAA"), 240, 2);
  f.height = 120;
  // Width 0 asks for the natural width again: 120 / 1.133 * 0.6 is about 64.
  f.width = 0;
  c.setFont(f);
  EXPECT_NEAR(c.textWidth("A"), 64, 1);
}

TEST_F(QtCanvasTest, CharacterWidthStretchesTheGlyphs) {
  auto inkWidth = [](int width) {
    QImage img = WhitePage(700, 100);
    {
      QPainter p(&img);
      QtCanvas c = QtCanvas::ForPreview(p, 1.0, QPointF(0, 0));
      LogFont f;
      f.height = 46;
      f.width = width;
      c.setFont(f);
      c.setBrush(Brush{clWhite, BrushStyle::Clear});
      c.textOut(10, 10, "MMMMMMMMMM");  // one call, the font's own advance
    }
    return DarkBox(img).width();
  };
  const int narrow = inkWidth(15), wide = inkWidth(52);
  // The ink is measured in whole pixels, so the ratio meets 52 / 15, about 3.47, only roughly.
  EXPECT_NEAR(wide / static_cast<double>(narrow), 52.0 / 15.0, 0.35);
}

TEST_F(QtCanvasTest, StretchedBitmapInBothMappings) {
  RgbBitmap bmp(2, 2);
  const std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  // Row by row: index 2 is column 0, row 1, so blue belongs at the lower left. A flipped mapping
  // would swap it with red.
  for (int i = 0; i < 4; ++i) std::copy(colours[i], colours[i] + 3, bmp.pixel(i % 2, i / 2));
  for (bool printer : {true, false}) {
    SCOPED_TRACE(printer ? "printer" : "preview");
    QImage img = WhitePage(100, 100);
    {
      QPainter p(&img);
      QtCanvas c = printer ? QtCanvas::ForPrinterPage(p) : QtCanvas::ForPreview(p, 1.0, QPointF(0, 0));
      // 2 x 2 pixels into 10..29 (right and bottom inclusive)
      c.stretchDraw(printer ? LogRect{10, -10, 29, -29} : LogRect{10, 10, 29, 29}, bmp);
      // Positive y is off the printer page, so only the preview pass could show a stray mark here.
      c.stretchDraw(LogRect{50, 50, 60, 60}, RgbBitmap());  // empty: nothing
    }
    EXPECT_EQ(img.pixelColor(15, 15), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(25, 15), QColor(0, 255, 0));
    EXPECT_EQ(img.pixelColor(15, 25), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(25, 25), QColor(0, 0, 0));
    EXPECT_EQ(PaintedBox(img), QRect(10, 10, 20, 20));
  }
}

TEST_F(QtCanvasTest, PolygonFilledAndOutlined) {
  QImage img = WhitePage(100, 100);
  {
    QPainter p(&img);
    QtCanvas c = QtCanvas::ForPrinterPage(p);
    c.setBrush(Brush{clBlack, BrushStyle::Solid});
    c.setPen(Pen{clBlack, 1});
    c.polygon({{10, -10}, {10, -50}, {19, -50}, {19, -10}});  // a bar 10 units wide
  }
  const QRect box = DarkBox(img);
  // The outline paints the far edges too: columns 10 to 19 make 10, rows 10 to 50 make 41. One
  // pixel of slack allows for rasterisation.
  EXPECT_NEAR(box.left(), 10, 1);
  EXPECT_NEAR(box.width(), 10, 1);
  EXPECT_NEAR(box.top(), 10, 1);
  EXPECT_NEAR(box.height(), 41, 1);
}

}  // namespace
}  // namespace dkx
