// The translation directions on the message store: FTN messages become mail and news that
// python's parser reads without defects, mail and news turn into each other, netmail and
// echomail into each other; header lines at the top of a body move into the RFC header.
#include "internet/translate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "internet/addresses.h"
#include "internet/charsets.h"
#include "internet/rfcreceive.h"
#include "tests/installation.h"
#include "tests/rfcfeed.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using fixtures::RunPythonReader;
using fixtures::WriteWholeFile;

FtnAddress A(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) {
  FtnAddress a;
  a.zone = z;
  a.net = n;
  a.node = f;
  a.point = p;
  return a;
}

std::string LinesOf(LineList* list) { return fixtures::LfLines(list); }

using fixtures::RfcJobText;

// Keeps empty lines but drops a last piece without "\n", so test texts have to end in a line feed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
    out.push_back(text.substr(start, p - start));
  return out;
}

// Appends at the end of the chain, so recipients appear in the header in the order of the calls.
// The new node is handed over to Msg. Kind 1 is To, 2 is Cc, and 3 shows up in neither line.
void AddRfcDest(const std::string& address, uint8_t recipientKind) {
  DestRecord* d = new DestRecord;
  d->Kind = destRFC;
  d->RfcAddress = address;
  d->RecipientKind = recipientKind;
  DestRecord** tail = &Msg.FirstDest;
  while (*tail) tail = &(*tail)->Next;
  *tail = d;
}

// Gives every test a fresh installation, a gateway at 2:280/1 with the domain gate.example, and an
// empty message. Configuration, hooks and message are process-wide, so SetUp puts back the values
// a former test may have changed.
class Translation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    // The character set tables come from the source tree, so the path points there while they load
    // and moves to the test installation afterwards.
    SysCfg.SystemPath = std::string(CRV_SOURCE_DIR) + "/data/";
    CharSets_Init();
    ASSERT_TRUE(LoadCharsetsTdb());
    ResolveDefaultCharsets();
    SysCfg.SystemPath = inst_.dir();
    ASSERT_TRUE(Lang_Load(inst_.dir()));
    // GatewayAka counts from 1, so the value 1 below selects this entry with index 0.
    SysCfg.Aka[0] = A(2, 280, 1);
    SysCfg.GatewayAka = 1;
    SysCfg.SystemDomains[0] = "gate.example";
    SysCfg.Organization = "Gate Org";
    SysCfg.NameSeparator = '_';
    SysCfg.AllowHeaders = 1;
    SysCfg.SmallAddresses = 0;
    SysCfg.TransportLimitation = 1;
    // Empty tables remove hooks left by an earlier test, such as the tear line hook that TearDown
    // does not take out.
    SetAddressActions(AddressActions{});
    SetTranslateActions(TranslateActions{});
    Msgs_Init();
    MsgsNew();
  }
  void TearDown() override {
    MsgsReset(false);
    FreeCharsets();
    Lang_Free();
  }
  // Discards the current message and starts a new netmail without destinations or areas of its
  // own. Tests therefore call it first in each case and then add recipients, slots or attributes.
  // The echomail tests use it too and only change Ready_F afterwards.
  void Netmail(const std::string& body) {
    MsgsReset(false);
    MsgsNew();
    Msg.Ready_F = ReadyF_Netmail;
    Msg.FromUser_F = "Ada Bell";
    Msg.FromAddr_F = A(2, 280, 5, 3);
    Msg.ToUser_F = "Bo Ek";
    Msg.Subj_F = "Tea at five";
    Msg.Date_F = "26 Dec 26  10:11:12";
    Msg.MsgId_F = "2:280/5.3 1a2b3c4d";
    Msg.ReplyId_F = "2:280/1 00c0ffee";
    for (const std::string& l : Lines(body)) MsgsAddLine(LineBody, l);
  }
  // Python's reading of the message as a job writes it.
  std::string Judge() {
    // A failed write or run is reported as a test failure but does not stop the test; the text
    // returned may then be empty.
    std::string file = inst_.dir() + "job.eml", out;
    EXPECT_TRUE(WriteWholeFile(file, RfcJobText()));
    EXPECT_EQ(RunPythonReader("own_rfc_peer.py", {"read", file}, out), 0);
    return out;
  }
  testutil::Installation inst_{"translate"};
};

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST_F(Translation, NetmailToMailIsReadByPython) {
  // Organization replaces the configured "Gate Org"; From, Control and Content-Type are system
  // headers and vanish; X-Note loses one of its two spaces. "Bad Name" has a space in the name, so
  // it ends the header lines and stays in the body.
  Netmail("Organization: Ada's Tea Room\nFrom: forged@bank.example\nControl: cancel <x@y>\n"
          "Content-Type: text/html\nX-Note:  kept\nBad Name: no\n\nHello Bo,\nZ\x81rich at five.\n");
  AddRfcDest("bo@example.com", 1);
  AddRfcDest("cy@example.com", 1);
  AddRfcDest("di@example.com", 2);
  // Kind 3 matches neither the To nor the Cc selection, so this address must not show anywhere in
  // the mail.
  AddRfcDest("secret@example.com", 3);
  TranslateNetmailToMail();
  EXPECT_EQ(Msg.Ready_F, ReadyF_None);
  EXPECT_EQ(Msg.Ready_U, ReadyU_Mail);
  EXPECT_TRUE(Msg.FromEmail);
  // The space in the name becomes the configured separator "_", and 2:280/5.3 is spelled from
  // point to zone in front of the gateway's domain.
  EXPECT_EQ(Msg.FromUser_U, "From: Ada_Bell@p3.f5.n280.z2.gate.example (Ada Bell)");
  std::string seen = Judge();
  EXPECT_TRUE(Has(seen, "defects 0\n")) << seen;
  EXPECT_TRUE(Has(seen, "From-addresses\tAda_Bell@p3.f5.n280.z2.gate.example\n")) << seen;
  EXPECT_TRUE(Has(seen, "To-addresses\tbo@example.com,cy@example.com\n")) << seen;
  EXPECT_TRUE(Has(seen, "Cc-addresses\tdi@example.com\n")) << seen;
  EXPECT_FALSE(Has(seen, "secret@")) << seen;
  EXPECT_TRUE(Has(seen, "Subject\tTea at five\n")) << seen;
  // In the message IDs ":" is written as =3A, "/" as =2F and the space as "_".
  EXPECT_TRUE(Has(seen, "Message-ID\t<MSGID_2=3A280=2F5.3_1a2b3c4d@fidonet.org>\n")) << seen;
  EXPECT_TRUE(Has(seen, "In-Reply-To\t<MSGID_2=3A280=2F1_00c0ffee@fidonet.org>\n")) << seen;
  EXPECT_TRUE(Has(seen, "Organization\tAda's Tea Room\n")) << seen;
  EXPECT_TRUE(Has(seen, "X-Note\tkept\n")) << seen;
  EXPECT_FALSE(Has(seen, "bad date")) << seen;
  EXPECT_FALSE(Has(seen, "forged")) << seen;
  EXPECT_FALSE(Has(seen, "cancel")) << seen;
  EXPECT_FALSE(Has(seen, "text/html")) << seen;
  // The body starts at the first line that is no header; its text decodes to the FTN text.
  EXPECT_TRUE(Has(seen, "body\nBad Name: no\n\nHello Bo,\nZ\xC3\xBCrich at five.\n")) << seen;
}

TEST_F(Translation, RecipientLinesFoldAfter200Characters) {
  // Each address takes 20 characters with its comma. Nine behind "To: " make 184 and fit, a tenth
  // would make 204. A continuation holds nine as well, 1 + 9 * 20 = 181, so 25 addresses need
  // lines of 9, 9 and 7, and 12 copies need 9 and 3.
  struct Case {
    int to, cc;
    size_t toLines, ccLines;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 1, 1, 1}, {9, 0, 1, 0}, {10, 0, 2, 0}, {25, 12, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    Netmail("text\n");
    std::string want, wantCc;
    // 19 characters and a comma: ten of them pass 200
    for (int i = 0; i < c.to; ++i) {
      // Counting from 100 keeps all names equally long, which the expected line counts rely on.
      std::string a = "user" + std::to_string(100 + i) + "@example.org";
      AddRfcDest(a, 1);
      want += (want.empty() ? "" : ",") + a;
    }
    for (int i = 0; i < c.cc; ++i) {
      std::string a = "copy" + std::to_string(100 + i) + "@example.org";
      AddRfcDest(a, 2);
      wantCc += (wantCc.empty() ? "" : ",") + a;
    }
    TranslateNetmailToMail();
    size_t toLines = 0, ccLines = 0;
    // Remembers which field a line starting with a tab continues. Any other header sets it back to
    // 0, so its continuations are not counted.
    char last = 0;
    for (const std::string& l : Lines(LinesOf(Msg.HeaderTop_U))) {
      if (l.rfind("To: ", 0) == 0) last = 'T';
      else if (l.rfind("Cc: ", 0) == 0) last = 'C';
      else if (l.rfind("\t", 0) != 0) last = 0;
      if (last == 'T') ++toLines;
      if (last == 'C') ++ccLines;
      if (last != 0) {
        EXPECT_LE(l.size(), 200u) << l;
      }
    }
    EXPECT_EQ(toLines, c.toLines);
    EXPECT_EQ(ccLines, c.ccLines);
    // Counting lines does not show that the folding is valid; the parser also has to find every
    // address again, in order.
    std::string seen = Judge();
    EXPECT_TRUE(Has(seen, "defects 0\n")) << seen;
    if (c.to > 0) {
      EXPECT_TRUE(Has(seen, "To-addresses\t" + want + "\n")) << seen;
    }
    if (c.cc > 0) {
      EXPECT_TRUE(Has(seen, "Cc-addresses\t" + wantCc + "\n")) << seen;
    }
  }
}

TEST_F(Translation, EchomailToNewsIsReadByPython) {
  uint16_t a1 = inst_.AddArea("TEA.TALK", "Fido.Tea.Talk");
  uint16_t a2 = inst_.AddArea("COFFEE", "fido.coffee");
  Netmail("Hello all.\n");
  Msg.Ready_F = ReadyF_Echomail;
  // Slots 1 and 3 are used with a gap between them, so an empty slot must be passed over without
  // ending the list.
  Msg.AreaRecNrs.fill(kMsgNoRecord);
  Msg.AreaRecNrs[1] = a1;
  Msg.AreaRecNrs[3] = a2;
  TranslateEchomailToNews();
  EXPECT_EQ(Msg.Ready_F, ReadyF_None);
  EXPECT_EQ(Msg.Ready_U, ReadyU_News);
  std::string seen = Judge();
  EXPECT_TRUE(Has(seen, "defects 0\n")) << seen;
  EXPECT_TRUE(Has(seen, "Path\tgate.example!p3.f5.n280.z2.gate.example!Ada_Bell\n")) << seen;
  // The area names are entered in mixed case and have to come out in lower case, in slot order.
  EXPECT_TRUE(Has(seen, "Newsgroups\tfido.tea.talk,fido.coffee\n")) << seen;
  EXPECT_TRUE(Has(seen, "References\t<MSGID_2=3A280=2F1_00c0ffee@fidonet.org>\n")) << seen;
  // No Organization line stands in this body, so the configured one is used.
  EXPECT_TRUE(Has(seen, "Organization\tGate Org\n")) << seen;
  EXPECT_TRUE(Has(seen, "Lines\t1\n")) << seen;
  EXPECT_TRUE(Has(seen, "body\nHello all.\n")) << seen;
}

// The From comment of an article is written in the message's own set, as its body and subject.
TEST_F(Translation, FromCommentInTheMessagesSet) {
  uint16_t a1 = inst_.AddArea("TEA.TALK", "Fido.Tea.Talk");
  Netmail("Hello all.\n");
  Msg.Ready_F = ReadyF_Echomail;
  Msg.AreaRecNrs.fill(kMsgNoRecord);
  Msg.AreaRecNrs[1] = a1;
  // Set after Netmail, which starts a new message. Both the set and the name have to be in place
  // before the translation, because the From line is encoded there.
  Msg.Charset_F = "CP866";
  Msg.FromUser_F = "\x88\xa2\xa0\xad";  // "Ivan" in Cyrillic, CP866
  SysCfg.SystemPath = std::string(CRV_SOURCE_DIR) + "/data/";  // the sets are read when named
  TranslateEchomailToNews();
  SysCfg.SystemPath = inst_.dir();
  // The comment's encoded word holds the UTF-8 of the Cyrillic letters.
  EXPECT_TRUE(Has(Msg.FromUser_U, "?=D0=98=D0=B2=D0=B0=D0=BD?=)")) << Msg.FromUser_U;
}

TEST_F(Translation, NewsgroupsLineIsCutIntoPieces) {
  Netmail("x\n");
  Msg.AreaRecNrs.fill(kMsgNoRecord);
  std::string want;
  // The first ten names take 32 characters with their comma, the others 33. Behind "Newsgroups: "
  // seven names make 12 + 7 * 32 = 236 and an eighth would make 268, so the first cut falls there.
  // The 35 names end up in five pieces of seven.
  for (int i = 0; i < 35; ++i) {
    std::string name = "fido.a.rather.long.group.name." + std::to_string(i);
    Msg.AreaRecNrs[static_cast<size_t>(i + 1)] = inst_.AddArea("AREA" + std::to_string(i), name);
    want += (want.empty() ? "" : ",") + name;
  }
  BuildNewsgroupsLine();
  std::string header = LinesOf(Msg.HeaderTop_U);
  ASSERT_EQ(header.back(), '\n');
  EXPECT_EQ(header.find('\n'), header.size() - 1);  // one header line
  // Pieces of at most 250 characters, joined by ", "
  std::string joined = header.substr(12, header.size() - 13);
  // The cut at 12 above removes "Newsgroups: ", and 13 also counts the final line feed. Later
  // pieces begin with a space, so a space behind a comma is dropped before comparing with the
  // plain list.
  std::string plain;
  for (size_t i = 0; i < joined.size(); ++i)
    if (!(joined[i] == ' ' && i > 0 && joined[i - 1] == ',')) plain += joined[i];
  EXPECT_EQ(plain, want);
  // Newsgroups_U holds the first piece only, while the header list has the whole line.
  EXPECT_LE(Msg.Newsgroups_U.size(), 250u);
  EXPECT_EQ(Msg.Newsgroups_U.rfind("Newsgroups: fido.a.rather", 0), 0u);
}

TEST_F(Translation, MailAndNewsIntoEachOther) {
  // The envelope line "From " and Bcc must not reach the article, while "From:" has to survive
  // although it begins with the same letters.
  fixtures::FeedSingleRfcMessage(
      "From joe@example.com Sat Dec 26 10:00:00 2026\nFrom: joe@example.com\nTo: ada@gate.example\n"
      "Bcc: hidden@example.com\nSubject: s\n\nline 1\nline 2\n",
      ReadyU_Mail);
  Msg.AreaRecNrs.fill(kMsgNoRecord);
  Msg.AreaRecNrs[1] = inst_.AddArea("TEA", "fido.tea");
  TranslateMailToNews();
  EXPECT_EQ(Msg.Ready_U, ReadyU_News);
  std::string header = LinesOf(Msg.HeaderTop_U);
  EXPECT_EQ(header.rfind("Path: gate.example!not-for-mail\nNewsgroups: fido.tea\n", 0), 0u) << header;
  EXPECT_FALSE(Has(header, "From joe")) << header;
  EXPECT_FALSE(Has(header, "hidden")) << header;
  EXPECT_TRUE(Has(header, "From: joe@example.com\n")) << header;
  EXPECT_TRUE(Has(header, "\nLines: 2\n")) << header;
  // Runs on the article just made: Path and Lines go again, but Newsgroups stays in the mail.
  TranslateNewsToMail();
  EXPECT_EQ(Msg.Ready_U, ReadyU_Mail);
  header = LinesOf(Msg.HeaderTop_U);
  EXPECT_FALSE(Has(header, "Path:")) << header;
  EXPECT_FALSE(Has(header, "Lines:")) << header;
  EXPECT_TRUE(Has(header, "Newsgroups: fido.tea\n")) << header;
}

TEST_F(Translation, NetmailAndEchomailIntoEachOther) {
  // Each case gives the footer before and after. A missing tear line comes from the hook and
  // always ends up before the origin; lines that exist are kept as they are, and Via lines are
  // removed.
  struct Case {
    const char* name;
    std::vector<std::string> footer;
    std::vector<std::string> want;
  } cases[] = {
      {"neither", {}, {"--- tear", " * Origin:  (*FTN*)"}},
      {"tear and via", {"--- Old", "\x01Via 2:280/1 @20261226"}, {"--- Old", " * Origin:  (*FTN*)"}},
      {"origin only", {" * Origin: Home (2:280/5)"}, {"--- tear", " * Origin: Home (2:280/5)"}},
      {"both", {"---", " * Origin: Home (2:280/5)", "\x01VIA x"}, {"---", " * Origin: Home (2:280/5)"}},
  };
  TranslateActions t;
  t.GatewayTearLine = [] { return std::string("--- tear"); };
  SetTranslateActions(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Netmail("x\n");
    // Private, file attach and local are all set; the translation clears the first and last, which
    // leaves 0x0010.
    Msg.Attr_F = 0x0111;
    MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:280/5.3 1a2b3c4d");
    // Lower case here and mixed case in the footers check that Via is matched without regard to
    // case.
    MsgsAddLine(LineFtnHeader, "\x01via 2:280/5");
    for (const std::string& l : c.footer) MsgsAddLine(LineFtnFooter, l);
    TranslateNetmailToEchomail();
    EXPECT_EQ(Msg.Ready_F, ReadyF_Echomail);
    EXPECT_EQ(Msg.Attr_F, 0x0010);
    EXPECT_EQ(Lines(LinesOf(Msg.FooterTop_F)), c.want);
    EXPECT_EQ(LinesOf(Msg.HeaderTop_F), "\x01MSGID: 2:280/5.3 1a2b3c4d\n");
  }
  // The opposite direction, started from a new message: of the four footer lines only the tear
  // line may remain.
  Netmail("x\n");
  Msg.Ready_F = ReadyF_Echomail;
  for (const char* l : {"--- Tear", " * Origin: Home (2:280/5)", "SEEN-BY: 280/1 5", "\x01PATH: 280/5"})
    MsgsAddLine(LineFtnFooter, l);
  TranslateEchomailToNetmail();
  EXPECT_EQ(Msg.Ready_F, ReadyF_Netmail);
  // The attributes are replaced as a whole by private and local, 0x0001 and 0x0100.
  EXPECT_EQ(Msg.Attr_F, 0x0101);
  // The sender is now the gateway's own address in place of 2:280/5.3.
  EXPECT_EQ(FtnAddressToText(Msg.FromAddr_F), "2:280/1");
  EXPECT_EQ(LinesOf(Msg.FooterTop_F), "--- Tear\n");
}

TEST_F(Translation, BodyHeadersMoveOnlyWhenAllowed) {
  // When headers are not allowed even the empty line stays. Refused headers and the address lines
  // To and GW-Cc disappear from the body without reaching the header. A first line that does not
  // qualify, or an empty one, ends the reading, and only the empty one is removed.
  struct Case {
    uint8_t allow;
    std::string body;
    std::string header;  // lines moved into HeaderTop_U
    std::string left;    // the body afterwards
  } cases[] = {
      {0, "X-A: 1\n\ntext\n", "", "X-A: 1\n\ntext\n"},
      {1, "X-A: 1\n\ntext\n", "X-A: 1\n", "text\n"},
      {1, "X-A:   spaced\ntext\n", "X-A: spaced\n", "text\n"},
      {1, "Received: by x\nApproved: me\nSupersedes: <a@b>\nSender: s@x\nBcc: b@x\nX-B: 2\n", "X-B: 2\n", ""},
      {1, "x-lower: 1\ntext\n", "", "x-lower: 1\ntext\n"},
      {1, "X\x01Y: 1\ntext\n", "", "X\x01Y: 1\ntext\n"},
      {1, "To: someone@x\nGW-Cc: other@x\nX-C: 3\n", "X-C: 3\n", ""},
      {1, "Dear Bo: hello\n", "", "Dear Bo: hello\n"},
      // The header lines end at the first empty line: a mail quoted after it stays text.
      {1, "X-A: 1\n\nSubject: quoted\nX-B: 2\n\ntext\n", "X-A: 1\n", "Subject: quoted\nX-B: 2\n\ntext\n"},
      {1, "\nSubject: quoted\ntext\n", "", "Subject: quoted\ntext\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Netmail(c.body);
    // Set after Netmail and before the call; SetUp turns it on again for the next test.
    SysCfg.AllowHeaders = c.allow;
    MoveBodyHeadersToRfc();
    std::string left;
    // The text may lie in any of the body parts, so all of them are joined before the comparison.
    for (int p = 1; p <= MAX_BODY_PARTS; ++p) left += LinesOf(Msg.Body[p]);
    EXPECT_EQ(LinesOf(Msg.HeaderTop_U), c.header);
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(Translation, FileAttachSubjectPutsFilesIntoTheBody) {
  SysCfg.Inbound1 = inst_.dir();
  ASSERT_TRUE(WriteWholeFile(inst_.dir() + "one.bin", std::string("\x01\x02\x03\x04\x05", 5)));
  ASSERT_TRUE(WriteWholeFile(inst_.dir() + "two.txt", "plain text\n"));
  Netmail("Files for you.\n");
  // Only the attribute is set and AttachedFiles_F stays empty, so the subject itself is taken as
  // the list of files.
  Msg.Attr_F = 0x0010;
  Msg.Subj_F = "/some/dir/one.bin [note] two.txt";
  AddRfcDest("bo@example.com", 1);
  TranslateNetmailToMail();
  EXPECT_EQ(Msg.Attr_F & 0x0010, 0);
  // The subject shows the bare file name, though the body part of the job still works with the
  // full path and reports it.
  EXPECT_EQ(Msg.Subj_U, "Subject: one.bin [note] two.txt");
  std::string body;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) body += LinesOf(Msg.Body[p]);
  // Mail from another system names bare files only: the path gets the failure note.
  EXPECT_TRUE(Has(body, "*** Failed to include attached file: /some/dir/one.bin\n")) << body;
  EXPECT_TRUE(Has(body, "begin 600 two.txt\n")) << body;
  // The word in brackets is a remark, not a file, so it must leave neither a file nor a failure
  // line in the body.
  EXPECT_FALSE(Has(body, "note")) << body;
}

}  // namespace
}  // namespace crv
