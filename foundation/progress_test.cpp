/*
 * Checks the run counters and the progress window by reading characters back from a headless
 * console. The fixture gives each test a fresh screen and zeroed counters, because both are
 * process-wide state. The tests then drive the Progress calls and compare counter values, window
 * height and the text of screen rows. Expected rows are exact, padding included, so moving a
 * column of the window means changing the ranges here too.
 */
#include "foundation/progress.h"

#include <gtest/gtest.h>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "platform/console.h"
#include "ui/screen.h"

namespace crv {
namespace {

// Columns count from 1 and both ends are included, so 19 to 42 yields 24 characters.
std::string RowText(int row, int from = 1, int to = 80) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(platform::GetCell(c, row).ch);
  return s;
}

class ProgressTest : public ::testing::Test {
 protected:
  // The headless console is chosen before InitScreen, so that the screen is set up on it. Both
  // mode flags are cleared because either a quiet or a line-mode run would draw no window.
  void SetUp() override {
    platform::UseHeadlessConsole();
    ResetPalette();
    InitScreen();
    Quiet = false;
    NoFullScreen = false;
    Progress_Init();
  }
  // Closing keeps the counter values, so Progress_Init has to follow to zero them for the next
  // test.
  void TearDown() override {
    Progress_Close();
    Progress_Init();
    Quiet = false;
  }
};

// A value that fits the width is printed in full. Otherwise it is divided by 1024 and cut, not
// rounded: 100000 / 1024 = 97.66 gives "97.6k". 5000000 would need five characters as "4882k", so
// width 4 moves on to "4.7M".
TEST_F(ProgressTest, FormatCount) {
  struct Case {
    int64_t value;
    int width;
    const char* text;
  } cases[] = {
      {0, 4, "   0"},        {123456, 5, " 120k"}, {123456, 7, " 123456"}, {5000000, 4, "4.7M"},
      {99999, 5, "99999"},   {100000, 5, "97.6k"}, {2000000, 5, "1953k"},  {50000000, 7, " 48828k"},
  };
  for (const Case& c : cases) EXPECT_EQ(Progress_FormatCount(c.value, c.width), c.text) << c.value << " " << c.width;
}

TEST_F(ProgressTest, QuietRunsStillCountAndMergeGoesToDupBad) {
  Quiet = true;
  Progress_Open();
  Progress_Add(PrgInPktMsgs, 2);
  Progress_Add(PrgInPktMsgs, 3);
  EXPECT_EQ(Progress_Get(PrgInPktMsgs), 5);
  EXPECT_EQ(RowText(2), std::string(80, ' '));  // nothing drawn

  // The merge flag acts at the time of each Add: the first Jam message lands in the Dup row, the
  // one after the flag is cleared in its own.
  Progress_SetMerge(true);
  Progress_Add(PrgOutJamMsgs, 1);
  Progress_Add(PrgOutSquishBytes, 100);
  Progress_SetMerge(false);
  Progress_Add(PrgOutJamMsgs, 1);
  EXPECT_EQ(Progress_Get(PrgOutDupMsgs), 1);
  EXPECT_EQ(Progress_Get(PrgOutDupBytes), 100);
  EXPECT_EQ(Progress_Get(PrgOutJamMsgs), 1);
  EXPECT_EQ(Progress_Get(PrgOutSquishBytes), 0);
}

TEST_F(ProgressTest, WindowGrowsWithTheRowsThatMove) {
  Progress_Open();
  EXPECT_EQ(Progress_Height(), 5);
  EXPECT_NE(RowText(2).find("[Progress Monitor]"), std::string::npos);
  EXPECT_EQ(RowText(3, 4, 18), " Current task: ");
  Progress_SetTask("Tossing packets");
  Progress_SetReading("/in/00000001.pkt", 1234);
  Progress_SetWriting("/out/x.qqq", 0);
  EXPECT_EQ(RowText(3, 19, 40), "Tossing packets       ");
  EXPECT_EQ(RowText(4, 19, 42), "/in/00000001.pkt (1234) ");
  EXPECT_EQ(RowText(5, 19, 30), "/out/x.qqq  ");

  // The first message of a packet shows the left heading and the PKT row together.
  Progress_Add(PrgInPktMsgs, 1);
  // Five lines at open, plus one for the heading and one for the PKT row.
  EXPECT_EQ(Progress_Height(), 7);
  EXPECT_EQ(RowText(6, 5, 38), "       Jobs Msgs Bytes  Net  Echo ");
  EXPECT_EQ(RowText(7, 5, 38), "PKT       0    1     0    0     0 ");
  EXPECT_NE(RowText(8).find("[IN]"), std::string::npos);
  EXPECT_EQ(GetLogWindowRows(), ScreenRows - 7 - 5);

  Progress_Add(PrgInPktBytes, 123456);
  Progress_Add(PrgOutUucpNews, 3);
  Progress_Add(PrgInSquishEcho, 2);
  EXPECT_EQ(Progress_Height(), 8);
  EXPECT_EQ(RowText(7, 5, 38), "PKT       0    1  120k    0     0 ");
  EXPECT_EQ(RowText(8, 5, 38), "Squish         0     0    0     2 ");
  EXPECT_EQ(RowText(6, 40, 76), "          Jobs Msgs Bytes Mail  News ");
  EXPECT_EQ(RowText(7, 40, 76), "UUCP         0    0     0    0     3 ");
  EXPECT_NE(RowText(9).find("[OUT]"), std::string::npos);

  // An empty task also blanks the reading line below it, which SetReading had filled.
  Progress_SetTask("");
  EXPECT_EQ(RowText(4, 19, 76), std::string(58, ' '));
  Progress_Close();
  EXPECT_EQ(RowText(2), std::string(80, ' '));
  EXPECT_EQ(RowText(9), std::string(80, ' '));
}

}  // namespace
}  // namespace crv
