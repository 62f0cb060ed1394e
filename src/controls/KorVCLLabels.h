#pragma once
// TKorLabel: a label whose font follows the library's colour scheme unless
// its colour style is user-defined.
#include <QLabel>

#include "controls/KorVCLColors.h"

namespace dkx {

class TKorLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TKorLabel(QWidget* parent = nullptr);

  TKorVCLColorStyle ColorStyle() const { return FColorStyle; }
  void SetColorStyle(TKorVCLColorStyle s);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool t);
  // Background colour, painted when the label is not transparent.
  TColor Color() const { return FColor; }
  void SetColor(TColor c);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor c);
  // What the toolkit does after loading a label from its form: scheme
  // styles take the scheme font, bold on small screens.
  void Loaded();

 private:
  void applyPalette();

  TKorVCLColorStyle FColorStyle = csKorVCL;
  bool FTransparent = true;
  TColor FColor = clBtnFace;
  TColor FFontColor = 0;
};

}  // namespace dkx
