// FTN addresses: zone:net/node.point@domain, and the choice of the best own AKA.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace crv
