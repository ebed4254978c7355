// Short-string helpers: number and text conversions, padding, trimming, case, CRC-32, ticks.
// Every text is a byte string of at most 255 characters; results that would grow longer are cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/basics.h"

namespace crv {

inline constexpr size_t kMaxShortString = 255;

// Cuts S to the short-string maximum (or to Max when given).
std::string CutShort(std::string s, size_t max = kMaxShortString);

// Number to text, unpadded; negative values begin with "-".
std::string Byte2Hex(uint8_t b);
std::string Word2Hex(uint16_t w);
std::string Long2Hex(uint32_t l);
std::string Byte2Str(uint8_t b);
std::string Int2Str(int16_t i);
std::string Word2Str(uint16_t w);
std::string Long2Str(int32_t l);
// Fixed-point text with Decimals digits after the point, right-aligned in at least Width characters.
std::string Real2Str(double r, uint8_t width, uint8_t decimals);

// Hex text to a 32-bit value; a character that is no hex digit counts as 0, only the last 8 digits count.
uint32_t Hex2Long(std::string_view s);

// Decimal text to a number. Only digits (and a leading '-' for Str2Long) are taken; an empty text,
// another character or a value that does not fit the result is refused (false, Out untouched).
bool Str2Byte(std::string_view s, uint8_t& out);
bool Str2Word(std::string_view s, uint16_t& out);
bool Str2Long(std::string_view s, int32_t& out);

// Building and trimming; only the blank (code 32) is trimmed.
std::string RepeatChar(uint8_t count, char ch);
std::string Spaces(uint8_t count);
std::string PadRight(uint8_t width, std::string_view s);      // cut or filled to exactly Width
std::string PadLeft(uint8_t width, std::string_view s);       // a longer S is returned whole
std::string PadLeftZero(uint8_t width, std::string_view s);   // a longer S is returned whole
std::string TrimRight(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string Trim(std::string_view s);
// Every TAB replaced by exactly N blanks (no tab stops); the result is cut at 255.
std::string ExpandTabs(std::string_view s, uint8_t n);

// Case and comparison: only 'a'..'z' / 'A'..'Z' change; bytes 128..255 compare as bytes.
char LoCase(char ch);
std::string UpCaseStr(std::string_view s);
std::string LoCaseStr(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);
bool EqualNoCaseVal(std::string a, std::string b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// Reflected CRC-32 (polynomial 0xEDB88320) with no inversion at either end; the caller picks the start.
uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t length);
inline uint32_t UpdateCrc32(uint32_t crc, std::string_view s) {
  return UpdateCrc32(crc, s.data(), s.size());
}

// Ticks since local midnight at 18.2 a second (whole seconds only).
uint32_t TimerTicks();
// Busy-waits until the local clock's second changes.
void WaitNextSecond();
// Free memory and largest free block in bytes, never negative (0x7FFFFFFF when unknown or larger).
int32_t SafeMemAvail();
int32_t SafeMaxAvail();

// Segment:offset arithmetic of the old memory model (segment in the high word).
uint32_t SegOfs2Linear(uint32_t p);
uint32_t Linear2SegOfs(uint32_t l);

}  // namespace crv
