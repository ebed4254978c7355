#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "confeditor/areaform.h"
#include "confeditor/areaglobal.h"
#include "confeditor/arealist.h"
#include "confeditor/editor_testfixture.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "platform/memory.h"
#include "ui/picklist.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using fixtures::SomeScreenHolds;

class AreaEditor : public testutil::EditorScreenTest {
 protected:
  void SetUp() override {
    EditorScreenTest::SetUp();
    TextToFtnAddress("2:200/300", SysCfg.Aka[0]);
    TextToFtnAddress("2:200/301", SysCfg.Aka[1]);
    SysCfg.DefaultDays = 10;
    SysCfg.DefaultNumber = 250;
    SysCfg.DefaultNewPath = dir();
  }
  AreaRecord Area(uint16_t nr) {
    AreaRecord a;
    EXPECT_TRUE(ReadAreaRecord(nr, a));
    return a;
  }
  void Touch(const std::string& path) { std::ofstream(path) << "x"; }
};

// ---- The area form ------------------------------------------------------------------------------

struct FormCase {
  const char* name;
  std::vector<std::string> keys;  // typed into the new area's form, from field 1
  bool saved;
  std::function<void(const AreaRecord&)> check;
  const char* message;  // an error box on the way (closed with Esc), or nullptr
};

class AreaForm : public AreaEditor, public ::testing::WithParamInterface<FormCase> {};

TEST_P(AreaForm, NewAreaAsTyped) {
  const FormCase& c = GetParam();
  GroupSet groups;
  AddToGroupSet(groups, 1);
  Type(c.keys);
  const uint16_t before = GetAreaCount();
  EXPECT_EQ(CreateArea(groups), c.saved);
  ExpectKeysUsedUp();
  ASSERT_EQ(GetAreaCount(), before + 1);
  const AreaRecord a = Area(GetAreaCount());
  EXPECT_EQ(a.Deleted, c.saved ? 0 : 1);
  c.check(a);
  if (c.message != nullptr) {
    EXPECT_TRUE(SomeScreenHolds(c.message)) << c.message;
  }
}

const std::string kSave = kEnter;  // "Yes" of "Save changes?" is the first item
const std::vector<std::string> Down(int n) { return std::vector<std::string>(static_cast<size_t>(n), kDown); }
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AreaForm,
    ::testing::Values(
        FormCase{"ftn_name_fills_rfc_and_comment",
                 {"My.Echo", kEnter, kEsc, kSave},
                 true,
                 [](const AreaRecord& a) {
                   EXPECT_EQ(a.AreaName_F, "MY.ECHO");
                   EXPECT_EQ(a.AreaName_U, "my.echo");
                   EXPECT_EQ(a.Comment, "my.echo");
                   EXPECT_EQ(a.Keep_Days, 10);
                   EXPECT_EQ(a.Max_Msg, 250);
                   EXPECT_EQ(a.DupeWeeks, 2);
                   EXPECT_EQ(a.AllowPassive, 1);
                   EXPECT_EQ(a.OriginKind, 1);
                 },
                 nullptr},
        FormCase{"rfc_name_fills_ftn", {kDown, "Alt.Test", kEnter, kEsc, kSave}, true,
                 [](const AreaRecord& a) {
                   EXPECT_EQ(a.AreaName_F, "ALT.TEST");
                   EXPECT_EQ(a.AreaName_U, "alt.test");
                 },
                 nullptr},
        FormCase{"dupe_history_300_is_255", Join({{"D.ONE", kEnter}, Down(14), {"300", kEnter, kEsc, kSave}}), true,
                 [](const AreaRecord& a) { EXPECT_EQ(a.DupeWeeks, 255); }, nullptr},
        FormCase{"dupe_history_letters_are_2", Join({{"D.TWO", kEnter}, Down(14), {"ab", kEnter, kEsc, kSave}}), true,
                 [](const AreaRecord& a) { EXPECT_EQ(a.DupeWeeks, 2); }, nullptr},
        FormCase{"answer_no_leaves_a_deleted_record", {"GONE", kEnter, kEsc, kDown, kEnter}, false,
                 [](const AreaRecord& a) {
                   EXPECT_EQ(a.AreaName_F, "GONE");
                   EXPECT_EQ(a.FirstSubscr, NILRecordNr);
                 },
                 nullptr},
        FormCase{"empty_message_age_is_default_days", Join({{"D.AGE", kEnter}, Down(15), {kEnter}, Down(2),
                                                              {kCtrlY, kEnter, kEsc, kSave}}),
                 true, [](const AreaRecord& a) { EXPECT_EQ(a.Keep_Days, 10); }, nullptr},
        FormCase{"email_area_with_msg_base_is_refused",
                 Join({{"MAIL.MSG", kEnter, kDown, kDown, kDown, kEnter, kEnter, kEnter}, Down(3),
                       {kEnter, kEsc, kSave, kEsc, kEsc, kDown, kEnter}}),
                 false, [](const AreaRecord& a) { EXPECT_EQ(a.AreaType, AreaEmail); },
                 "*.MSG not possible with E-Mail area!"},
        FormCase{"no_name_cannot_be_saved", {kEsc, kSave, kEsc, kEsc, kDown, kEnter}, false,
                 [](const AreaRecord&) {}, "No Area Name defined!"}),
    [](const ::testing::TestParamInfo<FormCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace crv
