// Our message bases against real software: jamnntpd serves a JAM base we wrote, crashmail tosses
// into *.MSG and JAM bases we read, and crashmail scans *.MSG messages we wrote.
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

#include <map>

#include "foundation/bytes.h"
#include "foundation/ftnaddress.h"
#include "foundation/message.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/jammail.h"
#include "platform/clock.h"
#include "tests/nntpclient.h"
#include "tests/msgbase_testutil.h"

// Exchanges mail between our message-base code and outside FTN programs, in both directions,
// through files in a scratch directory. Outgoing messages are built in the global Msg, stored by
// the import calls, then fetched over NNTP or parsed out of a packet and compared field by field.
// Incoming messages are made as packets by crashwrite, tossed by crashmail and read back with the
// *.MSG and JAM readers. The current message and the open JAM base are global state, so the tests
// clear the one and close the other before another program takes over the files.
extern char** environ;

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

using testutil::NntpClient;

// Expected values of one stored message, kept in store order: msgs[i - 1] belongs to article i.
struct Written {
  std::string from, to, subject, msgid;
  std::vector<std::string> body;
  uint32_t date;
};

TEST(JamInterop, JamnntpdServesEveryMessageAsWritten) {
  ASSERT_TRUE(testutil::FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  ScratchDir dir("jamnntpd");
  std::string base = dir.path() + "testecho";
  Jam_Init();
  ASSERT_TRUE(JamOpenBase(false, "TEST.ECHO", base));
  std::vector<Written> msgs;
  for (int i = 1; i <= 5; ++i) {
    Written w;
    w.from = "Sender Number " + std::to_string(i);
    // Message 3 goes to All and the others to a name, so both kinds of addressee pass through the
    // server.
    w.to = i == 3 ? "All" : "Reader " + std::to_string(i);
    w.subject = "Subject of message " + std::to_string(i);
    // i stays below 10, which keeps the serial at the eight digits a MSGID has; the time string
    // below needs the single digit too.
    w.msgid = "2:200/1 0000000" + std::to_string(i);
    // The empty line must survive in the middle of the body, and the byte 0xE4 must come back
    // unconverted.
    w.body = {"First line of " + std::to_string(i), "", "Last line with \xE4 byte"};
    w.date = 1767225600 + 3600 * i;  // 2026-01-01 0i:00:00
    msgs.push_back(w);
    // Through the import of the current message, as the gateway stores echomail.
    MsgsNew();
    Msg.Ready_F = ReadyF_Echomail;
    Msg.FromUser_F = w.from;
    Msg.ToUser_F = w.to;
    Msg.Subj_F = w.subject;
    // The FTN date form is 19 characters with two spaces before the time. For i = 3 it is "01 Jan
    // 26  03:00:00", which the server must show as 03:00:00 GMT, with no shift for a time zone.
    Msg.Date_F = "01 Jan 26  0" + std::to_string(i) + ":00:00";
    Msg.FromAddr_F = FtnAddress{2, 200, 1, 0, ""};
    Msg.ToAddr_F = FtnAddress{2, 200, 2, 0, ""};
    Msg.Attr_F = 0x0100;
    MsgsAddLine(LineFtnHeader, "\x01MSGID: " + w.msgid);
    // The literal is split after \x01 because a hex escape takes in all hex digits that follow,
    // and the C of CHRS is one. MSGID above needs no split, as M is not a hex digit.
    MsgsAddLine(LineFtnHeader, "\x01" "CHRS: LATIN-1 2");
    for (const std::string& l : w.body) MsgsAddLine(LineBody, l);
    JamImport("TEST.ECHO", base, "", false);
  }
  // Clears the last imported message and closes our side of the base before the server, another
  // process, opens the same files.
  MsgsNew();
  JamCloseBase();
  // The .jlr file holds JAM's lastread records; the import must have created it along with the
  // message files.
  ASSERT_TRUE(testutil::FileExistsAt(base + ".jlr"));

  testutil::JamnntpdServer nntpd;
  // Ties the group name asked for below to the base just written. The path goes in without an
  // extension, as a JAM base is several files sharing one stem.
  ASSERT_TRUE(nntpd.Start(dir.path(), "TEST.ECHO A 2:200/1.0 " + base + "\n"));

  NntpClient c;
  ASSERT_TRUE(c.Connect(nntpd.port()));
  EXPECT_EQ(c.Line().substr(0, 3), "200");
  // A GROUP reply gives the count, the lowest number, the highest number and the name. Twelve
  // characters reach just into the name: five articles, numbered 1 to 5.
  EXPECT_EQ(c.Command("GROUP TEST.ECHO").substr(0, 12), "211 5 1 5 TE");
  for (int i = 1; i <= 5; ++i) {
    const Written& w = msgs[i - 1];
    // Only a 220 reply is followed by a block of lines, so the test has to stop here on another
    // answer instead of waiting for one.
    ASSERT_EQ(c.Command("ARTICLE " + std::to_string(i)).substr(0, 3), "220") << i;
    std::vector<std::string> lines = c.Block();
    std::map<std::string, std::string> head;
    size_t k = 0;
    // Header lines run up to the first empty line, where k stops. Each is cut at its first ": ",
    // so a value may hold further colons, as the time in Date does.
    for (; k < lines.size() && !lines[k].empty(); ++k) {
      size_t colon = lines[k].find(": ");
      if (colon != std::string::npos) head[lines[k].substr(0, colon)] = lines[k].substr(colon + 2);
    }
    // The body starts after the empty line. Without one k equals lines.size(), and the min keeps
    // the start at the end of the vector, giving an empty body.
    std::vector<std::string> body(lines.begin() + static_cast<long>(std::min(k + 1, lines.size())), lines.end());
    // The addresses were stored with point 0 and are expected without a point part.
    EXPECT_EQ(head["X-JAM-From"], w.from + " <2:200/1>") << i;
    EXPECT_EQ(head["X-JAM-To"], w.to + " <2:200/2>") << i;
    EXPECT_EQ(head["Subject"], w.subject) << i;
    EXPECT_EQ(head["X-JAM-MSGID"], w.msgid) << i;
    EXPECT_EQ(head["Date"], "Thu, 1 Jan 2026 0" + std::to_string(i) + ":00:00 GMT") << i;
    // The charset agrees with the CHRS: LATIN-1 line stored with the message.
    EXPECT_EQ(head["Content-Type"], "text/plain; charset=iso-8859-1; format=flowed") << i;
    // Compares the whole body, so a line added or lost at either end fails as well.
    EXPECT_EQ(body, w.body) << i;
  }
  EXPECT_EQ(c.Command("QUIT").substr(0, 3), "205");
}

// ---- crashmail ---------------------------------------------------------------------------------

class CrashmailTest : public ::testing::Test {
 protected:
  // Lays out a small crashmail installation: the directories first, then a settings file that
  // names them. Everything lies in the scratch directory, so each test starts with empty bases and
  // an empty dupe file.
  void SetUp() override {
    const std::string& d = dir_.path();
    for (const char* sub : {"in", "out", "msg", "bad", "jam", "pkt", "tmp"})
      ASSERT_EQ(::mkdir((d + sub).c_str(), 0755), 0);
    // We are 2:200/1 and the one node is 2:200/2. The catch-all route sends netmail to that node,
    // which is why the scan test can look for its mail in a single packet. Netmail is kept as
    // *.MSG and TEST.ECHO as JAM, so the choice of area decides which of our readers is tested.
    std::string prefs =
        "SYSOP \"Test Sysop\"\n"
        "LOGFILE \"" + d + "cm.log\"\nLOGLEVEL 3\n"
        "DUPEFILE \"" + d + "dupes\" 200\nDUPEMODE IGNORE\n"
        "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n"
        "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d + "stats\"\n"
        "AKA 2:200/1.0\nDOMAIN \"FidoNet\"\n"
        "NODE 2:200/2.0 \"\" \"\"\n"
        "ROUTE \"*:*/*.*\" \"2:200/2.0\" 2:200/1.0\n"
        "NETMAIL \"NETMAIL\" 2:200/1.0 MSG \"" + d + "msg\"\n"
        "AREA \"BAD\" 2:200/1.0 MSG \"" + d + "bad\"\n"
        "AREA \"TEST.ECHO\" 2:200/1.0 JAM \"" + d + "jam/testecho\"\nEXPORT 2:200/2.0\n";
    ASSERT_TRUE(WriteFileBytes(d + "cm.prefs", prefs));
  }
  // Puts the settings of this scratch directory before the arguments of the call. The program's
  // output is dropped; what it did can be read in cm.log.
  int Crashmail(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"crashmail", "SETTINGS", dir_.path() + "cm.prefs"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    return RunProgram(argv, &out);
  }
  // One packet per message written by crashwrite; netmail without an area.
  void CrashWrite(const std::string& from, const std::string& to, const std::string& subject,
                  const std::string& area, const std::vector<std::string>& body, int n) {
    std::string textFile = dir_.path() + "text" + std::to_string(n) + ".txt";
    std::string text;
    for (const std::string& l : body) text += l + "\n";
    ASSERT_TRUE(WriteFileBytes(textFile, text));
    std::vector<std::string> argv = {"crashwrite", "DIR", dir_.path() + "pkt", "FROMNAME", from,
                                     "FROMADDR", "2:200/2", "TONAME", to, "TOADDR", "2:200/1",
                                     "SUBJECT", subject, "TEXT", textFile};
    // AREA makes the message echomail. The origin text goes with it, and the JAM test looks for it
    // in the stored text.
    if (!area.empty()) {
      argv.insert(argv.end(), {"AREA", area, "ORIGIN", "Far origin"});
    }
    std::string out;
    // A failed ASSERT leaves only this helper and not the calling test; the message counts checked
    // after the toss then come out short.
    ASSERT_EQ(RunProgram(argv, &out), 0);
    // The pause is a little over a second, so two calls cannot fall into the same second.
    platform::SleepMs(1100);  // crashwrite names its packets by the clock
  }
  ScratchDir dir_{"crashmail"};
};

// The lines of a stored text (CR line ends), kludges left out.
std::vector<std::string> TextLines(const std::string& text) {
  // A LF left over after a CR is dropped, empty lines are kept, and a last line without CR counts
  // too. "\x01INTL x\rHello\r\nBye" gives Hello and Bye.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == std::string::npos) cr = text.size();
    std::string l = text.substr(start, cr - start);
    if (!l.empty() && l[0] == '\n') l.erase(0, 1);
    if (l.empty() || l[0] != '\x01') lines.push_back(l);
    start = cr + 1;
  }
  return lines;
}

// Checks two readers on the same files: ReadFidoMsgFile for the raw header and text, then
// FidoMsgReadIntoMsg for the current message.
TEST_F(CrashmailTest, MsgAreaTossedByCrashmailReadsTheSame) {
  struct In { std::string from, to, subject; std::vector<std::string> body; };
  std::vector<In> in = {
      {"Joe Sender", "Jim Receiver", "Test subject", {"Hello line one", "Second line"}},
      {"Ann Other", "Sysop", "Second netmail", {"Only one line"}},
      {"Zed", "Jim Receiver", "Third", {"a", "", "c"}},
  };
  for (size_t i = 0; i < in.size(); ++i) CrashWrite(in[i].from, in[i].to, in[i].subject, "", in[i].body, int(i));
  // TOSSDIR names the directory CrashWrite fills, which is not the INBOUND of the settings.
  ASSERT_EQ(Crashmail({"TOSSDIR", dir_.path() + "pkt", "NOSECURITY"}), 0);

  std::vector<FidoMsgEntry> files;
  // The comparisons by index below need this list in the order the messages were written, that is
  // in ascending number.
  ASSERT_TRUE(ListFidoMsgFiles(dir_.path() + "msg", files));
  std::vector<FidoMsgHeaderRecord> headers;
  std::vector<std::string> texts;
  for (const FidoMsgEntry& f : files) {
    ASSERT_TRUE(f.NumberValid) << f.Name;
    FidoMsgHeaderRecord h;
    std::string text;
    ASSERT_TRUE(ReadFidoMsgFile(dir_.path() + "msg/" + f.Name, h, text));
    headers.push_back(h);
    texts.push_back(text);
  }
  ASSERT_EQ(headers.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(headers[i].FromName, in[i].from);
    EXPECT_EQ(headers[i].ToName, in[i].to);
    EXPECT_EQ(headers[i].Subject, in[i].subject);
    EXPECT_EQ(headers[i].OrigNet, 200);
    EXPECT_EQ(headers[i].OrigNode, 2);
    EXPECT_EQ(headers[i].DestNode, 1);
    // The length of a full FTN date, such as "01 Jan 26  12:00:00".
    EXPECT_EQ(headers[i].Date.size(), 19u);
    std::vector<std::string> lines = TextLines(texts[i]);
    ASSERT_GE(lines.size(), in[i].body.size());
    // Only the leading lines are compared, since a tosser may add lines of its own behind the
    // text.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(in[i].body.size())),
              in[i].body) << i;
    // INTL names the destination first and the origin second.
    EXPECT_NE(texts[i].find("\x01INTL 2:200/1 2:200/2"), std::string::npos) << i;
  }
  // Into the current message, as the scan reads them: INTL gives the zones.
  for (size_t i = 0; i < in.size(); ++i) {
    MsgsNew();
    FidoMsgHeaderRecord h;
    ASSERT_TRUE(FidoMsgReadIntoMsg(dir_.path() + "msg/" + files[i].Name, h));
    EXPECT_EQ(Msg.FromUser_F, in[i].from);
    EXPECT_EQ(Msg.Subj_F, in[i].subject);
    EXPECT_EQ(FtnAddressToText(Msg.FromAddr_F), "2:200/2");
    EXPECT_EQ(FtnAddressToText(Msg.ToAddr_F), "2:200/1");
    std::vector<std::string> body;
    // The body parts count from 1. Stored lines carry a one-character line end, which is cut off,
    // and the callback returns false to go on to the next line.
    for (int p = 1; p <= MAX_BODY_PARTS; ++p)
      MFE(Msg.Body[p], [&body](std::string& l) { body.push_back(l.substr(0, l.size() - 1)); return false; });
    ASSERT_GE(body.size(), in[i].body.size());
    EXPECT_EQ(std::vector<std::string>(body.begin(), body.begin() + static_cast<long>(in[i].body.size())),
              in[i].body) << i;
  }
  MsgsNew();
  // The next number we hand out lies above crashmail's.
  ResetMsgNumberCache();
  // With the cache emptied the number has to come from the directory itself. The list ends with
  // the highest number, so the next free one is that plus 1.
  EXPECT_EQ(NextFreeMsgNumber(dir_.path() + "msg"), std::to_string(files.back().Number + 1));
}

// A type-2 packet's messages: to, from, subject, text.
struct PacketMsg { std::string to, from, subject, text; uint16_t origNode, destNode; };
// Skips the 58-byte packet header, then takes message after message. The fixed part is seven
// 16-bit words and a 20-byte date, 14 + 20 = 34 bytes, with the type at 0 and the nodes at 2 and
// 4. The two zero bytes that end a packet are too short for another message and stop the loop.
std::vector<PacketMsg> ReadPacket(const std::string& data) {
  std::vector<PacketMsg> out;
  size_t pos = 58;
  // Takes the string up to the next NUL and moves pos past it, so the calls below must follow the
  // order of the fields in the packet.
  auto cstr = [&](size_t max) {
    size_t end = data.find('\0', pos);
    if (end == std::string::npos || end - pos > max) end = data.size();
    std::string s = data.substr(pos, end - pos);
    pos = end + 1;
    return s;
  };
  while (pos + 34 <= data.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + pos;
    if (GetU16(p) != 2) break;
    PacketMsg m;
    m.origNode = GetU16(p + 2);
    m.destNode = GetU16(p + 4);
    pos += 34;
    m.to = cstr(36);
    m.from = cstr(36);
    m.subject = cstr(72);
    m.text = cstr(1 << 20);
    out.push_back(m);
  }
  return out;
}

TEST_F(CrashmailTest, CrashmailScansMsgMessagesWeWrote) {
  struct Out { std::string from, to, subject; std::vector<std::string> body; };
  std::vector<Out> ours = {
      {"Our Sender", "Far Receiver", "Our subject", {"Body line 1", "Body line 2"}},
      {"Second Sender", "Far Sysop", "Another one", {"Short"}},
  };
  // Numbers remembered from another test's directory must not count here: the names below rely on
  // 1.msg for the placeholder and on our messages following it.
  ResetMsgNumberCache();
  // crashmail keeps 1.msg for its high-water mark and never exports it: a message already sent
  // stands in its place.
  FidoMsgHeaderRecord first;
  first.Attr = kFidoSent;
  ASSERT_TRUE(WriteNewFidoMsg(dir_.path() + "msg", first, "", nullptr));
  std::vector<std::string> names;
  // Through the import of the current message, as the gateway stores netmail.
  for (size_t i = 0; i < ours.size(); ++i) {
    MsgsNew();
    Msg.Ready_F = ReadyF_Netmail;
    Msg.FromUser_F = ours[i].from;
    Msg.ToUser_F = ours[i].to;
    Msg.Subj_F = ours[i].subject;
    Msg.Date_F = "01 Jan 26  12:00:0" + std::to_string(i);
    Msg.FromAddr_F = FtnAddress{2, 200, 1, 0, ""};
    Msg.ToAddr_F = FtnAddress{2, 200, 2, 0, ""};
    Msg.Attr_F = kFidoLocal | kFidoPrivate;
    MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:200/1 0000000" + std::to_string(i));
    for (const std::string& l : ours[i].body) MsgsAddLine(LineBody, l);
    ImportToFidoMsgArea("NETMAIL", dir_.path() + "msg", "", false);
    // The placeholder took 1.msg, so message 0 is expected in 2.msg and message 1 in 3.msg.
    names.push_back(dir_.path() + "msg/" + std::to_string(i + 2) + ".msg");
  }
  MsgsNew();
  ASSERT_TRUE(testutil::FileExistsAt(names.back()));
  ASSERT_EQ(Crashmail({"SCAN"}), 0);
  // The outbound file is named by net and node in four hex digits each: net 200 is 00c8 and node 2
  // is 0002.
  std::string pkt = ReadFileBytes(dir_.path() + "out/00c80002.out");
  std::vector<PacketMsg> got = ReadPacket(pkt);
  // On a wrong count crashmail's own log is printed, as the packet alone does not tell why a
  // message was passed over.
  ASSERT_EQ(got.size(), ours.size()) << ReadFileBytes(dir_.path() + "cm.log");
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(got[i].from, ours[i].from);
    EXPECT_EQ(got[i].to, ours[i].to);
    EXPECT_EQ(got[i].subject, ours[i].subject);
    EXPECT_EQ(got[i].destNode, 2);
    std::vector<std::string> lines = TextLines(got[i].text);
    ASSERT_GE(lines.size(), ours[i].body.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(ours[i].body.size())),
              ours[i].body);
    // The MSGID must leave as we stored it, not be replaced by one of crashmail's.
    EXPECT_NE(got[i].text.find("\x01MSGID: 2:200/1 0000000" + std::to_string(i)), std::string::npos);
    // crashmail marked our file sent, which we read back.
    FidoMsgHeaderRecord h;
    std::string text;
    ASSERT_TRUE(ReadFidoMsgFile(names[i], h, text));
    EXPECT_TRUE(h.Attr & kFidoSent);
  }
}

TEST_F(CrashmailTest, JamBaseTossedByCrashmailReadsTheSame) {
  // Fewer than 128 messages: crashmail's active count goes wrong beyond.
  std::vector<std::string> subjects = {"Echo one", "Echo two", "Echo three"};
  for (size_t i = 0; i < subjects.size(); ++i)
    CrashWrite("Poster " + std::to_string(i), "All", subjects[i], "TEST.ECHO",
               {"Echo body " + std::to_string(i), "second line"}, int(i));
  ASSERT_EQ(Crashmail({"TOSSDIR", dir_.path() + "pkt", "NOSECURITY"}), 0);

  Jam_Init();
  ASSERT_TRUE(JamOpenBase(false, "TEST.ECHO", dir_.path() + "jam/testecho"));
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, subjects.size());
  size_t n = 0;
  // n counts along with the index, and the ASSERT_LT below keeps subjects[n] within range if the
  // base holds more messages than were tossed.
  for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry(), ++n) {
    ASSERT_LT(n, subjects.size());
    ASSERT_TRUE(JamReadMsgHeader());
    EXPECT_EQ(JamCurrentMsgNumber(), n + 1);
    std::vector<JamSubfield> sf;
    ASSERT_TRUE(JamReadSubfields(sf));
    std::map<uint16_t, std::string> f;
    // Of subfields that share an Id the map keeps the last one.
    for (const JamSubfield& s : sf) f[s.Id] = s.Data;
    EXPECT_EQ(f[JamSenderName], "Poster " + std::to_string(n));
    EXPECT_EQ(f[JamReceiverName], "All");
    EXPECT_EQ(f[JamSubject], subjects[n]);
    EXPECT_EQ(f[JamOAddress], "2:200/2");
    // crashwrite writes the point into its MSGID, and the serial after it is not known beforehand,
    // so only the ten characters up to the space are compared.
    EXPECT_EQ(f[JamMsgId].substr(0, 10), "2:200/2.0 ");
    std::string text;
    ASSERT_TRUE(JamReadText(text));
    std::vector<std::string> lines = TextLines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Echo body " + std::to_string(n));
    EXPECT_EQ(lines[1], "second line");
    // The closing bracket is left out, so the address passes with or without a point.
    EXPECT_NE(text.find(" * Origin: Far origin (2:200/2"), std::string::npos);
  }
  // Catches an index walk that ended early, which the checks inside the loop would not notice.
  EXPECT_EQ(n, subjects.size());
  JamCloseBase();
}

}  // namespace
}  // namespace crv
