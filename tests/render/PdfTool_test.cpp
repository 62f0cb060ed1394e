// The command-line converter dkx-render --pdf, run as a process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "pdf/PdfProbe.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using test::ShellQuote;
using test::WriteFile;

std::string Tool() {
  const char* dir = std::getenv("DKX_BUILD_DIR");
  return std::string(dir ? dir : ".") + "/dkx-render";
}

// A 24-bit bottom-up BMP of w x h white pixels.
std::string WhiteBmp(int w, int h) {
  const int rowBytes = (w * 3 + 3) / 4 * 4;
  std::string out(static_cast<std::size_t>(54 + rowBytes * h), '\xFF');
  const unsigned char head[54] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                  static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8), 0, 0,
                                  static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8), 0, 0,
                                  1, 0, 24, 0};
  out.replace(0, 54, reinterpret_cast<const char*>(head), 54);
  return out;
}

class PdfToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(Tool())) << Tool() << " was not built"; }
  int run(const std::string& args, std::string* out = nullptr) {
    return test::RunCommand(ShellQuote(Tool()) + " " + args, out);
  }
  test::TempDir dir;
};

TEST_F(PdfToolTest, ConvertsAJobWithTheGraphicsOfASlot) {
  WriteFile(dir.file("SPL0001.3"), "Rechnung f\x81r M\x81ller\r\n\x1B\xFF" "F\x01\r\nSeite zwei\r\n");
  WriteFile(dir.file("LOGO.BMP"), WhiteBmp(120, 30));
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nK-Name-3=falsch\r\n[Konfiguration-2]\r\nK-Name-3=logo\r\nK-Ausr-3=0\r\nGrafS1-3=1\r\n");
  std::string out;
  ASSERT_EQ(run("--pdf " + ShellQuote(dir.file("out.pdf")) + " " + ShellQuote(dir.file("SPL0001.3")) + " --ini " +
                    ShellQuote(dir.file("KOR_DKX.INI")) + " --slot 3 --cfg 2",
                &out),
            0)
      << out;
  std::string report;
  EXPECT_TRUE(test::QpdfCheck(dir.file("out.pdf"), &report)) << report;
  std::string text = test::PdfText(dir.file("out.pdf"));
  EXPECT_NE(text.find("Rechnung für Müller"), std::string::npos) << text;
  EXPECT_NE(text.find("Seite zwei"), std::string::npos) << text;
  // The logo once (page 1 only), 120 x 30 pixels.
  const auto images = test::PdfImageRows(dir.file("out.pdf"));
  ASSERT_EQ(images.size(), 1u) << test::PdfImagesList(dir.file("out.pdf"));
  EXPECT_EQ(images[0].page, 1);
  EXPECT_EQ(images[0].type, "image");
  EXPECT_EQ(images[0].width, 120);
  EXPECT_EQ(images[0].height, 30);
  EXPECT_EQ(images[0].color, "rgb");

  // Without --ini: no graphics at all.
  ASSERT_EQ(run("--pdf " + ShellQuote(dir.file("plain.pdf")) + " " + ShellQuote(dir.file("SPL0001.3")), &out), 0)
      << out;
  EXPECT_TRUE(test::QpdfCheck(dir.file("plain.pdf")));
  EXPECT_TRUE(test::PdfImageRows(dir.file("plain.pdf")).empty()) << test::PdfImagesList(dir.file("plain.pdf"));
}

TEST_F(PdfToolTest, FailuresGiveAMessageAndANonZeroStatus) {
  WriteFile(dir.file("job"), "Text\r\n");
  struct Row {
    std::string args;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("fehlt"), 1, "job file"},
      {"--pdf " + dir.file("kein/x.pdf") + " " + dir.file("job"), 1, "output '" + dir.file("kein/x.pdf") + "' cannot be written"},
      {"--png " + dir.file("kein/x.png") + " " + dir.file("job"), 1, "output '" + dir.file("kein/x.png") + "' cannot be written"},
      {"--pdf " + dir.path() + " " + dir.file("job"), 1, "output '" + dir.path() + "' is a folder"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.path(), 1, "job file '" + dir.path() + "' is a folder"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --ini " + dir.path(), 1, "configuration file '" + dir.path() + "' is a folder"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --ini " + dir.file("fehlt.ini"), 1, "configuration file"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --slot 3", 2, "--slot needs --ini"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --ini " + dir.file("job") + " --slot 9", 2, "1..8"},
      {"--pdf " + dir.file("x.pdf"), 2, "no job file"},
      {dir.file("job"), 2, "exactly one of --pdf and --png"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --bunt", 2, "unknown option"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    std::string out;
    EXPECT_EQ(run(r.args, &out), r.status) << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
    EXPECT_EQ(out.find("Lesefehler"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.pdf")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("kein/x.pdf")));
  }
}

TEST_F(PdfToolTest, HelpAndVersionGoToStandardOutputWithStatusZero) {
  struct Row {
    const char* args;
    const char* expected;
  };
  const Row rows[] = {
      {"--help", "--pdf OUT.pdf"},
      {"-h", "--slot N"},
      {"--pdf x.pdf --help", "Exit status"},
      {"--version", "dkx-render (Drukkomat) 6."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    const std::string cmd = "cd " + ShellQuote(dir.path()) + " && " + ShellQuote(Tool()) + " " + r.args;
    std::string out;
    EXPECT_EQ(test::RunCommand(cmd + " 2>/dev/null", &out), 0);
    EXPECT_NE(out.find(r.expected), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

}  // namespace
}  // namespace dkx
