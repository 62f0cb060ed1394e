#include "render/Lib_KorDOS.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace dkx {

namespace {

struct DosAnsiPair {
  std::uint8_t dos;
  std::uint8_t ansi;
};

// The host's translation of DOS code page 850 into Windows-1252. Every byte
// not listed passes unchanged.
constexpr DosAnsiPair kDosAnsiPairs[] = {
    {0x15, 0xA7},  // section sign
    {0x81, 0xFC},  // u diaeresis
    {0x82, 0xE9},  // e acute
    {0x83, 0xE2},  // a circumflex
    {0x84, 0xE4},  // a diaeresis
    {0x85, 0xE0},  // a grave
    {0x87, 0xE7},  // c cedilla
    {0x88, 0xEA},  // e circumflex
    {0x8A, 0xE8},  // e grave
    {0x8C, 0xEE},  // i circumflex
    {0x8D, 0xEC},  // i grave
    {0x8E, 0xC4},  // A diaeresis
    {0x90, 0xC9},  // E acute
    {0x93, 0xF4},  // o circumflex
    {0x94, 0xF6},  // o diaeresis
    {0x95, 0xF2},  // o grave
    {0x96, 0xFB},  // u circumflex
    {0x97, 0xF9},  // u grave
    {0x99, 0xD6},  // O diaeresis
    {0x9A, 0xDC},  // U diaeresis
    {0x9D, 0xF8},  // o stroke
    {0xA0, 0xE1},  // a acute
    {0xA1, 0xED},  // i acute
    {0xA2, 0xF3},  // o acute
    {0xA3, 0xFA},  // u acute
    {0xA4, 0xF1},  // n tilde
    {0xA9, 0x2B},  // box corners -> plus sign
    {0xAA, 0x2B},
    {0xBF, 0x2B},
    {0xC0, 0x2B},
    {0xD9, 0x2B},
    {0xDA, 0x2B},
    {0xAB, 0xBD},  // one half
    {0xAE, 0xAB},  // left guillemet
    {0xAF, 0xBB},  // right guillemet
    {0xB3, 0x7C},  // vertical box lines -> vertical bar
    {0xC5, 0x7C},
    {0xB5, 0xC1},  // A acute
    {0xB6, 0xC2},  // A circumflex
    {0xB7, 0xC0},  // A grave
    {0xC1, 0x97},  // horizontal box lines -> em dash
    {0xC2, 0x97},
    {0xC4, 0x97},
    {0xCD, 0x3D},  // double horizontal line -> equals sign
    {0xD2, 0xCA},  // E circumflex
    {0xD4, 0xC8},  // E grave
    {0xD6, 0xCD},  // I acute
    {0xD7, 0xCE},  // I circumflex
    {0xDE, 0xCC},  // I grave
    {0xE0, 0xD3},  // O acute
    {0xE1, 0xDF},  // sharp s
    {0xE2, 0xD4},  // O circumflex
    {0xE3, 0xD2},  // O grave
    {0xE9, 0xDA},  // U acute
    {0xEA, 0xDB},  // U circumflex
    {0xEB, 0xD9},  // U grave
    {0xEF, 0xB4},  // acute accent
    {0xF5, 0xA7},  // section sign
    {0xF8, 0xB0},  // degree sign
    {0xF9, 0xB7},  // middle dot
    {0xFA, 0xB7},
    {0xFD, 0xB2},  // superscript two
};

constexpr std::array<std::uint8_t, 256> BuildDosToAnsi() {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  for (const DosAnsiPair& p : kDosAnsiPairs) table[p.dos] = p.ansi;
  return table;
}

constexpr char kLF = '\x0A';
constexpr char kCR = '\x0D';
constexpr char kEOF = '\x1A';

}  // namespace

const std::array<std::uint8_t, 256> kDosToAnsi = BuildDosToAnsi();

std::string DosToAnsi(std::string_view dos) {
  std::string out(dos);
  for (char& c : out) c = static_cast<char>(kDosToAnsi[static_cast<std::uint8_t>(c)]);
  return out;
}

bool JobReader::AtEnd() const { return ended_ || pos_ >= bytes_.size() || bytes_[pos_] == kEOF; }

bool JobReader::NextLine(std::string& line) {
  if (AtEnd()) {
    ended_ = true;
    return false;
  }
  std::string out;
  while (pos_ < bytes_.size()) {
    const char c = bytes_[pos_];
    if (c == kEOF) {  // the job ends here; what came before still is a line
      ended_ = true;
      break;
    }
    ++pos_;
    if (c == kLF) break;
    if (c == kCR) {
      if (pos_ < bytes_.size() && bytes_[pos_] == kLF) {
        ++pos_;
        break;
      }
      continue;  // a lone CR is dropped
    }
    if (out.size() < kMaxJobLine) out.push_back(c);
  }
  line = std::move(out);
  return true;
}

std::vector<ScanItem> ScanLine(std::string_view line) {
  std::vector<ScanItem> items;
  if (line.empty()) {
    items.push_back(ScanItem{});
    return items;
  }
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t lead = [&] {
      for (std::size_t i = pos; i + 1 < line.size(); ++i)
        if (line[i] == kLead1 && line[i + 1] == kLead2) return i;
      return std::string_view::npos;
    }();
    if (lead == pos) {
      if (line.size() - pos < 4) break;  // cut off by the line end: ignored
      ScanItem item;
      item.kind = ScanItem::Kind::Sequence;
      item.command = static_cast<std::uint8_t>(line[pos + 2]);
      item.param = static_cast<std::uint8_t>(line[pos + 3]);
      pos += 4;
      if (item.command == 'C') {
        const std::size_t n = std::min<std::size_t>(item.param, line.size() - pos);
        item.barcode = std::string(line.substr(pos, n));
        pos += n;
      }
      items.push_back(std::move(item));
      continue;
    }
    const std::size_t end = lead == std::string_view::npos ? line.size() : lead;
    ScanItem item;
    item.text = std::string(line.substr(pos, end - pos));
    items.push_back(std::move(item));
    pos = end;
  }
  return items;
}

bool JobFile::open(const std::string& path, int maxAttempts) {
  close();
  attempts_ = 0;
  lastError_ = 0;
  while (attempts_ < maxAttempts) {
    ++attempts_;
    if (file_.open(path)) return true;
    lastError_ = file_.error() == PlacedFile::kNotRegular ? EINVAL : file_.error();
    if (file_.notRegular()) break;
  }
  return false;
}

std::string JobFile::readAll() {
  if (!file_.ok()) throw std::system_error(EBADF, std::generic_category(), "job file not open");
  return file_.readAll();
}

}  // namespace dkx
