/*
 * Drives forms with scripted keys on a headless console and checks the edited variables, the field
 * records and the screen cells. Each test adds or defines fields on the fixture's open form,
 * queues keys with Type and then runs the whole form or a single edit. Two value tables cover the
 * picture masks and the editing keys; the single tests cover navigation, choices, hidden and long
 * fields, refusals and procedures. When the queue is empty a read counts as starved and gives Esc,
 * so error boxes close by themselves and the starved count tells how many reads went past the
 * script.
 */
#include "ui/form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/screen.h"
#include "tests/screens.h"
#include "tests/termkeys.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type

using platform::ScreenRowAttrs;
using platform::ScreenRowText;


// Gives each test a fresh form on an open desktop. Fields and Cells use the same coordinates, so
// they are screen positions and not relative to the window at 5,5.
class FormTest : public ::testing::Test {
 protected:
  // The headless console has to be in place before the desktop draws, and the desktop before the
  // form opens on it.
  void SetUp() override {
    platform::UseHeadlessConsole();
    ResetPalette();
    OpenDesktop("T", "1");
    form_.Open(5, 5, 70, 12, DefaultShadow);
    form_.Frame(kFrameDouble, form_.X, form_.Y, form_.Width, form_.Height);
  }
  void TearDown() override {
    form_.Close();
    // The handler is set for the whole program, so one left by a test would still be called in the
    // next.
    SetShowHelpHandler(nullptr);
    CloseDesktop();
  }
  // Text and attributes of the cells of a field.
  static std::string Cells(int x, int y, int n) { return ScreenRowText(y).substr(static_cast<size_t>(x - 1), n); }
  // Columns count from 1 and the string from 0, hence the subtraction.
  static uint8_t AttrAt(int x, int y) { return static_cast<uint8_t>(ScreenRowAttrs(y)[static_cast<size_t>(x - 1)]); }

  // Three two-character fields on rows 7 to 9, the middle one disabled.
  void AddThree(std::string& a, std::string& b, std::string& c) {
    FieldAddOne(form_, 10, 7, a, "$$");
    FieldAddOne(form_, 10, 8, b, "$$");
    FieldAddOne(form_, 10, 9, c, "$$");
    // Done after all three are added, by explicit number; 0 would mean field 3 here.
    FieldDisable(form_, 2);
  }

  FormWindow form_;
};

// Every picture character: what one typed character becomes in a one-character field.
struct PictureCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  char picture;
  std::string typed;  // as the terminal sends it (UTF-8)
  char stored;        // ' ' when refused
};

class Pictures : public FormTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(Pictures, AcceptAndConvert) {
  const PictureCase& c = GetParam();
  std::string data = " ";
  // A picture of one character makes a field of one position, so the whole string is the result
  // for that one key.
  FieldAddOne(form_, 10, 7, data, std::string(1, c.picture));
  Type({c.typed, kEnter});
  // Edits the current field directly, without the run around it, so the single Enter is enough to
  // finish. CurrentField starts at 1, the field just added.
  FormEditCurrentField(form_);
  EXPECT_EQ(data, std::string(1, c.stored));
  EXPECT_EQ(KeyCode, kKeyEnter);
}

// Umlauts are typed as two UTF-8 bytes and stored as one code page byte, 0x84. "@" keeps that byte
// as it is, while ">" refuses it because it takes ASCII only.
INSTANTIATE_TEST_SUITE_P(
    Table, Pictures,
    ::testing::Values(PictureCase{"dollar_letter", '$', "a", 'a'}, PictureCase{"dollar_umlaut_cp437", '$', "\xc3\xa4", '\x84'},
                      PictureCase{"dollar_tilde", '$', "~", '~'}, PictureCase{"at_upper", '@', "q", 'Q'},
                      PictureCase{"at_umlaut_kept", '@', "\xc3\xa4", '\x84'}, PictureCase{"gt_upper", '>', "b", 'B'},
                      PictureCase{"gt_refuses_umlaut", '>', "\xc3\xa4", ' '}, PictureCase{"lt_lower", '<', "Q", 'q'},
                      PictureCase{"lt_keeps_digit", '<', "7", '7'}, PictureCase{"hash_digit", '#', "5", '5'},
                      PictureCase{"hash_minus", '#', "-", '-'}, PictureCase{"hash_refuses_letter", '#', "a", ' '},
                      PictureCase{"hash_refuses_point", '#', ".", ' '}, PictureCase{"percent_point", '%', ".", '.'},
                      PictureCase{"percent_refuses_comma", '%', ",", ' '}, PictureCase{"bang_letter", '!', "a", 'a'},
                      PictureCase{"bang_refuses_star", '!', "*", ' '}, PictureCase{"bang_refuses_question", '!', "?", ' '},
                      PictureCase{"bang_refuses_quote", '!', "\"", ' '}, PictureCase{"bang_refuses_blank", '!', " ", ' '},
                      PictureCase{"star_star", '*', "*", '*'}, PictureCase{"star_question", '*', "?", '?'},
                      PictureCase{"star_refuses_bar", '*', "|", ' '}, PictureCase{"star_refuses_lt", '*', "<", ' '},
                      PictureCase{"literal_only_itself", ':', "x", ' '}),
    [](const ::testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

// The editing keys on a field that already holds text.
struct EditCase {
  const char* name;
  // Has the same length as data in every row; a difference would open the length box before the
  // edit starts.
  std::string picture;
  std::string data;
  std::vector<std::string> keys;
  std::string result;
};

class Editing : public FormTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(Editing, KeysGiveTheText) {
  const EditCase& c = GetParam();
  std::string data = c.data;
  FieldAddOne(form_, 10, 7, data, c.picture);
  Type(c.keys);
  FormEditCurrentField(form_);
  EXPECT_EQ(data, c.result);
  // A starved read would act as Esc and restore the old text, which could hide a missing Enter in
  // the row.
  EXPECT_EQ(platform::StarvedReads(), 0) << "the keys did not end the edit";
}

// The edit starts after the text, or on the last position of a full field, so many rows press Home
// first. In "backspace_over_literal" two Rights go from position 1 to 2 and over the colon to 4;
// Backspace then blanks position 2, giving "1 :34". Typing and deleting shift characters only
// within a run between literals, but Ctrl+End clears the literals too.
INSTANTIATE_TEST_SUITE_P(
    Table, Editing,
    ::testing::Values(
        EditCase{"insert_shifts_run", "@@@@@", "AB   ", {kHome, kRight, "x", kEnter}, "AXB  "},
        EditCase{"insert_drops_last_of_full_run", "$$$", "abc", {kHome, "z", kEnter}, "zab"},
        EditCase{"del_keeps_literal_and_second_run", "####/####", "12  /34  ", {kHome, kDel, kEnter}, "2   /34  "},
        EditCase{"literal_skipped_when_typing", "##:##", "  :  ", {kHome, "1234", kEnter}, "12:34"},
        EditCase{"backspace_at_end", "$$$$$", "abc  ", {kEnd, kBackspace, kEnter}, "ab   "},
        EditCase{"backspace_on_first_position", "$$$$$", "abc  ", {kHome, kBackspace, kEnter}, "abc  "},
        EditCase{"backspace_over_literal", "##:##", "12:34", {kHome, kRight, kRight, kBackspace, kEnter}, "1 :34"},
        EditCase{"ins_opens_a_blank", "$$$$$", "abcde", {kHome, kIns, kEnter}, " abcd"},
        EditCase{"ctrl_end_clears_rest_and_literals", "##:##", "12:34", {kHome, kRight, kCtrlEnd, kEnter}, "1    "},
        EditCase{"ctrl_y_blanks_editable", "##:##", "12:34", {kCtrlY, "5", kEnter}, "5 :  "},
        EditCase{"del_in_one_character_field", "$", "x", {kDel, kEnter}, " "},
        EditCase{"one_character_field_replaces", "$", "x", {"y", kEnter}, "y"},
        EditCase{"esc_restores", "$$$$$", "abcde", {"xy", kDel, kEsc}, "abcde"},
        EditCase{"end_goes_after_text", "$$$$$", "ab   ", {kHome, kEnd, "c", kEnter}, "abc  "},
        EditCase{"full_field_starts_on_last", "$$$", "abc", {"z", kEnter}, "abz"},
        EditCase{"right_stops_at_end", "$$$", "a  ", {kRight, kRight, kRight, kRight, "z", kEnter}, "a z"},
        EditCase{"ctrl_left_word", "$$$$$$$$$$", "ab cd ef  ", {kEnd, kCtrlLeft, "X", kEnter}, "ab cd Xef "},
        EditCase{"ctrl_right_word", "$$$$$$$$$$", "ab cd ef  ", {kHome, kCtrlRight, "X", kEnter}, "ab Xcd ef "}),
    [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

TEST_F(FormTest, FirstKeyReplacesTheWholeTextAndTheCursorGoesOn) {
  std::string data = "hello";
  FieldAddOne(form_, 10, 7, data, "$$$$$");
  // The z is pressed while only standing on the field, so it opens the edit and wipes "hello".
  // Enter ends the edit and F10 the run.
  Type({"z", "q", kEnter, kF10});
  FormRun(form_);
  EXPECT_EQ(data, "zq   ");  // q went to position 2
  EXPECT_EQ(KeyCode, kKeyF10);
}

TEST_F(FormTest, RunEndsWithF10OrEscAndEscInAFieldOnlyLeavesIt) {
  std::string data = "abc  ";
  FieldAddOne(form_, 10, 7, data, "$$$$$");
  // Enter opens the edit and x changes the text; Esc then restores it and returns to the form,
  // which still waits for F10.
  Type({kEnter, "x", kEsc, kF10});
  FormRun(form_);
  EXPECT_EQ(KeyCode, 54);
  EXPECT_EQ(data, "abc  ");
  Type({kEsc});
  FormRun(form_);
  EXPECT_EQ(KeyCode, 9);
  // Both runs ended by their own keys and not by a starved read, which would also look like Esc.
  EXPECT_EQ(platform::StarvedReads(), 0);
}

TEST_F(FormTest, CheckReturningFalseKeepsTheCursorInTheField) {
  std::string data = "    ";
  int calls = 0;
  FieldAddCheckOne(form_, 10, 7, data, "$$$$", [&calls](FormWindow&, std::string& t) {
    ++calls;
    // Index 1 exists because the string is kept at its data length of four, blanks included.
    return t[1] != ' ';  // two characters wanted
  });
  Type({kEnter, "a", kEnter, "b", kEnter, kF10});
  FormRun(form_);
  // The first Enter only opens the edit. The check sees "a   " and refuses, then sees "ab  " and
  // accepts.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(data, "ab  ");  // b was typed into the same edit, after a
  EXPECT_EQ(KeyCode, kKeyF10);
}

TEST_F(FormTest, NavigationPassesDisabledFieldsAndDrawsThemDisabled) {
  std::string a = "a ", b = "b ", c = "c ";
  AddThree(a, b, c);
  // Down from 1 skips 2; Down from 3 goes round to 1; Up from 1 goes to 3.
  Type({kDown, "x", kEnter, kDown, "y", kEnter, kUp, "z", kEnter, kF10});
  // The x goes into field 3 and is later replaced by z, since the first key on a field replaces
  // its text. Field 2 keeps "b " because no move stops there.
  FormRun(form_);
  EXPECT_EQ(a, "y ");
  EXPECT_EQ(b, "b ");
  EXPECT_EQ(c, "z ");
  EXPECT_EQ(AttrAt(10, 8), PaletteAttribute(kPalFieldDisabled));
  EXPECT_EQ(AttrAt(10, 7), PaletteAttribute(kPalField));
}

TEST_F(FormTest, ARingWhoseOtherFieldsAreDisabledStaysPut) {
  std::string a = "a ", b = "b ", c = "c ";
  AddThree(a, b, c);
  // With 2 and 3 both disabled, a search for the next field comes back to 1, so it must stop there
  // rather than go round forever.
  FieldDisable(form_, 3);
  Type({kDown, kDown, kUp, "q", kEnter, kF10});
  FormRun(form_);
  EXPECT_EQ(a, "q ");
  EXPECT_EQ(form_.CurrentField, 1);
}

TEST_F(FormTest, ChoiceFieldCyclesBothWaysAndShowsTheCurrentOptionUpperCase) {
  uint8_t v = 10;
  // The options stand for 10, 11 and 12, as numbering starts at firstValue and not at 0.
  FieldAddToggles(form_, 10, 7, v, "binkley|frontdoor|d'bridge", 10);
  FormRun(form_);  // no keys: the first starved read is Esc
  EXPECT_EQ(Cells(10, 7, 26), "BINKLEY frontdoor d'bridge");
  struct Step {
    std::string key;
    uint8_t value;
  };
  // Each step starts from the value the step before left. Tab wraps from 12 to 10 and Shift+Tab
  // from 10 back to 12.
  for (const Step& s : {Step{kEnter, 11}, Step{kTab, 12}, Step{kTab, 10}, Step{kShiftTab, 12}, Step{kShiftTab, 11}}) {
    Type({s.key, kF10});
    FormRun(form_);
    EXPECT_EQ(v, s.value) << s.key;
  }
  EXPECT_EQ(Cells(10, 7, 26), "binkley FRONTDOOR d'bridge");
  // The current option starts 8 columns right of X: seven letters of "binkley" and one blank.
  EXPECT_EQ(form_.Field(1).FirstShown, 8);
}

TEST_F(FormTest, EmptyChoiceIsSkippedWhenCycling) {
  uint8_t v = 0;
  int calls = 0;
  // The two bars give the values 0 to 2, and the empty option in the middle is value 1.
  FieldAddTogglesCall(form_, 10, 7, v, "a||c", 0, [&calls](FormWindow&) { ++calls; });
  Type({kTab, kF10});
  FormRun(form_);
  EXPECT_EQ(v, 2);
  // Passing over value 1 does not count as a change, so the procedure runs once, for the step from
  // 0 to 2.
  EXPECT_EQ(calls, 1);
}

// A password is never on the screen: asterisks for the whole field, and one per character while
// it is edited.
TEST_F(FormTest, HiddenFieldNeverShowsItsText) {
  // Characters that appear nowhere else on the screen.
  std::string secret = "\x9b\x9c\x9d\x9e";
  std::string other = "    ";
  FieldAddOne(form_, 10, 7, other, "$$$$");
  FieldAddOne(form_, 10, 8, secret, "$$$$");
  // 0 means the last field added, so field 2 is hidden and field 1 stays readable.
  FieldHighlight(form_, 0);
  FieldSetHelp(form_, 2, 0x00010002);
  // A static can be used in the handler without a capture. It outlives the test body, so it is
  // emptied before use.
  static std::vector<std::string> screens;
  screens.clear();
  // Help is the one moment to look at the screen while the form is still running; each F1 stores a
  // copy.
  SetShowHelpHandler([](uint32_t) { screens.push_back(platform::ScreenText()); });
  auto holdsSecret = [](const std::string& s) { return s.find_first_of("\x9b\x9c\x9d\x9e") != std::string::npos; };
  FieldDrawAll(form_);
  EXPECT_FALSE(holdsSecret(platform::ScreenText()));
  EXPECT_EQ(Cells(10, 8, 4), "****");
  // F1 on the field while only standing on it, then F1 inside the edit.
  Type({kDown, kF1, kEnter, kF1, kEnd, "\xc2\xa2", kEnter, kF10});
  FormRun(form_);
  // One copy from F1 on the field and one from F1 inside the edit; the checks below index both, so
  // a wrong count must stop the test.
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_FALSE(holdsSecret(screens[0]));
  EXPECT_FALSE(holdsSecret(screens[1]));
  EXPECT_NE(screens[1].find("****"), std::string::npos);
  EXPECT_FALSE(holdsSecret(platform::ScreenText()));
  EXPECT_EQ(Cells(10, 8, 4), "****");
  EXPECT_EQ(secret, "\x9b\x9c\x9d\x9b");  // full field: the typed cent sign replaced the last position
}

TEST_F(FormTest, LongFieldShowsArrowsWhereTextIsHidden) {
  std::string data(60, 'x');
  FieldAddLongOne(form_, 10, 7, 20, data, std::string(60, '$'));
  FieldRecord& r = form_.Field(1);
  EXPECT_EQ(r.DataLength, 60);
  EXPECT_EQ(r.DisplayWidth, 20);
  FieldDrawAll(form_);
  EXPECT_EQ(Cells(10, 7, 20), std::string(19, 'x') + ">");
  // Characters 20 to 39 fall in the window, with text on both sides, so an arrow takes the first
  // and the last cell and 18 characters remain.
  r.FirstShown = 20;
  FieldDrawAll(form_);
  EXPECT_EQ(Cells(10, 7, 20), "<" + std::string(18, 'x') + ">");
  // The furthest useful start: 41 + 20 - 1 = 60, so the last character is visible and there is no
  // right arrow.
  r.FirstShown = 41;
  FieldDrawAll(form_);
  EXPECT_EQ(Cells(10, 7, 20), "<" + std::string(19, 'x'));
  // Editing at the end scrolls; afterwards the field is shown from its start again.
  Type({kEnd, "y", kEnter});
  FormEditCurrentField(form_);
  EXPECT_EQ(data, std::string(59, 'x') + "y");
  EXPECT_EQ(r.FirstShown, 1);
  EXPECT_EQ(Cells(10, 7, 20), std::string(19, 'x') + ">");
}

TEST_F(FormTest, AFieldWithoutPositionsIsNotEdited) {
  std::string data;
  // No picture characters means a data length of 0, so the x has no position to go to.
  FieldAddOne(form_, 10, 7, data, "");
  Type({"x", kEnter});
  FormEditCurrentField(form_);
  EXPECT_EQ(data, "");
}

TEST_F(FormTest, AddedFieldsFormARing) {
  std::string a = "  ", b = "  ";
  FieldAddOne(form_, 10, 7, a, "$$");
  // A ring of one points to itself: the definition leaves 0 as the back link and Link changes it
  // to 1.
  EXPECT_EQ(form_.Field(1).PrevField, 1);
  EXPECT_EQ(form_.Field(1).NextField, 1);
  FieldAddOne(form_, 10, 8, b, "$$");
  EXPECT_EQ(form_.Field(1).PrevField, 2);
  EXPECT_EQ(form_.Field(1).NextField, 2);
  EXPECT_EQ(form_.Field(2).PrevField, 1);
  EXPECT_EQ(form_.Field(2).NextField, 1);
  EXPECT_EQ(FieldCount(form_), 2);
  FieldDisable(form_, 0);
  EXPECT_TRUE(form_.Field(2).Disabled());
  FieldEnable(form_, 2);
  EXPECT_FALSE(form_.Field(2).Disabled());
  // A screen switching "fields 2 to 30" on a form of two: only the fields it has change.
  for (int n = 2; n <= 30; ++n) FieldDisable(form_, n);
  EXPECT_FALSE(form_.Field(1).Disabled());
  EXPECT_TRUE(form_.Field(2).Disabled());
  for (int n = 3; n <= 30; ++n) FieldEnable(form_, n);
  EXPECT_TRUE(form_.Field(2).Disabled());
  FieldEnable(form_, 2);
  EXPECT_FALSE(form_.Field(2).Disabled());
  // Marking a number does not define it, so field 5 is still absent after both loops.
  EXPECT_FALSE(form_.Field(5).Defined());
}

TEST_F(FormTest, AThirtyFirstFieldIsRefusedWithABox) {
  // All 31 strings exist up front because the fields keep their addresses; a vector growing during
  // the loop would move them.
  std::vector<std::string> data(31, " ");
  for (int i = 0; i < 30; ++i) EXPECT_EQ(FieldAddOne(form_, 10, 7, data[static_cast<size_t>(i)], "$"), i + 1);
  EXPECT_EQ(platform::StarvedReads(), 0);
  EXPECT_EQ(FieldAddOne(form_, 10, 7, data[30], "$"), 0);
  EXPECT_EQ(platform::StarvedReads(), 1);  // the error box waited for its Esc
  EXPECT_EQ(form_.LastField, 30);
  EXPECT_EQ(form_.Field(1).PrevField, 30);
  // An explicit number past the table is refused before the string is looked at, so it adds one
  // box and not two.
  FieldDefineOne(form_, 31, 1, 1, 1, 0, 0, data[30], "$");
  EXPECT_EQ(platform::StarvedReads(), 2);
}

TEST_F(FormTest, DataOfTheWrongLengthIsFittedAfterTheBox) {
  std::string shortData = "12345678", longData = "123456789012";
  fixtures::StartRecordingScreens();
  // The explicit definitions take no slot, and 0 for both neighbours leaves these fields outside
  // any ring.
  FieldDefineOne(form_, 1, 10, 7, 10, 0, 0, shortData, "$$$$$$$$$$");
  FieldDefineOne(form_, 2, 10, 8, 10, 0, 0, longData, "$$$$$$$$$$");
  // One box for each string: the first is two characters short and the second two too long.
  EXPECT_EQ(platform::StarvedReads(), 2);
  EXPECT_EQ(shortData, "12345678  ");
  EXPECT_EQ(longData, "1234567890");
  EXPECT_TRUE(fixtures::SomeScreenHolds("Error (FieldDefineOne): String has incorrect length in field 2"));
  EXPECT_TRUE(form_.Field(1).Defined());
}

TEST_F(FormTest, ChoiceOutOfRangeIsReset) {
  uint8_t v = 5;
  fixtures::StartRecordingScreens();
  // One bar allows the values 0 and 1, so 5 is refused, and the caller's variable itself is
  // rewritten.
  FieldAddToggles(form_, 10, 7, v, "no|yes", 0);
  EXPECT_TRUE(fixtures::SomeScreenHolds("FieldDefineToggles current value (5) is invalid for field 1."));
  EXPECT_TRUE(fixtures::SomeScreenHolds("Selection has been reset to the first option (0)."));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(platform::StarvedReads(), 1);
  EXPECT_EQ(form_.Field(1).DataLength, 1);
}

TEST_F(FormTest, AFormWithoutFieldsIsRefused) {
  fixtures::StartRecordingScreens();
  FormRun(form_);
  EXPECT_TRUE(fixtures::SomeScreenHolds("No fields defined"));
  EXPECT_EQ(platform::StarvedReads(), 1);  // the "No fields defined" box
}

TEST_F(FormTest, ListAndEditFieldsRunTheirProcedureOnEnter) {
  std::string listText = "one  ", editText = "abc";
  // A list procedure receives the form and not the string, so it reaches the text through the
  // record's Data pointer.
  FieldAddList(form_, 10, 7, listText, [](FormWindow& f) { *f.Field(1).Data = "two"; });
  FieldAddEdit(form_, 10, 8, editText, [](std::string& t) { t = "xyz"; });
  Type({kEnter, kDown, kEnter, kF10});
  FormRun(form_);
  // The procedure left three characters in a field of five, and the blanks were added after it
  // returned.
  EXPECT_EQ(listText, "two  ");  // kept at its length
  EXPECT_EQ(editText, "xyz");
  EXPECT_EQ(Cells(10, 7, 5), "two  ");
}

TEST_F(FormTest, FileManagerFieldGetsF3AndTheAcceptedText) {
  // The string's size sets the data length, so the 20 blanks make room for the path that is picked
  // later.
  std::string path(20, ' ');
  std::vector<int> modes;
  FieldAddFileMgr(form_, 10, 7, 10, path, [&modes](std::string& d, uint8_t mode) {
    modes.push_back(mode);
    if (mode == kFileMgrPick) d = "/tmp/";
  }, true);
  // The last argument asks for the path mask, which lets wildcards through.
  EXPECT_EQ(form_.Field(1).Picture, std::string(20, '*'));
  Type({kF3, kEnter, kEnd, "x", kEnter, kF10});
  FormRun(form_);
  // F3 calls the procedure with mode 0, which puts in "/tmp/". Enter opens the edit, End goes
  // behind the slash, and the Enter after x hands over the text with mode 1.
  EXPECT_EQ(modes, (std::vector<int>{0, 1}));
  EXPECT_EQ(path, "/tmp/x" + std::string(14, ' '));
}

}  // namespace
}  // namespace crv
