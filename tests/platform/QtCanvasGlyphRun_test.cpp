// Printer pages gather the renderer's one-character text calls into glyph
// runs: the page must look exactly as if every character had been drawn on
// its own, and the printed document must still carry the text.
#include "platform/qt/QtCanvas.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/GuiTestApp.h"

namespace dkx {
namespace {

using test::EnsureGuiApp;

// Two lines the way the canvas renderer draws them: one character per call
// at truncated positions of a fractional cell width, a font change inside
// the first line, a bitmap between the lines. With a solid (white) brush
// every call is drawn at once; with a clear brush characters are gathered.
void DrawJobLike(Canvas& c, BrushStyle style) {
  LogFont plain;
  plain.height = 42;
  plain.width = 15;  // condensed: the glyphs are stretched
  LogFont bold = plain;
  bold.weight = 700;
  c.setBrush(Brush{clWhite, style});
  const std::string line1 = "Gr\xFC\xDF" "e aus K\xF6ln 12,50";
  double x = 20;
  for (std::size_t i = 0; i < line1.size(); ++i) {
    c.setFont(i < 6 ? bold : plain);
    c.textOut(static_cast<int>(x), -30, std::string_view(&line1[i], 1));
    x += 254.0 / 17;
  }
  RgbBitmap bmp(4, 4, 0x00);
  c.stretchDraw(LogRect{400, -10, 403, -13}, bmp);  // black 4 x 4 square
  x = 20;
  c.setFont(plain);
  for (char ch : std::string("\xC4pfel \xD6l")) {
    c.textOut(static_cast<int>(x), -80, std::string_view(&ch, 1));
    x += 254.0 / 17;
  }
}

TEST(QtCanvasGlyphRun, GatheredCharactersLookLikeSingleOnes) {
  EnsureGuiApp();
  QImage single(500, 140, QImage::Format_RGB32), gathered(500, 140, QImage::Format_RGB32);
  for (QImage* img : {&single, &gathered}) {
    img->setDotsPerMeterX(10000);
    img->setDotsPerMeterY(10000);
    img->fill(Qt::white);
    QPainter p(img);
    QtCanvas c = QtCanvas::ForPrinterPage(p);
    DrawJobLike(c, img == &single ? BrushStyle::Solid : BrushStyle::Clear);
  }
  int dark = 0, differ = 0;
  for (int y = 0; y < single.height(); ++y)
    for (int x = 0; x < single.width(); ++x) {
      const int a = qGray(single.pixel(x, y)), b = qGray(gathered.pixel(x, y));
      dark += a < 128;
      differ += std::abs(a - b) > 64;
    }
  ASSERT_GT(dark, 300) << "both lines and the square were drawn";
  EXPECT_LE(differ, dark / 100) << "glyph runs keep every character where it was computed";
  // The bitmap drawn between the lines still lies on top of nothing else.
  EXPECT_LT(qGray(gathered.pixel(401, 11)), 64);
}

TEST(QtCanvasGlyphRun, PrintedDocumentCarriesTheText) {
  EnsureGuiApp();
  test::TempDir dir;
  const std::string pdf = dir.file("page.pdf");
  {
    // Qt's PDF writer, not a QPrinter: the print plugin must not meet
    // libcups before the printing tests point it at their own scheduler.
    QPdfWriter writer(QString::fromStdString(pdf));
    writer.setResolution(1200);
    QPainter p;
    ASSERT_TRUE(p.begin(&writer));
    {
      QtCanvas c = QtCanvas::ForPrinterPage(p);
      DrawJobLike(c, BrushStyle::Clear);
    }  // the canvas draws what it gathered before the page ends
    p.end();
  }
  std::string out;
  ASSERT_EQ(test::RunCommand("qpdf --check " + pdf, &out), 0) << out;
  out.clear();
  ASSERT_EQ(test::RunCommand("pdftotext " + pdf + " -", &out), 0);
  EXPECT_NE(out.find("Grüße aus Köln 12,50"), std::string::npos) << out;
  EXPECT_NE(out.find("Äpfel Öl"), std::string::npos) << out;
}

}  // namespace
}  // namespace dkx
