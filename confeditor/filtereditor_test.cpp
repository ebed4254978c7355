/*
 * Checks the filter texts, the enabling of form fields and the whole list dialogue. The text and
 * field tests call the functions directly, while the fixture's tests queue keys with Type, run
 * RunFilterList until the last Esc leaves it, and then read the records back. ExpectKeysUsedUp
 * follows each run, so a dialogue that asks for fewer keys than planned is noticed. Recorded
 * screens show what was visible on the way.
 */
#include "confeditor/filtereditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "confeditor/editor_testfixture.h"
#include "confeditor/flexrecords.h"
#include "foundation/shortstring.h"
#include "ui/form.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using fixtures::SomeScreenHolds;

class FilterEditor : public testutil::EditorScreenTest {
 protected:
  void SetUp() override {
    EditorScreenTest::SetUp();
    LoadAsTheEditor();
  }
  void TearDown() override {
    // Setting DUMP_SCREENS prints the recorded screens to stderr, which helps when a key sequence
    // ends up in the wrong field. It runs before the base class tears down.
    if (std::getenv("DUMP_SCREENS") != nullptr)
      for (const std::string& sc : fixtures::RecordedScreens()) std::fprintf(stderr, "%s\n-----\n", sc.c_str());
    EditorScreenTest::TearDown();
  }
  // The filters config.tdb holds, in file order.
  static std::vector<FilterRecord> Filters() {
    std::vector<FilterRecord> all;
    FilterRecord f;
    int32_t pos = 0;
    for (bool ok = ReadFirstFilter(f, pos); ok; ok = ReadNextFilter(f, pos)) all.push_back(f);
    return all;
  }
  static void AddFilter(const std::string& text) {
    int32_t pos = 0;
    FilterRecord f;
    ASSERT_TRUE(NewFilter(pos, f));
    // Echomail with action 2, "Delete message", so that the filter is not listed as disabled.
    f.Kinds = 2;
    f.SearchText = text;
    f.Action = 2;
    ASSERT_TRUE(UpdateFilter(pos, f));
  }
};

TEST(FilterTexts, KindsAndActionsAsTheFormShowsThem) {
  struct Case {
    uint8_t kinds;
    const char* text;
  };
  for (const Case& c : {Case{0, "Nowhere (disabled)"}, Case{2, "Echomail"}, Case{0x0F, "Netmail, Echomail, E-mail, News"},
                        Case{0x0C, "E-mail, News"}})
    EXPECT_EQ(FilterKindsText(c.kinds), PadRight(40, c.text)) << int(c.kinds);
  EXPECT_EQ(FilterActionText(2), PadRight(40, "Delete message"));
  EXPECT_EQ(FilterActionText(8), PadRight(40, "Save to file"));
  // The table ends at 8, which makes 9 the first value without a text.
  EXPECT_EQ(FilterActionText(9), PadRight(40, "**ERROR**"));
}

// Which of the fields Add note (6) .. Path (13) the action leaves enabled.
TEST(FilterFields, TheActionAndAddressTypeEnableTheirFields) {
  struct Case {
    uint8_t action, addressType;
    std::vector<int> enabled;
  };
  const std::vector<Case> cases = {
      {2, 0, {}},                     // Delete message: everything below greyed
      {0, 0, {6, 11}},                // Move to area
      {3, 1, {6, 7, 10}},             // Forward to user, rfc: only the e-mail of the recipient
      {3, 0, {6, 7, 8, 9}},           // Forward to user, ftn
      {4, 2, {6, 7, 8, 9, 10}},       // CC, remote gateway
      {5, 0, {12}},                   // Bounce back to sender
      {6, 0, {10, 12}},               // Bounce to specific address
      {8, 0, {6, 13}},                // Save to file
  };
  for (const Case& c : cases) {
    FormWindow form;
    std::vector<std::string> data(13, std::string(10, ' '));
    // Thirteen plain text fields stand in for the real form, as the function under test addresses
    // fields only by number.
    for (int n = 0; n < 13; ++n) FieldAddOne(form, 1, n + 1, data[static_cast<size_t>(n)], std::string(10, '$'));
    CurrentFilter = FilterRecord{};
    CurrentFilter.Action = c.action;
    CurrentFilter.AddressType = c.addressType;
    FilterActionChanged(form);
    for (int n = 1; n <= 13; ++n) {
      // Fields 1 to 5 lie outside the action's reach and must stay enabled in every case.
      const bool want = n < 6 || std::find(c.enabled.begin(), c.enabled.end(), n) != c.enabled.end();
      EXPECT_EQ(!form.Field(n).Disabled(), want) << "action " << int(c.action) << " type " << int(c.addressType) << " field " << n;
    }
  }
}

TEST_F(FilterEditor, NewDeleteFilterOnEchomailIsWrittenAsTyped) {
  Type({kIns,
        kEnter, kDown, kEnter, kEsc,         // Search: Echomail
        kDown, kDown, kDown, "Make money",   // Search for
        kEnter, kDown, kEnter, kDown, kDown, kEnter,  // Action: Delete message
        kEsc, kEsc});
  RunFilterList();
  ExpectKeysUsedUp();
  const std::vector<FilterRecord> all = Filters();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Kinds, 2);
  // No key touched the direction, so this is the new record's preset, "both".
  EXPECT_EQ(all[0].Direction, 3);
  EXPECT_EQ(all[0].SearchText, "Make money");
  EXPECT_EQ(all[0].Action, 2);
  // The list line shows the search text in capitals, while the record keeps it as typed.
  EXPECT_TRUE(SomeScreenHolds("Delete message (\x27MAKE MONEY\x27)"));
  EXPECT_FALSE(SomeScreenHolds("The Text field must not be empty"));
}

TEST_F(FilterEditor, WarningsAfterTheFormWriteTheFilterAnyway) {
  struct Case {
    std::vector<std::string> keys;  // in the new filter's form, from field 1; the form ends with Esc
    const char* warning;
    bool shown;
  };
  // In the bounce cases five Downs lead from the first menu item to the sixth, which is action 5.
  // The last case first toggles In/Out once, from both round to inbound, and so gets no warning.
  const std::vector<Case> cases = {
      {{}, "The Text field must not be empty", true},
      {{kDown, kDown, kDown, "x", kEnter, kDown, kEnter, kDown, kDown, kDown, kDown, kDown, kEnter},
       "You might want to limit bounce filters to inbound messages", true},
      {{kDown, kEnter, kDown, kDown, "x", kEnter, kDown, kEnter, kDown, kDown, kDown, kDown, kDown, kEnter},
       "You might want to limit bounce filters to inbound messages", false},
  };
  for (const Case& c : cases) {
    // Recording starts anew for each case, or a warning from an earlier one would still be found.
    fixtures::StartRecordingScreens();
    const size_t before = Filters().size();
    Type({kIns});
    Type(c.keys);
    Type({kEsc});
    // The warning box takes an Esc of its own, between the one for the form and the one for the
    // list.
    if (c.shown) Type({kEsc});
    Type({kEsc});
    RunFilterList();
    ExpectKeysUsedUp();
    EXPECT_EQ(SomeScreenHolds(c.warning), c.shown) << c.warning;
    EXPECT_EQ(Filters().size(), before + 1);
  }
}

TEST_F(FilterEditor, EmptyListIgnoresEnterAndDelAndInsCreates) {
  // Enter and Del find no filter to act on. Of the three Escs the first ends the form, the second
  // the warning about the empty text, the third the list.
  Type({kEnter, kDel, kIns, kEsc, kEsc, kEsc});
  RunFilterList();
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("<no filters defined>"));
  EXPECT_EQ(Filters().size(), 1u);
}

TEST_F(FilterEditor, DeleteOneThenInsertTwoEditsEachOwnRecord) {
  AddFilter("AAA");
  AddFilter("BBB");
  // Del on the first line (AAA), two new filters, then the second new one gets a text.
  Type({kDel, kEnter,
        kIns, kDown, kDown, kDown, "CCC", kEnter, kEsc,
        kIns, kDown, kDown, kDown, "DDD", kEnter, kEsc});
  // Both new lines read "disabled" (no kind) and sort below the BBB line; the cursor is on the
  // line made last: edit it.
  Type({kEnter, kDown, kDown, kDown, "EEE", kEnter, kEsc, kEsc});
  RunFilterList();
  ExpectKeysUsedUp();
  std::vector<std::string> live;
  for (const FilterRecord& f : Filters()) live.push_back(f.SearchText);
  // BBB and CCC unchanged show that every line kept its own file position after the delete and the
  // inserts; a mixed-up position would have put EEE into another record.
  EXPECT_EQ(live, (std::vector<std::string>{"BBB", "CCC", "EEE"}));
}

TEST_F(FilterEditor, DeleteTaggedLinesAfterYes) {
  AddFilter("AAA");
  AddFilter("BBB");
  AddFilter("CCC");
  // The two F5 tag AAA and BBB, and Enter takes the first answer, "Yes". CCC is untagged and has
  // to survive.
  Type({kF5, kF5, kDel, kEnter, kEsc});
  RunFilterList();
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Delete all these definitions"));
  ASSERT_EQ(Filters().size(), 1u);
  EXPECT_EQ(Filters()[0].SearchText, "CCC");
}

TEST_F(FilterEditor, StoredActionAboveTheTableShowsError) {
  int32_t pos = 0;
  FilterRecord f;
  ASSERT_TRUE(NewFilter(pos, f));
  // Written straight to the file, because the action menu can only yield 0 to 8.
  f.Action = 9;
  f.SearchText = "x";
  ASSERT_TRUE(UpdateFilter(pos, f));
  // No Esc for a warning is needed: the search text is filled and action 9 does not count as a
  // bounce.
  Type({kEnter, kEsc, kEsc});
  RunFilterList();
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("**ERROR**"));
  EXPECT_TRUE(SomeScreenHolds("Nowhere (disabled)"));
}

}  // namespace
}  // namespace crv
