/*
 * Shows the server's eight printer slots as a grid of panels and passes what the user does there
 * back to the server. Data comes down from the records in form_.ND through refreshSlot(), which
 * blocks the controls' signals while it writes, and goes up through handlers that find the slot
 * from the control that sent the signal. Before the job menu opens, its handlers store the job in
 * form_.AktFileName and the slot in the preview, where DoVorschau() and the preview pick them up.
 * The selected row lives both in the list and in DruJobsSelected, so the two must change together.
 */
#include "ui/DKX_MainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <vector>

#include "platform/MessageBoxPort.h"
#include "server/DKX_MainForm.h"
#include "ui/DKX_Vorschau.h"
#include "ui/UiText.h"

namespace dkx::ui {

namespace {

// Upper left corners of the panels. Columns are 198 apart, a panel's 190 plus a gap of 8; rows are
// 264 apart, 250 plus 14. A new panel size has to be carried over here by hand.
constexpr int kColumns[4] = {8, 206, 404, 602};
constexpr int kRows[2] = {10, 274};
const char* const kTag = "tag";

QColor Navy() { return ToQColor(clNavy); }

void SetColors(QWidget* w, const QColor& fore, const QColor& back) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, fore);
  p.setColor(QPalette::Window, back);
  w->setPalette(p);
  // A plain label does not fill its background by itself; without this the Window colour set above
  // would not show.
  w->setAutoFillBackground(true);
}

QFont SizedFont(const QFont& base, int points, bool bold) {
  QFont f = base;
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

// A slot's state label. The panel gives it 25 pixels, fewer than two lines
// of its bold 9 pt take at the font's own line spacing (an error text with
// the job's name below it). A text that does not fit is drawn with its
// lines moved closer together, only as far as needed for the ink of all
// lines to fit, and the block centred in the label; a text that fits is
// drawn as any label draws it.
class StatusLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (heightForWidth(width()) <= height()) {
      QLabel::paintEvent(event);
      return;
    }
    const QStringList lines = wrappedLines();
    if (lines.isEmpty()) return;
    const QFontMetrics fm(font());
    const int n = static_cast<int>(lines.size());
    // Ink of the first line above its baseline, of the last line below it.
    const QRect firstInk = fm.tightBoundingRect(lines.front());
    const QRect lastInk = fm.tightBoundingRect(lines.back());
    // A line without ink, such as an empty one, yields an empty rectangle, so the font's ascent
    // and descent take its place. Values count downwards from the baseline, which makes inkTop
    // negative as a rule.
    const int inkTop = firstInk.isEmpty() ? -fm.ascent() : firstInk.top();
    const int inkBottom = lastInk.isEmpty() ? fm.descent() - 1 : lastInk.bottom();
    int pitch = fm.lineSpacing();
    // With height 25, two lines, inkTop -10 and inkBottom 2, the pitch is at most (24 - 12) / 1 =
    // 12. The block is then 12 + 12 + 1 = 25 and the first baseline 0 + 10 = 10, so the lowest ink
    // lies at 10 + 12 + 2 = 24, the label's last pixel row. A single line must skip this, as n - 1
    // would divide by zero.
    if (n > 1) pitch = std::min(pitch, (height() - 1 - (inkBottom - inkTop)) / (n - 1));
    const int block = (n - 1) * pitch + inkBottom - inkTop + 1;
    const int firstBaseline = (height() - block) / 2 - inkTop;
    QPainter painter(this);
    painter.setFont(font());
    for (int i = 0; i < n; ++i) {
      // The text is aligned to the top of its rectangle, so the rectangle starts one ascent above
      // the wanted baseline. Neighbouring rectangles may overlap, which does no harm because only
      // the glyphs are drawn.
      const QRect line(0, firstBaseline + i * pitch - fm.ascent(), width(), fm.height());
      style()->drawItemText(&painter, line, Qt::AlignHCenter | Qt::AlignTop, palette(), isEnabled(), lines[i],
                            foregroundRole());
    }
  }

 private:
  // The text's lines as the label's word wrap breaks them.
  QStringList wrappedLines() const {
    QStringList lines;
    QString text = this->text();
    text.remove(QLatin1Char('\r'));
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
      QTextLayout layout(paragraph, font());
      QTextOption option;
      option.setWrapMode(QTextOption::WordWrap);
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Setting the width is what breaks the line; its start and length may be read only
        // afterwards. The trimming drops the blank at the break, which would push the centred text
        // sideways.
        line.setLineWidth(width());
        lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
      }
      layout.endLayout();
      if (paragraph.isEmpty()) lines << QString();
    }
    return lines;
  }
};

}  // namespace

// Builds the window and its panels but copies no slot records into them: apart from the title, the
// server's data appears only with refreshSlot() or refreshAll().
MainWindow::MainWindow(TMainForm& form, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint),
      form_(form) {
  ScanAndCopy1 = new TScanAndCopy(this);
  ScanAndCopy1->QuellVerz = "C:";
  ScanAndCopy1->Maske = "*.*";
  ScanAndCopy1->MakeDirAuto = false;
  ScanAndCopy1->Overwrite = true;
  ScanAndCopy1->ShowCopyForm = false;
  ScanAndCopy1->ShowErrMsg = false;
  // Must come before the panels are built, since buildPanel() derives their fonts from font().
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  auto* client = new QWidget(this);
  client->setFixedSize(kClientWidth, kClientHeight);
  QPalette p = client->palette();
  p.setColor(QPalette::Window, Navy());
  client->setPalette(p);
  client->setAutoFillBackground(true);
  setCentralWidget(client);

  jobListMenu_ = new QMenu(this);
  connect(jobListMenu_->addAction(QStringLiteral("Löschen")), &QAction::triggered, this, [this] { Lschen1Click(); });
  connect(jobListMenu_->addAction(QStringLiteral("Druckvorschau")), &QAction::triggered, this,
          [this] { Druckvorschau1Click(); });

  // Slots count from 1, so slots_[0] stays unused.
  for (int n = 1; n <= 8; ++n) buildPanel(n, client);
  refreshCaption();
  setFixedSize(sizeHint());
}

void MainWindow::buildPanel(int n, QWidget* parent) {
  SlotControls& c = slots_[n];
  // Four panels to a row: slot 6 gives 5 % 4 = 1 and 5 / 4 = 1, hence x 206 and y 274.
  const int x = kColumns[(n - 1) % 4];
  const int y = kRows[(n - 1) / 4];

  c.panel = new QFrame(parent);
  c.panel->setGeometry(x, y, kPanelWidth, kPanelHeight);
  c.panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  c.panel->setLineWidth(1);
  SetColors(c.panel, Qt::black, ToQColor(clBtnFace));

  // Controls aligned to the top sit inside the one-pixel bevel.
  const int inner = kPanelWidth - 2;
  c.head = new QLabel(c.panel);
  c.head->setGeometry(1, 1, inner, 29);
  c.head->setAlignment(Qt::AlignCenter);
  c.head->setFont(SizedFont(font(), 10, true));
  c.head->setFrameStyle(QFrame::Panel | QFrame::Raised);
  SetColors(c.head, ToQColor(clYellow), QGuiApplication::palette().color(QPalette::Dark));

  // The strips are stacked by hand, each starting where the one above ends: 1 + 29 = 30, 30 + 13 =
  // 43, 43 + 20 = 63. Changing one height means moving those below it.
  auto* spacer = new QLabel(QStringLiteral(" "), c.panel);
  spacer->setGeometry(1, 30, inner, 13);

  c.statusCaption = new QLabel(QStringLiteral("Status:"), c.panel);
  c.statusCaption->setGeometry(1, 43, inner, 20);
  c.statusCaption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  c.statusCaption->setFont(SizedFont(font(), 8, false));
  SetColors(c.statusCaption, Navy(), ToQColor(clBtnFace));

  c.DruStatus = new StatusLabel(c.panel);
  c.DruStatus->setObjectName(QStringLiteral("DruStatus_%1").arg(n));
  c.DruStatus->setGeometry(1, 63, inner, 25);
  c.DruStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  c.DruStatus->setWordWrap(true);
  c.DruStatus->setFont(SizedFont(font(), 9, true));

  c.coDrucker = new QComboBox(c.panel);
  c.coDrucker->setObjectName(QStringLiteral("coDrucker_%1").arg(n));
  c.coDrucker->setGeometry(10, 100, 170, 21);
  c.coDrucker->setEditable(true);
  c.coDrucker->setInsertPolicy(QComboBox::NoInsert);
  // Inline completion would change the text a second time per keystroke;
  // every keystroke is exactly one printer change.
  c.coDrucker->setCompleter(nullptr);
  c.coDrucker->setProperty(kTag, n);
  // Fires for typed text and for a choice from the drop-down list alike, and also for
  // setEditText(), which is why refreshSlot() blocks the signals.
  connect(c.coDrucker, &QComboBox::editTextChanged, this, &MainWindow::coDrucker_1Change);

  c.jobsCaption = new QLabel(QStringLiteral("Aktuelle Druckjobs:"), c.panel);
  c.jobsCaption->move(12, 140);
  c.jobsCaption->adjustSize();

  c.DruJobs = new QListWidget(c.panel);
  c.DruJobs->setObjectName(QStringLiteral("DruJobs_%1").arg(n));
  c.DruJobs->setGeometry(10, n == 1 ? 154 : 156, 170, 64);
  c.DruJobs->setSelectionMode(QAbstractItemView::SingleSelection);
  c.DruJobs->setFont(QFont(QStringLiteral("Courier New"), 9));
  c.DruJobs->setUniformItemSizes(true);
  // At 15 pixels a row, four jobs take 60 of the list's 64 pixels.
  c.DruJobs->setStyleSheet(QStringLiteral("QListWidget::item { height: 15px; padding: 0px; }"));
  c.DruJobs->setContextMenuPolicy(Qt::CustomContextMenu);
  c.DruJobs->setProperty(kTag, n);
  // Lets eventFilter() see keyboard menu requests and the loss of focus before the list handles
  // them.
  c.DruJobs->installEventFilter(this);
  connect(c.DruJobs, &QListWidget::itemSelectionChanged, this, &MainWindow::DruJobs_1SelectionChanged);
  connect(c.DruJobs, &QWidget::customContextMenuRequested, this, [this, list = c.DruJobs](const QPoint& pos) {
    if (DruJobs_1ContextPopup(list, pos)) jobListMenu_->popup(list->viewport()->mapToGlobal(pos));
  });

  c.DruPause = new QCheckBox(QStringLiteral("anhalten"), c.panel);
  c.DruPause->setObjectName(QStringLiteral("DruPause_%1").arg(n));
  c.DruPause->setGeometry(10, 223, 70, 21);
  c.DruPause->setProperty(kTag, n);
  connect(c.DruPause, &QCheckBox::clicked, this, &MainWindow::DruPause_1Click);

  c.Btn_E = new QPushButton(QStringLiteral("Eigenschaften"), c.panel);
  c.Btn_E->setObjectName(QStringLiteral("Btn_E%1").arg(n));
  c.Btn_E->setGeometry(100, 224, 80, 18);
  c.Btn_E->setProperty(kTag, n);
  connect(c.Btn_E, &QPushButton::clicked, this, &MainWindow::Btn_E1Click);
}

// Returns the slot number of a control, or 0 for a null pointer, a missing tag or a number outside
// 1..8. Callers rely on the null case: they pass the result of sender() or of a failed cast
// unchecked and test only for 0.
int MainWindow::tagOf(QObject* control) const {
  if (!control) return 0;
  bool ok = false;
  int n = control->property(kTag).toInt(&ok);
  return ok && n >= 1 && n <= 8 ? n : 0;
}

void MainWindow::refreshSlot(int n) {
  if (n < 1 || n > 8) return;
  SlotControls& c = slots_[n];
  TNetzdrucker& s = form_.ND[n];

  // When numbering starts at 1 the slot number itself is shown; otherwise the server supplies the
  // label.
  const std::string head =
      form_.ErsteDruNr != 1 ? "Netzdrucker " + form_.EffDruNr(n) : "Netzdrucker  " + std::to_string(n);
  c.head->setText(Q(head));

  c.DruStatus->setText(Q(s.StatusText));
  SetColors(c.DruStatus, ToQColor(s.StatusFont), ToQColor(s.StatusColor));

  {
    // Without the block, writing the text would come back through coDrucker_1Change() as a printer
    // change by the user.
    QSignalBlocker block(c.coDrucker);
    QStringList items;
    for (const auto& item : s.DruckerListe) items << Q(item);
    QStringList shown;
    for (int i = 0; i < c.coDrucker->count(); ++i) shown << c.coDrucker->itemText(i);
    if (items != shown) {
      // clear() also empties the edit field, so the text is saved and put back around the rebuild.
      const QString text = c.coDrucker->currentText();
      c.coDrucker->clear();
      c.coDrucker->addItems(items);
      c.coDrucker->setEditText(text);
    }
    // Leave the text alone while it matches, so typing keeps its cursor.
    if (c.coDrucker->currentText() != Q(s.Drucker)) c.coDrucker->setEditText(Q(s.Drucker));
  }

  {
    // Without the block, clear() would reach DruJobs_1SelectionChanged() and set DruJobsSelected
    // to -1 before it is used below.
    QSignalBlocker block(c.DruJobs);
    QStringList jobs;
    for (const auto& job : s.DruJobs) jobs << Q(job);
    QStringList shown;
    for (int i = 0; i < c.DruJobs->count(); ++i) shown << c.DruJobs->item(i)->text();
    if (jobs != shown) {
      // A job inserted above the selected one must not move the selection
      // onto another job ("Löschen" deletes the selected entry).
      const int oldRow = s.DruJobsSelected;
      const QString selected = oldRow >= 0 && oldRow < shown.size() ? shown[oldRow] : QString();
      c.DruJobs->clear();
      c.DruJobs->addItems(jobs);
      // The selection follows the job's name: with A, B shown and B selected (row 1), a new list
      // C, A, B gives row 2. A job that is gone gives -1, which leaves nothing selected. Of equal
      // names the first one wins.
      if (!selected.isEmpty()) s.DruJobsSelected = static_cast<int>(jobs.indexOf(selected));
    }
    const int sel = s.DruJobsSelected;
    if (sel >= 0 && sel < c.DruJobs->count()) {
      c.DruJobs->setCurrentRow(sel, QItemSelectionModel::ClearAndSelect);
    } else {
      // This drops only the selection; the list may keep a current item, so being current does not
      // mean being selected.
      c.DruJobs->clearSelection();
    }
  }

  {
    QSignalBlocker block(c.DruPause);
    c.DruPause->setChecked(s.DruPause);
  }
}

void MainWindow::refreshAll() {
  for (int n = 1; n <= 8; ++n) refreshSlot(n);
  refreshCaption();
}

void MainWindow::refreshCaption() { setWindowTitle(Q(form_.Caption)); }

void MainWindow::addProgramMenu() {
  // A second call does nothing, so the menu is not added twice.
  if (programMenu_) return;
  programMenu_ = menuBar()->addMenu(QStringLiteral("Programm"));
  connect(programMenu_->addAction(QStringLiteral("Info")), &QAction::triggered, this, [this] {
    if (onInfo) onInfo();
  });
  programMenu_->addSeparator();
  connect(programMenu_->addAction(QStringLiteral("Programm beenden")), &QAction::triggered, this, [this] {
    if (onProgramEnd) onProgramEnd();
  });
  // The constructor fixed the size before there was a menu bar. The limits are lifted and the size
  // is fixed anew, so that the bar adds to the height instead of taking it from the panels.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setFixedSize(sizeHint());
}

// --- shared handlers of the eight panels ---

void MainWindow::coDrucker_1Change(const QString& text) {
  // sender() is set only while a signal is being delivered. Called directly, this handler gets 0
  // and does nothing; the same holds for the other handlers that use it.
  const int n = tagOf(sender());
  if (n) form_.coDruckerChange(n, S(text));
}

// Connected to clicked, which setChecked() does not emit, so only a click gets here and not a
// refresh.
void MainWindow::DruPause_1Click(bool checked) {
  const int n = tagOf(sender());
  if (n) form_.DruPauseClick(n, checked);
}

void MainWindow::Btn_E1Click() {
  const int n = tagOf(sender());
  if (n && onProperties) onProperties(n);
}

void MainWindow::DruJobs_1SelectionChanged() {
  auto* list = qobject_cast<QListWidget*>(sender());
  const int n = tagOf(list);
  if (!n) return;
  const auto selected = list->selectedItems();
  // Keeps the record in step with the list; refreshSlot() later restores the selection from this
  // row.
  form_.ND[n].DruJobsSelected = selected.isEmpty() ? -1 : list->row(selected.front());
}

bool MainWindow::DruJobs_1ContextPopup(QListWidget* list, const QPoint& pos) {
  const int n = tagOf(list);
  if (!n) return false;
  // Lschen1Click() finds its list through the focus, so the focus has to move here first. A list
  // that loses it this way drops its own selection in eventFilter().
  list->setFocus(Qt::MouseFocusReason);
  if (QListWidgetItem* item = list->itemAt(pos)) {
    list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
  } else {
    list->clearSelection();
  }
  const auto selected = list->selectedItems();
  if (selected.isEmpty()) return false;
  form_.AktFileName = S(selected.front()->text());
  if (preview_) preview_->DruNr = static_cast<std::uint8_t>(n);
  return true;
}

bool MainWindow::DruJobs_1KeyboardPopup(QListWidget* list) {
  const int n = tagOf(list);
  if (!n) return false;
  QListWidgetItem* item = list->currentItem();
  // After clearSelection() an item can still be current, hence the second test.
  if (!item || !item->isSelected()) return false;
  // The caller places the menu at the item's rectangle, so the item must be in view.
  list->scrollToItem(item);
  form_.AktFileName = S(item->text());
  if (preview_) preview_->DruNr = static_cast<std::uint8_t>(n);
  return true;
}

void MainWindow::Lschen1Click() {
  // Asks for the window's focus widget, not for the sender, which is the menu entry and carries no
  // slot.
  auto* list = qobject_cast<QListWidget*>(focusWidget());
  const int n = tagOf(list);
  if (!n) {
    form_.messages().beep();
    return;
  }
  form_.Del_DruJob(n, -1);
}

void MainWindow::Druckvorschau1Click() { DoVorschau(); }

void MainWindow::DoVorschau() {
  if (!preview_) return;
  // Uses the job remembered when the menu opened, not the present selection. The name is set
  // before show(), because painting reads it.
  preview_->DateiName = form_.DatenVerz() + "/" + form_.AktFileName;
  preview_->move(preview_->x(), 1);
  preview_->setWindowState(preview_->windowState() & ~Qt::WindowMinimized);
  preview_->show();
  preview_->raise();
  // A preview that is already visible is not repainted by show(); this makes it draw the new job.
  preview_->PaintBox1->update();
}

// --- window events ---

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closeHides) {
    // The window is the only way into the program here: keep it reachable.
    event->ignore();
    showMinimized();
    return;
  }
  // onClosed runs inside the event, while Qt hides the window only after it returns. The
  // minimising branch above does not call it.
  event->accept();
  if (onClosed) onClosed();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A context menu asked for from the keyboard (the menu key, or Shift+F10,
  // which not every platform turns into a menu request) has no mouse
  // position: it is about the list's current entry.
  const bool keyboardMenu =
      (event->type() == QEvent::ContextMenu &&
       static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Mouse) ||
      (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10 &&
       static_cast<QKeyEvent*>(event)->modifiers() == Qt::ShiftModifier);
  if (keyboardMenu) {
    if (auto* list = qobject_cast<QListWidget*>(watched); tagOf(list)) {
      if (DruJobs_1KeyboardPopup(list)) {
        const QRect item = list->visualItemRect(list->currentItem());
        jobListMenu_->popup(list->viewport()->mapToGlobal(item.center()));
      }
      // Swallowed even when no menu opened; otherwise the list would issue its own menu request
      // with a position, and DruJobs_1ContextPopup() would select whatever lies there.
      return true;
    }
  }
  if (event->type() == QEvent::FocusOut) {
    auto* list = qobject_cast<QListWidget*>(watched);
    const int n = tagOf(list);
    // The context menu takes the focus for a moment, and another program's
    // window may take it from the whole window; the list is not left then,
    // and its selection (what "Löschen" deletes) must survive.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (n && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
      list->clearSelection();
      // Set explicitly because clearing an already empty selection emits no signal.
      form_.ND[n].DruJobsSelected = -1;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace dkx::ui
