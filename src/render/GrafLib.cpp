/*
 * Turns a configured graphic name into a path and the file behind it into an RGB picture. A load
 * reads the whole file into memory first and decodes from there, so both decoders work on a fixed
 * byte range and never touch the file system. The BMP side checks header, sizes and pixel range up
 * front and then reads pixels unchecked; its failures are exceptions. The JPEG side leaves libjpeg
 * by a long jump on failure and answers false. Both pass the size bound before allocating pixels,
 * and no state is kept between calls.
 */
#include "render/GrafLib.h"

#include <csetjmp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
// After jpeglib.h: the message codes of its warnings.
#include <jerror.h>

#include "platform/FileSystem.h"

namespace dkx {

namespace {

enum class FileRead { Ok, Unreadable, TooLarge };

// The whole of a regular file, at most kMaxGraphicFileBytes. Opened without
// waiting: a FIFO or device in a graphic's place never holds a job up.
FileRead ReadWholeFile(const std::string& path, std::string& bytes) {
  // Type and size are asked of the open descriptor, not of the path, so the file checked is the
  // file read even if the name is replaced in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileRead::Unreadable;
  struct stat st {};
  FileRead result = FileRead::Ok;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) result = FileRead::Unreadable;
  else if (st.st_size > kMaxGraphicFileBytes) result = FileRead::TooLarge;
  std::string data;
  if (result == FileRead::Ok) {
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // One byte more than the bound tells a file that grew meanwhile.
    char extra;
    // A read may deliver fewer bytes than asked, hence the loop. Once data is full, one more byte
    // is tried: end of file there means the size held, a byte means the file grew and gives
    // TooLarge, even if it is still below the bound.
    for (;;) {
      const bool inData = done < data.size();
      const ssize_t n = inData ? ::read(fd, data.data() + done, data.size() - done) : ::read(fd, &extra, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = FileRead::Unreadable;
        break;
      }
      if (n == 0) break;
      if (!inData) {
        result = FileRead::TooLarge;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // A file that shrank after fstat ends the loop early; the unread tail is cut off and the
    // result is still Ok.
    data.resize(done);
  }
  ::close(fd);
  if (result == FileRead::Ok) bytes = std::move(data);
  return result;
}

// Little-endian reads within a checked range.
class ByteView {
 public:
  explicit ByteView(std::string_view b) : b_(b) {}
  std::size_t size() const { return b_.size(); }
  // Written as a subtraction after the first test so that a huge n from the file cannot wrap the
  // sum. The readers below do not check; callers must have covered the range with has() or an
  // equal test.
  bool has(std::size_t off, std::size_t n) const { return off <= b_.size() && n <= b_.size() - off; }
  std::uint8_t u8(std::size_t off) const { return static_cast<std::uint8_t>(b_[off]); }
  std::uint16_t u16(std::size_t off) const { return static_cast<std::uint16_t>(u8(off) | (u8(off + 1) << 8)); }
  std::uint32_t u32(std::size_t off) const {
    return static_cast<std::uint32_t>(u16(off)) | (static_cast<std::uint32_t>(u16(off + 2)) << 16);
  }
  std::int32_t i32(std::size_t off) const { return static_cast<std::int32_t>(u32(off)); }

 private:
  std::string_view b_;
};

[[noreturn]] void Invalid(const std::string& why) { throw GraphicError("Ungültiges Bitmap-Format: " + why); }

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

// One colour channel described by a bit mask, scaled to 0..255.
struct MaskChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // The early return for an empty mask is needed: the search for the lowest set bit would never
  // end. Mask 0x03E0 gives shift 5 and bits 5.
  explicit MaskChannel(std::uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1u)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1u)) ++bits;
  }
  std::uint8_t operator()(std::uint32_t v) const {
    // Without bits, max would be 0 and the division below would fail.
    if (!bits) return 0;
    const std::uint32_t x = (v & mask) >> shift;
    const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    // Adding max / 2 rounds to nearest, and 64 bits keep the product from overflowing. With 5
    // bits, max is 31: 16 becomes (4080 + 15) / 31 = 132, and 31 becomes 255.
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(x) * 255 + max / 2) / max);
  }
};

}  // namespace

// The bound ignores orientation: 2970 x 2100 and 2100 x 2970 pass, while 2200 x 2200 fails because
// its shorter side is beyond 2100.
bool GraphicSizeAllowed(long long width, long long height) {
  return width > 0 && height > 0 && std::max(width, height) <= kMaxGraphicLongSide &&
         std::min(width, height) <= kMaxGraphicShortSide;
}

RgbBitmap DecodeBmp(std::string_view data) {
  const ByteView b(data);
  // 26 bytes are the file header plus the smallest info header, enough for every field read before
  // the full header length is checked.
  if (!b.has(0, 14 + 12) || b.u8(0) != 'B' || b.u8(1) != 'M') Invalid("keine Bitmap-Datei");
  const std::uint32_t offBits = b.u32(10);
  const std::uint32_t headerSize = b.u32(14);
  if (headerSize != 12 && headerSize < 40) Invalid("unbekannter Bitmap-Kopf");
  if (!b.has(14, headerSize)) Invalid("Datei zu kurz");

  // 64 bits wide so that negating the smallest 32-bit height below cannot overflow.
  std::int64_t width, height;
  int bpp;
  std::uint32_t compression = kBiRgb;
  std::uint32_t clrUsed = 0;
  const bool core = headerSize == 12;
  if (core) {
    width = b.u16(18);
    height = static_cast<std::int16_t>(b.u16(20));
    bpp = b.u16(24);
  } else {
    width = b.i32(18);
    height = b.i32(22);
    bpp = b.u16(28);
    compression = b.u32(30);
    clrUsed = b.u32(46);
  }
  // A negative height marks rows stored from the top down; its amount is the real height.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) Invalid("leere Bitmap");
  if (!GraphicSizeAllowed(width, height)) Invalid("Bitmap zu groß");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) Invalid("Farbtiefe nicht unterstützt");

  // Bit masks for 16 and 32 bits per pixel.
  std::uint32_t masks[3] = {0, 0, 0};
  if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
    if (bpp != 16 && bpp != 32) Invalid("Komprimierung nicht unterstützt");
    // Headers of 52 bytes and more hold the masks inside, at offset 54; shorter ones are followed
    // by them. For a 40-byte header both come to 54.
    const std::size_t at = headerSize >= 52 ? 14 + 40 : 14 + headerSize;
    if (!b.has(at, 12)) Invalid("Datei zu kurz");
    for (int i = 0; i < 3; ++i) masks[i] = b.u32(at + 4 * i);
  } else if (compression != kBiRgb) {
    Invalid("Komprimierung nicht unterstützt");
  } else if (bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
  }

  // Colour table: entries after the header (and after the masks of a
  // 40-byte header), three bytes each for the old core header, four else.
  std::uint8_t palette[256][3] = {};
  if (bpp <= 8) {
    const std::size_t maxEntries = std::size_t{1} << bpp;
    std::size_t entries = clrUsed == 0 || clrUsed > maxEntries ? maxEntries : clrUsed;
    const std::size_t entrySize = core ? 3 : 4;
    const std::size_t at = 14 + headerSize;
    if (!b.has(at, 0)) Invalid("Datei zu kurz");
    // A colour table that runs into the pixel data or the file end is cut.
    std::size_t room = (b.size() - at) / entrySize;
    // With a 40-byte header and offBits 118, room is (118 - 54) / 4 = 16 entries. Pixels using a
    // higher index come out black, since the palette starts zeroed.
    if (offBits > at) room = std::min<std::size_t>(room, (offBits - at) / entrySize);
    if (entries > room) entries = room;
    for (std::size_t i = 0; i < entries; ++i) {
      const std::size_t e = at + i * entrySize;
      palette[i][0] = b.u8(e + 2);
      palette[i][1] = b.u8(e + 1);
      palette[i][2] = b.u8(e);
    }
  }

  // Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 =
  // 8, times 4 = 32 bytes, two of them padding.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
  const std::uint64_t need = stride * static_cast<std::uint64_t>(height);
  // This one test covers every pixel read in the loop below, which has no checks of its own.
  // offBits is compared first so that the subtraction cannot wrap.
  if (offBits > b.size() || need > b.size() - offBits) Invalid("Bilddaten unvollständig");

  RgbBitmap bmp(static_cast<int>(width), static_cast<int>(height), 0);
  const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]);
  for (std::int64_t row = 0; row < height; ++row) {
    const std::size_t src = offBits + static_cast<std::size_t>(row * stride);
    // With a positive height the first stored row is the bottom one, so it goes to y = height - 1.
    const int y = static_cast<int>(topDown ? row : height - 1 - row);
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = bmp.pixel(x, y);
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const std::size_t bit = static_cast<std::size_t>(x) * bpp;
          const std::uint8_t byte = b.u8(src + bit / 8);
          // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 2 starts at bit
          // 8 and shifts byte 1 by 4; x = 3 starts at bit 12 and shifts it by 0.
          const int idx = (byte >> (8 - bpp - static_cast<int>(bit % 8))) & ((1 << bpp) - 1);
          std::memcpy(px, palette[idx], 3);
          break;
        }
        case 16: {
          const std::uint32_t v = b.u16(src + static_cast<std::size_t>(x) * 2);
          px[0] = red(v), px[1] = green(v), px[2] = blue(v);
          break;
        }
        case 24: {
          const std::size_t s = src + static_cast<std::size_t>(x) * 3;
          px[0] = b.u8(s + 2), px[1] = b.u8(s + 1), px[2] = b.u8(s);
          break;
        }
        case 32: {
          const std::uint32_t v = b.u32(src + static_cast<std::size_t>(x) * 4);
          px[0] = red(v), px[1] = green(v), px[2] = blue(v);
          break;
        }
      }
    }
  }
  return bmp;
}

namespace {

// libjpeg reports fatal errors through error_exit, which must not return;
// we jump back to the decoder's frame (exceptions must not cross C code).
// Two of its warnings end the decoding the same way: data that ends before
// the picture does (libjpeg would go on with grey), so a cut file is never
// taken for a picture.
struct JpegErrorManager {
  // Must stay the first member: the callbacks get only a pointer to pub and cast it back to the
  // whole struct to reach jump.
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
  // Negative levels are warnings, the rest trace output. Other warnings are ignored and decoding
  // goes on.
  if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
    JpegErrorExit(cinfo);
}

// Called as the input is consumed, scan after scan: too many scans end it.
void JpegProgress(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) JpegErrorExit(cinfo);
}

void JpegSilent(j_common_ptr) {}

}  // namespace

bool DecodeJpeg(std::string_view bytes, RgbBitmap& out) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(kMaxGraphicFileBytes)) return false;
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);  // so that destroying before create is harmless
  JpegErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegMessage;
  // Keeps libjpeg from printing its messages to stderr.
  err.pub.output_message = JpegSilent;
  // Plain memory the jump may leave behind; freed on both paths.
  unsigned char* volatile buffer = nullptr;
  // Armed before the first call that can fail, since creating the decoder may already end in
  // error_exit.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  err.progress.progress_monitor = JpegProgress;
  // Set only after jpeg_create_decompress, which zeroes the struct except for err and client_data.
  cinfo.progress = &err.progress;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Has to follow jpeg_read_header, which sets the output defaults, and precede
  // jpeg_start_decompress, which acts on them.
  cinfo.out_color_space = JCS_RGB;
  if (!GraphicSizeAllowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  const std::size_t w = cinfo.output_width, h = cinfo.output_height;
  if (cinfo.output_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  buffer = static_cast<unsigned char*>(std::malloc(w * h * 3));
  if (!buffer) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = buffer + static_cast<std::size_t>(cinfo.output_scanline) * w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Reads on to the end marker, so a file that stops after its last row but lacks the marker still
  // fails here, by the jump.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // Created only after the last libjpeg call: a jump past an object with a destructor would be
  // undefined.
  RgbBitmap result;
  result.width = static_cast<int>(w);
  result.height = static_cast<int>(h);
  result.pixels.assign(buffer, buffer + w * h * 3);
  std::free(buffer);
  out = std::move(result);
  return true;
}

bool LoadJpeg(RgbBitmap* Bitmap, const std::string& FileName) {
  if (!Bitmap) return false;
  try {
    std::string bytes;
    if (ReadWholeFile(FileName, bytes) != FileRead::Ok) return false;
    return DecodeJpeg(bytes, *Bitmap);
  } catch (...) {  // allocation failures included: any error gives false
    return false;
  }
}

bool LoadGraphic(RgbBitmap* Bitmap, const std::string& FileName) {
  if (FileName.empty() || !Bitmap) return false;
  // The search covers the whole path, not just its end. This branch reports failure as false, the
  // BMP branch below by exception.
  if (UpperAscii(FileName).find(".JPG") != std::string::npos) return LoadJpeg(Bitmap, FileName);
  std::string bytes;
  const FileRead read = ReadWholeFile(FileName, bytes);
  if (read == FileRead::TooLarge) throw GraphicError("Datei " + FileName + " zu groß");
  if (read != FileRead::Ok) throw GraphicError("Datei " + FileName + " nicht gefunden oder nicht lesbar");
  *Bitmap = DecodeBmp(bytes);
  return true;
}

std::string ResolveGraphicName(const std::string& AktVerz, const std::string& name) {
  std::string path;
  if (name.find('\\') != std::string::npos || name.find('/') != std::string::npos) {
    std::string p = name;
    for (char& c : p) if (c == '\\') c = '/';
    const std::string folder = FolderPart(p);
    path = (p[0] == '/' && folder.empty() ? "" : folder) + "/" + UpperAscii(FileNamePart(p));
  } else {
    path = AktVerz + "/" + UpperAscii(name);
  }
  const std::string upper = UpperAscii(path);
  // Tested on an upper-cased copy, since the folder part keeps its case. AktVerz "/srv/app" with
  // name "logo" gives "/srv/app/LOGO.BMP" for the lookup.
  if (upper.find(".BMP") == std::string::npos && upper.find(".JPG") == std::string::npos) path += ".BMP";
  if (path.size() > 255) path.resize(255);
  return ResolveNameIgnoringCase(path);
}

}  // namespace dkx
