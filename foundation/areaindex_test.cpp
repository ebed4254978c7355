/*
 * Runs the area index against databases set up in a test installation, and checks the group and
 * AKA sets, AKA sort keys and group list lines directly in memory. The index tests follow one
 * order: add area records, build the tables with ReadAreaBaseIndexTable, then look areas up by
 * name or by checksum. Record numbers start at 1 in order of adding, so the expected results
 * follow from that order. ConsoleCapture takes up what a look-up prints.
 */
#include "foundation/areaindex.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/shortstring.h"
#include "tests/installation.h"

namespace crv {
namespace {

using testutil::ConsoleCapture;
using testutil::Installation;

// A name whose index value equals Target's: Prefix followed by four bytes solved for over GF(2)
// (the checksum of Prefix + x is affine in x). Empty when the solution would hold a lower-case
// letter, which upper-casing would change.
std::string NameWithIndexValueOf(const std::string& target, const std::string& prefix) {
  uint32_t want = CalcIndexValue(target);
  auto crcOf = [&](uint32_t x) {
    std::string s = prefix;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((x >> (8 * i)) & 0xFF);
    return UpdateCrc32(0, s);
  };
  // The checksum of x is base XOR a linear part. Taking base out of each one-bit result leaves the
  // pure effect of that bit, and the effects of several bits then combine by XOR.
  uint32_t base = crcOf(0);
  std::array<uint32_t, 32> cols{};
  for (int i = 0; i < 32; ++i) cols[i] = crcOf(1u << i) ^ base;
  // Solve sum(x_i * cols[i]) = want ^ base by elimination on the augmented rows.
  std::array<uint64_t, 32> rows{};
  uint32_t rhs = want ^ base;
  // Row r is the equation for checksum bit r: bits 0..31 say which bits of x flip it, bit 32 is
  // the wanted result. Keeping both in one word lets swaps and XORs carry the right side along.
  for (int r = 0; r < 32; ++r) {
    uint64_t row = 0;
    for (int c = 0; c < 32; ++c)
      if ((cols[c] >> r) & 1) row |= 1ull << c;
    if ((rhs >> r) & 1) row |= 1ull << 32;
    rows[r] = row;
  }
  int rank = 0;
  std::array<int, 32> pivotCol{};
  // The pivot column is cleared from every other row, not just those below, so no back
  // substitution is needed: bit 32 of a pivot row is then the value of its x bit. A column without
  // a pivot is skipped and its x bit stays 0.
  for (int c = 0; c < 32 && rank < 32; ++c) {
    int p = -1;
    for (int r = rank; r < 32; ++r)
      if ((rows[r] >> c) & 1) p = r;
    if (p < 0) continue;
    std::swap(rows[p], rows[rank]);
    for (int r = 0; r < 32; ++r)
      if (r != rank && ((rows[r] >> c) & 1)) rows[r] ^= rows[rank];
    pivotCol[rank++] = c;
  }
  uint32_t x = 0;
  for (int r = 0; r < rank; ++r)
    if ((rows[r] >> 32) & 1) x |= 1u << pivotCol[r];
  std::string name = prefix;
  for (int i = 0; i < 4; ++i) {
    char ch = static_cast<char>((x >> (8 * i)) & 0xFF);
    if (ch >= 'a' && ch <= 'z') return std::string();
    name += ch;
  }
  // The full check through CalcIndexValue also turns down an equation system without a solution,
  // and a prefix with lower-case letters, since crcOf does not upper-case.
  return CalcIndexValue(name) == want ? name : std::string();
}

TEST(AreaIndex, NamesAreFoundInAnyCase) {
  Installation inst("idxcase");
  EXPECT_EQ(CalcIndexValue("comp.os.os2"), CalcIndexValue("COMP.OS.OS2"));
  EXPECT_EQ(CalcIndexValue(""), 0u);
  inst.AddArea("FIDO.SYSOP", "fido.sysop");
  uint16_t os2 = inst.AddArea("OS2.GENERAL", "comp.os.os2");
  ReadAreaBaseIndexTable();
  EXPECT_EQ(GetAreaRecNrByFtnName("os2.general"), os2);
  EXPECT_EQ(GetAreaRecNrByFtnName("OS2.General"), os2);
  {
    // The capture has its own block so that its text holds the output of this one look-up: the
    // upper-cased name, the value as eight hex digits and record number 2.
    ConsoleCapture cap;
    EXPECT_EQ(GetAreaRecNrByRfcName("COMP.OS.OS2"), os2);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", CalcIndexValue("comp.os.os2"));
    EXPECT_EQ(cap.Text(), std::string("AreaName_U/Index/RecNr:COMP.OS.OS2/") + hex + "/2\n");
  }
  ConsoleCapture quiet;
  EXPECT_EQ(GetAreaRecNrByName("comp.os.os2"), os2);
  EXPECT_EQ(GetAreaRecNrByName("FIDO.SYSOP"), 1);
  EXPECT_EQ(GetAreaRecNrByName("NO.SUCH.AREA"), NILRecordNr);
  EXPECT_EQ(GetareaBaseRecordNrByIndexValue_U(CalcIndexValue("Comp.Os.Os2")), os2);
}

TEST(AreaIndex, DeletedGrouplessAndEmptyNamesAreNeverFound) {
  Installation inst("idxzero");
  AreaRecord deleted;
  deleted.Deleted = 1;
  deleted.AreaName_F = "GONE";
  // The group is set so that only the Deleted flag can keep this area from being found.
  AddToGroupSet(deleted.Groups, 1);
  inst.AddArea(deleted);
  AreaRecord groupless;
  groupless.AreaName_F = "NOGROUP";
  inst.AddArea(groupless);
  // This area is neither deleted nor without a group; its entry is 0 only because the checksum of
  // an empty name is 0.
  AreaRecord unnamed;
  AddToGroupSet(unnamed.Groups, 2);
  uint16_t unnamedNr = inst.AddArea(unnamed);
  ReadAreaBaseIndexTable();
  ConsoleCapture quiet;
  EXPECT_EQ(GetAreaRecNrByFtnName("GONE"), NILRecordNr);
  EXPECT_EQ(GetAreaRecNrByFtnName("NOGROUP"), NILRecordNr);
  // The empty name has the value 0, the value of every deleted and group-less entry.
  EXPECT_EQ(GetAreaRecNrByFtnName(""), NILRecordNr);
  EXPECT_EQ(GetAreaRecNrByRfcName(""), NILRecordNr);
  EXPECT_EQ(GetareaBaseRecordNrByIndexValue_F(0), NILRecordNr);
  EXPECT_EQ(GetareaBaseRecordNrByIndexValue_U(0), NILRecordNr);
  EXPECT_EQ(unnamedNr, 3);
}

TEST(AreaIndex, EqualChecksumsOfDifferentNamesDoNotFindEachOther) {
  Installation inst("idxcrc");
  std::string forged;
  // A solution is unusable when one of its four bytes is a lower-case letter, so further prefixes
  // are tried; each changes the equations' right side and thus the four bytes.
  for (char c = 'A'; c <= 'Z' && forged.empty(); ++c)
    forged = NameWithIndexValueOf("COMP.OS.OS2", std::string("FORGED.") + c);
  ASSERT_FALSE(forged.empty());
  ASSERT_NE(UpCaseStr(forged), "COMP.OS.OS2");
  // The forged name must come first: a look-up that stopped at the first equal checksum would then
  // return this record for COMP.OS.OS2.
  uint16_t first = inst.AddArea(forged, forged);
  uint16_t real = inst.AddArea("COMP.OS.OS2");
  ReadAreaBaseIndexTable();
  ConsoleCapture quiet;
  EXPECT_EQ(GetAreaRecNrByFtnName("comp.os.os2"), real);
  EXPECT_EQ(GetAreaRecNrByFtnName(forged), first);
  EXPECT_EQ(GetAreaRecNrByRfcName("COMP.OS.OS2"), real);
  // A look-up by a ready value has no name to confirm: the lower record wins.
  EXPECT_EQ(GetareaBaseRecordNrByIndexValue_F(CalcIndexValue("COMP.OS.OS2")), first);
}

// Areas added during a run stay findable past the 40 spare entries, whether the record is
// appended before its value is added (area creation) or after (the editor's import).
TEST(AreaIndex, AddedAreasStayFindableAcrossTheRebuild) {
  for (bool appendFirst : {true, false}) {
    Installation inst("idxadd");
    inst.AddArea("EXISTING");
    ReadAreaBaseIndexTable();
    // 45 additions exceed the 40 spare entries, so a rebuild from the file happens on the way.
    // Depending on appendFirst, the file does or does not yet hold the newest record at that
    // moment. EXISTING is record 1, hence i + 1.
    for (int i = 1; i <= 45; ++i) {
      std::string name = "NEW.AREA." + std::to_string(i);
      AreaRecord a;
      a.AreaName_F = name;
      a.AreaName_U = name;
      // An area in no group would get entry 0 when the tables are rebuilt from the file, and would
      // no longer be found.
      AddToGroupSet(a.Groups, 126);
      if (appendFirst) {
        ASSERT_EQ(AppendAreaRecord(a), i + 1);
        AddIndexValueToAreaBaseIndexTable(CalcIndexValue(name));
      } else {
        AddIndexValueToAreaBaseIndexTable(CalcIndexValue(name));
        ASSERT_EQ(AppendAreaRecord(a), i + 1);
      }
      // Each new area is found at once, under its own record number.
      ASSERT_EQ(GetAreaRecNrByFtnName(name), i + 1) << name << " appendFirst=" << appendFirst;
    }
    for (int i = 1; i <= 45; ++i)
      EXPECT_EQ(GetAreaRecNrByFtnName("new.area." + std::to_string(i)), i + 1);
    EXPECT_EQ(GetAreaRecNrByFtnName("EXISTING"), 1);
  }
}

TEST(AreaIndex, MisuseIsReportedAndChangesNothing) {
  Installation inst("idxmisuse");
  inst.AddArea("ONE");
  EXPECT_EQ(GetAreaRecNrByFtnName("ONE"), NILRecordNr);
  // With no tables loaded the value is dropped and reported. The second of the two reads below is
  // refused, and the tables of the first stay usable.
  AddIndexValueToAreaBaseIndexTable(CalcIndexValue("TWO"));
  ReadAreaBaseIndexTable();
  ReadAreaBaseIndexTable();
  EXPECT_EQ(GetAreaRecNrByFtnName("ONE"), 1);
  inst.Close();
  std::string log = inst.LogText();
  EXPECT_NE(log.find("[GetareaBaseRecordNrByIndexValue_F] Index table not loaded into memory!"),
            std::string::npos);
  EXPECT_NE(log.find("[AddIndexValueToAreaBaseIndexTable] Index table not loaded into memory!"),
            std::string::npos);
  EXPECT_NE(log.find("[ReadAreaBaseIndexTable] AreaIndexTablePtr is not NIL; Junk IndexTable first!"),
            std::string::npos);
}

TEST(AreaIndex, CountAreasInGroups) {
  Installation inst("idxcount");
  inst.AddArea("A", "", 1);
  inst.AddArea("B", "", 2);
  AreaRecord net;
  // Shares group 1 but is no echo area, and the next record is deleted, so group 1 counts only
  // area A; adding group 2 brings in B.
  net.AreaType = AreaNetmail;
  AddToGroupSet(net.Groups, 1);
  inst.AddArea(net);
  AreaRecord gone;
  gone.Deleted = 1;
  AddToGroupSet(gone.Groups, 1);
  inst.AddArea(gone);
  GroupSet s;
  AddToGroupSet(s, 1);
  EXPECT_EQ(CountAreasInGroups(s), 1);
  AddToGroupSet(s, 2);
  EXPECT_EQ(CountAreasInGroups(s), 2);
}

TEST(GroupSets, NamesBitsAndText) {
  // Five groups share a letter: group n has letter (n-1) div 5 and digit (n-1) mod 5 + 1. For 126
  // that is letter 25, Z, and digit 1; 128 groups end at Z3.
  const std::pair<int, const char*> names[] = {{1, "A1"}, {5, "A5"}, {6, "B1"}, {126, "Z1"}, {128, "Z3"}};
  for (auto [n, name] : names) EXPECT_EQ(GetGroupName(static_cast<uint8_t>(n)), name);

  GroupSet s;
  AddToGroupSet(s, 9);
  EXPECT_EQ(s.bits[1], 0x01);
  // Neither number may set a bit; the set being empty once 9 is removed proves it.
  AddToGroupSet(s, 0);
  AddToGroupSet(s, 129);
  EXPECT_FALSE(IsInGroupSet(s, 0));
  RemoveFromGroupSet(s, 9);
  EXPECT_TRUE(IsGroupSetEmpty(s));

  AkaSet a;
  AddToAkaSet(a, 1);
  SetSingleAkaSet(a, 9);
  AkaSet want;
  want.bits[1] = 1;
  EXPECT_EQ(a.bits, want.bits);
  EXPECT_TRUE(IsInAkaSet(a, 9));
  // Number 101 would still fit into the 13 bytes, as bit 4 of byte 12, so the range check has to
  // reject it.
  EXPECT_FALSE(IsInAkaSet(a, 101));

  GroupSet x, y, z, r;
  AddToGroupSet(x, 3);
  AddToGroupSet(x, 70);
  AddToGroupSet(y, 70);
  AddToGroupSet(z, 3);
  EXPECT_TRUE(GroupSetsOverlap(x, y));
  EXPECT_FALSE(GroupSetsOverlap(y, z));
  // x shares 70 with y and 3 with z, but no group is in all three; overlapping pairs are not
  // enough.
  EXPECT_FALSE(GroupSetsOverlap3(x, y, z));
  AddToGroupSet(z, 70);
  EXPECT_TRUE(GroupSetsOverlap3(x, y, z));
  IntersectGroupSets(r, x, z);
  EXPECT_TRUE(IsInGroupSet(r, 3) && IsInGroupSet(r, 70));

  auto setOf = [](std::initializer_list<std::pair<int, int>> ranges) {
    GroupSet g;
    for (auto [from, to] : ranges)
      for (int n = from; n <= to; ++n) AddToGroupSet(g, static_cast<uint8_t>(n));
    return g;
  };
  struct Case {
    GroupSet set;
    uint8_t max;
    std::string text;
  };
  // A letter with all five groups stands bare; Z has only three groups, so its digits are written
  // out. The length is 25 letters with a blank each plus "Z123", 54 characters, which is why a
  // limit of 54 still leaves it whole.
  std::string all = "A B C D E F G H I J K L M N O P Q R S T U V W X Y Z123";
  // Group 12 is C2, as 11 div 5 is 2 and 11 mod 5 + 1 is 2. For all groups, a limit of 40 drops
  // the blanks between bare letters, giving 30 characters; a limit of 20 keeps 18 letters and adds
  // "..".
  const Case cases[] = {
      {setOf({{1, 5}, {6, 9}, {12, 12}, {17, 20}}), 80, "A B1-4 C2 D2-5"},
      {setOf({{1, 128}}), 80, all},
      {setOf({{1, 128}}), 54, all},
      {setOf({{1, 128}}), 40, "ABCDEFGHIJKLMNOPQRSTUVWXY Z123"},
      {setOf({{1, 128}}), 20, "ABCDEFGHIJKLMNOPQR.."},
      {setOf({{1, 1}, {3, 3}, {5, 5}}), 80, "A135"},
      {setOf({}), 80, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupSetToText(c.set, c.max), c.text) << c.text;
}

TEST(GroupSets, EqualityUnionAndTheOnlyAka) {
  GroupSet a, b;
  AddToGroupSet(a, 1);
  AddToGroupSet(b, 128);
  EXPECT_FALSE(GroupSetsEqual(a, b));
  UnionGroupSet(a, b);
  EXPECT_TRUE(IsInGroupSet(a, 1) && IsInGroupSet(a, 128));
  AddToGroupSet(b, 1);
  EXPECT_TRUE(GroupSetsEqual(a, b));

  AkaSet s;
  AddToAkaSet(s, 100);
  EXPECT_TRUE(AkaSetOnly(s, 100));
  EXPECT_FALSE(AkaSetOnly(s, 99));
  AddToAkaSet(s, 9);
  EXPECT_FALSE(AkaSetOnly(s, 100));
  RemoveFromAkaSet(s, 100);
  RemoveFromAkaSet(s, 101);  // outside 1..100: nothing
  EXPECT_TRUE(AkaSetOnly(s, 9));
  // Byte 12, bit 4 would be number 12 * 8 + 4 + 1 = 101; AKA 100 is bit 3.
  s.bits[12] |= 0x10;  // a bit past AKA 100 is no AKA
  EXPECT_TRUE(AkaSetOnly(s, 9));
}

TEST(AkaLists, SortKeysGiveAddressOrder) {
  // As plain text "2:5/10" sorts before "2:5/9"; padded to five digits, 00009 comes before 00010.
  // Blanks around an address do not reach the key, and a missing domain leaves the bare "@".
  const std::vector<std::string> texts = {"2:5/10", "  2:5/9 ", "1:9/9", "2:5/9.1@fidonet", "0", "none"};
  std::vector<std::string> keys;
  for (const std::string& t : texts) keys.push_back(AkaSortKey(t));
  EXPECT_EQ(keys[1], "00002:00005/00009.00000@");
  EXPECT_EQ(keys[3], "00002:00005/00009.00001@fidonet");
  EXPECT_EQ(keys[4], "0");  // no address: the text itself
  EXPECT_EQ(keys[5], "none");
  EXPECT_LT(keys[2], keys[1]);
  EXPECT_LT(keys[1], keys[3]);
  EXPECT_LT(keys[3], keys[0]);
}

TEST(GroupLists, LineOfAGroup) {
  SetSystemConfigDefaults();
  // AKA numbers count from 1 and the array from 0, so Aka[1] is the AKA that DefaultOriginAka = 2
  // names.
  TextToFtnAddress("2:240/5832", SysCfg.Aka[1]);
  GroupDescrRecord r;
  r.Description = "Local echoes";
  r.DefaultOriginAka = 2;
  // The 12 characters are padded to 30 and followed by a separating blank. The blank after the
  // address stays even without "[READ-ONLY]".
  EXPECT_EQ(FormatGroupListLine(r, 6), "B1: Local echoes                   2:240/5832 ");
  r.Description = std::string(40, 'x');
  r.ReadOnly = 1;
  r.DefaultOriginAka = 0;  // no AKA: the zero address
  EXPECT_EQ(FormatGroupListLine(r, 128), "Z3: " + std::string(30, 'x') + " " + FtnAddressToText(FtnAddress{}) + " [READ-ONLY]");
  // SysCfg is shared by the whole program, so the AKA set above is taken out again for later
  // tests.
  SetSystemConfigDefaults();
}

}  // namespace
}  // namespace crv
