// crvutil as a user meets it: tmux runs it in an 80 x 25 terminal on a small installation, keys go
// in as typed and the captured screens are what the user sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "tests/installation.h"

namespace crv {
namespace {

class CrvUtilInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = "crvutil" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) Tmux("kill-server");
  }
  int Tmux(const std::string& args) {
    return std::system(("tmux -u -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  std::string Capture() {
    std::string out;
    FILE* p = ::popen(("tmux -u -L " + socket_ + " capture-pane -p").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }
  std::string WaitFor(const std::string& text) {
    std::string s;
    for (int i = 0; i < 200; ++i) {
      s = Capture();
      if (s.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
  }
  void Send(const std::string& hex) {
    Tmux("send-keys -H " + hex);
    std::this_thread::sleep_for(std::chrono::milliseconds(hex == "1b" ? 200 : 80));
  }
  std::string socket_;
};

// What changes from run to run: the clock in log lines and the free memory.
std::string Stable(const std::string& screen) {
  std::string s = std::regex_replace(screen, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "hh:mm:ss");
  return std::regex_replace(s, std::regex("[0-9]+Kb free *"), "NKb free ");
}

TEST_F(CrvUtilInTmux, PackFromTheMenuAndQuit) {
  testutil::Installation inst("crvutil-tmux");
  ASSERT_TRUE(inst.ok());
  inst.AddArea("ZULU");
  inst.AddArea("ALPHA");
  const uint16_t user = inst.AddFtnUser("2:200/1");
  inst.Subscribe(1, user);
  inst.Close();
  const std::string util = std::string(CRV_BINARY_DIR) + "/bin/crvutil";
  ASSERT_EQ(Tmux("new-session -d -x 80 -y 25 \"cd " + inst.dir() + " && env LANG=C.UTF-8 TERM=xterm " + util +
                 "; echo EXIT=\\$?; sleep 60\""),
            0);
  std::string s = WaitFor("Exit program");
  EXPECT_NE(s.find("Main Menu"), std::string::npos) << s;
  EXPECT_NE(s.find("Pack databases"), std::string::npos) << s;

  Send("1b 5b 42");  // Down to "Pack databases"
  Send("0d");
  s = WaitFor("Done, press any key to continue...");
  const std::string golden = testutil::ReadFileBytes(std::string(CRV_SOURCE_DIR) + "/tests/golden/crvutil_pack_done.txt");
  EXPECT_EQ(Stable(s), golden) << Stable(s);
  // A changed screen is left beside the build for a look (and to become the new golden file).
  if (Stable(s) != golden) testutil::WriteFileBytes(std::string(CRV_BINARY_DIR) + "/crvutil_pack_done.actual", Stable(s));

  Send("20");  // any key: back to the menu
  s = WaitFor("Exit program");
  Send("1b");  // Esc asks "Quit?"
  s = WaitFor("Quit?");
  EXPECT_NE(s.find("Yes"), std::string::npos) << s;
  Send("0d");  // Yes
  s = WaitFor("EXIT=");
  EXPECT_NE(s.find("EXIT=0"), std::string::npos) << s;
  EXPECT_NE(s.find("Ending Carvelink/2 Util v2.92.6 (32bit)"), std::string::npos) << s;
  for (const char* line : {"MemBefore: ", "MemNow   : ", "-----------"}) EXPECT_NE(s.find(line), std::string::npos) << s;
  EXPECT_EQ(s.find("Main Menu"), std::string::npos) << s;  // the terminal's own screen is back
}

}  // namespace
}  // namespace crv
