/*
 * Runs bounces and replies on a message built in the global Msg, without real delivery. The
 * fixture swaps DeliverNow for a recorder that copies subject, sender, body, header and
 * destinations into a global list, so a bounce, which delivers itself, can be examined once the
 * message in hand is back. A reply leaves delivery to its caller, so that test records and pops it
 * by hand.
 */
#include "ftn/ftnreplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "ftn/gatewayentries.h"
#include "tests/addresses.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::Addr;

// What the substitute delivery saw of the message handed to it.
struct Delivered {
  std::string subject, from, body, header, dests;
  bool isBounce = false;
};
// Global because DeliverNow is a plain function pointer and can carry no state; tests that loop
// over cases clear it, so that entry 0 belongs to the current case.
std::vector<Delivered> delivered;

std::string Joined(LineList* list) {
  std::string out;
  MFE(list, [&](std::string& l) {
    out += l;
    return false;
  });
  return out;
}

uint8_t RecordDelivery() {
  Delivered d;
  d.subject = Msg.Subj_F;
  d.from = Msg.FromUser_F + " " + FtnAddressToText(Msg.FromAddr_F);
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) d.body += Joined(Msg.Body[p]);
  d.header = Joined(Msg.HeaderTop_F);
  // An empty RfcAddress still leaves its space: Joe at 2:200/1 is recorded as "FTN Joe 2:200/1 ;".
  for (const DestRecord* r = Msg.FirstDest; r; r = r->Next)
    d.dests += std::string(DestTypeText(r->Kind)) + " " + r->Name + " " + FtnAddressToText(r->FtnAddress) + " " +
               r->RfcAddress + ";";
  d.isBounce = Msg.IsBounce;
  delivered.push_back(d);
  FreeDestinations(true);
  return 0;
}

// Recipient 1, 2 or 3 shows up as To, Cc or Bcc in the quoted header.
void AddDest(uint8_t kind, const std::string& name, const FtnAddress& a, const std::string& rfc, uint8_t recipient) {
  DestRecord* d = new DestRecord;
  d->Kind = kind;
  d->Name = name;
  d->FtnAddress = a;
  d->RfcAddress = rfc;
  d->RecipientKind = recipient;
  // Walks the links rather than the nodes, so an empty chain needs no special case; appending
  // keeps the order the tests expect.
  DestRecord** at = &Msg.FirstDest;
  while (*at) at = &(*at)->Next;
  *at = d;
}

class FtnRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysCfg;
    // AKAs in two zones make the choice of sender visible: 2:200/1 is answered from 2:100/1, and
    // 1:10/5 from 1:10/1.
    SysCfg.Aka[0] = Addr(2, 100, 1);
    SysCfg.Aka[1] = Addr(1, 10, 1);
    ASSERT_TRUE(Lang_Load(dir_.path()));
    savedEntries_ = CurrentDeliveryEntries();
    // Only DeliverNow is replaced; the entries that add destinations stay as they were installed.
    DeliveryEntries e = savedEntries_;
    e.DeliverNow = RecordDelivery;
    SetDeliveryEntries(e);
    delivered.clear();
    Msgs_Init();
    MsgsReset(false);
  }
  void TearDown() override {
    MsgsReset(false);
    SetDeliveryEntries(savedEntries_);
    Lang_Free();
    SysCfg = saved_;
  }
  // The message in hand: from Joe at 2:200/1 with Lines body lines.
  void Received(int lines, const std::string& msgId = "2:200/1 0badf00d") {
    // Starts from an empty message, so that a later case does not inherit lines or recipients;
    // AddDest must therefore come after this call.
    MsgsReset(false);
    Msg.Ready_F = ReadyF_Netmail;
    Msg.FromUser_F = "Joe";
    Msg.FromAddr_F = Addr(2, 200, 1);
    Msg.Subj_F = "Question";
    Msg.Date_F = "26 Dec 26  10:00:00";
    Msg.MsgId_F = msgId;
    for (int i = 1; i <= lines; ++i) MsgsAddLine(LineBody, "line " + std::to_string(i));
  }
  SystemConfig saved_;
  DeliveryEntries savedEntries_;
  testutil::ScratchDir dir_{"replies"};
};

TEST_F(FtnRepliesTest, BounceQuotesTheHeaderAndAtMostTwentyLinesWhenSmall) {
  struct Case {
    uint8_t small;
    int lines;
    bool last;        // the last line is quoted
    bool truncated;
  };
  // With small bounces on, 25 lines are cut and 10 are quoted whole; with them off, 25 lines are
  // quoted to the last.
  const Case cases[] = {{1, 25, false, true}, {1, 10, true, false}, {0, 25, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.small) + "/" + std::to_string(c.lines));
    SysCfg.BounceSmall = c.small;
    delivered.clear();
    Received(c.lines);
    AddDest(destFTN, "Gate", Addr(2, 100, 1), "", 1);
    AddDest(destRFC, "", {}, "ann@example.com", 2);
    BounceFtnMessage("No such user", kGatewaySenderName, "\"Gate\" at 2:100/1");
    ASSERT_EQ(delivered.size(), 1u);
    const Delivered& d = delivered[0];
    EXPECT_TRUE(d.isBounce);
    EXPECT_EQ(d.subject, "Bounced message addressed to \"Gate\" at 2:100/1");
    EXPECT_EQ(d.from, "Carvelink 2:100/1");
    EXPECT_EQ(d.dests, "FTN Joe 2:200/1 ;");
    const std::string rule(70, '-');
    const std::string head = "2:100/1 bounced a message back to \"Joe\" at 2:200/1\r\rReason: No such user\r\r" +
                             std::string(c.small ? "Start of original message follows below:" : "Original message follows below:") +
                             "\r" + rule + "\rFrom: \"Joe\" at 2:200/1\rTo:   \"Gate\" at 2:100/1\rCc:   ann@example.com\r"
                             "Subj: Question\rDate: 26 Dec 26  10:00:00\r" + rule + "\r\rline 1\r";
    EXPECT_EQ(d.body.substr(0, head.size()), head);
    EXPECT_EQ(d.body.find("line " + std::to_string(c.lines) + "\r") != std::string::npos, c.last);
    EXPECT_EQ(d.body.find("*** truncated rest of message ***") != std::string::npos, c.truncated);
    EXPECT_NE(d.header.find("\x01REPLY: 2:200/1 0badf00d\r"), std::string::npos);
    EXPECT_NE(d.header.find("\x01PID: Carvelink 2.92.6\r"), std::string::npos);
    // The message in hand is back.
    EXPECT_EQ(Msg.FromUser_F, "Joe");
    EXPECT_FALSE(Msg.IsBounce);
  }
}

// Header fields of a packet may hold CRs: quoted in a bounce, they never start a line, and so
// never a kludge, of the sender's making.
TEST_F(FtnRepliesTest, BounceQuotesHeaderFieldsOnOneLineEach) {
  Received(1);
  Msg.FromUser_F = "Joe\r\x01INTL 1:1/1 2:2/2";
  // The literal is split because F is a hex digit: written together, it would be read as part of
  // the \x01 escape.
  Msg.Subj_F = "Question\r\x01" "FLAGS DIR";
  Msg.Date_F = "26 Dec 26\n\x01TOPT 3";
  AddDest(destFTN, "Gate\r\x01" "FMPT 4", Addr(2, 100, 1), "", 1);
  BounceFtnMessage("No such user", kGatewaySenderName, "\"Gate\" at 2:100/1");
  ASSERT_EQ(delivered.size(), 1u);
  const std::string& body = delivered[0].body;
  // A CR or LF becomes one space while the 0x01 byte stays, since it marks a kludge only at the
  // start of a line.
  for (const char* line : {"From: \"Joe \x01INTL 1:1/1 2:2/2\" at 2:200/1\r", "To:   \"Gate \x01" "FMPT 4\" at 2:100/1\r",
                           "Subj: Question \x01" "FLAGS DIR\r", "Date: 26 Dec 26 \x01TOPT 3\r"})
    EXPECT_NE(body.find(std::string("\r") + line), std::string::npos) << line << "\n" << body;
  EXPECT_EQ(body.find("\r\x01"), std::string::npos) << body;
  EXPECT_EQ(body.find('\n'), std::string::npos) << body;
}

TEST_F(FtnRepliesTest, RepliesGoBackThroughTheGatewayOnlyWithBothKludges) {
  struct Case {
    const char* replyAddr;
    const char* replyToName;
    const char* msgId;
    const char* dests;
    const char* from;
    bool replyLine;
  };
  const Case cases[] = {
      {"ann@example.com", "UUCP", "1:10/5 12345678", "RemoteGW UUCP 1:10/5 ann@example.com;", "Info 1:10/1", true},
      {"", "UUCP", "", "FTN Joe 2:200/1 ;", "Info 2:100/1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dests);
    delivered.clear();
    Received(1, c.msgId);
    // ReplyToName_F and ReplyToAddr_F are set in both cases; with ReplyAddr_F empty the reply goes
    // straight to Joe.
    Msg.ReplyAddr_F = c.replyAddr;
    Msg.ReplyToName_F = c.replyToName;
    Msg.ReplyToAddr_F = Addr(1, 10, 5);
    NewFtnReply("Re: Question", 0, "Info");
    // Must run before MsgPopState, which puts the received message back in place of the reply.
    RecordDelivery();
    MsgPopState();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].dests, c.dests);
    EXPECT_EQ(delivered[0].from, c.from);
    EXPECT_EQ(delivered[0].header.find("\x01REPLY: ") != std::string::npos, c.replyLine);
    // Dropping the five characters of "Info " leaves the sender's address; rfind from position 0
    // demands that the MSGID opens the header.
    EXPECT_EQ(delivered[0].header.rfind("\x01MSGID: " + std::string(c.from).substr(5) + " ", 0), 0u)
        << delivered[0].header;
  }
}

TEST_F(FtnRepliesTest, QuotedChainLeavesOutABareAddressThatANamedEntryHolds) {
  SysCfg.BounceSmall = 0;
  Received(1);
  AddDest(destFTN, "ann@example.com", Addr(2, 100, 1), "", 1);
  // Equals the name of the entry above except for case, so it gets no To line of its own.
  AddDest(destRFC, "", {}, "ANN@example.com", 1);
  AddDest(destRFC, "", {}, "bob@example.com", 3);
  // The given address replaces Joe as the destination and also decides the AKA: 1:10/7 is written
  // to from 1:10/1.
  BounceFtnMessageTo("Refused", kGatewaySenderName, "them", false, "Sysop", Addr(1, 10, 7), "");
  ASSERT_EQ(delivered.size(), 1u);
  const std::string& b = delivered[0].body;
  EXPECT_NE(b.find("To:   \"ann@example.com\" at 2:100/1\rBcc:  bob@example.com\rSubj:"), std::string::npos) << b;
  EXPECT_EQ(delivered[0].dests, "FTN Sysop 1:10/7 ;");
  EXPECT_EQ(delivered[0].from, "Carvelink 1:10/1");
  // The received message has a MSGID, yet a bounce to someone other than its sender carries no
  // REPLY.
  EXPECT_EQ(delivered[0].header.find("\x01REPLY: "), std::string::npos);
  EXPECT_EQ(b.rfind("1:10/1 bounced a message back to \"Sysop\" at 1:10/7\r\rReason: Refused\r", 0), 0u) << b;
}

}  // namespace
}  // namespace crv
