/*
 * Checks key translation, the palette, the build stamp and the cursor against a headless console.
 * The key table feeds raw terminal bytes through the console's decoder and ReadKey, while a second
 * table calls KeyCodeOf directly with scan codes. Palette, stamp and key results are globals
 * shared by the whole test program, so tests set the values they depend on first and restore what
 * would disturb others.
 */
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace crv {
namespace {

// One terminal sequence with the key code and the character that ReadKey must leave behind.
struct KeyCase {
  const char* name;
  std::string bytes;  // as the terminal sends them, in one burst
  uint8_t code;
  uint8_t ch;
};

class ScreenKeys : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override { platform::UseHeadlessConsole(); }
};

TEST_P(ScreenKeys, TerminalBytesGiveTheKeyCode) {
  const KeyCase& c = GetParam();
  platform::TypeKeys(c.bytes);
  // The whole sequence must decode to a single keystroke. The check is an ASSERT because with none
  // pending ReadKey would return a substitute Esc and blur the failure.
  ASSERT_EQ(platform::PendingKeys(), 1u) << c.name;
  EXPECT_EQ(ReadKey(), c.code) << c.name;
  EXPECT_EQ(KeyCode, c.code) << c.name;
  EXPECT_EQ(KeyChar, c.ch) << c.name;
  EXPECT_EQ(platform::StarvedReads(), 0);
}

// In sequences such as "\x1b[1;5A" the number after the semicolon is one more than the sum of
// Shift 1, Alt 2 and Ctrl 4: 5 is Ctrl, 3 is Alt. Cursor keys carry character 0xE0 alone or with
// Ctrl, but 0 with Alt. Bytes 0x7f and 0x08 arrive swapped, as 8 and 127. Literals like "\x1b" "a"
// are split because 'a', '1', '9' and '0' are hex digits and would be taken into the escape.
const KeyCase kKeyCases[] = {
    {"letter", "a", kKeyNone, 'a'},
    {"blank", " ", kKeyNone, ' '},
    {"ctrl_f", "\x06", kKeyNone, 6},
    {"ctrl_enter_lf", "\n", kKeyNone, 10},
    {"erase_byte_is_backspace", "\x7f", kKeyBackspace, 8},
    {"ctrl_backspace", "\x08", kKeyCtrlBackspace, 127},
    {"alt_backspace", "\x1b\x7f", kKeyAltBackspace, 0},
    {"enter", "\r", kKeyEnter, 13},
    {"keypad_enter_ss3", "\x1bOM", kKeyEnter, 13},
    {"alt_enter", "\x1b\r", kKeyAltEnter, 0},
    {"lone_esc", "\x1b", kKeyEsc, 27},
    {"alt_esc", "\x1b\x1b", kKeyAltEsc, 0},
    {"tab", "\t", kKeyTab, 9},
    {"shift_tab", "\x1b[Z", kKeyShiftTab, 0},
    {"ctrl_tab_modify_other_keys", "\x1b[27;5;9~", kKeyCtrlTab, 0},
    {"alt_tab", "\x1b\t", kKeyAltTab, 0},
    {"up", "\x1b[A", kKeyUp, 0xE0},
    {"down_ss3", "\x1bOB", kKeyDown, 0xE0},
    {"right", "\x1b[C", kKeyRight, 0xE0},
    {"left", "\x1b[D", kKeyLeft, 0xE0},
    {"ctrl_up", "\x1b[1;5A", kKeyCtrlUp, 0xE0},
    {"alt_up", "\x1b[1;3A", kKeyAltUp, 0},
    {"ctrl_down", "\x1b[1;5B", kKeyCtrlDown, 0xE0},
    {"alt_down", "\x1b[1;3B", kKeyAltDown, 0},
    {"ctrl_left", "\x1b[1;5D", kKeyCtrlLeft, 0xE0},
    {"alt_left_esc_prefix", "\x1b\x1b[D", kKeyAltLeft, 0},
    {"ctrl_right", "\x1b[1;5C", kKeyCtrlRight, 0xE0},
    {"alt_right", "\x1b[1;3C", kKeyAltRight, 0},
    {"shift_right_is_right", "\x1b[1;2C", kKeyRight, 0xE0},
    {"home_csi_h", "\x1b[H", kKeyHome, 0xE0},
    {"home_linux", "\x1b[1~", kKeyHome, 0xE0},
    {"home_rxvt", "\x1b[7~", kKeyHome, 0xE0},
    {"ctrl_home", "\x1b[1;5H", kKeyCtrlHome, 0xE0},
    {"alt_home", "\x1b[1;3H", kKeyAltHome, 0},
    {"end_ss3", "\x1bOF", kKeyEnd, 0xE0},
    {"end_linux", "\x1b[4~", kKeyEnd, 0xE0},
    {"ctrl_end", "\x1b[1;5F", kKeyCtrlEnd, 0xE0},
    {"alt_end", "\x1b[1;3F", kKeyAltEnd, 0},
    {"ins", "\x1b[2~", kKeyIns, 0xE0},
    {"ctrl_ins", "\x1b[2;5~", kKeyCtrlIns, 0xE0},
    {"alt_ins", "\x1b[2;3~", kKeyAltIns, 0},
    {"del", "\x1b[3~", kKeyDel, 0xE0},
    {"ctrl_del", "\x1b[3;5~", kKeyCtrlDel, 0xE0},
    {"alt_del", "\x1b[3;3~", kKeyAltDel, 0},
    {"pgup", "\x1b[5~", kKeyPgUp, 0xE0},
    {"ctrl_pgup", "\x1b[5;5~", kKeyCtrlPgUp, 0xE0},
    {"alt_pgup", "\x1b[5;3~", kKeyAltPgUp, 0},
    {"pgdn", "\x1b[6~", kKeyPgDn, 0xE0},
    {"ctrl_pgdn", "\x1b[6;5~", kKeyCtrlPgDn, 0xE0},
    {"alt_pgdn", "\x1b[6;3~", kKeyAltPgDn, 0},
    {"keypad_centre", "\x1b[E", kKeyCentre, 0},
    {"keypad_centre_linux", "\x1b[G", kKeyCentre, 0},
    {"f1_ss3", "\x1bOP", kKeyF1, 0},
    {"f2_ss3", "\x1bOQ", kKeyF2, 0},
    {"f3_ss3", "\x1bOR", kKeyF3, 0},
    {"f4_ss3", "\x1bOS", kKeyF4, 0},
    {"f1_vt", "\x1b[11~", kKeyF1, 0},
    {"f1_linux", "\x1b[[A", kKeyF1, 0},
    {"f5_linux", "\x1b[[E", kKeyF5, 0},
    {"f5", "\x1b[15~", kKeyF5, 0},
    {"f6", "\x1b[17~", kKeyF6, 0},
    {"f10", "\x1b[21~", kKeyF10, 0},
    {"f11", "\x1b[23~", kKeyF11, 0},
    {"f12", "\x1b[24~", kKeyF12, 0},
    {"shift_f1", "\x1b[1;2P", kKeyShiftF1, 0},
    {"shift_f1_old_xterm", "\x1bO2P", kKeyShiftF1, 0},
    {"shift_f5", "\x1b[15;2~", static_cast<uint8_t>(kKeyShiftF1 + 4), 0},
    {"shift_f3_linux_f13", "\x1b[25~", static_cast<uint8_t>(kKeyShiftF1 + 2), 0},
    {"shift_f10_linux_f20", "\x1b[34~", static_cast<uint8_t>(kKeyShiftF1 + 9), 0},
    {"shift_f12", "\x1b[24;2~", static_cast<uint8_t>(kKeyShiftF1 + 11), 0},
    {"ctrl_f1", "\x1b[1;5P", kKeyCtrlF1, 0},
    {"ctrl_f12", "\x1b[24;5~", static_cast<uint8_t>(kKeyCtrlF1 + 11), 0},
    {"alt_f1", "\x1b[1;3P", kKeyAltF1, 0},
    {"alt_f10", "\x1b[21;3~", static_cast<uint8_t>(kKeyAltF1 + 9), 0},
    {"alt_f12", "\x1b[24;3~", static_cast<uint8_t>(kKeyAltF1 + 11), 0},
    {"alt_a", "\x1b" "a", kKeyAltA, 0},
    {"alt_q", "\x1bq", static_cast<uint8_t>(kKeyAltA + 16), 0},
    {"alt_z_upper", "\x1bZ", static_cast<uint8_t>(kKeyAltA + 25), 0},
    {"alt_1", "\x1b" "1", kKeyAlt1, 0},
    {"alt_9", "\x1b" "9", static_cast<uint8_t>(kKeyAlt1 + 8), 0},
    {"alt_0", "\x1b" "0", kKeyAlt0, 0},
    {"alt_minus_has_no_code", "\x1b-", kKeyNone, 0},
    {"unknown_csi", "\x1b[99~", kKeyNone, 0},
    {"unknown_final", "\x1b[5q", kKeyNone, 0},
    {"private_csi", "\x1b[?1;2c", kKeyNone, 0},
    {"utf8_umlaut_to_cp437", "\xc3\xa4", kKeyNone, 0x84},
    {"utf8_box_char", "\xe2\x95\x90", kKeyNone, 0xCD},
};

// The name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ScreenKeys, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// Keystrokes that only a PC keyboard delivers go through the same table.
TEST(ScreenKeyTable, ScanCodesOfThePcKeyboard) {
  // {13, 0xE0} and {'x', 0x2D} show that the scan code is ignored once the character is neither 0
  // nor 0xE0: 0x2D alone would be Alt+X. The codes 0x88, 0x8A and 0x8C are the F12 ends of the
  // Shift, Ctrl and Alt pairs.
  struct {
    uint8_t ch, scan, code;
  } cases[] = {
      {13, 0xE0, kKeyEnter},       {0, 0xA6, kKeyAltEnter},    {0xE0, 0x48, kKeyUp},
      {0, 0x48, kKeyUp},           {0, 0x82, kKeyNone},        {0, 0x10, static_cast<uint8_t>(kKeyAltA + 16)},
      {0, 0x32, static_cast<uint8_t>(kKeyAltA + 12)},          {0, 0x8C, static_cast<uint8_t>(kKeyAltF1 + 11)},
      {0, 0x8A, static_cast<uint8_t>(kKeyCtrlF1 + 11)},        {0, 0x88, static_cast<uint8_t>(kKeyShiftF1 + 11)},
      {0, 0x4C, kKeyCentre},       {0xE0, 0x00, kKeyNone},     {'x', 0x2D, kKeyNone},
  };
  // Printed as int, since a uint8_t would appear as a character in the failure text.
  for (const auto& c : cases) EXPECT_EQ(KeyCodeOf(c.ch, c.scan), c.code) << int(c.ch) << "/" << int(c.scan);
}

TEST(ScreenKeyTable, StrokesTypedDirectlyAndEmptyQueue) {
  platform::UseHeadlessConsole();
  EXPECT_FALSE(KeyPressed());
  // Queues a finished character and scan code pair, so the decoding of terminal bytes is not
  // involved.
  platform::TypeStroke({0, 0xA6});
  // Asking must not consume the stroke; the WaitKey that follows still has to receive it.
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(WaitKey(), kKeyAltEnter);
  // A read with nothing typed must not hang a screen loop: it gives Esc and is counted.
  EXPECT_EQ(WaitKey(), kKeyEsc);
  EXPECT_EQ(platform::StarvedReads(), 1);
}

TEST(ScreenKeyTable, BurstOfSeveralKeys) {
  platform::UseHeadlessConsole();
  // "\x1b[A" has to stay together as Up, while the last \x1b has nothing behind it and must be
  // read as Esc and not as the start of an Alt combination.
  platform::TypeKeys("ab\x1b[A\r\x1b");
  const uint8_t want[] = {kKeyNone, kKeyNone, kKeyUp, kKeyEnter, kKeyEsc};
  for (uint8_t w : want) EXPECT_EQ(ReadKey(), w);
  EXPECT_EQ(platform::StarvedReads(), 0);
}

TEST(ScreenPalette, DefaultsSetColorAndColumns) {
  // Another test may have changed the shared palette or column, so both are set before any value
  // is compared.
  ResetPalette();
  InitScreenSize();
  EXPECT_EQ(ScreenCols, 80);
  EXPECT_EQ(ScreenRows, 25);
  SetColor(kPalDesktop);
  // Index 0 in the colour column of the defaults.
  EXPECT_EQ(CurrentAttribute, 0x12);
  SetColor(kPalKeyBlink);
  EXPECT_EQ(CurrentAttribute, 0xF4);
  EXPECT_EQ(CurrentColor, kPalKeyBlink);
  // Writes to the active column only, which is colour at this point.
  SetPaletteEntry(kPalChooser, 0x9F);
  EXPECT_EQ(PaletteAttribute(kPalChooser), 0x9F);
  // The monochrome column keeps its own values.
  PaletteColumn = kPaletteMono;
  // Still the built-in mono value, although the colour value of the same entry is now 0x9F.
  EXPECT_EQ(PaletteAttribute(kPalChooser), 0x70);
  EXPECT_EQ(PaletteAttribute(kPalKeyBlink), 0x87);
  // Switching back matters twice: the last check expects a colour value, and ResetPalette does not
  // touch the column.
  PaletteColumn = kPaletteColour;
  SetPaletteEntry(200, 0x11);  // out of range: ignored
  ResetPalette();
  // The built-in 0x10 replaces 0x9F, and the ignored index 200 has left the table intact.
  EXPECT_EQ(PaletteAttribute(kPalChooser), 0x10);
}

TEST(ScreenStamp, BuiltStampAndKeptStamp) {
  // Puts the unbuilt text back, because an earlier Screen_Init may have replaced it and the stamp
  // would then not be built here.
  BuildStamp = "COMPILE DATE & TIME";
  Screen_Init();
  // Ten characters of date, a blank and eight of time make 19. An ASSERT guards the indexing and
  // substr calls below against a shorter string.
  ASSERT_EQ(BuildStamp.size(), 19u);
  EXPECT_EQ(BuildStamp[2], '/');
  EXPECT_EQ(BuildStamp[5], '/');
  EXPECT_EQ(BuildStamp[10], ' ');
  // The build supplies no seconds, so they are shown as 00.
  EXPECT_EQ(BuildStamp.substr(16), ":00");
  std::string build = CRV_BUILD_STAMP;  // yyyy-mm-dd hh:mm
  // Day, month and year are cut from offsets 8, 5 and 0 of the build text and joined in the order
  // shown to the user.
  EXPECT_EQ(BuildStamp.substr(0, 10), build.substr(8, 2) + "/" + build.substr(5, 2) + "/" + build.substr(0, 4));
  // A stamp that does not begin with "COMPILE" counts as built, so the second Screen_Init must
  // leave it alone.
  BuildStamp = "05/03/2001 14:07:09";
  Screen_Init();
  EXPECT_EQ(BuildStamp, "05/03/2001 14:07:09");
  EXPECT_EQ(CurrentAttribute, 0x07);
}

TEST(ScreenCursor, ShowAndHideKeepTheShape) {
  platform::UseHeadlessConsole();
  platform::SetCursorShape({3, 9, false});
  HideCursor();
  EXPECT_FALSE(CursorVisible);
  EXPECT_TRUE(platform::GetCursorShape().hidden);
  EXPECT_EQ(platform::GetCursorShape().start, 3);
  ShowCursor();
  EXPECT_TRUE(CursorVisible);
  EXPECT_FALSE(platform::GetCursorShape().hidden);
  // Start is checked after hiding and end after showing, so both calls are seen to carry the lines
  // over.
  EXPECT_EQ(platform::GetCursorShape().end, 9);
}

}  // namespace
}  // namespace crv
