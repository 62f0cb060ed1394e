/*
 * Draws one print job as a page in a window nearly as high as the screen. FormCreate() sets the
 * size, the first show takes off the window frame, and each resize fits the paint box again. The
 * caller sets DateiName and DruNr and then asks for a repaint; no picture is kept, so the job is
 * rendered anew on every paint.
 */
#include "ui/DKX_Vorschau.h"

#include <cmath>

#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>

#include "platform/qt/QtCanvas.h"
#include "render/CanvasRender.h"
#include "server/DKX_MainForm.h"
#include "ui/UiText.h"

namespace dkx::ui {

namespace {

// Paint box: draws through its window whenever it needs painting.
class PaintBox : public QWidget {
 public:
  PaintBox(TVorschauForm* form, QWidget* parent) : QWidget(parent), form_(form) {
    // Qt then skips its own background fill; the white comes from Vorschau_Clear().
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    form_->PaintBox1Paint(painter);
  }

 private:
  TVorschauForm* form_;
};

std::string FilePart(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

PreviewSize VorschauWindowSize(int screenHeight) {
  PreviewSize size;
  size.height = screenHeight - 50;
  // A screen height of 1080 gives 1030 by 731, since 1030 / 1.4095 is about 730.7.
  size.width = static_cast<int>(std::lround(size.height / 1.4095238095238096));
  return size;
}

int VorschauScale(int paintWidth, int paintHeight) {
  if (paintWidth <= 0 || paintHeight <= 0) return 1;
  // Both factors are cut to whole numbers and the larger one wins, so the tighter direction
  // decides: 700 wide and 1000 high give s = 29 and t = 30, hence 30. The result is at least 1
  // because the caller divides by it.
  int s = static_cast<int>(2970.0 / paintHeight * 10);
  int t = static_cast<int>(2100.0 / paintWidth * 10);
  if (s < t) s = t;
  return s < 1 ? 1 : s;
}

TVorschauForm::TVorschauForm(TMainForm& form, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      form_(form) {
  setWindowTitle(QStringLiteral("Druck-Vorschau"));
  PaintBox1 = new PaintBox(this, this);
  PaintBox1->move(10, 10);
}

void TVorschauForm::FormCreate(int screenHeight) {
  outer_ = VorschauWindowSize(screenHeight);
  // A new size still includes the frame, so the next show must subtract it again.
  frameFitted_ = false;
  setFixedSize(outer_.width, outer_.height);
  PaintBox1->resize(width() - 20, height() - 18);
}

void TVorschauForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The computed size includes the window frame, known only once shown.
  if (!frameFitted_ && outer_.height > 0) {
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() > 0 || frame.height() > 0) {
      frameFitted_ = true;
      // With 731 by 1030 and a frame of 2 by 31 this leaves 729 by 999, and resizeEvent() makes
      // the paint box 709 by 981. Done once only, or the window would shrink with every show.
      setFixedSize(outer_.width - frame.width(), outer_.height - frame.height());
    }
  }
}

void TVorschauForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PaintBox1->resize(width() - 20, height() - 18);
}

void TVorschauForm::Vorschau_Clear(QPainter& painter) {
  painter.fillRect(QRect(QPoint(0, 0), PaintBox1->size()), Qt::white);
}

void TVorschauForm::PaintBox1Paint(QPainter& painter) {
  if (DateiName.empty()) return;
  Vorschau_Clear(painter);
  const std::string name = FilePart(DateiName);
  setWindowTitle(Q("Druckvorschau " + name));
  const int scale = VorschauScale(PaintBox1->width(), PaintBox1->height());
  // When set, renderPage replaces the drawing below entirely.
  if (renderPage) {
    renderPage(painter, scale, DruNr, name);
    return;
  }
  // A scale of 30 becomes a zoom of 10 / 30, about 0.33. Slot 3 is handed to PrintFile() as -3.
  QtCanvas canvas = QtCanvas::ForPreview(painter, 10.0 / scale, QPointF(10, 10));
  PrintFile(form_, canvas, -static_cast<int>(DruNr), name);
}

}  // namespace dkx::ui
