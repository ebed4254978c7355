// Duplicate base dupebase.tdb: a 32-bit key per echomail message or news article, kept per area
// in chains of sections that grow with the area's traffic. The gateway appends; the utility packs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ftnaddress.h"

namespace crv {

struct AreaRecord;

// File head: these 27 characters and ^Z, no length byte.
inline constexpr std::string_view kDupeBaseHeadText = "Carvelink Dupe Database v01";
inline constexpr size_t kDupeBaseHeadSize = 28;
inline constexpr const char* kDupeBaseFileName = "dupebase.tdb";

// One section of an area's chain.
inline constexpr size_t kDupeSectionHeadSize = 22;
inline constexpr size_t kDupeMinKeys = 16;
inline constexpr size_t kDupeMaxKeys = 1024;
inline constexpr size_t kDupeMaxSectionSize = kDupeSectionHeadSize + 4 * kDupeMaxKeys;
static_assert(kDupeMaxSectionSize == 4118);
static_assert(kDupeBaseHeadText.size() + 1 == kDupeBaseHeadSize);

struct DupeSectionRecord {
  uint16_t SectionSize = 0;  //  0: 22 + 4 x capacity
  uint32_t NextSection = 0;  //  2: offset of the next section of the chain, 0 = last
  uint32_t AreaCrc = 0;      //  6: area key of the owner
  uint16_t TotalAdded = 0;   // 10: keys added to the area so far, stops at 65535
  uint32_t Created = 0;      // 12: local seconds since 1970
  uint32_t Closed = 0;       // 16: when filled and chained, 0 while open
  uint16_t Used = 0;         // 20: keys in the section
  std::array<uint32_t, kDupeMaxKeys> Keys{};  // 22: Used keys, then zero slots up to the capacity
};

// The 28-byte head as written to a new file.
std::array<uint8_t, kDupeBaseHeadSize> DupeBaseHead();

// The 22-byte section head.
void PutDupeSectionHead(uint8_t* p, const DupeSectionRecord& s);
void GetDupeSectionHead(const uint8_t* p, DupeSectionRecord& s);
// Capacity of a section by its size; 0 when the size is no valid section size.
size_t DupeSectionCapacity(uint16_t sectionSize);
// Head, Used keys and zero slots up to SectionSize; Out must hold SectionSize bytes.
void PutDupeSection(uint8_t* out, const DupeSectionRecord& s);

// Keys. The area key: CRC start 0 over both names, upper case, 60 characters each.
uint32_t DupeBase_AreaKey(std::string_view ftnName, std::string_view rfcName);
uint32_t DupeBase_CalcAreaCrc(const AreaRecord& area);
// FTN message key: CRC start -1 over the sender, addresses, subject and date in fixed widths.
uint32_t DupeBase_FtnKeyOf(std::string_view fromUser, const FtnAddress& fromAddr,
                           std::string_view toUser, const FtnAddress& toAddr,
                           std::string_view subj, std::string_view date);
// RFC message key: CRC start -1 over the Message-ID header line padded to 255.
uint32_t DupeBase_RfcKeyOf(std::string_view messageId);

// Keys of the current message.
uint32_t DupeBase_FtnMsgKey();
uint32_t DupeBase_RfcMsgKey();

// How the program uses the base: the gateway creates a missing file and logs its progress;
// the utility (which only packs it) never creates it and logs neither.
enum class DupeBaseUser { Gateway, Utility };

void DupeBase_Init();
// Opens the system directory's dupebase.tdb when "Dupe checking" is on.
void DupeBase_Open(DupeBaseUser user = DupeBaseUser::Gateway);
void DupeBase_Close();
bool DupeBase_IsOpen();
// Makes the area current; writes the area record back when it gets a new first section.
void DupeBase_SelectArea(AreaRecord& area, uint16_t areaRecNr);
// True when the key is already in the current area's chain; otherwise adds it. False as well
// when the base is closed or the area is not checked.
bool DupeBase_CheckAndAdd(uint32_t key);
// The two halves for a message that is stored only later: Check tells whether the key is there
// (nothing is written); Add puts it in once the message was stored (a key already there is not
// added twice). Both act on the area last selected.
bool DupeBase_Check(uint32_t key);
void DupeBase_Add(uint32_t key);

// While held (a packet being tossed) the chains of the areas in use are read once into memory and
// their keys indexed; a key added is written at once (within a toss's group, at its commit).
// Holds nest.
void DupeBase_Hold();
void DupeBase_Release();
// While a toss delivers in groups (DupeBase_BeginGroups .. DupeBase_EndGroups, nesting, inside a
// hold), the keys added to a held section are written once a group: DupeBase_CommitGroup writes
// every section that got keys since; false when a write of the group failed (logged). A write
// that fails within the groups breaks the undo journal's group. DupeBase_DiscardGroup drops the
// sections held without writing them: they are read again from the file once the group is undone.
void DupeBase_BeginGroups();
bool DupeBase_CommitGroup();
void DupeBase_DiscardGroup();
void DupeBase_EndGroups();

// For the utility's pack: the open file's size, and a read at an offset (bytes read, -1 on error).
int64_t DupeBase_FileSize();
int64_t DupeBase_ReadAt(int64_t offset, uint8_t* buffer, size_t count);

}  // namespace crv
