// The Code 128 group: Code 128 A, B and C, their EAN-128 forms (FNC1 after
// the start) and the mixed C/B encoder the job language uses.
#include <string>

#include "barcode/Barcode.h"
#include "barcode/BarcodeInternal.h"

namespace dkx {

namespace {

// Symbol patterns of ISO/IEC 15417 in module counts (bar first), by value
// 0..102. Column B of value v is the character 32 + v (v <= 94), column A the
// character 32 + v (v <= 63), column C the pair of v's two decimal digits.
constexpr const char* kCode128[103] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131",
};
constexpr const char* kStartA = "211412";  // value 103
constexpr const char* kStartB = "211214";  // value 104
constexpr const char* kStartC = "211232";  // value 105
constexpr const char* kStop = "2331112";
constexpr int kCodeC = 99;
constexpr int kCodeB = 100;
constexpr int kFnc1 = 102;

int ValueB(unsigned char c) { return c >= 32 && c <= 126 ? c - 32 : 0; }
int ValueA(unsigned char c) { return c >= 32 && c <= 95 ? c - 32 : 0; }
int ValueC(char hi, char lo) {
  if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return 0;
  return (hi - '0') * 10 + (lo - '0');
}

// Collects symbols with the running weighted sum of the check symbol.
struct SymbolWriter {
  std::string out;
  int sum = 0;
  int weight = 1;
  void add(int value) {
    out += ModulesToCode(kCode128[value]);
    sum += weight * value;
    ++weight;
  }
};

}  // namespace

const char* Code128Pattern(int value) { return kCode128[value]; }

std::string TBarcode::Code_128() {
  const std::string original = Text;
  std::string t;
  for (char c : Text)
    if (c != '(' && c != ')') t += c;
  Text = t;

  const bool ean = Typ >= bcCodeEAN128A;
  SymbolWriter w;
  switch (Typ) {
    case bcCode128A:
    case bcCodeEAN128A:
      w.out = ModulesToCode(kStartA);
      w.sum = 103;
      break;
    case bcCode128B:
    case bcCodeEAN128B:
      w.out = ModulesToCode(kStartB);
      w.sum = 104;
      break;
    default:
      w.out = ModulesToCode(kStartC);
      w.sum = 105;
      break;
  }
  if (ean) {
    w.add(kFnc1);  // weight 1
    if (Checksum) Text = Cut255(DoCheckSumming(Text));
  }

  switch (Typ) {
    case bcCode128C:
    case bcCodeEAN128C: {
      if (Text.size() % 2 == 1) Text = "0" + Text;
      for (std::size_t i = 0; i + 1 < Text.size(); i += 2) w.add(ValueC(Text[i], Text[i + 1]));
      break;
    }
    case bcCode128A:
    case bcCodeEAN128A:
      for (unsigned char c : Text) w.add(ValueA(c));
      break;
    case bcCode128B:
    case bcCodeEAN128B:
      for (unsigned char c : Text) w.add(ValueB(c));
      break;
    default: {
      // Mixed encoder: code sets C and B, starting in C; "|" is FNC1.
      bool modeC = true;
      std::size_t i = 0;
      while (i < Text.size()) {
        if (Text[i] == '|') {
          w.add(kFnc1);
          ++i;
          continue;
        }
        const bool pairOfDigits = i + 1 < Text.size() && Text[i] >= '0' && Text[i] <= '9' &&
                                  Text[i + 1] >= '0' && Text[i + 1] <= '9';
        if (modeC && !pairOfDigits) {
          modeC = false;
          w.add(kCodeB);
        } else if (pairOfDigits && !modeC) {
          modeC = true;
          w.add(kCodeC);
        }
        if (modeC) {
          w.add(ValueC(Text[i], Text[i + 1]));
          i += 2;
        } else {
          w.add(ValueB(static_cast<unsigned char>(Text[i])));
          ++i;
        }
      }
      break;
    }
  }

  w.out += ModulesToCode(kCode128[w.sum % 103]);
  Text = original;
  w.out += ModulesToCode(kStop);
  return w.out;
}

}  // namespace dkx
