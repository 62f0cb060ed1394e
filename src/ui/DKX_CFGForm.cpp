/*
 * Edits the properties of one printer slot in a dialog that is built once and refilled for each
 * slot. Btn_E1Click() runs the whole path: loadFrom() copies the record form_.ND[n] into the
 * widgets, exec() shows them, and takeOver() writes them back. Until then the edits live only in
 * the widgets. The dialog does not remember the slot, so loadFrom() and takeOver() must be given
 * the same n. The graphic names can also come from a file dialog through chooseFile and
 * GraphicFileName(), and the margins pass a key filter, a validator and MarginValue().
 */
#include "ui/DKX_CFGForm.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "server/DKX_MainForm.h"
#include "ui/DKX_FachForm.h"
#include "ui/UiText.h"

namespace dkx::ui {

namespace {

// TColor keeps red in the lowest byte: 183 + 186 * 256 + 202 * 65536 = 13286071.
constexpr TColor kDialogColor = 13286071;  // RGB 183, 186, 202
constexpr TColor kGroupColor = 13027258;   // RGB 186, 199, 198

void Fill(QWidget* w, TColor c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, ToQColor(c));
  w->setPalette(p);
  // Without this a child widget leaves its background to the parent, and the colour set above
  // would not show.
  w->setAutoFillBackground(true);
}

QLabel* AddLabel(QWidget* parent, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->move(x, y);
  label->adjustSize();
  return label;
}

// The box is editable so that it can show an empty text for a value that has no item. NoInsert
// keeps typed text from becoming a new item, and without a completer typed text is not completed.
QComboBox* AddAlignment(QWidget* parent, int x, int y) {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setCompleter(nullptr);
  box->addItems({QStringLiteral("linksbündig"), QStringLiteral("zentriert"), QStringLiteral("rechtsbündig")});
  box->setGeometry(x, y, 145, 21);
  return box;
}

// The item the alignment list shows; -1 when its text is none of them.
int AlignmentIndex(const QComboBox* box) {
  // Typing changes the text but not yet the index, so the index counts only while its item matches
  // the text. With "zentriert" selected and "rechtsbündig" typed, the first test fails and
  // findText() gives 2.
  const int i = box->currentIndex();
  if (i >= 0 && box->itemText(i) == box->currentText()) return i;
  return box->findText(box->currentText(), Qt::MatchExactly);
}

// Values 0 to 2 select an item. Anything above, such as the 255 that takeOver() stores for an
// unknown text, empties the field, so an unset alignment stays unset through another run of the
// dialog.
void ShowAlignment(QComboBox* box, std::uint8_t value) {
  if (value < box->count()) {
    box->setCurrentIndex(value);
    box->setEditText(box->itemText(value));
  } else {
    box->setCurrentIndex(-1);
    box->setEditText(QString());
  }
}

// A slot's margin as a field shows it, within what the field can hold.
QString MarginText(std::int32_t mm) { return QString::number(std::clamp<std::int32_t>(mm, 0, 999)); }

}  // namespace

// With aktVerz "/opt/dkx", "/opt/dkx/logo.bmp" becomes "logo.bmp", while "/opt/dkx/img/logo.bmp"
// stays whole because its folder part is longer. aktVerz must come without a trailing slash, or
// nothing matches.
std::string GraphicFileName(const std::string& picked, const std::string& aktVerz) {
  const auto slash = picked.find_last_of('/');
  if (slash == std::string::npos) return picked;
  if (picked.compare(0, slash, aktVerz) == 0 && slash == aktVerz.size()) return picked.substr(slash + 1);
  return picked;
}

std::int32_t MarginValue(const QString& text) {
  const std::string s = text.toStdString();
  std::int32_t value = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value);
  // The whole text must be the number: "12a" stops before the end and gives 0, as does a value too
  // large for 32 bits. A minus sign would be accepted here; the field's validator keeps it out.
  if (ec != std::errc() || ptr != end || s.empty()) return 0;
  return value;
}

TForm_CFG::TForm_CFG(TMainForm& form, TFachForm* fach, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      form_(form),
      fach_(fach) {
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  setFixedSize(717, 465);
  Fill(this, kDialogColor);
  // Greyed texts stay readable on the coloured groups.
  QPalette greyed = palette();
  // palette() was read after Fill(), so this copy keeps the dialog colour when it is set again.
  greyed.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 110, 110));
  greyed.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 110, 110));
  setPalette(greyed);

  DosGroup = new QGroupBox(QStringLiteral("Dos-Treiber verwenden"), this);
  DosGroup->setGeometry(10, 8, 697, 104);
  Fill(DosGroup, kGroupColor);
  CB_DOS = new QCheckBox(
      QStringLiteral("Aktivieren Sie diese Option für Nadeldrucker, die über den LPT-Port angesprochen werden."),
      DosGroup);
  CB_DOS->setGeometry(16, 26, 670, 20);
  Label_Z2 = AddLabel(DosGroup,
                      QStringLiteral("Der Ausdruck ist schneller, da die Seite als Text und nicht als Grafik "
                                     "gedruckt wird. In der"),
                      34, 54);
  Label_Z3 = AddLabel(DosGroup,
                      QStringLiteral("KORVAL-Druckerkonfiguration ist für diesen Netzdrucker dann der Druckertyp "
                                     "zu hinterlegen."),
                      34, 74);

  GrafikGroup = new QGroupBox(QStringLiteral("Grafiken einbinden"), this);
  GrafikGroup->setGeometry(10, 122, 697, 286);
  Fill(GrafikGroup, kGroupColor);
  AddLabel(GrafikGroup,
           QStringLiteral("Sie können JPG- oder BMP-Grafiken (z.B. Firmenlogo) in das zu druckende Dokument "
                          "einbinden."),
           16, 24);
  AddLabel(GrafikGroup,
           QStringLiteral("Dies gilt natürlich nicht für Nadeldrucker, die im DOS-Modus (s. oben) arbeiten."), 16,
           42);

  constexpr int kHeadX = 170;
  constexpr int kFootX = 440;
  constexpr int kRowY[4] = {100, 132, 164, 196};
  QFont bold = font();
  bold.setBold(true);
  for (auto [x, text] : {std::pair{kHeadX, QStringLiteral("Grafik im Kopfbereich")},
                         std::pair{kFootX, QStringLiteral("Grafik im Fussbereich")}}) {
    QLabel* caption = AddLabel(GrafikGroup, text, x, 74);
    // AddLabel() sized the caption for the normal font; bold text is wider and would be cut off
    // without measuring again.
    caption->setFont(bold);
    caption->adjustSize();
  }
  const QString rows[4] = {QStringLiteral("Name der Grafik:"), QStringLiteral("Ausrichtung:"),
                           QStringLiteral("seitlicher Rand:"), QStringLiteral("Rand oben bzw. unten:")};
  // Labels sit 3 pixels lower than the fields of their row, to line up with the text inside them:
  // 135 beside a field at 132.
  for (int r = 0; r < 4; ++r) AddLabel(GrafikGroup, rows[r], 16, kRowY[r] + 3);

  // Creates a name field with its "?" button, hands the button back through the pointer and
  // returns the field. The click handler copies tag, because the parameter is gone by the time of
  // a click.
  auto addName = [this](int x, int y, int tag, QPushButton** button) {
    auto* edit = new QLineEdit(GrafikGroup);
    edit->setGeometry(x, y, 215, 21);
    *button = new QPushButton(QStringLiteral("?"), GrafikGroup);
    (*button)->setGeometry(x + 219, y, 23, 21);
    (*button)->setToolTip(QStringLiteral("Auswahl von Bitmap-Dateien"));
    (*button)->setProperty("tag", tag);
    connect(*button, &QPushButton::clicked, this, [this, tag] { Button2Click(tag); });
    return edit;
  };
  NameKopf = addName(kHeadX, kRowY[0], 1, &ChooseKopf);
  NameFuss = addName(kFootX, kRowY[0], 2, &ChooseFuss);
  AusriKopf = AddAlignment(GrafikGroup, kHeadX, kRowY[1]);
  AusriFuss = AddAlignment(GrafikGroup, kFootX, kRowY[1]);

  auto addMargin = [this](int x, int y) {
    auto* edit = new QLineEdit(QStringLiteral("20"), GrafikGroup);
    edit->setGeometry(x, y, 40, 21);
    edit->setMaxLength(3);
    // Whatever way text gets in (typing, pasting, dropping), the field holds
    // up to three digits, a margin of 0..999 mm.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), edit));
    // Only the margin fields get this filter, which is why eventFilter() does not check the
    // watched object. Installed on another field, it would limit that one to digits too.
    edit->installEventFilter(this);
    AddLabel(GrafikGroup, QStringLiteral("mm"), x + 46, y + 3);
    return edit;
  };
  RandLRKopf = addMargin(kHeadX, kRowY[2]);
  RandOUKopf = addMargin(kHeadX, kRowY[3]);
  RandLRFuss = addMargin(kFootX, kRowY[2]);
  RandOUFuss = addMargin(kFootX, kRowY[3]);

  cbPage1 = new QCheckBox(
      QStringLiteral("Grafiken nur auf der 1. Seite einbinden  (reduziert die Größe bei E-Mail-Versand)"),
      GrafikGroup);
  cbPage1->setGeometry(16, 244, 660, 20);

  OkButton = new QPushButton(QStringLiteral("OK"), this);
  OkButton->setGeometry(607, 424, 100, 28);
  OkButton->setDefault(true);
  // accept() only ends exec(); the values are taken over afterwards in Btn_E1Click().
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);  // Button1Click

  FachButton = new QPushButton(QStringLiteral("Papierfach wählen"), this);
  FachButton->setGeometry(10, 424, 130, 28);
  FachButton->setVisible(false);
  connect(FachButton, &QPushButton::clicked, this, &TForm_CFG::Button4Click);

  chooseFile = [this](const QString& startDir) { return openGraphicDialog(startDir); };
}

void TForm_CFG::Btn_E1Click(int n) {
  // Protects the index into ND. loadFrom() and takeOver() do not check n themselves, so direct
  // callers must keep to 1..8.
  if (n < 1 || n > 8) return;
  loadFrom(n);
  exec();
  takeOver(n);
}

void TForm_CFG::loadFrom(int n) {
  const TNetzdrucker& s = form_.ND[n];
  setWindowTitle(QStringLiteral("Eigenschaften von Netzdrucker %1  (%2x%3)")
                     .arg(n)
                     .arg(s.PrintHeight)
                     .arg(s.PrintWidth));
  CB_DOS->setChecked(s.DruTyp);
  NameKopf->setText(Q(s.K_Name));
  ShowAlignment(AusriKopf, s.K_Ausr);
  NameFuss->setText(Q(s.F_Name));
  ShowAlignment(AusriFuss, s.F_Ausr);
  // MarginText() limits what is shown: a stored 1500 appears as 999 and -3 as 0, and takeOver()
  // later stores the shown value.
  RandLRKopf->setText(MarginText(s.K_RaLR));
  RandOUKopf->setText(MarginText(s.K_RaOU));
  RandLRFuss->setText(MarginText(s.F_RaLR));
  RandOUFuss->setText(MarginText(s.F_RaOU));
  cbPage1->setChecked(s.GrafS1);
  // Only the enabled state depends on this. The check mark keeps the loaded value even when
  // greyed, so takeOver() writes that value back unchanged.
  const bool dos = form_.DOSMode_moeglich(n);
  CB_DOS->setEnabled(dos);
  Label_Z2->setEnabled(dos);
  Label_Z3->setEnabled(dos);
}

void TForm_CFG::takeOver(int n) {
  TNetzdrucker& s = form_.ND[n];
  // -1 is stored when the dialog was built without a TFachForm.
  s.Fach = fach_ ? fach_->Fach : -1;
  s.DruTyp = CB_DOS->isChecked();
  s.K_Name = S(NameKopf->text().left(255));
  // A text that is no list item gives index -1, which the cast turns into 255.
  s.K_Ausr = static_cast<std::uint8_t>(AlignmentIndex(AusriKopf));
  s.F_Name = S(NameFuss->text().left(255));
  s.F_Ausr = static_cast<std::uint8_t>(AlignmentIndex(AusriFuss));
  s.GrafS1 = cbPage1->isChecked();
  s.K_RaLR = MarginValue(RandLRKopf->text());
  s.K_RaOU = MarginValue(RandOUKopf->text());
  s.F_RaLR = MarginValue(RandLRFuss->text());
  s.F_RaOU = MarginValue(RandOUFuss->text());
  form_.DebLog("Eigenschaften geändert [ND" + form_.EffDruNr(n) + "]");
  // Set on every run, since the new values are not compared with the old ones.
  form_.CFG_Changed = true;
}

void TForm_CFG::Button2Click(int tag) {
  const QString picked = chooseFile ? chooseFile(Q(form_.AktVerz())) : QString();
  // A cancelled choice leaves the name field as it was.
  if (picked.isEmpty()) return;
  // The dialog starts in the same folder that GraphicFileName() compares with, so a file picked
  // there without changing folders is entered by its bare name.
  const QString name = Q(GraphicFileName(S(picked), form_.AktVerz()));
  (tag == 1 ? NameKopf : NameFuss)->setText(name);
}

QString TForm_CFG::openGraphicDialog(const QString& startDir) {
  QFileDialog dialog(this, QStringLiteral("Öffnen"), startDir,
                     QStringLiteral("Grafikdateien (*.bmp *.jpg *.BMP *.JPG)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  // A name typed without an extension gets ".bmp" added.
  dialog.setDefaultSuffix(QStringLiteral("bmp"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

void TForm_CFG::Button4Click() {
  if (fach_) fach_->exec();
}

bool TForm_CFG::eventFilter(QObject* watched, QEvent* event) {
  // Margin fields: digits and backspace only; other typed characters are
  // dropped. Keys that type nothing (cursor movement) and shortcuts pass;
  // what a shortcut such as Ctrl+V puts in is the validator's business.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Enter, Tab and Escape do carry a text, but not a printable one, so they pass on to the field
    // and the dialog.
    if (!shortcut && key->key() != Qt::Key_Backspace && !text.isEmpty() && text.at(0).isPrint()) {
      // Comparing with '0' and '9' instead of using isDigit() also keeps out the digits of other
      // scripts. Returning true swallows the key before the field sees it.
      for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace dkx::ui
