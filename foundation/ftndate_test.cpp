/*
 * Checks the date conversions, the Via line and the message serials against fixed inputs and
 * results. Both fixtures build on the message-store fixture, whose configuration, current message
 * and log text the tests read and change. The date fixture pins the local clock, because text that
 * cannot be parsed and the Via line both take the current time. The serial fixture moves into a
 * temporary directory instead, and its tests set the clock where the seed depends on it. The clock
 * override outlives a test, so it has to be taken back with -1.
 */
#include "foundation/ftndate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/log.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"
#include "tests/msgstore_fixture.h"

namespace crv {
namespace {

using testutil::ListText;

// 2026-12-24 13:45:30 of the local clock.
constexpr int64_t kChristmasEve = 1798119930;

class FtnDateTest : public testutil::MsgStoreTest {
 protected:
  void SetUp() override {
    MsgStoreTest::SetUp();
    platform::SetLocalSecondsOverride(kChristmasEve);
  }
  // Takes the override back so that later tests in the same process do not run at the pinned time.
  void TearDown() override {
    platform::SetLocalSecondsOverride(-1);
    MsgStoreTest::TearDown();
  }
};

TEST_F(FtnDateTest, FormatAndNow) {
  EXPECT_EQ(FormatFtnDate(5, 3, 1999, 7, 8, 9), "05 Mar 99  07:08:09");
  EXPECT_EQ(FormatFtnDate(31, 12, 2000, 23, 59, 59), "31 Dec 00  23:59:59");
  EXPECT_EQ(GetFtnDateNow(), "24 Dec 26  13:45:30");
  EXPECT_EQ(TwoDigitText(7), "07");
  // A value of more than two digits is cut to its first two, so 1999 gives "19"; the "99" of a
  // date comes from the modulo in FormatFtnDate instead.
  EXPECT_EQ(TwoDigitText(1999), "19");
}

// Two kinds of bad input are told apart: a bad day or time field is replaced and the rest kept,
// while text without a month name or a usable time gives the current date as a whole. The pinned
// clock makes that second result predictable.
TEST_F(FtnDateTest, ParseNormalisesReceivedDates) {
  const std::string now = "24 Dec 26  13:45:30";
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"05 Mar 99  07:08:09", "05 Mar 99  07:08:09"},
      // The usual form with a field out of range or a month in other case: as the general parse.
      {"05 mAR 99  07:08:09", "05 Mar 99  07:08:09"},
      {"29 Feb 00  10:00:00", "29 Feb 00  10:00:00"},
      {"29 Feb 01  10:00:00", "28 Feb 01  10:00:00"},
      {"00 Jan 95  12:00:00", "01 Jan 95  12:00:00"},
      {"05 Mar 99  24:00:00", "05 Mar 99  00:00:00"},
      {"05 Mar 99  23:60:59", "05 Mar 99  23:00:59"},
      {"05 Mar 99  23:59:60", "05 Mar 99  23:59:00"},
      {"Sun 5 Mar 99 7:08", "05 Mar 99  07:08:00"},          // day name, short fields, no seconds
      {"Mon  6 Mar 99  07:08:09", "06 Mar 99  07:08:09"},
      {"31 Feb 00 10:00:00", "29 Feb 00  10:00:00"},         // day cut to the month
      {"31 Feb 01 10:00:00", "28 Feb 01  10:00:00"},
      {"31 Apr 2026 10:00:00", "30 Apr 26  10:00:00"},       // four-digit year modulo 100
      {"  1 jan 95  1:2:03  ", "01 Jan 95  01:02:03"},      // case, short fields, padding
      {"5 Mar 95, 12:30:45", "05 Mar 95  00:30:45"},         // "95," is the year 95
      {"0 Jan 95 25:61:77", "01 Jan 95  00:00:00"},          // out-of-range fields
      {"x Jan 95 12:30:45", "01 Jan 95  12:30:45"},
      {"15 Foo 95 12:30:45", now},                            // no month name
      {"15 Jan 95", now},                                     // no time
      {"15 Jan 95 1230", now},                                // no colon
      {"", now},
      {"Tue", now},
  };
  // The input is printed in quotes so that a failing case with empty or padded text can be
  // recognised.
  for (const Case& c : cases) EXPECT_EQ(ParseFtnDate(c.in), c.out) << '"' << c.in << '"';
}

// The century turns at 80: year 79 becomes 2079 and year 80 becomes 1980. An unreadable year takes
// the clock's year, which is 2026 here. Text of the wrong length is logged, yet its date part is
// still used and the time is zero.
TEST_F(FtnDateTest, DateTextToRecord) {
  struct Case {
    const char* in;
    DateTimeRecord out;
    const char* log;  // expected log text, or empty
  } cases[] = {
      {"05 Mar 99  07:08:09", {1999, 3, 5, 7, 8, 9}, ""},
      {"05 Mar 20  07:08:09", {2020, 3, 5, 7, 8, 9}, ""},
      {"05 Mar 79  07:08:09", {2079, 3, 5, 7, 8, 9}, ""},
      {"05 Mar 80  07:08:09", {1980, 3, 5, 7, 8, 9}, ""},
      {"05 XYZ 99  07:08:09", {1999, 1, 5, 7, 8, 9}, "Invalid Month in \"05 XYZ 99  07:08:09\"; assuming January"},
      {"xx Mar 99  07:08:09", {1999, 3, 1, 7, 8, 9}, "Invalid Day in \"xx Mar 99  07:08:09\"; assuming 1"},
      {"05 Mar ??  07:08:09", {2026, 3, 5, 7, 8, 9}, "Invalid Year in \"05 Mar ??  07:08:09\"; assuming 2026"},
      {"05 Mar 99", {1999, 3, 5, 0, 0, 0}, "Incorrect length: \"05 Mar 99\""},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps fields of the previous case from hiding one that was not
    // set.
    DateTimeRecord dt;
    FtnDateStr2DateTime(c.in, dt);
    EXPECT_EQ(dt.Year, c.out.Year) << c.in;
    EXPECT_EQ(dt.Month, c.out.Month) << c.in;
    EXPECT_EQ(dt.Day, c.out.Day) << c.in;
    EXPECT_EQ(dt.Hour, c.out.Hour) << c.in;
    EXPECT_EQ(dt.Min, c.out.Min) << c.in;
    EXPECT_EQ(dt.Sec, c.out.Sec) << c.in;
    // The log is searched for the expected text, not compared as a whole; an empty text skips the
    // check.
    if (*c.log) {
      EXPECT_NE(LogText().find(c.log), std::string::npos) << c.in;
    }
  }
}

TEST_F(FtnDateTest, SecondsAndCalendar) {
  DateTimeRecord dt{1970, 1, 1, 0, 0, 0};
  EXPECT_EQ(DateTime2Secs(dt), 0);
  // Zero converts to a valid date, 1 January 1970, but as display text it stands for "no date".
  EXPECT_EQ(Secs2DateStr(0), "Never");
  // 951782400 is midnight on 29 February 2000, a leap day in a century year that is divisible by
  // 400.
  Secs2DateTime(951782400, dt);
  EXPECT_EQ(dt.Year, 2000);
  EXPECT_EQ(dt.Month, 2);
  EXPECT_EQ(dt.Day, 29);
  EXPECT_EQ(dt.Hour + dt.Min + dt.Sec, 0);
  EXPECT_EQ(Secs2DateStr(kChristmasEve), "24 Dec 2026 13:45:30");
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));

  // Past 2038: stored 32-bit times are unsigned and 64-bit seconds round-trip.
  const uint32_t stored = 0xF0000000u;
  // 0xF0000000 is 4026531840 seconds, in the year 2097; read as a signed number it would be
  // negative and fall before 1970.
  Secs2DateTime(StoredSecs(stored), dt);
  EXPECT_EQ(dt.Year, 2097);
  EXPECT_EQ(DateTime2Secs(dt), static_cast<int64_t>(stored));
  // 4102444800 is the start of 2100, which is no leap year, and 6000000000 lies beyond both that
  // year and the 32-bit range.
  for (int64_t s : {int64_t{0}, int64_t{951782400}, kChristmasEve, int64_t{4102444800}, int64_t{6000000000}}) {
    Secs2DateTime(s, dt);
    EXPECT_EQ(DateTime2Secs(dt), s);
  }

  // A month above 12 is logged and counted as December, so both records give the same seconds.
  dt = {2001, 13, 1, 0, 0, 0};
  EXPECT_EQ(DateTime2Secs(dt), DateTime2Secs({2001, 12, 1, 0, 0, 0}));
  EXPECT_NE(LogText().find("Invalid month in date: 13"), std::string::npos);
}

// The packed year counts from 1980, so 1999 is stored as 19, and 10 seconds are stored as 5 steps
// of two. The even second matters: an odd one could not come back unchanged.
TEST_F(FtnDateTest, PackedFileTimes) {
  DateTimeRecord dt{1999, 3, 5, 7, 8, 10};
  int64_t secs = DateTime2Secs(dt);
  uint32_t packed = Secs2DosTime(secs);
  EXPECT_EQ(packed >> 16, (19u << 9) | (3u << 5) | 5u);
  EXPECT_EQ(packed & 0xFFFF, (7u << 11) | (8u << 5) | 5u);
  EXPECT_EQ(DosTime2Secs(packed), secs);
}

// The Via line carries the gateway's own address from Aka[0], not the sender's. "RECD" counts like
// "Recd", so the line lands after the third footer line and before the PID line.
TEST_F(FtnDateTest, ViaLineGoesAfterTheLastViaOrRecdLine) {
  SysCfg.Aka[0] = FtnAddress{2, 280, 1, 0, ""};
  const std::string via = "\x01Via 2:280/1 @20261224.134530 CrvLink/2 2.92.6 (32bit)\r";
  Msg.Ready_F = ReadyF_Netmail;
  Msg.FromAddr_F = FtnAddress{2, 280, 99, 0, ""};
  for (const char* s : {"\x01Recd: a", "\x01Via: b", "\x01RECD: c", "\x01PID: d"}) MsgsAddLine(LineFtnFooter, s);
  AddViaKludge();
  EXPECT_EQ(ListText(Msg.FooterTop_F), "\x01Recd: a\r\x01Via: b\r\x01RECD: c\r" + via + "\x01PID: d\r");

  // A footer without such lines gets the Via line as its sole content; scanned netmail is treated
  // as netmail too.
  MsgsNew();
  Msg.Ready_F = ReadyF_ScannedNet;
  AddViaKludge();
  EXPECT_EQ(ListText(Msg.FooterTop_F), via);

  // In both echomail states the call leaves the footer as it was.
  for (uint8_t echo : {ReadyF_ScannedEcho, ReadyF_Echomail}) {
    MsgsNew();
    Msg.Ready_F = echo;
    MsgsAddLine(LineFtnFooter, "SEEN-BY: 280/1");
    AddViaKludge();
    EXPECT_EQ(ListText(Msg.FooterTop_F), "SEEN-BY: 280/1\r");
  }
  // The message is still in an echomail state here: AddViaLine appends without looking at the
  // state, which AddViaKludge does check.
  AddViaLine();
  EXPECT_EQ(ListText(Msg.FooterTop_F), "SEEN-BY: 280/1\r" + via);
}

// The seed file is looked up in the current directory, so the tests run inside the fixture's
// directory, where they can place their own.
class MsgIdSerialTest : public testutil::MsgStoreTest {
 protected:
  void SetUp() override {
    MsgStoreTest::SetUp();
    // getcwd returns its buffer on success and null on failure, so this comparison tests for
    // success. The old directory must be saved before chdir.
    ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
    ASSERT_EQ(chdir(dir_->path().c_str()), 0);
  }
  // Returns to the old directory first, so that the base class does not tear down while the
  // process is still inside the fixture's directory.
  void TearDown() override {
    EXPECT_EQ(chdir(cwd_), 0);
    MsgStoreTest::TearDown();
  }
  char cwd_[4096] = {};
};

// The number at the start of the first line is the seed, and the rest of the file has no effect.
// The first serial is one above it: 100 + 1 = 101, hexadecimal 65.
TEST_F(MsgIdSerialTest, SeedFileGivesTheFirstSerial) {
  testutil::WriteFileBytes("CLSETNR.TST", "100 and more\n7\n");
  SeedMsgIdSerial();
  EXPECT_EQ(NextMsgIdSerial(), "00000065");
  EXPECT_EQ(NextMsgIdSerial(), "00000066");
}

// The month sits in the top bits of a clock seed, so January gives a lower seed than December. The
// second run can stay above the first only through the stored serial.
TEST_F(MsgIdSerialTest, ARunNeverRepeatsTheSerialsOfAnEarlierRun) {
  // The clock seed of this moment, then a later run whose clock seed is lower (a new year).
  platform::SetLocalSecondsOverride(kChristmasEve);
  SeedMsgIdSerial();
  std::string last;
  for (int i = 0; i < 1000; ++i) last = NextMsgIdSerial();
  const uint32_t lastValue = static_cast<uint32_t>(std::stoul(last, nullptr, 16));

  platform::SetLocalSecondsOverride(kChristmasEve + 10 * 86400);  // 3 January: month 1 < 12
  SeedMsgIdSerial();
  const uint32_t next = static_cast<uint32_t>(std::stoul(NextMsgIdSerial(), nullptr, 16));
  EXPECT_GT(next, lastValue);
  platform::SetLocalSecondsOverride(-1);
  EXPECT_TRUE(testutil::FileExistsAt(MsgIdSerialFileName()));
}

TEST_F(MsgIdSerialTest, SeedBeforeTheConfigurationIsLoadedStillKeepsTheFloor) {
  // Programs seed at start-up, before the system directory is known.
  platform::SetLocalSecondsOverride(kChristmasEve);
  SeedMsgIdSerial();
  std::string last;
  for (int i = 0; i < 300; ++i) last = NextMsgIdSerial();
  const uint32_t lastValue = static_cast<uint32_t>(std::stoul(last, nullptr, 16));

  const std::string systemPath = SysCfg.SystemPath;
  // Points at a directory that does not exist while seeding, then restores the path before the
  // first serial is asked for. The stored floor therefore has to take effect after seeding, when
  // it can be found.
  SysCfg.SystemPath = dir_->path() + "/not-loaded-yet/";
  platform::SetLocalSecondsOverride(kChristmasEve + 10 * 86400);
  SeedMsgIdSerial();
  SysCfg.SystemPath = systemPath;
  const uint32_t next = static_cast<uint32_t>(std::stoul(NextMsgIdSerial(), nullptr, 16));
  platform::SetLocalSecondsOverride(-1);
  EXPECT_GT(next, lastValue);
}

// Bits 28 to 31 hold the month and bits 23 to 27 the day. For 24 December, 12 and 24 together make
// the top byte 0xCC.
TEST_F(MsgIdSerialTest, ClockSeedCarriesDayAndMonth) {
  platform::SetLocalSecondsOverride(kChristmasEve);
  SeedMsgIdSerial();
  const uint32_t first = static_cast<uint32_t>(std::stoul(NextMsgIdSerial(), nullptr, 16));
  platform::SetLocalSecondsOverride(-1);
  EXPECT_EQ(first >> 28, 12u);
  EXPECT_EQ((first >> 23) & 31u, 24u);
}

}  // namespace
}  // namespace crv
