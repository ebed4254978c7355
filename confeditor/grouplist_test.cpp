/*
 * Drives the group editor with queued key presses and then checks the stored records and the
 * screens that were shown. The GroupEditor fixture stores users and areas with known group sets
 * and two group descriptions; the tests queue their keys with Type before they call the editor,
 * since the call runs until those keys have closed it. ExpectKeysUsedUp then proves that no window
 * closed too early. The parameterized GroupMove suite runs one move, A1 to C3, through the
 * possible answers, and the single tests cover the form, the end of the list and a failing disk.
 */
#include "confeditor/grouplist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confeditor/editor_testfixture.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"

namespace crv {
namespace {

using namespace fixtures;

// Each number is narrowed to 8 bits, which is enough for the highest group, 128.
GroupSet Groups(std::initializer_list<int> groups) {
  GroupSet set;
  for (int g : groups) AddToGroupSet(set, static_cast<uint8_t>(g));
  return set;
}

// Users and areas in A1 (1), C3 (13) and A2 (2); A1 and C3 described.
class GroupEditor : public testutil::EditorScreenTest {
 protected:
  // The vector sizes are read before each push_back, so the users become 2:200/10 to 2:200/12 and
  // the areas AREA.0 to AREA.2. The two AKAs are needed by group A1, whose origin AKA is number 2,
  // and by the form test that picks the second one.
  void SetUp() override {
    EditorScreenTest::SetUp();
    SetDatabaseProgram(DbProgram::Editor);
    TextToFtnAddress("2:200/300", SysCfg.Aka[0]);
    TextToFtnAddress("2:200/301", SysCfg.Aka[1]);
    GroupDescrRecord a1{"Group one", 2, 1};
    ASSERT_TRUE(WriteGroupDescr(1, a1));
    GroupDescrRecord c3{"Old C3", 1, 0};
    ASSERT_TRUE(WriteGroupDescr(13, c3));
    for (auto set : {Groups({1}), Groups({1, 13}), Groups({2})}) {
      const uint16_t u = inst_->AddFtnUser("2:200/" + std::to_string(10 + users_.size()));
      UserRecord rec;
      ASSERT_TRUE(ReadUserRecord(u, rec));
      rec.Groups = set;
      ASSERT_TRUE(WriteUserRecord(u, rec));
      users_.push_back(u);
      AreaRecord a = testutil::EchoArea("AREA." + std::to_string(areas_.size()), dir() + "a");
      a.Groups = set;
      areas_.push_back(inst_->AddArea(a));
    }
    // A deleted user keeps its groups moved as well.
    UserRecord gone;
    // A copy of the first user, so it is in A1 only. It is the fourth entry of users_, which is
    // why the expected user lists have one element more than the area lists.
    ASSERT_TRUE(ReadUserRecord(users_[0], gone));
    gone.Deleted = 1;
    users_.push_back(inst_->AddUser(gone));
  }
  void TearDown() override {
    SetDatabaseProgram(DbProgram::Gateway);
    EditorScreenTest::TearDown();
  }
  // EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a value.
  static GroupDescrRecord Group(int g) {
    GroupDescrRecord r;
    EXPECT_TRUE(ReadGroupDescr(static_cast<uint8_t>(g), r));
    return r;
  }
  // An unreadable record gives "?" instead of being skipped, so the later entries keep their
  // positions in the comparison.
  std::vector<std::string> UserGroups() {
    std::vector<std::string> out;
    UserRecord u;
    for (uint16_t n : users_) out.push_back(ReadUserRecord(n, u) ? GroupSetToText(u.Groups, 40) : "?");
    return out;
  }
  std::vector<std::string> AreaGroups() {
    std::vector<std::string> out;
    AreaRecord a;
    for (uint16_t n : areas_) out.push_back(ReadAreaRecord(n, a) ? GroupSetToText(a.Groups, 40) : "?");
    return out;
  }
  std::vector<uint16_t> users_, areas_;
};

// C3 is the twelfth line of the list without A1.
const std::vector<std::string> kToC3 = {kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kEnter};

// In the two access questions Enter alone moves, one Down skips and two Downs abort; in the
// overwrite question one Down already aborts. The result is 13 after a move and 1, the old number,
// after an abort.
struct MoveCase {
  const char* name;
  std::vector<std::string> answers;  // after the target: overwrite?, users?, areas?
  uint16_t result;
  std::vector<std::string> users, areas;
};

class GroupMove : public GroupEditor, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(GroupMove, A1ToC3) {
  const MoveCase& c = GetParam();
  // The target list starts with A2 (2), so eleven Downs lead to 2 + 11 = 13, which is C3.
  std::vector<std::string> keys = kToC3;
  keys.insert(keys.end(), c.answers.begin(), c.answers.end());
  Type(keys);
  EXPECT_EQ(MoveGroup(1), c.result);
  ExpectKeysUsedUp();
  EXPECT_EQ(UserGroups(), c.users);
  EXPECT_EQ(AreaGroups(), c.areas);
  if (c.result == 13) {
    EXPECT_EQ(TrimRight(Group(13).Description), "Group one");
    EXPECT_EQ(Group(13).DefaultOriginAka, 2);
    EXPECT_EQ(Group(13).ReadOnly, 1);
    // After a move the old group is back to the default values, not deleted.
    EXPECT_EQ(Group(1).Description, PadRight(60, "<no description>"));
    EXPECT_EQ(Group(1).DefaultOriginAka, 1);
    EXPECT_EQ(Group(1).ReadOnly, 0);
  } else {
    EXPECT_EQ(TrimRight(Group(1).Description), "Group one");
    EXPECT_EQ(TrimRight(Group(13).Description), "Old C3");
  }
  // 26 + 128 * 63 = 8090 bytes after a move as well as after an abort.
  EXPECT_EQ(testutil::ReadFileBytes(dir() + "grpdescr.tdb").size(), 26u + 128u * 63u);
}

// "A1 C3" becomes plain "C3": a member of both groups ends with one membership. The A2 entry must
// stay untouched in every case.
const std::vector<std::string> kBoth = {"C3", "C3", "A2", "C3"};
const std::vector<std::string> kBefore = {"A1", "A1 C3", "A2", "A1"};
INSTANTIATE_TEST_SUITE_P(
    Table, GroupMove,
    ::testing::Values(MoveCase{"both_yes", {kEnter, kEnter, kEnter}, 13, kBoth, {"C3", "C3", "A2"}},
                      MoveCase{"users_skipped", {kEnter, kDown, kEnter, kEnter}, 13, kBefore, {"C3", "C3", "A2"}},
                      MoveCase{"areas_skipped", {kEnter, kEnter, kDown, kEnter}, 13, kBoth, {"A1", "A1 C3", "A2"}},
                      MoveCase{"abort_overwrite", {kDown, kEnter}, 1, kBefore, {"A1", "A1 C3", "A2"}},
                      MoveCase{"esc_overwrite", {kEsc}, 1, kBefore, {"A1", "A1 C3", "A2"}},
                      MoveCase{"abort_users", {kEnter, kDown, kDown, kEnter}, 1, kBefore, {"A1", "A1 C3", "A2"}},
                      MoveCase{"abort_areas", {kEnter, kEnter, kDown, kDown, kEnter}, 1, kBefore, {"A1", "A1 C3", "A2"}},
                      MoveCase{"esc_areas", {kEnter, kEnter, kEsc}, 1, kBefore, {"A1", "A1 C3", "A2"}}),
    [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

TEST_F(GroupEditor, EscInTheTargetListMovesNothing) {
  Type({kEsc});
  EXPECT_EQ(MoveGroup(1), 1);
  ExpectKeysUsedUp();
  EXPECT_EQ(UserGroups(), kBefore);
}

// F10 must leave the form open: if it closed the form, the Esc typed after it would be left over
// and ExpectKeysUsedUp would fail.
TEST_F(GroupEditor, TheFormStaysOnF10AndSavesOnEsc) {
  Type({kCtrlY, "Local echoes", kEnter, kDown, kEnter, kDown, kEnter, kDown, kEnter, kF10});
  Type({kEsc});
  EditGroupDescription(5);
  ExpectKeysUsedUp();
  const GroupDescrRecord g = Group(5);
  EXPECT_EQ(g.Description, PadRight(60, "Local echoes"));
  EXPECT_EQ(g.DefaultOriginAka, 2);
  EXPECT_EQ(g.ReadOnly, 1);
  EXPECT_TRUE(SomeScreenHolds("Origin AKAs"));
}

// Each letter has five numbers, as C3 = 2 * 5 + 3 = 13 shows, so Z1 is 25 * 5 + 1 = 126 and the
// letter Z ends at Z3 = 128.
TEST_F(GroupEditor, TheLastGroupsAreZ1ToZ3) {
  for (int g : {126, 127, 128}) {
    Type({kEsc});
    EditGroupDescription(static_cast<uint16_t>(g));
  }
  ExpectKeysUsedUp();
  for (const char* name : {"Z1", "Z2", "Z3"}) EXPECT_TRUE(SomeScreenHolds(std::string("Group") + std::string(14, ' ') + name));
  // The list ends with them; Enter edits the group under the cursor, F2 moves it.
  Type({kCtrlEnd, kEnter, kCtrlY, "Last one", kEnter, kEsc, kEsc});
  // The first Esc leaves and saves the form, the second one leaves the list.
  RunGroupList();
  ExpectKeysUsedUp();
  EXPECT_EQ(TrimRight(Group(128).Description), "Last one");
  EXPECT_TRUE(SomeScreenHolds("Z3: Last one"));
  EXPECT_TRUE(SomeScreenHolds("F2 Move"));
}

// The fourth user record cannot be written: the move of the user access stops there and says how
// far it came; the areas and the old group stay as they were.
TEST_F(GroupEditor, AFailedWriteStopsTheMoveAndSaysHowManyRecordsMoved) {
  std::vector<std::string> keys = kToC3;
  keys.insert(keys.end(), {kEnter, kEnter, kEnter, kEsc});
  Type(keys);
  uint16_t result = 0;
  {
    // The limit is 26 + 3 * 511 = 1559 bytes. The message counts two moved records although three
    // fit, because the third user is in A2 only and has nothing to move. The inner block lifts the
    // limit before the results are read.
    testutil::FailingFileWrites disk(26 + 3 * 511);  // users 1 to 3 fit
    result = MoveGroup(1);
  }
  ExpectKeysUsedUp();
  EXPECT_EQ(result, 13);  // C3 holds A1's definition already
  EXPECT_TRUE(SomeScreenHolds("Unable to write user record 4; move stopped, 2 records moved"));
  EXPECT_EQ(UserGroups(), (std::vector<std::string>{"C3", "C3", "A2", "A1"}));
  EXPECT_EQ(AreaGroups(), (std::vector<std::string>{"A1", "A1 C3", "A2"}));
  // The old group is cleared only after the access has moved, so a stopped move leaves the same
  // description in both groups.
  EXPECT_EQ(TrimRight(Group(1).Description), "Group one");
  EXPECT_EQ(TrimRight(Group(13).Description), "Group one");
}

}  // namespace
}  // namespace crv
