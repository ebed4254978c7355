// What the settings screens save is what the gateway runs with: each setting typed into its screen
// on the headless console, the record saved, then the real crvlink on the installation, and what
// it wrote read by real software: jamnntpd for the JAM bases, tests/read_smtpjobs.py for the smart
// host's job, python's email package for the article of a UUCP link, our packet reader for the
// netmail made from an e-mail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "confeditor/settingscreens.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/console.h"
#include "platform/files.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/screens.h"
#include "tests/termkeys.h"
#include "ui/desktop.h"
#include "ui/filemanager.h"
#include "ui/screen.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using testutil::FileExistsAt;
using testutil::ReadFileBytes;

std::vector<std::string> Downs(int n, std::vector<std::string> then) {
  std::vector<std::string> keys(static_cast<size_t>(n), kDown);
  keys.insert(keys.end(), then.begin(), then.end());
  return keys;
}

// The header fields of an article or message as NAME -> value, up to its empty line at K.
std::map<std::string, std::string> HeadOf(const std::vector<std::string>& lines, size_t& k) {
  std::map<std::string, std::string> head;
  for (k = 0; k < lines.size() && !lines[k].empty(); ++k) {
    const size_t colon = lines[k].find(": ");
    if (colon != std::string::npos) head[lines[k].substr(0, colon)] = lines[k].substr(colon + 2);
  }
  ++k;
  return head;
}

// A sub-screen as its parent screen runs it: on the padded record.
template <void (*Screen)()>
void Padded() {
  PadSystemConfigStrings();
  Screen();
  TrimSystemConfigStrings();
}

class SettingsRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
    platform::UseHeadlessConsole();
    ResetPalette();
    OpenDesktop("Carvelink/2 Conf", "2.92.6 (32bit)");
    SetAddressTextNormalizer(NormalizeFtnAddressText);
    StartRecordingScreens();
    a_ = AddLink(linkA_);
  }
  void TearDown() override {
    CloseDesktop();
    RoadFixture::TearDown();
  }
  // Keys typed into Screen; all of them taken; the record saved as the editor saves it.
  void Typed(const std::vector<std::string>& keys, void (*screen)()) {
    Type(keys);
    screen();
    EXPECT_EQ(platform::PendingKeys(), 0u);
    EXPECT_EQ(platform::StarvedReads(), 0);
    ASSERT_TRUE(SaveSystemConfig());
  }
  // The articles of Group of the JAM base Path as jamnntpd serves them: each its header and body.
  struct Article {
    std::map<std::string, std::string> head;
    std::string body;
  };
  std::vector<Article> Served(const std::string& group, const std::string& path) {
    std::vector<Article> arts;
    testutil::ScratchDir nd("settings-jamnntpd");
    testutil::JamnntpdServer jamnntpd;
    EXPECT_TRUE(jamnntpd.Start(nd.path(), group + " A 2:100/1.0 " + path + "\n"));
    testutil::NntpClient c;
    EXPECT_TRUE(c.Connect(jamnntpd.port()));
    EXPECT_EQ(c.Line().substr(0, 3), "200") << ReadFileBytes(nd.path() + "nntp.log");
    const std::string answer = c.Command("GROUP " + group);
    EXPECT_EQ(answer.substr(0, 4), "211 ") << answer;
    const int count = answer.size() > 4 ? std::atoi(answer.c_str() + 4) : 0;
    for (int n = 1; n <= count; ++n) {
      if (c.Command("ARTICLE " + std::to_string(n)).substr(0, 3) != "220") break;
      const std::vector<std::string> lines = c.Block();
      size_t k = 0;
      Article a;
      a.head = HeadOf(lines, k);
      for (; k < lines.size(); ++k) a.body += lines[k] + "\n";
      arts.push_back(a);
    }
    c.Command("QUIT");
    return arts;
  }

  uint16_t a_ = 0;
};

// AKA 1 typed into the AKA list, "Netmail type" jam and its path in the system message bases:
// crashwrite's netmail to AKA 1 is tossed into that JAM base, and jamnntpd serves it.
TEST_F(SettingsRoad, NetmailTypedAsJamIsServedFromItsPathByJamnntpd) {
  ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  SysCfg.Aka[0] = FtnAddress{};
  Typed({kEnter, "2:100/1", kEnter, kEsc, kEsc}, EditAkaList);
  EXPECT_EQ(FtnAddressToText(SysCfg.Aka[0]), "2:100/1");
  const std::string base = dir_ + "netmail/gate";
  // msg -> squish -> jam; the path typed over the old one.
  Typed({kEnter, kTab, kTab, kDown, base, kEnter, kEsc, kEsc}, EditMessageBaseSettings);
  EXPECT_EQ(SysCfg.NetmailType, BaseJam);
  EXPECT_EQ(SysCfg.NetmailPath, base);

  ASSERT_FALSE(NetmailFrom("Alice Sender", "2:200/1", "Gate Sysop", "2:100/1", "Typed settings", "Hello gate\n")
                   .empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  EXPECT_TRUE(FileExistsAt(base + ".jhr")) << Log();
  const std::vector<Article> arts = Served("NETMAIL", base);
  ASSERT_EQ(arts.size(), 1u) << Log();
  EXPECT_EQ(arts[0].head.at("Subject"), "Typed settings");
  EXPECT_NE(arts[0].body.find("Hello gate\n"), std::string::npos) << arts[0].body;
}

// "Msg base type" jam and "Default new path": the area a TOSS creates for an unknown echo is a JAM
// base under that path, and jamnntpd serves the echomail from it.
TEST_F(SettingsRoad, AreaCreatedByATossIsAJamBaseUnderTheDefaultNewPath) {
  ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  UserRecord link;
  ASSERT_TRUE(ReadUserRecord(a_, link));
  link.CreateAreas = 1;
  ASSERT_TRUE(WriteUserRecord(a_, link));
  const std::string newPath = dir_ + "created/";
  ASSERT_EQ(::mkdir(newPath.c_str(), 0755), 0);
  SysCfg.MsgBaseType = 0;
  // pass-through -> msg -> squish -> jam; the path.
  Typed({kTab, kTab, kTab, kDown, kDown, kDown, newPath, kEnter, kEsc}, EditNewAreaDefaults);
  EXPECT_EQ(SysCfg.MsgBaseType, BaseJam);
  EXPECT_EQ(SysCfg.DefaultNewPath, newPath);

  ASSERT_FALSE(EchoFromLinkA("0000abcd.pkt", "Alice Sender", "BRAND.NEW", "In a new area", "First words\n").empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  ASSERT_TRUE(inst_->Reopen());
  AreaRecord area;
  const uint16_t n = GetAreaCount();
  ASSERT_TRUE(ReadAreaRecord(n, area)) << log;
  ASSERT_EQ(area.AreaName_F, "BRAND.NEW") << log;
  EXPECT_EQ(area.MsgBaseType, BaseJam);
  ASSERT_EQ(area.MsgBasePath.rfind(newPath, 0), 0u) << area.MsgBasePath;
  EXPECT_TRUE(FileExistsAt(area.MsgBasePath + ".jhr")) << log;
  const std::vector<Article> arts = Served("BRAND.NEW", area.MsgBasePath);
  ASSERT_EQ(arts.size(), 1u) << log;
  EXPECT_EQ(arts[0].head.at("Subject"), "In a new area");
  EXPECT_NE(arts[0].body.find("First words\n"), std::string::npos) << arts[0].body;
}

// "Smart host" picked in RFC settings: gateway netmail to a domain nobody routes goes into the
// job of that SMTP link.
TEST_F(SettingsRoad, SmartHostPickedInTheScreenTakesMailForUnknownDomains) {
  AddSmartHost();
  SysCfg.SmartHost.clear();
  ASSERT_TRUE(SaveSystemConfig());
  // The picker starts on "<no smarthost>"; the SMTP link is the line above it.
  Typed({kDown, kEnter, kUp, kEnter, kEsc}, EditRfcSettings);
  EXPECT_EQ(SysCfg.SmartHost, "mailhub");

  ASSERT_FALSE(NetmailFrom("Alice Sender", "2:200/1", "UUCP", "2:100/1", "Out there",
                           "To: joe@nowhere-known.example\n\nFor the smart host.\n")
                   .empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::vector<testutil::SmtpJob> jobs = SmtpJobs();
  ASSERT_EQ(jobs.size(), 1u) << Log();
  EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"joe@nowhere-known.example"});
  EXPECT_EQ(jobs[0].subject, "Out there");
  EXPECT_NE(jobs[0].body.find("For the smart host."), std::string::npos) << jobs[0].body;
}

// "Organization" and "Time zone" typed into RFC settings, "Line wrap" and "Quoted-printable" into
// Gateway settings: the article crvlink gates from an echomail into a UUCP link's news batch, as
// python's email package reads it.
TEST_F(SettingsRoad, OrganizationTimeZoneAndBodyShapeOfAGatedArticle) {
  SysCfg.SpoolDirectory = dir_ + "spool/";
  ASSERT_EQ(::mkdir(SysCfg.SpoolDirectory.c_str(), 0755), 0);
  SysCfg.SystemUucpName = "gatesystem";
  SysCfg.UucpFilenames = 0;
  const uint16_t area = inst_->AddArea(testutil::EchoArea("TEST.ECHO", dir_ + "bases/testecho"));
  ASSERT_NE(area, NILRecordNr);
  inst_->Subscribe(area, a_);
  UserRecord site;
  site.UserType = UserUucp;
  site.SystemName = "newsfeed";
  AddToGroupSet(site.Groups, 1);
  site.Uucp.MailGrade = 'A';
  site.Uucp.NewsGrade = 'N';
  inst_->Subscribe(area, inst_->AddUser(site));
  Typed({"Fido Gate Ltd", kEnter, kDown, kDown, kDown, "+0100", kEnter, kEsc}, EditRfcSettings);
  EXPECT_EQ(SysCfg.Organization, "Fido Gate Ltd");
  EXPECT_EQ(SysCfg.TimeZone, "+0100");

  const std::string longLine =
      "This line of the echomail is much longer than sixty characters, so that the gateway has to wrap it.";
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // into Gateway settings, from its first field
    bool qp;
  };
  // "Quoted-printable" starts on "always": Tab makes it "when needed" and opens "Line wrap".
  const Case cases[] = {{"wrapped at 60", Downs(6, {kTab, kDown, "60", kEnter, kEsc}), false},
                        {"quoted-printable", Downs(6, {kTab, kEsc}), true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Typed(c.keys, EditGatewaySettings);
    EXPECT_EQ(SysCfg.QuotedPrintable, c.qp ? 1 : 0);
    const std::string spool = SysCfg.SpoolDirectory;
    ASSERT_EQ(std::system(("rm -rf '" + spool + "'*").c_str()), 0);
    ++n;
    ASSERT_FALSE(EchoFromLinkA("0000abc" + std::to_string(n) + ".pkt", "Alice Sender", "TEST.ECHO",
                               "Shaped " + std::to_string(n), longLine + "\nShort line.\n")
                     .empty());
    ASSERT_EQ(RunToss(), 0) << out_;
    const std::string log = Log();
    const std::string dirOfSite = platform::FindFileNoCase(spool, "newsfeed") + "/";
    std::vector<std::string> files;
    testutil::ListTree(dirOfSite, files);
    std::string batch;
    for (const std::string& f : files)
      if (f.size() > 4 && f.substr(f.size() - 4) == ".DAT") batch = ReadFileBytes(f);
    ASSERT_EQ(batch.rfind("#! rnews ", 0), 0u) << log;
    const std::string article = batch.substr(batch.find('\n') + 1);
    ASSERT_TRUE(testutil::WriteFileBytes(dir_ + "article", article));
    std::string out;
    ASSERT_EQ(RunPythonReader("read_rfc_captures.py", {"articles", dir_ + "article"}, out), 0) << out;
    EXPECT_NE(out.find("\nOrganization: Fido Gate Ltd\n"), std::string::npos) << out;
    const size_t date = out.find("\nDate: ");
    ASSERT_NE(date, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find('\n', date + 1) - 6, 6), " +0100") << out;
    const std::string body = out.substr(out.find("--- body\n") + 9);
    if (c.qp) {
      EXPECT_NE(out.find("\nContent-transfer-encoding: Quoted-printable\n"), std::string::npos) << out;
      EXPECT_NE(body.find(longLine + "\n"), std::string::npos) << body;  // whole again once decoded
    } else {
      EXPECT_EQ(out.find("Quoted-printable"), std::string::npos) << out;
      EXPECT_EQ(body.find(longLine), std::string::npos) << body;
      for (const std::string& line : testutil::SplitText(body, '\n')) EXPECT_LE(line.size(), 60u) << line;
      EXPECT_NE(body.find("so that the gateway"), std::string::npos) << body;
    }
    EXPECT_NE(body.find("Short line.\n"), std::string::npos) << body;
  }
}

// A copy header set to "Copy as kludge" in its screen: an e-mail for a node with that header
// reaches the node's packet with it as a kludge line.
TEST_F(SettingsRoad, CopyHeaderAsKludgeReachesTheNetmailAsAKludge) {
  AddLink(linkB_);
  AddSmartHost();
  SysCfg.HeaderName.fill("");
  SysCfg.CopyWhereto.fill(0);
  // Entry 1: the header's name, then "not" -> "kludge".
  Typed({kEnter, "X-Mailer:", kEnter, kDown, kTab, kEsc, kEsc}, Padded<EditCopyHeaders>);
  EXPECT_EQ(FormatCopyHeaderLine(1).substr(FormatCopyHeaderLine(1).size() - 15), " Copy as kludge");

  MailIn({"joe_smith@f2.n200.z2.gate.example"},
         "From: Carl Outside <carl@outside.example>\nTo: joe_smith@f2.n200.z2.gate.example\n"
         "Subject: With a mailer\nX-Mailer: Pen 1.0\n\nA line from outside.\n");
  ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
  const std::vector<testutil::ParsedPkt> toB = testutil::PacketsFor(dir_ + "outbound/", linkB_, nullptr);
  ASSERT_EQ(toB.size(), 1u) << Log();
  ASSERT_EQ(toB[0].msgs.size(), 1u);
  EXPECT_EQ(testutil::LineStarting(toB[0].msgs[0].text, "\x01X-Mailer: "), "\x01X-Mailer: Pen 1.0")
      << toB[0].msgs[0].text;
}

}  // namespace
}  // namespace crv
