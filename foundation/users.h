// Users and links: the FTN address index, look-ups by address and system name, and the
// subscription chains that tie areas and users together.
//
// A subscription is kept twice: the area's record number in the user's chain (UserRecord
// FirstSubscr) and the user's record number in the area's chain (AreaRecord FirstSubscr). Each
// chain is a list of SubscrRecords of five entries. Every walk is bounded by the record count; a
// link outside 1..count, to its own record, or past that bound ends it with the integrity error.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

inline constexpr const char* kDatabaseIntegrityError =
    "Detected database integrity error!! Run CRVUTIL DATABASE";

// The caller's cursor over a chain.
struct SubscrIterator {
  bool Found = false;
  uint16_t CurrentRec = NILRecordNr;  // the chain record in hand
  SubscrRecord Record;                // its copy
  uint8_t EntryIndex = 0;             // 1..5, 0 before the first
  uint16_t Result = NILRecordNr;      // the number found
  uint32_t RecordsRead = 0;           // bound of the walk
};

// The FTN address index of the user base (non-deleted FTN users); users added after it was built
// are not in it.
void ReadUserBaseIndexTable();
void JunkUserBaseIndexTable();
bool UserBaseIndexLoaded();
// Lowest user whose address equals all four parts, else NILRecordNr.
uint16_t GetUserRecNrByFtnAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);
// An FTN user with the address, or with its other point form (4D point of one of our node AKAs
// and its point-net form). RecNr is the first match, NILRecordNr when none.
bool FindUserByFtnAddress(const FtnAddress& address, uint16_t& recNr);
// A non-deleted UUCP, SMTP, SOUP or INET user whose system name equals Name (case ignored, Name
// cut to 10); RecNr unchanged when none is found.
bool FindUserByRfcName(std::string_view name, uint16_t& recNr);

void InitSubscrRecord(SubscrRecord& subscr);

// A user's chain gives area numbers (1..area count); an area's chain gives user numbers.
bool FindFirstSubscrArea(uint16_t firstSubscr, SubscrIterator& it);
bool FindNextSubscrArea(SubscrIterator& it);
bool FindFirstSubscrUser(uint16_t firstSubscr, SubscrIterator& it);
bool FindNextSubscrUser(SubscrIterator& it);

// Non-empty entries of a chain.
uint16_t CountUserAreas(uint16_t firstSubscr);
uint16_t CountAreaUsers(uint16_t firstSubscr);
bool IsAreaInUserSubscr(uint16_t firstSubscr, uint16_t areaNr);
bool IsUserInAreaSubscr(uint16_t firstSubscr, uint16_t userNr);

// Puts the number into the first empty entry of the chain, or a new record appended to
// subscrip.tdb; true when it was found there first. The caller writes the changed User or Area
// back (the chain head may have changed). A damaged chain gets nothing added.
bool AddAreaToUserSubscr(UserRecord& user, uint16_t areaNr);
bool AddUserToAreaSubscr(AreaRecord& area, uint16_t userNr);
// Empties the first entry holding the number; false when removed, true when not found.
bool RemoveAreaFromUserSubscr(const UserRecord& user, uint16_t areaNr);
bool RemoveUserFromAreaSubscr(const AreaRecord& area, uint16_t userNr);

// Links area and user on both sides and writes both records; true when either side already had
// the other. Nothing happens for NILRecordNr.
bool ConnectAreaToUser(uint16_t areaRecNr, uint16_t userRecNr);

// 4 for netmail, local and e-mail areas; for echo areas bit 1 (a message base, or an FTN or BBS
// link subscribed) and bit 2 (a UUCP, BAG or SOUP link subscribed).
uint8_t GetAreaLinkSides(uint16_t areaRecNr);

}  // namespace crv
