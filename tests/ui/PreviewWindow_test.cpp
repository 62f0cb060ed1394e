// The print preview: its size from the screen, the scale rule, and page 1
// of a waiting job drawn by the canvas renderer on every paint.
#include <QImage>
#include <QListWidget>

#include "UiFixture.h"
#include "ui/MainWindow.h"
#include "ui/PreviewWindow.h"

namespace dkx::test {
namespace {

using ui::PreviewSize;
using ui::PreviewWindow;

TEST(PreviewWindowSize, WindowFromScreenHeight) {
  struct Case {
    int screen;
    PreviewSize size;
  } cases[] = {{1080, {731, 1030}}, {768, {509, 718}}, {1200, {816, 1150}}, {2160, {1497, 2110}}};
  for (const auto& c : cases) EXPECT_EQ(ui::PreviewWindowSize(c.screen), c.size) << c.screen;
}

TEST(PreviewScale, A4FitsThePaintBox) {
  struct Case {
    int width, height, scale;
  } cases[] = {
      {705, 983, 30},    // s = 30.21.., t = 29.78..: the larger, truncated
      {210, 297, 100},   // exactly 1 pixel per millimetre
      {1000, 500, 59},   // wide box: the height decides
      {300, 2000, 70},   // tall box: the width decides
  };
  for (const auto& c : cases) EXPECT_EQ(ui::PreviewScale(c.width, c.height), c.scale) << c.width << "x" << c.height;
}

// Share of non-white pixels inside r.
double InkShare(const QImage& image, const QRect& r) {
  int ink = 0, all = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x, ++all)
      if (qGray(image.pixel(x, y)) < 160) ++ink;
  return all ? static_cast<double>(ink) / all : 0;
}

class PreviewWindowTest : public UiFixture {
 protected:
  PreviewWindow& preview() { return windows->preview(); }
  // Right-click on the job's entry in slot n's list, then "Druckvorschau".
  void OpenPreview(int n, int row) {
    ui::MainWindow& w = windows->mainWindow();
    QListWidget* list = w.slotControls(n).jobList;
    ASSERT_TRUE(w.jobListContextPopup(list, list->visualItemRect(list->item(row)).center()));
    w.previewClicked();
  }
};

TEST_F(PreviewWindowTest, PaintBoxAndScaleFollowTheWindow) {
  Start({});
  preview().fitToScreen(1080);
  EXPECT_EQ(preview().size(), QSize(731, 1030));
  EXPECT_EQ(preview().paintBox->geometry(), QRect(10, 10, 711, 1012));
  int scale = 0;
  preview().renderPage = [&](QPainter&, int s, int, const std::string&) { scale = s; };
  preview().fileName = dir.file("DruJobs/SPL0001.1");
  preview().paintBox->grab();
  EXPECT_EQ(scale, ui::PreviewScale(711, 1012));
  EXPECT_EQ(scale, 29);
}

TEST_F(PreviewWindowTest, NothingToShowDrawsNothing) {
  Start({});
  int paints = 0;
  preview().renderPage = [&](QPainter&, int, int, const std::string&) { ++paints; };
  preview().paintBox->grab();
  EXPECT_EQ(paints, 0);
  EXPECT_EQ(preview().windowTitle(), QStringLiteral("Druck-Vorschau"));
}

TEST_F(PreviewWindowTest, ShowsPageOneOfTheChosenJobOnEveryPaint) {
  Start({{1, "KORVAL PDF-Drucker"}, {2, "KORVAL PDF-Drucker"}}, {"/D"});
  std::string job;
  for (int i = 1; i <= 40; ++i) job += "Zeile " + std::to_string(i) + "  Rechnung 4711  Kunde Muster GmbH  WWWWWWWW\r\n";
  AddJob("SPL0001.2", job);
  AddJob("SPL0002.2", "Nur eine kurze Zeile fuer die zweite Vorschau, am Seitenanfang.\r\n");
  ScanTwice(2);
  windows->mainWindow().show();

  OpenPreview(2, 0);
  EXPECT_TRUE(preview().isVisible());
  EXPECT_EQ(preview().y(), 1);
  EXPECT_EQ(preview().slot, 2);
  EXPECT_EQ(preview().fileName, server->folder().jobs() + "/SPL0001.2");

  const QSize box = preview().paintBox->size();
  const QImage first = preview().paintBox->grab().toImage();
  EXPECT_EQ(preview().windowTitle(), QStringLiteral("Druckvorschau SPL0001.2"));
  // Text in the upper part of the page, white margin at the 10-pixel origin.
  EXPECT_GT(InkShare(first, QRect(10, 10, box.width() / 2, box.height() / 4)), 0.01);
  EXPECT_EQ(InkShare(first, QRect(0, 0, box.width(), 8)), 0.0);
  EXPECT_EQ(CountInLog("PrintFile SPL0001.2 BEGINN"), 1);
  EXPECT_EQ(CountInLog("PrintFile SPL0001.2 ENDE"), 1);

  // Every paint renders again from the start.
  preview().paintBox->grab();
  EXPECT_EQ(CountInLog("PrintFile SPL0001.2 BEGINN"), 2);

  // A second job replaces the first, with its caption.
  OpenPreview(2, 1);
  const QImage second = preview().paintBox->grab().toImage();
  EXPECT_EQ(preview().windowTitle(), QStringLiteral("Druckvorschau SPL0002.2"));
  EXPECT_LT(InkShare(second, QRect(10, 10, box.width() - 20, box.height() / 4)),
            InkShare(first, QRect(10, 10, box.width() - 20, box.height() / 4)));
  EXPECT_EQ(InkShare(second, QRect(10, box.height() / 2, box.width() - 20, box.height() / 2 - 10)), 0.0);
}

TEST_F(PreviewWindowTest, JobGoneMeanwhileIsReportedOnItsSlot) {
  Start({{3, "KORVAL PDF-Drucker"}});
  AddJob("SPL0001.3");
  ScanTwice(3);
  windows->mainWindow().show();
  OpenPreview(3, 0);
  ::unlink(dir.file("DruJobs/SPL0001.3").c_str());
  preview().paintBox->grab();
  EXPECT_EQ(server->slot(3).state, SlotState::Error);
  EXPECT_EQ(server->slot(3).statusText.rfind("DruJob nicht lesbar", 0), 0u) << server->slot(3).statusText;
}

}  // namespace
}  // namespace dkx::test
