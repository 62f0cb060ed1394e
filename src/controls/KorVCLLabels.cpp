/*
 * Keeps a text label in step with the shared colour scheme. The colour setters store a value and
 * rebuild the palette through applyPalette, while SetColorStyle changes at most the text colour;
 * the scheme's bold rule is applied in Loaded, which therefore belongs after the style is set.
 */
#include "controls/KorVCLLabels.h"

namespace dkx {

namespace {
QFont SchemeFont() {
  QFont f("Arial");
  f.setPointSize(KorVCLScheme().LabelFontSize);
  f.setBold(false);
  f.setItalic(false);
  f.setUnderline(false);
  f.setStrikeOut(false);
  return f;
}
}  // namespace

TKorLabel::TKorLabel(QWidget* parent) : QLabel(parent) {
  resize(width(), KorVCLScheme().LabelFontSize + 8);
  setFont(SchemeFont());
  FFontColor = KorVCLScheme().LabelTextColor;
  applyPalette();
}

void TKorLabel::SetColorStyle(TKorVCLColorStyle s) {
  FColorStyle = s;
  if (s == csKorVCL) SetFontColor(KorVCLScheme().LabelTextColor);
  else if (s == csKorVCLAlt) SetFontColor(KorVCLScheme().LabelTextColorAlt);
}

void TKorLabel::SetTransparent(bool t) {
  FTransparent = t;
  applyPalette();
}

void TKorLabel::SetColor(TColor c) {
  FColor = c;
  applyPalette();
}

void TKorLabel::SetFontColor(TColor c) {
  FFontColor = c;
  applyPalette();
}

void TKorLabel::Loaded() {
  if (FColorStyle == csUserDefined) return;
  setFont(SchemeFont());
  SetFontColor(FColorStyle == csKorVCL ? KorVCLScheme().LabelTextColor : KorVCLScheme().LabelTextColorAlt);
  // SchemeFont is not bold, so width alone decides: at the default threshold of 1050, 1024 turns
  // bold and 1280 does not.
  if (KorVCLScheme().ScreenWidth < KorVCLScheme().BoldThreshold) {
    QFont f = font();
    f.setBold(true);
    setFont(f);
  }
}

void TKorLabel::applyPalette() {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, ToQColor(FFontColor));
  pal.setColor(QPalette::Window, ToQColor(FColor));
  setPalette(pal);
  setAutoFillBackground(!FTransparent);
  update();
}

}  // namespace dkx
