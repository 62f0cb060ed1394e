#pragma once
// TKorButton: the library's own push button. It paints itself completely
// into an off-screen image: a two-part vertical gradient face with rounded
// corners, a hover colour that fades back in ten 50 ms steps after the mouse
// leaves, an optional glyph strip (one image per state), a caption whose
// accelerator letter is underlined in its own colour, and an optional arrow
// for an attached popup menu. Nine standard buttons bring German captions,
// glyphs and modal results.
#include <QImage>
#include <QWidget>

#include <functional>

#include "controls/KorVCLColors.h"

class QMenu;
class QTimer;

namespace dkx {

enum TBtnTxtAdjustment { taNone, taSized, taWordWrap };
enum TBtnLayout { blGlyLeft, blGlyRight, blGlyTop, blGlyBottom, blGlyCenterLeft, blGlyCenterRight };
enum TBtnStandard { sbNone, sbOK, sbCancel, sbHelp, sbYes, sbNo, sbClose, sbRetry, sbIgnore, sbAll };
enum TBtnStyle { bsNormal, bsCustom, bsEckig, bsWindows };

// Caption with its accelerator: the first single "&" that is not the last
// character marks the accelerator ("&&" is a literal ampersand). Drawn is the
// caption without that "&" and with every run of ampersands shrunk to one;
// AccelIndex is the accelerator's index in Drawn, or -1.
struct TCaptionParts {
  QString Drawn;
  int AccelIndex = -1;
};
TCaptionParts ParseCaption(const QString& caption);

// Caption and glyph of a standard button (the glyph strip holds a normal and
// a disabled image; the top-left pixel is the transparent colour).
QString StdBtnCaption(TBtnStandard kind);
QImage StdBtnGlyph(TBtnStandard kind);

class TKorButton : public QWidget {
  Q_OBJECT

 public:
  explicit TKorButton(QWidget* parent = nullptr);
  ~TKorButton() override;

  TBtnTxtAdjustment Adjustment() const { return FAdjustment; }
  void SetAdjustment(TBtnTxtAdjustment a);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool c) { FCancel = c; }
  QString Caption() const { return FCaption; }
  void SetCaption(const QString& c);
  TColor Color() const { return FColor; }
  void SetColor(TColor c);
  TColor ColorBorder() const { return FColorBorder; }
  void SetColorBorder(TColor c);
  TColor ColorOutside() const { return FColorOutside; }
  void SetColorOutside(TColor c);
  TColor ColorWhenFocused() const { return FColorWhenFocused; }
  void SetColorWhenFocused(TColor c) { FColorWhenFocused = c; }
  bool Default() const { return FDefault; }
  void SetDefault(bool d) { FDefault = d; }
  bool Fading() const { return FFading; }
  void SetFading(bool f);
  QImage Glyph() const { return FGlyph; }
  void SetGlyph(const QImage& g);
  TBtnLayout Layout() const { return FLayout; }
  void SetLayout(TBtnLayout l);
  int ModalResult() const { return FModalResult; }
  void SetModalResult(int r);
  int NumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(int n);
  TBtnStandard StdBtn() const { return FStdBtn; }
  void SetStdBtn(TBtnStandard s);
  TBtnStyle Style() const { return FStyle; }
  void SetStyle(TBtnStyle s);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor c);
  int FontSize() const { return font().pointSize(); }
  void SetFontSize(int points);
  QMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(QMenu* m);

  std::function<void()> OnClick;
  std::function<void()> OnMouseEnter;
  std::function<void()> OnMouseExit;

  // The toolkit's click: clears the pressed flag, runs the click action.
  void Click();

  // Visual state, as the painting reads it.
  bool BtnIsDown() const { return FBtnIsDown; }
  bool CursorOnBtn() const { return FCursorOnBtn; }
  int FadingSteps() const { return FFadingSteps; }
  bool FadingRunning() const;
  // One step of the fade; the 50 ms timer calls it.
  void FadingTick();

  // The off-screen face B as painting produces it (before it goes onto the
  // control), and the font size the caption ended up with.
  QImage RenderFace();
  int PaintedFontSize() const { return FPaintedFontSize; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void changeEvent(QEvent*) override;
  bool event(QEvent*) override;

 private:
  void clickAction();
  bool parentShowing() const;
  void updateAccelerator();
  void stopFading();

  TBtnTxtAdjustment FAdjustment = taSized;
  bool FCancel = false;
  QString FCaption;
  TColor FColor;
  TColor FColorBorder;
  TColor FColorOutside;
  TColor FColorWhenFocused;
  TColor FFontColor;
  bool FDefault = true;
  bool FFading = true;
  QImage FGlyph;
  TBtnLayout FLayout = blGlyCenterLeft;
  int FModalResult = 0;
  int FNumGlyphs = 0;
  TBtnStandard FStdBtn = sbNone;
  TBtnStyle FStyle = bsNormal;
  QMenu* FPopupMenu = nullptr;

  bool FBtnIsDown = false;
  bool FCursorOnBtn = false;
  int FFadingSteps = 0;
  QTimer* FFadingTimer = nullptr;  // owned; stands in for the fading thread
  bool FDestroying = false;
  int FShortcutId = 0;
  int FPaintedFontSize = 0;
};

}  // namespace dkx
