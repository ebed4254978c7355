/*
 * Checks the desktop, the key line and the message boxes by reading characters and attributes back
 * from a headless console of 80 by 25 cells. The fixture gives each test a fresh console and
 * palette, and the test opens the desktop itself. Keys for a waiting box are queued before the box
 * is made, because its constructor does not return until it has read Esc. Screen columns count
 * from 1 and string indexes from 0, so column c is found at index c - 1.
 */
#include "ui/desktop.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "ui/screen.h"

namespace crv {
namespace {

using platform::Cell;
using platform::GetCell;
using platform::ScreenRowAttrs;
using platform::ScreenRowText;

class DesktopTest : public ::testing::Test {
 protected:
  // The headless console is chosen first, so that the screen set-up after it works on that console
  // and not on a real terminal.
  void SetUp() override {
    platform::UseHeadlessConsole();
    ResetPalette();
    InitScreen();
    SetColor(kPalText);
  }
  // Also fine for a test that has closed the desktop itself, as a second close returns at once.
  void TearDown() override { CloseDesktop(); }
};

TEST_F(DesktopTest, OpenShowsPatternAndTitleCloseGivesTheScreenBack) {
  // Put on the screen before the desktop opens; finding it again after the close shows that the
  // earlier contents come back.
  platform::PutCell(40, 12, {'Q', 0x4F});
  OpenDesktop("Carvelink/2", "2.92.6 (32bit)");
  EXPECT_TRUE(DesktopShown());
  EXPECT_TRUE(platform::FullScreenActive());
  EXPECT_FALSE(CursorVisible);
  std::string title = " Carvelink/2 v2.92.6 (32bit)";
  EXPECT_EQ(ScreenRowText(1), title + std::string(80 - title.size(), ' '));
  EXPECT_EQ(ScreenRowAttrs(1), std::string(80, '\x31'));
  for (int r = 2; r <= 25; ++r) {
    EXPECT_EQ(ScreenRowText(r), std::string(80, '\xB0')) << r;
    EXPECT_EQ(ScreenRowAttrs(r), std::string(80, '\x12')) << r;
  }
  CloseDesktop();
  EXPECT_FALSE(DesktopShown());
  EXPECT_FALSE(platform::FullScreenActive());
  EXPECT_TRUE(CursorVisible);
  EXPECT_EQ(CurrentAttribute, 0x07);
  EXPECT_EQ(GetCell(40, 12), (Cell{'Q', 0x4F}));
  EXPECT_EQ(GetCell(1, 1), Cell{});
}

TEST_F(DesktopTest, FillDesktopRepaintsAnArea) {
  OpenDesktop("T", "1");
  // This window is not opened; its writes go to absolute screen positions all the same.
  TextWindow w;
  w.WriteColorAt(5, 5, kPalError, "xxxxxx");
  FillDesktop(5, 5, 3, 1);
  // Only columns 5 to 7 of the six written are repainted, so three x remain with their own colour.
  EXPECT_EQ(ScreenRowText(5).substr(4, 6), "\xB0\xB0\xB0xxx");
  EXPECT_EQ(GetCell(7, 5).attr, 0x12);
  EXPECT_EQ(GetCell(8, 5).attr, 0x4E);
}

TEST_F(DesktopTest, KeyLineMarkUpColours) {
  OpenDesktop("T", "1");
  ShowKeyLine(" ^F1 Help  ^Esc Return");
  EXPECT_EQ(ScreenRowText(25), " F1 Help  Esc Return" + std::string(60, ' '));
  // Blanks and words in the description colour (0x70), key names in the key-name colour (0x74).
  std::string want = "\x70\x74\x74\x70\x70\x70\x70\x70\x70\x70\x74\x74\x74\x70\x70\x70\x70\x70\x70\x70";
  EXPECT_EQ(ScreenRowAttrs(25), want + std::string(60, '\x70'));
  EXPECT_EQ(CurrentKeyLine, " ^F1 Help  ^Esc Return");
  // '~' back to the description colour without a blank, '`' blinking.
  ShowKeyLine("^Esc~,^F10 `Wait");
  EXPECT_EQ(ScreenRowText(25).substr(0, 12), "Esc,F10 Wait");
  // 0xF4 is the key-name attribute 0x74 with the blink bit 0x80 set. The blank before Wait is
  // 0x70, because a blank resets the colour.
  EXPECT_EQ(ScreenRowAttrs(25).substr(0, 12), "\x74\x74\x74\x70\x74\x74\x74\x70\xF4\xF4\xF4\xF4");
  // An empty line blanks the whole row; a text longer than the row is cut at its end.
  ShowKeyLine("");
  EXPECT_EQ(ScreenRowText(25), std::string(80, ' '));
  ShowKeyLine(std::string(100, 'k'));
  EXPECT_EQ(ScreenRowText(25), std::string(80, 'k'));
  EXPECT_EQ(ScreenRowText(1)[0], ' ');  // nothing ran over into another row
}

TEST_F(DesktopTest, KeyLineStackNestsAndIgnoresAnEmptyPop) {
  OpenDesktop("T", "1");
  ShowKeyLine(" Outer");
  PushKeyLine();
  ShowKeyLine(" A");
  PushKeyLine();
  ShowKeyLine(" B");
  PopKeyLine();
  EXPECT_EQ(CurrentKeyLine, " A");
  EXPECT_EQ(ScreenRowText(25).substr(0, 3), " A ");
  PopKeyLine();
  EXPECT_EQ(CurrentKeyLine, " Outer");
  EXPECT_EQ(ScreenRowText(25).substr(0, 7), " Outer ");
  // The stack is empty here, so one more pop must change neither the text nor a single cell.
  auto screen = platform::ScreenText();
  PopKeyLine();
  EXPECT_EQ(CurrentKeyLine, " Outer");
  EXPECT_EQ(platform::ScreenText(), screen);
}

// One text with the box it must produce: the frame's corner and size, then the wrapped lines,
// where a blank kept at a line's end counts.
struct BoxCase {
  const char* name;
  std::string text;
  int x, y, width, height;
  std::vector<std::string> lines;
};

class MessageBoxLayout : public DesktopTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxLayout, PlacesAndWrapsTheText) {
  const BoxCase& c = GetParam();
  OpenDesktop("T", "1");
  auto before = platform::ScreenText();
  {
    MessageBox box(c.text, kPalMessage, false);
    EXPECT_EQ(box.X, c.x);
    EXPECT_EQ(box.Y, c.y);
    EXPECT_EQ(box.Width, c.width);
    EXPECT_EQ(box.Height, c.height);
    EXPECT_EQ(MessageColumn, c.x + 3);
    EXPECT_EQ(MessageRow, c.y + 2);
    EXPECT_EQ(GetCell(c.x, c.y), (Cell{0xDA, 0x2F}));
    EXPECT_EQ(GetCell(c.x + 1, c.y + 1), (Cell{' ', 0x2F}));
    for (size_t i = 0; i < c.lines.size(); ++i) {
      int row = c.y + 2 + static_cast<int>(i);
      // The text starts at column x + 3, which is index x + 2.
      EXPECT_EQ(ScreenRowText(row).substr(c.x + 2, c.lines[i].size()), c.lines[i]) << row;
      if (!c.lines[i].empty()) {
        EXPECT_EQ(GetCell(c.x + 3, row).attr, 0x1E);  // the text in the window colour
      }
    }
    // Nothing written below the last line inside the box.
    int after = c.y + 2 + static_cast<int>(c.lines.size());
    if (after <= c.y + c.height - 2) {
      EXPECT_EQ(ScreenRowText(after).substr(c.x, c.width - 2), std::string(c.width - 2, ' '));
    }
    // Without waiting, the border line must still run through the column where the prompt would
    // begin.
    EXPECT_EQ(ScreenRowText(c.y + c.height - 1)[c.x - 1 + c.width / 2 - 12], '\xC4');
    // Drawing a box leaves the window colour current, which is why ShowError has to put the old
    // one back.
    EXPECT_EQ(CurrentColor, kPalWindow);
  }
  // The box was destroyed at the end of the block, so what it covered must be back.
  EXPECT_EQ(platform::ScreenText(), before);
}

// 129 characters, wrapped at 70. The word "sleeps" would fill positions 65 to 70, but the blank
// after it is outside the line, so the break falls after "dog " at 64.
const std::string k120 =
    "The quick brown fox jumps over the lazy dog, then runs; the dog sleeps on. "
    "Nobody watches: the field is quiet and the sun is low.";

// The box width follows the whole text, not its longest line: the crlf case has 11 + 2 + 12 = 25
// characters, so it is 31 wide and starts at (80 - 31) / 2 + 1 = 25. The empty text counts as
// width 1, which gives 0 / 1 + 8 = 8 rows and the minimum width of 30.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageBoxLayout,
    ::testing::Values(
        BoxCase{"ten", "0123456789", 26, 9, 30, 9, {"0123456789"}},
        BoxCase{"long_wrapped", k120, 3, 9, 76, 9,
                {"The quick brown fox jumps over the lazy dog, then runs; the dog ",
                 "sleeps on. Nobody watches: the field is quiet and the sun is low."}},
        BoxCase{"crlf", "First line.\r\nSecond line.", 25, 9, 31, 9, {"First line.", "Second line."}},
        BoxCase{"empty", "", 26, 9, 30, 8, {}},
        // Too wide for the screen with the line rule (79 + 6): wrapped at 70 instead.
        BoxCase{"wide_79", std::string(60, 'a') + " " + std::string(18, 'b'), 3, 9, 76, 9,
                {std::string(60, 'a') + " ", std::string(18, 'b')}},
        // A word longer than the line has no break character: broken hard, nothing lost.
        BoxCase{"no_break", std::string(100, 'z'), 3, 9, 76, 9, {std::string(70, 'z'), std::string(30, 'z')}}),
    [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

TEST_F(DesktopTest, ShowErrorWaitsForEscAndRestoresColourAndScreen) {
  OpenDesktop("T", "1");
  SetColor(kPalHelpTitle);
  auto before = platform::ScreenText();
  platform::TypeKeys("a");
  platform::TypeKeys("\r");
  // Cursor up begins with the same byte as Esc, yet must be taken as one other key and not end the
  // wait.
  platform::TypeKeys("\x1b[A");
  platform::TypeKeys("\x1b");
  platform::TypeKeys("z");
  ShowError("Disk full");
  // Other keys were read and ignored up to Esc; the key after it is still waiting.
  EXPECT_EQ(platform::PendingKeys(), 1u);
  // No read found the queue empty, so the box stopped at the Esc it was given.
  EXPECT_EQ(platform::StarvedReads(), 0);
  EXPECT_EQ(CurrentColor, kPalHelpTitle);
  EXPECT_EQ(platform::ScreenText(), before);
}

TEST_F(DesktopTest, WaitingBoxShowsThePromptOnItsBorder) {
  OpenDesktop("T", "1");
  platform::TypeKeys("\x1b");
  MessageBox box("Hello", kPalError, true);
  // X 26, width 30: the prompt from column X + W div 2 - 12 = 29 of the bottom row (row 9 + 8).
  EXPECT_EQ(ScreenRowText(17).substr(28, 24), "Press Escape to continue");
  EXPECT_EQ(GetCell(29, 17).attr, 0x1E);
  // The frame keeps the error colour, while the prompt written over it has the window colour.
  EXPECT_EQ(GetCell(26, 17), (Cell{0xC0, 0x4E}));
  EXPECT_EQ(platform::PendingKeys(), 0u);
}

TEST_F(DesktopTest, ShowError2PutsTheSecondTextOnTheNextLine) {
  OpenDesktop("T", "1");
  platform::TypeKeys("\x1b");
  ShowError2("Could not find x.", "Escape ends it.");
  EXPECT_EQ(platform::StarvedReads(), 0);
  // Draw it again without waiting to look at the lines.
  MessageBox box("Could not find x.\r\nEscape ends it.", kPalError, false);
  EXPECT_EQ(ScreenRowText(box.Y + 2).substr(box.X + 2, 17), "Could not find x.");
  EXPECT_EQ(ScreenRowText(box.Y + 3).substr(box.X + 2, 15), "Escape ends it.");
}

}  // namespace
}  // namespace crv
