// The command-line converter dkx-render --pdf, run as a process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
  // BMP rows are padded to a multiple of four bytes: w = 5 needs 15 bytes and gets (15 + 3) / 4 *
  // 4 = 16, while w = 120 needs 360 and gets no padding.
  const int rowBytes = (w * 3 + 3) / 4 * 4;
  // Filling everything with 0xFF makes pixels and padding white in one go; the first 54 bytes are
  // overwritten with the header below.
  std::string out(static_cast<std::size_t>(54 + rowBytes * h), '\xFF');
  // Little-endian header: pixel data at offset 54, a 40-byte info header, one plane, 24 bits.
  // Width and height get two bytes each, so they must stay below 65536. The entries not listed are
  // zero, which also means no compression.
  const unsigned char head[54] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                  static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8), 0, 0,
                                  static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8), 0, 0,
                                  1, 0, 24, 0};
  // The explicit length is needed because the header contains zero bytes, which would end a C
  // string early.
  out.replace(0, 54, reinterpret_cast<const char*>(head), 54);
  return out;
}

class PdfToolTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so a missing program gives one
  // clear message instead of a row of failed commands.
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(Tool())) << Tool() << " was not built"; }
  // Only the program path is quoted here; args reaches the shell as it stands, so callers quote
  // their own paths and may add redirections.
  int run(const std::string& args, std::string* out = nullptr) {
    return test::RunCommand(ShellQuote(Tool()) + " " + args, out);
  }
  test::TempDir dir;
};

TEST_F(PdfToolTest, ConvertsAJobWithTheGraphicsOfASlot) {
  // The literal is split after \xFF because F is a hex digit and would otherwise be read as part
  // of the escape. \x81 is ü in the DOS code pages, and the text check below expects it as UTF-8.
  WriteFile(dir.file("SPL0001.3"), "Rechnung f\x81r M\x81ller\r\n\x1B\xFF" "F\x01\r\nSeite zwei\r\n");
  WriteFile(dir.file("LOGO.BMP"), WhiteBmp(120, 30));
  // Both sections name a graphic for slot 3, but only LOGO.BMP exists. Picking configuration 1 in
  // spite of --cfg 2 would look for "falsch" and leave the logo out.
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
  // Fatal, because the checks below index images[0].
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
  // Status 1 stands for files that can't be read or written, status 2 for a command line that is
  // refused. In the --slot 9 row the job file doubles as the --ini file, so the range message has
  // to come up although that file holds no configuration.
  const Row rows[] = {
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("fehlt"), 1, "Druckjob"},
      {"--pdf " + dir.file("kein/x.pdf") + " " + dir.file("job"), 1, "Schreibfehler bei Ausgabe '" + dir.file("kein/x.pdf") + "'"},
      {"--png " + dir.file("kein/x.png") + " " + dir.file("job"), 1, "Schreibfehler bei Ausgabe '" + dir.file("kein/x.png") + "'"},
      {"--pdf " + dir.path() + " " + dir.file("job"), 1, "Ausgabe '" + dir.path() + "' ist ein Ordner"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.path(), 1, "Druckjob '" + dir.path() + "' ist ein Ordner"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --ini " + dir.path(), 1, "Konfigurationsdatei '" + dir.path() + "' ist ein Ordner"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --ini " + dir.file("fehlt.ini"), 1, "Konfigurationsdatei"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --slot 3", 2, "--slot braucht --ini"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --ini " + dir.file("job") + " --slot 9", 2, "1..8"},
      {"--pdf " + dir.file("x.pdf"), 2, "kein Druckjob"},
      {dir.file("job"), 2, "genau eines von --pdf und --png"},
      {"--pdf " + dir.file("x.pdf") + " " + dir.file("job") + " --bunt", 2, "unbekannte Option"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    std::string out;
    EXPECT_EQ(run(r.args, &out), r.status) << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
    // No row may be reported as a read error, least of all the ones whose output path is at fault.
    EXPECT_EQ(out.find("Lesefehler"), std::string::npos) << out;
    // The rows share x.pdf, so a file left behind by one row would also fail the rows after it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.pdf")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("kein/x.pdf")));
  }
}

// An output that cannot be written is named as a write error with the
// system's reason, and no output file is left behind: a really full file
// system (a small tmpfs filled up) and a folder that takes no new file.
TEST_F(PdfToolTest, WriteErrorsAreNamedAndLeaveNoOutput) {
  WriteFile(dir.file("job"), "Rechnung\r\n\x1B\xFF" "F\x01\r\nSeite zwei\r\n");
  const std::string full = dir.file("voll");
  std::filesystem::create_directory(full);
  if (test::RunCommand("mount -t tmpfs -o size=256k tmpfs " + ShellQuote(full) + " 2>&1") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  // dd writes until the file system is full and then fails by design, so its status is not
  // checked. The file "fill" stays and takes up the space.
  test::RunCommand("dd if=/dev/zero of=" + ShellQuote(full + "/fill") + " bs=4k 2>/dev/null");
  struct Row {
    std::string args;
    std::string output;
    std::string reason;
  };
  const Row rows[] = {
      {"--pdf " + full + "/x.pdf", full + "/x.pdf", "No space left on device"},
      {"--png " + full + "/x.png", full + "/x.png", "No space left on device"},
      {"--pdf /proc/x.pdf", "/proc/x.pdf", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    std::string out;
    EXPECT_EQ(run(r.args + " " + ShellQuote(dir.file("job")) + " 2>&1", &out), 1) << out;
    const std::string head = "dkx-render: Schreibfehler bei Ausgabe '" + r.output + "': ";
    const auto line = out.find(head);
    ASSERT_NE(line, std::string::npos) << out;
    // Cuts out the single line that starts with the message head, so the reason has to stand on
    // that line and not elsewhere in the output. Without a closing newline the count is very large
    // and substr stops at the end of the text.
    EXPECT_NE(out.substr(line, out.find('\n', line) - line).find(r.reason), std::string::npos) << out;
    EXPECT_EQ(out.find("Lesen"), std::string::npos) << out;
    EXPECT_EQ(out.find("libpng"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(r.output));
  }
  // Collected before the umount: afterwards the path shows the empty folder beneath the mount, and
  // leftovers would go unseen.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(full)) left.push_back(e.path().filename().string());
  test::RunCommand("umount " + ShellQuote(full));
  EXPECT_EQ(left, std::vector<std::string>{"fill"});
}

// A graphic that the configuration names and that cannot be loaded: the
// output is written without it, with a warning and status 3.
TEST_F(PdfToolTest, AGraphicThatCannotBeLoadedGivesAWarningAndStatusThree) {
  WriteFile(dir.file("job"), "Rechnung\r\n");
  // Starts with the BMP signature but has no usable header, so this file is found and fails on
  // loading, while fehlt.jpg isn't there at all. The logo row is the counter-check with a good
  // graphic.
  WriteFile(dir.file("KAPUTT.BMP"), "BM kein Bild");
  WriteFile(dir.file("LOGO.BMP"), WhiteBmp(40, 20));
  struct Row {
    std::string ini;
    int status;
    std::string warning;
  };
  const Row rows[] = {
      {"[Konfiguration-1]\r\nK-Name-1=kaputt\r\n", 3, "Kopfgrafik 'kaputt'"},
      {"[Konfiguration-1]\r\nF-Name-1=fehlt.jpg\r\n", 3, "Fußgrafik 'fehlt.jpg'"},
      {"[Konfiguration-1]\r\nK-Name-1=logo\r\n", 0, ""},
  };
  for (const Row& r : rows) {
    for (const char* mode : {"pdf", "png"}) {
      SCOPED_TRACE(r.ini + mode);
      WriteFile(dir.file("KOR_DKX.INI"), r.ini);
      const std::string output = dir.file(std::string("x.") + mode);
      // Removes the result of the previous row, so that the existence check proves this run wrote
      // the file. A file that isn't there is no error for remove.
      std::filesystem::remove(output);
      std::string out;
      EXPECT_EQ(run(std::string("--") + mode + " " + ShellQuote(output) + " " + ShellQuote(dir.file("job")) +
                        " --ini " + ShellQuote(dir.file("KOR_DKX.INI")) + " 2>&1",
                    &out),
                r.status)
          << out;
      EXPECT_TRUE(std::filesystem::exists(output));
      if (r.warning.empty())
        EXPECT_EQ(out.find("Warnung"), std::string::npos) << out;
      else
        EXPECT_NE(out.find("dkx-render: Warnung: " + r.warning), std::string::npos) << out;
    }
  }
}

// The sample logo with the default settings (centred, 2 cm from the top)
// lies beside the sample invoice's header: no text pixel in the rectangle
// its coloured pixels span on the rendered page.
TEST_F(PdfToolTest, SampleLogoSitsBesideTheSampleInvoicesText) {
  const std::string samples = std::string(DKX_SOURCE_DIR) + "/docs/samples";
  // The logo is copied next to the INI file, which names it without a path or extension.
  std::filesystem::copy_file(samples + "/LOGO.BMP", dir.file("LOGO.BMP"));
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nK-Name-1=logo\r\n");
  std::string out;
  ASSERT_EQ(run("--png " + ShellQuote(dir.file("page.png")) + " " + ShellQuote(samples + "/SPL0001.1") + " --ini " +
                    ShellQuote(dir.file("KOR_DKX.INI")),
                &out),
            0)
      << out;
  // -depth 8 forces one byte per colour channel, which the size check and pixel() rely on.
  ASSERT_EQ(test::RunCommand("convert " + ShellQuote(dir.file("page.png")) + " -depth 8 " +
                             ShellQuote("ppm:" + dir.file("page.ppm"))),
            0);
  const std::string ppm = test::ReadFile(dir.file("page.ppm"));
  int w = 0, h = 0, max = 0, used = 0;
  // %n stores the number of characters read so far and doesn't count as a conversion, hence 3 and
  // not 4.
  ASSERT_EQ(std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used), 3);
  // One whitespace byte separates the header from the pixels: for "P6\n100 200\n255\n", used is 14
  // and the data starts at 15.
  const std::size_t data = static_cast<std::size_t>(used) + 1;
  // An exact match guarantees that pixel() stays within the buffer for every x below w and y below
  // h.
  ASSERT_EQ(ppm.size(), data + static_cast<std::size_t>(w) * h * 3);
  auto pixel = [&](int x, int y, int c) {
    return static_cast<unsigned char>(ppm[data + (static_cast<std::size_t>(y) * w + x) * 3 + c]);
  };
  // Coloured: far from grey. Text: dark grey or black.
  auto coloured = [&](int x, int y) {
    const int r = pixel(x, y, 0), g = pixel(x, y, 1), b = pixel(x, y, 2);
    // The spread between channels measures colour: (200, 40, 40) gives 160 and counts, any grey
    // gives 0.
    return std::max({r, g, b}) - std::min({r, g, b}) > 80;
  };
  auto text = [&](int x, int y) {
    const int r = pixel(x, y, 0), g = pixel(x, y, 1), b = pixel(x, y, 2);
    // The spread limit of 30 lies below the 80 above, so no pixel is both text and coloured. Light
    // grey edges of letters, at 110 or more, don't count as text.
    return std::max({r, g, b}) < 110 && std::max({r, g, b}) - std::min({r, g, b}) < 30;
  };
  // Starts as an inside-out box, so the first coloured pixel sets all four edges; right stays -1
  // if there is none.
  int left = w, top = h, right = -1, bottom = -1;
  // Only the top third is searched, so colour further down the page can't stretch the box.
  for (int y = 0; y < h / 3; ++y)
    for (int x = 0; x < w; ++x)
      if (coloured(x, y)) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  ASSERT_GE(right, 0) << "no logo on the page";
  int textPixels = 0;
  // Both ends are inclusive, since the edges are themselves logo pixels. Dark grey pixels of the
  // logo itself would count as well.
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if (text(x, y)) ++textPixels;
  EXPECT_EQ(textPixels, 0) << "logo at " << left << "," << top << " - " << right << "," << bottom;
}

TEST_F(PdfToolTest, HelpAndVersionGoToStandardOutputWithStatusZero) {
  struct Row {
    const char* args;
    const char* expected;
  };
  const Row rows[] = {
      {"--help", "--pdf AUS.pdf"},
      {"-h", "von Netzdrucker N"},
      {"--pdf x.pdf --help", "Exit-Status"},
      {"--help", "3 Ausgabe geschrieben"},
      {"--version", "dkx-render (Drukkomat) 6."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    // Runs inside the empty temporary folder, so a relative x.pdf would land there and the
    // emptiness check below would find it.
    const std::string cmd = "cd " + ShellQuote(dir.path()) + " && " + ShellQuote(Tool()) + " " + r.args;
    std::string out;
    // Standard error is thrown away, so the expected text can only have come from standard output.
    EXPECT_EQ(test::RunCommand(cmd + " 2>/dev/null", &out), 0);
    EXPECT_NE(out.find(r.expected), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

}  // namespace
}  // namespace dkx
