/*
 * Rasterises shapes in software by breaking them down into horizontal runs of pixels. A polygon
 * fills its interior row by row and then passes each edge to line(), which stamps a penDot at
 * every step; these fills and dots, like fillRect, end in fillSpan, where the columns are clipped.
 * stretchDraw bypasses the spans and limits its own loops to the bitmap. Coordinates are widened
 * to long long before sums and differences are formed, so that extreme int positions do not
 * overflow.
 */
#include "platform/BitmapCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dkx {

namespace {

// Does no bounds check of its own; x and y must already lie inside the bitmap.
void SetPixel(RgbBitmap& bmp, long long x, long long y, TColor c) {
  std::uint8_t* p = bmp.pixel(static_cast<int>(x), static_cast<int>(y));
  p[0] = static_cast<std::uint8_t>(RedOf(c));
  p[1] = static_cast<std::uint8_t>(GreenOf(c));
  p[2] = static_cast<std::uint8_t>(BlueOf(c));
}

}  // namespace

void BitmapCanvas::plot(long long x, long long y, TColor c) {
  if (x < 0 || y < 0 || x >= bmp_.width || y >= bmp_.height) return;
  SetPixel(bmp_, x, y, c);
}

// Both ends are inclusive. A span wholly to one side ends up with x0 > x1 after clamping and
// paints nothing: -5..-2 becomes 0..-2.
void BitmapCanvas::fillSpan(long long y, long long x0, long long x1, TColor c) {
  if (y < 0 || y >= bmp_.height) return;
  x0 = std::max<long long>(x0, 0);
  x1 = std::min<long long>(x1, bmp_.width - 1);
  for (long long x = x0; x <= x1; ++x) SetPixel(bmp_, x, y, c);
}

void BitmapCanvas::textOut(int, int, std::string_view) {}

int BitmapCanvas::textWidth(std::string_view text) {
  // The estimate is truncated per character before it is multiplied: height 46 gives 27, so three
  // characters measure 81. abs() admits negative heights.
  const int w = font_.width > 0 ? font_.width : std::abs(font_.height) * 6 / 10;
  return w * static_cast<int>(text.size());
}

void BitmapCanvas::fillRect(const LogRect& r) {
  // Sorting accepts the corners in any order. The right and bottom edges are excluded below: left
  // 2 and right 5 paint columns 2, 3 and 4.
  const long long x0 = std::min(r.left, r.right), x1 = std::max(r.left, r.right);
  const long long y0 = std::min(r.top, r.bottom), y1 = std::max(r.top, r.bottom);
  for (long long y = std::max<long long>(y0, 0); y < std::min<long long>(y1, bmp_.height); ++y)
    fillSpan(y, x0, x1 - 1, brush_.color);
}

// A pen of width n covers an n x n square centred on the point.
void BitmapCanvas::penDot(long long x, long long y) {
  const int n = std::max(pen_.width, 1);
  // The division truncates towards zero, so an even width has its extra pixel to the right and
  // below: width 3 covers -1..1, width 4 covers -1..2.
  const long long lo = -(n - 1) / 2;
  const long long top = std::max<long long>(y + lo, 0);
  const long long bottom = std::min<long long>(y + lo + n - 1, bmp_.height - 1);
  for (long long row = top; row <= bottom; ++row) fillSpan(row, x + lo, x + lo + n - 1, pen_.color);
}

// Bresenham, both end points included. A line reaching far outside the
// bitmap is first clipped to the bitmap (plus the pen's reach) so that its
// cost stays bounded by the bitmap's size.
void BitmapCanvas::line(LogPoint a, LogPoint b) {
  // The margin exceeds the pen's extent, so a dot centred beyond it could not touch the bitmap.
  const long long reach = std::max(pen_.width, 1) + 1;
  const double xmin = -reach, ymin = -reach;
  const double xmax = bmp_.width + reach, ymax = bmp_.height + reach;
  long long ax = a.x, ay = a.y, bx = b.x, by = b.y;
  auto outside = [&](long long x, long long y) { return x < xmin || x > xmax || y < ymin || y > ymax; };
  if (outside(ax, ay) || outside(bx, by)) {
    // Liang-Barsky on the expanded bitmap rectangle.
    const double dx = static_cast<double>(bx - ax), dy = static_cast<double>(by - ay);
    double t0 = 0.0, t1 = 1.0;
    // A point at parameter t is inside a border while p * t <= q. Negative p means the line enters
    // there and raises t0, positive p means it leaves and lowers t1. On a bitmap 10 wide with pen
    // width 1, a level line from x = -102 to 98 gets t0 = 0.5 and t1 = 0.57, that is x = -2 to 12.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - xmin, xmax - ax, ay - ymin, ymax - ay};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0.0) {
        if (q[i] < 0.0) return;
        continue;
      }
      const double t = q[i] / p[i];
      if (p[i] < 0.0)
        t0 = std::max(t0, t);
      else
        t1 = std::min(t1, t);
      if (t0 > t1) return;
    }
    // All four values are computed before any is assigned, as each needs the unclipped start
    // point.
    const long long nax = std::llround(ax + t0 * dx), nay = std::llround(ay + t0 * dy);
    const long long nbx = std::llround(ax + t1 * dx), nby = std::llround(ay + t1 * dy);
    ax = nax, ay = nay, bx = nbx, by = nby;
  }
  long long x = ax, y = ay;
  const long long dx = std::llabs(bx - ax);
  const long long dy = -std::llabs(by - ay);
  const int sx = ax < bx ? 1 : -1, sy = ay < by ? 1 : -1;
  // dy is kept negative, so err balances both axes, and one pass may step in x and y together.
  // From (0,0) to (3,1) err starts at 2 and the dots fall on (0,0), (1,0), (2,1), (3,1).
  long long err = dx + dy;
  for (;;) {
    penDot(x, y);
    if (x == bx && y == by) break;
    const long long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void BitmapCanvas::polygon(const std::vector<LogPoint>& pts) {
  if (pts.empty()) return;
  if (brush_.style == BrushStyle::Solid && pts.size() >= 3) {
    // Even-odd scanline fill at pixel centres.
    long long ymin = pts[0].y, ymax = pts[0].y;
    for (const auto& p : pts) {
      ymin = std::min<long long>(ymin, p.y);
      ymax = std::max<long long>(ymax, p.y);
    }
    ymin = std::max<long long>(ymin, 0);
    ymax = std::min<long long>(ymax, bmp_.height - 1);
    std::vector<double> xs;
    for (long long y = ymin; y <= ymax; ++y) {
      // Vertices have integer coordinates, so a centre at y + 0.5 never meets one. Horizontal
      // edges are therefore skipped below, the division cannot be by zero, and the closed outline
      // yields an even number of crossings.
      const double cy = static_cast<double>(y) + 0.5;
      xs.clear();
      for (std::size_t i = 0; i < pts.size(); ++i) {
        const LogPoint& p = pts[i];
        const LogPoint& q = pts[(i + 1) % pts.size()];
        if ((p.y <= cy) == (q.y <= cy)) continue;
        xs.push_back(p.x + (cy - p.y) * (static_cast<double>(q.x) - p.x) /
                                (static_cast<double>(q.y) - p.y));
      }
      std::sort(xs.begin(), xs.end());
      for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
        // pixels whose centre lies inside [xs[i], xs[i+1])
        const double from = std::ceil(xs[i] - 0.5), to = std::ceil(xs[i + 1] - 0.5) - 1;
        if (to < from) continue;
        fillSpan(y, static_cast<long long>(std::max(from, -1.0)),
                 static_cast<long long>(std::min(to, static_cast<double>(bmp_.width))), brush_.color);
      }
    }
  }
  // The modulo closes the shape. A single point becomes a line to itself, which draws one dot.
  for (std::size_t i = 0; i < pts.size(); ++i) line(pts[i], pts[(i + 1) % pts.size()]);
}

void BitmapCanvas::stretchDraw(const LogRect& r, const RgbBitmap& src) {
  if (src.empty()) return;
  const long long x0 = std::min(r.left, r.right), x1 = std::max(r.left, r.right);
  const long long y0 = std::min(r.top, r.bottom), y1 = std::max(r.top, r.bottom);
  // Both edges count, so w and h are at least 1 and can be divided by.
  const long long w = x1 - x0 + 1, h = y1 - y0 + 1;
  for (long long y = std::max<long long>(y0, 0); y <= std::min<long long>(y1, bmp_.height - 1); ++y) {
    // Offsets run from the unclipped corner, so a partly visible picture keeps its scale. They
    // stay below h, which keeps sy below src.height; two source rows over four target rows give 0,
    // 0, 1, 1.
    const long long sy = (y - y0) * src.height / h;
    for (long long x = std::max<long long>(x0, 0); x <= std::min<long long>(x1, bmp_.width - 1); ++x) {
      const long long sx = (x - x0) * src.width / w;
      const std::uint8_t* s = src.pixel(static_cast<int>(sx), static_cast<int>(sy));
      std::uint8_t* d = bmp_.pixel(static_cast<int>(x), static_cast<int>(y));
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}

}  // namespace dkx
