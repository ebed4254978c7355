/*
 * Drives MenuWindow and the Yes/No question through a headless console and checks the ending key
 * code, the screen cells and the placement. Keys are queued with TypeKeys first and read later by
 * Run, so a test has to queue a key that ends the menu before it starts one. The numbers expected
 * as results follow one rule: Enter on item n gives 129 + n, Esc gives 9. The layout tests compare
 * CP437 frame bytes and colour attributes row by row.
 */
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {
namespace {

using platform::Cell;
using platform::GetCell;
using platform::ScreenRowAttrs;
using platform::ScreenRowText;

class MenuTest : public ::testing::Test {
 protected:
  // The headless console has to be in place before anything is drawn. The key line set last is the
  // one the layout test expects back after a run.
  void SetUp() override {
    platform::UseHeadlessConsole();
    ResetPalette();
    OpenDesktop("T", "1");
    ShowKeyLine(" ^Alt+X Exit");
  }
  void TearDown() override { CloseDesktop(); }

  // Runs a fresh menu of Items on the keys (each one burst) and returns the result.
  static uint8_t RunMenu(const std::vector<std::string>& items, const std::vector<std::string>& keys,
                         int* selected = nullptr) {
    MenuWindow m(0, 0, "Menu");
    for (const auto& i : items) m.AddItem(i);
    m.Show();
    for (const auto& k : keys) platform::TypeKeys(k);
    uint8_t r = m.Run();
    if (selected) *selected = m.Selected();
    return r;
  }
};

struct RunCase {
  const char* name;
  std::vector<std::string> items;
  std::vector<std::string> keys;
  uint8_t result;
};

class MenuRun : public MenuTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MenuRun, KeysGiveTheResult) {
  const RunCase& c = GetParam();
  EXPECT_EQ(RunMenu(c.items, c.keys), c.result);
  // The result is handed over twice, as the return value and in the global KeyCode, and both must
  // agree.
  EXPECT_EQ(KeyCode, c.result);
  EXPECT_EQ(platform::StarvedReads(), 0) << "the keys did not end the menu";
}

const std::vector<std::string> kThree = {"Import", "Export", "Exit"};
const std::string kUp = "\x1b[A", kDown = "\x1b[B", kEnter = "\r", kEsc = "\x1b";

// The search text grows across bursts: "ex" stops on Export (item 2), and a following "i" makes
// "exi", which moves on to Exit, 129 + 3 = 132. A backspace searches again with the shorter text,
// so "exi" less two characters is "e" and falls back to Export, 131. In arrow_clears_search the Up
// key drops "ex"; were it kept, the "i" would find Exit instead of Import.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuRun,
    ::testing::Values(RunCase{"enter_first", kThree, {kEnter}, 130},
                      RunCase{"enter_third", kThree, {kDown, kDown, kEnter}, 132},
                      RunCase{"esc", kThree, {kDown, kEsc}, 9},
                      RunCase{"down_stops_at_last", kThree, {kDown, kDown, kDown, kDown, kEnter}, 132},
                      RunCase{"up_stops_at_first", kThree, {kUp, kEnter}, 130},
                      RunCase{"end_and_home", kThree, {"\x1b[F", kEnter}, 132},
                      RunCase{"pgdn_then_home", kThree, {"\x1b[6~", "\x1b[H", kEnter}, 130},
                      RunCase{"ctrl_pgdn", kThree, {"\x1b[6;5~", kEnter}, 132},
                      RunCase{"typed_e_exports", kThree, {"e", kEnter}, 131},
                      RunCase{"typed_ex_then_i", kThree, {"ex", "i", kEnter}, 132},
                      RunCase{"typed_i", {"Export", "Import"}, {"I", kEnter}, 131},
                      RunCase{"typed_s_finds_yes_by_wildcards", {"Yes", "No"}, {"\x1b[B", "s", kEnter}, 130},
                      RunCase{"unmatched_char_dropped", kThree, {kDown, "q", kEnter}, 131},
                      RunCase{"backspace_shortens_search", kThree, {"exi", "\x7f", "\x7f", kEnter}, 131},
                      RunCase{"arrow_clears_search", kThree, {"ex", kUp, "i", kEnter}, 130}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

TEST_F(MenuTest, LayoutFocusedAndAfterTheRun) {
  SetColor(kPalText);
  MenuWindow m(0, 0, "Main");
  m.AddItem("Import");
  m.AddItem("Exit");
  EXPECT_EQ(m.Width, 10);  // " Import " + 2
  // Two items plus four fixed rows: top border, title, separator and bottom border.
  EXPECT_EQ(m.Height, 6);
  m.Show();
  // Centred: X = 40 - 5, Y = 12 - 3.
  EXPECT_EQ(m.X, 35);
  EXPECT_EQ(m.Y, 9);
  // X counts from 1 but the row string from 0, so column 35 is index 34 and the cells inside the
  // frame start at index 35.
  EXPECT_EQ(ScreenRowText(9).substr(34, 10), "\xC9" + std::string(8, '\xCD') + "\xBB");
  EXPECT_EQ(ScreenRowText(10).substr(34, 10), "\xBA  Main  \xBA");
  EXPECT_EQ(ScreenRowText(11).substr(34, 10), "\xCC" + std::string(8, '\xCD') + "\xB9");
  EXPECT_EQ(ScreenRowText(12).substr(34, 10), "\xBA Import \xBA");
  EXPECT_EQ(ScreenRowText(13).substr(34, 10), "\xBA Exit   \xBA");
  EXPECT_EQ(ScreenRowText(14).substr(34, 10), "\xC8" + std::string(8, '\xCD') + "\xBC");
  EXPECT_EQ(ScreenRowAttrs(10).substr(35, 8), std::string(8, '\x1E'));  // title row in colour 2
  EXPECT_EQ(ScreenRowAttrs(12).substr(35, 8), std::string(8, '\x70'));  // the bar on item 1
  EXPECT_EQ(ScreenRowAttrs(13).substr(35, 8), std::string(8, '\x1F'));  // item text colour 6
  // The box covers columns 35 to 44 and rows 9 to 14, so column 45 and row 15 are the first cells
  // outside it.
  EXPECT_EQ(GetCell(45, 12).attr, 0x08);                                // shadow
  EXPECT_EQ(GetCell(37, 15).attr, 0x08);

  platform::TypeKeys(kDown);
  platform::TypeKeys(kEnter);
  EXPECT_EQ(m.Run(), 131);
  // Single frame, title row in colour 3, the chosen item marked in colour 9, no bar.
  EXPECT_EQ(ScreenRowText(9).substr(34, 10), "\xDA" + std::string(8, '\xC4') + "\xBF");
  EXPECT_EQ(ScreenRowText(11).substr(34, 10), "\xC3" + std::string(8, '\xC4') + "\xB4");
  EXPECT_EQ(ScreenRowAttrs(10).substr(35, 8), std::string(8, '\x1F'));
  EXPECT_EQ(ScreenRowAttrs(12).substr(35, 8), std::string(8, '\x1F'));
  EXPECT_EQ(ScreenRowAttrs(13).substr(35, 8), std::string(8, '\x1E'));
  // The key line of the caller is back.
  EXPECT_EQ(CurrentKeyLine, " ^Alt+X Exit");
  // The caret in the key line text is markup and takes no cell on the screen.
  EXPECT_EQ(ScreenRowText(25).substr(0, 12), " Alt+X Exit ");

  // Run again: focused again, the bar on the item chosen before.
  platform::TypeKeys(kUp);
  platform::TypeKeys(kEsc);
  EXPECT_EQ(m.Run(), 9);
  // Esc does not take the bar back: it started on item 2, Up moved it to item 1, and that stays
  // selected.
  EXPECT_EQ(m.Selected(), 1);
}

TEST_F(MenuTest, YesNoQuestionStandsBelowTheMiddleAndGivesTheEndingKey) {
  const std::string q = "Delete these areas?!";  // 20 characters: column 40 - 10
  struct Case {
    std::vector<std::string> keys;
    uint8_t result;
  };
  for (const Case& c : {Case{{kEnter}, kAnswerYes}, Case{{kDown, kEnter}, kAnswerNo}, Case{{kEsc}, kKeyEsc}}) {
    // Static, so that the observer lambda can write them without a capture.
    static int column, row;
    // The frame is looked for during a key read, while the question is still up. For a row without
    // the corner find gives npos, which the cast turns into -1. The index counts from 0, hence
    // column + 1 below.
    platform::SetKeyReadObserver([] {
      for (row = 1; row <= 25; ++row)
        if ((column = static_cast<int>(ScreenRowText(row).find("\xC9"))) >= 0) break;
    });
    for (const auto& k : c.keys) platform::TypeKeys(k);
    EXPECT_EQ(AskYesNo(q, 0x00170000), c.result);
    platform::SetKeyReadObserver(nullptr);
    EXPECT_EQ(column + 1, 30);
    EXPECT_EQ(row, 10);
    EXPECT_EQ(ScreenRowText(10).find("\xC9"), std::string::npos);  // the question is gone
  }
  platform::TypeKeys(kDown);
  platform::TypeKeys(kEnter);
  EXPECT_EQ(AskYesNoNoHelp("Quit?"), kAnswerNo);
}

TEST_F(MenuTest, KeyLineWhileRunning) {
  MenuWindow m(0, 0, "Menu");
  m.AddItem("One");
  m.Show();
  // A help handler sees the menu's key line on the screen while the menu runs.
  static std::string seen;
  static uint32_t topic;
  SetShowHelpHandler([](uint32_t t) {
    topic = t;
    seen = platform::ScreenRowText(25);
  });
  m.SetHelpTopic(0x00050003);
  // The first burst is F1 as a terminal sends it; the Esc after it ends the run once the help
  // handler has returned.
  platform::TypeKeys("\x1bOP");
  platform::TypeKeys(kEsc);
  m.Run();
  SetShowHelpHandler(nullptr);
  EXPECT_EQ(topic, 0x00050003u);
  std::string shown = " F1 Help  Esc Return  \x18\x19 Select  Enter Accept";
  EXPECT_EQ(seen, shown + std::string(80 - shown.size(), ' '));
}

TEST_F(MenuTest, TitleWiderThanItemsAndItemsWidening) {
  MenuWindow m(0, 0, "A long menu title");
  m.AddItem("Yes");
  // The 17-character title sets the width, 17 + 2, and the item is padded to the same 17.
  EXPECT_EQ(m.Width, 19);
  EXPECT_EQ(m.Items()[0], " Yes" + std::string(13, ' '));
  m.AddItem("An item far longer than the title");
  // 33 characters and two blanks make 35, and the frame makes 37. The shorter item added earlier
  // must be padded again to 35.
  EXPECT_EQ(m.Width, 37);
  for (const auto& i : m.Items()) EXPECT_EQ(i.size(), 35u);
}

TEST_F(MenuTest, PlacementKeepsTheMenuOnTheScreen) {
  MenuWindow m(70, 5, "x");
  m.AddItem(std::string(16, 'i'));  // width 20
  m.Show();
  // Twenty columns from 70 would run to column 89; from 58 they end at 77.
  EXPECT_EQ(m.X, 58);
  EXPECT_EQ(m.Y, 5);
  MenuWindow low(5, 20, "y");
  for (int i = 0; i < 4; ++i) low.AddItem("item");  // height 8
  low.Show();
  // Eight rows from 20 would run to row 27; from 15 they end at 22.
  EXPECT_EQ(low.Y, 15);
  low.Close();
  m.Close();
  // A menu taller than the screen still starts on row 1 and writes nothing off the screen.
  MenuWindow tall(0, 0, "z");
  for (int i = 0; i < 30; ++i) tall.AddItem("row");
  tall.Show();
  EXPECT_EQ(tall.Y, 1);
  EXPECT_GE(tall.X, 1);
}

TEST_F(MenuTest, ClosingTheMenuRestoresTheDesktop) {
  auto before = platform::ScreenText();
  {
    MenuWindow m(10, 5, "Menu");
    m.AddItem("One");
    m.AddItem("Two");
    m.Show();
    platform::TypeKeys(kEnter);
    m.Run();
  }
  // Run leaves the menu shown, so it is the destructor at the end of the block that brings the
  // desktop back.
  EXPECT_EQ(platform::ScreenText(), before);
}

}  // namespace
}  // namespace crv
