// Bounded random inputs through the PDF renderer and the side-file reader,
// with the invariants of the fuzz steps; every PDF also goes through qpdf. The seed is fixed, so a failure repeats.
#include <gtest/gtest.h>

#include <random>

#include "render/PdfFuzzBody.h"

namespace dkx {
namespace {

// Job streams built from the pieces that matter: sequences with any command
// and parameter (line ends and 0x1A among them), barcodes, text in DOS
// bytes, line ends, and stray lead bytes.
std::string RandomJob(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255), piece(0, 9), len(0, 40);
  const char commands[] = "BCFHIRSVZQ";
  std::string job;
  const int pieces = len(rng) * 3;
  for (int i = 0; i < pieces; ++i) {
    switch (piece(rng)) {
      case 0:
      case 1: {
        job += "\x1B\xFF";
        job += commands[byte(rng) % 10];
        job += static_cast<char>(byte(rng) % 3 == 0 ? byte(rng) : byte(rng) % 40);
        break;
      }
      case 2: {
        const int n = len(rng) % 13;  // barcode images are costly to compress
        job += std::string("\x1B\xFF" "C", 3) + static_cast<char>(n);
        for (int k = 0; k < n; ++k) job += static_cast<char>(byte(rng));
        break;
      }
      case 3: job += "\r\n"; break;
      case 4: job += byte(rng) % 2 ? "\n" : "\r"; break;
      case 5: job += byte(rng) % 2 ? "\x1B" : "\xFF"; break;
      case 6: job += std::string(static_cast<std::size_t>(len(rng) * 8), static_cast<char>(32 + byte(rng) % 96)); break;
      case 7: job += byte(rng) % 20 == 0 ? "\x1A" : "()\\"; break;
      default:
        for (int k = len(rng); k > 0; --k) job += static_cast<char>(byte(rng));
    }
  }
  return job;
}

std::string RandomSideFile(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255), piece(0, 5), len(0, 70);
  const char* keys[] = {"NUMMER=", "BELEGART=", "nummer=", "BELEGART=P", "BELEGART=X", "KUNDE="};
  std::string side;
  for (int lines = len(rng) % 8; lines > 0; --lines) {
    side += keys[piece(rng)];
    for (int k = len(rng); k > 0; --k) {
      const int b = byte(rng);
      side += static_cast<char>(b % 4 == 0 ? "./\\:"[(b >> 2) % 4] : 32 + b % 96);
    }
    side += byte(rng) % 2 ? "\r\n" : "\n";
  }
  return side;
}

TEST(PdfFuzzTest, RandomJobsRenderIntoSoundPdfs) {
  std::mt19937 rng(20261215);
  test::PdfTestContext ctx;
  for (int i = 0; i < 80; ++i) {
    const std::string job = RandomJob(rng);
    ASSERT_TRUE(fuzz::PdfJobFuzzStep(ctx, reinterpret_cast<const std::uint8_t*>(job.data()), job.size()))
        << "case " << i;
    std::string report;
    EXPECT_TRUE(test::QpdfCheck(ctx.dir.file("MailSend/Fuzz.pdf"), &report)) << "case " << i << "\n" << report;
  }
}

TEST(PdfFuzzTest, RandomSideFilesGiveSafeNames) {
  std::mt19937 rng(4711);
  test::PdfTestContext ctx;
  int named = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string side = RandomSideFile(rng);
    std::string name;
    ASSERT_TRUE(fuzz::SideFileFuzzStep(ctx, reinterpret_cast<const std::uint8_t*>(side.data()), side.size(), &name))
        << "case " << i;
    named += name.empty() ? 0 : 1;
  }
  // The inputs reach the naming, not only the rejections.
  EXPECT_GT(named, 20);
  // Nothing is left behind outside the output folders.
  for (const auto& e : std::filesystem::directory_iterator(ctx.dir.path()))
    EXPECT_TRUE(e.is_directory()) << e.path();
}

}  // namespace
}  // namespace dkx
