/*
 * Loads an OpenType font through HarfBuzz and cuts a separate small CFF program out of it for each
 * document. The constructor does the work shared by all documents: it resolves the 256 codes to
 * glyphs through WinAnsiToUnicode and fills the descriptor metrics. make() consults that glyph
 * table to drop codes the font cannot show, hands the remaining characters to the subsetter, and
 * then reads widths and names back from the resulting face. It changes no member, so its calls do
 * not depend on one another.
 */
#include "pdf/SubsetFont.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dkx {

namespace {

// WinAnsiEncoding's codes 0x80..0x9F (the unused ones show the bullet);
// the rest of 0x20..0xFF is Latin-1.
constexpr char32_t kBullet = 0x2022;
constexpr char32_t kWinAnsi80[32] = {
    0x20AC, kBullet, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020,  0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152,  kBullet, 0x017D, kBullet, kBullet, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014,  0x02DC, 0x2122, 0x0161, 0x203A,  0x0153, kBullet, 0x017E, 0x0178,
};

// Owns one HarfBuzz reference and gives it back through Destroy. Copying is disabled because two
// holders would release the same reference twice. A null p is allowed; assigning to p directly
// does not release what it held before, so it must still be null then.
template <typename T, void (*Destroy)(T*)>
struct HbPtr {
  T* p = nullptr;
  explicit HbPtr(T* v = nullptr) : p(v) {}
  ~HbPtr() {
    if (p) Destroy(p);
  }
  HbPtr(const HbPtr&) = delete;
  HbPtr& operator=(const HbPtr&) = delete;
};
using Blob = HbPtr<hb_blob_t, hb_blob_destroy>;
using Face = HbPtr<hb_face_t, hb_face_destroy>;
using Font = HbPtr<hb_font_t, hb_font_destroy>;
using Input = HbPtr<hb_subset_input_t, hb_subset_input_destroy>;

// Copies the table, since the blob's data may go away with the blob at the end of this function. A
// missing table gives an empty string, which the callers use as their test for its presence.
std::string TableBytes(hb_face_t* face, hb_tag_t tag) {
  Blob blob(hb_face_reference_table(face, tag));
  unsigned int length = 0;
  const char* data = hb_blob_get_data(blob.p, &length);
  return data ? std::string(data, length) : std::string();
}

// A HarfBuzz font starts out with its scale set to the em size, so v is in font units here. An
// advance of 1229 in a 2048-unit em gives 600.1, rounded to 600. upem must not be 0.
int Em1000(hb_position_t v, unsigned upem) {
  return static_cast<int>(std::lround(static_cast<double>(v) * 1000.0 / upem));
}

std::string GlyphName(hb_font_t* font, hb_codepoint_t glyph) {
  char name[64];
  if (!hb_font_get_glyph_name(font, glyph, name, sizeof name) || name[0] == '\0') return {};
  return name;
}

// Whether the code shows another character's glyph in the archival fonts.
bool IsStandIn(std::uint8_t code) {
  if (code < 0x20 || code == 0x7F || code == 0xA0 || code == 0xAD) return true;
  return code >= 0x80 && code < 0xA0 && kWinAnsi80[code - 0x80] == kBullet && code != 0x95;
}

}  // namespace

char32_t WinAnsiToUnicode(std::uint8_t code) {
  if (code < 0x20 || code == 0xA0) return 0x20;
  if (code == 0xAD) return 0x2D;
  if (code == 0x7F) return kBullet;
  if (code >= 0x80 && code < 0xA0) return kWinAnsi80[code - 0x80];
  return code;
}

struct SubsetFont::Hb {
  Face face;
  Font font;
  unsigned upem = 1000;
};

SubsetFont::SubsetFont(const std::string& path) : path_(path), hb_(std::make_unique<Hb>()) {
  Blob blob(hb_blob_create_from_file_or_fail(path.c_str()));
  if (!blob.p) throw std::runtime_error("Schriftdatei " + path + " nicht lesbar");
  // The face takes its own reference to the blob, so the local one may be released when the
  // constructor ends. A file that is no font still yields a face, only one without tables; the CFF
  // test below rejects it.
  hb_->face.p = hb_face_create(blob.p, 0);
  hb_->upem = hb_face_get_upem(hb_->face.p);
  if (TableBytes(hb_->face.p, HB_TAG('C', 'F', 'F', ' ')).empty() || hb_->upem == 0)
    throw std::runtime_error("Schriftdatei " + path + " ist keine OpenType-Schrift mit CFF-Umrissen");
  hb_->font.p = hb_font_create(hb_->face.p);

  char name[128];
  // size goes in as the buffer's capacity including the terminating zero, so a name longer than
  // 127 bytes is cut.
  unsigned int size = sizeof name;
  if (hb_ot_name_get_utf8(hb_->face.p, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name) > 0)
    psName_ = name;
  // A PDF name allows no blanks or delimiters; a PostScript name has none.
  if (psName_.empty()) psName_ = "EmbeddedMono";

  for (int c = 0; c < 256; ++c) {
    const char32_t u = WinAnsiToUnicode(static_cast<std::uint8_t>(c));
    hb_codepoint_t glyph = 0;
    // Glyph 0 is the font's .notdef, which is why 0 can mark a code without a glyph in glyphOf_.
    if (u != 0 && hb_font_get_nominal_glyph(hb_->font.p, u, &glyph) && glyph != 0) {
      glyphOf_[c] = glyph;
      widthOf_[c] = Em1000(hb_font_get_glyph_h_advance(hb_->font.p, glyph), hb_->upem);
    }
  }
  // make() puts the space into every subset and relies on this check. Controls and 0xA0 map to the
  // space too, so hasGlyph is true for them from here on.
  if (glyphOf_[' '] == 0) throw std::runtime_error("Schriftdatei " + path + " hat kein Leerzeichen");

  // The descriptor: bounding box from the head table, vertical metrics and
  // slant from the font's tables as HarfBuzz reads them.
  const std::string head = TableBytes(hb_->face.p, HB_TAG('h', 'e', 'a', 'd'));
  // The box is four big-endian signed 16-bit values at bytes 36 to 43, hence the minimum of 44.
  // The cast to int16_t restores the sign: FF 38 becomes -200, not 65336.
  if (head.size() >= 44) {
    for (int i = 0; i < 4; ++i) {
      const auto hi = static_cast<unsigned char>(head[36 + 2 * i]);
      const auto lo = static_cast<unsigned char>(head[37 + 2 * i]);
      bbox[i] = Em1000(static_cast<std::int16_t>(hi << 8 | lo), hb_->upem);
    }
  }
  hb_position_t v = 0;
  // A metric the font does not supply keeps its initial 0 from the header.
  if (hb_ot_metrics_get_position(hb_->font.p, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &v)) ascent = Em1000(v, hb_->upem);
  if (hb_ot_metrics_get_position(hb_->font.p, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &v))
    descent = Em1000(v, hb_->upem);
  if (hb_ot_metrics_get_position(hb_->font.p, HB_OT_METRICS_TAG_CAP_HEIGHT, &v)) capHeight = Em1000(v, hb_->upem);
  italicAngle = hb_style_get_value(hb_->font.p, HB_STYLE_TAG_SLANT_ANGLE);
}

// Defined here because unique_ptr needs the complete Hb to delete it, and the header only declares
// that type.
SubsetFont::~SubsetFont() = default;

bool SubsetFont::hasGlyph(std::uint8_t code) const { return glyphOf_[code] != 0; }

SubsetFont::Subset SubsetFont::make(const std::bitset<256>& codes) const {
  Input input(hb_subset_input_create_or_fail());
  if (!input.p) throw std::runtime_error("Teilschrift von " + path_ + " nicht möglich");
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.p);
  std::bitset<256> kept = codes;
  // With the space set, kept is never empty, so first <= last holds further down and the size of
  // widths is positive.
  kept.set(' ');
  for (int c = 0; c < 256; ++c) {
    if (!kept.test(static_cast<std::size_t>(c))) continue;
    if (glyphOf_[c] == 0) {
      // Dropping the code here means that a lookup failing in the subset later is a real error and
      // not just a gap in the font.
      kept.reset(static_cast<std::size_t>(c));
      continue;
    }
    hb_set_add(unicodes, WinAnsiToUnicode(static_cast<std::uint8_t>(c)));
  }
  // Only what a PDF reader uses of the program: outlines and the tables
  // HarfBuzz needs to build them; no layout features pull in other glyphs.
  hb_set_clear(hb_subset_input_set(input.p, HB_SUBSET_SETS_LAYOUT_FEATURE_TAG));
  hb_subset_input_set_flags(input.p, HB_SUBSET_FLAGS_NO_HINTING);
  Face sub(hb_subset_or_fail(hb_->face.p, input.p));
  if (!sub.p) throw std::runtime_error("Teilschrift von " + path_ + " nicht möglich");
  // Subsetting renumbers the glyphs, so the ids in glyphOf_ do not apply to the new face. Widths
  // and names are looked up afresh through its own character map.
  Font subFont(hb_font_create(sub.p));
  const unsigned upem = hb_face_get_upem(sub.p);

  Subset out;
  out.program = TableBytes(sub.p, HB_TAG('C', 'F', 'F', ' '));
  if (out.program.empty()) throw std::runtime_error("Teilschrift von " + path_ + " ohne CFF-Umrisse");
  int first = 255, last = 0;
  for (int c = 0; c < 256; ++c)
    if (kept.test(static_cast<std::size_t>(c))) {
      first = std::min(first, c);
      last = std::max(last, c);
    }
  out.firstChar = first;
  out.lastChar = last;
  // Codes inside the range that are not kept stay at width 0. For "A" and "C" the range is 32 to
  // 67, giving 36 entries of which only those for 32, 65 and 67 are filled.
  out.widths.assign(static_cast<std::size_t>(last - first + 1), 0);
  std::vector<std::string> names;
  for (int c = first; c <= last; ++c) {
    if (!kept.test(static_cast<std::size_t>(c))) continue;
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(subFont.p, WinAnsiToUnicode(static_cast<std::uint8_t>(c)), &glyph))
      throw std::runtime_error("Teilschrift von " + path_ + " ohne Zeichen " + std::to_string(c));
    out.widths[static_cast<std::size_t>(c - first)] = Em1000(hb_font_get_glyph_h_advance(subFont.p, glyph), upem);
    std::string name = GlyphName(subFont.p, glyph);
    if (IsStandIn(static_cast<std::uint8_t>(c))) {
      if (name.empty()) throw std::runtime_error("Teilschrift von " + path_ + " ohne Glyphennamen");
      out.differences.emplace_back(c, name);
    }
    // Several codes may show one glyph (the space, the bullet).
    if (!name.empty() && (out.charSet + "/").find("/" + name + "/") == std::string::npos) out.charSet += "/" + name;
  }
  return out;
}

}  // namespace dkx
