// Forward requests: areas requested from uplinks, the queue files, and their netmails at the end
// of a run.
#include "ftn/forwardreq.h"

#include <gtest/gtest.h>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/ftnaddress.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/areafix.h"
#include "ftn/areafixcmds.h"
#include "ftn/gatewayentries.h"
#include "tests/robotfixture.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

// One delivery attempt as the fake DeliverNow saw it.
struct Mail {
  std::string subject, from, to, body;
};
std::vector<Mail> g_mails;
// The fake entries capture nothing, so the recipient and sender they record live in globals until
// DeliverNow copies them into a Mail.
std::string g_to, g_from;
uint8_t g_result = DeliveredNormally;

class ForwardReqTest : public testutil::RobotTest {
 protected:
  void SetUp() override {
    RobotTest::SetUp();
    // Index 1 is address number 2, the one ExportAka selects in Forward; queued lines therefore
    // carry 2:300/1 as sender.
    SysCfg.Aka[1] = FtnAddress{2, 300, 1, 0, ""};
    SysCfg.SysopName = "Our Sysop";
    g_mails.clear();
    g_result = DeliveredNormally;
    AreaFixReplyEntries r;
    r.NewFtnNetmail = [](const FtnAddress& from, const std::string& name, const std::string& subject) {
      // Starts an empty message, as the real routine does, so that no body lines of the previous
      // mail show up in the next.
      MsgsNew();
      Msg.Subj_F = subject;
      g_from = name + " at " + FtnAddressToText(from);
    };
    // Appends instead of replacing, so the administrator's copy is seen as the last recipient
    // followed by " + admin".
    r.AddAdminDest = [] { g_to += " + admin"; };
    SetAreaFixReplyEntries(r);
    saved_ = CurrentDeliveryEntries();
    DeliveryEntries d = saved_;
    d.AddFtnDest = [](const std::string& name, const FtnAddress& a, bool, uint8_t) {
      g_to = name + " at " + FtnAddressToText(a);
    };
    d.DeliverNow = [] {
      // The mail is recorded before the result is returned, so an attempt that reports
      // NotDelivered is counted as well.
      g_mails.push_back(Mail{Msg.Subj_F, g_from, g_to, testutil::BodyLines()});
      return g_result;
    };
    SetDeliveryEntries(d);
    InstallForwardRequests();

    uplinkC_ = inst_.AddFtnUser("2:300/5", "Uplink C");
    uplinkD_ = inst_.AddFtnUser("2:400/7", "Uplink D");
    requester_ = inst_.AddFtnUser("2:200/1", "Link A");
    // The list covers a comment, an empty line, a tag with a description after a tab, and a tag
    // with none.
    ASSERT_TRUE(WriteFileBytes(inst_.dir() + "c.na", "; uplink C's areas\r\n\r\nNEW.ECHO\tNew things to talk about\r\n"
                                                     "OTHER.ECHO\r\n"));
    Forward("2:300/5", false, inst_.dir() + "c.na", 1, "UPPW", true);
    IndexAreas();
    // NewsfixCheckForward takes the groups from this link and CreateForwardedArea connects this
    // record number, so both must be set before a command runs.
    AreaFixState.LinkRecNr = requester_;
    ASSERT_TRUE(ReadUserRecord(requester_, AreaFixState.Link));
  }
  void TearDown() override {
    // The entries are global and would otherwise carry the fakes into other tests.
    SetDeliveryEntries(saved_);
    SetAreaFixForwardEntries(AreaFixForwardEntries{});
    RobotTest::TearDown();
  }
  // Stores one AreaFix forward record. The list type matters only for a conditional forward: 0
  // reads an AREAS.BBS, other values a names list.
  void Forward(const std::string& uplink, bool unconditional, const std::string& list, uint8_t listType,
               const std::string& password, bool addPlus) {
    AreaFixForwardRecord r;
    ASSERT_TRUE(TextToFtnAddress(uplink, r.Uplink));
    r.Unconditional = unconditional ? 1 : 0;
    r.AreaListPath = list;
    r.AreaListType = listType;
    r.ManagerName = "AreaFix";
    r.Password = password;
    // The requester must belong to this group, or the forward is passed over.
    r.Group = 1;
    r.AddPlus = addPlus ? 1 : 0;
    r.ExportAka = 2;
    uint8_t data[kAreaFixForwardRecordSize];
    EncodeAreaFixForwardRecord(r, data);
    // Starting at -1 adds a record with each call; the queue test needs the second uplink next to
    // the one from SetUp.
    int32_t pos = -1;
    ASSERT_TRUE(WriteFlexRecord(FlexAreaFixForward, kAreaFixForwardRecordSize, pos, data));
  }
  std::string Queue() { return ReadFileBytes(inst_.dir() + kFidoReqList); }

  DeliveryEntries saved_;
  uint16_t uplinkC_ = 0, uplinkD_ = 0, requester_ = 0;
};

TEST_F(ForwardReqTest, AnAreaOnTheUplinksListIsCreatedConnectedAndQueued) {
  MsgsNew();
  ExecuteAreaFixCommand("+NEW.ECHO");
  EXPECT_EQ(testutil::BodyLines(), "--> +NEW.ECHO\n  Connected + requested from FTN uplink.\n");
  uint16_t nr = GetAreaRecNrByFtnName("NEW.ECHO");
  ASSERT_NE(nr, NILRecordNr);
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(nr, a));
  EXPECT_EQ(a.MsgBaseType, BasePassThrough);
  EXPECT_EQ(a.Comment, "New things to talk about");
  EXPECT_TRUE(IsUserInAreaSubscr(a.FirstSubscr, uplinkC_));
  EXPECT_TRUE(IsUserInAreaSubscr(a.FirstSubscr, requester_));
  // The plus comes from AddPlus in the forward record, not from the command that was typed.
  EXPECT_EQ(Queue(), "2:300/5 2:300/1 +NEW.ECHO\r\n");

  MsgsNew();
  // The forward is conditional and the tag is not on its list, so no area may be created.
  ExecuteAreaFixCommand("+NOT.OFFERED");
  EXPECT_EQ(testutil::BodyLines(), "--> +NOT.OFFERED\n  Cannot find an area with that name.\n");
  EXPECT_EQ(GetAreaRecNrByFtnName("NOT.OFFERED"), NILRecordNr);
}

TEST_F(ForwardReqTest, LeavingAreaToTheUplinkQueuesMinusAndGoesPassive) {
  MsgsNew();
  ExecuteAreaFixCommand("+NEW.ECHO");
  uint16_t nr = GetAreaRecNrByFtnName("NEW.ECHO");
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(nr, a));
  // GoPassiveIfUplinkOnly returns at once while this is 0.
  a.AllowPassive = 1;
  ASSERT_TRUE(WriteAreaRecord(nr, a));
  // With the requester gone, uplink C is the only subscriber, which is the condition for going
  // passive.
  ExecuteAreaFixCommand("-NEW.ECHO");
  ASSERT_TRUE(ReadAreaRecord(nr, a));
  EXPECT_EQ(a.Passive, 1);
  EXPECT_EQ(Queue(), "2:300/5 2:300/1 +NEW.ECHO\r\n2:300/5 2:300/1 -NEW.ECHO\r\n");
  ExecuteAreaFixCommand("+NEW.ECHO");  // wakes it at the uplink again
  ASSERT_TRUE(ReadAreaRecord(nr, a));
  EXPECT_EQ(a.Passive, 0);
  // The search text spans two lines, so it also proves that the new plus request directly follows
  // the minus.
  EXPECT_NE(Queue().find("-NEW.ECHO\r\n2:300/5 2:300/1 +NEW.ECHO\r\n"), std::string::npos) << Queue();
}

TEST_F(ForwardReqTest, QueueSendsOneNetmailPerUplinkAndKeepsTheUnknownOnes) {
  Forward("2:400/7", true, "", 0, "DPW", false);
  SysCfg.CcOfAreaFixForwardRequests = 1;
  // The lower-case name checks that the queue is found whatever its case. The lines of uplink C
  // are apart to test the grouping, and one line ends in a bare LF.
  ASSERT_TRUE(WriteFileBytes(inst_.dir() + "fidoreq.lst",  // another program's spelling
                             "2:300/5 2:300/1 +NEW.ECHO\r\n"
                             "2:999/9 2:100/1 +LOST.ECHO\n"
                             "2:400/7 2:300/1 D.ECHO\r\n"
                             "2:300/5 2:300/1 -OLD.ECHO\r\n"
                             "2:999/9 2:100/1 +LOST.TOO\r\n"));
  ProcessFidoReqList();
  // Uplinks C and D each give a request and an administrator's copy; 2:999/9 has no forward record
  // and gives none.
  ASSERT_EQ(g_mails.size(), 4u);
  EXPECT_EQ(g_mails[0].subject, "UPPW");
  EXPECT_EQ(g_mails[0].from, "Our Sysop at 2:300/1");
  EXPECT_EQ(g_mails[0].to, "AreaFix at 2:300/5");
  EXPECT_EQ(g_mails[0].body, "+NEW.ECHO\n-OLD.ECHO\n");
  // "UPPW" has four characters, and so does its mask.
  EXPECT_EQ(g_mails[1].subject, "****");  // the administrator's copy hides the password
  EXPECT_EQ(g_mails[1].to, "AreaFix at 2:300/5 + admin");
  EXPECT_EQ(g_mails[2].subject, "DPW");
  EXPECT_EQ(g_mails[2].body, "D.ECHO\n");
  // Both lines of the unknown uplink stay in their order, now with CR LF, and the file keeps its
  // lower-case name.
  EXPECT_EQ(ReadFileBytes(inst_.dir() + "fidoreq.lst"), "2:999/9 2:100/1 +LOST.ECHO\r\n2:999/9 2:100/1 +LOST.TOO\r\n");
  EXPECT_FALSE(testutil::FileExistsAt(inst_.dir() + kFidoReqWork));
  EXPECT_NE(inst_.LogText().find("2:999/9 is not an AreaFix forward system"), std::string::npos);
  const std::string log = inst_.LogText();
  EXPECT_EQ(log.find("UPPW"), std::string::npos);
}

TEST_F(ForwardReqTest, AQueueLineGoesOnlyOnceItsNetmailWasWritten) {
  ASSERT_TRUE(WriteFileBytes(inst_.dir() + kFidoReqList, "2:300/5 2:300/1 +NEW.ECHO\r\n"));
  g_result = NotDelivered;
  ProcessFidoReqList();
  // The attempt was made, yet the queue must still hold the line.
  EXPECT_EQ(g_mails.size(), 1u);
  EXPECT_EQ(Queue(), "2:300/5 2:300/1 +NEW.ECHO\r\n");
  g_result = DeliveredNormally;
  ProcessFidoReqList();
  // With no lines left the queue is deleted, not left empty.
  EXPECT_FALSE(testutil::FileExistsAt(inst_.dir() + kFidoReqList));
}

TEST_F(ForwardReqTest, UplinkListsAreReadAsWritten) {
  const std::string bbs = inst_.dir() + "areas.bbs";
  ASSERT_TRUE(WriteFileBytes(bbs, "P First line is the system\r\np   Some.Area 2:1/1\n/msg/not Not.This\r\n"));
  struct Case {
    // The tags check that case is ignored and that a line not starting with P is passed over.
    std::string tag;
    bool found;
  } cases[] = {{"SOME.AREA", true}, {"some.area", true}, {"NOT.THIS", false}, {"SYSTEM", false}};
  for (const Case& c : cases) EXPECT_EQ(SearchAreasBBS(bbs, c.tag), c.found) << c.tag;
  EXPECT_FALSE(SearchAreasBBS(inst_.dir() + "missing.bbs", "X"));
  // Cleared first, because OTHER.ECHO has no description and the search leaves the variable alone
  // in that case.
  ForwardAreaDescription.clear();
  EXPECT_TRUE(SearchNamesList(inst_.dir() + "c.na", "other.echo"));
  EXPECT_EQ(ForwardAreaDescription, "");
  // A semicolon is the first word of the comment line, which must not be taken for an area.
  EXPECT_FALSE(SearchNamesList(inst_.dir() + "c.na", ";"));
}

}  // namespace
}  // namespace crv
