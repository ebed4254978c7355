// Area name index, group and AKA sets, group names.
#include "foundation/areaindex.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ui/desktop.h"

namespace crv {

namespace {

// Entry n-1 belongs to area record n. The upper-cased names confirm a checksum hit; an entry
// added during the run learns its names from its record on first use (the record may be
// appended only after its value was added).
struct IndexEntry {
  // Checksums of the upper-cased FTN and RFC names. 0 marks an entry that no lookup can find, as
  // for deleted areas and those in no group.
  uint32_t valueF = 0;
  uint32_t valueU = 0;
  // Also true with empty names for skipped and removed areas, which need no further reading.
  bool namesKnown = false;
  std::string nameF;
  std::string nameU;
};

constexpr uint16_t kIndexSpare = 40;

bool g_loaded = false;
std::vector<IndexEntry> g_index;
// Additions left before the table is rebuilt from the file: it starts at 40, so the 41st addition
// causes a rebuild.
uint16_t g_spare = 0;

bool CheckLoaded(const char* who) {
  if (g_loaded) return true;
  ShowDatabaseErrorBox(std::string("[") + who + "] Index table not loaded into memory!");
  return false;
}

void LearnNames(uint16_t recNr, IndexEntry& e) {
  AreaRecord a;
  // When the record is not in the file yet or cannot be read, namesKnown stays false and the next
  // lookup that hits the checksum tries again.
  if (recNr <= GetAreaCount() && ReadAreaRecord(recNr, a)) {
    e.nameF = UpCaseStr(a.AreaName_F);
    e.nameU = UpCaseStr(a.AreaName_U);
    e.namesKnown = true;
  }
}

uint16_t FindByValue(uint32_t value, bool ftnSide) {
  if (value == 0) return NILRecordNr;
  // Compares checksums alone, so of two names with the same checksum the area with the lower
  // record number wins. FindByName is the lookup that tells them apart.
  for (size_t i = 0; i < g_index.size(); ++i) {
    if ((ftnSide ? g_index[i].valueF : g_index[i].valueU) == value)
      return static_cast<uint16_t>(i + 1);
  }
  return NILRecordNr;
}

uint16_t FindByName(std::string_view name, bool ftnSide) {
  uint32_t value = CalcIndexValue(name);
  if (value == 0) return NILRecordNr;
  std::string up = UpCaseStr(name);
  for (size_t i = 0; i < g_index.size(); ++i) {
    IndexEntry& e = g_index[i];
    // The checksum rules out nearly all entries without comparing strings. On a hit the name
    // decides, and with a different name the search goes on, as a later area may share the
    // checksum.
    if ((ftnSide ? e.valueF : e.valueU) != value) continue;
    uint16_t recNr = static_cast<uint16_t>(i + 1);
    if (!e.namesKnown) LearnNames(recNr, e);
    if (e.namesKnown && (ftnSide ? e.nameF : e.nameU) == up) return recNr;
  }
  return NILRecordNr;
}

}  // namespace

// Upper-casing makes lookups independent of case. Values passed to the lookups by value must come
// from here, or they will not match the table.
uint32_t CalcIndexValue(std::string_view name) { return UpdateCrc32(0, UpCaseStr(name)); }

void ReadAreaBaseIndexTable() {
  if (g_loaded) {
    ShowDatabaseErrorBox(
        "[ReadAreaBaseIndexTable] AreaIndexTablePtr is not NIL; Junk IndexTable first!");
    return;
  }
  uint16_t count = GetAreaCount();
  g_index.assign(count, IndexEntry{});
  g_index.reserve(static_cast<size_t>(count) + kIndexSpare);
  g_spare = kIndexSpare;
  for (uint16_t n = 1; n <= count; ++n) {
    IndexEntry& e = g_index[n - 1];
    AreaRecord a;
    if (!ReadAreaRecord(n, a)) continue;
    e.namesKnown = true;
    // A skipped area keeps its place with value 0; leaving it out would shift the record numbers
    // of all areas after it.
    if (a.Deleted != 0 || IsGroupSetEmpty(a.Groups)) continue;
    e.valueF = CalcIndexValue(a.AreaName_F);
    e.valueU = CalcIndexValue(a.AreaName_U);
    e.nameF = UpCaseStr(a.AreaName_F);
    e.nameU = UpCaseStr(a.AreaName_U);
  }
  g_loaded = true;
  if (MemUsage) {
    // Two four-byte checksums per place, spare ones included: 100 areas give 140 * 8 = 1120.
    uint32_t bytes = (static_cast<uint32_t>(count) + kIndexSpare) * 4 * 2;
    WriteLogCont("Memory usage for Area names index = " + Long2Str(static_cast<int32_t>(bytes)));
  }
}

void JunkAreaBaseIndexTable() {
  g_index.clear();
  g_index.shrink_to_fit();
  g_loaded = false;
  g_spare = 0;
}

bool AreaBaseIndexLoaded() { return g_loaded; }

void AddIndexValueToAreaBaseIndexTable(uint32_t value) {
  if (g_loaded && g_spare == 0) {
    std::unique_ptr<MessageBox> box;
    if (!NoFullScreen && DesktopShown())
      box = std::make_unique<MessageBox>("Reconstructing index tables after adding new areas", 14, false);
    // The table is rebuilt from the file, which may already hold the new area: then its entry
    // is there and adding it again would shift every later area by one record.
    size_t before = g_index.size();
    // Has to come first, since ReadAreaBaseIndexTable refuses to load over a table that is still
    // there.
    JunkAreaBaseIndexTable();
    ReadAreaBaseIndexTable();
    // For example, a table of 140 entries that comes back with 141 already holds the new area; if
    // it comes back with 140, the entry is appended below.
    if (g_index.size() > before) return;
  }
  if (!g_loaded) {
    ShowDatabaseErrorBox("[AddIndexValueToAreaBaseIndexTable] Index table not loaded into memory!");
    return;
  }
  --g_spare;
  IndexEntry e;
  // One value serves both sides, so a new area is found by either lookup until its names are
  // learned. The entry's position becomes its record number, so areas must be added in the order
  // in which their records are appended.
  e.valueF = value;
  e.valueU = value;
  g_index.push_back(e);
}

void RemoveAreaFromAreaBaseIndexTable(uint16_t recNr) {
  if (!g_loaded || recNr == 0 || recNr > g_index.size()) return;
  // Blanked and not erased, because erasing would give every later area the wrong record number. A
  // record number outside the table is ignored.
  g_index[recNr - 1] = IndexEntry{};
  g_index[recNr - 1].namesKnown = true;
}

uint16_t GetareaBaseRecordNrByIndexValue_F(uint32_t value) {
  if (!CheckLoaded("GetareaBaseRecordNrByIndexValue_F")) return NILRecordNr;
  return FindByValue(value, true);
}

uint16_t GetareaBaseRecordNrByIndexValue_U(uint32_t value) {
  if (!CheckLoaded("GetareaBaseRecordNrByIndexValue_U")) return NILRecordNr;
  return FindByValue(value, false);
}

uint16_t GetAreaRecNrByFtnName(std::string_view name) {
  if (!CheckLoaded("GetareaBaseRecordNrByIndexValue_F")) return NILRecordNr;
  return FindByName(name, true);
}

uint16_t GetAreaRecNrByRfcName(std::string_view name) {
  if (!CheckLoaded("GetareaBaseRecordNrByIndexValue_U")) return NILRecordNr;
  uint16_t recNr = FindByName(name, false);
  // A trace line for the operator; never written over the full-screen desktop.
  if (!DesktopShown() && !Quiet) {
    // Eight hex digits and the terminating zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", CalcIndexValue(name));
    std::string line = "AreaName_U/Index/RecNr:" + std::string(name) + "/" + hex + "/" +
                       Word2Str(recNr) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return recNr;
}

uint16_t GetAreaRecNrByName(std::string_view name) {
  uint16_t recNr = GetAreaRecNrByFtnName(name);
  // The FTN name takes precedence when the name fits one area's FTN side and another's RFC side.
  if (recNr == NILRecordNr) recNr = GetAreaRecNrByRfcName(name);
  return recNr;
}

uint16_t CountAreasInGroups(const GroupSet& set) {
  // Reads every record from the file and does not use the index, so it works without a loaded
  // table but costs one read per area.
  uint16_t count = GetAreaCount();
  uint16_t found = 0;
  for (uint16_t n = 1; n <= count; ++n) {
    AreaRecord a;
    if (ReadAreaRecord(n, a) && a.Deleted == 0 && a.AreaType == AreaEcho &&
        GroupSetsOverlap(a.Groups, set))
      ++found;
  }
  return found;
}

void AddToAkaSet(AkaSet& set, uint8_t aka) {
  // AKAs count from 1 and bits from 0: AKA 10 is bit 1 of byte 1. Numbers outside 1 to 100 are
  // ignored, which also keeps the index inside the array.
  if (aka >= 1 && aka <= 100) set.bits[(aka - 1) / 8] |= static_cast<uint8_t>(1u << ((aka - 1) % 8));
}

bool IsInAkaSet(const AkaSet& set, uint8_t aka) {
  return aka >= 1 && aka <= 100 && (set.bits[(aka - 1) / 8] & (1u << ((aka - 1) % 8))) != 0;
}

void SetSingleAkaSet(AkaSet& set, uint8_t aka) {
  // An AKA outside 1 to 100 therefore leaves the set empty.
  set.bits.fill(0);
  AddToAkaSet(set, aka);
}

void RemoveFromAkaSet(AkaSet& set, uint8_t aka) {
  if (aka >= 1 && aka <= 100) set.bits[(aka - 1) / 8] &= static_cast<uint8_t>(~(1u << ((aka - 1) % 8)));
}

bool AkaSetOnly(const AkaSet& set, uint8_t aka) {
  // An empty set is not "only" this AKA, so membership is tested before looking for others.
  if (!IsInAkaSet(set, aka)) return false;
  for (uint8_t n = 1; n <= 100; ++n)
    if (n != aka && IsInAkaSet(set, n)) return false;
  return true;
}

void ClearGroupSet(GroupSet& set) { set.bits.fill(0); }

void AddToGroupSet(GroupSet& set, uint8_t group) {
  if (group >= 1 && group <= 128)
    set.bits[(group - 1) / 8] |= static_cast<uint8_t>(1u << ((group - 1) % 8));
}

void RemoveFromGroupSet(GroupSet& set, uint8_t group) {
  if (group >= 1 && group <= 128)
    set.bits[(group - 1) / 8] &= static_cast<uint8_t>(~(1u << ((group - 1) % 8)));
}

bool IsInGroupSet(const GroupSet& set, uint8_t group) {
  return group >= 1 && group <= 128 && (set.bits[(group - 1) / 8] & (1u << ((group - 1) % 8))) != 0;
}

bool IsGroupSetEmpty(const GroupSet& set) {
  for (uint8_t b : set.bits)
    if (b != 0) return false;
  return true;
}

bool GroupSetsOverlap(const GroupSet& a, const GroupSet& b) {
  for (size_t i = 0; i < a.bits.size(); ++i)
    if ((a.bits[i] & b.bits[i]) != 0) return true;
  return false;
}

bool GroupSetsOverlap3(const GroupSet& a, const GroupSet& b, const GroupSet& c) {
  // One group must be in all three sets; overlaps in pairs do not count. Groups {1,2}, {2,3} and
  // {1,3} give false.
  for (size_t i = 0; i < a.bits.size(); ++i)
    if ((a.bits[i] & b.bits[i] & c.bits[i]) != 0) return true;
  return false;
}

void IntersectGroupSets(GroupSet& result, const GroupSet& a, const GroupSet& b) {
  // Works byte by byte, so result may be the same object as a or b.
  for (size_t i = 0; i < a.bits.size(); ++i) result.bits[i] = a.bits[i] & b.bits[i];
}

bool GroupSetsEqual(const GroupSet& a, const GroupSet& b) { return a.bits == b.bits; }

void UnionGroupSet(GroupSet& dest, const GroupSet& src) {
  for (size_t i = 0; i < dest.bits.size(); ++i) dest.bits[i] |= src.bits[i];
}

std::string GetGroupName(uint8_t group) {
  if (group < 1 || group > 128) return std::string();
  // Five groups share a letter: 1 is A1, 5 is A5, 6 is B1. The last, 128, is Z3, so Z has only
  // three.
  return std::string{static_cast<char>('A' + (group - 1) / 5), static_cast<char>('1' + (group - 1) % 5)};
}

namespace {

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A letter with all five digits stands alone; runs from 1 to 4 and 2 to 5 are joined.
void CompressDigits(std::string& text) {
  // The full run is tested first, since it also ends in "2345". The size checks keep the letter in
  // front: "A12345" becomes "A", "B1234" becomes "B1-4".
  if (text.size() > 5 && EndsWith(text, "12345")) {
    text.resize(text.size() - 5);
  } else if (text.size() > 4 && EndsWith(text, "1234")) {
    text.replace(text.size() - 4, 4, "1-4");
  } else if (text.size() > 4 && EndsWith(text, "2345")) {
    text.replace(text.size() - 4, 4, "2-5");
  }
}

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string GroupSetToText(const GroupSet& set, uint8_t maxLength) {
  std::string text;
  char lastLetter = 0;
  for (int n = 1; n <= 128; ++n) {
    if (!IsInGroupSet(set, static_cast<uint8_t>(n))) continue;
    std::string name = GetGroupName(static_cast<uint8_t>(n));
    if (name[0] != lastLetter) {
      // The digits of the previous letter are complete only when a new letter starts, so they are
      // shortened here, and once more after the loop for the last letter.
      CompressDigits(text);
      if (!text.empty()) text += ' ';
      text += name[0];
      lastLetter = name[0];
    }
    text += name[1];
  }
  CompressDigits(text);
  if (text.size() > maxLength) {
    // First step to save room: joins letters that stand for all their groups, so "A B C D1"
    // becomes "ABC D1". The blank before D1 stays, because D is followed by a digit. After an
    // erase, i is not advanced, as the next character has moved into its place.
    size_t i = 1;
    while (i < text.size()) {
      if (text[i] == ' ' && IsLetter(text[i - 1]) && i + 1 < text.size() && IsLetter(text[i + 1]) &&
          i + 2 < text.size() && text[i + 2] == ' ')
        text.erase(i, 1);
      else
        ++i;
    }
  }
  if (text.size() > maxLength) {
    std::string packed;
    for (char c : text)
      if (c != ' ') packed += c;
    text = packed;
  }
  // Last resort after all blanks are gone: with maxLength 10, eight characters and ".." remain.
  if (text.size() > maxLength) text = text.substr(0, maxLength >= 2 ? maxLength - 2 : 0) + "..";
  return text;
}

std::string FormatGroupListLine(const GroupDescrRecord& rec, uint8_t group) {
  FtnAddress aka;
  // AKA numbers count from 1, the array from 0. Outside 1 to 100 the address stays as FtnAddress
  // initialises it.
  if (rec.DefaultOriginAka >= 1 && rec.DefaultOriginAka <= 100) aka = SysCfg.Aka[rec.DefaultOriginAka - 1];
  return GetGroupName(group) + ": " + PadRight(30, rec.Description) + " " + FtnAddressToText(aka) + " " +
         (rec.ReadOnly != 0 ? "[READ-ONLY]" : "");
}

std::string AkaSortKey(std::string_view text) {
  const std::string t = Trim(text);
  FtnAddress a;
  TextToFtnAddress(t, a);  // a part that is no number reads as 0; the rest still sorts
  // Text without a usable address sorts by its own trimmed wording.
  if (IsEmptyFtnAddress(a)) return t;
  char buf[32];
  // Padding to five digits makes a plain string comparison sort by number: 2:5020/1042 becomes
  // "00002:05020/01042.00000@". Unpadded, net 100 would sort before net 20.
  std::snprintf(buf, sizeof buf, "%05u:%05u/%05u.%05u@", a.zone, a.net, a.node, a.point);
  return buf + a.domain;
}

}  // namespace crv
