// Address and name translation between the two sides: FTN senders become RFC addresses (with a
// UUCP path and an organization for news), RFC addresses and display names become FTN user names,
// and FTN addresses become the host names (p, f, n and z parts) under the system's domains.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ftnaddress.h"

namespace crv {

// Routines of higher layers the translation asks; delivery installs them. An empty entry answers
// "no" (no AKA of ours, no node of the gateway, no rule) and an empty news domain stands for the
// first system domain.
struct AddressActions {
  bool (*IsOurAka)(const FtnAddress& address) = nullptr;
  // A node AKA of ours or one of its points (also the point-net form).
  bool (*IsGatewayNodeOrPoint)(const FtnAddress& address) = nullptr;
  // A MAP-RFC rule for the FTN sender: true with the mapped RFC address.
  bool (*FindMapRfcForFtn)(const std::string& ftnName, const FtnAddress& address, std::string& rfcAddress) = nullptr;
  std::string (*NewsDomain)() = nullptr;
};
void SetAddressActions(const AddressActions& actions);
const AddressActions& GetAddressActions();

// The character a code 128..255 of an FTN name becomes on a 7-bit transport.
char TransliterateFtnChar(uint8_t c);

// "p3.f5.n280.z2" (or, with "Small addresses", only the parts that differ from the gateway AKA)
// followed by Suffix; empty (and no suffix) when nothing differs.
std::string FtnAddressToDomainParts(const FtnAddress& a, std::string_view suffix);
// The local part an FTN name gives: cut at "(", blanks to the name separator when UseSeparator
// is set, 8-bit characters transliterated on a 7-bit transport, and every character an atom may
// not hold turned into the separator.
std::string FtnNameToRfcLocalPart(std::string_view name, bool useSeparator);
// The FTN user name of an address header line (display name, comment or local part); NameLength
// is the length of the header name with its colon, 0 for a bare address text.
std::string RfcAddressToFtnName(const std::string& line, size_t nameLength);
std::string RfcLocalPartToFtnName(const std::string& localPart);
// The current message's FTN sender (FromUser_F at FromAddr_F) in RFC form.
void TranslateFtnSenderToRfc(std::string& address, std::string& uucpPath, std::string& organization);
void TranslateFtnToRfcAddress(const std::string& ftnName, const FtnAddress& ftnAddress, std::string& address);

// The value of a header line: after the first colon and any blanks or TABs after it.
std::string HeaderLineValue(std::string_view line);
// Text written inside an RFC comment: "(", ")" and "\" escaped with a backslash.
std::string RfcCommentText(std::string_view text);

}  // namespace crv
