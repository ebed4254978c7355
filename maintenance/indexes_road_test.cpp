// The indexes of crvutil at work in the real gateway: nodelist.tdb built by `crvutil NODELIST`
// decides which e-mail for a node of our domain `crvlink SMTP` bounces, and bbsusers.tdb built by
// `crvutil BBSUSERS` sends a crashwrite netmail that `crvlink TOSS` reads to the BBS area.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "tests/jamcheck.h"
#include "tests/roadfixture.h"
#include "tests/utilrun.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

class IndexesRoad : public testutil::RoadFixture {
 protected:
  // Closes the installation first, because crvutil works on the same databases in dir_ and must
  // find everything the test added already written.
  fixtures::UtilRun Util(const std::vector<std::string>& args) {
    inst_->Close();
    return fixtures::RunUtil(dir_, args);
  }
};

// Makes one nodelist line. An empty keyword leaves the leading comma that marks an ordinary node;
// its zone and net come from the Zone and Host lines above it, so Zone 2, Host 200 and ",9"
// describe 2:200/9.
std::string NodeLine(const std::string& keyword, int number) {
  return keyword + "," + std::to_string(number) + ",System_" + std::to_string(number) +
         ",Somewhere,Sysop_Name,1-555-555-1234,9600,CM,XA\r\n";
}

TEST_F(IndexesRoad, MailForANodeTheIndexedNodelistLacksIsBouncedNamingTheList) {
  // The list of day 359 lists 2:200/1 and 2:200/2; the older one of day 352 also 2:200/9.
  ASSERT_EQ(::mkdir((dir_ + "nodelist").c_str(), 0755), 0);
  // Both lists get the same head line, so they differ in extension, file time and nodes.
  const std::string head = ";A FidoNet Nodelist for Friday, December 25, 2026 -- Day number 359 : 01234\r\n";
  ASSERT_TRUE(WriteFileBytes(dir_ + "nodelist/NODELIST.359", head + NodeLine("Zone", 2) + NodeLine("Host", 200) +
                                                                 NodeLine("", 1) + NodeLine("", 2) + "\x1a"));
  ASSERT_TRUE(WriteFileBytes(dir_ + "nodelist/NODELIST.352", head + NodeLine("Zone", 2) + NodeLine("Host", 200) +
                                                                 NodeLine("", 9) + "\x1a"));
  // Sets access and modification time back by seven days, so that the list of day 352 is also the
  // older one by its file time.
  struct timespec old[2] = {{::time(nullptr) - 7 * 86400, 0}, {::time(nullptr) - 7 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "nodelist/NODELIST.352").c_str(), old, 0), 0);
  // The configured name is in lower case and has no extension, so the indexer has to find
  // NODELIST.359 by itself among the files present.
  ASSERT_TRUE(WriteFileBytes(dir_ + "route.tdb", "NODELIST " + dir_ + "nodelist/nodelist\n"));
  AddSmartHost();
  AddLink(linkB_);
  // The index must exist before the mail is tossed, since the lookup of 2:200/9 depends on it.
  const fixtures::UtilRun index = Util({"NODELIST"});
  ASSERT_EQ(index.exitCode, 0) << index.out << Log();
  EXPECT_NE(Log().find("Adding " + dir_ + "nodelist/NODELIST.359"), std::string::npos) << Log();

  // Two mails from outside through a real SMTP server into the smart host's SMTP-In directory.
  const std::string mails =
      R"([{"from": "carl@outside.example", "to": ["joe@f9.n200.z2.gate.example"],)"
      R"( "data": "From: Carl Outside <carl@outside.example>\r\nTo: joe@f9.n200.z2.gate.example\r\n)"
      R"(Subject: To an unlisted node\r\n\r\nA line from outside.\r\n"},)"
      R"( {"from": "carl@outside.example", "to": ["ann@f2.n200.z2.gate.example"],)"
      R"( "data": "From: Carl Outside <carl@outside.example>\r\nTo: ann@f2.n200.z2.gate.example\r\n)"
      R"(Subject: To a listed node\r\n\r\nAnother line from outside.\r\n"}])";
  // The mails go to f9 and f2 of the same net and are otherwise alike, so only the listing of the
  // node can explain a different outcome.
  ASSERT_TRUE(WriteFileBytes(dir_ + "mails.json", mails));
  std::string out;
  ASSERT_EQ(testutil::RunProgramWithInput(
                {"/usr/bin/python3", CRV_SOURCE_DIR "/tests/smtp_in_peer.py", dir_ + "smtpin/", dir_ + "mails.json"}, "",
                &out),
            0)
      << out;
  // Two stored mails are the premise for the count of one bounce below.
  ASSERT_EQ(out, "SMTP0001 SMTP0002\n");

  ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("2:200/9 not found in nodelist(s); bouncing"), std::string::npos) << log;
  EXPECT_EQ(log.find("2:200/2 not found in nodelist(s)"), std::string::npos) << log;
  const std::vector<testutil::SmtpJob> jobs = SmtpJobs();
  // Exactly one outgoing mail: the bounce for node 9, addressed to the outside sender. The mail
  // for node 2 must not cause one.
  ASSERT_EQ(jobs.size(), 1u) << log;
  EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"carl@outside.example"});
  EXPECT_NE(jobs[0].body.find("FTN address 2:200/9 was not found in the"), std::string::npos) << jobs[0].body;
  EXPECT_NE(jobs[0].body.find("The following nodelists were consulted:|NODELIST.359|"), std::string::npos)
      << jobs[0].body;
  // Had the older list been consulted as well, node 9 would have been found; the bounce must
  // therefore not name it.
  EXPECT_EQ(jobs[0].body.find("NODELIST.352"), std::string::npos) << jobs[0].body;
  // The listed node's mail is netmail in the link's packet.
  std::vector<std::string> subjects;
  for (const testutil::ParsedPkt& p : testutil::PacketsFor(dir_ + "outbound/", linkB_, nullptr))
    for (const auto& m : p.msgs) subjects.push_back(m.subject);
  EXPECT_EQ(subjects, std::vector<std::string>{"To a listed node"}) << log;
}

TEST_F(IndexesRoad, NetmailForAListedBbsUserGoesToTheBbsArea) {
  AreaRecord bbs = testutil::EchoArea("BBSAREA", dir_ + "bases/bbs");
  // The area takes netmail although the helper set it up as an echo area.
  bbs.AreaType = AreaNetmail;
  inst_->AddArea(bbs);
  AddLink(linkA_);
  // Names the area for netmail to listed BBS users; the index built below supplies the names.
  ASSERT_TRUE(WriteFileBytes(dir_ + "route.tdb", "BBS-AREA BBSAREA\n"));
  ASSERT_TRUE(WriteFileBytes(dir_ + "users.lst", "Night Owl\nEarly Bird\n"));
  const fixtures::UtilRun users = Util({"BBSUSERS", "users.lst"});
  ASSERT_EQ(users.exitCode, 0) << users.out << Log();
  EXPECT_NE(Log().find("Done. Added 2 users"), std::string::npos) << Log();

  // This netmail and the next share sender and destination address, so the addressee's name
  // decides where each one goes.
  ASSERT_FALSE(NetmailFrom("Alice Sender", "2:200/1", "Night Owl", "2:100/1", "For the owl", "Hello owl\n").empty());
  ASSERT_FALSE(NetmailFrom("Alice Sender", "2:200/1", "Someone Else", "2:100/1", "For the sysop", "Hello\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("Detected netmail for BBS user \"Night Owl\""), std::string::npos) << log;

  std::string group;
  const auto served = testutil::JamServed(dir_, dir_ + "bases/bbs", &group, true);
  // An ASSERT, because the article is taken from begin() right after it.
  ASSERT_EQ(served.size(), 1u) << group << log;
  const std::string& article = served.begin()->second;
  EXPECT_NE(article.find("Subject: For the owl"), std::string::npos) << article;
  EXPECT_NE(article.find("Night Owl"), std::string::npos) << article;
  EXPECT_NE(article.find("Hello owl"), std::string::npos) << article;
  // The netmail directory must hold the other message and nothing else; this shows that the owl's
  // mail was moved and not copied.
  std::vector<std::string> primary;
  for (const testutil::StoredNetmail& m : testutil::ReadMsgDirectory(dir_ + "netmail/")) primary.push_back(m.toName);
  EXPECT_EQ(primary, std::vector<std::string>{"Someone Else"}) << log;
}

}  // namespace
}  // namespace crv
