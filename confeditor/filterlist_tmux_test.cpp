// The filter and mailing-list editors as a sysop uses them: crvconf in tmux at 80 x 25 on a gateway
// installation, a filter and a list with its members made by typing, the screens compared with the
// golden files of tests/golden/crvconf/; then the real crvlink works with what was saved: a tossed
// packet meets the filter (jamnntpd reads the base), and a post to the list, handed over by an SMTP
// server, reaches the members as SMTP jobs (python's email reads them) and as netmail that crashmail
// tosses. CRV_UPDATE_GOLDEN=1 writes the golden files anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/shortstring.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/termkeys.h"
#include "tests/tmuxsession.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using fixtures::kDown;
using fixtures::kEnter;
using fixtures::kEsc;
using fixtures::kF10;
using fixtures::kIns;

class FilterAndListEditorsInTmux : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    if (!testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    RoadFixture::SetUp();
    ASSERT_TRUE(testutil::FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
    a_ = AddLink(linkA_);
    b_ = AddLink(linkB_);
    for (const char* tag : {"TEST.ECHO", "TESTLIST.ECHO"}) {
      const uint16_t nr = inst_->AddArea(testutil::EchoArea(tag, dir_ + "bases/" + LoCaseStr(tag)));
      ASSERT_NE(nr, NILRecordNr);
      inst_->Subscribe(nr, a_);
    }
    ASSERT_EQ(::mkdir((dir_ + "rfcbad").c_str(), 0755), 0);
    ASSERT_NE(AddSmartHost(), NILRecordNr);
    SysCfg.RfcBadPath = dir_ + "rfcbad/";
    ASSERT_TRUE(SaveSystemConfig());
    ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "CRVLINK.HLP", ReadFileBytes(CRV_BINARY_DIR "/CRVLINK.HLP")));
    ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "charsets.tdb", ReadFileBytes(CRV_SOURCE_DIR "/data/charsets.tdb")));
    inst_->Close();
  }

  void StartEditor() {
    ASSERT_TRUE(tmux_.Start("sh -c 'cd " + dir_ + " && " + CRV_BINARY_DIR + "/bin/crvconf; echo EXIT=\\$?; sleep 60'"));
  }
  std::string WaitFor(const std::string& text) { return tmux_.WaitFor(text); }
  void Keys(std::initializer_list<std::string> keys) {
    for (const std::string& k : keys) tmux_.Type(k);
  }
  // Enter on a text field, the text, Enter.
  void Field(const std::string& text) {
    tmux_.Type(kEnter);
    tmux_.Type(text);
    tmux_.Type(kEnter);
  }
  void ExpectGolden(const std::string& name, const std::string& screen) {
    testing::ExpectGoldenScreen("crvconf/" + name, screen, {{dir_, "/tmp/road-XXXXXX/"}});
  }

  // The subjects of the articles of an area's JAM base, read through jamnntpd.
  std::vector<std::string> Subjects(const std::string& tag) {
    std::vector<std::string> out;
    testutil::ScratchDir d("editors-nntp");
    testutil::JamnntpdServer server;
    EXPECT_TRUE(server.Start(d.path(), tag + " A 2:100/1.0 " + dir_ + "bases/" + LoCaseStr(tag) + "\n"));
    testutil::NntpClient c;
    EXPECT_TRUE(c.Connect(server.port()));
    c.Line();
    int count = 0, first = 0, last = 0;
    if (std::sscanf(c.Command("GROUP " + tag).c_str(), "211 %d %d %d", &count, &first, &last) != 3) return out;
    for (int n = first; count > 0 && n <= last; ++n) {
      if (c.Command("HEAD " + std::to_string(n)).substr(0, 3) != "221") continue;
      for (const std::string& h : c.Block())
        if (h.rfind("Subject: ", 0) == 0) out.push_back(h.substr(9));
    }
    return out;
  }

  testing::TmuxSession tmux_;
  uint16_t a_ = 0, b_ = 0;
};

TEST_F(FilterAndListEditorsInTmux, AFilterAndAListMadeOnTheScreensWorkInTheNextRun) {
  // The member file the import reads, with a CR LF line among LF ones.
  ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "members.txt", "carl@example.net\r\ndora@example.net\nemil@example.com\n"));
  StartEditor();
  WaitFor("Exit program");

  // Filter definitions, Ins: echomail whose subject holds "offer" is deleted.
  Keys({kDown, kDown, kDown, kDown, kEnter});
  WaitFor("<no filters defined>");
  tmux_.Type(kIns);
  WaitFor("Address type");
  Keys({kEnter, kDown, kEnter, kEsc});  // the kinds: Echomail
  Keys({kDown, kDown, kEnter, kEnter, kEnter, kEnter, kEnter, kDown});  // Parts: subject
  Field("offer");
  Keys({kDown, kEnter});
  ExpectGolden("filter-action-menu.txt", WaitFor("Save to file"));
  Keys({kDown, kDown, kEnter});
  ExpectGolden("filter-form.txt", WaitFor("Delete message"));
  tmux_.Type(kEsc);
  ExpectGolden("filter-list.txt", WaitFor("Delete message ('OFFER' in Subject)"));
  tmux_.Type(kEsc);
  WaitFor("Exit program");

  // Mailing list definitions, Ins: TestList on the area TESTLIST.ECHO.
  Keys({kDown, kEnter});
  WaitFor("<no mailing list definitions>");
  tmux_.Type(kIns);
  WaitFor("Subscribers");
  Field("TestList");
  tmux_.Type(kDown);
  Field("The list of the tests");
  for (int i = 0; i < 10; ++i) tmux_.Type(kDown);  // Area name
  tmux_.Type(kEnter);
  WaitFor("TESTLIST.ECHO");
  Keys({kDown, kEnter});
  ExpectGolden("list-form.txt", WaitFor("TESTLIST.ECHO"));

  // Subscribers: Ann by e-mail and Bob at link B by hand, three imported from the file.
  Keys({kDown, kDown, kDown, kDown, kDown, kDown, kEnter});
  WaitFor("<no subscribers>");
  Keys({kIns, kEnter});
  WaitFor("Confirm state");
  Field("ann@example.org");
  tmux_.Type(kEsc);
  WaitFor("ann@example.org (rw)");
  Keys({kIns, kDown, kEnter});
  WaitFor("Confirm state");
  Field("Bob");
  tmux_.Type(kDown);
  Field("2:200/2");
  tmux_.Type(kEsc);
  WaitFor("Bob at 2:200/2 (rw)");
  Keys({kIns, kDown, kDown, kDown, kDown, kEnter});
  WaitFor("file to import");
  Field(dir_ + "members.txt");
  tmux_.Type(kF10);
  WaitFor("emil@example.com (rw)");
  // Dora may only read, Emil may only write.
  Keys({kDown, kDown, kEnter, kDown, kEnter, kEsc});
  WaitFor("dora@example.net (ro)");
  Keys({kDown, kEnter, kDown, kEnter, kEnter, kEsc});
  ExpectGolden("list-members.txt", WaitFor("emil@example.com (wo)"));
  Keys({kEsc, kEsc});
  WaitFor("TestList (The list of the tests)");
  Keys({kEsc, kEsc});
  WaitFor("Quit?");
  tmux_.Type(kEnter);
  std::string s = WaitFor("EXIT=");
  ASSERT_TRUE(Contains(s, "EXIT=0")) << s;

  // What was saved, as the independent reader sees config.tdb and listuser.tdb.
  std::string records;
  ASSERT_EQ(fixtures::RunPythonReader("read_databases.py", {dir_}, records), 0) << records;
  std::vector<std::string> filters, lists, members;
  for (const std::string& line : testutil::SplitText(records, '\n')) {
    if (line.rfind("filter\t", 0) == 0) filters.push_back(line);
    if (line.rfind("mailinglist\t", 0) == 0) lists.push_back(line);
    if (line.rfind("listuser\t", 0) == 0) members.push_back(line);
  }
  ASSERT_EQ(filters.size(), 1u) << records;
  EXPECT_TRUE(Contains(filters[0], "\tkinds=2\tdirection=3\tpart=5\tsearch=offer\taction=2\t")) << filters[0];
  ASSERT_EQ(lists.size(), 1u) << records;
  EXPECT_TRUE(Contains(lists[0], "\tname=TestList\t")) << lists[0];
  EXPECT_TRUE(Contains(lists[0], "\tarea=TESTLIST.ECHO\t")) << lists[0];
  const std::string id = lists[0].substr(lists[0].find("\tid=") + 4, lists[0].find("\tname=") - lists[0].find("\tid=") - 4);
  const std::vector<std::string> who = {"email=ann@example.org", "name=Bob", "email=carl@example.net",
                                        "email=dora@example.net", "email=emil@example.com"};
  const std::vector<std::string> access = {"0", "0", "0", "1", "2"};
  const std::vector<std::string> own = {"1", "1", "0", "0", "0"};  // by hand: yes; imported: no
  ASSERT_EQ(members.size(), who.size()) << records;
  for (size_t i = 0; i < who.size(); ++i) {
    EXPECT_TRUE(Contains(members[i], "\tlist=" + id + "\t")) << members[i];
    EXPECT_TRUE(Contains(members[i], "\t" + who[i] + "\t")) << members[i];
    EXPECT_TRUE(Contains(members[i], "\taccess=" + access[i] + "\t")) << members[i];
    EXPECT_TRUE(Contains(members[i], "\tstate=3\t")) << members[i];  // try2
    EXPECT_TRUE(Contains(members[i] + "\n", "\town=" + own[i] + "\n")) << members[i];
  }

  // The filter meets the next toss: the offer is not stored, the other message is.
  ASSERT_FALSE(EchoFromLinkA("00000001.pkt", "Alice Sender", "TEST.ECHO", "Special OFFER", "Buy now\n").empty());
  ASSERT_FALSE(EchoFromLinkA("00000002.pkt", "Alice Sender", "TEST.ECHO", "A question", "Who knows?\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "Applying Filter: Delete message ('OFFER' in Subject)")) << log;
  EXPECT_EQ(Subjects("TEST.ECHO"), std::vector<std::string>{"A question"}) << log;

  // A post of Ann through an SMTP server into the smart host's SMTP-In directory, and one of Dora.
  const std::string mails =
      R"([{"from": "ann@example.org", "to": ["testlist@gate.example"],)"
      R"( "data": "From: Ann Smith <ann@example.org>\r\nTo: testlist@gate.example\r\nSubject: hello\r\n\r\nHello list.\r\n"},)"
      R"( {"from": "dora@example.net", "to": ["testlist@gate.example"],)"
      R"( "data": "From: dora@example.net\r\nTo: testlist@gate.example\r\nSubject: from dora\r\n\r\nI only read.\r\n"}])";
  ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "mails.json", mails));
  std::string out;
  ASSERT_EQ(testutil::RunProgramWithInput(
                {"/usr/bin/python3", CRV_SOURCE_DIR "/tests/smtp_in_peer.py", dir_ + "smtpin/", dir_ + "mails.json"}, "",
                &out),
            0)
      << out;
  ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
  log = Log();
  // Emil may only post; Dora's own post is not sent on but goes back to her.
  std::set<std::string> rfcCopies, bounced;
  for (const testutil::SmtpJob& job : SmtpJobs()) {
    std::set<std::string>& to = job.subject == "[TestList] hello" ? rfcCopies : bounced;
    for (const std::string& r : job.recipients) to.insert(r);
    if (&to == &bounced)
      EXPECT_TRUE(Contains(job.body, "You are not allowed to post to the mailing list TestList.")) << job.body;
    else
      EXPECT_TRUE(Contains(job.body, "Hello list.")) << job.body;
  }
  EXPECT_EQ(rfcCopies, (std::set<std::string>{"ann@example.org", "carl@example.net", "dora@example.net"})) << log;
  EXPECT_EQ(bounced, std::set<std::string>{"dora@example.net"}) << log;
  std::vector<std::string> paths;
  testutil::PacketsFor(dir_ + "outbound/", linkB_, &paths);
  testutil::CrashmailPeer bob("editors-b", "2:200/2.0");
  ASSERT_TRUE(bob.Toss(paths)) << bob.Log();
  const std::vector<testutil::StoredNetmail> got = bob.Netmail();
  ASSERT_EQ(got.size(), 1u) << log;
  EXPECT_EQ(got[0].subject, "[TestList] hello");
  EXPECT_TRUE(Contains(got[0].text, "Hello list.")) << got[0].text;
}

}  // namespace
}  // namespace crv
