// The PDF job renderer on real job files: operators of the layout cases,
// header and footer graphics, barcodes, page breaks, the target file rule
// and the failure paths. Every PDF written passes qpdf --check; text is
// read back with pdftotext, images with pdfimages, barcodes with zbarimg.
#include "render/PdfRender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "pdf/PdfProbe.h"
#include "render/MailDelivery.h"
#include "render/PdfTestContext.h"
#include "support/Mounts.h"

namespace dkx {
namespace {

using test::PageOps;
using test::ReadFile;

// ESC 0xFF command parameter.
std::string Seq(char command, int n) { return std::string("\x1B\xFF", 2) + command + static_cast<char>(n); }

// A 24-bit bottom-up BMP of w x h pixels, every pixel (r, g, b).
std::string Bmp(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int rowBytes = (w * 3 + 3) / 4 * 4;
  const int size = 54 + rowBytes * h;
  std::string out(static_cast<std::size_t>(size), '\0');
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(at + i)] = static_cast<char>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(size));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  out[26] = 1;
  out[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::size_t p = 54 + static_cast<std::size_t>(y * rowBytes + x * 3);
      out[p] = static_cast<char>(b);
      out[p + 1] = static_cast<char>(g);
      out[p + 2] = static_cast<char>(r);
    }
  return out;
}

class PdfRenderTest : public ::testing::Test {
 protected:
  // Renders job bytes as SPL0001.1 of slot 1 and expects a written PDF that
  // qpdf accepts; returns its bytes.
  std::string render(const std::string& job, const PdfDestination& to = PdfDestination::Numbered()) {
    ctx.addJob("SPL0001.1", job);
    last = SaveToPDF(ctx.env(), 1, "SPL0001.1", to);
    EXPECT_EQ(last.result, PdfJobResult::Written);
    EXPECT_TRUE(last.jobDone());
    std::string report;
    EXPECT_TRUE(test::QpdfCheck(last.fileName, &report)) << report;
    EXPECT_TRUE(ctx.hasDebugLog("SaveToPdf SPL0001.1 ENDE"));
    EXPECT_TRUE(ctx.slotErrors.empty());
    return ReadFile(last.fileName);
  }

  // The text object lines of the n-th TextOut on page 1 (0-based).
  static std::vector<std::string> textObject(const std::string& ops, int n) {
    std::vector<std::string> lines = test::CrLfLines(ops);
    int seen = -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == "BT" && ++seen == n) return {lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i) + 6};
    return {};
  }

  test::PdfTestContext ctx;
  PdfJobOutcome last;
};

TEST_F(PdfRenderTest, TargetFileRuleAndMonthlyNumbering) {
  // 2026-12-15: PDFs/D2612001.pdf, then 002, 003.
  for (const char* expected : {"D2612001.pdf", "D2612002.pdf", "D2612003.pdf"}) {
    render("Hallo\r\n");
    EXPECT_EQ(last.fileName, ctx.dir.file("PDFs/") + expected);
    std::filesystem::remove(ctx.dir.file("DruJobs/SPL0001.1"));
  }
  // The mail names: Belegart S goes to MailSig.
  render("Storno\r\n", MailPdfDestination("S2412345"));
  EXPECT_EQ(last.fileName, ctx.dir.file("MailSig/S2412345.pdf"));
  // Any other first character goes to MailSend; an existing file there is replaced.
  test::WriteFile(ctx.dir.file("MailSend/R2412345.pdf"), "alt");
  render("Rechnung\r\n", MailPdfDestination("R2412345"));
  EXPECT_EQ(last.fileName, ctx.dir.file("MailSend/R2412345.pdf"));
  EXPECT_NE(test::PdfText(last.fileName).find("Rechnung"), std::string::npos);
  // "s" is not "S".
  render("klein\r\n", MailPdfDestination("s1"));
  EXPECT_EQ(last.fileName, ctx.dir.file("MailSend/s1.pdf"));
  // A job without a mail name to be had is a numbered PDF.
  render("ohne Namen\r\n", MailPdfDestination("?"));
  EXPECT_EQ(last.fileName, ctx.dir.file("PDFs/D2612004.pdf"));
}

// What lies under an output name and is not a regular file is never opened:
// a counted name skips a folder, links (also one leading nowhere) and a FIFO
// (a blocking open would hang the server); a replaced name replaces a FIFO
// or a link without writing into it.
TEST_F(PdfRenderTest, FoldersLinksAndFifosUnderOutputNamesAreNeverOpened) {
  std::filesystem::create_directory(ctx.dir.file("PDFs/D2612001.pdf"));
  std::filesystem::create_symlink(ctx.dir.file("nirgends"), ctx.dir.file("PDFs/D2612002.pdf"));
  ASSERT_EQ(::mkfifo(ctx.dir.file("PDFs/D2612003.pdf").c_str(), 0600), 0);
  render("Hallo\r\n");
  EXPECT_EQ(last.fileName, ctx.dir.file("PDFs/D2612004.pdf"));
  EXPECT_TRUE(std::filesystem::is_fifo(ctx.dir.file("PDFs/D2612003.pdf")));
  EXPECT_FALSE(std::filesystem::exists(ctx.dir.file("nirgends")));

  std::filesystem::remove(ctx.dir.file("DruJobs/SPL0001.1"));
  ASSERT_EQ(::mkfifo(ctx.dir.file("MailSend/R1.pdf").c_str(), 0600), 0);
  render("Rechnung\r\n", MailPdfDestination("R1"));
  EXPECT_TRUE(std::filesystem::is_regular_file(ctx.dir.file("MailSend/R1.pdf")));
  EXPECT_NE(test::PdfText(ctx.dir.file("MailSend/R1.pdf")).find("Rechnung"), std::string::npos);
}

TEST_F(PdfRenderTest, DefaultPageLinesAndTextRuns) {
  // Baselines 90.8088..., 131.6176..., line height 2775 / 68.
  std::string pdf = render("Zeile eins\r\nZeile zwei\n\nvier");
  std::string ops = PageOps(pdf, 1);
  EXPECT_EQ(textObject(ops, 0),
            (std::vector<std::string>{"BT", "/F1 12 Tf", "4 809 Td", "100.00 Tz", "(Zeile eins) Tj", "ET"}));
  EXPECT_EQ(textObject(ops, 1)[2], "4 798 Td");
  // The empty line is an empty run like any other.
  EXPECT_EQ(textObject(ops, 2)[2], "4 786 Td");
  EXPECT_EQ(textObject(ops, 2)[4], "() Tj");
  EXPECT_EQ(textObject(ops, 3)[4], "(vier) Tj");
  EXPECT_TRUE(textObject(ops, 4).empty());
  // Pending events ran before every line.
  EXPECT_GE(ctx.pump.processCalls, 4);
}

TEST_F(PdfRenderTest, PitchesSetSizeScaleAndCellWidth) {
  // Two characters in the pitch under test, then "S" 200 (no visible change)
  // and one more run: its x shows the cell width.
  struct Row {
    std::string prefix;
    const char* tf;
    const char* tz;
    const char* secondTd;  // x of the second run, y of line 1
  };
  const Row rows[] = {
      {"", "/F1 12 Tf", "100.00 Tz", "18 809 Td"},                       // 25.4: x 50.8
      {Seq('S', 0x20), "/F1 12 Tf", "200.00 Tz", "33 809 Td"},           // 50.8: x 101.6
      {Seq('B', 1) + Seq('S', 0x20), "/F1 12 Tf", "166.67 Tz", "28 809 Td"},  // 42.33
      {Seq('S', 0x04), "/F1 9 Tf", "78.43 Tz", "12 809 Td"},             // 14.94
      {Seq('B', 1) + Seq('S', 0x04), "/F1 9 Tf", "66.67 Tz", "11 809 Td"},    // 12.7
      {Seq('B', 1), "/F1 12 Tf", "83.33 Tz", "16 809 Td"},               // 21.17
      {Seq('S', 0x24), "/F1 12 Tf", "200.00 Tz", "33 809 Td"},           // wide wins
      {Seq('S', 0x10), "/F2 12 Tf", "100.00 Tz", "18 809 Td"},           // bold
      {Seq('S', 0x04) + Seq('S', 190), "/F2 9 Tf", "78.43 Tz", "12 809 Td"},  // headline at pitch
      {Seq('S', 0x04) + Seq('B', 1) + Seq('B', 0), "/F1 9 Tf", "78.43 Tz", "12 809 Td"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tz);
    std::filesystem::remove(ctx.dir.file("DruJobs/SPL0001.1"));
    std::string ops = PageOps(render(r.prefix + "AB" + Seq('S', 200) + "C\r\n"), 1);
    std::vector<std::string> first = textObject(ops, 0);
    std::vector<std::string> second = textObject(ops, 1);
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(first[1], r.tf);
    EXPECT_EQ(first[3], r.tz);
    EXPECT_EQ(second[2], r.secondTd);
    EXPECT_EQ(second[4], "(C) Tj");
  }
}

TEST_F(PdfRenderTest, LineHeightMarginAndVerticalMoves) {
  std::string job = Seq('Z', 60) + "a\r\n" +      // line height 46.25
                    Seq('Z', 0) + "b\r\n" +       // back to 40.8088
                    Seq('R', 11) + "c" + Seq('R', 1) + "d\r\n" +  // margin 254, then 0 (x stays)
                    "e\r\n" + Seq('V', 2) + "f\r\n" + Seq('I', 0) + "g\r\n";
  std::string ops = PageOps(render(job), 1);
  EXPECT_EQ(textObject(ops, 0)[2], "4 809 Td");   // y 90.8
  EXPECT_EQ(textObject(ops, 1)[2], "4 796 Td");   // y 137.06
  EXPECT_EQ(textObject(ops, 2)[2], "76 785 Td");  // x 254, y 177.87
  EXPECT_EQ(textObject(ops, 3)[2], "83 785 Td");  // x 279.4: "R" 1 lowers the margin, x stays
  EXPECT_EQ(textObject(ops, 4)[2], "4 773 Td");   // new line at margin 0, y 218.68
  EXPECT_EQ(textObject(ops, 5)[2], "4 738 Td");   // two lines further down: y 340.1
  EXPECT_EQ(textObject(ops, 6)[2], "4 809 Td");   // "I": back to the first line
}

TEST_F(PdfRenderTest, UnderlineIsDrawnAsThinLinesAndContinuesOnTheNextLine) {
  // "S" 0x90 at x 254, y 90.8: underline from (254, 95); "S" 0 draws it to
  // round(x) = 356 with line width 0.
  std::string job = Seq('R', 11) + Seq('S', 0x90) + "Fett" + Seq('S', 0) + "x\r\n" +
                    Seq('R', 1) + Seq('S', 0x80) + "abc\r\n" + "de" + Seq('S', 0) + "\r\n" + Seq('H', 5) + "ende";
  std::string ops = PageOps(render(job), 1);
  const std::string first = "76 808 m\r\n105 808 l\r\n0 w\r\nS\r\n";
  EXPECT_NE(ops.find("/F2 12 Tf\r\n76 809 Td\r\n100.00 Tz\r\n(Fett) Tj\r\nET\r\n" + first + "BT\r\n/F1 12 Tf"),
            std::string::npos)
      << ops;
  // Line 2 starts at the old margin 254 ("R" 1 lowers the margin, x stays):
  // "abc" underlined from 254 to the end of the text, round(330.2) = 330, at
  // y round(131.6 + 4) = 136; it goes on at line 3 from the new margin 0,
  // 4 units below that line's baseline: y 176, up to round(50.8) = 51.
  EXPECT_NE(ops.find("76 798 Td\r\n100.00 Tz\r\n(abc) Tj\r\nET\r\n76 796 m\r\n98 796 l\r\n0 w\r\nS\r\n"),
            std::string::npos)
      << ops;
  EXPECT_NE(ops.find("(de) Tj\r\nET\r\n4 785 m\r\n19 785 l\r\n0 w\r\nS\r\n"), std::string::npos) << ops;
  // Three strokes in all, the ones above: the underline closed by "S" 0,
  // the one flushed at the end of line 2 and the one it goes on with on
  // line 3. "H" adds nothing.
  std::size_t strokes = 0;
  for (std::size_t p = ops.find("\r\nS\r\n"); p != std::string::npos; p = ops.find("\r\nS\r\n", p + 1)) ++strokes;
  EXPECT_EQ(strokes, 3u);
  EXPECT_EQ(ops.find(" re"), std::string::npos);
}

TEST_F(PdfRenderTest, PageBreaksWithGraphicsOnEveryPageOrOnlyTheFirst) {
  test::WriteFile(ctx.dir.file("LOGO.BMP"), Bmp(60, 20, 200, 0, 0));
  test::WriteFile(ctx.dir.file("fuss.bmp"), Bmp(100, 40, 0, 0, 200));
  SlotSettings& s = ctx.slots[1];
  s.headerName = "logo";
  s.headerAlign = 1;
  s.headerEdgeMargin = 20;
  s.footerName = "FUSS.BMP";
  s.footerAlign = 2;
  s.footerSideMargin = 20;
  s.footerEdgeMargin = 10;
  // "F" moves to the first line; the page changes at the next text run (a
  // line holding only the sequence has none, the empty line after it has
  // one); a trailing "F" adds no page.
  const std::string job = "eins\r\n" + Seq('F', 0) + "zwei\r\n" + Seq('F', 0) + "\r\n\r\n" + Seq('F', 0);
  std::string pdf = render(job);
  ASSERT_NE(pdf.find("/Count 3\r\n"), std::string::npos);
  // Header centred on the full width: left (2100 - 60) / 2 = 1020, top 200.
  // Footer right: 2100 - 15 - 15 - 100 - 200 = 1770; top 2960 - 40 - 135 - 100.
  for (int page = 1; page <= 3; ++page) {
    std::string ops = PageOps(pdf, page);
    const int im = 2 * page - 1;
    EXPECT_EQ(ops.rfind("q\r\n17 0 0 5 293 773 cm\r\n/Im" + std::to_string(im) + " Do\r\nQ\r\n"
                        "q\r\n28 0 0 11 506 63 cm\r\n/Im" + std::to_string(im + 1) + " Do\r\nQ\r\n", 0),
              0u)
        << "page " << page << "\n" << ops;
  }
  // Text on page 2 starts at the first line again.
  EXPECT_EQ(textObject(PageOps(pdf, 2), 0)[2], "4 809 Td");
  // Page 3, begun by the last "F" after the empty lines, stays blank.
  EXPECT_EQ(PageOps(pdf, 3).find("BT"), std::string::npos) << PageOps(pdf, 3);
  EXPECT_TRUE(ctx.hasDebugLog("  Pdf-Druck Kopf-Grafiken [ND1]"));
  EXPECT_TRUE(ctx.hasDebugLog("  Kopfgrafik geladen"));
  EXPECT_TRUE(ctx.hasDebugLog("    Bitmap W=60  H=20"));
  EXPECT_TRUE(ctx.hasDebugLog("    Page   W=2100  H=2960"));
  EXPECT_TRUE(ctx.hasDebugLog("    L=1020  T=200"));
  EXPECT_TRUE(ctx.hasDebugLog("    R=1079  B=219"));
  EXPECT_TRUE(ctx.hasDebugLog("  Pdf-Druck Fuss-Grafiken [ND1]"));
  EXPECT_TRUE(ctx.hasDebugLog("  Fussgrafik geladen"));
  EXPECT_TRUE(ctx.hasDebugLog("    L=1770  T=2685"));
  std::string list = test::PdfImagesList(last.fileName);
  EXPECT_NE(list.find("    60    20  rgb     3   8  image"), std::string::npos) << list;
  EXPECT_NE(list.find("   100    40  rgb     3   8  image"), std::string::npos) << list;
  // Pixels as in the files: red logo, blue footer.
  std::string stem = ctx.dir.file("img");
  ASSERT_EQ(test::RunCommand("pdfimages -f 2 -l 2 " + last.fileName + " " + stem), 0);
  std::string logo = ReadFile(stem + "-000.ppm");
  std::string pixels = logo.substr(logo.size() - 60 * 20 * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 3)
    ASSERT_EQ(pixels.substr(i, 3), std::string("\xC8\x00\x00", 3)) << i;

  // GrafS1: graphics on page 1 only.
  s.graphicsFirstPageOnly = true;
  std::filesystem::remove(ctx.dir.file("DruJobs/SPL0001.1"));
  pdf = render(job);
  EXPECT_NE(PageOps(pdf, 1).find("/Im2 Do"), std::string::npos);
  EXPECT_EQ(PageOps(pdf, 2).find(" Do"), std::string::npos);
  EXPECT_EQ(PageOps(pdf, 3).find(" Do"), std::string::npos);
  EXPECT_EQ(pdf.find("/Im3"), std::string::npos);
}

TEST_F(PdfRenderTest, GraphicErrorsAreLoggedAndTheJobGoesOn) {
  ctx.slots[1].headerName = "fehlt";
  ctx.slots[1].footerName = "kaputt.bmp";
  test::WriteFile(ctx.dir.file("KAPUTT.BMP"), "BM kein Bild");
  std::string pdf = render("Text\r\n");
  EXPECT_TRUE(ctx.hasDebugLog("Fehler beim Laden der Kopf-Grafik in PDF-Datei"));
  EXPECT_TRUE(ctx.hasDebugLog("Fehler beim Laden der Fuss-Grafik in PDF-Datei"));
  int meldungen = 0;
  for (const auto& l : ctx.debugLogs) meldungen += l.rfind("  Meldung:     ", 0) == 0;
  EXPECT_EQ(meldungen, 2);
  EXPECT_EQ(pdf.find("/Im1"), std::string::npos);
  EXPECT_NE(test::PdfText(last.fileName).find("Text"), std::string::npos);
}

TEST_F(PdfRenderTest, UnreadableJpegIsLeftOutOfEveryPage) {
  // A 0 x 0 image would make every page unreadable for PDF viewers.
  ctx.slots[1].headerName = "kopf.jpg";
  test::WriteFile(ctx.dir.file("KOPF.JPG"), "kein JPEG");
  std::string pdf = render("Text\r\n" + Seq('F', 0) + "Seite 2\r\n");
  EXPECT_FALSE(ctx.hasDebugLog("    Bitmap W=0  H=0"));
  EXPECT_TRUE(ctx.hasDebugLog("Fehler beim Laden der Kopf-Grafik in PDF-Datei"));
  EXPECT_EQ(pdf.find("/Im1"), std::string::npos);
  EXPECT_EQ(PageOps(pdf, 1).find("q\r\n0 0 0 0 "), std::string::npos);
  std::string errors;
  EXPECT_EQ(test::RunCommand("pdftoppm -r 20 -png '" + last.fileName + "' '" + ctx.dir.file("seite") + "' 2>&1", &errors), 0);
  EXPECT_EQ(errors, "") << "pdftoppm reports problems";
  EXPECT_NE(test::PdfText(last.fileName).find("Seite 2"), std::string::npos);
}

// The page change owed by an empty line after "F" happens before what comes
// next (text, a barcode, another "F"), and only at the end of the job is it
// dropped.
TEST_F(PdfRenderTest, PageChangeOwedByAnEmptyLine) {
  struct Case {
    const char* name;
    std::string job;
    int pages;
    int barcodePage;  // 0: no barcode
  } cases[] = {
      {"F, empty lines at the end: no empty last page", "eins" + Seq('F', 0) + "\r\n\r\n", 1, 0},
      {"F, empty line, F: the blank page stays", "eins" + Seq('F', 0) + "\r\n\r\n" + Seq('F', 0), 2, 0},
      {"F, empty line, text", "eins" + Seq('F', 0) + "\r\n\r\nzwei", 2, 0},
      {"barcode after F and an empty line", "eins" + Seq('F', 0) + "\r\n\r\n" + Seq('C', 6) + "123456", 2, 2},
      {"barcode after F on its line stays on the old page", "eins" + Seq('F', 0) + Seq('C', 6) + "123456", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ctx.dir.file("DruJobs/SPL0001.1"));
    const std::string pdf = render(c.job);
    EXPECT_NE(pdf.find("/Count " + std::to_string(c.pages) + "\r\n"), std::string::npos);
    for (int page = 1; page <= c.pages; ++page)
      EXPECT_EQ(PageOps(pdf, page).find("/Im1 Do") != std::string::npos, page == c.barcodePage) << "page " << page;
  }
}

TEST_F(PdfRenderTest, BarcodeIsAnImageWithItsBottomBelowTheBaseline) {
  std::string job = "Art " + Seq('C', 8) + "12345678" + "x\r\n";
  std::string pdf = render(job);
  std::string ops = PageOps(pdf, 1);
  // Height round(2 x 40.81) - 2 = 80 pixels, drawn at (101, 90 - 80 + 8):
  // x = round(116 / 254 x 72) = 33, y = round(33 / 254 x 72) = 9, height
  // trunc(80 x 72 / 254) = 22 points: 839 - 9 - 22 = 808.
  auto cm = ops.find(" 0 0 22 33 808 cm\r\n/Im1 Do\r\n");
  ASSERT_NE(cm, std::string::npos) << ops;
  // One cell further the text goes on: x 101.6 + 25.4 = 127 -> 40 points.
  EXPECT_EQ(textObject(ops, 1)[2], "40 809 Td");
  std::string list = test::PdfImagesList(last.fileName);
  EXPECT_NE(list.find("    80  rgb"), std::string::npos) << list;

  // The image decodes to the text once a quiet zone is put around it.
  std::string stem = ctx.dir.file("bc");
  ASSERT_EQ(test::RunCommand("pdfimages " + last.fileName + " " + stem), 0);
  const std::string ppm = ReadFile(stem + "-000.ppm");
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(ppm.c_str(), "P6\n%d %d\n255\n", &w, &h), 2);
  EXPECT_EQ(h, 80);
  const std::string pixels = ppm.substr(ppm.size() - static_cast<std::size_t>(w * h * 3));
  const int pad = 40;
  std::string padded = "P6\n" + std::to_string(w + 2 * pad) + " " + std::to_string(h + 2 * pad) + "\n255\n";
  for (int y = -pad; y < h + pad; ++y)
    for (int x = -pad; x < w + pad; ++x)
      padded += (y >= 0 && y < h && x >= 0 && x < w) ? pixels.substr(static_cast<std::size_t>((y * w + x) * 3), 3)
                                                     : std::string("\xFF\xFF\xFF");
  test::WriteFile(stem + "-q.ppm", padded);
  std::string out;
  ASSERT_EQ(test::RunCommand("(zbarimg -q --raw " + stem + "-q.ppm 2>/dev/null)", &out), 0) << out;
  EXPECT_EQ(out, "12345678\n");
}

TEST_F(PdfRenderTest, UmlautsOfTheDosJobReachTheText) {
  // CP850: 0x94 o-umlaut, 0xE1 sharp s, 0x8E A-umlaut, 0x81 u-umlaut, 0x15 section.
  render("Gr\x94\xE1" "e \x8Erger \x81" "ber \x15 5 (brutto)\r\n");
  std::string text = test::PdfText(last.fileName);
  EXPECT_NE(text.find("Größe Ärger über § 5 (brutto)"), std::string::npos) << text;
}

TEST_F(PdfRenderTest, MixedJobKeepsItsStateAcrossPages) {
  std::string job = Seq('I', 0) + Seq('S', 190) + "Rechnung 4711\r\n" + Seq('S', 0) + Seq('Z', 60) + "\r\n" +
                    Seq('S', 0x84) + "klein unterstrichen\r\n" + Seq('S', 0) + Seq('C', 4) + "4711" + "\r\n" +
                    Seq('F', 0) + Seq('S', 0x20) + "Seite 2 breit\r\n" + Seq('B', 1) + "elite\r\n";
  std::string pdf = render(job);
  std::string text = test::PdfText(last.fileName);
  for (const char* t : {"Rechnung 4711", "klein unterstrichen", "breit", "elite"})
    EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
  // Page 2 keeps the line height of "Z" 60 and the wide font.
  std::string ops2 = PageOps(pdf, 2);
  EXPECT_EQ(textObject(ops2, 0), (std::vector<std::string>{"BT", "/F1 12 Tf", "4 808 Td", "200.00 Tz",
                                                             "(Seite 2 breit) Tj", "ET"}));
  EXPECT_EQ(textObject(ops2, 1)[3], "166.67 Tz");
  EXPECT_EQ(textObject(ops2, 1)[2], "4 794 Td");  // y 142.5
}

TEST_F(PdfRenderTest, UnreadableJobIsReportedWithoutAFile) {
  PdfJobOutcome r = SaveToPDF(ctx.env(), 1, "SPL0009.1", PdfDestination::Numbered());
  EXPECT_EQ(r.result, PdfJobResult::JobUnreadable);
  EXPECT_TRUE(r.jobDone());
  ASSERT_EQ(ctx.slotErrors.size(), 1u);
  EXPECT_EQ(ctx.slotErrors[0], std::make_pair(1, std::string("DruJob nicht lesbar\r\nSPL0009.1")));
  EXPECT_EQ(ctx.logs, std::vector<std::string>{"Fehler #2 beim Öffnen von SPL0009.1 [SaveToPdf]"});
  EXPECT_FALSE(ctx.hasDebugLog("SaveToPdf SPL0009.1 ENDE"));
  EXPECT_TRUE(std::filesystem::is_empty(ctx.dir.file("PDFs")));
}

TEST_F(PdfRenderTest, OutputFailureKeepsTheJobAndLeavesNoFiles) {
  // Temporary images go to a folder of this test, so leftovers would show.
  test::TempDir tmp;
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  test::WriteFile(ctx.dir.file("LOGO.BMP"), Bmp(30, 10, 0, 128, 0));
  ctx.slots[1].headerName = "LOGO";

  std::unique_ptr<test::SmallTmpfs> fullDisk;
  struct Case {
    const char* name;
    PdfDestination to;
    std::function<void()> breakTarget;
  };
  const Case cases[] = {
      // "PDFs" is not a folder one can write into.
      {"numbered", PdfDestination::Numbered(), [&] {
         std::filesystem::remove_all(ctx.dir.file("PDFs"));
         test::WriteFile(ctx.dir.file("PDFs"), "");
       }},
      {"R1.pdf", MailPdfDestination("R1"), [&] { std::filesystem::remove_all(ctx.dir.file("MailSend")); }},
      // A full disk: the file is created but cannot be written whole.
      {"S1.pdf", MailPdfDestination("S1"), [&] {
         fullDisk = std::make_unique<test::SmallTmpfs>(ctx.dir.file("MailSig"));
         if (fullDisk->mounted()) fullDisk->fill();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.logs.clear();
    ctx.slotErrors.clear();
    ctx.overviewShown = 0;
    c.breakTarget();
    if (fullDisk && !fullDisk->mounted()) {
      ADD_FAILURE() << "a full file system is needed: " << fullDisk->why();
      continue;
    }
    ctx.addJob("SPL0001.1", "Seite 1\r\n" + Seq('F', 0) + "Seite 2\r\n");
    PdfJobOutcome r = SaveToPDF(ctx.env(), 1, "SPL0001.1", c.to);
    EXPECT_EQ(r.result, PdfJobResult::OutputFailed);
    EXPECT_FALSE(r.jobDone());
    ASSERT_EQ(ctx.logs.size(), 2u);
    EXPECT_EQ(ctx.logs[0], "Fehler beim Lesen der Sourcedatei SPL0001.1 [SaveToPdf]");
    EXPECT_EQ(ctx.logs[1].rfind("  --> Fehler: ", 0), 0u) << ctx.logs[1];
    EXPECT_EQ(ctx.slotErrors, (std::vector<std::pair<int, std::string>>{{1, "Lesefehler bei DruJob"}}));
    EXPECT_EQ(ctx.overviewShown, 1);
    EXPECT_TRUE(ctx.hasDebugLog("SaveToPdf SPL0001.1 ENDE"));
    EXPECT_FALSE(std::filesystem::exists(r.fileName)) << r.fileName;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    EXPECT_TRUE(std::filesystem::exists(ctx.dir.file("DruJobs/SPL0001.1")));
    // Nothing half-written is left under a temporary name either.
    for (const char* folder : {"MailSend", "MailSig"}) {
      if (!std::filesystem::is_directory(ctx.dir.file(folder))) continue;
      for (const auto& e : std::filesystem::directory_iterator(ctx.dir.file(folder)))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
  }
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST_F(PdfRenderTest, RenderingInsideAnotherRenderingKeepsBothStates) {
  // A second job is rendered while the first waits in ProcessMessages (as a
  // print request can run inside a preview): each keeps its own layout.
  ctx.addJob("SPL0002.1", Seq('S', 0x20) + Seq('Z', 10) + "innen\r\n" + Seq('F', 0) + "innen 2\r\n");
  PdfJobOutcome inner;
  int calls = 0;
  ctx.pump.onProcess = [&] {
    if (++calls == 2) inner = SaveToPDF(ctx.env(), 1, "SPL0002.1", MailPdfDestination("Innen"));
  };
  std::string outer = render("aussen 1\r\naussen 2\r\naussen 3\r\n", MailPdfDestination("Aussen"));
  ASSERT_EQ(inner.result, PdfJobResult::Written);
  std::string ops = PageOps(outer, 1);
  EXPECT_EQ(textObject(ops, 1), (std::vector<std::string>{"BT", "/F1 12 Tf", "4 798 Td", "100.00 Tz",
                                                            "(aussen 2) Tj", "ET"}));
  EXPECT_EQ(textObject(ops, 2)[2], "4 786 Td");
  EXPECT_NE(outer.find("/Count 1\r\n"), std::string::npos);
  EXPECT_TRUE(test::QpdfCheck(inner.fileName));
  std::string in = ReadFile(inner.fileName);
  EXPECT_NE(in.find("/Count 2\r\n"), std::string::npos);
  EXPECT_EQ(textObject(PageOps(in, 1), 0)[3], "200.00 Tz");
}

}  // namespace
}  // namespace dkx
