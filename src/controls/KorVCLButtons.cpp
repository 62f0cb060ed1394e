/*
 * Implements a push button that paints itself, with glyph strip, Alt key, hover fade and a result
 * for the dialog around it. Mouse, keyboard and shortcut input all end in Click, and clickAction
 * then runs the handler, closes the dialog and opens the popup menu, in that order. Setters store
 * values and request a repaint; paintEvent shows the picture that RenderFace builds anew from the
 * fields, the scheme and the size. FBtnIsDown, FCursorOnBtn and FFadingSteps carry the state from
 * the event handlers and the fade timer to the painting.
 */
#include "controls/KorVCLButtons.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShortcutEvent>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>

#include "controls/KorVCLPanels.h"

namespace dkx {

// ---------------------------------------------------------------- captions

TCaptionParts ParseCaption(const QString& caption) {
  // The first single "&" marks the accelerator and a pair stands for a literal one. "A&&B &C"
  // finds the marker at 5, drops it to get "A&&B C", then shrinks the pair: Drawn is "A&B C" and
  // AccelIndex moves from 5 to 4, the "C".
  TCaptionParts parts;
  int accel = -1;
  for (int i = 0; i < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) continue;
    // A lone "&" at the very end has no letter to mark; it stays in the drawn text and AccelIndex
    // stays -1.
    if (i + 1 >= caption.size()) break;
    if (caption[i + 1] == QLatin1Char('&')) {
      ++i;  // a literal ampersand
      continue;
    }
    accel = i;
    break;
  }
  QString drawn = caption;
  // With the marker gone, its old index is that of the letter that followed it.
  if (accel >= 0) drawn.remove(accel, 1);
  // Shrink every run of ampersands to one, keeping track of the accelerator.
  int accelIndex = accel;
  for (int pos = drawn.indexOf(QLatin1String("&&")); pos >= 0; pos = drawn.indexOf(QLatin1String("&&"))) {
    drawn.remove(pos, 1);
    // Letters behind the removed character move one place to the left, and the accelerator with
    // them.
    if (accelIndex > pos) --accelIndex;
  }
  parts.Drawn = drawn;
  parts.AccelIndex = accelIndex;
  return parts;
}

// ---------------------------------------------------------- standard glyphs

namespace {

struct StdBtnEntry {
  TBtnStandard kind;
  const char* caption;
  int glyphHeight;
};

// Looked up by position, with the kind value as the index, so the rows must follow the numeric
// order of TBtnStandard.
constexpr std::array<StdBtnEntry, 10> kStdButtons = {{
    {sbNone, "", 18},
    {sbOK, "&OK", 18},
    {sbCancel, "&Abbrechen", 18},
    {sbHelp, "&Hilfe", 18},
    {sbYes, "&Ja", 18},
    {sbNo, "&Nein", 18},
    {sbClose, "&Schließen", 18},
    {sbRetry, "Wiederholen", 18},
    {sbIgnore, "Ignorieren", 18},
    {sbAll, "Alle", 19},
}};

// Marks the background of the standard glyphs. RenderFace takes the key from the top-left pixel of
// a cell, so a symbol must leave that pixel free and must not use this colour itself.
const QColor kGlyphKey(255, 0, 255);

void DrawCheck(QPainter& p, const QColor& c, int dy) {
  p.setPen(QPen(c, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.drawPolyline(QPolygon({QPoint(3, 9 + dy), QPoint(7, 13 + dy), QPoint(15, 4 + dy)}));
}

void DrawCross(QPainter& p, const QColor& c) {
  p.setPen(QPen(c, 3, Qt::SolidLine, Qt::SquareCap));
  p.drawLine(4, 4, 13, 13);
  p.drawLine(13, 4, 4, 13);
}

// One 18-pixel-wide picture of a standard button, on the key colour.
void DrawStdSymbol(QPainter& p, TBtnStandard kind, int height) {
  // Smoothed edges would mix symbol and key colour, and such pixels would miss the exact key test
  // and show as a coloured fringe.
  p.setRenderHint(QPainter::Antialiasing, false);
  switch (kind) {
    case sbOK:
      DrawCheck(p, QColor(0, 128, 0), 0);
      break;
    case sbCancel:
      DrawCross(p, QColor(200, 0, 0));
      break;
    case sbHelp: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 64, 192));
      p.drawEllipse(QRect(1, 1, 16, 16));
      QFont f("Arial");
      f.setPixelSize(14);
      f.setBold(true);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(QRect(1, 1, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case sbYes:
      DrawCheck(p, QColor(0, 160, 0), 0);
      break;
    case sbNo:
      p.setPen(QPen(QColor(200, 0, 0), 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRect(2, 2, 13, 13));
      p.drawLine(5, 13, 13, 5);
      break;
    case sbClose:
      p.setPen(QPen(QColor(96, 64, 0), 1));
      p.setBrush(QColor(176, 128, 48));
      p.drawRect(QRect(3, 1, 9, 15));
      p.setPen(QPen(QColor(0, 0, 160), 2));
      p.drawLine(8, 9, 16, 9);
      p.drawLine(13, 6, 16, 9);
      p.drawLine(13, 12, 16, 9);
      break;
    case sbRetry: {
      p.setPen(QPen(QColor(0, 96, 192), 2));
      p.setBrush(Qt::NoBrush);
      // Qt counts angles in sixteenths of a degree: the arc starts at 30 degrees and sweeps 300,
      // leaving 60 open on the right.
      p.drawArc(QRect(3, 3, 12, 12), 30 * 16, 300 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 96, 192));
      p.drawPolygon(QPolygon({QPoint(11, 1), QPoint(16, 5), QPoint(10, 7)}));
      break;
    }
    case sbIgnore:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 112, 160));
      p.drawPolygon(QPolygon({QPoint(2, 3), QPoint(9, 9), QPoint(2, 15)}));
      p.drawPolygon(QPolygon({QPoint(9, 3), QPoint(16, 9), QPoint(9, 15)}));
      break;
    case sbAll:
      DrawCheck(p, QColor(0, 128, 0), -2);
      // At the height of 19 the offset is 4, so the low corner of the second check lies at 13 + 4
      // = 17, still inside the picture.
      DrawCheck(p, QColor(0, 128, 0), height - 15);
      break;
    case sbNone:
      break;
  }
}

}  // namespace

QString StdBtnCaption(TBtnStandard kind) { return QString::fromUtf8(kStdButtons[kind].caption); }

QImage StdBtnGlyph(TBtnStandard kind) {
  if (kind == sbNone) return QImage();
  const int h = kStdButtons[kind].glyphHeight;
  QImage normal(18, h, QImage::Format_RGB32);
  normal.fill(kGlyphKey);
  {
    // The inner block ends the painter before the pixels of the picture are read below.
    QPainter p(&normal);
    DrawStdSymbol(p, kind, h);
  }
  // The disabled image: the symbol in grey with a white shadow, like an
  // engraved picture.
  QImage disabled(18, h, QImage::Format_RGB32);
  // The white shadow goes in first, one pixel down and right, and the grey symbol second, so grey
  // wins where the two overlap.
  disabled.fill(kGlyphKey);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 18; ++x)
      if (normal.pixelColor(x, y) != kGlyphKey) {
        // Shadow pixels that would fall beyond the right or bottom edge are dropped.
        if (x + 1 < 18 && y + 1 < h) disabled.setPixelColor(x + 1, y + 1, Qt::white);
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 18; ++x)
      if (normal.pixelColor(x, y) != kGlyphKey) disabled.setPixelColor(x, y, QColor(128, 128, 128));
  // Two cells side by side, enabled at 0 and disabled at 18, in the cell order that RenderFace
  // expects.
  QImage strip(36, h, QImage::Format_RGB32);
  QPainter p(&strip);
  p.drawImage(0, 0, normal);
  p.drawImage(18, 0, disabled);
  return strip;
}

// ------------------------------------------------------------------ button

namespace {

// An image whose pixels of the given key colour become fully transparent.
QImage TransparentWithKey(const QImage& src, QRgb key) {
  QImage out = src.convertToFormat(QImage::Format_ARGB32);
  // Opaque alpha is forced on both sides of the comparison, so the key matches by its RGB part
  // whatever alpha it came with; the qAlpha test leaves pixels alone that are already translucent.
  key |= 0xFF000000u;
  for (int y = 0; y < out.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((line[x] | 0xFF000000u) == key && qAlpha(line[x]) == 255) line[x] = 0;
  }
  return out;
}

// A null image has no pixel to read.
QRgb TopLeftKey(const QImage& img) { return img.isNull() ? 0 : img.pixel(0, 0); }

}  // namespace

TKorButton::TKorButton(QWidget* parent) : QWidget(parent) {
  // The scheme's colours are copied here; for these fields a later change of the scheme takes
  // effect through SetStyle.
  const TKorVCLScheme& s = KorVCLScheme();
  FColor = s.ButtonFaceColor;
  FColorBorder = s.ButtonBorderColor;
  FColorOutside = s.ButtonOutsideColor;
  FColorWhenFocused = s.ButtonHoverColor;
  FFontColor = s.ButtonTextColor;
  resize(100, 23);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover, false);
  QFont f = font();
  f.setPointSize(s.ButtonFontSize);
  setFont(f);
  FFadingTimer = new QTimer(this);
  // The timer stays idle until the mouse leaves the button. Ten steps of 50 ms make a full fade
  // last about half a second.
  FFadingTimer->setInterval(50);
  connect(FFadingTimer, &QTimer::timeout, this, &TKorButton::FadingTick);
}

TKorButton::~TKorButton() {
  // Set first, so that a tick arriving during destruction does nothing.
  FDestroying = true;
  stopFading();
}

void TKorButton::SetAdjustment(TBtnTxtAdjustment a) {
  FAdjustment = a;
  update();
}

void TKorButton::SetCaption(const QString& c) {
  FCaption = c;
  updateAccelerator();
  update();
}

void TKorButton::SetColor(TColor c) {
  FColor = c;
  update();
}

void TKorButton::SetColorBorder(TColor c) {
  // A border colour of the owner's own makes this no longer a standard button; setting the same
  // colour again keeps the kind.
  if (c != FColorBorder) FStdBtn = sbNone;
  FColorBorder = c;
  repaint();
}

void TKorButton::SetColorOutside(TColor c) {
  if (c != FColorOutside) FStdBtn = sbNone;
  FColorOutside = c;
  repaint();
}

void TKorButton::SetFontColor(TColor c) {
  FFontColor = c;
  update();
}

void TKorButton::SetFontSize(int points) {
  QFont f = font();
  f.setPointSize(points);
  setFont(f);
  update();
}

void TKorButton::SetFading(bool f) {
  FFading = f;
  if (!f) {
    // RenderFace tints the face as long as steps remain, so they must go to zero or the tint would
    // stay.
    FFadingSteps = 0;
    stopFading();
  } else if (!FFadingTimer) {
    FFadingTimer = new QTimer(this);
    FFadingTimer->setInterval(50);
    connect(FFadingTimer, &QTimer::timeout, this, &TKorButton::FadingTick);
  }
  update();
}

void TKorButton::stopFading() {
  if (FFadingTimer) {
    FFadingTimer->stop();
    delete FFadingTimer;
    FFadingTimer = nullptr;
  }
}

bool TKorButton::FadingRunning() const { return FFadingTimer && FFadingTimer->isActive(); }

void TKorButton::SetGlyph(const QImage& g) {
  FGlyph = g.convertToFormat(QImage::Format_RGB32);
  // The number of images is derived from square cells: a strip of 64 x 16 holds 4. A strip with
  // other proportions needs SetNumGlyphs afterwards.
  FNumGlyphs = (g.isNull() || g.height() == 0) ? 0 : g.width() / g.height();
  FStdBtn = sbNone;
  update();
}

void TKorButton::SetLayout(TBtnLayout l) {
  FLayout = l;
  repaint();
}

void TKorButton::SetModalResult(int r) {
  if (r != FModalResult) FStdBtn = sbNone;
  FModalResult = r;
}

void TKorButton::SetNumGlyphs(int n) {
  // Zero means no glyph: RenderFace then gives it no width and leaves it out.
  FNumGlyphs = std::max(0, n);
  update();
}

void TKorButton::SetStdBtn(TBtnStandard s) {
  if (s != sbNone) {
    FGlyph = StdBtnGlyph(s);
    // Set by hand because the square-cell rule of SetGlyph would not fit each strip: for sbAll, 36
    // / 19 gives 1.
    FNumGlyphs = 2;
    SetCaption(StdBtnCaption(s));
  }
  // The kind doubles as the modal result. sbNone therefore gives 0, so a click no longer closes
  // the dialog, while glyph and caption stay as they were.
  FModalResult = static_cast<int>(s);
  FStdBtn = s;
  update();
}

void TKorButton::SetStyle(TBtnStyle s) {
  const TKorVCLScheme& sc = KorVCLScheme();
  // A style not handled by either branch keeps the present colours, font size and fading.
  if (s == bsNormal || s == bsEckig) {
    FColor = sc.ButtonFaceColor;
    FColorOutside = sc.ButtonOutsideColor;
    FColorBorder = sc.ButtonBorderColor;
    FColorWhenFocused = sc.ButtonHoverColor;
    FFontColor = sc.ButtonTextColor;
    SetFontSize(sc.ButtonFontSize);
    FFading = true;
  } else if (s == bsWindows) {
    FColor = clBtnFace;
    FColorOutside = clNone;
    FColorWhenFocused = clNone;
    FColorBorder = clBtnShadow;
    FFontColor = clBtnText;
    SetFontSize(sc.ButtonFontSize);
    FFading = false;
  }
  FStyle = s;
  update();
}

void TKorButton::SetPopupMenu(QMenu* m) {
  FPopupMenu = m;
  update();
}

void TKorButton::updateAccelerator() {
  // The old key is released first, otherwise it would go on triggering the button after a caption
  // change.
  if (FShortcutId) {
    releaseShortcut(FShortcutId);
    FShortcutId = 0;
  }
  const TCaptionParts parts = ParseCaption(FCaption);
  if (parts.AccelIndex < 0) return;
  // "&Ja" is drawn as "Ja" with index 0, which gives Alt+J. The shortcut works anywhere in the
  // active window, without the focus on the button.
  const QString key = parts.Drawn.mid(parts.AccelIndex, 1).toUpper();
  FShortcutId = grabShortcut(QKeySequence(QStringLiteral("Alt+") + key), Qt::WindowShortcut);
}

bool TKorButton::parentShowing() const { return !parentWidget() || parentWidget()->isVisible(); }

void TKorButton::Click() {
  // The input handlers mark the button as down before they call this, and clickAction turns away a
  // button that is down, so the mark has to be cleared first.
  FBtnIsDown = false;
  clickAction();
}

void TKorButton::clickAction() {
  if (!isVisible() || !isEnabled() || FBtnIsDown) return;
  FBtnIsDown = true;
  if (OnClick) OnClick();
  // Read after OnClick, so the handler can still change the result or set it to 0 to keep the
  // dialog open.
  if (FModalResult != 0) {
    // A window that is not a QDialog has no done(); it gets the result as a dynamic property
    // instead.
    if (auto* dlg = qobject_cast<QDialog*>(window())) dlg->done(FModalResult);
    else window()->setProperty("ModalResult", FModalResult);
  }
  // Opens below the lower left corner. popup() returns at once and does not wait for a choice.
  if (FPopupMenu) FPopupMenu->popup(mapToGlobal(QPoint(0, height())));
}

void TKorButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && isEnabled()) {
    FBtnIsDown = true;
    setFocus(Qt::MouseFocusReason);
    repaint();
  }
  QWidget::mousePressEvent(e);
}

void TKorButton::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  if (FBtnIsDown) Click();
  FBtnIsDown = false;
  repaint();
}

void TKorButton::keyPressEvent(QKeyEvent* e) {
  QWidget::keyPressEvent(e);
  if (!isEnabled()) return;
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  // Space works on any enabled button that has the focus, Enter only on one marked as default;
  // otherwise Enter goes on to the parent.
  if (e->key() == Qt::Key_Space || (enter && FDefault)) {
    // The base handler called above ignores the key, so accepting must follow it; otherwise the
    // key would also reach the parent.
    e->accept();
    FBtnIsDown = true;
    Click();
    repaint();
  }
}

void TKorButton::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  if (!isEnabled() || !isVisible() || !parentShowing()) return;
  FCursorOnBtn = true;
  // Loads the full number of steps while the plain hover colour is shown; the countdown begins in
  // leaveEvent.
  FFadingSteps = 10;
  repaint();
  if (OnMouseEnter) OnMouseEnter();
}

void TKorButton::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  FCursorOnBtn = false;
  if (FFading) {
    if (FFadingTimer && !FFadingTimer->isActive()) FFadingTimer->start();
  } else {
    FFadingSteps = 0;
    repaint();
  }
  if (isEnabled() && isVisible() && parentShowing() && OnMouseExit) OnMouseExit();
}

void TKorButton::FadingTick() {
  if (FDestroying) return;
  // RenderFace blends with ten times this value, so the ticks give 90, 80 and so on down to 10,
  // and at 0 the plain face returns and the timer stops.
  --FFadingSteps;
  if (FFadingSteps <= 0) {
    if (FFadingTimer) FFadingTimer->stop();
    FFadingSteps = 0;
  }
  repaint();
}

void TKorButton::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  repaint();
}

void TKorButton::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  repaint();
}

void TKorButton::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) {
    // A button disabled while pressed must forget the press, or the release that follows would
    // still count as a click.
    FBtnIsDown = false;
    repaint();
  }
}

bool TKorButton::event(QEvent* e) {
  if (e->type() == QEvent::Shortcut) {
    auto* se = static_cast<QShortcutEvent*>(e);
    // The id tells this button's key from other shortcuts; an event that is not used falls through
    // to the base class.
    if (se->shortcutId() == FShortcutId && isVisible()) {
      if (isEnabled() && parentShowing() && window()->isVisible()) {
        FBtnIsDown = true;
        Click();
        return true;
      }
    }
  }
  return QWidget::event(e);
}

// ---------------------------------------------------------------- painting

void TKorButton::paintEvent(QPaintEvent*) {
  QImage face = RenderFace();
  QPainter p(this);
  p.drawImage(0, 0, face);
  // The dotted focus frame is drawn on the widget only, so the image from RenderFace does not
  // contain it.
  if (hasFocus() && isEnabled()) {
    QPen pen(ToQColor(FFontColor), 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(QPoint(4, 4), QPoint(width() - 5, height() - 5)));
  }
}

QImage TKorButton::RenderFace() {
  const int W = width(), H = height();
  const TKorVCLScheme& sc = KorVCLScheme();
  // Taken from the scheme at each painting, as is the accelerator colour, so these two follow a
  // scheme change at the next repaint.
  const TColor hover = sc.ButtonHoverColor;
  const bool enabled = isEnabled();

  // 1. Colours by style.
  TColor frame, face, shade, text, accel;
  if (FStyle == bsWindows) {
    frame = face = shade = FColor;
    text = accel = FFontColor;
  } else {
    // bsNormal; bsCustom and bsEckig share its colours here.
    frame = BlendColor(FColor, clBlack, 10);
    face = FColor;
    shade = IsDarkColor(FColor) ? BlendColor(FColor, clBlack, 50) : BlendColor(FColor, clWhite, 50);
    text = FFontColor;
    accel = sc.ButtonAccelColor;
  }
  // 2. State.
  if (enabled) {
    // The hover colour takes precedence over a fade that is still running.
    if (FCursorOnBtn) face = hover;
    else if (FFadingSteps > 0) face = BlendColor(face, hover, FFadingSteps * 10);
  } else {
    // The frame must be changed before the text, since the text is blended towards the new frame
    // colour.
    frame = BlendColor(frame, clWhite, 20);
    face = BlendColor(face, clGray, IsDarkColor(face) ? 75 : 25);
    shade = BlendColor(shade, clGray, IsDarkColor(shade) ? 65 : 25);
    text = BlendColor(text, frame, 80);
  }
  // 3. Glyph cell and source offset.
  int w = FNumGlyphs > 0 ? FGlyph.width() / FNumGlyphs : 0;
  int cell = 0;  // index of the image in the strip
  if (enabled) {
    // Strip order is normal, disabled, pressed, hover. The pressed test comes second and so wins
    // over hover; a strip with too few images falls back to the first.
    if (FCursorOnBtn && FNumGlyphs > 3) cell = 3;
    if (FBtnIsDown && FNumGlyphs > 2) cell = 2;
  } else if (FNumGlyphs > 1) {
    cell = 1;
  }  // a single image stands in for its disabled self, blended below

  // 4. Off-screen bitmap.
  QImage B(W, H, QImage::Format_ARGB32);
  B.fill(ToQColor(face));
  QPainter p(&B);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setBrush(ToQColor(face));

  // 5. Face.
  const int d = H / 4 + 2;
  if (FStyle == bsNormal) {
    const int q = H / 4;
    // The top quarter runs from shade to face and the rest back to shade. At a height of 37 the
    // seam lies at row 9.
    FillGradientV(p, TRect{1, 1, W - 1, q}, ColorToRGB(shade), ColorToRGB(face));
    FillGradientV(p, TRect{1, q + 1, W - 1, H}, ColorToRGB(face), ColorToRGB(shade));
    p.setPen(QPen(ToQColor(frame), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), d / 2.0, d / 2.0);
  } else if (FStyle == bsWindows) {
    p.setPen(QPen(ToQColor(frame), 3));
    p.setBrush(ToQColor(face));
    p.drawRect(QRectF(2.5, 2.5, W - 5, H - 5));
    auto line3 = [&](TColor c, std::initializer_list<QPoint> pts) {
      // The half-pixel shift puts the lines on pixel centres. They are 3 wide but step inward by
      // 1, so each one covers part of the one before; light at top left and dark at bottom right
      // make the button look raised.
      p.setPen(QPen(ToQColor(c), 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
      QPolygonF poly;
      for (const QPoint& pt : pts) poly << QPointF(pt.x() + 0.5, pt.y() + 0.5);
      p.drawPolyline(poly);
    };
    line3(BlendColor(frame, clWhite, 60), {{0, H - 1}, {0, 0}, {W - 1, 0}});
    line3(BlendColor(frame, clWhite, 40), {{1, H - 2}, {1, 1}, {W - 2, 1}});
    line3(BlendColor(frame, clWhite, 25), {{2, H - 3}, {2, 2}, {W - 3, 2}});
    line3(BlendColor(frame, clBlack, 60), {{W - 1, 0}, {W - 1, H - 1}, {0, H - 1}});
    line3(BlendColor(frame, clBlack, 20), {{W - 2, 1}, {W - 2, H - 2}, {1, H - 2}});
  }

  // 6. Metrics.
  int m = std::max(4, W / 16);
  // The room for the caption, reduced below by arrow and glyph. A button of 150 x 37 with a
  // standard glyph has a margin of 9, so 132 remain, and 132 - (18 + 9) = 105 after the glyph.
  int tw = W - 2 * m;
  const int gh = H - m;
  QFont f = font();
  // 7. Caption.
  const TCaptionParts parts = ParseCaption(FCaption);
  // 8. Popup arrow.
  int a = 0;
  if (FPopupMenu) {
    a = std::min(10, H / 5);
    tw -= a + m;
  }
  // 9. Glyph height.
  int gH = 0;
  const int glyphHeight = FGlyph.height();
  {
    QFontMetrics fm(f);
    int room = gh;
    // With the glyph above or below the caption, one text line is taken off its height.
    if (FLayout == blGlyTop || FLayout == blGlyBottom) room = gh - fm.height();
    // A glyph that is too tall shrinks in proportion. On a button of 100 x 23 the margin is 6 and
    // the room 17, so an 18 x 18 cell becomes 17 x 17. The test on w also keeps the division from
    // running without a glyph.
    if (w > 0 && room < glyphHeight) {
      gH = room;
      w = static_cast<int>(std::lround(double(w) * gH / glyphHeight));
    } else {
      gH = glyphHeight;
    }
  }
  if (w > 0) tw -= w + m;
  // 10. Shrink the font until the caption fits.
  if (FAdjustment == taSized) {
    // The smallest size reached is 2 points. A font set in pixels reports -1 and is left as it is.
    while (f.pointSize() >= 3 && QFontMetrics(f).horizontalAdvance(parts.Drawn) > tw)
      f.setPointSize(f.pointSize() - 1);
  }
  FPaintedFontSize = f.pointSize();
  p.setFont(f);
  const QFontMetrics fm(f);
  const int TW = fm.horizontalAdvance(parts.Drawn), TH = fm.height();
  // 11. Positions.
  int tx = 0, ty = 0, gx = 0, gy = 0;
  // Half of the width left over, which moves glyph and caption together in the centred layouts.
  // With W 150, glyph 18, margin 9 and text 40 it is (150 - 76) / 2 = 37: glyph at 46, text at 73.
  const int c = (W - (a + w + 2 * m + TW)) / 2;
  switch (FLayout) {
    case blGlyLeft:
    case blGlyCenterLeft:
      gx = m;
      tx = m + w + m;
      gy = (H - gH) / 2;
      ty = (H - TH) / 2;
      if (FLayout == blGlyCenterLeft) {
        gx += c;
        tx += c;
      }
      break;
    case blGlyRight:
    case blGlyCenterRight:
      tx = m;
      gx = TW + 2 * m;
      gy = (H - gH) / 2;
      ty = (H - TH) / 2;
      if (FLayout == blGlyCenterRight) {
        gx += c;
        tx += c;
      }
      break;
    case blGlyTop:
      tx = (W - TW) / 2;
      ty = H - m - TH;
      gx = (W - w) / 2;
      // Centres the glyph in the space above the caption, so ty must be known first.
      gy = (ty - gH) / 2;
      break;
    case blGlyBottom:
      tx = (W - TW) / 2;
      ty = m;
      gx = (W - w) / 2;
      gy = (H - gH - m - TH) / 2 + TH + m;
      break;
  }
  // 12. Glyph.
  if (w > 0 && gH > 0) {
    QImage strip = FGlyph;
    // Only the local copy is blended; FGlyph keeps its colours for when the button is enabled
    // again.
    if (!enabled && FNumGlyphs <= 1) BlendBitmap(strip, face, 70);
    if (strip.height() > H - 8 && H - 8 > 0)
      strip = strip.scaledToHeight(H - 8, Qt::SmoothTransformation);
    QImage cellImg(w, gH, QImage::Format_RGB32);
    cellImg.fill(Qt::white);
    {
      QPainter cp(&cellImg);
      // The negative offset brings the wanted cell to the left edge, and the small image cuts off
      // its neighbours.
      cp.drawImage(-cell * w, 0, strip);
    }
    p.drawImage(gx, gy, TransparentWithKey(cellImg, TopLeftKey(cellImg)));
  }
  // 13. Popup arrow.
  if (FPopupMenu && W - (m + a) > 0) {
    const int x0 = W - (m + a), y0 = (H - a) / 2;
    const QColor col = ToQColor(IsDarkColor(shade) ? BlendColor(frame, clWhite, 40) : BlendColor(frame, clBlack, 20));
    p.setPen(QPen(col, 1));
    p.setBrush(col);
    p.drawPolygon(QPolygon({QPoint(x0, y0), QPoint(x0 + a, y0), QPoint(x0 + a / 2, y0 + a)}));
  }
  // 14. Caption (the y position is the top of the text cell).
  p.setBrush(Qt::NoBrush);
  const int base = ty + fm.ascent();
  if (!enabled) {
    // A white copy one pixel down and right, drawn before the text itself, gives the engraved look
    // of a disabled caption.
    p.setPen(Qt::white);
    p.drawText(tx + 1, base + 1, parts.Drawn);
  }
  // The caption is drawn in three pieces because the accelerator has its own colour and an
  // underline; each piece starts where the measured width of the one before ends.
  if (parts.AccelIndex >= 0 && enabled) {
    const QString before = parts.Drawn.left(parts.AccelIndex);
    const QString ch = parts.Drawn.mid(parts.AccelIndex, 1);
    const QString after = parts.Drawn.mid(parts.AccelIndex + 1);
    p.setPen(ToQColor(text));
    p.drawText(tx, base, before);
    int x = tx + fm.horizontalAdvance(before);
    QFont uf = f;
    uf.setUnderline(true);
    p.setFont(uf);
    p.setPen(ToQColor(accel));
    p.drawText(x, base, ch);
    p.setFont(f);
    x += fm.horizontalAdvance(ch);
    p.setPen(ToQColor(text));
    p.drawText(x, base, after);
  } else {
    p.setPen(ToQColor(text));
    p.drawText(tx, base, parts.Drawn);
  }
  // The painter has to let go of B before its pixels are written directly and B itself is replaced
  // below.
  p.end();

  // 15. Corners.
  if (FStyle == bsNormal) {
    QImage M(W, H, QImage::Format_RGB32);
    auto* panel = qobject_cast<TKorPanel*>(parentWidget());
    if (panel) {
      const QImage bg = panel->RenderFace();
      // A button at the panel's edge would ask for pixels outside the panel's picture; clamping
      // takes the nearest one inside.
      auto sample = [&](int x, int y) {
        x = std::clamp(x, 0, bg.width() - 1);
        y = std::clamp(y, 0, bg.height() - 1);
        return bg.pixelColor(x, y);
      };
      M.fill(ToQColor(clFuchsia));
      QPainter mp(&M);
      const int L = x(), T = this->y();
      // Fills the corner areas with the panel colours just left and right of the button, row by
      // row, so a gradient behind it seems to run on around the rounded corners.
      for (int yy = 0; yy <= d; ++yy) {
        mp.setPen(sample(L - 1, T + yy));
        mp.drawLine(0, yy, d, yy);
        mp.setPen(sample(L - 1, T + H - yy));
        mp.drawLine(0, H - yy, d, H - yy);
        mp.setPen(sample(L + W, T + yy));
        mp.drawLine(W - d, yy, W, yy);
        mp.setPen(sample(L + W, T + H - yy));
        mp.drawLine(W - d, H - yy, W, H - yy);
      }
    } else {
      M.fill(ToQColor(clFuchsia));
    }
    {
      QPainter mp(&M);
      // Without smoothing a pixel is either white or untouched, which the exact comparison with
      // white below relies on.
      mp.setRenderHint(QPainter::Antialiasing, false);
      mp.setPen(Qt::white);
      mp.setBrush(Qt::white);
      QPainterPath path;
      path.addRoundedRect(QRectF(0, 0, W + 1, H + 1), d / 2.0, d / 2.0);
      mp.fillPath(path, Qt::white);
    }
    // M goes onto B with white as its transparent colour.
    for (int yy = 0; yy < H; ++yy) {
      // White in M keeps the button's own pixel; anything else replaces it, made opaque.
      const QRgb* ml = reinterpret_cast<const QRgb*>(M.constScanLine(yy));
      QRgb* bl = reinterpret_cast<QRgb*>(B.scanLine(yy));
      for (int xx = 0; xx < W; ++xx)
        if ((ml[xx] & 0xFFFFFF) != 0xFFFFFF) bl[xx] = ml[xx] | 0xFF000000u;
    }
    // Without a panel there is no background to copy, so the corners were filled with fuchsia. The
    // top-left pixel lies in such a corner and supplies the key that turns them transparent.
    if (!panel) B = TransparentWithKey(B, TopLeftKey(B));
  }
  return B;
}

}  // namespace dkx
