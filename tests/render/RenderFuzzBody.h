#pragma once
// Fuzz steps for the parsers of outside input in render/: the job stream
// (reader and scanner), BMP and JPEG decoding. Each returns false when an
// invariant of its result does not hold; a crash or an out-of-bounds access
// (under the sanitizers) is a finding too. Shared by the bounded random tests
// and the libFuzzer target in fuzz/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/GrafLib.h"
#include "render/Lib_KorDOS.h"

namespace dkx::fuzz {

inline bool JobStreamFuzzStep(const std::uint8_t* data, std::size_t size) {
  JobReader reader(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  std::size_t lines = 0;
  while (reader.NextLine(line)) {
    if (line.size() > kMaxJobLine) return false;
    if (line.find('\n') != std::string::npos || line.find('\x1A') != std::string::npos) return false;
    if (++lines > size + 1) return false;  // every line consumes input
    std::size_t covered = 0;
    for (const ScanItem& item : ScanLine(line)) {
      if (item.kind == ScanItem::Kind::Text) {
        if (DosToAnsi(item.text).size() != item.text.size()) return false;
        covered += item.text.size();
      } else {
        if (item.barcode.size() > item.param) return false;
        if (item.command != 'C' && !item.barcode.empty()) return false;
        covered += 4 + item.barcode.size();
      }
    }
    if (covered > line.size()) return false;
  }
  return true;
}

inline bool BmpFuzzStep(const std::uint8_t* data, std::size_t size) {
  try {
    const RgbBitmap b = DecodeBmp(std::string_view(reinterpret_cast<const char*>(data), size));
    return b.width > 0 && b.height > 0 && b.pixels.size() == static_cast<std::size_t>(b.width) * b.height * 3;
  } catch (const GraphicError&) {
    return true;
  }
}

inline bool JpegFuzzStep(const std::uint8_t* data, std::size_t size) {
  RgbBitmap b(1, 1, 0x5A);
  if (!DecodeJpeg(std::string_view(reinterpret_cast<const char*>(data), size), b))
    return b.width == 1 && b.height == 1 && b.pixels.size() == 3;  // left as it was
  return b.width > 0 && b.height > 0 && b.pixels.size() == static_cast<std::size_t>(b.width) * b.height * 3;
}

}  // namespace dkx::fuzz
