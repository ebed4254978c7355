// Reply linking of small threads in each base kind, read back by independent readers: the header
// bytes of *.MSG files, the python Squish reader, jamnntpd serving the JAM base.
#include "ftn/replylink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/jammail.h"
#include "ftn/squish.h"
#include "platform/console.h"
#include "tests/installation.h"
#include "tests/nntpclient.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::WriteFileBytes;

// Each test gets a fixture object, and so an installation, of its own. The new-mail marks and the
// open JAM and Squish bases live outside the fixture, which is why SetUp and TearDown both deal
// with them.
class ReplyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    // Keeps the linkers in line mode, so that most tests need no screen. The progress monitor test
    // switches it off for itself.
    NoFullScreen = true;
    Stats_Init();
    Jam_Init();
    Squish_Init();
    Link_Init();
  }
  void TearDown() override {
    // A failed ASSERT leaves a test at once, possibly with a base still open, so both kinds are
    // closed here whatever the test did.
    JamCloseBase();
    SquishCloseBase();
    Stats_Init();
  }

  // Only builds the record. An area that LinkAllAreas is to find must also go through
  // inst_.AddArea, while the linkers of one area take the record as it is.
  AreaRecord Area(const std::string& name, uint8_t kind) {
    AreaRecord a;
    a.AreaType = AreaEcho;
    a.AreaName_F = name;
    a.AreaName_U = LoCaseStr(name);
    a.MsgBaseType = kind;
    a.MsgBasePath = inst_.dir() + LoCaseStr(name);
    // File names are appended directly to a *.MSG path, so it needs the slash: "msg.echo/" and
    // "5.msg". The other kinds use the path as the stem of their base files.
    if (kind == BaseMsg) a.MsgBasePath += "/";
    return a;
  }

  // A *.MSG file of that number and subject.
  void WriteMsg(const std::string& dir, uint32_t number, const std::string& subject) {
    FidoMsgHeaderRecord h;
    h.FromName = "Sender";
    h.ToName = "All";
    h.Subject = subject;
    h.Date = "01 Jan 26  12:00:00";
    h.Attr = kFidoLocal;
    // The buffer gets its full header size first, because PutFidoMsgHeader fills it in place. The
    // text then starts right behind the header and ends with a NUL, which is appended as a
    // character because a string literal would stop in front of it.
    std::string bytes(kFidoMsgHeaderSize, '\0');
    PutFidoMsgHeader(reinterpret_cast<uint8_t*>(bytes.data()), h);
    bytes += "Body\r";
    bytes += '\0';
    ASSERT_TRUE(WriteFileBytes(dir + std::to_string(number) + ".msg", bytes));
  }

  // Echomail stored through the JAM import, as the tosser stores it.
  void ImportJam(const AreaRecord& a, int i, const std::string& msgid, const std::string& reply) {
    // The current message is global. It is emptied before the fields are set and again after the
    // import, so that no line of one message reaches the next. The number must be a single digit,
    // since it also becomes the hour of the date: 3 gives "03:00:00".
    MsgsNew();
    Msg.Ready_F = ReadyF_Echomail;
    Msg.FromUser_F = "Sender " + std::to_string(i);
    Msg.ToUser_F = "All";
    Msg.Subj_F = "Thread";
    Msg.Date_F = "01 Jan 26  0" + std::to_string(i) + ":00:00";
    Msg.FromAddr_F = FtnAddress{2, 200, 1, 0, ""};
    Msg.ToAddr_F = FtnAddress{2, 200, 2, 0, ""};
    Msg.Attr_F = kFidoLocal;
    MsgsAddLine(LineFtnHeader, "\x01MSGID: " + msgid);
    if (!reply.empty()) MsgsAddLine(LineFtnHeader, "\x01REPLY: " + reply);
    MsgsAddLine(LineBody, "Line of message " + std::to_string(i));
    JamImport(a.AreaName_F, a.MsgBasePath, "", false);
    MsgsNew();
  }

  // Collects the headers in index order, deleted ones included, so in a base that was filled from
  // empty message N is at element N - 1. The checks are EXPECTs because ASSERT cannot be used in a
  // function that returns a value.
  std::vector<JamMsgHeaderRecord> JamHeaders(const AreaRecord& a) {
    std::vector<JamMsgHeaderRecord> out;
    EXPECT_TRUE(JamOpenBase(false, a.AreaName_F, a.MsgBasePath));
    for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry()) {
      EXPECT_TRUE(JamReadMsgHeader());
      out.push_back(JamCurrentHeader());
    }
    JamCloseBase();
    return out;
  }

  // Writes into the base the caller has opened and locked. Every message gets the same subject, so
  // a link that the test finds must come from the kludges. The control text is closed with an
  // explicit NUL.
  void WriteSquish(const std::string& ctrl, SquishMsgRecord m = {}) {
    m.From = "Sender";
    m.To = "All";
    m.Subject = "Thread";
    ASSERT_TRUE(SquishWriteMessage(m, ctrl + std::string(1, '\0'), "Text\r"));
  }

  testutil::Installation inst_{"replylink"};
};

// Reads a 16-bit value, low byte first: the bytes 09 00 give 9. Both at and at + 1 must lie inside
// the string, as nothing is checked here.
uint16_t Word(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

TEST_F(ReplyLinkTest, MsgFilesAreChainedBySubjectInNumberOrder) {
  AreaRecord a = Area("MSG.ECHO", BaseMsg);
  ASSERT_EQ(::mkdir(a.MsgBasePath.c_str(), 0755), 0);
  WriteMsg(a.MsgBasePath, 5, "Topic of the day");
  WriteMsg(a.MsgBasePath, 9, "RE: Topic of the day");
  WriteMsg(a.MsgBasePath, 12, "Re: Topic of the day");
  // Begins with the linked subject but goes on, so a comparison of prefixes would wrongly pull it
  // into the chain.
  WriteMsg(a.MsgBasePath, 13, "Topic of the day again");
  WriteMsg(a.MsgBasePath, 14, "re: RE: Topic of the day");  // only one "RE: " comes off
  // Two empty subjects are equal, yet they must not be taken for a thread.
  WriteMsg(a.MsgBasePath, 15, "");
  WriteMsg(a.MsgBasePath, 16, "");
  EXPECT_FALSE(UtilLinkArea(a, nullptr));

  // The chain is linear: each message points to the one before and the one after it. Message 12
  // therefore answers 9 and not the first message 5, and 9 holds both 5 and 12.
  struct Case {
    uint32_t number;
    uint16_t replyTo, nextReply;
  } cases[] = {{5, 0, 9}, {9, 5, 12}, {12, 9, 0}, {13, 0, 0}, {14, 0, 0}, {15, 0, 0}, {16, 0, 0}};
  for (const Case& c : cases) {
    std::string bytes = ReadFileBytes(a.MsgBasePath + std::to_string(c.number) + ".msg");
    // Guards the reads below, since Word and substr both need a complete header.
    ASSERT_GE(bytes.size(), kFidoMsgHeaderSize);
    EXPECT_EQ(Word(bytes, 184), c.replyTo) << c.number;
    EXPECT_EQ(Word(bytes, 188), c.nextReply) << c.number;
    EXPECT_EQ(Word(bytes, 186), kFidoLocal) << c.number;  // the attribute between them stays
    EXPECT_EQ(bytes.substr(kFidoMsgHeaderSize), std::string("Body\r") + '\0') << c.number;
  }
}

TEST_F(ReplyLinkTest, SquishRepliesGoIntoNineSlotsAndStaleLinksAreCleared) {
  AreaRecord a = Area("SQ.ECHO", BaseSquish);
  ASSERT_TRUE(Squish_Open(a, true));
  ASSERT_TRUE(SquishLock());
  SquishMsgRecord stale;
  stale.ReplyTo = 77;  // left by some other program: links are rebuilt from scratch
  stale.Replies[0] = 78;
  // Differs from the UMSGID 1 that the message gets in the base, to show that the linker clears
  // the old links but leaves this field alone.
  stale.Umsgid = 4242;
  WriteSquish("\x01MSGID: 2:200/1 00000001", stale);
  // Ten replies, 2 to 11, to message 1, one more than its nine slots hold. For 10 and 11 the
  // identifier gets a ninth digit, which does no harm because each only has to be unique.
  for (int i = 2; i <= 11; ++i)
    WriteSquish("\x01MSGID: 2:200/1 0000000" + std::to_string(i) + "\x01REPLY: 2:200/1 00000001");
  // A reply to a reply, and one whose parent is not in the base.
  WriteSquish("\x01MSGID: 2:200/1 000000ff\x01REPLY: 2:200/1 00000002");
  WriteSquish("\x01MSGID: 2:200/1 000000fe\x01REPLY: 2:200/1 99999999");
  // SquishLink is given the area and not an open base, so the lock and the base are released
  // before it runs.
  SquishUnlock();
  SquishCloseBase();

  EXPECT_FALSE(SquishLink(a, nullptr));
  std::string out;
  ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", a.MsgBasePath}, &out), 0) << out;
  // The messages in chain order, with their UMSGIDs 1..13.
  auto field = [&](int umsgid, const std::string& key) {
    // The comma in the search text keeps UMSGID 1 from matching 10 to 13. From there the search
    // goes back to the "offset" key of the same message, so that the wanted key may stand before
    // or after the UMSGID.
    size_t at = out.find("\"umsgid\": " + std::to_string(umsgid) + ",");
    if (at == std::string::npos) return std::string("<no message>");
    size_t start = out.rfind("\"offset\"", at);
    size_t k = out.find("\"" + key + "\": ", start);
    // Skips the key, its two quotes, the colon and the blank: for reply_to that is 8 + 4
    // characters. A list is then taken up to its bracket, any other value up to the next comma or
    // brace.
    size_t v = k + key.size() + 4;
    size_t end = out[v] == '[' ? out.find(']', v) + 1 : out.find_first_of(",}", v);
    return out.substr(v, end - v);
  };
  EXPECT_EQ(field(1, "reply_to"), "0");
  EXPECT_EQ(field(1, "replies"), "[2, 3, 4, 5, 6, 7, 8, 9, 10]");  // the eleventh is not recorded
  EXPECT_EQ(field(1, "umsgid_field"), "4242");
  // The link upwards is set even though the parent had no slot left for this reply.
  EXPECT_EQ(field(11, "reply_to"), "1");
  EXPECT_EQ(field(2, "replies"), "[12, 0, 0, 0, 0, 0, 0, 0, 0]");
  EXPECT_EQ(field(12, "reply_to"), "2");
  // The REPLY names a message that is not in the base, so there is nothing to point to.
  EXPECT_EQ(field(13, "reply_to"), "0");
}

TEST_F(ReplyLinkTest, JamRepliesChainAsSiblingsAndDeletedHeadersHideNothing) {
  AreaRecord a = Area("JAM.ECHO", BaseJam);
  ImportJam(a, 1, "2:200/1 00000001", "");  // deleted below
  ImportJam(a, 2, "2:200/1 00000002", "");
  ImportJam(a, 3, "2:200/1 00000003", "2:200/1 00000002");
  ImportJam(a, 4, "2:200/1 00000004", "2:200/1 00000002");
  ImportJam(a, 5, "2:200/1 00000005", "2:200/1 00000004");
  // Message 1 is marked deleted but keeps its place in the index. A linker that counted only the
  // remaining messages would number them one too low, and message 2 would show 2 instead of 3 as
  // its first reply.
  ASSERT_TRUE(JamOpenBase(false, a.AreaName_F, a.MsgBasePath));
  ASSERT_TRUE(JamLock());
  ASSERT_TRUE(JamFirstIndexEntry());
  ASSERT_TRUE(JamSetAttribute(JamCurrentHeaderOffset(), kJamDeleted));
  JamUnlock();
  JamCloseBase();

  EXPECT_FALSE(JamLink(a, nullptr));
  std::vector<JamMsgHeaderRecord> h = JamHeaders(a);
  ASSERT_EQ(h.size(), 5u);
  // The parent holds only its first reply, and further replies hang on that one as siblings.
  // Message 2 points to 3, and 3 points on to 4 by ReplyNext. Message 5 answers 4, so it starts a
  // new level there.
  struct Case {
    uint32_t number, replyTo, first, next;
  } cases[] = {{1, 0, 0, 0}, {2, 0, 3, 0}, {3, 2, 0, 4}, {4, 2, 5, 0}, {5, 4, 0, 0}};
  for (const Case& c : cases) {
    const JamMsgHeaderRecord& m = h[c.number - 1];
    EXPECT_EQ(m.MsgNum, c.number);
    EXPECT_EQ(m.ReplyTo, c.replyTo) << c.number;
    EXPECT_EQ(m.Reply1st, c.first) << c.number;
    EXPECT_EQ(m.ReplyNext, c.next) << c.number;
  }
}

TEST_F(ReplyLinkTest, OnlyAreasWithNewMailAreLinkedAndListed) {
  AreaRecord msg = Area("MSG.ECHO", BaseMsg);
  ASSERT_EQ(::mkdir(msg.MsgBasePath.c_str(), 0755), 0);
  WriteMsg(msg.MsgBasePath, 1, "A");
  WriteMsg(msg.MsgBasePath, 2, "RE: A");
  AreaRecord jam = Area("JAM.ECHO", BaseJam);
  for (int i = 1; i <= 3; ++i) ImportJam(jam, i, "2:200/1 0000000" + std::to_string(i), i > 1 ? "2:200/1 00000001" : "");
  AreaRecord pass = Area("PASS.ECHO", BasePassThrough);
  uint16_t msgNr = inst_.AddArea(msg);
  uint16_t jamNr = inst_.AddArea(jam);
  uint16_t passNr = inst_.AddArea(pass);

  LinkAllAreas();  // nothing new yet
  EXPECT_EQ(ReadFileBytes(inst_.dir() + "areas.lnk"), "");
  EXPECT_NE(inst_.LogText().find("Linked 0 areas, containing 0 messages."), std::string::npos);
  EXPECT_EQ(Word(ReadFileBytes(msg.MsgBasePath + "1.msg"), 188), 0);

  Stats_SetNewMailArea(jamNr);
  // The pass-through area has the mark but no base, so it must appear neither in the list nor in
  // the count of linked areas.
  Stats_SetNewMailArea(passNr);
  LinkAllAreas();
  EXPECT_EQ(ReadFileBytes(inst_.dir() + "areas.lnk"), "JAM.ECHO\r\n");
  std::string log = inst_.LogText();
  EXPECT_NE(log.find("Started linking all areas with new messages"), std::string::npos);
  EXPECT_NE(log.find("Linking area#" + std::to_string(jamNr) + ":JAM.ECHO"), std::string::npos);
  EXPECT_NE(log.find("Linking completed"), std::string::npos);
  EXPECT_NE(log.find("Linked 1 areas, containing 3 messages."), std::string::npos) << log;
  // This area holds a pair that could be linked, but without the mark it stays untouched.
  EXPECT_EQ(Word(ReadFileBytes(msg.MsgBasePath + "1.msg"), 188), 0);
  EXPECT_EQ(JamHeaders(jam)[0].Reply1st, 2u);

  // The JAM area still has its mark, as a run does not clear it, so both are linked now. The list
  // is written anew and follows the order in which the areas were added, not the order of marking.
  Stats_SetNewMailArea(msgNr);
  LinkAllAreas();
  EXPECT_EQ(ReadFileBytes(inst_.dir() + "areas.lnk"), "MSG.ECHO\r\nJAM.ECHO\r\n");
  EXPECT_EQ(Word(ReadFileBytes(msg.MsgBasePath + "1.msg"), 188), 2);
}

// The progress monitor names the linking, not the step before it.
TEST_F(ReplyLinkTest, TheProgressMonitorNamesTheLinking) {
  platform::UseHeadlessConsole();
  InitScreen();
  OpenDesktop("Carvelink/2", "2.92.6 (32bit)");
  // These flags are global and outlive the test. Both must be off for the monitor to be drawn, and
  // SetUp has just set one of them.
  const bool savedNoFullScreen = NoFullScreen, savedQuiet = Quiet;
  NoFullScreen = Quiet = false;
  Progress_Open();
  // A task name left by an earlier step, which the linking has to replace.
  Progress_SetTask("Packing BBS outbound(s)");
  LinkAllAreas();
  // The row is copied while the monitor is still open, and checked only after the screen is closed
  // and the flags are back.
  const std::string row = platform::ScreenRowText(3);
  Progress_Close();
  CloseDesktop();
  NoFullScreen = savedNoFullScreen;
  Quiet = savedQuiet;
  EXPECT_NE(row.find("Current task: Linking "), std::string::npos) << row;
}

TEST_F(ReplyLinkTest, JamnntpdShowsReferencesOfTheLinkedThread) {
  ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  AreaRecord a = Area("TEST.ECHO", BaseJam);
  ImportJam(a, 1, "2:200/1 00000001", "");
  ImportJam(a, 2, "2:200/1 00000002", "2:200/1 00000001");
  ImportJam(a, 3, "2:200/1 00000003", "2:200/1 00000002");
  Stats_SetNewMailArea(inst_.AddArea(a));
  // Linking comes before the server is started, so the server finds the finished links in the
  // base.
  LinkAllAreas();
  EXPECT_NE(inst_.LogText().find("Linked 1 areas, containing 3 messages."), std::string::npos);

  testutil::JamnntpdServer server;
  ASSERT_TRUE(server.Start(inst_.dir(), "TEST.ECHO A 2:200/1.0 " + a.MsgBasePath + "\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  // The NNTP replies expected here are 200 for the greeting, 211 for a selected group and 221 for
  // a header that follows.
  EXPECT_EQ(c.Line().substr(0, 3), "200");
  EXPECT_EQ(c.Command("GROUP TEST.ECHO").substr(0, 3), "211");
  std::map<int, std::string> refs;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(c.Command("HEAD " + std::to_string(i)).substr(0, 3), "221") << i;
    // The header block is read to its end even after a match, because the next reply comes over
    // the same connection.
    for (const std::string& l : c.Block())
      if (l.rfind("References: ", 0) == 0) refs[i] = l.substr(12);
  }
  // Uses count because refs[1] would create the entry. The first message answers nothing and must
  // have no References line at all.
  EXPECT_EQ(refs.count(1), 0u);
  EXPECT_EQ(refs[2], "<1$TEST.ECHO@JamNNTPd>");
  // Searches instead of comparing, since References may name earlier messages of the thread
  // besides the direct parent.
  EXPECT_NE(refs[3].find("<2$TEST.ECHO@JamNNTPd>"), std::string::npos) << refs[3];
  c.Command("QUIT");
}

}  // namespace
}  // namespace crv
