/*
 * Tests the duplicate base from outside, with real files in a temporary directory, comparing its
 * answers with the file's bytes, the log and an independent Python reader. The fixture prepares
 * the configuration, the databases and three areas, two of them with dupe checking; a test then
 * opens the base and feeds it keys through Toss or Seen, which load the stored area record and
 * select the area first. Expected offsets rest on one sum: the head takes 28 bytes and a smallest
 * section 22 + 16 x 4 = 86, so small sections start at 28, 114 and 200. Configuration and clock
 * are process-wide, so they are set before and reset after each test.
 */
#include "foundation/dupebase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/undojournal.h"
#include "platform/clock.h"
#include "tests/msgbase_testutil.h"
#include "tests/run_python.h"

namespace crv {
namespace {

namespace fs = std::filesystem;

using testutil::ReadFileBytes;

// Eight lower-case digits with leading zeros, to match the reader's output: 17 becomes 00000011.
// The ninth byte is for the closing NUL.
std::string Hex(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// SetUp leaves the dupe base closed, so a test can still change the configuration or plant a file
// of its own before opening it.
class DupeBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/crv-dupe-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SysCfg = SystemConfig{};
    // The trailing slash is needed because paths are made by plain concatenation, as in the next
    // line.
    SysCfg.SystemPath = dir_.string() + "/";
    SysCfg.LogFilePath = SysCfg.SystemPath + "crvlink.log";
    SysCfg.DupeChecking = 1;
    SysCfg.Debug = 1;
    Log_Init();
    DupeBase_Init();
    // A fixed clock makes the Created and Closed times in the sections predictable.
    platform::SetLocalSecondsOverride(1000000000);
    testing::internal::CaptureStdout();
    bool opened = OpenOrCreateDatabases();
    // The capture ends before the result is asserted: a failed ASSERT leaves SetUp at once and
    // would keep stdout captured.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    echo_ = AddArea("FIDO.TEST", "", 4);
    news_ = AddArea("LOCAL.NEWS", "alt.test", 2);
    unchecked_ = AddArea("NO.DUPES", "", 0);
  }
  void TearDown() override {
    // Also runs after tests that closed the base or never opened it, so closing a closed base must
    // be harmless. The files are closed before the configuration with their paths is reset and the
    // directory removed.
    DupeBase_Close();
    CloseDatabases();
    CloseLogFile();
    platform::SetLocalSecondsOverride(-1);
    SysCfg = SystemConfig{};
    fs::remove_all(dir_);
  }

  // Zero weeks makes an area without dupe checking. The result is tested with EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  uint16_t AddArea(const std::string& ftn, const std::string& rfc, uint8_t weeks) {
    AreaRecord a = EmptyAreaRecord();
    a.Deleted = 0;
    a.AreaName_F = ftn;
    a.AreaName_U = rfc;
    a.DupeWeeks = weeks;
    uint16_t nr = AppendAreaRecord(a);
    EXPECT_NE(nr, NILRecordNr);
    return nr;
  }
  AreaRecord Area(uint16_t nr) {
    AreaRecord a;
    EXPECT_TRUE(ReadAreaRecord(nr, a));
    return a;
  }
  // Selects the area from its stored record, as the tosser does for every message.
  bool Toss(uint16_t areaNr, uint32_t key) {
    // Read afresh for each key: selecting an area may store a new FirstDupeSection in its record,
    // and an older copy would still hold the previous one.
    AreaRecord a = Area(areaNr);
    DupeBase_SelectArea(a, areaNr);
    return DupeBase_CheckAndAdd(key);
  }
  // Like Toss but without adding the key, so asking does not change a later answer. Selecting the
  // area can still give it a first section.
  bool Seen(uint16_t areaNr, uint32_t key) {
    AreaRecord a = Area(areaNr);
    DupeBase_SelectArea(a, areaNr);
    return DupeBase_Check(key);
  }
  std::string Path() const { return (dir_ / "dupebase.tdb").string(); }
  int64_t Size() const { return static_cast<int64_t>(fs::file_size(Path())); }
  std::string Log() {
    // Logging goes on after this close, so a test may read the log several times.
    CloseLogFile();
    return ReadFileBytes(SysCfg.LogFilePath);
  }
  // The independent reader's dump, with the chains of the given first sections.
  std::string Reader(const std::vector<uint32_t>& firsts, int* rc = nullptr) {
    std::vector<std::string> args = {Path()};
    for (uint32_t f : firsts) {
      args.push_back("--chain");
      args.push_back(std::to_string(f));
    }
    std::string out;
    // The reader also judges the file's structure by its exit status. Without rc a nonzero status
    // fails the test and shows the output.
    int status = fixtures::RunPythonReader("read_dupebase.py", args, out);
    if (rc) *rc = status;
    else EXPECT_EQ(status, 0) << out;
    return out;
  }
  static std::string ChainLine(const std::string& dump, uint32_t first) {
    // The space after the number keeps chain 28 from matching chain 280.
    std::string tag = "chain " + std::to_string(first) + " ";
    size_t at = dump.find(tag);
    if (at == std::string::npos) return "";
    return dump.substr(at, dump.find('\n', at) - at);
  }
  // Patches bytes of the base file.
  void Patch(int64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening with both in and out keeps the existing content; out alone would truncate the file.
    std::fstream f(Path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
  uint16_t echo_ = 0, news_ = 0, unchecked_ = 0;
};

TEST_F(DupeBase, KeysAgreeWithTheIndependentReader) {
  struct Case {
    std::vector<std::string> args;
    uint32_t key;
  } cases[] = {
      {{"--area-key", "fido.test", ""}, DupeBase_AreaKey("FIDO.TEST", "")},
      {{"--area-key", "LOCAL.NEWS", "alt.test"}, DupeBase_AreaKey("local.news", "ALT.TEST")},
      {{"--ftn-key", "Ann Berg", "2", "280", "1", "0", "All", "2", "280", "0", "0", "Hello", "02 Mar 99  04:05:06"},
       DupeBase_FtnKeyOf("Ann Berg", FtnAddress{2, 280, 1, 0, ""}, "All", FtnAddress{2, 280, 0, 0, ""}, "Hello",
                         "02 Mar 99  04:05:06")},
      {{"--rfc-key", "Message-ID: <1@example.org>"}, DupeBase_RfcKeyOf("Message-ID: <1@example.org>")},
  };
  // The two sides of the area-key cases differ in letter case, so they agree only if both fold the
  // names to one case.
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(fixtures::RunPythonReader("read_dupebase.py", c.args, out), 0);
    EXPECT_EQ(out, Hex(c.key) + "\n") << c.args[0] << " " << c.args[1];
  }
  // The current message's keys are the same functions over its fields.
  Msg.FromUser_F = "Ann Berg";
  Msg.FromAddr_F = FtnAddress{2, 280, 1, 0, ""};
  Msg.ToUser_F = "All";
  Msg.ToAddr_F = FtnAddress{2, 280, 0, 0, ""};
  Msg.Subj_F = "Hello";
  Msg.Date_F = "02 Mar 99  04:05:06";
  Msg.MessageId_U = "Message-ID: <1@example.org>";
  // The indexes follow the order of the table above: 2 is the FTN case and 3 the RFC case. A case
  // inserted before them would shift both.
  EXPECT_EQ(DupeBase_FtnMsgKey(), cases[2].key);
  EXPECT_EQ(DupeBase_RfcMsgKey(), cases[3].key);
  MsgsReset(false);
}

TEST_F(DupeBase, SameMessageTwiceInOneAreaIsADupeNotInAnother) {
  DupeBase_Open();
  EXPECT_TRUE(DupeBase_IsOpen());
  EXPECT_EQ(Size(), 28);
  EXPECT_EQ(ReadFileBytes(Path()), std::string("Carvelink Dupe Database v01\x1a"));

  // The key is made from message fields alone and holds nothing of the area. The same value can
  // therefore be new in one area and a dupe in another only because each area has its own chain.
  const uint32_t key = DupeBase_FtnKeyOf("Ann Berg", FtnAddress{2, 280, 1, 0, ""}, "All", FtnAddress{}, "Hi",
                                         "02 Mar 99  04:05:06");
  EXPECT_FALSE(Toss(echo_, key));
  // The section is written at full capacity at once: one key is used, yet all 16 slots take their
  // 64 bytes.
  EXPECT_EQ(Size(), 28 + 22 + 64);  // the first checked area got its first section
  EXPECT_EQ(Area(echo_).FirstDupeSection, 28u);
  EXPECT_TRUE(Toss(echo_, key));
  EXPECT_FALSE(Toss(news_, key));
  EXPECT_TRUE(Toss(news_, key));
  EXPECT_FALSE(Toss(unchecked_, key));
  EXPECT_FALSE(Toss(unchecked_, key));  // an area without checking keeps no keys
  EXPECT_EQ(Area(unchecked_).FirstDupeSection, 0u);

  // The next run still knows both.
  DupeBase_Close();
  DupeBase_Open();
  EXPECT_TRUE(Toss(echo_, key));
  EXPECT_TRUE(Toss(news_, key));
  // Adds a second key after reopening; the dump must show it behind the first in the same section,
  // with both Used and TotalAdded at 2.
  EXPECT_FALSE(Toss(echo_, key + 1));

  std::string dump = Reader({Area(echo_).FirstDupeSection, Area(news_).FirstDupeSection});
  EXPECT_NE(ChainLine(dump, 28).find("keys=2 total=2: " + Hex(key) + "," + Hex(key + 1)), std::string::npos)
      << dump;
  EXPECT_NE(Log().find("Dupe Database is ready"), std::string::npos);
}

TEST_F(DupeBase, SectionsGrowWithTheAreaAndStayConsistentAcrossRuns) {
  DupeBase_Open();
  std::map<uint16_t, std::vector<uint32_t>> added;
  // 3000 keys into one area and 40 into another, interleaved, over three runs.
  for (int run = 0; run < 3; ++run) {
    for (uint32_t i = 0; i < 1000; ++i) {
      // The run number spaces the keys 1000 apart, so no key repeats between runs, and the leading
      // digit keeps the two areas apart.
      uint32_t k = 0x10000000u + run * 1000 + i;
      ASSERT_FALSE(Toss(echo_, k));
      added[echo_].push_back(k);
      if (i % 75 == 0) {
        ASSERT_FALSE(Toss(news_, 0x20000000u + run * 1000 + i));
        added[news_].push_back(0x20000000u + run * 1000 + i);
      }
    }
    DupeBase_Close();
    DupeBase_Open();
  }
  // Tossing known keys again must add nothing, or the totals compared with the dump below would be
  // too high.
  for (uint32_t k : added[echo_]) ASSERT_TRUE(Toss(echo_, k));
  for (uint32_t k : added[news_]) ASSERT_TRUE(Toss(news_, k));

  uint32_t echoFirst = Area(echo_).FirstDupeSection, newsFirst = Area(news_).FirstDupeSection;
  std::string dump = Reader({echoFirst, newsFirst});
  for (auto [nr, first] : {std::pair{echo_, echoFirst}, std::pair{news_, newsFirst}}) {
    std::string want = "keys=" + std::to_string(added[nr].size()) + " total=" + std::to_string(added[nr].size()) + ": ";
    for (size_t i = 0; i < added[nr].size(); ++i) want += (i ? "," : "") + Hex(added[nr][i]);
    // Comparing the whole line checks order as well as content: keys stay in the order they were
    // added, across all sections of the chain.
    EXPECT_EQ(ChainLine(dump, first), "chain " + std::to_string(first) + " " + want);
  }

  // Capacities of the busy area's chain: 16 until 32 keys, then half of what the area has seen.
  std::vector<int> capacities;
  std::istringstream lines(dump);
  std::string line;
  uint32_t areaKey = DupeBase_AreaKey("FIDO.TEST", "");
  while (std::getline(lines, line)) {
    // Sections of both areas lie mixed in the file, so the area key picks out those of the busy
    // one.
    if (line.rfind("section ", 0) != 0 || line.find("area=" + Hex(areaKey)) == std::string::npos) continue;
    int size = std::stoi(line.substr(line.find("size=") + 5));
    // The reverse of 22 + 4 x capacity: size 86 gives 16.
    capacities.push_back((size - 22) / 4);
  }
  std::vector<int> want;
  for (int total = 0; total < 3000;) {
    // The sizes run 16, 16, 16, 24, 36, 54 and so on. At a total of 48 half is 24; at 2763 half
    // would be 1381, which the upper limit cuts to 1024.
    int cap = std::clamp(total / 2, 16, 1024);
    want.push_back(cap);
    total += cap;
  }
  EXPECT_EQ(capacities, want);
  // Makes sure the upper limit was reached at all. That takes more than 2763 keys, so fewer than
  // the 3000 above could leave it untested.
  EXPECT_NE(std::find(capacities.begin(), capacities.end(), 1024), capacities.end());
}

// While held (as the tosser holds it for a packet), every added key still reaches the file:
// across new sections, two areas in turn, and a second run continuing the sections of the first.
TEST_F(DupeBase, HeldAddsReachTheFileAcrossSectionsAndRuns) {
  std::map<uint16_t, std::vector<uint32_t>> added;
  for (int run = 0; run < 2; ++run) {
    DupeBase_Open();
    DupeBase_Hold();
    for (uint32_t i = 0; i < 700; ++i) {
      const uint32_t k = 0x30000000u + run * 1000 + i;
      ASSERT_FALSE(Toss(echo_, k));
      added[echo_].push_back(k);
      if (i % 7 == 0) {
        // Every seventh key also goes to the second area, 100 a run, so the current area keeps
        // changing while both chains are held.
        ASSERT_FALSE(Toss(news_, k + 0x01000000u));
        added[news_].push_back(k + 0x01000000u);
      }
      // The key must be found straight after it was added, while the hold is still on.
      ASSERT_TRUE(Toss(echo_, k));
    }
    DupeBase_Release();
    DupeBase_Close();
  }
  // Opened without a hold this time, so the answers come from what the two runs left in the file.
  DupeBase_Open();
  for (uint32_t k : added[echo_]) ASSERT_TRUE(Toss(echo_, k));
  const uint32_t echoFirst = Area(echo_).FirstDupeSection, newsFirst = Area(news_).FirstDupeSection;
  const std::string dump = Reader({echoFirst, newsFirst});
  for (auto [nr, first] : {std::pair{echo_, echoFirst}, std::pair{news_, newsFirst}}) {
    std::string want = "keys=" + std::to_string(added[nr].size()) + " total=" + std::to_string(added[nr].size()) + ": ";
    for (size_t i = 0; i < added[nr].size(); ++i) want += (i ? "," : "") + Hex(added[nr][i]);
    EXPECT_EQ(ChainLine(dump, first), "chain " + std::to_string(first) + " " + want);
  }
}

// Within a toss's group the keys added are held: they are found at once, but the file does not
// change until the commit writes them. The keys of a group dropped instead are never written, and
// the base reads its sections from the file again; a group broken by a failed write is not
// committed.
TEST_F(DupeBase, AGroupsKeysWaitForItsCommitAndADroppedGroupLeavesNone) {
  DupeBase_Open();
  DupeBase_Hold();
  // Added before the groups begin, so it is written at once. It also creates the first section,
  // which keeps that write out of the comparison below.
  ASSERT_FALSE(Toss(echo_, 0x101));
  const std::string before = ReadFileBytes(Path());
  DupeBase_BeginGroups();
  ASSERT_FALSE(Toss(echo_, 0x102));
  ASSERT_FALSE(Toss(echo_, 0x103));
  EXPECT_TRUE(Seen(echo_, 0x102));
  EXPECT_EQ(ReadFileBytes(Path()), before) << "written before the commit";
  EXPECT_TRUE(DupeBase_CommitGroup());
  const std::string committed = ReadFileBytes(Path());
  EXPECT_NE(committed, before);

  // The commit does not end the grouping: this key already belongs to the next group and waits in
  // memory.
  ASSERT_FALSE(Toss(echo_, 0x104));
  DupeBase_DiscardGroup();
  EXPECT_EQ(ReadFileBytes(Path()), committed);
  // Seen and not Toss, because Toss would add the missing key again and spoil the final count.
  EXPECT_FALSE(Seen(echo_, 0x104));
  EXPECT_TRUE(Seen(echo_, 0x103));

  ASSERT_TRUE(UndoJournal_Start((dir_ / "group.pp#").string(), UndoMark{}));
  ASSERT_FALSE(Toss(echo_, 0x105));
  // Stands in for a failed write: with the journal's group broken, the commit has to refuse and
  // the file must stay as it was.
  UndoJournal_BreakGroup();
  EXPECT_FALSE(DupeBase_CommitGroup());
  DupeBase_DiscardGroup();
  UndoJournal_Remove();
  EXPECT_EQ(ReadFileBytes(Path()), committed);
  DupeBase_EndGroups();
  DupeBase_Release();
  const uint32_t first = Area(echo_).FirstDupeSection;
  // Neither dropped key left a trace: the total is 3 as well, so the counter went back together
  // with the keys.
  EXPECT_EQ(ChainLine(Reader({first}), first), "chain " + std::to_string(first) + " keys=3 total=3: 00000101,00000102,00000103");
}

TEST_F(DupeBase, SeventeenthKeyClosesTheFirstSection) {
  DupeBase_Open();
  ASSERT_FALSE(Toss(echo_, 1));
  // The clock moves after the first key, so the section's creation and closing times differ and
  // cannot be mixed up unnoticed.
  platform::SetLocalSecondsOverride(1000000123);
  for (uint32_t k = 2; k <= 17; ++k) ASSERT_FALSE(Toss(echo_, k));
  std::string dump = Reader({28});
  // The closed section keeps the total it had when full, 16, while its successor carries on with
  // 17. The area's current count is therefore in the last section.
  EXPECT_NE(dump.find("section 28 size=86 next=114 area=" + Hex(DupeBase_AreaKey("FIDO.TEST", "")) +
                      " total=16 created=1000000000 closed=1000000123 used=16"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("section 114 size=86 next=0"), std::string::npos) << dump;
  EXPECT_NE(dump.find(" total=17 created=1000000123 closed=0 used=1 keys=00000011"), std::string::npos) << dump;
}

TEST_F(DupeBase, TotalAddedStopsAt65535) {
  DupeBase_Open();
  ASSERT_FALSE(Toss(echo_, 1));
  // Make the area look as if it had seen 65534 keys, its section holding 15 of them.
  DupeSectionRecord s;
  // Same size as the section already at offset 28, so the patch replaces it exactly. One slot of
  // the 16 stays free.
  s.SectionSize = 22 + 64;
  s.AreaCrc = DupeBase_AreaKey("FIDO.TEST", "");
  s.TotalAdded = 65534;
  s.Used = 15;
  for (uint32_t i = 0; i < 15; ++i) s.Keys[i] = 100 + i;
  std::vector<uint8_t> raw(86);
  PutDupeSection(raw.data(), s);
  Patch(28, raw);

  ASSERT_FALSE(Toss(echo_, 500));  // fills the section: 65535
  // Half of 65535 is far above the limit, so the new section gets 1024 slots: 22 + 4096 = 4118
  // bytes.
  ASSERT_FALSE(Toss(echo_, 501));  // a new section of 1024 keys; the count stays
  ASSERT_FALSE(Toss(echo_, 502));
  std::string dump = Reader({28});
  EXPECT_NE(dump.find("section 28 size=86 next=114 area="), std::string::npos) << dump;
  EXPECT_NE(dump.find("section 114 size=4118 next=0 area=" + Hex(s.AreaCrc) + " total=65535"), std::string::npos)
      << dump;
  // A key from the patched section is still found, so the search covers the older section and not
  // just the open one.
  EXPECT_TRUE(Toss(echo_, 100));
}

TEST_F(DupeBase, BrokenAreaReferencesAreReset) {
  DupeBase_Open();
  ASSERT_FALSE(Toss(echo_, 1));
  ASSERT_FALSE(Toss(news_, 2));

  // An offset beyond the end of the file.
  AreaRecord a = Area(echo_);
  a.FirstDupeSection = 99999;
  ASSERT_TRUE(WriteAreaRecord(echo_, a));
  EXPECT_FALSE(Toss(echo_, 1));  // a fresh chain: the old keys are gone
  EXPECT_NE(Log().find("! Dupe Database consistency error, resetting dupes record for area\n"),
            std::string::npos);
  EXPECT_NE(Log().find("FIDO.TEST"), std::string::npos);
  // The new section goes to the end of the file, behind the two existing ones: 28 + 86 + 86 = 200.
  // The old chain is left where it is.
  EXPECT_EQ(Area(echo_).FirstDupeSection, 28u + 86 + 86);

  // An offset into another area's chain.
  a = Area(echo_);
  // The offset is a valid section start, but the area key stored there belongs to the other area.
  // Only that comparison shows the reference is wrong.
  a.FirstDupeSection = Area(news_).FirstDupeSection;
  ASSERT_TRUE(WriteAreaRecord(echo_, a));
  // Key 2 is in the other area's section, so the answer false proves that chain was not searched
  // for this area.
  EXPECT_FALSE(Toss(echo_, 2));
  EXPECT_NE(Log().find("+ Area reference has changed, resetting dupes record for area"), std::string::npos);
  EXPECT_TRUE(Toss(news_, 2));  // the other area's chain is untouched
  Reader({Area(echo_).FirstDupeSection, Area(news_).FirstDupeSection});
}

TEST_F(DupeBase, DamagedSectionsCloseTheBaseForTheRun) {
  // Offsets are those of the section head: 0 size, 2 next, 6 area key, 20 used. The file is 200
  // bytes long, and values are stored low byte first. F6 0F is 4086, a well-formed size for 1016
  // keys that would end at 4200; 57 00 is 87, which leaves 65 bytes for keys, not a multiple of 4;
  // 40 00 claims 64 keys in 16 slots; 1C 00 00 00 leads back to 28 and would make the chain a
  // loop.
  struct Case {
    const char* name;
    int64_t offset;  // from the start of the area's second section
    std::vector<uint8_t> bytes;
    int code;
  } cases[] = {
      {"size beyond the file", 0, {0xF6, 0x0F}, 2},
      {"size below a head", 0, {0x05, 0x00}, 2},
      {"size not whole keys", 0, {0x57, 0x00}, 2},
      {"used above capacity", 20, {0x40, 0x00}, 2},
      {"next points back", 2, {0x1C, 0x00, 0x00, 0x00}, 1},
      {"next beyond the file", 2, {0x00, 0x00, 0x01, 0x00}, 1},
      {"section of another area", 6, {0x12, 0x34, 0x56, 0x78}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DupeBase_Close();
    fs::remove(Path());
    // Several cases expect the same code, so a log kept from an earlier one could satisfy the
    // search below.
    fs::remove(SysCfg.LogFilePath);
    AreaRecord a = Area(echo_);
    // Zero makes the next selection start a new chain, which in the new file begins at 28 again.
    a.FirstDupeSection = 0;
    ASSERT_TRUE(WriteAreaRecord(echo_, a));
    DupeBase_Open();
    for (uint32_t k = 1; k <= 20; ++k) ASSERT_FALSE(Toss(echo_, k));  // two sections: 28 and 114
    Patch(114 + c.offset, c.bytes);
    // Key 99 is not in the first section, so the search has to go on into the damaged second one.
    // Damage there closes the base, whereas a wrong first reference only resets the area.
    EXPECT_FALSE(Toss(echo_, 99));
    EXPECT_FALSE(DupeBase_IsOpen());
    EXPECT_NE(Log().find("! Dupe Database is corrupt! (" + std::to_string(c.code) + ") *** Please Pack Databases ***"),
              std::string::npos);
    EXPECT_FALSE(Toss(echo_, 1));  // no more checks in this run
  }
}

TEST_F(DupeBase, FlippedBytesNeverReadPastTheFile) {
  DupeBase_Open();
  for (uint32_t k = 1; k <= 100; ++k) ASSERT_FALSE(Toss(echo_, k));
  DupeBase_Close();
  const std::string good = ReadFileBytes(Path());
  const AreaRecord area = Area(echo_);
  // A fixed seed gives the same damage on each run, so a failing round can be repeated.
  uint32_t seed = 777;
  for (int round = 0; round < 200; ++round) {
    std::string s = good;
    for (int flips = 0; flips < 2; ++flips) {
      seed = seed * 1103515245u + 12345u;
      // The position is taken after the 28-byte head, which stays valid so that the base still
      // opens and the damaged sections are really read.
      s[28 + (seed >> 8) % (s.size() - 28)] = static_cast<char>(seed >> 24);
    }
    { std::ofstream(Path(), std::ios::binary | std::ios::trunc) << s; }
    // A round may have reset the area to a new first section, so the original reference is
    // restored along with the file's content.
    ASSERT_TRUE(WriteAreaRecord(echo_, area));
    DupeBase_Open();
    // The answers are ignored, since damage can change them; what counts is getting through. Key
    // 50 lies in the fourth section, and the second key was never added, so both lookups go deep
    // into the chain.
    Toss(echo_, 50);
    Toss(echo_, 5000 + round);
    DupeBase_Close();
  }
}

TEST_F(DupeBase, WrongHeadTurnsCheckingOff) {
  { std::ofstream(Path(), std::ios::binary) << "Carvelink Dupe Database v02\x1a"; }
  DupeBase_Open();
  EXPECT_FALSE(DupeBase_IsOpen());
  // Opening clears the setting itself, so checking stays off without another attempt or a second
  // log line.
  EXPECT_EQ(SysCfg.DupeChecking, 0);
  EXPECT_FALSE(Toss(echo_, 1));
  EXPECT_FALSE(Toss(echo_, 1));
  std::string log = Log();
  EXPECT_NE(log.find("! Wrong header in Dupe Database; not used!!"), std::string::npos);
  EXPECT_EQ(log.find("Wrong header"), log.rfind("Wrong header"));  // reported once
  // The file with the wrong head is neither extended nor replaced by the two tosses.
  EXPECT_EQ(Size(), 28);
}

TEST_F(DupeBase, UtilityNeverCreatesTheFile) {
  DupeBase_Open(DupeBaseUser::Utility);
  EXPECT_FALSE(DupeBase_IsOpen());
  EXPECT_FALSE(fs::exists(Path()));
  EXPECT_NE(Log().find("Error opening dupe database " + Path() + " (code 2:File not found)"), std::string::npos);

  DupeBase_Open();
  DupeBase_Close();
  // Removes the lines logged by the gateway's open and close, which would break the checks for
  // their absence below.
  fs::remove(SysCfg.LogFilePath);
  DupeBase_Open(DupeBaseUser::Utility);
  EXPECT_TRUE(DupeBase_IsOpen());
  EXPECT_EQ(DupeBase_FileSize(), 28);
  uint8_t head[28];
  EXPECT_EQ(DupeBase_ReadAt(0, head, sizeof head), 28);
  DupeBase_Close();
  std::string log = Log();
  EXPECT_EQ(log.find("Dupe Database is ready"), std::string::npos);
  EXPECT_EQ(log.find("Closed Dupe Database"), std::string::npos);
}

TEST_F(DupeBase, OffWhenNotConfigured) {
  SysCfg.DupeChecking = 0;
  DupeBase_Open();
  EXPECT_FALSE(DupeBase_IsOpen());
  EXPECT_FALSE(fs::exists(Path()));
}

}  // namespace
}  // namespace crv
