#pragma once
// The control library's colour scheme and its colour arithmetic. The scheme
// is fixed once at program start (InitKorVCLColors, or lazily on first use)
// and only read afterwards. The routines are plain functions on colour
// values and images; they hold no state and know nothing of widgets.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>

#include "platform/Color.h"

namespace dkx {

// Colour style of the library's controls.
enum TKorVCLColorStyle { csUserDefined, csKorVCL, csKorVCLAlt };

// The "no colour" value of the toolkit (clNone).
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSkyBlue = 0xF0CAA6;
// System colours: the high bit set, the low byte indexes the system table.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInfoBk = clSystemColor | 24;

struct TKorVCLScheme {
  int ScreenWidth = 0;
  int ScreenHeight = 0;
  int BoldThreshold = 1050;   // labels turn bold below this screen width
  int LabelFontSize = 16;
  int ButtonFontSize = 12;
  TColor LabelTextColor = 0x000000;
  TColor LabelTextColorAlt = 0x70BA01;
  TColor ButtonAccelColor = 0x000000;
  TColor ButtonTextColor = 0x000000;
  TColor ButtonFaceColor = 0xECCE94;
  TColor ButtonOutsideColor = 0xFCE6D4;
  TColor ButtonHoverColor = 0x00FFFF;
  TColor ButtonBorderColor = 0x808080;
  // Panel colours for the panel's own colour style.
  TColor PanelColorTop = 0x89D8FE;
  TColor PanelColorBottom = 0x89D8FE;
};

// Fixes the scheme with the given screen size. Called by the program before
// the first window is made; when it was not called, the first read of the
// scheme records the primary screen's size.
void InitKorVCLColors(int screenWidth, int screenHeight);
const TKorVCLScheme& KorVCLScheme();

// A colour value as plain RGB: system colours go through the classic system
// colour table (low byte = index), plain colours lose their high byte.
TColor ColorToRGB(TColor c);
QColor ToQColor(TColor c);
TColor FromQColor(const QColor& c);

// c1 moved p percent toward c2, per channel rounded to nearest (ties to even)
// and clamped to 0..255.
TColor BlendColor(TColor c1, TColor c2, int p);
// Fewer than two channels are 128 or more.
bool IsDarkColor(TColor c);

// A font of the given family and pixel height; where the family is not
// installed (Tahoma, Arial off Windows) a font of similar widths stands in,
// so that texts fit the fixed layouts of the library's windows.
QFont KorVCLFont(const QString& family, int pixelSize, bool bold = false);

// A rectangle in the toolkit's convention: Right and Bottom exclusive where a
// fill is concerned, but FillGradientV fills the rows Top..Bottom inclusive.
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// Fills the rows rect.Top..rect.Bottom with a vertical gradient from c1 to c2
// (plain RGB values, not resolved). Nothing when Bottom < Top.
void FillGradientV(QPainter& canvas, const TRect& rect, TColor c1, TColor c2);
// Moves every pixel of bitmap p percent toward colour c (as BlendColor); the
// image becomes 24-bit RGB.
void BlendBitmap(QImage& bitmap, TColor c, int p);

}  // namespace dkx
