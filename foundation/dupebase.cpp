#include "foundation/dupebase.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/shortstring.h"

namespace crv {

std::array<uint8_t, kDupeBaseHeadSize> DupeBaseHead() {
  std::array<uint8_t, kDupeBaseHeadSize> h{};
  std::memcpy(h.data(), kDupeBaseHeadText.data(), kDupeBaseHeadText.size());
  h[kDupeBaseHeadSize - 1] = 0x1A;
  return h;
}

void PutDupeSectionHead(uint8_t* p, const DupeSectionRecord& s) {
  PutU16(p + 0, s.SectionSize);
  PutU32(p + 2, s.NextSection);
  PutU32(p + 6, s.AreaCrc);
  PutU16(p + 10, s.TotalAdded);
  PutU32(p + 12, s.Created);
  PutU32(p + 16, s.Closed);
  PutU16(p + 20, s.Used);
}

void GetDupeSectionHead(const uint8_t* p, DupeSectionRecord& s) {
  s.SectionSize = GetU16(p + 0);
  s.NextSection = GetU32(p + 2);
  s.AreaCrc = GetU32(p + 6);
  s.TotalAdded = GetU16(p + 10);
  s.Created = GetU32(p + 12);
  s.Closed = GetU32(p + 16);
  s.Used = GetU16(p + 20);
}

size_t DupeSectionCapacity(uint16_t sectionSize) {
  if (sectionSize < kDupeSectionHeadSize + 4 || sectionSize > kDupeMaxSectionSize) return 0;
  if ((sectionSize - kDupeSectionHeadSize) % 4 != 0) return 0;
  return (sectionSize - kDupeSectionHeadSize) / 4;
}

void PutDupeSection(uint8_t* out, const DupeSectionRecord& s) {
  PutDupeSectionHead(out, s);
  size_t capacity = DupeSectionCapacity(s.SectionSize);
  for (size_t i = 0; i < capacity; ++i) {
    PutU32(out + kDupeSectionHeadSize + 4 * i, i < s.Used ? s.Keys[i] : 0);
  }
}

uint32_t DupeBase_AreaKey(std::string_view ftnName, std::string_view rfcName) {
  std::string text = PadRight(60, UpCaseStr(ftnName)) + PadRight(60, UpCaseStr(rfcName));
  return UpdateCrc32(0, text);
}

namespace {

std::string AddressDigits(const FtnAddress& a) {
  return PadLeftZero(5, Word2Str(a.zone)) + PadLeftZero(5, Word2Str(a.net)) +
         PadLeftZero(5, Word2Str(a.node)) + PadLeftZero(5, Word2Str(a.point));
}

}  // namespace

uint32_t DupeBase_FtnKeyOf(std::string_view fromUser, const FtnAddress& fromAddr,
                           std::string_view toUser, const FtnAddress& toAddr,
                           std::string_view subj, std::string_view date) {
  std::string text = PadRight(35, fromUser) + AddressDigits(fromAddr) + PadRight(35, toUser) +
                     AddressDigits(toAddr) + PadRight(71, subj) + PadRight(19, date);
  text = PadRight(255, text);
  return UpdateCrc32(0xFFFFFFFFu, text);
}

uint32_t DupeBase_RfcKeyOf(std::string_view messageId) {
  return UpdateCrc32(0xFFFFFFFFu, PadRight(255, messageId));
}

}  // namespace crv
