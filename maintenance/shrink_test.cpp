/*
 * Checks the shrinking of both files against real files in a scratch directory, with the clock
 * fixed at kNow, and the date parsers on single lines. MakeHistory builds each input together with
 * the part expected to survive, so the main test compares bytes. The fixture sets the global
 * clock, path and history length that the code under test reads, and closes the log after each
 * test. The shrink calls pass true, as from the command line, so no box waits for a key.
 */
#include "maintenance/shrink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "maintenance/utilmain.h"
#include "platform/clock.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

// 3 March 2024, noon: February of a leap year lies before it.
const int64_t kNow = 1709467200;

// Works in UTC, so a day number times 86400 prints as exactly that calendar day.
std::string Strftime(int64_t t, const char* format) {
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// A log and a statistics file over 400 days: one run every three days and on the days that
// matter, each run with lines that name months as plain text does.
struct History {
  std::string log, stats;            // whole files
  std::string logKept, statsKept;    // what the last 10 days keep
};

History MakeHistory() {
  std::vector<int64_t> days;
  // The steps run from 400 days back down to 1, so the last run is on 2 March 2024. Ten days back
  // is one of them, which gives 22 February two runs once the list below is added.
  for (int back = 400; back >= 0; back -= 3) days.push_back(kNow - back * 86400LL);
  // This month a year ago with a later day; the first dropped and kept days; the leap day.
  for (const char* d : {"2023-03-25", "2024-02-21", "2024-02-22", "2024-02-29"}) {
    std::tm tm{};
    strptime(d, "%Y-%m-%d", &tm);
    // Noon, like the other runs, so that the cut at midnight lies well clear of each of them.
    days.push_back(timegm(&tm) + 12 * 3600);
  }
  // Shrinking cuts at the first recent line, so the runs must be written in time order for the
  // expected part to be right.
  std::sort(days.begin(), days.end());
  History h;
  // Midnight at the start of 22 February 2024: ten days back from kNow, then twelve hours from
  // noon.
  const int64_t oldestKept = kNow - 10 * 86400LL - 12 * 3600;
  for (int64_t t : days) {
    // The second line ends in a full date but has " of " before it, so only the first line of a
    // run counts as dated.
    std::string run = "\n- 10:00:00 Starting Carvelink/2 v2.92.6 (32bit) on " + Strftime(t, "%a %d %b %Y") +
                      "\n+ 10:00:01 Tossing packets of " + Strftime(t, "%d %b %Y") +
                      "\n  10:00:02 Mar Apr and Dec are months\n";
    std::string stat = Strftime(t, "%Y%m%d%H%M%S") + " TOSS 2:200/1 12\n";
    h.log += run;
    h.stats += stat;
    if (t >= oldestKept) {
      // The blank line that opens a run comes before its dated line. For the first kept run it is
      // therefore dropped with the older lines, and the expected text starts one character later.
      h.logKept += h.logKept.empty() ? run.substr(1) : run;
      h.statsKept += stat;
    }
  }
  return h;
}

// gtest builds a new fixture object for each test, so each has its own scratch directory. The log
// is closed in TearDown, before dir_ is destroyed.
class ShrinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLocalSecondsOverride(kNow);
    NoFullScreen = true;
    Log_Init();
    SysCfg.LogFilePath = dir_.path() + "crvlink.log";
    HistoryDays = 10;
  }
  void TearDown() override {
    CloseLogFile();
    platform::SetLocalSecondsOverride(-1);
  }
  std::string LogFile() const { return SysCfg.LogFilePath; }
  std::string StatsFile() const { return Stats_FileName(SysCfg.LogFilePath); }
  testutil::ScratchDir dir_{"shrink"};
};

// A failed stat leaves the structure all zero.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

TEST_F(ShrinkTest, ExactlyTheLastTenDaysStay) {
  const History h = MakeHistory();
  ASSERT_TRUE(WriteFileBytes(LogFile(), h.log));
  ASSERT_TRUE(WriteFileBytes(StatsFile(), h.stats));
  // These two check the test data itself: the leap day must be in the expected part and the first
  // day too old must not.
  ASSERT_NE(h.statsKept.find("20240229"), std::string::npos);
  ASSERT_EQ(h.statsKept.find("20240221"), std::string::npos);

  EXPECT_TRUE(ShrinkStatisticsFile(true));
  EXPECT_EQ(ReadFileBytes(StatsFile()), h.statsKept);

  EXPECT_TRUE(ShrinkLogFile(true));
  CloseLogFile();
  // The routine's own log lines follow what was kept.
  const std::string log = ReadFileBytes(LogFile());
  // Only the beginning is compared, since the shrink calls add their own lines to this same log.
  EXPECT_EQ(log.substr(0, h.logKept.size()), h.logKept);
  EXPECT_NE(log.find("Shrunk the logfile to 10 history days", h.logKept.size()), std::string::npos);
  // The same month as now with a higher day number, so a comparison that ignored the year would
  // keep it.
  EXPECT_EQ(log.find("on Sat 25 Mar 2023"), std::string::npos);
  EXPECT_EQ(log.find("Wed 21 Feb 2024"), std::string::npos);
}

TEST_F(ShrinkTest, NothingToDropLeavesTheFileAlone) {
  const std::string stats = "20240303100000 TOSS 2:200/1 12\n20240228100000 TOSS 2:200/1 1\n";
  ASSERT_TRUE(WriteFileBytes(StatsFile(), stats));
  // A time far in the past makes a rewrite visible in st_mtim, and a copy renamed into place would
  // show as another inode.
  struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, StatsFile().c_str(), old, 0), 0);
  const struct stat before = StatOf(StatsFile());
  EXPECT_TRUE(ShrinkStatisticsFile(true));
  const struct stat after = StatOf(StatsFile());
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(ReadFileBytes(StatsFile()), stats);

  const std::string log = "- 10:00:00 Starting Carvelink/2 v2.92.6 (32bit) on Sat 02 Mar 2024\nline\n";
  ASSERT_TRUE(WriteFileBytes(LogFile(), log));
  const ino_t logInode = StatOf(LogFile()).st_ino;
  EXPECT_TRUE(ShrinkLogFile(true));
  CloseLogFile();
  // The log does get a new line at its end, so its modification time proves nothing; the inode
  // still does.
  EXPECT_EQ(StatOf(LogFile()).st_ino, logInode);
  const std::string now = ReadFileBytes(LogFile());
  EXPECT_EQ(now.substr(0, log.size()), log);
  EXPECT_NE(now.find("Shrinking the logfile (nothing to do)"), std::string::npos);
}

TEST_F(ShrinkTest, NoRecentLineEmptiesTheFileAndAMissingFileFails) {
  // An old line, a blank one and one without a date: none is recent, so all three go and the file
  // itself remains.
  ASSERT_TRUE(WriteFileBytes(StatsFile(), "20230303100000 TOSS 2:200/1 12\n\nrubbish\n"));
  EXPECT_TRUE(ShrinkStatisticsFile(true));
  EXPECT_EQ(ReadFileBytes(StatsFile()), "");

  // The limit becomes today's own number, so one second before midnight is dropped and midnight
  // itself is kept.
  HistoryDays = 0;  // today only
  ASSERT_TRUE(WriteFileBytes(StatsFile(), "20240302235959 A\n20240303000000 B\n"));
  EXPECT_TRUE(ShrinkStatisticsFile(true));
  EXPECT_EQ(ReadFileBytes(StatsFile()), "20240303000000 B\n");

  ::unlink(StatsFile().c_str());
  EXPECT_FALSE(ShrinkStatisticsFile(true));
}

TEST(ShrinkDates, DatedLinesAndCalendar) {
  struct Case {
    const char* line;
    bool dated;
    const char* date;  // YYYY-MM-DD
  } cases[] = {
      {"- 10:00:00 Starting Carvelink/2 Util v2.92.6 (32bit) on Thu 29 Feb 2024\n", true, "2024-02-29"},
      {"- 10:00:00 Starting Carvelink/2 v2.92.6 (32bit) on Sun 29 Feb 2023\r\n", false, ""},  // no such day
      {"+ 10:00:00 Received 12 Mar 2024 packets\n", false, ""},
      {"- 10:00:00 Starting Carvelink/2 v2.92.6 (32bit) on Sun 01 Foo 2023\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int64_t day = 0;
    EXPECT_EQ(LogLineDay(c.line, day), c.dated);
    if (c.dated) {
      // Turning the day number back into text checks CivilDay against the C library's calendar.
      EXPECT_EQ(Strftime(day * 86400, "%Y-%m-%d"), c.date);
    }
  }
  int64_t day = 0;
  EXPECT_TRUE(StatsLineDay("20000229120000 X", day));
  EXPECT_EQ(Strftime(day * 86400, "%Y-%m-%d"), "2000-02-29");
  // 1900 divides by 100 but not by 400 and has no 29 February, while 2000 above has one.
  EXPECT_FALSE(StatsLineDay("19000229120000 X", day));
  EXPECT_FALSE(StatsLineDay("2024-03-01 X", day));
}

}  // namespace
}  // namespace crv
