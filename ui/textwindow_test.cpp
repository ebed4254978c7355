#include "ui/textwindow.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/console.h"
#include "ui/screen.h"

namespace crv {
namespace {

using platform::Cell;
using platform::GetCell;

// A screen where every cell differs from its neighbours, so that a cell restored to the wrong place
// or not restored at all shows.
class TextWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UseHeadlessConsole();
    ResetPalette();
    InitScreen();
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c)
        platform::PutCell(c, r, {static_cast<uint8_t>('!' + (r * 7 + c) % 90), static_cast<uint8_t>((r + c) & 0x7F)});
    before_ = Snapshot();
  }
  static std::vector<Cell> Snapshot() {
    std::vector<Cell> s;
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) s.push_back(GetCell(c, r));
    return s;
  }
  // Cells that differ from the screen before the test, as (col, row).
  std::vector<std::pair<int, int>> Changed() const {
    std::vector<std::pair<int, int>> out;
    auto now = Snapshot();
    for (int i = 0; i < 80 * 25; ++i)
      if (!(now[i] == before_[i])) out.emplace_back(i % 80 + 1, i / 80 + 1);
    return out;
  }
  std::vector<Cell> before_;
};

TEST_F(TextWindowTest, ShadowedFramedWindowDrawsAndRestoresExactly) {
  TextWindow w;
  w.Open(10, 5, 20, 6, DefaultShadow);
  w.Frame(kFrameDouble, w.X, w.Y, w.Width, w.Height);
  w.WriteAt(12, 7, "Hello");
  // Frame corners and lines in the focused border colour, the inside blank.
  EXPECT_EQ(GetCell(10, 5), (Cell{0xC9, 0x1E}));
  EXPECT_EQ(GetCell(29, 5), (Cell{0xBB, 0x1E}));
  EXPECT_EQ(GetCell(10, 10), (Cell{0xC8, 0x1E}));
  EXPECT_EQ(GetCell(29, 10), (Cell{0xBC, 0x1E}));
  EXPECT_EQ(GetCell(15, 5), (Cell{0xCD, 0x1E}));
  EXPECT_EQ(GetCell(10, 7), (Cell{0xBA, 0x1E}));
  EXPECT_EQ(GetCell(20, 8), (Cell{' ', 0x1E}));
  // The text is written in the window colour that Frame leaves current.
  EXPECT_EQ(CurrentColor, kPalWindow);
  EXPECT_EQ(platform::ScreenRowText(7).substr(11, 5), "Hello");
  EXPECT_EQ(GetCell(12, 7).attr, 0x1E);
  // The shadow: two columns right of rows 2..H and the row under the box from X + 2; the characters
  // under it stay, only the attribute changes. The top row has none.
  for (int r = 6; r <= 10; ++r) {
    for (int c : {30, 31}) {
      EXPECT_EQ(GetCell(c, r).attr, 0x08) << c << "," << r;
      EXPECT_EQ(GetCell(c, r).ch, before_[(r - 1) * 80 + c - 1].ch);
    }
  }
  EXPECT_EQ(GetCell(30, 5), before_[4 * 80 + 29]);
  for (int c = 12; c <= 31; ++c) EXPECT_EQ(GetCell(c, 11).attr, 0x08) << c;
  EXPECT_EQ(GetCell(11, 11), before_[10 * 80 + 10]);
  EXPECT_EQ(GetCell(32, 11), before_[10 * 80 + 31]);
  // Every changed cell is inside the saved area (W + 2) x (H + 1).
  ASSERT_NE(w.SaveArea, nullptr);
  EXPECT_EQ(w.SaveArea->width, 22);
  EXPECT_EQ(w.SaveArea->height, 7);
  for (auto [c, r] : Changed()) {
    EXPECT_TRUE(c >= 10 && c <= 31 && r >= 5 && r <= 11) << c << "," << r;
  }
  w.Close();
  EXPECT_FALSE(w.Shown);
  EXPECT_EQ(w.SaveArea, nullptr);
  EXPECT_TRUE(Changed().empty());
}

TEST_F(TextWindowTest, NestedWindowsCloseInReverseOrder) {
  TextWindow a, b;
  a.Open(5, 3, 30, 10, true);
  a.Frame(kFrameSingle, a.X, a.Y, a.Width, a.Height);
  a.WriteAt(7, 5, "first window");
  auto withA = Snapshot();
  b.Open(20, 8, 40, 8, true);
  b.FrameColor(kPalError, kFrameDouble, b.X, b.Y, b.Width, b.Height);
  b.WriteAt(22, 10, "second window");
  EXPECT_EQ(GetCell(20, 8).attr, 0x4E);
  b.Close();
  EXPECT_EQ(Snapshot(), withA);
  a.Close();
  EXPECT_TRUE(Changed().empty());
}

TEST_F(TextWindowTest, DestroyingAShownWindowRestoresTheScreen) {
  {
    TextWindow w;
    w.Open(0, 0, 20, 5, true);
    EXPECT_EQ(w.X, 30);
    EXPECT_EQ(w.Y, 10);
    w.Frame(kFrameSingle, w.X, w.Y, w.Width, w.Height);
  }
  EXPECT_TRUE(Changed().empty());
}

TEST_F(TextWindowTest, GeometryPastTheScreenIsClipped) {
  // A centred window as wide as the screen: column 1, not 0; its shadow would stand in columns 81
  // and 82 and must not reach the next row.
  TextWindow w;
  w.Open(0, 0, 80, 25, true);
  EXPECT_EQ(w.X, 1);
  EXPECT_EQ(w.Y, 1);
  EXPECT_EQ(w.SaveArea->width, 80);
  EXPECT_EQ(w.SaveArea->height, 25);
  w.Frame(kFrameSingle, w.X, w.Y, w.Width, w.Height);
  EXPECT_EQ(GetCell(1, 2).ch, 0xB3);  // not a shadow attribute wrapped from row 1
  EXPECT_EQ(GetCell(1, 2).attr, 0x1E);
  w.Close();
  EXPECT_TRUE(Changed().empty());

  // A box at the right edge: its shadow is cut at column 80, the next row's start stays.
  TextWindow e;
  e.Open(70, 20, 11, 6, true);
  e.Frame(kFrameDouble, e.X, e.Y, e.Width, e.Height);
  EXPECT_EQ(e.SaveArea->width, 11);
  EXPECT_EQ(e.SaveArea->height, 6);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(GetCell(1, r), before_[(r - 1) * 80]) << r;
  e.Close();
  EXPECT_TRUE(Changed().empty());
}

TEST_F(TextWindowTest, TextIsCutAtTheScreenEdgeNotWrapped) {
  TextWindow w;
  w.GotoXY(76, 3);
  w.Write("abcdefghij");
  EXPECT_EQ(platform::ScreenRowText(3).substr(75), "abcde");
  EXPECT_EQ(GetCell(1, 4), before_[3 * 80]);
  // The write position moves on by the whole length.
  EXPECT_EQ(w.WhereX(), 6);
  EXPECT_EQ(w.WhereY(), 4);
  w.WriteAt(1, 25, std::string(100, 'x'));
  w.GotoXY(80, 25);
  w.Write("yz");  // past the last cell: dropped
  EXPECT_EQ(GetCell(80, 25).ch, 'y');
}

TEST_F(TextWindowTest, FrameOfWidthOneAndShadowOnlyWhenOpenedWithOne) {
  TextWindow w;
  w.Open(10, 10, 5, 5, false);
  w.Frame(kFrameSingle, 10, 10, 1, 3);
  EXPECT_EQ(GetCell(10, 10).ch, 0xDA);
  EXPECT_EQ(GetCell(11, 10).ch, 0xBF);
  EXPECT_EQ(GetCell(10, 12).ch, 0xC0);
  EXPECT_EQ(GetCell(11, 12).ch, 0xD9);
  EXPECT_EQ(GetCell(10, 11).ch, 0xB3);
  EXPECT_EQ(GetCell(11, 11).ch, 0xB3);
  // The shadow argument is set, but the window was opened without one.
  EXPECT_EQ(GetCell(12, 11), before_[10 * 80 + 11]);
  EXPECT_EQ(GetCell(13, 13), before_[12 * 80 + 12]);
}

TEST_F(TextWindowTest, FrameKeepLeavesTheInsideAndFrameDoubleKeepsTheColour) {
  TextWindow w;
  w.Open(5, 5, 10, 5, true);
  w.FrameKeep(kFrameSingle, 5, 5, 10, 5);
  EXPECT_EQ(GetCell(7, 7), before_[6 * 80 + 6]);
  EXPECT_EQ(CurrentColor, kPalWindow);
  w.FrameDouble(5, 5, 10, 5);
  EXPECT_EQ(CurrentColor, kPalBorderFocus);
  EXPECT_EQ(GetCell(5, 5).ch, 0xC9);
  EXPECT_EQ(GetCell(7, 7), before_[6 * 80 + 6]);
  w.FrameSingle(5, 5, 10, 5);
  EXPECT_EQ(GetCell(5, 5).ch, 0xDA);
  EXPECT_EQ(FrameChars[kFrameHorizontal], 0xC4);
}

TEST_F(TextWindowTest, TitleStyles) {
  TextWindow w;
  w.Open(10, 5, 20, 8, true);
  w.Frame(kFrameSingle, w.X, w.Y, w.Width, w.Height);
  SetColor(kPalText);
  w.SetTitle("Menu", kPalTitle, 0, kTitleRow);
  EXPECT_EQ(platform::ScreenRowText(6).substr(9, 20), "\xB3       Menu       \xB3");
  EXPECT_EQ(platform::ScreenRowText(7).substr(9, 20), "\xC3" + std::string(18, '\xC4') + "\xB4");
  EXPECT_EQ(GetCell(18, 6).attr, 0x1F);
  w.SetTitle("Box", kPalTitle, 0, kTitleBrackets);
  // Column X + W div 2 - L div 2 - 1 = 18.
  EXPECT_EQ(platform::ScreenRowText(5).substr(17, 5), "[Box]");
  SetColor(kPalText);
  w.SetTitle("Bar", kPalTitle, 0, kTitleBar);
  EXPECT_EQ(platform::ScreenRowText(5).substr(9, 20), "   Bar              ");
  EXPECT_EQ(GetCell(10, 5).attr, 0x31);
  EXPECT_EQ(GetCell(29, 5).attr, 0x31);
  // Style 3 gives the colour back.
  EXPECT_EQ(CurrentColor, kPalText);
  EXPECT_EQ(CurrentAttribute, 0x1F);
  // DrawTitle does nothing without a title or with style 0.
  w.SetTitle("", kPalTitle, 0, kTitleBar);
  auto now = platform::ScreenText();
  w.DrawTitle();
  w.Title = "x";
  w.TitleStyle = kTitleNone;
  w.DrawTitle();
  EXPECT_EQ(platform::ScreenText(), now);
}

TEST_F(TextWindowTest, WriteCharsColourAndCursor) {
  TextWindow w;
  w.GotoXY(3, 3);
  w.WriteChars("xyz");
  EXPECT_EQ(platform::ScreenRowText(3).substr(2, 3), "xyz");
  EXPECT_EQ(GetCell(3, 3).attr, before_[2 * 80 + 2].attr);
  EXPECT_EQ(w.WhereX(), 3);
  w.WriteCharsAt(1, 1, "q");
  EXPECT_EQ(GetCell(1, 1).ch, 'q');
  EXPECT_EQ(GetCell(1, 1).attr, before_[0].attr);

  w.GotoXY(1, 1);
  w.FillColor(5, 6, 4, kPalError);
  for (int c = 5; c <= 8; ++c) EXPECT_EQ(GetCell(c, 6).attr, 0x4E);
  EXPECT_EQ(GetCell(5, 6).ch, before_[5 * 80 + 4].ch);
  EXPECT_EQ(w.WhereX(), 5);  // moved on by 4 from where it was
  EXPECT_EQ(w.WhereY(), 1);

  // Attribute 0x1E is both palette 2 and 4 (and 9, 31): the lowest index wins.
  EXPECT_EQ(w.ColorAt(5, 6), kPalError);
  w.FillColor(1, 8, 1, kPalWindow);
  EXPECT_EQ(w.ColorAt(1, 8), kPalBorderFocus);
  platform::PutAttr(2, 8, 0x5D);
  EXPECT_EQ(w.ColorAt(2, 8), 0);

  w.Open(10, 10, 20, 5, false);
  w.SetCursor(3, 2);
  EXPECT_EQ(platform::CursorCol(), 12);
  EXPECT_EQ(platform::CursorRow(), 11);
  w.GotoXY(40, 20);
  w.PlaceCursor();
  EXPECT_EQ(platform::CursorCol(), 40);
  EXPECT_EQ(platform::CursorRow(), 20);
}

TEST_F(TextWindowTest, ScrollUpAndFillArea) {
  TextWindow w;
  SetColor(kPalText);
  w.FillArea(1, 1, 3, 2, '#');  // 0-based: columns 2..4 of rows 2..3
  EXPECT_EQ(platform::ScreenRowText(2).substr(1, 3), "###");
  EXPECT_EQ(platform::ScreenRowText(3).substr(1, 3), "###");
  EXPECT_EQ(GetCell(5, 2), before_[1 * 80 + 4]);
  w.WriteAt(2, 10, "line1");
  w.WriteAt(2, 11, "line2");
  w.WriteAt(2, 12, "line3");
  w.ScrollUp(2, 10, 78, 3);
  EXPECT_EQ(platform::ScreenRowText(10).substr(1, 5), "line2");
  EXPECT_EQ(platform::ScreenRowText(11).substr(1, 5), "line3");
  EXPECT_EQ(platform::ScreenRowText(12).substr(1, 78), std::string(78, ' '));
  EXPECT_EQ(GetCell(2, 12).attr, 0x1F);
  EXPECT_EQ(GetCell(1, 12), before_[11 * 80]);
  EXPECT_EQ(GetCell(80, 12), before_[11 * 80 + 79]);
}

}  // namespace
}  // namespace crv
