// The configuration editor as a new user meets it: crvconf in tmux at 80 x 25 in an empty
// directory, keys typed as xterm sends them, the screens compared with the golden files of
// tests/golden/crvconf/ (the directory's name made constant), then what it saved read back by the
// independent reader and used by the gateway. CRV_UPDATE_GOLDEN=1 writes the golden files anew.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/msgbase_testutil.h"
#include "tests/tmuxsession.h"

namespace {

using crv::testutil::ReadFileBytes;

class CrvconfInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!crv::testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/crvconf-tmux-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    ASSERT_TRUE(crv::testutil::WriteFileBytes(dir_ + "CRVLINK.HLP", ReadFileBytes(CRV_BINARY_DIR "/CRVLINK.HLP")));
    ASSERT_TRUE(crv::testutil::WriteFileBytes(dir_ + "charsets.tdb", ReadFileBytes(CRV_SOURCE_DIR "/data/charsets.tdb")));
    ASSERT_TRUE(tmux_.Start("sh -c 'cd " + dir_ + " && " + CRV_BINARY_DIR + "/bin/crvconf; echo EXIT=\\$?; sleep 60'"));
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string WaitFor(const std::string& text, const std::string& options = "") { return tmux_.WaitFor(text, options); }
  void Send(const std::string& hex) { tmux_.Send(hex); }
  void Keys(std::initializer_list<const char*> keys) {
    for (const char* k : keys) Send(k);
  }
  void Text(const std::string& text) { tmux_.Type(text); }
  // The screen with the scratch directory's random part made constant, against
  // tests/golden/crvconf/Name.
  void ExpectGolden(const std::string& name, const std::string& screen) {
    crv::testing::ExpectGoldenScreen("crvconf/" + name, screen, {{dir_, "/tmp/crvconf-tmux-XXXXXX/"}});
  }

  crv::testing::TmuxSession tmux_;
  std::string dir_;
};

const char* const kEnter = "0d";
const char* const kEsc = "1b";
const char* const kDown = "1b 5b 42";
const char* const kUp = "1b 5b 41";
const char* const kRight = "1b 5b 43";
const char* const kEnd = "1b 5b 46";
const char* const kF1 = "1b 4f 50";
const char* const kF1Console = "1b 5b 5b 41";
const char* const kF10 = "1b 5b 32 31 7e";
const char* const kF2 = "1b 4f 51";
const char* const kIns = "1b 5b 32 7e";

TEST_F(CrvconfInTmux, ANewUserConfiguresTheLogFileAndTheGatewayWritesThere) {
  std::string s = WaitFor("Exit program");
  ExpectGolden("main-menu.txt", s);
  for (const char* f : {"crvcfg.tdb", "areabase.tdb", "subscrip.tdb", "userbase.tdb", "grpdescr.tdb", "listuser.tdb",
                        "config.tdb"})
    EXPECT_TRUE(crv::testutil::FileExistsAt(dir_ + f)) << f;

  Send(kEnter);
  ExpectGolden("system-configuration-menu.txt", WaitFor("Archivers settings"));
  Send(kEnter);
  ExpectGolden("global-settings.txt", WaitFor("Empty tear-line"));

  // F1 on "Log file path", in both forms a terminal may send it.
  Keys({kDown, kDown});
  for (const char* f1 : {kF1, kF1Console}) {
    Send(f1);
    s = WaitFor("Log file path: the log file of the gateway");
    EXPECT_NE(s.find("Log file path: the log file of the gateway"), std::string::npos) << s;
    EXPECT_NE(s.find("Esc Back  F1 Help on Help"), std::string::npos) << s;
    Send(kEsc);
    WaitFor("Empty tear-line");
  }

  Keys({kDown, kDown, kDown, kDown, kDown, kEnter});  // Log file settings
  ExpectGolden("log-file-settings.txt", WaitFor("Article newsgroups"));
  Send(kEsc);

  // The palette's colours: the desktop title in the standard set's blue on cyan (0x31).
  s = WaitFor("Empty tear-line", "-e");
  EXPECT_NE(s.find("\x1b[34m\x1b[46m Carvelink/2 Conf"), std::string::npos) << s;
  // Colors: "Window: background" gets background 8, which has the blink bit: a bright background.
  Keys({kDown, kDown, kDown, kDown, kEnter});
  WaitFor("Select a color");
  Keys({kDown, kDown, kDown, kDown, kEnter});
  WaitFor("Foreground");
  Send(kDown);
  for (int i = 0; i < 7; ++i) Send(kRight);
  s = WaitFor("8E");
  Send(kF10);
  Send(kEsc);
  Keys({kUp, kUp, kEnter});  // Advanced settings, drawn in the new colours
  s = WaitFor("Time slicing", "-e");
  EXPECT_NE(s.find("\x1b[100mMax. files open"), std::string::npos) << s;  // a bright black background
  Send(kEsc);

  // The log file is moved; the System configuration Menu asks to save it.
  Keys({kUp, kUp, kUp, kUp, kUp, kUp, kUp});
  Text(dir_ + "gate.log");
  Send(kEnter);
  Send(kEsc);
  WaitFor("Archivers settings");
  Keys({kEnd, kEnter});
  WaitFor("Linux Archivers");
  Keys({kDown, kDown, kDown, kEnter});
  ExpectGolden("linux-archivers.txt", WaitFor("UNZIP"));
  Keys({kEsc, kEsc});
  WaitFor("Archivers settings");
  Send(kEsc);
  s = WaitFor("Save changes?");
  EXPECT_NE(s.find("Save changes?"), std::string::npos) << s;
  Send(kEnter);
  WaitFor("Exit program");
  Send(kEsc);
  WaitFor("Quit?");
  Send(kEnter);
  s = WaitFor("EXIT=");
  EXPECT_NE(s.find("EXIT=0"), std::string::npos) << s;
  EXPECT_EQ(s.find("Main Menu"), std::string::npos) << s;  // the terminal's own screen is back

  std::string fields;
  ASSERT_EQ(crv::testutil::RunProgram({"python3", CRV_SOURCE_DIR "/tests/check_config_layout.py", "field",
                                       dir_ + "crvcfg.tdb", "Log file path"},
                                      &fields),
            0);
  EXPECT_EQ(fields, "Log file path=" + dir_ + "gate.log\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "crvcfg.tdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The gateway wants a primary node number, which the FTN settings screen of a later build sets:
  // AKA 1 is put into the saved record here.
  std::string cfg = ReadFileBytes(dir_ + "crvcfg.tdb");
  ASSERT_EQ(cfg.size(), 26u + 7517u);
  const unsigned char aka[6] = {2, 0, 100, 0, 1, 0};  // 2:100/1
  cfg.replace(26 + 296, 6, reinterpret_cast<const char*>(aka), 6);
  ASSERT_TRUE(crv::testutil::WriteFileBytes(dir_ + "crvcfg.tdb", cfg));
  std::string out;
  crv::testutil::RunProgram({std::string(CRV_BINARY_DIR) + "/bin/crvlink", "SCAN", "-NOFULLSCREEN"}, &out, dir_);
  EXPECT_NE(ReadFileBytes(dir_ + "gate.log").find("Starting Carvelink/2"), std::string::npos) << out;
}

// Each screen of the System configuration Menu in turn, as a user finds them: the FTN side with two
// AKAs, their usage and an AreaFix forward system with a password, then RFC, gateway, message base,
// administrator and defaults screens; saved on the way out and read back by the independent readers.
TEST_F(CrvconfInTmux, ANewUserWalksEverySettingsScreen) {
  WaitFor("Exit program");
  Send(kEnter);
  WaitFor("Archivers settings");
  Keys({kDown, kEnter});
  ExpectGolden("ftn-settings.txt", WaitFor("Areafix settings"));

  // AKA 1 and 2 typed into free slots: nothing is asked.
  Send(kEnter);
  WaitFor("F2 AKA Usage");
  Send(kEnter);
  WaitFor("Point net");
  Text("2:100/1");
  Keys({kEnter, kEsc});
  WaitFor("2:100/1 ");
  Keys({kDown, kEnter});
  WaitFor("Point net");
  Text("2:100/2");
  Keys({kEnter, kDown});
  Text("7");
  Keys({kEnter, kEsc});
  std::string s = WaitFor("2:100/2 ");
  ExpectGolden("aka-list.txt", s);
  Send(kF2);
  ExpectGolden("aka-usage.txt", WaitFor("System node numbers usage"));
  Keys({kEsc, kEsc});
  WaitFor("Default archiver");

  // Areafix settings, its forward list, a new forward system.
  Keys({kUp, kEnter});
  WaitFor("Areafix forwarding");
  Keys({kUp, kEnter});
  WaitFor("<no areafix forward configurations>");
  Send(kIns);
  WaitFor("Add \"+\"");
  Text("2:280/5");
  Send(kEnter);
  for (int i = 0; i < 6; ++i) Send(kDown);
  // The password is drawn as asterisks while the cursor only stands on it and once it was typed
  // (the form shows it as typed only while it is being edited).
  s = WaitFor("Password      **********");
  Text("secret");
  WaitFor("Password      secret");
  Send(kEnter);
  s = WaitFor("Password      **********");
  EXPECT_EQ(s.find("secret"), std::string::npos) << s;
  // F1 on "Area manager": its field's text of the help topic.
  Send(kUp);
  Send(kF1);
  s = WaitFor("Area manager: the name of the area manager program");
  EXPECT_NE(s.find("Esc Back  F1 Help on Help"), std::string::npos) << s;
  Send(kEsc);
  WaitFor("Add \"+\"");
  Send(kEsc);
  WaitFor("2:280/5");
  Keys({kEsc, kEsc, kEsc});
  WaitFor("Archivers settings");

  Keys({kDown, kEnter});
  WaitFor("Cross-post limit");
  // The NewsFix forward list and its help.
  for (int i = 0; i < 8; ++i) Send(kDown);
  Send(kEnter);
  WaitFor("<no newsfix forward configurations>");
  Send(kF1);
  s = WaitFor("NewsFix requests for unknown newsgroups");
  EXPECT_EQ(s.find("not found"), std::string::npos) << s;
  Keys({kEsc, kEsc});
  WaitFor("Cross-post limit");
  Send(kEsc);
  WaitFor("Archivers settings");
  Keys({kDown, kEnter});
  ExpectGolden("gateway-settings.txt", WaitFor("Name separator 2"));
  Send(kEsc);
  WaitFor("Archivers settings");
  Keys({kDown, kEnter});
  ExpectGolden("message-base-settings.txt", WaitFor("Message size JAM"));
  Send(kEsc);
  WaitFor("Archivers settings");
  Keys({kDown, kEnter});
  WaitFor("(more to come in future releases)");
  Send(kEsc);
  WaitFor("Archivers settings");
  Keys({kDown, kEnter});
  WaitFor("Max. PKT length");
  Send(kEsc);
  WaitFor("Archivers settings");
  Keys({kDown, kEnter});
  WaitFor("Default new path");
  Send(kEsc);
  WaitFor("Archivers settings");

  Send(kEsc);
  WaitFor("Save changes?");
  Send(kEnter);
  WaitFor("Exit program");
  Send(kEsc);
  WaitFor("Quit?");
  Send(kEnter);
  s = WaitFor("EXIT=");
  EXPECT_NE(s.find("EXIT=0"), std::string::npos) << s;
  EXPECT_EQ(s.find("Main Menu"), std::string::npos) << s;

  std::string out;
  ASSERT_EQ(crv::testutil::RunProgram({"python3", CRV_SOURCE_DIR "/tests/check_config_layout.py", "field",
                                       dir_ + "crvcfg.tdb", "AKA 1", "AKA 2"},
                                      &out),
            0);
  EXPECT_EQ(out, "AKA 1=(2, 100, 1, 0, '')\nAKA 2=(2, 100, 2, 0, '')\n");
  ASSERT_EQ(crv::testutil::RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_databases.py", dir_}, &out), 0);
  EXPECT_NE(out.find("areafixforward\tuplink=2:280/5.0@\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\tmanager=Areafix\tpassword=secret\t"), std::string::npos) << out;
  // Both files hold passwords: only their owner may read them.
  for (const char* f : {"crvcfg.tdb", "config.tdb"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

}  // namespace
