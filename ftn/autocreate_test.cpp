/*
 * Creates areas in a temporary installation with a fixed clock and two AKAs, then reads the
 * records back from the area base instead of relying on the working record alone. Two results are
 * checked by independent means: the base file name by a CRC written out here, and the stored
 * record by a Python reader. The fixture loads the area index and resets the unit before each
 * test, so record numbers and the count of created areas start afresh; each test sets only the
 * link, path or base type it is about.
 */
#include "ftn/autocreate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "platform/clock.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/run_python.h"

namespace crv {
namespace {

// The base name of a new area, computed bit by bit here: CRC-32 (reflected, polynomial
// 0xEDB88320) from 0xFFFFFFFF without the final inversion, as eight lower-case hex digits.
std::string ExpectedBaseName(const std::string& upperName) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : upperName) {
    crc ^= ch;
    // The lowest bit decides whether the polynomial is applied after the shift, which is the
    // reflected form of the CRC.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  // Eight digits and the closing zero byte; %08x keeps leading zeros, so the name has the same
  // length for every CRC.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", crc);
  return buf;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  // False for a missing path and also for a plain file of that name.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class AutoCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    // All other AKAs are cleared, so the best match can only be one of these two. AKA numbers
    // start at 1: element 0 is AKA 1, element 1 is AKA 2.
    SysCfg.Aka = {};
    TextToFtnAddress("1:100/1", SysCfg.Aka[0]);
    TextToFtnAddress("2:5000/10", SysCfg.Aka[1]);
    SysCfg.MsgBaseType = BaseJam;
    // The blanks at the end and the missing slash are deliberate: the path must be trimmed and
    // completed, or the new directory would have blanks in its name.
    SysCfg.DefaultNewPath = inst_.dir() + "bases/new   ";
    SysCfg.DefaultDays = 14;
    SysCfg.DefaultNumber = 300;
    ReadAreaBaseIndexTable();
    AutoCreate_Init();
    // The comment of a new area contains the current time, so the clock must stand still for an
    // exact comparison.
    platform::SetLocalSecondsOverride(DateTime2Secs({2026, 12, 28, 9, 30, 0}));
  }
  void TearDown() override {
    platform::SetLocalSecondsOverride(-1);
    CreatingLinkRecNr = NILRecordNr;
  }
  testutil::Installation inst_{"autocreate"};
};

TEST_F(AutoCreateTest, AreaForAnFtnLinkHasTheDefaultsAndTheLink) {
  uint16_t link = inst_.AddFtnUser("2:5000/20");
  CreatingLinkRecNr = link;
  // Mixed case and trailing blanks, to show that the tag is trimmed and stored in upper case.
  uint16_t nr = AutoCreateArea("fido.Test  ", "");
  ASSERT_NE(nr, NILRecordNr);
  // Record numbers start at 1 and the new record goes to the end, so its number equals the count.
  EXPECT_EQ(nr, GetAreaCount());

  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(nr, a));
  const std::string base = ExpectedBaseName("FIDO.TEST");
  EXPECT_EQ(a.AreaName_F, "FIDO.TEST");
  EXPECT_EQ(a.AreaName_U, "fido.test");
  EXPECT_EQ(a.AreaType, AreaEcho);
  EXPECT_EQ(a.MsgBaseType, BaseJam);
  EXPECT_EQ(a.MsgBasePath, inst_.dir() + "bases/new/" + base);
  EXPECT_TRUE(IsDir(inst_.dir() + "bases/new"));
  EXPECT_EQ(a.Keep_Days, 14);
  EXPECT_EQ(a.Max_Msg, 300);
  EXPECT_EQ(a.DupeWeeks, 2);
  EXPECT_EQ(a.AllowPassive, 1);
  EXPECT_EQ(a.OriginKind, 1);
  EXPECT_EQ(a.OriginAka, 2);  // our best AKA for the link
  // Every AKA is checked, not just the expected one: the default AKA 1 must have been replaced,
  // not kept beside AKA 2.
  for (uint8_t aka = 1; aka <= 100; ++aka) EXPECT_EQ(IsInAkaSet(a.SeenByAkas, aka), aka == 2);
  for (uint8_t g = 1; g <= 128 && g != 0; ++g) EXPECT_EQ(IsInGroupSet(a.Groups, g), g == 126);
  EXPECT_EQ(a.Comment, "Auto created on 28 Dec 2026 09:30:00, delivered by 2:5000/20");

  // Connected on both sides, found by name, left in the working record, counted.
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(link, u));
  EXPECT_TRUE(IsUserInAreaSubscr(a.FirstSubscr, link));
  EXPECT_TRUE(IsAreaInUserSubscr(u.FirstSubscr, nr));
  EXPECT_EQ(GetAreaRecNrByFtnName("FIDO.TEST"), nr);
  EXPECT_EQ(GetAreaRecNrByRfcName("fido.test"), nr);
  EXPECT_EQ(CurrentAreaRec.AreaName_F, "FIDO.TEST");
  // Holds only if the working record is read again after the connection, since connecting changes
  // the start of the subscriber chain in the stored record.
  EXPECT_EQ(CurrentAreaRec.FirstSubscr, a.FirstSubscr);
  EXPECT_EQ(AreasCreatedThisRun(), 1);

  // The record as an independent reader sees it in areabase.tdb.
  inst_.Close();
  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("read_databases.py", {inst_.dir()}, out), 0);
  // The tab after the number keeps record 1 from matching record 10.
  size_t at = out.find("area\tnr=" + std::to_string(nr) + "\t");
  ASSERT_NE(at, std::string::npos) << out;
  std::string rec = out.substr(at, out.find('\n', at) - at);
  // The sets are bytes in hex, lowest bit first. Group 126 is bit 125, that is byte 15, bit 5, so
  // the last byte is 20; AKA 2 is bit 1 of the first byte, 02.
  for (const char* field :
       {"\tftn=FIDO.TEST\t", "\trfc=fido.test\t", "\tgroups=00000000000000000000000000000020\t",
        "\toriginaka=2\t", "\tseenby=02000000000000000000000000\t", "\tbasetype=3\t",
        "\tkeepdays=14\t", "\tmaxmsg=300\t", "\tdupeweeks=2"})
    EXPECT_NE(rec.find(field), std::string::npos) << field << " in " << rec;
}

TEST_F(AutoCreateTest, MsgAreasGetTheirOwnDirectory) {
  SysCfg.MsgBaseType = BaseMsg;
  // The caller's path wins over the default one and gets its slash. For this base type the stored
  // path is the directory itself and ends in a slash.
  uint16_t nr = AutoCreateArea("NET.MSGS", inst_.dir() + "given");
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(nr, a));
  std::string dir = inst_.dir() + "given/" + ExpectedBaseName("NET.MSGS") + "/";
  EXPECT_EQ(a.MsgBasePath, dir);
  EXPECT_TRUE(IsDir(dir));
}

// The configured path is stored without a CRC name after it, and must not be created on disk.
TEST_F(AutoCreateTest, PassThroughAreasKeepTheDefaultPathAndMakeNoDirectory) {
  SysCfg.MsgBaseType = BasePassThrough;
  SysCfg.DefaultNewPath = inst_.dir() + "nothing/";
  uint16_t nr = AutoCreateArea("PASS.THRU", "");
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(nr, a));
  EXPECT_EQ(a.MsgBasePath, inst_.dir() + "nothing/");
  EXPECT_FALSE(IsDir(inst_.dir() + "nothing"));
}

TEST_F(AutoCreateTest, LinkKindsInTheCommentAndNoLinkNoSubscriber) {
  CreatingLinkRecNr = inst_.AddRfcUser(UserUucp, "uuhost");
  uint16_t a1 = AutoCreateArea("alt.test", "");
  CreatingLinkRecNr = inst_.AddRfcUser(UserSmtp, "smtphost");
  uint16_t a2 = AutoCreateArea("alt.smtp", "");
  CreatingLinkRecNr = NILRecordNr;
  uint16_t a3 = AutoCreateArea("alt.none", "");

  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(a1, a));
  EXPECT_EQ(a.Comment, "Auto created on 28 Dec 2026 09:30:00, delivered by uuhost");
  EXPECT_EQ(a.OriginAka, 1);
  ASSERT_TRUE(ReadAreaRecord(a2, a));
  EXPECT_EQ(a.Comment, "Auto created on 28 Dec 2026 09:30:00, delivered by ??");
  ASSERT_TRUE(ReadAreaRecord(a3, a));
  EXPECT_EQ(a.Comment, "Auto created on 28 Dec 2026 09:30:00");
  EXPECT_EQ(a.FirstSubscr, NILRecordNr);
  EXPECT_EQ(AreasCreatedThisRun(), 3);
  ClearAreasCreatedThisRun();
  EXPECT_EQ(AreasCreatedThisRun(), 0);
}

TEST_F(AutoCreateTest, DirectoryFailureIsLoggedAndTheAreaMadeAllTheSame) {
  ASSERT_TRUE(testutil::WriteFileBytes(inst_.dir() + "plainfile", "x"));
  // A plain file stands where a directory is needed, so making the tree must fail.
  SysCfg.DefaultNewPath = inst_.dir() + "plainfile/sub/";
  uint16_t nr = AutoCreateArea("NO.DIR", "");
  EXPECT_NE(nr, NILRecordNr);
  EXPECT_EQ(GetAreaRecNrByFtnName("NO.DIR"), nr);
  std::string log = inst_.LogText();
  EXPECT_NE(log.find("Could not create directory for new msgbase!"), std::string::npos);
  EXPECT_NE(log.find(inst_.dir() + "plainfile/sub/"), std::string::npos);
}

TEST_F(AutoCreateTest, AnEmptyTagCreatesNothing) {
  uint16_t before = GetAreaCount();
  // Blanks only, so the tag is empty after trimming and is refused before anything is written.
  EXPECT_EQ(AutoCreateArea("   ", ""), NILRecordNr);
  EXPECT_EQ(GetAreaCount(), before);
  EXPECT_EQ(AreasCreatedThisRun(), 0);
}

TEST_F(AutoCreateTest, NewAreasFollowExistingOnesInTheIndex) {
  inst_.AddArea("OLD.ONE");
  // The index is dropped and read again so that it takes in OLD.ONE; the two new areas must then
  // be found behind it under their own record numbers.
  JunkAreaBaseIndexTable();
  ReadAreaBaseIndexTable();
  uint16_t a = AutoCreateArea("NEW.ONE", "");
  uint16_t b = AutoCreateArea("NEW.TWO", "");
  EXPECT_EQ(GetAreaRecNrByFtnName("OLD.ONE"), 1);
  EXPECT_EQ(GetAreaRecNrByFtnName("NEW.ONE"), a);
  EXPECT_EQ(GetAreaRecNrByFtnName("NEW.TWO"), b);
  EXPECT_EQ(b, a + 1);
}

}  // namespace
}  // namespace crv
