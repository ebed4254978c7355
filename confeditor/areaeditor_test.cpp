/*
 * Runs the area form, the area list and their global changes against a scratch installation by
 * queueing keystrokes, then checks the stored records, the base files, the statistics lines and
 * the recorded screens. Keys have to be queued before the editor call, because the call reads them
 * and returns when the form or list is left; leftover keys show that a dialog went another way
 * than expected. Results are read back from the databases rather than from the editor's memory,
 * and some through Python readers. SysCfg, ColorMode, CurrentArea, the range set and the free
 * memory override are shared by the whole process, so a test that changes one has to put it back
 * or set it anew.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
#include "platform/console.h"
#include "platform/memory.h"
#include "tests/run_python.h"
#include "ui/picklist.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using fixtures::SomeScreenHolds;
using testutil::EchoArea;
using testutil::FailingFileWrites;

// Fixture for the editor tests: a fresh installation with two AKAs and known defaults. Aka[0] is
// AKA number 1 in the records and Aka[1] is number 2, so the set checks below count from 1.
class AreaEditor : public testutil::EditorScreenTest {
 protected:
  // The base SetUp comes first because it prepares the installation and dir(), which
  // DefaultNewPath uses. The defaults 10 and 250 are the values the form cases expect back in a
  // new area's Keep_Days and Max_Msg.
  void SetUp() override {
    EditorScreenTest::SetUp();
    SetDatabaseProgram(DbProgram::Editor);
    TextToFtnAddress("2:200/300", SysCfg.Aka[0]);
    TextToFtnAddress("2:200/301", SysCfg.Aka[1]);
    SysCfg.DefaultDays = 10;
    SysCfg.DefaultNumber = 250;
    SysCfg.DefaultNewPath = dir();
  }
  // The database program and the memory override outlive the test object, so they are reset here
  // even when a test stopped at a failed ASSERT; otherwise the next test would start with them.
  void TearDown() override {
    SetDatabaseProgram(DbProgram::Gateway);
    platform::SetFreeMemoryOverride(-1);
    EditorScreenTest::TearDown();
  }
  // Reads the record again from the database. A failed read is reported but does not stop the
  // test, so the caller then compares a default record and reports further mismatches.
  AreaRecord Area(uint16_t nr) {
    AreaRecord a;
    EXPECT_TRUE(ReadAreaRecord(nr, a));
    return a;
  }
  // Leaves a file of one byte, enough for the exists checks. The folder must be there already,
  // since a stream creates no directories and nothing here reports a failed open.
  void Touch(const std::string& path) { std::ofstream(path) << "x"; }
  // A help for debugging: with DUMP_SCREENS set in the environment, to whatever value, the
  // recorded screens go to stderr, which shows where a key sequence went astray.
  static void DumpScreens() {
    if (std::getenv("DUMP_SCREENS") == nullptr) return;
    for (const std::string& s : RecordedScreens()) std::fprintf(stderr, "%s\n-----\n", s.c_str());
  }
};

// ---- The area form ------------------------------------------------------------------------------

struct FormCase {
  const char* name;
  std::vector<std::string> keys;  // typed into the new area's form, from field 1
  // The result expected from CreateArea. With false the test still expects one more record, but
  // marked deleted.
  bool saved;
  // Gets the last record of the area base, for unsaved areas too, so a case can look at what a
  // refused or abandoned form left behind.
  std::function<void(const AreaRecord&)> check;
  const char* message;  // an error box on the way (closed with Esc), or nullptr
};

class AreaForm : public AreaEditor, public ::testing::WithParamInterface<FormCase> {};

TEST_P(AreaForm, NewAreaAsTyped) {
  const FormCase& c = GetParam();
  GroupSet groups;
  AddToGroupSet(groups, 1);
  Type(c.keys);
  // Taken before the form opens, because the count must grow by exactly one whether the area is
  // saved or not.
  const uint16_t before = GetAreaCount();
  EXPECT_EQ(CreateArea(groups), c.saved);
  ExpectKeysUsedUp();
  // Has to stop the test on failure: the next line takes the last record for the new one, which is
  // right only if one was added.
  ASSERT_EQ(GetAreaCount(), before + 1);
  const AreaRecord a = Area(GetAreaCount());
  EXPECT_EQ(a.Deleted, c.saved ? 0 : 1);
  c.check(a);
  if (c.message != nullptr) {
    EXPECT_TRUE(SomeScreenHolds(c.message)) << c.message;
  }
}

const std::string kSave = kEnter;  // "Yes" of "Save changes?" is the first item
// Builds n presses of the down key, to walk from one form field to another. n must not be
// negative, as the cast to size_t would turn it into a huge length.
const std::vector<std::string> Down(int n) { return std::vector<std::string>(static_cast<size_t>(n), kDown); }
// Concatenates key lists in the order given, so that fixed keys and Down(n) can be mixed in one
// case.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A case types into the form, leaves it with Esc and answers "Save changes?": Enter takes Yes,
// Down and Enter take No. Where saving is refused, one more Esc closes the error box, another
// leaves the form again, and No ends it. Down(14) leads from the second field to the dupe history,
// where 300 is stored as 255 and not as 44, its low byte.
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
                   // These two come from SysCfg.DefaultDays and DefaultNumber as set in SetUp, not
                   // from anything typed.
                   EXPECT_EQ(a.Keep_Days, 10);
                   EXPECT_EQ(a.Max_Msg, 250);
                   EXPECT_EQ(a.DupeWeeks, 2);
                   EXPECT_EQ(a.AllowPassive, 1);
                   EXPECT_EQ(a.OriginKind, 1);
                 },
                 nullptr},
        FormCase{"rfc_name_fills_ftn", {kDown, "Alt.Test", kEnter, kEsc, kSave}, true,
                 [](const AreaRecord& a) {
                   // The names fill each other in both directions: "Alt.Test" typed as the RFC
                   // name is stored in lower case and copied in upper case to the empty FTN name.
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
                   // Answering No does not take the record away again: the typed name stays in it,
                   // the test body checks its deleted mark, and its subscription chain must be
                   // empty.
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


// ---- Editing --------------------------------------------------------------------------------------

TEST_F(AreaEditor, NetAreaWithoutGroupGoesToZ3AndEchoAreaWithoutGroupCannotBeSaved) {
  // A netmail area without a group is repaired on leaving the form, while an echo area in the same
  // state is refused until the user picks a group.
  AreaRecord net = EchoArea("NET.AREA", dir() + "net", "");
  net.AreaType = AreaNetmail;
  ClearGroupSet(net.Groups);
  const uint16_t n = inst_->AddArea(net);
  Type({kEsc, kEsc, kEsc});  // form left; the Z3 message closed; the form left again
  // EditArea returns true here, where leaving the form changed the area's groups; for the AKA
  // change in the next test it returns false.
  EXPECT_TRUE(EditArea(n));
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Area has been put in group Z3"));
  // Group number 128 is the one the screen calls Z3.
  EXPECT_TRUE(IsInGroupSet(Area(n).Groups, 128));

  AreaRecord echo = EchoArea("ECHO.NOGROUP", dir() + "echo", "");
  ClearGroupSet(echo.Groups);
  const uint16_t e = inst_->AddArea(echo);
  // Leaving refuses; the groups field (cursor starts on Subscribers) gets group 2 from the picker.
  Type({kEsc, kEsc, kUp, kEnter, kIns, kDown, kEnter, kEsc, kEsc});
  EXPECT_TRUE(EditArea(e));
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Area is in NO groups!"));
  EXPECT_TRUE(IsInGroupSet(Area(e).Groups, 2));
  EXPECT_EQ(Area(e).Deleted, 0);
}

TEST_F(AreaEditor, OriginAkaResetsSeenByWithTheNote) {
  AreaRecord a = EchoArea("ECHO.AKA", dir() + "aka", "");
  // EchoArea already puts AKA 1 in the set. With both in it, the final check on AKA 2 alone proves
  // that the reset removed AKA 1 and did not just add the new origin.
  AddToAkaSet(a.SeenByAkas, 2);
  const uint16_t n = inst_->AddArea(a);
  // From Subscribers down to "Origin AKA", the second AKA picked, the note closed, the form left.
  Type(Join({Down(6), {kEnter, kDown, kEnter, kEsc, kEsc}}));
  EXPECT_FALSE(EditArea(n));
  DumpScreens();
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Note: SEEN-BY AKAs have been reset to 2:200/301 only!"));
  const AreaRecord b = Area(n);
  EXPECT_EQ(b.OriginAka, 2);
  EXPECT_TRUE(AkaSetOnly(b.SeenByAkas, 2));
}

TEST_F(AreaEditor, SquishLimitsFromTheFormStandInTheBaseHeader) {
  AreaRecord a = EchoArea("SQ.LIMITS", dir() + "sqlimits", "");
  a.MsgBaseType = BaseSquish;
  const uint16_t n = inst_->AddArea(a);
  // From Subscribers down to "Message age", then "Message limit"; the form left.
  Type(Join({Down(12), {kCtrlY, "30", kEnter, kDown, kCtrlY, "100", kEnter, kEsc}}));
  EditArea(n);
  ExpectKeysUsedUp();
  // The limits have to arrive in two places: in the area record, checked here, and in the header
  // of the Squish base, checked below.
  EXPECT_EQ(Area(n).Keep_Days, 30);
  EXPECT_EQ(Area(n).Max_Msg, 100);
  std::string out;
  // A Python reader parses the base, so the check does not lean on the C++ code that wrote it. Its
  // output is added to the failure text, and a failed run stops the test before that output is
  // searched.
  ASSERT_EQ(RunPythonReader("read_squish.py", {dir() + "sqlimits"}, out), 0) << out;
  EXPECT_NE(out.find("\"max_msg\": 100"), std::string::npos) << out;   // offset 124
  EXPECT_NE(out.find("\"keep_days\": 30"), std::string::npos) << out;  // offset 128
}

TEST_F(AreaEditor, AreaTypeDecidesTheEnabledFields) {
  struct Case {
    // Whether fields 5 to 10 and 13 to 15 are enabled, and whether 11 and 12 are. Netmail and
    // e-mail areas keep just the second pair, local areas neither.
    uint8_t type;
    bool echoFields, originFields;
  } cases[] = {{AreaEcho, true, true}, {AreaNetmail, false, true}, {AreaLocal, false, false}, {AreaEmail, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The form works on the global CurrentArea, so the record is reset and given its type before
    // BuildAreaForm; otherwise the type of the previous round would still stand there.
    InitAreaRecord(CurrentArea);
    CurrentArea.AreaType = c.type;
    FormWindow form;
    BuildAreaForm(form);
    AreaTypeChanged(form);
    // The field number is added to the failure text, as the loop would otherwise not tell which
    // field was in the wrong state.
    for (int f : {5, 6, 7, 8, 9, 10, 13, 14, 15}) EXPECT_EQ(form.Field(f).Disabled(), !c.echoFields) << f;
    for (int f : {11, 12}) EXPECT_EQ(form.Field(f).Disabled(), !c.originFields) << f;
    form.Close();
  }
}

// Needs no installation, since the conversion depends on its arguments alone. "-5" counts as bad
// text and gives the default 10, while "0" is a valid limit and stays 0. 40000 does not fit in 16
// signed bits and becomes 32767, where a plain cast would give -25536.
TEST(AreaLimits, NumbersClampAndBadTextsTakeTheDefault) {
  struct Case {
    const char* text;
    int16_t value;
  } cases[] = {{"   ", 10}, {"abc", 10}, {"-5", 10}, {"0", 0}, {"365  ", 365}, {"32767", 32767}, {"40000", 32767},
               {"99999", 32767}};
  for (const Case& c : cases) EXPECT_EQ(AreaLimitFromText(c.text, 10), c.value) << c.text;
}

// ---- Deleting -------------------------------------------------------------------------------------

size_t StatLines(const std::string& dir, const std::string& code) {
  // Counts the lines of the statistics file that hold the code between two spaces, so "-AD" is not
  // found inside a longer word. A file that does not exist gives 0, because the first getline
  // fails; the test of failed writes relies on that.
  std::ifstream in(dir + "crvlink.stx");
  std::string line;
  size_t n = 0;
  while (std::getline(in, line))
    if (line.find(" " + code + " ") != std::string::npos) ++n;
  return n;
}

TEST_F(AreaEditor, DeletingWithBaseFilesRemovesThemAndTheSubscriptions) {
  const std::string msgDir = dir() + "msgarea/";
  fs::create_directories(msgDir);
  // The names mix upper and lower case, as do the Squish files below, so the deletion must find
  // base files whatever their case. LASTREAD and msgindex.cl belong to the base too and must not
  // keep the folder alive.
  for (const char* f : {"1.msg", "2.MSG", "LASTREAD", "msgindex.cl"}) Touch(msgDir + f);
  AreaRecord m = EchoArea("MSG.AREA", msgDir, "");
  m.MsgBaseType = BaseMsg;
  const uint16_t msg = inst_->AddArea(m);
  AreaRecord s = EchoArea("SQ.AREA", dir() + "sqarea", "");
  s.MsgBaseType = BaseSquish;
  const uint16_t sq = inst_->AddArea(s);
  for (const char* ext : {".sqd", ".SQB", ".sqm", ".sqi"}) Touch(dir() + "sqarea" + ext);
  // An area added by name alone gets a JAM base under its name in lower case, hence the jam.area
  // files on the next line.
  const uint16_t jam = inst_->AddArea("JAM.AREA");
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) Touch(dir() + "jam.area" + ext);
  const uint16_t link = inst_->AddFtnUser("2:200/400");
  // One link subscribes to the three areas, so each deletion has to take the area out of the
  // middle of something: the area's own chain and the link's.
  for (uint16_t a : {msg, sq, jam}) inst_->Subscribe(a, link);

  // DeleteArea is called directly here, so the test opens the statistics itself; the tests that go
  // through RunAreaList count their lines without this. They are closed before StatLines reads the
  // file.
  Stats_Open();
  // The second argument asks for the message base files to be removed as well.
  for (uint16_t a : {msg, sq, jam}) EXPECT_TRUE(DeleteArea(a, true, false));
  Stats_Close();
  EXPECT_FALSE(fs::exists(msgDir));
  for (const char* ext : {".sqd", ".SQB", ".sqm", ".sqi"}) EXPECT_FALSE(fs::exists(dir() + "sqarea" + ext)) << ext;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) EXPECT_FALSE(fs::exists(dir() + "jam.area" + ext)) << ext;
  for (uint16_t a : {msg, sq, jam}) {
    // A deleted area keeps its record, which is only marked, so the numbers of the areas after it
    // do not shift. Its subscription chain must be empty, or it would still lead to users.
    EXPECT_EQ(Area(a).Deleted, 1);
    EXPECT_EQ(Area(a).FirstSubscr, NILRecordNr);
  }
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(link, u));
  EXPECT_EQ(CountUserAreas(u.FirstSubscr), 0);
  EXPECT_EQ(StatLines(dir(), "-AD"), 3u);
}

TEST_F(AreaEditor, BaseFilesOfAnotherAreaOrTheSystemDirectoryStay) {
  const uint16_t a = inst_->AddArea("SHARED.ONE");
  AreaRecord twin = Area(a);
  // Only the names are changed: the message base path stays that of SHARED.ONE, so two areas now
  // share one base.
  twin.AreaName_F = "SHARED.TWO";
  twin.AreaName_U = "shared.two";
  inst_->AddArea(twin);
  Touch(dir() + "shared.one.jdt");
  // This *.MSG area lies in the installation's own directory, where removing the base folder would
  // take the databases along.
  AreaRecord sys = EchoArea("SYS.MSG", dir(), "");
  sys.MsgBaseType = BaseMsg;
  const uint16_t s = inst_->AddArea(sys);
  Touch(dir() + "keep.msg");
  // Queued ahead of both deletions, to close the boxes that tell that the files were kept.
  Type({kEsc, kEsc});
  EXPECT_TRUE(DeleteArea(a, true, false));
  EXPECT_TRUE(DeleteArea(s, true, false));
  ExpectKeysUsedUp();
  EXPECT_TRUE(fs::exists(dir() + "shared.one.jdt"));
  EXPECT_TRUE(fs::exists(dir() + "keep.msg"));
  EXPECT_TRUE(SomeScreenHolds("Message base files of SHARED.ONE kept: area SHARED.TWO uses it"));
  // Keeping the files does not stop the deletion: both calls return true and both records are
  // marked.
  EXPECT_EQ(Area(a).Deleted, 1);
  EXPECT_EQ(Area(s).Deleted, 1);
}

// ---- Rapid delete ---------------------------------------------------------------------------------

TEST(AreaRangeSet, RangesGrowMergeAndFill) {
  ResetRangeSet();
  // The order matters: 5 and 7 open a range each, then 6 extends the first to {5,6}. That range
  // now touches {7,7}, but the two are not joined at once, which the next check pins down.
  for (uint16_t n : {5, 7, 6}) EXPECT_TRUE(AddToRangeSet(n));
  using R = std::vector<std::pair<uint16_t, uint16_t>>;
  EXPECT_EQ(RangeSetRanges(), (R{{5, 6}, {7, 7}}));
  for (uint16_t n : {5, 6, 7}) EXPECT_TRUE(IsInRangeSet(n));
  EXPECT_FALSE(IsInRangeSet(4));
  EXPECT_FALSE(IsInRangeSet(8));
  // Fifty new ranges later a merge pass joins the neighbours.
  for (uint16_t n = 0; n < 49; ++n) EXPECT_TRUE(AddToRangeSet(static_cast<uint16_t>(100 + 2 * n)));
  // The added numbers 100, 102, up to 196 never touch each other, so each opened a range of its
  // own until the merge pass ran. It joined {5,6} and {7,7} into {5,7}.
  EXPECT_EQ(RangeSetRanges().front(), (std::pair<uint16_t, uint16_t>{5, 7}));

  ResetRangeSet();
  int accepted = 0;
  // With a step of 3 no two numbers are neighbours, so merging cannot free a place. Once the table
  // holds kMaxAreaRanges ranges, further numbers are refused with false, and the caller has to
  // deal with them in another way.
  for (int n = 0; n < 1300; ++n)
    if (AddToRangeSet(static_cast<uint16_t>(1 + 3 * n))) ++accepted;
  EXPECT_EQ(accepted, kMaxAreaRanges);
  RapidDelete_Done();
}

// Twenty areas named AREA.001 to AREA.020 and one KEEP.ME, with a single link subscribed to all
// 21. In the fresh database the areas get the record numbers 1 to 20 and 21, which the loops below
// rely on.
class RapidDelete : public AreaEditor {
 protected:
  void SetUp() override {
    AreaEditor::SetUp();
    link_ = inst_->AddFtnUser("2:200/400");
    for (int i = 1; i <= 20; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "AREA.%03d", i);
      const uint16_t a = inst_->AddArea(name);
      inst_->Subscribe(a, link_);
    }
    keep_ = inst_->AddArea("KEEP.ME");
    inst_->Subscribe(keep_, link_);
  }
  void DeleteTaggedThroughTheList() {
    GroupSet groups;
    AddToGroupSet(groups, 1);
    // Tag by "AREA.", Del, Yes, no base files, then leave the list.
    TypeInStages({{kF6, "AREA.", kEnter, kDel, kEnter, kDown, kEnter}, {kEsc}});
    RunAreaList(groups);
    DumpScreens();
    ExpectKeysUsedUp();
  }
  // The end state that both deletion methods must reach: records 1 to 20 marked, KEEP.ME untouched
  // and the link's one remaining subscription, and one "-AD" line for each deleted area.
  void ExpectTwentyDeleted() {
    for (uint16_t n = 1; n <= 20; ++n) EXPECT_EQ(Area(n).Deleted, 1) << n;
    EXPECT_EQ(Area(keep_).Deleted, 0);
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(link_, u));
    EXPECT_EQ(CountUserAreas(u.FirstSubscr), 1);
    EXPECT_TRUE(IsAreaInUserSubscr(u.FirstSubscr, keep_));
    EXPECT_EQ(StatLines(dir(), "-AD"), 20u);
  }
  uint16_t link_ = 0, keep_ = 0;
};

TEST_F(RapidDelete, TwentyTaggedAreasGoThroughTheRapidDelete) {
  DeleteTaggedThroughTheList();
  // Tells the two methods apart, as the end state is the same: the total is 20 after the rapid
  // method and 0 when the areas went one by one.
  EXPECT_EQ(LastRapidDeleteTotal(), 20u);
  ExpectTwentyDeleted();
}

// The window's two steps as the user sees them while each runs: a record that cannot be written
// (a subscription in the first step, an area in the second) holds the screen with its box.
TEST_F(RapidDelete, TheWindowMarksTheRunningStepThenTicksIt) {
  // What the progress window shows at column 12 of rows 13 and 14, the marks of its two steps and
  // their attributes, captured while an error box holds the screen.
  struct Step {
    char mark13, mark14;
    uint8_t attr13, attr14;
  };
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "monochrome");
    ColorMode = colour;
    // Both values have the blink bit 0x80 set, over 0x1F in colour and 0x07 in monochrome.
    const uint8_t blinking = colour ? 0x9F : 0x87;
    std::vector<Step> steps;  // at the first box of each file
    // Writes fail for as long as this object exists. The pointer lets the watcher start and end
    // the failure in the middle of RunAreaList.
    std::unique_ptr<FailingFileWrites> disk;
    // Runs when the editor waits for a key. It has to be a named std::function captured by
    // reference, because it registers itself again at its end: a hook set with OnFirstRead serves
    // one read.
    std::function<void()> watch = [&] {
      const std::string screen = platform::ScreenText();
      const bool subscr = screen.find("Unable to write SUBSCRIP.TDB") != std::string::npos;
      const bool area = screen.find("Unable to write area record") != std::string::npos;
      if (screen.find("Delete Message Base files as well?") != std::string::npos) {
        // The failure starts no earlier than the last question before the deletion, so that
        // opening the list and tagging still work normally.
        if (!disk) disk = std::make_unique<FailingFileWrites>();
      } else if (subscr || area) {
        // Keeps the first box of each file only: a subscription box counts while nothing is
        // stored, an area box when exactly one step is. Repeated boxes are closed without being
        // recorded.
        if (steps.size() == (subscr ? 0u : 1u)) {
          const std::string t13 = platform::ScreenRowText(13), t14 = platform::ScreenRowText(14);
          const std::string a13 = platform::ScreenRowAttrs(13), a14 = platform::ScreenRowAttrs(14);
          steps.push_back({t13[12], t14[12], static_cast<uint8_t>(a13[12]), static_cast<uint8_t>(a14[12])});
        }
        // Ends the failure at the first area box, so that just the write of record 1 is lost and
        // records 2 to 20 are marked as deleted.
        if (area) disk.reset();
        // Closes the box. The key is typed here and not queued with the others, since the number
        // of boxes is not fixed by the test.
        platform::TypeKeys(kEsc);
      }
      OnFirstRead(watch);
    };
    StartRecordingScreens();
    OnFirstRead(watch);
    // Tagged, Del, Yes, no base files; the list left.
    TypeInStages({{kF6, "AREA.", kEnter, kDel, kEnter, kDown, kEnter}, {kEsc}});
    GroupSet groups;
    AddToGroupSet(groups, 1);
    RunAreaList(groups);
    // Takes the watcher out, as it refers to variables of this round that are gone when the next
    // one starts.
    OnFirstRead(std::function<void()>());
    // Makes writes work again even if no area box came, so that the records can be restored below.
    disk.reset();
    DumpScreens();
    ExpectKeysUsedUp();
    // Must stop the test on failure, because the checks below index both entries.
    ASSERT_EQ(steps.size(), 2u);
    // 0xFE marks the step that is running and blinks. A finished step shows 0xFB in the steady
    // attribute of palette entry 6, and a step not yet begun a blank.
    EXPECT_EQ(steps[0].mark13, '\xFE');
    EXPECT_EQ(steps[0].attr13, blinking);
    EXPECT_EQ(steps[0].mark14, ' ');
    EXPECT_EQ(steps[1].mark13, '\xFB');
    EXPECT_EQ(steps[1].attr13, PaletteAttribute(6));
    EXPECT_EQ(steps[1].mark14, '\xFE');
    EXPECT_EQ(steps[1].attr14, blinking);
    // The total counts the areas handed to the rapid method, so it stays 20 although one record
    // could not be written.
    EXPECT_EQ(LastRapidDeleteTotal(), 20u);
    EXPECT_EQ(Area(1).Deleted, 0);  // its write failed: listed again
    const std::string& list = RecordedScreens().back();
    EXPECT_NE(list.find("AREA.001"), std::string::npos) << list;
    EXPECT_EQ(list.find("AREA.002"), std::string::npos) << list;
    for (uint16_t n = 2; n <= 20; ++n) EXPECT_EQ(Area(n).Deleted, 1) << n;
    for (uint16_t n = 2; n <= 20; ++n) {
      AreaRecord back = Area(n);
      back.Deleted = 0;
      ASSERT_TRUE(WriteAreaRecord(n, back));  // listed again for the next round
    }
  }
  // ColorMode is global and the last round left it in monochrome.
  ColorMode = true;
}

TEST_F(RapidDelete, LowMemoryDeletesOneByOne) {
  // Little memory once the list is up.
  OnFirstRead([] { platform::SetFreeMemoryOverride(1000); });
  GroupSet groups;
  AddToGroupSet(groups, 1);
  // One stage more than in the other deletions: the first lone Esc closes the message about the
  // memory, the second leaves the list.
  TypeInStages({{kF6, "AREA.", kEnter, kDel, kEnter, kDown, kEnter}, {kEsc}, {kEsc}});
  RunAreaList(groups);
  platform::SetFreeMemoryOverride(-1);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Not enough memory for optimized deletion method"));
  EXPECT_TRUE(SomeScreenHolds("Old and slow deletion method will be used instead"));
  // Zero shows that the rapid method was not used, yet the areas must end up deleted just the
  // same.
  EXPECT_EQ(LastRapidDeleteTotal(), 0u);
  ExpectTwentyDeleted();
}

TEST_F(AreaEditor, FarApartTaggedAreasFillTheTableAndTheRestGoOneByOne) {
  // 1300 areas tagged, every other record, so that no two are neighbours.
  for (int i = 0; i < 2600; ++i) {
    // The numbers run from 100000 to 102599, so the names have equal length and all begin with
    // "A1", which is the tag mask below.
    AreaRecord a = EchoArea("A" + std::to_string(100000 + i), "", "");
    // Pass-through areas have no base files, so none have to be looked for in 1300 deletions.
    a.MsgBaseType = BasePassThrough;
    if (i % 2 == 1) ClearGroupSet(a.Groups), AddToGroupSet(a.Groups, 2);
    inst_->AddArea(a);
  }
  GroupSet groups;
  AddToGroupSet(groups, 1);
  TypeInStages({{kF6, "A1", kEnter, kDel, kEnter, kDown, kEnter}, {kEsc}});
  RunAreaList(groups);
  ExpectKeysUsedUp();
  // Each tagged record needs a range of its own, so the table is full after 1200 areas. The other
  // 100 are deleted one by one, and the checks below find 1300 records and 1300 statistics lines
  // in total.
  EXPECT_EQ(LastRapidDeleteTotal(), 1200u);
  int deleted = 0;
  for (uint16_t n = 1; n <= 2600; ++n) deleted += Area(n).Deleted;
  EXPECT_EQ(deleted, 1300);
  EXPECT_EQ(StatLines(dir(), "-AD"), 1300u);
}


// ---- Global changes -------------------------------------------------------------------------------

// Three areas: TAG.ONE and TAG.TWO are tagged (F6 "TAG"), OTHER is not; OTHER is the last record,
// so that it is the area the list read last.
class GlobalChanges : public AreaEditor {
 protected:
  void SetUp() override {
    AreaEditor::SetUp();
    // The two character set items of the menu pick from this table, so it must lie in the
    // installation before the list runs.
    fs::copy_file(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb", dir() + "charsets.tdb");
    AreaRecord one = EchoArea("TAG.ONE", dir() + "one", "");
    one.MsgBaseType = BaseSquish;
    // Gives TAG.ONE the AKAs 1 and 2 while TAG.TWO has only 1, so that a set taken over from the
    // first tagged area can be seen in TAG.TWO.
    AddToAkaSet(one.SeenByAkas, 2);
    one_ = inst_->AddArea(one);
    AreaRecord two = EchoArea("TAG.TWO", dir() + "two", "");
    two_ = inst_->AddArea(two);
    AreaRecord m = EchoArea("OTHER", dir() + "other/", "");
    m.MsgBaseType = BaseMsg;
    other_ = inst_->AddArea(m);
  }
  // Tags the TAG areas, opens the menu with F2 and chooses its item, counted from 1: item 10 takes
  // nine presses of Down. The given keys then answer the dialogs, and a last stage leaves the
  // list.
  void RunChange(int item, const std::vector<std::string>& keys) {
    std::vector<std::string> all = {kF6, "TAG", kEnter, kF2};
    for (int i = 1; i < item; ++i) all.push_back(kDown);
    all.push_back(kEnter);
    all.insert(all.end(), keys.begin(), keys.end());
    TypeInStages({all, {kEsc}});
    GroupSet groups;
    AddToGroupSet(groups, 1);
    RunAreaList(groups);
    DumpScreens();
    ExpectKeysUsedUp();
  }
  uint16_t one_ = 0, two_ = 0, other_ = 0;
};

struct GlobalCase {
  const char* name;
  int item;
  std::vector<std::string> keys;
  std::function<void(const AreaRecord& tagged, const AreaRecord& other)> check;  // TAG.TWO and OTHER
};

class GlobalChangeTable : public GlobalChanges, public ::testing::WithParamInterface<GlobalCase> {};

TEST_P(GlobalChangeTable, ChangesTheTaggedAreasOnly) {
  const GlobalCase& c = GetParam();
  // OTHER is the area the list read last, so a change that leaked through a shared current record
  // would land there.
  const AreaRecord before = Area(other_);
  RunChange(c.item, c.keys);
  c.check(Area(two_), Area(other_));
  const AreaRecord after = Area(other_);
  // The encoded form of the record, 648 bytes, covers the stored fields in one comparison.
  uint8_t a[648], b[648];
  EncodeAreaRecord(before, a);
  EncodeAreaRecord(after, b);
  // The strings are built with an explicit length, because the encoded bytes may contain zeros at
  // which a C string would end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 648), std::string(reinterpret_cast<char*>(b), 648));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobalChangeTable,
    ::testing::Values(
        GlobalCase{"area_type_local", 1, {kDown, kDown, kEnter},
                   [](const AreaRecord& t, const AreaRecord&) { EXPECT_EQ(t.AreaType, AreaLocal); }},
        GlobalCase{"origin_aka_with_swap", 2, {kDown, kEnter, kEnter},
                   [](const AreaRecord& t, const AreaRecord&) {
                     EXPECT_EQ(t.OriginAka, 2);
                     // With the swap accepted, the old origin AKA 1 leaves the SEEN-BY set and 2
                     // takes its place.
                     EXPECT_TRUE(AkaSetOnly(t.SeenByAkas, 2));
                   }},
        GlobalCase{"origin_aka_without_swap", 2, {kDown, kEnter, kDown, kEnter},
                   [](const AreaRecord& t, const AreaRecord&) {
                     EXPECT_EQ(t.OriginAka, 2);
                     // With the swap declined, AKA 1 stays in the set and the new origin 2 is
                     // added to it.
                     EXPECT_TRUE(IsInAkaSet(t.SeenByAkas, 1));
                     EXPECT_TRUE(IsInAkaSet(t.SeenByAkas, 2));
                   }},
        GlobalCase{"seen_by_from_the_first_tagged_area", 3, {kEsc, kEnter},
                   [](const AreaRecord& t, const AreaRecord&) {
                     // The picker opens with the set of TAG.ONE, and Esc leaves it unchanged.
                     // After the Enter, TAG.TWO, which had AKA 1 alone, holds both.
                     EXPECT_TRUE(IsInAkaSet(t.SeenByAkas, 1));
                     EXPECT_TRUE(IsInAkaSet(t.SeenByAkas, 2));
                   }},
        GlobalCase{"custom_origin", 4, {"A new origin", kEnter},
                   [](const AreaRecord& t, const AreaRecord&) {
                     EXPECT_EQ(t.Origin, "A new origin");
                     EXPECT_EQ(t.OriginKind, 0);  // untouched (EchoArea leaves 0)
                   }},
        GlobalCase{"origin_line_2", 5, {kDown, kDown, kEnter},
                   [](const AreaRecord& t, const AreaRecord&) { EXPECT_EQ(t.OriginKind, 2); }},
        GlobalCase{"passive", 6, {kEnter, kEnter},
                   [](const AreaRecord& t, const AreaRecord&) {
                     // Making an area passive also turns on AllowPassive, which EchoArea had not
                     // been asked for.
                     EXPECT_EQ(t.AllowPassive, 1);
                     EXPECT_EQ(t.Passive, 1);
                   }},
        GlobalCase{"message_age", 7, {kCtrlY, "30", kEnter},
                   [](const AreaRecord& t, const AreaRecord&) { EXPECT_EQ(t.Keep_Days, 30); }},
        GlobalCase{"message_limit_clamps", 8, {kCtrlY, "40000", kEnter},
                   [](const AreaRecord& t, const AreaRecord&) { EXPECT_EQ(t.Max_Msg, 32767); }},
        GlobalCase{"base_type_squish", 9, {kDown, kDown, kEnter},
                   [](const AreaRecord& t, const AreaRecord&) { EXPECT_EQ(t.MsgBaseType, BaseSquish); }},
        GlobalCase{"dupe_weeks_clamps", 11, {"300", kEnter},
                   [](const AreaRecord& t, const AreaRecord&) { EXPECT_EQ(t.DupeWeeks, 255); }},
        GlobalCase{"ftn_charset", 12, {kEnter},
                   [](const AreaRecord& t, const AreaRecord&) { EXPECT_FALSE(t.Charset_F.empty()); }},
        GlobalCase{"rfc_charset", 13, {kEnter},
                   [](const AreaRecord& t, const AreaRecord&) { EXPECT_FALSE(t.Charset_U.empty()); }},
        GlobalCase{"decode_on", 14, {kDown, kEnter},
                   [](const AreaRecord& t, const AreaRecord&) { EXPECT_EQ(t.DecodeFiles, 1); }},
        GlobalCase{"decode_path", 15, {"/var/files/", kEnter, kEsc},
                   [](const AreaRecord& t, const AreaRecord&) {
                     EXPECT_EQ(t.FilesPath, "/var/files/");
                     // Setting the path does not switch decoding on; that is a menu item of its
                     // own.
                     EXPECT_EQ(t.DecodeFiles, 0);
                   }}),
    [](const ::testing::TestParamInfo<GlobalCase>& i) { return std::string(i.param.name); });

TEST_F(GlobalChanges, WithoutTagsTheTwoLineError) {
  TypeInStages({{kF2, kEsc}, {kEsc}});
  GroupSet groups;
  AddToGroupSet(groups, 1);
  RunAreaList(groups);
  EXPECT_TRUE(SomeScreenHolds("To use the global option, you have to tag at least one area!"));
  EXPECT_TRUE(SomeScreenHolds("(use F5, F6 and F7 for tagging)"));
}

TEST_F(GlobalChanges, InvalidEntriesChangeNothing) {
  RunChange(7, {kCtrlY, "x", kEnter, kEsc});
  EXPECT_TRUE(SomeScreenHolds("Invalid entry !"));
  // 0 is the value the fixture left, so the refused text neither changed the field nor fell back
  // to the default of 10 days, as it does in the area form.
  EXPECT_EQ(Area(two_).Keep_Days, 0);
  RunChange(11, {"x", kEnter, kEsc});
  EXPECT_TRUE(SomeScreenHolds("Invalid entry"));
  EXPECT_EQ(Area(two_).DupeWeeks, 0);
  RunChange(10, {kEsc, kEsc});
  EXPECT_TRUE(SomeScreenHolds("You cannot search and replace nothing!"));
}

TEST_F(GlobalChanges, PassiveWritesOneApLineEachAndAgeGoesIntoTheSquishHeader) {
  RunChange(6, {kEnter, kEnter});
  EXPECT_EQ(StatLines(dir(), "-AP"), 2u);
  RunChange(7, {kCtrlY, "45", kEnter});
  // The reader prints the base as JSON, and a second Python step picks two header fields from it.
  // The path stands in single quotes for the shell.
  const std::string cmd = std::string("python3 ") + CRV_SOURCE_DIR + "/tests/read_squish.py '" + dir() + "one'" +
                          " | python3 -c 'import json,sys; h=json.load(sys.stdin)[\"header\"]; "
                          "print(h[\"keep_days\"], h[\"max_msg\"])'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // The shell reports the status of the last command of the pipe. A failed reader is still noticed
  // if it printed nothing, since the JSON step cannot parse empty input.
  EXPECT_EQ(::pclose(p), 0) << out;
  // The new age of 45 days reached the header, while the message limit kept its 0.
  EXPECT_EQ(out, "45 0\n");
}

TEST_F(GlobalChanges, PassThroughErasesSquishAndJamFilesAndKeepsMsgFiles) {
  for (const char* ext : {".sqd", ".sqb", ".sqm", ".sqi"}) Touch(dir() + "one" + ext);
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) Touch(dir() + "two" + ext);
  fs::create_directories(dir() + "other");
  Touch(dir() + "other/1.msg");
  // OTHER tagged too: F6 "" tags every line.
  TypeInStages({{kF6, kEnter, kF2, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kEnter, kEnter, kEnter},
                {kEsc}});
  GroupSet groups;
  AddToGroupSet(groups, 1);
  RunAreaList(groups);
  ExpectKeysUsedUp();
  for (const char* ext : {".sqd", ".sqb", ".sqm", ".sqi"}) EXPECT_FALSE(fs::exists(dir() + "one" + ext)) << ext;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) EXPECT_FALSE(fs::exists(dir() + "two" + ext)) << ext;
  // For a *.MSG area the switch to pass-through changes the record alone; the messages stay on
  // disk.
  EXPECT_TRUE(fs::exists(dir() + "other/1.msg"));
  for (uint16_t n : {one_, two_, other_}) EXPECT_EQ(Area(n).MsgBaseType, BasePassThrough);
}

TEST_F(GlobalChanges, PathSearchAndReplaceMatchesTheStoredBeginningAsTyped) {
  AreaRecord upper = Area(one_);
  upper.MsgBasePath = dir() + "OLD/one";
  WriteAreaRecord(one_, upper);
  AreaRecord lower = Area(two_);
  lower.MsgBasePath = dir() + "old/two";
  WriteAreaRecord(two_, lower);
  // The search text differs from TAG.ONE's path in case only, so TAG.ONE must stay and TAG.TWO
  // must move.
  RunChange(10, {dir() + "old/", kEnter, kDown, dir() + "new/", kEnter, kEsc});
  EXPECT_EQ(Area(one_).MsgBasePath, dir() + "OLD/one");
  EXPECT_EQ(Area(two_).MsgBasePath, dir() + "new/two");
  // A result past 79 characters is refused and named.
  RunChange(10, {dir() + "new/", kEnter, kDown, std::string(77, 'x'), kEnter, kEsc, kEsc});
  // The replacement would have given 77 characters plus "two", 80 in all and one too many, so the
  // path from the first change is kept whole instead of being cut.
  EXPECT_EQ(Area(two_).MsgBasePath, dir() + "new/two");
  EXPECT_TRUE(SomeScreenHolds("Path longer than 79 characters, left unchanged: TAG.TWO"));
}


// ---- Subscribers from the area side --------------------------------------------------------------

std::string ReadDatabases(const std::string& dir) {
  // Runs the Python reader over the database files and returns its text. If the command cannot be
  // started the result is empty, and the searches in it then fail.
  const std::string cmd = std::string("python3 ") + CRV_SOURCE_DIR + "/tests/read_databases.py '" + dir + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  EXPECT_EQ(::pclose(p), 0);
  return out;
}

class Subscribers : public AreaEditor {
 protected:
  void SetUp() override {
    AreaEditor::SetUp();
    area_ = inst_->AddArea("SUB.AREA");
    first_ = inst_->AddFtnUser("2:200/400", "First Link");
    second_ = inst_->AddFtnUser("2:200/500", "Second Link");
  }
  uint16_t area_ = 0, first_ = 0, second_ = 0;
};

TEST_F(Subscribers, BothLinksSubscribedFromTheAreaSideOnBothChains) {
  // Subscribers (the cursor starts there): Enter, Ins, tag every line, Enter; the lists and the form left.
  Type({kEnter, kIns, kF6, kEnter, kEnter, kEsc, kEsc});
  EditArea(area_);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("2:200/400 (First Link)"));
  const AreaRecord a = Area(area_);
  EXPECT_EQ(CountAreaUsers(a.FirstSubscr), 2);
  // A subscription is kept in two chains, one from the area and one from the user, and both must
  // name the other side.
  for (uint16_t u : {first_, second_}) {
    UserRecord user;
    ASSERT_TRUE(ReadUserRecord(u, user));
    EXPECT_TRUE(IsAreaInUserSubscr(user.FirstSubscr, area_)) << u;
    EXPECT_TRUE(IsUserInAreaSubscr(a.FirstSubscr, u)) << u;
  }
  const std::string db = ReadDatabases(dir());
  EXPECT_NE(db.find("ftn=SUB.AREA"), std::string::npos) << db;
  // The area's chain holds both users, each user's chain the area.
  EXPECT_NE(db.find("entries=1,2,65535,65535,65535"), std::string::npos) << db;
  // Unused places of a chain record read 65535, so a user with this one area has 1 followed by
  // four of them.
  EXPECT_NE(db.find("entries=1,65535,65535,65535,65535"), std::string::npos) << db;

  // Del on the first line unsubscribes that user on both sides.
  Type({kEnter, kDel, kEnter, kEsc, kEsc});
  EditArea(area_);
  ExpectKeysUsedUp();
  UserRecord user;
  ASSERT_TRUE(ReadUserRecord(first_, user));
  // The removal has to happen on the user's chain too, although it was asked for from the area's
  // side.
  EXPECT_FALSE(IsAreaInUserSubscr(user.FirstSubscr, area_));
  EXPECT_EQ(CountAreaUsers(Area(area_).FirstSubscr), 1);
}

TEST_F(Subscribers, EscAndPlaceholdersChangeNothing) {
  // Esc in the second list; Del on the placeholder of the empty first list.
  Type({kEnter, kIns, kEsc, kDel, kEsc, kEsc});
  EditArea(area_);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("<no subscribed users>"));
  EXPECT_EQ(Area(area_).FirstSubscr, NILRecordNr);
  // Every user subscribed: Enter on "<all users already subscribed this area>" adds nothing.
  inst_->Subscribe(area_, first_);
  inst_->Subscribe(area_, second_);
  Type({kEnter, kIns, kEnter, kEsc, kEsc, kEsc});  // Enter on the placeholder does not end the list
  EditArea(area_);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("<all users already subscribed this area>"));
  EXPECT_EQ(CountAreaUsers(Area(area_).FirstSubscr), 2);
}

TEST_F(Subscribers, DamagedChainShowsTheUsersFoundSoFar) {
  inst_->Subscribe(area_, first_);
  AreaRecord a = Area(area_);
  SubscrRecord s;
  ASSERT_TRUE(ReadSubscrRecord(a.FirstSubscr, s));
  s.Next = 500;  // the chain goes past the end of the file
  // Written straight to the record, past the code that keeps the chains in order, to leave a chain
  // whose first record is good and whose link leads nowhere.
  ASSERT_TRUE(WriteSubscrRecord(a.FirstSubscr, s));
  Type({kEnter, kEsc, kEsc, kEsc, kEsc});
  EditArea(area_);
  EXPECT_TRUE(SomeScreenHolds("Detected database integrity error!! Run CRVUTIL DATABASE"));
  EXPECT_TRUE(SomeScreenHolds("2:200/400 (First Link)"));
}

// ---- Moving tagged areas -------------------------------------------------------------------------

TEST_F(AreaEditor, MovingTaggedAreasToAGroup) {
  const uint16_t a = inst_->AddArea("MOVE.ONE");
  const uint16_t b = inst_->AddArea("MOVE.TWO");
  const uint16_t c = inst_->AddArea("STAY");
  // The list shows groups 1 and 2. Group 3 stays outside, so that one move ends inside the
  // selection and the other outside it.
  GroupSet shown;
  AddToGroupSet(shown, 1);
  AddToGroupSet(shown, 2);
  // To group 2 (inside the selection): untagged and kept; then to group 3: gone from the list.
  TypeInStages({{kF6, "MOVE", kEnter, kEnter, kDown, kEnter}, {kEsc}});
  RunAreaList(shown);
  ExpectKeysUsedUp();
  for (uint16_t n : {a, b}) {
    GroupSet only;
    AddToGroupSet(only, 2);
    // The whole set is compared, because a move replaces the groups of the area: group 1 must be
    // gone, not merely joined by group 2.
    EXPECT_TRUE(GroupSetsEqual(Area(n).Groups, only)) << n;
  }
  TypeInStages({{kF6, "MOVE", kEnter, kEnter, kDown, kDown, kEnter}, {kEsc}});
  RunAreaList(shown);
  ExpectKeysUsedUp();
  for (uint16_t n : {a, b}) {
    GroupSet only;
    AddToGroupSet(only, 3);
    EXPECT_TRUE(GroupSetsEqual(Area(n).Groups, only)) << n;
  }
  EXPECT_TRUE(IsInGroupSet(Area(c).Groups, 1));
  // The list lines after the second move: STAY alone.
  const std::string& last = RecordedScreens().back();
  EXPECT_EQ(last.find("MOVE.ONE"), std::string::npos);
  EXPECT_NE(last.find("STAY"), std::string::npos);
}

// A record that cannot be written leaves its line as it was: still listed, still tagged.
TEST_F(AreaEditor, FailedWritesLeaveTheListLines) {
  // A case tries one change while the disk refuses writes. Since nothing may change, the cases can
  // run one after another on the same three areas.
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    // Three lines in the list and two tags are expected; the last case works on the line under the
    // cursor without tags, so it has the first number alone.
    const char* counts;  // the list's item and tag counts after it
  } cases[] = {
      {"move out of the selection", {kF6, "DO.", kEnter, kEnter, kDown, kDown, kEnter}, " (3) (2) "},
      {"tagged one by one", {kF6, "DO.", kEnter, kDel, kEnter, kDown, kEnter}, " (3) (2) "},
      {"the area under the cursor", {kDel, kEnter, kDown, kEnter}, " (3) "},
  };
  const uint16_t one = inst_->AddArea("DO.ONE");
  const uint16_t two = inst_->AddArea("DO.TWO");
  inst_->AddArea("STAY");
  const uint16_t link = inst_->AddFtnUser("2:200/400");
  inst_->Subscribe(one, link);
  GroupSet groups;
  AddToGroupSet(groups, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRecordingScreens();
    TypeInStages({c.keys, {kEsc}, {kEsc}});  // the error box, then the list
    {
      // The inner block ends the failure as soon as the list returns, before the checks below use
      // the databases.
      FailingFileWrites disk;
      RunAreaList(groups);
    }
    ExpectKeysUsedUp();
    EXPECT_TRUE(SomeScreenHolds("Unable to write area record 1 to AREABASE.TDB"));
    const std::vector<std::string>& screens = RecordedScreens();
    ASSERT_GE(screens.size(), 2u);
    // The last screen is the list after the error box was closed, so it shows what the user is
    // left with.
    const std::string& list = screens[screens.size() - 1];
    for (const char* line : {"DO.ONE", "DO.TWO", "STAY"}) EXPECT_NE(list.find(line), std::string::npos) << line << list;
    EXPECT_NE(list.find(c.counts), std::string::npos) << list;
    for (uint16_t n : {one, two}) {
      EXPECT_EQ(Area(n).Deleted, 0) << n;
      EXPECT_TRUE(IsInGroupSet(Area(n).Groups, 1)) << n;
    }
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(link, u));
    // The subscription must survive as well: unlinking it before the failed area write would leave
    // a listed area without its link.
    EXPECT_TRUE(IsAreaInUserSubscr(u.FirstSubscr, one));
    EXPECT_TRUE(IsUserInAreaSubscr(Area(one).FirstSubscr, link));
    EXPECT_EQ(StatLines(dir(), "-AD"), 0u);
  }
}

// The list was drawn for two lines; the created third one gets the cursor (Del then removes it).
TEST_F(AreaEditor, ANewAreaInAShortListIsTheOneUnderTheCursor) {
  const uint16_t a = inst_->AddArea("AAA");
  const uint16_t b = inst_->AddArea("BBB");
  GroupSet groups;
  AddToGroupSet(groups, 1);
  TypeInStages({{kIns, "ZZZ", kEnter, kEsc, kSave, kDel, kEnter, kDown, kEnter}, {kEsc}});
  RunAreaList(groups);
  ExpectKeysUsedUp();
  // Checked before record 3 is read. That the new record carries the deleted mark, and the first
  // two do not, shows which line the cursor stood on.
  ASSERT_EQ(GetAreaCount(), 3);
  EXPECT_EQ(Area(3).AreaName_F, "ZZZ");
  EXPECT_EQ(Area(3).Deleted, 1);
  EXPECT_EQ(Area(a).Deleted, 0);
  EXPECT_EQ(Area(b).Deleted, 0);
}

}  // namespace
}  // namespace crv
