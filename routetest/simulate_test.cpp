// crvtest on the headless console: netmails and e-mails typed on its forms run through the
// gateway's routing, and crvtest.log holds the gateway's decision lines with a "Target: " line
// where each message would have gone. The log extracts of each table are compared with golden
// files in tests/golden/crvtest/ (CRV_UPDATE_GOLDEN=1 writes them anew for review).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/globals.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "platform/console.h"
#include "routetest/routetest.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/run_python.h"
#include "tests/termkeys.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

const std::string kGoldenDir = std::string(CRV_SOURCE_DIR) + "/tests/golden/crvtest/";

void StartOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  StartRouteTestUnits();
}

// The lines of a log without the debug column and the time stamp: "L text" for a line of level
// L, "  text" for a continuation line.
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || line.empty() || line[0] < '0' || line[0] > '9') {
      lines.push_back(line);
      continue;
    }
    std::string rest = line.substr(blank + 1);
    // "HH:MM:SS L text" or nine blanks, the level blank and the text.
    lines.push_back(rest.size() > 9 ? rest.substr(9) : std::string());
  }
  return lines;
}

// What the simulations of one run wrote: from the first simulation heading to "Ending program".
std::string SimulationExtract(const std::string& log) {
  std::string out;
  bool in = false;
  for (const std::string& l : LogLines(log)) {
    if (l.find("-- Processing Simulated") != std::string::npos) in = true;
    if (l.find("Ending program") != std::string::npos) break;
    if (in) out += l + "\n";
  }
  return out;
}

// "## name" sections of a golden file.
std::map<std::string, std::string> ReadGolden(const std::string& file) {
  std::map<std::string, std::string> sections;
  std::istringstream in(ReadFileBytes(kGoldenDir + file));
  std::string name;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      name = line.substr(3);
      sections[name];
    } else if (!name.empty()) {
      sections[name] += line + "\n";
    }
  }
  return sections;
}

void WriteGolden(const std::string& file, const std::vector<std::pair<std::string, std::string>>& sections) {
  std::string text;
  for (const auto& [name, body] : sections) text += "## " + name + "\n" + body;
  ASSERT_TRUE(WriteFileBytes(kGoldenDir + file, text));
}

// An installation with links, a mailing list, rules of every kind the simulations meet, a BBS
// user index and a nodelist index written by the independent writer.
class SimulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartOnce();
    inst_ = std::make_unique<testutil::Installation>("crvtest");
    ASSERT_TRUE(inst_->ok());
    TextToFtnAddress("2:280/100", SysCfg.Aka[0]);
    SysCfg.SysopName = "Route Sysop";
    SysCfg.SystemDomains[0] = "fido.example.org";
    SysCfg.SystemDomains[1] = "gate.example.org";
    SysCfg.SystemUucpName = "gate";
    // The configured log is not where crvtest writes.
    SysCfg.LogFilePath = Dir() + "elsewhere.log";
    ASSERT_TRUE(SaveSystemConfig());
    hub_ = inst_->AddFtnUser("2:280/1", "Hub Sysop");
    point_ = inst_->AddFtnUser("2:280/100.7", "Point Sysop");
    UserRecord uplink;
    uplink.UserType = UserUucp;
    uplink.SystemName = "uplink";
    uplink.Domains[0] = "uplink.example.net";
    AddToGroupSet(uplink.Groups, 1);
    uplink_ = inst_->AddUser(uplink);
    bbsArea_ = inst_->AddArea("BBSAREA");
    MailingListRecord list;
    list.ListID = 1;
    list.Name = "TestList";
    list.Description = "The list of the tests";
    list.Aka = 1;
    list.Domain = 1;
    int32_t pos = -1;
    ASSERT_TRUE(WriteMailingList(pos, list));
    ASSERT_TRUE(WriteFileBytes(Dir() + "info.txt", "Information\n"));
    fs::create_directories(Dir() + "tunnel");
    std::string out;
    ASSERT_EQ(RunPythonReader("make_indexes.py",
                              {"bbsusers", Dir() + "bbsusers.tdb", "--names", "Bbs User"}, out),
              0)
        << out;
    ASSERT_EQ(RunPythonReader("make_indexes.py",
                              {"nodelist", Dir() + "nodelist.tdb",
                               R"([{"name":"NODELIST","zones":[{"zone":2,"nets":[{"net":280,"nodes":[1,100]}]}]}])"},
                              out),
              0)
        << out;
    ASSERT_TRUE(WriteFileBytes(Dir() + "charsets.tdb", ReadFileBytes(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb")));
    WriteRules("");
    inst_->Close();
  }
  void TearDown() override {
    NoNetmail = NoExport = NoLocal = false;
    inst_.reset();
  }

  const std::string& Dir() const { return inst_->dir(); }

  void WriteRules(const std::string& extra) {
    ASSERT_TRUE(WriteFileBytes(Dir() + "route.tdb",
                               "MAP-FTN \"Old Name\"%2:280/100 \"New Name\"\n"
                               "ROUTE-FTN 2:280/1 2:280/*\n"
                               "SENDFILE info " + Dir() + "info.txt\n"
                               "BBS-AREA BBSAREA\n"
                               "ROUTE-RFC uplink *.routed.example\n"
                               "MAP-RFC joe@gate.example.org \"Joe Bloggs\"%2:280/100\n"
                               "TUNNEL-FROM tunnel@gate.example.org " + Dir() + "tunnel\n" + extra));
  }

  // Runs crvtest in the installation with the keys typed; its exit code.
  int Run(const std::vector<std::string>& keys) {
    platform::UseHeadlessConsole();
    Type(keys);
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(Dir().c_str()) != 0) return -1;
    int rc;
    {
      testutil::ConsoleCapture capture;
      rc = RunRouteTest();
      console_ = capture.Text();
    }
    EXPECT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(platform::PendingKeys(), 0u);
    EXPECT_EQ(platform::StarvedReads(), 0);
    return rc;
  }
  std::string Log() const { return ReadFileBytes(Dir() + "crvtest.log"); }

  std::unique_ptr<testutil::Installation> inst_;
  std::string console_;
  uint16_t hub_ = 0, point_ = 0, uplink_ = 0, bbsArea_ = 0;
};

// A field edited: Enter, the old text cleared from its start, the new text, Enter.
void EditField(std::vector<std::string>& keys, const std::string& text) {
  keys.insert(keys.end(), {kEnter, kHome, kCtrlEnd, text, kEnter});
}

std::vector<std::string> NetmailKeys(const std::string& fromAka, const std::string& toUser, const std::string& toAka,
                                     const std::string& toLine) {
  std::vector<std::string> keys{kEnter, kDown};
  EditField(keys, fromAka);
  keys.push_back(kDown);
  EditField(keys, toUser);
  keys.push_back(kDown);
  EditField(keys, toAka);
  if (!toLine.empty()) {
    keys.push_back(kDown);
    EditField(keys, toLine);
  }
  keys.insert(keys.end(), {kF10, kEsc, kEsc});
  return keys;
}

std::vector<std::string> EmailKeys(const std::string& envelope, const std::string& toHeader,
                                   const std::string& fromHeader) {
  std::vector<std::string> keys{kDown, kEnter};
  EditField(keys, envelope);
  keys.push_back(kDown);
  EditField(keys, toHeader);
  if (!fromHeader.empty()) {
    keys.push_back(kDown);
    EditField(keys, fromHeader);
  }
  keys.insert(keys.end(), {kF10, kEsc, kEsc});
  return keys;
}

bool UpdatingGolden() { return std::getenv("CRV_UPDATE_GOLDEN") != nullptr; }

struct NetmailCase {
  const char* name;
  const char* toUser;
  const char* toAka;
  const char* toLine;
  const char* rules;    // added to route.tdb
  const char* target;   // the line that must be there
};

TEST_F(SimulationTest, NetmailCasesLogTheGatewaysDecisionsAndTheirTargets) {
  const NetmailCase cases[] = {
      {"link", "Hub Sysop", "2:280/1", "", "", "Target: To .PKT file for FTN user 2:280/1"},
      {"routed-via-link", "Nodeuser", "2:280/55", "", "", "Target: To .PKT file for FTN user 2:280/1"},
      {"unknown-system", "Far User", "3:633/9", "", "", "Destination is \"Far User\" at 3:633/9"},
      {"areafix", "Areafix", "2:280/100", "", "", "Target: AreaFix"},
      {"listserv", "LISTSERV", "2:280/100", "", "", "Target: List Server"},
      {"mailing-list", "TestList", "2:280/100", "", "", "Target: Mailing List"},
      {"sendfile", "info", "2:280/100", "", "", "Triggered SEND(TEXT)FILE: info"},
      {"gateway-user", "UUCP", "2:280/100", "someone@uplink.example.net", "",
       "DeliverMailToRfcUser to UserRecNr 3 complete"},
      {"undefined-point", "Pointless", "2:280/100.5", "", "", "Target: Import in primary netmail area"},
      {"bbs-user", "Bbs User", "2:280/100", "", "", "Target: Import in BBS area."},
      {"bbs-user-via", "Bbs User", "2:280/100", "", "BBS-VIA 2:280/1\n", "Target: Sending via BBS-VIA user."},
  };
  std::vector<std::pair<std::string, std::string>> got;
  const auto golden = ReadGolden("netmail.txt");
  for (const NetmailCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRules(c.rules);
    fs::remove(Dir() + "crvtest.log");
    ASSERT_EQ(Run(NetmailKeys("2:280/100", c.toUser, c.toAka, c.toLine)), 0) << console_;
    const std::string extract = SimulationExtract(Log());
    EXPECT_NE(extract.find(c.target), std::string::npos) << extract;
    got.emplace_back(c.name, extract);
    if (!UpdatingGolden()) {
      auto it = golden.find(c.name);
      ASSERT_NE(it, golden.end()) << "no golden extract";
      EXPECT_EQ(extract, it->second);
    }
  }
  if (UpdatingGolden()) WriteGolden("netmail.txt", got);
}

struct EmailCase {
  const char* name;
  const char* envelope;
  const char* fromHeader;  // empty: the sample sender
  const char* target;
};

TEST_F(SimulationTest, EmailCasesLogTheGatewaysDecisionsAndTheirTargets) {
  const EmailCase cases[] = {
      {"local-ftn-user", "route.sysop@fido.example.org", "", "Target: Import in primary netmail area"},
      {"newsfix", "newsfix@fido.example.org", "", "Target: Newsfix"},
      {"mailing-list", "testlist@fido.example.org", "", "Target: Mailing list"},
      {"listserver", "LISTSERVER@fido.example.org", "", "Target: List Server"},
      {"sendfile", "info@fido.example.org", "", "Target: Sendfile"},
      {"tunnel-from-mailer-daemon", "tunnel@gate.example.org", "Mailer-Daemon@far.example (Mail System)",
       "Target: Dump to RFC bad directory"},
      {"not-in-nodelist", "someone@f55.n280.z2.fido.example.org", "",
       "Target: Mail bounce with consulted nodelist(s) reference"},
      {"routed-domain", "someone@host.routed.example", "", "DeliverMailToRfcUser to UserRecNr 3 complete"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  const auto golden = ReadGolden("email.txt");
  for (const EmailCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Dir() + "crvtest.log");
    ASSERT_EQ(Run(EmailKeys(c.envelope, "Someone <" + std::string(c.envelope) + ">", c.fromHeader)), 0) << console_;
    const std::string extract = SimulationExtract(Log());
    EXPECT_NE(extract.find(c.target), std::string::npos) << extract;
    got.emplace_back(c.name, extract);
    if (!UpdatingGolden()) {
      auto it = golden.find(c.name);
      ASSERT_NE(it, golden.end()) << "no golden extract";
      EXPECT_EQ(extract, it->second);
    }
  }
  if (UpdatingGolden()) WriteGolden("email.txt", got);
}

}  // namespace
}  // namespace crv
