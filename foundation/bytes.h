// Little-endian field helpers for on-disk records, packets and message bases.
// Every fixed-width field is put and got through these; no struct is ever cast onto a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

inline void PutU8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint8_t GetU8(const uint8_t* p) { return p[0]; }
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }

// Pascal string field of MaxLen characters: length byte, text, zero fill up to MaxLen.
// The field occupies MaxLen + 1 bytes; a longer text is cut.
inline void PutPStr(uint8_t* p, size_t maxLen, std::string_view s) {
  size_t n = s.size() < maxLen ? s.size() : maxLen;
  p[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < maxLen; ++i) p[1 + i] = i < n ? static_cast<uint8_t>(s[i]) : 0;
}
// Reads a Pascal string field; a length byte above MaxLen is capped at MaxLen.
inline std::string GetPStr(const uint8_t* p, size_t maxLen) {
  size_t n = p[0] < maxLen ? p[0] : maxLen;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Zero-terminated text in a fixed field of Size bytes (as FTN packets and JAM use).
inline void PutCStr(uint8_t* p, size_t size, std::string_view s) {
  for (size_t i = 0; i < size; ++i) p[i] = i < s.size() && i + 1 < size ? static_cast<uint8_t>(s[i]) : 0;
}
inline std::string GetCStr(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace crv
