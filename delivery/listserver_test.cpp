// Mailing lists over netmail, in one process: requests to the list server, posts to a list and
// the confirmation walk, with the replies and copies read back from the packets of the outbound
// and the members read back from listuser.tdb.
#include "delivery/listserver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/listdistrib.h"
#include "delivery/netmaildelivery.h"
#include "delivery/outjobs.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"
#include "tests/rfcfeed.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/shippedcharsets.h"
#include "tests/netmailfixture.h"

namespace crv {
namespace {

using testutil::ParsedPkt;
using testutil::ParsedPktMsg;
using testutil::WriteFileBytes;

// Seconds in a day; the confirmation test gives its steps in whole days and multiplies them by
// this before setting the clock.
constexpr int64_t kDay = 86400;
// The clock is pinned here by SetUp, so time stamps can be compared exactly. The value and the few
// weeks added to it fit in 32 bits, so the casts to uint32_t lose nothing.
constexpr int64_t kStart = 1800000000;

// A test first collects lists with AddList, then calls WriteLists once, and only then adds members
// or sends requests. Send runs a netmail through delivery; MsgsTo and Members read the outcome
// back from the files rather than from memory.
class ListTest : public testutil::NetmailFixture {
 protected:
  void SetUp() override {
    NetmailFixture::SetUp();
    InstallMailingLists();
    platform::SetLocalSecondsOverride(kStart);
    // The request-lines test calls SetUp again on the same object, so lists of the previous case
    // must be dropped here or WriteLists would store them a second time.
    lists_.clear();
  }
  void TearDown() override {
    // Ends the pinned time, which is process-wide and would otherwise reach the tests that run
    // later.
    platform::SetLocalSecondsOverride(-1);
    FreeMailingListIndex();
    NetmailFixture::TearDown();
  }

  // The reference points into lists_, and the next AddList may move the vector's elements. Set
  // further fields through it before adding another list, and before WriteLists, since later
  // changes reach only the copy in memory.
  MailingListRecord& AddList(const std::string& name, uint16_t id) {
    MailingListRecord l;
    l.ListID = id;
    l.Name = name;
    l.Description = "A list for tests";
    l.NameInSubject = 1;
    l.ConfirmDays = 9;
    lists_.push_back(l);
    return lists_.back();
  }
  // Writes the lists into config.tdb and builds the index.
  void WriteLists() {
    for (MailingListRecord& l : lists_) {
      // Each list starts at -1 because it has no place in the file yet. To change a stored list, a
      // test takes the position from ReadFirstMailingList and writes back to that.
      int32_t pos = -1;
      // A failed ASSERT leaves this helper only, not the calling test; the index is then not
      // loaded.
      ASSERT_TRUE(WriteMailingList(pos, l));
    }
    // Must come after the last write: lists are recognised by name through the index, which is
    // built from what config.tdb holds at this moment.
    LoadMailingListIndex();
  }
  // Puts a member straight into listuser.tdb, without a subscribe request and its reply. State 1
  // is kConfirmOk and access 0 is kListAccessFull, so by default the member may both post and
  // receive.
  uint16_t AddMember(uint16_t listId, const std::string& name, const FtnAddress& a, uint8_t access = 0,
                     uint8_t state = 1) {
    ListUserRecord m;
    m.Kind = kMemberFtn;
    m.ListID = listId;
    m.Name = name;
    m.Address = a;
    m.Access = access;
    m.ConfirmState = state;
    // Both stamps are set to the start, so the waiting times of the confirmation walk count from
    // day 0.
    m.LastConfirmed = static_cast<uint32_t>(kStart);
    m.ConfirmAsked = static_cast<uint32_t>(kStart);
    return AppendListUserRecord(m);
  }
  // Returns deleted members too, with Kind kMemberDeleted, so an index here stays one less than
  // the record number and Members()[0] is still record 1 after an unsubscribe.
  std::vector<ListUserRecord> Members() {
    std::vector<ListUserRecord> r;
    // Record numbers start at 1, not 0.
    for (uint16_t nr = 1; nr <= GetListUserCount(); ++nr) {
      ListUserRecord m;
      EXPECT_TRUE(ReadListUserRecord(nr, m));
      r.push_back(m);
    }
    return r;
  }

  // A netmail from Name at From to To at our AKA, delivered.
  void Send(const std::string& name, const FtnAddress& from, const std::string& to, const std::string& subject,
            const std::string& body) {
    // The message is the process-wide current one: it must be built before its destination is
    // added, and it is reset only after delivery has used it. The address is our own, so the name
    // in To decides whether the list server or a list takes it.
    NewNetmail(name, from, to, ourAka_, subject, body);
    AddFtnDest(to, ourAka_, false, gwtNothing);
    DeliverNow();
    MsgsReset(false);
    // Finishes the packets in the outbound, so this has to run before MsgsTo looks for them.
    Outbound_FinishNow();
  }
  // A is the sysop at the fixture's link, 2:200/300, which counts as known for lists with
  // OnlyKnown set.
  void FromA(const std::string& to, const std::string& body, const std::string& subject = "request") {
    Send(kA, linkAddr_, to, subject, body);
  }

  // Joins the messages of all packets for the address. Packets stay in the outbound between calls
  // of Send, so a test that counts the replies to a second request calls ClearOutbound first.
  std::vector<ParsedPktMsg> MsgsTo(const FtnAddress& a) {
    std::vector<ParsedPktMsg> r;
    for (const ParsedPkt& p : testutil::PacketsFor(inst_->dir() + "outbound/", a, nullptr))
      for (const ParsedPktMsg& m : p.msgs) r.push_back(m);
    return r;
  }
  std::vector<std::string> SubjectsTo(const FtnAddress& a) {
    std::vector<std::string> r;
    for (const ParsedPktMsg& m : MsgsTo(a)) r.push_back(m.subject);
    return r;
  }
  void ClearOutbound() {
    // The star stands outside the quotes so that the shell expands it, while the quotes protect
    // the directory name. The directory itself stays.
    std::string cmd = "rm -rf '" + inst_->dir() + "outbound/'* ";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Resets the outbound's state in the process along with its files; deleting the files alone
    // would leave the two out of step.
    Outbound_Reset();
  }

  // The lists as the test set them up; counters that delivery advances are updated in config.tdb,
  // not here.
  std::vector<MailingListRecord> lists_;
  const std::string kA = "Sysop";
  // Three nodes of net 2:300, used as foreign members. A list with OnlyKnown set refuses a request
  // from the first of them, unlike one from linkAddr_.
  const FtnAddress b_{2, 300, 1, 0, ""};
  const FtnAddress c_{2, 300, 2, 0, ""};
  const FtnAddress d_{2, 300, 3, 0, ""};
};

// ---- the list server ----------------------------------------------------------------------------

TEST_F(ListTest, RequestLinesGiveTheirRepliesHelpAndListing) {
  struct Case {
    const char* what;
    const char* body;
    std::vector<std::string> subjects;  // of the messages A gets back
    int members;                        // active members of TestList afterwards
    const char* replyHas;               // in the first message, when not empty
  };
  // Subjects are compared in order, so the reply comes before help and listing. A passive list
  // gets the same answer as an unknown one, whereas a private list is named in the refusal. Five
  // unknown lines still bring help, but a sixth silences the whole request, even the valid
  // SUBSCRIBE after it.
  const std::vector<Case> cases = {
      {"subscribe and help", "SUBSCRIBE TestList\nHELP", {"List Server reply message", "List Server help information"},
       1, "Connected \"Sysop\" at 2:200/300 to mailing list TestList."},
      {"blanks around the name", "subscribe    testlist   ", {"List Server reply message"}, 1, "--> subscribe    testlist"},
      {"no name", "SUBSCRIBE",
       {"List Server reply message", "List Server help information", "List Server listing"}, 0,
       "Missing name after SUBSCRIBE."},
      {"unknown list", "SUBSCRIBE Nowhere", {"List Server reply message", "List Server listing"}, 0,
       "Cannot connect to unknown mailing list \"Nowhere\"."},
      {"passive list answers as unknown", "SUBSCRIBE Sleepy", {"List Server reply message", "List Server listing"}, 0,
       "unknown mailing list \"Sleepy\""},
      {"private list", "SUBSCRIBE Secret", {"List Server reply message"}, 0,
       "You cannot connect to private mailing list Secret."},
      {"listing", "LIST", {"List Server reply message", "List Server listing"}, 0, "Listing of available"},
      {"tear line ends the request", "--- tosser 1.0\nSUBSCRIBE TestList", {}, 0, ""},
      {"quit ends the request", "QUIT\nSUBSCRIBE TestList", {}, 0, ""},
      {"five unknown lines: help only", "a\nb\nc\nd\ne", {"List Server help information"}, 0, ""},
      {"six unknown lines: nothing at all", "a\nb\nc\nd\ne\nf\nSUBSCRIBE TestList", {}, 0, ""},
      {"a first word past 30 characters is unknown",
       "SUBSCRIBEXXXXXXXXXXXXXXXXXXXXXXXXXXXX TestList", {"List Server help information"}, 0, ""},
      {"bad confirm code is a command line", "CONFIRM 00000000", {"List Server help information"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already run SetUp for the first case and will run TearDown after the last,
    // so only the cases in between need a fresh installation made by hand. Comparing addresses
    // recognises the first one.
    if (&c != &cases.front()) {
      TearDown();
      SetUp();
    }
    AddList("TestList", 1);
    AddList("Sleepy", 2).Passive = 1;
    AddList("Secret", 3).PrivateList = 1;
    WriteLists();
    FromA("LISTSERV", c.body);
    const std::vector<ParsedPktMsg> got = MsgsTo(linkAddr_);
    EXPECT_EQ(SubjectsTo(linkAddr_), c.subjects);
    int active = 0;
    // Deleted records stay in the table and other lists may have members, hence both conditions;
    // each match adds 1.
    for (const ListUserRecord& m : Members()) active += m.Kind != kMemberDeleted && m.ListID == 1;
    EXPECT_EQ(active, c.members);
    // A wrong number of replies does not stop the test at the EXPECT above, so the first message
    // is read only if there is one.
    if (*c.replyHas != '\0' && !got.empty()) {
      EXPECT_NE(got[0].text.find(c.replyHas), std::string::npos) << got[0].text;
      EXPECT_EQ(got[0].fromName, "ListServer");
    }
  }
}

TEST_F(ListTest, SubscribeStoresAnUnconfirmedMemberAndUnsubscribeDeletesIt) {
  AddList("TestList", 1);
  WriteLists();
  FromA("LISTSERV", "SUBSCRIBE TestList");
  ASSERT_EQ(Members().size(), 1u);
  const ListUserRecord m = Members()[0];
  EXPECT_EQ(m.Kind, kMemberFtn);
  EXPECT_EQ(m.Name, kA);
  EXPECT_EQ(FtnAddressToText(m.Address), "2:200/300");
  // State 3 is a member who has subscribed but has not been asked yet; the state becomes 4 once
  // the confirmation request has gone out.
  EXPECT_EQ(m.ConfirmState, 3);
  EXPECT_EQ(m.Subscribed, static_cast<uint32_t>(kStart));

  // The link's own tosser takes the reply.
  std::vector<std::string> paths;
  testutil::PacketsFor(inst_->dir() + "outbound/", linkAddr_, &paths);
  ASSERT_FALSE(paths.empty());
  // A separate tosser reads the packets, so the check does not rest on our own packet parser
  // agreeing with our own writer.
  testutil::CrashmailPeer peer("lists-a", "2:200/300.0");
  ASSERT_TRUE(peer.Toss(paths)) << peer.Log();
  const std::vector<testutil::StoredNetmail> got = peer.Netmail();
  ASSERT_EQ(got.size(), 1u) << peer.Log();
  EXPECT_EQ(got[0].fromName, "ListServer");
  EXPECT_EQ(got[0].subject, "List Server reply message");
  EXPECT_NE(got[0].text.find("--> SUBSCRIBE TestList"), std::string::npos) << got[0].text;

  // Removes the first reply, so that exactly one message is expected after the second request.
  ClearOutbound();
  // The other accepted name of the server. The repeated subscription is answered but adds no
  // second record.
  FromA("LISTSERVER", "SUBSCRIBE TestList");
  ASSERT_EQ(MsgsTo(linkAddr_).size(), 1u);
  EXPECT_NE(MsgsTo(linkAddr_)[0].text.find("You are already connected to TestList."), std::string::npos);
  EXPECT_EQ(Members().size(), 1u);

  FromA("LISTSERV", "UNSUBSCRIBE TestList");
  // Unsubscribing keeps the record and changes its kind, which is why index 0 can still be read.
  EXPECT_EQ(Members()[0].Kind, kMemberDeleted);
}

TEST_F(ListTest, OnlyKnownListTakesOnlyOurLinks) {
  AddList("TestList", 1).OnlyKnown = 1;
  WriteLists();
  Send("Stranger", b_, "LISTSERV", "request", "SUBSCRIBE TestList");
  EXPECT_TRUE(Members().empty());
  // The refusal is sent to the stranger as a reply; the request is not dropped silently.
  ASSERT_EQ(MsgsTo(b_).size(), 1u);
  EXPECT_NE(MsgsTo(b_)[0].text.find("You are not allowed to connect to list TestList."), std::string::npos);
  FromA("LISTSERV", "SUBSCRIBE TestList");
  EXPECT_EQ(Members().size(), 1u);
}

TEST_F(ListTest, BouncesAreNeverAnswered) {
  AddList("TestList", 1);
  WriteLists();
  // The message is set up by hand and passed directly to the list server, because IsBounce has to
  // be set before it is processed and Send offers no way to do that.
  MsgsReset(false);
  Msg.Ready_F = ReadyF_Netmail;
  Msg.FromUser_F = kA;
  Msg.FromAddr_F = linkAddr_;
  Msg.IsBounce = true;
  // A valid command, so an answer or a new member would appear if the bounce mark were ignored.
  MsgsAddLine(LineBody, "SUBSCRIBE TestList");
  ListServer_ProcessFtn();
  MsgsReset(false);
  // Without this an unwanted reply might still be unfinished, and the check for an empty outbound
  // would prove nothing.
  Outbound_FinishNow();
  EXPECT_TRUE(MsgsTo(linkAddr_).empty());
  EXPECT_TRUE(Members().empty());
}

// ---- posts --------------------------------------------------------------------------------------

TEST_F(ListTest, MakeListSubjectCollapsesPrefixesAndReplyMarkers) {
  MailingListRecord l;
  l.Name = "MyList";
  struct Case {
    uint8_t nameInSubject;
    const char* in;
    const char* out;
  } cases[] = {
      {1, "Re: [MyList] Re: [MyList] hello", "[MyList] Re: hello"},
      {1, "hello\r", "[MyList] hello"},
      {1, "Re:  Re: hello", "[MyList] Re: hello"},
      {1, "[mylist] case matters", "[MyList] [mylist] case matters"},
      {0, "Re: [MyList] Re: [MyList] hello\r", "Re: [MyList] Re: [MyList] hello"},
      {1, "hello\r\nBcc: x@y.example", "[MyList] hello  Bcc: x@y.example"},
      {0, "a\nb\rc\r", "a b c"},
  };
  for (const Case& c : cases) {
    l.NameInSubject = c.nameInSubject;
    EXPECT_EQ(MakeListSubject(c.in, l), c.out) << c.in;
  }
}

TEST_F(ListTest, MemberPostReachesReceivingMembersWithTheListSubjectAndNumber) {
  MailingListRecord& l = AddList("TestList", 1);
  l.UseMsgNumbers = 1;
  // The post takes the next number: 41 stored here gives #42 in the text and 42 in the file
  // afterwards.
  l.LastMsgNumber = 41;
  WriteLists();
  // The poster has to be a member with the right to post, or the message would come back instead
  // of being distributed.
  AddMember(1, kA, linkAddr_);
  AddMember(1, "Bob", b_);
  AddMember(1, "Carol", c_);
  AddMember(1, "Dave", d_, kListAccessPostOnly);
  FromA("TestList", "hello all", "Re: [TestList] Re: [TestList] hello");
  for (const FtnAddress& a : {b_, c_}) {
    const std::vector<ParsedPktMsg> got = MsgsTo(a);
    ASSERT_EQ(got.size(), 1u) << FtnAddressToText(a);
    EXPECT_EQ(got[0].subject, "[TestList] Re: hello");
    EXPECT_EQ(got[0].fromName, kA);
    // The two CRs are the end of the notice line and an empty line before the poster's text.
    EXPECT_NE(got[0].text.find("This message was distributed by the mailing list TestList (#42)\r\rhello all"),
              std::string::npos)
        << got[0].text;
  }
  EXPECT_TRUE(MsgsTo(d_).empty()) << "post-only member";
  // Read from the file, because the record in lists_ still says 41.
  MailingListRecord stored;
  int32_t pos = 0;
  ASSERT_TRUE(ReadFirstMailingList(stored, pos));
  EXPECT_EQ(stored.LastMsgNumber, 42u);
}

TEST_F(ListTest, PostsOfNonMembersAndReceiveOnlyMembersComeBack) {
  AddList("TestList", 1);
  WriteLists();
  // Bob is a member who may receive but not post, so his refusal gives another reason than that of
  // A, who is no member at all.
  AddMember(1, "Bob", b_, kListAccessReceiveOnly);
  AddMember(1, "Carol", c_);
  struct Case {
    const char* name;
    FtnAddress from;
    const char* reason;
  } cases[] = {
      {"Sysop", linkAddr_, "Reason: You are not connected to the mailing list TestList."},
      {"Bob", b_, "Reason: You are not allowed to post to the mailing list TestList."},
  };
  for (const Case& c : cases) {
    Send(c.name, c.from, "TestList", "hello", "text");
    const std::vector<ParsedPktMsg> back = MsgsTo(c.from);
    ASSERT_EQ(back.size(), 1u) << c.name;
    EXPECT_NE(back[0].text.find(c.reason), std::string::npos) << back[0].text;
  }
  // Carol has full access and would receive a copy of any post that was accepted.
  EXPECT_TRUE(MsgsTo(c_).empty());
}

// ---- confirmations ------------------------------------------------------------------------------

std::string CodeIn(const std::string& text) {
  // The 8 added to the position skips the word and its blank, and the 8 passed as length is the
  // size of a code: for "CONFIRM 0A1B2C3D" the result is "0A1B2C3D". Only the first match counts;
  // a text without one gives an empty string.
  const size_t at = text.find("CONFIRM ");
  return at == std::string::npos ? std::string() : text.substr(at + 8, 8);
}

TEST_F(ListTest, NewMemberIsAskedAndConfirmsByQuotingTheCode) {
  AddList("TestList", 1);
  WriteLists();
  FromA("LISTSERV", "SUBSCRIBE TestList");
  Send("Bob", b_, "LISTSERV", "request", "SUBSCRIBE TestList");
  // Drops the replies to the two subscriptions, so that only the confirmation requests are left to
  // count.
  ClearOutbound();
  CheckListReconfirmations();
  Outbound_FinishNow();
  const std::vector<ParsedPktMsg> a = MsgsTo(linkAddr_), b = MsgsTo(b_);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].subject, "List Server Confirmation Request");
  EXPECT_EQ(a[0].fromName, "ListServer");
  const std::string codeA = CodeIn(a[0].text), codeB = CodeIn(b[0].text);
  ASSERT_EQ(codeA.size(), 8u);
  // The code is eight upper-case hexadecimal digits.
  EXPECT_EQ(codeA.find_first_not_of("0123456789ABCDEF"), std::string::npos) << codeA;
  EXPECT_NE(codeA, codeB);
  EXPECT_EQ(Members()[0].ConfirmState, 4);

  // Wrong codes confirm nobody and bring no confirmation; 0 is no code (Carol was never asked).
  Send("Carol", c_, "LISTSERV", "request", "SUBSCRIBE TestList");
  ASSERT_EQ(Members().size(), 3u);
  // Carol subscribed after the check ran, so her stored code is still 0. Quoting 00000000 must not
  // match her record.
  ASSERT_EQ(Members()[2].LastCode, 0u);
  ClearOutbound();
  // The second code is chosen to differ from A's real one, which could by chance be 12345678.
  FromA("LISTSERV", "> CONFIRM 00000000\n> CONFIRM " + std::string(codeA == "12345678" ? "87654321" : "12345678"));
  EXPECT_EQ(Members()[0].ConfirmState, 4);
  EXPECT_EQ(Members()[2].ConfirmState, 3);
  for (const std::string& s : SubjectsTo(linkAddr_)) EXPECT_NE(s, "List Server listing");
  EXPECT_NE(LogText().find("Confirmation code not found!"), std::string::npos);

  ClearOutbound();
  // Moves the clock so that LastConfirmed shows when the code came back, not when the member
  // subscribed.
  platform::SetLocalSecondsOverride(kStart + 100);
  // The code is found behind a quote mark with blanks around it. The line after it would bring a
  // reply about an unknown list if it were still read.
  FromA("LISTSERV", " > CONFIRM " + codeA + "\nSUBSCRIBE Other");
  EXPECT_EQ(Members()[0].ConfirmState, 1);
  EXPECT_EQ(Members()[0].LastConfirmed, static_cast<uint32_t>(kStart + 100));
  EXPECT_EQ(Members()[1].ConfirmState, 4) << "B's code is its own";
  const std::vector<ParsedPktMsg> back = MsgsTo(linkAddr_);
  ASSERT_EQ(back.size(), 1u) << "the confirmation only: the reading stopped at the code";
  EXPECT_NE(back[0].text.find("Subscription confirmation for mailing list TestList was successful."),
            std::string::npos);
}

TEST_F(ListTest, ConfirmationStatesWalkOverTime) {
  AddList("TestList", 1);           // interval 9: asked after 9 days, then every 3
  AddList("Quiet", 2).ConfirmDays = 0;
  AddList("Short", 3).ConfirmDays = 2;  // still at least a day between requests
  WriteLists();
  AddMember(1, "Bob", b_);
  AddMember(2, "Carol", c_);
  AddMember(3, "Dave", d_);
  struct Step {
    int64_t at;                // days after the start
    uint8_t bob, carol, dave;  // states afterwards
    // Each check moves a member on by one state at most: 1 confirmed, 2, 3 and 4 after successive
    // requests, then deleted. Dave is long overdue on day 10 and still only reaches 2.
    bool bobGone, daveGone;
  } steps[] = {
      {1, 1, 1, 1, false, false},   {10, 2, 1, 2, false, false}, {11, 2, 1, 2, false, false},
      {13, 2, 1, 3, false, false},  {14, 3, 1, 3, false, false}, {16, 3, 1, 4, false, false},
      {17, 3, 1, 4, false, false},  {18, 4, 1, 4, false, true},  {21, 4, 1, 4, false, true},
      {22, 4, 1, 4, true, true},
  };
  // The steps depend on one another: each check works on the states and request times that the
  // previous one stored, so rows cannot be reordered or left out.
  for (const Step& s : steps) {
    platform::SetLocalSecondsOverride(kStart + s.at * kDay);
    CheckListReconfirmations();
    const std::vector<ListUserRecord> m = Members();
    EXPECT_EQ(m[0].ConfirmState, s.bob) << "day " << s.at;
    EXPECT_EQ(m[1].ConfirmState, s.carol) << "day " << s.at;
    EXPECT_EQ(m[2].ConfirmState, s.dave) << "day " << s.at;
    EXPECT_EQ(m[0].Kind == kMemberDeleted, s.bobGone) << "day " << s.at;
    EXPECT_EQ(m[2].Kind == kMemberDeleted, s.daveGone) << "day " << s.at;
  }
  EXPECT_EQ(Members()[1].Kind, kMemberFtn) << "interval 0 asks nobody";
  EXPECT_NE(LogText().find("  Removing Bob at 2:300/1"), std::string::npos);
}


// ---- the e-mail side ----------------------------------------------------------------------------

// E-mail as delivery hands it to its jobs: the message as a job writes it and its recipients.
struct MailJob {
  std::string text;
  std::vector<std::string> to;
};
// Global because the replacement delivery actions run outside the test object. They outlive a
// test, so SetUp of the mail fixture empties both.
std::vector<MailJob> g_mailJobs;
std::vector<std::string> g_badDumps;

// Stands in for e-mail delivery: records the message and serves its e-mail destinations.
void RecordMail() {
  MailJob job;
  job.text = fixtures::RfcJobText();
  for (DestRecord* d = Msg.FirstDest; d != nullptr;) {
    // Fetched before the record may be removed from the chain, after which its Next must not be
    // read.
    DestRecord* next = d->Next;
    // Only e-mail kinds are taken out; FTN destinations stay in the chain for normal netmail
    // delivery.
    if (d->Kind == destRFCRaw || d->Kind == destRFC || d->Kind == destRFCUser) {
      job.to.push_back(d->RfcAddress);
      RemoveDestRecord(d, true);
    }
    d = next;
  }
  g_mailJobs.push_back(job);
}

// Adds e-mail to the list tests. Outgoing mail ends in g_mailJobs and refused mail in g_badDumps,
// while netmail still goes through the outbound as in ListTest.
class ListMailTest : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    ASSERT_TRUE(charsets_.ok());
    SysCfg.RfcBadPath = inst_->dir() + "rfcbad/";
    InstallInternetHooks();
    // Starts from the default actions and replaces two of them, so the rest of delivery behaves as
    // usual.
    DeliveryActions a = DefaultDeliveryActions();
    a.DeliverMail = RecordMail;
    a.WriteRfcBadDump = [](const std::string& reason) {
      g_badDumps.push_back(reason);
      // Reports the dump as written, though only its reason was kept.
      return true;
    };
    SetDeliveryActions(a);
    g_mailJobs.clear();
    g_badDumps.clear();
  }
  void TearDown() override {
    // The actions are process-wide; left in place, they would go on recording the mail of later
    // tests.
    SetDeliveryActions(DefaultDeliveryActions());
    ListTest::TearDown();
  }
  uint16_t AddRfcMember(uint16_t listId, const std::string& email, uint8_t access = 0) {
    ListUserRecord m;
    m.Kind = kMemberRfc;
    m.ListID = listId;
    m.Email = email;
    m.Access = access;
    m.ConfirmState = 1;
    // Same stamps as AddMember, so a later LastConfirmed can only come from a post or a code.
    m.LastConfirmed = m.ConfirmAsked = static_cast<uint32_t>(kStart);
    return AppendListUserRecord(m);
  }
  // An e-mail received for To, handed to the list or to the list server as e-mail routing does.
  void Mail(const std::string& to, const std::string& text) {
    MsgsReset(false);
    fixtures::FeedSingleRfcMessage(text, ReadyU_Mail);
    DestRecord dest;
    dest.Kind = destRFCRaw;
    dest.RfcAddress = to;
    // The part before the @ picks the receiver: exactly "listserv" goes to the list server,
    // anything else is looked up as a list name. The look-up gives -1 for an unknown name and is
    // not checked here, so a test has to pass the name of a stored list.
    std::string user = to.substr(0, to.find('@'));
    if (user == "listserv")
      ListServer_ProcessRfc(dest);
    else
      PostRfcToList(FindMailingListByName(user), dest);
    MsgsReset(false);
    Outbound_FinishNow();
  }
  // Python's email package on a job: "defects N", every header as "Name<TAB>value", "body", text.
  std::string Parsed(const MailJob& job) {
    // The same file is overwritten by each call, so the result has to be kept as text, as the
    // callers do. A reader outside our own code judges the headers.
    const std::string file = inst_->dir() + "job.eml";
    std::string out;
    EXPECT_TRUE(WriteFileBytes(file, job.text));
    EXPECT_EQ(fixtures::RunPythonReader("own_rfc_peer.py", {"all", file}, out), 0) << out;
    return out;
  }
  // Loaded when the fixture is constructed and checked in SetUp, before any message is converted.
  fixtures::ShippedCharSetsLoaded charsets_;
};

// Carries headers that must not reach the members, among them X-Long, whose folded second line has
// to disappear together with its first.
const char kPost[] =
    "Received: from mx.example.org by gate.example\n"
    "Path: news.example.org!not-for-mail\n"
    "From: Ann Smith <ann@example.org>\n"
    "To: testlist@gate.example\n"
    "Subject: Re: [TestList] hello\n"
    "Message-ID: <post.1@example.org>\n"
    "Date: Sat, 26 Dec 2026 10:00:00 +0000\n"
    "X-Mailer: Tester 1.0\n"
    "X-Long: first\n"
    "  continued\n"
    "\n"
    "Hello list.\n";

TEST_F(ListMailTest, MemberPostReachesRfcMembersAsMailFromTheListAndFtnMembersAsNetmail) {
  MailingListRecord& l = AddList("TestList", 1);
  l.Domain = 1;
  // Lets replies go to the list's own address; the second half of the test sets it to 0 and
  // expects the poster's address in Reply-To.
  l.ListAddress = 1;
  WriteLists();
  AddRfcMember(1, "ann@example.org");
  AddRfcMember(1, "bert@example.net");
  AddRfcMember(1, "cora@example.com", kListAccessPostOnly);
  AddMember(1, "Bob", b_);
  // Differs from the stamp given by AddRfcMember, so that the post can be seen to renew Ann's
  // confirmation.
  platform::SetLocalSecondsOverride(kStart + 50);
  Mail("testlist@gate.example", kPost);
  ASSERT_EQ(g_mailJobs.size(), 1u) << LogText();
  // One job serves both receiving members, the poster included. Cora may only post, and Bob gets
  // his copy as netmail.
  EXPECT_EQ(g_mailJobs[0].to, (std::vector<std::string>{"ann@example.org", "bert@example.net"}));
  const std::string p = Parsed(g_mailJobs[0]);
  EXPECT_NE(p.find("defects 0\n"), std::string::npos) << p;
  EXPECT_NE(p.find("Sender\ttestlist@gate.example (Mailing list \"TestList\")\nSender-addresses\ttestlist@gate.example\n"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("To\ttestlist@gate.example (Multiple recipients of mailing list \"TestList\")\n"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("Reply-To\ttestlist@gate.example (Mailing list \"TestList\")\n"), std::string::npos) << p;
  EXPECT_NE(p.find("From\tann@example.org (Ann Smith)\n"), std::string::npos) << p;
  EXPECT_NE(p.find("Subject\t[TestList] Re: hello\n"), std::string::npos) << p;
  EXPECT_NE(p.find("Message-ID\t<post.1@example.org>\n"), std::string::npos) << p;
  for (const char* gone : {"X-Mailer", "X-Long", "continued", "Received", "Path"})
    EXPECT_EQ(p.find(gone), std::string::npos) << gone << "\n" << p;
  EXPECT_NE(p.find("body\nThis message was distributed by the mailing list TestList\n\nHello list.\n"),
            std::string::npos)
      << p;
  const std::vector<ParsedPktMsg> bob = MsgsTo(b_);
  ASSERT_EQ(bob.size(), 1u) << LogText();
  EXPECT_EQ(bob[0].subject, "[TestList] Re: hello");
  EXPECT_NE(bob[0].text.find("This message was distributed by the mailing list TestList"), std::string::npos);
  EXPECT_NE(bob[0].text.find("Hello list."), std::string::npos);
  EXPECT_EQ(Members()[0].LastConfirmed, static_cast<uint32_t>(kStart + 50)) << "the post confirmed Ann now";

  // "List address" lower: replies go to the poster.
  MailingListRecord stored;
  int32_t pos = 0;
  ASSERT_TRUE(ReadFirstMailingList(stored, pos));
  // Changes the stored record in place. The position stays the same, so the index built by
  // WriteLists remains valid and is not loaded again.
  stored.ListAddress = 0;
  ASSERT_TRUE(WriteMailingList(pos, stored));
  g_mailJobs.clear();
  Mail("testlist@gate.example", kPost);
  ASSERT_EQ(g_mailJobs.size(), 1u);
  EXPECT_NE(Parsed(g_mailJobs[0]).find("Reply-To\tann@example.org (Ann Smith)\n"), std::string::npos);
}

TEST_F(ListMailTest, PostsOfNonMembersComeBackAndDaemonMailGoesToTheBadDirectory) {
  AddList("TestList", 1).Domain = 1;
  WriteLists();
  AddRfcMember(1, "ann@example.org", kListAccessReceiveOnly);
  AddRfcMember(1, "bert@example.net");
  struct Case {
    const char* from;
    const char* reason;  // in the bounce; empty: to the RFC bad directory, unanswered
  } cases[] = {
      {"ann@example.org", "Reason: You are not allowed to post to the mailing list TestList."},
      {"zed@example.org", "Reason: You are not connected to the mailing list TestList."},
      {"MAILER-DAEMON@example.org", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    g_mailJobs.clear();
    g_badDumps.clear();
    // A minimal message: sender, subject and one line of text are enough to reach the membership
    // check.
    Mail("testlist@gate.example", std::string("From: ") + c.from + "\nSubject: hello\n\ntext\n");
    if (*c.reason == '\0') {
      EXPECT_TRUE(g_mailJobs.empty());
      ASSERT_EQ(g_badDumps.size(), 1u);
      // Mail from the daemon is stopped before membership matters: the sender is no member either,
      // yet no bounce is made.
      EXPECT_EQ(g_badDumps[0], std::string("List server suspects bounced mail from ") + c.from);
      continue;
    }
    ASSERT_EQ(g_mailJobs.size(), 1u) << LogText();
    // The refusal goes to the poster alone; Bert, a full member, gets nothing.
    EXPECT_EQ(g_mailJobs[0].to, std::vector<std::string>{c.from});
    EXPECT_NE(g_mailJobs[0].text.find(c.reason), std::string::npos) << g_mailJobs[0].text;
    // The label is put in front of the reason once and must not be doubled.
    EXPECT_EQ(g_mailJobs[0].text.find("Reason: Reason:"), std::string::npos) << g_mailJobs[0].text;
  }
}

// A news article of the list's area and a member's netmail post: RFC members get mail that reads
// as from the list (the translations call the header rewrite), FTN members netmail.
TEST_F(ListMailTest, AreaArticlesAndNetmailPostsReachRfcMembersAsMailFromTheList) {
  MailingListRecord& l = AddList("TestList", 1);
  l.Domain = 1;
  l.AreaName = "TEST.AREA";
  l.AreaToList = 1;
  WriteLists();
  AddRfcMember(1, "ann@example.org");
  AddMember(1, "Bob", b_);
  // Needed for the second half, where A posts by netmail and would otherwise be refused.
  AddMember(1, kA, linkAddr_);
  MsgsReset(false);
  fixtures::FeedSingleRfcMessage(
      "Path: news.example.org!not-for-mail\nFrom: Zoe Quinn <zoe@example.net>\nNewsgroups: test.area\n"
      "Subject: news item\nMessage-ID: <n.1@example.net>\nDate: Sat, 26 Dec 2026 10:00:00 +0000\n\nNews text.\n",
      ReadyU_News);
  DistributeArticleViaList(area_);
  DistributeArticleViaList(area_);  // a second area of the same article is not looked at
  MsgsReset(false);
  Outbound_FinishNow();
  EXPECT_NE(LogText().find("News article accepted; distributing via \"TestList\" list"), std::string::npos);
  // A single job after two calls shows that the second call distributed nothing.
  ASSERT_EQ(g_mailJobs.size(), 1u) << LogText();
  EXPECT_EQ(g_mailJobs[0].to, std::vector<std::string>{"ann@example.org"});
  std::string p = Parsed(g_mailJobs[0]);
  EXPECT_NE(p.find("Sender\ttestlist@gate.example (Mailing list \"TestList\")\n"), std::string::npos) << p;
  EXPECT_NE(p.find("Subject\t[TestList] news item\n"), std::string::npos) << p;
  EXPECT_NE(p.find("From-addresses\tzoe@example.net\n"), std::string::npos) << p;
  for (const char* gone : {"Path", "Newsgroups\ttest"}) EXPECT_EQ(p.find(gone), std::string::npos) << gone << "\n" << p;
  ASSERT_EQ(MsgsTo(b_).size(), 1u) << LogText();
  EXPECT_EQ(MsgsTo(b_)[0].subject, "[TestList] news item");
  EXPECT_NE(MsgsTo(b_)[0].text.find("News text."), std::string::npos);

  // Leaves only the job of the netmail post to be counted below.
  g_mailJobs.clear();
  FromA("TestList", "netmail text", "from fido");
  ASSERT_EQ(g_mailJobs.size(), 1u) << LogText();
  p = Parsed(g_mailJobs[0]);
  EXPECT_NE(p.find("defects 0\n"), std::string::npos) << p;
  EXPECT_NE(p.find("Sender\ttestlist@gate.example (Mailing list \"TestList\")\n"), std::string::npos) << p;
  // ListAddress is not set for this list, so replies go to the poster, whose FTN name is turned
  // into an e-mail address.
  EXPECT_NE(p.find("Reply-To-addresses\tSysop@"), std::string::npos) << p;
  EXPECT_NE(p.find("Subject\t[TestList] from fido\n"), std::string::npos) << p;
  EXPECT_EQ(p.find("Received"), std::string::npos) << p;
  EXPECT_NE(p.find("This message was distributed by the mailing list TestList\n\nnetmail text"), std::string::npos)
      << p;
}

TEST_F(ListMailTest, RequestsByMailAreAnsweredByMail) {
  AddList("TestList", 1).Domain = 1;
  WriteLists();
  // The request sits in one part of a multipart message. Its commands are read, but the part's
  // header and the boundary lines must not be echoed or counted as commands.
  Mail("listserv@gate.example",
       "From: Ann Smith <ann@example.org>\nSubject: x\nMIME-Version: 1.0\n"
       "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
       "--b1\nContent-Type: text/plain\n\nSUBSCRIBE TestList\nhelp\n-- \nAnn\nLIST\n--b1--\n");
  ASSERT_EQ(Members().size(), 1u) << LogText();
  EXPECT_EQ(Members()[0].Kind, kMemberRfc);
  EXPECT_EQ(Members()[0].Email, "ann@example.org");
  EXPECT_EQ(Members()[0].ConfirmState, 3);
  ASSERT_EQ(g_mailJobs.size(), 2u) << "reply and help; the signature ended the request before LIST";
  for (const MailJob& j : g_mailJobs) EXPECT_EQ(j.to, std::vector<std::string>{"ann@example.org"});
  const std::string reply = Parsed(g_mailJobs[0]);
  EXPECT_NE(reply.find("Subject\tList Server reply message\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("From\tlistserv@gate.example (Carvelink Mailing List Server)\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Your message was processed by listserv@gate.example on "), std::string::npos) << reply;
  EXPECT_NE(reply.find("--> SUBSCRIBE TestList\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Connected ann@example.org to mailing list TestList."), std::string::npos) << reply;
  EXPECT_EQ(reply.find("Content-Type: text/plain"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("--> --b1"), std::string::npos) << reply;
  EXPECT_NE(Parsed(g_mailJobs[1]).find("Subject\tList Server help information\n"), std::string::npos);

  // The confirmation request goes by mail from listserver@ the list's domain; the quoted code confirms.
  g_mailJobs.clear();
  // Ann is in state 3 after her subscription, so this check sends her request at once, without
  // waiting for an interval.
  CheckListReconfirmations();
  ASSERT_EQ(g_mailJobs.size(), 1u);
  const std::string request = Parsed(g_mailJobs[0]);
  EXPECT_NE(request.find("Subject\tList Server Confirmation Request\n"), std::string::npos) << request;
  EXPECT_NE(request.find("From\tlistserver@gate.example (Carvelink Mailing List Server)\n"), std::string::npos)
      << request;
  const std::string code = CodeIn(request);
  ASSERT_EQ(code.size(), 8u) << request;
  g_mailJobs.clear();
  // The sender has no display name this time; the confirmation depends on the quoted code.
  Mail("listserv@gate.example", "From: ann@example.org\nSubject: Re: x\n\n> CONFIRM " + code + "\n");
  EXPECT_EQ(Members()[0].ConfirmState, 1);
  ASSERT_EQ(g_mailJobs.size(), 1u);
  EXPECT_NE(g_mailJobs[0].text.find("Subscription confirmation for mailing list TestList was successful."),
            std::string::npos);

  // Nobody answers the mailer daemon or a bounce; the daemon's request is kept in the bad directory.
  g_mailJobs.clear();
  Mail("listserv@gate.example", "From: MAILER-DAEMON@example.org\nSubject: failed\n\nSUBSCRIBE TestList\n");
  // Empty From and Sender mark a bounce. It is not answered even though Reply-To names an address,
  // and unlike the daemon's mail it leaves no dump, so the count below stays at 1.
  Mail("listserv@gate.example", "From: <>\nSender: <>\nReply-To: x@example.org\nSubject: failed\n\nHELP\n");
  EXPECT_TRUE(g_mailJobs.empty());
  ASSERT_EQ(g_badDumps.size(), 1u);
  EXPECT_EQ(g_badDumps[0], "List server suspects bounced mail (1) from MAILER-DAEMON@example.org");
  EXPECT_EQ(Members().size(), 1u);
}

}  // namespace
}  // namespace crv
