/*
 * Tests the utility's command line, group filter parser and main menu. The command line tests run
 * it through RunUtil on a prepared installation and compare exit codes and console text. The menu
 * tests call RunMaintenance in this process with keys queued beforehand, then look at the recorded
 * screens, the log and the files. The installation has to be closed before a run that needs its
 * databases, and the menu tests restore the working directory and NoFullScreen afterwards.
 */
#include "maintenance/utilmain.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "platform/console.h"
#include "tests/installation.h"
#include "tests/run_python.h"
#include "tests/screens.h"
#include "tests/utilrun.h"

namespace crv {
namespace {

using testutil::Installation;

using fixtures::RunUtil;
using fixtures::UtilRun;

// One run of the utility and what it must print. The entries of lines are searched as parts of the
// output, so "MemBefore: " matches whatever number follows.
struct CommandLineCase {
  std::vector<std::string> args;
  int exitCode;
  std::vector<std::string> lines;     // lines the console shows, in this order
  std::vector<std::string> notShown;  // texts that must not appear
};

// Every run that gets past the command line ends with the closing line and the memory report.
const std::vector<std::string> kEnd = {"Ending Carvelink/2 Util v2.92.6 (32bit)", "MemBefore: ", "MemNow   : ",
                                       "-----------", "         : "};

// Takes its first list by value, so kEnd can be appended without changing a shared list.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UtilCommandLine, ConsoleLinesAndExitCodes) {
  Installation inst("crvutil-cmdline");
  ASSERT_TRUE(inst.ok());
  inst.AddArea("ZULU");
  // Releases the databases so that the utility can open them; the locked case further down leaves
  // this out on purpose.
  inst.Close();
  const std::string usage = "Usage: CRVUTIL <command> [<options>] [<argument>] [<groups filter>]";
  const std::string importUsage = "IMPORT - Imports messages from the *.MSG netmail area into a";
  // "Ending" among the texts not shown proves that the run stopped at the command line, because
  // the closing line is printed only after the databases were opened. The fourth word is expected
  // as "Four", which checks that errors quote the word as typed.
  const CommandLineCase cases[] = {
      {{"DATABASE", "A1", "B2", "Four"}, 1, {"# Invalid argument: Four"}, {"Ending"}},
      {{"LINK", "DATABASE"}, 1, {usage, "Use -NOSLICE to disable the time slicing support"}, {"Ending"}},
      {{"PURGE", "INDEX"}, 1, {usage}, {"Ending"}},
      {{"DATABASE", "LINK"}, 0, With({"Pack Databases started", "Pack Databases finished"}, kEnd), {"not available"}},
      {{"DATABASE", "A1"}, 0, With({"Pack Databases finished"}, kEnd), {}},
      {{"LINK", "Z"}, 0, With({"Only processing for areas in groups Z123", "Linked 0 messages in 0 areas."}, kEnd), {"not available"}},
      {{"LINK", "Z4"}, 1, {"Group Z4 does not exist in Z4"}, {"Ending"}},
      {{"LINK", "1A"}, 1, {"# Group specifier does not start with a letter: 1A"}, {"Ending"}},
      {{"LINK", "A6"}, 1, {"# Invalid group specifier: \"6\"  in A6"}, {"Ending"}},
      {{"IMPORT"}, 1, {importUsage, "         IMPORT AREA_NAME [address] [-NOKILL]"}, {"Ending"}},
      {{"IMPORT", "?"}, 1, {importUsage}, {"Ending"}},
      {{"BBSUSERS"}, 1, {"# Need path to file with a user name on each line"}, {"Ending"}},
      {{"SHRINKLOG"}, 1, {"# Invalid number of history days to keep"}, {"Ending"}},
      {{"SHRINKLOG", "300"}, 1, {"# Invalid number of history days to keep"}, {"Ending"}},
      {{"-X"}, 1, {"# Invalid option: -X"}, {"Ending"}},
      {{"/nosort"}, 0, With({"Nothing to do."}, kEnd), {"Pack Databases"}},
      {{"-SQHEADER", "-nofullscreen"}, 0, With({"** Updating Squish header's", "Nothing to do."}, kEnd), {}},
      {{"FROBNICATE"}, 1, {usage}, {"Ending"}},
      // A shrink of a file that is not there fails; the log itself is there once the run logs.
      {{"SHRINKSTA", "10"}, 3, kEnd, {}},
      {{"SHRINKLOG", " 10"}, 0, kEnd, {}},
      {{"?"}, 0, {usage}, {"Ending", "Invalid"}},
      {{"--help"}, 0, {usage}, {"Ending", "Invalid"}},
      {{"-h"}, 0, {usage}, {"Ending", "Invalid"}},
  };
  for (const CommandLineCase& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const UtilRun r = RunUtil(inst.dir(), c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    // Each case has at least one argument, so the switch to NoFullScreen mode is announced in all
    // of them, directly after the title.
    std::vector<std::string> lines = {"Carvelink/2 Util v2.92.6 (32bit)",
                                      "** Command-line is present. Switching to NoFullScreen mode",
                                      "   You can use -fullscreen to force FullScreen mode"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    // Each search starts behind the previous match, so the lines must appear in the listed order.
    // A missing line leaves the position alone, and the lines after it are still checked.
    size_t at = 0;
    for (const std::string& line : lines) {
      const size_t found = r.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << r.out;
      if (found != std::string::npos) at = found + line.size();
    }
    // Searches the whole output, not only the part behind the last match.
    for (const std::string& text : c.notShown) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

// There is no Close here, so the databases stay held while the utility runs. It must then fail
// with code 1, the one for configuration errors, before any packing begins.
TEST(UtilCommandLine, HeldDatabasesEndTheUtilityWithOne) {
  Installation inst("crvutil-locked");
  ASSERT_TRUE(inst.ok());  // this process holds the databases, as a running gateway would
  const UtilRun r = RunUtil(inst.dir(), {"DATABASE"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("# Unable to open configuration files"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Pack Databases started"), std::string::npos) << r.out;
}

// "A1B34CDH12" mixes both forms: A1 gives 1, B34 gives 8 and 9, C and D stand alone and give 11 to
// 20, and H12 gives 36 and 37. "Z" checks the short last letter.
TEST(UtilCommandLine, GroupFilters) {
  struct Case {
    const char* filter;
    std::vector<int> groups;
  } cases[] = {
      {"A1B34CDH12", {1, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 36, 37}},
      {"Z", {126, 127, 128}},
      {"A5Z3", {5, 128}},
      {"AB1", {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    GroupSet set;
    // Keeps anything the parser prints out of the test's own output.
    testutil::ConsoleCapture quiet;
    ASSERT_TRUE(ParseGroupFilter(c.filter, set));
    std::vector<int> got;
    // Goes through all 128 groups, so a group set by mistake fails the test just like a missing
    // one.
    for (int g = 1; g <= 128; ++g)
      if (IsInGroupSet(set, static_cast<uint8_t>(g))) got.push_back(g);
    EXPECT_EQ(got, c.groups);
  }
}

// The menu on the test console: "Pack databases" stopped by Esc leaves the databases as they were
// and waits for a key; Esc and "Quit?" Yes end the program with 0.
TEST(UtilMenu, EscStopsThePackAndQuitEndsTheProgram) {
  Installation inst("crvutil-menu");
  ASSERT_TRUE(inst.ok());
  inst.AddArea("ZULU");
  inst.AddArea("ALPHA");
  inst.Close();
  // Taken before the run so that the file can be compared byte for byte after the aborted pack.
  const std::string areas = testutil::ReadFileBytes(inst.dir() + "areabase.tdb");
  platform::UseHeadlessConsole();
  fixtures::StartRecordingScreens();
  // All keys are queued before the program starts and are used up in this order. One cursor-down
  // moves from the first menu item to the second, and Enter starts it.
  platform::TypeKeys("\x1b[B\r");  // "Pack databases"
  platform::TypeKeys("\x1b");       // Esc while it runs
  platform::TypeKeys("x");          // the key after "Done"
  platform::TypeKeys("\x1b");       // Esc on the menu
  // "Yes" is the first item of the question, so Enter alone confirms it.
  platform::TypeKeys("\r");         // "Quit?" Yes
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // RunMaintenance is given no directory, so the test moves into the installation and returns to
  // the old directory afterwards.
  ASSERT_EQ(::chdir(inst.dir().c_str()), 0);
  int rc;
  std::string out;
  {
    testutil::ConsoleCapture capture;
    rc = RunMaintenance({});
    // Read while the capture still exists; the inner block ends the capture before the checks
    // below.
    out = capture.Text();
  }
  EXPECT_EQ(::chdir(cwd), 0);
  // This global outlives the run and could otherwise affect tests that follow in the same process.
  NoFullScreen = false;
  EXPECT_EQ(rc, 0) << out;
  // No key left over shows that the program asked for exactly as many as the script foresaw; an
  // extra or a missing prompt would shift the sequence.
  EXPECT_EQ(platform::PendingKeys(), 0u);
  EXPECT_EQ(platform::StarvedReads(), 0);
  EXPECT_FALSE(platform::FullScreenActive());
  EXPECT_TRUE(fixtures::SomeScreenHolds("[X] Check for duplicate areas"));
  EXPECT_TRUE(fixtures::SomeScreenHolds(" Done, press any key to continue..."));
  EXPECT_TRUE(fixtures::SomeScreenHolds("Quit?"));
  // The areas were added as ZULU and then ALPHA, so a pack that had sorted and replaced the base
  // would show up here.
  EXPECT_EQ(testutil::ReadFileBytes(inst.dir() + "areabase.tdb"), areas);
  const std::string log = inst.LogText();
  EXPECT_NE(log.find("Pack Databases aborted"), std::string::npos) << log;
  EXPECT_NE(out.find("Ending Carvelink/2 Util v2.92.6 (32bit)"), std::string::npos) << out;
  EXPECT_NE(out.find("MemBefore: "), std::string::npos) << out;
}

// The days dialog from the menu: Esc cancels the shrink, F10 takes the days shown.
TEST(UtilMenu, ShrinkLogAsksForTheDays) {
  Installation inst("crvutil-days");
  ASSERT_TRUE(inst.ok());
  inst.Close();
  // Writes a log whose only session dates from 2024, far beyond the 7 days to keep, so a working
  // shrink must remove it.
  ASSERT_TRUE(testutil::WriteFileBytes(inst.LogPath(),
                                       "\n- 10:00:00 Starting Carvelink/2 v2.92.6 (32bit) on Mon 01 Jan 2024\nold\n"));
  platform::UseHeadlessConsole();
  fixtures::StartRecordingScreens();
  platform::TypeKeys("\x1b[B");
  platform::TypeKeys("\x1b[B");
  // The third cursor-down reaches the fourth item, and Enter opens the days dialog.
  platform::TypeKeys("\x1b[B\r");  // "Shrink log file"
  platform::TypeKeys("\x1b");       // the dialog cancelled
  // After the cancelled dialog the menu is still on the same item, so Enter alone opens the dialog
  // again.
  platform::TypeKeys("\r");         // again
  platform::TypeKeys("\x1b[21~");   // F10: keep 7 days
  platform::TypeKeys("x");          // the key after the shrink
  platform::TypeKeys("\x1b");
  platform::TypeKeys("\r");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(inst.dir().c_str()), 0);
  int rc;
  {
    testutil::ConsoleCapture capture;
    rc = RunMaintenance({});
  }
  EXPECT_EQ(::chdir(cwd), 0);
  NoFullScreen = false;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(platform::PendingKeys(), 0u);
  EXPECT_EQ(platform::StarvedReads(), 0);
  // Two blanks before the 7: one ends the prompt, the other comes from padding the number to two
  // places.
  EXPECT_TRUE(fixtures::SomeScreenHolds("Number of days to keep:  7"));
  EXPECT_TRUE(fixtures::SomeScreenHolds("History keep: 7 days"));
  const std::string log = inst.LogText();
  EXPECT_EQ(log.find("Mon 01 Jan 2024"), std::string::npos) << log;
  EXPECT_NE(log.find("Shrunk the logfile to 7 history days"), std::string::npos) << log;
  // Looks for a second "Shrunk" after the first. There must be none, which shows that the dialog
  // ended by Esc did not shrink the log.
  EXPECT_EQ(log.find("Shrunk", log.find("Shrunk") + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace crv
