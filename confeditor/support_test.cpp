#include "confeditor/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "confeditor/editor_testfixture.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "ui/picklist.h"
#include "ui/form.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using fixtures::SomeScreenHolds;

TEST(NumberTexts, WhatCountsAsANumber) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {" 12 ", true, 12},       {"+7", true, 7},          {"-5", true, -5},          {"$F", true, 15},
      {"$ff", true, 255},       {"$FFFFFFFF", true, -1},  {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},             {"2147483648", false, 0},  {"", false, 0},
      {"   ", false, 0},        {"-", false, 0},          {"$", false, 0},           {"1 2", false, 0},
      {"12a", false, 0},        {"$1G", false, 0},        {"1.5", false, 0},         {"$100000000", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(ParseNumberText(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Comments, StripComment) {
  const std::pair<const char*, const char*> cases[] = {
      {"  area1 ; the first area", "area1"}, {"; only a comment", ""}, {"\tarea2\tlocal\t", "area2 local"},
      {"no comment", "no comment"},          {"", ""},                 {"a;b;c", "a"},
  };
  for (auto [line, want] : cases) EXPECT_EQ(StripComment(line), want) << line;
}

class SupportScreens : public testutil::EditorScreenTest {};

// A limit of 0 means "none" in the fields that use the check, so 0 and below pass silently.
TEST_F(SupportScreens, NumberInRangeCorrectsAndRewritesTheText) {
  struct Case {
    const char* text;
    int32_t low, high, result;
    const char* message;  // the error box, or nullptr
  } cases[] = {
      {"letters   ", 50000, 2147483647, 50000, nullptr},
      {"0         ", 50000, 2147483647, 0, nullptr},
      {"-5        ", 50000, 2147483647, 0, nullptr},
      {"1000      ", 50000, 2147483647, 50000, "Lower limit is 50000"},
      {"$10000    ", 50000, 2147483647, 65536, nullptr},
      {"300       ", 1, 255, 255, "Upper limit is 255"},
      {"  77      ", 1, 255, 77, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fixtures::StartRecordingScreens();
    if (c.message != nullptr) Type({kEsc});
    std::string text = c.text;
    EXPECT_EQ(NumberInRange(text, c.low, c.high), c.result);
    EXPECT_EQ(text, PadRight(10, std::to_string(c.result)));
    if (c.message != nullptr) {
      EXPECT_TRUE(SomeScreenHolds(c.message));
    } else {
      EXPECT_TRUE(fixtures::RecordedScreens().empty());
    }
    ExpectKeysUsedUp();
  }
}

TEST_F(SupportScreens, PathFieldCheckEndsADirectoryAndKeepsTheLength) {
  ASSERT_EQ(::mkdir((dir() + "bases").c_str(), 0755), 0);
  std::string path = PadRight(79, " " + dir() + "bases ");
  PathFieldCheck(path, kFileMgrAccepted);
  EXPECT_EQ(path, PadRight(79, dir() + "bases/"));
  ExpectKeysUsedUp();  // the directory exists: nothing asked
}

TEST_F(SupportScreens, BasePathPickerGivesTheBaseWithoutItsDataExtension) {
  ASSERT_TRUE(testutil::WriteFileBytes(dir() + "fido.sqd", "x"));
  std::string path = dir();
  // The file manager opens in the directory; "f" goes to the base's data file, F3 takes it.
  Type({"f", kF3});
  BasePathPicker(2, path);
  EXPECT_EQ(path, PadRight(79, dir() + "fido"));
  ExpectKeysUsedUp();
  path = "  x  ";
  BasePathPicker(0, path);  // no base type that has files: nothing opens
  EXPECT_EQ(path, "x");
}

class GroupPicker : public testutil::EditorScreenTest {
 protected:
  void SetUp() override {
    EditorScreenTest::SetUp();
    GroupDescrRecord r;
    ASSERT_TRUE(ReadGroupDescr(2, r));
    r.ReadOnly = 1;
    ASSERT_TRUE(WriteGroupDescr(2, r));
  }
};

TEST_F(GroupPicker, EmptySetShowsItsTextAndDelDoesNothing) {
  GroupSet set;
  Type({kDel, kEsc});
  PickGroupSet(set, "Groups", "<no groups>", 0, 0);
  EXPECT_TRUE(IsGroupSetEmpty(set));
  EXPECT_TRUE(SomeScreenHolds("<no groups>"));
  EXPECT_TRUE(SomeScreenHolds(" Esc Abort  Ins Add group  Del Delete group F5 (Un)tag"));
  EXPECT_EQ(PickedGroupText, std::string(54, ' '));
  EXPECT_EQ(ListKeyLines[1], kTagListKeyLine);  // the standard key line is back
}

TEST_F(GroupPicker, InsWithThreeTaggedGroupsAddsThemAndDelRemovesTheOneUnderTheCursor) {
  GroupSet set;
  AddToGroupSet(set, 9);
  // Ins opens "Other groups" (1..8, 10..128); F5 tags A1, A2, A3; Enter takes them over.
  Type({kIns, kF5, kF5, kF5, kEnter,
        // Back in the main list (A1, A2, A3, B4 in text order), Ins again: A4 is first now.
        kIns, kEsc,
        // Del on the first line removes A1; F10 ends.
        kDel, kF10});
  PickGroupSet(set, "Groups", "<no groups>", 0, 0);
  ExpectKeysUsedUp();
  for (int g : {2, 3, 9}) EXPECT_TRUE(IsInGroupSet(set, static_cast<uint8_t>(g))) << g;
  EXPECT_FALSE(IsInGroupSet(set, 1));
  EXPECT_FALSE(IsInGroupSet(set, 4));
  EXPECT_TRUE(SomeScreenHolds("Other groups"));
  EXPECT_TRUE(SomeScreenHolds("A2: <no description>"));
  EXPECT_TRUE(SomeScreenHolds("[READ-ONLY]"));
  EXPECT_EQ(PickedGroupText, PadRight(54, GroupSetToText(set, 54)));
}

TEST_F(GroupPicker, AFullSetOffersNoOtherGroups) {
  GroupSet set = AllGroupsSet;
  Type({kIns, kEnter, kEsc, kEsc});
  PickGroupSet(set, "Groups", "<no groups>", 0, 0);
  EXPECT_TRUE(SomeScreenHolds("<no other groups>"));
  EXPECT_TRUE(GroupSetsEqual(set, AllGroupsSet));  // the placeholder is never a group
}

}  // namespace
}  // namespace crv
