// DATABASE ("Pack databases"): new area, user and subscription bases without deleted records,
// duplicate areas resolved, areas sorted by FTN name, every subscription chain rebuilt from the
// users' side; then the member base, config.tdb and the duplicate base are packed too. All new
// files are written beside the live ones and put in place together by one restartable swap; the
// previous files stay as the .OLD backups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dbswap.h"
#include "foundation/records.h"
#include "ui/textwindow.h"

namespace crv {

// True when the databases were packed; false when the pack was aborted or failed (the old
// databases then stay in use).
bool PackDatabases(bool fromCommandLine);

// Part / total in percent, to the nearest whole number, halves away from zero; 0 for total 0.
int CalcPercent(int64_t part, int64_t total);

// File names of the pack in the system directory.
inline constexpr char kNewAreaBaseName[] = "areabase.$$$";
inline constexpr char kNewUserBaseName[] = "userbase.$$$";
inline constexpr char kNewSubscrBaseName[] = "subscrip.$$$";
inline constexpr char kNewListUserName[] = "tmplist.tdb";
inline constexpr char kNewDupeBaseName[] = "DUPEBASE.$$$";
inline constexpr char kNewConfigName[] = "config.$$$";

// The progress window of the pack and its status marks; drawn only while the desktop is shown.
enum class StepMark : uint8_t { Running, Done, Failed, Skipped };
class PackWindow {
 public:
  PackWindow();
  ~PackWindow();
  void Mark(int row, StepMark mark);
  void Text(int row, const std::string& text);
  // Reads waiting keys; true when one was Esc.
  bool EscPressed();
  // From the menu: the key line " Done, press any key to continue..." and a key.
  void WaitDone();

 private:
  bool shown_ = false;
  TextWindow win_;
};

// Window rows of the steps.
enum PackRows : int {
  RowDupes = 3, RowReadAreas, RowRemove, RowSort, RowNewAreas, RowNewUsers, RowBuildList, RowStore,
  RowSubscribe, RowListUsers, RowConfig, RowDupeBase,
};

// What the steps of one pack share.
struct PackRun {
  std::string dir;
  PackWindow* window = nullptr;
  uint16_t oldAreaCount = 0;
  uint16_t newAreaCount = 0;
  std::vector<uint8_t> dupeDeleted;   // per old area: removed as a duplicate
  std::vector<uint16_t> keptFor;      // per old area removed as a duplicate: the area kept
  std::vector<uint16_t> index;        // [k-1]: the old number of new area k
  std::vector<std::string> keys;      // per old area: its sort key
  std::vector<uint16_t> oldToNew;     // per old area: its new number or NILRecordNr
  int8_t newAreaSlot = 0, newUserSlot = 0, newSubscrSlot = 0;
  uint32_t newUserCount = 0, newSubscrCount = 0;
  uint32_t dupesFound = 0, dupesSolved = 0;
  bool newAreaBaseDamaged = false;   // a write to the new area base failed after it was complete
  std::vector<SwapFileNames> swap;    // the files the swap puts in place
};

// The steps (true when they failed, as the pack counts them).
bool CheckDuplicateAreas(PackRun& run);
uint16_t ChooseDuplicateToDelete(PackRun& run, uint16_t current, uint16_t other);
bool ReadOldAreaBase(PackRun& run);
void RemoveDeletedAreas(PackRun& run);
uint8_t SortAreaBase(PackRun& run);  // 0 sorted, 1 aborted, 2 nothing to do
bool CreateNewAreaBase(PackRun& run);
bool CreateNewUserBase(PackRun& run);
uint16_t OldToNewAreaNr(const PackRun& run, uint16_t oldNr);
// Appends User to the chain of new area AreaNr; Tails keeps the last record of every chain.
bool AddUserToAreaChain(PackRun& run, std::vector<uint16_t>& tails, uint16_t areaNr, uint16_t userNr);
// The later steps write their new file and add it to the swap; true when they succeeded.
bool PackListUserBase(PackRun& run);
bool PackConfigFile(PackRun& run);
uint8_t PackDupeBase(PackRun& run);  // 0 failed, 1 packed, 2 skipped
// The number of plausible records at the start of an oversized area base.
uint16_t RepairOversizedAreaBase();

// The areas of one user as ranges of consecutive new area numbers, kept ordered and merged.
class AreaRanges {
 public:
  void Clear() { ranges_.clear(); }
  void AddAreaToRanges(uint16_t areaNr);
  std::vector<uint16_t> Areas() const;
  size_t Count() const;

 private:
  struct Range {
    uint16_t Lo, Hi;
  };
  std::vector<Range> ranges_;
};

// "Item/Total (P%)" of the looping steps.
std::string PackProgressText(int64_t item, int64_t total);

// A statistics line: Label + "deleted " N " out of " M " records: " P "%" (N and M padded to 5).
std::string PackStatsLine(const std::string& label, int64_t deleted, int64_t total);

}  // namespace crv
