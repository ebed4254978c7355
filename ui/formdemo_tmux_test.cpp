// The form demo in a real terminal: tmux runs it in an 80 x 25 window, keys go in as xterm and as
// the Linux console send them, and the captured screens show what the user sees.
#include <gtest/gtest.h>

#include <string>

#include "tests/tmuxsession.h"

namespace {

using crv::testing::TmuxSession;

class FormDemoInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    std::string demo = std::string(CRV_BINARY_DIR) + "/bin/formdemo " + CRV_BINARY_DIR + "/CRVLINK.HLP";
    ASSERT_TRUE(tmux_.Start(demo + "; echo DEMO-ENDED; sleep 60"));
  }
  std::string WaitFor(const std::string& text) { return tmux_.WaitFor(text); }
  void Send(const std::string& hex) { tmux_.Send(hex); }
  TmuxSession tmux_;
};

TEST_F(FormDemoInTmux, FormHelpFileManagerAndTheTerminalRestored) {
  std::string s = WaitFor("Password");
  // The frame, the choice field with its current option in capitals, the masked password.
  EXPECT_NE(s.find("\u2554"), std::string::npos) << s;  // double top-left corner
  EXPECT_NE(s.find("BINKLEY frontdoor d'bridge"), std::string::npos) << s;
  EXPECT_NE(s.find("****************"), std::string::npos) << s;
  EXPECT_EQ(s.find("secret"), std::string::npos) << s;

  // F1 as xterm sends it: the help page of the choice field.
  Send("1b 4f 50");
  s = WaitFor("Mailer: a choice field");
  EXPECT_NE(s.find("Form demonstration"), std::string::npos) << s;
  EXPECT_NE(s.find("Mailer: a choice field"), std::string::npos) << s;
  EXPECT_NE(s.find("Esc Back"), std::string::npos) << s;
  Send("1b");
  s = WaitFor("Password");
  EXPECT_EQ(s.find("Mailer: a choice field"), std::string::npos) << s;

  // Down twice to the path field; F1 as the Linux console sends it.
  Send("1b 5b 42");
  Send("1b 5b 42");
  Send("1b 5b 5b 41");
  s = WaitFor("Inbound: a path field");
  EXPECT_NE(s.find("Inbound: a path field"), std::string::npos) << s;
  Send("1b");
  WaitFor("Password");

  // F3 opens the file manager; Alt+C (Esc and the letter) finds no drive; Esc leaves it.
  Send("1b 4f 52");
  s = WaitFor("Directory selection");
  EXPECT_NE(s.find("Directory selection"), std::string::npos) << s;
  EXPECT_NE(s.find("<dir>"), std::string::npos) << s;
  Send("1b 63");
  Send("1b");
  s = WaitFor("Password");
  EXPECT_EQ(s.find("Directory selection"), std::string::npos) << s;

  // F10 as xterm sends it ends the demo; the shell's screen is back.
  Send("1b 5b 32 31 7e");
  s = WaitFor("DEMO-ENDED");
  EXPECT_NE(s.find("formdemo ended with F10"), std::string::npos) << s;
  EXPECT_EQ(s.find("Password"), std::string::npos) << s;
}

}  // namespace
