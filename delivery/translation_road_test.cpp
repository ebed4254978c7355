// Translation between the two sides with real peers at both ends: netmail and echomail written by
// crashwrite are tossed and delivered as mail and news that python's email parser reads; mail and
// news made by python become netmail and echomail that crashmail tosses as the link and jamnntpd
// serves from the JAM base. For the FTN side's messages the e-mail and news deliverers are
// stand-ins in the delivery table that write each message as a job would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "delivery/deliver.h"
#include "delivery/outjobs.h"
#include "foundation/databases.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "foundation/shortstring.h"
#include "ftn/jam.h"
#include "ftn/scan.h"
#include "ftn/tosser.h"
#include "internet/charsets.h"
#include "internet/rfcreceive.h"
#include "internet/rfcreplies.h"
#include "internet/rfctoftn.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/netmailfixture.h"
#include "tests/nntpclient.h"
#include "tests/pktgen.h"
#include "tests/rfcfeed.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using testutil::WriteFileBytes;

// Each message the stand-in deliverers took, as a job writes it.
std::vector<std::string> jobs;

// Takes the destinations of the deliverer's kinds out of the chain.
void Serve(std::initializer_list<uint8_t> kinds) {
  for (DestRecord* d = Msg.FirstDest; d;) {
    DestRecord* next = d->Next;
    if (std::find(kinds.begin(), kinds.end(), d->Kind) != kinds.end()) RemoveDestRecord(d, true);
    d = next;
  }
}
void WriteMailJob() {
  jobs.push_back(fixtures::RfcJobText());
  Serve({destRFCRaw, destRFC, destRFCUser});
}
void WriteNewsJob() {
  jobs.push_back(fixtures::RfcJobText());
  Serve({destNews, destNewsArea});
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class TranslationRoad : public testutil::NetmailFixture {
 protected:
  void SetUp() override {
    NetmailFixture::SetUp();
    const std::string d = inst_->dir();
    // The sets are loaded from the system directory when first used.
    ASSERT_TRUE(WriteFileBytes(d + "charsets.tdb",
                               testutil::ReadFileBytes(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb")));
    SysCfg.GatewayUser = "UUCP";
    SysCfg.GatewayAka = 1;
    SysCfg.Organization = "Gate Org";
    SysCfg.NameSeparator = '_';
    SysCfg.AllowHeaders = 1;
    SysCfg.TransportLimitation = 1;
    CharSets_Init();
    ASSERT_TRUE(LoadCharsetsTdb());
    ResolveDefaultCharsets();
    InstallInternetHooks();
    DeliveryActions a = DefaultDeliveryActions();
    a.DeliverMail = WriteMailJob;
    a.DeliverNews = WriteNewsJob;
    SetDeliveryActions(a);
    LoadRules("NEWSDOMAIN news.gate.example\n");
    // The echo area also goes to a UUCP site: its echomail becomes news.
    uucp_ = inst_->AddRfcUser(UserUucp, "uusite");
    inst_->Subscribe(area_, uucp_);
    ReloadIndexes();
    jobs.clear();
  }
  void TearDown() override {
    FreeCharsets();
    NetmailFixture::TearDown();
  }

  // crashwrite's packet from the link (the message from Ada Bell at the point 2:280/5.3), tossed.
  void TossFromCrashwrite(std::vector<std::string> options, const std::string& text) {
    options.insert(options.end(), {"FROMNAME", "Ada Bell", "FROMADDR", "2:280/5.3", "PKTFROMADDR", "2:200/300",
                                   "PKTTOADDR", "2:100/1", "NOMSGID"});
    const std::string pkt = testutil::CrashWritePacket(inbound(), "00000001.pkt", options, text);
    ASSERT_FALSE(pkt.empty());
    TossPacket(pkt, 0, NILRecordNr);
  }

  // Python's reading of a job: "defects N", the header lines it knows, "body" and the text.
  std::string Judge(const std::string& job) {
    const std::string file = inst_->dir() + "job.eml";
    std::string out;
    EXPECT_TRUE(WriteFileBytes(file, job));
    EXPECT_EQ(fixtures::RunPythonReader("own_rfc_peer.py", {"read", file}, out), 0) << out;
    return out;
  }

  uint16_t uucp_ = 0;  // the UUCP site that takes the echo area as news and sends the Internet mail
};

TEST_F(TranslationRoad, CrashwriteNetmailAndEchomailBecomeMailAndNewsThatPythonReads) {
  struct Case {
    const char* chrs;
    std::string text;   // in the FTN set
    std::string utf8;   // python's decoding of it
    uint8_t smallAddresses;
    const char* host;   // the sender's host under the gateway 2:100/1
  } cases[] = {
      {"CP437 2", "Z\x81rich at f\x84nf, \x9c" "5.", "Zürich at fänf, £5.", 0, "p3.f5.n280.z2.gate.example"},
      {"CP866 2", "\xaf\xe0\xa8\xa2\xa5\xe2 \xac\xa8\xe0", "привет мир", 1, "p3.f5.n280.gate.example"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chrs);
    SysCfg.SmallAddresses = c.smallAddresses;
    const std::string from = std::string("Ada_Bell@") + c.host;
    // Every message its own MSGID, or the echomail would be a duplicate.
    const std::string serial = "1a2b3c4" + std::to_string(++n);
    const std::string echoSerial = "1a2b3d4" + std::to_string(n);
    auto kludges = [&c](const std::string& msgId) {
      return "\x01MSGID: 2:280/5.3 " + msgId + "\n\x01REPLY: 2:280/1 00c0ffee\n\x01" "CHRS: " + c.chrs + "\n";
    };

    jobs.clear();
    TossFromCrashwrite({"TONAME", "UUCP", "TOADDR", "2:100/1", "SUBJECT", "Tea at five"},
                       kludges(serial) + "To: Bo Ek <bo@example.com>, cy@example.com\nGW-Cc: Di <di@example.com>\n\n"
                                 "Organization: Ada's Tea Room\n\n" + c.text + "\n");
    ASSERT_EQ(jobs.size(), 1u) << LogText();
    std::string seen = Judge(jobs[0]);
    EXPECT_TRUE(Has(seen, "defects 0\n")) << seen;
    EXPECT_TRUE(Has(jobs[0], "\nFrom: " + from + " (Ada Bell)\n")) << jobs[0];  // python shows no comment
    EXPECT_TRUE(Has(seen, "From-addresses\t" + from + "\n")) << seen;
    EXPECT_TRUE(Has(seen, "To-addresses\tbo@example.com,cy@example.com\n")) << seen;
    EXPECT_TRUE(Has(seen, "Cc-addresses\tdi@example.com\n")) << seen;
    EXPECT_TRUE(Has(seen, "Subject\tTea at five\n")) << seen;
    EXPECT_TRUE(Has(seen, "Message-ID\t<MSGID_2=3A280=2F5.3_" + serial + "@fidonet.org>\n")) << seen;
    EXPECT_TRUE(Has(seen, "In-Reply-To\t<MSGID_2=3A280=2F1_00c0ffee@fidonet.org>\n")) << seen;
    EXPECT_TRUE(Has(seen, "Organization\tAda's Tea Room\n")) << seen;
    EXPECT_TRUE(Has(seen, "Date\t")) << seen;
    EXPECT_FALSE(Has(seen, "bad date")) << seen;
    EXPECT_TRUE(Has(seen, "MIME-Version\t1.0\n")) << seen;
    EXPECT_TRUE(Has(seen, "Content-Type\ttext/plain; charset=\"UTF-8\"\n")) << seen;
    EXPECT_TRUE(Has(seen, "body\n" + c.utf8 + "\n")) << seen;
    // Made netmail again, the mail carries the MSGID it came with.
    MsgsReset(false);
    fixtures::FeedSingleRfcMessage(jobs[0], ReadyU_Mail);
    TranslateMailToNetmail();
    EXPECT_EQ(Msg.MsgId_F, "2:280/5.3 " + serial);
    MsgsReset(false);

    jobs.clear();
    // A subject of its own too: two echomails written in the same second are otherwise duplicates.
    const std::string echoSubject = "Tea for all " + std::to_string(n);
    TossFromCrashwrite({"AREA", "TEST.AREA", "SUBJECT", echoSubject, "ORIGIN", "Ada's Tea Room"},
                       kludges(echoSerial) + c.text + "\n");
    ASSERT_EQ(jobs.size(), 1u) << LogText();
    seen = Judge(jobs[0]);
    EXPECT_TRUE(Has(seen, "defects 0\n")) << seen;
    EXPECT_TRUE(Has(seen, "From-addresses\t" + from + "\n")) << seen;
    EXPECT_TRUE(Has(seen, std::string("Path\tnews.gate.example!") + c.host + "!Ada_Bell\n")) << seen;
    EXPECT_TRUE(Has(seen, "Newsgroups\ttest.area\n")) << seen;
    EXPECT_TRUE(Has(seen, "References\t<MSGID_2=3A280=2F1_00c0ffee@fidonet.org>\n")) << seen;
    EXPECT_TRUE(Has(seen, "Message-ID\t<MSGID_2=3A280=2F5.3_" + echoSerial + "@fidonet.org>\n")) << seen;
    EXPECT_TRUE(Has(seen, "Subject\t" + echoSubject + "\n")) << seen;
    EXPECT_TRUE(Has(seen, "Lines\t")) << seen;
    EXPECT_TRUE(Has(seen, "body\n" + c.utf8 + "\n")) << seen;
  }
}

TEST_F(TranslationRoad, PythonMailAndNewsReachCrashmailAndJamnntpdAsNetmailAndEchomail) {
  ASSERT_TRUE(testutil::FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  const std::string d = inst_->dir();
  SetDeliveryActions(DefaultDeliveryActions());  // e-mail delivery routes the mail to its node
  SysCfg.Fsc35Kludges = 1;
  SysCfg.MessageIdToMsgid = 1;
  SysCfg.OrganizationToOrigin = 1;
  SysCfg.HeaderName.fill("");
  SysCfg.CopyWhereto.fill(0);
  SysCfg.HeaderName[0] = "X-Mailer:";
  SysCfg.CopyWhereto[0] = 1;
  SysCfg.HeaderName[1] = "Organization:";
  SysCfg.CopyWhereto[1] = 2;
  SysCfg.RfcBadPath = d + "rfcbad/";
  ASSERT_EQ(::mkdir(SysCfg.RfcBadPath.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d + "jam").c_str(), 0755), 0);
  AreaRecord area = testutil::EchoArea("TEST.JAM", d + "jam/testjam");
  area.Charset_F = "CP866";
  area.DupeWeeks = 2;
  const uint16_t jam = inst_->AddArea(area);
  inst_->Subscribe(jam, link_);
  inst_->Subscribe(jam, uucp_);
  ReloadIndexes();

  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("translation_peer.py", {"make", d}, out), 0) << out;
  // As the UUCP reader hands over an rmail or rnews job: the envelope recipients, the lines.
  auto feed = [this, &d](const char* name, uint8_t readyU, const std::string& recipient) {
    Msg.SenderUserRecNr = uucp_;
    RfcBatchMode = kRfcBatchNone;
    bool complete = false;
    StartRfcMessage(readyU, complete);
    if (!recipient.empty()) GetRfcReceiveActions().AddRfcRecipient(recipient, 1, false, 0);
    for (std::string& piece : fixtures::ReaderPieces(fixtures::ReadWholeFile(d + name)))
      FeedRfcBatchLine(piece, complete);
    RFC_GoProcess();
  };
  SysCfg.FtnFrom = 1;  // the full name
  feed("mail-utf8.eml", ReadyU_Mail, "Bo_Ek@f300.n200.z2.gate.example");
  SysCfg.FtnFrom = 0;  // the address
  feed("mail-latin1.eml", ReadyU_Mail, "Bo_Ek@f300.n200.z2.gate.example");
  SysCfg.FtnFrom = 1;
  feed("news-koi8.eml", ReadyU_News, "");
  feed("news-noid.eml", ReadyU_News, "");
  MsgsReset(false);
  Outbound_FinishNow();
  JamCloseBase();
  // python's judgement of an FTN text: it holds python's decoding of the message in the FTN set.
  auto same = [&d](const char* eml, const std::string& text, const char* codec) {
    std::string result;
    EXPECT_TRUE(WriteFileBytes(d + "ftn.txt", text));
    EXPECT_EQ(fixtures::RunPythonReader("translation_peer.py", {"same", d + eml, d + "ftn.txt", codec}, result), 0);
    return result;
  };

  // The link's packets, tossed by crashmail as the link.
  std::vector<std::string> pkts;
  testutil::PacketsFor(SysCfg.OutboundDir, linkAddr_, &pkts);
  ASSERT_FALSE(pkts.empty()) << LogText();
  ASSERT_EQ(::mkdir((d + "cm-area").c_str(), 0755), 0);
  testutil::CrashmailPeer cm("cm-translate", "2:200/300.0",
                             "AREA \"TEST.JAM\" 2:200/300.0 MSG \"" + d + "cm-area\"\nEXPORT 2:100/1.0\n");
  ASSERT_TRUE(cm.Toss(pkts)) << cm.Log();
  EXPECT_TRUE(cm.Bad().empty()) << cm.Log();
  std::vector<testutil::StoredNetmail> net = cm.Netmail();
  ASSERT_EQ(net.size(), 2u) << cm.Log() << LogText();
  std::sort(net.begin(), net.end(), [](const auto& x, const auto& y) { return x.subject < y.subject; });
  const testutil::StoredNetmail& pics = net[0];  // "Bilder"
  const testutil::StoredNetmail& tea = net[1];   // the encoded-word subject in CP437
  using testutil::LineStarting;
  EXPECT_EQ(tea.fromName, "Ada Bell");
  EXPECT_EQ(tea.toName, "Bo Ek");
  EXPECT_EQ(tea.subject, "Gr\x81\xe1" "e aus K\x94ln");
  EXPECT_EQ(LineStarting(tea.text, "\x01MSGID: ").rfind("\x01MSGID: <tea.4@example.com> ", 0), 0u) << tea.text;
  EXPECT_EQ(LineStarting(tea.text, "\x01REPLY: "), "");  // mail answers In-Reply-To only
  EXPECT_TRUE(Has(tea.text, "\x01REPLYTO 2:100/1 UUCP\r\x01REPLYADDR replies@example.org\r"
                            "\x01REPLYALSO lists@example.net\r\x01REPLYALSO ada@example.com\r"))
      << tea.text;
  EXPECT_EQ(LineStarting(tea.text, "\x01TID: ").rfind("\x01TID: Carvelink ", 0), 0u) << tea.text;
  EXPECT_EQ(LineStarting(tea.text, "\x01" "CHRS: "), "\x01" "CHRS: CP437 2");
  EXPECT_EQ(LineStarting(tea.text, "\x01X-Mailer: "), "\x01X-Mailer: Pen 1.0");
  EXPECT_TRUE(Has(tea.text, "\rOrganization: Tea Club\r")) << tea.text;
  EXPECT_EQ(same("mail-utf8.eml", tea.text, "cp437"), "same\n");
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123@example.com";
  EXPECT_EQ(pics.fromName, forty.substr(0, 32) + "...");
  EXPECT_TRUE(Has(pics.text, "Message sender: " + forty + "\r")) << pics.text;
  EXPECT_EQ(same("mail-latin1.eml", pics.text, "cp437"), "same\n");

  std::vector<testutil::StoredNetmail> echo = testutil::ReadMsgDirectory(d + "cm-area/");
  ASSERT_EQ(echo.size(), 1u) << cm.Log();
  EXPECT_EQ(echo[0].fromName, "Ivan Petrov");
  EXPECT_EQ(LineStarting(echo[0].text, "\x01" "CHRS: "), "\x01" "CHRS: CP866 2");
  EXPECT_EQ(LineStarting(echo[0].text, "\x01REPLY: ").rfind("\x01REPLY: <news.3@example.ru> ", 0), 0u) << echo[0].text;
  EXPECT_EQ(LineStarting(echo[0].text, " * Origin: "), " * Origin: Usenet: Tea Club (2:100/1)") << echo[0].text;
  EXPECT_EQ(same("news-koi8.eml", echo[0].text, "cp866"), "same\n");

  // The JAM base over jamnntpd: the article with a Message-ID only.
  testutil::JamnntpdServer server;
  ASSERT_TRUE(server.Start(d, "TEST.JAM A 2:100/1.0 " + d + "jam/testjam\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_EQ(c.Line().substr(0, 3), "200");
  ASSERT_EQ(c.Command("GROUP TEST.JAM").substr(0, 10), "211 1 1 1 ");
  ASSERT_EQ(c.Command("ARTICLE 1").substr(0, 3), "220");
  std::string article;
  for (const std::string& line : c.Block()) article += line + "\n";
  EXPECT_TRUE(Has(article, "From: Ivan Petrov")) << article;
  EXPECT_TRUE(Has(article, "X-JAM-MSGID: <news.4@example.ru> ")) << article;
  EXPECT_TRUE(Has(article, "X-JAM-REPLYID: <news.3@example.ru> ")) << article;
  // Without a valid Message-ID the article is only in the RFC bad dump.
  std::vector<std::string> dumps;
  testutil::ListTree(SysCfg.RfcBadPath, dumps);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(Has(fixtures::ReadWholeFile(dumps[0]), "Without a Message-ID.")) << LogText();
}

// The sysop's scanned netmail goes to the Internet address the test gives it.
void SendScannedNetmailToAda() {
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
    if (d->Kind != destFTN && d->Kind != destFTNUser) continue;
    d->Kind = destRFC;
    d->RfcAddress = "ada@example.com";
    d->RecipientKind = 1;
  }
}

// Mail -> Netmail into a JAM netmail base that decodes (the attachment lands in the files
// directory byte for byte), scanned out again and translated Netmail -> Mail: python reads the
// subject, text and Message-ID it wrote.
TEST_F(TranslationRoad, MailToNetmailAndBackKeepsSubjectTextAndMessageId) {
  const std::string d = inst_->dir();
  SetDeliveryActions(DefaultDeliveryActions());
  for (const char* sub : {"netjam", "files"}) ASSERT_EQ(::mkdir((d + sub).c_str(), 0755), 0);
  SysCfg.NetmailType = BaseJam;
  SysCfg.NetmailPath = d + "netjam/netmail";
  SysCfg.DecodeFiles = 1;
  SysCfg.FilesPath = d + "files/";
  SysCfg.MessageIdToMsgid = 1;
  std::string out;
  ASSERT_EQ(fixtures::RunPythonReader("translation_peer.py", {"make", d}, out), 0) << out;
  Msg.SenderUserRecNr = uucp_;
  RfcBatchMode = kRfcBatchNone;
  bool complete = false;
  StartRfcMessage(ReadyU_Mail, complete);
  GetRfcReceiveActions().AddRfcRecipient("Sysop@f1.n100.z2.gate.example", 1, false, 0);
  for (std::string& piece : fixtures::ReaderPieces(fixtures::ReadWholeFile(d + "round.eml")))
    FeedRfcBatchLine(piece, complete);
  RFC_GoProcess();
  MsgsReset(false);
  JamCloseBase();
  std::vector<std::string> files;
  testutil::ListTree(d + "files/", files);
  ASSERT_EQ(files.size(), 1u) << LogText();
  EXPECT_EQ(testutil::ReadFileBytes(files[0]), testutil::ReadFileBytes(d + "tea.bin"));

  // The sysop sends it on: the stored netmail becomes one written here (a MAP-FTN rule for the
  // sysop lets SCAN take netmail for this system), and the test gives it its e-mail address.
  ASSERT_TRUE(JamOpenBase(false, "Primary Netmail", SysCfg.NetmailPath));
  ASSERT_EQ(JamReadBaseHeader(), 0);
  ASSERT_TRUE(JamFirstIndexEntry() && JamReadMsgHeader());
  ASSERT_TRUE(JamLock());
  ASSERT_TRUE(JamSetAttribute(JamCurrentHeaderOffset(), kJamLocal));
  JamUnlock();
  JamCloseBase();
  LoadRules("MAP-FTN \"Sysop\"%2:100/1 \"Sysop\"\n");
  DeliveryActions a = DefaultDeliveryActions();
  a.DeliverNetmail = [] {
    SendScannedNetmailToAda();
    return uint8_t{0};
  };
  a.DeliverMail = WriteMailJob;
  SetDeliveryActions(a);
  jobs.clear();
  ScanOutgoingMail();
  ASSERT_EQ(jobs.size(), 1u) << LogText();
  std::string seen = Judge(jobs[0]);
  EXPECT_TRUE(Has(seen, "defects 0\n")) << seen;
  EXPECT_TRUE(Has(seen, "Subject\tTee für zwei\n")) << seen;
  EXPECT_TRUE(Has(seen, "Message-ID\t<round.1@example.com>\n")) << seen;
  EXPECT_TRUE(Has(seen, "Die Datei für dich.\n")) << seen;
  EXPECT_FALSE(Has(LogText(), "Failed to include")) << LogText();

  // The file the import decoded goes back into the body, uuencoded: both decoders return it.
  const size_t body = seen.find("body\n");
  ASSERT_NE(body, std::string::npos) << seen;
  ASSERT_TRUE(WriteFileBytes(d + "back.txt", seen.substr(body + 5)));
  std::string out2;
  EXPECT_EQ(testutil::RunProgram({"uudecode", "-o", d + "back.bin", d + "back.txt"}, &out2), 0) << out2;
  EXPECT_EQ(testutil::ReadFileBytes(d + "back.bin"), testutil::ReadFileBytes(d + "tea.bin"));
  ASSERT_EQ(::mkdir((d + "uudeview").c_str(), 0755), 0);
  testutil::RunProgram({"uudeview", "-i", "-o", "-q", "-p", d + "uudeview/", d + "back.txt"}, &out2);
  std::vector<std::string> viewed;
  testutil::ListTree(d + "uudeview/", viewed);
  ASSERT_EQ(viewed.size(), 1u) << out2;
  EXPECT_EQ(testutil::ReadFileBytes(viewed[0]), testutil::ReadFileBytes(d + "tea.bin"));
}

}  // namespace
}  // namespace crv
