/*
 * Builds, fills and runs the modal message box. MsgDlg checks the kind, converts the texts and
 * picks the buttons; MsgDlgEx makes a form, lets Setup fill it and blocks in exec(). A button ends
 * the dialog through done() with its standard kind as the result, while the other ways of closing
 * give 2. The support line is one text for the whole program and is read in Setup, so it must be
 * set before the message is built.
 */
#include "controls/KorFormMsgDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>

#include <cmath>
#include <memory>

#include "controls/AnsiText.h"
#include "controls/KorVCLLabels.h"

namespace dkx {

namespace {

struct KindEntry {
  const char* caption;
  int symbol;  // 0 info, 1 question, 2 error
  bool red;
  TBtnSet buttons;
  bool hotline;
};

// Indexed directly by the message kind, so the rows must stay in the order of the mk constants.
// Setup takes the window title from here and MsgDlg the buttons.
const KindEntry kKinds[4] = {
    {"Hinweis", 0, false, {sbOK}, false},
    {"Frage", 1, false, {sbYes, sbNo}, false},
    {"Warnung", 2, true, {sbOK}, false},
    {"Fehler", 2, true, {sbOK}, true},
};

struct SchemeEntry {
  TColor background;
  TColor bar;
  TColor text;
};
constexpr SchemeEntry kRedScheme = {RGBColor(255, 89, 89), RGBColor(255, 0, 0), clWhite};
constexpr SchemeEntry kBlueScheme = {RGBColor(157, 157, 255), RGBColor(0, 0, 232), RGBColor(0, 0, 255)};

constexpr int kDlgWidth = 545;
constexpr int kDlgHeight = 310;
constexpr int kBarHeight = 53;

std::string& SupportLineText() {
  // A local static is built on first use, so the text can be set even while other globals are
  // still being initialised.
  static std::string text;
  return text;
}

void SetBackground(QWidget* w, TColor c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, ToQColor(c));
  w->setPalette(pal);
  // Without auto-fill a plain child widget such as Panel1 would not paint its Window colour.
  w->setAutoFillBackground(true);
}

}  // namespace

std::vector<QString> SplitMessageLines(const QString& text) {
  std::vector<QString> lines;
  QString rest = text;
  // The test comes last so that an empty text still yields one line. "a||b|" gives "a", "" and
  // "b": after the last bar the rest is empty and the loop ends.
  do {
    const int bar = rest.indexOf(QLatin1Char('|'));
    if (bar < 0) {
      lines.push_back(rest);
      rest.clear();
    } else {
      lines.push_back(rest.left(bar));
      rest = rest.mid(bar + 1);
    }
  } while (!rest.isEmpty());
  return lines;
}

TButtonRow LayoutButtons(int barWidth, int n) {
  TButtonRow row;
  if (n <= 0) return row;
  // One or two buttons keep 150 pixels, more of them share the bar. For a bar of 545, three
  // buttons are 121 wide (545 / 4.5) with gaps of (545 - 363) / 4 = 45, so they start at 45, 211
  // and 377; two buttons start at 81 and 312.
  row.Width = n <= 2 ? 150 : static_cast<int>(std::nearbyint(barWidth / (n + 1.5)));
  const int gap = (barWidth - n * row.Width) / (n + 1);
  for (int i = 0; i < n; ++i) row.Lefts.push_back(i * (gap + row.Width) + gap);
  return row;
}

QPixmap MsgDlgSymbol(int which) {
  QPixmap pm(60, 50);
  // A new pixmap has undefined content, and it must be filled before a painter is opened on it.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  QFont f("Arial");
  f.setBold(true);
  f.setPixelSize(34);
  p.setFont(f);
  const QRectF circle(7, 2, 46, 46);
  if (which == 0 || which == 1) {
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(which == 0 ? QColor(0, 64, 200) : QColor(0, 128, 64));
    p.drawEllipse(circle);
    p.setPen(Qt::white);
    p.drawText(circle, Qt::AlignCenter, which == 0 ? QStringLiteral("i") : QStringLiteral("?"));
  } else {
    QPainterPath tri;
    tri.moveTo(30, 2);
    tri.lineTo(57, 48);
    tri.lineTo(3, 48);
    tri.closeSubpath();
    p.setPen(QPen(Qt::black, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 220, 0));
    p.drawPath(tri);
    p.setPen(Qt::black);
    p.drawText(QRectF(3, 12, 54, 36), Qt::AlignCenter, QStringLiteral("!"));
  }
  return pm;
}

TKorMsgDlgForm::TKorMsgDlgForm() : QDialog(nullptr) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("Hinweis"));
  setFixedSize(kDlgWidth, kDlgHeight);
  setFont(KorVCLFont(QStringLiteral("Tahoma"), 11));

  // The three symbols lie on the same spot and start hidden; Setup hides them again and shows the
  // one that fits the kind.
  auto makeImage = [this](int which) {
    auto* l = new QLabel(this);
    l->setGeometry(8, 4, 60, 50);
    l->setPixmap(MsgDlgSymbol(which));
    l->setAttribute(Qt::WA_TranslucentBackground);
    l->hide();
    return l;
  };
  Image_Info = makeImage(0);
  Image_Frage = makeImage(1);
  Image_Fehler = makeImage(2);

  LbHeadline = new TKorLabel(this);
  LbHeadline->SetColorStyle(csUserDefined);
  LbHeadline->setFont(KorVCLFont(QStringLiteral("Arial"), 24, true));
  LbHeadline->SetFontColor(clYellow);
  LbHeadline->SetColor(clSkyBlue);
  LbHeadline->setGeometry(87, 20, 130, 29);

  Panel2 = new QWidget(this);
  Panel2->setGeometry(0, 60, kDlgWidth, 3);

  meInfoText = new QPlainTextEdit(this);
  meInfoText->setGeometry(92, 76, 437, 153);
  meInfoText->setReadOnly(true);
  meInfoText->setFrameShape(QFrame::NoFrame);
  meInfoText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Keeps the text out of the Tab order, so Tab moves among the buttons while a click still allows
  // text to be selected.
  meInfoText->setFocusPolicy(Qt::ClickFocus);
  meInfoText->setFont(KorVCLFont(QStringLiteral("Tahoma"), 16, true));

  LbHotline = new TKorLabel(this);
  LbHotline->SetColorStyle(csUserDefined);
  LbHotline->setFont(KorVCLFont(QStringLiteral("Arial"), 13));
  LbHotline->SetFontColor(clBlack);
  LbHotline->setGeometry(87, 235, 423, 16);

  Panel1 = new QWidget(this);
  Panel1->setGeometry(0, kDlgHeight - kBarHeight, kDlgWidth, kBarHeight);
}

void TKorMsgDlgForm::Setup(std::uint8_t Kind, const std::string& Headline, const std::string& Text,
                           const TBtnSet& ButtonSet, TBtnStandard DefaultBtn) {
  // MsgDlgEx does not check the kind. A value above 3 must not index the table: it keeps the
  // present title, gets the blue scheme and shows no symbol.
  const bool known = Kind <= 3;
  if (known) setWindowTitle(QString::fromUtf8(kKinds[Kind].caption));
  const SchemeEntry& scheme = (Kind == 2 || Kind == 3) ? kRedScheme : kBlueScheme;
  SetBackground(this, scheme.background);
  SetBackground(Panel1, scheme.bar);
  SetBackground(Panel2, scheme.bar);
  QPalette tp = meInfoText->palette();
  // The text box paints its area with Base, not Window, so it needs the background colour here to
  // blend in with the form.
  tp.setColor(QPalette::Base, ToQColor(scheme.background));
  tp.setColor(QPalette::Text, ToQColor(scheme.text));
  meInfoText->setPalette(tp);

  LbHeadline->setText(FromAnsi(Headline));
  // The headline sizes itself to its text, like an auto-sized label.
  LbHeadline->resize(std::max(LbHeadline->sizeHint().width(), 1), 29);

  meInfoText->clear();
  const std::vector<QString> lines = SplitMessageLines(FromAnsi(Text));
  QStringList all;
  for (const QString& l : lines) all << l;
  meInfoText->setPlainText(all.join(QLatin1Char('\n')));
  // The count is of the pieces cut at "|", not of lines that come from wrapping.
  meInfoText->setVerticalScrollBarPolicy(lines.size() >= 9 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);

  LbHotline->setText(QString::fromStdString(SupportLine()));
  LbHotline->setVisible(Kind == 3 && !SupportLine().empty());

  Image_Info->hide();
  Image_Frage->hide();
  Image_Fehler->hide();
  if (Kind == 0) Image_Info->show();
  else if (Kind == 1) Image_Frage->show();
  else if (Kind == 2 || Kind == 3) Image_Fehler->show();

  // A repeated Setup starts from an empty bar. ActiveButton is cleared as well, since it may point
  // to one of the deleted buttons.
  for (TKorButton* b : Buttons) delete b;
  Buttons.clear();
  ActiveButton = nullptr;
  // Walking the enum fixes the order on the bar, whatever the caller had in mind, and the first
  // four kinds in the set win. A default button that is not among them leaves ActiveButton null.
  for (int k = sbNone; k <= sbAll; ++k) {
    const auto kind = static_cast<TBtnStandard>(k);
    if (!ButtonSet.count(kind) || Buttons.size() >= 4) continue;
    auto* b = new TKorButton(Panel1);
    // Sets caption, glyph and modal result together; the modal result is what makes a click end
    // this dialog.
    b->SetStdBtn(kind);
    b->resize(b->width(), 37);
    b->move(b->x(), 9);
    Buttons.push_back(b);
    if (kind == DefaultBtn) ActiveButton = b;
  }
  const TButtonRow row = LayoutButtons(Panel1->width(), static_cast<int>(Buttons.size()));
  for (std::size_t i = 0; i < Buttons.size(); ++i) {
    Buttons[i]->setGeometry(row.Lefts[i], 9, row.Width, 37);
    // Children added to a window that is already visible stay hidden until shown explicitly.
    Buttons[i]->show();
  }
  if (ActiveButton) ActiveButton->setFocus(Qt::OtherFocusReason);
}

// Escape arrives here. The base class would end with 0, so done(2) makes it count as sbCancel.
void TKorMsgDlgForm::reject() { done(2); }

void TKorMsgDlgForm::closeEvent(QCloseEvent* e) {
  // Only a button ends the dialog with its own result; anything else that
  // closes it counts as cancel.
  if (result() == 0) setResult(2);
  QDialog::closeEvent(e);
}

void TKorMsgDlgForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    move(g.center() - QPoint(width() / 2, height() / 2));
  }
  if (ActiveButton) ActiveButton->setFocus(Qt::OtherFocusReason);
}

void SetSupportLine(const std::string& text) { SupportLineText() = text; }

const std::string& SupportLine() { return SupportLineText(); }

std::uint8_t MsgDlgEx(std::uint8_t Kind, const std::string& Headline, const std::string& Text,
                      const TBtnSet& Buttons, TBtnStandard DefaultBtn) {
  auto form = std::make_unique<TKorMsgDlgForm>();
  form->Setup(Kind, Headline, Text, Buttons, DefaultBtn);
  // exec() returns once the dialog is done; the result is read before the form is freed on return.
  const int result = form->exec();
  return static_cast<std::uint8_t>(result);
}

std::uint8_t MsgDlg(int Kind, const std::string& Headline, const std::string& Text, TBtnStandard DefaultBtn) {
  // Must come before kKinds is indexed below.
  if (Kind < 0 || Kind > 3) return 0;
  // The texts are converted before they are cut, so the cut falls between one-byte characters and
  // cannot split a UTF-8 sequence. Setup converts them back for display.
  return MsgDlgEx(static_cast<std::uint8_t>(Kind), CutShortString(ToAnsi(QString::fromUtf8(Headline))),
                  CutShortString(ToAnsi(QString::fromUtf8(Text))), kKinds[Kind].buttons, DefaultBtn);
}

}  // namespace dkx
