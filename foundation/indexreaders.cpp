#include "foundation/indexreaders.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/shortstring.h"

namespace crv {

void PutBbsUserIndexRecord(uint8_t* p, const BbsUserIndexRecord& r) {
  PutU32(p + 0, r.UserId);
  PutU32(p + 4, r.NameHash);
}

BbsUserIndexRecord GetBbsUserIndexRecord(const uint8_t* p) {
  return BbsUserIndexRecord{GetU32(p + 0), GetU32(p + 4)};
}

void PutNodelistBlockHead(uint8_t* p, const NodelistFileBlock& b) {
  std::string name = PadRight(kNodelistFileNameSize, b.FileName);
  std::memcpy(p, name.data(), kNodelistFileNameSize);
  PutU32(p + 12, static_cast<uint32_t>(b.BlockLen));
}

NodelistFileBlock GetNodelistBlockHead(const uint8_t* p) {
  NodelistFileBlock b;
  b.FileName.assign(reinterpret_cast<const char*>(p), kNodelistFileNameSize);
  b.BlockLen = GetI32(p + 12);
  return b;
}

void PutNodelistZoneHead(uint8_t* p, const NodelistZoneHead& z) {
  PutU16(p + 0, z.Zone);
  PutU16(p + 2, z.ZoneLen);
}

NodelistZoneHead GetNodelistZoneHead(const uint8_t* p) {
  return NodelistZoneHead{GetU16(p + 0), GetU16(p + 2)};
}

void PutNodelistNetHead(uint8_t* p, const NodelistNetHead& n) {
  PutU16(p + 0, n.Net);
  PutU8(p + 2, n.Count8);
  PutU8(p + 3, n.Count16);
}

NodelistNetHead GetNodelistNetHead(const uint8_t* p) {
  return NodelistNetHead{GetU16(p + 0), GetU8(p + 2), GetU8(p + 3)};
}

uint32_t BbsUsers_NameHash(std::string_view name) {
  std::string key(1, static_cast<char>(100));
  key += PadRight(100, UpCaseStr(name)).substr(0, 99);
  return UpdateCrc32(0x949325u, key);
}

}  // namespace crv
