// DATABASE between two tosses: an echomail of link A reaches the same links after the pack as
// before it, although areas and links got new numbers, and crashmail as a link tosses what we
// wrote for it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/records.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using testutil::ParsedPkt;
using testutil::PacketsFor;

class PackRoad : public testutil::RoadFixture {
 protected:
  // The links whose outbound packets hold an echomail with Subject.
  std::set<std::string> LinksThatGot(const std::string& subject, const std::vector<FtnAddress>& links,
                                     std::vector<std::string>* pathsOfB) {
    std::set<std::string> got;
    for (const FtnAddress& link : links) {
      std::vector<std::string> paths;
      for (const ParsedPkt& p : PacketsFor(dir_ + "outbound/", link, &paths))
        for (const auto& m : p.msgs)
          if (m.subject == subject) got.insert(FtnAddressToText(link));
      if (pathsOfB != nullptr && link.node == linkB_.node) *pathsOfB = paths;
    }
    return got;
  }
};

TEST_F(PackRoad, EchomailReachesTheSameLinksAfterThePack) {
  const FtnAddress linkC{2, 200, 3, 0, ""};
  const FtnAddress linkD{2, 200, 4, 0, ""};
  // Areas out of order with a deleted one and an unsubscribed duplicate behind the real one;
  // a deleted link between the others, so that B and C move up.
  AreaRecord dead = testutil::EchoArea("DEAD.ECHO", "");
  dead.MsgBaseType = BasePassThrough;
  dead.Deleted = 1;
  inst_->AddArea(dead);
  AreaRecord road = testutil::EchoArea("ROAD.ECHO", "");
  road.MsgBaseType = BasePassThrough;
  road.DupeWeeks = 2;
  const uint16_t zulu = inst_->AddArea("ZULU.ECHO");
  const uint16_t area = inst_->AddArea(road);
  inst_->AddArea(road);  // the duplicate without subscribers goes
  const uint16_t a = AddLink(linkA_);
  const uint16_t gone = AddLink(linkD);
  const uint16_t b = AddLink(linkB_);
  const uint16_t c = AddLink(linkC);
  for (uint16_t u : {a, b, c}) inst_->Subscribe(area, u);
  inst_->Subscribe(zulu, c);
  inst_->Subscribe(zulu, gone);
  UserRecord d;
  ReadUserRecord(gone, d);
  d.Deleted = 1;
  WriteUserRecord(gone, d);
  inst_->Close();
  const std::vector<FtnAddress> links = {linkA_, linkB_, linkC, linkD};

  const std::string first = EchoFromLinkA("00000001.pkt", "Alice", "ROAD.ECHO", "Before the pack", "First text");
  ASSERT_FALSE(first.empty());
  const std::string firstBytes = testutil::ReadFileBytes(first);
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::set<std::string> before = LinksThatGot("Before the pack", links, nullptr);
  EXPECT_EQ(before, (std::set<std::string>{"2:200/2", "2:200/3"})) << Log();
  ClearOutbound();

  std::string out;
  ASSERT_EQ(fixtures::RunProgram({std::string(CRV_BINARY_DIR) + "/bin/crvutil", "DATABASE"}, out, dir_), 0) << out;
  const std::string log = Log();
  EXPECT_NE(log.find("Deleted duplicate area ROAD.ECHO (record 4)"), std::string::npos) << log;
  EXPECT_NE(log.find("        UserBase: deleted 1     out of 4     records: 25%"), std::string::npos) << log;

  // The same message again is caught as a duplicate; a new one goes to the same links.
  ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "inbound/00000002.pkt", firstBytes));
  ASSERT_FALSE(EchoFromLinkA("00000003.pkt", "Alice", "ROAD.ECHO", "After the pack", "Second text").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  std::vector<std::string> pathsOfB;
  EXPECT_EQ(LinksThatGot("After the pack", links, &pathsOfB), before) << Log();
  EXPECT_TRUE(LinksThatGot("Before the pack", links, nullptr).empty()) << Log();

  testutil::ScratchDir jam("packroad-b-jam");
  testutil::CrashmailPeer peer("packroad-b", "2:200/2.0",
                               "AREA \"ROAD.ECHO\" 2:200/2.0 JAM \"" + jam.path() + "roadecho\"\nEXPORT 2:100/1.0\n");
  ASSERT_FALSE(pathsOfB.empty());
  ASSERT_TRUE(peer.Toss(pathsOfB)) << peer.Log();
  EXPECT_TRUE(peer.Bad().empty()) << peer.Log();
  EXPECT_NE(peer.Log().find("ROAD.ECHO"), std::string::npos) << peer.Log();
}

}  // namespace
}  // namespace crv
