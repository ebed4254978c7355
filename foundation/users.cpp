// User address index, user look-ups and subscription chains.
#include "foundation/users.h"

#include <vector>

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"

namespace crv {

namespace {

struct IndexAddress {
  uint16_t zone = 0;  // 0: not an FTN user, never matches
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
};

// Set once the table is built and cleared by JunkUserBaseIndexTable. A user base without records
// also counts as loaded, which an empty vector alone could not show.
bool g_userIndexLoaded = false;
std::vector<IndexAddress> g_userIndex;  // entry n-1 for user record n

// The routing test program and the utility stay quiet about damaged chains of an area's
// subscribers; the user side is always reported.
void ChainError(bool areaSubscribers) {
  DbProgram p = GetDatabaseProgram();
  if (areaSubscribers && (p == DbProgram::RouteTest || p == DbProgram::Utility)) return;
  ReportDatabaseError(1, kDatabaseIntegrityError);
}

// Done means the end mark was reached, Stopped that the visitor returned true, Damaged that the
// walk broke off. AddToChain appends a record only after Done, since only then is the last record
// known.
enum class ChainEnd { Done, Stopped, Damaged };

// Calls Visit(recNr, record) for each record of the chain until it returns true. A link outside
// 1..count, a link to the record itself, or more records than the file holds is a damaged chain.
template <typename Visit>
ChainEnd VisitChain(uint16_t first, bool areaSubscribers, Visit&& visit) {
  uint16_t count = GetSubscrCount();
  uint32_t visited = 0;
  uint16_t rec = first;
  while (rec != NILRecordNr) {
    SubscrRecord s;
    // The range check comes before the read, so a bad number is never read. The visited bound
    // catches loops over several records: with 2 records linked 1, 2, 1 both are visited, then
    // visited is 2 and the third step is refused.
    if (rec == 0 || rec > count || visited >= count || !ReadSubscrRecord(rec, s)) {
      ChainError(areaSubscribers);
      return ChainEnd::Damaged;
    }
    ++visited;
    // The visitor runs before the self-link test, so the entries of a record that links to itself
    // are still seen, and a match in them stops the walk without an error report.
    if (visit(rec, s)) return ChainEnd::Stopped;
    if (s.Next == rec) {
      ChainError(areaSubscribers);
      return ChainEnd::Damaged;
    }
    rec = s.Next;
  }
  return ChainEnd::Done;
}

// Moves the cursor to the next usable entry, if need be in a later record. CurrentRec at
// NILRecordNr marks a finished walk, so further calls return false without a second report.
bool WalkNext(SubscrIterator& it, uint16_t limit, bool areaSubscribers) {
  it.Found = false;
  if (it.CurrentRec == NILRecordNr) return false;
  uint16_t count = GetSubscrCount();
  for (;;) {
    if (it.EntryIndex >= 5) {
      uint16_t next = it.Record.Next;
      if (next == NILRecordNr) {
        it.CurrentRec = NILRecordNr;
        return false;
      }
      // it.Record still holds the old record while its link is checked; the read in the last test
      // replaces it, so it has to come last.
      if (next == 0 || next > count || next == it.CurrentRec || it.RecordsRead >= count ||
          !ReadSubscrRecord(next, it.Record)) {
        ChainError(areaSubscribers);
        it.CurrentRec = NILRecordNr;
        return false;
      }
      ++it.RecordsRead;
      it.CurrentRec = next;
      it.EntryIndex = 1;
    } else {
      ++it.EntryIndex;
    }
    uint16_t entry = it.Record.Entry[it.EntryIndex - 1];
    // Numbers outside 1..limit are passed over and not treated as damage, so entries emptied by a
    // removal may lie anywhere in the chain.
    if (entry >= 1 && entry <= limit) {
      it.Result = entry;
      it.Found = true;
      return true;
    }
  }
}

bool WalkFirst(uint16_t first, SubscrIterator& it, uint16_t limit, bool areaSubscribers) {
  // The reset leaves CurrentRec at NILRecordNr, so after a failed start WalkNext also returns
  // false.
  it = SubscrIterator{};
  if (first == NILRecordNr) return false;
  if (first == 0 || first > GetSubscrCount() || !ReadSubscrRecord(first, it.Record)) {
    ChainError(areaSubscribers);
    return false;
  }
  it.RecordsRead = 1;
  it.CurrentRec = first;
  it.EntryIndex = 0;
  return WalkNext(it, limit, areaSubscribers);
}

// Adds Number to the chain starting at Head (Head set when the chain was empty).
bool AddToChain(uint16_t& head, uint16_t number, bool areaSubscribers) {
  SubscrRecord fresh;
  fresh.Entry[0] = number;
  // An empty chain gets its first record at the end of the file. head changes only when the write
  // succeeded. NILRecordNr cannot be a record number because it marks the end of a chain.
  if (head == NILRecordNr) {
    uint16_t newRec = static_cast<uint16_t>(GetSubscrCount() + 1);
    if (newRec != NILRecordNr && WriteSubscrRecord(newRec, fresh)) head = newRec;
    return false;
  }
  bool already = false;
  uint16_t lastRec = NILRecordNr;
  SubscrRecord last;
  // The walk ends at the number or at the first empty entry, whichever comes first; true is
  // returned only in the first case.
  ChainEnd end = VisitChain(head, areaSubscribers, [&](uint16_t rec, SubscrRecord& s) {
    for (uint16_t& e : s.Entry) {
      if (e == number) {
        already = true;
        return true;
      }
      if (e == NILRecordNr) {
        e = number;
        WriteSubscrRecord(rec, s);
        return true;
      }
    }
    lastRec = rec;
    // s belongs to the walk and is gone afterwards, so the last record is copied here to get its
    // link set below.
    last = s;
    return false;
  });
  if (end == ChainEnd::Done && lastRec != NILRecordNr) {
    // The new record is written before the link to it, so a failed append leaves no link to a
    // record that is not there.
    uint16_t newRec = static_cast<uint16_t>(GetSubscrCount() + 1);
    if (newRec != NILRecordNr && WriteSubscrRecord(newRec, fresh)) {
      last.Next = newRec;
      WriteSubscrRecord(lastRec, last);
    }
  }
  return already;
}

// The entry is emptied in place: no record leaves the chain and the head stays as it is, so the
// caller has nothing to write back. A failed write gives true, the same as a number not found.
bool RemoveFromChain(uint16_t head, uint16_t number, bool areaSubscribers) {
  bool removed = false;
  VisitChain(head, areaSubscribers, [&](uint16_t rec, SubscrRecord& s) {
    for (uint16_t& e : s.Entry) {
      if (e == number) {
        e = NILRecordNr;
        removed = WriteSubscrRecord(rec, s);
        return true;
      }
    }
    return false;
  });
  return !removed;
}

// Counts whatever is not empty, also numbers the iterator would skip as out of range. For a
// damaged chain the result covers the records read before the damage.
uint16_t CountChain(uint16_t head, bool areaSubscribers) {
  uint16_t n = 0;
  VisitChain(head, areaSubscribers, [&](uint16_t, SubscrRecord& s) {
    for (uint16_t e : s.Entry)
      if (e != NILRecordNr) ++n;
    return false;
  });
  return n;
}

bool ChainHolds(uint16_t head, uint16_t number, bool areaSubscribers) {
  // Empty entries hold NILRecordNr, so without this test a chain with a gap would seem to contain
  // it.
  if (number == NILRecordNr) return false;
  bool found = false;
  VisitChain(head, areaSubscribers, [&](uint16_t, SubscrRecord& s) {
    for (uint16_t e : s.Entry)
      if (e == number) found = true;
    return found;
  });
  return found;
}

// The zone test keeps a search for 0:0/0 from matching blank slots.
bool MatchesEntry(const IndexAddress& e, const FtnAddress& a) {
  return e.zone != 0 && e.zone == a.zone && e.net == a.net && e.node == a.node && e.point == a.point;
}

// The other form of a point of one of our node AKAs: zone:net/node.point <-> zone:pointnet/point.
bool OtherPointForm(const FtnAddress& a, FtnAddress& other) {
  // With AKA 2:5000/10 and point net 31000, 2:31000/5 becomes 2:5000/10.5 and the reverse. The
  // first AKA that fits decides; those without a zone or point net, or that are points themselves,
  // are passed over.
  for (size_t i = 0; i < kAkaCount; ++i) {
    const FtnAddress& aka = SysCfg.Aka[i];
    uint16_t pointNet = SysCfg.PointNet[i];
    if (aka.zone == 0 || aka.point != 0 || pointNet == 0 || a.zone != aka.zone) continue;
    if (a.net == pointNet && a.point == 0) {
      other = aka;
      other.point = a.node;
      return true;
    }
    if (a.net == aka.net && a.node == aka.node && a.point != 0) {
      other = aka;
      other.net = pointNet;
      other.node = a.point;
      other.point = 0;
      return true;
    }
  }
  return false;
}

}  // namespace

void ReadUserBaseIndexTable() {
  if (g_userIndexLoaded) {
    ShowDatabaseErrorBox("[ReadUserBaseIndexTable] Table is already in memory");
    return;
  }
  uint16_t count = GetUserCount();
  // Every record gets a slot, also the ones skipped below, so that position n-1 stays tied to
  // record n.
  g_userIndex.assign(count, IndexAddress{});
  for (uint16_t n = 1; n <= count; ++n) {
    UserRecord u;
    if (!ReadUserRecord(n, u) || u.Deleted != 0 || u.UserType != UserFtn) continue;
    const FtnAddress& a = u.Ftn.Address;
    g_userIndex[n - 1] = IndexAddress{a.zone, a.net, a.node, a.point};
  }
  g_userIndexLoaded = true;
}

// Needed before ReadUserBaseIndexTable can build the table afresh; until then address look-ups
// find nobody.
void JunkUserBaseIndexTable() {
  g_userIndex.clear();
  g_userIndex.shrink_to_fit();
  g_userIndexLoaded = false;
}

bool UserBaseIndexLoaded() { return g_userIndexLoaded; }

uint16_t GetUserRecNrByFtnAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  FtnAddress a;
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  for (size_t i = 0; i < g_userIndex.size(); ++i)
    if (MatchesEntry(g_userIndex[i], a)) return static_cast<uint16_t>(i + 1);
  return NILRecordNr;
}

bool FindUserByFtnAddress(const FtnAddress& address, uint16_t& recNr) {
  FtnAddress other;
  bool hasOther = OtherPointForm(address, other);
  // Both forms are tested slot by slot, so the lowest record number wins even if a later user has
  // the address exactly as given.
  for (size_t i = 0; i < g_userIndex.size(); ++i) {
    if (MatchesEntry(g_userIndex[i], address) || (hasOther && MatchesEntry(g_userIndex[i], other))) {
      recNr = static_cast<uint16_t>(i + 1);
      return true;
    }
  }
  recNr = NILRecordNr;
  return false;
}

// Reads the user file on each call and does not need the index. The cut turns "mailer-and-more"
// into "mailer-and", which does not equal a user named "mailer".
bool FindUserByRfcName(std::string_view name, uint16_t& recNr) {
  std::string_view wanted = name.substr(0, 10);
  uint16_t count = GetUserCount();
  for (uint16_t n = 1; n <= count; ++n) {
    UserRecord u;
    if (!ReadUserRecord(n, u) || u.Deleted != 0) continue;
    if (u.UserType != UserUucp && u.UserType != UserSmtp && u.UserType != UserSoup &&
        u.UserType != UserInet)
      continue;
    if (EqualNoCase(TrimRight(u.SystemName), wanted)) {
      recNr = n;
      return true;
    }
  }
  return false;
}

void InitSubscrRecord(SubscrRecord& subscr) {
  // A Next of 0 would be taken for damage, so the end has to be marked with NILRecordNr.
  subscr.Next = NILRecordNr;
  subscr.Entry.fill(NILRecordNr);
}

bool FindFirstSubscrArea(uint16_t firstSubscr, SubscrIterator& it) {
  return WalkFirst(firstSubscr, it, GetAreaCount(), false);
}
bool FindNextSubscrArea(SubscrIterator& it) { return WalkNext(it, GetAreaCount(), false); }
bool FindFirstSubscrUser(uint16_t firstSubscr, SubscrIterator& it) {
  return WalkFirst(firstSubscr, it, GetUserCount(), true);
}
bool FindNextSubscrUser(SubscrIterator& it) { return WalkNext(it, GetUserCount(), true); }

uint16_t CountUserAreas(uint16_t firstSubscr) { return CountChain(firstSubscr, false); }
uint16_t CountAreaUsers(uint16_t firstSubscr) { return CountChain(firstSubscr, true); }
bool IsAreaInUserSubscr(uint16_t firstSubscr, uint16_t areaNr) {
  return ChainHolds(firstSubscr, areaNr, false);
}
bool IsUserInAreaSubscr(uint16_t firstSubscr, uint16_t userNr) {
  return ChainHolds(firstSubscr, userNr, true);
}

bool AddAreaToUserSubscr(UserRecord& user, uint16_t areaNr) {
  return AddToChain(user.FirstSubscr, areaNr, false);
}
bool AddUserToAreaSubscr(AreaRecord& area, uint16_t userNr) {
  return AddToChain(area.FirstSubscr, userNr, true);
}
bool RemoveAreaFromUserSubscr(const UserRecord& user, uint16_t areaNr) {
  return RemoveFromChain(user.FirstSubscr, areaNr, false);
}
bool RemoveUserFromAreaSubscr(const AreaRecord& area, uint16_t userNr) {
  return RemoveFromChain(area.FirstSubscr, userNr, true);
}

bool ConnectAreaToUser(uint16_t areaRecNr, uint16_t userRecNr) {
  if (areaRecNr == NILRecordNr || userRecNr == NILRecordNr) return false;
  AreaRecord area;
  UserRecord user;
  // Both records are read before anything is written, so a number that cannot be read leaves both
  // sides as they were.
  if (!ReadAreaRecord(areaRecNr, area) || !ReadUserRecord(userRecNr, user)) return false;
  bool areaHad = AddUserToAreaSubscr(area, userRecNr);
  WriteAreaRecord(areaRecNr, area);
  // The user side is completed even when the area side had the link, so a half-made link
  // (one side written before a crash) is repaired rather than left one-sided.
  bool userHad = AddAreaToUserSubscr(user, areaRecNr);
  WriteUserRecord(userRecNr, user);
  return areaHad || userHad;
}

uint8_t GetAreaLinkSides(uint16_t areaRecNr) {
  AreaRecord area;
  if (!ReadAreaRecord(areaRecNr, area)) return 0;
  if (area.AreaType != AreaEcho) return 4;
  // The area's own base counts as the FTN side, so one UUCP link makes such an area 1 | 2 = 3. At
  // 3 nothing more can be learned and the loop ends early.
  uint8_t sides = area.MsgBaseType != BasePassThrough ? 1 : 0;
  SubscrIterator it;
  for (bool ok = FindFirstSubscrUser(area.FirstSubscr, it); ok && sides != 3;
       ok = FindNextSubscrUser(it)) {
    UserRecord u;
    if (!ReadUserRecord(it.Result, u)) continue;
    switch (u.UserType) {
      case UserFtn:
      case UserBbs: sides |= 1; break;
      case UserUucp:
      case UserBag:
      case UserSoup: sides |= 2; break;
      default: break;
    }
  }
  return sides;
}

}  // namespace crv
