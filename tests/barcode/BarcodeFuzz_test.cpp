// Bounded random run of the barcode fuzz step: random texts, types and
// settings through GetWidth and DrawBarcode must end in a result or a
// BarcodeError, never in a crash or a malformed element string. The seed is
// fixed so a failure repeats.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "barcode/BarcodeFuzzBody.h"

namespace dkx {
namespace {

TEST(BarcodeFuzz, RandomInputsNeitherCrashNorBreakTheCode) {
  std::mt19937 rng(20261215);
  const std::string digits = "0123456789";
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::uint8_t> input(12);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    // Texts: mostly digits (so the digits-only types get past their check),
    // some with brackets and FNC1 marks, some arbitrary bytes.
    const int len = static_cast<int>(rng() % 90);
    const int kind = static_cast<int>(rng() % 3);
    for (int k = 0; k < len; ++k) {
      if (kind == 0)
        input.push_back(static_cast<std::uint8_t>(digits[rng() % 10]));
      else if (kind == 1)
        input.push_back(static_cast<std::uint8_t>("0123456789()|AB"[rng() % 15]));
      else
        input.push_back(static_cast<std::uint8_t>(rng()));
    }
    ASSERT_TRUE(fuzz::BarcodeFuzzStep(input.data(), input.size())) << "input " << i;
  }
}

}  // namespace
}  // namespace dkx
