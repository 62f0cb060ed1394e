#pragma once
// Helpers shared by the encoder files of the Barcode unit; not for users.
#include <cstdint>
#include <string>

namespace dkx {

// The class name the error messages carry.
inline constexpr const char* kBarcodeClassName = "TBarcode";

// Round to nearest, ties to even; throws BarcodeError on values that do not
// fit a 64-bit integer (NaN, infinities).
std::int64_t RoundHalfEven(double v);
// Texts and element strings hold at most 255 characters.
std::string Cut255(std::string s);
bool AllDigits(const std::string& s);

}  // namespace dkx

namespace dkx {
// Code 128 symbol pattern of value 0..102 in module counts.
const char* Code128Pattern(int value);
}  // namespace dkx
