/*
 * Converts between Qt's Unicode strings and one-byte Windows-1252 strings. Both directions copy
 * the codes shared with Latin-1 and use one table for the bytes 0x80 to 0x9F, searched by value on
 * the way out and indexed by byte on the way in.
 */
#include "controls/AnsiText.h"

#include <array>

namespace dkx {

namespace {
// Code points of the bytes 0x80..0x9F (0 = no character).
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

std::string ToAnsi(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (QChar qc : text) {
    const char16_t c = qc.unicode();
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char byte = '?';
    for (std::size_t i = 0; i < kHigh.size(); ++i)
      if (kHigh[i] == c && c != 0) byte = static_cast<char>(0x80 + i);
    out.push_back(byte);
  }
  return out;
}

QString FromAnsi(const std::string& bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b <= 0x9F) {
      const char16_t c = kHigh[b - 0x80];
      // Unassigned bytes turn into the replacement character, which ToAnsi would write as "?".
      out.append(QChar(c ? c : 0xFFFD));
    } else {
      out.append(QChar(b));
    }
  }
  return out;
}

std::string CutShortString(const std::string& bytes) { return bytes.size() > 255 ? bytes.substr(0, 255) : bytes; }

}  // namespace dkx
