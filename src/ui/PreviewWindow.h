#pragma once
// The print preview: page 1 of a waiting job, drawn by the canvas renderer
// in preview mode every time the paint box needs painting (nothing cached).
// Events run while it renders. Created at program start, shown on demand,
// not modal.
#include <cstdint>
#include <functional>
#include <string>

#include <QWidget>

class QPainter;

namespace dkx {
class EventPump;
class PrintServer;
}

namespace dkx::ui {

struct PreviewSize {
  int width = 0;
  int height = 0;
  bool operator==(const PreviewSize&) const = default;
};

// Window size for a screen of the given height: 50 pixels less than the
// screen, A4 proportions (2960 / 2100) for the width.
PreviewSize PreviewWindowSize(int screenHeight);
// Tenths of a millimetre per 10 pixels so that a portrait A4 page
// (2970 x 2100) fits a paint box of the given size.
int PreviewScale(int paintWidth, int paintHeight);

class PreviewWindow : public QWidget {
  Q_OBJECT

 public:
  // pump: lets events run while a page is rendered.
  PreviewWindow(PrintServer& server, EventPump& pump, QWidget* parent = nullptr);

  std::string fileName;      // full path of the job to show, empty = nothing
  std::uint8_t slot = 1;     // slot of the job list the job came from
  QWidget* paintBox = nullptr;

  // Sizes the window for a screen of the given height.
  void fitToScreen(int screenHeight);
  void clearPage(QPainter& painter);
  void paintPage(QPainter& painter);

  // Draws the page in preview mode. Empty (the default): the canvas
  // renderer draws page 1 with one logical unit (0.1 mm) = 10 / scale
  // pixels, y down, the logical origin 10 pixels into the paint box.
  // Tests may replace it.
  std::function<void(QPainter& painter, int scale, int slot, const std::string& job)> renderPage;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  PrintServer& server_;
  EventPump& pump_;
  PreviewSize outer_;       // intended window size with its frame
  bool frameFitted_ = false;
};

}  // namespace dkx::ui
