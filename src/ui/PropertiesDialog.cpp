/*
 * Lets the user edit one slot's print settings while printing goes on. run() fills the controls
 * from the server, opens the dialog modally and afterwards writes the controls back. In between,
 * the dialog listens as a server observer: shown_ holds the settings last seen from the server,
 * and slotChanged compares each control with it to tell the user's edits from values that may
 * follow the server. shownSlot_ names the slot being edited and is 0 once the write-back starts.
 * File and tray dialogs are opened through the server's runOutsideWork.
 */
#include "ui/PropertiesDialog.h"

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

#include "platform/FileSystem.h"
#include "render/GrafLib.h"
#include "server/PrintServer.h"
#include "ui/TrayDialog.h"
#include "ui/UiText.h"

namespace dkx::ui {

namespace {

// Blue sits in the high byte and red in the low one: 202 * 65536 + 186 * 256 + 183 = 13286071.
constexpr TColor kDialogColor = 13286071;  // RGB 183, 186, 202
constexpr TColor kGroupColor = 13027258;   // RGB 186, 199, 198

// A child widget normally lets its parent show through, so the palette colour appears only with
// autoFillBackground switched on.
void Fill(QWidget* w, TColor c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, ToQColor(c));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// No layout manages these labels, so adjustSize is what makes each one wide enough for its text.
QLabel* AddLabel(QWidget* parent, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->move(x, y);
  label->adjustSize();
  return label;
}

// The order of the items is the stored value: 0 left, 1 centred, 2 right. Reordering them would
// change the meaning of saved settings. The box is editable so that it can also show an empty text
// for a value outside the list; NoInsert keeps typed text from becoming a fourth item.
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
  // Typing into an editable box can leave currentIndex on the old item, so the index counts only
  // while its text is still the one shown. Otherwise the text is looked up: a typed "zentriert"
  // gives 1, "mitte" gives -1.
  const int i = box->currentIndex();
  if (i >= 0 && box->itemText(i) == box->currentText()) return i;
  return box->findText(box->currentText(), Qt::MatchExactly);
}

// Values 0..2 select their item; a larger one, such as 255, empties the box. Index and text are
// set together because AlignmentIndex reads both.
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

// Falls back to the program folder when there is no name, when the name has no folder part or when
// its folder does not exist. A trailing slash is cut off, "/data/logos/" becoming "/data/logos",
// but a lone "/" stays, since cutting it would leave an empty path.
std::string GraphicDialogFolder(const std::string& currentName, const std::string& programFolder) {
  if (currentName.empty()) return programFolder;
  const std::string folder = FolderPart(ResolveGraphicName(programFolder, currentName));
  if (folder.empty() || !DirectoryExists(folder)) return programFolder;
  return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

// A file directly in the program folder is stored by its bare name, others by the path picked.
// With the program folder "/opt/p", "/opt/p/logo.bmp" becomes "logo.bmp", while
// "/opt/p/img/logo.bmp" stays whole. The folder must come without a trailing slash, or the
// comparison does not match.
std::string GraphicFileName(const std::string& picked, const std::string& programFolder) {
  const auto slash = picked.find_last_of('/');
  if (slash == std::string::npos) return picked;
  if (picked.compare(0, slash, programFolder) == 0 && slash == programFolder.size()) return picked.substr(slash + 1);
  return picked;
}

// The whole text has to be a number that fits 32 bits: "15" gives 15, while an empty field, "15a"
// or an overflowing number gives 0.
std::int32_t MarginValue(const QString& text) {
  const std::string s = text.toStdString();
  std::int32_t value = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, value);
  if (ec != std::errc() || ptr != end || s.empty()) return 0;
  return value;
}

PropertiesDialog::PropertiesDialog(PrintServer& server, TrayDialog* trays, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      server_(server),
      trays_(trays) {
  // Paired with removeObserver in the destructor, so the server must outlive the dialog.
  // Notifications can arrive from here on; slotChanged ignores those for a slot that is not on
  // show.
  server_.addObserver(this);
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  setFixedSize(717, 465);
  Fill(this, kDialogColor);
  // Greyed texts stay readable on the coloured groups.
  QPalette greyed = palette();
  // The palette was copied after Fill, so setting it again keeps the dialog's background colour.
  greyed.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 110, 110));
  greyed.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 110, 110));
  setPalette(greyed);

  dosGroup = new QGroupBox(QStringLiteral("Dos-Treiber verwenden"), this);
  dosGroup->setGeometry(10, 8, 697, 104);
  Fill(dosGroup, kGroupColor);
  dosMode = new QCheckBox(
      QStringLiteral("Aktivieren Sie diese Option für Nadeldrucker, die über den LPT-Port angesprochen werden."),
      dosGroup);
  dosMode->setGeometry(16, 26, 670, 20);
  dosNote1 = AddLabel(dosGroup,
                      QStringLiteral("Der Ausdruck ist schneller, da die Seite als Text und nicht als Grafik "
                                     "gedruckt wird. In der"),
                      34, 54);
  dosNote2 = AddLabel(dosGroup,
                      QStringLiteral("KORVAL-Druckerkonfiguration ist für diesen Netzdrucker dann der Druckertyp "
                                     "zu hinterlegen."),
                      34, 74);

  graphicsGroup = new QGroupBox(QStringLiteral("Grafiken einbinden"), this);
  graphicsGroup->setGeometry(10, 122, 697, 286);
  Fill(graphicsGroup, kGroupColor);
  AddLabel(graphicsGroup,
           QStringLiteral("Sie können JPG- oder BMP-Grafiken (z.B. Firmenlogo) in das zu druckende Dokument "
                          "einbinden."),
           16, 24);
  AddLabel(graphicsGroup,
           QStringLiteral("Dies gilt natürlich nicht für Nadeldrucker, die im DOS-Modus (s. oben) arbeiten."), 16,
           42);

  constexpr int kHeadX = 170;
  constexpr int kFootX = 440;
  constexpr int kRowY[4] = {100, 132, 164, 196};
  QFont bold = font();
  bold.setBold(true);
  for (auto [x, text] : {std::pair{kHeadX, QStringLiteral("Grafik im Kopfbereich")},
                         std::pair{kFootX, QStringLiteral("Grafik im Fußbereich")}}) {
    QLabel* caption = AddLabel(graphicsGroup, text, x, 74);
    caption->setFont(bold);
    // The bold font makes the text wider than the size AddLabel measured.
    caption->adjustSize();
  }
  const QString rows[4] = {QStringLiteral("Name der Grafik:"), QStringLiteral("Ausrichtung:"),
                           QStringLiteral("seitlicher Rand:"), QStringLiteral("Rand oben bzw. unten:")};
  for (int r = 0; r < 4; ++r) AddLabel(graphicsGroup, rows[r], 16, kRowY[r] + 3);

  // Builds a name field with its "?" button. The tag, 1 for the header and 2 for the footer, tells
  // chooseGraphic which field to fill. The click handler captures it by value, since it runs long
  // after this constructor has returned.
  auto addName = [this](int x, int y, int tag, QPushButton** button) {
    auto* edit = new QLineEdit(graphicsGroup);
    edit->setGeometry(x, y, 215, 21);
    *button = new QPushButton(QStringLiteral("?"), graphicsGroup);
    (*button)->setGeometry(x + 219, y, 23, 21);
    (*button)->setToolTip(QStringLiteral("Auswahl von Bitmap-Dateien"));
    (*button)->setProperty("tag", tag);
    connect(*button, &QPushButton::clicked, this, [this, tag] {
      server_.runOutsideWork([this, tag] { chooseGraphic(tag); }, Scheduler::Outside::AfterNextRequest);
    });
    return edit;
  };
  headerName = addName(kHeadX, kRowY[0], 1, &chooseHeader);
  footerName = addName(kFootX, kRowY[0], 2, &chooseFooter);
  headerAlign = AddAlignment(graphicsGroup, kHeadX, kRowY[1]);
  footerAlign = AddAlignment(graphicsGroup, kFootX, kRowY[1]);

  auto addMargin = [this](int x, int y) {
    auto* edit = new QLineEdit(QStringLiteral("20"), graphicsGroup);
    edit->setGeometry(x, y, 40, 21);
    edit->setMaxLength(3);
    // Whatever way text gets in (typing, pasting, dropping), the field holds
    // up to three digits, a margin of 0..999 mm.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), edit));
    // Sends the field's key presses through eventFilter before the field itself sees them.
    edit->installEventFilter(this);
    AddLabel(graphicsGroup, QStringLiteral("mm"), x + 46, y + 3);
    return edit;
  };
  headerSideMargin = addMargin(kHeadX, kRowY[2]);
  headerEdgeMargin = addMargin(kHeadX, kRowY[3]);
  footerSideMargin = addMargin(kFootX, kRowY[2]);
  footerEdgeMargin = addMargin(kFootX, kRowY[3]);

  firstPageOnly = new QCheckBox(
      QStringLiteral("Grafiken nur auf der 1. Seite einbinden  (reduziert die Größe bei E-Mail-Versand)"),
      graphicsGroup);
  firstPageOnly->setGeometry(16, 244, 660, 20);

  archivalPdf = new QCheckBox(
      QStringLiteral("PDF/A  (archivierbare PDF-Dateien bei KORVAL PDF-Drucker und KORVAL Email-Versand)"), this);
  archivalPdf->setGeometry(16, 428, 580, 20);

  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setGeometry(607, 424, 100, 28);
  okButton->setDefault(true);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);  // Button1Click

  trayButton = new QPushButton(QStringLiteral("Papierfach wählen"), this);
  trayButton->setGeometry(10, 424, 130, 28);
  trayButton->setVisible(false);
  // The tray and file dialogs wait for the user: they open once a print
  // request that is under way (printing goes on while this dialog is open)
  // has ended.
  connect(trayButton, &QPushButton::clicked, this,
          [this] { server_.runOutsideWork([this] { chooseTray(); }, Scheduler::Outside::AfterNextRequest); });

  // chooseGraphic calls the file dialog through this callable, so another way of picking a file
  // can be put in its place.
  chooseFile = [this](const QString& startDir) { return openGraphicDialog(startDir); };
}

PropertiesDialog::~PropertiesDialog() { server_.removeObserver(this); }

// exec() runs its own event loop, so slotChanged can be called between loading and writing back.
// Its result is not looked at: the controls are written back whether the dialog was left with OK
// or with the close box. A number outside 1..8 does nothing.
void PropertiesDialog::run(int n) {
  if (n < 1 || n > 8) return;
  loadFrom(n);
  exec();
  takeOver(n);
}

void PropertiesDialog::loadFrom(int n) {
  const SlotSettings& s = server_.slot(n).settings;
  shownSlot_ = n;
  // The starting point for slotChanged: a control that still matches this copy counts as not
  // edited.
  shown_ = s;
  setWindowTitle(QStringLiteral("Eigenschaften von Netzdrucker %1  (%2x%3)")
                     .arg(n)
                     .arg(s.printHeight)
                     .arg(s.printWidth));
  dosMode->setChecked(s.dosMode);
  headerName->setText(Q(s.headerName));
  ShowAlignment(headerAlign, s.headerAlign);
  footerName->setText(Q(s.footerName));
  ShowAlignment(footerAlign, s.footerAlign);
  // MarginText limits the value to 0..999, so a stored 1200 appears as 999, and takeOver then
  // stores 999.
  headerSideMargin->setText(MarginText(s.headerSideMargin));
  headerEdgeMargin->setText(MarginText(s.headerEdgeMargin));
  footerSideMargin->setText(MarginText(s.footerSideMargin));
  footerEdgeMargin->setText(MarginText(s.footerEdgeMargin));
  firstPageOnly->setChecked(s.graphicsFirstPageOnly);
  archivalPdf->setChecked(s.archivalPdf);
  // Greying the box does not clear its check mark; takeOver stores whatever state it shows.
  const bool dos = server_.dosModePossible(n);
  dosMode->setEnabled(dos);
  dosNote1->setEnabled(dos);
  dosNote2->setEnabled(dos);
}

// Merges a change made elsewhere into the open dialog, control by control. If the server's margin
// goes from 20 to 30, a field still showing "20" becomes "30"; one where the user typed "25" keeps
// it, and takeOver later stores 25 over the 30.
void PropertiesDialog::slotChanged(int n) {
  if (n != shownSlot_) return;
  const SlotSettings now = server_.slot(n).settings;
  if (now == shown_) return;
  // The comparison is by text, not by number, so "020" typed over "20" already counts as an edit.
  auto follow = [](QLineEdit* field, const QString& was, const QString& is) {
    if (field->text() == was) field->setText(is);
  };
  if (dosMode->isChecked() == shown_.dosMode) dosMode->setChecked(now.dosMode);
  follow(headerName, Q(shown_.headerName), Q(now.headerName));
  follow(footerName, Q(shown_.footerName), Q(now.footerName));
  if (AlignmentIndex(headerAlign) == shown_.headerAlign) ShowAlignment(headerAlign, now.headerAlign);
  if (AlignmentIndex(footerAlign) == shown_.footerAlign) ShowAlignment(footerAlign, now.footerAlign);
  follow(headerSideMargin, MarginText(shown_.headerSideMargin), MarginText(now.headerSideMargin));
  follow(headerEdgeMargin, MarginText(shown_.headerEdgeMargin), MarginText(now.headerEdgeMargin));
  follow(footerSideMargin, MarginText(shown_.footerSideMargin), MarginText(now.footerSideMargin));
  follow(footerEdgeMargin, MarginText(shown_.footerEdgeMargin), MarginText(now.footerEdgeMargin));
  if (firstPageOnly->isChecked() == shown_.graphicsFirstPageOnly) firstPageOnly->setChecked(now.graphicsFirstPageOnly);
  if (archivalPdf->isChecked() == shown_.archivalPdf) archivalPdf->setChecked(now.archivalPdf);
  // Has to come last, since the comparisons above need the old values. From here on, a control
  // that happens to equal the new server value counts as not edited and follows the next change.
  shown_ = now;
}

void PropertiesDialog::takeOver(int n) {
  // No slot has the number 0, so a notification set off by updateSlotSettings below no longer
  // touches the controls.
  shownSlot_ = 0;
  // Starts from the server's present settings, not from shown_, so that fields without a control
  // here, such as printHeight, keep their current value.
  SlotSettings s = server_.slot(n).settings;
  s.dosMode = dosMode->isChecked();
  s.headerName = S(headerName->text().left(255));
  // A text that is none of the items gives -1, which the cast turns into 255; ShowAlignment shows
  // that as an empty box.
  s.headerAlign = static_cast<std::uint8_t>(AlignmentIndex(headerAlign));
  s.footerName = S(footerName->text().left(255));
  s.footerAlign = static_cast<std::uint8_t>(AlignmentIndex(footerAlign));
  s.graphicsFirstPageOnly = firstPageOnly->isChecked();
  s.archivalPdf = archivalPdf->isChecked();
  s.headerSideMargin = MarginValue(headerSideMargin->text());
  s.headerEdgeMargin = MarginValue(headerEdgeMargin->text());
  s.footerSideMargin = MarginValue(footerSideMargin->text());
  s.footerEdgeMargin = MarginValue(footerEdgeMargin->text());
  // The server logs the change and marks the configuration changed.
  server_.updateSlotSettings(n, s, trays_ ? trays_->chosenTray : -1);
}

// Starts from the text now in the field, even if it is not stored yet. A cancelled choice comes
// back empty and leaves the field alone. A picked name goes only into the field; the server gets
// it in takeOver.
void PropertiesDialog::chooseGraphic(int tag) {
  const std::string& programFolder = server_.folder().root();
  const QLineEdit* field = tag == 1 ? headerName : footerName;
  const QString start = Q(GraphicDialogFolder(S(field->text()), programFolder));
  const QString picked = chooseFile ? chooseFile(start) : QString();
  if (picked.isEmpty()) return;
  const QString name = Q(GraphicFileName(S(picked), programFolder));
  (tag == 1 ? headerName : footerName)->setText(name);
}

QString PropertiesDialog::openGraphicDialog(const QString& startDir) {
  QFileDialog dialog(this, QStringLiteral("Öffnen"), startDir,
                     QStringLiteral("Grafikdateien (*.bmp *.jpg *.BMP *.JPG)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  // A name typed without an ending gets this one: "logo" is taken as "logo.bmp".
  dialog.setDefaultSuffix(QStringLiteral("bmp"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

// The choice stays in the tray dialog's chosenTray until takeOver passes it on; without a tray
// dialog, takeOver passes -1.
void PropertiesDialog::chooseTray() {
  if (trays_) trays_->exec();
}

bool PropertiesDialog::eventFilter(QObject* watched, QEvent* event) {
  // Margin fields: digits and backspace only; other typed characters are
  // dropped. Keys that type nothing (cursor movement) and shortcuts pass;
  // what a shortcut such as Ctrl+V puts in is the validator's business.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Enter, Tab and Escape carry a control character as text, which isPrint() rejects, so they
    // still reach the field and the dialog. Returning true below swallows the key, and one
    // character that is not a digit is enough to drop the whole text of a key press.
    if (!shortcut && key->key() != Qt::Key_Backspace && !text.isEmpty() && text.at(0).isPrint()) {
      for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace dkx::ui
