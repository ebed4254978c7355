// The area editor as a new user meets it: crvconf in tmux at 80 x 25 on an installation with our
// AKA, an inbound and two FTN links, an echo area made with a JAM base and both links subscribed
// from its form, then moved to another group; the screens against tests/golden/crvconf/, the
// databases read back by the independent reader, then the gateway tosses mail into the area:
// jamnntpd serves it from the JAM base and crashmail, as the second link, tosses what was written
// for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/records.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/termkeys.h"
#include "tests/tmuxsession.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;

class AreaEditorInTmux : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    if (!crv::testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    RoadFixture::SetUp();
    linkA = AddLink(linkA_);
    linkB = AddLink(linkB_);
    ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "CRVLINK.HLP", ReadFileBytes(CRV_BINARY_DIR "/CRVLINK.HLP")));
    inst_->Close();  // the editor takes the databases' lock
  }
  void StartEditor() {
    ASSERT_TRUE(tmux_.Start("sh -c 'cd " + dir_ + " && " + CRV_BINARY_DIR + "/bin/crvconf; echo EXIT=\\$?; sleep 60'"));
  }
  // The screen once it holds Text and no longer Gone (a box that closes), or after ten seconds.
  std::string WaitFor(const std::string& text, const std::string& gone = "") {
    std::string s = tmux_.WaitFor(text);
    for (int i = 0; i < 200 && !gone.empty() && s.find(gone) != std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s = tmux_.WaitFor(text);
    }
    if (std::getenv("DUMP_SCREENS") != nullptr) std::fprintf(stderr, "%s\n-----\n", s.c_str());
    return s;
  }
  // Keys as the terminal sends them (tests/termkeys.h), each on its own.
  void Keys(std::initializer_list<std::string> keys) {
    for (const std::string& k : keys) {
      if (k == fixtures::kEsc) tmux_.Send("1b");  // with the pause that keeps it the Esc key
      else tmux_.Type(k);
    }
  }
  // The scratch directory becomes /tmp/crv-road-XXXXXX/ wherever TMPDIR put it; the blanks after
  // it take up the difference, so that the rest of its line stays in place.
  void ExpectGolden(const std::string& name, std::string screen) {
    const std::string fixed = "/tmp/crv-road-XXXXXX/";
    for (size_t at = 0; (at = screen.find(dir_, at)) != std::string::npos; at += fixed.size()) {
      screen.replace(at, dir_.size(), fixed);
      const size_t blank = screen.find(' ', at + fixed.size());
      if (blank == std::string::npos) continue;
      if (dir_.size() > fixed.size()) screen.insert(blank, dir_.size() - fixed.size(), ' ');
      else if (screen.compare(blank, fixed.size() - dir_.size(), std::string(fixed.size() - dir_.size(), ' ')) == 0)
        screen.erase(blank, fixed.size() - dir_.size());
    }
    crv::testing::ExpectGoldenScreen("crvconf/" + name, screen);
  }

  crv::testing::TmuxSession tmux_;
  uint16_t linkA = 0, linkB = 0;
};

using namespace fixtures;

// The records of read_databases.py: kind -> lines of key=value fields.
using DbRecord = std::map<std::string, std::string>;
std::map<std::string, std::vector<DbRecord>> ReadDatabases(const std::string& dir) {
  std::string out;
  EXPECT_EQ(RunPythonReader("read_databases.py", {dir}, out), 0) << out;
  std::map<std::string, std::vector<DbRecord>> db;
  for (const std::string& line : testutil::SplitText(out, '\n')) {
    const std::vector<std::string> fields = testutil::SplitText(line, '\t');
    if (fields.empty()) continue;
    DbRecord r;
    for (size_t i = 1; i < fields.size(); ++i) {
      const size_t eq = fields[i].find('=');
      if (eq != std::string::npos) r[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
    }
    db[fields[0]].push_back(r);
  }
  return db;
}

// The numbers in the subscription chain from First, as the reader decoded it.
std::vector<int> ChainEntries(const std::vector<DbRecord>& subscr, int first) {
  std::vector<int> out;
  for (int rec = first, walked = 0; rec != 65535 && rec >= 1 && rec <= static_cast<int>(subscr.size()) && walked < 100;
       ++walked) {
    const DbRecord& r = subscr[static_cast<size_t>(rec - 1)];
    for (const std::string& e : testutil::SplitText(r.at("entries"), ','))
      if (e != "65535") out.push_back(std::stoi(e));
    rec = std::stoi(r.at("next"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(AreaEditorInTmux, AnEchoAreaMadeInTheEditorGetsMailInTheNextToss) {
  StartEditor();
  WaitFor("Exit program");
  Keys({kDown, kEnter});
  ExpectGolden("area-groups.txt", WaitFor("F5,6,7 (Un)tag (all)"));
  Keys({kEnter});  // group A1
  WaitFor("<no areas configured>");
  Keys({kIns});
  WaitFor("Subscribers");
  Keys({"My.Echo", kEnter});
  WaitFor("my.echo");
  // Msg base type: PASS-THROUGH, msg, squish, jam.
  Keys({kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown});
  Keys({kEnter, kEnter, kEnter});
  WaitFor("squish JAM");
  // The base's name after the default directory.
  Keys({kDown, kEnter, kEnd, "myecho", kEnter});
  WaitFor("bases/myecho");
  // Subscribers: the area's users, then both links from "Not yet subscribed users".
  Keys({kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp, kEnter});
  WaitFor("<no subscribed users>");
  Keys({kIns});
  WaitFor("Not yet subscribed users");
  Keys({kF6, kEnter, kEnter});
  ExpectGolden("area-subscribers.txt", WaitFor("2:200/2 (Link Sysop)", "Not yet subscribed users"));
  Keys({kEsc});
  ExpectGolden("area-form.txt", WaitFor("Esc,F10 Return", "Subscribed users to this area"));
  Keys({kEsc});
  WaitFor("Save changes?");
  Keys({kEnter});
  ExpectGolden("area-list.txt", WaitFor("Configured Areas for group(s) A1", "Save changes?"));
  // Tagged and moved to group A2, outside the list's groups: its line goes.
  Keys({kF6});
  WaitFor("Tag argument?");
  Keys({"MY", kEnter});
  WaitFor("(1) (1)", "Tag argument?");
  Keys({kEnter});
  WaitFor("Select a new group");
  Keys({kDown, kEnter});
  WaitFor("<no areas configured>", "Select a new group");
  Keys({kEsc});
  WaitFor("Select group(s)", "Configured Areas");
  Keys({kEsc});
  WaitFor("Exit program", "Select group(s)");
  Keys({kEsc});
  WaitFor("Quit?");
  Keys({kEnter});
  std::string s = WaitFor("EXIT=");
  EXPECT_NE(s.find("EXIT=0"), std::string::npos) << s;

  // The area and both sides of both chains, as the independent reader decodes them.
  auto db = ReadDatabases(dir_);
  ASSERT_EQ(db["area"].size(), 1u);
  DbRecord& area = db["area"][0];
  EXPECT_EQ(area["ftn"], "MY.ECHO");
  EXPECT_EQ(area["rfc"], "my.echo");
  EXPECT_EQ(area["deleted"], "0");
  EXPECT_EQ(area["type"], "0");
  EXPECT_EQ(area["basetype"], std::to_string(BaseJam));
  EXPECT_EQ(area["groups"], "02" + std::string(30, '0'));  // exactly A2
  const std::string base = area["basepath"];
  EXPECT_EQ(base.rfind(dir_ + "bases/", 0), 0u) << base;
  EXPECT_EQ(ChainEntries(db["subscr"], std::stoi(area["first"])), (std::vector<int>{linkA, linkB}));
  ASSERT_EQ(db["user"].size(), 2u);
  for (DbRecord& user : db["user"])
    EXPECT_EQ(ChainEntries(db["subscr"], std::stoi(user["first"])), (std::vector<int>{1})) << user["address"];

  // Mail of link A in the new area: stored in its JAM base, sent on to link B.
  const std::string pkt =
      EchoFromLinkA("0000abcd.pkt", "Alice Link", "MY.ECHO", "First in the new area", "Hello from link A\n");
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss(), 0) << out_ << Log();
  EXPECT_FALSE(testutil::FileExistsAt(pkt)) << Log();

  std::vector<std::vector<std::string>> served;
  std::string error;
  ASSERT_TRUE(testutil::JamnntpdArticles("MY.ECHO", base, 1, served, error)) << error << Log();
  std::string article;
  for (const std::string& line : served[0]) article += line + "\n";
  EXPECT_NE(article.find("First in the new area"), std::string::npos) << article;
  EXPECT_NE(article.find("Hello from link A"), std::string::npos) << article;

  std::vector<std::string> paths;
  const std::vector<testutil::ParsedPkt> forB = testutil::PacketsFor(dir_ + "outbound/", linkB_, &paths);
  ASSERT_EQ(forB.size(), 1u) << Log();
  EXPECT_TRUE(testutil::PacketsFor(dir_ + "outbound/", linkA_, nullptr).empty()) << Log();
  const std::string cmArea = dir_ + "cm-area/";
  ASSERT_EQ(::mkdir(cmArea.c_str(), 0755), 0);
  testutil::CrashmailPeer cm("area-crashmail", "2:200/2.0",
                             "AREA \"MY.ECHO\" 2:200/2.0 MSG \"" + cmArea + "\"\nEXPORT 2:100/1.0\n");
  ASSERT_TRUE(cm.Toss(paths)) << cm.Log();
  EXPECT_TRUE(cm.Bad().empty()) << cm.Log();
  const std::vector<testutil::StoredNetmail> stored = testutil::ReadMsgDirectory(cmArea);
  ASSERT_EQ(stored.size(), 1u) << cm.Log();
  EXPECT_EQ(stored[0].subject, "First in the new area");
  EXPECT_EQ(stored[0].fromName, "Alice Link");
}

}  // namespace
}  // namespace crv
