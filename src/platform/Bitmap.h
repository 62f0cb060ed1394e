#pragma once
// A plain 24-bit RGB picture: what graphics load into, what canvases stretch
// onto a page and what the PDF writer embeds. Rows run top to bottom, three
// bytes per pixel in the order red, green, blue, no padding.
#include <cstdint>
#include <vector>

namespace dkx {

struct RgbBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes

  RgbBitmap() = default;
  RgbBitmap(int w, int h, std::uint8_t fill = 0xFF)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3, fill) {}

  bool empty() const { return width <= 0 || height <= 0; }
  std::uint8_t* pixel(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const std::uint8_t* pixel(int x, int y) const {
    return &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

}  // namespace dkx
