/*
 * Shows the first page of a job on a white box inside a window of fixed size. fitToScreen derives
 * that size from the screen height, showEvent takes the frame off it, and resizeEvent keeps the
 * paint box in step. Nothing is kept between paints: paintPage works out the scale from the box's
 * present size and renders afresh, through renderPage if set, otherwise through PrintFile.
 * fileName and slot must be set before the paint that is to show them.
 */
#include "ui/PreviewWindow.h"

#include <cmath>

#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>

#include "platform/qt/QtCanvas.h"
#include "render/CanvasRender.h"
#include "server/PrintServer.h"
#include "ui/UiText.h"

namespace dkx::ui {

namespace {

// Paint box: draws through its window whenever it needs painting.
class PaintBox : public QWidget {
 public:
  PaintBox(PreviewWindow* window, QWidget* parent) : QWidget(parent), window_(window) {
    // Qt no longer erases the box before a paint, so paintPage has to fill it white before it
    // draws a page.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    window_->paintPage(painter);
  }

 private:
  PreviewWindow* window_;
};

std::string FilePart(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

PreviewSize PreviewWindowSize(int screenHeight) {
  PreviewSize size;
  size.height = screenHeight - 50;
  size.width = static_cast<int>(std::lround(size.height / 1.4095238095238096));
  return size;
}

// The larger of the two ratios wins, so the tighter side decides. A box of 700 x 1000 gives 29 for
// the height (29.7 cut off) and 30 for the width, so 30: 2100 units at 10 / 30 pixel fill 700
// pixels. The result is at least 1 because paintPage divides by it.
int PreviewScale(int paintWidth, int paintHeight) {
  if (paintWidth <= 0 || paintHeight <= 0) return 1;
  int s = static_cast<int>(2970.0 / paintHeight * 10);
  int t = static_cast<int>(2100.0 / paintWidth * 10);
  if (s < t) s = t;
  return s < 1 ? 1 : s;
}

PreviewWindow::PreviewWindow(PrintServer& server, EventPump& pump, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      server_(server),
      pump_(pump) {
  setWindowTitle(QStringLiteral("Druck-Vorschau"));
  paintBox = new PaintBox(this, this);
  paintBox->move(10, 10);
}

void PreviewWindow::fitToScreen(int screenHeight) {
  outer_ = PreviewWindowSize(screenHeight);
  frameFitted_ = false;
  setFixedSize(outer_.width, outer_.height);
  paintBox->resize(width() - 20, height() - 18);
}

void PreviewWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The computed size includes the window frame, known only once shown.
  if (!frameFitted_ && outer_.height > 0) {
    // With a frame of 2 x 30, an outer size of 731 x 1030 leaves 729 x 1000. While the frame still
    // measures zero the flag stays unset, and the next show tries again.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() > 0 || frame.height() > 0) {
      frameFitted_ = true;
      setFixedSize(outer_.width - frame.width(), outer_.height - frame.height());
    }
  }
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  paintBox->resize(width() - 20, height() - 18);
}

void PreviewWindow::clearPage(QPainter& painter) {
  painter.fillRect(QRect(QPoint(0, 0), paintBox->size()), Qt::white);
}

void PreviewWindow::paintPage(QPainter& painter) {
  if (fileName.empty()) return;
  clearPage(painter);
  const std::string name = FilePart(fileName);
  setWindowTitle(Q("Druckvorschau " + name));
  const int scale = PreviewScale(paintBox->width(), paintBox->height());
  if (renderPage) {
    renderPage(painter, scale, slot, name);
    return;
  }
  QtCanvas canvas = QtCanvas::ForPreview(painter, 10.0 / scale, QPointF(10, 10));
  PrintFile(server_.renderEnv(&pump_), canvas, -static_cast<int>(slot), name);
}

}  // namespace dkx::ui
