/*
 * Drives the colour editor and the character-set picker with typed keys and checks the resulting
 * configuration, names and screens. Keys are queued before the dialog is called, because the call
 * returns only when the dialog ends; ExpectKeysUsedUp then shows that the dialog took the keys as
 * planned.
 */
#include "confeditor/colours.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "confeditor/charsetpicker.h"
#include "confeditor/editor_testfixture.h"
#include "ui/picklist.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using fixtures::SomeScreenHolds;

class ColourEditor : public testutil::EditorScreenTest {
 protected:
  // Each test starts from the standard set and keeps a copy of it, from which the expected sets
  // are built.
  void SetUp() override {
    EditorScreenTest::SetUp();
    SetStandardColorSet();
    standard_ = SysCfg.Colors;
  }
  ColorSet standard_{};
};

TEST_F(ColourEditor, TheChooserChangesOneSlotOnF10AndNoneOnEsc) {
  // Slot 5 is 0x1E: Right makes the foreground 15, Left 14 again, Down goes to the background row
  // (colour 1), Right makes it 2.
  Type({kRight, kLeft, kDown, kRight, kF10});
  ChooseColor(5);
  ExpectKeysUsedUp();
  ColorSet want = standard_;
  want[4] = 0x2E;
  EXPECT_EQ(SysCfg.Colors, want);
  EXPECT_TRUE(SomeScreenHolds("Foreground"));
  EXPECT_TRUE(SomeScreenHolds(" This is in the selected color "));

  // At the ends of the rows nothing moves: slot 3 is 0x1F (foreground 15).
  Type({kRight, kDown, kLeft, kLeft, kUp, kF10});
  ChooseColor(3);
  // Right is ignored at foreground 15. On the background row the first Left goes from 1 to 0 and
  // the second is ignored, so 0x1F becomes 0x0F.
  want[2] = 0x0F;
  EXPECT_EQ(SysCfg.Colors, want);

  // The two steps change the chooser's working copy; Esc drops it, so the expected set stays the
  // same.
  Type({kRight, kRight, kEsc});
  ChooseColor(7);
  EXPECT_EQ(SysCfg.Colors, want);
  ExpectKeysUsedUp();
}

TEST_F(ColourEditor, QuickEntrySetsAllTwentySixSlots) {
  // Slot n gets the value n, so a shifted or skipped pair would show up at once.
  const std::string digits = "0102030405060708090A0B0C0D0E0F101112131415161718191A";
  // The field opens with the current digits in it, hence Ctrl-Y before the new ones.
  Type({kCtrlY, digits, kEnter});
  QuickColorEntry();
  ExpectKeysUsedUp();
  for (size_t k = 0; k < 26; ++k) EXPECT_EQ(SysCfg.Colors[k], k + 1) << k;  // 13 to 15 too
  EXPECT_TRUE(SomeScreenHolds("Current selection:"));
  EXPECT_EQ(FieldEditKeyLine, kStandardFieldEditKeyLine);

  Type({"zz", kEsc});  // Esc: nothing changes
  QuickColorEntry();
  EXPECT_EQ(SysCfg.Colors[0], 1);
}

TEST_F(ColourEditor, ASetFileSetsTheSlotsItHoldsAndTheStandardSetTheRest) {
  // 0x77 everywhere makes it visible that slots 11 to 26 come from the standard set and not from
  // the colours in use before.
  SysCfg.Colors.fill(0x77);
  // The first line holds 20 characters, enough for 10 slots; the second line must have no effect.
  // The extension in capitals must be found as well.
  ASSERT_TRUE(testutil::WriteFileBytes(dir() + "Short.CCS", "XY02030405060708090A\r\nmore\r\n"));
  // The built-in sets, then the file.
  Type({kDown, kDown, kDown, kEnter});
  SelectColorSet();
  ExpectKeysUsedUp();
  ColorSet want = standard_;
  want[0] = 0x00;  // two characters that are no hexadecimal digits
  // Index 1 takes the pair "02", index 9 the pair "0A".
  for (size_t k = 1; k < 10; ++k) want[k] = static_cast<uint8_t>(k + 1);
  EXPECT_EQ(SysCfg.Colors, want);
  EXPECT_TRUE(SomeScreenHolds("Short.CCS"));

  Type({kDown, kEnter});
  SelectColorSet();
  EXPECT_EQ(SysCfg.Colors, kSunnyColorSet);
}

TEST_F(ColourEditor, AFileThatCannotBeReadLeavesTheStandardSet) {
  SysCfg.Colors.fill(0x77);
  // The observer below captures nothing, so the path and the collected screens must be static for
  // it to reach them.
  static std::string file;
  file = dir() + "gone.ccs";
  ASSERT_TRUE(testutil::WriteFileBytes(file, "1111"));
  // The file goes away while the list waits for the key.
  static std::string screens;
  screens.clear();
  // Runs when a key is read: by then the list already shows the file, but the file has not been
  // opened, so the later read fails.
  platform::SetKeyReadObserver([] {
    ::unlink(file.c_str());
    screens += platform::ScreenText();
  });
  // The three Downs pass the built-in sets to reach the file; the closing Esc answers the error
  // box.
  Type({kDown, kDown, kDown, kEnter, kEsc});
  SelectColorSet();
  // Taken off again so that key reads in later tests do not run it.
  platform::SetKeyReadObserver(nullptr);
  ExpectKeysUsedUp();
  EXPECT_NE(screens.find("Could not read from file"), std::string::npos);
  EXPECT_EQ(SysCfg.Colors, standard_);
}

TEST_F(ColourEditor, TheListAppliesTheColoursAndPutsTheStandardKeyLineBack) {
  // Enter on "Window: background" (slot 5): Down in the chooser, Right: background 2.
  Type({kDown, kDown, kDown, kDown, kEnter, kDown, kRight, kF10, kEsc});
  EditColors();
  ExpectKeysUsedUp();
  EXPECT_EQ(SysCfg.Colors[4], 0x2E);
  // The palette has the new value too, not just the record, as EditColors reloads it after each
  // dialog.
  EXPECT_EQ(PaletteAttribute(kPalWindow), 0x2E);
  EXPECT_TRUE(SomeScreenHolds("F2 Quick Entry  F3 Select Set"));
  EXPECT_EQ(ListKeyLines[0], kMenuKeyLine);
}

class CharsetNames : public testutil::EditorScreenTest {};

TEST(CharsetLines, OnlyTheBlockKeywordsGiveNames) {
  const std::string text =
      "; a comment line\r\n"
      "  mime-set    ISO-8859-1   ; the usual one\n"
      "MIME-SET\tUTF-8\n"
      "FTN-SET IBMPC\n"
      "MIME-SET\n"
      ";MIME-SET HIDDEN\n"
      "CHARS 1 2 3\n";
  // The lower-case keyword and the tab are accepted; the keyword without a name, the commented-out
  // line and the CHARS line give nothing.
  EXPECT_EQ(CharsetNamesIn(text, "MIME-SET"), (std::vector<std::string>{"ISO-8859-1", "UTF-8"}));
  EXPECT_EQ(CharsetNamesIn(text, "FTN-SET"), std::vector<std::string>{"IBMPC"});
}

TEST_F(CharsetNames, TheShippedFileOffersItsSetsAndOpensOnTheCurrentOne) {
  ASSERT_TRUE(testutil::WriteFileBytes(dir() + "charsets.tdb", testutil::ReadFileBytes(CRV_SOURCE_DIR "/data/charsets.tdb")));
  // Enter at once: the list opened on the set the field holds, in other letter case.
  std::string name = "  utf-8 ";
  Type({kEnter});
  PickCharsetName(name, true);
  // The result is spelled as in the file, which shows that the name came from the list and not
  // from the field.
  EXPECT_EQ(name, "UTF-8");
  EXPECT_TRUE(SomeScreenHolds("RFC Character Sets"));
  EXPECT_TRUE(SomeScreenHolds("ISO-8859-1"));

  name = "";
  Type({kEsc});
  PickCharsetName(name, false);
  EXPECT_TRUE(SomeScreenHolds("FTN Character Sets"));
  EXPECT_EQ(name, "");
  ExpectKeysUsedUp();
}

TEST_F(CharsetNames, AMissingOrEmptyFileIsReported) {
  std::string name = " x ";
  // This Esc dismisses the error box; no list opens in either case.
  Type({kEsc});
  PickCharsetName(name, true);
  EXPECT_TRUE(SomeScreenHolds("Cannot open " + dir() + "charsets.tdb (error 2)"));
  EXPECT_EQ(name, "x");
  // A file that opens but holds only a comment takes the second error path.
  ASSERT_TRUE(testutil::WriteFileBytes(dir() + "charsets.tdb", "; nothing\n"));
  Type({kEsc});
  PickCharsetName(name, true);
  EXPECT_TRUE(SomeScreenHolds("No character set names were found in CHARSETS.TDB"));
  ExpectKeysUsedUp();
}

}  // namespace
}  // namespace crv
