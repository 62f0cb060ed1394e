// The page's job pictures, drawn on the worker's threads: a picture whose
// client has gone is never handed out and frees its place, one picture per
// key and at most kMaxRunning in all are drawn at a time.
//
// Nothing here depends on how fast a picture is drawn. A picture's end
// reaches the worker as a queued call on this thread, so its place and its
// key stay taken until the test runs the event loop, whether the drawing on
// the pool has finished by then or not; the owners go before that.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include "support/GuiTestApp.h"
#include "support/TestSupport.h"
#include "web/OpenedFile.h"
#include "web/PreviewWorker.h"

namespace dkx::web {
namespace {

using Start = PreviewWorker::Start;

class PreviewWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureGuiApp();
    ASSERT_EQ(::mkdir(jobs_.c_str(), 0755), 0);
    test::WriteFile(jobs_ + "/SPL0001.1", "Rechnung 4711\r\nPosition 1  Papier A4   12,50\r\n");
  }

  PreviewWorker::Job job() {
    PreviewWorker::Job j{ProgramFolder(dir_.path()), SlotSettings{}, 1, "SPL0001.1",
                         OpenedFile::Open(jobs_, "SPL0001.1")};
    EXPECT_TRUE(j.file);
    return j;
  }

  // Counts the calls of done; the last picture in png.
  std::function<void(const QByteArray&)> recorder() {
    return [this](const QByteArray& picture) {
      ++calls;
      png = picture;
    };
  }

  // Runs the event loop until every picture has ended (its queued call has
  // run); false if that has not happened within a minute.
  static bool FinishAll(const PreviewWorker& worker) {
    QTimer wake;  // a turn of the loop at least every 20 ms
    wake.start(20);
    QElapsedTimer clock;
    clock.start();
    while (worker.running() > 0) {
      if (clock.elapsed() > 60000) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
  }

  static void ExpectA4Picture(const QByteArray& png) {
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n")) << png.left(16).toHex().constData();
    const QImage image = QImage::fromData(png, "PNG");
    // A4 at 100 dpi.
    EXPECT_EQ(image.width(), 827);
    EXPECT_EQ(image.height(), 1169);
  }

  test::TempDir dir_;
  std::string jobs_ = dir_.file("DruJobs");
  int calls = 0;
  QByteArray png;
};

TEST_F(PreviewWorkerTest, APictureWhoseOwnerIsGoneIsNeverHandedOutAndFreesItsPlaceAndKey) {
  static_assert(PreviewWorker::kMaxRunning == 2, "the cases below fill two places");
  PreviewWorker worker;
  auto* first = new QObject;
  auto* second = new QObject;
  QObject waiting;
  EXPECT_EQ(worker.start("s:eins", job(), first, recorder()), Start::Started);
  EXPECT_EQ(worker.running(), 1);
  // While a key's picture is under way the key gets no second one, another
  // key a place while there is one, and none once all are taken.
  EXPECT_EQ(worker.start("s:eins", job(), &waiting, recorder()), Start::KeyBusy);
  EXPECT_EQ(worker.start("s:zwei", job(), second, recorder()), Start::Started);
  EXPECT_EQ(worker.running(), 2);
  EXPECT_EQ(worker.start("s:drei", job(), &waiting, recorder()), Start::Full);
  EXPECT_EQ(worker.start("s:eins", job(), &waiting, recorder()), Start::KeyBusy);
  EXPECT_EQ(worker.running(), 2);

  // Both clients go before their pictures' ends are taken up.
  delete first;
  delete second;
  ASSERT_TRUE(FinishAll(worker));
  EXPECT_EQ(calls, 0) << "a picture was handed to an owner that is gone";
  EXPECT_EQ(worker.running(), 0);

  // Both places are free again, and so are the keys, the one that was
  // refused for want of a place too.
  QObject owner;
  EXPECT_EQ(worker.start("s:eins", job(), &owner, recorder()), Start::Started);
  EXPECT_EQ(worker.start("s:drei", job(), &owner, recorder()), Start::Started);
  EXPECT_EQ(worker.running(), 2);
  ASSERT_TRUE(FinishAll(worker));
  EXPECT_EQ(calls, 2);
  ExpectA4Picture(png);
}

TEST_F(PreviewWorkerTest, AnOwnerThatGoesWhileOtherPicturesRunLosesOnlyItsOwn) {
  PreviewWorker worker;
  QObject staying;
  auto* leaving = new QObject;
  int stayingCalls = 0;
  QByteArray stayingPng;
  EXPECT_EQ(worker.start("a:127.0.0.1", job(), &staying,
                         [&](const QByteArray& p) {
                           ++stayingCalls;
                           stayingPng = p;
                         }),
            Start::Started);
  EXPECT_EQ(worker.start("s:zwei", job(), leaving, recorder()), Start::Started);
  delete leaving;
  ASSERT_TRUE(FinishAll(worker));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(stayingCalls, 1);
  ExpectA4Picture(stayingPng);
  // The key of the picture given up starts again and is answered.
  QObject back;
  EXPECT_EQ(worker.start("s:zwei", job(), &back, recorder()), Start::Started);
  ASSERT_TRUE(FinishAll(worker));
  EXPECT_EQ(calls, 1);
  ExpectA4Picture(png);
}

}  // namespace
}  // namespace dkx::web
