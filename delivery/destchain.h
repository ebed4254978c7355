// The destination chain of the current message: the DestRecord entries headed by Msg.FirstDest
// and the 35 area slots Msg.AreaRecNrs. The readers, filters, routing and the list server add
// entries here; central delivery (delivery/deliver.h) serves and removes them. Names and
// addresses are cut to 50 characters when stored.
//
// The DestRecord layout, DestTypes and GwTypes are part of the message (foundation/message.h),
// since the message store frees the chain and saves it with the message.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/message.h"
#include "foundation/records.h"

namespace crv {

inline constexpr size_t kDestTextMax = 50;

// The current input link of the Internet readers (NILRecordNr when none) and its record; the
// newsgroup checks test it, delivery sets it from the message's sender link.
extern uint16_t SourceUserRecNr;
extern UserRecord SourceUser;

// Links the entry at the end of the chain.
void AppendDestRecord(DestRecord* dest);

// A destRFCRaw entry for an e-mail address as received: "@@" and blanks are refused (a blank
// with a comment in brackets is cut off), over-long addresses and duplicates of the same
// recipient kind are dropped.
void Address_AddRFCRaw(const std::string& address, uint8_t recipientKind, bool fromFilter, uint8_t gwType);
// Completes every incomplete destRFCRaw entry (no "@", no "!") whose local part equals the local
// part of HeaderAddress (ignoring case). False while an incomplete entry is left unmatched.
bool CompleteRecipientFromHeaders(const std::string& headerAddress);
// True when a destRFCRaw or destRFC entry came straight from a recipient (gwtNothing).
bool HasDirectRfcDest();
// Every destRFCRaw entry becomes destRFC; an address without "@" or "!" gets the first system
// domain appended.
void AddFirstSystemDomain();

// The Newsgroups header of a received article into the area slots (with auto-creation,
// subscription and permission checks and the cross-post limit), then AddEcho when a slot has a
// local base.
void AddNewsgroupAreas();

// The single distribution entries (at most one of each per message).
void AddNewsDest();
void AddEcho();

// destFTN entry (recipient kind To).
void AddFtnDest(const std::string& name, const FtnAddress& address, bool fromFilter, uint8_t gwType);
// destRemoteGW entry: an e-mail address reached through another gateway's FTN address.
void AddRemoteGwDest(const std::string& name, const FtnAddress& address, const std::string& rfcAddress,
                     bool fromFilter, uint8_t gwType);
// A single-area entry (destNewsArea, destEchoArea or destNetArea).
void AddAreaDest(uint8_t kind, uint16_t areaRecNr, bool fromFilter);

// Puts an area into the lowest free slot unless it is there already.
void Address_AddAreaToAreaRecNrsList(uint16_t areaRecNr);
// An area named by a filter: through the slots and the distribution entries, or as single area
// entries.
void AddFilterAreaToSlots(const std::string& areaName, bool fromFilter);
void AddFilterAreaDests(const std::string& areaName, bool fromFilter);
// The area a filter names and its link sides; false (after a level 2 line) when it does not
// exist or cannot take the message.
bool FindFilterArea(const std::string& areaName, uint16_t& recNr, uint8_t& sides);
// The configured administrator as a destination (netmail or e-mail by "Address type").
void AddAdminDest();

void ClearAreaRecNrs();
void FreeRejectedNewsgroups();

// The NEWSFILTER check of a new newsgroup name (true: the name may be created; Argument receives
// the rule's argument text). The rule look-ups put their routine here; until then no name passes.
using NewsFilterCheck = bool (*)(const std::string& name, std::string& argument);
void SetNewsFilterCheck(NewsFilterCheck check);

}  // namespace crv
