// Code page 437, the screen's code page: the glyph of every byte, and typed Unicode back to a byte.
#pragma once

#include <cstdint>
#include <string>

namespace crv::platform {

// The Unicode code point that shows CP437 byte B (0x01-0x1F and 0x7F are the PC symbols).
char32_t Cp437ToUnicode(uint8_t b);
// Byte B as UTF-8 when Utf8 is set, else as one ASCII character that looks like it.
const std::string& Cp437Glyph(uint8_t b, bool utf8);
// The CP437 byte of code point C (printable bytes only: 0x20-0x7E, 0x80-0xFF); -1 when it has none.
int UnicodeToCp437(char32_t c);
// Whether the locale of the environment (LC_ALL, LC_CTYPE, LANG) asks for UTF-8.
bool LocaleIsUtf8();

}  // namespace crv::platform
