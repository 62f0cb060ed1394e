// The EAN/UPC family: EAN-8, EAN-13, UPC-A, UPC-E (both number systems) and
// the two- and five-digit add-ons.
#include <string>

#include "barcode/Barcode.h"
#include "barcode/BarcodeInternal.h"

namespace dkx {

namespace {

// Character sets L, G and R of ISO/IEC 15420 in width codes, per digit.
constexpr const char* kSetL[10] = {"2605", "1615", "1516", "0805", "0526",
                                   "0625", "0508", "0706", "0607", "2506"};
constexpr const char* kSetG[10] = {"0517", "0616", "1606", "0535", "1705",
                                   "0715", "3505", "1525", "2515", "1507"};
constexpr const char* kSetR[10] = {"7150", "6160", "6061", "5350", "5071",
                                   "5170", "5053", "5251", "5152", "7051"};

// EAN-13 parity of the six left digits by the first digit ("A" = L, "B" = G).
constexpr const char* kEan13Parity[10] = {"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                          "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};

// UPC-E parity rows by check digit ("E" = even, "o" = odd); the five-digit
// add-on uses the rows without their first letter.
constexpr const char* kUpcEParity[10] = {"EEEooo", "EEoEoo", "EEooEo", "EEoooE", "EoEEoo",
                                         "EooEEo", "EoooEE", "EoEoEo", "EoEooE", "EooEoE"};

int Digit(char c) { return c - '0'; }

// G is R read backwards.
std::string SetG(char digit) {
  std::string r = kSetR[Digit(digit)];
  return std::string(r.rbegin(), r.rend());
}

std::string SetL(char digit) { return kSetL[Digit(digit)]; }

// Add-on check digit: weights 3 and 9 counted from the right end.
char AddOnCheckDigit(const std::string& digits) {
  int sum = 0;
  std::size_t n = digits.size();
  for (char c : digits) {
    sum += Digit(c) * (n % 2 == 1 ? 3 : 9);
    --n;
  }
  return static_cast<char>('0' + sum % 10);
}

// StrToInt of a digit string: outside the 32-bit range it fails.
std::int32_t StrToInt32(const std::string& s) {
  std::int64_t v = 0;
  for (char c : s) {
    v = v * 10 + Digit(c);
    if (v > 2147483647) throw BarcodeError("'" + s + "' is not a valid integer value");
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::string TBarcode::Code_EAN8() {
  std::string w;
  if (Checksum) {
    w = PadLeftZeros(Text, 7);
    w = DoCheckSumming(w.substr(w.size() - 7));
  } else {
    w = PadLeftZeros(Text, 8);
  }
  if (w.size() != 8) throw BarcodeError("Invalid Text len (EAN8)");
  std::string out = "505";
  for (int i = 0; i < 4; ++i) out += kSetL[Digit(w[i])];
  out += "05050";
  for (int i = 4; i < 8; ++i) out += kSetR[Digit(w[i])];
  out += "505";
  return out;
}

std::string TBarcode::Code_EAN13() {
  std::string w = Checksum ? DoCheckSumming(PadLeftZeros(Text, 12)) : PadLeftZeros(Text, 13);
  if (w.size() != 13) throw BarcodeError("Invalid Text len (EAN13)");
  const char* parity = kEan13Parity[Digit(w[0])];
  std::string out = "505";
  for (int k = 1; k <= 6; ++k) out += parity[k - 1] == 'A' ? kSetL[Digit(w[k])] : kSetG[Digit(w[k])];
  out += "05050";
  for (int k = 7; k <= 12; ++k) out += kSetR[Digit(w[k])];
  out += "505";
  return out;
}

std::string TBarcode::Code_UPC_A() {
  Text = PadLeftZeros(Text, 12);
  std::string w;
  if (Checksum) {
    w = DoCheckSumming(Text.substr(0, 11));
    // Without a check digit method the twelfth digit would be undefined.
    if (w.size() < 12) throw BarcodeError("Invalid Text len (UPC_A)");
    Text = w;
  } else {
    w = Text;
  }
  std::string out = "505";
  for (int i = 0; i < 6; ++i) out += kSetL[Digit(w[i])];
  out += "05050";
  for (int i = 6; i < 12; ++i) out += kSetR[Digit(w[i])];
  out += "505";
  return out;
}

std::string TBarcode::Code_UPC_E(bool e1) {
  Text = PadLeftZeros(Text, 7);
  std::string w = DoCheckSumming(Text.substr(0, 6));
  // The parity row is chosen by the appended digit; without a check digit
  // method there is none to choose it.
  if (w.size() < 7)
    throw BarcodeError(std::string(kBarcodeClassName) + ": " + (e1 ? "UPC_E1" : "UPC_E0") +
                       " needs CheckSumMethod csmModulo10");
  const char* row = kUpcEParity[Digit(w[6])];
  if (Checksum)
    Text = w;
  else
    w = Text;
  std::string out = "505";
  for (int k = 0; k < 6; ++k) {
    const bool even = row[k] == 'E';
    out += even != e1 ? SetG(w[k]) : SetL(w[k]);
  }
  out += "050505";
  return out;
}

std::string TBarcode::Code_Supp2() {
  Text = PadLeftZeros(Text, 2);
  static constexpr const char* kParity[4] = {"oo", "oE", "Eo", "EE"};
  const char* parity = kParity[StrToInt32(Text) % 4];
  std::string head = Text.substr(0, 5);
  std::string w = head + AddOnCheckDigit(head);
  if (Checksum)
    Text = w;
  else
    w = Text;
  std::string out = "506";
  out += parity[0] == 'E' ? SetG(w[0]) : SetL(w[0]);
  out += "05";
  out += parity[1] == 'E' ? SetG(w[1]) : SetL(w[1]);
  return out;
}

std::string TBarcode::Code_Supp5() {
  Text = PadLeftZeros(Text, 5);
  std::string head = Text.substr(0, 5);
  const char c = AddOnCheckDigit(head);
  std::string w = head + c;
  if (Checksum)
    Text = w;
  else
    w = Text;
  const char* row = kUpcEParity[Digit(c)] + 1;
  std::string out = "506";
  for (int k = 0; k < 5; ++k) {
    out += row[k] == 'E' ? SetG(w[k]) : SetL(w[k]);
    if (k < 4) out += "05";
  }
  return out;
}

}  // namespace dkx
