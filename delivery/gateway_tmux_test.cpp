// crvlink's line mode in a real terminal: tmux gives it an 80 x 25 window, and the captured screen
// shows what the operator sees.
#include <gtest/gtest.h>

#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/tmuxsession.h"

namespace {

using crv::testutil::RunProgram;
using crv::testing::TmuxSession;
using crv::testutil::ScratchDir;

const std::string kBin = std::string(CRV_BINARY_DIR) + "/bin/";

class GatewayInTmux : public ::testing::Test {
 protected:
  GatewayInTmux() : scratch_("gwtmux") {}
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    // Deep enough that a log line naming a file in it is wider than the screen.
    dir_ = scratch_.path() + std::string(40, 'd') + "/";
    std::string out;
    ASSERT_EQ(RunProgram({kBin + "mkdemo", dir_, std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb"}, &out), 0)
        << out;
  }
  void Start(const std::string& params) {
    ASSERT_TRUE(tmux_.Start("sh -c 'cd " + dir_ + " && " + kBin + "crvlink " + params + "; echo RUN-ENDED; sleep 60'"));
  }
  std::string WaitFor(const std::string& text) { return tmux_.WaitFor(text); }
  ScratchDir scratch_;
  std::string dir_;
  TmuxSession tmux_;
};

// On the screen a log line is cut at 78 columns rather than wrapped.
TEST_F(GatewayInTmux, LogLinesAreCutToTheScreen) {
  Start("SCAN");
  const std::string s = WaitFor("RUN-ENDED");
  ASSERT_NE(s.find("RUN-ENDED"), std::string::npos) << s;
  std::istringstream in(s);
  std::string row, reading;
  while (std::getline(in, row))
    if (row.find(" Reading " + dir_.substr(0, 20)) != std::string::npos) reading = row;
  ASSERT_FALSE(reading.empty()) << s;
  EXPECT_EQ(reading.size(), 78u) << s;
  EXPECT_EQ(s.find("route.tdb"), std::string::npos) << s;
}

// On a terminal the options are a second page, shown after Enter.
TEST_F(GatewayInTmux, UsageShowsTheOptionsAfterEnter) {
  Start("?");
  std::string s = WaitFor("<press enter for more>");
  ASSERT_NE(s.find("<press enter for more>"), std::string::npos) << s;
  EXPECT_EQ(s.find("Options:"), std::string::npos) << s;
  tmux_.Tmux("send-keys Enter");
  s = WaitFor("RUN-ENDED");
  EXPECT_NE(s.find("Options:"), std::string::npos) << s;
  EXPECT_NE(s.find("-NODUPE"), std::string::npos) << s;
  EXPECT_EQ(s.find("<press enter for more>"), std::string::npos) << s;
}

// The full-screen progress monitor names the packet being tossed while it is read (a packet large
// enough to take a while).
TEST_F(GatewayInTmux, TheProgressMonitorShowsThePacketBeingRead) {
  const crv::FtnAddress hub{2, 280, 1, 0, ""};
  const crv::FtnAddress us{2, 280, 100, 0, ""};
  std::vector<crv::testutil::PktMessage> msgs;
  for (int i = 0; i < 30000; ++i) {
    crv::testutil::PktMessage m;
    m.from = hub;
    m.to = us;
    m.subject = "Message " + std::to_string(i);
    m.text = crv::testutil::EchoText("DEMO.GENERAL", hub, std::to_string(10000000 + i), {"Text " + std::to_string(i)},
                                     "280/1 280/100", "280/1");
    msgs.push_back(m);
  }
  ASSERT_TRUE(crv::testutil::WriteFileBytes(dir_ + "inbound/0000b16b.pkt", crv::testutil::MakePacket(hub, us, "HUBPW", msgs)));
  Start("TOSS -FULLSCREEN");
  std::string s;
  bool seen = false;
  for (int i = 0; i < 600 && !seen; ++i) {
    s = tmux_.Capture();
    seen = s.find("Reading file: 0000b16b.pkt (") != std::string::npos;
    if (s.find("RUN-ENDED") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(seen) << s;
  WaitFor("RUN-ENDED");
}

}  // namespace
