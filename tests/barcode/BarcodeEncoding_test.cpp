// Encoding: width classes, the shared helpers, the width-code strings and
// symbol values of worked examples, and the encoders' errors.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "barcode/Barcode.h"
#include "barcode/BarcodeInternal.h"

namespace dkx {
namespace {

// Records the boxes instead of showing them.
class BoxRecorder : public MessageBoxPort {
 public:
  // The lists grow over all calls and over every TBarcode given the same recorder, so a test that
  // shares one must count the boxes of earlier steps too.
  void error(const std::string& t) override { errors.push_back(t); }
  void information(const std::string& t) override { infos.push_back(t); }
  bool question(const std::string&) override { return false; }
  void beep() override {}
  std::vector<std::string> errors, infos;
};

// GetWidth does the encoding and leaves the element string in Code; the width it returns is not
// needed here. bc may come back with a changed Text or BigLineRatio.
std::string Encode(TBarcode& bc, const std::string& text) {
  bc.GetWidth(text);
  return bc.Code;
}

// Encodes with a new object each time, so neither flags nor a rewritten Text pass from one row of
// a table to the next. Whatever is not a parameter keeps its default.
std::string EncodeAs(TBarcodeType typ, const std::string& text, bool checksum = false,
                     TCheckSumMethod method = csmNone) {
  TBarcode bc;
  bc.Typ = typ;
  bc.Checksum = checksum;
  bc.CheckSumMethod = method;
  return Encode(bc, text);
}

// The Code 128 symbol patterns as printed in ISO/IEC 15417 (widths in
// modules of bar, space, bar, space, bar, space), values 0 to 102 and the
// start codes A, B, C (103, 104, 105); the stop pattern is 2331112.
const char* const kCode128Standard[106] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",  // 0-9
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",  // 10-19
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",  // 20-29
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",  // 30-39
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",  // 40-49
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",  // 50-59
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",  // 60-69
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",  // 70-79
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",  // 80-89
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",  // 90-99
    "114131", "311141", "411131", "211412", "211214", "211232",  // 100-105
};

// Reads an element string back into Code 128 symbol values: elements
// alternate bar ('5'-'8') and space ('0'-'3') of 1 to 4 modules, six per
// symbol, the last seven the stop pattern.
std::vector<int> Code128Values(const std::string& code) {
  std::string modules;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // The position decides what a code may be: "5" to "8" at even places, "0" to "3" at odd ones.
    const char first = i % 2 == 0 ? '5' : '0';
    EXPECT_TRUE(code[i] >= first && code[i] <= first + 3) << "element " << i << " of " << code;
    // Both "5" and "0" become "1", and "8" and "3" become "4". For example "6270506" gives
    // "2331112".
    modules += static_cast<char>('1' + (code[i] - first));
  }
  // The lookup uses the table above and not Code128Pattern, so a wrong pattern in the encoder
  // cannot confirm itself.
  std::map<std::string, int> byPattern;
  for (int v = 0; v < 106; ++v) byPattern[kCode128Standard[v]] = v;
  std::vector<int> values;
  // The length is tested first because the subtraction is unsigned and would wrap around for fewer
  // than seven modules. A start, one value and a check make 3 x 6 + 7 = 25.
  if (modules.size() < 7 || (modules.size() - 7) % 6 != 0) {
    ADD_FAILURE() << "not whole symbols and a stop: " << modules;
    return values;
  }
  EXPECT_EQ(modules.substr(modules.size() - 7), "2331112") << "stop pattern";
  // Ends before the stop pattern: with 25 modules i takes 0, 6 and 12, and 18 + 7 is no longer
  // below 25.
  for (std::size_t i = 0; i + 7 < modules.size(); i += 6) {
    auto it = byPattern.find(modules.substr(i, 6));
    // An unknown pattern is kept as -1, so the values after it stay in place and the comparison
    // shows where the symbol went wrong.
    values.push_back(it == byPattern.end() ? -1 : it->second);
  }
  return values;
}

// EAN/UPC sets of ISO/IEC 15420 as printed in the standard's table.
const char* const kL[10] = {"2605", "1615", "1516", "0805", "0526", "0625", "0508", "0706", "0607", "2506"};
// Each entry is the one of kR read backwards: 7150 gives 0517.
const char* const kG[10] = {"0517", "0616", "1606", "0535", "1705", "0715", "3505", "1525", "2515", "1507"};
// The widths of kL with bars and spaces exchanged: 2605 becomes 7150. Digits right of the middle
// guard therefore start with a bar, those on the left with a space.
const char* const kR[10] = {"7150", "6160", "6061", "5350", "5071", "5170", "5053", "5251", "5152", "7051"};

// The classes are the widths of 1 to 4 modules. The first is MinLineWidth and the second
// MinLineWidth x ratio, rounded with ties to even. The third is one and a half times the second,
// rounded down, and the fourth twice the second. With 3 and 3.0 that is 3, 9, 13 (from 13.5) and
// 18.
TEST(BarcodeWidthClasses, NormalisesTheRatioPerTypeAndDerivesTheClasses) {
  struct Row {
    TBarcodeType typ;
    int minLineWidth;
    double ratio;
    double ratioAfter;
    std::array<std::int8_t, 4> classes;
    const char* why;
  } rows[] = {
      {bcCodeEAN13, 3, 1.5, 2.0, {3, 6, 9, 12}, "EAN13 is raised to 2.0"},
      {bcCodeEAN13, 3, 3.5, 3.0, {3, 9, 13, 18}, "EAN13 is cut to 3.0"},
      {bcCode_2_5_matrix, 2, 2.0, 2.25, {2, 4, 6, 8}, "matrix is raised to 2.25, round(4.5) = 4"},
      {bcCode_2_5_matrix, 2, 3.2, 3.0, {2, 6, 9, 12}, "matrix is cut to 3.0"},
      {bcCode128B, 3, 3.0, 3.0, {3, 9, 13, 18}, "Code 128 keeps 3.0"},
      {bcCode128B, 3, 2.5, 2.5, {3, 8, 12, 16}, "round(7.5) = 8, ties to even"},
      {bcCode128B, 1, 2.5, 2.5, {1, 2, 3, 4}, "round(2.5) = 2, ties to even"},
      {bcCodeEAN128_Opt, 2, 2.5, 2.5, {2, 5, 7, 10}, "the job language's setting"},
      {bcCodePostNet, 2, 1.0, 1.0, {2, 2, 3, 4}, "PostNet keeps a ratio below 2"},
      {bcCodeCodabar, 2, 1.0, 2.0, {2, 4, 6, 8}, "Codabar is raised to 2.0"},
  };
  for (const Row& r : rows) {
    TBarcode bc;
    bc.Typ = r.typ;
    bc.MinLineWidth = r.minLineWidth;
    bc.BigLineRatio = r.ratio;
    // The ratio is corrected and the classes are worked out in GetWidth, so something has to be
    // encoded before they can be read.
    bc.GetWidth(r.typ == bcCodeCodabar ? "1" : "12");
    // Comparing doubles exactly works here because each expected ratio has an exact binary form;
    // 3.2, which has none, is cut to 3.0.
    EXPECT_EQ(bc.BigLineRatio, r.ratioAfter) << r.why;
    EXPECT_EQ(bc.widthClasses(), r.classes) << r.why;
  }
}

// Other tests build on these values without setting them: EncodeAs on the line width and the
// ratio, the drawing tests on Height 200, FontHeight 50 and ltText.
TEST(BarcodeDefaults, MatchTheComponentsDefaults) {
  TBarcode bc;
  EXPECT_EQ(bc.Top, 0);
  EXPECT_EQ(bc.Left, 0);
  EXPECT_EQ(bc.Text, "");
  EXPECT_EQ(bc.Code, "");
  EXPECT_EQ(bc.Height, 200);
  EXPECT_EQ(bc.FontHeight, 50);
  EXPECT_EQ(bc.MinLineWidth, 3);
  EXPECT_EQ(bc.BigLineRatio, 2.0);
  EXPECT_EQ(bc.Winkel, 0.0);
  EXPECT_EQ(bc.Typ, bcCodeEAN128_Opt);
  EXPECT_FALSE(bc.Checksum);
  EXPECT_EQ(bc.CheckSumMethod, csmNone);
  EXPECT_EQ(bc.LayoutTyp, ltText);
  EXPECT_EQ(bc.Color, clWhite);
  EXPECT_EQ(bc.ColorBar, clBlack);
}

TEST(BarcodeHelpers, PaddingTrimAndModuleConversion) {
  EXPECT_EQ(PadLeftZeros("12", 5), "00012");
  EXPECT_EQ(PadLeftZeros("123456", 5), "123456") << "never cut";
  EXPECT_EQ(PadLeftZeros("", 2), "00");
  // The length 10 is given because the text ends in a NUL, which would otherwise end the literal
  // and go untested. The blank between 40 and 12 stays: only the ends are trimmed.
  EXPECT_EQ(TrimControls(std::string("\t 40 12\r\n\0", 10)), "40 12");
  EXPECT_EQ(TrimControls("   "), "");
  // The place in the string decides between bar and space, so the widths 1 and 3 become "5" and
  // "7", and 2 and 4 become "1" and "3".
  EXPECT_EQ(ModulesToCode("1234"), "5173") << "bar 1, space 2, bar 3, space 4";
  EXPECT_EQ(ModulesToCode("2331112"), "6270506") << "the stop pattern";
}

TEST(BarcodeHelpers, EanCheckDigitWeighsFromTheRight) {
  BoxRecorder boxes;
  TBarcode bc(&boxes);
  // From the right the digits weigh 3, 1, 3, 1 and so on. The sum here is 89, and 1 is missing to
  // the next ten. Counting from the right lets the same rule serve texts of 7, 11 and 12 digits.
  EXPECT_EQ(bc.Get_EAN_PZ("400638133393"), '1');   // EAN-13 4006381333931
  EXPECT_EQ(bc.Get_EAN_PZ("03600029145"), '2');    // UPC-A 036000291452
  EXPECT_EQ(bc.Get_EAN_PZ("9638507"), '4');        // EAN-8 96385074
  EXPECT_EQ(bc.Get_EAN_PZ("3456789"), '0');        // sum 90: r = 0 gives "0"
  EXPECT_EQ(bc.Get_EAN_PZ(""), '0');
  // The empty text is no error either: it gives "0" without a box.
  EXPECT_TRUE(boxes.errors.empty());
  bc.CheckSumMethod = csmNone;
  EXPECT_EQ(bc.DoCheckSumming("1234"), "1234");
  bc.CheckSumMethod = csmModulo10;
  EXPECT_EQ(bc.DoCheckSumming("400638133393"), "4006381333931");
}

TEST(BarcodeHelpers, NonNumericCheckDigitShowsTheBoxAndGivesZero) {
  BoxRecorder boxes;
  TBarcode bc(&boxes);
  // The input holds the single byte E4, while the message expected below has the same letter as
  // UTF-8, C3 A4.
  EXPECT_EQ(bc.Get_EAN_PZ("12A\xE4"), '0');
  ASSERT_EQ(boxes.errors.size(), 1u);
  // The literals are split after \xBC because the following "f" and "b" are hex digits and would
  // be taken into the escape.
  EXPECT_EQ(boxes.errors[0],
            "Pr\xC3\xBC" "fziffer-Berechnung (Get_EAN_PZ) nicht m\xC3\xB6glich, da der\r\n"
            "\xC3\xBC" "bergebene Code 12A\xC3\xA4 nicht numerisch ist.");

  // Reached through EAN-128 with csmModulo10: encoding goes on with "0".
  TBarcode ean(&boxes);
  ean.Typ = bcCodeEAN128B;
  ean.Checksum = true;
  ean.CheckSumMethod = csmModulo10;
  ean.GetWidth("AB");
  // Two in all: the recorder still holds the box of the first call, so the encoding adds exactly
  // one.
  EXPECT_EQ(boxes.errors.size(), 2u);
  const std::vector<int> v = Code128Values(ean.Code);
  // start B, FNC1, "A", "B", "0", check: (104 + 102 + 2*33 + 3*34 + 4*16) mod 103 = 26
  EXPECT_EQ(v, (std::vector<int>{104, 102, 33, 34, 16, 26}));

  // Without a port the calculation must not try to show anything.
  TBarcode silent;  // no box port: the warning is dropped, the digit is still "0"
  EXPECT_EQ(silent.Get_EAN_PZ("x"), '0');
}

// Width-code strings of worked examples. Each row names where its expected
// value comes from.
struct CodeRow {
  TBarcodeType typ;
  std::string text;
  bool checksum;
  TCheckSumMethod method;
  // One character per element: "5" to "8" are bars and "0" to "3" spaces of the four width
  // classes, "A" is a short PostNet bar.
  std::string expected;
  // Printed when the row fails, so that the expected value can be worked out again.
  std::string source;
};

// Lets a row mix entries of the set tables with literals.
std::string Join(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

TEST(BarcodeCodes, WorkedExamples) {
  // The leading 4 has no bars of its own; it shows in the choice of sets for the six digits after
  // it, here L G L L G G. So 0 0 6 3 8 1 reads L0, G0, L6, L3, G8, G1, and 3 3 3 9 3 1 follows in
  // set R.
  const std::string ean13 = "505" "2605" "0517" "0508" "0805" "2515" "0616" "05050" "5350" "5350" "5350" "7051"
                            "5350" "6160" "505";
  // Code 39 patterns of ISO/IEC 16388 (wide = 1): * 010010100, A 100001001,
  // B 001001001, C 101001000, X 010010001.
  const std::string star = "515060605", A = "605051506", B = "506051506", C = "606051505", X = "515060506";
  // The interleaved rows carry two digits in each group, the first in the bars and the second in
  // the spaces: 1 (10001) and 2 (01001) give 6051505061. For the five-digit add-on the check digit
  // only chooses the sets: 3 x (5 + 4 + 5) + 9 x (2 + 9) = 141 gives 1, and no sixth digit is
  // drawn.
  const CodeRow rows[] = {
      {bcCodeEAN13, "4006381333931", false, csmNone, ean13, "worked EAN-13 example, 59 codes"},
      {bcCodeEAN13, "400638133393", true, csmModulo10, ean13, "same symbol with the check digit appended"},
      {bcCodeEAN8, "123456789", true, csmModulo10,
       Join({"505", kL[3], kL[4], kL[5], kL[6], "05050", kR[7], kR[8], kR[9], kR[0], "505"}),
       "last seven digits 3456789, check digit 0 (sum 90)"},
      {bcCodeEAN8, "96385074", false, csmNone,
       Join({"505", kL[9], kL[6], kL[3], kL[8], "05050", kR[5], kR[0], kR[7], kR[4], "505"}), "4 x L, 4 x R"},
      {bcCodeUPC_A, "036000291452", false, csmNone,
       Join({"505", kL[0], kL[3], kL[6], kL[0], kL[0], kL[0], "05050", kR[2], kR[9], kR[1], kR[4], kR[5], kR[2],
             "505"}),
       "6 x L, 6 x R"},
      {bcCodeUPC_E0, "0123457", true, csmModulo10,
       Join({"505", kG[0], kL[1], kG[2], kL[3], kG[4], kL[5], "050505"}),
       "check 7 selects row EoEoEo: E0 takes G for E"},
      {bcCodeUPC_E1, "0123457", true, csmModulo10,
       Join({"505", kL[0], kG[1], kL[2], kG[3], kL[4], kG[5], "050505"}), "E1 takes L for E"},
      {bcCodeUPC_Supp2, "12", false, csmNone, Join({"506", kL[1], "05", kL[2]}), "12 mod 4 = 0: both L"},
      {bcCodeUPC_Supp2, "7", false, csmNone, Join({"506", kG[0], "05", kG[7]}), "07 mod 4 = 3: both G"},
      {bcCodeUPC_Supp5, "52495", false, csmNone,
       Join({"506", kG[5], "05", kL[2], "05", kG[4], "05", kL[9], "05", kL[5]}),
       "check digit 1, parity EoEoo"},
      {bcCode39, "ABC", true, csmNone, star + "0" + A + "0" + B + "0" + C + "0" + X + "0" + star,
       "check character X (33), narrow space after all but the last"},
      {bcCode39, "a-B", false, csmNone, star + "0" + "515050606" + "0" + B + "0" + star,
       "lowercase skipped; - is 010000101"},
      {bcCode39Extended, "a", false, csmNone, star + "0" + "515051515" + "0" + A + "0" + star,
       "a maps to +A"},
      {bcCode_2_5_interleaved, "1234", false, csmNone, "5050" "6051505061" "6060515051" "605",
       "worked interleaved example"},
      {bcCode_2_5_interleaved, "12345", false, csmNone, "5050" "6051505061" "6060515051" "605",
       "the odd last digit is dropped"},
      {bcCode_2_5_industrial, "1", false, csmNone, "606050" "6050505060" "605060", "1 = 10001"},
      {bcCode_2_5_matrix, "1", false, csmNone, "705050" "60506" "0" "70505", "1 = 10001, then a space"},
      {bcCodeMSI, "1234", false, csmNone,
       "60" "51515160" "51516051" "51516060" "51605151" "51605151" "515", "check digit 4"},
      {bcCodeMSI, "7", false, csmNone, "60" "51606060" "51516060" "515", "t = 7: check digit 3"},
      {bcCodePostNet, "09", false, csmNone, "51" "5151A1A1A1" "51A151A1A1" "5", "0 = 11000, 9 = 10100"},
      {bcCodeCodabar, "1", false, csmNone, "5061515" "0" "5050615" "0" "5151506", "A, 1, B"},
  };
  for (const CodeRow& r : rows) {
    EXPECT_EQ(EncodeAs(r.typ, r.text, r.checksum, r.method), r.expected)
        << BarcodeTypeData(r.typ).name << " " << r.text << ": " << r.source;
  }
}

TEST(BarcodeCodes, Code93CheckCharacters) {
  // TEST93 gets C = "+" and K = "6" (Code 93 patterns 113121 and 121311).
  const std::string code = EncodeAs(bcCode93, "TEST93");
  // The weights rise from 1 at the right. For C the values 29, 14, 28, 29, 9, 3 sum to 464 = 9 x
  // 47 + 41, and 41 is "+". K counts C as well: 617 = 13 x 47 + 6.
  const std::string tail = ModulesToCode("113121") + ModulesToCode("121311") + ModulesToCode("1111411");
  ASSERT_GE(code.size(), tail.size());
  EXPECT_EQ(code.substr(code.size() - tail.size()), tail);
  EXPECT_EQ(code.substr(0, 6), ModulesToCode("111141"));
  // Start, six characters and two check characters of six elements each, then a stop of seven: 61.
  EXPECT_EQ(code.size(), 6u * (1 + 6 + 2) + 7);
  // The shift characters written [ ] { } are data of plain Code 93.
  EXPECT_EQ(EncodeAs(bcCode93, "{M"), EncodeAs(bcCode93Extended, "-"));
}

// The expected lists run from the start code to the check symbol, without the stop. Start and
// first symbol both weigh 1, the next 2, 3 and so on, modulo 103. The first row gives 105 + 102 +
// 2 + 36 + 136 + 280 + 468 + 630 + 96 + 279 = 2134 = 20 x 103 + 74.
TEST(BarcodeCodes, Code128SymbolValues) {
  struct Row {
    TBarcodeType typ;
    std::string text;
    bool checksum;
    TCheckSumMethod method;
    std::vector<int> values;
    std::string source;
  } rows[] = {
      {bcCodeEAN128_Opt, "(01)12345678901231", false, csmNone, {105, 102, 1, 12, 34, 56, 78, 90, 12, 31, 74},
       "worked example, check 74"},
      {bcCodeEAN128_Opt, "AB|12", false, csmNone, {105, 102, 100, 33, 34, 102, 99, 12, 79},
       "worked example: CODE B, FNC1, CODE C, check 79"},
      {bcCode128C, "123", false, csmNone, {105, 1, 23, 49}, "padded to 0123, check 49"},
      {bcCode128B, "a|", false, csmNone, {104, 65, 92, 44}, "| is column B value 92; 104 + 65 + 184 = 353 = 3 x 103 + 44"},
      {bcCode128A, "A\x01" "b", false, csmNone, {103, 33, 0, 0, 33},
       "control character and lowercase have no column A value: 0; 103 + 33 = 136 = 103 + 33"},
      {bcCodeEAN128C, "12345", true, csmModulo10, {105, 102, 12, 34, 57, 46},
       "mod-10 digit 7 appended, even length; 105 + 102 + 24 + 102 + 228 = 561 = 5 x 103 + 46"},
      {bcCodeEAN128C, "1234", true, csmModulo10, {105, 102, 1, 23, 48, 58},
       "mod-10 digit 8; 12348 is odd: padded to 012348; 105 + 102 + 2 + 69 + 192 = 470 = 4 x 103 + 58"},
      {bcCodeEAN128_Opt, "1A2", false, csmNone, {105, 102, 100, 17, 33, 18, 62},
       "a lone digit goes in set B; 105 + 102 + 200 + 51 + 132 + 90 = 680 = 6 x 103 + 62"},
      {bcCodeEAN128_Opt, "", false, csmNone, {105, 102, 1}, "empty text: start, FNC1, check 207 = 2 x 103 + 1"},
  };
  for (const auto& r : rows) {
    TBarcode bc;
    bc.Typ = r.typ;
    bc.Checksum = r.checksum;
    bc.CheckSumMethod = r.method;
    bc.GetWidth(r.text);
    EXPECT_EQ(Code128Values(bc.Code), r.values) << r.text << ": " << r.source;
    // This holds as well for the rows whose digits were padded or given a check digit for the
    // encoding.
    EXPECT_EQ(bc.Text, r.text) << "Text is restored";
  }
}

TEST(BarcodeCodes, Code128PatternsAreThoseOfTheStandard) {
  // Compares the characters; EXPECT_EQ on two char pointers would compare addresses. The start
  // codes 103 to 105 are not covered here.
  for (int v = 0; v <= 102; ++v) EXPECT_STREQ(Code128Pattern(v), kCode128Standard[v]) << "value " << v;
}

TEST(BarcodeCodes, Code128PatternsAreElevenModulesWide) {
  // Needs no reference table, so it also catches a digit mistyped in the same way in both.
  for (int v = 0; v <= 102; ++v) {
    int modules = 0;
    for (char c : std::string(Code128Pattern(v))) modules += c - '0';
    EXPECT_EQ(modules, 11) << "value " << v;
  }
}

TEST(BarcodeCodes, EncodersRewriteTextWhereTheyShould) {
  TBarcode bc;
  // One object goes through all the steps, so a flag holds until it is set again: csmModulo10
  // stays from the UPC-A step on, and Checksum is still true for Code 39.
  bc.Typ = bcCodeEAN128_Opt;
  bc.GetWidth("(01)12345678901231");
  EXPECT_EQ(bc.Text, "(01)12345678901231") << "brackets back after encoding";

  bc.Typ = bcCodeUPC_A;
  bc.Checksum = true;
  bc.CheckSumMethod = csmModulo10;
  // The final 0 is not the right check digit: it is replaced by the 2 worked out from the eleven
  // digits before it.
  bc.GetWidth("036000291450");
  EXPECT_EQ(bc.Text, "036000291452") << "UPC-A with Checksum stores the completed number";
  bc.Checksum = false;
  // Without Checksum the ten digits only get two zeros in front, and the last digit is taken as
  // given.
  bc.GetWidth("3600029145");
  EXPECT_EQ(bc.Text, "003600029145") << "padded to 12";

  bc.Typ = bcCodeUPC_Supp5;
  bc.Checksum = true;
  bc.GetWidth("52495");
  EXPECT_EQ(bc.Text, "524951") << "add-on check digit kept in Text only";

  bc.Typ = bcCode39Extended;
  bc.GetWidth("abc");
  EXPECT_EQ(bc.Text, "abc") << "restored after mapping";

  bc.Typ = bcCodeEAN13;
  bc.Checksum = false;
  bc.GetWidth(" 4006381333931\t");
  EXPECT_EQ(bc.Text, "4006381333931") << "digits-only types are trimmed";
}

TEST(BarcodeCodes, LongEncodingsAreCutAt255Codes) {
  TBarcode bc;
  bc.Typ = bcCodeEAN128_Opt;
  const std::string digits(80, '7');
  bc.GetWidth(digits);
  // Start, FNC1 and check take 18 codes, the stop 7 and the pairs 240, together 265, so the last
  // ten are lost.
  EXPECT_EQ(bc.Code.size(), 255u) << "40 pairs need 25 + 6 x 40 codes";
  // The first 240 codes are start, FNC1 and 38 pairs, the part that both encodings share. After
  // that the short one continues with its check symbol and the long one with another pair, so
  // comparing further would fail.
  EXPECT_EQ(bc.Code.substr(0, 6 * 40), [&] {
    TBarcode full;
    full.Typ = bcCodeEAN128_Opt;
    full.GetWidth(digits.substr(0, 76));  // 38 pairs: 25 + 228 = 253 codes, a prefix of the long one
    return full.Code.substr(0, 6 * 40);
  }());

  bc.Typ = bcCode128B;
  bc.GetWidth(std::string(300, 'x'));
  EXPECT_EQ(bc.Text.size(), 255u) << "Text holds at most 255 characters";
  // The code reaches its own limit too, since each character needs six codes.
  EXPECT_EQ(bc.Code.size(), 255u);
}

// The texts of the messages are part of what is tested. Checksum alone appends nothing:
// 400638133393 is refused with csmNone, though it encodes with csmModulo10. Thirteen digits with
// csmModulo10 are refused as well, since the number is already complete.
TEST(BarcodeErrors, MessagesAsTheCallerSeesThem) {
  struct Row {
    TBarcodeType typ;
    std::string text;
    bool checksum;
    TCheckSumMethod method;
    std::string message;
  } rows[] = {
      {bcCodeEAN13, "40A2", false, csmNone, "Barcode must be numeric"},
      {bcCodeEAN128C, "(01)123", false, csmNone, "Barcode must be numeric"},
      {bcCodeEAN13, "400638133393", true, csmNone, "Invalid Text len (EAN13)"},
      {bcCodeEAN13, "40063813339312", false, csmNone, "Invalid Text len (EAN13)"},
      {bcCodeEAN13, "4006381333931", true, csmModulo10, "Invalid Text len (EAN13)"},
      {bcCodeEAN8, "123456789", false, csmNone, "Invalid Text len (EAN8)"},
      {bcCodeEAN8, "1234567", true, csmNone, "Invalid Text len (EAN8)"},
      {bcCode93, "Test", false, csmNone, "TBarcode:Code93 bad Data <Test>"},
      {bcCodeUPC_Supp2, "99999999999", false, csmNone, "'99999999999' is not a valid integer value"},
      {bcCodeUPC_A, "1", true, csmNone, "Invalid Text len (UPC_A)"},
      {bcCodeUPC_E0, "1", false, csmNone, "TBarcode: UPC_E0 needs CheckSumMethod csmModulo10"},
  };
  for (const Row& r : rows) {
    TBarcode bc;
    bc.Typ = r.typ;
    bc.Checksum = r.checksum;
    bc.CheckSumMethod = r.method;
    try {
      bc.GetWidth(r.text);
      // Reached only when GetWidth returns. An exception of another type is not caught here and
      // fails the whole test.
      ADD_FAILURE() << r.text << ": no error";
    } catch (const BarcodeError& e) {
      EXPECT_EQ(std::string(e.what()), r.message) << r.text;
    }
  }

  TBarcode bc;
  // A number that names no type, as a cast from outside data could produce.
  bc.Typ = static_cast<TBarcodeType>(24);
  EXPECT_THROW(
      {
        try {
          bc.GetWidth("1");
        } catch (const BarcodeError& e) {
          EXPECT_STREQ(e.what(), "TBarcode: wrong BarcodeType");
          // Thrown on so that EXPECT_THROW sees the type after the message has been checked.
          throw;
        }
      },
      BarcodeError);

  bc.Typ = bcCodeEAN13;
  EXPECT_THROW(bc.GetWidth(" 40A2 "), BarcodeError);
  // Text keeps the trimmed form although the call ended in an exception.
  EXPECT_EQ(bc.Text, "40A2") << "trimmed before the check";
}

TEST(BarcodeCodes, ExtendedVariantsEncodeEveryByte) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  // What is encoded are the bytes 0 to 120 in order, 121 characters. The NUL comes from a count
  // and a character because a string made from the literal "\0" would be empty.
  all = std::string(1, '\0') + all.substr(0, 120);
  for (TBarcodeType typ : {bcCode93Extended, bcCode39Extended}) {
    TBarcode bc;
    bc.Typ = typ;
    EXPECT_NO_THROW(bc.GetWidth(all)) << BarcodeTypeData(typ).name;
  }
  // Bytes above 127 are dropped.
  EXPECT_EQ(EncodeAs(bcCode93Extended, "A\xC4" "B"), EncodeAs(bcCode93Extended, "AB"));
  // The literal is split because "B" is a hex digit and would otherwise join the escape \xC4.
  EXPECT_EQ(EncodeAs(bcCode39Extended, "A\xC4" "B"), EncodeAs(bcCode39Extended, "AB"));
  // The Code 93 form uses the shift characters.
  EXPECT_EQ(EncodeAs(bcCode93Extended, "a"), EncodeAs(bcCode93, "}A"));
}

TEST(BarcodeCodes, GetWidthSumsTheElementWidths) {
  TBarcode bc;
  bc.Typ = bcCodeEAN13;
  bc.MinLineWidth = 2;
  // At the default ratio 2.0 the classes are 2, 4, 6 and 8, in proportion to the modules, so the
  // width is simply modules x MinLineWidth.
  EXPECT_EQ(bc.GetWidth("4006381333931"), 95 * 2);
  bc.Typ = bcCode128C;
  EXPECT_EQ(bc.GetWidth("1234"), 114) << "start, two pairs, check (11 modules each), stop (13): 57 modules of 2";
  // Start C, FNC1, 12, check (105 + 102 + 24 = 231 = 2 x 103 + 25), stop at
  // ratio 2.5, modules of 1 to 4 drawn 2, 5, 7, 10 wide: start C 211232 is
  // 5 + 2 + 2 + 5 + 7 + 5 = 26, FNC1 411131 25, 12 (112232) 26, 25 (321122)
  // 26, stop 2331112 30.
  bc.Typ = bcCodeEAN128_Opt;
  bc.BigLineRatio = 2.5;
  // Modules x MinLineWidth would give 57 x 2 = 114. At ratio 2.5 the classes are no longer in
  // proportion, so the elements must be added one by one: 26 + 25 + 26 + 26 + 30 = 133.
  EXPECT_EQ(bc.GetWidth("12"), 133);
  EXPECT_EQ(Code128Values(bc.Code), (std::vector<int>{105, 102, 12, 25}));
}

}  // namespace
}  // namespace dkx
