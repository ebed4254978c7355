/*
 * Feeds hand-written lines through the kludge processor and compares the header, body and footer
 * lists, the fields of Msg and the log with fixed expectations. Msg, SysCfg, the parse state and
 * the TOSSBAD switch are globals, so the fixtures put them into a known state before and after a
 * test. Tests that need nothing set between the new message and its first line use a Parse helper;
 * the others make the calls themselves in the same order: MsgsNew, reset, lines, finish. Tables
 * hold the cases that differ just in input and result.
 */
#include "ftn/kludges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "ftn/origin.h"
#include "platform/clock.h"
#include "tests/installation.h"
#include "tests/msgstore_fixture.h"

namespace crv {
namespace {

using testutil::BodyText;
using testutil::ListText;

// Our own Via line goes at the end of every netmail footer; the tables compare the rest.
std::string WithoutOwnVia(const std::string& footer) {
  std::string out;
  size_t pos = 0;
  while (pos < footer.size()) {
    size_t end = footer.find('\r', pos);
    // The end is moved behind the CR, so the kept lines are joined again exactly as they were.
    end = end == std::string::npos ? footer.size() : end + 1;
    std::string line = footer.substr(pos, end - pos);
    // Both conditions are needed: Via lines of other systems have to stay, because the tables
    // check that they are kept.
    if (!(line.rfind("\x01Via ", 0) == 0 && line.find("CrvLink/2") != std::string::npos)) out += line;
    pos = end;
  }
  return out;
}

class KludgeTest : public testutil::MsgStoreTest {
 protected:
  void SetUp() override {
    MsgStoreTest::SetUp();
    // The other addresses are cleared so that 2:5000/10 is the one our Via line can show.
    SysCfg.Aka = {};
    SysCfg.PointNet = {};
    TextToFtnAddress("2:5000/10", SysCfg.Aka[0]);
    SysCfg.ReplaceTear = 0;
    SysCfg.EmptyTearLine = 0;
    SetKludgeTossBadMode(false);
    SetTearLine();
  }
  void TearDown() override {
    // Tests that fix the clock do not release it themselves; doing it here covers a failed test as
    // well.
    platform::SetLocalSecondsOverride(-1);
    SetKludgeTossBadMode(false);
    SysCfg.ReplaceTear = 0;
    MsgStoreTest::TearDown();
  }

  // One message through the processor as a reader feeds it.
  void Parse(const std::vector<std::string>& lines, uint8_t ready) {
    MsgsNew();
    // Set after MsgsNew, which starts a fresh message, and before the first line, whose routing
    // depends on it.
    Msg.Ready_F = ready;
    ResetKludgeParseState();
    std::string held;
    for (const std::string& l : lines) kinds_.push_back(ProcessFtnKludgeLine(l, held));
    FinishFtnKludgeParsing(held);
    // Checked for each message parsed: a tear line left over here would leak into the next one.
    EXPECT_TRUE(held.empty());
  }

  // Grows with each call of Parse, so an index counts from the first message of the test unless
  // the list is cleared.
  std::vector<uint8_t> kinds_;
};

// ---- Classification ----------------------------------------------------------------------------

TEST(KludgeClassify, EveryKindByItsBeginning) {
  // A new row whose kludge starts with a letter from A to F needs the ^A in a literal of its own,
  // as in the FMPT and CHRS rows, because the hex escape would take in that letter.
  struct Case {
    const char* line;
    uint8_t code;
  } cases[] = {
      {"", kltText},
      {"Hello world\r", kltText},
      {"AREA:FIDO.TEST\r", kltArea},
      {"area:fido.test\r", kltText},  // without ^A only the exact spelling counts
      {"SEEN-BY: 5000/10\r", kltSeenBy},
      {" * Origin: Somewhere (2:5000/10)\r", kltOrigin},
      {"* Origin: no leading blank\r", kltText},
      {"--- Editor 1.0\r", kltTear},
      {"----------\r", kltTear},  // the tear test comes later, in the processor
      {"\x01PATH: 5000/10\r", kltPath},
      {"\x01MSGID: 2:5000/10 12345678\r", kltMsgId},
      {"\x01msgid: 2:5000/10 12345678\r", kltMsgId},
      {"\x01INTL 2:5000/1 1:1/1\r", kltIntl},
      {"\x01TOPT 3\r", kltTopt},
      {"\x01" "FMPT 4\r", kltFmpt},
      {"\x01Via 2:5000/10 @20260101.000000\r", kltVia},
      {"\x01" "FLAGS DIR IMM\r", kltFlags},
      {"\x01PID: Editor 1\r", kltPid},
      {"\x01TID: Tosser 2\r", kltTid},
      {"\x01REPLY: 2:5000/1 abcdef01\r", kltReply},
      {"\x01" "CRVBAD_AREA: FIDO.TEST\r", kltCrvBadArea},
      {"\x01" "CRVBAD_REASON: unknown\r", kltCrvBadReason},
      {"\x01REPLYADDR user@example.com\r", kltReplyAddr},
      {"\x01REPLYTO 2:5000/10 Gate\r", kltReplyTo},
      {"\x01" "CHRS: LATIN-1 2\r", kltChrs},
      {"\x01" "CHARSET: CP437\r", kltCharset},
      {"\x01" "CHARS: IBMPC 2\r", kltChars},
      {"\x01GPTH: 2:5000/10\r", kltGpth},
      {"\x01SPLIT: 26 Dec 26 00:10:26 @5000/10\r", kltOther},
      {"\x01" "AREA:FIDO.TEST\r", kltOther},
      {"\x01", kltOther},
  };
  // The line is printed on failure, since the loop itself does not tell which row was wrong.
  for (const Case& c : cases) EXPECT_EQ(ClassifyKludgeLine(c.line), c.code) << c.line;
}

// ---- Where each line goes ------------------------------------------------------------------------

struct RouteCase {
  const char* name;
  // Goes into Msg.Ready_F and decides whether SEEN-BY can be a footer line, whether Via lines are
  // kept and whether a tear line may be replaced.
  uint8_t ready;
  bool replaceTear;
  std::vector<std::string> lines;
  // The whole text of each block with its CRs, so a wrong order or a missing CR shows up too.
  std::string header, body, footer;  // footer without our own Via line
};

TEST_F(KludgeTest, LinesGoToHeaderBodyAndFooter) {
  // Written out rather than taken from TearLine(), so a changed version text has to be changed
  // here as well.
  const std::string ourTear = "--- Carvelink/2+ v2.92.6 (32bit)\r";
  // In the first row MSGID is stored in the header and PID follows it there. "--- Ed" is held
  // until the origin line sends it to the footer, and from then on SEEN-BY and PATH count as
  // footer lines. AREA is dropped throughout.
  const RouteCase cases[] = {
      {"echomail in full", ReadyF_Echomail, false,
       {"AREA:TEST\r", "\x01MSGID: 2:5000/10 1234abcd\r", "\x01PID: Ed 1\r", "Hello\r", "--- Ed\r",
        " * Origin: Home (2:5000/10.1)\r", "SEEN-BY: 5000/10 20\r", "\x01PATH: 5000/10\r"},
       "\x01MSGID: 2:5000/10 1234abcd\r\x01PID: Ed 1\r", "Hello\r",
       "--- Ed\r * Origin: Home (2:5000/10.1)\rSEEN-BY: 5000/10 20\r\x01PATH: 5000/10\r"},
      {"netmail SEEN-BY after the origin is text", ReadyF_Netmail, false,
       {"Hi\r", "--- x\r", " * Origin: o (1:2/3)\r", "SEEN-BY: 1/2\r", "\x01Via 1:2/3 @2020\r"},
       "", "Hi\rSEEN-BY: 1/2\r", "--- x\r * Origin: o (1:2/3)\r\x01Via 1:2/3 @2020\r"},
      {"echomail SEEN-BY before the origin is text", ReadyF_Echomail, false,
       {"Text\r", "SEEN-BY: 1/2\r", " * Origin: o (2:5000/10)\r", "SEEN-BY: 5000/10\r"},
       "", "Text\rSEEN-BY: 1/2\r", " * Origin: o (2:5000/10)\rSEEN-BY: 5000/10\r"},
      {"three dashes before text", ReadyF_Echomail, false,
       {"---\r", "ordinary\r"}, "", "---\rordinary\r", ""},
      {"ten dashes are text", ReadyF_Echomail, false,
       {"----------\r", " * Origin: x (2:5000/10)\r"}, "", "----------\r", " * Origin: x (2:5000/10)\r"},
      {"last line a tear line", ReadyF_Echomail, false,
       {"Body\r", "--- End\r"}, "", "Body\r", "--- End\r"},
      {"last tear line without its CR", ReadyF_Echomail, false,
       {"Body\r", "--- End"}, "", "Body\r", "--- End\r"},
      {"two tear lines: the second is the real one", ReadyF_Echomail, false,
       {"---\r", "--- Ed\r", " * Origin: o (2:5000/10)\r"}, "", "---\r", "--- Ed\r * Origin: o (2:5000/10)\r"},
      {"replace tear in local echomail", ReadyF_ScannedEcho, true,
       {"x\r", "--- Old\r", " * Origin: o (2:5000/10)\r"}, "", "x\r", ourTear + " * Origin: o (2:5000/10)\r"},
      {"replace tear in local netmail at the end", ReadyF_ScannedNet, true,
       {"x\r", "--- Old\r"}, "", "x\r", ourTear},
      {"replace tear leaves received echomail alone", ReadyF_Echomail, true,
       {"x\r", "--- Old\r", " * Origin: o (2:5000/10)\r"}, "", "x\r", "--- Old\r * Origin: o (2:5000/10)\r"},
      {"kludges stay in the block they stand in", ReadyF_Echomail, false,
       {"\x01XYZ: a\r", "Body\r", " * Origin: o (2:5000/10)\r", "\x01TID: t\r", "\x01" "ABC: b\r"},
       "\x01XYZ: a\r", "Body\r", " * Origin: o (2:5000/10)\r\x01TID: t\r\x01" "ABC: b\r"},
      {"Via lines of echomail are dropped", ReadyF_Echomail, false,
       {"Body\r", "\x01Via 1:1/1 @2020\r"}, "", "Body\r", ""},
      {"address kludges and CRVBAD_REASON are dropped", ReadyF_None, false,
       {"\x01INTL 2:5000/1 2:5000/10\r", "\x01" "FMPT 1\r", "\x01TOPT 2\r", "\x01" "CRVBAD_REASON: x\r", "Body\r"},
       "", "Body\r", ""},
      {"header lines get their missing CR", ReadyF_None, false,
       {"Body\r", "\x01" "ABC"}, "\x01" "ABC\r", "Body\r", ""},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each row, also to 0, so that one row cannot influence the next.
    SysCfg.ReplaceTear = c.replaceTear ? 1 : 0;
    Parse(c.lines, c.ready);
    EXPECT_EQ(ListText(Msg.HeaderTop_F), c.header);
    EXPECT_EQ(BodyText(), c.body);
    // Rows with ReadyF_None or a netmail value get our Via line at the finish; for echomail rows
    // the filter finds nothing to remove.
    EXPECT_EQ(WithoutOwnVia(ListText(Msg.FooterTop_F)), c.footer);
  }
}

TEST_F(KludgeTest, TearLineIsHeldUntilTheNextLineDecides) {
  // Done step by step instead of through Parse, which would finish the message and clear the codes
  // checked in between.
  MsgsNew();
  Msg.Ready_F = ReadyF_Echomail;
  ResetKludgeParseState();
  std::string held;
  EXPECT_EQ(ProcessFtnKludgeLine("Body\r", held), LineBody);
  // The result is LineDiscard although the line is stored later: at this moment nobody knows where
  // it belongs.
  EXPECT_EQ(ProcessFtnKludgeLine("--- Ed\r", held), LineDiscard);
  EXPECT_EQ(KludgeLastLineCode(), kltTear);
  EXPECT_EQ(ListText(Msg.FooterTop_F), "");
  EXPECT_FALSE(KludgeTearSeen());
  // The origin line is reported as the footer line; the released tear line has no result of its
  // own and shows up just in the state.
  EXPECT_EQ(ProcessFtnKludgeLine(" * Origin: o (2:5000/10)\r", held), LineFtnFooter);
  EXPECT_TRUE(KludgeTearSeen());
  EXPECT_TRUE(KludgeOriginSeen());
  FinishFtnKludgeParsing(held);
  // The finish clears the last code and kind, so a tosser asking afterwards does not see a line of
  // the old message.
  EXPECT_EQ(KludgeLastLineCode(), 0);
  EXPECT_EQ(KludgeLastKeptKind(), 0);
}

TEST_F(KludgeTest, NetmailGetsOurViaLineAndEchomailNone) {
  // The Via line carries the time to the second, so the clock has to stand still for an exact
  // comparison.
  platform::SetLocalSecondsOverride(DateTime2Secs({2026, 12, 28, 13, 14, 15}));
  // ReadyF_None is treated like netmail twice here: the received Via line is kept, and ours is
  // added behind it.
  Parse({"Hi\r", "\x01Via 1:1/1 @2020\r"}, ReadyF_None);
  EXPECT_EQ(ListText(Msg.FooterTop_F),
            "\x01Via 1:1/1 @2020\r\x01Via 2:5000/10 @20261228.131415 CrvLink/2 2.92.6 (32bit)\r");
  Parse({"Hi\r"}, ReadyF_Echomail);
  EXPECT_EQ(ListText(Msg.FooterTop_F), "");
}

TEST_F(KludgeTest, AreaLineThatIsNotFirstIsLoggedAndDropped) {
  // AREA comes directly after MSGID, so the last code is kltMsgId and not the start value; that is
  // what triggers the log entry.
  Parse({"\x01MSGID: 1:1/1 1\r", "AREA:LATE\r", "Body\r"}, ReadyF_None);
  EXPECT_EQ(kinds_[1], LineDiscard);
  EXPECT_NE(LogText().find("AREA kludge is not first kludge!"), std::string::npos);
  kinds_.clear();
  Parse({"AREA:FIRST\r", "Body\r"}, ReadyF_None);
  // Equal first and last positions mean that the text occurs once. That entry came from the first
  // message, so the second added none.
  EXPECT_EQ(LogText().find("AREA kludge is not first kludge!"), LogText().rfind("AREA kludge is not first kludge!"));
}

// ---- Values taken into the message -----------------------------------------------------------------

TEST_F(KludgeTest, KludgeValuesGoIntoTheMessage) {
  // The additional blanks are part of the test: three of the four after MSGID: are left for
  // trimming, and REPLYADDR has them on both sides.
  Parse({"\x01MSGID:    2:5000/10 1234abcd\r", "\x01REPLY: 2:5000/1 87654321\r",
         "\x01REPLYADDR  user@example.com  \r", "\x01REPLYTO 2:5000/99 Gate\r",
         "\x01" "CHRS: LATIN-1 2\r", "Body\r"},
        ReadyF_None);
  EXPECT_EQ(Msg.MsgId_F, "2:5000/10 1234abcd");
  EXPECT_EQ(Msg.ReplyId_F, "2:5000/1 87654321");
  EXPECT_EQ(Msg.ReplyAddr_F, "user@example.com");
  EXPECT_EQ(FtnAddressToText(Msg.ReplyToAddr_F), "2:5000/99");
  EXPECT_EQ(Msg.ReplyToName_F, "Gate");
  EXPECT_EQ(Msg.Charset_F, "LATIN-1");

  // A bare MSGID has 7 characters, one fewer than the value position, and gives an empty id. Of
  // two charset lines the later one stays.
  Parse({"\x01MSGID:\r", "\x01" "CHARSET:   CP866\r", "\x01" "CHARS:IBMPC 2\r"}, ReadyF_None);
  EXPECT_EQ(Msg.MsgId_F, "");
  EXPECT_EQ(Msg.Charset_F, "IBMPC");
}

TEST_F(KludgeTest, ReplyToNameWithoutReplyAddrTakesGatedFromName) {
  Parse({"\x01REPLYTO 2:5000/10 UUCP\r"}, ReadyF_None);  // from-name set before parsing below
  EXPECT_EQ(Msg.ReplyAddr_F, "");

  // Parse would begin with MsgsNew and lose the from-name, so the calls are made here.
  MsgsNew();
  Msg.FromUser_F = "joe@example.com";
  ResetKludgeParseState();
  std::string held;
  ProcessFtnKludgeLine("\x01REPLYTO 2:5000/10 UUCP\r", held);
  FinishFtnKludgeParsing(held);
  EXPECT_EQ(Msg.ReplyAddr_F, "joe@example.com");
}

TEST_F(KludgeTest, IntlCompletesOnlyZonelessAddresses) {
  // The header addresses have to be in place before the INTL line, because that line completes
  // them on the spot.
  MsgsNew();
  TextToFtnAddress("5000/1", Msg.ToAddr_F);
  TextToFtnAddress("100/2", Msg.FromAddr_F);
  ResetKludgeParseState();
  std::string held;
  // The destination 5000/1 takes zone 2 and the origin 100/2 takes zone 1. The two lines that
  // follow then add the points 3 and 4.
  ProcessFtnKludgeLine("\x01INTL 2:5000/1 1:100/2\r", held);
  ProcessFtnKludgeLine("\x01TOPT 3\r", held);
  ProcessFtnKludgeLine("\x01" "FMPT 4\r", held);
  FinishFtnKludgeParsing(held);
  EXPECT_EQ(FtnAddressToText(Msg.ToAddr_F), "2:5000/1.3");
  EXPECT_EQ(FtnAddressToText(Msg.FromAddr_F), "1:100/2.4");

  // A header address that has its zone keeps it, and its zero node is not filled either.
  MsgsNew();
  TextToFtnAddress("3:5000/0", Msg.ToAddr_F);
  TextToFtnAddress("1:0/0", Msg.FromAddr_F);
  ResetKludgeParseState();
  // The held line can be used again without clearing, as the finish before it left it empty.
  ProcessFtnKludgeLine("\x01INTL 2:5000/1 1:100/2\r", held);
  FinishFtnKludgeParsing(held);
  EXPECT_EQ(FtnAddressToText(Msg.ToAddr_F), "3:5000/0");
  // The zone equals that of the INTL origin, yet net 100 and node 2 are not taken over.
  EXPECT_EQ(FtnAddressToText(Msg.FromAddr_F), "1:0");
}

TEST_F(KludgeTest, OriginAddressOfEchomail) {
  // The brackets around B come first, so this fails if the address is searched for from the left.
  Parse({"Body\r", " * Origin: A (B) side (2:5000/10.1@fidonet)\r"}, ReadyF_Echomail);
  EXPECT_EQ(FtnAddressToText(Msg.FromAddr_F), "2:5000/10.1@fidonet");

  // Netmail and local messages keep their header address.
  Parse({" * Origin: x (2:5000/10.1)\r"}, ReadyF_Netmail);
  // The origin line was still recognised, but the address inside it is used for received echomail
  // and nothing else.
  EXPECT_TRUE(IsEmptyFtnAddress(Msg.FromAddr_F));

  Parse({"Body\r", " * Origin: no address here\r"}, ReadyF_Echomail);
  std::string log = LogText();
  EXPECT_NE(log.find("Cannot parse AKA from follow (invalid) Origin line:"), std::string::npos);
  EXPECT_NE(log.find(" * Origin: no address here"), std::string::npos);
  // An origin line without an address still opens the footer, so SEEN-BY lines after it are not
  // taken for text.
  EXPECT_TRUE(KludgeOriginSeen());
}

TEST_F(KludgeTest, AddressesTooLongForTheirFieldAreLogged) {
  // "2:5000/10@" and 40 characters make 50, over the limit of 48 for the whole text as well as 25
  // for the domain.
  const std::string domain(40, 'd');
  Parse({"Body\r", " * Origin: o (2:5000/10@" + domain + ")\r"}, ReadyF_Echomail);
  EXPECT_EQ(Msg.FromAddr_F.domain, domain.substr(0, 25));
  const std::string name(60, 'n');
  Parse({"\x01REPLYTO 2:5000/10 " + name + "\r"}, ReadyF_None);
  EXPECT_EQ(Msg.ReplyToName_F, name.substr(0, 50));
  // Lines longer than a short string can arrive whole from a JAM subfield.
  const std::string replyAddr = std::string(300, 'r') + "@example.com";
  Parse({"\x01REPLYADDR " + replyAddr + "\r"}, ReadyF_None);
  EXPECT_EQ(Msg.ReplyAddr_F, replyAddr.substr(0, 255));
  MsgsNew();
  TextToFtnAddress("5000/1", Msg.ToAddr_F);
  ResetKludgeParseState();
  std::string held;
  ProcessFtnKludgeLine("\x01INTL 2:5000/1@" + domain + " 1:100/2\r", held);
  FinishFtnKludgeParsing(held);
  // Cutting the domain does not spoil the rest of the address: the zone is still taken over.
  EXPECT_EQ(Msg.ToAddr_F.zone, 2);

  // The log collects the entries of all messages above, so it is read once at the end.
  std::string log = LogText();
  EXPECT_NE(log.find("Origin address too long"), std::string::npos);
  EXPECT_NE(log.find("REPLYTO name too long"), std::string::npos);
  // The full 60 characters have to be in the log, because the message keeps just 50 of them.
  EXPECT_NE(log.find(name), std::string::npos);
  EXPECT_NE(log.find("REPLYADDR address too long"), std::string::npos);
  EXPECT_NE(log.find("INTL address too long"), std::string::npos);
  EXPECT_EQ(log.find("INTL address too long"), log.rfind("INTL address too long"));  // only the long one
}

// ---- FLAGS ---------------------------------------------------------------------------------------------

TEST_F(KludgeTest, FlagsKeywordsSetTheirBits) {
  // The rows cover an unknown word, lower case, several blanks in a row, a word that merely begins
  // with a keyword, and a line without keywords.
  struct Case {
    const char* line;
    uint32_t bits;
  } cases[] = {
      {"\x01" "FLAGS DIR IMM XYZ\r", FlagBit(flgDIR) | FlagBit(flgIMM)},
      {"\x01" "FLAGS dir\r", 0},
      {"\x01" "FLAGS   K/S    A/S LET\r", FlagBit(flgKS) | FlagBit(flgAS) | FlagBit(flgLET)},
      {"\x01" "FLAGS PVTPVTPVTPVT HLD\r", FlagBit(flgHLD)},
      {"\x01" "FLAGS\r", 0},
  };
  for (const Case& c : cases) {
    // ParseFlagsKludge adds bits to those already set, so without a new message the bits of
    // earlier rows would show up here.
    MsgsNew();
    ParseFlagsKludge(c.line);
    EXPECT_EQ(Msg.Flags_F, c.bits) << c.line;
  }
  // Through the processor the line does two things: its bits are set, and it stays in the header
  // as it came.
  Parse({"\x01" "FLAGS CRA HUB\r"}, ReadyF_None);
  EXPECT_EQ(Msg.Flags_F, FlagBit(flgCRA) | FlagBit(flgHUB));
  EXPECT_EQ(ListText(Msg.HeaderTop_F), "\x01" "FLAGS CRA HUB\r");
}

TEST_F(KludgeTest, WriteFlagsKludgeListsKeywordsInBitOrder) {
  MsgsNew();
  // Without a set bit not even the bare keyword FLAGS is written.
  WriteFlagsKludge();
  EXPECT_EQ(ListText(Msg.HeaderTop_F), "");
  SetFtnFlagsBits(FlagBit(flgCRA));
  // PVT is set second but expected first, since the writer goes by bit number and not by the order
  // of the calls.
  SetFtnFlagsBits(FlagBit(flgPVT));
  WriteFlagsKludge();
  EXPECT_EQ(ListText(Msg.HeaderTop_F), "\x01" "FLAGS PVT CRA\r");

  // Every keyword written is read back as its own bit.
  MsgsNew();
  // 23 ones, one for each keyword of the table.
  Msg.Flags_F = (uint32_t{1} << kFlagsKeywordCount) - 1;
  WriteFlagsKludge();
  std::string line = ListText(Msg.HeaderTop_F);
  MsgsNew();
  // The line read back still ends in its CR, which the parser has to remove before it can
  // recognise the last keyword. Two equal keywords in the table would fail here, because the first
  // match wins.
  ParseFlagsKludge(line);
  EXPECT_EQ(Msg.Flags_F, (uint32_t{1} << kFlagsKeywordCount) - 1);
}

// ---- SPLIT -----------------------------------------------------------------------------------------------

TEST_F(KludgeTest, SplitKludgeKeepsTheDateOfPartOne) {
  platform::SetLocalSecondsOverride(DateTime2Secs({2026, 3, 5, 7, 8, 9}));
  MsgsNew();
  TextToFtnAddress("2:5000/10", Msg.FromAddr_F);
  std::string first = MakeSplitKludge(1, 3);
  // ^A"SPLIT: ", the date and " @5000/10" make 8 + 18 + 9 = 35 characters; four blanks fill the
  // field to 39.
  EXPECT_EQ(first, "\x01SPLIT: 05 Mar 26 07:08:09 @5000/10    "
                   " 0     01/03 +++++++++++");
  EXPECT_EQ(first.find(" 0 "), 39u);  // the first field is 39 characters long
  platform::SetLocalSecondsOverride(DateTime2Secs({2026, 3, 5, 7, 9, 9}));
  // The clock is one minute further, but part 2 has to repeat 07:08:09.
  EXPECT_EQ(MakeSplitKludge(2, 3), "\x01SPLIT: 05 Mar 26 07:08:09 @5000/10     0     02/03 +++++++++++");
  // A new part 1 starts a new message and takes the changed time. The 26 characters compared end
  // with the date.
  EXPECT_EQ(MakeSplitKludge(1, 2).substr(0, 26), "\x01SPLIT: 05 Mar 26 07:09:09");
  // Two digits are a minimum, not a limit: 120 is written in full and moves the plus signs one
  // place to the right.
  EXPECT_EQ(MakeSplitKludge(12, 120).substr(39), " 0     12/120 +++++++++++");
}

// ---- Our own BAD and DUPE markers -------------------------------------------------------------------

class KludgeBadAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here leaves SetUp and keeps the test body from running without an
    // installation.
    ASSERT_TRUE(inst_.ok());
    area_ = inst_.AddArea("FIDO.TEST");
    // Read after the area was added, so that the lookup by its FTN name can find it.
    ReadAreaBaseIndexTable();
    Msgs_Init();
    SetKludgeTossBadMode(false);
  }
  void TearDown() override {
    SetKludgeTossBadMode(false);
    MsgsReset(false);
  }
  void Parse(const std::vector<std::string>& lines) {
    // Ready_F stays as MsgsNew leaves it, so a change seen by the tests comes from the CRVBAD_AREA
    // line.
    MsgsNew();
    ResetKludgeParseState();
    std::string held;
    for (const std::string& l : lines) ProcessFtnKludgeLine(l, held);
    FinishFtnKludgeParsing(held);
  }
  testutil::Installation inst_{"kludgebad"};
  uint16_t area_ = NILRecordNr;
};

TEST_F(KludgeBadAreaTest, BadAreaKludgeGivesTheAreaBackOnlyDuringTossBad) {
  // Set once for both messages below: the reset of the parse state in Parse does not touch this
  // switch.
  SetKludgeTossBadMode(true);
  Parse({"\x01" "CRVBAD_AREA: fido.test\r", "\x01" "CRVBAD_REASON: not subscribed\r", "Body\r"});
  EXPECT_EQ(Msg.Ready_F, ReadyF_ScannedEcho);
  EXPECT_EQ(Msg.AreaRecNr_F, area_);
  // The tag was given in lower case; the expected spelling is that of the area record.
  EXPECT_EQ(Msg.Area_F, "FIDO.TEST");
  EXPECT_EQ(ListText(Msg.HeaderTop_F), "");

  // An unknown area is logged and leaves the message unassigned, without a trace of the area from
  // the message before.
  Parse({"\x01" "CRVBAD_AREA: NOT.THERE\r", "Body\r"});
  EXPECT_EQ(Msg.Ready_F, ReadyF_None);
  EXPECT_EQ(Msg.AreaRecNr_F, kMsgNoRecord);
  EXPECT_NE(inst_.LogText().find("Area NOT.THERE not defined yet"), std::string::npos);

  // From a packet or a normal SCAN the line changes nothing and is not kept.
  SetKludgeTossBadMode(false);
  Parse({"\x01" "CRVBAD_AREA: FIDO.TEST\r", "Body\r"});
  EXPECT_EQ(Msg.Ready_F, ReadyF_None);
  EXPECT_EQ(Msg.AreaRecNr_F, kMsgNoRecord);
  EXPECT_EQ(Msg.Area_F, "");
  EXPECT_EQ(ListText(Msg.HeaderTop_F), "");
}

TEST_F(KludgeBadAreaTest, DupeMarkerFromOutsideIsDropped) {
  // The dropped marker must not disturb the line after it: PID still goes to the header.
  Parse({"\x01" "CRVDUPE:FIDO.TEST\r", "\x01PID: x\r", "Body\r"});
  EXPECT_EQ(ListText(Msg.HeaderTop_F), "\x01PID: x\r");
  SetKludgeTossBadMode(true);
  Parse({"\x01" "CRVDUPE:FIDO.TEST\r", "Body\r"});
  // During TOSSBAD the marker is an ordinary unknown kludge. Nothing was stored before it, so it
  // goes to the header.
  EXPECT_EQ(ListText(Msg.HeaderTop_F), "\x01" "CRVDUPE:FIDO.TEST\r");
}

}  // namespace
}  // namespace crv
