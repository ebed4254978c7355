// The gateway's own RFC messages: replies and bounces of python-made mail judged by python's
// parser, the answers refused for bounces and loops, host-name labels and UUCP grades.
#include "internet/rfcreplies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "internet/charsets.h"
#include "internet/rfcreceive.h"
#include "tests/msgbase_testutil.h"
#include "tests/rfcfeed.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using fixtures::FeedSingleRfcMessage;
using fixtures::ReadWholeFile;
using fixtures::RunPythonReader;
using fixtures::WriteWholeFile;

// Kept at file level because the delivery hook is a plain function that cannot reach the fixture.
// SetUp empties both lists, and tests that send more than once clear them again so that size
// checks concern one case.
std::vector<std::string> delivered;  // each handed-over message as a job writes it
std::vector<std::string> recipients;

// The text is taken inside the call, while the outgoing bounce is still the current message. Once
// the bounce function returns, Msg holds the original mail again.
void RecordDelivery() { delivered.push_back(fixtures::RfcJobText()); }

// Runs each test on a scratch system directory with the real character set table and with delivery
// hooks that only record. Msg, SysCfg and the hooks are global, so TearDown has to undo what SetUp
// and the test body changed.
class OwnRfcMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A whole copy, because single tests also change fields such as BounceSmall, NameSeparator and
    // UucpFilenames.
    saved_ = SysCfg;
    // A copy of the shipped character sets: what the code writes into the system directory
    // (the MSGID serial file) must not land in the source tree.
    ASSERT_TRUE(testutil::WriteFileBytes(dir_.path() + "charsets.tdb",
                                         testutil::ReadFileBytes(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb")));
    SysCfg.SystemPath = dir_.path();
    CharSets_Init();
    ASSERT_TRUE(LoadCharsetsTdb());
    ResolveDefaultCharsets();
    SysCfg.SystemPath = dir_.path();  // the MSGID serial file
    ASSERT_TRUE(Lang_Load(dir_.path()));
    SysCfg.SystemDomains[0] = "gate.example";
    SysCfg.Organization = "Gate Org";
    SysCfg.WorldRegistered = 0;
    Msgs_Init();
    RfcReceiveActions a;
    // Only the address is recorded; the other three arguments are ignored, so no test here checks
    // them.
    a.AddRfcRecipient = [](const std::string& address, uint8_t, bool, uint8_t) { recipients.push_back(address); };
    a.DeliverNow = RecordDelivery;
    SetRfcReceiveActions(a);
    delivered.clear();
    recipients.clear();
  }
  void TearDown() override {
    // An empty action set detaches the recording hooks, so later tests in the same program do not
    // add to these lists.
    SetRfcReceiveActions(RfcReceiveActions{});
    MsgsReset(false);
    FreeCharsets();
    Lang_Free();
    SysCfg = saved_;
  }
  // Makes a mail with the given number of numbered body lines and feeds it in as the current
  // message. A failed ASSERT leaves only this helper, so the calling test still goes on and fails
  // at its own checks.
  void FeedPythonMail(int lines) {
    std::string eml = dir_.path() + "in.eml", out;
    ASSERT_EQ(RunPythonReader("own_rfc_peer.py", {"make", eml, std::to_string(lines)}, out), 0);
    FeedSingleRfcMessage(ReadWholeFile(eml), ReadyU_Mail);
  }
  // Python's reading of a delivered message: "defects N", header lines, "body", the text.
  std::string Judge(const std::string& text) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. If the reader
    // fails, the searches in the returned text most likely fail as well.
    std::string file = dir_.path() + "out.eml", out;
    EXPECT_TRUE(WriteWholeFile(file, text));
    EXPECT_EQ(RunPythonReader("own_rfc_peer.py", {"read", file}, out), 0);
    return out;
  }
  testutil::ScratchDir dir_{"rfcreplies"};
  SystemConfig saved_;
};

// The bounce must go to the Reply-To address, parse without defects, quote the right amount of the
// mail and leave the original as the current message.
TEST_F(OwnRfcMessages, BounceToSenderIsReadByPython) {
  // With BounceSmall set, 25 lines give 20 copied lines and the truncation mark, while exactly 20
  // lines fit and give no mark. With it off, all 25 lines are copied.
  struct Case {
    int lines;
    bool small;
    int copied;
    bool truncated;
  } cases[] = {{25, true, 20, true}, {20, true, 20, false}, {25, false, 25, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    SysCfg.BounceSmall = c.small ? 1 : 0;
    delivered.clear();
    recipients.clear();
    // The previous round ends with its original mail current again, so it is dropped before the
    // next one is fed.
    MsgsReset(false);
    FeedPythonMail(c.lines);
    EXPECT_EQ(GetRfcReplyAddress(), "replies@example.org");
    ASSERT_TRUE(BounceRfcToSender("No such user", "nobody@gate.example"));
    // ASSERT, because delivered[0] is read further down and would be out of range in an empty
    // list.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(recipients, std::vector<std::string>{"replies@example.org"});
    // The current message is the bounced one again.
    EXPECT_EQ(Msg.MessageId_U, "Message-ID: <orig.1@example.com>");
    std::string seen = Judge(delivered[0]);
    EXPECT_NE(seen.find("defects 0\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("From\tpostmaster@gate.example\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("To\treplies@example.org\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Subject\tBounced message addressed to nobody@gate.example\n"), std::string::npos);
    EXPECT_NE(seen.find("In-Reply-To\t<orig.1@example.com>\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Organization\tGate Org\n"), std::string::npos);
    EXPECT_NE(seen.find("gate.example bounced a message back to replies@example.org\n\nReason: No such user\n"),
              std::string::npos)
        << seen;
    // The search respects case, so the capital O of the full form is not found inside "Start of
    // original message".
    EXPECT_NE(seen.find(c.small ? "Start of original message follows below:" : "Original message follows below:"),
              std::string::npos);
    EXPECT_NE(seen.find("\nSubject: Hello there\n"), std::string::npos) << seen;  // the returned header
    EXPECT_NE(seen.find("Line " + std::to_string(c.copied) + "\n"), std::string::npos);
    EXPECT_EQ(seen.find("Line " + std::to_string(c.copied + 1) + "\n"), std::string::npos);
    EXPECT_EQ(seen.find("*** truncated rest of message ***") != std::string::npos, c.truncated);
  }
}

// Each case gives one reason to refuse a bounce; a refusal must return false and hand nothing to
// delivery.
TEST_F(OwnRfcMessages, NoBounceOfBouncesDaemonsOrLoops) {
  // The null sender case has a usable From, so the empty Return-Path alone must stop it. The loop
  // addresses differ only in the case of one letter, which proves that they are compared without
  // regard to case.
  struct Case {
    const char* name;
    std::string mail;
    std::string wasTo;
  } cases[] = {
      {"daemon", "From: Mail Delivery <MAILER-DAEMON@example.com>\nSubject: x\n\nbody\n", "a@gate.example"},
      {"null sender", "Return-Path: <>\nFrom: someone@example.com\nSubject: x\n\nbody\n", "a@gate.example"},
      {"no reply address", "Subject: x\n\nbody\n", "a@gate.example"},
      {"loop", "From: a@gate.example\nSubject: x\n\nbody\n", "A@gate.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgsReset(false);
    delivered.clear();
    FeedSingleRfcMessage(c.mail, ReadyU_Mail);
    EXPECT_FALSE(BounceRfcToSender("No such user", c.wasTo));
    EXPECT_TRUE(delivered.empty());
  }
  MsgsReset(false);
  FeedSingleRfcMessage("From: someone@example.com\nSubject: x\n\nbody\n", ReadyU_Mail);
  // The mail itself could be answered; this flag is the only thing that forbids it.
  Msg.IsBounce = true;
  EXPECT_FALSE(BounceRfcToSender("No such user", "a@gate.example"));
  EXPECT_TRUE(delivered.empty());
}

TEST_F(OwnRfcMessages, NodelistBounceNamesTheAddressAndTheNodelists) {
  std::string out;
  // The index knows only node 1 of net 2:280, so 2:280/5 is unlisted. The second list has no zones
  // at all, yet the bounce must name it too.
  ASSERT_EQ(RunPythonReader("make_indexes.py",
                            {"nodelist", dir_.path() + "nodelist.tdb",
                             R"([{"name": "NODELIST.361", "zones": [{"zone": 2, "nets": [{"net": 280, "nodes": [1]}]}]},
                                 {"name": "POINTS.361", "zones": []}])"},
                            out),
            0)
      << out;
  FeedPythonMail(3);
  // Point 0 is left out of the text form, so the bounce is expected to say 2:280/5.
  const FtnAddress node{2, 280, 5, 0, ""};
  ASSERT_TRUE(BounceRfcNodelist("ada.bell@f5.n280.z2.gate.example", node));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(recipients, std::vector<std::string>{"replies@example.org"});
  EXPECT_EQ(Msg.MessageId_U, "Message-ID: <orig.1@example.com>");
  std::string seen = Judge(delivered[0]);
  EXPECT_NE(seen.find("defects 0\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("From\tpostmaster@gate.example\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Subject\tBounced message addressed to ada.bell@f5.n280.z2.gate.example\n"), std::string::npos);
  EXPECT_NE(seen.find("In-Reply-To\t<orig.1@example.com>\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("gate.example bounced a message back to replies@example.org\n\n"
                      "Your message to ada.bell@f5.n280.z2.gate.example could not be\n"
                      "delivered because the matching FTN address 2:280/5 was not found in\n"
                      "the nodelists.\n\n"
                      "Please contact postmaster@gate.example for more information.\n\n"
                      "The following nodelists were consulted:\nNODELIST.361\nPOINTS.361\n\n"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("\nLine 3\n"), std::string::npos) << seen;  // the returned message

  // Back to the address that bounced, or the bounce of a bounce: nothing is sent.
  delivered.clear();
  // The fed mail is current again after the first bounce, and its reply address equals this one,
  // so a bounce would loop.
  EXPECT_FALSE(BounceRfcNodelist("replies@example.org", node));
  Msg.IsBounce = true;
  EXPECT_FALSE(BounceRfcNodelist("ada.bell@f5.n280.z2.gate.example", node));
  EXPECT_TRUE(delivered.empty());
}

TEST_F(OwnRfcMessages, JobSerialSeededFromTheFileOrTheClock) {
  std::string cwd = std::filesystem::current_path().string();
  // RFC_Init looks for CLSETNR.TST in the current directory, so the test moves into the scratch
  // directory and goes back at the end.
  std::filesystem::current_path(dir_.path());
  // The word after the number shows that only the leading digits make up the seed.
  ASSERT_TRUE(WriteWholeFile(dir_.path() + "CLSETNR.TST", "4711 serial\n"));
  RFC_Init();
  EXPECT_EQ(UucpJobSerial, 4711);
  std::filesystem::remove(dir_.path() + "CLSETNR.TST");
  RFC_Init();
  EXPECT_GT(UucpJobSerial, 0);  // the day of month is always in the seed
  std::filesystem::current_path(cwd);
}

TEST_F(OwnRfcMessages, ReplyAddressAndSenderName) {
  struct Case {
    std::string replyTo, sender, from;
    const char* address;
    const char* name;
  } cases[] = {
      {"Reply-To: r@x.example", "Sender: s@x.example", "From: Ada Bell <f@x.example>", "r@x.example", "Ada Bell"},
      {"Reply-To:", "Sender: s@x.example", "From: f@x.example", "s@x.example", "S"},
      {"REPLY-TO:   r@x.example", "", "From:f@x.example", "r@x.example", "R"},
      {"", "", "From: bo_ek@x.example", "bo_ek@x.example", "Bo Ek"},
  };
  // With this separator the local part bo_ek is split into two words and becomes "Bo Ek".
  SysCfg.NameSeparator = '_';
  for (const Case& c : cases) {
    MsgsReset(false);
    // The _U fields hold whole header lines, field name included; the third row also checks a name
    // in capitals and a colon with no blank after it.
    Msg.ReplyTo_U = c.replyTo;
    Msg.Sender_U = c.sender;
    Msg.FromUser_U = c.from;
    EXPECT_EQ(GetRfcReplyAddress(), c.address) << c.replyTo;
    EXPECT_EQ(GetRfcSenderName(), c.name) << c.replyTo;
  }
}

TEST_F(OwnRfcMessages, OwnHeadersAndFromLines) {
  MsgsNew();
  // The sender address has no @, so the own host name is added to it.
  AddOwnRfcHeaders("Carvelink", "Carvelink", "Report");
  EXPECT_EQ(Msg.FromUser_U, "From: Carvelink@gate.example (Carvelink)");
  EXPECT_EQ(Msg.Subj_U, "Subject: Report");
  EXPECT_EQ(Msg.Organisation_U, "Organization: Gate Org");
  // Only the start and the host part are compared, because the middle of a new Message-ID differs
  // from run to run.
  EXPECT_EQ(Msg.MessageId_U.rfind("Message-ID: <", 0), 0u);
  EXPECT_NE(Msg.MessageId_U.find("@gate.example>"), std::string::npos);
  EXPECT_EQ(AddRfcFromLine("a@b", "a@b"), "From: a@b");
  EXPECT_EQ(AddRfcFromLine("a@b", ""), "From: a@b");
  // Parentheses and backslashes are escaped, since they would otherwise open, close or alter the
  // comment that holds the name.
  EXPECT_EQ(AddRfcFromLine("a@b", "Ada (x) \\"), "From: a@b (Ada \\(x\\) \\\\)");
}

TEST_F(OwnRfcMessages, HostNameLabels) {
  // The failing rows are an all-zero address, an unknown label letter, a label without digits and
  // 70000, which is over the 65535 a 16-bit field can hold.
  struct Case {
    const char* domain;
    bool ok;
    uint16_t zone, net, node, point;
  } cases[] = {
      {"p1.f2.n3.z4", true, 4, 3, 2, 1},
      {"f2.n3.z4", true, 4, 3, 2, 9},  // the caller's point stays
      {"F5.N280.Z2", true, 2, 280, 5, 9},
      {"p0.f0.n0.z0", false, 0, 0, 0, 0},
      {"x1.f2", false, 0, 0, 0, 0},
      {"fx.n3", false, 0, 0, 0, 0},
      {"f70000", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FtnAddress a;
    // A nonzero point shows which rows overwrite it: p1 sets 1, while names without a p label keep
    // 9.
    a.point = 9;
    bool ok = RFC_Domain2FTN(c.domain, a);
    EXPECT_EQ(ok, c.ok) << c.domain;
    // After a failure the address is not compared, so callers should not count on its contents.
    if (ok) {
      EXPECT_EQ(FtnAddressToText(a), FtnAddressToText(FtnAddress{c.zone, c.net, c.node, c.point, ""})) << c.domain;
    }
  }
}

TEST_F(OwnRfcMessages, UucpGradesAndSerials) {
  // The serial is the value before the call. 35 becomes 36, which is 0 and 1 with the least
  // significant digit first, hence "a01"; 1295 becomes 1296, hence "C001". At 36^4 the fifth digit
  // is dropped unless long names are on, and serial 0 gives no digits at all.
  struct Case {
    char grade;
    int32_t serial;
    uint8_t longNames;
    const char* want;
  } cases[] = {
      {'A', 4, 0, "A5"},       {'a', 34, 0, "aZ"},       {'a', 35, 0, "a01"},       {'#', 36, 0, "A11"},
      {'C', 1295, 0, "C001"},  {'C', 36 * 36 * 36 * 36 - 1, 0, "C0000"},
      {'C', 36 * 36 * 36 * 36 - 1, 1, "C00001"}, {'5', -1, 0, "5"},
  };
  for (const Case& c : cases) {
    UucpJobSerial = c.serial;
    SysCfg.UucpFilenames = c.longNames;
    EXPECT_EQ(CheckUucpGrade(c.grade), c.want) << c.grade << c.serial;
    // The counter moves on by one in each case, also when the grade was replaced or digits were
    // dropped.
    EXPECT_EQ(UucpJobSerial, c.serial + 1);
  }
}

}  // namespace
}  // namespace crv
