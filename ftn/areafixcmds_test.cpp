// The AreaFix command lines with their answers, and what they leave in the databases.
#include "ftn/areafixcmds.h"

#include <gtest/gtest.h>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/areafix.h"
#include "tests/robotfixture.h"

namespace crv {
namespace {

// The arguments of one RescanArea call, in the order of the entry's parameters, so that a test can
// check which area was rescanned and with which limits.
struct RescanCall {
  uint16_t area, user, days, msgs;
};
// Global because the entry is a plain function pointer: the lambda that fills it can capture
// nothing, not even the fixture. SetUp empties it so that no calls carry over from the previous
// test.
std::vector<RescanCall> g_rescans;

// Gives each test one link, 2:200/1, and seven areas that differ in one respect each: plain,
// mandatory, foreign group, rules file, group Z1, deleted and netmail. The link starts out
// subscribed to MAND.ECHO alone, which the expected answers below rely on.
class AreaFixCmdsTest : public testutil::RobotTest {
 protected:
  void SetUp() override {
    RobotTest::SetUp();
    SysCfg.RescanDaysLimit = 30;
    SysCfg.RescanMessageLimit = 200;
    AreaFixState.RescanDays = 30;  // as a request starts
    AreaFixState.RescanMsgs = 200;
    g_rescans.clear();
    // Just the rescan entry is filled. The forward check stays null, so an unknown name such as
    // NOSUCH.ECHO ends in "Cannot find an area" instead of a request to an uplink.
    AreaFixForwardEntries e;
    e.RescanArea = [](uint16_t a, uint16_t u, uint16_t d, uint16_t m) { g_rescans.push_back({a, u, d, m}); };
    SetAreaFixForwardEntries(e);

    test_ = inst_.AddArea("TEST.ECHO");
    AreaRecord m = Echo("MAND.ECHO", 1);
    m.Mandatory = 1;
    mand_ = inst_.AddArea(m);
    // Group 2 is not among the link's groups, which is why connecting is refused here and why
    // %+ALL passes this area over.
    other_ = inst_.AddArea(Echo("OTHER.ECHO", 2));
    AreaRecord r = Echo("RULES.ECHO", 1);
    r.RulesFile = inst_.dir() + "rules.txt";
    rules_ = inst_.AddArea(r);
    newArea_ = inst_.AddArea(Echo("NEW.AREA", kNewAreasGroup));
    AreaRecord d = Echo("DEL.AREA", 1);
    d.Deleted = 1;
    inst_.AddArea(d);
    AreaRecord n = Echo("NET.AREA", 1);
    n.AreaType = AreaNetmail;
    inst_.AddArea(n);

    // The subscription has to exist before Load copies the user record. The copy is written back
    // below with the password, and one taken earlier would put the old start of the subscription
    // chain back into the database.
    link_ = inst_.AddFtnUser("2:200/1");
    inst_.Subscribe(mand_, link_);
    IndexAreas();
    Load();
    AreaFixState.Link.Password = "SECRET";
    WriteUserRecord(link_, AreaFixState.Link);
  }
  // The entries outlive the fixture, so they are set back to empty ones; otherwise a later test
  // would still record its rescans here.
  void TearDown() override {
    SetAreaFixForwardEntries(AreaFixForwardEntries{});
    RobotTest::TearDown();
  }

  // The two names differ in case on purpose: an expected text shows which one an answer uses, as
  // in "Deleted area new.area" against the listing line "NEW.AREA".
  AreaRecord Echo(const std::string& name, uint8_t group) {
    AreaRecord a;
    a.AreaType = AreaEcho;
    a.AreaName_F = name;
    a.AreaName_U = LoCaseStr(name);
    AddToGroupSet(a.Groups, group);
    a.MsgBaseType = BasePassThrough;
    return a;
  }
  // Takes the link afresh from the database, which drops whatever a test changed in memory alone,
  // such as Special or an added group. A failed ASSERT leaves this helper but not the test that
  // called it.
  void Load() {
    AreaFixState.LinkRecNr = link_;
    ASSERT_TRUE(ReadUserRecord(link_, AreaFixState.Link));
  }
  // A subscription is stored twice, in the area's chain of users and in the user's chain of areas.
  // Both are read from the database and must agree, so a command that updates one side alone fails
  // here whatever the caller expects.
  bool Subscribed(uint16_t area) {
    AreaRecord a;
    UserRecord u;
    EXPECT_TRUE(ReadAreaRecord(area, a));
    EXPECT_TRUE(ReadUserRecord(link_, u));
    bool areaSide = IsUserInAreaSubscr(a.FirstSubscr, link_);
    EXPECT_EQ(areaSide, IsAreaInUserSubscr(u.FirstSubscr, area)) << a.AreaName_F;
    return areaSide;
  }
  // Starts an empty message first, so the result holds the answers of these lines alone.
  // AreaFixState is not reset: rescan settings and changes to the link carry over from one Run to
  // the next within a test.
  std::string Run(const std::vector<std::string>& lines) {
    MsgsNew();
    for (const std::string& l : lines) ExecuteAreaFixCommand(l);
    return testutil::BodyLines();
  }

  uint16_t test_ = 0, mand_ = 0, other_ = 0, rules_ = 0, newArea_ = 0, link_ = 0;
};

// One request with its expected answers. The echoes of the second and later lines belong into the
// reply text, because the test builds just the first echo itself.
struct LineCase {
  std::vector<std::string> lines;
  std::string reply;  // the body after the echo of the first line
  bool special = false;
};

// Every row runs on a fresh fixture, so rows cannot influence each other and state is built up
// within a row: %MSGS needs a %RESCAN before it, and 500 messages are cut to the limit of 200 from
// SetUp. "NON" is refused although it is a known name, since its index 9 lies beyond the eight
// accepted ones.
const LineCase kLineCases[] = {
  {{"+TEST.ECHO\r"}, "  Connected.\n"},
  {{"TEST.ECHO and more words"}, "  Connected.\n"},
  {{"+ TEST.ECHO"}, "  Connected.\n"},
  {{"+MAND.ECHO"}, "  You are already connected to that area.\n"},
  {{"+OTHER.ECHO"}, "  You are not allowed to connect to that area.\n"},
  {{"+NOSUCH.ECHO"}, "  Cannot find an area with that name.\n"},
  {{"-TEST.ECHO"}, "  You are not connect to that area; no need to disconnect.\n"},
  {{"-  MAND.ECHO"}, "  You are not connect to that area; no need to disconnect.\n"},
  {{"-NOSUCH"}, "  You are not connect to that area; no need to disconnect.\n"},
  {{"-MAND.ECHO"}, "  Cannot disconnect, area is mandatory!\n"},
  {{"%help"}, "  Help will follow in another message.\n"},
  {{"%QUERY"}, "  The QUERY listing will follow in another message.\n"},
  {{"%LIST"}, "  The LIST listing will follow in another message.\n"},
  {{"%PASSIVE", "%DISABLE"}, "  Your system is now PASSIVE.\n--> %DISABLE\n  Your system was PASSIVE already.\n"},
  {{"%ACTIVE"}, "  Your system was ACTIVE already.\n"},
  {{"%PASSWORD"}, "  Unknown.\n"},
  // Only echo areas are subscriptions.
  {{"+NET.AREA"}, "  Not an echo area\n"},
  {{"%DELNEW NEW.AREA", "+NEW.AREA"},
   "  Deleted area new.area\n--> +NEW.AREA\n  Cannot find an area with that name.\n", true},
  {{"%COMPRESS NON"}, "  Unknown compression program \"NON\".\n"},
  {{"%COMPRESS zip"}, "  Your compression program is now set to ZIP.\n"},
  {{"%NOTIFY ON"}, "  Enabled notification messages\n"},
  {{"%NOTIFY disable"}, "  Disabled notification messages\n"},
  {{"%NOTIFY MAYBE"}, "  Unknown batch header option. Use ON or OFF.\n"},
  {{"%PKTTYPE P2K"}, "  Your packet type is now set to P2K\n"},
  {{"%PKTTYPE PKT"}, "  Your packet type is now set to PKT.\n"},
  {{"%PKTTYPE ZIP"}, "  Unknown packet type.  Please specify PKT or P2K.\n"},
  {{"%MSGS 5"}, "  %RESCAN required for this function\n"},
  {{"%RESCAN", "%MSGS 500"},
   "  Rescanning areas listed in message\n--> %MSGS 500\n"
   "  Notice: The SysOp has set a maximum rescan limit of 200 messages.\n"
   "  Will rescan a maximum of 200 messages per area\n"},
  {{"%RESCAN", "%DAYS 7"},
   "  Rescanning areas listed in message\n--> %DAYS 7\n  Will NOT rescan messages more than 7 days old\n"},
  {{"%RESCAN", "%MSGS abc"},
   "  Rescanning areas listed in message\n--> %MSGS abc\n  Invalid number of messages \"ABC\" - command ignored\n"},
  {{"%RESCAN", "%DAYS 65536"},
   "  Rescanning areas listed in message\n--> %DAYS 65536\n  Invalid number of days \"65536\" - command ignored\n"},
  {{"%RESCAN", "+TEST.ECHO"},
   "  Rescanning areas listed in message\n--> +TEST.ECHO\n  Connected.\n  Rescanned (last 30 days, max 200 msgs)\n"},
  {{"%RESCAN", "+MAND.ECHO"},
   "  Rescanning areas listed in message\n--> +MAND.ECHO\n  Rescanned (last 30 days, max 200 msgs)\n"},
  {{"%FOO BAR"}, "  Unknown.\n"},
  {{"%LISTNEW"}, "  Access denied\n"},
  {{"%GROUPS"}, "  Access denied\n"},
  {{"%MOVENEW B2 NEW.AREA"}, "  Access denied\n"},
  {{"%DELNEW NEW.AREA"}, "  Access denied\n"},
  {{"%LISTNEW"}, "  Listing of new areas in group Z1:\n    NEW.AREA\n  End of listing\n", true},
  {{"%MOVENEW B2 NEW.AREA"}, "  Moved area new.area to group B2\n", true},
  {{"%MOVENEW B NEW.AREA"}, "  Invalid group (B) to move to. Mind what you're doing!\n", true},
  {{"%MOVENEW Z1 NEW.AREA"}, "  Why move from group Z1 to group Z1? Mind what you're doing!\n", true},
  {{"%MOVENEW B2"}, "  Missing area name. Mind what you're doing!\n", true},
  {{"%MOVENEW B2 TEST.ECHO"}, "  Area was deleted or already moved out of group Z1\n", true},
  {{"%MOVENEW B2 NOSUCH"}, "  Cannot find an area with that name\n", true},
  {{"%DELNEW NEW.AREA"}, "  Deleted area new.area\n", true},
  {{"%DELNEW TEST.ECHO"}, "  Area was already deleted or moved out of group Z1\n", true},
  {{"%+ALL"}, "  Connected TEST.ECHO\n  Connected MAND.ECHO\n  Connected RULES.ECHO\n"},
  {{"%-ALL"}, "  Disconnected MAND.ECHO\n"},
  {{"", "   "}, ""},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of LineCase. It makes
// a failing row show its first line, and therefore each row needs at least one.
void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.lines[0] << '"'; }

class AreaFixLineTest : public AreaFixCmdsTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(AreaFixLineTest, IsEchoedWithItsAnswers) {
  const LineCase& c = GetParam();
  // Set in the loaded link and not in the database, as the executor works on AreaFixState. The
  // same command can thus stand in the table twice, once denied and once carried out.
  AreaFixState.Link.Special = c.special ? 1 : 0;
  std::string first = c.lines[0];
  while (!first.empty() && first.back() == '\r') first.pop_back();
  // The echo drops trailing carriage returns, and a line of blanks has none at all: "+TEST.ECHO\r"
  // gives "--> +TEST.ECHO", while the row of empty lines expects an empty body.
  std::string echo = first.find_first_not_of(' ') == std::string::npos ? "" : "--> " + first + "\n";
  EXPECT_EQ(Run(c.lines), echo + c.reply) << c.lines[0];
}

INSTANTIATE_TEST_SUITE_P(Lines, AreaFixLineTest, ::testing::ValuesIn(kLineCases));

TEST_F(AreaFixCmdsTest, ConnectAndDisconnectChangeBothChains) {
  Run({"+TEST.ECHO", "+RULES.ECHO"});
  EXPECT_TRUE(Subscribed(test_));
  EXPECT_TRUE(Subscribed(rules_));
  ASSERT_EQ(AreaFixState.RulesAreas.size(), 1u);  // its rules follow
  EXPECT_EQ(AreaFixState.RulesAreas[0], rules_);
  // Of these three lines the first alone changes anything: the mandatory area stays connected and
  // the area of the foreign group stays unconnected.
  Run({"-TEST.ECHO", "-MAND.ECHO", "+OTHER.ECHO"});
  EXPECT_FALSE(Subscribed(test_));
  EXPECT_TRUE(Subscribed(mand_));
  EXPECT_FALSE(Subscribed(other_));
}

TEST_F(AreaFixCmdsTest, AllAreasMeansLiveEchoAreasOfTheLinksGroups) {
  Run({"%+ALL"});
  EXPECT_TRUE(Subscribed(test_));
  EXPECT_TRUE(Subscribed(rules_));
  EXPECT_FALSE(Subscribed(other_));
  for (const char* name : {"DEL.AREA", "NET.AREA"}) {
    // The fixture keeps no numbers for these two areas, so they are looked up by name. Records
    // count from 1, and NILRecordNr left over means the name was not found, which must stop the
    // test before Subscribed reads that record.
    uint16_t nr = NILRecordNr;
    for (uint16_t i = 1; i <= GetAreaCount(); ++i) {
      AreaRecord a;
      if (ReadAreaRecord(i, a) && a.AreaName_F == name) nr = i;
    }
    ASSERT_NE(nr, NILRecordNr);
    EXPECT_FALSE(Subscribed(nr)) << name;
  }
  Run({"%-ALL"});
  for (uint16_t a : {test_, mand_, rules_}) EXPECT_FALSE(Subscribed(a));  // mandatory ones too
}

TEST_F(AreaFixCmdsTest, SettingsAreWrittenAndPasswordsNeverLoggedOrShown) {
  // The separator between command and argument may be any mix of blanks and tabs; each pass sends
  // all settings with one of them.
  for (const std::string sep : {" ", "  ", "\t", " \t"}) {
    SCOPED_TRACE(sep == "\t" ? "tab" : "blanks");
    Load();
    const std::string reply = Run({"%PASSWORD" + sep + "lowerword", "%PKTPWD" + sep + "PkPw", "%COMPRESS" + sep + "ZIP",
                                   "%NOTIFY" + sep + "YES", "%PKTTYPE" + sep + "P2K", "%PASSIVE"});
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(link_, u));
    // The AreaFix password is stored in capitals, the packet password exactly as typed.
    // Compression 4 is the index of "ZIP" in kCompressionTypeNames.
    EXPECT_EQ(u.Password, "LOWERWORD");
    EXPECT_EQ(u.Ftn.PktPassword, "PkPw");
    EXPECT_EQ(u.Ftn.Compression, 4);
    EXPECT_EQ(u.Ftn.Notify, 1);
    EXPECT_EQ(u.Ftn.PktFormat, 1);
    EXPECT_EQ(u.Passive, 1);
    // Puts password and passive state back in the database, so that the Load of the next pass
    // starts from the same link and its changes are real ones.
    u.Password = "SECRET";
    u.Passive = 0;
    ASSERT_TRUE(WriteUserRecord(link_, u));
    std::string log = inst_.LogText();
    EXPECT_NE(log.find("--> %COMPRESS ZIP"), std::string::npos) << log;
    // The password is searched for both as typed and as stored, since either form in the log or
    // the reply would reveal it.
    for (const char* secret : {"LOWERWORD", "lowerword", "PkPw"}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
      EXPECT_EQ(reply.find(secret), std::string::npos) << secret << "\n" << reply;
    }
    EXPECT_EQ(reply.find("Unknown."), std::string::npos) << reply;
  }
}

// Lines whose echo is not the line as written: passwords are masked and tabs are blanks.
TEST_F(AreaFixCmdsTest, TabsAreBlanksAndNoReplyShowsAPassword) {
  // Unlike in kLineCases, the reply here includes the echo of the first line, because that echo is
  // what these cases are about.
  const LineCase cases[] = {
      {{"%PASSWORD  newword"}, "--> %PASSWORD ********\n  Your AreaFix password is now set to \"********\".\n"},
      {{"%PKTPWD MixCase123"}, "--> %PKTPWD ********\n  Your .PKT password is now set to \"********\".\n"},
      {{"%PASSWORD\tnewword"}, "--> %PASSWORD ********\n  Your AreaFix password is now set to \"********\".\n"},
      {{"%pktpwd\tPkPw"}, "--> %pktpwd ********\n  Your .PKT password is now set to \"********\".\n"},
      {{"%PACKETPWD \t PkPw"}, "--> %PACKETPWD ********\n  Your .PKT password is now set to \"********\".\n"},
      {{"%NOTIFY\tON"}, "--> %NOTIFY ON\n  Enabled notification messages\n"},
      {{"%COMPRESS\tZIP"}, "--> %COMPRESS ZIP\n  Your compression program is now set to ZIP.\n"},
      {{"+\tTEST.ECHO"}, "--> + TEST.ECHO\n  Connected.\n"},
      {{"-\tMAND.ECHO"}, "--> - MAND.ECHO\n  Cannot disconnect, area is mandatory!\n"},
      {{"%DELNEW\tNEW.AREA"}, "--> %DELNEW NEW.AREA\n  Deleted area new.area\n", true},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    // Load comes before Special is set, as it overwrites the whole link, including the flag left
    // by the previous case.
    Load();
    AreaFixState.Link.Special = c.special ? 1 : 0;
    EXPECT_EQ(Run(c.lines), c.reply);
  }
}

TEST_F(AreaFixCmdsTest, ShownLinesHideOnlyPasswords) {
  // The mask replaces everything after the command word, a carriage return included. A command
  // without a password, or a longer word such as %PASSWORDS, is returned unchanged, and so are the
  // tabs of other lines.
  const std::pair<const char*, const char*> cases[] = {
      {"%PASSWORD new", "%PASSWORD ********"},
      {"%password\tnew\r", "%password ********"},
      {"  %PKTPWD  x y", "  %PKTPWD ********"},
      {"%PASSWORD", "%PASSWORD"},
      {"%PASSWORD   ", "%PASSWORD   "},
      {"%PASSWORDS x", "%PASSWORDS x"},
      {"+TEST.ECHO\tand more", "+TEST.ECHO\tand more"},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(AreaFixLineShown(line), shown) << line;
}

TEST_F(AreaFixCmdsTest, ANewAreaDeletedInTheRequestCannotBeConnectedByIt) {
  AreaFixState.Link.Special = 1;
  // The link gets group Z1 itself, so a refusal must come from the deletion and not from a group
  // the link does not have.
  AddToGroupSet(AreaFixState.Link.Groups, kNewAreasGroup);
  Run({"%DELNEW NEW.AREA", "+NEW.AREA", "%+ALL"});
  EXPECT_FALSE(Subscribed(newArea_));
}

TEST_F(AreaFixCmdsTest, RescanOnlyForAreasConnectedAfterIt) {
  // TEST.ECHO is connected before %RESCAN and so is not rescanned. RULES.ECHO comes after it and
  // takes the lowered limits, 10 days and 2 messages, instead of 30 and 200.
  Run({"+TEST.ECHO", "%RESCAN", "%DAYS 10", "%MSGS 2", "+RULES.ECHO"});
  ASSERT_EQ(g_rescans.size(), 1u);
  EXPECT_EQ(g_rescans[0].area, rules_);
  EXPECT_EQ(g_rescans[0].user, link_);
  EXPECT_EQ(g_rescans[0].days, 10);
  EXPECT_EQ(g_rescans[0].msgs, 2);
}

TEST_F(AreaFixCmdsTest, MovedAndDeletedNewAreas) {
  AreaFixState.Link.Special = 1;
  Run({"%MOVENEW C3 NEW.AREA"});
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(newArea_, a));
  EXPECT_FALSE(IsInGroupSet(a.Groups, kNewAreasGroup));
  // Ties the name used in the command to the number tested in the next line.
  EXPECT_EQ(GetGroupName(13), "C3");
  EXPECT_TRUE(IsInGroupSet(a.Groups, 13));
  // Once moved, the area is outside Z1, so the new-area commands no longer touch it, although it
  // still exists.
  EXPECT_EQ(Run({"%DELNEW NEW.AREA"}), "--> %DELNEW NEW.AREA\n  Area was already deleted or moved out of group Z1\n");
}

}  // namespace
}  // namespace crv
