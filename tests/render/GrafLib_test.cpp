#include "render/GrafLib.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "render/RenderFuzzBody.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

Rgb At(const RgbBitmap& b, int x, int y) {
  const std::uint8_t* p = b.pixel(x, y);
  return {p[0], p[1], p[2]};
}

void Put16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}

// The test picture, 3 x 2 pixels, as seen on screen (row 0 on top):
//   red   green  blue
//   white black  palette colour 5 (or grey for true colour)
// For 1 bit per pixel only two colours exist: row 0 "1 0 1", row 1 "0 1 0".
const Rgb kPalette[] = {{0, 0, 0},       {255, 0, 0},   {0, 255, 0}, {0, 0, 255},
                        {255, 255, 255}, {10, 20, 30},  {7, 7, 7},   {9, 9, 9}};
const int kIndex[2][3] = {{1, 2, 3}, {4, 0, 5}};
const int kIndex1[2][3] = {{1, 0, 1}, {0, 1, 0}};

// Writes a BMP of the test picture by hand. bpp 1, 4, 8 use a palette;
// 24 and 32 write the palette colours directly. coreHeader gives the old
// 12-byte header with 3-byte palette entries.
std::string MakeBmp(int bpp, bool topDown, bool coreHeader = false) {
  const int w = 3, h = 2;
  const int hdr = coreHeader ? 12 : 40;
  const int entries = bpp <= 8 ? (bpp == 1 ? 2 : 8) : 0;
  const int entrySize = coreHeader ? 3 : 4;
  const int stride = ((w * bpp + 31) / 32) * 4;
  const int off = 14 + hdr + entries * entrySize;
  std::string s(off + stride * h, '\0');
  s[0] = 'B', s[1] = 'M';
  Put32(s, 2, static_cast<std::uint32_t>(s.size()));
  Put32(s, 10, off);
  Put32(s, 14, hdr);
  if (coreHeader) {
    Put16(s, 18, w);
    Put16(s, 20, h);
    Put16(s, 22, 1);
    Put16(s, 24, bpp);
  } else {
    Put32(s, 18, w);
    Put32(s, 22, static_cast<std::uint32_t>(topDown ? -h : h));
    Put16(s, 26, 1);
    Put16(s, 28, bpp);
    Put32(s, 46, entries);
  }
  for (int i = 0; i < entries; ++i) {
    const Rgb& c = bpp == 1 ? (i == 0 ? kPalette[0] : kPalette[4]) : kPalette[i];
    const int e = 14 + hdr + i * entrySize;
    s[e] = static_cast<char>(c[2]), s[e + 1] = static_cast<char>(c[1]), s[e + 2] = static_cast<char>(c[0]);
  }
  for (int y = 0; y < h; ++y) {
    const int fileRow = topDown ? y : h - 1 - y;
    const int row = off + fileRow * stride;
    for (int x = 0; x < w; ++x) {
      const int idx = bpp == 1 ? kIndex1[y][x] : kIndex[y][x];
      if (bpp <= 8) {
        const int bit = x * bpp;
        s[row + bit / 8] = static_cast<char>(s[row + bit / 8] | (idx << (8 - bpp - bit % 8)));
      } else {
        const Rgb& c = kPalette[idx];
        const int p = row + x * (bpp / 8);
        s[p] = static_cast<char>(c[2]), s[p + 1] = static_cast<char>(c[1]), s[p + 2] = static_cast<char>(c[0]);
        if (bpp == 32) s[p + 3] = '\x7F';  // alpha or padding: ignored
      }
    }
  }
  return s;
}

Rgb Expected(int bpp, int x, int y) {
  if (bpp == 1) return kIndex1[y][x] ? kPalette[4] : kPalette[0];
  return kPalette[kIndex[y][x]];
}

TEST(DecodeBmp, EveryDepthBothRowOrders) {
  struct Case {
    int bpp;
    bool topDown;
    bool core;
  };
  const Case cases[] = {{1, false, false}, {1, true, false}, {4, false, false}, {4, true, false},
                        {8, false, false}, {8, true, false}, {24, false, false}, {24, true, false},
                        {32, false, false}, {32, true, false}, {8, false, true},  {24, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("bpp " + std::to_string(c.bpp) + (c.topDown ? " top-down" : " bottom-up") +
                 (c.core ? " core header" : ""));
    const RgbBitmap b = DecodeBmp(MakeBmp(c.bpp, c.topDown, c.core));
    ASSERT_EQ(b.width, 3);
    ASSERT_EQ(b.height, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(At(b, x, y), Expected(c.bpp, x, y)) << x << "," << y;
  }
}

TEST(DecodeBmp, BadInputRaisesGraphicError) {
  const std::string good = MakeBmp(24, false);
  std::string lyingWidth = good;
  Put32(lyingWidth, 18, 100000);
  std::string hugeSize = good;
  Put32(hugeSize, 18, 0x7FFFFFFF);
  Put32(hugeSize, 22, 0x7FFFFFFF);
  std::string badOffset = good;
  Put32(badOffset, 10, 0xFFFFFFF0);
  std::string badDepth = good;
  Put16(badDepth, 28, 7);
  std::string rle = good;
  Put32(rle, 30, 1);
  std::string zeroWidth = good;
  Put32(zeroWidth, 18, 0);
  std::string badHeader = good;
  Put32(badHeader, 14, 0xFFFFFFFF);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not an image", "GIF89a this is not a bitmap at all, but long enough"},
      {"header only", good.substr(0, 20)},
      {"truncated pixels", good.substr(0, good.size() - 1)},
      {"lying width", lyingWidth},
      {"huge size", hugeSize},
      {"offset past end", badOffset},
      {"unsupported depth", badDepth},
      {"compressed", rle},
      {"zero width", zeroWidth},
      {"header size past end", badHeader},
  };
  for (const auto& [name, bytes] : cases) EXPECT_THROW(DecodeBmp(bytes), GraphicError) << name;
}

TEST(DecodeBmp, EveryTruncationIsRejectedWithoutOverrun) {
  for (int bpp : {1, 4, 8, 24, 32}) {
    const std::string good = MakeBmp(bpp, false);
    for (std::size_t n = 0; n < good.size(); ++n)
      EXPECT_THROW(DecodeBmp(good.substr(0, n)), GraphicError) << "bpp " << bpp << " cut at " << n;
  }
}

TEST(DecodeBmp, PaletteIndexBeyondTableIsBlack) {
  std::string s = MakeBmp(8, false);
  Put32(s, 46, 2);  // only two colours used: entries 2..7 do not count
  const RgbBitmap b = DecodeBmp(s);
  EXPECT_EQ(At(b, 1, 0), (Rgb{0, 0, 0}));                                     // index 2
  EXPECT_EQ(At(b, 0, 0), (Rgb{255, 0, 0}));                                   // index 1
}

// libjpeg compress of a picture whose left half is red and right half blue.
std::string MakeJpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(w * 3);
  for (int x = 0; x < w; ++x) {
    const bool left = x < w / 2;
    row[x * 3] = left ? 255 : 0;
    row[x * 3 + 1] = 0;
    row[x * 3 + 2] = left ? 0 : 255;
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

TEST(LoadGraphic, JpegByNameDecodesPixels) {
  test::TempDir dir;
  const std::string path = dir.file("KOPF.JPG");
  test::WriteFile(path, MakeJpeg(32, 16));
  RgbBitmap b;
  EXPECT_TRUE(LoadGraphic(&b, path));
  ASSERT_EQ(b.width, 32);
  ASSERT_EQ(b.height, 16);
  const Rgb left = At(b, 4, 8), right = At(b, 28, 8);
  EXPECT_GT(left[0], 230);
  EXPECT_LT(left[2], 25);
  EXPECT_GT(right[2], 230);
  EXPECT_LT(right[0], 25);
}

TEST(LoadGraphic, BadJpegGivesFalseAndKeepsBitmap) {
  test::TempDir dir;
  const std::string jpeg = MakeJpeg(32, 16);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not an image", "hello world, no JPEG here"},
      {"header only", jpeg.substr(0, 20)},
      {"a BMP named .jpg", MakeBmp(24, false)},
  };
  for (const auto& [name, bytes] : cases) {
    const std::string path = dir.file("bad.jpg");
    test::WriteFile(path, bytes);
    RgbBitmap b(2, 2, 0x11);
    EXPECT_FALSE(LoadGraphic(&b, path)) << name;
    EXPECT_EQ(b.width, 2) << name;
    EXPECT_EQ(b.pixels, std::vector<std::uint8_t>(12, 0x11)) << name;
  }
  RgbBitmap b;
  EXPECT_FALSE(LoadJpeg(&b, dir.file("missing.jpg")));
}

TEST(LoadGraphic, TruncatedJpegNeverCrashes) {
  const std::string jpeg = MakeJpeg(24, 24);
  for (std::size_t n = 0; n < jpeg.size(); n += 7) {
    RgbBitmap b;
    const bool ok = DecodeJpeg(std::string_view(jpeg).substr(0, n), b);
    if (ok) {  // libjpeg fills what is missing; the size must still be the file's
      EXPECT_EQ(b.width, 24);
      EXPECT_EQ(b.height, 24);
      EXPECT_EQ(b.pixels.size(), 24u * 24 * 3);
    }
  }
}

// The same picture as a progressive JPEG: the DC of all components in one
// scan, then each component's AC coefficients in one scan of its own (four
// scans), with the last scan repeated extraScans times more. A repeated
// scan sets the same coefficients again, so the picture stays the same
// while its scan count grows, as in files made to cost decoding time.
std::string MakeProgressiveJpeg(int w, int h, int extraScans) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_scan_info scans[4] = {};
  scans[0].comps_in_scan = 3;
  for (int i = 0; i < 3; ++i) scans[0].component_index[i] = i;
  for (int i = 1; i < 4; ++i) {
    scans[i].comps_in_scan = 1;
    scans[i].component_index[0] = i - 1;
    scans[i].Ss = 1;
    scans[i].Se = 63;
  }
  c.scan_info = scans;
  c.num_scans = 4;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(w * 3);
  for (int x = 0; x < w; ++x) row[x * 3] = x < w / 2 ? 255 : 0, row[x * 3 + 2] = x < w / 2 ? 0 : 255;
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  // The last scan: from its SOS marker to the EOI marker at the end.
  const std::size_t lastScan = out.rfind("\xFF\xDA");
  EXPECT_EQ(out.substr(out.size() - 2), "\xFF\xD9");
  const std::string scan = out.substr(lastScan, out.size() - 2 - lastScan);
  std::string repeated;
  for (int i = 0; i < extraScans; ++i) repeated += scan;
  out.insert(out.size() - 2, repeated);
  return out;
}

// A 1-bit BMP of w x h pixels, all of palette colour 1 (white).
std::string MakeWideBmp(int w, int h) {
  const int stride = ((w + 31) / 32) * 4;
  const int off = 14 + 40 + 8;
  std::string s(static_cast<std::size_t>(off + stride * h), '\xFF');
  std::fill(s.begin(), s.begin() + off, '\0');
  s[0] = 'B', s[1] = 'M';
  Put32(s, 2, static_cast<std::uint32_t>(s.size()));
  Put32(s, 10, off);
  Put32(s, 14, 40);
  Put32(s, 18, w);
  Put32(s, 22, h);
  Put16(s, 26, 1);
  Put16(s, 28, 1);
  Put32(s, 46, 2);
  s[58] = s[59] = s[60] = '\xFF';  // colour 1: white
  return s;
}

// The largest picture a logo needs is a whole A4 page at one pixel per
// 0.1 mm, upright or across; either decoder refuses anything beyond it.
TEST(GraphicLimits, SizesBeyondAnA4PageAreRefusedByBothDecoders) {
  struct Case {
    int w, h;
    bool allowed;
  };
  const Case cases[] = {
      {2100, 2970, true},  {2970, 2100, true}, {2970, 1, true},    {1, 2970, true},
      {2971, 8, false},    {8, 2971, false},   {2101, 2101, false}, {2970, 2101, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(GraphicSizeAllowed(c.w, c.h), c.allowed);
    RgbBitmap jpeg(1, 1, 0x5A);
    EXPECT_EQ(DecodeJpeg(MakeJpeg(c.w, c.h), jpeg), c.allowed);
    if (c.allowed) {
      EXPECT_EQ(jpeg.width, c.w);
      EXPECT_EQ(jpeg.height, c.h);
    } else {
      EXPECT_EQ(jpeg.width, 1);  // left as it was
    }
    if (c.allowed) {
      const RgbBitmap bmp = DecodeBmp(MakeWideBmp(c.w, c.h));
      EXPECT_EQ(bmp.width, c.w);
      EXPECT_EQ(At(bmp, c.w - 1, c.h - 1), (Rgb{255, 255, 255}));
    } else {
      EXPECT_THROW(DecodeBmp(MakeWideBmp(c.w, c.h)), GraphicError);
    }
  }
  // Only the head of a file that claims 8192 x 8192 (what libjpeg would
  // fill with grey, allocating 192 MiB): refused from its header.
  std::string claims = MakeJpeg(16, 16);
  const std::size_t sof = claims.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  claims[sof + 5] = claims[sof + 7] = '\x20';  // height and width 0x2000
  claims[sof + 6] = claims[sof + 8] = '\0';
  RgbBitmap b;
  EXPECT_FALSE(DecodeJpeg(claims.substr(0, 170), b));
  EXPECT_FALSE(DecodeJpeg(claims, b));
}

TEST(GraphicLimits, ProgressiveJpegWithTooManyScansIsRefused) {
  struct Case {
    int extra;
    bool decoded;
  };
  // Four scans of its own; the bound is kMaxJpegScans in all.
  const Case cases[] = {{0, true}, {kMaxJpegScans - 4, true}, {kMaxJpegScans - 3, false}, {2000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(4 + c.extra);
    RgbBitmap b(1, 1, 0x5A);
    ASSERT_EQ(DecodeJpeg(MakeProgressiveJpeg(40, 24, c.extra), b), c.decoded);
    if (!c.decoded) {
      EXPECT_EQ(b.width, 1);
      continue;
    }
    ASSERT_EQ(b.width, 40);
    EXPECT_GT(At(b, 4, 12)[0], 230);   // red on the left
    EXPECT_GT(At(b, 36, 12)[2], 230);  // blue on the right
  }
}

// libjpeg fills what a cut file lacks with grey and only warns; such a
// file is no picture, wherever it was cut, baseline or progressive.
TEST(GraphicLimits, JpegDataThatEndsEarlyIsRefused) {
  const std::string baseline = MakeJpeg(64, 64);
  const std::string progressive = MakeProgressiveJpeg(64, 64, 0);
  const std::size_t baselineData = baseline.rfind("\xFF\xDA");
  const std::size_t firstScan = progressive.find("\xFF\xDA");
  const std::size_t lastScan = progressive.rfind("\xFF\xDA");
  const std::pair<const char*, std::string> cases[] = {
      {"baseline, in its data", baseline.substr(0, (baselineData + baseline.size()) / 2)},
      {"baseline, before its data", baseline.substr(0, baselineData + 14)},
      {"baseline, its end marker", baseline.substr(0, baseline.size() - 2)},
      {"progressive, after the first scan", progressive.substr(0, firstScan + (lastScan - firstScan) / 4)},
      {"progressive, in the last scan", progressive.substr(0, (lastScan + progressive.size()) / 2)},
  };
  RgbBitmap whole;
  ASSERT_TRUE(DecodeJpeg(baseline, whole));
  ASSERT_TRUE(DecodeJpeg(progressive, whole));
  for (const auto& [where, bytes] : cases) {
    RgbBitmap b(1, 1, 0x5A);
    EXPECT_FALSE(DecodeJpeg(bytes, b)) << where;
    EXPECT_EQ(b.width, 1) << where;
  }
}

// Printing loads a slot's graphic on every page: a file that is not a
// regular file or is bigger than any picture within the bound is not read.
TEST(GraphicLimits, OnlyRegularFilesWithinTheirSizeAreRead) {
  test::TempDir dir;
  const std::string fifoJpeg = dir.file("FIFO.JPG"), fifoBmp = dir.file("FIFO.BMP");
  ASSERT_EQ(::mkfifo(fifoJpeg.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(fifoBmp.c_str(), 0644), 0);
  RgbBitmap b(1, 1, 0x5A);
  EXPECT_FALSE(LoadGraphic(&b, fifoJpeg));
  EXPECT_THROW(LoadGraphic(&b, fifoBmp), GraphicError);
  // Sparse files just beyond the bound: a valid head, then nothing.
  for (const auto& [name, head] : {std::pair<std::string, std::string>{"BIG.JPG", MakeJpeg(8, 8)},
                                   {"BIG.BMP", MakeBmp(24, false)}}) {
    const std::string path = dir.file(name);
    test::WriteFile(path, head);
    ASSERT_EQ(::truncate(path.c_str(), kMaxGraphicFileBytes + 1), 0);
  }
  EXPECT_FALSE(LoadGraphic(&b, dir.file("BIG.JPG")));
  EXPECT_THROW(LoadGraphic(&b, dir.file("BIG.BMP")), GraphicError);
  EXPECT_EQ(b.width, 1);
  // At the bound itself a BMP is read (and decoded: it only has trailing bytes).
  ASSERT_EQ(::truncate(dir.file("BIG.BMP").c_str(), kMaxGraphicFileBytes), 0);
  EXPECT_TRUE(LoadGraphic(&b, dir.file("BIG.BMP")));
  EXPECT_EQ(b.width, 3);
}

TEST(LoadGraphic, BmpFileAndErrors) {
  test::TempDir dir;
  test::WriteFile(dir.file("LOGO.BMP"), MakeBmp(8, false));
  RgbBitmap b;
  EXPECT_TRUE(LoadGraphic(&b, dir.file("LOGO.BMP")));
  EXPECT_EQ(b.width, 3);
  EXPECT_FALSE(LoadGraphic(&b, ""));
  EXPECT_FALSE(LoadGraphic(nullptr, dir.file("LOGO.BMP")));
  EXPECT_THROW(LoadGraphic(&b, dir.file("missing.bmp")), GraphicError);
  test::WriteFile(dir.file("firma.bmp.old"), "not a bitmap");
  EXPECT_THROW(LoadGraphic(&b, dir.file("firma.bmp.old")), GraphicError);
}

TEST(ResolveGraphicName, NameRules) {
  test::TempDir dir;
  const std::string& akt = dir.path();
  test::WriteFile(dir.file("logo.bmp"), "x");
  test::WriteFile(dir.file("Kopf.JPG"), "x");
  std::filesystem::create_directory(dir.file("Bilder"));
  test::WriteFile(dir.file("Bilder/fuss.jpg"), "x");
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {"logo", akt + "/logo.bmp"},                   // ".BMP" appended, found ignoring case
      {"LOGO.BMP", akt + "/logo.bmp"},
      {"kopf.jpg", akt + "/Kopf.JPG"},
      {"firma.bmp.old", akt + "/FIRMA.BMP.OLD"},     // contains ".BMP": nothing appended
      {"bild.jpeg", akt + "/BILD.JPEG.BMP"},         // ".JPEG" is not ".JPG"
      {"missing", akt + "/MISSING.BMP"},
      {akt + "/Bilder/fuss.jpg", akt + "/Bilder/fuss.jpg"},
      {akt + "\\Bilder\\FUSS.JPG", akt + "/Bilder/fuss.jpg"},  // backslash is a separator
      {akt + "/Bilder/neu", akt + "/Bilder/NEU.BMP"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveGraphicName(akt, c.name), c.expected) << c.name;
  EXPECT_EQ(ResolveGraphicName("", "logo"), "/LOGO.BMP");  // program folder "/" is kept as ""
  EXPECT_EQ(ResolveGraphicName(akt, std::string(300, 'a')).size(), 255u);
}


// Bounded random mutations of valid files (bytes flipped, sizes rewritten,
// cut anywhere): every outcome is a picture of consistent size or the
// documented failure. Fixed seed, so a failure repeats.
TEST(GraphicFuzz, MutatedBmpAndJpeg) {
  std::mt19937 rng(20261215);
  std::vector<std::string> seeds;
  for (int bpp : {1, 4, 8, 24, 32}) seeds.push_back(MakeBmp(bpp, bpp % 2 == 0));
  seeds.push_back(MakeBmp(8, false, true));
  const std::string jpeg = MakeJpeg(24, 16);
  for (int i = 0; i < 4000; ++i) {
    const bool isJpeg = i % 4 == 3;
    std::string s = isJpeg ? jpeg : seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = static_cast<char>(rng()); break;
        case 1: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
        case 2: s.resize(std::max<std::size_t>(at, 1)); break;
      }
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    if (isJpeg)
      ASSERT_TRUE(fuzz::JpegFuzzStep(data, s.size())) << "case " << i;
    else
      ASSERT_TRUE(fuzz::BmpFuzzStep(data, s.size())) << "case " << i;
  }
}

}  // namespace
}  // namespace dkx
