#pragma once
// One fuzz step for TBarcode: the bytes choose the settings and the text,
// then GetWidth and DrawBarcode run on a bitmap. Encoding errors are part of
// the contract (BarcodeError); anything else, a crash or an out-of-bounds
// access (under the sanitizers) is a finding. Shared by the bounded random
// test and the libFuzzer target in fuzz/.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "barcode/Barcode.h"
#include "platform/BitmapCanvas.h"

namespace dkx::fuzz {

// Returns false when an invariant of the result does not hold.
inline bool BarcodeFuzzStep(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  auto byte = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
  auto word = [&]() -> int { return static_cast<std::int16_t>(byte() | (byte() << 8)); };

  TBarcode bc;
  bc.Typ = static_cast<TBarcodeType>(byte() % (BarcodeTypeCount + 1));  // one past the end too
  const std::uint8_t flags = byte();
  bc.Checksum = flags & 1;
  bc.CheckSumMethod = (flags & 2) ? csmModulo10 : csmNone;
  bc.LayoutTyp = static_cast<TBarcodeLayout>((flags >> 2) & 3);
  bc.MinLineWidth = static_cast<std::int8_t>(byte()) % 48;
  const std::uint8_t r = byte();
  bc.BigLineRatio = r == 255 ? std::numeric_limits<double>::quiet_NaN() : r / 50.0;
  const std::uint8_t w = byte();
  bc.Winkel = w < 200 ? 0.0 : w == 255 ? std::numeric_limits<double>::infinity() : (w - 200) * 7.3 - 180;
  bc.Height = word() % 400;
  bc.FontHeight = word() % 200;
  const int x = word();
  const int y = word();
  std::string text;
  while (pos < size && text.size() < 300) text += static_cast<char>(byte());

  auto codeOk = [&] {
    if (bc.Code.size() > 255 || bc.Text.size() > 255) return false;
    for (char c : bc.Code)
      if (!((c >= '0' && c <= '3') || (c >= '5' && c <= '8') || (c >= 'A' && c <= 'D'))) return false;
    return true;
  };
  try {
    bc.GetWidth(text);
    if (!codeOk()) return false;
  } catch (const BarcodeError&) {
  }
  RgbBitmap bmp(160, 120);
  BitmapCanvas canvas(bmp);
  try {
    bc.DrawBarcode(canvas, x % 300, y % 300, text);
    if (!codeOk()) return false;
  } catch (const BarcodeError&) {
  }
  return true;
}

}  // namespace dkx::fuzz
