#include "controls/KorVCLColors.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace dkx {

namespace {

// The classic system colour table (red, green, blue), indexed by the low
// byte of a system colour value.
constexpr std::array<TColor, 31> kSystemColors = {
    RGBColor(200, 200, 200),  // 0 scroll bar
    RGBColor(0, 0, 0),        // 1 desktop
    RGBColor(153, 180, 209),  // 2 active caption
    RGBColor(191, 205, 219),  // 3 inactive caption
    RGBColor(240, 240, 240),  // 4 menu
    RGBColor(255, 255, 255),  // 5 window
    RGBColor(100, 100, 100),  // 6 window frame
    RGBColor(0, 0, 0),        // 7 menu text
    RGBColor(0, 0, 0),        // 8 window text
    RGBColor(0, 0, 0),        // 9 caption text
    RGBColor(180, 180, 180),  // 10 active border
    RGBColor(244, 247, 252),  // 11 inactive border
    RGBColor(171, 171, 171),  // 12 application workspace
    RGBColor(0, 120, 215),    // 13 highlight
    RGBColor(255, 255, 255),  // 14 highlight text
    RGBColor(240, 240, 240),  // 15 button face
    RGBColor(160, 160, 160),  // 16 button shadow
    RGBColor(109, 109, 109),  // 17 grey text
    RGBColor(0, 0, 0),        // 18 button text
    RGBColor(0, 0, 0),        // 19 inactive caption text
    RGBColor(255, 255, 255),  // 20 button highlight
    RGBColor(105, 105, 105),  // 21 3D dark shadow
    RGBColor(227, 227, 227),  // 22 3D light
    RGBColor(0, 0, 0),        // 23 info text
    RGBColor(255, 255, 225),  // 24 info background
    RGBColor(0, 0, 0),        // 25 unused
    RGBColor(0, 102, 204),    // 26 hot light
    RGBColor(185, 209, 234),  // 27 gradient active caption
    RGBColor(215, 228, 242),  // 28 gradient inactive caption
    RGBColor(51, 153, 255),   // 29 menu highlight
    RGBColor(240, 240, 240),  // 30 menu bar
};

TKorVCLScheme gScheme;
bool gSchemeReady = false;

int Clamp255(int v) { return std::clamp(v, 0, 255); }

// Round to nearest, ties to even (the default floating-point rounding).
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

int BlendChannel(int a, int b, int p) { return Clamp255(a - RoundEven(p * (a - b) / 100.0)); }

}  // namespace

void InitKorVCLColors(int screenWidth, int screenHeight) {
  gScheme = TKorVCLScheme{};
  gScheme.ScreenWidth = screenWidth;
  gScheme.ScreenHeight = screenHeight;
  gSchemeReady = true;
}

const TKorVCLScheme& KorVCLScheme() {
  if (!gSchemeReady) {
    int w = 0, h = 0;
    if (QGuiApplication::instance()) {
      if (QScreen* s = QGuiApplication::primaryScreen()) {
        w = s->geometry().width();
        h = s->geometry().height();
      }
    }
    InitKorVCLColors(w, h);
  }
  return gScheme;
}

QFont KorVCLFont(const QString& family, int pixelSize, bool bold) {
  QFont f(family);
  f.setFamilies({family, QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  return f;
}

TColor ColorToRGB(TColor c) {
  if (c < 0) {
    std::size_t index = static_cast<std::size_t>(c & 0xFF);
    return index < kSystemColors.size() ? kSystemColors[index] : 0;
  }
  return c & 0xFFFFFF;
}

QColor ToQColor(TColor c) {
  TColor rgb = ColorToRGB(c);
  return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

TColor FromQColor(const QColor& c) { return RGBColor(c.red(), c.green(), c.blue()); }

TColor BlendColor(TColor c1, TColor c2, int p) {
  TColor a = ColorToRGB(c1), b = ColorToRGB(c2);
  return RGBColor(BlendChannel(RedOf(a), RedOf(b), p), BlendChannel(GreenOf(a), GreenOf(b), p),
                  BlendChannel(BlueOf(a), BlueOf(b), p));
}

bool IsDarkColor(TColor c) {
  TColor rgb = ColorToRGB(c);
  int bright = (RedOf(rgb) >= 128) + (GreenOf(rgb) >= 128) + (BlueOf(rgb) >= 128);
  return bright < 2;
}

void FillGradientV(QPainter& canvas, const TRect& rect, TColor c1, TColor c2) {
  if (rect.Bottom < rect.Top) return;
  const int rows = rect.Bottom - rect.Top;
  const int r1 = RedOf(c1), g1 = GreenOf(c1), b1 = BlueOf(c1);
  const int r2 = RedOf(c2), g2 = GreenOf(c2), b2 = BlueOf(c2);
  for (int k = 0; k <= rows; ++k) {
    QColor col;
    if (rows == 0) {
      col = QColor(r1, g1, b1);
    } else {
      col = QColor(Clamp255(RoundEven(double(k) * (r2 - r1) / rows + r1)),
                   Clamp255(RoundEven(double(k) * (g2 - g1) / rows + g1)),
                   Clamp255(RoundEven(double(k) * (b2 - b1) / rows + b1)));
    }
    canvas.fillRect(QRect(rect.Left, rect.Top + k, rect.Right - rect.Left, 1), col);
  }
}

void BlendBitmap(QImage& bitmap, TColor c, int p) {
  if (bitmap.isNull()) return;
  if (bitmap.format() != QImage::Format_RGB888) bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
  TColor rgb = ColorToRGB(c);
  const int tr = RedOf(rgb), tg = GreenOf(rgb), tb = BlueOf(rgb);
  for (int y = 0; y < bitmap.height(); ++y) {
    uchar* line = bitmap.scanLine(y);
    for (int x = 0; x < bitmap.width(); ++x) {
      uchar* px = line + x * 3;
      px[0] = static_cast<uchar>(BlendChannel(px[0], tr, p));
      px[1] = static_cast<uchar>(BlendChannel(px[1], tg, p));
      px[2] = static_cast<uchar>(BlendChannel(px[2], tb, p));
    }
  }
}

}  // namespace dkx
