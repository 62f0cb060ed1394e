/*
 * Paints the program icon and two logos, builds the about dialog and moves the program's windows
 * between the screen and the notification area. The tray icon, its menu and the application-wide
 * event filter exist only when the constructor was told of a tray; otherwise tray_ stays null, and
 * the methods test for that. Hiding ends in hideIntoTray(), whether it starts at the button, in
 * reject() or at a minimised window seen by eventFilter(). showOverview() and showAbout() take the
 * icon away again. startInTray() gives the icon its picture, so it belongs before any other
 * hiding.
 */
#include "ui/AboutWindow.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QUrl>

#include "platform/MessageBoxPort.h"
#include "server/PrintServer.h"
#include "ui/MainWindow.h"
#include "ui/PreviewWindow.h"
#include "ui/UiText.h"

namespace dkx::ui {

namespace {

// A printer seen from the front, a sheet coming out: drawn into a box of
// size x size pixels.
void PaintPrinter(QPainter& p, int size) {
  p.setRenderHint(QPainter::Antialiasing);
  // The drawing is laid out on a 32 x 32 grid and u is one grid step in pixels: at size 64 u is 2,
  // so the body spans x 4 to 60.
  const qreal u = size / 32.0;
  // paper going in
  p.setPen(QPen(QColor(90, 90, 90), u));
  p.setBrush(Qt::white);
  // The sheet reaches down to 12 units while the body starts at 10 and is painted later, so its
  // lower end disappears into the printer.
  p.drawRect(QRectF(9 * u, 2 * u, 14 * u, 10 * u));
  // body
  QLinearGradient body(0, 10 * u, 0, 24 * u);
  body.setColorAt(0, QColor(70, 90, 170));
  body.setColorAt(1, QColor(20, 30, 100));
  p.setBrush(body);
  p.setPen(QPen(QColor(10, 15, 60), u));
  p.drawRoundedRect(QRectF(2 * u, 10 * u, 28 * u, 14 * u), 3 * u, 3 * u);
  // output slot and sheet with text lines
  p.setBrush(QColor(10, 15, 60));
  p.drawRect(QRectF(7 * u, 20 * u, 18 * u, 2 * u));
  p.setPen(QPen(QColor(90, 90, 90), u));
  p.setBrush(Qt::white);
  // Painted after body and slot: from 21 units down it covers the lower half of the slot, which
  // makes the sheet seem to come out of it.
  p.drawRect(QRectF(8 * u, 21 * u, 16 * u, 9 * u));
  p.setPen(QPen(QColor(120, 120, 120), u * 0.8));
  for (int i = 0; i < 3; ++i) p.drawLine(QPointF(10 * u, (24 + 2 * i) * u), QPointF((i == 2 ? 17 : 22) * u, (24 + 2 * i) * u));
  // lamp
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 220, 60));
  p.drawEllipse(QRectF(25 * u, 13 * u, 3 * u, 3 * u));
}

// The second logo: a round seal with a "D" and the eight slots as dots.
void PaintSeal(QPainter& p, int size) {
  p.setRenderHint(QPainter::Antialiasing);
  // The 2 pixel pen lies half outside the ellipse, so the inset keeps the rim from being cut off
  // at the widget's edge.
  const QRectF box(2, 2, size - 4, size - 4);
  QRadialGradient fill(box.center(), box.width() / 2);
  fill.setColorAt(0, QColor(255, 250, 220));
  fill.setColorAt(1, QColor(232, 190, 23));
  p.setPen(QPen(QColor(128, 0, 0), 2));
  p.setBrush(fill);
  p.drawEllipse(box);
  p.setBrush(QColor(0, 0, 128));
  p.setPen(Qt::NoPen);
  const QPointF c = box.center();
  // The dots sit 6 pixels inside the rim: a 56 pixel logo has a box of 52 and so a dot circle of
  // radius 20.
  const qreal r = box.width() / 2 - 6;
  for (int i = 0; i < 8; ++i) {
    const qreal a = i * 3.14159265358979 / 4;
    p.drawEllipse(QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a)), 2.5, 2.5);
  }
  QFont f(QStringLiteral("DejaVu Serif"));
  f.setBold(true);
  // A pixel size makes the letter grow with the logo, whatever the screen resolution: 28 for a
  // logo of 56.
  f.setPixelSize(size / 2);
  p.setFont(f);
  p.setPen(QColor(128, 0, 0));
  p.drawText(box, Qt::AlignCenter, QStringLiteral("D"));
}

class Logo : public QWidget {
 public:
  Logo(bool seal, QWidget* parent) : QWidget(parent), seal_(seal) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (seal_)
      PaintSeal(p, std::min(width(), height()));
    else
      PaintPrinter(p, std::min(width(), height()));
  }

 private:
  bool seal_;
};

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 22, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined content, so it must be cleared before the printer is painted on
    // it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    PaintPrinter(p, size);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

AboutWindow::AboutWindow(PrintServer& server, bool trayAvailable, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      server_(server),
      trayAvailable_(trayAvailable) {
  setWindowTitle(QStringLiteral("KORVAL Drukkomat"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  setFixedSize(355, 205);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::ToolTipBase));
  pal.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::ToolTipText));
  setPalette(pal);
  setAutoFillBackground(true);

  (new Logo(false, this))->setGeometry(12, 20, 56, 56);
  (new Logo(true, this))->setGeometry(287, 20, 56, 56);

  programName_ = new QLabel(QStringLiteral("Drukkomat V6.7"), this);
  QFont big = font();
  big.setPointSize(16);
  big.setBold(true);
  programName_->setFont(big);
  QPalette red = programName_->palette();
  red.setColor(QPalette::WindowText, ToQColor(clRed));
  programName_->setPalette(red);
  programName_->setAlignment(Qt::AlignCenter);
  programName_->setGeometry(70, 30, 215, 36);

  auto* notice = new QLabel(QStringLiteral("Druckserver für die KORVAL-Anwendung\n"
                                           "acht Netzdrucker: Drucker, PDF, E-Mail und LPT-Port\n"
                                           "Entwickelt und gepflegt vom Drukkomat-Team"),
                            this);
  notice->setAlignment(Qt::AlignCenter);
  notice->setGeometry(10, 88, 335, 48);

  link_ = new QLabel(this);
  link_->setAlignment(Qt::AlignCenter);
  link_->setGeometry(10, 140, 335, 18);
  // The label only reports the click. openHomePage() then opens homePage_, not the address in the
  // label's markup.
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(link_, &QLabel::linkActivated, this, [this] { openHomePage(); });
  setHomePage({});

  auto* close = new QPushButton(QStringLiteral("Schließen"), this);
  close->setGeometry(140, 168, 75, 25);
  connect(close, &QPushButton::clicked, this, [this] { closeClicked(); });
  // Alt+F4 closes the window also where no window manager does it.
  auto* altF4 = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
  // close() sends a close event, which QDialog answers with reject() while the window is visible;
  // the override below turns that into hiding.
  connect(altF4, &QShortcut::activated, this, &QWidget::close);

  if (trayAvailable_) {
    tray_ = new QSystemTrayIcon(this);
    trayMenu_ = new QMenu(this);
    connect(trayMenu_->addAction(QStringLiteral("Drucker anzeigen")), &QAction::triggered, this,
            [this] { showOverview(); });
    connect(trayMenu_->addAction(QStringLiteral("Info")), &QAction::triggered, this,
            [this] { showAbout(); });
    trayMenu_->addSeparator();
    connect(trayMenu_->addAction(QStringLiteral("Programm beenden")), &QAction::triggered, this,
            [this] { programEndClicked(); });
    // The tray icon does not take ownership of the menu; the menu is deleted as a child of this
    // window.
    tray_->setContextMenu(trayMenu_);
    // Installed on the application object because any of its windows may be the one that is
    // minimised.
    qApp->installEventFilter(this);
  }
}

AboutWindow::~AboutWindow() {
  if (tray_) qApp->removeEventFilter(this);
}

void AboutWindow::setHomePage(const std::string& url) {
  homePage_ = url;
  const QString address = QString::fromStdString(url);
  // Escaping keeps a quote or ampersand in the address from breaking the link's href attribute.
  link_->setText(url.empty() ? QString()
                             : QStringLiteral("<a href=\"%1\">Drukkomat im Internet</a>").arg(address.toHtmlEscaped()));
  link_->setToolTip(address);
  link_->setVisible(!url.empty());
}

void AboutWindow::startInTray() {
  if (tray_) {
    tray_->setIcon(QApplication::windowIcon().isNull() ? ProgramIcon() : QApplication::windowIcon());
    tray_->setToolTip(QStringLiteral("KORVAL Drukkomat"));
  }
  hideIntoTray();
}

void AboutWindow::hideIntoTray() {
  hide();
  // The window is already hidden here, so the check that eventFilter() queues for this state
  // change finds it invisible and does not call minimizeAll() again.
  setWindowState(windowState() | Qt::WindowMinimized);
  if (tray_) tray_->show();
}

void AboutWindow::minimizeAll() {
  // Without a tray icon nothing could bring the hidden windows back, so they are left as they are.
  if (!tray_) return;
  for (QWidget* w : {static_cast<QWidget*>(main_), static_cast<QWidget*>(preview_)}) {
    if (!w || !w->isVisible()) continue;
    // Hidden before the state is cleared: clearing it on a visible window would bring that window
    // back on screen.
    w->hide();
    // Shown again later in its normal state, not as an icon.
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  }
  hideIntoTray();
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    auto* w = qobject_cast<QWidget*>(watched);
    // Handled once the state change has run its course: showMinimized()
    // makes the window visible right after this event. Hiding into the
    // tray sets the hidden about window minimised; that is no request.
    if (w && w->isWindow() && w->isMinimized()) {
      // The window may be deleted before the queued call runs; the QPointer is null then. If
      // several windows were minimised, the first call hides them and the later ones find nothing
      // visible.
      QPointer<QWidget> window(w);
      QMetaObject::invokeMethod(
          this,
          [this, window] {
            if (window && window->isVisible() && window->isMinimized()) minimizeAll();
          },
          Qt::QueuedConnection);
    }
  }
  return QDialog::eventFilter(watched, event);
}

void AboutWindow::showOverview() {
  if (tray_) tray_->hide();
  if (!main_) return;
  main_->refreshAll();
  // show() keeps the minimised state, so it is cleared first; other state flags, such as
  // maximised, stay.
  main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
  main_->show();
  main_->raise();
  main_->activateWindow();
}

void AboutWindow::showAbout() {
  if (tray_) tray_->hide();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  // Centre minus half the window gives the top left corner: on a 1920 x 1080 screen at the origin,
  // (959, 539) - (177, 102) = (782, 437).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
  showNormal();
  raise();
  activateWindow();
}

void AboutWindow::closeClicked() { hideIntoTray(); }

// QDialog::reject() is deliberately not called, so no dialog result is set and rejected() is not
// emitted.
void AboutWindow::reject() { closeClicked(); }

void AboutWindow::programEndClicked() {
  // The document being printed is left to its print request: this click
  // may come while the renderer waits in its event processing, and it
  // stops after its current line once the end is requested, then the
  // request aborts the document.
  if (server_.printing() && !server_.messages().question(kProgramEndQuestion)) return;
  // Calling an empty std::function would throw, so an unset callback is skipped.
  if (onProgramEnd) onProgramEnd();
}

void AboutWindow::openHomePage() {
  if (!homePage_.empty()) QDesktopServices::openUrl(QUrl(QString::fromStdString(homePage_)));
}

}  // namespace dkx::ui
