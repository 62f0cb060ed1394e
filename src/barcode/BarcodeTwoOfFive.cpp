// The two-of-five family: interleaved, industrial and matrix.
#include <string>

#include "barcode/Barcode.h"

namespace dkx {

namespace {

// Per digit five flags, 1 = wide.
constexpr const char* kTwoOfFive[10] = {"00110", "10001", "01001", "11000", "00101",
                                        "10100", "01100", "00011", "10010", "01010"};

// The digit indexes the table directly, so it must be "0" to "9".
const char* Flags(char digit) { return kTwoOfFive[digit - '0']; }

}  // namespace

std::string TBarcode::Code_2_5_interleaved() {
  std::string out = "5050";
  // Digits are taken in pairs, the first setting the bars and the second the spaces between them:
  // "12" becomes "6051505061".
  for (std::size_t i = 0; i + 1 < Text.size(); i += 2) {
    const char* bars = Flags(Text[i]);
    const char* spaces = Flags(Text[i + 1]);
    for (int k = 0; k < 5; ++k) {
      out += bars[k] == '1' ? '6' : '5';
      out += spaces[k] == '1' ? '1' : '0';
    }
  }
  out += "605";
  return out;
}

std::string TBarcode::Code_2_5_industrial() {
  std::string out = "606050";
  for (char c : Text) {
    const char* flags = Flags(c);
    // Only the bars carry data here; the spaces stay narrow.
    for (int k = 0; k < 5; ++k) out += flags[k] == '1' ? "60" : "50";
  }
  out += "605060";
  return out;
}

std::string TBarcode::Code_2_5_matrix() {
  std::string out = "705050";
  for (char c : Text) {
    const char* flags = Flags(c);
    for (int k = 0; k < 5; ++k) {
      // Flags 0, 2 and 4 set bars, 1 and 3 the spaces between them. With the gap added after the
      // loop, "1" (10001) becomes "605060".
      if (k % 2 == 0)
        out += flags[k] == '1' ? '6' : '5';
      else
        out += flags[k] == '1' ? '1' : '0';
    }
    out += '0';
  }
  out += "70505";
  return out;
}

}  // namespace dkx
