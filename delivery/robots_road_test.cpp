// AreaFix on the FTN road: crashwrite writes link A's request into our inbound, the real crvlink
// TOSS answers it, and crashmail as A imports the replies from its packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/users.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"

namespace crv {
namespace {

using testutil::PacketsFor;
using testutil::ParsedPkt;

class RobotsRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    a_ = AddLink(linkA_);
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(a_, u));
    u.Password = "Afpass";
    ASSERT_TRUE(WriteUserRecord(a_, u));
    echo_ = inst_->AddArea("TEST.ECHO");
    AreaRecord m;
    ASSERT_TRUE(ReadAreaRecord(echo_, m));
    m.AreaName_F = "MAND.ECHO";
    m.AreaName_U = "mand.echo";
    m.Mandatory = 1;
    mand_ = inst_->AddArea(m);
    inst_->Subscribe(mand_, a_);
  }
  std::string Request(const std::string& subject, const std::string& body) {
    std::vector<std::string> o = {"FROMNAME", "Sysop",   "FROMADDR", "2:200/1", "TONAME",      "AreaFix",
                                  "TOADDR",   "2:100/1", "SUBJECT",  subject,   "PKTFROMADDR", "2:200/1",
                                  "PKTTOADDR", "2:100/1"};
    return testutil::CrashWritePacket(dir_ + "inbound/", std::to_string(1000 + ++packets_) + ".pkt", o, body);
  }
  bool Subscribed(uint16_t area) {
    inst_->Reopen();
    AreaRecord a;
    UserRecord u;
    EXPECT_TRUE(ReadAreaRecord(area, a));
    EXPECT_TRUE(ReadUserRecord(a_, u));
    bool areaSide = IsUserInAreaSubscr(a.FirstSubscr, a_);
    EXPECT_EQ(areaSide, IsAreaInUserSubscr(u.FirstSubscr, area));
    return areaSide;
  }
  uint16_t a_ = 0, echo_ = 0, mand_ = 0;
  int packets_ = 0;
};

TEST_F(RobotsRoad, ConnectRequestIsAnsweredAndCrashmailImportsTheReplies) {
  ASSERT_FALSE(Request("afpass -Q", "+TEST.ECHO\n%NOTIFY ON\n-MAND.ECHO\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("Processing AreaFix request from \"Sysop\"%2:200/1"), std::string::npos) << log;
  EXPECT_EQ(log.find("afpass"), std::string::npos);
  EXPECT_EQ(log.find("AFPASS"), std::string::npos);
  EXPECT_TRUE(Subscribed(echo_));
  EXPECT_TRUE(Subscribed(mand_));
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(a_, u));
  EXPECT_EQ(u.Ftn.Notify, 1);

  std::vector<std::string> paths;
  std::vector<ParsedPkt> toA = PacketsFor(dir_ + "outbound/", linkA_, &paths);
  ASSERT_EQ(toA.size(), 1u) << log;
  ASSERT_EQ(toA[0].msgs.size(), 2u);
  const auto& reply = toA[0].msgs[0];
  EXPECT_EQ(reply.subject, "Areafix response");
  EXPECT_EQ(reply.toName, "Sysop");
  std::vector<std::string> body;
  for (const std::string& l : testutil::CrLines(reply.text))
    if (l.empty() || l[0] != '\x01') body.push_back(l);
  ASSERT_GE(body.size(), 9u) << reply.text;
  EXPECT_EQ(body[0].rfind("Your message was processed by AreaFix@2:100/1 on ", 0), 0u) << body[0];
  EXPECT_EQ(std::vector<std::string>(body.begin() + 1, body.begin() + 7),
            (std::vector<std::string>{"--> +TEST.ECHO", "  Connected.", "--> %NOTIFY ON",
                                      "  Enabled notification messages", "--> -MAND.ECHO",
                                      "  Cannot disconnect, area is mandatory!"}));
  auto last = std::find_if(body.rbegin(), body.rend(), [](const std::string& l) { return !l.empty() && l[0] != '-'; });
  ASSERT_NE(last, body.rend());
  EXPECT_EQ(*last, "End of Areafix response.") << reply.text;
  EXPECT_EQ(toA[0].msgs[1].subject, "Areafix Query results");
  EXPECT_NE(toA[0].msgs[1].text.find("TEST.ECHO"), std::string::npos);

  testutil::CrashmailPeer peer("robots-a", "2:200/1");
  ASSERT_TRUE(peer.Toss(paths)) << peer.Log();
  std::vector<testutil::StoredNetmail> got = peer.Netmail();
  ASSERT_EQ(got.size(), 2u) << peer.Log();
  EXPECT_EQ(got[0].subject, "Areafix response");
  EXPECT_EQ(got[1].subject, "Areafix Query results");
}

TEST_F(RobotsRoad, WrongPasswordChangesNothing) {
  ASSERT_FALSE(Request("guessed", "+TEST.ECHO\n%NOTIFY ON\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("AreaFix: Bad password!"), std::string::npos) << log;
  EXPECT_EQ(log.find("guessed"), std::string::npos);
  EXPECT_EQ(log.find("GUESSED"), std::string::npos);
  EXPECT_EQ(log.find("Afpass"), std::string::npos);
  EXPECT_FALSE(Subscribed(echo_));
  std::vector<ParsedPkt> toA = PacketsFor(dir_ + "outbound/", linkA_, nullptr);
  ASSERT_EQ(toA.size(), 1u) << log;
  ASSERT_EQ(toA[0].msgs.size(), 2u);  // the sender's and the link SysOp's copy
  for (const auto& m : toA[0].msgs) {
    EXPECT_EQ(m.subject, "Areafix failure");
    EXPECT_NE(m.text.find("+TEST.ECHO\r%NOTIFY ON\r"), std::string::npos) << m.text;
  }
  EXPECT_EQ(toA[0].msgs[0].toName, "Sysop");
  EXPECT_NE(toA[0].msgs[1].toName, "Sysop");
}

}  // namespace
}  // namespace crv
