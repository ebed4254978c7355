// Readers of the two indexes the maintenance utility builds in the system directory:
// bbsusers.tdb (name keys of the BBS's users) and nodelist.tdb (every listed zone, net and node).
// The record layouts are defined here for the utility's builders as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

// bbsusers.tdb: no head; 8-byte records from offset 0.
inline constexpr const char* kBbsUsersFileName = "bbsusers.tdb";
inline constexpr size_t kBbsUserIndexRecordSize = 8;
struct BbsUserIndexRecord {
  uint32_t UserId = 0;    // 0: identifier from the source list, 0 when it has none
  uint32_t NameHash = 0;  // 4: BbsUsers_NameHash of the name
};
void PutBbsUserIndexRecord(uint8_t* p, const BbsUserIndexRecord& r);
BbsUserIndexRecord GetBbsUserIndexRecord(const uint8_t* p);

// nodelist.tdb: one block per nodelist file, no head.
inline constexpr const char* kNodelistIndexFileName = "nodelist.tdb";
inline constexpr size_t kNodelistBlockHeadSize = 16;
inline constexpr size_t kNodelistFileNameSize = 12;
inline constexpr size_t kNodelistZoneHeadSize = 4;
inline constexpr size_t kNodelistNetHeadSize = 4;
inline constexpr size_t kNodelistMaxNodesPerList = 255;
struct NodelistFileBlock {
  std::string FileName;  // 0: 12 characters, blank-padded, no length byte
  int32_t BlockLen = 0;  // 12: bytes of the block after this head
};
struct NodelistZoneHead {
  uint16_t Zone = 0;     // 0
  uint16_t ZoneLen = 0;  // 2: bytes of the net records that follow
};
struct NodelistNetHead {
  uint16_t Net = 0;      // 0
  uint8_t Count8 = 0;    // 2: one-byte node numbers that follow
  uint8_t Count16 = 0;   // 3: two-byte node numbers after those
};
void PutNodelistBlockHead(uint8_t* p, const NodelistFileBlock& b);
NodelistFileBlock GetNodelistBlockHead(const uint8_t* p);
void PutNodelistZoneHead(uint8_t* p, const NodelistZoneHead& z);
NodelistZoneHead GetNodelistZoneHead(const uint8_t* p);
void PutNodelistNetHead(uint8_t* p, const NodelistNetHead& n);
NodelistNetHead GetNodelistNetHead(const uint8_t* p);
// Bytes of a net record with its node numbers.
inline size_t NodelistNetRecordSize(const NodelistNetHead& n) {
  return kNodelistNetHeadSize + n.Count8 + 2u * n.Count16;
}

// The name key: CRC start 0x949325 over the length byte 100 and the first 99 characters of the
// name upper-cased and blank-padded to 100; no inversion.
uint32_t BbsUsers_NameHash(std::string_view name);

void BbsUsers_Init();
// Loads every name key of the system directory's bbsusers.tdb (however many users it holds).
void BbsUsers_Load(bool showMemory);
// True when the name's key is in the table; the current message's BbsUserNr then becomes the
// 1-based index of the first match (65534 for a match beyond what the word can hold).
bool BbsUsers_Find(std::string_view name);
void BbsUsers_Free();
size_t BbsUsers_Count();

// Nodelist_FindNode results.
inline constexpr uint8_t kNodelistUnavailable = 0;  // nodelist.tdb cannot be opened or read
inline constexpr uint8_t kNodeListed = 1;
inline constexpr uint8_t kNodeNotListed = 2;
uint8_t Nodelist_FindNode(uint16_t zone, uint16_t net, uint16_t node);
// Adds the names of the indexed nodelist files as body lines of the current message.
void Nodelist_AddFileNames();

}  // namespace crv
