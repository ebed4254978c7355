// Small text helpers of the window library (bytes, ASCII case rules only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/basics.h"

namespace crv::uitext {

inline char Up(char c) { return UpCase(c); }
inline char Low(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline std::string UpStr(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Up(c);
  return r;
}
inline std::string LowStr(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Low(c);
  return r;
}
inline std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}
inline std::string Trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return TrimRight(s.substr(b));
}
// Cut or filled with blanks to exactly Width.
inline std::string PadRight(size_t width, std::string_view s) {
  std::string r(s.substr(0, width));
  r.resize(width, ' ');
  return r;
}
// Blanks in front up to Width; a longer text is returned whole.
inline std::string PadLeft(size_t width, std::string_view s) {
  return s.size() >= width ? std::string(s) : std::string(width - s.size(), ' ') + std::string(s);
}
// Eight upper-case hexadecimal digits.
inline std::string Hex8(uint32_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string r(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) r[static_cast<size_t>(i)] = d[v & 15];
  return r;
}
// A character that a field or a list accepts as typed text: blank to "~" and 0x80 to 0xFE.
inline bool IsTextChar(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

}  // namespace crv::uitext
