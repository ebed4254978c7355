// E-mail on the road: the real crvlink routes gateway netmail of link A (2:200/1, written by
// crashwrite) and mail read from an SMTP-In directory to Internet links, netmail, the smart host
// and the primary netmail base. The SMTP jobs are read by python3's email package, packets by
// crashmail as link B (2:200/2).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using testutil::FileNamesIn;
using testutil::PacketsFor;
using testutil::ParsedPkt;
using testutil::ReadFileBytes;
using testutil::SmtpJob;
using testutil::StoredNetmail;
using testutil::WriteFileBytes;

// Each test starts with two FTN links and a smart host, added after the base SetUp. Tests that
// change SysCfg call SaveConfig before they run crvlink. SaveConfig and Rules use ASSERT inside
// void helpers, so a failure there ends the helper while the test body goes on.
class EmailRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    a_ = AddLink(linkA_);
    b_ = AddLink(linkB_);
    hub_ = AddSmartHost();
  }

  void SaveConfig() { ASSERT_TRUE(SaveSystemConfig()); }
  void Rules(const std::string& text) { ASSERT_TRUE(WriteFileBytes(dir_ + "route.tdb", text)); }

  // Returns the path of the packet it wrote, which the tunnel test uses to read and unlink the
  // file. An empty string means that no packet was made, and the callers assert against it.
  std::string FromA(const std::string& toName, const std::string& toAddr, const std::string& subject,
                    const std::string& body) {
    return NetmailFrom("Alice Sender", "2:200/1", toName, toAddr, subject, body);
  }

  // The statistics lines of the run with the two-letter code.
  std::vector<std::string> StatLines(const std::string& code) {
    std::vector<std::string> found;
    for (const std::string& line : testutil::SplitText(ReadFileBytes(dir_ + "crvlink.stx"), '\n'))
      if (line.find(">" + code + " ") != std::string::npos) found.push_back(line);
    return found;
  }

  std::vector<StoredNetmail> PrimaryNetmail() { return testutil::ReadMsgDirectory(dir_ + "netmail/"); }

  uint16_t a_ = 0, b_ = 0, hub_ = 0;
};

// ---- e-mail out ----------------------------------------------------------------------------------

TEST_F(EmailRoad, GatewayNetmailBecomesOneSmtpJobPerHostOrOneThroughTheForwardHost) {
  // Jobs are compared by position, so the order of the hosts counts, while the recipients are a
  // set and may come in any order.
  struct Case {
    const char* forward;
    std::vector<std::pair<std::string, std::set<std::string>>> jobs;  // host, recipients
  };
  // joe and bob share example.com and ann has example.org, so without a forward host two jobs are
  // due. With relay.example all three recipients go into one job for that host.
  const std::vector<Case> cases = {
      {"", {{"example.com", {"joe@example.com", "bob@example.com"}}, {"example.org", {"ann@example.org"}}}},
      {"relay.example", {{"relay.example", {"joe@example.com", "bob@example.com", "ann@example.org"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forward);
    // Google Test has already run SetUp once, so the loop tears that state down and builds a new
    // one. Otherwise the jobs, log and statistics of the first case would be counted in the
    // second.
    TearDown();
    SetUp();
    SysCfg.SmtpForward = c.forward;
    SaveConfig();
    ASSERT_FALSE(FromA("UUCP", "2:100/1", "Hello out there",
                       "To: joe@example.com, ann@example.org\nGW-Cc: bob@example.com\n\nThe text itself.\n")
                     .empty());
    ASSERT_EQ(RunToss(), 0) << out_;
    const std::string log = Log();
    std::vector<SmtpJob> jobs = SmtpJobs();
    ASSERT_EQ(jobs.size(), c.jobs.size()) << log;
    for (size_t i = 0; i < jobs.size(); ++i) {
      const SmtpJob& j = jobs[i];
      EXPECT_EQ(j.host, c.jobs[i].first);
      EXPECT_EQ(std::set<std::string>(j.recipients.begin(), j.recipients.end()), c.jobs[i].second) << log;
      // The header names all recipients in both jobs although each envelope carries only its own:
      // the job for example.org still shows joe in To and bob in Cc.
      EXPECT_NE(j.to.find("joe@example.com"), std::string::npos) << j.to;
      EXPECT_NE(j.to.find("ann@example.org"), std::string::npos) << j.to;
      EXPECT_NE(j.cc.find("bob@example.com"), std::string::npos) << j.cc;
      EXPECT_EQ(j.from.rfind("Alice_Sender@", 0), 0u) << j.from;
      EXPECT_NE(j.sender.find("@"), std::string::npos) << j.sender;
      EXPECT_EQ(j.subject, "Hello out there");
      EXPECT_NE(j.body.find("The text itself."), std::string::npos) << j.body;
      EXPECT_EQ(j.body.find("joe@example.com"), std::string::npos) << j.body;
      EXPECT_EQ(j.body.find("GW-Cc"), std::string::npos) << j.body;
    }
    // One ML line is due per job: two without a forward host, one for relay.example.
    EXPECT_EQ(StatLines("ML").size(), c.jobs.size()) << ReadFileBytes(dir_ + "crvlink.stx");
    EXPECT_TRUE(PrimaryNetmail().empty()) << log;
  }
}

// Header lines at the top of the text (after the address lines) end at the first empty line: a
// mail quoted after it stays text, and the message keeps its own subject.
TEST_F(EmailRoad, AMailQuotedAfterTheHeaderLinesStaysText) {
  // The text holds blocks parted by empty lines: the address line, X-Own as a header line, the
  // quoted mail's header and its text. The first empty line ends only the address lines; the one
  // after X-Own ends the header lines, so the quoted Subject must not win over the netmail's own.
  ASSERT_FALSE(FromA("UUCP", "2:100/1", "Our own subject",
                     "To: joe@example.com\n\nX-Own: 1\n\nSubject: The quoted one\nX-Quoted: 1\n\nThe text itself.\n")
                   .empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  std::vector<SmtpJob> jobs = SmtpJobs();
  ASSERT_EQ(jobs.size(), 1u) << Log();
  EXPECT_EQ(jobs[0].subject, "Our own subject");
  // SmtpJobs gives line ends in the body as '|', so this also checks that the two quoted lines
  // still follow each other.
  EXPECT_NE(jobs[0].body.find("Subject: The quoted one|X-Quoted: 1"), std::string::npos) << jobs[0].body;
}

// ---- e-mail in -----------------------------------------------------------------------------------

const std::string kMailFromOutside =
    "From: Carl Outside <carl@outside.example>\nTo: someone\nSubject: From the Internet\n\nA line from outside.\n";

// The host part in front of gate.example is read from node to zone: f2.n200.z2 is 2:200/2, the
// address of link B. The local part joe_smith becomes the name Joe Smith.
TEST_F(EmailRoad, MailForANodeOfOurDomainIsNetmailInTheLinksPacket) {
  MailIn({"joe_smith@f2.n200.z2.gate.example"}, kMailFromOutside);
  ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
  const std::string log = Log();
  std::vector<std::string> paths;
  std::vector<ParsedPkt> toB = PacketsFor(dir_ + "outbound/", linkB_, &paths);
  ASSERT_EQ(toB.size(), 1u) << log;
  ASSERT_EQ(toB[0].msgs.size(), 1u);
  EXPECT_EQ(toB[0].msgs[0].toName, "Joe Smith");
  EXPECT_NE(toB[0].msgs[0].text.find("A line from outside."), std::string::npos);
  EXPECT_TRUE(SmtpJobs().empty()) << log;

  testutil::CrashmailPeer b("email-b", "2:200/2.0");
  ASSERT_TRUE(b.Toss(paths)) << b.Log();
  std::vector<StoredNetmail> got = b.Netmail();
  ASSERT_EQ(got.size(), 1u) << b.Log();
  EXPECT_EQ(got[0].toName, "Joe Smith");
  EXPECT_EQ(got[0].subject, "From the Internet");
}

// A NUL in a header of the mail is a control byte like the others: the packet netmail keeps its
// header fields, kludges and text, and crashmail tosses it.
TEST_F(EmailRoad, NulInAHeaderOfMailForANodeLeavesThePacketWhole) {
  struct Case {
    const char* name;
    std::string header;
  };
  // The lengths are given because a std::string built from a literal alone stops at the first NUL.
  // They count the NUL and the newline: 9 for "Subject: ", 8 for "From the", 1, 8 for "Internet"
  // and 1 make 27.
  const Case cases[] = {
      {"Subject", std::string("Subject: From the\0Internet\n", 27)},
      {"From name", std::string("From: Out\0Sider <out@example.com>\n", 34)},
      {"Other header", std::string("X-Note: a\0b\n", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is not rebuilt here, so the packet of the case before is removed and the log is
    // read from its old length on; both would otherwise mix into the checks of this case.
    for (const std::string& f : FileNamesIn(dir_ + "outbound/")) std::remove((dir_ + "outbound/" + f).c_str());
    const size_t logStart = Log().size();
    std::string mail = "From: Out Sider <out@example.com>\nSubject: From the Internet\n";
    // The field name with its colon decides how the header goes in: "Subject:" and "From:" are
    // found and their line is replaced up to and including the newline, while "X-Note:" is not
    // there and is appended.
    const std::string field = c.header.substr(0, c.header.find(':') + 1);
    mail = mail.find(field) != std::string::npos
               ? mail.replace(mail.find(field), mail.find('\n', mail.find(field)) + 1 - mail.find(field), c.header)
               : mail + c.header;
    MailIn({"joe_smith@f2.n200.z2.gate.example"}, mail + "\nA line from outside.\n");
    ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
    const std::string log = Log().substr(logStart);
    EXPECT_EQ(log.find("left open by a stopped run"), std::string::npos) << log;
    EXPECT_EQ(log.find("Replaced NUL"), std::string::npos) << log;
    std::vector<std::string> paths;
    std::vector<ParsedPkt> toB = PacketsFor(dir_ + "outbound/", linkB_, &paths);
    ASSERT_EQ(toB.size(), 1u) << log;
    ASSERT_EQ(toB[0].msgs.size(), 1u);
    EXPECT_EQ(toB[0].msgs[0].toName, "Joe Smith");
    EXPECT_NE(toB[0].msgs[0].text.find("\x01" "INTL "), std::string::npos) << toB[0].msgs[0].text;
    EXPECT_NE(toB[0].msgs[0].text.find("A line from outside."), std::string::npos) << toB[0].msgs[0].text;
    testutil::CrashmailPeer b(std::string("email-nul-") + (c.name[0] == 'S' ? "s" : c.name[0] == 'F' ? "f" : "o"),
                              "2:200/2.0");
    ASSERT_TRUE(b.Toss(paths)) << b.Log();
    std::vector<StoredNetmail> got = b.Netmail();
    ASSERT_EQ(got.size(), 1u) << b.Log();
    EXPECT_NE(got[0].text.find("A line from outside."), std::string::npos) << got[0].text;
    // The NUL must come out as a space, so that the subject reads "From the Internet" and the
    // sender "Out Sider". The X-Note case leaves both fields as they were, so the same values hold
    // for it.
    EXPECT_EQ(got[0].subject, "From the Internet");
    EXPECT_EQ(got[0].fromName, "Out Sider");
  }
}

// A MIME attachment of mail for a node reaches the packet as the bases get it undecoded (its
// base64 lines), which python3 decodes to the file sent; split by the packet size, every part
// is there.
TEST_F(EmailRoad, AttachmentOfMailForANodeReachesThePacket) {
  std::string data;
  // Since 7 is odd, i * 7 modulo 256 runs through all 256 byte values before it repeats, so NUL,
  // CR, LF and 0x01 are in the file. Its 3000 bytes make 4000 base64 characters, more than the
  // limit of 3000 set in the second round.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>((i * 7) % 256);
  ASSERT_TRUE(WriteFileBytes(dir_ + "data.bin", data));
  std::string mail, out;
  const std::string make = R"(
import sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "Carl Outside <carl@outside.example>"
m["Subject"] = "With a file"
m.set_content("See the file.\n")
m.add_attachment(open(sys.argv[1], "rb").read(), maintype="application", subtype="octet-stream", filename="data.bin")
sys.stdout.write(m.as_string())
)";
  ASSERT_EQ(testutil::RunProgramWithInput({"/usr/bin/python3", "-c", make, dir_ + "data.bin"}, "", &mail), 0) << mail;
  for (const uint16_t sizeLimit : {uint16_t{0}, uint16_t{3000}}) {
    SCOPED_TRACE(sizeLimit);
    SysCfg.MessageSizeMsg = sizeLimit;
    SaveConfig();
    for (const std::string& f : FileNamesIn(dir_ + "outbound/")) std::remove((dir_ + "outbound/" + f).c_str());
    MailIn({"joe_smith@f2.n200.z2.gate.example"}, mail);
    ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
    std::vector<std::string> paths;
    std::string text;
    size_t messages = 0;
    for (const ParsedPkt& p : PacketsFor(dir_ + "outbound/", linkB_, &paths))
      for (const auto& m : p.msgs) {
        ++messages;
        text += m.text;
      }
    if (sizeLimit != 0) {
      EXPECT_GT(messages, 1u);
    }
    EXPECT_NE(text.find("See the file."), std::string::npos) << text;
    // The parts' kludges out, the data lines in order give the file.
    std::string block;
    for (const std::string& line : testutil::SplitText(text, '\r'))
      if (!line.empty() && line[0] != '\x01') block += line + "\n";
    ASSERT_TRUE(WriteFileBytes(dir_ + "block.txt", block));
    // Only lines of 16 or more base64 characters are kept, which drops the MIME headers and the
    // sentence. In lines of 76 characters, 4000 leave a last one of 48, so the end of the data
    // passes too. Reading as latin-1 accepts any byte value.
    const std::string decode = R"(
import base64, re, sys
lines = [l for l in open(sys.argv[1], encoding="latin-1").read().split("\n") if re.fullmatch(r"[A-Za-z0-9+/]{16,}=*", l)]
sys.stdout.buffer.write(base64.b64decode("".join(lines)))
)";
    ASSERT_EQ(testutil::RunProgramWithInput({"/usr/bin/python3", "-c", decode, dir_ + "block.txt"}, "", &out), 0) << out;
    // The size is compared first, with the text shown on failure. The bytes are compared inside
    // EXPECT_TRUE, which keeps 3000 binary bytes out of the failure message.
    EXPECT_EQ(out.size(), data.size()) << text.substr(0, 1500);
    EXPECT_TRUE(out == data);
    testutil::CrashmailPeer b("email-attach-" + std::to_string(sizeLimit), "2:200/2.0");
    ASSERT_TRUE(b.Toss(paths)) << b.Log();
    // Crashmail has to store as many netmails as there are messages, so no part may be refused or
    // dropped as a duplicate of another.
    EXPECT_EQ(b.Netmail().size(), messages) << b.Log();
  }
}

TEST_F(EmailRoad, MailForANodeTheNodelistDoesNotListIsBouncedToTheSender) {
  std::string out;
  // The index made here lists only nodes 1 and 2 of 2:200, so f9.n200.z2 resolves to 2:200/9, an
  // address that is not in it.
  ASSERT_EQ(fixtures::RunPythonReader(
                "make_indexes.py",
                {"nodelist", dir_ + "nodelist.tdb",
                 R"([{"name":"NODELIST","zones":[{"zone":2,"nets":[{"net":200,"nodes":[1,2]}]}]}])"},
                out),
            0)
      << out;
  MailIn({"joe@f9.n200.z2.gate.example"}, kMailFromOutside);
  ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("2:200/9 not found in nodelist(s); bouncing"), std::string::npos) << log;
  std::vector<SmtpJob> jobs = SmtpJobs();
  ASSERT_EQ(jobs.size(), 1u) << log;
  EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"carl@outside.example"});
  EXPECT_NE(jobs[0].body.find("FTN address 2:200/9 was not found in the"), std::string::npos) << jobs[0].body;
  EXPECT_NE(jobs[0].body.find("NODELIST"), std::string::npos) << jobs[0].body;
  EXPECT_TRUE(PacketsFor(dir_ + "outbound/", linkB_, nullptr).empty());
}

TEST_F(EmailRoad, MailForOurDomainOrBeyondIt) {
  // Each case ends in one of two ways: stored in the primary base under the name storedFor, or
  // sent to smtpRecipient. The pointer for the other way is null.
  struct Case {
    const char* name;
    const char* recipient;
    bool smartHost;
    const char* storedFor;  // FTN name in the primary netmail base, or null
    const char* smtpRecipient;
  };
  // gate.example.example.net starts with our domain but does not end with it, so it counts as
  // foreign and goes to the smart host.
  const Case cases[] = {
      {"our domain: a local user", "jane_doe@gate.example", true, "Jane Doe", nullptr},
      {"a host beginning with our domain is another site", "jane@gate.example.example.net", true, nullptr,
       "jane@gate.example.example.net"},
      {"no smart host: parked", "jane@elsewhere.example", false, "Jane", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Only the configured name is cleared; the link added by SetUp stays. The mail must still be
    // parked, as routing checks the name before the link.
    if (!c.smartHost) {
      SysCfg.SmartHost.clear();
      SaveConfig();
    }
    MailIn({c.recipient}, kMailFromOutside);
    ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
    const std::string log = Log();
    std::vector<StoredNetmail> stored = PrimaryNetmail();
    std::vector<SmtpJob> jobs = SmtpJobs();
    if (c.storedFor != nullptr) {
      ASSERT_EQ(stored.size(), 1u) << log;
      EXPECT_EQ(stored[0].toName, c.storedFor);
      EXPECT_NE(stored[0].text.find("A line from outside."), std::string::npos);
      EXPECT_TRUE(jobs.empty()) << log;
    } else {
      EXPECT_TRUE(stored.empty()) << log;
      ASSERT_EQ(jobs.size(), 1u) << log;
      EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{c.smtpRecipient});
      EXPECT_EQ(jobs[0].subject, "From the Internet");
    }
    if (!c.smartHost) {
      EXPECT_NE(log.find("ERROR: Smart Host not configured"), std::string::npos) << log;
    }
  }
}

// ---- SENDFILE -------------------------------------------------------------------------------------

TEST_F(EmailRoad, SendFileAnswersNetmailAndEmailButNeverABounce) {
  ASSERT_TRUE(WriteFileBytes(dir_ + "info.txt", "Open from nine to five.\n"));
  Rules("SENDTEXTFILE INFO " + dir_ + "info.txt\n");
  // Four inputs meet the INFO rule: a netmail, a mail from Carl, a mail from MAILER-DAEMON and one
  // with an empty return path. The last two are bounces, and answering them could start a mail
  // loop, so two replies are due in all.
  ASSERT_FALSE(FromA("INFO", "2:100/1", "Tell me", "Please.\n").empty());
  MailIn({"info@gate.example"}, kMailFromOutside);
  MailIn({"info@gate.example"},
         "From: Mail Delivery <MAILER-DAEMON@outside.example>\nSubject: Undeliverable\n\nReturned.\n");
  MailIn({"info@gate.example"}, "Return-Path: <>\nFrom: x@outside.example\nSubject: Bounce\n\nReturned.\n");
  ASSERT_EQ(RunCrvlink({"SMTP", "TOSS"}), 0) << out_;
  const std::string log = Log();

  std::vector<std::string> paths;
  std::vector<ParsedPkt> toA = PacketsFor(dir_ + "outbound/", linkA_, &paths);
  ASSERT_EQ(toA.size(), 1u) << log;
  ASSERT_EQ(toA[0].msgs.size(), 1u);
  EXPECT_EQ(toA[0].msgs[0].fromName, "InfoServer");
  EXPECT_EQ(toA[0].msgs[0].subject, "Automatic reply: INFO");
  testutil::CrashmailPeer a("sendfile-a", "2:200/1.0");
  ASSERT_TRUE(a.Toss(paths)) << a.Log();
  std::vector<StoredNetmail> got = a.Netmail();
  ASSERT_EQ(got.size(), 1u) << a.Log();
  EXPECT_EQ(got[0].toName, "Alice Sender");
  EXPECT_NE(got[0].text.find("Open from nine to five."), std::string::npos) << got[0].text;

  std::vector<SmtpJob> jobs = SmtpJobs();
  ASSERT_EQ(jobs.size(), 1u) << log;
  EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"carl@outside.example"});
  EXPECT_EQ(jobs[0].subject, "Automatic reponse file: info");  // the key as the address gave it
  EXPECT_NE(jobs[0].body.find("Open from nine to five."), std::string::npos) << jobs[0].body;
  EXPECT_TRUE(PrimaryNetmail().empty()) << log;
}

// ---- TUNNEL-FROM --------------------------------------------------------------------------------

TEST_F(EmailRoad, TunnelFromDecodesPacketsIntoTheRuleDirectoryUnderTheirLastNameOnly) {
  // tunnel2 already has an x.pkt and is not tossed by the run, so the outcome of a name clash can
  // be looked at there afterwards.
  ASSERT_EQ(::mkdir((dir_ + "tunnel2").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(dir_ + "tunnel2/x.pkt", "keep me"));
  Rules("TUNNEL-FROM tunnel@gate.example " + dir_ + "inbound\nTUNNEL-FROM tunnel2@gate.example " + dir_ +
        "tunnel2\n");
  // A netmail packet of link A, carried by python3's email package as an attachment named "../x.pkt".
  const std::string pkt = FromA("Joe", "2:100/1", "Through the tunnel", "Tunnelled netmail.\n");
  ASSERT_FALSE(pkt.empty());
  const std::string packet = ReadFileBytes(pkt);
  ASSERT_TRUE(WriteFileBytes(dir_ + "carried.bin", packet));
  // The original packet must go, or the toss could take it directly and the netmail would arrive
  // without the tunnel having worked.
  ASSERT_EQ(::unlink(pkt.c_str()), 0);
  for (const char* to : {"tunnel@gate.example", "tunnel2@gate.example"}) {
    std::string mail;
    ASSERT_EQ(fixtures::RunProgram({"python3", "-c",
                                    "import sys, email.message\n"
                                    "m = email.message.EmailMessage()\n"
                                    "m['From'] = 'Far End <far@far.example>'\n"
                                    "m['To'] = sys.argv[2]\n"
                                    "m['Subject'] = 'Packets'\n"
                                    "m.set_content('A packet.')\n"
                                    "m.add_attachment(open(sys.argv[1], 'rb').read(), maintype='application',"
                                    " subtype='octet-stream', filename='../x.pkt')\n"
                                    "sys.stdout.buffer.write(m.as_bytes())\n",
                                    dir_ + "carried.bin", to},
                                   mail),
              0)
        << mail;
    MailIn({to}, mail);
  }
  // The packet has to be decoded into the inbound by the SMTP step before the toss can find it
  // there in the same run.
  ASSERT_EQ(RunCrvlink({"SMTP", "TOSS"}), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("Detected DeroRireze traffic for tunnel@gate.example"), std::string::npos) << log;
  // Tossed from the inbound: the netmail it carried is ours now.
  std::vector<StoredNetmail> stored = PrimaryNetmail();
  ASSERT_EQ(stored.size(), 1u) << log;
  EXPECT_EQ(stored[0].toName, "Joe");
  EXPECT_NE(stored[0].text.find("Tunnelled netmail."), std::string::npos);
  // Joined to the inbound directory as it stands, "../x.pkt" would land here, one level up.
  EXPECT_FALSE(testutil::FileExistsAt(dir_ + "x.pkt"));
  // Never over a file that is there: the old one stays, the new one gets a name of its own.
  EXPECT_EQ(ReadFileBytes(dir_ + "tunnel2/x.pkt"), "keep me");
  std::vector<std::string> names = FileNamesIn(dir_ + "tunnel2/");
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& n : names) {
    if (n == "x.pkt") continue;
    EXPECT_EQ(ReadFileBytes(dir_ + "tunnel2/" + n), packet) << n;
  }
  // The carrier mails are used up by the rules and may not travel on to the smart host.
  EXPECT_TRUE(SmtpJobs().empty()) << log;
}

}  // namespace
}  // namespace crv
