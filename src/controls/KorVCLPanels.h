#pragma once
// TKorPanel: a panel that paints a two-part colour gradient with a plain
// middle stripe in its own colour. The band arithmetic is a free function so
// it can be checked without a widget.
#include <QWidget>

#include <vector>

#include "controls/KorVCLColors.h"

namespace dkx {

enum TBevelCut { bvNone, bvLowered, bvRaised };
enum TPnlColorStyle { pcsUserDefined, pcsKorVCL };

// One band of a gradient part: offset along the gradient, length, colour.
struct TGradientBand {
  int Start = 0;
  int Length = 0;
  TColor Color = 0;
};
// The bands that paint one part from c1 to c2 over n pixels; empty when the
// colours are equal (also after resolving) or n <= 0. The last band may have
// length 0.
std::vector<TGradientBand> GradientBands(TColor c1, TColor c2, int n);

class TKorPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TKorPanel(QWidget* parent = nullptr);

  TColor Color() const { return FColor; }
  void SetColor(TColor c);
  TColor ColorTop() const { return FColorTop; }
  void SetColorTop(TColor c);
  TColor ColorBottom() const { return FColorBottom; }
  void SetColorBottom(TColor c);
  bool Horizontal() const { return FHorizontal; }
  void SetHorizontal(bool h);
  int Col2Ratio() const { return FCol2Ratio; }
  void SetCol2Ratio(int v);
  int Col2Width() const { return FCol2Width; }
  void SetCol2Width(int v);
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut b);
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut b);
  int BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int w);
  QString Caption() const { return FCaption; }
  void SetCaption(const QString& c);
  // Applies the panel's own colour style, as the toolkit does after loading.
  void Loaded();
  void SetColorStyle(TPnlColorStyle s) { FColorStyle = s; }

  // Paints the panel's own face (background, bevels, caption, gradient)
  // without its children; used by paintEvent and by buttons that continue
  // the gradient in their corners.
  void PaintTo(QPainter& canvas);
  QImage RenderFace();
  void PaintFarbverlauf(QPainter& canvas);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void paintPart(QPainter& canvas, const QRect& area, int start, int n, TColor c1, TColor c2);

  TColor FColor;
  TColor FColorTop = 0xFFC1FF;
  TColor FColorBottom = 0xFFFFB0;
  bool FHorizontal = true;
  int FCol2Ratio = 35;
  int FCol2Width = 1;
  TBevelCut FBevelOuter = bvRaised;
  TBevelCut FBevelInner = bvNone;
  int FBevelWidth = 1;
  QString FCaption;
  TPnlColorStyle FColorStyle = pcsUserDefined;
};

}  // namespace dkx
