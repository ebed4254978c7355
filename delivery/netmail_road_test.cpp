// Netmail on the FTN road: packets written by crashwrite as link A (2:200/1) tossed by the real
// crvlink (2:100/1), and what it writes for link B (2:200/2), for other systems, for its points
// and for itself read back, crashmail tossing our packets as the links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::LineStarting;
using testutil::ListTree;
using testutil::PacketsFor;
using testutil::ParsedPkt;
using testutil::ReadFileBytes;
using testutil::StoredNetmail;
using testutil::WriteFileBytes;

// Bits of the 16-bit attribute word in the message header. LocalNetmail takes a combination of
// them; the sent bit is only looked for after SCAN has run.
constexpr uint16_t kAttrCrash = 0x0002;
constexpr uint16_t kAttrSent = 0x0008;
constexpr uint16_t kAttrLocal = 0x0100;

// Every test starts with links A and B known and no routing rules of its own. A test that changes
// SysCfg calls SaveConfig before it runs crvlink, and one that needs rules calls Rules first. An
// ASSERT inside these helpers leaves only the helper, so after a failed write the test body still
// goes on.
class NetmailRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    a_ = AddLink(linkA_);
    b_ = AddLink(linkB_);
  }

  // The rules are given as text in route.tdb syntax, one rule per line, each line with its line
  // end.
  void Rules(const std::string& text) { ASSERT_TRUE(WriteFileBytes(dir_ + "route.tdb", text)); }
  void SaveConfig() { ASSERT_TRUE(SaveSystemConfig()); }

  // A crashwrite netmail from link A in our inbound; Extra: more crashwrite keywords.
  std::string FromA(const std::string& toName, const std::string& toAddr, const std::string& subject,
                    const std::string& body, const std::vector<std::string>& extra = {}) {
    // The result is the path of the packet written, empty when crashwrite failed; callers assert
    // that it is not empty before they toss.
    return NetmailFrom("Alice Sender", "2:200/1", toName, toAddr, subject, body, extra);
  }

  // Paths, when given, gets the packet files themselves, which the tests then hand to a
  // CrashmailPeer to toss.
  std::vector<ParsedPkt> To(const FtnAddress& a, std::vector<std::string>* paths = nullptr) {
    return PacketsFor(dir_ + "outbound/", a, paths);
  }
  std::vector<StoredNetmail> PrimaryNetmail() { return testutil::ReadMsgDirectory(dir_ + "netmail/"); }
  // An empty list after a run means that every inbound packet was taken in and removed.
  std::vector<std::string> InboundLeft() {
    std::vector<std::string> left;
    ListTree(dir_ + "inbound/", left);
    return left;
  }
  // Files below the outbound whose names end in Ext.
  std::vector<std::string> OutboundFiles(const std::string& ext) {
    std::vector<std::string> all, found;
    ListTree(dir_ + "outbound/", all);
    // The size is compared first: for a shorter name the unsigned subtraction would wrap round and
    // compare would throw. The match is case-sensitive, so ".clo" does not find ".CLO".
    for (const std::string& f : all)
      if (f.size() > ext.size() && f.compare(f.size() - ext.size(), ext.size(), ext) == 0) found.push_back(f);
    return found;
  }

  // A netmail written here into the primary *.MSG netmail base, for SCAN.
  void LocalNetmail(const std::string& toName, const FtnAddress& to, uint16_t attr, const std::string& text) {
    // Stores one message the way a local editor would. Only net and node of the destination are
    // used; a point in the address is ignored.
    FidoMsgHeaderRecord h;
    h.FromName = "Gate Sysop";
    h.ToName = toName;
    h.Subject = "Local one";
    h.Date = "26 Dec 26  10:00:00";
    h.OrigNet = ours_.net;
    h.OrigNode = ours_.node;
    h.DestNet = to.net;
    h.DestNode = to.node;
    h.Attr = attr;
    // The header fields above carry no zone, so the INTL line has to. For 2:300/5 the body starts
    // with INTL 2:300/5 2:100/1, destination first, then a MSGID line, each ended by a carriage
    // return.
    const std::string body = "\x01INTL " + std::to_string(to.zone) + ":" + std::to_string(to.net) + "/" +
                             std::to_string(to.node) + " 2:100/1\r\x01MSGID: 2:100/1 12345678\r" + text;
    std::string name;
    ASSERT_TRUE(WriteNewFidoMsg(dir_ + "netmail/", h, body, &name));
  }

  uint16_t a_ = 0, b_ = 0;
};

// ---- transit -----------------------------------------------------------------------------------

TEST_F(NetmailRoad, RoutedTransitNetmailGoesIntoTheViaLinksPacketAndCrashmailRoutesItOn) {
  // The first address is the link to send through, the second the pattern of destinations it
  // serves, here all nodes of net 300.
  Rules("ROUTE-FTN 2:200/2 2:300/*\n");
  const std::string pkt = FromA("Joe", "2:300/5", "Passing through", "For Joe far away.\n");
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_FALSE(FileExistsAt(pkt));
  EXPECT_NE(log.find("Routed netmail msg for \"Joe\"%2:300/5 via 2:200/2"), std::string::npos) << log;

  std::vector<std::string> paths;
  std::vector<ParsedPkt> toB = To(linkB_, &paths);
  ASSERT_EQ(toB.size(), 1u) << log;
  ASSERT_EQ(toB[0].msgs.size(), 1u);
  // The packet is addressed to B, but the message inside still names its final destination: header
  // 300/5 and an INTL line with the original sender 2:200/1. Without that B could not route it on.
  const auto& m = toB[0].msgs[0];
  EXPECT_EQ(m.toName, "Joe");
  EXPECT_EQ(m.destNet, 300);
  EXPECT_EQ(m.destNode, 5);
  EXPECT_EQ(LineStarting(m.text, "\x01INTL "), "\x01INTL 2:300/5 2:200/1");
  // Neither a second, direct packet nor a stored copy may appear beside the routed one.
  EXPECT_TRUE(To(FtnAddress{2, 300, 5, 0, ""}).empty());
  EXPECT_TRUE(PrimaryNetmail().empty());

  // The peer plays B with a route for net 300, so B's onward packet shows that a foreign tosser
  // accepts our packet and finds the destination in it.
  testutil::CrashmailPeer b("road-b", "2:200/2.0", "ROUTE \"2:300/*.*\" \"2:300/5.0\" 2:200/2.0\n");
  ASSERT_TRUE(b.Toss(paths)) << b.Log();
  std::vector<ParsedPkt> onward = PacketsFor(b.dir() + "out/", FtnAddress{2, 300, 5, 0, ""}, nullptr);
  ASSERT_EQ(onward.size(), 1u) << b.Log();
  ASSERT_EQ(onward[0].msgs.size(), 1u);
  EXPECT_NE(onward[0].msgs[0].text.find("For Joe far away."), std::string::npos);
  EXPECT_TRUE(b.Bad().empty()) << b.Log();
}

// Without a rule RouteNetmailEntry reports that no route was taken, and HandleFtnDest falls
// through to DeliverMailToUnknownSystem, which writes for the destination itself although it is no
// link of ours.
TEST_F(NetmailRoad, UnroutedTransitNetmailGetsAPacketOfItsOwn) {
  const std::string pkt = FromA("Joe", "2:300/5", "Direct", "Straight to Joe.\n");
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  std::vector<ParsedPkt> direct = To(FtnAddress{2, 300, 5, 0, ""});
  ASSERT_EQ(direct.size(), 1u) << Log();
  ASSERT_EQ(direct[0].msgs.size(), 1u);
  EXPECT_NE(direct[0].msgs[0].text.find("Straight to Joe."), std::string::npos);
  EXPECT_EQ(LineStarting(direct[0].msgs[0].text, "\x01INTL "), "\x01INTL 2:300/5 2:200/1");
  EXPECT_TRUE(To(linkB_).empty());
}

// The rule is the same as in the routed test, so only the crash bit can explain why B gets
// nothing: HandleFtnDest skips the route lookup when that bit is set.
TEST_F(NetmailRoad, LocalCrashNetmailIgnoresTheRouteAndGoesOutCrash) {
  Rules("ROUTE-FTN 2:200/2 2:300/*\n");
  LocalNetmail("Joe", FtnAddress{2, 300, 5, 0, ""}, kAttrLocal | kAttrCrash, "Urgent.\r");
  // The attribute word is 0x0102, local and crash together.
  ASSERT_EQ(RunCrvlink({"SCAN"}), 0) << out_;
  const std::string log = Log();
  std::vector<std::string> paths;
  std::vector<ParsedPkt> direct = To(FtnAddress{2, 300, 5, 0, ""}, &paths);
  ASSERT_EQ(direct.size(), 1u) << log;
  EXPECT_NE(direct[0].msgs[0].text.find("Urgent."), std::string::npos);
  EXPECT_TRUE(To(linkB_).empty()) << log;
  // Crash mail: the packet is listed in the crash flow file of 2:300/5, not in a normal one.
  const std::string& p = paths[0];
  // Only the file name is searched for in the flow file, so the test does not depend on how the
  // directory is written there.
  const std::string packetName = p.substr(p.rfind('/') + 1);
  std::vector<std::string> crashFlows = OutboundFiles(".clo");
  ASSERT_EQ(crashFlows.size(), 1u) << log;
  // Flow files are named by net and node as four hex digits each: net 300 is 012c and node 5 is
  // 0005.
  EXPECT_NE(crashFlows[0].find("012c0005.clo"), std::string::npos) << crashFlows[0];
  EXPECT_NE(ReadFileBytes(crashFlows[0]).find(packetName), std::string::npos) << ReadFileBytes(crashFlows[0]);
  EXPECT_TRUE(OutboundFiles(".flo").empty()) << log;
  std::vector<StoredNetmail> local = PrimaryNetmail();
  ASSERT_EQ(local.size(), 1u);
  // The scanned message stays in the base after it went out; the sent bit marks it as done.
  EXPECT_NE(local[0].attr & kAttrSent, 0) << log;
}

// ---- points and this system --------------------------------------------------------------------

TEST_F(NetmailRoad, PointsAndThisSystem) {
  // Three netmails go through one toss, one for each branch: a point with a link record, a point
  // without one, and this node itself.
  const FtnAddress point7{2, 100, 1, 7, ""};
  AddLink(point7);
  ASSERT_FALSE(FromA("Pat", "2:100/1.7", "To the point", "Hello point seven.\n").empty());
  ASSERT_FALSE(FromA("Nobody", "2:100/1.9", "To no point", "Hello point nine.\n").empty());
  ASSERT_FALSE(FromA("Joe", "2:100/1", "To us", "Hello Joe here.\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_TRUE(InboundLeft().empty()) << log;

  std::vector<ParsedPkt> toPoint = To(point7);
  bool pointHasIt = false;
  // The packet header must name point 7 as well, not just the boss node, hence the check of the
  // packet's destination together with the text.
  for (const ParsedPkt& p : toPoint)
    for (const auto& m : p.msgs) pointHasIt |= p.dest.point == 7 && m.text.find("Hello point seven.") != std::string::npos;
  EXPECT_TRUE(pointHasIt) << log;
  EXPECT_NE(log.find("Undefined local point 2:100/1.9; importing local."), std::string::npos) << log;
  // A set, because the order of the stored messages does not matter. Pat's absence from it shows
  // that netmail for a defined point is not stored here too.
  std::set<std::string> stored;
  for (const StoredNetmail& m : PrimaryNetmail()) stored.insert(m.toName + "|" + m.subject);
  EXPECT_EQ(stored, (std::set<std::string>{"Nobody|To no point", "Joe|To us"})) << log;
}

// With -NONETMAIL the point lookup in HandleFtnDest is skipped, so point 7 is treated like the
// undefined point 9: both netmails land in the primary base and no packet is written.
TEST_F(NetmailRoad, NoNetmailImportsEvenForADefinedPoint) {
  AddLink(FtnAddress{2, 100, 1, 7, ""});
  ASSERT_FALSE(FromA("Pat", "2:100/1.7", "To the point", "Hello point seven.\n").empty());
  ASSERT_FALSE(FromA("Nobody", "2:100/1.9", "To no point", "Hello point nine.\n").empty());
  ASSERT_EQ(RunCrvlink({"TOSS", "-NONETMAIL"}), 0) << out_;
  std::set<std::string> stored;
  for (const StoredNetmail& m : PrimaryNetmail()) stored.insert(m.toName);
  EXPECT_EQ(stored, (std::set<std::string>{"Pat", "Nobody"})) << Log();
  EXPECT_TRUE(OutboundFiles(".pkt").empty());
}

// ---- mapping -----------------------------------------------------------------------------------

TEST_F(NetmailRoad, MapFtnReroutesToLinkBWithTheRerouteLines) {
  // The netmail is addressed to us, yet must leave again: the mapping runs before the address is
  // examined, so HandleFtnDest already sees 2:200/2.
  Rules("MAP-FTN \"Old Name\"%2:100/1 \"New Name\"%2:200/2\n");
  ASSERT_FALSE(FromA("Old Name", "2:100/1", "Moved", "Where are you now?\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  std::vector<std::string> paths;
  ASSERT_EQ(To(linkB_, &paths).size(), 1u) << Log();
  testutil::CrashmailPeer b("road-b", "2:200/2.0");
  ASSERT_TRUE(b.Toss(paths)) << b.Log();
  std::vector<StoredNetmail> got = b.Netmail();
  ASSERT_EQ(got.size(), 1u) << b.Log();
  EXPECT_EQ(got[0].toName, "New Name");
  // The body after the kludge lines.
  const std::string& t = got[0].text;
  // This text is compared byte for byte, with its spelling, padding and the empty line before the
  // original body.
  const std::string expected =
      "This message was rerouted at 2:100/1\rOriginaly to : 2:100/1\rMapped to    : 2:200/2\r\rWhere are you now?";
  EXPECT_NE(t.find(expected), std::string::npos) << t;
  EXPECT_TRUE(PrimaryNetmail().empty());
}

// With no address on the right side the destination stays 2:100/1, so the netmail is stored
// locally under the new name and gets no reroute notice.
TEST_F(NetmailRoad, MapFtnWithoutAddressOnlyRenames) {
  Rules("MAP-FTN \"Old Name\"%2:100/1 \"New Name\"\n");
  ASSERT_FALSE(FromA("Old Name", "2:100/1", "Renamed", "Same place.\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  std::vector<StoredNetmail> local = PrimaryNetmail();
  ASSERT_EQ(local.size(), 1u) << Log();
  EXPECT_EQ(local[0].toName, "New Name");
  EXPECT_EQ(local[0].text.find("rerouted"), std::string::npos) << local[0].text;
  EXPECT_TRUE(To(linkB_).empty());
}

// ---- split -------------------------------------------------------------------------------------

TEST_F(NetmailRoad, LongNetmailReachesBInThreeParts) {
  // The body is 40 lines of 59 bytes with their carriage return, 2360 bytes, well over this limit.
  SysCfg.MessageSizeMsg = 1200;
  SaveConfig();
  std::string body, joined;
  for (int i = 0; i < 40; ++i) {
    // Counting from 100 to 139 gives all lines the same length, and the number shows which line is
    // lost or out of order.
    std::string line = "Line " + std::to_string(100 + i) + std::string(50, 'x');
    body += line + "\n";
    joined += line + "\r";
  }
  ASSERT_FALSE(FromA("Bob", "2:200/2", "Long story", body).empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  std::vector<std::string> paths;
  ASSERT_FALSE(To(linkB_, &paths).empty()) << Log();
  testutil::CrashmailPeer b("road-b", "2:200/2.0");
  ASSERT_TRUE(b.Toss(paths)) << b.Log();
  std::vector<StoredNetmail> got = b.Netmail();
  ASSERT_EQ(got.size(), 3u) << b.Log();
  // Each part needs a MSGID serial of its own, otherwise a receiver could drop parts two and three
  // as duplicates. The serial is the last eight characters of the line; three different ones leave
  // three entries in the set.
  std::set<std::string> serials;
  std::string text;
  for (int i = 0; i < 3; ++i) {
    const StoredNetmail& m = got[static_cast<size_t>(i)];
    EXPECT_EQ(m.subject, "(" + std::to_string(i + 1) + "/3) Long story");
    EXPECT_FALSE(LineStarting(m.text, "\x01SPLIT: ").empty()) << m.text;
    const std::string id = LineStarting(m.text, "\x01MSGID: ");
    ASSERT_GE(id.size(), 8u);
    serials.insert(id.substr(id.size() - 8));
    // The body: every line that is no kludge.
    size_t at = 0;
    while (at < m.text.size()) {
      size_t cr = m.text.find('\r', at);
      if (cr == std::string::npos) cr = m.text.size();
      const std::string l = m.text.substr(at, cr - at);
      // Only whole lines are picked up. If a split fell inside a line, its tail would not begin
      // with "Line " and the joined text would differ from what was sent.
      if (!l.empty() && l[0] != '\x01' && l.rfind("Line ", 0) == 0) text += l + "\r";
      at = cr + 1;
    }
  }
  EXPECT_EQ(serials.size(), 3u);
  EXPECT_EQ(text, joined);
}

// ---- refusal -----------------------------------------------------------------------------------

class GatewayRefusal : public NetmailRoad, public ::testing::WithParamInterface<bool> {};

// Both runs send the same netmail to the gateway user. With the rule the sender gets a bounce and
// nothing is stored; without it the netmail is stored here and nothing is sent.
TEST_P(GatewayRefusal, ForbiddenSenderIsBouncedElseTheNetmailIsParked) {
  const bool forbidden = GetParam();
  // The name must match the addressee below, as that is how HandleFtnDest recognises gateway mail.
  SysCfg.GatewayUser = "UUCP";
  SaveConfig();
  if (forbidden) Rules("FORBID-FIDO 2:200/1\n");
  ASSERT_FALSE(FromA("UUCP", "2:100/1", "Out to the net", "To: joe@example.com\n\nHello Joe.\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_TRUE(InboundLeft().empty()) << log;
  std::vector<std::string> paths;
  std::vector<ParsedPkt> toA = To(linkA_, &paths);
  if (!forbidden) {
    EXPECT_TRUE(toA.empty()) << log;
    std::vector<StoredNetmail> kept = PrimaryNetmail();
    ASSERT_EQ(kept.size(), 1u) << log;
    // Without a smart host the e-mail waits there as parked netmail.
    EXPECT_NE(kept[0].text.find("\x01To: joe@example.com\r"), std::string::npos) << kept[0].text;
    EXPECT_NE(kept[0].text.find("Domain not found; not bounced: joe@example.com\r\rHello Joe.\r"), std::string::npos)
        << kept[0].text;
    return;
  }
  EXPECT_TRUE(PrimaryNetmail().empty()) << log;
  ASSERT_EQ(toA.size(), 1u) << log;
  // Counts packets for any address, so a copy that slipped out to another system would be noticed.
  EXPECT_EQ(OutboundFiles(".pkt").size(), 1u) << "nothing else is written";
  ASSERT_EQ(toA[0].msgs.size(), 1u);
  const auto& bounce = toA[0].msgs[0];
  // Searching backwards from position 0 finds the prefix only at the very start of the subject.
  EXPECT_EQ(bounce.subject.rfind("Bounced message addressed to ", 0), 0u) << bounce.subject;
  // The bounce comes from this node, 2:100/1, not from the address the mail was meant for.
  EXPECT_EQ(bounce.origNet, 100);
  EXPECT_EQ(bounce.origNode, 1);
  EXPECT_NE(bounce.text.find("Reason: 2:200/1 is not allowed to use the gateway."), std::string::npos) << bounce.text;
  EXPECT_NE(bounce.text.find("From: \"Alice Sender\" at 2:200/1"), std::string::npos) << bounce.text;
  EXPECT_NE(bounce.text.find("Subj: Out to the net"), std::string::npos) << bounce.text;
  EXPECT_NE(bounce.text.find("Hello Joe."), std::string::npos) << bounce.text;

  // Tossed as A, the bounce must reach the person who wrote the netmail, by name.
  testutil::CrashmailPeer a("road-a", "2:200/1.0");
  ASSERT_TRUE(a.Toss(paths)) << a.Log();
  std::vector<StoredNetmail> got = a.Netmail();
  ASSERT_EQ(got.size(), 1u) << a.Log();
  EXPECT_EQ(got[0].toName, "Alice Sender");
  EXPECT_NE(got[0].text.find("is not allowed to use the gateway."), std::string::npos);
}
// Bool() gives false and true, so each branch of the test runs once.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutForbid, GatewayRefusal, ::testing::Bool());

// ---- file attaches -----------------------------------------------------------------------------

TEST_F(NetmailRoad, FileAttachListsOnlyAFileOfTheInbound) {
  ASSERT_TRUE(WriteFileBytes(dir_ + "inbound/report.txt", "the report"));
  ASSERT_FALSE(FromA("Bob", "2:200/2", dir_ + "inbound/report.txt", "Here it is.\n", {"FILEATTACH"}).empty());
  // A readable file outside the inbound: the netmail itself may pass, but its path must not get
  // into the flow file, or the mailer would send the file.
  ASSERT_FALSE(FromA("Bob", "2:200/2", "/etc/passwd", "And this one.\n", {"FILEATTACH"}).empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  std::vector<std::string> flows = OutboundFiles(".flo");
  ASSERT_EQ(flows.size(), 1u) << log;
  // The flow file lists B's packet and the one file of our inbound.
  const std::string flow = ReadFileBytes(flows[0]);
  EXPECT_NE(flow.find(dir_ + "inbound/report.txt\r\n"), std::string::npos) << flow;
  EXPECT_EQ(flow.find("passwd"), std::string::npos) << flow;
  // Two line ends mean exactly two entries, the packet and report.txt.
  EXPECT_EQ(std::count(flow.begin(), flow.end(), '\n'), 2) << flow;
  // Both netmails went to B, their subjects without directories.
  std::set<std::string> subjects;
  for (const ParsedPkt& p : To(linkB_))
    for (const auto& m : p.msgs) subjects.insert(m.subject);
  EXPECT_EQ(subjects, (std::set<std::string>{"report.txt", "passwd"})) << log;
}

}  // namespace
}  // namespace crv
