// Images are compressed on worker threads while the document goes on: the
// file must hold every image object exactly as the in-line writer made it,
// in the order of the Draw calls, whatever order the workers finish in.
#include "pdf/PdfLib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
    std::size_t at = 0;
    for (std::size_t k = 0; k < images.size(); ++k) {
      const std::string expected =
          ExpectedObject(firstImage + static_cast<int>(k), static_cast<int>(k) + 1, images[k], compress);
      const std::size_t found = bytes.find(expected, at);
      ASSERT_NE(found, std::string::npos) << "image " << k + 1;
      EXPECT_EQ(found, at == 0 ? found : at) << "image " << k + 1 << " follows the one before directly";
      at = found + expected.size();
    }
    EXPECT_TRUE(pdf.TempImagePaths().empty());
  }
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
