// Mailing lists on the FTN road: crashwrite writes the links' netmail and echomail into our
// inbound, the real crvlink TOSS answers and distributes, crashmail as each link imports what we
// sent it, the python reader reads listuser.tdb and jamnntpd reads the list's JAM area.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using testutil::ParsedPkt;
using testutil::ParsedPktMsg;
using testutil::ReadFileBytes;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Holds what the list tests share: three links, one echo area and helpers that write list and
// member records, send netmail and read back what crvlink produced. A test stores its records
// first, then writes requests into the inbound and calls RunToss, and only then looks at packets
// and databases. Between two runs ClearOutbound removes the packets already counted.
class ListsRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    SysCfg.SystemDomains[0] = "gate.example";
    ASSERT_TRUE(SaveSystemConfig());
    a_ = AddLink(linkA_);
    b_ = AddLink(linkB_);
    c_ = AddLink(linkC_);
    area_ = inst_->AddArea("TESTLIST.ECHO");
    ASSERT_NE(area_, NILRecordNr);
    // Only A gets the area as echomail. What B and C receive in the area test can therefore only
    // have come through the list.
    inst_->Subscribe(area_, a_);
    ASSERT_TRUE(OpenFlexFile());
  }

  // TestList, written into config.tdb by our own record routines.
  static MailingListRecord TestList() {
    // ListID 1 is the number AddMember and AddRfcMember put in their records; a member belongs to
    // this list through that number, not through its name.
    MailingListRecord l;
    l.ListID = 1;
    l.Name = "TestList";
    l.Description = "The list of the tests";
    l.NameInSubject = 1;
    l.Aka = 1;
    l.Domain = 1;
    return l;
  }
  void StoreList(const MailingListRecord& l) {
    MailingListRecord copy = l;
    int32_t pos = -1;
    ASSERT_TRUE(WriteMailingList(pos, copy));
  }
  // Sysop at A, Bob at B and Carol at C, full members.
  void AddMembersABC() {
    // Records are numbered from 1 in this order on a fresh database, which makes Bob record 2. The
    // bounce test rewrites him under that number.
    AddMember("Sysop", linkA_);
    AddMember("Bob", linkB_);
    AddMember("Carol", linkC_);
  }
  // FindListMember compares both the name and the address of such a member, so a post counts as
  // his only when both agree. Access 0 gives full rights; the tests also use 1 for receive-only
  // and 2 for post-only.
  void AddMember(const std::string& name, const FtnAddress& a, uint8_t access = 0) {
    ListUserRecord m;
    m.Kind = 1;
    m.ListID = 1;
    m.Name = name;
    m.Address = a;
    m.Access = access;
    // State 1 is what an accepted confirmation leaves behind. With the present time in all three
    // fields below, the member has nothing open to confirm.
    m.ConfirmState = 1;
    m.Subscribed = m.LastConfirmed = m.ConfirmAsked = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_NE(AppendListUserRecord(m), 0);
  }

  // A netmail from Name at From (one of the links) to To at 2:100/1, written by crashwrite.
  void Netmail(const std::string& name, const FtnAddress& from, const std::string& to, const std::string& subject,
               const std::string& body) {
    ASSERT_FALSE(NetmailFrom(name, FtnAddressToText(from), to, "2:100/1", subject, body).empty());
  }
  void FromA(const std::string& to, const std::string& body, const std::string& subject = "request") {
    Netmail("Sysop", linkA_, to, subject, body);
  }

  // Puts the messages of all packets waiting for the link into one list, so a test can count them
  // however they were packed. An empty result means the link gets nothing. The packet file names
  // go to paths, which TossedBy hands to crashmail.
  std::vector<ParsedPktMsg> MsgsTo(const FtnAddress& a, std::vector<std::string>* paths = nullptr) {
    std::vector<ParsedPktMsg> r;
    for (const ParsedPkt& p : testutil::PacketsFor(dir_ + "outbound/", a, paths))
      for (const ParsedPktMsg& m : p.msgs) r.push_back(m);
    return r;
  }
  // crashmail as the link at A tosses its packets; the netmail it stored.
  std::vector<testutil::StoredNetmail> TossedBy(const FtnAddress& a, const std::string& tag) {
    std::vector<std::string> paths;
    MsgsTo(a, &paths);
    // FtnAddressToText leaves out a zero point, so 2:200/1 is completed here to 2:200/1.0. The tag
    // differs for each link within a test, which keeps the peers apart.
    testutil::CrashmailPeer peer(tag, FtnAddressToText(a) + ".0");
    EXPECT_TRUE(peer.Toss(paths)) << peer.Log();
    return peer.Netmail();
  }

  // The python reader's lines of that kind (listuser, mailinglist), as key=value maps.
  std::vector<std::map<std::string, std::string>> Records(const std::string& kind) {
    std::string out;
    EXPECT_EQ(fixtures::RunPythonReader("read_databases.py", {dir_}, out), 0) << out;
    std::vector<std::map<std::string, std::string>> r;
    for (const std::string& line : testutil::SplitText(out, '\n')) {
      if (line.rfind(kind + "\t", 0) != 0) continue;
      std::map<std::string, std::string> fields;
      for (const std::string& kv : testutil::SplitText(line.substr(kind.size() + 1), '\t')) {
        const size_t eq = kv.find('=');
        // Splits at the first equals sign: name=TestList gives the key name and the value
        // TestList, and a value may hold further equals signs. A field without one is kept whole
        // as a key with an empty value.
        fields[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
      }
      r.push_back(fields);
    }
    return r;
  }
  std::vector<std::map<std::string, std::string>> ListUsers() { return Records("listuser"); }
  std::string Statistics() {
    std::vector<std::string> files;
    testutil::ListTree(dir_, files);
    std::string text;
    for (const std::string& f : files)
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".stx") == 0) text += ReadFileBytes(f);
    return text;
  }

  const FtnAddress linkC_{2, 200, 3, 0, ""};
  uint16_t a_ = 0, b_ = 0, c_ = 0, area_ = 0;
};

TEST_F(ListsRoad, SubscribeByNetmailIsStoredAndCrashmailImportsReplyAndHelp) {
  StoreList(TestList());  // "Confirm interval" 0: nobody is asked at the end of the run
  // Two commands in one netmail lead to two messages. SUBSCRIBE and HELP both write into the
  // reply, and HELP also asks for the help text, which goes out separately after the reply; hence
  // got[0] and got[1] below.
  FromA("LISTSERV", "SUBSCRIBE TestList\nHELP\n");
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::vector<std::map<std::string, std::string>> users = ListUsers();
  ASSERT_EQ(users.size(), 1u) << Log();
  EXPECT_EQ(users[0].at("kind"), "1");
  EXPECT_EQ(users[0].at("name"), "Sysop");
  EXPECT_EQ(users[0].at("address").substr(0, 10), "2:200/1.0@");
  EXPECT_EQ(users[0].at("state"), "3");
  EXPECT_EQ(users[0].at("list"), "1");

  const std::vector<testutil::StoredNetmail> got = TossedBy(linkA_, "lists-sub-a");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].fromName, "ListServer");
  EXPECT_EQ(got[0].subject, "List Server reply message");
  EXPECT_TRUE(Contains(got[0].text, "--> SUBSCRIBE TestList")) << got[0].text;
  EXPECT_TRUE(Contains(got[0].text, "Connected \"Sysop\" at 2:200/1 to mailing list TestList.")) << got[0].text;
  EXPECT_EQ(got[1].subject, "List Server help information");
  EXPECT_TRUE(Contains(got[1].text, "SUBSCRIBE name        Connects you to the mailing list \"name\""));

  ClearOutbound();
  FromA("LISTSERV", "SUBSCRIBE TestList\n");
  // The lines a to f raise the count of unrecognised lines to 6. The next line is then not obeyed,
  // so Sysop stays a member, and the reply and the help are both dropped. The one message left
  // answers the SUBSCRIBE of the other netmail.
  FromA("LISTSERVER", "a\nb\nc\nd\ne\nf\nUNSUBSCRIBE TestList\n");
  ASSERT_EQ(RunToss(), 0) << out_;
  std::vector<ParsedPktMsg> back = MsgsTo(linkA_);
  ASSERT_EQ(back.size(), 1u) << "six unrecognised lines give no message at all";
  EXPECT_TRUE(Contains(back[0].text, "You are already connected to TestList.")) << back[0].text;
  EXPECT_EQ(ListUsers()[0].at("kind"), "1");

  FromA("LISTSERV", "UNSUBSCRIBE TestList\n");
  ASSERT_EQ(RunToss(), 0) << out_;
  EXPECT_EQ(ListUsers()[0].at("kind"), "0");
}

TEST_F(ListsRoad, PostsReachTheMembersAndNonMembersGetBounces) {
  MailingListRecord l = TestList();
  l.UseMsgNumbers = 1;
  // The next post takes number 42: the distribution line must show it, and it must be stored as
  // the new last number.
  l.LastMsgNumber = 41;
  StoreList(l);
  AddMembersABC();
  AddMember("Dave", FtnAddress{2, 200, 4, 0, ""}, 2);  // post-only
  // Of the two tags and two reply marks one each may remain, with the tag in front: [TestList] Re:
  // hello.
  FromA("TestList", "hello all\n", "Re: [TestList] Re: [TestList] hello");
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  for (const FtnAddress& a : {linkB_, linkC_}) {
    const std::vector<testutil::StoredNetmail> got = TossedBy(a, "lists-post-" + std::to_string(a.node));
    ASSERT_EQ(got.size(), 1u) << log;
    EXPECT_EQ(got[0].subject, "[TestList] Re: hello");
    EXPECT_EQ(got[0].fromName, "Sysop");
    const std::vector<std::string> lines = testutil::CrLines(got[0].text);
    std::vector<std::string> body;
    // Lines that begin with the control character 1 are control lines of the netmail and no text.
    // Empty lines are kept, which puts the distribution line at 0, the separating line at 1 and
    // the post at 2.
    for (const std::string& s : lines)
      if (s.empty() || s[0] != '\x01') body.push_back(s);
    ASSERT_GE(body.size(), 3u) << got[0].text;
    EXPECT_EQ(body[0], "This message was distributed by the mailing list TestList (#42)");
    EXPECT_EQ(body[2], "hello all");
  }
  EXPECT_TRUE(MsgsTo(FtnAddress{2, 200, 4, 0, ""}).empty()) << "post-only member";
  // The statistics count the copy: the poster, the members, the subject and the text size.
  EXPECT_TRUE(Contains(Statistics(), "LS \"Sysop\" 3 \"[TestList] Re: hello\" ")) << Statistics();
  const std::vector<std::map<std::string, std::string>> lists = Records("mailinglist");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].at("name"), "TestList");
  EXPECT_EQ(lists[0].at("lastnumber"), "42");

  // A non-member and a receive-only member get their posts back.
  ASSERT_TRUE(inst_->Reopen());
  ListUserRecord m;
  ASSERT_TRUE(ReadListUserRecord(2, m));
  m.Access = 1;
  ASSERT_TRUE(WriteListUserRecord(2, m));
  ClearOutbound();
  Netmail("Bob", linkB_, "TestList", "hello", "text\n");
  // Carol is a member at this same address, but the name is compared too, so Stranger is not
  // connected and gets a different reason from Bob's.
  Netmail("Stranger", linkC_, "TestList", "hello", "text\n");
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::vector<ParsedPktMsg> toB = MsgsTo(linkB_), toC = MsgsTo(linkC_);
  ASSERT_EQ(toB.size(), 1u) << Log();
  ASSERT_EQ(toC.size(), 1u) << Log();
  EXPECT_TRUE(Contains(toB[0].text, "Reason: You are not allowed to post to the mailing list TestList.")) << toB[0].text;
  EXPECT_TRUE(Contains(toC[0].text, "Reason: You are not connected to the mailing list TestList.")) << toC[0].text;
  // Sysop is a full member, so an empty outbound for A shows that neither refused post was
  // distributed.
  EXPECT_TRUE(MsgsTo(linkA_).empty());
}

TEST_F(ListsRoad, NewMemberConfirmsWithTheCodeOfItsRequest) {
  MailingListRecord l = TestList();
  // A third of 9 days is 3 days. That is the time a request may stay open, and the end of this
  // test goes past it with 4 days.
  l.ConfirmDays = 9;
  StoreList(l);
  FromA("LISTSERV", "SUBSCRIBE TestList\n");
  Netmail("Bob", linkB_, "LISTSERV", "request", "SUBSCRIBE TestList\n");
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "Checking mailing list re-confirmations")) << log;
  std::string codes[2];
  int i = 0;
  for (const FtnAddress& a : {linkA_, linkB_}) {
    const std::vector<testutil::StoredNetmail> got = TossedBy(a, "lists-cnf-" + std::to_string(a.node));
    ASSERT_EQ(got.size(), 2u) << log;
    EXPECT_EQ(got[1].subject, "List Server Confirmation Request");
    EXPECT_EQ(got[1].fromName, "ListServer");
    const std::string line = testutil::LineStarting(got[1].text, "CONFIRM ");
    // The word CONFIRM and its blank take 8 characters and the code another 8, so the code starts
    // at position 8 and the line has 16.
    ASSERT_EQ(line.size(), 16u) << got[1].text;
    EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF", 8), std::string::npos) << line;
    codes[i++] = line.substr(8);
  }
  EXPECT_NE(codes[0], codes[1]);
  std::vector<std::map<std::string, std::string>> users = ListUsers();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].at("state"), "4");
  // The reader prints the code as a decimal number and the message shows it in hexadecimal:
  // 000000FF in the text would be 255 in the record.
  EXPECT_EQ(users[0].at("code"), std::to_string(std::stoul(codes[0], nullptr, 16)));

  // The zero code and a wrong one confirm nobody; the quoted code of A's request does.
  ClearOutbound();
  FromA("LISTSERV", "CONFIRM 00000000\n");
  FromA("LISTSERV", std::string("CONFIRM ") + (codes[0] == "12345678" ? "87654321" : "12345678") + "\n");
  ASSERT_EQ(RunToss(), 0) << out_;
  EXPECT_TRUE(Contains(Log(), "Confirmation code not found!"));
  EXPECT_EQ(ListUsers()[0].at("state"), "4");
  EXPECT_EQ(ListUsers()[1].at("state"), "4");
  ClearOutbound();
  // A reply usually quotes the request. CONFIRM is looked for anywhere in the line, so the quote
  // mark in front does no harm.
  FromA("LISTSERV", "> CONFIRM " + codes[0] + "\n");
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_EQ(RunToss(), 0) << out_;
  users = ListUsers();
  EXPECT_EQ(users[0].at("state"), "1");
  // The stored time is local while time() counts in UTC. One day of slack is more than any time
  // zone differs from it.
  EXPECT_GE(std::stoul(users[0].at("confirmed")), before - 86400u);  // local seconds
  EXPECT_EQ(users[1].at("state"), "4");
  const std::vector<ParsedPktMsg> back = MsgsTo(linkA_);
  // An accepted code cancels help and listing, and the reply itself has no content and is dropped,
  // so the confirmation is the only message. It shares its subject with the listing.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].subject, "List Server listing");
  EXPECT_TRUE(Contains(back[0].text, "Subscription confirmation for mailing list TestList was successful."));

  // B never answered: once its request is older than a third of the interval, it is removed.
  ASSERT_TRUE(inst_->Reopen());
  ListUserRecord m;
  ASSERT_TRUE(ReadListUserRecord(2, m));
  m.ConfirmAsked -= 4 * 86400;
  ASSERT_TRUE(WriteListUserRecord(2, m));
  ASSERT_EQ(RunToss(), 0) << out_;
  EXPECT_TRUE(Contains(Log(), "  Removing Bob at 2:200/2")) << Log();
  EXPECT_EQ(ListUsers()[1].at("kind"), "0");
  EXPECT_EQ(ListUsers()[0].at("kind"), "1");
}

TEST_F(ListsRoad, AreaFeedsTheListAndTheListFeedsItsArea) {
  MailingListRecord l = TestList();
  // List and area feed each other here, so a copy that went back where it came from would show up
  // as an extra message in the counts below.
  l.AreaName = "TESTLIST.ECHO";
  l.AreaToList = 1;
  l.ListToArea = 1;
  StoreList(l);
  AddMembersABC();
  ASSERT_FALSE(EchoFromLinkA("00000e01.pkt", "Sysop", "TESTLIST.ECHO", "from the area", "echo text\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "Echomail article accepted; distributing via \"TestList\" list")) << log;
  for (const FtnAddress& a : {linkB_, linkC_}) {
    const std::vector<testutil::StoredNetmail> got = TossedBy(a, "lists-area-" + std::to_string(a.node));
    ASSERT_EQ(got.size(), 1u) << log;
    EXPECT_EQ(got[0].subject, "[TestList] from the area");
    EXPECT_TRUE(Contains(got[0].text, "This message was distributed by the mailing list TestList")) << got[0].text;
    EXPECT_TRUE(Contains(got[0].text, "echo text")) << got[0].text;
  }

  // A netmail post goes to the members and into the list's area, where jamnntpd reads it.
  ClearOutbound();
  Netmail("Bob", linkB_, "TestList", "to list and area", "netmail post\n");
  ASSERT_EQ(RunToss(), 0) << out_;
  log = Log();
  testutil::ScratchDir nd("lists-jamnntpd");
  testutil::JamnntpdServer jamnntpd;
  ASSERT_TRUE(jamnntpd.Start(nd.path(), "TESTLIST.ECHO A 2:100/1.0 " + dir_ + "testlist.echo\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(jamnntpd.port()));
  ASSERT_EQ(c.Line().substr(0, 3), "200") << ReadFileBytes(nd.path() + "nntp.log");
  int count = 0, first = 0, last = 0;
  ASSERT_EQ(std::sscanf(c.Command("GROUP TESTLIST.ECHO").c_str(), "211 %d %d %d", &count, &first, &last), 3);
  ASSERT_EQ(count, 2) << log;  // A's echomail and the list copy of B's post
  ASSERT_EQ(c.Command("HEAD " + std::to_string(last)).substr(0, 3), "221");
  std::string head;
  for (const std::string& h : c.Block()) head += h + "\n";
  EXPECT_TRUE(Contains(head, "Subject: [TestList] to list and area")) << head;
  ASSERT_EQ(c.Command("BODY " + std::to_string(last)).substr(0, 3), "222");
  std::string body;
  for (const std::string& b : c.Block()) body += b + "\n";
  EXPECT_TRUE(Contains(body, "This message was distributed by the mailing list TestList")) << body;
  EXPECT_TRUE(Contains(body, "netmail post")) << body;
  EXPECT_EQ(MsgsTo(linkC_).size(), 1u) << log;
  // The copy stored in the area is not offered to the list again: one copy per member.
  EXPECT_EQ(MsgsTo(linkB_).size(), 1u) << log;
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// The e-mail side: mail read from an SMTP-In directory, SMTP jobs through the smart host.
class ListsMailRoad : public ListsRoad {
 protected:
  // The base class has saved the configuration before the bad-mail path is set, so it is saved
  // again here. The smart host gives the e-mail members a way out.
  void SetUp() override {
    ListsRoad::SetUp();
    ASSERT_EQ(::mkdir((dir_ + "rfcbad").c_str(), 0755), 0);
    ASSERT_NE(AddSmartHost(), NILRecordNr);
    SysCfg.RfcBadPath = dir_ + "rfcbad/";
    ASSERT_TRUE(SaveSystemConfig());
  }
  // An e-mail member is known by the mailbox alone, compared without regard to case; name and FTN
  // address stay empty.
  void AddRfcMember(const std::string& email) {
    ListUserRecord m;
    m.Kind = 2;
    m.ListID = 1;
    m.Email = email;
    m.ConfirmState = 1;
    m.Subscribed = m.LastConfirmed = m.ConfirmAsked = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_NE(AppendListUserRecord(m), 0);
  }
  // The SMTP jobs (checked whole by tests/read_smtpjobs.py): recipients and python's reading of the text.
  std::map<std::string, std::string> Jobs() {
    std::map<std::string, std::string> jobs;
    for (const testutil::SmtpJob& job : SmtpJobs()) {
      std::string to;
      for (size_t i = 0; i < job.recipients.size(); ++i) to += (i > 0 ? "," : "") + job.recipients[i];
      std::string parsed;
      EXPECT_EQ(fixtures::RunPythonReader("own_rfc_peer.py", {"all", dir_ + "smtpout/" + job.name + ".TXT"}, parsed), 0)
          << parsed;
      jobs[to] = parsed;
    }
    return jobs;
  }
};

TEST_F(ListsMailRoad, MailToTheListReachesEveryMemberInItsOwnForm) {
  MailingListRecord l = TestList();
  l.ListAddress = 1;
  StoreList(l);
  // Ann is also the sender of the post below: a poster gets a copy as any other member does.
  AddRfcMember("ann@example.org");
  AddRfcMember("bert@example.net");
  AddMember("Bob", linkB_);
  MailIn({"testlist@gate.example"},
         "Received: from mx.example.org by gate.example\nPath: news.example.org!not-for-mail\n"
         "From: Ann Smith <ann@example.org>\nTo: testlist@gate.example\nSubject: Re: [TestList] hello\n"
         "Message-ID: <post.1@example.org>\nDate: Sat, 26 Dec 2026 10:00:00 +0000\nX-Mailer: Tester 1.0\n\n"
         "Hello list.\n");
  ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
  const std::string log = Log();
  const std::map<std::string, std::string> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 2u) << log;
  for (const char* member : {"ann@example.org", "bert@example.net"}) {
    ASSERT_EQ(jobs.count(member), 1u) << member << "\n" << log;
    const std::string& p = jobs.at(member);
    EXPECT_TRUE(Contains(p, "defects 0\n")) << p;
    EXPECT_TRUE(Contains(p, "\nSender\ttestlist@gate.example (Mailing list \"TestList\")\n")) << p;
    EXPECT_TRUE(Contains(p, "\nTo\ttestlist@gate.example (Multiple recipients of mailing list \"TestList\")\n")) << p;
    EXPECT_TRUE(Contains(p, "\nReply-To\ttestlist@gate.example (Mailing list \"TestList\")\n")) << p;
    EXPECT_TRUE(Contains(p, "\nSubject\t[TestList] Re: hello\n")) << p;
    for (const char* gone : {"\nX-", "\nReceived", "\nPath"}) EXPECT_FALSE(Contains(p, gone)) << gone << "\n" << p;
    EXPECT_TRUE(Contains(p, "This message was distributed by the mailing list TestList\n\nHello list.")) << p;
  }
  const std::vector<testutil::StoredNetmail> bob = TossedBy(linkB_, "lists-mail-b");
  ASSERT_EQ(bob.size(), 1u) << log;
  EXPECT_EQ(bob[0].subject, "[TestList] Re: hello");
  EXPECT_TRUE(Contains(bob[0].text, "Hello list.")) << bob[0].text;
}

TEST_F(ListsMailRoad, RequestsByMailAreAnsweredAndTheMailerDaemonIsNot) {
  StoreList(TestList());
  // The answer names the requester by address and not as Carl Outside, because Subscribe clears
  // the name of a member who comes by e-mail.
  MailIn({"listserv@gate.example"}, "From: Carl Outside <carl@outside.example>\nSubject: x\n\nSUBSCRIBE TestList\n");
  ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
  std::map<std::string, std::string> jobs = Jobs();
  ASSERT_EQ(jobs.count("carl@outside.example"), 1u) << Log();
  const std::string& reply = jobs.at("carl@outside.example");
  EXPECT_TRUE(Contains(reply, "\nSubject\tList Server reply message\n")) << reply;
  EXPECT_TRUE(Contains(reply, "Connected carl@outside.example to mailing list TestList.")) << reply;
  const std::vector<std::map<std::string, std::string>> users = ListUsers();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].at("kind"), "2");
  EXPECT_EQ(users[0].at("email"), "carl@outside.example");

  ClearOutbound();
  // Jobs() reads whatever lies in smtpout, so the answer of the first run has to go before an
  // empty result can mean anything.
  for (const std::string& name : testutil::FileNamesIn(dir_ + "smtpout/"))
    ASSERT_EQ(::unlink((dir_ + "smtpout/" + name).c_str()), 0);
  // The same sender tries both entrances. Mail to listserv is stopped by the list server itself,
  // whose reason contains (1); mail to the list gets the reason without it.
  MailIn({"listserv@gate.example"}, "From: MAILER-DAEMON@example.org\nSubject: failed\n\nSUBSCRIBE TestList\n");
  MailIn({"testlist@gate.example"}, "From: MAILER-DAEMON@example.org\nSubject: failed\n\nA post.\n");
  ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
  EXPECT_TRUE(Jobs().empty()) << Log();
  const std::vector<std::string> bad = testutil::FileNamesIn(dir_ + "rfcbad/");
  ASSERT_EQ(bad.size(), 2u) << Log();
  std::string reasons;
  for (const std::string& b : bad) reasons += ReadFileBytes(dir_ + "rfcbad/" + b);
  EXPECT_TRUE(Contains(reasons, "Reason: List server suspects bounced mail (1) from MAILER-DAEMON@example.org"));
  EXPECT_TRUE(Contains(reasons, "Reason: List server suspects bounced mail from MAILER-DAEMON@example.org"));
  EXPECT_EQ(ListUsers().size(), 1u);
}

}  // namespace
}  // namespace crv
