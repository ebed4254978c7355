/*
 * Drives a ListWindow through a headless console: each test adds lines with numeric keys, queues
 * keystrokes with Type, calls Run, and then checks the returned key, the public cursor fields or
 * the characters left on the screen. Keystrokes have to be queued before Run, because a read with
 * nothing typed yields Esc and raises the count behind StarvedReads. Adding, sorting and
 * type-ahead are table-driven, while drawing, tagging, deleting, low memory and anchoring have
 * tests of their own. The console, palette, desktop and free-memory override are global, so the
 * fixture sets them up and puts them back around each test.
 */
#include "ui/picklist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/memory.h"
#include "tests/screens.h"
#include "tests/termkeys.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type

using platform::ScreenRowAttrs;
using platform::ScreenRowText;

// Shared fixture. The console must be headless before the desktop is opened, since opening it may
// already draw.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UseHeadlessConsole();
    ResetPalette();
    OpenDesktop("T", "1");
  }
  void TearDown() override {
    // -1 lifts the override, so a test that stopped halfway under simulated low memory cannot
    // starve the next one.
    platform::SetFreeMemoryOverride(-1);
    CloseDesktop();
  }
  // Columns count from 1 as on the screen while the row string counts from 0, hence x - 1.
  static char CellAt(int x, int y) { return ScreenRowText(y)[static_cast<size_t>(x - 1)]; }
  // The cast to an unsigned byte matters for attributes from 0x80 up, which would compare as
  // negative numbers where char is signed.
  static uint8_t AttrAt(int x, int y) { return static_cast<uint8_t>(ScreenRowAttrs(y)[static_cast<size_t>(x - 1)]); }
};

// One row of the adding table: the texts in the order they are added and the order the list must
// then hold.
struct OrderCase {
  const char* name;
  uint8_t mode;
  bool sortKey;
  std::vector<std::string> added;
  std::vector<std::string> order;
};

class ListOrder : public ListTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ListOrder, AddingModes) {
  const OrderCase& c = GetParam();
  ListWindow l(10, 5, 40, 20, 0, "List", 0);
  // Sort key: the text from its second character on.
  if (c.sortKey) l.SetSortKey([](const std::string& t) { return t.size() > 1 ? t.substr(1) : std::string(); });
  // Keys are handed out in adding order and play no part in the expected order.
  uint16_t key = 1;
  for (const auto& t : c.added) l.AddLine(t, key++, c.mode);
  EXPECT_EQ(l.Texts(), c.order);
}

// With mode 2 case is ignored and a later equal text goes in front, so "mid" lands before "Mid".
// With mode 3 the function strips the first character: "xb", "ya", "zc" compare as b, a, c and end
// as ya, xb, zc. Mode 3 without a function, or an unknown mode, has no place for a second item, so
// just the first is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, ListOrder,
    ::testing::Values(OrderCase{"front", 0, false, {"a", "b", "c"}, {"c", "b", "a"}},
                      OrderCase{"end", 1, false, {"a", "b", "c"}, {"a", "b", "c"}},
                      OrderCase{"text_no_case_later_equal_first", 2, false, {"beta", "Alpha", "alpha"}, {"alpha", "Alpha", "beta"}},
                      OrderCase{"text_mixed", 2, false, {"zed", "Mid", "abc", "mid"}, {"abc", "mid", "Mid", "zed"}},
                      OrderCase{"sort_key", 3, true, {"xb", "ya", "zc"}, {"ya", "xb", "zc"}},
                      OrderCase{"sort_key_without_function_adds_only_first", 3, false, {"a", "b"}, {"a"}},
                      OrderCase{"unknown_mode_adds_only_first", 7, false, {"a", "b"}, {"a"}}),
    [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

struct SortCase {
  const char* name;
  std::vector<std::string> texts;
  std::vector<std::string> sorted;
};

class ListSort : public ListTest, public ::testing::WithParamInterface<SortCase> {};

// Lines are appended with kListAddEnd so that they reach Sort unsorted; any order seen afterwards
// is the work of Sort itself.
TEST_P(ListSort, BucketSortByFirstCharacter) {
  const SortCase& c = GetParam();
  ListWindow l(10, 5, 40, 20, 0, "List", 0);
  uint16_t key = 1;
  for (const auto& t : c.texts) l.AddLine(t, key++, kListAddEnd);
  fixtures::StartRecordingScreens();
  l.Sort();
  EXPECT_EQ(l.Texts(), c.sorted);
  EXPECT_EQ(platform::StarvedReads(), 0);  // the progress box does not wait
}

// Unlike adding mode 2, the order here follows byte values: 'Z' (0x5A), '[' (0x5B), 'a' (0x61).
// The 0x84 case fails if characters are compared as signed, because it would then come before 'A'.
INSTANTIATE_TEST_SUITE_P(
    Table, ListSort,
    ::testing::Values(SortCase{"buckets", {"b1", "A2", "a3", "#x"}, {"#x", "A2", "a3", "b1"}},
                      SortCase{"inside_a_bucket", {"Zc", "Za", "Zb"}, {"Za", "Zb", "Zc"}},
                      SortCase{"upper_z_before_lower_a", {"apple", "Zoo", "[x"}, {"Zoo", "[x", "apple"}},
                      SortCase{"high_bytes_last", {"\x84x", "b", "A"}, {"A", "b", "\x84x"}},
                      SortCase{"already_ascending", {"A", "B", "C"}, {"A", "B", "C"}}),
    [](const ::testing::TestParamInfo<SortCase>& i) { return std::string(i.param.name); });

// Height is the item count plus four: 3 + 4 = 7. With the box at row 5 the items start three rows
// lower, on rows 8 to 10, and column 11 just inside the border carries a plain line because
// everything fits.
TEST_F(ListTest, ThreeItemsGetABoxOfSevenRowsWithoutThumb) {
  ListWindow l(10, 5, 40, 20, 0, "Areas", 0);
  for (uint16_t k = 1; k <= 3; ++k) l.AddLine("item " + std::to_string(k), k, kListAddEnd);
  Type({kEsc});
  l.Run(ExitKeySet(), true);
  EXPECT_EQ(l.Height, 7);
  for (int r = 8; r <= 10; ++r) EXPECT_EQ(CellAt(11, r), '\xB3') << r;
  EXPECT_EQ(ScreenRowText(8).substr(11, 6), "item 1");
  EXPECT_EQ(ScreenRowText(5).substr(10, 5), " (3) ");
}

TEST_F(ListTest, HideGivesTheScreenBackAndKeepsTheItemsForTheNextRun) {
  // Has to be read before the list is first drawn; it is the reference for what Hide must restore.
  const std::string before = ScreenRowText(8);
  ListWindow l(10, 5, 40, 20, 0, "Groups", 0);
  for (uint16_t k = 1; k <= 3; ++k) l.AddLine("group " + std::to_string(k), k, kListAddEnd);
  Type({kDown, kEsc});
  l.Run(ExitKeySet(), true);
  l.Hide();
  EXPECT_EQ(ScreenRowText(8), before);
  l.Hide();  // a hidden list stays hidden
  EXPECT_EQ(l.ItemCount(), 3);
  // Enter alone must return key 2, which proves that the Down of the first run outlived Hide.
  Type({kEnter});
  EXPECT_EQ(l.Run(ExitKeySet(), true), 2);  // the cursor stayed where it was
  EXPECT_EQ(ScreenRowText(8).substr(11, 7), "group 1");
}

TEST_F(ListTest, EmptyListShowsErrorRowsAndRunsToNoItem) {
  ListWindow l(10, 5, 30, 10, 0, "Nothing", 0);
  Type({kEnter, kEsc});
  EXPECT_EQ(l.Run(ExitKeySet(), true), kListNoItem);
  EXPECT_EQ(KeyCode, kKeyEsc);
  EXPECT_EQ(platform::StarvedReads(), 0);  // Enter did not end it
  l.Show(true, true);
  l.DrawItems(1, 0, true);
  int w = l.Width;
  // Width includes both border columns, so the inside is w - 2 characters wide and begins at
  // column 11, string offset 10.
  EXPECT_EQ(ScreenRowText(8).substr(10, static_cast<size_t>(w - 2)), std::string(static_cast<size_t>(w - 2), 'X'));
  EXPECT_EQ(AttrAt(11, 8), PaletteAttribute(kPalError));
}

// Keys such as 65000 mark fixed lines. Enter on the heading is ignored, and F5 there steps to the
// next line without tagging; after Up and the second F5 the cursor is on "one" again, so Esc
// returns 1. The tag keys work here because the second argument of Run is false.
TEST_F(ListTest, FixedKeysAreNeitherChosenNorTagged) {
  ListWindow l(10, 5, 30, 10, 0, "L", 0);
  l.AddLine("-- heading --", 65000, kListAddEnd);
  l.AddLine("one", 1, kListAddEnd);
  Type({kEnter, kF5, kUp, kF5, kEsc});
  EXPECT_EQ(l.Run(ExitKeySet(), false), 1);  // F5 on the heading only moved down; Up, then F5 again
  EXPECT_EQ(l.TaggedCount(), 0);
  EXPECT_EQ(platform::StarvedReads(), 0);
}

// One type-ahead run: the keys typed, the item key Run must return and the number of beeps
// expected.
struct SearchCase {
  const char* name;
  std::vector<std::string> keys;
  uint16_t result;
  int beeps;
};

class ListSearch : public ListTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(ListSearch, TypeAhead) {
  const SearchCase& c = GetParam();
  ListWindow l(10, 5, 30, 10, 0, "L", 0);
  l.AddLine("Areas", 1, kListAddEnd);
  l.AddLine("Gateway", 2, kListAddEnd);
  l.AddLine("Groups", 3, kListAddEnd);
  l.AddLine("Links", 4, kListAddEnd);
  Type(c.keys);
  EXPECT_EQ(l.Run(ExitKeySet(), true), c.result);
  EXPECT_EQ(platform::BeepCount(), c.beeps);
  EXPECT_EQ(platform::StarvedReads(), 0);
}

// "g" finds Gateway, and "gr" moves on to Groups. A character that would leave no match is dropped
// with one beep and the cursor stays, so "grx" still returns 3. Down has to clear the search:
// without that, "l" would extend it to "gl", which matches nothing, instead of finding Links.
INSTANTIATE_TEST_SUITE_P(
    Table, ListSearch,
    ::testing::Values(SearchCase{"g_gateway", {"g", kEnter}, 2, 0}, SearchCase{"gr_groups", {"g", "r", kEnter}, 3, 0},
                      SearchCase{"grx_dropped_with_beep", {"g", "r", "x", kEnter}, 3, 1},
                      SearchCase{"unknown_first_stays", {"q", kEnter}, 1, 1},
                      SearchCase{"backspace_searches_again", {"g", "r", kBackspace, kEnter}, 2, 0},
                      SearchCase{"movement_clears_search", {"g", kDown, "l", kEnter}, 4, 0}),
    [](const ::testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

TEST_F(ListTest, F5TagsAndMovesDownTaggedKeyWalksInListOrder) {
  ListWindow l(10, 5, 30, 10, 0, "L", 0);
  // The keys are deliberately not ascending, so that walking by list position (30, 20) differs
  // from walking by key value (20, 30).
  for (uint16_t k : {30, 10, 20, 40}) l.AddLine("item" + std::to_string(k), k, kListAddEnd);
  // Tag the first, skip the second, tag the third and fourth, then untag the fourth again (F5 on the
  // last item stays there).
  Type({kF5, kDown, kF5, kF5, kF5, kEsc});
  l.Run(ExitKeySet(), false);
  EXPECT_EQ(l.TaggedCount(), 2);
  EXPECT_EQ(l.TaggedKey(1), 30);
  EXPECT_EQ(l.TaggedKey(2), 20);
  // Positions count from 1; 0 and anything past the last tagged item yield key 0.
  EXPECT_EQ(l.TaggedKey(0), 0);
  EXPECT_EQ(l.TaggedKey(3), 0);
  l.Untag(30);
  EXPECT_EQ(l.TaggedKey(1), 20);
}

TEST_F(ListTest, F6AndF7TagAndUntagByArgument) {
  ListWindow l(10, 5, 30, 10, 0, "L", 0);
  l.AddLine("fido.general", 1, kListAddEnd);
  l.AddLine("comp.lang.c", 2, kListAddEnd);
  l.AddLine("fido.sysop", 3, kListAddEnd);
  l.AddLine("=== fixed ===", 65001, kListAddEnd);
  // The prompt is gone once the run is over, so its text can be found only in screens recorded
  // along the way.
  fixtures::StartRecordingScreens();
  // The typed capitals match the lower-case names, so the argument is compared without regard to
  // case.
  Type({kF6, "FIDO", kEnter, kEsc});
  l.Run(ExitKeySet(), false);
  EXPECT_TRUE(fixtures::SomeScreenHolds("Tag argument?"));
  EXPECT_EQ(l.TaggedCount(), 2);
  EXPECT_TRUE(l.IsTagged(1));
  EXPECT_TRUE(l.IsTagged(3));
  // An empty argument untags every item.
  Type({kF7, kEnter, kEsc});
  l.Run(ExitKeySet(), false);
  EXPECT_EQ(l.TaggedCount(), 0);
  // An empty argument tags every item that may be tagged; Esc in the prompt changes nothing.
  Type({kF6, kEnter, kF7, "x", kEsc, kEsc});
  l.Run(ExitKeySet(), false);
  EXPECT_EQ(l.TaggedCount(), 3);
  EXPECT_FALSE(l.IsTagged(65001));
}

// Passing true to Run switches the tag keys off. F5 then ends the run because it is in the exit
// set, returning the current item and leaving itself in KeyCode.
TEST_F(ListTest, WithoutTagKeysF5EndsTheRunOnlyAsAnExitKey) {
  ListWindow l(10, 5, 30, 10, 0, "L", 0);
  l.AddLine("a", 1, kListAddEnd);
  ExitKeySet exits;
  exits.set(kKeyF5);
  Type({kF5});
  EXPECT_EQ(l.Run(exits, true), 1);
  EXPECT_EQ(KeyCode, kKeyF5);
  EXPECT_EQ(l.TaggedCount(), 0);
}

TEST_F(ListTest, DeleteItemKeepsTheCursorOnAnItem) {
  ListWindow l(10, 5, 30, 8, 0, "L", 0);  // four visible rows
  for (uint16_t k = 1; k <= 6; ++k) l.AddLine("item" + std::to_string(k), k, kListAddEnd);
  Type({kCtrlEnd, kEsc});
  EXPECT_EQ(l.Run(ExitKeySet(), true), 6);
  // Deleting from the end and from the top, the cursor always stands on an existing item.
  for (uint16_t k : {6, 1, 5, 2, 3}) {
    l.DeleteItem(k);
    // TopIndex counts from 0 and CursorRow from 1, so their sum less one is the index of the
    // current item. For the last of six items that is 5.
    int idx = l.TopIndex + l.CursorRow - 1;
    EXPECT_GE(l.CursorRow, 1) << k;
    EXPECT_LT(idx, l.ItemCount()) << k;
    EXPECT_GE(idx, 0) << k;
  }
  Type({kEsc});
  // Keys 6, 1, 5, 2 and 3 are gone, so 4 is the only item the cursor can be on.
  EXPECT_EQ(l.Run(ExitKeySet(), true), 4);
  l.DeleteItem(4);
  Type({kEsc});
  EXPECT_EQ(l.Run(ExitKeySet(), true), kListNoItem);
}

// Ten rows are visible because the height limit of 14 includes four rows of frame and heading. Key
// 21 has index 20, reached as TopIndex 16 plus CursorRow 5 less 1. An unknown key makes GotoKey
// return false.
TEST_F(ListTest, GotoKeyCentresAndThumbFollows) {
  ListWindow l(10, 3, 30, 14, 0, "L", 0);  // ten visible rows
  for (uint16_t k = 1; k <= 40; ++k) l.AddLine("item" + std::to_string(k), k, kListAddEnd);
  EXPECT_FALSE(l.GotoKey(99));
  ASSERT_TRUE(l.GotoKey(21));
  EXPECT_EQ(l.CursorRow, 5);
  EXPECT_EQ(l.TopIndex, 16);
  Type({kEsc});
  EXPECT_EQ(l.Run(ExitKeySet(), true), 21);
  // Thumb row: 16 * 9 / 30 + 1 = 5 (multiplied before divided); the top row shows the up arrow.
  EXPECT_EQ(CellAt(11, 3 + 2 + 5), '\xFE');
  EXPECT_EQ(CellAt(11, 3 + 3), '\x1E');
  EXPECT_EQ(CellAt(11, 3 + 12), '\x1F');
  ASSERT_TRUE(l.GotoKey(40));
  EXPECT_EQ(l.TopIndex + l.CursorRow, 40);
}

// The box was drawn for three rows and then gains two items. GotoKey must work with the taller
// box, or the cursor would land on another item than the one asked for.
TEST_F(ListTest, GotoKeyAfterAddedLinesLandsOnTheItemInTheTallerBox) {
  ListWindow l(10, 3, 30, 14, 0, "L", 0);
  for (uint16_t k = 1; k <= 3; ++k) l.AddLine("item" + std::to_string(k), k, kListAddEnd);
  Type({kEsc});
  l.Run(ExitKeySet(), true);  // drawn with three rows
  for (uint16_t k = 4; k <= 5; ++k) l.AddLine("item" + std::to_string(k), k, kListAddEnd);
  for (uint16_t k : {5, 4, 2}) {
    ASSERT_TRUE(l.GotoKey(k));
    Type({kEsc});
    EXPECT_EQ(l.Run(ExitKeySet(), true), k);
  }
}

TEST_F(ListTest, LowMemoryCountsItemsAndTheRunSaysSo) {
  ListWindow l(10, 5, 30, 10, 0, "L", 0);
  // 5000 free bytes are enough to add a line and 4000 are not. Refused lines are still counted,
  // which is how the message can say 3 while ItemCount is 1.
  platform::SetFreeMemoryOverride(5000);
  l.AddLine("kept", 1, kListAddEnd);
  platform::SetFreeMemoryOverride(4000);
  l.AddLine("lost", 2, kListAddEnd);
  l.AddLine("lost", 3, kListAddEnd);
  platform::SetFreeMemoryOverride(-1);
  EXPECT_EQ(l.ItemCount(), 1);
  fixtures::StartRecordingScreens();
  Type({kEsc, kEnter});
  EXPECT_EQ(l.Run(ExitKeySet(), true), 1);
  EXPECT_TRUE(fixtures::SomeScreenHolds("There was not enough memory to show all the 3 items for this list."));
  EXPECT_TRUE(fixtures::SomeScreenHolds("You will only see the first 1 items."));
}

TEST_F(ListTest, AnchorsPlaceTheBox) {
  struct Case {
    uint8_t anchor;
    int x, y;
  };
  // The box is 11 + 4 = 15 wide and 2 + 4 = 6 high. Anchor 0 puts its top left corner at (20, 10).
  // Anchor 2 makes 20 the right edge (6 + 15 - 1), anchor 3 makes 10 the bottom row (5 + 6 - 1),
  // and anchor 4 does both.
  for (Case c : {Case{0, 20, 10}, Case{2, 20 - 14, 10}, Case{3, 20, 10 - 5}, Case{4, 20 - 14, 10 - 5}}) {
    ListWindow l(20, 10, 60, 20, c.anchor, "L", 0);
    l.AddLine("abcdefghijk", 1, kListAddEnd);
    l.AddLine("b", 2, kListAddEnd);
    l.Show(true, true);
    EXPECT_EQ(l.Width, 15);
    EXPECT_EQ(l.Height, 6);
    EXPECT_EQ(l.X, c.x) << int(c.anchor);
    EXPECT_EQ(l.Y, c.y) << int(c.anchor);
  }
}

}  // namespace
}  // namespace crv
