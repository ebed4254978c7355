// The FTN road as one program: an installation made by our own routines, a packet written by
// crashwrite in the inbound, the real crvlink TOSS run on it; the echomail is read back from the
// JAM base through jamnntpd, the packet for the other link is tossed by crashmail, and a netmail
// of the same packet lands in the primary netmail base.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "foundation/message.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/jammail.h"
#include "ftn/squish.h"
#include "ftn/squishmail.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/installation.h"
#include "tests/nntpclient.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"

extern char** environ;

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::ScratchDir;
using testutil::WriteFileBytes;
using testutil::LineStarting;
using testutil::ListTree;
using testutil::PacketsFor;
using testutil::ParsedPkt;

// The head fields of an article's lines; K ends at the blank line after the head.
std::map<std::string, std::string> ArticleHead(const std::vector<std::string>& lines, size_t& k) {
  std::map<std::string, std::string> head;
  for (k = 0; k < lines.size() && !lines[k].empty(); ++k) {
    const size_t colon = lines[k].find(": ");
    if (colon != std::string::npos) head[lines[k].substr(0, colon)] = lines[k].substr(colon + 2);
  }
  return head;
}

// ---- the installation --------------------------------------------------------------------------

class FtnRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    AreaRecord a = testutil::EchoArea("TEST.ECHO", dir_ + "bases/testecho");
    a.Keep_Days = 0;
    a.Max_Msg = 0;
    area_ = inst_->AddArea(a);
    ASSERT_NE(area_, NILRecordNr);
  }

  uint16_t AddLink(const FtnAddress& address) {
    const uint16_t n = RoadFixture::AddLink(address);
    inst_->Subscribe(area_, n);
    return n;
  }

  // A crashwrite echomail from link A (packet addressed to us), with Extra messages appended.
  std::string EchoPacket(const std::string& subject, const std::string& body, const std::string& extra = "") {
    const std::string path = testutil::CrashWritePacket(
        dir_ + "inbound/", "0000abcd.pkt",
        {"FROMNAME", "Alice Sender", "FROMADDR", "2:200/1", "TONAME", "All", "TOADDR", "2:100/1", "SUBJECT", subject,
         "AREA", "TEST.ECHO", "ORIGIN", "Link A", "PKTFROMADDR", "2:200/1", "PKTTOADDR", "2:100/1"},
        body);
    if (path.empty() || extra.empty()) return path;
    std::string b = ReadFileBytes(path);
    if (b.size() < 60 || b.substr(b.size() - 2) != std::string(2, '\0')) return "";
    b.resize(b.size() - 2);
    b += extra + std::string(2, '\0');
    return WriteFileBytes(path, b) ? path : "";
  }

  int RunCrvlink(const std::string& job, const std::vector<std::string>& prefix = {}) {
    return RoadFixture::RunCrvlink({job}, prefix);
  }

  // crashmail as link B (2:200/2, its node us at 2:100/1): tosses Packet into a JAM area per tag,
  // at D + "jam/" + the tag in lower case. False when it failed or put anything into its BAD area;
  // its log is in Log.
  bool TossAtLinkB(const std::string& d, const std::string& packet, const std::vector<std::string>& tags,
                   std::string& log) {
    for (const char* sub : {"in", "out", "msg", "bad", "jam", "tmp"}) ::mkdir((d + sub).c_str(), 0755);
    std::string prefs =
        "SYSOP \"Bob\"\nLOGFILE \"" + d + "cm.log\"\nLOGLEVEL 6\n"
        "DUPEFILE \"" + d + "dupes\" 200\nDUPEMODE BAD\n"
        "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n"
        "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d + "stats\"\n"
        "AKA 2:200/2.0\nDOMAIN \"FidoNet\"\nNODE 2:100/1.0 \"\" \"\"\n"
        "NETMAIL \"NETMAIL\" 2:200/2.0 MSG \"" + d + "msg\"\n"
        "AREA \"BAD\" 2:200/2.0 MSG \"" + d + "bad\"\n";
    for (const std::string& tag : tags)
      prefs += "AREA \"" + tag + "\" 2:200/2.0 JAM \"" + d + "jam/" + LoCaseStr(tag) + "\"\nEXPORT 2:100/1.0\n";
    if (!WriteFileBytes(d + "cm.prefs", prefs) || !WriteFileBytes(d + "in/00000001.pkt", packet)) return false;
    std::string cmOut;
    const int rc = RunProgram({"crashmail", "SETTINGS", d + "cm.prefs", "TOSS"}, &cmOut);
    log = cmOut + ReadFileBytes(d + "cm.log");
    std::vector<std::string> bad;
    ListTree(d + "bad/", bad);
    return rc == 0 && bad.empty();
  }
  uint16_t area_ = 0;
};

TEST_F(FtnRoad, EchomailFromOneLinkReachesTheBaseAndTheOtherLinkNetmailTheNetmailBase) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  const std::string server = CRV_SOURCE_DIR "/build-tools/jamnntpd/usr/sbin/jamnntpd";
  ASSERT_TRUE(FileExistsAt(server)) << "run scripts/deps to unpack jamnntpd";
  AddLink(linkA_);
  AddLink(linkB_);

  testutil::PktMessage net;
  net.from = linkA_;
  net.to = ours_;
  net.fromName = "Alice Sender";
  net.toName = "Gate Sysop";
  net.subject = "Private word";
  net.text = "\x01INTL 2:100/1 2:200/1\rA netmail for the sysop.\r";
  const std::string pkt = EchoPacket("Road test", "First line of the echo\nSecond line\n",
                                     testutil::MakePktMessage(net));
  ASSERT_FALSE(pkt.empty());

  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = ReadFileBytes(dir_ + "crvlink.log");

  // The packet is gone only because its messages were written.
  EXPECT_FALSE(FileExistsAt(pkt)) << log;
  std::vector<std::string> left;
  ListTree(dir_ + "inbound/", left);
  EXPECT_TRUE(left.empty()) << left.front();

  // The netmail is in the primary netmail base (*.MSG: 190-byte header, then the text).
  std::vector<std::string> netmail;
  ListTree(dir_ + "netmail/", netmail);
  bool foundNet = false;
  for (const std::string& f : netmail) {
    const std::string m = ReadFileBytes(f);
    if (m.find("Private word") != std::string::npos && m.find("A netmail for the sysop.") != std::string::npos)
      foundNet = true;
  }
  EXPECT_TRUE(foundNet) << log;

  // The echomail went out to link B only, with our SEEN-BY and PATH.
  EXPECT_TRUE(PacketsFor(dir_ + "outbound/", linkA_, nullptr).empty()) << "link A got its own message back";
  std::vector<std::string> bPaths;
  std::vector<ParsedPkt> toB = PacketsFor(dir_ + "outbound/", linkB_, &bPaths);
  ASSERT_EQ(toB.size(), 1u) << log;
  ASSERT_EQ(toB[0].texts.size(), 1u);
  const std::string& echo = toB[0].texts[0];
  EXPECT_EQ(LineStarting(echo, "AREA:"), "AREA:TEST.ECHO");
  EXPECT_NE(echo.find("First line of the echo"), std::string::npos);
  const std::string seenBy = LineStarting(echo, "SEEN-BY: ");
  EXPECT_NE(seenBy.find("100/1"), std::string::npos) << seenBy;
  EXPECT_NE(seenBy.find("200/2"), std::string::npos) << seenBy;  // crashwrite sends none of its own
  EXPECT_EQ(LineStarting(echo, "\x01PATH: "), "\x01PATH: 100/1");

  // crashmail at link B takes our packet as valid and tosses it into its JAM area.
  ScratchDir cm("e2e-crashmail");
  const std::string& d = cm.path();
  std::string cmLog;
  ASSERT_TRUE(TossAtLinkB(d, ReadFileBytes(bPaths[0]), {"TEST.ECHO"}, cmLog)) << cmLog;
  struct stat st {};
  ASSERT_EQ(::stat((d + "jam/test.echo.jdx").c_str(), &st), 0) << cmLog;
  EXPECT_EQ(st.st_size, 8) << cmLog;  // one index entry

  // Our JAM base, read back through jamnntpd.
  testutil::JamnntpdServer jamnntpd;
  ASSERT_TRUE(jamnntpd.Start(d, "TEST.ECHO A 2:100/1.0 " + dir_ + "bases/testecho\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(jamnntpd.port()));
  ASSERT_EQ(c.Line().substr(0, 3), "200") << ReadFileBytes(d + "nntp.log");
  EXPECT_EQ(c.Command("GROUP TEST.ECHO").substr(0, 10), "211 1 1 1 ");
  ASSERT_EQ(c.Command("ARTICLE 1").substr(0, 3), "220");
  std::vector<std::string> lines = c.Block();
  size_t k = 0;
  std::map<std::string, std::string> head = ArticleHead(lines, k);
  EXPECT_EQ(head["Subject"], "Road test");
  EXPECT_EQ(head["X-JAM-From"], "Alice Sender <2:200/1>");
  EXPECT_EQ(head["X-JAM-To"], "All");  // echomail has no destination address to show
  bool bodyFound = false;
  for (size_t i = k; i < lines.size(); ++i) bodyFound |= lines[i] == "First line of the echo";
  EXPECT_TRUE(bodyFound);
}

// A uuencoded netmail to us, tossed into each kind of primary netmail base with "Decode files" on.
class FtnRoadNetmailBase : public FtnRoad, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(FtnRoadNetmailBase, UuencodedNetmailToUsIsDecodedIntoTheFilesPath) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  const bool jam = GetParam() == BaseJam;
  if (jam) {
    ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  }
  AddLink(linkA_);
  SysCfg.DecodeFiles = 1;
  SysCfg.FilesPath = dir_ + "files/";
  SysCfg.NetmailType = GetParam();
  if (jam) SysCfg.NetmailPath = dir_ + "netmail/netmail";
  ASSERT_EQ(::mkdir(SysCfg.FilesPath.c_str(), 0755), 0);
  ASSERT_TRUE(SaveSystemConfig());

  std::string original;
  for (int i = 0; i < 3000; ++i) original += static_cast<char>((i * 37 + i / 7) & 0xFF);
  ASSERT_TRUE(WriteFileBytes(dir_ + "payload.bin", original));
  std::string encoded;
  ASSERT_EQ(RunProgram({"uuencode", dir_ + "payload.bin", "payload.bin"}, &encoded, dir_), 0);
  const std::string pkt = testutil::CrashWritePacket(
      dir_ + "inbound/", "0000abce.pkt",
      {"FROMNAME", "Alice Sender", "FROMADDR", "2:200/1", "TONAME", "Gate Sysop", "TOADDR", "2:100/1", "SUBJECT",
       "A file for you", "PKTFROMADDR", "2:200/1", "PKTTOADDR", "2:100/1"},
      encoded);
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = ReadFileBytes(dir_ + "crvlink.log");

  // The file equals the original, compared by cmp.
  const std::string decoded = SysCfg.FilesPath + "payload.bin";
  std::string cmpOut;
  ASSERT_EQ(RunProgram({"cmp", decoded, dir_ + "payload.bin"}, &cmpOut), 0) << log;
  const std::string note = "*** Extracted file: payload.bin (3000 bytes)";

  // The stored netmail is a file attach naming the file, with the note instead of the encoded lines.
  if (!jam) {
    std::vector<std::string> netmail;
    ListTree(dir_ + "netmail/", netmail);
    ASSERT_EQ(netmail.size(), 1u) << log;
    const std::string m = ReadFileBytes(netmail[0]);
    ASSERT_GT(m.size(), 190u);
    EXPECT_EQ(m.substr(72, std::min<size_t>(decoded.size(), 71)), decoded.substr(0, 71));  // subject: the file
    EXPECT_NE(GetU16(reinterpret_cast<const uint8_t*>(m.data()) + 186) & 0x0010, 0);  // FileAttached
    EXPECT_NE(m.find(note + "\r"), std::string::npos) << m.substr(190);
    EXPECT_EQ(m.find("begin 644"), std::string::npos);
    return;
  }

  // JAM: the header carries the attach attribute and the file as an enclosed file; the subject
  // stays ...
  Jam_Init();
  ASSERT_TRUE(JamOpenBase(false, "READ", SysCfg.NetmailPath)) << log;
  ASSERT_EQ(JamIndexEntries(), 1u) << log;
  ASSERT_TRUE(JamFirstIndexEntry());
  ASSERT_TRUE(JamReadMsgHeader());
  EXPECT_NE(JamCurrentHeader().Attr & kJamFileAttach, 0u);
  std::vector<JamSubfield> fields;
  ASSERT_TRUE(JamReadSubfields(fields));
  JamCloseBase();
  std::vector<std::string> enclosed;
  std::string subject;
  for (const JamSubfield& f : fields) {
    if (f.Id == JamEnclosedFile) enclosed.push_back(f.Data);
    if (f.Id == JamSubject) subject = f.Data;
  }
  ASSERT_FALSE(enclosed.empty());
  EXPECT_EQ(enclosed[0], decoded);  // the file kept its name: no original name after it
  EXPECT_EQ(subject, "A file for you");

  // ... and jamnntpd serves it with that subject and the note in place of the encoded lines.
  ScratchDir nd("e2e-jamnntpd");
  testutil::JamnntpdServer jamnntpd;
  ASSERT_TRUE(jamnntpd.Start(nd.path(), "NETMAIL A 2:100/1.0 " + SysCfg.NetmailPath + "\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(jamnntpd.port()));
  ASSERT_EQ(c.Line().substr(0, 3), "200") << ReadFileBytes(nd.path() + "nntp.log");
  EXPECT_EQ(c.Command("GROUP NETMAIL").substr(0, 10), "211 1 1 1 ");
  ASSERT_EQ(c.Command("ARTICLE 1").substr(0, 3), "220");
  std::vector<std::string> lines = c.Block();
  size_t k = 0;
  std::map<std::string, std::string> head = ArticleHead(lines, k);
  EXPECT_EQ(head["Subject"], subject);
  std::string body;
  for (size_t i = k; i < lines.size(); ++i) body += lines[i] + "\n";
  EXPECT_NE(body.find(note + "\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("begin 644"), std::string::npos) << body;
}

INSTANTIATE_TEST_SUITE_P(BaseKinds, FtnRoadNetmailBase, ::testing::Values(BaseMsg, BaseJam),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                           return std::string(i.param == BaseJam ? "Jam" : "Msg");
                         });

// An echomail that cannot reach its area's base exists only in its packet: the packet stays.
TEST_F(FtnRoad, PacketIsKeptWhenItsMessageCannotBeStored) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  AddLink(linkA_);
  ASSERT_TRUE(WriteFileBytes(dir_ + "blocker", "a file where the base's directory should be"));
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(area_, a));
  a.MsgBasePath = dir_ + "blocker/testecho";
  ASSERT_TRUE(WriteAreaRecord(area_, a));
  const std::string pkt = EchoPacket("Nowhere to go", "Keep me\n");
  ASSERT_FALSE(pkt.empty());
  EXPECT_EQ(RunToss(), 1) << out_;
  const std::string log = ReadFileBytes(dir_ + "crvlink.log");
  EXPECT_FALSE(FileExistsAt(pkt));
  // Kept under the tosser's working name: the next run tosses it again.
  const std::string kept = dir_ + "inbound/0000abcd.ppp";
  ASSERT_TRUE(FileExistsAt(kept)) << log;
  EXPECT_NE(ReadFileBytes(kept).find("Keep me"), std::string::npos);
  EXPECT_NE(log.find("could not be stored"), std::string::npos) << log;
}

// With only 32 open files allowed, a toss to more links than that still writes every packet.
TEST_F(FtnRoad, FewOpenFilesStillWriteEveryLinksPacket) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  AddLink(linkA_);
  std::vector<FtnAddress> links;
  for (uint16_t n = 0; n < 40; ++n) {
    links.push_back(FtnAddress{2, 300, static_cast<uint16_t>(n + 1), 0, ""});
    AddLink(links.back());
  }
  const std::string pkt = EchoPacket("Many links", "To everybody\n");
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss({"prlimit", "--nofile=32:32", "--"}), 0) << out_;
  const std::string log = ReadFileBytes(dir_ + "crvlink.log");
  EXPECT_FALSE(FileExistsAt(pkt)) << log;
  for (const FtnAddress& l : links) {
    std::vector<ParsedPkt> p = PacketsFor(dir_ + "outbound/", l, nullptr);
    ASSERT_EQ(p.size(), 1u) << FtnAddressToText(l) << "\n" << log;
    ASSERT_EQ(p[0].texts.size(), 1u);
    EXPECT_NE(p[0].texts[0].find("To everybody"), std::string::npos);
  }
}

// The texts of the messages of a JAM base, in index order.
std::vector<std::string> JamTexts(const std::string& base) {
  std::vector<std::string> texts;
  Jam_Init();
  if (!JamOpenBase(false, "READ", base)) return texts;
  for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry()) {
    std::string text;
    if (!JamReadMsgHeader() || !JamReadText(text)) break;
    texts.push_back(text);
  }
  JamCloseBase();
  return texts;
}

// CP866 text: 0x8D is the letter "Н", at the start of a word and of a line.
const std::vector<std::string> kCp866Body = {
    "\x8D\x8E\x82\x8E\x91\x92\x88 \x8D\xA5\xE2.",                          // НОВОСТИ Нет.
    "\x8D\xA0\xE8 \xAD\xAE\xA2\xEB\xA9 \xA0\xA4\xE0\xA5\xE1: \x8D-\xE1\xAA",  // Наш новый адрес: Н-ск
};

TEST_F(FtnRoad, Cp866EchomailScannedFromEachBaseTypeReachesTheLinkByteForByte) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  const uint16_t a = AddLink(linkA_);
  const uint16_t b = AddLink(linkB_);
  struct Case {
    uint8_t type;
    const char* tag;
    std::string path;
  } cases[] = {{BaseMsg, "CP.MSG", dir_ + "bases/cpmsg/"},
               {BaseSquish, "CP.SQUISH", dir_ + "bases/cpsquish"},
               {BaseJam, "CP.JAM", dir_ + "bases/cpjam"}};
  std::vector<std::string> tags;
  int serial = 0;
  for (const Case& c : cases) {
    AreaRecord area;
    ASSERT_TRUE(ReadAreaRecord(area_, area));
    area.AreaName_F = c.tag;
    area.AreaName_U = LoCaseStr(c.tag);
    area.MsgBaseType = c.type;
    area.MsgBasePath = c.path;
    area.FirstSubscr = NILRecordNr;
    const uint16_t nr = inst_->AddArea(area);
    inst_->Subscribe(nr, a);
    inst_->Subscribe(nr, b);
    tags.push_back(c.tag);
    if (c.type == BaseMsg) {
      ASSERT_EQ(::mkdir(c.path.c_str(), 0755), 0);
    }
    // Written here by our own import, as a local editor's message.
    MsgsNew();
    Msg.Ready_F = ReadyF_Echomail;
    Msg.FromUser_F = "Local Writer";
    Msg.ToUser_F = "All";
    Msg.Subj_F = std::string("News in ") + c.tag;
    Msg.Date_F = "26 Dec 26  12:00:00";
    Msg.FromAddr_F = ours_;
    Msg.Attr_F = 0x0100;
    MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:100/1 0000866" + std::to_string(++serial));
    MsgsAddLine(LineFtnHeader, "\x01" "CHRS: CP866 2");
    for (const std::string& l : kCp866Body) MsgsAddLine(LineBody, l);
    switch (c.type) {
      case BaseMsg: ImportToFidoMsgArea(c.tag, c.path, "", false); break;
      case BaseSquish: SquishImport(area); SquishCloseBase(); break;
      default: JamImport(c.tag, c.path, "", false); JamCloseBase(); break;
    }
  }
  MsgsNew();

  ASSERT_EQ(RunCrvlink("SCAN"), 0) << out_;
  const std::string log = ReadFileBytes(dir_ + "crvlink.log");
  std::vector<std::string> bPaths;
  std::vector<ParsedPkt> toB = PacketsFor(dir_ + "outbound/", linkB_, &bPaths);
  ASSERT_EQ(toB.size(), 1u) << log;
  ASSERT_EQ(toB[0].texts.size(), std::size(cases)) << log;

  ScratchDir cm("e2e-cp866");
  std::string cmLog;
  ASSERT_TRUE(TossAtLinkB(cm.path(), ReadFileBytes(bPaths[0]), tags, cmLog)) << cmLog;
  std::string body;
  for (const std::string& l : kCp866Body) body += l + "\r";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::vector<std::string> texts = JamTexts(cm.path() + "jam/" + LoCaseStr(c.tag));
    ASSERT_EQ(texts.size(), 1u) << cmLog;
    EXPECT_NE(texts[0].find(body), std::string::npos) << texts[0];
  }
}

TEST_F(FtnRoad, CircularPathIsCaughtInAnyLineAndAWholePathGoesOn) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  AddLink(linkA_);
  AddLink(linkB_);
  struct Case {
    const char* what;
    std::string path;  // as link A sends it
    bool circular;
    std::string outPath;  // link B's PATH line
  } cases[] = {
      {"ours among others in one line", "200/1 100/1 3", true, ""},
      {"ours in a line of its own", "200/1\r\x01PATH: 100/1", true, ""},
      {"others only", "200/7 200/1", false, "\x01PATH: 200/7 1 100/1"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> old;
    ListTree(dir_ + "outbound/", old);
    for (const std::string& f : old) ::unlink(f.c_str());
    ::unlink((dir_ + "crvlink.log").c_str());
    testutil::PktMessage m;
    m.from = linkA_;
    m.to = ours_;
    m.fromName = "Alice Sender";
    m.subject = std::string("Path ") + c.what;
    m.text = testutil::EchoText("TEST.ECHO", linkA_, "0000cafe" + std::to_string(++serial), {"Where has this been?"},
                                "200/1 100/1", c.path);
    ASSERT_TRUE(WriteFileBytes(dir_ + "inbound/0000abcd.pkt", testutil::MakePacket(linkA_, ours_, "", {m})));
    ASSERT_EQ(RunToss(), 0) << out_;
    const std::string log = ReadFileBytes(dir_ + "crvlink.log");
    std::vector<std::string> bPaths;
    std::vector<ParsedPkt> toB = PacketsFor(dir_ + "outbound/", linkB_, &bPaths);
    EXPECT_EQ(log.find("Echomail message is a duplicate (circular PATH)") != std::string::npos, c.circular) << log;
    if (c.circular) {
      EXPECT_TRUE(toB.empty()) << log;
      continue;
    }
    ASSERT_EQ(toB.size(), 1u) << log;
    ASSERT_EQ(toB[0].texts.size(), 1u);
    EXPECT_EQ(LineStarting(toB[0].texts[0], "\x01PATH: "), c.outPath) << toB[0].texts[0];
    ScratchDir cm("e2e-path");
    std::string cmLog;
    ASSERT_TRUE(TossAtLinkB(cm.path(), ReadFileBytes(bPaths[0]), {"TEST.ECHO"}, cmLog)) << cmLog;
    ASSERT_EQ(JamTexts(cm.path() + "jam/test.echo").size(), 1u) << cmLog;
  }
  // The circular ones are kept in the DUPE area.
  EXPECT_EQ(JamTexts(dir_ + "dupes/dupes").size(), 2u);
}

}  // namespace
}  // namespace crv
