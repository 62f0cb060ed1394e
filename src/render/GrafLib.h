#pragma once
// Loading the header and footer graphics of a slot: Windows bitmaps (BMP)
// through our own decoder, JPEG files through libjpeg. The result is always
// a 24-bit RgbBitmap at one pixel per 0.1 mm on the page.
//
// Any byte sequence may arrive as a graphic file. The BMP path raises
// GraphicError for anything it cannot read (missing file, truncated data,
// sizes that do not fit the file, unsupported formats); the JPEG path never
// raises and answers false instead. Neither reads outside its input, and
// both hold to the bounds below, so no file costs more than a picture of
// the bound's size (a file that is not a regular file, or is too big, is
// not read at all).
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Bitmap.h"

namespace dkx {

class GraphicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a graphic may cost, on the page's upload check and at every page
// printed alike. A logo is drawn at one pixel per 0.1 mm, so one that
// covers a whole A4 page, upright or across, is 2100 x 2970 pixels: either
// decoder refuses a picture with a longer side beyond 2970 pixels or a
// shorter side beyond 2100 (about 18 MiB as RGB) before allocating it.
inline constexpr long long kMaxGraphicLongSide = 2970;
inline constexpr long long kMaxGraphicShortSide = 2100;
// A progressive JPEG is decoded scan by scan over the whole picture; its
// encoders write about ten. A file of hundreds or thousands of scans only
// costs time, so one with more than this many is refused.
inline constexpr int kMaxJpegScans = 100;
// Largest graphic file read: a picture at the size bound as a 32-bit BMP
// with room to spare. A bigger file is refused unread.
inline constexpr long long kMaxGraphicFileBytes = 32LL * 1024 * 1024;

// Whether a picture of width x height pixels is within the size bound.
bool GraphicSizeAllowed(long long width, long long height);

// False at once when FileName is empty or Bitmap is null. A name whose upper
// case contains ".JPG" is decoded by LoadJpeg and its answer returned;
// anything else is loaded as a BMP, raising GraphicError on failure, and
// gives true.
bool LoadGraphic(RgbBitmap* Bitmap, const std::string& FileName);

// Decodes a JPEG file into *Bitmap and returns true; on any failure returns
// false and leaves *Bitmap as it was. Failures include a picture beyond the
// size bound, more than kMaxJpegScans scans, and data that ends before the
// picture is complete (libjpeg would fill the rest with grey).
bool LoadJpeg(RgbBitmap* Bitmap, const std::string& FileName);

// The decoders on bytes in memory.
RgbBitmap DecodeBmp(std::string_view bytes);                // raises GraphicError
bool DecodeJpeg(std::string_view bytes, RgbBitmap& out);    // false on failure, out untouched

// The file a configured graphic name stands for, in this order:
// 1. a name with a path separator ("\" or "/") is a full path; "\" is taken
//    as "/"; its file name part is upper-cased (folders keep their case,
//    POSIX paths are case-sensitive);
// 2. otherwise the file lies in the program folder: AktVerz + "/" + the name
//    upper-cased;
// 3. ".BMP" is appended when the upper-cased result contains neither ".BMP"
//    nor ".JPG"; the result is cut to 255 bytes;
// 4. the file name is then looked up ignoring case in its folder, so "logo"
//    finds "logo.bmp" as well as "LOGO.BMP". When nothing matches, the
//    upper-cased form of 1-3 is returned.
std::string ResolveGraphicName(const std::string& AktVerz, const std::string& name);

}  // namespace dkx
