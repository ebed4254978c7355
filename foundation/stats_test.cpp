/*
 * Drives the statistics recorder through its free functions and checks what lands in crvlink.stx
 * and in the log, both in a temporary directory. The recorder, the log, SysCfg and the clock are
 * global, so the fixture sets them up before a test and resets them afterwards. Stats_Init stands
 * for a start of the program, while Stats_Open and Stats_Close bracket the time in which entries
 * are recorded. The clock is pinned, so whole files can be compared with literal text.
 */
#include "foundation/stats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "foundation/log.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

namespace fs = std::filesystem;

// timegm reads the fields as UTC, so the result does not depend on the time zone of the machine.
// The struct counts years from 1900 and months from 0: March 1999 goes in as 99 and 2.
int64_t LocalAt(int year, int mon, int day, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return static_cast<int64_t>(timegm(&t));
}

using testutil::ReadFileBytes;

class StatsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/crv-stats-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SysCfg = SystemConfig{};
    SysCfg.LogFilePath = dir_.string() + "/CrvLink.Log";
    Log_Init();
    Stats_Init();
    platform::SetLocalSecondsOverride(LocalAt(1999, 3, 2, 4, 5, 6));
  }
  void TearDown() override {
    Stats_Close();
    Stats_Init();
    CloseLogFile();
    platform::SetLocalSecondsOverride(-1);
    SysCfg = SystemConfig{};
    fs::remove_all(dir_);
  }
  std::string Stx() { return ReadFileBytes(dir_.string() + "/crvlink.stx"); }
  // Closes the log so that the file can be read complete. Tests go on logging after this call, so
  // the next entry has to open the file again.
  std::string Log() {
    CloseLogFile();
    return ReadFileBytes(SysCfg.LogFilePath);
  }
  fs::path dir_;
};

// The file name is lower-cased and only its last extension is replaced; the directory keeps its
// case, and a dot in it does not count as an extension. So /var/Crv.d/gate gets .stx appended, and
// a.b.log becomes a.b.stx. A relative path is resolved against the current directory.
TEST_F(StatsFile, FileIsNamedAfterTheLog) {
  struct Case {
    const char* log;
    const char* stx;
  } cases[] = {
      {"/var/crv/crvlink.log", "/var/crv/crvlink.stx"},
      {"/var/crv/CRVLINK.LOG", "/var/crv/crvlink.stx"},
      {"/var/Crv.d/gate", "/var/Crv.d/gate.stx"},
      {"/var/crv/a.b.log", "/var/crv/a.b.stx"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stats_FileName(c.log), c.stx) << c.log;
  EXPECT_EQ(Stats_FileName("rel/crvlink.log"), fs::current_path().string() + "/rel/crvlink.stx");
}

TEST_F(StatsFile, LinesCarryStampDirectionAndCode) {
  Stats_Open();
  ASSERT_TRUE(Stats_IsOpen());
  // Point 0 is left out when an address is printed: this one appears as 2:280/1, the next as
  // 2:280/5.1, and a default address as 0.
  const FtnAddress from{2, 280, 1, 0, ""};
  const FtnAddress link{2, 280, 5, 1, ""};
  struct Case {
    std::function<void()> write;
    const char* line;
  } cases[] = {
      {[] { StatEntry_Packet(kStatIn, "2:280/1", "LOCAL", 1000, 2, 3); }, "<PK \"2:280/1\" \"LOCAL\" 1000 2 3"},
      {[] { StatEntry_Uucp(kStatOut, "LOCAL", "uuhost", 5, 6, 7); }, ">CP \"LOCAL\" \"uuhost\" 5 6 7"},
      {[] { StatEntry_Bag(kStatIn, "bag", "LOCAL", 1, 0, 1); }, "<BA \"bag\" \"LOCAL\" 1 0 1"},
      {[] { StatEntry_Soup(kStatOut, "LOCAL", "reader", 9, 8, 7); }, ">SO \"LOCAL\" \"reader\" 9 8 7"},
      {[] { StatEntry_Smtp(kStatOut, "LOCAL", "smart", 100, 2); }, ">SM \"LOCAL\" \"smart\" 100 2"},
      {[] { StatEntry_Pop3("box", "LOCAL", 3, 4); }, "<P3 \"box\" \"LOCAL\" 3 4"},
      {[&] { StatEntry_EchoMsg(kStatIn, "Ann Berg", from, "All", "Say \"hi\"", "FIDO.TEST", 321); },
       "<ME \"FIDO.TEST\" 2:280/1 \"Ann Berg\" \"All\" Say 'hi' 321"},
      {[] { StatEntry_NewsMsg(kStatOut, "ann@berg.example", "  news  ", "alt.test", 12); },
       ">MN \"alt.test\" \"ann@berg.example\" news 12"},
      {[] { StatEntry_MailMsg(77, "Re: \"x\"", "joe@example.org", "Ann Berg"); },
       ">ML \"Ann Berg\" \"joe@example.org\" \"Re: 'x'\" 77"},
      {[&] { StatEntry_NetMsg(88, "subj", link, "Sysop", from, "Ann", true); },
       ">MM \"Ann\" 2:280/1 \"Sysop\" 2:280/5.1 \"subj\" 88"},
      {[&] { StatEntry_NetMsg(88, "subj", link, "Sysop", from, "Ann", false); },
       "<MM \"Ann\" 2:280/1 \"Sysop\" 2:280/5.1 \"subj\" 88"},
      {[] { StatEntry_ListMsg("Ann Berg", 12, "list news", 400); }, ">LS \"Ann Berg\" 12 \"list news\" 400"},
      {[&] { StatEntry_AreaCreated("NEW.AREA", from, "SOUP"); }, "-AC \"NEW.AREA\" 2:280/1 SOUP"},
      {[] { Stats_WriteLine(kStatNeither, 200, "odd code"); }, "-?? odd code"},
      {[] { Stats_AreaDeleted("LOCAL", FtnAddress{}, "FIDO.OLD"); }, "-AD \"LOCAL\" 0 FIDO.OLD"},
      {[] { Stats_AreaPassive("LOCAL", FtnAddress{}, "FIDO.TEST", true); }, "-AP \"LOCAL\" 0 PASSIVE FIDO.TEST"},
      {[] { Stats_AreaPassive("LOCAL", FtnAddress{}, "FIDO.TEST", false); }, "-AP \"LOCAL\" 0 ACTIVE FIDO.TEST"},
  };
  // The first entry after a program start is preceded by one empty line.
  std::string want = "\n";
  for (const auto& c : cases) {
    c.write();
    want += std::string("19990302040506 ") + c.line + "\n";
  }
  EXPECT_EQ(Stx(), want);
}

TEST_F(StatsFile, EditorEntriesWriteNothingWhileTheFileIsClosed) {
  Stats_AreaDeleted("LOCAL", FtnAddress{}, "FIDO.OLD");
  Stats_AreaPassive("LOCAL", FtnAddress{}, "FIDO.OLD", true);
  EXPECT_FALSE(fs::exists(dir_ / "crvlink.stx"));
  Stats_Open();
  Stats_Close();
  const std::string closed = Stx();
  Stats_AreaDeleted("LOCAL", FtnAddress{}, "FIDO.OLD");
  EXPECT_EQ(Stx(), closed);
}

// Each CR, LF or tab becomes one space, so text from a message cannot pass for an entry. The CR LF
// after Ann therefore shows up as two spaces.
TEST_F(StatsFile, FieldsCannotStartLinesOfTheirOwn) {
  Stats_Open();
  StatEntry_EchoMsg(kStatIn, "Ann\r\n19990101000000 <PK", FtnAddress{}, "All", "a\rb\nc\td", "FIDO.TEST", 1);
  StatEntry_NewsMsg(kStatIn, "x", "subject\n", "alt.test", 2);
  std::string text = Stx();
  // One line end for the empty line of the program start and one for each of the two entries.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_NE(text.find("\"Ann  19990101000000 <PK\" \"All\" a b c d 1\n"), std::string::npos) << text;
}

// The empty line is written with the first entry after Stats_Init, not on opening, so a start
// without entries leaves no trace in the file.
TEST_F(StatsFile, OneEmptyLinePerProgramStart) {
  Stats_Open();
  Stats_StartTimer();  // first run: no events
  Stats_StopTimer();
  Stats_GetMsgsPerMin();
  EXPECT_EQ(Stx(), "");
  StatEntry_Packet(kStatIn, "a", "b", 1, 2, 3);  // second run of the same start
  StatEntry_Packet(kStatIn, "a", "b", 1, 2, 3);
  Stats_Close();
  Stats_Init();  // the next start of the program
  Stats_Open();
  StatEntry_Packet(kStatIn, "a", "b", 1, 2, 3);
  Stats_Close();
  Stats_Init();  // a start that writes nothing
  Stats_Open();
  std::string line = "19990302040506 <PK \"a\" \"b\" 1 2 3\n";
  EXPECT_EQ(Stx(), "\n" + line + line + "\n" + line);
}

TEST_F(StatsFile, MessagesPerMinute) {
  Stats_Open();
  Stats_StartTimer();
  for (int i = 0; i < 120; ++i) Stats_CountMessage();
  Stats_StopTimer();  // no time has passed: one second is assumed
  Stats_GetMsgsPerMin();
  EXPECT_NE(Log().find("- Processed 120 messages in 1 seconds (7200.0 msgs/min)"), std::string::npos);
  EXPECT_EQ(Stx(), "\n19990302040506 -SP 7200.0\n");

  // The next run of the same start counts only its own messages.
  Stats_StartTimer();
  for (int i = 0; i < 3; ++i) Stats_CountMessage();
  // Two minutes later: 3 messages in 120 seconds are 1.5 a minute, and the expected text shows
  // 1.0, the fraction dropped.
  platform::SetLocalSecondsOverride(LocalAt(1999, 3, 2, 4, 5, 6) + 120);
  Stats_GetMsgsPerMin();  // the timer was not stopped
  std::string log = Log();
  EXPECT_NE(log.find("* [Stats_GetMsgsPerMin] Warning: Timer wasn't stopped -- check this ** PLEASE REPORT **"),
            std::string::npos);
  EXPECT_NE(log.find("Processed 3 messages in 120 seconds ( 1.0 msgs/min)"), std::string::npos);
}

TEST_F(StatsFile, TimerMisuseIsReported) {
  Stats_StopTimer();
  EXPECT_NE(Log().find("[Stats_StopTimer] Called before StartTimer!"), std::string::npos);
  Stats_GetMsgsPerMin();  // nothing to report
  EXPECT_EQ(Log().find("Processed"), std::string::npos);
}

TEST_F(StatsFile, BlankAreasAreRecordedAsUnknown) {
  Stats_Open();
  StatEntry_EchoMsg(kStatIn, "Ann", FtnAddress{2, 280, 1, 0, ""}, "All", "s", "  ", 5);
  StatEntry_NewsMsg(kStatIn, "ann", "s", "", 5);
  EXPECT_EQ(Stx(), "\n19990302040506 <ME \"???\" 2:280/1 \"Ann\" \"All\" s 5\n"
                   "19990302040506 <MN \"???\" \"ann\" s 5\n");
  std::string log = Log();
  EXPECT_NE(log.find("[StatEntry_EchoMsg] Blank area, using ??" "?!"), std::string::npos);
  EXPECT_NE(log.find("[StatEntry_NewsMsg] Blank area, using ??" "?!"), std::string::npos);
}

TEST_F(StatsFile, UnwritableFileIsANoticeOnly) {
  // A directory of that name makes opening for append fail, even for a user whom file permissions
  // would not stop.
  fs::create_directory(dir_ / "crvlink.stx");
  Stats_Open();
  EXPECT_FALSE(Stats_IsOpen());
  StatEntry_Packet(kStatIn, "a", "b", 1, 2, 3);
  Stats_SetNewMailArea(5);  // the area set works all the same
  EXPECT_TRUE(Stats_HasNewMailArea(5));
  std::string log = Log();
  EXPECT_NE(log.find("Error appending statistics file " + dir_.string() + "/crvlink.stx (code"), std::string::npos)
      << log;
  EXPECT_NE(log.find("! NOTICE: Statistics will not be recorded during this run!"), std::string::npos);
}

TEST_F(StatsFile, NewMailAreasCoverEveryRecordNumber) {
  Stats_Open();
  // The numbers lie on both sides of 20000 and reach nearly to the top of uint16_t. The unset ones
  // checked below include direct neighbours, so a mark that spills over to the next record would
  // show.
  for (uint16_t nr : {1, 19999, 20000, 30000, 65534}) Stats_SetNewMailArea(nr);
  for (uint16_t nr : {1, 19999, 20000, 30000, 65534}) EXPECT_TRUE(Stats_HasNewMailArea(nr)) << nr;
  for (uint16_t nr : {2, 20001, 65535}) EXPECT_FALSE(Stats_HasNewMailArea(nr)) << nr;
  Stats_StartTimer();  // runs of one start keep the set
  EXPECT_TRUE(Stats_HasNewMailArea(30000));
  // Closing empties the set, whereas a new timer run does not.
  Stats_Close();
  EXPECT_FALSE(Stats_HasNewMailArea(30000));
}

}  // namespace
}  // namespace crv
