/*
 * Converts numbers to and from text, pads, trims and compares byte strings and computes CRC-32,
 * with thin wrappers over the platform's clock and memory queries. No function here keeps mutable
 * state: results depend on the arguments or the platform, and the CRC tables are constants. The
 * wider hex writers are composed from the narrower ones, and the decimal readers share one
 * range-checked parser that differs only in its limit.
 */
#include "foundation/shortstring.h"

#include <array>
#include <cstdio>
#include <limits>

#include "platform/clock.h"
#include "platform/memory.h"

namespace crv {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Each step shifts one bit out at the low end and applies the polynomial only if that bit was
    // set. For i = 128 seven steps merely shift down to 1, and the eighth gives t[128] =
    // 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

// Slicing by eight: table K gives the CRC of a byte followed by K zero bytes, so eight bytes
// are folded in with eight lookups and no dependency between them.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcSlices() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  t[0] = MakeCrcTable();
  // Table k is derived from table k - 1, so t[0] has to be complete before this loop starts.
  for (size_t k = 1; k < 8; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 255];
  return t;
}
constexpr std::array<std::array<uint32_t, 256>, 8> kCrcSlices = MakeCrcSlices();

template <typename T>
bool ParseUnsigned(std::string_view s, uint64_t limit, T& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after every digit keeps v within limit before the next multiplication, so with the
    // limits used here even a 23-digit text is refused long before 64 bits overflow.
    if (v > limit) return false;
  }
  out = static_cast<T>(v);
  return true;
}

int32_t ClampMem(int64_t v) {
  // A negative reading stands for "unknown" and is reported as the maximum, not as zero.
  if (v < 0 || v > 0x7FFFFFFF) return 0x7FFFFFFF;
  return static_cast<int32_t>(v);
}

}  // namespace

std::string CutShort(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

std::string Byte2Hex(uint8_t b) {
  std::string r(2, '0');
  r[0] = kHexDigits[b >> 4];
  r[1] = kHexDigits[b & 15];
  return r;
}

std::string Word2Hex(uint16_t w) {
  return Byte2Hex(static_cast<uint8_t>(w >> 8)) + Byte2Hex(static_cast<uint8_t>(w));
}

std::string Long2Hex(uint32_t l) {
  return Word2Hex(static_cast<uint16_t>(l >> 16)) + Word2Hex(static_cast<uint16_t>(l));
}

std::string Byte2Str(uint8_t b) { return std::to_string(b); }
std::string Int2Str(int16_t i) { return std::to_string(i); }
std::string Word2Str(uint16_t w) { return std::to_string(w); }
std::string Long2Str(int32_t l) { return std::to_string(l); }

std::string Real2Str(double r, uint8_t width, uint8_t decimals) {
  char buf[400];
  // The buffer size bounds even a 309-digit value. The cut that follows keeps the first 20
  // characters, so an overlong number loses its rightmost ones.
  std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(width), static_cast<int>(decimals), r);
  return CutShort(buf, 20);
}

uint32_t Hex2Long(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    c = UpCase(c);
    uint32_t d = 0;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    // A character that is no hex digit still shifts the value, so "1g" gives 16. Shifting out of
    // the top drops older digits: "123456789" leaves 0x23456789.
    v = (v << 4) + d;
  }
  return v;
}

bool Str2Byte(std::string_view s, uint8_t& out) { return ParseUnsigned(s, 255, out); }
bool Str2Word(std::string_view s, uint16_t& out) { return ParseUnsigned(s, 65535, out); }

bool Str2Long(std::string_view s, int32_t& out) {
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  uint64_t v = 0;
  // The negative range reaches one further than the positive one. A lone "-" is empty by now and
  // is refused by the parser.
  if (!ParseUnsigned(s, neg ? 2147483648ull : 2147483647ull, v)) return false;
  // The negation is done in 64 bits because 2147483648 has no positive int32_t form.
  out = neg ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

std::string RepeatChar(uint8_t count, char ch) { return std::string(count, ch); }
std::string Spaces(uint8_t count) { return std::string(count, ' '); }

std::string PadRight(uint8_t width, std::string_view s) {
  // Cutting first also protects the subtraction below, which is unsigned and would wrap for a
  // longer text.
  if (s.size() > width) return std::string(s.substr(0, width));
  std::string r(s);
  r.append(width - s.size(), ' ');
  return r;
}

std::string PadLeft(uint8_t width, std::string_view s) {
  if (s.size() >= width) return std::string(s);
  return std::string(width - s.size(), ' ') + std::string(s);
}

std::string PadLeftZero(uint8_t width, std::string_view s) {
  if (s.size() >= width) return std::string(s);
  return std::string(width - s.size(), '0') + std::string(s);
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}

std::string Trim(std::string_view s) {
  // Searching from the end first settles empty and all-blank texts, so the second search must
  // succeed. For "  a b  " last is 4 and first is 2, which keeps 3 characters.
  size_t last = s.find_last_not_of(' ');
  if (last == std::string_view::npos) return std::string();
  size_t first = s.find_first_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

std::string ExpandTabs(std::string_view s, uint8_t n) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    if (c == '\t') r.append(n, ' ');
    else r.push_back(c);
    // A single TAB can carry the text past the maximum, for example from 254 to 262 with n = 8, so
    // the final cut is still needed.
    if (r.size() >= kMaxShortString) break;
  }
  return CutShort(std::move(r));
}

char LoCase(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

std::string UpCaseStr(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpCase(c);
  return r;
}

std::string LoCaseStr(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LoCase(c);
  return r;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  return true;
}

bool EqualNoCaseVal(std::string a, std::string b) { return EqualNoCase(a, b); }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  const auto& t = kCrcSlices;
  for (; length >= 8; length -= 8, p += 8) {
    // Assembling the word byte by byte, lowest address first, gives the same CRC on every byte
    // order and needs no aligned buffer.
    const uint32_t lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    // The table number is the count of bytes still following in the block: seven after p[0], none
    // after p[7]. The old CRC is wholly absorbed into the first four bytes.
    crc = t[7][lo & 255] ^ t[6][(lo >> 8) & 255] ^ t[5][(lo >> 16) & 255] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  // Takes the remaining 0 to 7 bytes. With length 0 the buffer is never read and crc comes back
  // unchanged.
  for (; length > 0; --length, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 255];
  return crc;
}

uint32_t TimerTicks() {
  int64_t seconds = platform::MillisSinceMidnight() / 1000;
  return static_cast<uint32_t>(static_cast<double>(seconds) * 18.2);
}

void WaitNextSecond() {
  // The loop waits for a different second, not a later one, so a clock set back ends it too.
  int64_t start = platform::LocalSeconds();
  // A frozen test clock never moves: give up after a little more than a second.
  int64_t deadline = platform::MonotonicMs() + 1100;
  while (platform::LocalSeconds() == start && platform::MonotonicMs() < deadline) platform::SleepMs(0);
}

int32_t SafeMemAvail() { return ClampMem(platform::FreeMemory()); }
int32_t SafeMaxAvail() { return ClampMem(platform::LargestFreeBlock()); }

uint32_t SegOfs2Linear(uint32_t p) { return (p >> 16) * 16 + (p & 0xFFFF); }
// Yields the normalized form with an offset of 0 to 15: 0x12345 becomes 0x1234:0005. The segment
// has 16 bits, so l must stay below 0x100000 to convert back.
uint32_t Linear2SegOfs(uint32_t l) { return ((l / 16) << 16) | (l % 16); }

}  // namespace crv
