// AreaFix requests: the sender and password checks, the reply with the protocol of every line,
// and the follow-up messages, with the reply builders and delivery replaced by recorders.
#include "ftn/areafix.h"

#include <gtest/gtest.h>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/areafixcmds.h"
#include "ftn/gatewayentries.h"
#include "tests/msgstore_fixture.h"
#include "tests/robotfixture.h"

namespace crv {
namespace {

// A delivered message, copied by value because DeliverReply pops the message right after the
// delivery call.
struct Sent {
  std::string subject, from, body;
  std::vector<std::string> dests;  // "name at address", the reply's own first
  uint16_t attr;
};
std::vector<Sent> g_sent;
// The destinations of the message being built: FakeReply starts the list, FakeDest adds to it and
// FakeDeliver copies it into the record.
std::vector<std::string> g_dests;

// Does what the handler needs of a reply builder: it saves the request on the message stack, makes
// a new current message and addresses it to the sender.
void FakeReply(const std::string& subject, uint8_t, const std::string& fromName) {
  // Name and address are read first, because MsgsNew replaces the message they come from.
  const std::string name = Msg.FromUser_F;
  const FtnAddress back = Msg.FromAddr_F;
  // Matches the MsgPopState in DeliverReply; without it the request would not come back and the
  // follow-up messages would answer the wrong message.
  MsgPushState();
  MsgsNew();
  Msg.Subj_F = subject;
  Msg.FromUser_F = fromName;
  Msg.FromAddr_F = SysCfg.Aka[0];
  g_dests = {name + " at " + FtnAddressToText(back)};
}
void FakeDest(const std::string& name, const FtnAddress& a, bool, uint8_t) {
  g_dests.push_back(name + " at " + FtnAddressToText(a));
}
uint8_t FakeDeliver() {
  g_sent.push_back(Sent{Msg.Subj_F, Msg.FromUser_F, testutil::BodyLines(), g_dests, Msg.Attr_F});
  return DeliveredNormally;
}

// Runs requests against a test installation with one echo area and one link, while replies and
// deliveries end up in g_sent. Results are checked in the stored records rather than in
// AreaFixState.
class AreaFixTest : public testutil::RobotTest {
 protected:
  void SetUp() override {
    RobotTest::SetUp();
    SysCfg.RescanDaysLimit = 30;
    // Zero means no limit on the number of messages.
    SysCfg.RescanMessageLimit = 0;
    g_sent.clear();
    AreaFixReplyEntries r;
    r.NewFtnReply = FakeReply;
    // QuoteFtnHeader stays empty, so the refusal of an unknown sender is built without a quoted
    // header.
    SetAreaFixReplyEntries(r);
    saved_ = CurrentDeliveryEntries();
    // Starts from the current entries, so those not replaced here keep working.
    DeliveryEntries d = saved_;
    d.AddFtnDest = FakeDest;
    d.DeliverNow = FakeDeliver;
    SetDeliveryEntries(d);

    test_ = inst_.AddArea("TEST.ECHO");
    link_ = inst_.AddFtnUser("2:200/1", "Link Sysop");
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(link_, u));
    u.Password = "secret";  // stored in any case, compared without it
    ASSERT_TRUE(WriteUserRecord(link_, u));
    // Comes after the area was added, so that the index covers TEST.ECHO.
    IndexAreas();
  }
  void TearDown() override {
    // The delivery entries are global and would otherwise keep the recorders for later tests.
    SetDeliveryEntries(saved_);
    RobotTest::TearDown();
  }

  // The request as netmail delivery hands it over.
  void Request(const std::string& from, const std::string& fromName, const std::string& subject,
               const std::vector<std::string>& lines) {
    MsgsNew();
    Msg.FromUser_F = fromName;
    ASSERT_TRUE(TextToFtnAddress(from, Msg.FromAddr_F));
    Msg.ToUser_F = "AreaFix";
    Msg.ToAddr_F = SysCfg.Aka[0];
    Msg.Subj_F = subject;
    for (const std::string& l : lines) MsgsAddLine(LineBody, l);
    ProcessAreaFixRequest();
  }
  // Looks at the area's side of the subscription, freshly read from the database.
  bool Subscribed() {
    AreaRecord a;
    EXPECT_TRUE(ReadAreaRecord(test_, a));
    return IsUserInAreaSubscr(a.FirstSubscr, link_);
  }
  // Reads the record again on each call, so a change that was not written back would show up as
  // missing.
  UserRecord Link() {
    UserRecord u;
    EXPECT_TRUE(ReadUserRecord(link_, u));
    return u;
  }

  DeliveryEntries saved_;
  uint16_t test_ = 0, link_ = 0;
};

TEST_F(AreaFixTest, AcceptedRequestIsAnsweredLineByLineThenTheQuery) {
  // The third line is a tear line with a program name; the command below it would undo the first
  // one if it were run.
  Request("2:200/1", "Sysop", "SECRET -Q", {"+TEST.ECHO", "%NOTIFY ON", "--- GoldED", "-TEST.ECHO"});
  EXPECT_TRUE(Subscribed());  // the line after the tear line is not carried out
  EXPECT_EQ(Link().Ftn.Notify, 1);
  ASSERT_EQ(g_sent.size(), 2u);
  const Sent& r = g_sent[0];
  EXPECT_EQ(r.subject, "AreaFix response");
  EXPECT_EQ(r.from, "AreaFix");
  EXPECT_EQ(r.dests, std::vector<std::string>{"Sysop at 2:200/1"});
  EXPECT_TRUE(r.attr & 0x0080);  // kill/sent
  const std::string head = "Your message was processed by AreaFix@2:100/1 on ";
  // The first line ends with the current date, so just its fixed beginning is compared; the check
  // after it starts behind the first line break.
  ASSERT_EQ(r.body.substr(0, head.size()), head) << r.body;
  EXPECT_EQ(r.body.substr(r.body.find('\n') + 1),
            "--> +TEST.ECHO\n  Connected.\n--> %NOTIFY ON\n  Enabled notification messages\n\n"
            "End of AreaFix response.\n");
  EXPECT_EQ(g_sent[1].subject, "AreaFix Query results");
  // The heading has 41 characters, and the line break makes 42.
  EXPECT_EQ(g_sent[1].body.substr(0, 42), "You are connected to the following areas:\n") << g_sent[1].body;
  EXPECT_NE(g_sent[1].body.find("\nTEST.ECHO\n"), std::string::npos) << g_sent[1].body;
  EXPECT_EQ(Msg.Subj_F, "SECRET -Q");  // the request is the current message again
}

// Each case must end in a single failure reply, with the records untouched and no password in the
// log.
TEST_F(AreaFixTest, RefusedRequestsChangeNothingAndLogNoPassword) {
  struct Case {
    const char* why;
    std::string storedPassword;
    std::string from, fromName, subject;
    std::vector<std::string> dests;
    std::string reason;  // a line of the failure reply
  } cases[] = {
      {"wrong password", "secret", "2:200/1", "Somebody", "GUESSED -L",
       {"Somebody at 2:200/1", "Link Sysop at 2:200/1"}, "Incorrect password \"GUESSED\"; refusing AreaFix request."},
      {"wrong password from the link's SysOp", "secret", "2:200/1", "link sysop", "guessed",
       {"link sysop at 2:200/1"}, "Incorrect password \"GUESSED\"; refusing AreaFix request."},
      {"empty stored password", "", "2:200/1", "Link Sysop", "ANYTHING", {"Link Sysop at 2:200/1"},
       "Incorrect password \"ANYTHING\"; refusing AreaFix request."},
      {"unknown sender", "secret", "2:999/9", "Stranger", "SECRET", {"Stranger at 2:999/9", "SysOp at 2:999/9"},
       "Reason: Refused AreaFix request from unknown system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    UserRecord u = Link();
    // Written anew for each case, because one of them needs an empty stored password.
    u.Password = c.storedPassword;
    ASSERT_TRUE(WriteUserRecord(link_, u));
    g_sent.clear();
    // The three commands would change the subscription, the password and the notify flag, so the
    // checks below would catch whichever of them ran.
    Request(c.from, c.fromName, c.subject, {"+TEST.ECHO", "%PASSWORD NEWONE", "%NOTIFY ON"});
    EXPECT_FALSE(Subscribed());
    EXPECT_EQ(Link().Password, c.storedPassword);
    EXPECT_EQ(Link().Ftn.Notify, 0);
    // The first case asks for a list with "-L", but a refusal returns before the follow-up
    // messages.
    ASSERT_EQ(g_sent.size(), 1u);  // no list message either
    EXPECT_EQ(g_sent[0].subject, "AreaFix failure");
    EXPECT_EQ(g_sent[0].dests, c.dests);
    EXPECT_NE(g_sent[0].body.find(c.reason + "\n"), std::string::npos) << g_sent[0].body;
    // The copy of the request shows no password either.
    EXPECT_NE(g_sent[0].body.find("+TEST.ECHO\n%PASSWORD ********\n%NOTIFY ON\n"), std::string::npos) << g_sent[0].body;
    EXPECT_EQ(g_sent[0].body.find("NEWONE"), std::string::npos) << g_sent[0].body;
  }
  const std::string log = inst_.LogText();
  EXPECT_NE(log.find("AreaFix: Bad password!"), std::string::npos);
  EXPECT_NE(log.find("Refused AreaFix request from unknown system"), std::string::npos);
  // Both spellings are searched, since the handler turns the subject and the stored password into
  // upper case.
  for (const char* secret : {"secret", "SECRET", "GUESSED", "guessed", "ANYTHING", "NEWONE"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(AreaFixTest, TheRestOfALongLineIsNoCommandOfItsOwn) {
  // Body lines over 255 characters are stored in pieces; what follows the cut must not run.
  const std::string pad = "; " + std::string(253, 'x');
  // The pad is 2 + 253 = 255 characters, so the cut falls right before the command. In the third
  // line it falls among the y's, and the line starts with a real area name.
  const std::string cases[] = {pad + "%PASSIVE", pad + "+TEST.ECHO", "TEST.ECHO " + std::string(300, 'y') + "%PASSIVE"};
  for (const std::string& line : cases) {
    SCOPED_TRACE(line.substr(line.size() - 12));
    g_sent.clear();
    Request("2:200/1", "Sysop", "SECRET", {line, "%NOTIFY ON"});
    // Connect reads a name up to the first blank, so the third line connects TEST.ECHO and ignores
    // the rest. The padded lines ask for an area called ";", which does not exist.
    const bool connects = line.rfind("TEST.ECHO", 0) == 0;
    EXPECT_EQ(Subscribed(), connects);
    EXPECT_EQ(Link().Passive, 0);
    EXPECT_EQ(Link().Ftn.Notify, 1);  // the next line is a line again
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].body.find("--> %PASSIVE"), std::string::npos) << g_sent[0].body;
    EXPECT_EQ(g_sent[0].body.find("--> +TEST.ECHO"), std::string::npos) << g_sent[0].body;
    // Both the user record and the area record hold the subscription, so both are put back.
    if (connects) {
      UserRecord u = Link();
      RemoveAreaFromUserSubscr(u, test_);
      ASSERT_TRUE(WriteUserRecord(link_, u));
      AreaRecord a;
      ASSERT_TRUE(ReadAreaRecord(test_, a));
      RemoveUserFromAreaSubscr(a, link_);
      ASSERT_TRUE(WriteAreaRecord(test_, a));
    }
    UserRecord u = Link();
    // Reset so that the next case proves its own %NOTIFY line was carried out.
    u.Ftn.Notify = 0;
    ASSERT_TRUE(WriteUserRecord(link_, u));
  }
}

TEST_F(AreaFixTest, ATabInTheSubjectEndsThePassword) {
  // The tab at position 6 ends the password, which gives "SECRET", and "-L" is still found as an
  // option.
  Request("2:200/1", "Sysop", "secret\t-L", {"+TEST.ECHO"});
  EXPECT_TRUE(Subscribed());
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1].subject, "AreaFix List results");
}

TEST_F(AreaFixTest, PasswordIsTheFirstTwentyCharactersOfABlanklessSubject) {
  UserRecord u = Link();
  // These are the letters A to T, 20 in number; the 26 letters of the subject are cut to the same
  // 20.
  u.Password = "ABCDEFGHIJKLMNOPQRST";
  ASSERT_TRUE(WriteUserRecord(link_, u));
  Request("2:200/1", "Sysop", "abcdefghijklmnopqrstuvwxyz", {"+TEST.ECHO"});
  EXPECT_TRUE(Subscribed());
}

TEST_F(AreaFixTest, HelpAskedTwiceComesOnce) {
  // The subject and the body set the same flag, so one help message follows the reply.
  Request("2:200/1", "Sysop", "SECRET -H", {"%HELP"});
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1].subject, "AreaFix help");
  EXPECT_NE(g_sent[1].body.find("Subj: <password>\n"), std::string::npos) << g_sent[1].body;
  EXPECT_NE(g_sent[1].body.find("%PASSWORD <pwd> Change AreaFix password\n"), std::string::npos);
  // The link has no special rights, so the built-in help leaves that section out.
  EXPECT_EQ(g_sent[1].body.find("Special commands:"), std::string::npos);
}

TEST_F(AreaFixTest, RulesOfNewlyConnectedAreasFollow) {
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(test_, a));
  // A rules file on the area record is what makes Connect put the area on the rules list.
  a.RulesFile = inst_.dir() + "test.rul";
  ASSERT_TRUE(WriteAreaRecord(test_, a));
  ASSERT_TRUE(testutil::WriteFileBytes(a.RulesFile, "Be kind to @USERNAME@.\n"));
  Request("2:200/1", "Sysop", "SECRET -L", {"+TEST.ECHO"});
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[1].subject, "AreaFix List results");
  // Rules are sent after the other follow-ups, hence the third place.
  EXPECT_EQ(g_sent[2].subject, "Rules for area TEST.ECHO");
  // The macro gives the name the request was written under, not the "Link Sysop" of the user
  // record.
  EXPECT_EQ(g_sent[2].body, "Be kind to Sysop.\n");
}

TEST_F(AreaFixTest, TheNetmailReplyBuilderAnswersTheSender) {
  // Puts the real reply builder in place of FakeReply; destinations and delivery still go to the
  // recorders.
  SetAreaFixReplyEntries(DefaultAreaFixReplyEntries());
  // FakeReply, which normally restarts this list, is not used here, so it is emptied by hand.
  g_dests.clear();
  Request("2:200/1", "Sysop", "SECRET", {"+TEST.ECHO"});
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].subject, "AreaFix response");
  EXPECT_EQ(g_sent[0].from, "AreaFix");
  EXPECT_EQ(g_sent[0].dests, std::vector<std::string>{"Sysop at 2:200/1"});
  EXPECT_EQ(g_sent[0].body.rfind("Your message was processed by AreaFix@2:100/1 on ", 0), 0u) << g_sent[0].body;
  EXPECT_TRUE(Subscribed());
}

}  // namespace
}  // namespace crv
