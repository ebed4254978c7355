// crvtest as a user meets it: tmux runs the real program at 80 x 25 on a test installation, the
// keys go in as xterm sends them, and the captured screens are compared with golden screens in
// tests/golden/crvtest/ (CRV_UPDATE_GOLDEN=1 writes them anew for review). The log window's lines
// carry times and free memory; they are blanked before the comparison and checked in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/ftnaddress.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"
#include "tests/tmuxsession.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

const std::string kGoldenDir = std::string(CRV_SOURCE_DIR) + "/tests/golden/crvtest/";

// A log window line (free memory, time, level and text between its borders) becomes blanks. The
// screens are taken while the few start-up lines stand below every other window.
std::string WithoutLogText(const std::string& screen) {
  static const std::regex logLine("^\u2502[0-9]{6,} [ -~]*\u2502$");
  const std::string border = "\u2502";
  std::istringstream in(screen);
  std::string out;
  for (std::string row; std::getline(in, row);) {
    if (std::regex_match(row, logLine))
      row = border + std::string(row.size() - 2 * border.size(), ' ') + border;
    // The end of a log line that shows right of a window as wide as the screen allows.
    std::smatch tail;
    static const std::regex peek("([\u2551\u255d])([ -~]{1,3})\u2502$");
    if (std::regex_search(row, tail, peek))
      row.replace(static_cast<size_t>(tail.position(2)), tail.length(2), std::string(static_cast<size_t>(tail.length(2)), ' '));
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row + "\n";
  }
  return out;
}

class CrvtestInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    inst_ = std::make_unique<testutil::Installation>("crvscreens");
    ASSERT_TRUE(inst_->ok());
    TextToFtnAddress("2:280/100", SysCfg.Aka[0]);
    SysCfg.SysopName = "Route Sysop";
    SysCfg.SystemDomains[0] = "fido.example.org";
    ASSERT_TRUE(SaveSystemConfig());
    inst_->AddFtnUser("2:280/1", "Hub Sysop");
    ASSERT_TRUE(WriteFileBytes(inst_->dir() + "charsets.tdb",
                               ReadFileBytes(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb")));
    ASSERT_TRUE(WriteFileBytes(inst_->dir() + "route.tdb",
                               "MAP-FTN \"Old Name\"%2:280/100 \"New Name\"\n"
                               "ROUTE-FTN 2:280/1 2:280/*\n"
                               "MAP-RFC joe@fido.example.org \"Joe Bloggs\"%2:280/100\n"));
    ASSERT_TRUE(WriteFileBytes(inst_->dir() + "CRVLINK.HLP", ReadFileBytes(std::string(CRV_BINARY_DIR) + "/CRVLINK.HLP")));
    inst_->Close();
    ASSERT_TRUE(tmux_.Start("sh -c 'cd " + inst_->dir() + " && " + CRV_BINARY_DIR +
                            "/bin/crvtest; echo CRVTEST-ENDED \\$?; sleep 60'"));
  }
  int Tmux(const std::string& args) { return tmux_.Tmux(args); }
  std::string WaitFor(const std::string& text) { return tmux_.WaitFor(text); }
  void Send(const std::string& hex) { tmux_.Send(hex); }
  void Type(const std::string& text) {
    Tmux("send-keys -l '" + text + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  void ExpectScreen(const std::string& name, const std::string& screen) {
    const std::string shown = WithoutLogText(screen);
    if (std::getenv("CRV_UPDATE_GOLDEN") != nullptr) {
      ASSERT_TRUE(WriteFileBytes(kGoldenDir + name, shown));
      return;
    }
    EXPECT_EQ(shown, ReadFileBytes(kGoldenDir + name)) << name << ":\n" << screen;
  }

  std::unique_ptr<testutil::Installation> inst_;
  crv::testing::TmuxSession tmux_;
};

const std::string kEnter = "0d", kEsc = "1b", kDown = "1b 5b 42", kUp = "1b 5b 41", kF10 = "1b 5b 32 31 7e";

TEST_F(CrvtestInTmux, MenuFormsListAndASimulationAsTheUserSeesThem) {
  ExpectScreen("screen-main-menu.txt", WaitFor("Exit program"));

  Send(kEnter);
  ExpectScreen("screen-netmail-form.txt", WaitFor("To: line"));
  // F1 is off the key line but still opens the field's help.
  Send("1b 4f 50");
  std::string help = WaitFor("the sender's name");
  EXPECT_NE(help.find("From User: the sender's name"), std::string::npos) << help;
  Send(kEsc);
  WaitFor("To: line");
  Send(kEsc);
  WaitFor("Exit program");

  Send(kDown);
  Send(kEnter);
  ExpectScreen("screen-email-form.txt", WaitFor("From: header"));
  Send(kEsc);
  WaitFor("Exit program");

  // The menu is built anew after a form: the bar is on its first item again.
  Send(kDown);
  Send(kDown);
  Send(kEnter);
  ExpectScreen("screen-control-flags.txt", WaitFor("Processing Controls"));
  Send(kEsc);

  Send(kDown);
  Send(kEnter);
  ExpectScreen("screen-routing-tables.txt", WaitFor("Routing Tables"));
  Send(kEsc);

  // A netmail: up to "Simulate netmail", Down twice to "To User", a name, Down to "To AKA", a node
  // the hub routes, F10.
  Send(kUp);
  Send(kUp);
  Send(kUp);
  Send(kEnter);
  WaitFor("To: line");
  Send(kDown);
  Send(kDown);
  Send(kEnter);
  Type("Node User");
  Send(kEnter);
  Send(kDown);
  Send(kEnter);
  Type("2:280/55");
  Send(kEnter);
  Send(kF10);
  WaitFor("Target:");
  // The lines are in crvtest.log while crvtest still runs.
  std::string log;
  for (int i = 0; i < 100 && log.find("DeliverNow exit") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = ReadFileBytes(inst_->dir() + "crvtest.log");
  }
  EXPECT_NE(log.find("-- Processing Simulated Netmail --"), std::string::npos) << log;
  EXPECT_NE(log.find("|To \"Node User\" 2:280/55"), std::string::npos) << log;
  EXPECT_NE(log.find("Target: To .PKT file for FTN user 2:280/1"), std::string::npos) << log;
  Send(kEsc);
  WaitFor("Exit program");

  // "Exit program": the shell's screen is back with the ending line.
  for (int i = 0; i < 5; ++i) Send(kDown);
  Send(kEnter);
  const std::string end = WaitFor("CRVTEST-ENDED");
  EXPECT_NE(end.find("Ending Carvelink/2 Test v2.92.6 (32bit)"), std::string::npos) << end;
  EXPECT_NE(end.find("CRVTEST-ENDED 0"), std::string::npos) << end;
  EXPECT_EQ(end.find("Main Menu"), std::string::npos) << end;
  EXPECT_NE(ReadFileBytes(inst_->dir() + "crvtest.log").find("Ending program"), std::string::npos);
}

TEST_F(CrvtestInTmux, EscInTheMainMenuEndsWithZero) {
  WaitFor("Exit program");
  Send(kEsc);
  const std::string end = WaitFor("CRVTEST-ENDED");
  EXPECT_NE(end.find("Ending Carvelink/2 Test v2.92.6 (32bit)"), std::string::npos) << end;
  EXPECT_NE(end.find("CRVTEST-ENDED 0"), std::string::npos) << end;
}

}  // namespace
}  // namespace crv
