// The PDF writer: exact byte layout, object numbering, cross-reference
// table, page operators, images and temporary files. Every file written is
// checked by qpdf; text and images are read back with poppler's tools.
#include "pdf/PdfLib.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <system_error>

#include "pdf/PdfProbe.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using test::CrLfLines;
using test::ObjectText;
using test::PageOps;
using test::ReadFile;
using test::ReadXref;

// 2025-01-01 18:00:00 as a date-time (day 45658 is 2025-01-01).
constexpr TDateTime kFixedNow = 45658.75;

// Fixture for the writer tests. A test builds its own TPdf on the fixed clock, issues drawing
// calls after BeginDoc and hands the document to finish(), which ends it and returns the file's
// bytes. Those bytes are then taken apart by object number or by page, while the command-line
// tools read the same file from dir.
class PdfLibTest : public ::testing::Test {
 protected:
  // Ends the document, checks the file with qpdf and returns its bytes.
  std::string finish(TPdf& pdf, const std::string& name = "out.pdf") {
    // The name is set immediately before EndDoc, so a test need not choose one, and any name set
    // earlier is replaced. Tests that write two documents pass different names, because both files
    // go into the same folder.
    pdf.SetFileName(dir.file(name));
    pdf.EndDoc();
    std::string bytes = ReadFile(dir.file(name));
    // The file on disk and the copy the writer keeps in memory must be the same bytes. These
    // checks are EXPECT, not ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(bytes, pdf.Data());
    std::string report;
    EXPECT_TRUE(test::QpdfCheck(dir.file(name), &report)) << report;
    return bytes;
  }

  // Fills a bitmap so that swapped channels, rows or columns change the samples: red depends on
  // both coordinates, green on the row alone, blue on the column alone. Pixel (2, 1) is 2 * 7 + 1
  // = 15, 13, 255 - 2 = 253. Larger bitmaps wrap modulo 256 through the casts.
  static RgbBitmap pattern(int w, int h) {
    RgbBitmap b(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = b.pixel(x, y);
        p[0] = static_cast<std::uint8_t>(x * 7 + y);
        p[1] = static_cast<std::uint8_t>(y * 13);
        p[2] = static_cast<std::uint8_t>(255 - x);
      }
    return b;
  }

  test::TempDir dir;
  // A fixed time makes /CreationDate predictable, which the byte-exact comparison depends on.
  test::FakeClock clock{kFixedNow};
};

TEST_F(PdfLibTest, EmptyUncompressedDocumentIsByteExact) {
  TPdf pdf(clock);
  pdf.SetTitle("KORVAL Dokument");
  pdf.SetCompress(false);
  pdf.BeginDoc();
  std::string bytes = finish(pdf);

  // The objects in file order, where index i holds object i + 1. References may point forward:
  // /Kids in object 9 names page object 11, and the stream in object 2 takes its length from
  // object 3. A change in the numbering therefore has to be carried through every "n 0 R" here as
  // well.
  const std::vector<std::string> objects = {
      "1 0 obj\r\n<<\r\n/Producer (KORVAL PDF-Creator)\r\n/Author (KORVAL)\r\n"
      "/CreationDate (D:20250101180000)\r\n/Creator (KORVAL)\r\n/Keywords ()\r\n/Subject ()\r\n"
      "/Title (KORVAL Dokument)\r\n/ModDate ()\r\n>>\r\nendobj\r\n",
      "2 0 obj\r\n<< /Length 3 0 R\r\n >>\r\nstream\r\nendstream\r\nendobj\r\n",
      "3 0 obj\r\n0\r\nendobj\r\n",
      "4 0 obj\r\n<< /Type /Outlines\r\n/Count 0\r\n>>\r\nendobj\r\n",
      "5 0 obj\r\n<< /Type /Font\r\n/Subtype /Type1\r\n/Name /F1\r\n/BaseFont /Courier\r\n"
      "/Encoding /WinAnsiEncoding\r\n>>\r\nendobj\r\n",
      "6 0 obj\r\n<< /Type /Font\r\n/Subtype /Type1\r\n/Name /F2\r\n/BaseFont /Courier-Bold\r\n"
      "/Encoding /WinAnsiEncoding\r\n>>\r\nendobj\r\n",
      "7 0 obj\r\n<< /Type /Font\r\n/Subtype /Type1\r\n/Name /F3\r\n/BaseFont /Courier-Oblique\r\n"
      "/Encoding /WinAnsiEncoding\r\n>>\r\nendobj\r\n",
      "8 0 obj\r\n<< /Type /Font\r\n/Subtype /Type1\r\n/Name /F4\r\n/BaseFont /Courier-BoldOblique\r\n"
      "/Encoding /WinAnsiEncoding\r\n>>\r\nendobj\r\n",
      "9 0 obj\r\n<< /Type /Pages\r\n/Kids [\r\n11 0 R\r\n]\r\n/Count 1\r\n>>\r\nendobj\r\n",
      "10 0 obj\r\n<< /ProcSet [ /PDF /Text /ImageC]\r\n/XObject << \r\n>>\r\n/Font << \r\n"
      "/F1 5 0 R \r\n/F2 6 0 R \r\n/F3 7 0 R \r\n/F4 8 0 R \r\n>>\r\n>>\r\nendobj\r\n",
      "11 0 obj\r\n<< /Type /Page\r\n/Parent 9 0 R\r\n/MediaBox [ 0 0 595 839]\r\n/Contents 2 0 R\r\n"
      "/Resources 10 0 R\r\n>>\r\nendobj\r\n",
      "12 0 obj\r\n<< /Type /Catalog\r\n/Pages 9 0 R\r\n/Outlines 4 0 R\r\n>>\r\nendobj\r\n",
  };
  // The header is 10 bytes long, so object 1 starts at offset 10 and its table entry reads
  // 0000000010.
  std::string expected = "%PDF-1.4\r\n";
  // The 13 entries are the 12 objects plus the free entry 0, which is also why /Size is 13.
  std::string xref = "xref\r\n0 13\r\n0000000000 65535 f\r\n";
  for (const std::string& obj : objects) {
    char entry[32];
    // The offset is the length written so far, so it must be taken before the object is appended.
    // An entry is 10 + 1 + 5 + 1 + 1 characters plus CR LF, the 20 bytes the PDF format
    // prescribes.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", expected.size());
    xref += entry;
    expected += obj;
  }
  // Taken before the table is appended, since startxref must give the position of the word "xref"
  // itself.
  const std::size_t xrefAt = expected.size();
  expected += xref + "trailer\r\n<< /Size 13\r\n/Root 12 0 R\r\n/Info 1 0 R\r\n>>\r\nstartxref\r\n" +
              std::to_string(xrefAt) + "\r\n%%EOF\r\n";
  EXPECT_EQ(bytes, expected);
}

TEST_F(PdfLibTest, EmptyCompressedPageHoldsTheEightByteZlibStream) {
  TPdf pdf(clock);
  pdf.BeginDoc();
  std::string bytes = finish(pdf);
  // The explicit length 8 is needed: built from the literal alone, the string would end at the
  // first zero byte.
  EXPECT_EQ(test::RawStream(bytes, 2), std::string("\x78\xDA\x03\x00\x00\x00\x00\x01", 8));
  // In a page's content stream "endstream" follows the data directly, with no line break between
  // them, unlike in an image object.
  EXPECT_EQ(ObjectText(bytes, 2), "2 0 obj\r\n<< /Length 3 0 R\r\n/Filter [/FlateDecode]\r\n >>\r\nstream\r\n" +
                                       std::string("\x78\xDA\x03\x00\x00\x00\x00\x01", 8) + "endstream\r\nendobj\r\n");
  EXPECT_EQ(ObjectText(bytes, 3), "3 0 obj\r\n8\r\nendobj\r\n");
}

TEST_F(PdfLibTest, ObjectNumbersAndOffsetsFollowPagesAndImages) {
  // Three pages, two images: P = 3, I = 2.
  TPdf pdf(clock);
  pdf.BeginDoc();
  pdf.TextOut(0, 0, "Seite 1");
  pdf.Draw(10, 10, pattern(4, 3));
  pdf.NewPage();
  pdf.TextOut(0, 0, "Seite 2");
  pdf.NewPage();
  pdf.Draw(10, 10, pattern(2, 2));
  pdf.TextOut(0, 0, "Seite 3");
  EXPECT_EQ(pdf.PageNumber(), 3);
  std::string bytes = finish(pdf);

  test::XrefTable x = ReadXref(bytes);
  ASSERT_EQ(x.offsets.size(), 21u);  // /Size = 3P + I + 10
  EXPECT_EQ(x.offsets[1], 10);
  for (int n = 1; n < 21; ++n) EXPECT_NO_THROW(ObjectText(bytes, n)) << "object " << n;
  // The search finds the table and not the tail of "startxref", because the table comes first in
  // the file.
  EXPECT_EQ(static_cast<std::size_t>(x.startxref), bytes.find("xref\r\n"));
  EXPECT_NE(bytes.find("trailer\r\n<< /Size 21\r\n/Root 20 0 R\r\n/Info 1 0 R\r\n>>\r\n"), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "%%EOF\r\n");

  // Content streams 2, 4, 6 with their lengths 3, 5, 7; outlines 8; fonts
  // 9-12; pages 13; resources 14; images 15, 16; page objects 17-19.
  EXPECT_NE(PageOps(bytes, 2).find("(Seite 2) Tj"), std::string::npos);
  EXPECT_NE(ObjectText(bytes, 8).find("/Type /Outlines"), std::string::npos);
  EXPECT_NE(ObjectText(bytes, 12).find("/BaseFont /Courier-BoldOblique"), std::string::npos);
  EXPECT_NE(ObjectText(bytes, 13).find("/Kids [\r\n17 0 R\r\n18 0 R\r\n19 0 R\r\n]\r\n/Count 3\r\n"),
            std::string::npos);
  EXPECT_NE(ObjectText(bytes, 14).find("/XObject << \r\n/Im1 15 0 R\r\n/Im2 16 0 R\r\n>>\r\n"), std::string::npos);
  EXPECT_NE(ObjectText(bytes, 16).find("/Name /Im2\r\n"), std::string::npos);
  // The third page object points to the third content stream, 2 * 3 = 6, and to the one resources
  // object that lists the images of the whole document.
  EXPECT_NE(ObjectText(bytes, 19).find("/Contents 6 0 R\r\n/Resources 14 0 R\r\n"), std::string::npos);
  // An image object: the parked bytes, then CR LF before "endstream".
  std::string im = ObjectText(bytes, 15);
  // The 21 characters are CR LF, "endstream", CR LF, "endobj" and CR LF: 2 + 9 + 2 + 6 + 2.
  EXPECT_EQ(im.substr(im.size() - 21), "\r\nendstream\r\nendobj\r\n");
  EXPECT_EQ(test::PdfText(dir.file("out.pdf")).find("Seite 1") != std::string::npos, true);
}

TEST_F(PdfLibTest, NewPageBeforeEndDocGivesAnEmptyLastPage) {
  TPdf pdf(clock);
  pdf.BeginDoc();
  pdf.TextOut(0, 0, "eins");
  pdf.NewPage();
  pdf.NewPage();
  std::string bytes = finish(pdf);
  EXPECT_NE(bytes.find("/Count 3\r\n"), std::string::npos);
  // Object 6 is the content stream of page 3, which was opened by the second NewPage and never
  // drawn on. It must still be present and inflate to nothing.
  EXPECT_EQ(test::Inflate(test::RawStream(bytes, 6)), "");
  std::string pages;
  test::RunCommand("qpdf --show-npages " + dir.file("out.pdf"), &pages);
  EXPECT_EQ(pages, "3\n");
}

// The MediaBox is the size in 0.1 mm times 72 / 254, with the fraction cut off and not rounded:
// 1480 gives 419.53 and is written as 419, 4200 gives 1190.55 and is written as 1190.
TEST_F(PdfLibTest, PageSizeTable) {
  struct Row {
    TPdfPageSize size;
    int width, height;  // 0.1 mm
    const char* mediaBox;
  };
  const Row rows[] = {
      {psA4_hoch, 2100, 2960, "[ 0 0 595 839]"}, {psA4_quer, 2960, 2100, "[ 0 0 839 595]"},
      {psA5_hoch, 1480, 2100, "[ 0 0 419 595]"}, {psA5_quer, 2100, 1480, "[ 0 0 595 419]"},
      {psA3_hoch, 2960, 4200, "[ 0 0 839 1190]"}, {psA3_quer, 4200, 2960, "[ 0 0 1190 839]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mediaBox);
    TPdf pdf(clock);
    pdf.SetPageSize(r.size);
    // The dimensions are already valid after SetPageSize, before BeginDoc.
    EXPECT_EQ(pdf.PageWidth, r.width);
    EXPECT_EQ(pdf.PageHeight, r.height);
    pdf.BeginDoc();
    pdf.NewPage();
    std::string bytes = finish(pdf);
    // Both page objects carry the MediaBox.
    std::string box = std::string("/MediaBox ") + r.mediaBox + "\r\n";
    // With two pages and no images the page objects are 13 and 14: info 1, contents 2 to 5,
    // outlines 6, fonts 7 to 10, pages 11, resources 12.
    EXPECT_NE(ObjectText(bytes, 13).find(box), std::string::npos);
    EXPECT_NE(ObjectText(bytes, 14).find(box), std::string::npos);
  }
}

TEST_F(PdfLibTest, DefaultsAndSetBorder) {
  TPdf pdf(clock);
  EXPECT_EQ(pdf.Rand_L, 15);
  EXPECT_EQ(pdf.Rand_R, 15);
  EXPECT_EQ(pdf.Rand_O, 15);
  EXPECT_EQ(pdf.Rand_U, 120);
  EXPECT_EQ(pdf.LineWidth(), 1);
  EXPECT_EQ(pdf.Font().Name, poCourier);
  EXPECT_EQ(pdf.Font().Size, 12);
  EXPECT_TRUE(pdf.Compress());
  EXPECT_EQ(pdf.FileName(), "");
  EXPECT_EQ(pdf.Title(), "");
  // The arguments are left, right, top, bottom. A negative value leaves that margin as it is, so
  // one margin can be changed alone.
  pdf.SetBorder(-1, -1, 200, -1);
  EXPECT_EQ(pdf.Rand_L, 15);
  EXPECT_EQ(pdf.Rand_R, 15);
  EXPECT_EQ(pdf.Rand_O, 200);
  EXPECT_EQ(pdf.Rand_U, 120);
  // Zero is a real margin and is stored, while -5 keeps the 200 set for the top before.
  pdf.SetBorder(0, 7, -5, 0);
  EXPECT_EQ(pdf.Rand_L, 0);
  EXPECT_EQ(pdf.Rand_R, 7);
  EXPECT_EQ(pdf.Rand_O, 200);
  EXPECT_EQ(pdf.Rand_U, 0);
}

TEST_F(PdfLibTest, TextOutOperatorsAndEscaping) {
  struct Row {
    std::string text;
    std::string operand;
  };
  const Row rows[] = {
      {"Hallo", "(Hallo) Tj"},
      {"a(b)c", "(a\\(b\\)c) Tj"},
      {"C:\\tmp", "(C:\\\\tmp) Tj"},
      {"", "() Tj"},
      {"\xC4\xD6\xDC\xDF", "(\xC4\xD6\xDC\xDF) Tj"},  // bytes above 127 unchanged
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.operand);
    TPdf pdf(clock);
    pdf.BeginDoc();
    pdf.TextOut(0, 0, r.text);
    std::string bytes = finish(pdf);
    // Position 0, 0 lands inside the default margins of 15: 15 / 254 * 72 = 4.25, rounded to 4
    // from the left and 839 - 4 = 835 from the bottom, since PDF counts y upwards.
    EXPECT_EQ(PageOps(bytes, 1), "BT\r\n/F1 12 Tf\r\n4 835 Td\r\n100.00 Tz\r\n" + r.operand + "\r\nET\r\n");
  }
}

TEST_F(PdfLibTest, TextOutUsesFontMarginsAndPosition) {
  TPdf pdf(clock);
  // Sets left to 100 and top to 0 and keeps the other two, so a y of 254 is exactly one inch, or
  // 72 points.
  pdf.SetBorder(100, -1, 0, -1);
  pdf.BeginDoc();
  pdf.Font().Name = poCourierFett;
  pdf.Font().Size = 9;
  pdf.FontScale = 78.43137254901961;
  pdf.TextOut(254, 254, "fett");
  // x = -100 + 100 = 0, and y = -10 / 254 * 72 = -2.83, rounded to -3, gives 839 + 3 = 842, above
  // the page's top edge. Nothing is clipped or dropped.
  pdf.TextOut(-100, -10, "rand");  // outside the page, written as it comes
  std::string bytes = finish(pdf);
  // x = round((254 + 100) / 254 * 72) = 100, y = 72 -> 839 - 72 = 767.
  EXPECT_EQ(PageOps(bytes, 1),
            "BT\r\n/F2 9 Tf\r\n100 767 Td\r\n78.43 Tz\r\n(fett) Tj\r\nET\r\n"
            "BT\r\n/F2 9 Tf\r\n0 842 Td\r\n78.43 Tz\r\n(rand) Tj\r\nET\r\n");
}

TEST_F(PdfLibTest, ScaleIsWrittenWithTwoDecimalsAndPointUnderGermanLocale) {
  // A locale with a decimal comma, whatever the environment says; the
  // dependency script generates it, so its absence is a failure.
  struct RestoreLocale {
    // The name is copied because a later setlocale call may overwrite the buffer it returned. The
    // destructor restores the locale even when an ASSERT leaves the test early, so later tests in
    // the process do not inherit the decimal comma.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    ~RestoreLocale() { std::setlocale(LC_ALL, saved.c_str()); }
  } restore;
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "the locale de_DE.UTF-8 is missing (scripts/install-deps.sh generates it)";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the locale must show a decimal comma";
  struct Row {
    double value;
    const char* text;
  };
  // The value is first rounded to five significant digits and then written with two decimals.
  // 1234.567 becomes 1234.6 and so "1234.60", and 123456.7 becomes 123460, while 133.3333 shows no
  // difference from plain two-decimal rounding.
  const Row rows[] = {
      {100.0, "100.00"},       {133.3333, "133.33"},    {75.0, "75.00"},         {200.0, "200.00"},
      {500.0 / 3.0, "166.67"}, {250.0 / 3.0, "83.33"},  {200.0 / 3.0, "66.67"},  {78.431372549, "78.43"},
      {0.5, "0.50"},           {1234.567, "1234.60"},   {12345.678, "12346.00"}, {123456.7, "123460.00"},
      {-12.345, "-12.35"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatPdfScale(r.value), r.text) << r.value;

  TPdf pdf(clock);
  pdf.BeginDoc();
  pdf.FontScale = 133.3333;
  pdf.TextOut(0, 0, "x");
  std::string bytes = finish(pdf);
  EXPECT_NE(PageOps(bytes, 1).find("\r\n133.33 Tz\r\n"), std::string::npos);
}

TEST_F(PdfLibTest, LongTextIsSplitIntoOperandsThatFitTheLineLimit) {
  // 300 bytes arrive: 255 are kept; with 20 parentheses escaped the operand
  // needs more than one line of at most 255 bytes.
  std::string text(20, '(');
  // Of these 280 letters 235 survive, because the cut to 255 counts the 20 parentheses before they
  // are escaped.
  text += std::string(280, 'x');
  TPdf pdf(clock);
  pdf.BeginDoc();
  pdf.Font().Size = 2;  // small enough for 255 characters to fit the page
  pdf.TextOut(0, 100, text);
  std::string bytes = finish(pdf);
  std::vector<std::string> lines = CrLfLines(PageOps(bytes, 1));
  // BT, Tf, Td, Tz, two Tj lines and ET. The text operand starts at index 4.
  ASSERT_EQ(lines.size(), 7u);
  std::string escapedParens;
  for (int i = 0; i < 20; ++i) escapedParens += "\\(";
  // The escaped parentheses take 40 characters, so 1 + 40 + 208 + 4 = 253, and with CR LF the line
  // is exactly 255 bytes. The remaining 235 - 208 = 27 letters go to the next operand.
  EXPECT_EQ(lines[4], "(" + escapedParens + std::string(208, 'x') + ") Tj");
  EXPECT_EQ(lines[4].size() + 2, 255u);
  EXPECT_EQ(lines[5], "(" + std::string(27, 'x') + ") Tj");
  EXPECT_EQ(lines[6], "ET");
  std::string shown = test::PdfText(dir.file("out.pdf"));
  // The reader must see one unbroken run across both operands: the second Tj continues where the
  // first stopped, with no new position between them.
  EXPECT_NE(shown.find(std::string(20, '(') + std::string(235, 'x')), std::string::npos) << shown;
}

TEST_F(PdfLibTest, LineToRectangleAndLineWidth) {
  TPdf pdf(clock);
  pdf.BeginDoc();
  pdf.MoveTo(0, 0);
  pdf.LineTo(100, 0);
  // LineTo moves the current position to its end point, in the caller's units without margins.
  EXPECT_EQ(pdf.AktXPos, 100);
  EXPECT_EQ(pdf.AktYPos, 0);
  pdf.SetLineWidth(0);
  pdf.Rectangle(0, 0, 254, 508);
  // Rectangle is drawn as four separate lines, bottom, left, top and right, beginning and ending
  // at the lower right corner. That corner is therefore the current position afterwards.
  EXPECT_EQ(pdf.AktXPos, 254);
  EXPECT_EQ(pdf.AktYPos, 508);
  std::string bytes = finish(pdf);
  // (254 + 15) / 254 * 72 = 76.25 -> 76; (508 + 15) -> 148.25 -> 148, 839 - 148 = 691.
  EXPECT_EQ(PageOps(bytes, 1),
            "4 835 m\r\n33 835 l\r\n1 w\r\nS\r\n"
            "76 691 m\r\n4 691 l\r\n0 w\r\nS\r\n"
            "4 691 m\r\n4 835 l\r\n0 w\r\nS\r\n"
            "4 835 m\r\n76 835 l\r\n0 w\r\nS\r\n"
            "76 835 m\r\n76 691 l\r\n0 w\r\nS\r\n");
}

TEST_F(PdfLibTest, MemoOutWritesOneLinePerEntry) {
  TPdf pdf(clock);
  pdf.BeginDoc();
  // An empty list still writes a text block with font and position, only without any Tj.
  pdf.MemoOut(0, 0, {});
  pdf.MemoOut(0, 0, {"erste", "zwei)te"});
  std::string bytes = finish(pdf);
  // The step down follows each entry, the last one included. Unlike TextOut, no Tz operator is
  // written here, and the parenthesis is escaped in the same way.
  EXPECT_EQ(PageOps(bytes, 1),
            "BT\r\n/F1 12 Tf\r\n4 835 Td\r\nET\r\n"
            "BT\r\n/F1 12 Tf\r\n4 835 Td\r\n(erste) Tj\r\n0 -12.5 TD\r\n(zwei\\)te) Tj\r\n0 -12.5 TD\r\nET\r\n");
  EXPECT_NE(test::PdfText(dir.file("out.pdf")).find("zwei)te"), std::string::npos);
}

TEST_F(PdfLibTest, DrawPlacesOnePixelPerTenthMillimetre) {
  TPdf pdf(clock);
  pdf.BeginDoc();
  pdf.Draw(0, 0, RgbBitmap(600, 200));
  // Positions are rounded but sizes are cut off: 3 pixels are 0.85 points and become 0, as do the
  // 2 rows. The image is still written and still gets its own number.
  pdf.Draw(750, 100, RgbBitmap(3, 2));
  std::string bytes = finish(pdf);
  // 600 x 72/254 = 170.07 -> 170, 200 -> 56; y: 839 - 4 - 56 = 779.
  // (750 + 15) / 254 * 72 = 216.85 -> 217; (100 + 15) -> 32.6 -> 33; h 0.
  EXPECT_EQ(PageOps(bytes, 1),
            "q\r\n170 0 0 56 4 779 cm\r\n/Im1 Do\r\nQ\r\n"
            "q\r\n0 0 0 0 217 806 cm\r\n/Im2 Do\r\nQ\r\n");
  // Only the placement is scaled. The image object keeps its full 600 x 200 samples.
  std::string list = test::PdfImagesList(dir.file("out.pdf"));
  EXPECT_NE(list.find("   600   200  rgb     3   8  image"), std::string::npos) << list;
}

TEST_F(PdfLibTest, ImageSamplesAreRgbRowsFromTheTop) {
  const RgbBitmap bmp = pattern(3, 2);
  const std::string samples(bmp.pixels.begin(), bmp.pixels.end());
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    TPdf pdf(clock);
    pdf.SetCompress(compress);
    pdf.BeginDoc();
    pdf.Draw(0, 0, bmp);
    std::string bytes = finish(pdf, compress ? "z.pdf" : "plain.pdf");
    // With one page the first image is object 11, directly after the resources object 10.
    std::string obj = ObjectText(bytes, 11);
    std::string raw = test::RawStream(bytes, 11);
    const std::string dict = "11 0 obj\r\n<< /Type /XObject\r\n/Subtype /Image\r\n/Width 3\r\n/Height 2\r\n"
                             "/ColorSpace /DeviceRGB\r\n/BitsPerComponent 8\r\n/Length " +
                             std::to_string(raw.size()) + "\r\n/Name /Im1\r\n" +
                             (compress ? "/Filter [/FlateDecode]\r\n" : "") + ">>\r\nstream\r\n";
    EXPECT_EQ(obj.substr(0, dict.size()), dict);
    if (compress) {
      EXPECT_EQ(test::Inflate(raw), samples);
      EXPECT_NE(ObjectText(bytes, 2).find("/Filter [/FlateDecode]"), std::string::npos);
    } else {
      // 3 * 2 pixels with three bytes each, and no padding at the ends of the rows.
      EXPECT_EQ(raw.size(), 18u);
      EXPECT_EQ(raw, samples);
      EXPECT_EQ(bytes.find("/FlateDecode"), std::string::npos);
    }
    // An independent decoder sees the same pixels.
    std::string out;
    std::string stem = dir.file(compress ? "imz" : "imp");
    ASSERT_EQ(test::RunCommand("pdfimages " + dir.file(compress ? "z.pdf" : "plain.pdf") + " " + stem, &out), 0)
        << out;
    std::string ppm = ReadFile(stem + "-000.ppm");
    EXPECT_EQ(ppm, "P6\n3 2\n255\n" + samples);
  }
}

TEST_F(PdfLibTest, ImagesOnThreePagesUseOwnTemporaryFilesRemovedAtEndDoc) {
  TPdf pdf(clock);
  pdf.BeginDoc();
  for (int page = 1; page <= 3; ++page) {
    if (page > 1) pdf.NewPage();
    pdf.Draw(0, 0, pattern(5, 5));
  }
  // The paths must be read before finish(), because EndDoc removes the files and empties the list.
  std::vector<std::string> temps = pdf.TempImagePaths();
  ASSERT_EQ(temps.size(), 3u);
  for (const std::string& t : temps) {
    EXPECT_TRUE(std::filesystem::exists(t)) << t;
    EXPECT_NE(std::filesystem::path(t).filename().string().find("~tmpim"), std::string::npos);
    // Not in the current folder, where another instance may be writing.
    EXPECT_NE(std::filesystem::path(t).parent_path(), std::filesystem::current_path());
  }
  EXPECT_NE(temps[0], temps[1]);
  std::string bytes = finish(pdf);
  for (const std::string& t : temps) EXPECT_FALSE(std::filesystem::exists(t)) << t;
  EXPECT_TRUE(pdf.TempImagePaths().empty());
  // Each page draws its own image; the resources list all three.
  EXPECT_NE(PageOps(bytes, 1).find("/Im1 Do"), std::string::npos);
  EXPECT_NE(PageOps(bytes, 2).find("/Im2 Do"), std::string::npos);
  EXPECT_NE(PageOps(bytes, 3).find("/Im3 Do"), std::string::npos);
  // Three pages put the first image at 2 * 3 + 9 = 15.
  EXPECT_NE(bytes.find("/Im1 15 0 R\r\n/Im2 16 0 R\r\n/Im3 17 0 R\r\n"), std::string::npos);
}

// One ZlibStream is used for all the piece sizes, so this also shows that finish() leaves it ready
// for a new stream.
TEST(ZlibStreamTest, PiecesGiveTheBytesOfOneStream) {
  std::string data;
  for (int i = 0; data.size() < 300 * 1024; ++i) data += "BT /F1 10 Tf 56 " + std::to_string(i % 977) + " Td (Zeile) Tj ET\r\n";
  const std::string whole = ZlibCompress(data);
  ZlibStream stream;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{65536}, std::size_t{200000}}) {
    SCOPED_TRACE(piece);
    std::size_t at = 0;
    // The strict comparison stops before the last piece, so finish() receives between 1 and piece
    // bytes. With a piece of 200000 there is one add and the rest goes to finish().
    for (; at + piece < data.size(); at += piece) stream.add(std::string_view(data).substr(at, piece));
    // Compared inside EXPECT_TRUE so that a failure does not print the whole data.
    EXPECT_TRUE(stream.finish(std::string_view(data).substr(at)) == whole);
  }
  // What was given before a reset is not part of the next stream.
  stream.add(data);
  // Without the reset the data added above would come out in front of "neu".
  stream.reset();
  EXPECT_EQ(stream.finish("neu"), ZlibCompress("neu"));
}

TEST_F(PdfLibTest, APageOfManyLinesIsCompressedAsOneStreamAndAnAbandonedOneLeavesNothing) {
  // The same calls go to both documents, so the uncompressed one supplies the reference for the
  // content streams of the compressed one. The y values stay below 2500 and so on the page.
  auto write = [](TPdf& pdf) {
    for (int i = 0; i < 20000; ++i) pdf.TextOut(0, i % 2500, "Zeile " + std::to_string(i));
    pdf.NewPage();
    pdf.TextOut(0, 0, "Seite 2");
  };
  TPdf plain(clock);
  plain.SetCompress(false);
  plain.BeginDoc();
  write(plain);
  const std::string plainBytes = finish(plain, "plain.pdf");
  const std::string content = test::RawStream(plainBytes, 2);
  ASSERT_GT(content.size(), 1024u * 1024u);

  TPdf pdf(clock);
  pdf.BeginDoc();
  // A document given up with part of its page compressed already.
  for (int i = 0; i < 20000; ++i) pdf.TextOut(0, 0, "verworfen");
  // BeginDoc on an unfinished document starts over. The compressor must drop what it has already
  // taken in, or the "verworfen" lines would reach the new page 1.
  pdf.BeginDoc();
  write(pdf);
  const std::string bytes = finish(pdf);
  // Compared as a whole, not printed: a megabyte each.
  EXPECT_TRUE(test::RawStream(bytes, 2) == ZlibCompress(content));
  EXPECT_TRUE(PageOps(bytes, 1) == content);
  // Object 4 is the content stream of page 2. It must not carry over any compressor state from the
  // large page before it.
  EXPECT_EQ(PageOps(bytes, 2), test::RawStream(plainBytes, 4));
  EXPECT_EQ(test::PdfText(dir.file("out.pdf")).find("verworfen"), std::string::npos);
}

// Covers three ways a document can end without success: destroyed before EndDoc, failed in EndDoc,
// and replaced by a new BeginDoc.
TEST_F(PdfLibTest, AbandonedOrFailedDocumentLeavesNoFilesBehind) {
  std::vector<std::string> temps;
  {
    TPdf pdf(clock);
    pdf.BeginDoc();
    pdf.Draw(0, 0, pattern(2, 2));
    temps = pdf.TempImagePaths();
    ASSERT_EQ(temps.size(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(temps[0]));

  TPdf pdf(clock);
  pdf.BeginDoc();
  pdf.Draw(0, 0, pattern(2, 2));
  temps = pdf.TempImagePaths();
  pdf.SetFileName(dir.file("kein/Ordner.pdf"));
  // The folder "kein" does not exist, so the output file cannot be created and EndDoc reports this
  // by throwing.
  EXPECT_THROW(pdf.EndDoc(), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(dir.file("kein/Ordner.pdf")));
  // A new document drops the images of the failed one.
  pdf.BeginDoc();
  EXPECT_FALSE(std::filesystem::exists(temps[0]));
  // finish() sets a usable name in place of the failing one, and the same TPdf then writes a
  // complete document.
  std::string bytes = finish(pdf);
  EXPECT_EQ(bytes.find("/Im1"), std::string::npos);
}

TEST_F(PdfLibTest, WindowsAnsiTextIsReadBackAsUnicode) {
  TPdf pdf(clock);
  pdf.BeginDoc();
  // The literal is split after \xDF and \xFC because a hex escape takes in every hex digit that
  // follows: the "e" and the "b" would otherwise become part of the escape. The bytes are
  // Windows-1252, where \x80 is the euro sign.
  pdf.TextOut(0, 100, "Gr\xF6\xDF" "e \xC4rger \xFC" "ber 5 \x80 (netto)");
  pdf.NewPage();
  pdf.Font().Name = poCourierFett;
  pdf.TextOut(0, 100, "Seite zwei");
  // The returned bytes are not needed here, but the call writes the file that PdfText reads.
  finish(pdf);
  std::string text = test::PdfText(dir.file("out.pdf"));
  EXPECT_NE(text.find("Größe Ärger über 5 € (netto)"), std::string::npos) << text;
  EXPECT_NE(text.find("Seite zwei"), std::string::npos) << text;
}

}  // namespace
}  // namespace dkx
