// The writer's archival form: the PDF/A validator of the shared folder
// judges every file (under CI=true a missing validator fails these tests);
// fonts, dates, the file's frame and attachments are checked here besides,
// and so is what must not change: the page operators of the standard form,
// and the standard form itself after an archival document.
#include "pdf/PdfLib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

#include "pdf/PdfProbe.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using test::ObjectText;
using test::PageOps;
using test::ReadFile;
using test::RawStream;
using test::ShellQuote;

// 2025-01-01 18:00:00 (winter: one hour east of UTC in Berlin).
constexpr TDateTime kFixedNow = 45658.75;

// The values depend only on position and differ per channel, so swapped axes or channels would
// change the image. They must stay repeatable, because whole documents containing these images are
// compared byte by byte.
RgbBitmap Pattern(int w, int h) {
  RgbBitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = b.pixel(x, y);
      // The cast keeps the low eight bits: at x = 59, y = 39 the sum 452 becomes 196.
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = static_cast<std::uint8_t>(y * 13);
      p[2] = static_cast<std::uint8_t>(255 - x);
    }
  return b;
}

// Two pages with everything the writer draws: the four styles, the sizes
// and scalings of the renderer's pitches, umlauts, the euro sign, escaped
// characters, a control byte, lines, a rectangle, a memo and images.
void DrawEverything(TPdf& pdf) {
  for (int style = 0; style < 4; ++style) {
    // The numbers 0 to 3 are cast straight to the font enumeration, so its first four values have
    // to be the four styles.
    pdf.Font().Name = static_cast<TPdfFontName>(style);
    pdf.Font().Size = 12;
    pdf.FontScale = 100;
    // The text is in one-byte Windows-1252 codes: \xFC is ü, \x80 the euro sign, \x84 and \x93 the
    // German quotation marks. The literal is split before "e" and "A" because both are hex digits
    // and would otherwise be read as part of the escape.
    pdf.TextOut(0, 100 + 60 * style,
                "Stil " + std::to_string(style + 1) + ": Gr\xFC\xDF" "e aus K\xF6ln, \x80 12,50 (netto) \\ \x84" "A\x93");
  }
  pdf.Font().Name = poCourier;
  pdf.Font().Size = 9;
  // Gives about 78.43 percent. A Courier character of size 9 is 5.4 points wide and shrinks to
  // 4.235, which is 72/17, or 17 characters to the inch. The leading 10.0 keeps the division out
  // of integers, where 10 / 17 would be 0.
  pdf.FontScale = 10.0 / 17 * 12 / 9 * 100;
  pdf.TextOut(0, 400, "schmal \xC4\xD6\xDC\xE4\xF6\xFC\xDF mit Steuerzeichen \x01 dazwischen");
  pdf.MoveTo(0, 420);
  pdf.LineTo(1000, 420);
  pdf.Rectangle(10, 450, 500, 600);
  pdf.MemoOut(0, 700, {"Memo eins", "Memo (zwei)"});
  pdf.Draw(1200, 100, Pattern(60, 40));
  // The page count matters to the caller: it works out the object numbers of the fonts from
  // exactly two pages.
  pdf.NewPage();
  pdf.Font().Name = poCourierFett;
  pdf.Font().Size = 12;
  pdf.FontScale = 200;
  pdf.TextOut(0, 100, "Seite 2 breit");
  pdf.Draw(0, 200, Pattern(30, 20));
}

// The value of "/Key n" in an object's text.
int IntAfter(const std::string& text, const std::string& key) {
  // The added space keeps a key from matching a longer one: "/FontFile" does not find "/FontFile3
  // 12". Reading stops at the first character that is no digit, so the reference "/FontDescriptor
  // 12 0 R" gives 12. A missing key throws, which fails the running test.
  const auto p = text.find(key + " ");
  if (p == std::string::npos) throw std::runtime_error("no " + key);
  return std::stoi(text.substr(p + key.size() + 1));
}

// Fixture for the tests that need the validator: each draws into its own writer and hands it to
// finish(), which closes, checks and returns the document.
class PdfArchivalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    validator = test::PdfaValidator(DKX_SOURCE_DIR);
    if (validator.empty()) {
      // Both the skip and the failure leave SetUp at once, and the test body then does not run, so
      // finish() can rely on a validator path.
      if (test::MaySkipWithoutValidator()) GTEST_SKIP() << "no PDF/A validator beside the checkout";
      FAIL() << "the PDF/A validator ../shared/validators/check-pdfa beside the checkout is missing";
    }
  }

  // Ends the document, checks it with qpdf and the validator, returns it.
  std::string finish(TPdf& pdf, const std::string& name, bool part3 = false) {
    // The name has to be set before EndDoc, since the file is read back right after it.
    pdf.SetFileName(dir.file(name));
    pdf.EndDoc();
    const std::string bytes = ReadFile(dir.file(name));
    // The writer still holds the document after EndDoc, and it must be the same bytes as the file.
    EXPECT_EQ(bytes, pdf.Data());
    std::string report;
    // Both checks are non-fatal, so one run shows the reports of qpdf and of the validator, and
    // the caller still gets the bytes.
    EXPECT_TRUE(test::QpdfCheck(dir.file(name), &report)) << report;
    EXPECT_TRUE(test::PdfaCheck(validator, dir.file(name), part3, &report)) << name << ":\n" << report;
    return bytes;
  }

  std::string validator;
  test::TempDir dir;
  // A standing clock makes dates, and with them whole files, repeatable; the byte comparisons
  // depend on it.
  test::FakeClock clock{kFixedNow};
};

TEST_F(PdfArchivalTest, EveryDrawingOperationConformsAndDrawsWhatTheStandardFormDraws) {
  TPdf archival(clock);
  archival.Archival = true;
  archival.SetTitle("KORVAL Dokument");
  archival.BeginDoc();
  DrawEverything(archival);
  const std::string pdf = finish(archival, "archival.pdf");

  // Same clock, title and drawing calls, so the form is the only difference. This document does
  // not go through finish(), which would demand PDF/A of it.
  TPdf standard(clock);
  standard.SetTitle("KORVAL Dokument");
  standard.BeginDoc();
  DrawEverything(standard);
  standard.SetFileName(dir.file("standard.pdf"));
  standard.EndDoc();
  const std::string plain = standard.Data();

  // The same operators on every page: every run at the same place, with
  // the same font resource, size and scaling.
  for (int page = 1; page <= 2; ++page) EXPECT_EQ(PageOps(pdf, page), PageOps(plain, page)) << "page " << page;
  const std::string text = test::PdfText(dir.file("archival.pdf"));
  // The drawing calls passed one-byte codes while the extracted text is UTF-8, so this also shows
  // that the embedded fonts map their codes to the right characters.
  EXPECT_NE(text.find("Stil 3: Grüße aus Köln, € 12,50 (netto) \\ „A“"), std::string::npos) << text;
  EXPECT_NE(text.find("ÄÖÜäöüß"), std::string::npos) << text;
  EXPECT_NE(text.find("Memo (zwei)"), std::string::npos) << text;

  // Fonts 2P+3 .. 2P+6 with P = 2 pages: each embedded as a subset whose
  // widths are Courier's 600 for every code it shows.
  const PdfArchivalFiles files = DefaultArchivalFiles();
  // With two pages the fonts are objects 7 to 10, as 2 * 2 + 3 = 7.
  for (int i = 0; i < 4; ++i) {
    const std::string font = ObjectText(pdf, 7 + i);
    // Six capitals and a plus sign before the font name are the PDF mark of a subset.
    EXPECT_TRUE(std::regex_search(font, std::regex("/BaseFont /[A-Z]{6}\\+NimbusMonoPS-"))) << font;
    const int first = IntAfter(font, "/FirstChar");
    const int last = IntAfter(font, "/LastChar");
    // Cuts out what stands between the brackets; 9 is the length of "/Widths [". With the key at
    // 50 and the bracket at 80, the list starts at 59 and is 21 characters long. The first "]" of
    // the object has to be the one that closes this list.
    const std::string list = font.substr(font.find("/Widths [") + 9, font.find(']') - font.find("/Widths [") - 9);
    std::istringstream widths(list);
    int count = 0, w = 0, shown = 0;
    while (widths >> w) {
      ++count;
      // The list runs without gaps from FirstChar to LastChar; a 0 stands for a code in between
      // that the document does not show.
      if (w != 0) {
        // The counter is already raised, hence the - 1: with FirstChar 32 the third entry is code
        // 34.
        EXPECT_EQ(w, 600) << "font " << i + 1 << " code " << first + count - 1;
        ++shown;
      }
    }
    EXPECT_EQ(count, last - first + 1) << font;
    // Lower limits, so that a list of nothing but zeros cannot pass. The first font has to show
    // more codes than the others.
    EXPECT_GT(shown, i == 0 ? 20 : 10) << font;
    const std::string descriptor = ObjectText(pdf, IntAfter(font, "/FontDescriptor"));
    // Follows the references from font to descriptor to font program, each looked up by its object
    // number.
    const int program = IntAfter(descriptor, "/FontFile3");
    EXPECT_NE(ObjectText(pdf, program).find("/Subtype /Type1C"), std::string::npos);
    // A subset: far smaller than the whole font file.
    EXPECT_LT(test::StreamData(pdf, program).size() * 4, std::filesystem::file_size(files.fonts[i])) << font;
  }
}

TEST_F(PdfArchivalTest, EveryByteInEveryStyleConforms) {
  // All 256 codes: the controls, the codes the encoding leaves unused, the
  // non-breaking space and the soft hyphen included.
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop. Byte 0 is ordinary content in a std::string.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  TPdf pdf(clock);
  pdf.Archival = true;
  pdf.BeginDoc();
  for (int style = 0; style < 4; ++style) {
    pdf.Font().Name = static_cast<TPdfFontName>(style);
    // Each style shows the 256 codes in four rows of 64. The rows do not overlap: the last one,
    // style 3 and row 3, lies at 1500.
    for (int row = 0; row < 4; ++row) pdf.TextOut(0, 100 * (4 * style + row), all.substr(64 * row, 64));
  }
  const std::string bytes = finish(pdf, "all.pdf");
  for (int i = 0; i < 4; ++i) {
    // One page this time, so the fonts start at object 2 * 1 + 3 = 5.
    const std::string font = ObjectText(bytes, 5 + i);
    EXPECT_EQ(IntAfter(font, "/FirstChar"), 0) << font;
    EXPECT_EQ(IntAfter(font, "/LastChar"), 255) << font;
    EXPECT_NE(font.find("/Differences"), std::string::npos) << "the controls show the blank";
  }
}

TEST_F(PdfArchivalTest, ADocumentWithoutTextConformsWithItsFourFontsEmbedded) {
  TPdf pdf(clock);
  pdf.Archival = true;
  pdf.BeginDoc();
  const std::string bytes = finish(pdf, "empty.pdf");
  // Nothing was drawn, yet all four fonts must carry a descriptor.
  for (int i = 0; i < 4; ++i) EXPECT_NE(ObjectText(bytes, 5 + i).find("/FontDescriptor"), std::string::npos);
}

TEST_F(PdfArchivalTest, DatesTitleAndProducerAgreeBetweenInformationAndXmpInTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may change or release the text that getenv points to.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  TPdf pdf(clock);
  pdf.Archival = true;
  pdf.SetTitle("Rechnung M\xFCller & S\xF6hne <1>");
  pdf.BeginDoc();
  pdf.TextOut(0, 0, "x");
  const std::string bytes = finish(pdf, "dates.pdf");
  // The zone is put back before the first check, so a fatal failure below cannot leave Berlin time
  // to later tests. A variable that was not set is removed again, since an empty TZ is not the
  // same as none.
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();

  const std::string info = ObjectText(bytes, 1);
  // The fraction .75 of the fixed time is 18 hours. It is written as local time with the winter
  // offset, not converted to UTC.
  EXPECT_NE(info.find("/CreationDate (D:20250101180000+01'00')"), std::string::npos) << info;
  EXPECT_NE(info.find("/ModDate (D:20250101180000+01'00')"), std::string::npos) << info;
  EXPECT_EQ(info.find("/Keywords"), std::string::npos) << "an empty value is left out: " << info;
  // Beyond ASCII as UTF-16: "ü" is U+00FC.
  EXPECT_NE(info.find("/Title <FEFF"), std::string::npos) << info;
  EXPECT_NE(info.find("00FC"), std::string::npos) << info;
  const auto meta = bytes.find("/Type /Metadata");
  ASSERT_NE(meta, std::string::npos);
  // Cut down to the metadata object, so that the checks below cannot be met by the information
  // dictionary.
  const std::string xmp = bytes.substr(meta, bytes.find("endstream", meta) - meta);
  EXPECT_NE(xmp.find("<pdfaid:part>1</pdfaid:part>"), std::string::npos);
  EXPECT_NE(xmp.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
  EXPECT_NE(xmp.find("<xmp:CreateDate>2025-01-01T18:00:00+01:00</xmp:CreateDate>"), std::string::npos) << xmp;
  EXPECT_NE(xmp.find("<xmp:ModifyDate>2025-01-01T18:00:00+01:00</xmp:ModifyDate>"), std::string::npos) << xmp;
  // The same title in its third form: UTF-8 with &, < and > escaped for XML.
  EXPECT_NE(xmp.find("Rechnung Müller &amp; Söhne &lt;1&gt;"), std::string::npos) << xmp;
  EXPECT_NE(xmp.find("<pdf:Producer>KORVAL PDF-Creator</pdf:Producer>"), std::string::npos) << xmp;
  // The metadata object is reached through the catalog, which also proves that the catalog refers
  // to it.
  EXPECT_EQ(ObjectText(bytes, IntAfter(bytes.substr(bytes.rfind("/Type /Catalog")), "/Metadata")).find("/Filter"),
            std::string::npos)
      << "the metadata stream stays readable as it is";
}

TEST_F(PdfArchivalTest, FrameBinaryLineStreamEndsAndIdentifier) {
  // Uses a new writer for each file, so equal or different bytes come from the text alone. The
  // file name must have no influence: "a.pdf" and "again.pdf" are expected to be identical.
  auto make = [&](const std::string& name, const std::string& text) {
    TPdf pdf(clock);
    pdf.Archival = true;
    pdf.BeginDoc();
    pdf.TextOut(0, 0, text);
    pdf.Draw(0, 100, Pattern(5, 5));
    pdf.NewPage();
    return finish(pdf, name);
  };
  const std::string a = make("a.pdf", "eins");
  ASSERT_EQ(a.compare(0, 10, "%PDF-1.4\r\n"), 0);
  // Makes sure the bytes read one by one below exist.
  ASSERT_GE(a.size(), 16u);
  EXPECT_EQ(a[10], '%');
  // The header line takes bytes 0 to 9 and the "%" byte 10. The four bytes after it, 11 to 14,
  // must be above ASCII, which marks the file as binary for programs that look at its start.
  for (int i = 11; i < 15; ++i) EXPECT_GE(static_cast<unsigned char>(a[static_cast<std::size_t>(i)]), 128u);
  EXPECT_EQ(a.compare(15, 2, "\r\n"), 0);
  // Every stream's data is followed by a line end and then "endstream";
  // the lengths count the data only.
  const test::XrefTable xref = test::ReadXref(a);
  int streams = 0;
  // Starts at 1 because entry 0 of a cross-reference table is the head of the free list and no
  // object.
  for (int n = 1; n < static_cast<int>(xref.offsets.size()); ++n) {
    const std::string obj = ObjectText(a, n);
    const auto start = obj.find("stream\r\n");
    if (start == std::string::npos || obj.find("endstream") == std::string::npos) continue;
    ++streams;
    const std::string data = RawStream(a, n);
    // The 8 skips "stream\r\n", and 11 is the length of "\r\nendstream". A stream length wrong by
    // a single byte moves the comparison and fails it.
    EXPECT_EQ(obj.compare(start + 8 + data.size(), 11, "\r\nendstream"), 0) << "object " << n;
  }
  // At least 9 streams, so the loop cannot pass by having skipped every object.
  EXPECT_GE(streams, 2 + 1 + 4 + 2) << "two pages, an image, four fonts, profile and metadata";

  std::smatch m;
  ASSERT_TRUE(std::regex_search(a, m, std::regex("/ID \\[<([0-9A-F]{32})> <([0-9A-F]{32})>\\]")));
  // A newly written file has the same value in both places; the second changes only when a file is
  // updated later.
  EXPECT_EQ(m[1], m[2]);
  const std::string again = make("again.pdf", "eins");
  EXPECT_EQ(a, again) << "the same document at the same moment is the same file";
  std::smatch other;
  const std::string b = make("b.pdf", "zwei");
  ASSERT_TRUE(std::regex_search(b, other, std::regex("/ID \\[<([0-9A-F]{32})>")));
  // Clock and drawing are the same and only one word differs, so the identifier has to depend on
  // the content.
  EXPECT_NE(m[1], other[1]);
}

TEST_F(PdfArchivalTest, AttachedFilesAreEmbeddedAsAssociatedFilesAndComeBackByteForByte) {
  // The bytes \x01 and \xFF, the brackets and the backslash would not survive a text conversion or
  // string escaping, so the comparison further down notices either.
  const std::string invoice =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rsm:Invoice>M\xC3\xBCller \x01\xFF (x) \\</rsm:Invoice>\n";
  // PDF/A accepts an XMP property of one's own only with a description of its schema. The first
  // block describes the tst schema, the second uses it.
  const std::string extension =
      "  <rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\"\n"
      "    xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
      "   <pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\n"
      "    <pdfaSchema:schema>Test schema</pdfaSchema:schema>\n"
      "    <pdfaSchema:namespaceURI>urn:test:ns#</pdfaSchema:namespaceURI>\n"
      "    <pdfaSchema:prefix>tst</pdfaSchema:prefix>\n"
      "    <pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType=\"Resource\">\n"
      "     <pdfaProperty:name>DocumentType</pdfaProperty:name><pdfaProperty:valueType>Text</pdfaProperty:valueType>\n"
      "     <pdfaProperty:category>external</pdfaProperty:category><pdfaProperty:description>type</pdfaProperty:description>\n"
      "    </rdf:li></rdf:Seq></pdfaSchema:property>\n"
      "   </rdf:li></rdf:Bag></pdfaExtension:schemas>\n"
      "  </rdf:Description>\n"
      "  <rdf:Description rdf:about=\"\" xmlns:tst=\"urn:test:ns#\"><tst:DocumentType>INVOICE</tst:DocumentType></rdf:Description>";
  TPdf pdf(clock);
  pdf.Archival = true;
  pdf.XmpExtension = extension;
  pdf.BeginDoc();
  pdf.TextOut(0, 0, "Rechnung mit Anhang");
  PdfAttachment xml{"factur-x.xml", "text/xml", invoice, "Rechnungsdaten", "Alternative", 0};
  pdf.Attach(xml);
  pdf.Attach({"anlage.txt", "text/plain", "Anlage\r\n", "", "Supplement", kFixedNow - 1});
  // The refused call must leave the list as it was: the listing below still counts two files.
  EXPECT_THROW(pdf.Attach(xml), std::logic_error) << "a name is given once";
  const std::string bytes = finish(pdf, "hybrid.pdf", /*part3=*/true);

  std::string listing;
  ASSERT_EQ(test::RunCommand("pdfdetach -list " + ShellQuote(dir.file("hybrid.pdf")), &listing), 0);
  // The name tree lists its keys in order.
  EXPECT_NE(listing.find("2 embedded files"), std::string::npos) << listing;
  // The files were attached in the opposite order, so the order seen here comes from sorting by
  // name.
  EXPECT_LT(listing.find("1: anlage.txt"), listing.find("2: factur-x.xml")) << listing;
  // Number 2 is the invoice because of the order just checked.
  ASSERT_EQ(test::RunCommand("pdfdetach -save 2 -o " + ShellQuote(dir.file("back.xml")) + " " +
                             ShellQuote(dir.file("hybrid.pdf"))),
            0);
  EXPECT_EQ(ReadFile(dir.file("back.xml")), invoice);

  const std::string catalog = bytes.substr(bytes.rfind("/Type /Catalog"));
  EXPECT_NE(catalog.find("/AF ["), std::string::npos);
  EXPECT_NE(catalog.find("/Names << /EmbeddedFiles << /Names ["), std::string::npos);
  // A slash cannot stand inside a PDF name, so the one in "text/xml" is written as #2F.
  EXPECT_NE(bytes.find("/Subtype /text#2Fxml"), std::string::npos);
  EXPECT_NE(bytes.find("/AFRelationship /Alternative"), std::string::npos);
  // The size leads to the invoice's own entry. Its date was given as 0, and the creation date is
  // the day of the clock.
  EXPECT_NE(bytes.find("/Params << /Size " + std::to_string(invoice.size()) + " /CreationDate (D:20250101"),
            std::string::npos);
  // One day before the fixed time, 45657.75, is 31 December 2024.
  EXPECT_NE(bytes.find("/ModDate (D:20241231"), std::string::npos) << "the attachment's own date";
  // Part 1 allows no embedded files, so a document with attachments has to declare part 3.
  EXPECT_NE(bytes.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos);
  EXPECT_NE(bytes.find("<tst:DocumentType>INVOICE</tst:DocumentType>"), std::string::npos);

  // The attachments went with that document: the next one is part 1 again.
  pdf.XmpExtension.clear();
  // The same writer is used again on purpose, to show that BeginDoc starts without the earlier
  // attachments.
  pdf.BeginDoc();
  const std::string next = finish(pdf, "next.pdf");
  EXPECT_EQ(next.find("/EmbeddedFile"), std::string::npos);
  EXPECT_NE(next.find("<pdfaid:part>1</pdfaid:part>"), std::string::npos);
}

TEST(PdfArchivalForm, AttachingNeedsTheArchivalForm) {
  test::FakeClock clock{kFixedNow};
  TPdf pdf(clock);
  pdf.BeginDoc();
  // The document is already begun, so the standard form is the only reason left to refuse.
  EXPECT_THROW(pdf.Attach({"a.xml", "text/xml", "<a/>", "", "Data", 0}), std::logic_error);
}

TEST(PdfArchivalForm, AMissingFontOrProfileFailsBeginDocBeforeAnythingIsWritten) {
  test::TempDir dir;
  test::WriteFile(dir.file("kein-font.otf"), "das ist keine Schrift");
  // With 200 bytes the file is longer than the 128-byte header of an ICC profile, so its length
  // alone does not give it away.
  test::WriteFile(dir.file("kein-profil.icc"), std::string(200, 'x'));
  // A folder passes a plain test for existence but cannot be read as a font.
  std::filesystem::create_directory(dir.file("ordner.otf"));
  // Each case spoils one path of the default set and names the file that the error message has to
  // mention.
  const struct {
    const char* what;
    std::function<void(PdfArchivalFiles&)> spoil;
    std::string named;
  } cases[] = {
      {"regular font missing", [&](PdfArchivalFiles& f) { f.fonts[0] = dir.file("fehlt.otf"); }, "fehlt.otf"},
      {"bold font missing", [&](PdfArchivalFiles& f) { f.fonts[1] = dir.file("fehlt.otf"); }, "fehlt.otf"},
      {"italic font missing", [&](PdfArchivalFiles& f) { f.fonts[2] = dir.file("fehlt.otf"); }, "fehlt.otf"},
      {"bold italic font missing", [&](PdfArchivalFiles& f) { f.fonts[3] = dir.file("fehlt.otf"); }, "fehlt.otf"},
      {"font is no font", [&](PdfArchivalFiles& f) { f.fonts[0] = dir.file("kein-font.otf"); }, "kein-font.otf"},
      {"font is a folder", [&](PdfArchivalFiles& f) { f.fonts[2] = dir.file("ordner.otf"); }, "ordner.otf"},
      {"profile missing", [&](PdfArchivalFiles& f) { f.iccProfile = dir.file("fehlt.icc"); }, "fehlt.icc"},
      {"profile is no profile", [&](PdfArchivalFiles& f) { f.iccProfile = dir.file("kein-profil.icc"); },
       "kein-profil.icc"},
  };
  test::FakeClock clock{kFixedNow};
  for (const auto& c : cases) {
    // A new writer for each case starts from the default files again, so only one of them is bad
    // at a time.
    TPdf pdf(clock);
    pdf.Archival = true;
    c.spoil(pdf.ArchivalFiles);
    pdf.SetFileName(dir.file("out.pdf"));
    try {
      pdf.BeginDoc();
      // Notes the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": BeginDoc went through";
    } catch (const PdfaUnavailable& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.what << ": " << e.what();
    }
    // A refused start leaves nothing behind, neither in memory nor under the chosen file name.
    EXPECT_TRUE(pdf.Data().empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf"))) << c.what;
  }
}

TEST(PdfArchivalForm, TheStandardFormAfterAnArchivalDocumentIsAFreshWritersFile) {
  test::TempDir dir;
  test::FakeClock clock{kFixedNow};
  TPdf used(clock);
  used.Archival = true;
  used.BeginDoc();
  DrawEverything(used);
  used.SetFileName(dir.file("a.pdf"));
  used.EndDoc();
  // The form is switched between two documents, after EndDoc and before the next BeginDoc.
  used.Archival = false;
  used.BeginDoc();
  DrawEverything(used);
  used.SetFileName(dir.file("b.pdf"));
  used.EndDoc();

  TPdf fresh(clock);
  fresh.BeginDoc();
  DrawEverything(fresh);
  fresh.SetFileName(dir.file("c.pdf"));
  fresh.EndDoc();
  // Compares whole files, so any leftover of the archival document, such as a shifted object
  // number, would show.
  EXPECT_EQ(used.Data(), fresh.Data());
  // The standard form names its fonts without embedding them. This also rules out that both files
  // are equal because both are archival.
  EXPECT_EQ(fresh.Data().find("FontDescriptor"), std::string::npos);
}

}  // namespace
}  // namespace dkx
