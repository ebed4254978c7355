// FTN addresses: zone:net/node.point@domain, and the choice of the best own AKA.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace crv {

struct FtnAddress {
  uint16_t zone = 0;   // 0 = not given
  uint16_t net = 0;    // 0 = not given
  uint16_t node = 0;
  uint16_t point = 0;  // 0 = the node itself
  std::string domain;  // at most 25 characters; empty = none
};

inline constexpr size_t kFtnAddressSize = 34;

// The 34-byte form every record that holds an address uses.
inline void PutFtnAddress(uint8_t* p, const FtnAddress& a) {
  PutU16(p, a.zone);
  PutU16(p + 2, a.net);
  PutU16(p + 4, a.node);
  PutU16(p + 6, a.point);
  PutPStr(p + 8, 25, a.domain);
}
inline FtnAddress GetFtnAddress(const uint8_t* p) {
  FtnAddress a;
  a.zone = GetU16(p);
  a.net = GetU16(p + 2);
  a.node = GetU16(p + 4);
  a.point = GetU16(p + 6);
  a.domain = GetPStr(p + 8, 25);
  return a;
}

// The domain of an address that must never get a domain printed or filled in.
inline constexpr std::string_view kNoDomainMarker = "\x01\x02\x03";

// zone:net/node.point@domain; a zero zone, net or point and an empty domain are left out (48 at most).
std::string FtnAddressToText(const FtnAddress& a);
// zone:net/node only.
std::string FtnAddressToText3D(const FtnAddress& a);
// Parses a text form. A part that is not a number, or does not fit 16 bits, gives 0; the result
// is false when such a part was met.
bool TextToFtnAddress(std::string_view text, FtnAddress& a);
// The canonical text form of an address typed into a field; false when Text is no address (or the
// empty address 0:0/0). The address fields of the full-screen programs check through it.
bool NormalizeFtnAddressText(std::string_view text, std::string& canonical);
// Zone, net, node and point equal; the domain is not compared.
bool SameFtnAddress(const FtnAddress& a, const FtnAddress& b);
// True for an address whose zone, net, node and point are all 0 (an unused AKA slot).
bool IsEmptyFtnAddress(const FtnAddress& a);

// The own AKA (1..100, from SysCfg) that fits Destination best; AKA 1 when none fits.
uint8_t FindBestAka(const FtnAddress& destination, FtnAddress& aka);
FtnAddress GetBestAka(const FtnAddress& destination);
void GetBestAka(const FtnAddress& destination, FtnAddress& aka);
uint8_t GetBestAkaIndex(const FtnAddress& destination);
// The domain of the first AKA in zone Zone; empty when none is.
std::string GetZoneDomain(uint16_t zone);

// "INTL <dest> <orig>" and "FMPT <n>" / "TOPT <n>" kludge texts.
void ParseIntlKludge(std::string_view text, FtnAddress& destination, FtnAddress& origin);
void ParsePointKludge(std::string_view text, uint16_t& point);

}  // namespace crv
