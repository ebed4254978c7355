// The FTN robots on the road: crashwrite writes link A's AreaFix request into our inbound, the real
// crvlink TOSS answers it, and crashmail as A imports the replies and the rescanned echomail;
// crvlink NOTIFY sends the notifications; crashmail as uplink C answers our forward requests with
// its own AreaFix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/forwardreq.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using testutil::PacketsFor;
using testutil::ParsedPkt;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

// The body lines of a message text, kludges left out.
std::vector<std::string> BodyOf(const std::string& text) {
  // Empty lines are kept, and the emptiness test comes first because such a line has no first
  // character to look at. Indices into the result therefore count blank lines too.
  std::vector<std::string> body;
  for (const std::string& l : testutil::CrLines(text))
    if (l.empty() || l[0] != '\x01') body.push_back(l);
  return body;
}

// Compares whole lines, so a leading blank or "+" matters: " TEST.ECHO" and "+TEST.ECHO" are
// different lines.
bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What python's reader of the databases prints: the value of Key in the line of Kind number Nr.
std::string ReaderField(const std::string& out, const std::string& kind, uint16_t nr, const std::string& key) {
  // The tab after the number keeps a search for nr=1 from stopping at nr=12.
  const std::string head = kind + "\tnr=" + std::to_string(nr) + "\t";
  size_t at = out.find(head);
  if (at == std::string::npos) return "";
  // The added tab ends the last field like the others, so one way of cutting serves for all of
  // them.
  const std::string line = out.substr(at, out.find('\n', at) - at) + "\t";
  at = line.find("\t" + key + "=");
  if (at == std::string::npos) return "";
  // Skips the tab, the key and the equals sign: 8 characters for "notify".
  at += key.size() + 2;
  return line.substr(at, line.find('\t', at) - at);
}

// The entries of the subscription chain beginning at record First, as the reader printed them.
std::vector<uint16_t> ReaderChain(const std::string& out, const std::string& first) {
  std::vector<uint16_t> found;
  // The limit of 1000 steps ends the walk even if the chain runs in a circle.
  for (long nr = std::stol(first), steps = 0; nr != NILRecordNr && steps < 1000; ++steps) {
    // The added comma closes the last entry: "3,7" becomes "3,7," and yields 3 and 7. Entries
    // equal to NILRecordNr are left out of the result.
    std::string entries = ReaderField(out, "subscr", static_cast<uint16_t>(nr), "entries") + ",";
    for (size_t at = 0, comma; (comma = entries.find(',', at)) != std::string::npos; at = comma + 1) {
      const long e = std::stol(entries.substr(at, comma - at));
      if (e != NILRecordNr) found.push_back(static_cast<uint16_t>(e));
    }
    nr = std::stol(ReaderField(out, "subscr", static_cast<uint16_t>(nr), "next"));
  }
  return found;
}

// A packet date Hours before now.
std::string PktDateHoursAgo(int hours) {
  // Uses local time and puts two blanks between date and time, as packet messages have them, for
  // example "26 Dec 26  10:00:00".
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(hours) * 3600;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d %b %y  %H:%M:%S", &tm);
  return buf;
}

// Installation with link A, whose AreaFix password is "Afpass", and two areas: TEST.ECHO, which A
// has not joined, and MAND.ECHO, which A has and may not leave. The tests write requests into the
// inbound, run crvlink on the files and then read records and packets back.
class RobotsRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    a_ = AddLink(linkA_);
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(a_, u));
    u.Password = "Afpass";
    ASSERT_TRUE(WriteUserRecord(a_, u));
    echo_ = inst_->AddArea("TEST.ECHO");
    // The second area starts as a copy of the first. It is taken before anybody subscribes to
    // TEST.ECHO, so the two records do not share a subscription chain.
    AreaRecord m;
    ASSERT_TRUE(ReadAreaRecord(echo_, m));
    m.AreaName_F = "MAND.ECHO";
    m.AreaName_U = "mand.echo";
    m.Mandatory = 1;
    mand_ = inst_->AddArea(m);
    inst_->Subscribe(mand_, a_);
  }
  // The subject carries the password and any switches, the body one command per line. The result
  // is empty on failure, which callers check before they run the toss.
  std::string Request(const std::string& subject, const std::string& body, const std::string& from = "2:200/1") {
    return NetmailFrom("Sysop", from, "AreaFix", "2:100/1", subject, body);
  }
  bool Subscribed(uint16_t area) {
    // crvlink has changed the files in the meantime, so they are opened again before the records
    // are read.
    inst_->Reopen();
    AreaRecord a;
    UserRecord u;
    EXPECT_TRUE(ReadAreaRecord(area, a));
    EXPECT_TRUE(ReadUserRecord(a_, u));
    // A subscription is stored twice, in the area's chain and in the user's chain. Both must
    // agree, whether the answer is yes or no.
    bool areaSide = IsUserInAreaSubscr(a.FirstSubscr, a_);
    EXPECT_EQ(areaSide, IsAreaInUserSubscr(u.FirstSubscr, area));
    return areaSide;
  }
  // Link B's echomail number I (its MSGID serial), written Hours ago.
  testutil::PktMessage EchoFromB(const std::string& area, int i, int hours, const std::string& subject,
                                 const std::vector<std::string>& body) {
    testutil::PktMessage m;
    m.from = linkB_;
    m.to = ours_;
    m.date = PktDateHoursAgo(hours);
    m.subject = subject;
    m.text = testutil::EchoText(area, linkB_, "0000000" + std::to_string(i), body, "100/1 200/2", "200/2");
    return m;
  }
  uint16_t a_ = 0, echo_ = 0, mand_ = 0;
};

TEST_F(RobotsRoad, ConnectRequestIsAnsweredAndCrashmailImportsTheReplies) {
  // The password is given in lower case although "Afpass" is stored, so this also shows that case
  // does not matter. The switch -Q asks for the second reply, the query results.
  ASSERT_FALSE(Request("afpass -Q", "+TEST.ECHO\n%NOTIFY ON\n-MAND.ECHO\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("Processing AreaFix request from \"Sysop\"%2:200/1"), std::string::npos) << log;
  // Searched for both as it was sent and in upper case, since either form in the log would give
  // the password away.
  EXPECT_EQ(log.find("afpass"), std::string::npos);
  EXPECT_EQ(log.find("AFPASS"), std::string::npos);
  EXPECT_TRUE(Subscribed(echo_));
  // The request to leave MAND.ECHO was refused, so this subscription must still be there.
  EXPECT_TRUE(Subscribed(mand_));
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(a_, u));
  EXPECT_EQ(u.Ftn.Notify, 1);
  // Both chains and the flag as an independent reader sees them.
  inst_->Close();
  std::string db;
  ASSERT_EQ(fixtures::RunPythonReader("read_databases.py", {dir_}, db), 0);
  EXPECT_EQ(ReaderField(db, "user", a_, "notify"), "1") << db;
  // A's chain also holds MAND.ECHO, so TEST.ECHO is only searched for in it. The area's chain has
  // to be exactly A.
  const std::vector<uint16_t> areasOfA = ReaderChain(db, ReaderField(db, "user", a_, "first"));
  EXPECT_NE(std::find(areasOfA.begin(), areasOfA.end(), echo_), areasOfA.end()) << db;
  const std::vector<uint16_t> linksOfEcho = ReaderChain(db, ReaderField(db, "area", echo_, "first"));
  EXPECT_EQ(linksOfEcho, std::vector<uint16_t>{a_}) << db;

  std::vector<std::string> paths;
  std::vector<ParsedPkt> toA = PacketsFor(dir_ + "outbound/", linkA_, &paths);
  ASSERT_EQ(toA.size(), 1u) << log;
  ASSERT_EQ(toA[0].msgs.size(), 2u);
  const auto& reply = toA[0].msgs[0];
  EXPECT_EQ(reply.subject, "Areafix response");
  EXPECT_EQ(reply.toName, "Sysop");
  std::vector<std::string> body = BodyOf(reply.text);
  ASSERT_GE(body.size(), 9u) << reply.text;
  EXPECT_EQ(body[0].rfind("Your message was processed by AreaFix@2:100/1 on ", 0), 0u) << body[0];
  EXPECT_EQ(std::vector<std::string>(body.begin() + 1, body.begin() + 7),
            (std::vector<std::string>{"--> +TEST.ECHO", "  Connected.", "--> %NOTIFY ON",
                                      "  Enabled notification messages", "--> -MAND.ECHO",
                                      "  Cannot disconnect, area is mandatory!"}));
  // Searches from the end for the last line that is neither blank nor starts with "-", which
  // passes over closing lines such as the tear line.
  auto last = std::find_if(body.rbegin(), body.rend(), [](const std::string& l) { return !l.empty() && l[0] != '-'; });
  ASSERT_NE(last, body.rend());
  EXPECT_EQ(*last, "End of Areafix response.") << reply.text;
  EXPECT_EQ(toA[0].msgs[1].subject, "Areafix Query results");
  EXPECT_NE(toA[0].msgs[1].text.find("TEST.ECHO"), std::string::npos);

  // crashmail gets the very packet files found above, so the replies are also proved readable to a
  // foreign tosser.
  testutil::CrashmailPeer peer("robots-a", "2:200/1");
  ASSERT_TRUE(peer.Toss(paths)) << peer.Log();
  std::vector<testutil::StoredNetmail> got = peer.Netmail();
  ASSERT_EQ(got.size(), 2u) << peer.Log();
  EXPECT_EQ(got[0].subject, "Areafix response");
  EXPECT_EQ(got[1].subject, "Areafix Query results");
}

TEST_F(RobotsRoad, RefusedRequestsChangeNothingAndAreAnsweredWithoutLoggingAPassword) {
  // The second case shows that an empty stored password does not let a request in. The third gives
  // the right password from an address that belongs to no link.
  const struct {
    const char* name;
    const char* stored;  // A's AreaFix password
    const char* given;
    const char* from;
    const char* logged;
  } kCases[] = {
      {"wrong password", "Afpass", "guessed", "2:200/1", "AreaFix: Bad password!"},
      {"empty stored password", "", "guessed", "2:200/1", "AreaFix: Bad password!"},
      {"unknown sender", "Afpass", "Afpass", "2:999/9", "Refused AreaFix request from unknown system"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    inst_->Reopen();
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(a_, u));
    u.Password = c.stored;
    ASSERT_TRUE(WriteUserRecord(a_, u));
    // Packets of the round before would spoil the count of two messages below. The wrapper is
    // needed because a failed ASSERT inside a helper leaves only the helper.
    ASSERT_NO_FATAL_FAILURE(ClearOutbound());
    ASSERT_FALSE(Request(c.given, "+TEST.ECHO\n%NOTIFY ON\n", c.from).empty());
    ASSERT_EQ(RunToss(), 0) << out_;
    const std::string log = Log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // Covers the given and the stored password, each as written and in upper case.
    for (const char* secret : {"guessed", "GUESSED", "Afpass", "AFPASS"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(Subscribed(echo_));
    ASSERT_TRUE(ReadUserRecord(a_, u));
    EXPECT_EQ(u.Ftn.Notify, 0);
    // The answer goes to the address the request came from, even when no link has it, so packets
    // are looked up by that address and not by A's.
    FtnAddress sender;
    ASSERT_TRUE(TextToFtnAddress(c.from, sender));
    std::vector<testutil::ParsedPktMsg> back;
    for (const ParsedPkt& p : PacketsFor(dir_ + "outbound/", sender, nullptr))
      back.insert(back.end(), p.msgs.begin(), p.msgs.end());
    ASSERT_EQ(back.size(), 2u) << log;  // the sender's and the SysOp's copy
    for (const auto& m : back) {
      EXPECT_EQ(m.subject, "Areafix failure");
      // The refused commands are quoted back to both receivers in their original order.
      EXPECT_NE(m.text.find("+TEST.ECHO\r%NOTIFY ON\r"), std::string::npos) << m.text;
    }
    // The sender's copy comes first, then the one for our own SysOp under another name.
    EXPECT_EQ(back[0].toName, "Sysop");
    EXPECT_NE(back[1].toName, "Sysop");
  }
}

TEST_F(RobotsRoad, RescannedMailIsSentInBaseOrderAndCrashmailTossesIt) {
  const uint16_t b = AddLink(linkB_);
  // Only B is subscribed at first. The toss of B's mail therefore sends nothing of it to A, and
  // whatever A receives later comes from the rescan.
  const uint16_t old = inst_->AddArea("OLD.ECHO");
  inst_->Subscribe(old, b);
  std::vector<testutil::PktMessage> echoes;
  // Message 1 is 11 hours old and message 5 is 7 hours old, so the base holds them oldest first
  // and all are well within 30 days.
  for (int i = 1; i <= 5; ++i) {
    echoes.push_back(EchoFromB("OLD.ECHO", i, 12 - i, "Old talk " + std::to_string(i), {"Message number " + std::to_string(i)}));
  }
  ASSERT_TRUE(WriteFileBytes(dir_ + "inbound/00000001.pkt", testutil::MakePacket(linkB_, ours_, "", echoes)));
  ASSERT_EQ(RunToss(), 0) << out_;

  // The limits stand before the line that connects the area, and the reply to that line reports
  // them.
  ASSERT_FALSE(Request("Afpass", "%RESCAN\n%DAYS 30\n%MSGS 2\n+OLD.ECHO\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  EXPECT_TRUE(Subscribed(old));
  std::vector<std::string> paths;
  std::vector<ParsedPkt> toA = PacketsFor(dir_ + "outbound/", linkA_, &paths);
  std::vector<std::string> reply, rescanned;
  for (const ParsedPkt& p : toA)
    for (const auto& m : p.msgs) {
      if (m.subject == "Areafix response") reply = BodyOf(m.text);
      // The AREA line at the very start tells echomail from the robot's netmail replies. Messages
      // are collected in packet order, which the comparison below depends on.
      if (m.text.rfind("AREA:OLD.ECHO\r", 0) == 0) rescanned.push_back(testutil::LineStarting(m.text, "Message number"));
    }
  EXPECT_TRUE(Holds(reply, "--> +OLD.ECHO")) << Log();
  EXPECT_TRUE(Holds(reply, "  Connected."));
  EXPECT_TRUE(Holds(reply, "  Rescanned (last 30 days, max 2 msgs)"));
  // With a limit of 2 the first two messages of the base are sent, in base order.
  EXPECT_EQ(rescanned, (std::vector<std::string>{"Message number 1", "Message number 2"}));

  testutil::ScratchDir jam("robots-a-jam");
  testutil::CrashmailPeer peer("robots-a", "2:200/1.0",
                               "AREA \"OLD.ECHO\" 2:200/1.0 JAM \"" + jam.path() + "oldecho\"\nEXPORT 2:100/1.0\n");
  ASSERT_TRUE(peer.Toss(paths)) << peer.Log();
  EXPECT_TRUE(peer.Bad().empty()) << peer.Log();
  ASSERT_TRUE(testutil::FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  testutil::ScratchDir nd("robots-jamnntpd");
  testutil::JamnntpdServer server;
  ASSERT_TRUE(server.Start(nd.path(), "OLD.ECHO A 2:200/1.0 " + jam.path() + "oldecho\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  // Reads the server's greeting; otherwise it would be taken for the answer to the first command.
  c.Line();
  // The GROUP answer gives the count, the first and the last article number: 2 articles, 1 to 2.
  EXPECT_EQ(c.Command("GROUP OLD.ECHO").rfind("211 2 1 2 ", 0), 0u) << peer.Log();
  for (int art = 1; art <= 2; ++art) {
    ASSERT_EQ(c.Command("BODY " + std::to_string(art)).substr(0, 3), "222");
    std::vector<std::string> lines = c.Block();
    EXPECT_TRUE(Holds(lines, "Message number " + std::to_string(art)));
  }
}

TEST_F(RobotsRoad, AutoLinkAfterTheTossLinksTheThreadJamnntpdShows) {
  const uint16_t b = AddLink(linkB_);
  inst_->Subscribe(echo_, b);
  // Must be saved, because crvlink reads its configuration from disk and not from this process.
  SysCfg.AutoLink = 1;
  ASSERT_TRUE(SaveSystemConfig());
  std::vector<testutil::PktMessage> thread;
  for (int i = 1; i <= 3; ++i) {
    std::vector<std::string> body;
    // Parts 2 and 3 name the MSGID of the part before them: part 2 replies to serial 00000001.
    // Part 1 has no REPLY line and so starts the thread.
    if (i > 1) body.push_back("\x01REPLY: 2:200/2 0000000" + std::to_string(i - 1));
    body.push_back("Part " + std::to_string(i) + " of the thread");
    // The parts are 3, 2 and 1 hours old, so their dates follow the order of the replies.
    thread.push_back(EchoFromB("TEST.ECHO", i, 4 - i, "Thread", body));
  }
  ASSERT_TRUE(WriteFileBytes(dir_ + "inbound/00000001.pkt", testutil::MakePacket(linkB_, ours_, "", thread)));
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("Linked 1 areas, containing 3 messages."), std::string::npos) << log;
  EXPECT_EQ(ReadFileBytes(dir_ + "areas.lnk"), "TEST.ECHO\r\n");

  ASSERT_TRUE(testutil::FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  testutil::ScratchDir nd("robots-link-jamnntpd");
  testutil::JamnntpdServer server;
  ASSERT_TRUE(server.Start(nd.path(), "TEST.ECHO A 2:100/1.0 " + dir_ + "test.echo\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  c.Line();
  ASSERT_EQ(c.Command("GROUP TEST.ECHO").rfind("211 3 ", 0), 0u);
  // Four entries let the article number serve as the index; entry 0 stays unused.
  std::vector<std::string> refs(4);
  for (int art = 1; art <= 3; ++art) {
    ASSERT_EQ(c.Command("HEAD " + std::to_string(art)).substr(0, 3), "221");
    // "References: " has 12 characters; what follows is the list of message ids.
    for (const std::string& l : c.Block())
      if (l.rfind("References: ", 0) == 0) refs[art] = l.substr(12);
  }
  EXPECT_EQ(refs[1], "");
  EXPECT_EQ(refs[2], "<1$TEST.ECHO@JamNNTPd>");
  // Article 3 may list the whole thread, so its direct parent is only searched for.
  EXPECT_NE(refs[3].find("<2$TEST.ECHO@JamNNTPd>"), std::string::npos) << refs[3];
}

// Adds a packet password to A and a second link B. B has asked for notifications and A has not,
// which is the difference the first test works with.
class NotifyRoad : public RobotsRoad {
 protected:
  void SetUp() override {
    RobotsRoad::SetUp();
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(a_, u));
    u.Ftn.PktPassword = "PKTSECRT";
    ASSERT_TRUE(WriteUserRecord(a_, u));
    b_ = AddLink(linkB_);
    // Read into the same variable, so every field of A, its passwords included, is replaced before
    // B is changed.
    ASSERT_TRUE(ReadUserRecord(b_, u));
    u.Ftn.Notify = 1;
    u.Password = "Bfpass";
    ASSERT_TRUE(WriteUserRecord(b_, u));
  }
  // The notifications in the outbound for Dest, removed after reading.
  std::vector<testutil::ParsedPktMsg> Notifications(const FtnAddress& dest, std::vector<std::string>* paths = nullptr) {
    std::vector<std::string> found;
    std::vector<testutil::ParsedPktMsg> out;
    // Only messages with the notification subject count; the paths cover all packets found for the
    // address.
    for (const ParsedPkt& p : PacketsFor(dir_ + "outbound/", dest, &found))
      for (const auto& m : p.msgs)
        if (m.subject == "Areafix notification") out.push_back(m);
    if (paths) *paths = found;
    return out;
  }
  uint16_t b_ = 0;
};

TEST_F(NotifyRoad, NamedLinkIsNotifiedWhateverItsSettingOthersOnlyWhenTheyAsked) {
  // Naming the link overrides its setting: A gets the message although the text itself says
  // "Notifications:    No".
  ASSERT_EQ(RunCrvlink({"NOTIFY", "2:200/1"}), 0) << out_;
  std::vector<std::string> paths;
  std::vector<testutil::ParsedPktMsg> toA = Notifications(linkA_, &paths);
  ASSERT_EQ(toA.size(), 1u) << Log();
  EXPECT_EQ(toA[0].toName, "Link Sysop");
  EXPECT_EQ(toA[0].fromName, "Areafix");
  const std::vector<std::string> body = BodyOf(toA[0].text);
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body[0], "Address:          2:200/1");
  EXPECT_TRUE(Holds(body, "Notifications:    No"));
  EXPECT_TRUE(Holds(body, "The following areas are available or subscribed:"));
  // The first column shows the state: a blank for an area that is only available, "+" for one A is
  // connected to. That makes 1 of 2 in the closing line.
  EXPECT_TRUE(Holds(body, " TEST.ECHO"));
  EXPECT_TRUE(Holds(body, "+MAND.ECHO"));
  EXPECT_TRUE(Holds(body, "-- You are connected to 1 of the 2 available areas"));
  for (const char* secret : {"Afpass", "AFPASS", "PKTSECRT"}) {
    EXPECT_EQ(toA[0].text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(Log().find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(Notifications(linkB_).empty());
  testutil::CrashmailPeer peer("notify-a", "2:200/1.0");
  ASSERT_TRUE(peer.Toss(paths)) << peer.Log();
  std::vector<testutil::StoredNetmail> got = peer.Netmail();
  ASSERT_EQ(got.size(), 1u) << peer.Log();
  EXPECT_EQ(got[0].subject, "Areafix notification");
  // The next run must leave nothing for A, so the packets of this one are removed first.
  for (const std::string& p : paths) ASSERT_EQ(::unlink(p.c_str()), 0);

  // Without a name only links with Notify set are served, so B gets a message and A does not.
  ASSERT_EQ(RunCrvlink({"NOTIFY"}), 0) << out_;
  EXPECT_TRUE(Notifications(linkA_).empty());
  std::vector<testutil::ParsedPktMsg> toB = Notifications(linkB_);
  ASSERT_EQ(toB.size(), 1u) << Log();
  EXPECT_EQ(BodyOf(toB[0].text)[0], "Address:          2:200/2");
  EXPECT_EQ(toB[0].text.find("Bfpass"), std::string::npos);
}

TEST_F(NotifyRoad, UucpLinkIsNotifiedByMailToItsPostmaster) {
  SysCfg.SystemDomains[0] = "gate.example";
  SysCfg.SpoolDirectory = dir_ + "spool/";
  ASSERT_EQ(::mkdir(SysCfg.SpoolDirectory.c_str(), 0755), 0);
  ASSERT_TRUE(SaveSystemConfig());
  UserRecord u;
  u.UserType = UserUucp;
  u.SystemName = "uuhost";
  u.Domains = {"uu.example", "", ""};
  u.Password = "NFSECRET";
  u.Uucp.MailGrade = 'C';
  u.Uucp.NewsGrade = 'd';
  AddToGroupSet(u.Groups, 1);
  inst_->AddUser(u);
  ASSERT_EQ(RunCrvlink({"NOTIFY", "uuhost"}), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("Sending notification to \"uuhost\""), std::string::npos) << log;
  EXPECT_EQ(log.find("NFSECRET"), std::string::npos);

  // The UUCP mail job for the link, its message read by python's email package.
  const std::vector<std::string> links = testutil::FileNamesIn(dir_ + "spool/");  // the link's directory
  // The link's directory is made during the run, and its name is read here rather than assumed.
  ASSERT_EQ(links.size(), 1u);
  const std::string spool = dir_ + "spool/" + links[0] + "/";
  std::string xqt, dat;
  for (const std::string& n : testutil::FileNamesIn(spool)) {
    // The .XQT file holds the command to run at the other end, the .DAT file the mail. Only the
    // path of the latter is kept, because python opens the file itself.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".XQT") xqt = ReadFileBytes(spool + n);
    if (n.size() > 4 && n.substr(n.size() - 4) == ".DAT") dat = spool + n;
  }
  EXPECT_NE(xqt.find("C rmail postmaster@uu.example\n"), std::string::npos) << xqt << log;
  ASSERT_FALSE(dat.empty()) << log;
  std::string out;
  // The script prints To, From and Subject on one line each and then the decoded text. This order
  // is why the receiver is expected at position 0 and the subject between two line ends.
  ASSERT_EQ(fixtures::RunProgram({"python3", "-c",
                                  "import sys, email, email.policy\n"
                                  "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                                  "print(m['To']); print(m['From']); print(m['Subject'])\n"
                                  "sys.stdout.write(m.get_content())\n",
                                  dat},
                                 out),
            0)
      << out;
  EXPECT_EQ(out.rfind("postmaster@uu.example\n", 0), 0u) << out;
  EXPECT_NE(out.find("newsfix@gate.example"), std::string::npos) << out;
  EXPECT_NE(out.find("\nnewsfix notification\n"), std::string::npos) << out;
  EXPECT_NE(out.find("UUCP name:        \"uuhost\""), std::string::npos) << out;
  EXPECT_NE(out.find("MailGrade:        C"), std::string::npos) << out;
  EXPECT_NE(out.find("The following areas are available or subscribed:"), std::string::npos) << out;
  EXPECT_EQ(out.find("NFSECRET"), std::string::npos);
}

// Uplink C (2:300/5) offers NEW.ECHO in its names list; its own AreaFix, crashmail, knows us by
// the forward password.
class ForwardRoad : public RobotsRoad {
 protected:
  // Makes C an uplink that may be asked for new areas: a names list with one area, and a forward
  // record with the robot's name and password for requests to it.
  void SetUp() override {
    RobotsRoad::SetUp();
    c_ = AddLink(uplinkC_);
    // The area name comes first and the rest of the line is its description, which the test later
    // finds as the comment of the new area.
    ASSERT_TRUE(WriteFileBytes(dir_ + "c.na", "NEW.ECHO New things to talk about\r\n"));
    AreaFixForwardRecord r;
    r.Uplink = uplinkC_;
    r.AreaListPath = dir_ + "c.na";
    r.AreaListType = 1;
    r.ManagerName = "AreaFix";
    r.Password = "UPPW";
    r.Group = 1;
    r.AddPlus = 1;
    r.ExportAka = 1;
    uint8_t data[kAreaFixForwardRecordSize];
    EncodeAreaFixForwardRecord(r, data);
    int32_t pos = -1;
    ASSERT_TRUE(WriteFlexRecord(FlexAreaFixForward, kAreaFixForwardRecordSize, pos, data));
  }
  // The netmails of the outbound to C's robot, their paths in Paths.
  std::vector<testutil::ParsedPktMsg> ToUplink(std::vector<std::string>* paths) {
    std::vector<testutil::ParsedPktMsg> out;
    for (const ParsedPkt& p : PacketsFor(dir_ + "outbound/", uplinkC_, paths))
      for (const auto& m : p.msgs)
        if (m.toName == "AreaFix") out.push_back(m);
    return out;
  }
  const FtnAddress uplinkC_{2, 300, 5, 0, ""};
  uint16_t c_ = 0;
};

TEST_F(ForwardRoad, RequestedAreaIsCreatedAndTheUplinksAreaFixConnectsUs) {
  // A line for an uplink we have no forward record of waits for the operator.
  ASSERT_TRUE(WriteFileBytes(dir_ + kFidoReqList, "2:999/9 2:100/1 +LOST.ECHO\r\n"));
  ASSERT_FALSE(Request("Afpass", "+NEW.ECHO\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_EQ(log.find("UPPW"), std::string::npos);
  // The line for the unknown uplink is unchanged, and the request for NEW.ECHO has left no line of
  // its own in the file.
  EXPECT_EQ(ReadFileBytes(dir_ + kFidoReqList), "2:999/9 2:100/1 +LOST.ECHO\r\n");

  std::vector<std::string> reply;
  for (const ParsedPkt& p : PacketsFor(dir_ + "outbound/", linkA_, nullptr))
    for (const auto& m : p.msgs)
      if (m.subject == "Areafix response") reply = BodyOf(m.text);
  EXPECT_TRUE(Holds(reply, "  Connected + requested from FTN uplink.")) << log;
  // crvlink added the area in the files, so the index held in this process is out of date. The
  // databases are opened again and the index is dropped and read anew before the name is looked
  // up.
  inst_->Reopen();
  JunkAreaBaseIndexTable();
  ReadAreaBaseIndexTable();
  const uint16_t nr = GetAreaRecNrByFtnName("NEW.ECHO");
  ASSERT_NE(nr, NILRecordNr) << log;
  AreaRecord area;
  ASSERT_TRUE(ReadAreaRecord(nr, area));
  // The new area is pass-through, so it keeps no messages here and only links the uplink with A.
  EXPECT_EQ(area.MsgBaseType, BasePassThrough);
  EXPECT_EQ(area.Comment, "New things to talk about");
  EXPECT_TRUE(IsUserInAreaSubscr(area.FirstSubscr, c_));
  EXPECT_TRUE(Subscribed(nr));

  std::vector<std::string> paths;
  std::vector<testutil::ParsedPktMsg> toC = ToUplink(&paths);
  ASSERT_EQ(toC.size(), 1u) << log;
  // The subject of the request to the uplink is the forward password, and the body starts with the
  // area name behind the plus that AddPlus asks for.
  EXPECT_EQ(toC[0].subject, "UPPW");
  EXPECT_EQ(BodyOf(toC[0].text)[0], "+NEW.ECHO");

  // The peer plays the uplink. Its AreaFix knows the same password and may give out group A, the
  // group of NEW.ECHO.
  testutil::CrashmailPeer c("forward-c", "2:300/5.0",
                            "AREAFIXNAME \"AreaFix\"\nROUTE \"2:100/*.*\" \"2:100/1.0\" 2:300/5.0\n"
                            "AREA \"NEW.ECHO\" 2:300/5.0\nGROUP A\n",
                            "AREAFIXINFO \"UPPW\" \"A\" \"\" \"\"\n");
  ASSERT_TRUE(c.Toss(paths)) << c.Log();
  const std::string prefs = c.Prefs();
  const size_t at = prefs.find("AREA \"NEW.ECHO\"");
  ASSERT_NE(at, std::string::npos) << prefs;
  // Cuts out the part from this area up to the next AREA line or the end of the file. Our address
  // also stands in the ROUTE line, so a search of the whole file would prove nothing.
  const size_t next = prefs.find("AREA ", at + 1);
  const std::string section = prefs.substr(at, next == std::string::npos ? std::string::npos : next - at);
  EXPECT_NE(section.find("2:100/1"), std::string::npos) << prefs << c.Log();
  // Removed so that the next look at C's packets finds just the request made after A has left.
  for (const std::string& p : paths) ASSERT_EQ(::unlink(p.c_str()), 0);

  // Left by its last downlink, the area goes passive at the uplink.
  ASSERT_TRUE(ReadAreaRecord(nr, area));
  // Set on the record read just before, so the subscriptions crvlink wrote are kept when it is
  // saved.
  area.AllowPassive = 1;
  ASSERT_TRUE(WriteAreaRecord(nr, area));
  ASSERT_FALSE(Request("Afpass", "-NEW.ECHO\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  toC = ToUplink(nullptr);
  ASSERT_EQ(toC.size(), 1u) << Log();
  // With A gone only the uplink is left in the area, so crvlink asks it to stop sending and marks
  // the area passive instead of deleting it.
  EXPECT_EQ(BodyOf(toC[0].text)[0], "-NEW.ECHO");
  inst_->Reopen();
  ASSERT_TRUE(ReadAreaRecord(nr, area));
  EXPECT_EQ(area.Passive, 1);
  EXPECT_FALSE(IsUserInAreaSubscr(area.FirstSubscr, a_));
}

}  // namespace
}  // namespace crv
