// The imports of the area list on the headless console over an installation the gateway then
// runs on: what they create is read back by the independent reader, tossed into by crvlink and
// forwarded to links crashmail tosses as.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "confeditor/areaform.h"
#include "confeditor/importexport.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "platform/console.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"
#include "tests/screens.h"
#include "tests/termkeys.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {
namespace {

using namespace fixtures;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::WriteFileBytes;

FtnAddress A(const std::string& text) {
  FtnAddress a;
  TextToFtnAddress(text, a);
  return a;
}

// The gateway's installation (AKA 1 2:100/1) with the links 99:990/10 and 99:990/20, and the
// editor's screens on the headless console over it.
class AreaImport : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    if (HasFatalFailure()) return;
    link10_ = AddLink(A("99:990/10"));
    link20_ = AddLink(A("99:990/20"));
    SysCfg.DefaultNumber = 250;
    SysCfg.DefaultDays = 10;
    ASSERT_TRUE(SaveSystemConfig());
    SetDatabaseProgram(DbProgram::Editor);
    platform::UseHeadlessConsole();
    ResetPalette();
    OpenDesktop("Carvelink/2 Conf", "2.92.6 (32bit)");
    StartRecordingScreens();
    ImportExport_Init();
  }
  void TearDown() override {
    CloseDesktop();
    SetDatabaseProgram(DbProgram::Gateway);
    RoadFixture::TearDown();
  }
  // The area records as the independent reader prints them, by FTN name: field -> value.
  std::map<std::string, std::map<std::string, std::string>> Areas() {
    std::string out;
    EXPECT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_databases.py", dir_}, &out), 0) << out;
    std::map<std::string, std::map<std::string, std::string>> areas;
    for (const std::string& line : testutil::SplitText(out, '\n')) {
      if (line.rfind("area\t", 0) != 0) continue;
      std::map<std::string, std::string> f;
      for (const std::string& kv : testutil::SplitText(line.substr(5), '\t')) {
        const size_t eq = kv.find('=');
        f[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
      areas[f["ftn"]] = f;
    }
    return areas;
  }
  // The area of that FTN name, by a walk over the file (no index is loaded after an import).
  static uint16_t FindArea(const std::string& tag) {
    AreaRecord a;
    for (uint16_t n = 1; n <= GetAreaCount(); ++n)
      if (ReadAreaRecord(n, a) && a.Deleted == 0 && TrimRight(a.AreaName_F) == tag) return n;
    return NILRecordNr;
  }
  std::vector<std::string> Subscribers(const std::string& tag) {
    std::vector<std::string> out;
    AreaRecord a;
    if (!ReadAreaRecord(FindArea(tag), a)) return out;
    SubscrIterator it;
    UserRecord u;
    for (bool f = FindFirstSubscrUser(a.FirstSubscr, it); f; f = FindNextSubscrUser(it))
      if (ReadUserRecord(it.Result, u)) out.push_back(FtnAddressToText(u.Ftn.Address));
    return out;
  }
  static void ExpectResultsInOrder(const std::vector<std::string>& expected) {
    const std::vector<std::string>& got = LastImportResults();
    size_t at = 0;
    for (const std::string& e : expected) {
      auto it = std::find(got.begin() + static_cast<long>(at), got.end(), e);
      ASSERT_NE(it, got.end()) << "missing or out of order: \"" << e << "\"\n" << testing::PrintToString(got);
      at = static_cast<size_t>(it - got.begin()) + 1;
    }
  }

  uint16_t link10_ = 0, link20_ = 0;
};

const std::string kLongTag = "A.TAG.OF.SIXTY.FIVE.CHARACTERS.IS.LONGER.THAN.ANY.AREA.NAME.12345";

TEST_F(AreaImport, SquishConfigCreatesAreasConnectsLinksAndAddsTheAka) {
  const std::string file = dir_ + "Squish.Cfg";
  const std::string lines[] = {
      "; Squish area configuration of 99:990/1",
      "Address 2:100/1",
      "Address\t99:990/1",
      "NetArea\tNETMAIL\t" + dir_ + "netmail -f",
      "EchoArea\tTEST\t" + dir_ + "bases/test\t-$m100 -$d30 -p99:990/1 99:990/10 20",
      "EchoArea OTHER " + dir_ + "bases/other -J -p99:999/9 -+2:100/1 -+3:3/3 99:990/10 30 -m12x",
      "EchoArea " + kLongTag + " " + dir_ + "bases/long -f",
      "EchoArea NOPATH",
      "EchoArea DOS.AREA c:\\squish\\dos -$xz",
      "EchoArea test " + dir_ + "elsewhere 99:990/20",
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  ASSERT_TRUE(WriteFileBytes(file, text));
  ImportExportFileName = file;
  SysCfg.FtnUserGroups = GroupSet{};
  // No group chosen is refused; then A1 is added from the other groups.
  Type({kEsc, kEsc, kIns, kEnter, kEsc});
  ASSERT_TRUE(ImportSquishConfig());
  EXPECT_TRUE(SomeScreenHolds("You must select at least one group!"));
  EXPECT_TRUE(SomeScreenHolds("Import " + file + " results"));

  ExpectResultsInOrder({
      "Adding 99:990/1 as system AKA",
      "Created area TEST",
      "    Connected 99:990/10",
      "    Connected 99:990/20",
      "Created area OTHER",
      "    Unknown origin AKA 99:999/9",
      "    Seen-by AKA 3:3/3 is not a system AKA!",
      "    Connected 99:990/10",
      "    System 99:990/30 not in User Base!",
      "    Invalid number (-M) in line 6: " + lines[5],
      "Area name too long: \"" + kLongTag + "\"",
      "     Changing into: \"" + kLongTag.substr(0, 60) + "\"",
      "Created area " + kLongTag.substr(0, 60),
      "Error in line 8: EchoArea NOPATH",
      "Created area DOS.AREA",
      "    Path c:\\squish\\dos is a DOS path; it is kept as a name",
      "Unexpected \"X\" in line 9: EchoArea DOS.AREA c:\\squish\\dos -$xz",
      "Area \"test\" already exists",
      "    99:990/20 already subscribed",
      "",
      "Import done. Scroll the list to see the results; Escape/Enter when done ",
  });
  EXPECT_EQ(platform::PendingKeys(), 0u);

  // The AKA is in memory and in the stored configuration as AKA 2.
  EXPECT_EQ(FtnAddressToText(SysCfg.Aka[1]), "99:990/1");
  std::string out;
  ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/check_config_layout.py", "field", dir_ + "crvcfg.tdb", "AKA 2"},
                       &out),
            0);
  EXPECT_EQ(out, "AKA 2=(99, 990, 1, 0, '')\n");

  auto areas = Areas();
  ASSERT_EQ(areas.count("TEST"), 1u);
  EXPECT_EQ(areas["TEST"]["rfc"], "test");
  EXPECT_EQ(areas["TEST"]["basetype"], "2");
  EXPECT_EQ(areas["TEST"]["basepath"], dir_ + "bases/test");
  EXPECT_EQ(areas["TEST"]["maxmsg"], "100");
  EXPECT_EQ(areas["TEST"]["keepdays"], "30");
  EXPECT_EQ(areas["TEST"]["originaka"], "2");
  EXPECT_EQ(areas["TEST"]["seenby"], "02000000000000000000000000");
  EXPECT_EQ(areas["TEST"]["groups"], "01000000000000000000000000000000");
  EXPECT_EQ(areas["OTHER"]["basetype"], "3");
  EXPECT_EQ(areas["OTHER"]["originaka"], "1");
  EXPECT_EQ(areas["OTHER"]["seenby"], "01000000000000000000000000");  // -+2:100/1 is its origin AKA already
  EXPECT_EQ(areas[kLongTag.substr(0, 60)]["basetype"], "1");
  EXPECT_EQ(areas["DOS.AREA"]["basepath"], "c:\\squish\\dos");
  EXPECT_EQ(areas["DOS.AREA"]["basetype"], "2");
  EXPECT_EQ(areas.count("NOPATH"), 0u);
  EXPECT_EQ(areas.count("NETMAIL"), 0u);
  EXPECT_EQ(areas.size(), 4u);
  EXPECT_EQ(Subscribers("TEST"), (std::vector<std::string>{"99:990/10", "99:990/20"}));
  EXPECT_EQ(Subscribers("OTHER"), (std::vector<std::string>{"99:990/10"}));

  // An echomail of 99:990/10 in TEST, tossed by the gateway: stored in TEST's Squish base and
  // forwarded to 99:990/20, whose crashmail tosses it.
  ASSERT_FALSE(testutil::CrashWritePacket(dir_ + "inbound/", "0000abcd.pkt",
                                          {"FROMNAME", "Link Ten", "FROMADDR", "99:990/10", "TONAME", "All", "TOADDR",
                                           "99:990/1", "SUBJECT", "Imported", "AREA", "TEST", "ORIGIN", "Ten",
                                           "PKTFROMADDR", "99:990/10", "PKTTOADDR", "99:990/1"},
                                          "Into the imported area\n")
                   .empty());
  CloseDesktop();
  ASSERT_EQ(RunToss(), 0) << out_ << Log();
  ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", dir_ + "bases/test"}, &out), 0) << out << Log();
  EXPECT_NE(out.find("Imported"), std::string::npos) << out;
  EXPECT_NE(out.find("Into the imported area"), std::string::npos) << out;

  std::vector<std::string> pkts;
  testutil::PacketsFor(dir_ + "outbound.063/", A("99:990/20"), &pkts);  // the outbound of zone 99
  ASSERT_FALSE(pkts.empty()) << Log();
  testutil::CrashmailPeer cm("import-cm", "99:990/20.0",
                             "AREA \"TEST\" 99:990/20.0 MSG \"" + dir_ + "cm-test\"\nEXPORT 99:990/1.0\n",
                             "NODE 99:990/1.0 \"\" \"\"\n");
  ASSERT_EQ(::mkdir((dir_ + "cm-test").c_str(), 0755), 0);
  ASSERT_TRUE(cm.Toss(pkts)) << cm.Log();
  EXPECT_TRUE(cm.Bad().empty()) << cm.Log();
  const std::vector<testutil::StoredNetmail> echo = testutil::ReadMsgDirectory(dir_ + "cm-test/");
  ASSERT_EQ(echo.size(), 1u) << cm.Log();
  EXPECT_EQ(echo[0].subject, "Imported");
  EXPECT_NE(echo[0].text.find("Into the imported area"), std::string::npos);
}

TEST_F(AreaImport, ImportingOurOwnExportFindsEverythingThere) {
  AreaRecord sq = testutil::EchoArea("OWN.SQUISH", dir_ + "bases/own");
  sq.MsgBaseType = BaseSquish;
  const uint16_t s = inst_->AddArea(sq);
  inst_->Subscribe(s, link10_);
  inst_->Subscribe(s, link20_);
  AreaRecord mail = testutil::EchoArea("OWN.MAIL", dir_ + "bases/mail");
  mail.AreaType = AreaEmail;
  inst_->Subscribe(inst_->AddArea(mail), link20_);
  AreaRecord local = testutil::EchoArea("OWN.LOCAL", dir_ + "bases/local");
  local.AreaType = AreaLocal;
  inst_->AddArea(local);
  const uint16_t before = GetAreaCount();
  AddToGroupSet(SysCfg.FtnUserGroups, 1);

  ImportExportFileName = dir_ + "own.cfg";
  testutil::ConsoleCapture console;
  ASSERT_TRUE(ExportSquishConfig());
  console.Text();
  const std::string before_cfg = ReadFileBytes(dir_ + "crvcfg.tdb");
  Type({kEsc});  // the groups as they are
  ASSERT_TRUE(ImportSquishConfig());
  ExpectResultsInOrder({"Area \"OWN.SQUISH\" already exists", "    99:990/10 already subscribed",
                        "    99:990/20 already subscribed", "Area \"OWN.MAIL\" already exists",
                        "    99:990/20 already subscribed", ""});
  for (const std::string& line : LastImportResults()) {
    EXPECT_EQ(line.find("Created"), std::string::npos) << line;
    EXPECT_EQ(line.find("Connected"), std::string::npos) << line;
    EXPECT_EQ(line.find("OWN.LOCAL"), std::string::npos) << line;
  }
  EXPECT_EQ(GetAreaCount(), before);
  EXPECT_EQ(ReadFileBytes(dir_ + "crvcfg.tdb"), before_cfg);  // its Address lines are ours
}

TEST_F(AreaImport, EscStopsTheImportBeforeTheNextLine) {
  ASSERT_TRUE(WriteFileBytes(dir_ + "squish.cfg", "EchoArea NEVER " + dir_ + "never -$\n"));
  ImportExportFileName = dir_ + "squish.cfg";
  AddToGroupSet(SysCfg.FtnUserGroups, 1);
  Type({kEsc, kEsc});  // the groups as they are, then Esc while it reads
  ASSERT_TRUE(ImportSquishConfig());
  ExpectResultsInOrder({"Aborted by operator", ""});
  EXPECT_EQ(FindArea("NEVER"), NILRecordNr);
}

// A line of an export never ends inside a word: the links that do not fit are left off and named.
TEST_F(AreaImport, AnExportLineLeavesOffTheLinksThatDoNotFit) {
  AreaRecord sq = testutil::EchoArea("MANY.LINKS", dir_ + "bases/many");
  const uint16_t s = inst_->AddArea(sq);
  for (int n = 1; n <= 40; ++n) inst_->Subscribe(s, AddLink(A("99:" + std::to_string(1000 + n) + "/1")));
  for (bool squish : {true, false}) {
    std::string warnings;
    const std::string text = squish ? SquishConfigText(warnings) : AreasBbsText(warnings);
    const size_t at = text.find("MANY.LINKS");
    ASSERT_NE(at, std::string::npos);
    const size_t start = text.rfind("\r\n", at) + 2, end = text.find("\r\n", at);
    const std::string line = text.substr(start, end - start);
    EXPECT_LE(line.size(), 255u) << line;
    EXPECT_GT(line.size(), 240u) << line;
    EXPECT_EQ(line.back(), ' ');
    const std::regex link(" (99:)?10\\d\\d/1(?= )");
    const size_t shown = static_cast<size_t>(std::distance(std::sregex_iterator(line.begin(), line.end(), link),
                                                           std::sregex_iterator()));
    EXPECT_EQ(warnings, "Area MANY.LINKS: the line would be longer than 255 characters; " + std::to_string(40 - shown) +
                            (squish ? " addresses" : " links") + " left off\n");
  }
}

}  // namespace
}  // namespace crv
