/*
 * Stores messages in JAM bases and checks what comes back, both from the base and from a scan of
 * it. The tests fill the global current message Msg, have JamImport write it, then close the base
 * and reopen it to compare header, subfields and text. One test feeds the stored subfields and
 * text back through the kludge processor, and the scan tests compare the recorded deliveries with
 * the attribute bits left in the base. Msg, SysCfg and the single open JAM base are shared state,
 * so the order of resetting, closing and reopening matters throughout.
 */
#include "ftn/jammail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "foundation/ftnaddress.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/systemconfig.h"
#include "ftn/jam.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ScratchDir;

// An echomail with kludges, Body lines and a footer of tear, origin, SEEN-BY and PATH.
void MakeEchomail(const std::vector<std::string>& body) {
  MsgsNew();
  Msg.Ready_F = ReadyF_Echomail;
  Msg.FromUser_F = "Poster";
  Msg.ToUser_F = "All";
  Msg.Subj_F = "Echo subject";
  Msg.Date_F = "01 Jan 26  12:00:00";
  Msg.FromAddr_F = FtnAddress{2, 200, 1, 0, ""};
  // 0x0100 is the local bit: it comes back as kJamLocal in the stored attributes.
  Msg.Attr_F = 0x0100;
  MsgsAddLine(LineFtnHeader, "AREA:TEST.ECHO");
  MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:200/1 12345678");
  MsgsAddLine(LineFtnHeader, "\x01REPLY: 2:200/9 87654321");
  MsgsAddLine(LineFtnHeader, "\x01PID: Test 1");
  // The literal is split because C is a hex digit: written in one piece, \x01C would be read as
  // the single character 0x1C followed by HRS.
  MsgsAddLine(LineFtnHeader, "\x01" "CHRS: LATIN-1 2");
  for (const std::string& l : body) MsgsAddLine(LineBody, l);
  MsgsAddLine(LineFtnFooter, "--- tear");
  MsgsAddLine(LineFtnFooter, " * Origin: Somewhere (2:200/1)");
  MsgsAddLine(LineFtnFooter, "SEEN-BY: 200/1 2 3");
  MsgsAddLine(LineFtnFooter, "\x01PATH: 200/1");
}

struct Stored {
  JamMsgHeaderRecord h;
  std::vector<JamSubfield> sf;
  std::string text;
};

// Closes any open base first, so the messages are read through a fresh open. A base that can't be
// opened gives an empty list and an unreadable message ends the list early, so callers must check
// the size before indexing.
std::vector<Stored> ReadAll(const std::string& base) {
  std::vector<Stored> out;
  JamCloseBase();
  if (!JamOpenBase(false, "X", base)) return out;
  for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry()) {
    Stored s;
    if (!JamReadMsgHeader() || !JamReadSubfields(s.sf) || !JamReadText(s.text)) break;
    // Copied now because the current header changes with the next JamReadMsgHeader.
    s.h = JamCurrentHeader();
    out.push_back(s);
  }
  JamCloseBase();
  return out;
}

class JamImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests change the split size and SEEN-BY stripping in the global configuration, so TearDown
    // puts the saved copy back for the tests that follow.
    saved_ = SysCfg;
    Jam_Init();
  }
  void TearDown() override {
    SysCfg = saved_;
    JamCloseBase();
    MsgsNew();
  }
  SystemConfig saved_;
  ScratchDir dir_{"jamimport"};
};

TEST_F(JamImportTest, UnsplitMessageKeepsItsKludgesAsSubfields) {
  SysCfg.MessageSizeJam = 0;
  MakeEchomail({"Hello", "World"});
  Msg.Flags_F = (1u << 1) | (1u << 16);  // HLD LOK
  JamImport("TEST.ECHO", dir_.path() + "echo", "", false);
  auto all = ReadAll(dir_.path() + "echo");
  ASSERT_EQ(all.size(), 1u);
  std::vector<std::pair<uint16_t, std::string>> sf;
  for (const JamSubfield& s : all[0].sf) sf.emplace_back(s.Id, s.Data);
  // Order counts as well as content. Names and subject come first, and kludges lose their \x01
  // and, where they have a subfield type of their own, their keyword too. CHRS has none, so it
  // keeps its keyword under JamFtsKludge. SEEN-BY and PATH come last, and the AREA line is not
  // stored.
  std::vector<std::pair<uint16_t, std::string>> expected = {
      {JamOAddress, "2:200/1"}, {JamSenderName, "Poster"}, {JamReceiverName, "All"},
      {JamSubject, "Echo subject"}, {JamMsgId, "2:200/1 12345678"}, {JamReplyId, "2:200/9 87654321"},
      {JamPid, "Test 1"}, {JamFtsKludge, "CHRS: LATIN-1 2"}, {JamSeenBy2D, "200/1 2 3"}, {JamPath2D, "200/1"},
  };
  EXPECT_EQ(sf, expected);
  // Tear and origin lines stay in the text, while SEEN-BY and PATH live only in subfields. Each
  // line ends in a bare \r.
  EXPECT_EQ(all[0].text, "Hello\rWorld\r--- tear\r * Origin: Somewhere (2:200/1)\r");
  EXPECT_EQ(all[0].h.MsgIdCrc, JamTextCrc("2:200/1 12345678"));
  EXPECT_EQ(all[0].h.ReplyCrc, JamTextCrc("2:200/9 87654321"));
  EXPECT_EQ(all[0].h.Attr, kJamLocal | kJamHold | kJamLocked | kJamTypeEcho);
  // The written time is taken as it stands, without a time zone shift: midnight is 1767225600,
  // plus 12 * 3600 gives this value.
  EXPECT_EQ(all[0].h.DateWritten, 1767268800u);  // 2026-01-01 12:00:00
  EXPECT_EQ(all[0].h.MsgNum, 1u);
}

TEST_F(JamImportTest, LongMessageIsSplitWithPrefixesAndSplitKludges) {
  SysCfg.MessageSizeJam = 12000;
  SysCfg.StripSeenBy = 1;
  std::vector<std::string> body;
  // Each line is 99 characters plus \r, so 300 lines make 30000 bytes. At 12000 per message that
  // is 2.5 times the limit, hence three parts.
  for (int i = 0; i < 300; ++i) body.push_back(std::string(99, 'a' + i % 26));  // 30000 bytes
  MakeEchomail(body);
  // The counters may already hold counts from other tests, so only the difference is compared.
  // Each part counts as a message of its own.
  int64_t before = Progress_Get(PrgOutJamMsgs), echoBefore = Progress_Get(PrgOutJamEcho);
  JamImport("TEST.ECHO", dir_.path() + "echo", "", false);
  EXPECT_EQ(Progress_Get(PrgOutJamMsgs) - before, 3);
  EXPECT_EQ(Progress_Get(PrgOutJamEcho) - echoBefore, 3);
  auto all = ReadAll(dir_.path() + "echo");
  ASSERT_EQ(all.size(), 3u);
  std::string whole;
  std::map<std::string, int> msgids;
  for (size_t i = 0; i < all.size(); ++i) {
    std::map<uint16_t, std::string> f;
    // The map keeps just the last subfield of an Id. SPLIT and CHRS share JamFtsKludge, so the
    // SPLIT check has to use the vector by position.
    for (const JamSubfield& s : all[i].sf) f[s.Id] = s.Data;
    std::string n = std::to_string(i + 1) + "/3";
    EXPECT_EQ(f[JamSubject], "(" + n + ") Echo subject");
    // The SPLIT kludge comes before the kludges of the header (after the origin address and the
    // two names: echomail has no destination address).
    ASSERT_GE(all[i].sf.size(), 4u);
    EXPECT_EQ(all[i].sf[3].Id, JamFtsKludge);
    EXPECT_EQ(all[i].sf[3].Data.substr(0, 7), "SPLIT: ");
    EXPECT_EQ(f.count(JamSeenBy2D), 0u);  // stripped
    EXPECT_EQ(all[i].h.MsgNum, i + 1);
    EXPECT_EQ(all[i].h.MsgIdCrc, JamTextCrc("2:200/1 12345678"));
    ++msgids[f[JamMsgId]];
    const std::string footer = "--- tear\r * Origin: Somewhere (2:200/1)\r";
    // Stops the test before the subtraction below could wrap around on a text shorter than the
    // footer.
    ASSERT_GE(all[i].text.size(), footer.size());
    EXPECT_EQ(all[i].text.substr(all[i].text.size() - footer.size()), footer);
    // Every part repeats the footer. With it cut off, the joined parts must equal the original
    // body, which shows that no line was lost, doubled or cut at a part boundary.
    whole += all[i].text.substr(0, all[i].text.size() - footer.size());
  }
  EXPECT_EQ(msgids.size(), 3u);  // every part its own MSGID
  std::string expected;
  for (const std::string& l : body) expected += l + "\r";
  EXPECT_EQ(whole, expected);
}

TEST_F(JamImportTest, KludgesLargerThanTheLimitStillMakeProgress) {
  // A limit this small is less than the kludges alone take up, so the minimum of 1024 body bytes
  // per part applies. The body needs 2 * 201 = 402 bytes and fits into one message.
  SysCfg.MessageSizeJam = 100;
  MakeEchomail({std::string(200, 'x'), std::string(200, 'y')});
  JamImport("TEST.ECHO", dir_.path() + "echo", "", false);
  auto all = ReadAll(dir_.path() + "echo");
  ASSERT_EQ(all.size(), 1u);  // 1024 bytes hold both lines
  EXPECT_EQ(all[0].text.substr(0, 402), std::string(200, 'x') + "\r" + std::string(200, 'y') + "\r");
}

TEST_F(JamImportTest, FileAttachKeepsItsSubjectWithoutPrefix) {
  MakeEchomail({"x"});
  // 0x0010 is the file attach bit. With it the subject is a file path, which must be stored
  // unchanged as the subject and again as the enclosed file.
  Msg.Attr_F |= 0x0010;
  Msg.Subj_F = "/tmp/file.zip";
  JamImport("TEST.ECHO", dir_.path() + "echo", "", false);
  auto all = ReadAll(dir_.path() + "echo");
  ASSERT_EQ(all.size(), 1u);
  std::map<uint16_t, std::string> f;
  for (const JamSubfield& s : all[0].sf) f[s.Id] = s.Data;
  EXPECT_EQ(f[JamEnclosedFile], "/tmp/file.zip");
  EXPECT_EQ(f[JamSubject], "/tmp/file.zip");
  EXPECT_TRUE(all[0].h.Attr & kJamFileAttach);
}

}  // namespace
}  // namespace crv

#include "ftn/kludges.h"

namespace crv {
namespace {

// Returning false lets MFE go on to the next line, so the whole list is collected.
std::vector<std::string> Lines(LineList* list) {
  std::vector<std::string> out;
  MFE(list, [&out](std::string& l) { out.push_back(l); return false; });
  return out;
}

TEST_F(JamImportTest, StoredMessageReadsBackIntoTheCurrentMessage) {
  SysCfg.MessageSizeJam = 0;
  MakeEchomail({"Hello", "World"});
  // MakeEchomail sets no destination; one is given here so that its way through the base is
  // checked too.
  Msg.ToAddr_F = FtnAddress{2, 200, 2, 0, ""};
  JamImport("TEST.ECHO", dir_.path() + "echo", "", false);
  // Empties the current message, so the values compared below can only come from the base.
  MsgsNew();
  ResetKludgeParseState();
  JamCloseBase();
  ASSERT_TRUE(JamOpenBase(false, "TEST.ECHO", dir_.path() + "echo"));
  ASSERT_TRUE(JamFirstIndexEntry());
  ASSERT_TRUE(JamReadMsgHeader());
  std::vector<JamSubfield> sf;
  ASSERT_TRUE(JamReadSubfields(sf));
  std::string held, text;
  // The order follows the message layout: header subfields, text lines, then SEEN-BY and PATH, and
  // last the finishing call for the held line. The same held string must go through all of these
  // calls.
  JamApplySubfields(sf, held, false);
  ASSERT_TRUE(JamReadText(text));
  for (size_t at = 0; at < text.size();) {
    size_t cr = text.find('\r', at);
    // The \r is passed along with the line. For "Hello\rWorld\r" the first cr is 5, so six
    // characters are passed and at moves to 6. The loop relies on the text ending in \r, as the
    // import writes it.
    ProcessFtnKludgeLine(text.substr(at, cr + 1 - at), held);
    at = cr + 1;
  }
  JamApplySubfields(sf, held, true);
  FinishFtnKludgeParsing(held);
  // Attributes are not subfields; they come from the message header and are converted separately.
  Msg.Attr_F = FtnAttrFromJam(JamCurrentHeader().Attr);
  Msg.Flags_F = FlagsBitsFromJam(JamCurrentHeader().Attr);
  EXPECT_EQ(Msg.FromUser_F, "Poster");
  EXPECT_EQ(Msg.ToUser_F, "All");
  EXPECT_EQ(Msg.Subj_F, "Echo subject");
  EXPECT_EQ(FtnAddressToText(Msg.FromAddr_F), "2:200/1");
  EXPECT_EQ(FtnAddressToText(Msg.ToAddr_F), "2:200/2");
  EXPECT_EQ(Msg.Attr_F, 0x0100);
  EXPECT_EQ(Msg.Flags_F, 0u);
  std::vector<std::string> header = Lines(Msg.HeaderTop_F);
  for (const char* k : {"\x01MSGID: 2:200/1 12345678\r", "\x01REPLY: 2:200/9 87654321\r", "\x01PID: Test 1\r"})
    EXPECT_NE(std::find(header.begin(), header.end(), k), header.end()) << k;
  std::vector<std::string> body;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p)
    for (const std::string& l : Lines(Msg.Body[p])) body.push_back(l);
  // The text held tear and origin lines too; the processor must have sorted them into the footer,
  // leaving just these two lines as body.
  EXPECT_EQ(body, (std::vector<std::string>{"Hello\r", "World\r"}));
  std::vector<std::string> footer = Lines(Msg.FooterTop_F);
  EXPECT_NE(std::find(footer.begin(), footer.end(), " * Origin: Somewhere (2:200/1)\r"), footer.end());
  EXPECT_NE(std::find(footer.begin(), footer.end(), "SEEN-BY: 200/1 2 3\r"), footer.end());
  EXPECT_NE(std::find(footer.begin(), footer.end(), "\x01PATH: 200/1\r"), footer.end());
  MsgsNew();
}

TEST_F(JamImportTest, JamAttributesGiveFlagsBits) {
  // kJamSent has no counterpart among the Flags_F bits and drops out.
  EXPECT_EQ(FlagsBitsFromJam(kJamPrivate | kJamKillFile | kJamSent),
            FlagBit(flgPVT) | FlagBit(flgKFS));
  EXPECT_EQ(FlagsKeywordsOf(FlagBit(flgHLD) | FlagBit(flgLOK)), "HLD LOK");
}

}  // namespace
}  // namespace crv

#include "foundation/records.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

class JamScanTest : public testutil::TossFixture {
 protected:
  void SetUp() override {
    // Must run first, since the base path below is built from inst_.
    TossFixture::SetUp();
    Jam_Init();
    area.AreaName_F = "TEST.AREA";
    area.AreaType = AreaEcho;
    area.MsgBaseType = BaseJam;
    area.MsgBasePath = inst_->dir() + "jamscan";
    area.OriginAka = 1;
  }
  void TearDown() override {
    JamCloseBase();
    TossFixture::TearDown();
  }
  // Stores one message in the area's base and closes it, so that JamScan opens the base itself.
  // All messages get the same MSGID; tests tell them apart by subject and by their order in the
  // base.
  void Put(const std::string& subject, uint16_t attr, uint16_t ready = ReadyF_Echomail,
           FtnAddress to = FtnAddress{}) {
    MsgsNew();
    Msg.Ready_F = static_cast<uint8_t>(ready);
    Msg.FromUser_F = "Local Writer";
    Msg.ToUser_F = ready == ReadyF_Echomail ? "All" : "Far Away";
    Msg.Subj_F = subject;
    Msg.Date_F = "01 Jan 26  12:00:00";
    Msg.FromAddr_F = FtnAddress{2, 100, 1, 0, ""};
    Msg.ToAddr_F = to;
    Msg.Attr_F = attr;
    MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:100/1 0000abcd");
    MsgsAddLine(LineBody, "Text of " + subject);
    JamImport(area.AreaName_F, area.MsgBasePath, "", false);
    JamCloseBase();
  }
  // Attributes of the stored messages in index order. Deleted messages are still listed, so
  // positions match the order of the Put calls.
  std::vector<uint32_t> Attrs() {
    std::vector<uint32_t> out;
    JamCloseBase();
    if (!JamOpenBase(false, "X", area.MsgBasePath)) return out;
    for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry())
      if (JamReadMsgHeader()) out.push_back(JamCurrentHeader().Attr);
    JamCloseBase();
    return out;
  }
  // Not the inherited area_, which is passed to JamScan as the record number. A test needing
  // another area type sets it before its first Put.
  AreaRecord area;
};

TEST_F(JamScanTest, LocalUnsentMessagesAreHandedOverAndMarked) {
  // Only the first message qualifies: the second lacks the local bit 0x0100, and the third already
  // has the sent bit 0x0008.
  Put("local", 0x0100);
  Put("tossed", 0);
  Put("sent", 0x0100 | 0x0008);
  testutil::RecordedDeliveries().clear();
  JamScan(area_, area, false, false);
  auto& got = testutil::RecordedDeliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].action, "echomail");
  EXPECT_EQ(got[0].area, "TEST.AREA");
  EXPECT_EQ(got[0].subject, "local");
  EXPECT_EQ(got[0].date, "01 Jan 26  12:00:00");
  EXPECT_NE(got[0].body.find("Text of local\r"), std::string::npos);
  EXPECT_NE(got[0].kludges.find("\x01MSGID: 2:100/1 0000abcd"), std::string::npos);
  std::vector<uint32_t> attrs = Attrs();
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_TRUE(attrs[0] & kJamSent);
  EXPECT_FALSE(attrs[1] & kJamSent);
  got.clear();
  // The first scan set kJamSent on the message, so a second one must find nothing to deliver.
  JamScan(area_, area, false, false);
  EXPECT_TRUE(got.empty());
}

TEST_F(JamScanTest, KillSentNetmailIsDeletedAndUncounted) {
  area.AreaType = AreaNetmail;
  // 0x0080 is the kill/sent bit. Both messages are delivered, but this one ends up deleted, while
  // the other is only marked sent.
  Put("kill", 0x0100 | 0x0080, ReadyF_Netmail, FtnAddress{2, 200, 300, 0, ""});
  Put("keep", 0x0100, ReadyF_Netmail, FtnAddress{2, 200, 300, 0, ""});
  testutil::RecordedDeliveries().clear();
  JamScan(area_, area, true, false);
  ASSERT_EQ(testutil::RecordedDeliveries().size(), 2u);
  EXPECT_EQ(testutil::RecordedDeliveries()[0].action, "netmail");
  std::vector<uint32_t> attrs = Attrs();
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_TRUE(attrs[0] & kJamDeleted);
  EXPECT_TRUE(attrs[1] & kJamSent);
  // Attrs closed the base, so it is opened again for its header. The active count falls from 2 to
  // 1 although both index entries remain.
  ASSERT_TRUE(JamOpenBase(false, "X", area.MsgBasePath));
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, 1u);
}

TEST_F(JamScanTest, EmailAreaExportsOnlyMessagesToAnAddress) {
  area.AreaType = AreaEmail;
  SysCfg.GatewayUser = "UUCP";
  // Unlike Put, this varies the recipient name, which decides the export here: both messages have
  // the same destination address.
  auto put = [&](const std::string& to, const std::string& subject) {
    MsgsNew();
    Msg.Ready_F = ReadyF_Netmail;
    Msg.FromUser_F = "Local Writer";
    Msg.ToUser_F = to;
    Msg.Subj_F = subject;
    Msg.Date_F = "01 Jan 26  12:00:00";
    Msg.FromAddr_F = FtnAddress{2, 100, 1, 0, ""};
    Msg.ToAddr_F = FtnAddress{2, 100, 1, 0, ""};
    Msg.Attr_F = 0x0100;
    MsgsAddLine(LineBody, "Body of " + subject);
    JamImport(area.AreaName_F, area.MsgBasePath, "", false);
    JamCloseBase();
  };
  put("joe@example.com", "to an address");
  put("Joe", "to a plain name");
  testutil::RecordedDeliveries().clear();
  JamScan(area_, area, false, false);
  auto& got = testutil::RecordedDeliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "to an address");
  // The mail goes to the configured gateway user, and the real recipient moves into a To: line at
  // the top of the body. That line is 4 + 15 + 1 = 20 characters long, including its \r.
  EXPECT_EQ(got[0].toUser, "UUCP");
  EXPECT_EQ(got[0].body.substr(0, 20), "To: joe@example.com\r") << got[0].body;
  std::vector<uint32_t> attrs = Attrs();
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_FALSE(attrs[1] & (kJamSent | kJamOrphan | kJamRead));  // left unmarked for a later scan
}

}  // namespace
}  // namespace crv
