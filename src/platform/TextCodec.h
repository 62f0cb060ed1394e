#pragma once
// Text conversions between the host's Windows-1252 byte strings and the
// UTF-8 the program uses for logs, configuration and windows.
#include <cstddef>
#include <string>
#include <string_view>

namespace dkx {

// Unicode code point of a Windows-1252 byte; the five bytes the code page
// leaves undefined map to the C1 control of the same value, as the Windows
// conversion does.
char32_t Cp1252CodePoint(unsigned char byte);

std::string Cp1252ToUtf8(std::string_view s);

// At most n characters (not bytes) of a UTF-8 text.
std::string CutUtf8Chars(const std::string& s, std::size_t n);

}  // namespace dkx
