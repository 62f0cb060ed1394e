#pragma once
// SubsetFont: one style of the embedded monospaced font of archival PDFs.
//
// Reads an OpenType font with PostScript outlines (a CFF table) and cuts it
// down, with HarfBuzz's subsetter, to the glyphs of the Windows-1252 codes
// one document shows. What a simple PDF font needs comes with the subset:
// the bare CFF program (embedded as /FontFile3 /Type1C, which the PDF 1.4
// reader takes), the advance of every code in 1/1000 em as the program
// itself gives it, the glyph names of the subset for the descriptor's
// /CharSet, and the metrics of the descriptor.
//
// The codes map to glyphs through WinAnsiEncoding, the encoding the font
// dictionaries name: code -> Unicode -> the font's own character map.
//
// Owns its HarfBuzz face and font; the parsed file is kept for the life of
// the object, so one SubsetFont serves any number of documents.
// Failures: a file that cannot be read, or that holds no CFF outlines or no
// glyph for the space, throws std::runtime_error naming the file.
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dkx {

// The character whose glyph shows a Windows-1252 code as WinAnsiEncoding
// reads it: the codes it leaves unused above the space show a bullet, 0xA0
// the space and 0xAD the hyphen. Controls (below 0x20) have no glyph name
// in the encoding; the archival fonts show them as a blank (see
// Subset::blankCodes), so they give the space.
char32_t WinAnsiToUnicode(std::uint8_t code);

class SubsetFont {
 public:
  explicit SubsetFont(const std::string& path);
  ~SubsetFont();
  SubsetFont(const SubsetFont&) = delete;
  SubsetFont& operator=(const SubsetFont&) = delete;

  // What a document embeds of the font for the codes it shows.
  struct Subset {
    std::string program;           // the CFF table of the subset font
    int firstChar = 32, lastChar = 32;
    std::vector<int> widths;       // lastChar - firstChar + 1 entries, 1/1000 em
    std::string charSet;           // "/space/A/..." the glyph names in the subset
    // The codes the document draws whose glyph is a stand-in (see
    // WinAnsiToUnicode: controls, unused codes, 0xA0, 0xAD), each with the
    // name of its glyph in the subset: the font dictionary's encoding names
    // them in its /Differences, as readers differ in the names they give
    // these codes and the font may lack those. So a control shows as a
    // blank 600 units wide, where a reader of the standard form finds no
    // glyph at all.
    std::vector<std::pair<int, std::string>> differences;
  };
  // codes: the bytes the document draws with this style. Codes without a
  // glyph in the font are left out (hasGlyph); the space is always there,
  // so an unused style still gives a valid, tiny program.
  Subset make(const std::bitset<256>& codes) const;
  bool hasGlyph(std::uint8_t code) const;

  const std::string& path() const { return path_; }
  // The font's PostScript name ("NimbusMonoPS-Regular").
  const std::string& postScriptName() const { return psName_; }
  // Descriptor metrics, 1/1000 em.
  int bbox[4] = {0, 0, 0, 0};
  int ascent = 0, descent = 0, capHeight = 0;
  double italicAngle = 0;

 private:
  std::string path_;
  std::string psName_;
  struct Hb;
  std::unique_ptr<Hb> hb_;
  std::uint32_t glyphOf_[256] = {};  // 0: no glyph
  int widthOf_[256] = {};            // 1/1000 em
};

}  // namespace dkx
