/*
 * Paints a panel as a flat face with up to two nested bevels, a centred caption and a gradient
 * toward one or both ends. Setters store values and request a repaint; paintEvent and RenderFace
 * share PaintTo, so screen and image get the same drawing. PaintTo hands over to PaintFarbverlauf,
 * which divides the area inside the bevels and has paintPart fill the bands computed by
 * GradientBands.
 */
#include "controls/KorVCLPanels.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace dkx {

// Cuts n pixels into bands whose lengths add up to n, with channel differences held in hundredths
// so that the integer division per band loses little. Colours that are equal, even if only after
// resolving system colours, give no bands, and the face already painted stays.
std::vector<TGradientBand> GradientBands(TColor c1, TColor c2, int n) {
  std::vector<TGradientBand> bands;
  if (c1 == c2 || n <= 0) return bands;
  const TColor a = ColorToRGB(c1), b = ColorToRGB(c2);
  if (a == b) return bands;
  const int s[3] = {RedOf(a), GreenOf(a), BlueOf(a)};
  const int d[3] = {(RedOf(b) - s[0]) * 100, (GreenOf(b) - s[1]) * 100, (BlueOf(b) - s[2]) * 100};
  const int D = std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])});
  // Band size: the length divided by the largest channel step, rounded up,
  // so that neighbouring bands differ by about one step at most.
  const int k = D >= n * 100 ? 1 : (D / 100 + n - 1) * 100 / D;
  // For 50 colour steps over 200 pixels k is 4 and m is 50, so the last band has length 0 and
  // paintPart skips it; over 203 pixels k is 5, m is 40 and the last band takes the remaining 3.
  const int m = n / k;
  for (int i = 0; i <= m; ++i) {
    TGradientBand band;
    band.Start = i * k;
    band.Length = i == m ? n - m * k : k;
    int ch[3];
    for (int c = 0; c < 3; ++c) ch[c] = ((d[c] / m) * i) / 100 + s[c];
    band.Color = RGBColor(ch[0], ch[1], ch[2]);
    bands.push_back(band);
  }
  return bands;
}

TKorPanel::TKorPanel(QWidget* parent) : QWidget(parent), FColor(clInfoBk) {
  resize(185, 41);
  // Has to follow the resize, whose height it reads: 41 / 10 = 4.
  FCol2Width = height() / 10;
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TKorPanel::SetColor(TColor c) {
  FColor = c;
  update();
}
void TKorPanel::SetColorTop(TColor c) {
  FColorTop = c;
  update();
}
void TKorPanel::SetColorBottom(TColor c) {
  FColorBottom = c;
  update();
}
void TKorPanel::SetHorizontal(bool h) {
  FHorizontal = h;
  update();
}
void TKorPanel::SetCol2Ratio(int v) {
  FCol2Ratio = std::clamp(v, 2, 98);
  update();
}
void TKorPanel::SetCol2Width(int v) {
  if (v < 1) v = 1;
  const int limit = FHorizontal ? height() : width();
  // Too large a value lands 4 below the limit, not on it: 50 on a horizontal panel 41 high becomes
  // 37.
  if (v > limit) v = limit - 4;
  FCol2Width = v;
  update();
}
void TKorPanel::SetBevelOuter(TBevelCut b) {
  FBevelOuter = b;
  update();
}
void TKorPanel::SetBevelInner(TBevelCut b) {
  FBevelInner = b;
  update();
}
void TKorPanel::SetBevelWidth(int w) {
  FBevelWidth = std::max(1, w);
  update();
}
void TKorPanel::SetCaption(const QString& c) {
  FCaption = c;
  update();
}

void TKorPanel::Loaded() {
  if (FColorStyle == pcsKorVCL) {
    FColorTop = KorVCLScheme().PanelColorTop;
    FColor = clInfoBk;
    FColorBottom = KorVCLScheme().PanelColorBottom;
    update();
  }
}

void TKorPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintTo(p);
}

QImage TKorPanel::RenderFace() {
  QImage img(size(), QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  PaintTo(p);
  return img;
}

void TKorPanel::PaintTo(QPainter& canvas) {
  // The toolkit's own panel face: background, bevels, caption.
  const QRect r = rect();
  canvas.fillRect(r, ToQColor(FColor));
  const QColor light = ToQColor(clSystemColor | 20), dark = ToQColor(clBtnShadow);
  // Shared by both bevel calls, so the inner bevel starts where the outer one ended.
  int inset = 0;
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    const QColor& tl = cut == bvRaised ? light : dark;
    const QColor& br = cut == bvRaised ? dark : light;
    for (int i = 0; i < FBevelWidth; ++i, ++inset) {
      const int x0 = inset, y0 = inset, x1 = r.width() - 1 - inset, y1 = r.height() - 1 - inset;
      canvas.fillRect(QRect(x0, y0, x1 - x0 + 1, 1), tl);
      canvas.fillRect(QRect(x0, y0, 1, y1 - y0 + 1), tl);
      canvas.fillRect(QRect(x0, y1, x1 - x0 + 1, 1), br);
      canvas.fillRect(QRect(x1, y0, 1, y1 - y0 + 1), br);
    }
  };
  bevel(FBevelOuter);
  bevel(FBevelInner);
  if (!FCaption.isEmpty()) {
    canvas.setFont(font());
    canvas.setPen(Qt::black);
    canvas.drawText(r, Qt::AlignCenter, FCaption);
  }
  if (!(FColorTop == clNone && FColorBottom == clNone)) PaintFarbverlauf(canvas);
}

void TKorPanel::PaintFarbverlauf(QPainter& canvas) {
  int b = 0;
  if (FBevelOuter != bvNone) b += FBevelWidth;
  if (FBevelInner != bvNone) b += FBevelWidth;
  const QRect area(b, b, width() - 2 * b, height() - 2 * b);
  if (FColorTop == clNone) {
    FColorTop = FColorBottom;
    FColorBottom = clNone;
  }
  const int L = FHorizontal ? area.height() : area.width();
  if (FColorBottom == clNone) {
    paintPart(canvas, area, 0, L, FColor, FColorTop);
    return;
  }
  const int full = FHorizontal ? height() : width();
  auto edge = [&](int sign) {
    int e = L * FCol2Ratio / 100 + sign * (FCol2Width / 2);
    if (e < 1) e = 1;
    if (e > full) e = full - 1;
    return e;
  };
  // The strip between lo and hi keeps the face colour: L 200, ratio 50 and width 20 give 90 and
  // 110. When hi reaches L, the second part has no length and yields no bands.
  const int lo = edge(-1), hi = edge(+1);
  paintPart(canvas, area, 0, lo, FColorTop, FColor);
  paintPart(canvas, area, hi, L - hi, FColor, FColorBottom);
}

void TKorPanel::paintPart(QPainter& canvas, const QRect& area, int start, int n, TColor c1, TColor c2) {
  for (const TGradientBand& band : GradientBands(c1, c2, n)) {
    if (band.Length <= 0) continue;
    const QColor col = ToQColor(band.Color);
    // Horizontal means horizontal stripes, so the colour changes from top to bottom.
    if (FHorizontal)
      canvas.fillRect(QRect(area.left(), area.top() + start + band.Start, area.width(), band.Length), col);
    else
      canvas.fillRect(QRect(area.left() + start + band.Start, area.top(), band.Length, area.height()), col);
  }
}

}  // namespace dkx
