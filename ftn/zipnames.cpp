#include "ftn/zipnames.h"

#include <cstdint>

namespace crv {

namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kMaxComment = 0xFFFF;

uint32_t Le16(std::string_view b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}
uint32_t Le32(std::string_view b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

bool SafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<uint8_t>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// The names of the directory that the end record at End points to.
ZipNames CheckDirectory(std::string_view bytes, size_t end, std::string& badName) {
  const uint32_t count = Le16(bytes, end + 10);
  const uint64_t dirSize = Le32(bytes, end + 12);
  const uint64_t dirStart = Le32(bytes, end + 16);
  // Split and ZIP64 archives are no mail archives; their fields here would be 0xFFFF markers.
  if (Le16(bytes, end + 4) != 0 || Le16(bytes, end + 6) != 0 || dirStart + dirSize > end) return ZipNames::Unreadable;

  const std::string_view dir = bytes.substr(static_cast<size_t>(dirStart), static_cast<size_t>(dirSize));
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (dir.size() - at < kCentralHeaderSize || Le32(dir, at) != 0x02014b50) return ZipNames::Unreadable;
    const size_t nameLen = Le16(dir, at + 28);
    const size_t rest = nameLen + Le16(dir, at + 30) + Le16(dir, at + 32);
    if (dir.size() - at - kCentralHeaderSize < rest) return ZipNames::Unreadable;
    const std::string_view name = dir.substr(at + kCentralHeaderSize, nameLen);
    if (!SafeName(name)) {
      badName.assign(name);
      return ZipNames::Unsafe;
    }
    at += kCentralHeaderSize + rest;
  }
  return ZipNames::Safe;
}

}  // namespace

ZipNames CheckZipMemberNames(std::string_view bytes, std::string& badName) {
  badName.clear();
  if (bytes.size() < kEndRecordSize) return ZipNames::Unreadable;
  // The end record lies in the last 64 KiB; a comment may hold the signature too, and an
  // unpacker may take either, so every record whose comment fits is checked.
  const size_t lowest = bytes.size() - kEndRecordSize > kMaxComment ? bytes.size() - kEndRecordSize - kMaxComment : 0;
  ZipNames result = ZipNames::Unreadable;
  for (size_t at = bytes.size() - kEndRecordSize + 1; at-- > lowest;) {
    if (Le32(bytes, at) != 0x06054b50 || at + kEndRecordSize + Le16(bytes, at + 20) > bytes.size()) continue;
    const ZipNames one = CheckDirectory(bytes, at, badName);
    if (one == ZipNames::Unsafe) return one;
    if (one == ZipNames::Safe) result = one;
  }
  return result;
}

}  // namespace crv
