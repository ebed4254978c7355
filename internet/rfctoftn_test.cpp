// Mail becoming netmail and news becoming echomail: sender and recipient names in both "FTN
// From:" modes, MSGID and REPLY, the FSC-35 reply kludges, TID and CHRS, copied headers, the
// origin line, and articles refused for their Message-ID.
#include "internet/rfctoftn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "internet/addresses.h"
#include "internet/charsets.h"
#include "internet/rfcreceive.h"
#include "internet/translate.h"
#include "tests/msgbase_testutil.h"
#include "tests/rfcfeed.h"

namespace crv {
namespace {

// The callback's false lets MFE walk on to the next line, so the whole list is joined. CR becomes
// LF and ^A becomes "@" to make expectations readable. The price is that a real "@" at the start
// of a line looks the same as a kludge's ^A, so a test that must tell the two apart has to read
// the list itself.
std::string LinesOf(LineList* list) {
  std::string out;
  MFE(list, [&out](std::string& line) {
    out += line;
    return false;
  });
  for (char& c : out) {
    if (c == '\r') c = '\n';
    if (c == '\x01') c = '@';
  }
  return out;
}

// Body parts count from 1 up to and including MAX_BODY_PARTS; they are joined in that order, with
// the ^A mapping of LinesOf.
std::string BodyText() {
  std::string out;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) out += LinesOf(Msg.Body[p]);
  return out;
}

// Reasons passed to the WriteRfcBadDump hook, one entry a call. It lives at namespace scope
// because the hook's lambda captures nothing; SetUp empties it, and a test that loops over
// articles must empty it again for each.
std::vector<std::string> dumps;

const char kForty[] = "a.very.long.sender.name.here@example.com";  // 40 characters

// Extra goes last in the header and must be empty or end in LF: the LF that follows it is the
// blank line that ends the header. Without its own LF, "Hello Bo." would become a header line.
// From is a whole line too, so that a case can change the name's spelling.
std::string Mail(const std::string& extra, const std::string& from = "From: Ada Bell <ada@example.com>\n") {
  return from + "Sender: Lists <lists@example.net>\nReply-To: Replies <replies@example.org>\n"
                "To: Bo Ek <bo_ek@gate.example>\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
                "Date: Sat, 26 Dec 2026 10:11:12 +0000\nOrganization: Tea Club\nX-Mailer: Pen 1.0\n" +
         extra + "\nHello Bo.\n";
}

class RfcToFtn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the first ASSERT: when SetUp fails fatally, gtest skips the test body but still
    // runs TearDown, which would otherwise put an empty configuration back.
    saved_ = SysCfg;
    // The character set tables are loaded while SystemPath names the source tree's data directory;
    // afterwards it is switched to the scratch directory for the rest of the test.
    SysCfg.SystemPath = std::string(CRV_SOURCE_DIR) + "/data/";
    CharSets_Init();
    ASSERT_TRUE(LoadCharsetsTdb());
    ResolveDefaultCharsets();
    SysCfg.SystemPath = dir_.path();
    ASSERT_TRUE(Lang_Load(dir_.path()));
    SysCfg.Aka[0].zone = 2;
    SysCfg.Aka[0].net = 280;
    SysCfg.Aka[0].node = 1;
    // Counts from 1: the value 1 picks Aka[0], which is why netmail is expected from 2:280/1.
    SysCfg.GatewayAka = 1;
    SysCfg.SystemDomains[0] = "gate.example";
    SysCfg.GatewayUser = "UUCP";
    SysCfg.NameSeparator = '_';
    SysCfg.Fsc35Kludges = 1;
    SysCfg.MessageIdToMsgid = 1;
    // Every slot is emptied first, because tests compare the copied block as a whole and a
    // leftover entry would add lines to it. Slot 0 then makes a kludge of X-Mailer and slot 1 a
    // text line of Organization.
    SysCfg.HeaderName.fill("");
    SysCfg.CopyWhereto.fill(0);
    SysCfg.HeaderName[0] = "X-Mailer:";
    SysCfg.CopyWhereto[0] = 1;
    SysCfg.HeaderName[1] = "Organization:";
    SysCfg.CopyWhereto[1] = 2;
    TranslateActions t;
    t.GatewayTearLine = [] { return std::string("--- Gate"); };
    t.WriteRfcBadDump = [](const std::string& reason) {
      dumps.push_back(reason);
      return true;
    };
    SetTranslateActions(t);
    SetAddressActions(AddressActions{});
    dumps.clear();
    Msgs_Init();
  }
  // The hooks and the configuration are global, so both are put back for the next test. SysCfg
  // comes last, after the cleanup calls have run under the test's own settings.
  void TearDown() override {
    SetTranslateActions(TranslateActions{});
    MsgsReset(false);
    FreeCharsets();
    Lang_Free();
    SysCfg = saved_;
  }
  testutil::ScratchDir dir_{"rfctoftn"};
  SystemConfig saved_;
};

// Finds the piece at any position. A piece of several lines also proves that they stand next to
// each other in that order.
bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A folded field is copied into the FTN message whole, its continuation lines unfolded.
TEST_F(RfcToFtn, FoldedCopiedHeadersAreCopiedWhole) {
  // Takes over the Organization slot, so this test has two kludges and no text line.
  SysCfg.HeaderName[1] = "Subject:";
  SysCfg.CopyWhereto[1] = 1;
  std::string mail = Mail("");
  // 18 is the length of "X-Mailer: Pen 1.0" with its LF. The fold puts a space before "1.0" and a
  // tab before "its"; unfolding removes just the line breaks, so both characters remain in the
  // expected kludge.
  mail.replace(mail.find("X-Mailer: Pen 1.0\n"), 18, "X-Mailer: Pen\n 1.0 with\n\tits options\n");
  fixtures::FeedSingleRfcMessage(mail, ReadyU_Mail);
  TranslateMailToNetmail();
  // The copied Subject keeps its encoded word as received, whereas Subj_F gets the decoded text.
  EXPECT_EQ(LinesOf(Msg.CopiedHeadersTop_F),
            "@X-Mailer: Pen 1.0 with\tits options\n@Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n");
}

// With FtnFrom 1 the sender is the display name, recased from "ADA BELL" to "Ada Bell"; with 0 it
// is the reply address, where Reply-To wins over From.
TEST_F(RfcToFtn, MailToNetmail) {
  struct Case {
    uint8_t ftnFrom;
    std::string from;
    std::string name;
  } cases[] = {
      {1, "From: ADA BELL <ada@example.com>\n", "Ada Bell"},
      {0, "From: Ada Bell <ada@example.com>\n", "replies@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    SysCfg.FtnFrom = c.ftnFrom;
    // SetUp runs once for the whole loop, so each round has to clear the message the previous one
    // left.
    MsgsReset(false);
    fixtures::FeedSingleRfcMessage(
        Mail("Message-ID: <tea.1@example.com>\nIn-Reply-To: <tea.0@example.com>\n", c.from), ReadyU_Mail);
    TranslateMailToNetmail();
    EXPECT_EQ(Msg.Ready_F, ReadyF_Netmail);
    EXPECT_EQ(Msg.Ready_U, ReadyU_None);
    EXPECT_EQ(Msg.FromUser_F, c.name);
    EXPECT_EQ(FtnAddressToText(Msg.FromAddr_F), "2:280/1");
    EXPECT_EQ(Msg.Attr_F, 0x0101);
    // UTF-8 C3 BC and C3 9F become the single bytes 81 and E1. The literal is split because "e" is
    // a hex digit and would be read as part of the \xE1 escape.
    EXPECT_EQ(Msg.Subj_F, "Gr\x81\xE1" "e");
    EXPECT_EQ(Msg.Date_F, "26 Dec 26  10:11:12");
    std::string k = LinesOf(Msg.HeaderTop_F);
    // The piece stops at the space because the serial behind the ID is not fixed here.
    EXPECT_TRUE(Has(k, "@MSGID: <tea.1@example.com> ")) << k;
    EXPECT_TRUE(Has(k, "@REPLY: <tea.0@example.com> ")) << k;
    // REPLYALSO names Sender first and From second; the Reply-To address is left out, being
    // already in REPLYADDR.
    EXPECT_TRUE(Has(k, "@REPLYTO 2:280/1 UUCP\n@REPLYADDR replies@example.org\n"
                       "@REPLYALSO lists@example.net\n@REPLYALSO ada@example.com\n"))
        << k;
    EXPECT_TRUE(Has(k, "@TID: Carvelink 2.92.6\n")) << k;
    EXPECT_TRUE(Has(k, "@CHRS: ")) << k;
    // A blank line closes the block when it holds a text line; kludges alone get none, as the
    // folded header test shows.
    EXPECT_EQ(LinesOf(Msg.CopiedHeadersTop_F), "@X-Mailer: Pen 1.0\nOrganization: Tea Club\n\n");
    EXPECT_EQ(BodyText(), "Hello Bo.\n");
  }
}

// A Message-ID made from a MSGID gives the MSGID back; other Message-IDs get a serial after them.
TEST_F(RfcToFtn, MsgIdsMadeIntoMessageIdsComeBackUnchanged) {
  fixtures::FeedSingleRfcMessage("From: a@example.com\nSubject: x\n"
                                 "Message-ID: <MSGID_2=3A280=2F5.3_1a2b3c4d@fidonet.org>\n"
                                 "In-Reply-To: <MSGID_2=3A280=2F1_00c0ffee@fidonet.org>\n\ntext\n",
                                 ReadyU_Mail);
  // "=3A" gives ":", "=2F" gives "/" and "_" the space, while the domain is dropped: 2:280/5.3
  // 1a2b3c4d, with no second serial added.
  TranslateMailToNetmail();
  EXPECT_EQ(Msg.MsgId_F, "2:280/5.3 1a2b3c4d");
  EXPECT_EQ(Msg.ReplyId_F, "2:280/1 00c0ffee");
  MsgsReset(false);
  fixtures::FeedSingleRfcMessage("From: a@example.com\nSubject: x\nMessage-ID: <tea.1@example.com>\n\ntext\n",
                                 ReadyU_Mail);
  TranslateMailToNetmail();
  // rfind with position 0 tests for a prefix. The next check then leaves exactly 8 characters for
  // the serial: 20 + 8 = 28.
  EXPECT_EQ(Msg.MsgId_F.rfind("<tea.1@example.com> ", 0), 0u) << Msg.MsgId_F;
  EXPECT_EQ(Msg.MsgId_F.size(), std::string("<tea.1@example.com> ").size() + 8) << Msg.MsgId_F;
}

TEST_F(RfcToFtn, LongSenderAddressesAreCut) {
  SysCfg.FtnFrom = 0;
  fixtures::FeedSingleRfcMessage(std::string("From: ") + kForty + "\nSubject: x\nMessage-ID: <a@b>\n\ntext\n",
                                 ReadyU_Mail);
  TranslateMailToNetmail();
  // 32 characters and three dots make 35, the longest name a 36-byte, null-terminated FTN field
  // holds. The full address is not lost: it opens the body as a "Message sender:" line.
  EXPECT_EQ(Msg.FromUser_F, std::string(kForty).substr(0, 32) + "...");
  EXPECT_EQ(BodyText(), std::string("\nMessage sender: ") + kForty + "\n\ntext\n");
}

// REPLY takes the last reference, even from a folded line, unless In-Reply-To is there, which
// wins. OrganizationToOrigin 0 leaves the origin text empty, 1 puts the organization there and 2
// does so while dropping the copied header.
TEST_F(RfcToFtn, NewsToEchomail) {
  struct Case {
    std::string extra;
    uint8_t orgToOrigin;
    std::string reply;   // the REPLY line, "" for none
    std::string origin;
  } cases[] = {
      {"Message-ID: <n.4@example.com>\nReferences: <n.1@example.com> <n.2@example.com>\n <n.3@example.com>\n", 1,
       "@REPLY: <n.3@example.com> *ZAZEVAV*\n", " * Origin: Usenet: Tea Club (*FTN*)\n"},
      {"Message-ID: <n.4@example.com>\nIn-Reply-To: <n.0@example.com>\nReferences: <n.3@example.com>\n", 0,
       "@REPLY: <n.0@example.com> *ZAZEVAV*\n", " * Origin:  (*FTN*)\n"},
      {"Message-ID: <n.4@example.com>\n", 2, "", " * Origin: Usenet: Tea Club (*FTN*)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    SysCfg.OrganizationToOrigin = c.orgToOrigin;
    SysCfg.FtnFrom = 1;
    MsgsReset(false);
    fixtures::FeedSingleRfcMessage("Newsgroups: fido.tea\nPath: x!y\n" + Mail(c.extra), ReadyU_News);
    TranslateNewsToEchomail();
    EXPECT_EQ(Msg.Ready_F, ReadyF_Echomail);
    EXPECT_EQ(Msg.Ready_U, ReadyU_None);
    EXPECT_EQ(Msg.FromUser_F, "Ada Bell");
    EXPECT_EQ(Msg.OrigToUser_F, "Bo Ek");
    // Unlike netmail, echomail leaves here without a sender address, and the kludges and origin
    // carry markers where netmail has 2:280/1 and a serial.
    EXPECT_EQ(FtnAddressToText(Msg.FromAddr_F), FtnAddressToText(FtnAddress{}));
    std::string k = LinesOf(Msg.HeaderTop_F);
    EXPECT_TRUE(Has(k, "@MSGID: <n.4@example.com> *ZAZEVAV*\n")) << k;
    if (c.reply.empty()) {
      EXPECT_FALSE(Has(k, "@REPLY:")) << k;
    } else {
      EXPECT_TRUE(Has(k, c.reply)) << k;
    }
    EXPECT_TRUE(Has(k, "@REPLYTO *FTN*\n@REPLYADDR replies@example.org\n")) << k;
    EXPECT_EQ(LinesOf(Msg.FooterTop_F), "--- Gate\n" + c.origin);
    std::string copied = LinesOf(Msg.CopiedHeadersTop_F);
    // Only mode 2 suppresses the copied Organization line, although the copy table still names it.
    EXPECT_EQ(Has(copied, "Organization: Tea Club"), c.orgToOrigin != 2) << copied;
  }
}

TEST_F(RfcToFtn, ArticlesWithoutAValidMessageIdAreRefused) {
  // No Message-ID at all, one without angle brackets, and a bracketed one that starts with
  // NOMSGID_: all three are refused for the same reason.
  for (const char* id : {"", "Message-ID: no-brackets@example.com\n", "Message-ID: <NOMSGID_x@y>\n"}) {
    SCOPED_TRACE(id);
    MsgsReset(false);
    dumps.clear();
    fixtures::FeedSingleRfcMessage("Newsgroups: fido.tea\n" + Mail(id), ReadyU_News);
    TranslateNewsToEchomail();
    EXPECT_EQ(Msg.Ready_F, ReadyF_None);
    EXPECT_EQ(Msg.Ready_U, ReadyU_Dropped);
    // Comparing the whole vector also proves that the hook ran just once for the article.
    EXPECT_EQ(dumps, std::vector<std::string>{"News article has an invalid Message-ID"});
    EXPECT_EQ(LinesOf(Msg.HeaderTop_F), "");
  }
}

// What the outside writes into a Message-ID, a reference or a body never becomes an FTN line of
// its own: no kludge line of the article's making, no body line that begins with ^A.
TEST_F(RfcToFtn, HostileArticlesAddNoFtnLines) {
  // Decoded like a genuine MSGID, this would give "2:280/1 1234abcd", a CR, "^AINTL 1:1/1 2:2/2",
  // another CR and "^AFLAGS DIR": three lines out of one ID.
  const std::string smuggler =
      "<MSGID_2=3A280=2F1_1234abcd=0D=01INTL_1:1/1_2:2/2=0D=01FLAGS_DIR@uplink.example.net>";
  const std::string qp = "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
                         "Content-Transfer-Encoding: quoted-printable\n";
  const std::string b64 = "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
                          "Content-Transfer-Encoding: base64\n";
  // The 255 characters fill one piece of the line reader, so ^A opens the second piece though it
  // stands in mid-line. It must therefore come through as ^A and not as "@".
  const std::string longLine = std::string(255, 'x') + "\x01" "FMPT 3";
  struct Case {
    std::string head;  // header lines after the fixed ones
    std::string body;
    std::string text;  // the FTN body, CRs as LFs
  } cases[] = {
      {"Message-ID: " + smuggler + "\nReferences: " + smuggler + "\n", "Plain text\n", "Plain text\n"},
      {"Message-ID: <MSGID_*ZAZEVAV*@uplink.example.net>\n", "\x01INTL 1:1/1 2:2/2\nnext\n",
       "@INTL 1:1/1 2:2/2\nnext\n"},
      {"Message-ID: <q@example.net>\n" + qp, "Text=0D=01INTL 1:1/1 2:2/2=0D=0Amore\n=01TOPT 2\n",
       "Text\n@INTL 1:1/1 2:2/2\nmore\n@TOPT 2\n"},
      // "a", CR, "^AFLAGS DIR", CR LF, "b", LF CR, "^AFMPT 3": every one a line end.
      {"Message-ID: <b@example.net>\n" + b64, "YQ0BRkxBR1MgRElSDQpiCg0BRk1QVCAzDQo=\n",
       "a\n@FLAGS DIR\nb\n@FMPT 3\n"},
      {"Message-ID: <m@example.net>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"B\"\n",
       "--B\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nx=0D=01TOPT 9\n--B--\n",
       "x\n@TOPT 9\n--B--\n"},
      // Only the start of a line counts, not the start of a piece of a long one.
      {"Message-ID: <l@example.net>\n", longLine + "\n", longLine + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + c.body);
    // Each article takes both directions and must give the same body text in each.
    for (const uint8_t kind : {ReadyU_News, ReadyU_Mail}) {
      MsgsReset(false);
      fixtures::FeedSingleRfcMessage("Newsgroups: fido.tea\nFrom: Ada Bell <ada@example.com>\nSubject: x\n" +
                                         c.head + "\n" + c.body,
                                     kind);
      if (kind == ReadyU_News) TranslateNewsToEchomail();
      else TranslateMailToNetmail();
      MFE(Msg.HeaderTop_F, [](std::string& line) {
        // A CR or LF may stand only as the last character; one further forward would split the
        // kludge in two.
        const size_t cr = line.find_first_of("\r\n");
        EXPECT_TRUE(cr == std::string::npos || cr + 1 == line.size()) << line;
        for (const char* k : {"\x01INTL", "\x01" "FLAGS", "\x01" "FMPT", "\x01TOPT"})
          EXPECT_NE(line.rfind(k, 0), 0u) << line;
        return false;
      });
      // BodyText is not used here, as it would turn a surviving ^A into "@" and hide the very
      // difference under test. Only CRs are mapped, so each "@" expected at a line start was put
      // there by the translation.
      std::string text;
      for (int p = 1; p <= MAX_BODY_PARTS; ++p)
        MFE(Msg.Body[p], [&text](std::string& line) {
          text += line;
          return false;
        });
      for (char& ch : text)
        if (ch == '\r') ch = '\n';
      // For the multipart case, everything through the part's header and its blank line is cut: 24
      // characters and two LFs make 26. Bodies without that text are compared whole.
      const size_t copied = text.find("Content-Type: text/plain\n\n");
      if (copied != std::string::npos) text.erase(0, copied + 26);
      EXPECT_EQ(text, c.text);
    }
  }
}

}  // namespace
}  // namespace crv
