// The Import / Export menu and the group descriptions as a sysop meets them: crvconf in tmux at
// 80 x 25 on a gateway installation, a Squish-style area file imported through the menu (the
// name found in another case, F3 into the file manager on the way), the group list, each screen
// compared with the golden files of tests/golden/crvconf/; then the gateway tosses into an
// imported area. CRV_UPDATE_GOLDEN=1 writes the golden files anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/shortstring.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/termkeys.h"
#include "tests/tmuxsession.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using namespace fixtures;

class AreaListsInTmux : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    if (!testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    RoadFixture::SetUp();
    AddLink(linkA_);
    ClearGroupSet(SysCfg.FtnUserGroups);
    AddToGroupSet(SysCfg.FtnUserGroups, 1);
    ASSERT_TRUE(SaveSystemConfig());
    GroupDescrRecord g{"Fidonet echoes", 1, 0};
    ASSERT_TRUE(WriteGroupDescr(1, g));
    ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "CRVLINK.HLP", ReadFileBytes(CRV_BINARY_DIR "/CRVLINK.HLP")));
    // More areas than the results list has rows, each with a link in the user base and one not.
    std::string cfg = "; areas of our uplink\r\nAddress 2:100/1\r\n";
    for (int n = 1; n <= 12; ++n) {
      const std::string tag = "AREA." + std::to_string(100 + n);
      cfg += "EchoArea " + tag + "\t" + dir_ + "bases/" + LoCaseStr(tag) + " -$ -$m500 2:200/1 2\r\n";
    }
    ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "SQUISH.CFG", cfg));
    inst_->Close();
    ASSERT_TRUE(tmux_.Start("sh -c 'cd " + dir_ + " && " + CRV_BINARY_DIR + "/bin/crvconf; echo EXIT=\\$?; sleep 60'"));
  }
  std::string WaitFor(const std::string& text) { return tmux_.WaitFor(text); }
  void Keys(std::initializer_list<std::string> keys) {
    for (const std::string& k : keys) tmux_.Type(k);
  }
  void Down(int n) {
    for (int i = 0; i < n; ++i) tmux_.Type(kDown);
  }
  void ExpectGolden(const std::string& name, const std::string& screen) {
    testing::ExpectGoldenScreen("crvconf/" + name, screen, {{dir_, "/tmp/road-XXXXXX/"}});
  }

  testing::TmuxSession tmux_;
};

TEST_F(AreaListsInTmux, ASquishFileImportedThroughTheMenuAndTheGroupList) {
  WaitFor("Exit program");
  Down(7);
  tmux_.Type(kEnter);
  ExpectGolden("import-export-menu.txt", WaitFor("Import Area Descriptions"));
  Down(10);
  tmux_.Type(kEnter);
  ExpectGolden("import-file-name.txt", WaitFor("F3 to pick file"));
  // F3 in the field: the file manager on the current directory; Esc comes back to the field.
  tmux_.Type(kF3);
  std::string s = WaitFor("SQUISH.CFG");
  // The sizes of the files that change with the sources shown as "#".
  std::vector<std::pair<std::string, std::string>> sizes = {{dir_, "/tmp/road-XXXXXX/"}};
  for (const char* name : {"CRVLINK.HLP", "charsets.tdb", "SQUISH.CFG"}) {
    const std::string size = std::to_string(ReadFileBytes(dir_ + name).size());
    sizes.push_back({PadRight(30, name) + std::string(5 - std::min<size_t>(size.size(), 5), ' ') + size,
                     PadRight(30, name) + "    #"});
  }
  testing::ExpectGoldenScreen("crvconf/import-file-manager.txt", s, sizes);
  tmux_.Type(kEsc);
  WaitFor("F3 to pick file");
  // The default "squish.cfg" names SQUISH.CFG; the groups are the FTN user groups.
  tmux_.Type(kEnter);
  WaitFor("Selects group(s) to create areas in");
  tmux_.Type(kEsc);
  s = WaitFor("Import done.");
  ExpectGolden("squish-import-results.txt", s);
  EXPECT_NE(s.find("Created area AREA.112"), std::string::npos) << s;
  tmux_.Type(kEsc);
  WaitFor("Import Area Descriptions");
  tmux_.Type(kEsc);
  WaitFor("Exit program");
  tmux_.Type(kUp);
  tmux_.Type(kEnter);
  ExpectGolden("group-list.txt", WaitFor("F2 Move"));
  Keys({kEsc, kEsc});
  WaitFor("Quit?");
  tmux_.Type(kEnter);
  s = WaitFor("EXIT=");
  EXPECT_NE(s.find("EXIT=0"), std::string::npos) << s;
  EXPECT_EQ(s.find("Main Menu"), std::string::npos) << s;  // the terminal's own screen is back

  // The gateway tosses an echomail of the link into an imported area and stores it in its base.
  ASSERT_FALSE(EchoFromLinkA("0000abcd.pkt", "Alice", "AREA.105", "Imported in tmux", "Text\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_ << Log();
  std::string out;
  ASSERT_EQ(testutil::RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", dir_ + "bases/area.105"}, &out), 0)
      << out << Log();
  EXPECT_NE(out.find("Imported in tmux"), std::string::npos) << out;
}

}  // namespace
}  // namespace crv
