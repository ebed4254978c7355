// Hostile FTN input on the real road: an echomail whose kludges hold the gateway's own markers with
// nothing to complete is tossed by crvlink into its base and to the area's other link like any
// other, and crashmail as that link tosses the copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/roadfixture.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::LineStarting;

class HostileRoad : public testutil::RoadFixture {};

TEST_F(HostileRoad, MarkersWithNothingToCompleteAreTossedAsText) {
  const uint16_t a = AddLink(linkA_);
  const uint16_t b = AddLink(linkB_);
  const uint16_t area = inst_->AddArea(testutil::EchoArea("TEST.ECHO", dir_ + "bases/testecho"));
  ASSERT_NE(area, NILRecordNr);
  inst_->Subscribe(area, a);
  inst_->Subscribe(area, b);
  // crashwrite puts its own MSGID first; the marker lines follow it among the kludges.
  const std::string pkt = EchoFromLinkA("0000abcd.pkt", "Mallory", "TEST.ECHO", "Markers alone",
                                        "\x01MSGID: *ZAZEVAV*\n\x01REPLY: *ZAZEVAV*\nEcho body line\n");
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss(), 0) << out_ << Log();
  const std::string log = Log();
  EXPECT_FALSE(FileExistsAt(pkt)) << log;
  std::vector<std::string> inbound;
  testutil::ListTree(dir_ + "inbound/", inbound);
  EXPECT_TRUE(inbound.empty()) << log;  // no .ppp left behind
  EXPECT_TRUE(FileExistsAt(dir_ + "bases/testecho.jhr")) << log;

  std::vector<std::string> paths;
  const std::vector<testutil::ParsedPkt> pkts = testutil::PacketsFor(dir_ + "outbound/", linkB_, &paths);
  ASSERT_EQ(pkts.size(), 1u) << log;
  ASSERT_EQ(pkts[0].msgs.size(), 1u) << log;
  const std::string& text = pkts[0].msgs[0].text;
  EXPECT_NE(text.find("\r\x01MSGID: *ZAZEVAV*\r"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\x01REPLY: *ZAZEVAV*\r"), std::string::npos) << text;

  const std::string cmArea = dir_ + "cm-area/";
  ASSERT_EQ(::mkdir(cmArea.c_str(), 0755), 0);
  testutil::CrashmailPeer cm("hostile-crashmail", "2:200/2.0",
                             "AREA \"TEST.ECHO\" 2:200/2.0 MSG \"" + cmArea + "\"\nEXPORT 2:100/1.0\n");
  ASSERT_TRUE(cm.Toss(paths)) << cm.Log();
  EXPECT_TRUE(cm.Bad().empty()) << cm.Log();
  const std::vector<testutil::StoredNetmail> stored = testutil::ReadMsgDirectory(cmArea);
  ASSERT_EQ(stored.size(), 1u) << cm.Log();
  EXPECT_EQ(stored[0].subject, "Markers alone");
  EXPECT_NE(stored[0].text.find("Echo body line"), std::string::npos) << stored[0].text;
}

}  // namespace
}  // namespace crv
