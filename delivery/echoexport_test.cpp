/*
 * Drives the echomail export from end to end and checks the packets it leaves on disk. A test adds
 * links to the fixture's area, tosses a generated packet (or fills the current message by hand and
 * calls the delivery itself), finishes the outbound jobs, and then reads the resulting files.
 * Reading goes two ways: through ReadPacket, which parses the bytes without using the exporter's
 * code, and in two tests through crashmail acting as the receiving link. Configuration lives in
 * the global SysCfg and the current message in the global Msg, so settings and links must be in
 * place before the toss, and files are read after the jobs are finished.
 */
#include "delivery/echoexport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/newsdelivery.h"
#include "delivery/outjobs.h"
#include "delivery/pktout.h"
#include "foundation/areaindex.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/fbuffer.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/users.h"
#include "ftn/dotmsg.h"
#include "ftn/tosser.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::EchoText;
using testutil::MakePacket;
using testutil::PktMessage;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::WriteFileBytes;

// One packed message as an independent reading of our packet gives it.
struct ReadMsg {
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, attr = 0;
  std::string date, to, from, subject, text;
};
// The ok flag is set when the closing zero word is also the end of the file; a packet that breaks
// off earlier keeps the messages read so far with ok still false.
struct ReadPkt {
  bool ok = false;
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  std::string password;
  std::vector<ReadMsg> msgs;
};

// Moves pos past the NUL it stopped at. With no NUL it takes the rest and leaves pos at size + 1,
// which is how ReadPacket recognises a text that was cut off.
std::string CString(const std::string& data, size_t& pos) {
  size_t end = data.find('\0', pos);
  if (end == std::string::npos) end = data.size();
  std::string s = data.substr(pos, end - pos);
  pos = end + 1;
  return s;
}

// A type 2+ packet read from its bytes: header, messages, and the closing zero word.
ReadPkt ReadPacket(const std::string& data) {
  ReadPkt p;
  // The shortest complete packet is the 58-byte header and the 2-byte end word.
  if (data.size() < 60) return p;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(data.data());
  p.origNode = GetU16(b);
  p.destNode = GetU16(b + 2);
  p.origNet = GetU16(b + 20);
  p.destNet = GetU16(b + 22);
  p.password = GetCStr(b + 26, 8);
  size_t pos = 58;
  for (;;) {
    if (pos + 2 > data.size()) return p;
    uint16_t type = GetU16(b + pos);
    if (type == 0) {
      // Bytes after the end word make the packet fail: an empty packet passes with 58 + 2 == 60, a
      // 61-byte file does not.
      p.ok = pos + 2 == data.size();
      return p;
    }
    // The frame is 14 bytes: the type word, four address words, the attribute word and two more
    // bytes that are skipped here. The four strings and the text follow it, each ended by NUL.
    if (type != 2 || pos + 14 > data.size()) return p;
    ReadMsg m;
    m.origNode = GetU16(b + pos + 2);
    m.destNode = GetU16(b + pos + 4);
    m.origNet = GetU16(b + pos + 6);
    m.destNet = GetU16(b + pos + 8);
    m.attr = GetU16(b + pos + 10);
    pos += 14;
    m.date = CString(data, pos);
    m.to = CString(data, pos);
    m.from = CString(data, pos);
    m.subject = CString(data, pos);
    m.text = CString(data, pos);
    if (pos > data.size()) return p;
    p.msgs.push_back(m);
  }
}

// Splits at CR and keeps empty lines, but a CR at the very end adds none: "a\r\rb\r" gives "a", ""
// and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == std::string::npos) cr = text.size();
    out.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  return out;
}

// Returns the first matching line, or an empty string when there is none, so comparing with ""
// tests that a line is absent.
std::string LineStarting(const std::string& text, const std::string& prefix) {
  for (const std::string& l : Lines(text))
    if (l.rfind(prefix, 0) == 0) return l;
  return "";
}

using NetNodePair = std::pair<uint16_t, uint16_t>;
// Net comes first here, while the frame stores the node first. It is a function because the
// preprocessor would split a braced pair inside EXPECT_EQ at its comma.
NetNodePair NetNode(uint16_t net, uint16_t node) { return {net, node}; }

// Adds an outbound directory and the delivery callbacks to the toss fixture, whose area, sending
// link (2:200/300) and own AKA (2:100/1) the tests rely on.
class EchoExportTest : public testutil::TossFixture {
 protected:
  void SetUp() override {
    TossFixture::SetUp();
    out_ = inst_->dir() + "outbound/";
    ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
    SysCfg.OutboundDir = out_;
    SysCfg.PacketBuildExtension = "qqq";
    // The tests that expect one message per body run with this 0; the split test sets its own
    // size.
    SysCfg.MessageSizeMsg = 0;
    Outbound_Reset();
    NewsDelivery_Init();
    // The tosser reaches the export through these callbacks, so they are set before a test calls
    // TossPacket.
    DeliveryActions a;
    a.DeliverEchomail = DeliverEchomail;
    a.DeliverNews = DeliverNews;
    SetDeliveryActions(a);
  }
  void TearDown() override {
    Outbound_Reset();
    TossFixture::TearDown();
  }
  // Creates an FTN user in group 1, subscribes it to the fixture's area and returns its record
  // number. Format 0 gives type 2+ packets and format 1 P2K packets.
  uint16_t AddLink(const std::string& address, const std::string& password = "", bool passive = false,
                   uint8_t format = 0) {
    UserRecord u;
    u.UserType = UserFtn;
    AddToGroupSet(u.Groups, 1);
    TextToFtnAddress(address, u.Ftn.Address);
    u.Ftn.PktPassword = password;
    u.Passive = passive ? 1 : 0;
    u.Ftn.PktFormat = format;
    uint16_t n = inst_->AddUser(u);
    inst_->Subscribe(area_, n);
    return n;
  }
  // Tosses an echomail packet from the fixture's link and finishes the run's jobs.
  void TossFromLink(const std::vector<std::vector<std::string>>& bodies, const std::string& seenBy,
                    const std::string& path, const std::string& subject = "Hello") {
    // Links and area settings are stored after SetUp, so the indexes are loaded again before the
    // toss.
    ReloadIndexes();
    std::vector<PktMessage> msgs;
    int n = 0;
    for (const auto& body : bodies) {
      PktMessage m;
      m.from = linkAddr_;
      m.to = ourAka_;
      m.fromName = "Far Sender";
      m.toName = "All";
      // The number raised here is also used for the MSGID serial two lines below, so the second
      // body becomes "Hello 2" with abcd0002 and no two messages of a toss share a MSGID.
      m.subject = subject + " " + std::to_string(++n);
      m.text = EchoText("TEST.AREA", linkAddr_, "abcd000" + std::to_string(n), body, seenBy, path);
      msgs.push_back(m);
    }
    ASSERT_TRUE(WriteFileBytes(inbound() + "00000001.pkt", MakePacket(linkAddr_, ourAka_, "", msgs)));
    TossPacket(inbound() + "00000001.pkt", 0, NILRecordNr);
    Outbound_FinishNow();
  }
  std::vector<std::string> OurPackets() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(out_ + e.path().filename().string());
    // Directory order is unspecified, so the names are sorted. Nothing is filtered out: a stray
    // file in the outbound directory also changes the packet counts the tests check.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string out_;
};

TEST_F(EchoExportTest, CrashmailTossesOurPacketWithSeenByAndPath) {
  AddLink("2:200/400", "SECRET");
  // Being passive stops the packet but not the SEEN-BY entry: 500 still appears in the line
  // expected further down.
  AddLink("2:200/500", "", true);    // passive: nothing
  AddLink("2:200/600");              // already in SEEN-BY: nothing
  // In the SEEN-BY text 600 has no net of its own and takes the 200 before it, which makes it
  // 2:200/600.
  TossFromLink({{"First line", "Second line"}}, "200/300 600", "200/300");

  std::vector<std::string> pkts = OurPackets();
  ASSERT_EQ(pkts.size(), 1u);
  EXPECT_EQ(pkts[0].substr(pkts[0].size() - 4), ".qqq");
  ReadPkt p = ReadPacket(ReadFileBytes(pkts[0]));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.destNode, 400);
  EXPECT_EQ(p.password, "SECRET");
  ASSERT_EQ(p.msgs.size(), 1u);
  EXPECT_EQ(p.msgs[0].origNode, 1);
  EXPECT_EQ(p.msgs[0].origNet, 100);
  EXPECT_EQ(p.msgs[0].destNode, 400);
  EXPECT_EQ(p.msgs[0].text.substr(0, 15), "AREA:TEST.AREA\r");

  // Debian's crashmail, acting for 2:200/400, tosses it into a *.MSG area.
  const std::string d = inst_->dir() + "cm/";
  // The empty name comes first because it creates the parent directory the others go into.
  for (const char* sub : {"", "in", "out", "tmp", "area", "bad", "net"}) ASSERT_EQ(::mkdir((d + sub).c_str(), 0755), 0);
  // Crashmail takes the link's side: its AKA is 2:200/400, it expects the password SECRET from
  // 2:100/1, and it has a downlink 2:200/401 so that there is a forwarded copy to inspect.
  std::string prefs =
      "SYSOP \"Test Sysop\"\nLOGFILE \"" + d + "cm.log\"\nLOGLEVEL 6\n"
      "DUPEFILE \"" + d + "dupes\" 200\nDUPEMODE IGNORE\n"
      "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n"
      "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d + "stats\"\n"
      "AKA 2:200/400.0\nDOMAIN \"FidoNet\"\n"
      "NODE 2:100/1.0 \"\" \"SECRET\"\nNODE 2:200/401.0 \"\" \"\"\n"
      "NETMAIL \"NETMAIL\" 2:200/400.0 MSG \"" + d + "net\"\n"
      "AREA \"BAD\" 2:200/400.0 MSG \"" + d + "bad\"\n"
      "AREA \"TEST.AREA\" 2:200/400.0 MSG \"" + d + "area\"\nEXPORT 2:100/1.0 2:200/401.0\n";
  ASSERT_TRUE(WriteFileBytes(d + "cm.prefs", prefs));
  // Our packet ends in .qqq, so it is copied under a .pkt name for crashmail to pick up.
  ASSERT_TRUE(WriteFileBytes(d + "in/00000001.pkt", ReadFileBytes(pkts[0])));
  std::string outText;
  ASSERT_EQ(RunProgram({"crashmail", "SETTINGS", d + "cm.prefs", "TOSS"}, &outText), 0) << outText;
  std::string log = ReadFileBytes(d + "cm.log");
  EXPECT_EQ(log.find("password"), std::string::npos) << log;

  std::vector<FidoMsgEntry> files;
  ASSERT_TRUE(ListFidoMsgFiles(d + "area", files));
  ASSERT_EQ(files.size(), 1u) << log;
  FidoMsgHeaderRecord h;
  std::string text;
  ASSERT_TRUE(ReadFidoMsgFile(d + "area/" + files[0].Name, h, text));
  EXPECT_EQ(h.FromName, "Far Sender");
  EXPECT_EQ(h.Subject, "Hello 1");
  std::vector<std::string> lines = Lines(text);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "First line"), lines.end());
  // Our SEEN-BY lists our AKA, the sending link and every subscriber; our AKA ends the PATH.
  EXPECT_EQ(LineStarting(p.msgs[0].text, "SEEN-BY:"), "SEEN-BY: 100/1 200/300 400 500 600");
  // Our entry is written with its net, 100/1, because the net before it is 200.
  EXPECT_EQ(LineStarting(p.msgs[0].text, "\x01PATH:"), "\x01PATH: 200/300 100/1");
  // crashmail took both: it appends itself to the PATH it stored, and the copy it forwards to its
  // own downlink carries our SEEN-BY with its additions.
  EXPECT_EQ(LineStarting(text, "\x01PATH:"), "\x01PATH: 200/300 100/1 200/400");
  std::vector<std::string> fwd;
  for (const auto& e : fs::recursive_directory_iterator(d + "out"))
    if (e.is_regular_file() && e.path().extension() == ".pkt") fwd.push_back(e.path().string());
  std::string names;
  for (const std::string& n : fwd) names += n + " ";
  ASSERT_EQ(fwd.size(), 1u) << names;
  ReadPkt f = ReadPacket(ReadFileBytes(fwd[0]));
  ASSERT_EQ(f.msgs.size(), 1u);
  // Compared with our line, just 401 is new: crashmail's own 400 was already in it.
  EXPECT_EQ(LineStarting(f.msgs[0].text, "SEEN-BY:"), "SEEN-BY: 100/1 200/300 400 401 500 600");
  EXPECT_EQ(LineStarting(f.msgs[0].text, "\x01PATH:"), "\x01PATH: 200/300 100/1 200/400");
  // An empty BAD area shows that crashmail did not refuse the message.
  std::vector<FidoMsgEntry> bad;
  ASSERT_TRUE(ListFidoMsgFiles(d + "bad", bad));
  EXPECT_TRUE(bad.empty());
}

// A message in translated form (gateway markers in its MSGID, REPLY, REPLYTO and origin) taken to
// a link by the echomail road: crashmail, as that link, stores it with the area's identity.
TEST_F(EchoExportTest, GatewayMarkersAreCompletedInTheLinksPacket) {
  // AKA numbers in the records count from 1 while the array counts from 0, so the OriginAka of 2
  // set below means Aka[1], 2:280/2.7.
  SysCfg.Aka[1] = FtnAddress{2, 280, 2, 7, ""};
  SysCfg.GatewayUser = "UUCP";
  InstallInternetHooks();
  AreaRecord area;
  ASSERT_TRUE(ReadAreaRecord(area_, area));
  area.OriginAka = 2;
  area.OriginKind = 0;
  // Too long on purpose: 11 characters of " * Origin: ", 70 of text and 12 of " (2:280/2.7)" make
  // 93, over the limit of 79 checked below. At most 56 of the O's can stay.
  area.Origin = std::string(70, 'O');
  ASSERT_TRUE(WriteAreaRecord(area_, area));
  AddLink("2:200/400");

  std::vector<std::string> serials;
  for (int m = 0; m < 2; ++m) {
    ReloadIndexes();
    MsgsReset(false);
    Msg.Ready_F = ReadyF_Echomail;
    Msg.FromUser_F = "Net Poster";
    Msg.OrigToUser_F = "All";
    Msg.Subj_F = "Marker test " + std::to_string(m);
    Msg.Date_F = "01 Jan 26  10:00:00";
    Msg.FromAddr_F = ourAka_;
    // The first message has no ID of its own, just the marker, and the second carries an Internet
    // message ID. They take different ways to a serial, checked at the end.
    if (m == 0) {
      MsgsAddLine(LineFtnHeader, "\x01MSGID: *FTN*");
      MsgsAddLine(LineFtnHeader, "\x01REPLYTO *FTN*");
    } else {
      MsgsAddLine(LineFtnHeader, "\x01MSGID: <carried@example.com> *ZAZEVAV*");
      MsgsAddLine(LineFtnHeader, "\x01REPLY: *FTN*");
    }
    MsgsAddLine(LineBody, "Body of message " + std::to_string(m));
    MsgsAddLine(LineFtnFooter, "--- gateway");
    MsgsAddLine(LineFtnFooter, " * Origin:  (*FTN*)");
    Address_AddAreaToAreaRecNrsList(area_);
    AddEcho();
    AllocUserDeliveryFlags();
    // The flags must be allocated before this entry can be set. It marks the fixture's link as the
    // sender of the message.
    Msg.UserDeliveryStates[link_] = UdsSender;
    DeliverEchomail();
    // The serial is saved now because the next round resets the message.
    serials.push_back(Msg.AreaMsgIds[1]);
  }
  MsgsReset(false);
  Outbound_FinishNow();

  std::vector<std::string> pkts;
  for (const std::string& p : OurPackets())
    if (ReadPacket(ReadFileBytes(p)).destNode == 400) pkts.push_back(p);
  ASSERT_EQ(pkts.size(), 1u) << LogText();
  testutil::CrashmailPeer cm("cm-markers", "2:200/400.0",
                             "AREA \"TEST.AREA\" 2:200/400.0 MSG \"" + inst_->dir() + "cm-area\"\nEXPORT 2:100/1.0\n");
  ASSERT_EQ(::mkdir((inst_->dir() + "cm-area").c_str(), 0755), 0);
  ASSERT_TRUE(cm.Toss(pkts)) << cm.Log();
  EXPECT_TRUE(cm.Bad().empty()) << cm.Log();
  std::vector<testutil::StoredNetmail> stored = testutil::ReadMsgDirectory(inst_->dir() + "cm-area/");
  ASSERT_EQ(stored.size(), 2u) << cm.Log();
  // Sorting by subject makes stored[0] the message of round 0, whatever order the directory was
  // read in.
  std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.subject < b.subject; });

  const std::string aka = "2:280/2.7";
  const std::string mid = "<carried@example.com>";
  // The serial of a carried ID is the CRC-32 of the ID followed by the area name, so the same
  // message gets the same serial each time in one area and a different input in another.
  const uint32_t crc = ~UpdateCrc32(0xFFFFFFFFu, mid + "TEST.AREA");
  EXPECT_EQ(LineStarting(stored[0].text, "\x01MSGID:"), "\x01MSGID: " + aka + " " + serials[0]);
  // The marker becomes two things here: the area's address and the configured gateway user.
  EXPECT_EQ(LineStarting(stored[0].text, "\x01REPLYTO"), "\x01REPLYTO " + aka + " UUCP");
  EXPECT_EQ(LineStarting(stored[1].text, "\x01MSGID:"), "\x01MSGID: " + mid + " " + LoCaseStr(Long2Hex(crc)));
  // A REPLY holding just the marker names no message to reply to, so the whole line is expected to
  // be gone.
  EXPECT_EQ(LineStarting(stored[1].text, "\x01REPLY:"), "") << "a *FTN* REPLY reached the link";
  for (const testutil::StoredNetmail& s : stored) {
    SCOPED_TRACE(s.subject);
    const std::string origin = LineStarting(s.text, " * Origin: ");
    EXPECT_LE(origin.size(), 79u) << origin;
    EXPECT_EQ(origin.rfind(" * Origin: OOOOOOOOOO", 0), 0u) << origin;
    // The text is shortened, not the address: the line must still end in the complete AKA. The 3
    // counts the space and the two brackets.
    EXPECT_EQ(origin.substr(origin.size() - aka.size() - 3), " (" + aka + ")") << origin;
    EXPECT_EQ(s.text.find("*FTN*"), std::string::npos) << s.text;
    EXPECT_EQ(s.text.find("ZAZEVAV"), std::string::npos) << s.text;
  }
}

// Checks that the parts together hold the whole body and that each part can stand as a message of
// its own.
TEST_F(EchoExportTest, LongMessageIsSplitIntoNumberedParts) {
  AddLink("2:200/400");
  SysCfg.MessageSizeMsg = 1500;  // the budget is limited to 1 KB
  std::vector<std::string> body;
  for (int i = 0; i < 50; ++i) body.push_back("Line " + std::to_string(i) + " " + std::string(44, 'x'));
  TossFromLink({body}, "200/300", "200/300");

  std::vector<std::string> pkts = OurPackets();
  ASSERT_EQ(pkts.size(), 1u);
  ReadPkt p = ReadPacket(ReadFileBytes(pkts[0]));
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.msgs.size(), 3u);
  std::vector<std::string> msgIds;
  std::string all;
  for (size_t i = 0; i < 3; ++i) {
    const ReadMsg& m = p.msgs[i];
    EXPECT_EQ(m.subject, "(" + std::to_string(i + 1) + "/3) Hello 1");
    std::string split = LineStarting(m.text, "\x01SPLIT:");
    // The kludge numbers parts with two digits (" 01/03 "), unlike the subject's "(1/3)".
    EXPECT_NE(split.find(" 0" + std::to_string(i + 1) + "/03 "), std::string::npos) << split;
    msgIds.push_back(LineStarting(m.text, "\x01MSGID:"));
    // The budget covers the body; the 400 leaves room for the AREA line, the kludges and the
    // footer.
    EXPECT_LE(m.text.size(), 1024u + 400);
    // Body lines are collected across the parts, so the comparison below fails if a line is lost,
    // repeated, cut or moved at a part boundary.
    for (const std::string& l : Lines(m.text))
      if (l.rfind("Line ", 0) == 0) all += l + "\n";
    EXPECT_FALSE(LineStarting(m.text, "SEEN-BY:").empty());
  }
  std::string want;
  for (const std::string& l : body) want += l + "\n";
  EXPECT_EQ(all, want);
  // The first part keeps the original MSGID. Later parts need serials of their own, or a receiver
  // could drop them as duplicates, but they keep the address.
  EXPECT_EQ(msgIds[0], "\x01MSGID: 2:200/300 abcd0001");
  EXPECT_NE(msgIds[1], msgIds[0]);
  EXPECT_NE(msgIds[2], msgIds[1]);
  EXPECT_EQ(msgIds[1].substr(0, 17), "\x01MSGID: 2:200/300");
}

TEST_F(EchoExportTest, EachLinksFramesCarryItsOwnSenderAddress) {
  SysCfg.Aka[1] = FtnAddress{3, 300, 1, 0, ""};
  // A point address: its sender is written with the PointNet of the same index as net and the
  // point as node, so 2:100/1.7 becomes 2:32001/7.
  SysCfg.Aka[2] = FtnAddress{2, 100, 1, 7, ""};
  SysCfg.PointNet[2] = 32001;
  uint16_t zone3 = AddLink("3:300/5");
  uint16_t zone2 = AddLink("2:200/400");
  uint16_t point = AddLink("2:200/700");
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(point, u));
  // ExportAka counts from 1, so 3 selects Aka[2]. The other two links leave it unset and get the
  // AKA matching their zone.
  u.Ftn.ExportAka = 3;
  ASSERT_TRUE(WriteUserRecord(point, u));
  FtnAddress a;
  CalcPktSenderAddress(a, zone3);
  EXPECT_EQ(FtnAddressToText(a), "3:300/1");
  CalcPktSenderAddress(a, zone2);
  EXPECT_EQ(FtnAddressToText(a), "2:100/1");
  CalcPktSenderAddress(a, point);
  EXPECT_EQ(FtnAddressToText(a), "2:32001/7");

  TossFromLink({{"Text"}}, "200/300", "200/300");
  std::vector<std::string> pkts = OurPackets();
  ASSERT_EQ(pkts.size(), 3u);
  std::map<uint16_t, std::pair<uint16_t, uint16_t>> frameOrigin;  // dest node -> origin net/node
  for (const std::string& f : pkts) {
    ReadPkt p = ReadPacket(ReadFileBytes(f));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.msgs.size(), 1u);
    // The frame must name the same origin as the packet header. One message goes to all three
    // links, so a sender shared between the jobs would show up here.
    EXPECT_EQ(p.msgs[0].origNet, p.origNet);
    EXPECT_EQ(p.msgs[0].origNode, p.origNode);
    frameOrigin[p.destNode] = {p.msgs[0].origNet, p.msgs[0].origNode};
  }
  EXPECT_EQ(frameOrigin[5], NetNode(300, 1));
  EXPECT_EQ(frameOrigin[400], NetNode(100, 1));
  EXPECT_EQ(frameOrigin[700], NetNode(32001, 7));
}

// With few file handles, a toss to many links still writes every packet whole: the pool closes
// and re-opens jobs as it goes.
TEST_F(EchoExportTest, ManyLinksWithFewFileHandles) {
  const int kLinks = 60;
  for (int i = 0; i < kLinks; ++i) AddLink("2:201/" + std::to_string(i + 1));
  // The lowered handle limit cannot be raised back reliably, so the toss runs in a child process
  // and the parent checks the files with its own limit intact.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // 32 handles for 60 packets: the jobs cannot all be open at once.
    struct rlimit rl = {32, 32};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(10);
    TossFromLink({{"one"}, {"two"}, {"three"}}, "200/300", "200/300");
    // _exit runs no destructors and flushes no streams, so the log is closed by hand for the
    // parent to read below.
    CloseLogFile();
    // A failed assertion in the child is not seen by the parent's test run; the exit code carries
    // it over (10 for the limit, 11 for a failed check).
    _exit(::testing::Test::HasFailure() ? 11 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> pkts = OurPackets();
  ASSERT_EQ(pkts.size(), static_cast<size_t>(kLinks));
  // One slot more than there are links, so that node numbers 1 to 60 index it directly; slot 0
  // stays unused.
  std::vector<bool> seen(kLinks + 1, false);
  for (const std::string& f : pkts) {
    ReadPkt p = ReadPacket(ReadFileBytes(f));
    ASSERT_TRUE(p.ok) << f;
    ASSERT_EQ(p.msgs.size(), 3u) << f;
    EXPECT_EQ(p.destNet, 201);
    // An ASSERT, because the node number is used as an index on the next line.
    ASSERT_LE(p.destNode, kLinks);
    seen[p.destNode] = true;
    EXPECT_NE(p.msgs[2].text.find("\rthree\r"), std::string::npos);
  }
  for (int i = 1; i <= kLinks; ++i) EXPECT_TRUE(seen[i]) << i;
  EXPECT_NE(LogText().find("Created (echomail) PKT file"), std::string::npos);
}

TEST_F(EchoExportTest, P2kLinkGetsP2kRecords) {
  AddLink("2:200/800", "pw", false, 1);
  AddLink("2:200/400");
  TossFromLink({{"Body text"}}, "200/300 301 302", "200/300");
  std::vector<std::string> pkts = OurPackets();
  ASSERT_EQ(pkts.size(), 2u);
  std::string p2k;
  for (const std::string& f : pkts) {
    std::string data = ReadFileBytes(f);
    // Both packets lie in the same directory, so the P2K one is told apart by its first three
    // bytes.
    if (data.substr(0, 3) == "P2K") p2k = data;
  }
  ASSERT_FALSE(p2k.empty());
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p2k.data());
  // Offset of the first record. Its fixed fields take 36 bytes, the counts start at 36, and the
  // strings begin at 76.
  const size_t m = 129;
  ASSERT_GT(p2k.size(), m + 76);
  EXPECT_EQ(p2k.substr(m, 3), "P2K");
  EXPECT_EQ(GetU16(b + m + 3), 2);     // origin zone of the message
  EXPECT_EQ(GetU16(b + m + 5), 200);
  EXPECT_EQ(GetU16(b + m + 7), 300);
  EXPECT_EQ(GetU16(b + m + 15), 800);  // destination node
  EXPECT_EQ(GetU16(b + m + 27), 2026);
  uint16_t seenBy = GetU16(b + m + 36);
  uint16_t path = GetU16(b + m + 38);
  uint32_t textBytes = GetU32(b + m + 40);
  EXPECT_EQ(seenBy, 6);  // 100/1 200/300 301 302 400 800
  EXPECT_EQ(path, 2);    // 200/300 100/1
  size_t pos = m + 76;
  // Reads a string stored as a length byte and its characters, and moves pos on. The calls below
  // therefore have to follow the order of the record; an empty string takes one byte.
  auto pstr = [&]() {
    uint8_t n = b[pos];
    std::string s = p2k.substr(pos + 1, n);
    pos += 1 + n;
    return s;
  };
  EXPECT_EQ(pstr(), "");                     // REPLY
  EXPECT_EQ(pstr(), "2:200/300 abcd0001");  // MSGID
  EXPECT_EQ(pstr(), "Far Sender");
  EXPECT_EQ(pstr(), "All");
  EXPECT_EQ(pstr(), "Hello 1");
  EXPECT_EQ(pstr(), "TEST.AREA");
  EXPECT_EQ(b[pos++], 0);
  uint16_t kludges = GetU16(b + pos);
  pos += 2;
  // The kludges are not checked, but they must be read through to reach the address entries.
  for (uint16_t i = 0; i < kludges; ++i) pstr();
  std::vector<std::pair<uint16_t, uint16_t>> entries;
  for (uint16_t i = 0; i < seenBy + path; ++i) {
    // Each entry is 8 bytes and states its zone, which the SEEN-BY and PATH lines do not carry.
    EXPECT_EQ(GetU16(b + pos), 2);
    entries.emplace_back(GetU16(b + pos + 2), GetU16(b + pos + 4));
    pos += 8;
  }
  ASSERT_EQ(entries.size(), 8u);
  // SEEN-BY entries 0 to 5 come first and PATH entries 6 and 7 after them, so the last one is our
  // AKA at the end of the PATH.
  EXPECT_EQ(entries[0], NetNode(100, 1));
  EXPECT_EQ(entries[3], NetNode(200, 302));
  EXPECT_EQ(entries[7], NetNode(100, 1));
  ASSERT_EQ(p2k.size(), pos + textBytes);  // no NUL, no end word
  std::string textPart = p2k.substr(pos);
  EXPECT_EQ(textPart.substr(0, 10), "Body text\r");
  // The SEEN-BY addresses travel as entries, so the text must not repeat them, while the origin
  // line stays in the text.
  EXPECT_EQ(textPart.find("SEEN-BY"), std::string::npos);
  EXPECT_NE(textPart.find(" * Origin: "), std::string::npos);
}

TEST(P2kEntries, NodesKeepTheNetBeforeThem) {
  struct Case { const char* line; std::vector<std::string> want; };
  const Case cases[] = {
      {"SEEN-BY: 280/1 2 3\r", {"5:280/1", "5:280/2", "5:280/3"}},
      {"SEEN-BY: 2 280/1 5/6 7\r", {"5:2", "5:280/1", "5:5/6", "5:5/7"}},  // net 0 is not printed
      {"\x01PATH: 100/1\r", {"5:100/1"}},
      {"Other line\r", {}},
  };
  // In the second case the 2 comes before any net and gets net 0, while 7 takes the 5 from "5/6".
  // The zone is the 5 passed in.
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const FtnAddress& a : P2kNetNodeEntries(c.line, 5)) got.push_back(FtnAddressToText(a));
    EXPECT_EQ(got, c.want) << c.line;
  }
  EXPECT_FALSE(IsP2kKeptKludge("\x01MSGID: 1:2/3 12345678\r"));
  // The literal is split because C is a hex digit and would otherwise be read as part of the \x01
  // escape.
  EXPECT_FALSE(IsP2kKeptKludge("\x01" "CHRS: CP437 2\r"));
  EXPECT_FALSE(IsP2kKeptKludge("\x01" "FLAGS DIR\r"));
  EXPECT_TRUE(IsP2kKeptKludge("\x01PID: x\r"));
}

TEST_F(EchoExportTest, BbsLinkWithStrippedSeenBy) {
  std::string bbsOut = inst_->dir() + "bbsout/";
  ASSERT_EQ(::mkdir(bbsOut.c_str(), 0755), 0);
  SysCfg.Aka[1] = FtnAddress{2, 100, 2, 0, ""};
  UserRecord u;
  u.UserType = UserBbs;
  AddToGroupSet(u.Groups, 1);
  u.Bbs.OutPath = bbsOut;
  // Selects Aka[1], 2:100/2, as the destination, while FakeAka is the origin of the frame.
  u.Bbs.SystemAka = 2;
  u.Bbs.FakeAka = {2, 9999, 7};
  // With 0 the received SEEN-BY and PATH are replaced by one line of each that names just the two
  // addresses of this interface.
  u.Bbs.KeepSeenByPath = 0;
  uint16_t bbs = inst_->AddUser(u);
  inst_->Subscribe(area_, bbs);
  TossFromLink({{"For the BBS"}}, "200/300", "200/300");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(bbsOut)) names.push_back(bbsOut + e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  ReadPkt p = ReadPacket(ReadFileBytes(names[0]));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.destNode, 2);
  ASSERT_EQ(p.msgs.size(), 1u);
  EXPECT_EQ(p.msgs[0].origNet, 9999);
  EXPECT_EQ(p.msgs[0].origNode, 7);
  EXPECT_EQ(p.msgs[0].destNode, 2);
  std::vector<std::string> lines = Lines(p.msgs[0].text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "SEEN-BY: 9999/7 100/2");
  EXPECT_EQ(lines[lines.size() - 1], "\x01PATH: 9999/7");
  // Exactly one SEEN-BY line: the received one with 200/300 must not remain beside the new one.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("SEEN-BY", 0) == 0; }), 1);
}

TEST_F(EchoExportTest, NetmailCallbacksWriteIntoTheirJob) {
  uint16_t link = AddLink("2:200/400");
  OutFileRecord* job = Outbound_NewNetmailPkt(link, SysCfg.Aka[0], false);
  ASSERT_NE(job, nullptr);
  // The name is copied while the job is still in use, since the file is read after the jobs are
  // finished.
  std::string name = job->FileName;
  ASSERT_TRUE(PackBufInit(FlushNetmailJob, PackEolCr, job));
  // The same string goes through both calls, first with renumbering off and then on. The line is
  // passed by reference and may be changed, so the unchanged write has to come first.
  std::string kludge = "\x01MSGID: 2:100/1 00000001\r";
  RenumberNetmailMsgId = false;
  WriteNetmailKludgeLine(kludge);
  RenumberNetmailMsgId = true;
  WriteNetmailKludgeLine(kludge);
  std::string other = "\x01msgid: 2:100/1 00000001\r";  // exact case only
  WriteNetmailKludgeLine(other);
  RenumberNetmailMsgId = false;
  // What is still buffered must reach the job before the message is ended, or the kludges would
  // miss their place in the file.
  PackBuf_Done();
  ASSERT_TRUE(Outbound_EndNetmailMsg(job));
  Outbound_FinishNow();
  std::string data = ReadFileBytes(name);
  // No frame was written here, so the lines start right after the 58-byte header. The last 3 bytes
  // are the NUL of the text and the end word.
  std::vector<std::string> lines = Lines(data.substr(58, data.size() - 58 - 3));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\x01MSGID: 2:100/1 00000001");
  EXPECT_EQ(lines[1].substr(0, 16), "\x01MSGID: 2:100/1 ");
  EXPECT_NE(lines[1], lines[0]);
  EXPECT_EQ(lines[2], "\x01msgid: 2:100/1 00000001");
}

TEST(PktSplit, SubjectsAndBudget) {
  // With the flag set, each name in the list loses its path, for slashes and backslashes alike;
  // without it the subject stays as it is.
  EXPECT_EQ(StripAttachPaths(true, "/tmp/files/a.zip c:\\dos\\b.txt"), "a.zip b.txt");
  EXPECT_EQ(StripAttachPaths(false, "/tmp/a.zip"), "/tmp/a.zip");
}

}  // namespace
}  // namespace crv
