// Netmail delivery in one process: one small fixture per decision of HandleFtnDest, with the
// packets read back from the outbound and the primary *.MSG netmail base read back.
#include "delivery/netmaildelivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/outjobs.h"
#include "delivery/rulestatements.h"
#include "foundation/log.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "ftn/ftnreplies.h"
#include "tests/netmailfixture.h"
#include "tests/roadfixture.h"

namespace crv {
namespace {

using testutil::ParsedPkt;
using testutil::StoredNetmail;
using testutil::WriteFileBytes;

constexpr uint16_t kAttrHold = 0x0200;

// What the recording e-mail side saw.
std::vector<std::string> gatedRecipients;
void RecordMail() {
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next)
    if (d->Kind == destRFC) gatedRecipients.push_back(std::to_string(d->RecipientKind) + ":" + d->RfcAddress);
  FreeDestinations(true);
}
void FakeNetmailToMail() {
  Msg.Ready_F = 0;
  Msg.Ready_U = ReadyU_Mail;
}
int areaFixCalls = 0;
void FakeAreaFix() { ++areaFixCalls; }

class NetmailDeliveryTest : public testutil::NetmailFixture {
 protected:
  void SetUp() override {
    NetmailFixture::SetUp();
    SysCfg.GatewayUser = "UUCP";
    SysCfg.MessageSizeMsg = 0;
    gatedRecipients.clear();
    areaFixCalls = 0;
  }
  void TearDown() override {
    NoNetmail = false;
    NetmailFixture::TearDown();
  }

  void Rules(const std::string& text) { LoadRules(text); }

  // A netmail from the link to Name at Address, received (or scanned from our base).
  void Netmail(const std::string& name, const FtnAddress& to, const std::string& body, bool scanned = false) {
    NewNetmail("Alice Sender", scanned ? ourAka_ : linkAddr_, name, to, "Subject line", body, scanned);
    AddFtnDest(name, to, false, gwtNothing);
  }

  // Delivers; Left receives the destinations that stayed in the chain.
  uint8_t Deliver() {
    const uint8_t r = DeliverNow();
    left_.clear();
    for (DestRecord* d = Msg.FirstDest; d; d = d->Next) left_ += std::string(DestTypeText(d->Kind)) + " " + d->Name + ";";
    MsgsReset(false);
    Outbound_FinishNow();
    return r;
  }

  // The message's only destination: parked for joe@nowhere.example, as e-mail delivery parks it.
  void HoldForJoe() {
    FreeDestinations(true);
    DestRecord* hold = new DestRecord;
    hold->Kind = destNetHold;
    hold->Name = "Joe";
    hold->FtnAddress = ourAka_;
    hold->RfcAddress = "joe@nowhere.example";
    AppendDestRecord(hold);
  }

  std::vector<ParsedPkt> To(const FtnAddress& a) { return testutil::PacketsFor(inst_->dir() + "outbound/", a, nullptr); }
  std::vector<StoredNetmail> Primary() { return testutil::ReadMsgDirectory(inst_->dir() + "netmail/"); }
  bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }

  std::string left_;
  const FtnAddress far_{2, 300, 5, 0, ""};
};

// ---- our AKA ------------------------------------------------------------------------------------

TEST_F(NetmailDeliveryTest, ThisSystemIsImportedIntoThePrimaryBase) {
  Netmail("Joe", ourAka_, "Hello Joe.");
  EXPECT_EQ(Deliver(), DeliveredNormally);
  ASSERT_EQ(Primary().size(), 1u);
  EXPECT_EQ(Primary()[0].toName, "Joe");
  EXPECT_EQ(left_, "");
}

TEST_F(NetmailDeliveryTest, GatewayAddressLinesGiveToAndCcRecipientsAndLeaveTheText) {
  DeliveryActions a = DefaultDeliveryActions();
  a.NetmailToMail = FakeNetmailToMail;
  a.DeliverMail = RecordMail;
  SetDeliveryActions(a);
  Netmail("UUCP", ourAka_, "To: a@example.com, b@example.com\nGW-Cc: C Person <c@example.com>\n\nThe text.");
  EXPECT_EQ(Deliver(), GatedToEmail);
  EXPECT_EQ(gatedRecipients, (std::vector<std::string>{"1:a@example.com", "1:b@example.com", "2:c@example.com"}));
}

TEST_F(NetmailDeliveryTest, GatewayMailForOurOwnDomainBecomesLocalNetmail) {
  DeliveryActions a = DefaultDeliveryActions();
  a.NetmailToMail = FakeNetmailToMail;
  a.DeliverMail = RecordMail;
  SetDeliveryActions(a);
  Netmail("UUCP", ourAka_, "To: joe@gate.example\n\nFor our Joe.");
  Deliver();
  ASSERT_EQ(Primary().size(), 1u);
  EXPECT_EQ(Primary()[0].toName, "Joe");
  EXPECT_TRUE(gatedRecipients.empty());
}

// With no smart host to take it, gateway mail is parked whole and on hold in the primary base, a
// received one and a scanned one alike; no destination stays.
TEST_F(NetmailDeliveryTest, GatewayMailWithoutASmartHostIsParkedInThePrimaryBase) {
  for (bool scanned : {false, true}) {
    Netmail("UUCP", ourAka_, "To: joe@example.com\n\nHello.", scanned);
    Deliver();
    EXPECT_EQ(left_, "");
  }
  ASSERT_EQ(Primary().size(), 2u);
  for (const StoredNetmail& m : Primary()) {
    EXPECT_NE(m.attr & kAttrHold, 0);
    EXPECT_NE(m.text.find("To: joe@example.com\r"), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("Hello."), std::string::npos) << m.text;
  }
}

TEST_F(NetmailDeliveryTest, RefusedBounceIsParkedNotBouncedAgain) {
  Rules("FORBID-FIDO 2:200/300\n");
  Netmail("UUCP", ourAka_, "To: joe@example.com\n\nHello.");
  Msg.IsBounce = true;
  Deliver();
  EXPECT_TRUE(To(linkAddr_).empty());
  ASSERT_EQ(Primary().size(), 1u);
  EXPECT_NE(Primary()[0].attr & kAttrHold, 0);
  EXPECT_NE(Primary()[0].text.find("is not allowed to use the gateway."), std::string::npos) << Primary()[0].text;
}

TEST_F(NetmailDeliveryTest, AreaFixNameGoesToTheRobotOnlyWhenThereIsOne) {
  SysCfg.AreafixName[0] = "AreaFix";
  Netmail("AREAFIX", ourAka_, "+TEST.AREA");
  Deliver();
  EXPECT_EQ(Primary().size(), 1u) << "no robot yet: kept in the primary base";
  Netmail("AREAFIX", ourAka_, "+TEST.AREA", true);
  Deliver();
  EXPECT_EQ(left_, "FTN AREAFIX;") << "scanned: stays unsent";

  NetmailRobotHooks hooks;
  hooks.ProcessAreaFixRequest = FakeAreaFix;
  SetNetmailRobotHooks(hooks);
  Netmail("AREAFIX", ourAka_, "+TEST.AREA");
  EXPECT_EQ(Deliver(), HandledByGateway);
  EXPECT_EQ(areaFixCalls, 1);
  Netmail("AREAFIX", ourAka_, "+TEST.AREA");
  Msg.IsListCopy = true;
  Deliver();
  EXPECT_EQ(areaFixCalls, 1) << "a mailing-list copy never reaches the robot";
}

// A bounce delivered inside the pass runs a pass of its own; the robot's result stands.
TEST_F(NetmailDeliveryTest, NestedBounceKeepsTheResultOfTheMessageInHand) {
  SysCfg.AreafixName[0] = "AreaFix";
  NetmailRobotHooks hooks;
  hooks.ProcessAreaFixRequest = FakeAreaFix;
  SetNetmailRobotHooks(hooks);
  Rules("FORBID-FIDO 2:200/300\n");
  Netmail("AREAFIX", ourAka_, "To: joe@example.com\n\n+TEST.AREA");
  AddFtnDest("UUCP", ourAka_, false, gwtNothing);
  EXPECT_EQ(Deliver(), HandledByGateway);
  EXPECT_EQ(areaFixCalls, 1);
  EXPECT_EQ(To(linkAddr_).size(), 1u) << "the bounce";
}

// ---- other systems -------------------------------------------------------------------------------

// A body part that holds an attachment (a uuencoded block, noted for the bases that decode it)
// goes into the packet line by line, split or not: the link has no files path to decode into.
TEST_F(NetmailDeliveryTest, AttachmentPartsReachThePacketWhole) {
  std::string block = "begin 644 data.bin\r";
  for (int i = 0; i < 40; ++i) block += "M" + std::string(60, static_cast<char>('!' + i % 60)) + "\r";
  block += "`\rend\r";
  for (const uint16_t sizeLimit : {uint16_t{0}, uint16_t{2500}}) {
    SCOPED_TRACE(sizeLimit);
    SysCfg.MessageSizeMsg = sizeLimit;
    Netmail("Bob", linkAddr_, "The text.");
    Msg.CurrentBodyPart = 2;
    for (size_t at = 0, end; (end = block.find('\r', at)) != std::string::npos; at = end + 1)
      MsgsAddText(LineBody, block.substr(at, end - at + 1));
    Msg.Body[2]->PartKind = PartEncoded;
    Msg.Body[2]->PartText = "[File data.bin attached]";
    Msg.CurrentBodyPart = 1;
    Deliver();
    std::string text;
    size_t messages = 0;
    for (const ParsedPkt& p : To(linkAddr_)) {
      messages += p.msgs.size();
      for (const auto& m : p.msgs) text += m.text;
    }
    EXPECT_NE(text.find("The text."), std::string::npos);
    for (size_t at = 0, end; (end = block.find('\r', at)) != std::string::npos; at = end + 1)
      EXPECT_NE(text.find(block.substr(at, end - at + 1)), std::string::npos) << block.substr(at, end - at);
    if (sizeLimit != 0) {
      EXPECT_GT(messages, 1u) << text;
    }
    for (const auto& e : std::filesystem::directory_iterator(inst_->dir() + "outbound/"))
      std::filesystem::remove_all(e.path());
  }
}

// Parts hold whole lines: the packet's parts are numbered of the parts there are.
TEST_F(NetmailDeliveryTest, SplitPartsAreNumberedOfTheirRealCount) {
  SysCfg.MessageSizeMsg = 500;  // parts of 1 KiB
  Netmail("Bob", linkAddr_, "first");
  for (int i = 0; i < 60; ++i) MsgsAddLine(LineBody, std::string(170, 'y'));  // five a part, not six
  Deliver();
  std::vector<std::string> subjects;
  for (const ParsedPkt& p : To(linkAddr_))
    for (const auto& m : p.msgs) subjects.push_back(m.subject);
  ASSERT_EQ(subjects.size(), 12u);
  for (size_t i = 0; i < subjects.size(); ++i) EXPECT_EQ(subjects[i], "(" + std::to_string(i + 1) + "/12) Subject line");
}

TEST_F(NetmailDeliveryTest, LinksOwnAddressRoutesToItsPacket) {
  Netmail("Bob", linkAddr_, "For the link.");
  Deliver();
  std::vector<ParsedPkt> p = To(linkAddr_);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(testutil::LineStarting(p[0].msgs[0].text, "\x01INTL "), "\x01INTL 2:200/300 2:200/300");
  EXPECT_TRUE(LogHas("Routed netmail msg for \"Bob\"%2:200/300 via 2:200/300"));
}

// FrontDoor routes netmail itself: the message is stored for it with Kill/Sent and the flavour
// of the via link as FLAGS.
TEST_F(NetmailDeliveryTest, FrontDoorRouteIsLeftToTheMailerWithTheLinksFlavour) {
  SysCfg.MailerType = 1;
  Rules("ROUTE-FTN 2:200/300 2:300/*\n");
  struct Case {
    uint8_t sendFormat;
    const char* flags;
    uint16_t hold;
  };
  const Case cases[] = {{0, "", 0}, {1, "\x01" "FLAGS HLD\r", kAttrHold}, {2, "\x01" "FLAGS CRA\r", 0},
                        {3, "\x01" "FLAGS DIR\r", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sendFormat));
    UserRecord link;
    ASSERT_TRUE(ReadUserRecord(link_, link));
    link.Ftn.SendFormat = c.sendFormat;
    ASSERT_TRUE(WriteUserRecord(link_, link));
    const size_t before = Primary().size();
    Netmail("Joe", far_, "For the mailer.");
    Deliver();
    std::vector<StoredNetmail> stored = Primary();
    ASSERT_EQ(stored.size(), before + 1);
    const StoredNetmail& m = stored.back();
    EXPECT_NE(m.attr & 0x0080, 0) << "Kill/Sent";
    EXPECT_EQ(m.attr & kAttrHold, c.hold);
    if (*c.flags != 0) {
      EXPECT_NE(m.text.find(c.flags), std::string::npos) << m.text;
    } else {
      EXPECT_EQ(m.text.find("\x01" "FLAGS"), std::string::npos) << m.text;
    }
  }
  EXPECT_TRUE(To(far_).empty());
  EXPECT_TRUE(To(linkAddr_).empty());
}

// The rule reader refuses a via address that is no link; such an entry can still stand in the
// chain (the user base changes), and then the netmail is parked, never dropped.
TEST_F(NetmailDeliveryTest, RouteThroughANonLinkParksReceivedAndKeepsScannedNetmail) {
  AppendRouteFtnRecord(2, FtnAddress{2, 300, 0, 0, ""}, FtnAddress{2, 999, 1, 0, ""});
  Netmail("Joe", far_, "Kept anyway.");
  Deliver();
  EXPECT_TRUE(LogHas("! "));
  EXPECT_TRUE(LogHas("Failed to load information for 2:999/1"));
  ASSERT_EQ(Primary().size(), 1u);
  EXPECT_EQ(Primary()[0].toName, "Joe");
  EXPECT_NE(Primary()[0].text.find("Kept anyway."), std::string::npos);
  EXPECT_TRUE(To(far_).empty());

  Netmail("Joe", far_, "Still here.", true);
  Deliver();
  EXPECT_EQ(left_, "FTN Joe;");
  EXPECT_EQ(Primary().size(), 1u);
}

// The outbound lies below a regular file: no packet can be created there, not even by root.
TEST_F(NetmailDeliveryTest, PacketThatCannotBeCreatedParksReceivedAndKeepsScannedNetmail) {
  ASSERT_TRUE(WriteFileBytes(inst_->dir() + "blocker", "a file where the outbound should be"));
  SysCfg.OutboundDir = inst_->dir() + "blocker/out/";
  for (const FtnAddress& to : {linkAddr_, far_}) {
    SCOPED_TRACE(FtnAddressToText(to));
    const size_t before = Primary().size();
    Netmail("Bob", to, "No way out.");
    Deliver();
    EXPECT_TRUE(LogHas("Cannot write to PKT; aborting"));
    ASSERT_EQ(Primary().size(), before + 1);
    EXPECT_EQ(left_, "");

    Netmail("Bob", to, "No way out.", true);
    Deliver();
    EXPECT_EQ(left_, "FTN Bob;");
    EXPECT_EQ(Primary().size(), before + 1);
  }
}

// Netmail that cannot go anywhere is parked in the primary base with a note in front of its
// text, never dropped: gateway mail that names no recipient, and mail for a remote gateway with
// no route.
TEST_F(NetmailDeliveryTest, NetmailWithNowhereToGoIsParkedWithANote) {
  struct Case {
    const char* name;
    bool remoteGateway;
    const char* body;
    const char* note;
  };
  const Case cases[] = {
      {"gateway mail without an address line", false, "Just text, no address line.",
       "Not sent: no recipient address found\r\rJust text, no address line."},
      {"remote gateway without a route", true, "For the far gate.",
       "Not sent: no route to remote gateway \"Far Gate\" at 2:300/5 for ann@elsewhere.example\r\rFor the far gate."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Primary().size();
    const size_t logStart = LogText().size();
    if (c.remoteGateway) {
      Netmail("Joe", far_, c.body);
      FreeDestinations(true);
      AddRemoteGwDest("Far Gate", far_, "ann@elsewhere.example", false, gwtNothing);
    } else {
      Netmail("UUCP", ourAka_, c.body);
    }
    Deliver();
    EXPECT_EQ(left_, "");
    ASSERT_EQ(Primary().size(), before + 1) << LogText().substr(logStart);
    const StoredNetmail m = Primary().back();
    EXPECT_EQ(m.attr & 0x0300, 0x0300);
    EXPECT_NE(m.text.find(c.note), std::string::npos) << m.text;
    EXPECT_NE(LogText().find(" ! ", logStart), std::string::npos) << LogText().substr(logStart);
    EXPECT_TRUE(To(far_).empty());
  }
}

// A parked copy with all body part slots in use keeps every part behind its note.
TEST_F(NetmailDeliveryTest, ParkedNetmailKeepsItsLastBodyPart) {
  Netmail("Joe", far_, "Part 1.");
  for (int p = 2; p <= MAX_BODY_PARTS; ++p) {
    Msg.CurrentBodyPart = static_cast<uint8_t>(p);
    MsgsAddLine(LineBody, "Part " + std::to_string(p) + ".");
  }
  HoldForJoe();
  Deliver();
  ASSERT_EQ(Primary().size(), 1u);
  const std::string text = Primary()[0].text;
  EXPECT_NE(text.find("Domain not found; not bounced: joe@nowhere.example\r\rPart 1.\r"), std::string::npos) << text;
  for (int p = 2; p <= MAX_BODY_PARTS; ++p)
    EXPECT_NE(text.find("Part " + std::to_string(p) + ".\r"), std::string::npos) << p;
}

TEST_F(NetmailDeliveryTest, ParkedAndRemoteGatewayEntries) {
  Netmail("Joe", far_, "Parked text.");
  HoldForJoe();
  AddRemoteGwDest("Other Gate", linkAddr_, "ann@elsewhere.example", false, gwtNothing);
  Deliver();
  ASSERT_EQ(Primary().size(), 1u);
  EXPECT_EQ(Primary()[0].attr & 0x0300, 0x0300);
  EXPECT_NE(Primary()[0].text.find("Domain not found; not bounced: joe@nowhere.example\r\rParked text."),
            std::string::npos)
      << Primary()[0].text;
  std::vector<ParsedPkt> p = To(linkAddr_);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].msgs[0].toName, "Other Gate");
  EXPECT_NE(p[0].msgs[0].text.find("TO: ann@elsewhere.example\r\rParked text."), std::string::npos);
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// The administrator report by netmail to an own AKA lands in the primary netmail base with the
// run's lines, which the log gets too, followed by the note that later lines come next run.
TEST_F(NetmailDeliveryTest, AdminReportIsMailedToTheAdministrator) {
  InstallInternetHooks();
  SysCfg.AdminAddressType = 1;
  SysCfg.AdminFtnUsername = "Sysop";
  SysCfg.AdminFtnAddress = ourAka_;
  SysCfg.SendCopyOfPartAddedToLog = 1;
  CloseLogFile();  // reopened as the report file
  WriteLog(4, "First line of this run");
  WriteLog(1, "Second line of this run");
  SendAdminLogReport();
  std::vector<testutil::StoredNetmail> got = Primary();
  ASSERT_EQ(got.size(), 1u) << LogText();
  EXPECT_EQ(got[0].subject, "Carvelink Admin Log Report");
  EXPECT_EQ(got[0].fromName, "Carvelink");
  EXPECT_EQ(got[0].toName, "Sysop");
  EXPECT_NE(got[0].text.find("First line of this run\r"), std::string::npos) << got[0].text;
  EXPECT_NE(got[0].text.find("Second line of this run\r"), std::string::npos) << got[0].text;
  const std::string log = LogText();
  size_t first = log.find("First line of this run");
  size_t note = log.find("... Log entries after this point will follow on next run");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(note, std::string::npos) << log;
  EXPECT_LT(first, note);
  SysCfg.AdminAddressType = 0;
}

}  // namespace
}  // namespace crv
