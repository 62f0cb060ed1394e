#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QItemSelectionModel>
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
#include "server/PrintServer.h"
#include "ui/PreviewWindow.h"
#include "ui/UiText.h"

namespace dkx::ui {

namespace {

constexpr int kColumns[4] = {8, 206, 404, 602};
constexpr int kRows[2] = {10, 274};
const char* const kTag = "tag";

QColor Navy() { return ToQColor(clNavy); }

void SetColors(QWidget* w, const QColor& fore, const QColor& back) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, fore);
  p.setColor(QPalette::Window, back);
  w->setPalette(p);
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
    const int inkTop = firstInk.isEmpty() ? -fm.ascent() : firstInk.top();
    const int inkBottom = lastInk.isEmpty() ? fm.descent() - 1 : lastInk.bottom();
    int pitch = fm.lineSpacing();
    if (n > 1) pitch = std::min(pitch, (height() - 1 - (inkBottom - inkTop)) / (n - 1));
    const int block = (n - 1) * pitch + inkBottom - inkTop + 1;
    const int firstBaseline = (height() - block) / 2 - inkTop;
    QPainter painter(this);
    painter.setFont(font());
    for (int i = 0; i < n; ++i) {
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

MainWindow::MainWindow(PrintServer& server, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint),
      server_(server) {
  scanAndCopy = new TScanAndCopy(this);
  scanAndCopy->QuellVerz = "C:";
  scanAndCopy->Maske = "*.*";
  scanAndCopy->MakeDirAuto = false;
  scanAndCopy->Overwrite = true;
  scanAndCopy->ShowCopyForm = false;
  scanAndCopy->ShowErrMsg = false;
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  auto* client = new QWidget(this);
  client->setFixedSize(kClientWidth, kClientHeight);
  QPalette p = client->palette();
  p.setColor(QPalette::Window, Navy());
  client->setPalette(p);
  client->setAutoFillBackground(true);
  setCentralWidget(client);

  jobListMenu_ = new QMenu(this);
  connect(jobListMenu_->addAction(QStringLiteral("Löschen")), &QAction::triggered, this, [this] { deleteClicked(); });
  connect(jobListMenu_->addAction(QStringLiteral("Druckvorschau")), &QAction::triggered, this,
          [this] { previewClicked(); });

  for (int n = 1; n <= 8; ++n) {
    buildPanel(n, client);
    // The jobs listed before the window came; later ones arrive one by one.
    for (const std::string& job : server_.slot(n).jobs) slots_[n].jobList->addItem(Q(job));
  }
  refreshCaption();
  setFixedSize(sizeHint());

  paintLater_.setSingleShot(true);
  connect(&paintLater_, &QTimer::timeout, this,
          [this] { QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority); });
}

void MainWindow::buildPanel(int n, QWidget* parent) {
  SlotControls& c = slots_[n];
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

  auto* spacer = new QLabel(QStringLiteral(" "), c.panel);
  spacer->setGeometry(1, 30, inner, 13);

  c.statusCaption = new QLabel(QStringLiteral("Status:"), c.panel);
  c.statusCaption->setGeometry(1, 43, inner, 20);
  c.statusCaption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  c.statusCaption->setFont(SizedFont(font(), 8, false));
  SetColors(c.statusCaption, Navy(), ToQColor(clBtnFace));

  c.status = new StatusLabel(c.panel);
  c.status->setObjectName(QStringLiteral("DruStatus_%1").arg(n));
  c.status->setGeometry(1, 63, inner, 25);
  c.status->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  c.status->setWordWrap(true);
  c.status->setFont(SizedFont(font(), 9, true));

  c.printerChoice = new QComboBox(c.panel);
  c.printerChoice->setObjectName(QStringLiteral("coDrucker_%1").arg(n));
  c.printerChoice->setGeometry(10, 100, 170, 21);
  c.printerChoice->setEditable(true);
  c.printerChoice->setInsertPolicy(QComboBox::NoInsert);
  // Inline completion would change the text a second time per keystroke;
  // every keystroke is exactly one printer change.
  c.printerChoice->setCompleter(nullptr);
  c.printerChoice->setProperty(kTag, n);
  connect(c.printerChoice, &QComboBox::editTextChanged, this, &MainWindow::printerChoiceChanged);

  c.jobsCaption = new QLabel(QStringLiteral("Aktuelle Druckjobs:"), c.panel);
  c.jobsCaption->move(12, 140);
  c.jobsCaption->adjustSize();

  c.jobList = new QListWidget(c.panel);
  c.jobList->setObjectName(QStringLiteral("DruJobs_%1").arg(n));
  c.jobList->setGeometry(10, n == 1 ? 154 : 156, 170, 64);
  c.jobList->setSelectionMode(QAbstractItemView::SingleSelection);
  c.jobList->setFont(QFont(QStringLiteral("Courier New"), 9));
  c.jobList->setUniformItemSizes(true);
  c.jobList->setStyleSheet(QStringLiteral("QListWidget::item { height: 15px; padding: 0px; }"));
  c.jobList->setContextMenuPolicy(Qt::CustomContextMenu);
  c.jobList->setProperty(kTag, n);
  c.jobList->installEventFilter(this);
  connect(c.jobList, &QWidget::customContextMenuRequested, this, [this, list = c.jobList](const QPoint& pos) {
    if (jobListContextPopup(list, pos)) jobListMenu_->popup(list->viewport()->mapToGlobal(pos));
  });

  c.pauseBox = new QCheckBox(QStringLiteral("anhalten"), c.panel);
  c.pauseBox->setObjectName(QStringLiteral("DruPause_%1").arg(n));
  c.pauseBox->setGeometry(10, 223, 70, 21);
  c.pauseBox->setProperty(kTag, n);
  connect(c.pauseBox, &QCheckBox::clicked, this, &MainWindow::pauseBoxClicked);

  c.propertiesButton = new QPushButton(QStringLiteral("Eigenschaften"), c.panel);
  c.propertiesButton->setObjectName(QStringLiteral("Btn_E%1").arg(n));
  c.propertiesButton->setGeometry(100, 224, 80, 18);
  c.propertiesButton->setProperty(kTag, n);
  connect(c.propertiesButton, &QPushButton::clicked, this, &MainWindow::propertiesButtonClicked);
}

int MainWindow::tagOf(QObject* control) const {
  if (!control) return 0;
  bool ok = false;
  int n = control->property(kTag).toInt(&ok);
  return ok && n >= 1 && n <= 8 ? n : 0;
}

void MainWindow::refreshSlot(int n) {
  if (n < 1 || n > 8) return;
  SlotControls& c = slots_[n];
  const Slot& s = server_.slot(n);

  const std::string head = server_.firstSlotNumber() != 1 ? "Netzdrucker " + server_.slotLabel(n)
                                                          : "Netzdrucker  " + std::to_string(n);
  c.head->setText(Q(head));

  c.status->setText(Q(s.statusText));
  SetColors(c.status, ToQColor(s.statusFont), ToQColor(s.statusColor));

  {
    QSignalBlocker block(c.printerChoice);
    QStringList items;
    for (const auto& item : s.printerChoices) items << Q(item);
    QStringList shown;
    for (int i = 0; i < c.printerChoice->count(); ++i) shown << c.printerChoice->itemText(i);
    if (items != shown) {
      const QString text = c.printerChoice->currentText();
      c.printerChoice->clear();
      c.printerChoice->addItems(items);
      c.printerChoice->setEditText(text);
    }
    // Leave the text alone while it matches, so typing keeps its cursor.
    if (c.printerChoice->currentText() != Q(s.printer)) c.printerChoice->setEditText(Q(s.printer));
  }

  {
    QSignalBlocker block(c.pauseBox);
    c.pauseBox->setChecked(s.paused);
  }
}

void MainWindow::jobListed(int n, int index) {
  if (n < 1 || n > 8) return;
  const std::vector<std::string>& jobs = server_.slot(n).jobs;
  if (index < 0 || index >= static_cast<int>(jobs.size())) return;
  QListWidget* list = slots_[n].jobList;
  // The rows from index on move down by one, each with its selection: a
  // selected job stays selected ("Löschen" deletes the selected entry).
  list->insertItem(std::min(index, list->count()), Q(jobs[static_cast<std::size_t>(index)]));
}

void MainWindow::jobRemoved(int n, int index) {
  if (n < 1 || n > 8) return;
  QListWidget* list = slots_[n].jobList;
  if (index < 0 || index >= list->count()) return;
  // A list with single selection selects the row that becomes current when
  // the current row goes; no job may become selected that way. The current
  // row is given up first, so the selection stays on its job or, when the
  // removed job was selected, goes with it.
  QItemSelectionModel* selection = list->selectionModel();
  if (selection->currentIndex().row() == index)
    selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  delete list->takeItem(index);
}

int MainWindow::selectedJob(int n) const {
  if (n < 1 || n > 8) return -1;
  const QModelIndexList selected = slots_[n].jobList->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.front().row();
}

void MainWindow::refreshAll() {
  for (int n = 1; n <= 8; ++n) refreshSlot(n);
  refreshCaption();
}

void MainWindow::refreshCaption() { setWindowTitle(Q(server_.caption())); }

void MainWindow::addProgramMenu() {
  if (programMenu_) return;
  programMenu_ = menuBar()->addMenu(QStringLiteral("Programm"));
  connect(programMenu_->addAction(QStringLiteral("Info")), &QAction::triggered, this, [this] {
    if (onInfo) onInfo();
  });
  programMenu_->addSeparator();
  connect(programMenu_->addAction(QStringLiteral("Programm beenden")), &QAction::triggered, this, [this] {
    if (onProgramEnd) onProgramEnd();
  });
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setFixedSize(sizeHint());
}

// --- shared handlers of the eight panels ---

void MainWindow::printerChoiceChanged(const QString& text) {
  const int n = tagOf(sender());
  if (n) server_.choosePrinter(n, S(text));
}

void MainWindow::pauseBoxClicked(bool checked) {
  const int n = tagOf(sender());
  if (n) server_.setPaused(n, checked);
}

void MainWindow::propertiesButtonClicked() {
  const int n = tagOf(sender());
  if (n && onProperties) onProperties(n);
}

bool MainWindow::jobListContextPopup(QListWidget* list, const QPoint& pos) {
  const int n = tagOf(list);
  if (!n) return false;
  list->setFocus(Qt::MouseFocusReason);
  const QModelIndex under = list->indexAt(pos);
  if (under.isValid()) {
    list->selectionModel()->setCurrentIndex(under, QItemSelectionModel::ClearAndSelect);
  } else {
    list->clearSelection();
  }
  const int row = selectedJob(n);
  if (row < 0) return false;
  menuJob_ = S(list->item(row)->text());
  if (preview_) preview_->slot = static_cast<std::uint8_t>(n);
  return true;
}

bool MainWindow::jobListKeyboardPopup(QListWidget* list) {
  const int n = tagOf(list);
  if (!n) return false;
  QListWidgetItem* item = list->currentItem();
  if (!item || !item->isSelected()) return false;
  list->scrollToItem(item);
  menuJob_ = S(item->text());
  if (preview_) preview_->slot = static_cast<std::uint8_t>(n);
  return true;
}

void MainWindow::deleteClicked() {
  auto* list = qobject_cast<QListWidget*>(focusWidget());
  const int n = tagOf(list);
  if (!n) {
    server_.messages().beep();
    return;
  }
  const int row = selectedJob(n);
  const auto& jobs = server_.slot(n).jobs;
  const std::size_t index = row >= 0 ? static_cast<std::size_t>(row) : 0;
  if (index >= jobs.size()) return;
  // Deleting the first job waits for an open document: never inside a print
  // request. The job is named now; it is deleted where it stands then.
  server_.runOutsideWork([this, n, name = jobs[index]] { server_.deleteJobNamed(n, name); });
}

void MainWindow::previewClicked() { showPreview(); }

void MainWindow::showPreview() {
  if (!preview_) return;
  preview_->fileName = server_.folder().job(menuJob_);
  preview_->move(preview_->x(), 1);
  preview_->setWindowState(preview_->windowState() & ~Qt::WindowMinimized);
  preview_->show();
  preview_->raise();
  preview_->paintBox->update();
}

// --- window events ---

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closeHides) {
    // The window is the only way into the program here: keep it reachable.
    event->ignore();
    showMinimized();
    return;
  }
  event->accept();
  if (onClosed) onClosed();
}

bool MainWindow::event(QEvent* event) {
  // Qt asks the window to paint what has changed with an update request; one
  // that comes too soon after the last paint is answered later, then for
  // everything that changed meanwhile.
  if (event->type() == QEvent::UpdateRequest) {
    if (sincePaint_.isValid() && sincePaint_.elapsed() < kRepaintMs) {
      if (!paintLater_.isActive()) paintLater_.start(static_cast<int>(kRepaintMs - sincePaint_.elapsed()));
      return true;
    }
    sincePaint_.start();
  }
  return QMainWindow::event(event);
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
      if (jobListKeyboardPopup(list)) {
        const QRect item = list->visualItemRect(list->currentItem());
        jobListMenu_->popup(list->viewport()->mapToGlobal(item.center()));
      }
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
    if (n && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) list->clearSelection();
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace dkx::ui
