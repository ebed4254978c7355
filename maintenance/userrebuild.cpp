// The new user base and the whole subscription base, rebuilt from the users' side of every
// subscription: each user's old chain gives its areas (in new numbers), which become the user's
// new chain and put the user into the new chain of each of those areas.
#include <algorithm>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/ftnaddress.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/tdb.h"
#include "maintenance/dbpack.h"
#include "platform/memory.h"

namespace crv {

namespace {

// Threshold checked once at the start of CreateNewUserBase; nothing is allocated with this size.
constexpr int64_t kRangeTableBytes = 40000;

// The user as the broken-chain lines name it; empty for kinds without a line.
std::string UserLogName(const UserRecord& u) {
  switch (u.UserType) {
    case UserFtn: return "(FIDO) " + FtnAddressToText(u.Ftn.Address) + " / " + TrimRight(u.Ftn.SysOp);
    case UserUucp: return "(UUCP) " + TrimRight(u.SystemName);
    case UserBag: return "(BAG) " + TrimRight(u.SystemName);
    case UserSmtp: return "(SMTP) " + TrimRight(u.SystemName);
    case UserPop3: return "(POP3) " + TrimRight(u.Pop3.SingleRecipient);
    default: return std::string();
  }
}

// Adds a record at the end of the new subscription base. NILRecordNr marks the end of a chain, so
// the highest number handed out is NILRecordNr - 1. Both the count and nr change only after the
// write succeeded, so a failed append leaves run.newSubscrCount matching what was written.
bool AppendSubscr(PackRun& run, const SubscrRecord& rec, uint16_t& nr) {
  if (run.newSubscrCount + 1 >= NILRecordNr) {
    WriteLog(1, "Subscription base full: more than " + std::to_string(NILRecordNr - 1) + " records");
    return false;
  }
  uint8_t buf[kSubscrRecordSize];
  EncodeSubscrRecord(rec, buf);
  const uint32_t next = run.newSubscrCount + 1;
  if (!WriteTdbRecord(run.newSubscrSlot, next, buf)) {
    WriteLogIoError(static_cast<uint8_t>(TdbIoResult()), "Error writing " + run.dir + kNewSubscrBaseName);
    return false;
  }
  run.newSubscrCount = next;
  nr = static_cast<uint16_t>(next);
  return true;
}

// Leaves rec untouched when the read fails, so callers must check the result before using it.
bool ReadNewSubscr(PackRun& run, uint16_t nr, SubscrRecord& rec) {
  uint8_t buf[kSubscrRecordSize];
  if (!ReadTdbRecord(run.newSubscrSlot, nr, buf)) return false;
  rec = DecodeSubscrRecord(buf);
  return true;
}

// Overwrites a record that AppendSubscr has already numbered; the record count stays as it is. It
// serves to set Next or fill a free entry later on.
bool WriteNewSubscr(PackRun& run, uint16_t nr, const SubscrRecord& rec) {
  uint8_t buf[kSubscrRecordSize];
  EncodeSubscrRecord(rec, buf);
  return WriteTdbRecord(run.newSubscrSlot, nr, buf);
}

// Looks for User in the old area chains and collects the areas it is found in.
void RecoverUserSubscriptions(PackRun& run, uint16_t user, AreaRanges& ranges) {
  WriteLog(4, "Starting recover attempt by scanning areas");
  const uint32_t count = GetSubscrCount();
  // Holds the number of the area whose walk last met each record. Marking with r rather than a
  // flag means the table needs no clearing between areas. Records count from 1, hence the extra
  // element.
  std::vector<uint32_t> seen(count + 1u, 0);
  for (uint32_t r = 1; r <= run.oldAreaCount; ++r) {
    AreaRecord a;
    if (!ReadAreaRecord(static_cast<uint16_t>(r), a)) continue;
    uint16_t nr = a.FirstSubscr;
    while (nr != NILRecordNr) {
      SubscrRecord s;
      // The range test comes first because it guards the index into seen. A record already marked
      // with this r means the chain runs in a circle.
      if (nr > count || seen[nr] == r || !ReadSubscrRecord(nr, s) || s.Next == nr) {
        WriteLog(1, "More integrity errors; stopping");
        return;
      }
      seen[nr] = r;
      if (std::find(s.Entry.begin(), s.Entry.end(), user) != s.Entry.end()) {
        ranges.AddAreaToRanges(OldToNewAreaNr(run, static_cast<uint16_t>(r)));
        // One hit settles this area, so the rest of its chain is not read; the outer loop goes on
        // with the next area.
        break;
      }
      nr = s.Next;
    }
  }
  WriteLog(4, "Finished recovery scan");
}

}  // namespace

// Keeps ranges_ sorted, free of overlaps and with a gap between neighbours, which the binary
// search depends on. NILRecordNr, as found in unused entries, is ignored, and a number already
// covered changes nothing.
void AreaRanges::AddAreaToRanges(uint16_t n) {
  if (n == NILRecordNr) return;
  // Finds the first range that ends at or after n. With 3-5 and 7-9 stored, n = 6 finds 7-9; it
  // touches both neighbours, so the first becomes 3-9 and the second is erased.
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), n,
                             [](const Range& r, uint16_t v) { return r.Hi < v; });
  if (it != ranges_.end() && it->Lo <= n) return;  // inside a range
  // The sums with 1 are done in int, so they cannot wrap round at the top of the 16-bit range.
  const bool joinsNext = it != ranges_.end() && it->Lo == n + 1;
  const bool joinsPrev = it != ranges_.begin() && (it - 1)->Hi + 1 == n;
  if (joinsPrev && joinsNext) {
    (it - 1)->Hi = it->Hi;
    ranges_.erase(it);
  } else if (joinsPrev) {
    (it - 1)->Hi = n;
  } else if (joinsNext) {
    it->Lo = n;
  } else {
    ranges_.insert(it, Range{n, n});
  }
}

// Lists the numbers in ascending order without duplicates. The 32-bit counter lets the loop end
// even if Hi were the largest 16-bit value.
std::vector<uint16_t> AreaRanges::Areas() const {
  std::vector<uint16_t> out;
  for (const Range& r : ranges_)
    for (uint32_t a = r.Lo; a <= r.Hi; ++a) out.push_back(static_cast<uint16_t>(a));
  return out;
}

// Both ends belong to a range, so 3-5 counts as 5 - 3 + 1 = 3.
size_t AreaRanges::Count() const {
  size_t n = 0;
  for (const Range& r : ranges_) n += static_cast<size_t>(r.Hi - r.Lo) + 1;
  return n;
}

// Adds one user to the end of an area's new chain. tails holds the last record of each area's
// chain, indexed by new area number, with NILRecordNr for an empty chain, so no chain has to be
// walked from its start. False means that a read, a write or an append failed.
bool AddUserToAreaChain(PackRun& run, std::vector<uint16_t>& tails, uint16_t areaNr, uint16_t userNr) {
  uint16_t& tail = tails[areaNr];
  SubscrRecord added;
  added.Entry[0] = userNr;
  uint16_t nr = NILRecordNr;
  if (tail == NILRecordNr) {
    // The area's first record becomes its chain.
    uint8_t buf[kAreaRecordSize];
    if (!ReadTdbRecord(run.newAreaSlot, areaNr, buf)) return false;
    AreaRecord area = DecodeAreaRecord(buf);
    // The record is appended before the area record points to it, so a failed append leaves the
    // area's FirstSubscr as it was.
    if (!AppendSubscr(run, added, nr)) return false;
    area.FirstSubscr = nr;
    EncodeAreaRecord(area, buf);
    if (!WriteTdbRecord(run.newAreaSlot, areaNr, buf)) return false;
    tail = nr;
    return true;
  }
  SubscrRecord last;
  if (!ReadNewSubscr(run, tail, last)) return false;
  for (uint16_t& e : last.Entry) {
    // Only the tail record is searched for the user. That is enough because CreateNewUserBase adds
    // one user at a time and passes each area once.
    if (e == userNr) return true;
    if (e == NILRecordNr) {
      e = userNr;
      return WriteNewSubscr(run, tail, last);
    }
  }
  // The tail is full. The new record is written first, then linked from the old tail, and only
  // then becomes the tail; a sixth user of an area takes this path.
  if (!AppendSubscr(run, added, nr)) return false;
  last.Next = nr;
  if (!WriteNewSubscr(run, tail, last)) return false;
  tail = nr;
  return true;
}

// The result is true when the work has to stop, by an error or by Esc, and false when all users
// were done. Each user passes through three steps: collect the areas, store the user's chain, then
// join the area chains.
bool CreateNewUserBase(PackRun& run) {
  if (platform::LargestFreeBlock() < kRangeTableBytes) {
    WriteLog(1, "Not enough memory (" + std::to_string(kRangeTableBytes) + ") to continue." +
                    " Mem=" + std::to_string(platform::FreeMemory()) +
                    ", Max=" + std::to_string(platform::LargestFreeBlock()));
    WriteLogCont("Please report to the authors free up more base memory");
    return true;
  }
  PackWindow& w = *run.window;
  const uint32_t userCount = GetUserCount();
  const uint32_t subscrCount = GetSubscrCount();
  std::vector<uint16_t> tails(run.newAreaCount + 1u, NILRecordNr);
  std::vector<uint32_t> seen(subscrCount + 1u, 0);  // user number of the walk that met a record
  AreaRanges ranges;
  for (uint32_t u = 1; u <= userCount; ++u) {
    GiveTimeSlice();
    w.Text(RowNewUsers, PackProgressText(u, userCount));
    if (w.EscPressed()) return true;
    UserRecord user;
    if (!ReadUserRecord(static_cast<uint16_t>(u), user)) {
      WriteLog(1, "Error reading User Base record (" + std::to_string(u) + ")");
      return true;
    }
    for (int row : {RowBuildList, RowStore, RowSubscribe}) w.Text(row, "");
    // newUserCount is not raised for a deleted user, so with users 1, 2 and 3 and user 2 deleted,
    // old user 3 becomes new user 2.
    if (user.Deleted != 0) continue;  // the users after it move up

    const uint16_t oldStart = user.FirstSubscr;
    // The old chain start means nothing in the new base. The record is first written with an empty
    // chain, which stays correct for a user without areas.
    user.FirstSubscr = NILRecordNr;
    const uint32_t newNr = run.newUserCount + 1;
    uint8_t ubuf[kUserRecordSize];
    EncodeUserRecord(user, ubuf);
    if (!WriteTdbRecord(run.newUserSlot, newNr, ubuf)) {
      WriteLogIoError(static_cast<uint8_t>(TdbIoResult()), "Error writing " + run.dir + kNewUserBaseName);
      return true;
    }
    run.newUserCount = newNr;

    // Build subscription list. The walk ends at the chain's end; a record met twice (a record
    // linking to itself or a longer cycle) or one that cannot be read is a broken chain.
    w.Mark(RowBuildList, StepMark::Running);
    ranges.Clear();
    for (uint16_t nr = oldStart; nr != NILRecordNr;) {
      SubscrRecord s;
      if (nr > subscrCount || seen[nr] == u || !ReadSubscrRecord(nr, s) || s.Next == nr) {
        // A record that links to itself can still be readable, so its areas are taken before the
        // scan of the old area chains adds more. A record met earlier in this walk has already
        // given its areas.
        if (nr <= subscrCount && seen[nr] != u && ReadSubscrRecord(nr, s))
          for (uint16_t e : s.Entry) ranges.AddAreaToRanges(OldToNewAreaNr(run, e));
        WriteLog(2, "Subscribed areas chain is broken for following user");
        const std::string name = UserLogName(user);
        if (!name.empty()) WriteLogCont(name);
        // Recovery needs the old number u, not newNr. Whatever it adds to ranges is stored and
        // subscribed below like the areas of an intact chain.
        RecoverUserSubscriptions(run, static_cast<uint16_t>(u), ranges);
        WriteLog(1, "Please check user's subscribed areas manually");
        break;
      }
      seen[nr] = u;
      for (uint16_t e : s.Entry) ranges.AddAreaToRanges(OldToNewAreaNr(run, e));
      w.Text(RowBuildList, std::to_string(ranges.Count()) + " areas");
      if (w.EscPressed()) return true;
      nr = s.Next;
    }
    w.Mark(RowBuildList, StepMark::Done);

    // Store user's subscriptions: five areas to a record, the records one after the other.
    w.Mark(RowStore, StepMark::Running);
    const std::vector<uint16_t> areas = ranges.Areas();
    uint16_t prev = NILRecordNr;
    SubscrRecord prevRec;
    // Twelve areas give three records with 5, 5 and 2 entries; entries left over keep the default
    // value of SubscrRecord.
    for (size_t i = 0; i < areas.size(); i += 5) {
      SubscrRecord rec;
      for (size_t k = 0; k < 5 && i + k < areas.size(); ++k) rec.Entry[k] = areas[i + k];
      uint16_t nr = NILRecordNr;
      if (!AppendSubscr(run, rec, nr)) return true;
      // The first record's number is known only now, so the user record is written a second time.
      if (prev == NILRecordNr) {
        user.FirstSubscr = nr;
        EncodeUserRecord(user, ubuf);
        if (!WriteTdbRecord(run.newUserSlot, newNr, ubuf)) return true;
      } else {
        // A record's successor is unknown when it is appended. prevRec keeps its content, so it
        // can be rewritten with Next set without reading it back.
        prevRec.Next = nr;
        if (!WriteNewSubscr(run, prev, prevRec)) return true;
      }
      prev = nr;
      prevRec = rec;
      // The minimum keeps the last step at 100%: with 7 areas the second record gives min(10, 7)
      // of 7.
      w.Text(RowStore, std::to_string(CalcPercent(std::min(i + 5, areas.size()), areas.size())) + "%");
      if (w.EscPressed()) return true;
    }
    w.Mark(RowStore, StepMark::Done);

    // Subscribe user to areas.
    w.Mark(RowSubscribe, StepMark::Running);
    // Area chains must hold the new user number. Their records go into the same base as the user
    // chains, after this user's own records.
    for (size_t i = 0; i < areas.size(); ++i) {
      if (!AddUserToAreaChain(run, tails, areas[i], static_cast<uint16_t>(newNr))) {
        WriteLogIoError(static_cast<uint8_t>(TdbIoResult()), "Error writing " + run.dir + kNewSubscrBaseName);
        return true;
      }
      w.Text(RowSubscribe, PackProgressText(static_cast<int64_t>(i + 1), static_cast<int64_t>(areas.size())));
      if (w.EscPressed()) return true;
    }
    w.Mark(RowSubscribe, StepMark::Done);
  }
  return false;
}

}  // namespace crv
