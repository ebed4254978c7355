/*
 * Runs ChooseArcmailName on directories filled with bundles of chosen sizes and compares the
 * extension, the files left and the link record. The fixture pins the clock to a Monday, so
 * weekday codes and stored days are fixed. The table test sets up directory, configuration and
 * link record anew for each row, since a call changes the record and may delete files. Two further
 * tests check the log lines and step through a week of dates.
 */
#include "ftn/arcmailname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/ftndate.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::WriteFileBytes;

// The index value for no remembered bundle; it lies above 35, the highest real one.
constexpr uint8_t kNone = 255;

struct Bundle {
  std::string name;  // in the outbound directory
  size_t size;
};

struct Case {
  const char* title;
  uint8_t extensions;            // "ARCmail extensions": 0 arcmail, 1 hex, 2 all
  bool withLink;
  uint32_t limit;                // the link's archive size limit
  // The day is stored as weekday + 1, so 2 is Monday and 1 is Sunday.
  uint8_t storedDay, storedIndex;
  std::vector<Bundle> bundles;
  std::string expected;
  std::vector<std::string> gone;  // bundles deleted by the choice
  uint8_t newIndex;               // remembered afterwards (with a link)
};

// Range("mo", "01", 10) gives 00c8012c.mo0 and 00c8012c.mo1 of 10 bytes each.
std::vector<Bundle> Range(const char* ext2, const std::string& counters, size_t size) {
  std::vector<Bundle> v;
  for (char c : counters) v.push_back({std::string("00c8012c.") + ext2 + c, size});
  return v;
}

// Replaces the bundle of the same name, so a row can give one file of a range another size; a new
// name is added at the end.
std::vector<Bundle> Plus(std::vector<Bundle> v, const Bundle& b) {
  for (Bundle& x : v)
    if (x.name == b.name) {
      x = b;
      return v;
    }
  v.push_back(b);
  return v;
}

class ArcmailNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    // Monday, 28 December 2026 (weekday 1).
    platform::SetLocalSecondsOverride(DateTime2Secs({2026, 12, 28, 10, 0, 0}));
    link_ = inst_.AddFtnUser("2:200/300");
  }
  void TearDown() override { platform::SetLocalSecondsOverride(-1); }

  testutil::Installation inst_{"arcmail"};
  uint16_t link_ = NILRecordNr;
};

TEST_F(ArcmailNameTest, WeekdayAndCounterRules) {
  const std::string digits = "0123456789";
  // With limit 100 a bundle of 101 bytes is passed: .mo3 leads to .mo4, while .mo9 leads to 10,
  // which is .moa under hex or all but wraps to .mo0 with digits only. In the new-day row the
  // stored 5 belongs to Sunday, so it is dropped and .mo0 results.
  const Case cases[] = {
      {"nothing there", 0, false, 0, 0, kNone, {}, ".mo0", {}, 0},
      {"latest bundle below the limit is reused", 0, true, 100, 2, kNone, Range("mo", digits, 10), ".mo9", {}, 9},
      {"full counter wraps", 0, true, 100, 2, kNone,
       Plus(Range("mo", digits, 10), {"00c8012c.mo9", 200}), ".mo0", {}, 0},
      {"over the limit moves on", 0, true, 100, 2, kNone,
       Plus(Range("mo", "0123", 10), {"00c8012c.mo3", 101}), ".mo4", {}, 4},
      {"without a link there is no limit", 0, false, 0, 0, kNone,
       Plus(Range("mo", digits, 10), {"00c8012c.mo9", 1000000}), ".mo9", {}, 0},
      {"empty bundle is deleted and chosen again", 0, true, 0, 2, kNone, {{"00c8012c.mo2", 0}}, ".mo2",
       {"00c8012c.mo2"}, 2},
      {"new day forgets the remembered bundle", 0, true, 0, 1, 5, {{"00c8012c.su5", 10}}, ".mo0", {}, 0},
      {"remembered bundle gone: the next one", 0, true, 0, 2, 3, {}, ".mo4", {}, 4},
      {"remembered bundle above the files found", 0, true, 0, 2, 3, Range("mo", "01", 10), ".mo4", {}, 4},
      {"files beyond the remembered one are reused", 0, true, 0, 2, 3, Range("mo", "012345", 10), ".mo5", {}, 5},
      {"remembered last bundle wraps", 0, true, 0, 2, 9, {}, ".mo0", {}, 0},
      {"hex goes on after 9", 1, true, 100, 2, kNone, Plus(Range("mo", digits, 10), {"00c8012c.mo9", 101}),
       ".moa", {}, 10},
      {"hex wraps after F", 1, true, 100, 2, kNone, {{"00c8012c.mof", 101}}, ".mo0", {}, 0},
      {"all goes on after 9 to A", 2, true, 100, 2, kNone, {{"00c8012c.mo9", 101}}, ".moa", {}, 10},
      {"all ends at Z", 2, true, 100, 2, kNone, {{"00c8012c.moy", 101}}, ".moz", {}, 35},
      {"all wraps after Z", 2, true, 100, 2, kNone, {{"00c8012c.moz", 101}}, ".mo0", {}, 0},
      {"bundle names in other letter case count", 0, true, 0, 2, kNone, {{"00C8012C.MO4", 10}}, ".mo4", {}, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A directory per row keeps bundles of earlier rows from being counted.
    std::string dir = inst_.dir() + "out" + std::to_string(n++) + "/";
    ASSERT_EQ(MakeDirTree(dir), 0);
    for (const Bundle& b : c.bundles) ASSERT_TRUE(WriteFileBytes(dir + b.name, std::string(b.size, 'x')));
    SysCfg.ArcmailExtensions = c.extensions;
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(link_, u));
    u.Ftn.ArchiveLimit = c.limit;
    // Written for each row because the preceding call may have left its own day and index in the
    // record.
    u.Ftn.ArcmailDay = c.storedDay;
    u.Ftn.ArcmailIndex = c.storedIndex;
    ASSERT_TRUE(WriteUserRecord(link_, u));

    EXPECT_EQ(ChooseArcmailName("00c8012c", c.withLink ? link_ : NILRecordNr, dir), c.expected);

    for (const std::string& g : c.gone) EXPECT_FALSE(FileExistsAt(dir + g)) << g;
    for (const Bundle& b : c.bundles) {
      // Empty bundles are left out here; the gone list covers them.
      if (b.size != 0) {
        EXPECT_TRUE(FileExistsAt(dir + b.name)) << b.name;
      }
    }
    ASSERT_TRUE(ReadUserRecord(link_, u));
    if (c.withLink) {
      // Monday is weekday 1, stored as 2, also where the row began with another day.
      EXPECT_EQ(u.Ftn.ArcmailDay, 2);
      EXPECT_EQ(u.Ftn.ArcmailIndex, c.newIndex);
    } else {
      EXPECT_EQ(u.Ftn.ArcmailDay, c.storedDay);  // nothing remembered without a link
      EXPECT_EQ(u.Ftn.ArcmailIndex, c.storedIndex);
    }
  }
}

TEST_F(ArcmailNameTest, LogsLimitWeekdayAndDebugLines) {
  std::string dir = inst_.dir() + "logged/";
  ASSERT_EQ(MakeDirTree(dir), 0);
  ASSERT_TRUE(WriteFileBytes(dir + "00c8012c.mo0", std::string(50, 'x')));
  ASSERT_TRUE(WriteFileBytes(dir + "00c8012c.mo1", ""));
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(link_, u));
  // The 50 bytes of .mo0 exceed 10, so the choice moves to 1; .mo1 is empty, is deleted and its
  // name is chosen again.
  u.Ftn.ArchiveLimit = 10;
  ASSERT_TRUE(WriteUserRecord(link_, u));
  SysCfg.ArcmailExtensions = 0;
  // The lines on the deletion and the archive to use are written only with Debug on; the limit and
  // weekday lines do not depend on it.
  SysCfg.Debug = 1;
  EXPECT_EQ(ChooseArcmailName("00c8012c", link_, dir), ".mo1");
  SysCfg.Debug = 0;
  std::string log = inst_.LogText();
  EXPECT_NE(log.find("Archive " + dir + "00c8012c.mo0 has reached limit"), std::string::npos) << log;
  EXPECT_NE(log.find("Deleteing zero-length archive " + dir + "00c8012c.mo1"), std::string::npos);
  EXPECT_NE(log.find("MO:1"), std::string::npos);
  EXPECT_NE(log.find("Archive to use: " + dir + "00c8012c.mo1"), std::string::npos);
}

TEST_F(ArcmailNameTest, EveryWeekdayHasItsCode) {
  const char* codes[] = {".su0", ".mo0", ".tu0", ".we0", ".th0", ".fr0", ".sa0"};
  std::string dir = inst_.dir() + "week/";
  ASSERT_EQ(MakeDirTree(dir), 0);
  // 27 December 2026 is a Sunday.
  const int64_t sunday = DateTime2Secs({2026, 12, 27, 10, 0, 0});
  // One day is 86400 seconds; the last step reaches Saturday, 2 January 2027. With no link and no
  // bundles the counter stays at 0, so only the weekday code changes.
  for (int d = 0; d < 7; ++d) {
    platform::SetLocalSecondsOverride(sunday + d * 86400);
    EXPECT_EQ(ChooseArcmailName("base", NILRecordNr, dir), codes[d]) << d;
  }
}

}  // namespace
}  // namespace crv
