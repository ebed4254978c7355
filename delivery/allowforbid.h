// Who may use the gateway from the FTN side: the ALLOW-FIDO and FORBID-FIDO address patterns of
// route.tdb, each optionally for one sender name. The most specific match of each list decides;
// an exact forbid always refuses, an exact allow always admits, a tie refuses, no match admits.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/ptrlist.h"

namespace crv {

inline constexpr uint16_t kPatternAny = 65535;  // "*" in a part of an address pattern

struct AddressPatternRecord {
  uint8_t Disabled = 0;  // entries from route.tdb are never disabled
  FtnAddress Pattern;    // zone, net, node, point; kPatternAny for "*"
  std::string Name;      // 50, upper case; empty: any sender name
};

extern OwnedPtrList<AddressPatternRecord> AllowFidoList;
extern OwnedPtrList<AddressPatternRecord> ForbidFidoList;

void AddrLists_Init();
void FreeAllowForbidLists();

// The whole statement line, keyword included.
void AddAllowFidoPattern(const std::string& line);
void AddForbidFidoPattern(const std::string& line);
// One entry from "address [name]"; false (no entry) for an empty address word.
bool ParseFtnAddressPatternItem(const std::string& text, AddressPatternRecord& entry);

// The best match level 0..5 of the list for the sender (Name upper case); Reason receives the
// refusal text for the address.
uint8_t MatchAddressPatternList(const FtnAddress& address, const std::string& name,
                                OwnedPtrList<AddressPatternRecord>& list, std::string& reason);
// Whether the FTN sender may pass the gateway; Reason is the refusal text when not.
bool IsFtnGatewayAllowed(const FtnAddress& address, const std::string& name, std::string& reason);

}  // namespace crv
