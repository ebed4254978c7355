// Origin and tear lines of local echomail, the gateway's own tear line, and the tests whether an
// address is one of our AKAs, with completion and point/fakenet conversion of addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

// Unit start: the start-up tear line, the MSGID serial, a clean kludge state.
void FtnMsg_Init();

// The tear line of this run: "---", and unless "Empty tear-line" is set
// " Carvelink/2+ v2.92.6 (32bit)". Called at the start of every run.
void SetTearLine();
const std::string& TearLine();

// " * Origin: " + the text (trimmed, cut to fit) + " (z:n/f[.p])"; at most 79 characters.
std::string MakeOriginLine(std::string_view originText, const FtnAddress& address);
// Completes local echomail after parsing: our tear line when none went to the footer, an origin
// line for the area when none was seen.
void AddTearAndOrigin(const AreaRecord& area);

// True when Address is one of our AKAs (or the fakenet form of a point AKA); sets
// MatchedAkaIndex (0 after a miss).
bool IsOurAka(const FtnAddress& address);
uint8_t MatchedAkaIndex();
// True when Address is at one of our node AKAs (any point) or a node of one of our point nets.
bool IsOurNodeOrPointNet(const FtnAddress& address);
// A zero zone is taken from Default, and only then a zero net and a zero node.
void CompleteFtnAddress(const FtnAddress& defaultAddress, FtnAddress& address);
// Fakenet form to point form and back, for the points of our node AKAs; false (and the zero
// address) when Address is neither.
bool ConvertPointAddress(const FtnAddress& address, FtnAddress& result);

}  // namespace crv
