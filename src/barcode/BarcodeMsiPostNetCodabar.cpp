// MSI, PostNet and Codabar.
#include <cstdint>
#include <string>

#include "barcode/Barcode.h"

namespace dkx {

namespace {

// MSI: the digit's four bits, most significant first; 0 = "51", 1 = "60".
constexpr const char* kMsi[10] = {"51515151", "51515160", "51516051", "51516060", "51605151",
                                  "51605160", "51606051", "51606060", "60515151", "60515160"};

// PostNet: five bars per digit (weights 7, 4, 2, 1, 0), tall "5" or short "A",
// each followed by a space "1".
constexpr const char* kPostNet[10] = {"5151A1A1A1", "A1A1A15151", "A1A151A151", "A1A15151A1",
                                      "A151A1A151", "A151A151A1", "A15151A1A1", "51A1A1A151",
                                      "51A1A151A1", "51A151A1A1"};

struct CodabarEntry {
  char ch;
  const char* pattern;  // seven elements in width codes, bar first
};
constexpr CodabarEntry kCodabar[20] = {
    {'1', "5050615"}, {'2', "5051506"}, {'3', "6150505"}, {'4', "5060515"}, {'5', "6050515"},
    {'6', "5150506"}, {'7', "5150605"}, {'8', "5160505"}, {'9', "6051505"}, {'0', "5050516"},
    {'-', "5051605"}, {'$', "5061505"}, {':', "6050606"}, {'/', "6060506"}, {'.', "6060605"},
    {'+', "5060606"}, {'A', "5061515"}, {'B', "5151506"}, {'C', "5051516"}, {'D', "5051615"},
};

const char* FindCodabar(char c) {
  for (const auto& e : kCodabar)
    if (e.ch == c) return e.pattern;
  return nullptr;
}

int DigitSum(std::int32_t v) {
  std::int64_t n = v < 0 ? -static_cast<std::int64_t>(v) : v;
  int sum = 0;
  for (; n > 0; n /= 10) sum += static_cast<int>(n % 10);
  return sum;
}

}  // namespace

std::string TBarcode::Code_MSI() {
  std::string out = "60";
  // The digits at the even positions form one number, which is doubled;
  // 32-bit arithmetic wraps for texts beyond 19 digits.
  std::uint32_t evenNumber = 0;
  int oddSum = 0;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const int d = Text[i] - '0';
    out += kMsi[d];
    if (i % 2 == 1)
      evenNumber = evenNumber * 10u + static_cast<std::uint32_t>(d);
    else
      oddSum += d;
  }
  const auto doubled = static_cast<std::int32_t>(evenNumber * 2u);
  const int t = DigitSum(doubled) + oddSum;
  out += kMsi[(10 - t % 10) % 10];
  out += "515";
  return out;
}

std::string TBarcode::Code_PostNet() {
  std::string out = "51";
  for (char c : Text) out += kPostNet[c - '0'];
  out += "5";
  return out;
}

std::string TBarcode::Code_Codabar() {
  std::string out = std::string(FindCodabar('A')) + "0";
  for (char c : Text) {
    const char* p = FindCodabar(c);
    if (!p) continue;  // no encoding defined: skipped
    out += p;
    out += '0';
  }
  out += FindCodabar('B');
  return out;
}

}  // namespace dkx
