// Cross-check with an independent decoder: symbols are painted into a bitmap
// through BitmapCanvas, written as a binary PPM and read back by zbarimg.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "barcode/Barcode.h"
#include "platform/BitmapCanvas.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using test::RunCommand;
using test::TempDir;

void WritePpm(const std::string& path, const RgbBitmap& bmp) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << bmp.width << " " << bmp.height << "\n255\n";
  f.write(reinterpret_cast<const char*>(bmp.pixels.data()), static_cast<std::streamsize>(bmp.pixels.size()));
}

struct Decoded {
  int exitCode = -1;
  std::string text;  // zbarimg's raw output without the final newline
};

// Paints the symbol with a quiet zone of 12 wide elements on every side and
// lets zbarimg decode it with the given decoder settings.
Decoded PaintAndDecode(TBarcode& bc, const std::string& text, const std::string& zbarOptions) {
  const int width = bc.GetWidth(text);
  const int quiet = 12 * bc.MinLineWidth * 3;
  RgbBitmap bmp(width + 2 * quiet, bc.Height + 2 * quiet);
  BitmapCanvas canvas(bmp);
  bc.LayoutTyp = ltBarcode;
  bc.DrawBarcode(canvas, quiet, quiet, text);

  TempDir dir;
  const std::string file = dir.file("symbol.ppm");
  WritePpm(file, bmp);
  Decoded d;
  d.exitCode = RunCommand("zbarimg --nodbus --raw -q " + zbarOptions + " " + file, &d.text);
  while (!d.text.empty() && (d.text.back() == '\n' || d.text.back() == '\r')) d.text.pop_back();
  return d;
}

// Every symbology is decoded with only its own decoder switched on, so a
// symbol cannot be mistaken for another one.
std::string Only(const std::string& symbology) { return "-Sdisable -S" + symbology + ".enable"; }

const std::string kUpcA = "-Sdisable -Sean13.enable -Supca.enable";

struct DecodeCase {
  TBarcodeType typ;
  std::string text;
  bool checksum;
  TCheckSumMethod method;
  int module;
  std::string zbar;      // decoder settings
  std::string expected;  // what zbar must read
  std::string why;       // where the expected value comes from
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << BarcodeTypeData(c.typ).name << " \"" << c.text << "\"";
}

class BarcodeZbarDecodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(BarcodeZbarDecodes, ReadsWhatWasEncoded) {
  const DecodeCase& c = GetParam();
  TBarcode bc;
  bc.Typ = c.typ;
  bc.Checksum = c.checksum;
  bc.CheckSumMethod = c.method;
  bc.MinLineWidth = c.module;
  bc.BigLineRatio = 2.0;
  bc.Height = 120;
  const Decoded d = PaintAndDecode(bc, c.text, c.zbar);
  EXPECT_EQ(d.exitCode, 0) << d.text;
  EXPECT_EQ(d.text, c.expected) << c.why;
}

const DecodeCase kDecodeCases[] = {
    // EAN-13: zbar prints all 13 digits, checking the check digit itself.
    {bcCodeEAN13, "4006381333931", false, csmNone, 2, Only("ean13"), "4006381333931", "13 digits as given"},
    {bcCodeEAN13, "400638133393", true, csmModulo10, 3, Only("ean13"), "4006381333931", "check digit 1 appended"},
    {bcCodeEAN13, "978020137962", true, csmModulo10, 2, Only("ean13"), "9780201379624", "book number, check 4"},
    {bcCodeEAN13, "5901234123457", false, csmNone, 3, Only("ean13"), "5901234123457", "13 digits as given"},
    // EAN-8
    {bcCodeEAN8, "96385074", false, csmNone, 2, Only("ean8"), "96385074", "8 digits as given"},
    {bcCodeEAN8, "123456789", true, csmModulo10, 3, Only("ean8"), "34567890", "last seven digits, check 0"},
    {bcCodeEAN8, "5512345", true, csmModulo10, 2, Only("ean8"), "55123457", "check digit 7 appended"},
    // UPC-A: zbar reads it only with its EAN-13 decoder on and then prints
    // the 12 digits when upca is enabled.
    {bcCodeUPC_A, "036000291452", false, csmNone, 2, kUpcA, "036000291452", "12 digits as given"},
    {bcCodeUPC_A, "036000291450", true, csmModulo10, 3, kUpcA, "036000291452", "first 11 digits, check 2"},
    {bcCodeUPC_A, "123456789017", true, csmModulo10, 2, kUpcA, "123456789012", "first 11 digits, check 2"},
    {bcCodeUPC_A, "03600029145", true, csmModulo10, 2, kUpcA, "003600029143",
     "padded to 12 first, so the first 11 are 00360002914, check 3"},
    // UPC-E (number system 0): zbar prints "0", the six digits and the check
    // digit of the expanded UPC-A number, which it checks against the parity.
    // Our parity row comes from the check digit over the six digits as they
    // stand, so only texts where both agree are readable: these are such.
    {bcCodeUPC_E0, "123456", true, csmModulo10, 2, Only("upce"), "00123457",
     "padded to 0123456, the first six 012345 are encoded, row 7"},
    {bcCodeUPC_E0, "0425261", false, csmModulo10, 3, Only("upce"), "00425261", "six digits 042526, row 1"},
    {bcCodeUPC_E0, "0111119", true, csmModulo10, 2, Only("upce"), "00111119", "six digits 011111, row 9"},
    // Add-ons on their own.
    {bcCodeUPC_Supp2, "12", false, csmNone, 2, Only("ean2"), "12", "12 mod 4 = 0: L L"},
    {bcCodeUPC_Supp2, "7", false, csmNone, 3, Only("ean2"), "07", "padded, 7 mod 4 = 3: G G"},
    {bcCodeUPC_Supp2, "34", true, csmNone, 2, Only("ean2"), "34", "add-on digit only stored in Text"},
    {bcCodeUPC_Supp2, "81", false, csmNone, 2, Only("ean2"), "81", "81 mod 4 = 1: L G"},
    {bcCodeUPC_Supp5, "52495", false, csmNone, 2, Only("ean5"), "52495", "check 1, parity EoEoo"},
    {bcCodeUPC_Supp5, "12345", true, csmNone, 3, Only("ean5"), "12345", "check 1"},
    {bcCodeUPC_Supp5, "90000", false, csmNone, 2, Only("ean5"), "90000", "check 7"},
    // Code 128 A, B, C and their EAN-128 forms.
    {bcCode128A, "ABC-123", false, csmNone, 2, Only("code128"), "ABC-123", "column A characters"},
    {bcCode128A, "HELLO WORLD", false, csmNone, 3, Only("code128"), "HELLO WORLD", "column A characters"},
    {bcCode128B, "Hello, World!", false, csmNone, 2, Only("code128"), "Hello, World!", "column B characters"},
    {bcCode128B, "a|b~{x}", false, csmNone, 3, Only("code128"), "a|b~{x}", "\"|\" is an ordinary character"},
    {bcCode128C, "1234567890", false, csmNone, 2, Only("code128"), "1234567890", "pairs"},
    {bcCode128C, "123", false, csmNone, 3, Only("code128"), "0123", "odd length padded with 0"},
    // EAN-128: zbar shows the FNC1 in the first position by the GS1 prefix
    // "]C1" and any later FNC1 as the group separator 0x1D.
    {bcCodeEAN128A, "(10)ABC", false, csmNone, 2, Only("code128"), "10ABC", "brackets removed"},
    {bcCodeEAN128B, "(21)xyz-9", false, csmNone, 3, Only("code128"), "21xyz-9", "brackets removed"},
    {bcCodeEAN128C, "0112345678901231", false, csmNone, 2, Only("code128"), "0112345678901231", "pairs after FNC1"},
    {bcCodeEAN128C, "12345", true, csmModulo10, 2, Only("code128"), "123457", "mod-10 digit 7 appended"},
    {bcCodeEAN128_Opt, "(01)12345678901231", false, csmNone, 2, Only("code128"), "0112345678901231", "mixed, all C"},
    {bcCodeEAN128_Opt, "AB|12", false, csmNone, 3, Only("code128"), "AB\x1D" "12", "FNC1 inside the data"},
    {bcCodeEAN128_Opt, "(10)AB12C3", false, csmNone, 2, Only("code128"), "10AB12C3", "C, B, C, B switches"},
    {bcCodeEAN128_Opt, "(00)123456789012345675|(10)X7", false, csmNone, 2, Only("code128"),
     "00123456789012345675\x1D" "10X7", "two application identifiers"},
    // Code 39: zbar prints the data without start/stop; a check character is
    // data to it.
    {bcCode39, "CODE-39", false, csmNone, 2, Only("code39"), "CODE-39", "data characters"},
    {bcCode39, "ABC", true, csmNone, 3, Only("code39"), "ABCX", "check character X appended"},
    {bcCode39, "abc 12", false, csmNone, 2, Only("code39"), " 12", "lowercase letters skipped"},
    {bcCode39, "$/+% .", false, csmNone, 3, Only("code39"), "$/+% .", "special characters"},
    // Code 39 Extended: the full-ASCII pairs are what zbar reads (it does
    // not map them back by default).
    {bcCode39Extended, "Ab", false, csmNone, 2, Only("code39"), "A+B", "b becomes +B"},
    {bcCode39Extended, "a-1", false, csmNone, 3, Only("code39"), "+A/M1", "- becomes /M"},
    // Code 93: zbar checks C and K and prints the data.
    {bcCode93, "TEST93", false, csmNone, 2, Only("code93"), "TEST93", "data characters"},
    {bcCode93, "CODE 93-X.Y$/+%", false, csmNone, 3, Only("code93"), "CODE 93-X.Y$/+%", "all special characters"},
    {bcCode93, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", false, csmNone, 2, Only("code93"),
     "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "long text: C weights wrap after 20, K after 15"},
    // Code 93 Extended: zbar maps the shift pairs back to full ASCII.
    {bcCode93Extended, "Hello-World", false, csmNone, 2, Only("code93"), "Hello-World", "full ASCII"},
    {bcCode93Extended, "a@b:c", false, csmNone, 3, Only("code93"), "a@b:c", "full ASCII"},
    // Codabar: zbar prints start and stop characters.
    {bcCodeCodabar, "123456", false, csmNone, 2, Only("codabar"), "A123456B", "start A, stop B"},
    {bcCodeCodabar, "40156-$:/.+", false, csmNone, 3, Only("codabar"), "A40156-$:/.+B", "all specials"},
    // Interleaved 2 of 5: an odd last digit is dropped.
    {bcCode_2_5_interleaved, "12345678", false, csmNone, 2, Only("i25"), "12345678", "pairs"},
    {bcCode_2_5_interleaved, "123456789", false, csmNone, 3, Only("i25"), "12345678", "last odd digit dropped"},
    {bcCode_2_5_interleaved, "0098765432", false, csmNone, 2, Only("i25"), "0098765432", "pairs"},
};

INSTANTIATE_TEST_SUITE_P(BarcodeSymbologies, BarcodeZbarDecodes, ::testing::ValuesIn(kDecodeCases));

}  // namespace
}  // namespace dkx

namespace dkx {
namespace {

// The job language draws bcCodeEAN128_Opt with MinLineWidth 2 and ratio 2.5,
// so the four widths are 2, 5, 7 and 10 units instead of 2, 4, 6 and 8: the
// symbol is not module-exact. zbar reads it nevertheless; these are the texts
// it was tried with. A trailing "|" (FNC1 at the end) is not shown by zbar.
struct JobSettingCase {
  std::string text;
  std::string expected;
};

TEST(BarcodeZbarJobSetting, ReadsTheJobLanguageSymbols) {
  const JobSettingCase cases[] = {
      {"(01)12345678901231", "0112345678901231"},
      {"AB|12", "AB\x1D" "12"},
      {"12345678", "12345678"},
      {"(10)ABC123", "10ABC123"},
      {"1234", "1234"},
      {"ABCDEF", "ABCDEF"},
      {"(00)123456789012345675", "00123456789012345675"},
      {"99", "99"},
      {"0", "0"},
      {"KORVAL-4711", "KORVAL-4711"},
      {"Lieferschein 123456", "Lieferschein 123456"},
      {"(02)04012345678901|(37)24", "0204012345678901\x1D" "3724"},
      {"a1b2c3d4", "a1b2c3d4"},
      {"12345678901234567890123456789012", "12345678901234567890123456789012"},
  };
  // Drawn the way the PDF renderer does it: a white bitmap of GetWidth + 2
  // by Height pixels, the symbol at (0, 0), then placed 1:1 on a white page
  // (here with a quiet zone around it). Height is 2 line heights - 2 at 6 and
  // at 8 lines per inch.
  for (int height : {83, 62}) {
    for (const auto& c : cases) {
      TBarcode bc;
      bc.Typ = bcCodeEAN128_Opt;
      bc.LayoutTyp = ltBarcode;
      bc.Checksum = false;
      bc.Height = height;
      bc.MinLineWidth = 2;
      bc.BigLineRatio = 2.5;
      const int width = bc.GetWidth(c.text);
      RgbBitmap symbol(width + 2, bc.Height);
      BitmapCanvas symbolCanvas(symbol);
      bc.DrawBarcode(symbolCanvas, 0, 0, c.text);

      const int quiet = 40;
      RgbBitmap page(symbol.width + 2 * quiet, symbol.height + 2 * quiet);
      BitmapCanvas pageCanvas(page);
      pageCanvas.stretchDraw({quiet, quiet, quiet + symbol.width - 1, quiet + symbol.height - 1}, symbol);

      TempDir dir;
      WritePpm(dir.file("job.ppm"), page);
      std::string out;
      EXPECT_EQ(RunCommand("zbarimg --nodbus --raw -q " + Only("code128") + " " + dir.file("job.ppm"), &out), 0)
          << c.text << " at height " << height;
      EXPECT_EQ(out, c.expected + "\n") << c.text << " at height " << height;
      EXPECT_EQ(bc.BigLineRatio, 2.5) << "the setting is kept as given";
    }
  }
}

// A symbol turned by 90 degrees stands upright on the bitmap, growing upwards
// from its origin; zbar finds it in either direction.
TEST(BarcodeZbarRotation, ReadsSymbolsTurnedBy90And270Degrees) {
  for (double winkel : {90.0, 270.0, -90.0}) {
    TBarcode bc;
    bc.Typ = bcCode128B;
    bc.MinLineWidth = 2;
    bc.Height = 100;
    bc.Winkel = winkel;
    bc.LayoutTyp = ltText;  // a rotated symbol gets no text line
    const std::string text = "Rotated-42";
    const int width = bc.GetWidth(text);
    const int quiet = 60;
    const int side = 2 * (width + quiet);  // room on every side of the centre
    RgbBitmap bmp(side, side);
    BitmapCanvas canvas(bmp);
    bc.DrawBarcode(canvas, side / 2, side / 2, text);

    TempDir dir;
    WritePpm(dir.file("r.ppm"), bmp);
    std::string out;
    EXPECT_EQ(RunCommand("zbarimg --nodbus --raw -q " + Only("code128") + " " + dir.file("r.ppm"), &out), 0)
        << winkel;
    EXPECT_EQ(out, text + "\n") << winkel;
  }
}

}  // namespace
}  // namespace dkx
