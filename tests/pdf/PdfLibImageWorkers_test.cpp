// Images are compressed on worker threads while the document goes on: the
// file must hold every image object exactly as the in-line writer made it,
// in the order of the Draw calls, whatever order the workers finish in.
#include "pdf/PdfLib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pdf/PdfProbe.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

// 2025-01-01 18:00:00 as a date-time.
constexpr TDateTime kFixedNow = 45658.75;

// Images of very different sizes, so that small ones overtake large ones on
// the workers: noise (slow to compress) and flat areas (fast).
RgbBitmap Image(int k) {
  const int w = k % 3 == 0 ? 400 : 3 + k, h = k % 3 == 0 ? 300 : 2 + k % 5;
  RgbBitmap b(w, h);
  std::uint32_t seed = 2166136261u + static_cast<std::uint32_t>(k);
  for (std::size_t i = 0; i < b.pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    b.pixels[i] = k % 2 ? static_cast<std::uint8_t>(seed >> 24) : static_cast<std::uint8_t>(i / 997);
  }
  return b;
}

// The image object as the writer defines it, compressed in line.
std::string ExpectedObject(int number, int k, const RgbBitmap& b, bool compress) {
  const std::string samples(b.pixels.begin(), b.pixels.end());
  const std::string data = compress ? ZlibCompress(samples) : samples;
  std::string o = std::to_string(number) + " 0 obj\r\n<< /Type /XObject\r\n/Subtype /Image\r\n/Width " +
                  std::to_string(b.width) + "\r\n/Height " + std::to_string(b.height) +
                  "\r\n/ColorSpace /DeviceRGB\r\n/BitsPerComponent 8\r\n/Length " + std::to_string(data.size()) +
                  "\r\n/Name /Im" + std::to_string(k) + "\r\n";
  if (compress) o += "/Filter [/FlateDecode]\r\n";
  return o + ">>\r\nstream\r\n" + data + "\r\nendstream\r\nendobj\r\n";
}

// Every image object is where the file's own cross-reference table says,
// byte for byte the in-line object, each directly after the one before.
void ExpectImagesInDrawOrder(const std::string& bytes, int firstImage, const std::vector<RgbBitmap>& images,
                             bool compress) {
  const test::XrefTable xref = test::ReadXref(bytes);
  ASSERT_GE(xref.offsets.size(), static_cast<std::size_t>(firstImage) + images.size());
  std::size_t previousEnd = 0;
  for (std::size_t k = 0; k < images.size(); ++k) {
    SCOPED_TRACE("image " + std::to_string(k + 1));
    const int number = firstImage + static_cast<int>(k);
    const std::string expected = ExpectedObject(number, static_cast<int>(k) + 1, images[k], compress);
    const auto offset = static_cast<std::size_t>(xref.offsets[static_cast<std::size_t>(number)]);
    ASSERT_EQ(bytes.compare(offset, expected.size(), expected), 0);
    if (k > 0) {
      EXPECT_EQ(offset, previousEnd) << "follows the image before directly";
    }
    previousEnd = offset + expected.size();
  }
}

TEST(PdfLibImageWorkers, ManyImagesLandInOrderAndByteExact) {
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    test::TempDir dir;
    test::FakeClock clock{kFixedNow};
    TPdf pdf(clock);
    pdf.SetCompress(compress);
    pdf.SetFileName(dir.file("many.pdf"));
    pdf.BeginDoc();
    const int pages = 6, perPage = 5;
    std::vector<RgbBitmap> images;
    for (int page = 0; page < pages; ++page) {
      if (page > 0) pdf.NewPage();
      pdf.TextOut(0, 100, "Seite " + std::to_string(page + 1));
      for (int j = 0; j < perPage; ++j) {
        images.push_back(Image(static_cast<int>(images.size()) + 1));
        pdf.Draw(10 * j, 200 + 50 * j, images.back());
      }
    }
    pdf.EndDoc();
    const std::string bytes = test::ReadFile(dir.file("many.pdf"));
    ASSERT_EQ(bytes, pdf.Data());
    std::string report;
    EXPECT_TRUE(test::QpdfCheck(dir.file("many.pdf"), &report)) << report;
    // Objects: info, 2 per page, outlines, 4 fonts, pages, resources, then
    // the images in the order they were drawn.
    const int firstImage = 1 + 2 * pages + 1 + 4 + 1 + 1 + 1;
    ExpectImagesInDrawOrder(bytes, firstImage, images, compress);
    EXPECT_TRUE(pdf.TempImagePaths().empty());
  }
}

// Image 1 is held back on its worker until image 3 has started on the
// other one, so image 2 has certainly been compressed and written first.
TEST(PdfLibImageWorkers, ImagesFinishedOutOfOrderStillLandInDrawOrder) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the writer runs a single worker";
  test::TempDir dir;
  test::FakeClock clock{kFixedNow};
  TPdf pdf(clock);
  pdf.SetFileName(dir.file("overtaken.pdf"));
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> started;
  bool thirdStartedWhileFirstHeld = false;
  pdf.ImageWorkerHookForTest = [&](std::int32_t image) {
    std::unique_lock<std::mutex> lock(m);
    started.push_back(image);
    cv.notify_all();
    if (image == 1)
      thirdStartedWhileFirstHeld = cv.wait_for(lock, std::chrono::seconds(60), [&] {
        return std::find(started.begin(), started.end(), 3) != started.end();
      });
  };
  pdf.BeginDoc();
  std::vector<RgbBitmap> images;
  for (int k = 1; k <= 5; ++k) {
    images.push_back(Image(k));
    pdf.Draw(10, 100 * k, images.back());
  }
  pdf.EndDoc();
  {
    std::lock_guard<std::mutex> lock(m);
    // Image 1 is written only after its hook returns; image 3 starts only
    // once image 2's worker has written image 2.
    EXPECT_TRUE(thirdStartedWhileFirstHeld) << "image 1 was never overtaken";
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<int>{1, 2, 3, 4, 5})) << "each image is compressed once";
  }
  const std::string bytes = test::ReadFile(dir.file("overtaken.pdf"));
  std::string report;
  EXPECT_TRUE(test::QpdfCheck(dir.file("overtaken.pdf"), &report)) << report;
  // Objects: info, page 1's two, outlines, 4 fonts, pages, resources.
  ExpectImagesInDrawOrder(bytes, 1 + 2 + 1 + 4 + 1 + 1 + 1, images, true);
}

TEST(PdfLibImageWorkers, AbandonedDocumentWithImagesInFlightLeavesNoFiles) {
  std::vector<std::string> temps;
  {
    test::FakeClock clock{kFixedNow};
    TPdf pdf(clock);
    pdf.BeginDoc();
    for (int k = 1; k <= 12; ++k) pdf.Draw(0, 0, Image(k * 3));  // large, noisy images
    temps = pdf.TempImagePaths();
    ASSERT_EQ(temps.size(), 12u);
  }  // destroyed while workers may still compress
  for (const std::string& t : temps) EXPECT_FALSE(std::filesystem::exists(t)) << t;
}

}  // namespace
}  // namespace dkx
