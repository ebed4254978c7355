// The user and link editor as a new user tries it: crvconf in tmux at 80 x 25 on an installation
// with our AKA, an inbound and a JAM echo area; two FTN links and an SMTP link made on screen, the
// screens compared with golden files, the records read back by the independent reader, and then
// the gateway exchanging mail with what the editor wrote: echomail of the first link tossed by
// crvlink, read from the JAM base through jamnntpd and by crashmail at the second link, and a
// netmail to the gateway gated to the SMTP link's domain.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/systemconfig.h"
#include "tests/nntpclient.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/tmuxsession.h"

namespace crv {
namespace {

using namespace testutil;

const char* const kEnter = "0d";
const char* const kEsc = "1b";
const char* const kDown = "1b 5b 42";
const char* const kUp = "1b 5b 41";
const char* const kIns = "1b 5b 32 7e";

// The records of tests/read_databases.py: kind ("user", "area", "subscr", "file") and its fields.
struct DbLine {
  std::string kind;
  std::map<std::string, std::string> f;
};

std::vector<DbLine> ReadDatabases(const std::string& dir) {
  std::string out;
  EXPECT_EQ(fixtures::RunPythonReader("read_databases.py", {dir}, out), 0) << out;
  std::vector<DbLine> lines;
  for (const std::string& line : SplitText(out, '\n')) {
    std::vector<std::string> parts = SplitText(line, '\t');
    if (parts.empty()) continue;
    DbLine l{parts[0], {}};
    for (size_t i = 1; i < parts.size(); ++i) {
      const size_t eq = parts[i].find('=');
      if (eq != std::string::npos) l.f[parts[i].substr(0, eq)] = parts[i].substr(eq + 1);
    }
    lines.push_back(l);
  }
  return lines;
}

const DbLine* Find(const std::vector<DbLine>& lines, const std::string& kind, const std::string& key,
                   const std::string& value) {
  for (const DbLine& l : lines)
    if (l.kind == kind && l.f.count(key) != 0 && l.f.at(key) == value) return &l;
  return nullptr;
}

// The entries of the subscription chain that starts at record First, as the reader shows them.
std::vector<std::string> ChainEntries(const std::vector<DbLine>& lines, const std::string& first) {
  std::vector<std::string> entries;
  std::string nr = first;
  for (int guard = 0; nr != "65535" && guard < 100; ++guard) {
    const DbLine* s = Find(lines, "subscr", "nr", nr);
    if (s == nullptr) break;
    for (const std::string& e : SplitText(s->f.at("entries"), ','))
      if (e != "65535" && e != "0") entries.push_back(e);
    nr = s->f.at("next");
  }
  return entries;
}

class UserEditorRoad : public RoadFixture {
 protected:
  void SetUp() override {
    if (!crv::testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    RoadFixture::SetUp();
    AreaRecord a = EchoArea("TEST.ECHO", dir_ + "bases/testecho");
    a.Comment = "The echo of the road";
    area_ = inst_->AddArea(a);
    ASSERT_NE(area_, NILRecordNr);
    // New links may use group A and get loose packets.
    AddToGroupSet(SysCfg.FtnUserGroups, 1);
    SysCfg.Compression = 9;
    SysCfg.SystemDomains[0] = "gate.example";
    ASSERT_TRUE(SaveSystemConfig());
    for (const char* sub : {"smtpout", "smtpin"}) ASSERT_EQ(::mkdir((dir_ + sub).c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(dir_ + "CRVLINK.HLP", ReadFileBytes(CRV_BINARY_DIR "/CRVLINK.HLP")));
    inst_->Close();
    ASSERT_TRUE(term_.Start("sh -c 'cd " + dir_ + " && " + CRV_BINARY_DIR + "/bin/crvconf; echo EXIT=\\$?; sleep 60'"));
  }
  void Keys(std::initializer_list<const char*> keys) {
    for (const char* k : keys) term_.Send(k);
  }
  // The screen against tests/golden/crvconf/Name, the system directory made constant.
  void ExpectGolden(const std::string& name, const std::string& screen) {
    crv::testing::ExpectGoldenScreen("crvconf/" + name, screen, {{dir_, "/tmp/crv-road-XXXXXX/"}});
  }

  // Ins in the users list, "FTN style user", the address and SysOp typed, a PKT password when
  // given; then "Subscribed to", Ins and the first allowed area. The form is left open.
  void NewFtnUser(const std::string& address, const std::string& sysop, const std::string& pktPassword) {
    term_.Send(kIns);
    term_.WaitFor("FTN style user");
    term_.Send(kEnter);
    term_.WaitFor("Domain addresses");
    term_.Type(address);
    term_.Send(kEnter);
    term_.Send(kDown);
    term_.Type(sysop);
    term_.Send(kEnter);
    Keys({kDown, kDown, kDown, kDown, kDown, kDown});  // PKT password
    if (!pktPassword.empty()) {
      term_.Type(pktPassword);
      term_.Send(kEnter);
    }
    Keys({kUp, kUp, kUp});  // Subscribed to
    term_.WaitFor(sysop);
  }
  void SubscribeFirstAllowedArea() {
    term_.Send(kEnter);
    term_.WaitFor("<not subscribed to any area>");
    term_.Send(kIns);
    term_.WaitFor("Allowed areas not subscribed to");
    term_.Send(kEnter);
  }

  crv::testing::TmuxSession term_;
  uint16_t area_ = 0;
};

TEST_F(UserEditorRoad, LinksMadeOnScreenExchangeMailInTheNextToss) {
  ASSERT_TRUE(FileExistsAt(JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  term_.WaitFor("Exit program");
  Keys({kDown, kDown, kEnter});  // User definitions
  term_.WaitFor("<no users configured>");

  // The first link with a PKT password: asterisks on screen.
  NewFtnUser("2:200/1", "Alice Link", "SECRET");
  std::string s = term_.WaitFor("Alice Link");
  EXPECT_EQ(s.find("SECRET"), std::string::npos) << s;
  ExpectGolden("ftn-user-form.txt", s);
  SubscribeFirstAllowedArea();
  s = term_.WaitFor("TEST.ECHO");
  ExpectGolden("user-subscriptions.txt", s);
  term_.Send(kEnter);
  ExpectGolden("area-information.txt", term_.WaitFor("Press any key to continue"));
  term_.Send(kEnter);
  term_.Send(kEsc);  // the subscriptions
  term_.WaitFor("Domain addresses");
  term_.Send(kEsc);  // the form
  term_.WaitFor("Configured Users");

  NewFtnUser("2:200/2", "Bob Link", "");
  SubscribeFirstAllowedArea();
  term_.WaitFor("TEST.ECHO");
  term_.Send(kEsc);
  term_.WaitFor("Domain addresses");
  term_.Send(kEsc);
  s = term_.WaitFor("Bob Link");
  ExpectGolden("user-list.txt", s);
  term_.Send(kEsc);

  // An SMTP link for example.org that writes its jobs into smtpout/.
  term_.WaitFor("Exit program");
  Keys({kDown, kEnter});  // Link definitions
  term_.WaitFor("<no links configured>");
  term_.Send(kIns);
  term_.WaitFor("SMTP mailer link");
  Keys({kDown, kEnter});
  term_.WaitFor("SMTP-Out path");
  Keys({kDown});
  term_.Type(dir_ + "smtpin/");
  term_.Send(kEnter);
  term_.Send(kDown);
  term_.Type(dir_ + "smtpout/");
  term_.Send(kEnter);
  term_.Send(kDown);
  term_.Type("orghub");
  term_.Send(kEnter);
  Keys({kDown, kDown});
  term_.Type("example.org");
  term_.Send(kEnter);
  term_.WaitFor("example.org");
  term_.Send(kEsc);
  s = term_.WaitFor("orghub");
  EXPECT_NE(s.find("SMTP orghub"), std::string::npos) << s;
  term_.Send(kEsc);
  term_.WaitFor("Exit program");
  term_.Send(kEsc);
  term_.WaitFor("Quit?");
  term_.Send(kEnter);
  s = term_.WaitFor("EXIT=");
  ASSERT_NE(s.find("EXIT=0"), std::string::npos) << s;

  // What the editor wrote, read by the independent reader.
  const std::vector<DbLine> db = ReadDatabases(dir_);
  const DbLine* file = Find(db, "file", "name", "userbase.tdb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->f.at("mode"), "600");
  const DbLine* alice = Find(db, "user", "sysop", "Alice Link");
  const DbLine* bob = Find(db, "user", "sysop", "Bob Link");
  const DbLine* hub = Find(db, "user", "sysname", "orghub");
  ASSERT_TRUE(alice != nullptr && bob != nullptr && hub != nullptr);
  EXPECT_EQ(alice->f.at("address"), "2:200/1.0@");
  EXPECT_EQ(alice->f.at("pktpassword"), "SECRET");
  EXPECT_EQ(bob->f.at("address"), "2:200/2.0@");
  EXPECT_EQ(bob->f.at("pktpassword"), "");
  EXPECT_EQ(hub->f.at("type"), "3");
  EXPECT_EQ(hub->f.at("outpath"), dir_ + "smtpout/");
  EXPECT_EQ(hub->f.at("domain1"), "example.org");
  const DbLine* area = Find(db, "area", "nr", std::to_string(area_));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(ChainEntries(db, area->f.at("first")),
            (std::vector<std::string>{alice->f.at("nr"), bob->f.at("nr")}));
  for (const DbLine* u : {alice, bob})
    EXPECT_EQ(ChainEntries(db, u->f.at("first")), std::vector<std::string>{std::to_string(area_)}) << u->f.at("nr");

  // The next toss: echomail of the first link with its password and a netmail to the gateway.
  ASSERT_FALSE(CrashWritePacket(dir_ + "inbound/", "0000abcd.pkt",
                                {"FROMNAME", "Alice Sender", "FROMADDR", "2:200/1", "TONAME", "All", "TOADDR",
                                 "2:100/1", "SUBJECT", "Made on screen", "AREA", "TEST.ECHO", "ORIGIN", "Link A",
                                 "PKTFROMADDR", "2:200/1", "PKTTOADDR", "2:100/1", "PASSWORD", "SECRET"},
                                "The first echomail of the new link\n")
                   .empty());
  ASSERT_FALSE(NetmailFrom("Alice Sender", "2:200/1", "UUCP", "2:100/1", "Out to the Internet",
                           "To: joe@example.org\n\nA netmail for the Internet.\n", {"PASSWORD", "SECRET"})
                   .empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  std::vector<std::string> left;
  ListTree(dir_ + "inbound/", left);
  EXPECT_TRUE(left.empty()) << log;

  // jamnntpd serves the echomail from the JAM base.
  ScratchDir nd("usereditor-jamnntpd");
  JamnntpdServer jamnntpd;
  ASSERT_TRUE(jamnntpd.Start(nd.path(), "TEST.ECHO A 2:100/1.0 " + dir_ + "bases/testecho\n"));
  NntpClient c;
  ASSERT_TRUE(c.Connect(jamnntpd.port()));
  ASSERT_EQ(c.Line().substr(0, 3), "200");
  EXPECT_EQ(c.Command("GROUP TEST.ECHO").substr(0, 10), "211 1 1 1 ") << log;
  ASSERT_EQ(c.Command("ARTICLE 1").substr(0, 3), "220");
  bool subject = false, body = false;
  for (const std::string& line : c.Block()) {
    subject |= line == "Subject: Made on screen";
    body |= line == "The first echomail of the new link";
  }
  EXPECT_TRUE(subject && body) << log;

  // The packet for the second link, tossed by crashmail there.
  std::vector<std::string> paths;
  ASSERT_EQ(PacketsFor(dir_ + "outbound/", linkB_, &paths).size(), 1u) << log;
  EXPECT_TRUE(PacketsFor(dir_ + "outbound/", linkA_, nullptr).empty()) << log;
  ScratchDir cmArea("usereditor-cmarea");
  CrashmailPeer peer("usereditor-crashmail", "2:200/2.0",
                     "AREA \"TEST.ECHO\" 2:200/2.0 MSG \"" + cmArea.path() + "\"\nEXPORT 2:100/1.0\n");
  ASSERT_TRUE(peer.Toss(paths)) << peer.Log();
  EXPECT_TRUE(peer.Bad().empty()) << peer.Log();
  const std::vector<StoredNetmail> echo = ReadMsgDirectory(cmArea.path());
  ASSERT_EQ(echo.size(), 1u) << peer.Log();
  EXPECT_EQ(echo[0].subject, "Made on screen");

  // The netmail became one SMTP job of the link for example.org.
  const std::vector<SmtpJob> jobs = SmtpJobs();
  ASSERT_EQ(jobs.size(), 1u) << log;
  EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"joe@example.org"});
  EXPECT_EQ(jobs[0].subject, "Out to the Internet");
  EXPECT_NE(jobs[0].body.find("A netmail for the Internet."), std::string::npos) << jobs[0].body;
}

}  // namespace
}  // namespace crv
