/*
 * Packs the databases as a fixed chain of steps that share one PackRun. The duplicate check marks
 * areas to drop, reading collects the old numbers and sort keys of the rest, and removing and
 * sorting turn the position in that list into the new area number. Writing the new area base then
 * fills the old-to-new map that OldToNewAreaNr answers from, so the steps cannot change places.
 * Live files are replaced only by the swap at the end, after every new file is flushed; a failure
 * or Esc in the earlier steps leads to the new files being deleted instead.
 */
#include "maintenance/dbpack.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/filetools.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "maintenance/utilmain.h"
#include "platform/memory.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {

namespace {

constexpr uint8_t kPalStepMark = 20;
constexpr uint8_t kOrphanGroup = 126;  // Z1

// One label for each window row from RowDupes to RowDupeBase, in the order of PackRows. The
// constructor prints entry i on row 3 + i, so a new step needs its label and its enum value at the
// same place.
const char* const kStepLabels[] = {
    "[ ] Check for duplicate areas", "[ ] Read old areabase data", "[ ] Remove deleted areas",
    "[ ] Sort areabase", "[ ] Create new areabase", "[ ] Create new userbase",
    "     [ ] Build subscription list", "     [ ] Store user's subscriptions",
    "     [ ] Subscribe user to areas", "[ ] Pack List User database", "[ ] Pack Config database",
    "[ ] Pack Dupe database",
};

// A number padded with blanks on the right to Width (never cut).
std::string PadNumber(int64_t n, size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Items 1, 26, 51, ...
bool EveryTwentyFifth(uint32_t item) { return item % 25 == 1; }

// The form in which names are compared: trailing blanks and letter case make no difference, so
// "Area1 " and "AREA1" count as the same name.
std::string UpperPadded(const std::string& name) { return PadRight(60, UpCaseStr(TrimRight(name))); }

// Hashes the same padded form that the name tables store, so equal names are certain to get equal
// CRCs and a differing CRC rules a pair out cheaply.
uint32_t NameCrc(const std::string& name) {
  const std::string padded = UpperPadded(name);
  return UpdateCrc32(0xFFFFFFFFu, padded);
}

std::string AreaName(const AreaRecord& a) { return TrimRight(a.AreaName_F); }

bool HasSubscribers(const AreaRecord& a) { return a.FirstSubscr != NILRecordNr; }

// The area kept for a duplicate that was removed (following a kept area that was removed in
// its turn).
uint16_t ResolveKept(const PackRun& run, uint16_t nr) {
  // If area 2 was removed for 5 and 5 later for 9, this walks 2, 5, 9 and returns 9. The guard
  // limits the walk to the size of the table, so it ends even if the links formed a ring.
  for (size_t guard = 0; guard < run.keptFor.size() && nr < run.dupeDeleted.size() && run.dupeDeleted[nr];
       ++guard)
    nr = run.keptFor[nr];
  return nr;
}

// The duplicate tables of one check.
struct DupeTables {
  // All four tables are indexed by the old record number, with entry 0 unused. A CRC of 0 marks an
  // area that takes no part in the comparison: no such name, deleted, unreadable or already
  // removed as a duplicate.
  std::vector<uint32_t> ftn, rfc;
  std::vector<std::string> ftnName, rfcName;
};

// Removal is only noted in memory; the old record is left as it is and ReadOldAreaBase later
// leaves it out. Clearing both CRCs keeps the area from being matched again under either name.
void DeleteDuplicateArea(PackRun& run, DupeTables& t, uint16_t r, uint16_t kept) {
  if (r == NILRecordNr) return;
  ++run.dupesSolved;
  t.ftn[r] = t.rfc[r] = 0;
  run.dupeDeleted[r] = 1;
  run.keptFor[r] = kept;
  AreaRecord a;
  ReadAreaRecord(r, a);
  WriteLog(4, "Deleted duplicate area " + AreaName(a) + " (record " + std::to_string(r) + ")");
}

// The keys hold one string per old area and only the sort needs them. The shrink after the clear
// asks for the memory back before the larger steps run. Calling it twice does no harm.
void FreeAreaIndex(PackRun& run) {
  run.keys.clear();
  run.keys.shrink_to_fit();
}

// The result is ignored because a missing file is the normal case here.
void RemoveFile(const std::string& path) { (void)::unlink(path.c_str()); }

// Runs before a pack, to clear leftovers, and after an aborted one. The names are appended
// directly, so dir has to end with a path separator.
void RemoveNewFiles(const std::string& dir) {
  for (const char* name : {kNewAreaBaseName, kNewUserBaseName, kNewSubscrBaseName, kNewListUserName,
                           kNewDupeBaseName, kNewConfigName})
    RemoveFile(dir + name);
}

// Slot 0 stands for "not open", which is what CloseNewBases tests. On failure the slot is
// therefore put back to 0, whatever the create call left in it.
bool CreateNewBase(const std::string& path, const char* head, uint16_t size, int8_t& slot) {
  if (CreateTdbFile(path, head, slot) != kTdbOpened) {
    WriteLogIoError(static_cast<uint8_t>(TdbIoResult()), "Cannot create " + path);
    slot = 0;
    return false;
  }
  // The new base must know its record size before the first record is written through this slot.
  SetTdbRecordSize(slot, size);
  return true;
}

// Zeroing each slot makes a second call do nothing. PackDatabases relies on that: it closes the
// bases before the swap and calls this again on the common way out.
void CloseNewBases(PackRun& run) {
  for (int8_t* slot : {&run.newAreaSlot, &run.newUserSlot, &run.newSubscrSlot}) {
    if (*slot != 0) CloseTdbFile(*slot);
    *slot = 0;
  }
}

}  // namespace

// 1 of 8 is 12.5 and gives 13; 12 of 3000 is 0.4 and gives 0, so a small count can show as 0%.
int CalcPercent(int64_t part, int64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::llround(static_cast<double>(part) * 100.0 / static_cast<double>(total)));
}

std::string PackProgressText(int64_t item, int64_t total) {
  return std::to_string(item) + "/" + std::to_string(total) + " (" + std::to_string(CalcPercent(item, total)) + "%)";
}

std::string PackStatsLine(const std::string& label, int64_t deleted, int64_t total) {
  return label + "deleted " + PadNumber(deleted, 5) + " out of " + PadNumber(total, 5) +
         " records: " + std::to_string(CalcPercent(deleted, total)) + "%";
}

// Whether the desktop is shown is read once and kept, so the destructor undoes exactly what was
// set up here even if the desktop state changes in between.
PackWindow::PackWindow() : shown_(DesktopShown()) {
  if (!shown_) return;
  PushKeyLine();
  ShowKeyLine(" ^Esc Abort");
  win_.Open(5, 2, 70, 14, DefaultShadow);
  win_.Frame(kFrameSingle, 5, 2, 70, 14);
  win_.WriteAt(7, 2, " Pack Databases progress ");
  for (int i = 0; i < 12; ++i) win_.WriteAt(7, 3 + i, kStepLabels[i]);
  // The running mark has a palette entry of its own: the window's attribute with the top bit set.
  SetPaletteEntry(kPalStepMark, static_cast<uint8_t>(PaletteAttribute(kPalWindow) | 0x80));
}

PackWindow::~PackWindow() {
  if (!shown_) return;
  win_.Close();
  PopKeyLine();
}

void PackWindow::Mark(int row, StepMark mark) {
  if (!shown_) return;
  // Labels start in column 7, so the blank between the brackets is column 8. The three sub-steps
  // are indented by five more, which puts theirs in column 13.
  const int col = row >= RowBuildList && row <= RowSubscribe ? 13 : 8;
  switch (mark) {
    case StepMark::Running: win_.WriteColorAt(col, row, kPalStepMark, "\xFE"); break;
    case StepMark::Done: win_.WriteColorAt(col, row, kPalMessage, "*"); break;
    case StepMark::Failed: win_.WriteColorAt(col, row, kPalError, "X"); break;
    case StepMark::Skipped: win_.WriteColorAt(col, row, kPalText, "-"); break;
  }
}

void PackWindow::Text(int row, const std::string& text) {
  // Padding to 29 characters overwrites columns 45 to 73, so a shorter text leaves nothing of a
  // longer one before it.
  if (shown_) win_.WriteColorAt(45, row, kPalText, PadRight(29, text));
}

// Works without the window too, so Esc can also stop a pack that runs with no desktop.
bool PackWindow::EscPressed() {
  // Other keys are read and ignored; what follows an Esc stays for the next prompt.
  while (KeyPressed()) {
    ReadKey();
    if (KeyCode == kKeyEsc) return true;
  }
  return false;
}

void PackWindow::WaitDone() {
  if (!shown_) return;
  ShowKeyLine(" Done, press any key to continue...");
  WaitKey();
}

// Used when the area count reads 65535. Walks the records from the first one and stops at the
// first failed read or after ten implausible records in a row; a shorter run of bad records does
// not end the search.
uint16_t RepairOversizedAreaBase() {
  std::unique_ptr<MessageBox> box;
  if (DesktopShown()) box = std::make_unique<MessageBox>("Oversized AreaBase; searching real record count", kPalMessage, false);
  uint8_t buf[kAreaRecordSize];
  uint16_t counted = 0;
  int implausible = 0;
  // The limit of 65534 keeps the result below 65535, the value that started the repair. The wider
  // loop variable leaves room to step past the limit.
  for (uint32_t r = 1; r <= 65534 && implausible < 10; ++r) {
    if (!ReadTdbRecord(AreaBaseSlot(), r, buf)) break;
    // Tests raw bytes, before any decoding: three bytes that may only be 0 or 1, and three that
    // may not exceed 60. The latter stand 61 bytes apart, the room that a length byte and 60
    // characters take.
    const bool plausible = buf[0] <= 1 && buf[217] <= 1 && buf[218] <= 1 && buf[2] <= 60 &&
                           buf[63] <= 60 && buf[124] <= 60;
    if (plausible) {
      ++counted;
      implausible = 0;
    } else {
      ++implausible;
    }
  }
  return counted;
}

// Returns the record number of the area to drop, or NILRecordNr when the choice is left to the
// user or a record cannot be read. Nothing is changed here; the caller does the marking.
uint16_t ChooseDuplicateToDelete(PackRun& run, uint16_t current, uint16_t other) {
  (void)run;
  AreaRecord a, b;
  if (!ReadAreaRecord(current, a) || !ReadAreaRecord(other, b)) return NILRecordNr;
  const bool sameType = a.MsgBaseType == b.MsgBaseType;
  if (!HasSubscribers(a) && !HasSubscribers(b)) {
    // With no subscribers on either side nobody loses anything, so the later area goes if the
    // types match. If they differ, a pass-through area gives way to the other one.
    if (sameType || b.MsgBaseType == BasePassThrough) return other;
    if (a.MsgBaseType == BasePassThrough) return current;
  } else if (sameType) {
    // The one without subscribers goes; with subscribers on both sides the other's move to the
    // current one (the rebuild maps the removed area's number to the kept one).
    if (!HasSubscribers(b)) return other;
    if (!HasSubscribers(a)) return current;
    return other;
  }
  // Reached only when the message base types differ and no rule above decided. The names are
  // compared again just to tell the log which of them clash.
  const bool ftnEqual = UpperPadded(a.AreaName_F) == UpperPadded(b.AreaName_F);
  const bool rfcEqual = UpperPadded(a.AreaName_U) == UpperPadded(b.AreaName_U);
  WriteLog(2, "Duplicate area: " + AreaName(a) +
                  (ftnEqual && rfcEqual ? " (FTN and RFC)" : rfcEqual ? " (RFC)" : " (FTN)"));
  return NILRecordNr;
}

// Compares every area with those after it, first by FTN name and then by RFC name. Returns true
// only for Esc; duplicates that stay unsolved do not stop the pack.
bool CheckDuplicateAreas(PackRun& run) {
  const uint32_t n = run.oldAreaCount;
  // Too little memory only skips the check. Since false is returned and dupeDeleted is still all
  // zero, the pack goes on with every duplicate kept.
  if (platform::LargestFreeBlock() < 4 * static_cast<int64_t>(n)) {
    WriteLog(1, "Not enough memory to perform dupe check");
    return false;
  }
  DupeTables t;
  t.ftn.assign(n + 1, 0);
  t.rfc.assign(n + 1, 0);
  t.ftnName.assign(n + 1, std::string());
  t.rfcName.assign(n + 1, std::string());
  for (uint32_t i = 1; i <= n; ++i) {
    if (EveryTwentyFifth(i)) {
      run.window->Text(RowDupes, "Reading " + PackProgressText(i, n));
      GiveTimeSlice();
      if (run.window->EscPressed()) return true;
    }
    AreaRecord a;
    if (!ReadAreaRecord(static_cast<uint16_t>(i), a) || a.Deleted != 0) continue;
    // An empty name is no name: areas without an RFC name are no duplicates of each other.
    if (!TrimRight(a.AreaName_F).empty()) {
      t.ftnName[i] = UpperPadded(a.AreaName_F);
      t.ftn[i] = NameCrc(a.AreaName_F);
    }
    if (!TrimRight(a.AreaName_U).empty()) {
      t.rfcName[i] = UpperPadded(a.AreaName_U);
      t.rfc[i] = NameCrc(a.AreaName_U);
    }
  }
  // Pairs that could not be decided. Two areas that share both names meet again in the RFC pass,
  // and this keeps them from being counted and logged twice.
  std::set<std::pair<uint32_t, uint32_t>> unresolved;
  for (uint32_t i = 1; i <= n; ++i) {
    if (EveryTwentyFifth(i)) {
      run.window->Text(RowDupes, "Checking " + PackProgressText(i, n));
      GiveTimeSlice();
      if (run.window->EscPressed()) return true;
    }
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<uint32_t>& table = pass == 0 ? t.ftn : t.rfc;
      const std::vector<std::string>& names = pass == 0 ? t.ftnName : t.rfcName;
      if (table[i] == 0) continue;
      for (uint32_t j = i + 1; j <= n && table[i] != 0; ++j) {
        // Equal CRCs only make a candidate; the names decide.
        if (table[j] != table[i] || names[j] != names[i]) continue;
        if (unresolved.count({i, j}) != 0) continue;
        ++run.dupesFound;
        const uint16_t r = ChooseDuplicateToDelete(run, static_cast<uint16_t>(i), static_cast<uint16_t>(j));
        if (r == NILRecordNr) {
          unresolved.insert({i, j});
          break;
        }
        // The survivor is the other one of the pair: with i = 2 and j = 5, removing 5 records 2 as
        // kept, and removing 2 records 5.
        DeleteDuplicateArea(run, t, r, static_cast<uint16_t>(r == j ? i : j));
        // Once area i itself is gone it has nothing left to compare. If j went, i still stands and
        // may have further duplicates.
        if (r != j) break;
      }
    }
  }
  std::string summary;
  if (run.dupesFound == 0) {
    summary = "No dupes found";
  } else if (run.dupesFound == run.dupesSolved) {
    summary = std::to_string(run.dupesFound) + " dupes solved";
  } else {
    summary = std::to_string(run.dupesFound) + " dupes; " + std::to_string(run.dupesSolved) + " solved";
  }
  run.window->Text(RowDupes, summary);
  if (run.dupesFound != 0) {
    WriteLog(4, summary);
    if (run.dupesFound != run.dupesSolved) WriteLogCont("NOTE: Please examine and solve other dupes manually!");
  }
  return false;
}

// Adds one index entry per old record, with NILRecordNr for those to drop, and stores the FTN name
// as sort key for the others. It appends to the index, which must be empty at the start.
bool ReadOldAreaBase(PackRun& run) {
  run.keys.assign(run.oldAreaCount + 1u, std::string());
  std::vector<uint16_t> live;
  for (uint32_t r = 1; r <= run.oldAreaCount; ++r) {
    if (EveryTwentyFifth(r)) {
      run.window->Text(RowReadAreas, PackProgressText(r, run.oldAreaCount));
      GiveTimeSlice();
    }
    if (run.window->EscPressed()) return true;
    AreaRecord a;
    // An unreadable record fails the step, because going on would silently leave that area out of
    // the new base.
    if (!ReadAreaRecord(static_cast<uint16_t>(r), a)) return true;
    if (a.Deleted != 0 || run.dupeDeleted[r]) {
      run.index.push_back(NILRecordNr);
      continue;
    }
    run.index.push_back(static_cast<uint16_t>(r));
    run.keys[r] = a.AreaName_F;
  }
  run.window->Text(RowReadAreas, std::to_string(run.oldAreaCount) + " records, " +
                                     std::to_string(platform::FreeMemory() / 1024) + "Kb free");
  return false;
}

void RemoveDeletedAreas(PackRun& run) {
  // Closes the gaps without changing the order: with record 2 of 4 dropped, the index goes from 1,
  // NIL, 3, 4 to 1, 3, 4 and the new count is 3. Later steps take newAreaCount from here.
  run.index.erase(std::remove(run.index.begin(), run.index.end(), NILRecordNr), run.index.end());
  run.newAreaCount = static_cast<uint16_t>(run.index.size());
  run.window->Text(RowRemove, "Deleted " + std::to_string(run.oldAreaCount - run.newAreaCount) +
                                  ", keeping " + std::to_string(run.newAreaCount));
}

// Moves only the old numbers in the index; the records themselves are read in that order by
// CreateNewAreaBase. Keys are compared byte by byte, so letter case matters here, unlike in the
// duplicate check.
uint8_t SortAreaBase(PackRun& run) {
  if (run.index.empty()) {
    run.window->Text(RowSort, "No work");
    return 2;
  }
  auto keyOf = [&run](uint16_t nr) -> const std::string& { return run.keys[nr]; };
  // The test is strict, so two equal neighbours count as unsorted and lead to a sort that leaves
  // them as they are.
  bool sorted = true;
  for (size_t k = 1; k < run.index.size() && sorted; ++k)
    sorted = keyOf(run.index[k - 1]) < keyOf(run.index[k]);
  if (sorted) {
    run.window->Text(RowSort, "Already sorted");
    return 2;
  }
  // The sort cannot be interrupted, so Esc is looked for just before and just after it.
  if (run.window->EscPressed()) return 1;
  // Equal names keep their old order.
  std::stable_sort(run.index.begin(), run.index.end(),
                   [&keyOf](uint16_t a, uint16_t b) { return keyOf(a) < keyOf(b); });
  if (run.window->EscPressed()) return 1;
  run.window->Text(RowSort, PackProgressText(run.newAreaCount, run.newAreaCount));
  return 0;
}

// Writes new record k from the old record index[k - 1] and notes the pair in oldToNew. Old areas
// that were deleted keep NILRecordNr there.
bool CreateNewAreaBase(PackRun& run) {
  run.oldToNew.assign(run.oldAreaCount + 1u, NILRecordNr);
  for (uint32_t k = 1; k <= run.newAreaCount; ++k) {
    if (EveryTwentyFifth(k)) {
      run.window->Text(RowNewAreas, std::to_string(CalcPercent(k, run.newAreaCount)) + "%");
      GiveTimeSlice();
      if (run.window->EscPressed()) return true;
    }
    const uint16_t old = run.index[k - 1];
    AreaRecord a;
    if (!ReadAreaRecord(old, a)) return true;
    // The old chain head points into the old subscription base. The chains are built anew later,
    // so each area starts with an empty one.
    a.FirstSubscr = NILRecordNr;
    if (IsGroupSetEmpty(a.Groups)) {
      WriteLog(1, "Putting orphan area in group Z1: " + AreaName(a));
      AddToGroupSet(a.Groups, kOrphanGroup);
    }
    uint8_t buf[kAreaRecordSize];
    EncodeAreaRecord(a, buf);
    if (!WriteTdbRecord(run.newAreaSlot, k, buf)) {
      WriteLogIoError(static_cast<uint8_t>(TdbIoResult()), "Error writing " + run.dir + kNewAreaBaseName);
      return true;
    }
    // With an index of 3, 1 and area 2 removed in favour of 3, this gives 3 to 1 and 1 to 2. The
    // loop below then sends 2 to 1 as well; it has to come second, since the kept area's new
    // number must be known first.
    run.oldToNew[old] = static_cast<uint16_t>(k);
  }
  // A removed duplicate's subscribers move to the area that was kept.
  for (uint32_t r = 1; r <= run.oldAreaCount; ++r)
    if (run.dupeDeleted[r]) run.oldToNew[r] = run.oldToNew[ResolveKept(run, static_cast<uint16_t>(r))];
  run.window->Text(RowNewAreas, "100%");
  return false;
}

uint16_t OldToNewAreaNr(const PackRun& run, uint16_t oldNr) {
  // Old links may hold any number, so those outside the old base give NILRecordNr instead of
  // reading past the map. The size test also covers a map that is not built yet.
  if (oldNr < 1 || oldNr > run.oldAreaCount || oldNr >= run.oldToNew.size()) return NILRecordNr;
  return run.oldToNew[oldNr];
}

bool PackDatabases(bool fromCommandLine) {
  PackRun run;
  run.dir = TrimRight(SysCfg.SystemPath);
  WriteLog(6, "Pack Databases started");
  // What an unfinished pack left is removed first.
  RemoveNewFiles(run.dir);

  PackWindow window;
  run.window = &window;
  // The chain stops at the first base that cannot be created. Those already open are closed and
  // deleted on the way out.
  bool failed = !CreateNewBase(run.dir + kNewAreaBaseName, kAreaBaseHead, kAreaRecordSize, run.newAreaSlot) ||
                !CreateNewBase(run.dir + kNewUserBaseName, kUserBaseHead, kUserRecordSize, run.newUserSlot) ||
                !CreateNewBase(run.dir + kNewSubscrBaseName, kSubscrBaseHead, kSubscrRecordSize,
                               run.newSubscrSlot);
  const uint32_t oldUsers = GetUserCount(), oldSubscr = GetSubscrCount();
  if (!failed) {
    run.oldAreaCount = GetAreaCount();
    if (run.oldAreaCount == 65535) run.oldAreaCount = RepairOversizedAreaBase();
    // Sized only after a repair may have lowered the count, because these tables are indexed by
    // old area numbers from 1 to oldAreaCount.
    run.dupeDeleted.assign(run.oldAreaCount + 1u, 0);
    run.keptFor.assign(run.oldAreaCount + 1u, NILRecordNr);

    struct Step {
      int row;
      bool (*run)(PackRun&);
    };
    const Step steps[] = {
        {RowDupes, CheckDuplicateAreas},
        {RowReadAreas, ReadOldAreaBase},
        {RowRemove, [](PackRun& r) { RemoveDeletedAreas(r); return false; }},
        {RowSort, [](PackRun& r) {
           if (NoSort) return false;
           // Only 1, the abort, is a failure; 2 means that nothing needed sorting and the step
           // counts as done.
           return SortAreaBase(r) == 1;
         }},
        {RowNewAreas, CreateNewAreaBase},
        {RowNewUsers, CreateNewUserBase},
    };
    for (const Step& s : steps) {
      window.Mark(s.row, StepMark::Running);
      failed = s.run(run);
      if (s.row == RowSort) FreeAreaIndex(run);
      if (failed) {
        window.Mark(s.row, StepMark::Failed);
        break;
      }
      if (s.row == RowSort && NoSort) {
        window.Mark(s.row, StepMark::Skipped);
        window.Text(s.row, "Skipping on request");
      } else {
        window.Mark(s.row, StepMark::Done);
      }
    }
  }
  // Needed for a pack that stopped before the sort step, where the keys were not released in the
  // loop.
  FreeAreaIndex(run);

  // From here two results are kept apart: ok decides whether the swap takes place, while
  // laterFailed only makes the command report failure although the main bases are put in place.
  bool ok = !failed;
  bool laterFailed = false;  // the bases were packed, a later file was not
  if (ok) {
    WriteLog(6, "Putting new databases in place");
    WriteLogCont(PackStatsLine("        AreaBase: ", run.oldAreaCount - run.newAreaCount, run.oldAreaCount));
    WriteLogCont(PackStatsLine("        UserBase: ", static_cast<int64_t>(oldUsers) - run.newUserCount, oldUsers));
    WriteLogCont(PackStatsLine("SubscriptionBase: ", static_cast<int64_t>(oldSubscr) - run.newSubscrCount,
                               oldSubscr));
    run.swap.push_back({kNewAreaBaseName, kAreaBaseName, "AREABASE.OLD"});
    run.swap.push_back({kNewUserBaseName, kUserBaseName, "USERBASE.OLD"});
    run.swap.push_back({kNewSubscrBaseName, kSubscrBaseName, "SUBSCRIP.OLD"});

    // The other three files join the swap when their pack succeeded; after a failure the later
    // rows are skipped and the live file stays.
    window.Mark(RowListUsers, StepMark::Running);
    bool later = PackListUserBase(run);
    window.Mark(RowListUsers, later ? StepMark::Done : StepMark::Failed);
    if (later) {
      window.Mark(RowConfig, StepMark::Running);
      later = PackConfigFile(run);
      window.Mark(RowConfig, later ? StepMark::Done : StepMark::Failed);
      if (later) window.Text(RowConfig, "100%");
    } else {
      window.Mark(RowConfig, StepMark::Skipped);
    }
    if (later) {
      window.Mark(RowDupeBase, StepMark::Running);
      // Result 2 means skipped and is no failure; only 0 sets laterFailed.
      const uint8_t dupes = PackDupeBase(run);
      window.Mark(RowDupeBase, dupes == 1 ? StepMark::Done : dupes == 2 ? StepMark::Skipped : StepMark::Failed);
      laterFailed = dupes == 0;
    } else {
      laterFailed = true;
      window.Mark(RowDupeBase, StepMark::Skipped);
    }
    // The new bases are closed before they are flushed and renamed by path.
    CloseNewBases(run);

    // This flag can be raised after the area step has already passed, so it is tested once more
    // before anything is replaced.
    if (run.newAreaBaseDamaged) ok = false;
    // Every new file is complete on the disk before the swap begins.
    for (const SwapFileNames& f : run.swap) {
      if (!FlushFileToDisk(run.dir + f.NewName)) {
        WriteLogIoError(5, "Error flushing " + run.dir + f.NewName);
        ok = false;
      }
    }
    std::string error;
    // The state is noted before closing, so that the duplicate base is opened again only if it was
    // open when the swap began.
    const bool reopenDupes = DupeBase_IsOpen();
    DupeBase_Close();
    if (ok && !SwapInFiles(run.dir, run.swap, error)) {
      WriteLog(1, error);
      ok = false;
    }
    // Done whether or not the swap took place, so that the program goes on with the files that are
    // now in the directory.
    CloseDatabases();
    if (!OpenDatabases()) {
      WriteLog(1, "Cannot open the databases again");
      ok = false;
    }
    if (reopenDupes) DupeBase_Open(DupeBaseUser::Utility);
  }
  CloseNewBases(run);
  if (!ok) {
    RemoveNewFiles(run.dir);
    WriteLog(4, "Pack Databases aborted");
  } else {
    WriteLog(6, "Pack Databases finished");
  }
  CloseLogFile();
  if (!fromCommandLine) window.WaitDone();
  // A file that could not be packed makes the command end as failed.
  return ok && !laterFailed;
}

}  // namespace crv
