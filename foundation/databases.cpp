// Opening, creating and locking the five databases, and their numbered records.
#include "foundation/databases.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "foundation/areaindex.h"
#include "foundation/dbswap.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"
#include "ui/desktop.h"

namespace crv {

GroupSet WritableGroups;
GroupSet AllGroupsSet;

namespace {

DbProgram g_program = DbProgram::Gateway;
int8_t g_areaSlot = 0;
int8_t g_subscrSlot = 0;
int8_t g_userSlot = 0;
int8_t g_groupSlot = 0;
int8_t g_listUserSlot = 0;

constexpr uint32_t kExplodedAreaCount = 65535;

// While the record files are held (a packet being tossed) decoded area and user records are kept
// by number: a message reads the same few again and again. A copy is used only while the file's
// stamp is unchanged: any write of a record of the file (WriteAreaRecord, WriteUserRecord or any
// other), a cut, a new open and the end of the hold drop them all.
template <typename Record>
class DecodedRecords {
 public:
  // The copy of record RecNr, or nullptr.
  const Record* Find(int8_t slot, uint16_t recNr) {
    if (!Current(slot)) return nullptr;
    auto it = records_.find(recNr);
    return it == records_.end() ? nullptr : &it->second;
  }
  void Keep(int8_t slot, uint16_t recNr, const Record& record) {
    if (!Current(slot)) return;
    // A bound on what a hold keeps: a very large base starts afresh now and then.
    if (records_.size() >= kMostKept) records_.clear();
    records_.insert_or_assign(recNr, record);
  }

 private:
  static constexpr size_t kMostKept = 512;
  // True when copies may be used and kept; drops those of an earlier stamp.
  bool Current(int8_t slot) {
    const uint64_t stamp = slot != 0 ? TdbHeldRecordsStamp(slot) : 0;
    if (stamp != stamp_ || slot != slot_) {
      records_.clear();
      stamp_ = stamp;
      slot_ = slot;
    }
    return stamp != 0;
  }
  int8_t slot_ = 0;
  uint64_t stamp_ = 0;
  std::unordered_map<uint16_t, Record> records_;
};

DecodedRecords<AreaRecord> g_areaRecords;
DecodedRecords<UserRecord> g_userRecords;

struct DatabaseFile {
  const char* name;
  const char* head;
  uint16_t recordSize;
  int8_t* slot;
  bool cacheable;
};

const DatabaseFile kDatabases[] = {
    {kAreaBaseName, kAreaBaseHead, kAreaRecordSize, &g_areaSlot, true},
    {kSubscrBaseName, kSubscrBaseHead, kSubscrRecordSize, &g_subscrSlot, true},
    {kUserBaseName, kUserBaseHead, kUserRecordSize, &g_userSlot, true},
    {kGroupDescrBaseName, kGroupDescrBaseHead, kGroupDescrRecordSize, &g_groupSlot, false},
    {kListUserBaseName, kListUserBaseHead, kListUserRecordSize, &g_listUserSlot, true},
};

// Start-up messages go to the console, not to the log: the log may not be open yet.
void Console(std::string_view text) { ConsoleFailure(text); }

std::string SystemDir() { return TrimRight(SysCfg.SystemPath); }

uint16_t CountOf(int8_t slot) {
  if (slot == 0) return 0;
  int32_t n = GetTdbRecordCount(slot);
  return n > 65535 ? 65535 : static_cast<uint16_t>(n);
}

void InconsistencyError(uint8_t level, const char* code) {
  ReportDatabaseError(level, std::string("Program inconsistency error \"") + code + "\"");
}

// The checks after a database is open in its slot: the area base's lock and size, the head,
// and the gateway's cache.
bool CheckOpenedDatabase(const DatabaseFile& db, const std::string& path, bool allowCache) {
  int8_t slot = *db.slot;
  bool isAreaBase = db.slot == &g_areaSlot;
  if (isAreaBase) {
    if (!LockTdbFile(slot)) {
      Console("\r# Cannot lock AREABASE.TDB");
      CloseTdbFile(slot);
      *db.slot = 0;
      return false;
    }
    SetTdbRecordSize(slot, db.recordSize);
    if (IsTdbFileLocked(slot)) {
      Console("# Another process has locked the Carvelink Databases");
      return false;
    }
  } else {
    SetTdbRecordSize(slot, db.recordSize);
  }
  if (ReadTdbHeader(slot) != db.head) {
    Console("# Incompatible database type for " + path);
    return false;
  }
  // The utility opens an exploded area base to repair it.
  if (isAreaBase && g_program != DbProgram::Utility &&
      static_cast<uint32_t>(GetTdbRecordCount(slot)) >= kExplodedAreaCount) {
    Console("# Exploded area base detected. Please run CRVUTIL DATABASE at once!\a\a");
    return false;
  }
  if (allowCache && db.cacheable && g_program == DbProgram::Gateway && SysCfg.CacheTdbFiles != 0) {
    if (CacheTdbFile(slot)) WriteLog(4, std::string("Not enough memory to cache ") + db.name);
  }
  return true;
}

// A pack that was stopped while it put its new files in place is completed first, so that no
// program ever works on a mix of old and new databases.
bool FinishPendingSwap(const std::string& dir) {
  std::string error;
  if (CompletePendingSwap(dir, error)) return true;
  Console("# " + error);
  return false;
}

}  // namespace

void BuildWritableGroups() {
  for (auto& b : AllGroupsSet.bits) b = 0xFF;
  WritableGroups = AllGroupsSet;
  for (int g = 1; g <= kGroupCount; ++g) {
    GroupDescrRecord d;
    if (ReadGroupDescr(static_cast<uint8_t>(g), d) && d.ReadOnly != 0)
      RemoveFromGroupSet(WritableGroups, static_cast<uint8_t>(g));
  }
}

namespace {

std::string PadDescription(std::string_view text) { return PadRight(60, text); }

// A new or older grpdescr.tdb gets its 128 records; an old 26-group base keeps its last group as
// the old auto-created areas.
bool FillGroupDescriptions() {
  uint16_t count = CountOf(g_groupSlot);
  if (count >= kGroupCount) return true;
  bool ok = true;
  if (count == 26) {
    GroupDescrRecord d;
    if (ReadGroupDescr(26, d)) {
      d.Description = PadDescription("<old auto created areas>");
      ok = WriteGroupDescr(26, d) && ok;
    }
  }
  for (uint16_t n = static_cast<uint16_t>(count + 1); n <= kGroupCount; ++n) {
    GroupDescrRecord d;
    d.Description = PadDescription("<no description>");
    d.DefaultOriginAka = 1;
    d.ReadOnly = 0;
    ok = WriteGroupDescr(static_cast<uint8_t>(n), d) && ok;
  }
  GroupDescrRecord autoCreated;
  autoCreated.Description = PadDescription("Auto created areas");
  autoCreated.DefaultOriginAka = 1;
  autoCreated.ReadOnly = 0;
  return WriteGroupDescr(126, autoCreated) && ok;
}

}  // namespace

void SetDatabaseProgram(DbProgram program) { g_program = program; }
DbProgram GetDatabaseProgram() { return g_program; }

void ReportDatabaseError(uint8_t level, const std::string& text) {
  // The editor's user sees these in a message box; without a desktop they go to the log.
  if (g_program == DbProgram::Editor && DesktopShown()) {
    ShowError(level == 0 ? text + " ** PLEASE REPORT **" : text);
    return;
  }
  WriteLog(level, text);
}

void ShowDatabaseErrorBox(const std::string& text) {
  if (DesktopShown())
    ShowError(text);
  else
    WriteLog(1, text);
}

bool OpenDatabases() {
  std::string dir = SystemDir();
  if (!FinishPendingSwap(dir)) return false;
  for (const DatabaseFile& db : kDatabases) {
    std::string path = dir + db.name;
    if (OpenTdbFile(path, *db.slot) != kTdbOpened) {
      *db.slot = 0;
      Console("# Cannot open " + path);
      return false;
    }
    if (!CheckOpenedDatabase(db, path, true)) return false;
  }
  BuildWritableGroups();
  return true;
}

bool OpenOrCreateDatabases() {
  std::string dir = SystemDir();
  if (!FinishPendingSwap(dir)) return false;
  for (const DatabaseFile& db : kDatabases) {
    std::string path = dir + db.name;
    if (OpenTdbFile(path, *db.slot) != kTdbOpened && OpenTdbFile(db.name, *db.slot) != kTdbOpened) {
      // Only a file that is not there is created; CreateTdbFile never replaces one.
      if (CreateTdbFile(path, db.head, *db.slot) != kTdbOpened) {
        *db.slot = 0;
        Console("# Cannot open " + path);
        return false;
      }
    }
    if (!CheckOpenedDatabase(db, path, false)) return false;
  }
  if (!FillGroupDescriptions()) {
    Console("# Cannot write " + dir + kGroupDescrBaseName);
    return false;
  }
  BuildWritableGroups();
  return true;
}

void CloseDatabases() {
  for (int8_t* slot : {&g_subscrSlot, &g_userSlot, &g_groupSlot, &g_listUserSlot}) {
    if (*slot != 0) CloseTdbFile(*slot);
    *slot = 0;
  }
  if (g_areaSlot != 0) {
    UnlockTdbFile(g_areaSlot);
    CloseTdbFile(g_areaSlot);
    g_areaSlot = 0;
  }
}

int8_t AreaBaseSlot() { return g_areaSlot; }
int8_t SubscrBaseSlot() { return g_subscrSlot; }
int8_t UserBaseSlot() { return g_userSlot; }
int8_t GroupDescrBaseSlot() { return g_groupSlot; }
int8_t ListUserBaseSlot() { return g_listUserSlot; }

uint16_t GetAreaCount() { return CountOf(g_areaSlot); }
uint16_t GetUserCount() { return CountOf(g_userSlot); }
uint16_t GetSubscrCount() { return CountOf(g_subscrSlot); }
uint16_t GetListUserCount() { return CountOf(g_listUserSlot); }

AreaRecord EmptyAreaRecord() {
  AreaRecord a;
  a.Deleted = 1;
  a.FirstSubscr = NILRecordNr;
  return a;
}

bool ReadAreaRecord(uint16_t recNr, AreaRecord& area) {
  if (recNr == NILRecordNr) {
    InconsistencyError(1, "DRA");
    area = EmptyAreaRecord();
    return false;
  }
  if (const AreaRecord* kept = g_areaRecords.Find(g_areaSlot, recNr)) {
    area = *kept;
    return true;
  }
  uint8_t buf[kAreaRecordSize];
  if (g_areaSlot == 0 || !ReadTdbRecord(g_areaSlot, recNr, buf)) {
    WriteLog(1, "Error reading Area Base record (" + Word2Str(recNr) + ")");
    WriteLogCont("*** Please run CRVUTIL DATABASE");
    return false;
  }
  area = DecodeAreaRecord(buf);
  g_areaRecords.Keep(g_areaSlot, recNr, area);
  return true;
}

bool WriteAreaRecord(uint16_t recNr, const AreaRecord& area) {
  if (recNr == NILRecordNr) {
    InconsistencyError(0, "DWA");
    return false;
  }
  uint8_t buf[kAreaRecordSize];
  EncodeAreaRecord(area, buf);
  return g_areaSlot != 0 && WriteTdbRecord(g_areaSlot, recNr, buf);
}

uint16_t AppendAreaRecord(const AreaRecord& area) {
  uint32_t n = static_cast<uint32_t>(GetAreaCount()) + 1;
  if (n >= NILRecordNr) return NILRecordNr;
  return WriteAreaRecord(static_cast<uint16_t>(n), area) ? static_cast<uint16_t>(n) : NILRecordNr;
}

bool ReadUserRecord(uint16_t recNr, UserRecord& user) {
  if (recNr == NILRecordNr) InconsistencyError(0, "DRU");
  if (const UserRecord* kept = g_userRecords.Find(g_userSlot, recNr)) {
    user = *kept;
    return true;
  }
  uint8_t buf[kUserRecordSize];
  if (g_userSlot == 0 || !ReadTdbRecord(g_userSlot, recNr, buf)) return false;
  user = DecodeUserRecord(buf);
  g_userRecords.Keep(g_userSlot, recNr, user);
  return true;
}

bool WriteUserRecord(uint16_t recNr, const UserRecord& user) {
  if (recNr == NILRecordNr) {
    InconsistencyError(0, "DWU");
    return false;
  }
  uint8_t buf[kUserRecordSize];
  EncodeUserRecord(user, buf);
  return g_userSlot != 0 && WriteTdbRecord(g_userSlot, recNr, buf);
}

bool ReadSubscrRecord(uint16_t recNr, SubscrRecord& subscr) {
  if (recNr == NILRecordNr) InconsistencyError(0, "DRS");
  uint8_t buf[kSubscrRecordSize];
  if (g_subscrSlot == 0 || !ReadTdbRecord(g_subscrSlot, recNr, buf)) return false;
  subscr = DecodeSubscrRecord(buf);
  return true;
}

bool WriteSubscrRecord(uint16_t recNr, const SubscrRecord& subscr) {
  if (recNr == NILRecordNr) {
    InconsistencyError(0, "DWS");
    return false;
  }
  uint8_t buf[kSubscrRecordSize];
  EncodeSubscrRecord(subscr, buf);
  return g_subscrSlot != 0 && WriteTdbRecord(g_subscrSlot, recNr, buf);
}

bool ReadGroupDescr(uint8_t groupNr, GroupDescrRecord& descr) {
  if (groupNr < 1 || groupNr > kGroupCount) return false;
  uint8_t buf[kGroupDescrRecordSize];
  if (g_groupSlot == 0 || !ReadTdbRecord(g_groupSlot, groupNr, buf)) return false;
  descr = DecodeGroupDescrRecord(buf);
  return true;
}

bool WriteGroupDescr(uint8_t groupNr, const GroupDescrRecord& descr) {
  if (groupNr < 1 || groupNr > kGroupCount) return false;
  uint8_t buf[kGroupDescrRecordSize];
  EncodeGroupDescrRecord(descr, buf);
  return g_groupSlot != 0 && WriteTdbRecord(g_groupSlot, groupNr, buf);
}

bool ReadListUserRecord(uint16_t recNr, ListUserRecord& member) {
  uint8_t buf[kListUserRecordSize];
  if (g_listUserSlot == 0 || recNr == NILRecordNr || !ReadTdbRecord(g_listUserSlot, recNr, buf))
    return false;
  member = DecodeListUserRecord(buf);
  return true;
}

bool WriteListUserRecord(uint16_t recNr, const ListUserRecord& member) {
  uint8_t buf[kListUserRecordSize];
  EncodeListUserRecord(member, buf);
  return g_listUserSlot != 0 && recNr != NILRecordNr && WriteTdbRecord(g_listUserSlot, recNr, buf);
}

uint16_t AppendListUserRecord(const ListUserRecord& member) {
  uint32_t n = static_cast<uint32_t>(GetListUserCount()) + 1;
  if (n >= NILRecordNr) return NILRecordNr;
  return WriteListUserRecord(static_cast<uint16_t>(n), member) ? static_cast<uint16_t>(n)
                                                                : NILRecordNr;
}

void Databases_Init() {
  JunkAreaBaseIndexTable();
  JunkUserBaseIndexTable();
  g_areaSlot = g_subscrSlot = g_userSlot = g_groupSlot = g_listUserSlot = 0;
}

}  // namespace crv
