// Code 39 and Code 93 with their full-ASCII (Extended) forms.
#include <string>
#include <vector>

#include "barcode/Barcode.h"
#include "barcode/BarcodeInternal.h"

namespace dkx {

namespace {

// A pattern begins and ends with a bar, so joining two of them needs a narrow space "0" in
// between. Within a pattern "6" and "1" are the wide elements, "5" and "0" the narrow ones.
struct Code39Entry {
  char ch;
  const char* pattern;  // nine elements in width codes, bar first
  int check;            // value in the mod-43 check sum
};

// Patterns of ISO/IEC 16388. "0" comes before "*" so that a check value of 0
// finds "0".
constexpr Code39Entry kCode39[44] = {
    {'0', "505160605", 0},  {'1', "605150506", 1},  {'2', "506150506", 2},  {'3', "606150505", 3},
    {'4', "505160506", 4},  {'5', "605160505", 5},  {'6', "506160505", 6},  {'7', "505150606", 7},
    {'8', "605150605", 8},  {'9', "506150605", 9},  {'A', "605051506", 10}, {'B', "506051506", 11},
    {'C', "606051505", 12}, {'D', "505061506", 13}, {'E', "605061505", 14}, {'F', "506061505", 15},
    {'G', "505051606", 16}, {'H', "605051605", 17}, {'I', "506051605", 18}, {'J', "505061605", 19},
    {'K', "605050516", 20}, {'L', "506050516", 21}, {'M', "606050515", 22}, {'N', "505060516", 23},
    {'O', "605060515", 24}, {'P', "506060515", 25}, {'Q', "505050616", 26}, {'R', "605050615", 27},
    {'S', "506050615", 28}, {'T', "505060615", 29}, {'U', "615050506", 30}, {'V', "516050506", 31},
    {'W', "616050505", 32}, {'X', "515060506", 33}, {'Y', "615060505", 34}, {'Z', "516060505", 35},
    {'-', "515050606", 36}, {'.', "615050605", 37}, {' ', "516050605", 38}, {'*', "515060605", 0},
    {'$', "515151505", 39}, {'/', "515150515", 40}, {'+', "515051515", 41}, {'%', "505151515", 42},
};

// Yields null for a character without a pattern; Code_39 skips such a character.
const Code39Entry* FindCode39(char c) {
  for (const auto& e : kCode39)
    if (e.ch == c) return &e;
  return nullptr;
}

// Code 93 patterns in module counts (bar first), by value 0..46. Values
// 43..46 are the shift characters ($), (%), (/), (+), written "[", "]", "{",
// "}" in the text.
constexpr char kCode93Chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%[]{}";
// The index is the character's position in kCode93Chars, so both tables must keep the same order.
// Six counts start with a bar and end with a space, which is why these patterns follow each other
// without a separate gap.
constexpr const char* kCode93[47] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211",
    "141111", "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212",
    "112311", "122112", "132111", "111123", "111222", "111321", "121122", "131121", "212112",
    "212211", "211122", "211221", "221121", "222111", "112122", "112221", "122121", "123111",
    "121131", "311112", "311211", "321111", "112131", "113121", "211131", "121221", "312111",
    "311121", "122211",
};
constexpr const char* kCode93Start = "111141";
// The start pattern plus a seventh count, the bar that closes the last space of the symbol.
constexpr const char* kCode93Stop = "1111411";

// Full-ASCII table of Code 39, codes 0..127. The Code 93 form is the same
// with the shift characters "$", "%", "/", "+" written "[", "]", "{", "}".
constexpr const char* kFullAscii39[128] = {
    "%U", "$A", "$B", "$C", "$D", "$E", "$F", "$G", "$H", "$I", "$J", "$K", "$L", "$M", "$N", "$O",
    "$P", "$Q", "$R", "$S", "$T", "$U", "$V", "$W", "$X", "$Y", "$Z", "%A", "%B", "%C", "%D", "%E",
    " ",  "/A", "/B", "/C", "/D", "/E", "/F", "/G", "/H", "/I", "/J", "/K", "/L", "/M", "/N", "/O",
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "/Z", "%F", "%G", "%H", "%I", "%J",
    "%V", "A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",  "N",  "O",
    "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",  "%K", "%L", "%M", "%N", "%O",
    "%W", "+A", "+B", "+C", "+D", "+E", "+F", "+G", "+H", "+I", "+J", "+K", "+L", "+M", "+N", "+O",
    "+P", "+Q", "+R", "+S", "+T", "+U", "+V", "+W", "+X", "+Y", "+Z", "%P", "%Q", "%R", "%S", "%T",
};

// Replaces each character by its one- or two-character sequence: "a" (code 97) becomes "+A", or
// "}A" for Code 93. Codes above 127 have no entry and are dropped; reading the bytes as unsigned
// keeps them from becoming negative indexes.
std::string FullAscii(const std::string& text, bool code93) {
  std::string out;
  for (unsigned char c : text) {
    if (c > 127) continue;
    std::string seq = kFullAscii39[c];
    // Code 93 has separate symbols for shifts and for the plain signs: "$" is value 39 there, the
    // shift "[" is 43. One-character sequences stand for themselves and stay as they are.
    if (code93 && seq.size() == 2) {
      switch (seq[0]) {
        case '$': seq[0] = '['; break;
        case '%': seq[0] = ']'; break;
        case '/': seq[0] = '{'; break;
        case '+': seq[0] = '}'; break;
      }
    }
    out += seq;
  }
  return out;
}

}  // namespace

// Frames the text with the "*" pattern on both sides. The closing one gets no gap, so the symbol
// ends on a bar. An empty Text still gives the two frame characters.
std::string TBarcode::Code_39() {
  const Code39Entry* star = FindCode39('*');
  std::string out = std::string(star->pattern) + "0";
  int sum = 0;
  for (char c : Text) {
    const Code39Entry* e = FindCode39(c);
    if (!e) continue;  // not encodable: skipped
    out += e->pattern;
    out += '0';
    // Skipped characters add nothing, so the check value covers just what is painted.
    sum += e->check;
  }
  if (Checksum) {
    // For "ZZ" the sum is 35 + 35 = 70, and 70 % 43 = 27 selects "R".
    const int check = sum % 43;
    for (const auto& e : kCode39) {
      if (e.check == check) {
        out += e.pattern;
        out += '0';
        break;
      }
    }
  }
  out += star->pattern;
  return out;
}

std::string TBarcode::Code_39Extended() {
  const std::string original = Text;
  // Code_39 reads Text itself, so the expanded form is put there for the call and the caller's
  // text is restored afterwards. The check sum then runs over the shift characters too.
  Text = FullAscii(Text, false);
  std::string out = Code_39();
  Text = original;
  return out;
}

// Looks up all values before building any output, so a bad character throws with nothing encoded.
// Both check characters are appended whatever Checksum says.
std::string TBarcode::Code_93() {
  std::vector<int> values;
  values.reserve(Text.size());
  for (char c : Text) {
    const char* p = c == '\0' ? nullptr : std::char_traits<char>::find(kCode93Chars, 47, c);
    if (!p) throw BarcodeError(std::string(kBarcodeClassName) + ":Code93 bad Data <" + Text + ">");
    values.push_back(static_cast<int>(p - kCode93Chars));
  }
  std::string out = ModulesToCode(kCode93Start);
  for (int v : values) out += ModulesToCode(kCode93[v]);

  int csum = 0, ksum = 0;
  int cweight = 1, kweight = 2;
  // Weights count from the last character: 1 to 20 for the first check character, 2 to 15 and then
  // from 1 again for the second.
  for (std::size_t i = values.size(); i-- > 0;) {
    csum += values[i] * cweight;
    ksum += values[i] * kweight;
    if (++cweight > 20) cweight = 1;
    if (++kweight > 15) kweight = 1;
  }
  // The first check character counts in the second sum with weight 1. For "AB" (10, 11) csum is 11
  // + 20 = 31, giving "V"; ksum is 22 + 30 + 31 = 83, and 83 % 47 = 36 gives "-".
  ksum += csum;
  out += ModulesToCode(kCode93[csum % 47]);
  out += ModulesToCode(kCode93[ksum % 47]);
  out += ModulesToCode(kCode93Stop);
  return out;
}

std::string TBarcode::Code_93Extended() {
  const std::string original = Text;
  // The expansion yields only characters found in kCode93Chars, so Code_93 does not throw here and
  // the line restoring Text is reached.
  Text = FullAscii(Text, true);
  std::string out = Code_93();
  Text = original;
  return out;
}

}  // namespace dkx
