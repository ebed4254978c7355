// crvtest on the headless console: netmails and e-mails typed on its forms run through the
// gateway's routing, and crvtest.log holds the gateway's decision lines with a "Target: " line
// where each message would have gone. The log extracts of each table are compared with golden
// files in tests/golden/crvtest/ (CRV_UPDATE_GOLDEN=1 writes them anew for review).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "delivery/routetdb.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "platform/console.h"
#include "routetest/listings.h"
#include "routetest/routetest.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/termkeys.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

const std::string kGoldenDir = std::string(CRV_SOURCE_DIR) + "/tests/golden/crvtest/";

// Both fixtures call this from SetUp. The static flag keeps the unit initialisations to one per
// process, however many tests run in it.
void StartOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  StartRouteTestUnits();
}

// The lines of a log without the debug column and the time stamp: "L text" for a line of level
// L, "  text" for a continuation line.
std::vector<std::string> LogLines(const std::string& log) {
  // With "5 12:34:56 - Ending program" the text up to the first blank is dropped, then the nine
  // characters of the time stamp and its blank, which leaves "- Ending program".
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    // A line that does not start with a digit, or has no blank, carries no debug column and is
    // kept whole. That includes empty lines.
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
  // The flag is set before the line is appended, so the heading belongs to the extract, and the
  // end is tested before that, so the closing line does not. A log without a simulation gives an
  // empty string.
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
      // Creates the section even when no line follows, so that an expected empty extract differs
      // from a missing one.
      sections[name];
    } else if (!name.empty()) {
      // getline took the line end away; putting it back makes the section equal, byte for byte, to
      // the text that SimulationExtract builds.
      sections[name] += line + "\n";
    }
  }
  return sections;
}

// The sections come as a vector and not as a map so that the file keeps the order of the cases.
void WriteGolden(const std::string& file, const std::vector<std::pair<std::string, std::string>>& sections) {
  std::string text;
  for (const auto& [name, body] : sections) text += "## " + name + "\n" + body;
  ASSERT_TRUE(WriteFileBytes(kGoldenDir + file, text));
}

// The mailing list TestList (its name in the subjects of its copies) in config.tdb.
bool StoreTestList() {
  MailingListRecord list;
  list.ListID = 1;
  list.Name = "TestList";
  list.Description = "The list of the tests";
  list.NameInSubject = 1;
  list.Aka = 1;
  list.Domain = 1;
  // Starts at -1 because the new record has no position in the file yet.
  int32_t pos = -1;
  return WriteMailingList(pos, list);
}

// crvtest in this process in Dir with the keys typed, as a new process would start it (the log's
// start line due, no rule settings of an earlier run); its exit code and what it printed.
int RunCrvtestIn(const std::string& dir, const std::vector<std::string>& keys, platform::KeyReadObserver observer,
                 std::string* console) {
  Log_Init();
  Log_SetProgramTag("Test");
  Address_Init();
  platform::UseHeadlessConsole();
  platform::SetKeyReadObserver(observer);
  Type(keys);
  char cwd[4096];
  // The program is run with the installation as its current directory, since it looks for its
  // files there. The old directory is kept to be restored after the run.
  if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(dir.c_str()) != 0) return -1;
  int rc;
  {
    // The capture lives in a block of its own, so that it has ended before the expectations below
    // report anything.
    testutil::ConsoleCapture capture;
    rc = RunRouteTest();
    *console = capture.Text();
  }
  // Taken out again so that the next run does not call the observer of this one.
  platform::SetKeyReadObserver(nullptr);
  EXPECT_EQ(::chdir(cwd), 0);
  // The typed keys must fit the run exactly. Keys left over mean that the program ended sooner
  // than the script assumed; a starved read means that it waited for a key the script did not
  // have.
  EXPECT_EQ(platform::PendingKeys(), 0u);
  EXPECT_EQ(platform::StarvedReads(), 0);
  return rc;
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
    // The order of the users matters: the hub becomes record 1, the point record 2 and the UUCP
    // link record 3. The cases look for these numbers in log lines such as "DeliverMailToRfcUser
    // to UserRecNr 3 complete".
    hub_ = inst_->AddFtnUser("2:280/1", "Hub Sysop");
    point_ = inst_->AddFtnUser("2:280/100.7", "Point Sysop");
    UserRecord uplink;
    uplink.UserType = UserUucp;
    uplink.SystemName = "uplink";
    uplink.Domains[0] = "uplink.example.net";
    AddToGroupSet(uplink.Groups, 1);
    uplink_ = inst_->AddUser(uplink);
    bbsArea_ = inst_->AddArea("BBSAREA");
    ASSERT_TRUE(StoreTestList());
    ASSERT_TRUE(WriteFileBytes(Dir() + "info.txt", "Information\n"));
    fs::create_directories(Dir() + "tunnel");
    // The Python script writes both index files; its output is kept so that a failure can show it.
    std::string out;
    ASSERT_EQ(RunPythonReader("make_indexes.py",
                              {"bbsusers", Dir() + "bbsusers.tdb", "--names", "Bbs User"}, out),
              0)
        << out;
    // The nodelist holds nodes 1 and 100 of net 2:280. Node 55 is left out on purpose: the e-mail
    // to f55.n280.z2 must meet a missing node, while the netmail to 2:280/55 is routed by a rule.
    ASSERT_EQ(RunPythonReader("make_indexes.py",
                              {"nodelist", Dir() + "nodelist.tdb",
                               R"([{"name":"NODELIST","zones":[{"zone":2,"nets":[{"net":280,"nodes":[1,100]}]}]}])"},
                              out),
              0)
        << out;
    // Without this file LoadRouteTestTables would fail and the run would end with exit code 1.
    ASSERT_TRUE(WriteFileBytes(Dir() + "charsets.tdb", ReadFileBytes(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb")));
    WriteRules("");
    // The run opens the databases itself, so the fixture has to let go of them first. A test that
    // changes a record calls Reopen and closes again before it runs.
    inst_->Close();
  }
  void TearDown() override {
    // The flags are globals of the process, so a control form filled in by one test would
    // otherwise reach the next.
    NoNetmail = NoExport = NoLocal = false;
    inst_.reset();
  }

  const std::string& Dir() const { return inst_->dir(); }

  // Writes the whole file anew, so the extra rules of an earlier case are gone. Extra is appended
  // as it stands and has to bring its own line ends.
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

  int Run(const std::vector<std::string>& keys, platform::KeyReadObserver observer = nullptr) {
    // The console output is stored in the fixture so that a failing assertion can print it.
    return RunCrvtestIn(Dir(), keys, observer, &console_);
  }
  // A run after the log of the runs before it is removed.
  int RunAfresh(const std::vector<std::string>& keys) {
    fs::remove(Dir() + "crvtest.log");
    return Run(keys);
  }
  std::string Log() const { return ReadFileBytes(Dir() + "crvtest.log"); }

  // The tables loaded as crvtest loads them in the installation and listed (with the domain
  // routing when Domains), one line each.
  bool ListTables(bool domains, std::string& text) {
    int exitCode = -1;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(Dir().c_str()) != 0) return false;
    const bool loaded = LoadRouteTestTables(exitCode);
    if (loaded) LoadRouteTestRules();
    // The call to chdir stands first in the condition, so the old directory is restored even when
    // the loading failed.
    if (::chdir(cwd) != 0 || !loaded) return false;
    std::vector<std::string> lines;
    ListRoutingTables(lines);
    if (domains) ListRfcDomainRouting(lines);
    FreeRouteTestTables();
    // The lines are appended; the caller starts with an empty string.
    for (const std::string& l : lines) text += l + "\n";
    return true;
  }

  std::unique_ptr<testutil::Installation> inst_;
  std::string console_;
  uint16_t hub_ = 0, point_ = 0, uplink_ = 0, bbsArea_ = 0;
};

// A field edited: Enter, the old text cleared from its start, the new text, Enter.
void EditField(std::vector<std::string>& keys, const std::string& text) {
  // Clearing matters because the forms keep their values during a run. With an empty text only the
  // clearing is left, which is how a test blanks a field.
  keys.insert(keys.end(), {kEnter, kHome, kCtrlEnd, text, kEnter});
}

std::vector<std::string> NetmailKeys(const std::string& fromAka, const std::string& toUser, const std::string& toAka,
                                     const std::string& toLine) {
  // Enter opens the first menu entry, and Down passes over "From User", which keeps the sysop's
  // name from the start values.
  std::vector<std::string> keys{kEnter, kDown};
  EditField(keys, fromAka);
  keys.push_back(kDown);
  EditField(keys, toUser);
  keys.push_back(kDown);
  EditField(keys, toAka);
  // Without a To: line the field is not visited at all and stays blank, as a new run leaves it.
  if (!toLine.empty()) {
    keys.push_back(kDown);
    EditField(keys, toLine);
  }
  // F10 runs the simulation, the first Esc closes the form and the second leaves the main menu,
  // which ends the program.
  keys.insert(keys.end(), {kF10, kEsc, kEsc});
  return keys;
}

std::vector<std::string> EmailKeys(const std::string& envelope, const std::string& toHeader,
                                   const std::string& fromHeader) {
  // Down moves to the second menu entry, the e-mail form, whose first field is the envelope
  // address.
  std::vector<std::string> keys{kDown, kEnter};
  EditField(keys, envelope);
  keys.push_back(kDown);
  EditField(keys, toHeader);
  // An empty argument leaves the sample sender of the start values in the field.
  if (!fromHeader.empty()) {
    keys.push_back(kDown);
    EditField(keys, fromHeader);
  }
  keys.insert(keys.end(), {kF10, kEsc, kEsc});
  return keys;
}

// The variable only has to exist; its value is not looked at, so 0 also turns the writing on.
bool UpdatingGolden() { return std::getenv("CRV_UPDATE_GOLDEN") != nullptr; }

// The "## name" sections of a golden file, met case by case: each text is compared with its
// section or, with CRV_UPDATE_GOLDEN set, collected, and Finish writes the file anew.
class GoldenSections {
 public:
  explicit GoldenSections(std::string file) : file_(std::move(file)), golden_(ReadGolden(file_)) {}
  void Check(const std::string& name, const std::string& text) {
    // Collected in both modes, but used only by Finish when the golden file is written anew.
    got_.emplace_back(name, text);
    if (UpdatingGolden()) return;
    auto it = golden_.find(name);
    // A fatal failure here returns from Check alone. The callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that a missing section also ends their test.
    ASSERT_NE(it, golden_.end()) << "no golden extract";
    EXPECT_EQ(text, it->second);
  }
  void Finish() {
    // Written after the last case. A test stopped by a fatal failure never gets here, so the
    // golden file is not replaced by a partial one.
    if (UpdatingGolden()) WriteGolden(file_, got_);
  }

 private:
  std::string file_;
  std::map<std::string, std::string> golden_;
  std::vector<std::pair<std::string, std::string>> got_;
};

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
  GoldenSections golden("netmail.txt");
  for (const NetmailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case, so that BBS-VIA is in force for the last one alone. The two BBS
    // cases differ in nothing but that rule.
    WriteRules(c.rules);
    ASSERT_EQ(RunAfresh(NetmailKeys("2:280/100", c.toUser, c.toAka, c.toLine)), 0) << console_;
    const std::string extract = SimulationExtract(Log());
    // Looked for apart from the golden text, so that the decisive line is still checked while the
    // golden file is being written anew.
    EXPECT_NE(extract.find(c.target), std::string::npos) << extract;
    ASSERT_NO_FATAL_FAILURE(golden.Check(c.name, extract));
  }
  golden.Finish();
}

struct EmailCase {
  const char* name;
  const char* envelope;
  const char* fromHeader;  // empty: the sample sender
  const char* target;
};

TEST_F(SimulationTest, EmailCasesLogTheGatewaysDecisionsAndTheirTargets) {
  // Two cases hang on the fixture's data. f55.n280.z2.fido.example.org stands for 2:280/55, which
  // the nodelist index lacks, and host.routed.example matches "ROUTE-RFC uplink *.routed.example",
  // so the mail goes to user record 3. The tunnel case needs the Mailer-Daemon sender to be taken
  // for a bounce.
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
  GoldenSections golden("email.txt");
  for (const EmailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The To: header carries the envelope address with a name before it, so that header and
    // envelope agree in these cases.
    ASSERT_EQ(RunAfresh(EmailKeys(c.envelope, "Someone <" + std::string(c.envelope) + ">", c.fromHeader)), 0) << console_;
    const std::string extract = SimulationExtract(Log());
    EXPECT_NE(extract.find(c.target), std::string::npos) << extract;
    ASSERT_NO_FATAL_FAILURE(golden.Check(c.name, extract));
  }
  golden.Finish();
}


// Debug logging is on for the whole run, and still the log never shows a link's packet or
// AreaFix password: not while loading, nor for a netmail from the link to AreaFix or one to it.
TEST_F(SimulationTest, LogNeverShowsTheLinksPasswords) {
  // SetUp closed the installation, so it is opened again to change the link's record.
  ASSERT_TRUE(inst_->Reopen());
  UserRecord link;
  ASSERT_TRUE(ReadUserRecord(hub_, link));
  link.Ftn.PktPassword = "PKTSECR";
  link.Password = "FIXSECRET";
  ASSERT_TRUE(WriteUserRecord(hub_, link));
  inst_->Close();
  struct Case {
    const char* name;
    const char* fromAka;
    const char* toUser;
    const char* toAka;
    const char* target;
  };
  const Case cases[] = {
      {"from the link to areafix", "2:280/1", "Areafix", "2:280/100", "Target: AreaFix"},
      {"to the link", "2:280/100", "Hub Sysop", "2:280/1", "Target: To .PKT file for FTN user 2:280/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunAfresh(NetmailKeys(c.fromAka, c.toUser, c.toAka, "")), 0) << console_;
    const std::string log = Log();
    // Fatal, because a simulation that never reached the link or AreaFix would make the search for
    // the passwords below prove nothing.
    ASSERT_NE(log.find(c.target), std::string::npos) << log;
    for (const char* secret : {"PKTSECR", "FIXSECRET"}) {
      // The log is put in capitals first, so that a password written in another case is found as
      // well. That works because both passwords are all capitals.
      EXPECT_EQ(UpCaseStr(log).find(secret), std::string::npos) << secret << "\n" << log;
    }
  }
}


// ---- control flags -------------------------------------------------------------------------

// The control form from the main menu: each entry is the number of Enter presses on that field
// (fields 1 to 4: -NONETMAIL, -NOEXPORT, -NOLOCAL, System mode), then a netmail is simulated.
std::vector<std::string> ControlThenNetmail(const int presses[4], const std::string& toAka) {
  // Two Downs from the first entry reach "Control flags", the third.
  std::vector<std::string> keys{kDown, kDown, kEnter};
  for (int field = 0; field < 4; ++field) {
    // Each Enter moves the toggle one choice on. For the system mode, which starts at binkley, one
    // press gives frontdoor and two give d'bridge.
    for (int i = 0; i < presses[field]; ++i) keys.push_back(kEnter);
    keys.push_back(kDown);
  }
  // Esc is enough to keep the new values, because EditControlFlags takes them over after any key
  // that ends the form.
  keys.push_back(kEsc);
  // The control form does not rebuild the menu, so the selection is still on the third entry and
  // two Ups bring it to "Simulate netmail".
  keys.insert(keys.end(), {kUp, kUp});
  std::vector<std::string> netmail = NetmailKeys("2:280/100", "Nodeuser", toAka, "");
  keys.insert(keys.end(), netmail.begin(), netmail.end());
  return keys;
}

struct ControlCase {
  const char* name;
  int presses[4];
  const char* toAka;
  std::vector<const char*> present;
  std::vector<const char*> absent;
};

TEST_F(SimulationTest, ControlFlagsChangeTheNextSimulationsDecisionsButNotTheConfiguration) {
  // The configuration file's bytes are kept from before the runs. The form edits the mailer type
  // in memory, and the comparison at the end shows that none of the runs saved it.
  const std::string config = ReadFileBytes(Dir() + "crvcfg.tdb");
  // The cases do not build on one another: each run loads the configuration again and sets the
  // three flags to false. The first case has no presses and gives the plain behaviour to compare
  // the others with.
  const ControlCase cases[] = {
      {"binkley", {0, 0, 0, 0}, "2:280/55", {"Target: To .PKT file for FTN user 2:280/1"}, {}},
      // -NONETMAIL: received netmail is left to the mailer, and a point of ours is stored here.
      {"nonetmail-route", {1, 0, 0, 0}, "2:280/55", {"Target: Import in primary netmail area for Mailer"},
       {"Routed netmail"}},
      {"nonetmail-point", {1, 0, 0, 0}, "2:280/100.7", {"Target: Import in primary netmail area"},
       {"Found message for one of our points"}},
      {"point", {0, 0, 0, 0}, "2:280/100.7", {"Found message for one of our points", "DeliverMailToFtnUser to UserRecNr 2"},
       {}},
      {"frontdoor", {0, 0, 0, 1}, "2:280/55", {"Target: Import in primary netmail area for Mailer"}, {"Routed netmail"}},
      // d'bridge routes through the rules as binkley does.
      {"dbridge", {0, 0, 0, 2}, "2:280/55", {"Target: To .PKT file for FTN user 2:280/1"}, {"for Mailer"}},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunAfresh(ControlThenNetmail(c.presses, c.toAka)), 0) << console_;
    const std::string extract = SimulationExtract(Log());
    for (const char* line : c.present) EXPECT_NE(extract.find(line), std::string::npos) << line << "\n" << extract;
    // The absent lines matter as much as the present ones: they show that the other branch was not
    // taken as well, for instance that a netmail left to the mailer was not routed too.
    for (const char* line : c.absent) EXPECT_EQ(extract.find(line), std::string::npos) << line << "\n" << extract;
  }
  EXPECT_EQ(ReadFileBytes(Dir() + "crvcfg.tdb"), config);
}

// ---- nothing but the log is written -----------------------------------------------------------

struct FileState {
  // The time stamp shows a file that was rewritten with the same bytes; the content shows a change
  // that left size and time alone. The defaulted comparison takes all three fields.
  uint64_t size = 0;
  int64_t mtime = 0;
  std::string content;
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> Snapshot(const std::string& dir) {
  std::map<std::string, FileState> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().string().substr(dir.size());
    FileState st;
    // A directory keeps size 0 and no content, but its time stamp is recorded and changes when an
    // entry is made or removed in it. A temporary file in a subdirectory therefore shows even when
    // it is gone again. The top directory itself is not visited, so the new log in it does not
    // count as a change.
    if (e.is_regular_file()) {
      st.size = e.file_size();
      st.content = ReadFileBytes(e.path().string());
    }
    st.mtime = std::chrono::duration_cast<std::chrono::nanoseconds>(e.last_write_time().time_since_epoch()).count();
    files[name] = st;
  }
  return files;
}

// The observer takes no arguments, so the directory to look at and the resulting snapshot pass
// through these two globals.
std::map<std::string, FileState> g_atMenu;
std::string g_snapshotDir;
void SnapshotAtFirstKey() {
  // Later calls find the map filled and do nothing, so the snapshot is that of the first key read.
  // The tables are loaded and the main menu is waiting by then, so what the start itself writes is
  // not counted.
  if (g_atMenu.empty() && !g_snapshotDir.empty()) g_atMenu = Snapshot(g_snapshotDir);
}

TEST_F(SimulationTest, AllSimulationsInOneRunWriteNothingButTheLog) {
  // Every directory the configuration names lies in the system directory, so one tree holds them.
  inst_->Reopen();
  // The directories are made before the configuration names them, since a missing one fails the
  // start-up check, as the test of the exit codes shows for the outbound directory.
  for (const char* sub : {"outbound", "inbound", "spool", "rfcbad", "netmail", "bad", "dupes", "toobig"})
    fs::create_directories(Dir() + sub);
  SysCfg.OutboundDir = Dir() + "outbound/";
  SysCfg.Inbound1 = Dir() + "inbound/";
  SysCfg.SpoolDirectory = Dir() + "spool/";
  SysCfg.RfcBadPath = Dir() + "rfcbad/";
  SysCfg.OversizedPath = Dir() + "toobig/";
  ASSERT_TRUE(SaveSystemConfig());
  // A filter copies every simulated netmail into a netmail area of its own.
  AreaRecord netArea = testutil::EchoArea("NETAREA", Dir() + "netarea/netarea");
  netArea.AreaType = AreaNetmail;
  ASSERT_NE(inst_->AddArea(netArea), NILRecordNr);
  FilterRecord filter;
  filter.Kinds = 1;
  filter.Direction = 3;
  filter.Part = 5;  // the subject
  // Matches the fixed subject "CrvTest Subject" that SimulateNetmailNow gives to its netmails, and
  // so catches all of them.
  filter.SearchText = "CrvTest";
  filter.Action = 1;  // copy to
  filter.Argument = "NETAREA";
  uint8_t record[kFilterRecordSize] = {};
  EncodeFilterRecord(filter, record);
  int32_t pos = -1;
  ASSERT_TRUE(OpenFlexFile());
  ASSERT_TRUE(WriteFlexRecord(FlexFilter, kFilterRecordSize, pos, record));
  inst_->Close();

  std::vector<std::string> keys;
  const char* netmails[][3] = {{"Hub Sysop", "2:280/1", ""},      {"Nodeuser", "2:280/55", ""},
                               {"Far User", "3:633/9", ""},       {"Areafix", "2:280/100", ""},
                               {"LISTSERV", "2:280/100", ""},     {"TestList", "2:280/100", ""},
                               {"info", "2:280/100", ""},         {"UUCP", "2:280/100", "someone@uplink.example.net"},
                               {"Pointless", "2:280/100.5", ""},  {"Bbs User", "2:280/100", ""}};
  for (const auto& n : netmails) {
    // The menu is built anew after each simulation form, so its first entry is selected again and
    // Enter alone opens the netmail form.
    std::vector<std::string> k{kEnter, kDown};
    EditField(k, "2:280/100");
    k.push_back(kDown);
    EditField(k, n[0]);
    k.push_back(kDown);
    EditField(k, n[1]);
    k.push_back(kDown);
    // Typed even when empty. The form still holds the line of the netmail before it, and the
    // address typed for UUCP must not stay in the body of the message to "Pointless".
    EditField(k, n[2]);
    // Just one Esc here, in contrast to NetmailKeys: it closes the form, and the run goes on at
    // the main menu.
    k.insert(k.end(), {kF10, kEsc});
    keys.insert(keys.end(), k.begin(), k.end());
  }
  const char* emails[][2] = {{"route.sysop@fido.example.org", "tester@routetest.invalid"},
                             {"newsfix@fido.example.org", "tester@routetest.invalid"},
                             {"testlist@fido.example.org", "tester@routetest.invalid"},
                             {"listserver@fido.example.org", "tester@routetest.invalid"},
                             {"info@fido.example.org", "tester@routetest.invalid"},
                             {"tunnel@gate.example.org", "MAILER-DAEMON@far.example"},
                             {"tunnel@gate.example.org", "tester@routetest.invalid"},
                             {"someone@f55.n280.z2.fido.example.org", "tester@routetest.invalid"},
                             {"someone@host.routed.example", "tester@routetest.invalid"},
                             {"nobody@far.away.example", "tester@routetest.invalid"}};
  for (const auto& e : emails) {
    std::vector<std::string> k{kDown, kEnter};
    EditField(k, e[0]);
    k.push_back(kDown);
    EditField(k, std::string("<") + e[0] + ">");
    k.push_back(kDown);
    EditField(k, e[1]);
    k.insert(k.end(), {kF10, kEsc});
    keys.insert(keys.end(), k.begin(), k.end());
  }
  keys.push_back(kEsc);

  // Has to be emptied first, because the observer fills the map only when it finds it empty.
  g_atMenu.clear();
  g_snapshotDir = Dir();
  const int rc = Run(keys, SnapshotAtFirstKey);
  // Without a directory the observer does nothing, should it be called again.
  g_snapshotDir.clear();
  ASSERT_EQ(rc, 0) << console_;
  ASSERT_FALSE(g_atMenu.empty());

  // Every simulation ran to its end.
  const std::string log = Log();
  size_t runs = 0;
  // Searching on from the position after the last hit counts each heading once.
  for (size_t at = log.find("-- Processing Simulated"); at != std::string::npos;
       at = log.find("-- Processing Simulated", at + 1))
    ++runs;
  // Ten netmails and ten e-mails. A smaller count would mean that a form refused its input, and
  // the comparison of the files would then cover less than it claims.
  EXPECT_EQ(runs, 20u);
  // Shows that the filter took effect, so the copying into an area was among the actions that must
  // leave no file behind.
  EXPECT_NE(log.find("Target: Import in netmail area NETAREA"), std::string::npos) << log;

  std::map<std::string, FileState> after = Snapshot(Dir());
  // The log is the one file allowed to differ, so it leaves both snapshots before they are
  // compared.
  g_atMenu.erase("crvtest.log");
  after.erase("crvtest.log");
  // This loop finds new and changed files; the loop after it goes through the older snapshot and
  // finds the removed ones.
  for (const auto& [name, st] : after) {
    auto it = g_atMenu.find(name);
    if (it == g_atMenu.end()) {
      ADD_FAILURE() << "new file " << name;
      continue;
    }
    EXPECT_TRUE(it->second == st) << "changed: " << name;
  }
  for (const auto& [name, st] : g_atMenu) EXPECT_TRUE(after.count(name)) << "removed: " << name;
}

// ---- the routing tables --------------------------------------------------------------------

TEST_F(SimulationTest, RoutingTablesListEveryRuleKindAsTheGoldenListShows) {
  // Replaces the fixture's rules. The rule for ann carries -FU and is there because the list
  // leaves such rules out; the -UF rule and the plain ones belong in it.
  ASSERT_TRUE(WriteFileBytes(Dir() + "route.tdb",
                             "MAP-FTN \"Old Name\"%2:280/100 \"New Name\"\n"
                             "MAP-FTN \"Moved User\" \"Moved User\"%2:280/1\n"
                             "MAP-FTN \"Mail Me\"%2:280/100 mailme@example.com\n"
                             "ROUTE-FTN 2:280/1 2:280/*\n"
                             "ROUTE-FTN 2:280/1 3:*\n"
                             "ROUTE-FTN 2:280/1 2:281/5.*\n"
                             "ROUTE-FTN 2:280/100.7 2:282/7.3\n"
                             "MAP-RFC joe@gate.example.org \"Joe Bloggs\"%2:280/100\n"
                             "MAP-RFC -FU ann@gate.example.org \"Ann\"%2:280/100\n"
                             "MAP-RFC -UF old@gate.example.org new@elsewhere.example\n"
                             "MAP-RFC sales@gate.example.org example.net\n"
                             "MAP-RFC olddomain.example newdomain.example\n"
                             "MAP-RFC info.example boss@example.com\n"
                             "MAP-RFC fido.example 2:280/5\n"
                             "MAP-RFC zero@gate.example.org \"Zero User\"\n"
                             "MAP-RFC anyone@gate.example.org 2:280/5\n"
                             "MIME-ATTACH application/x-test\n"
                             "ROUTE-RFC uplink *.ROUTED.Example\n"
                             "ROUTE-RFC uplink .other.example\n"));
  std::string text;
  // The golden text also holds the RFC domain routing, which ListTables adds only when asked.
  ASSERT_TRUE(ListTables(true, text));
  if (UpdatingGolden()) {
    ASSERT_TRUE(WriteFileBytes(kGoldenDir + "routing-tables.txt", text));
  } else {
    EXPECT_EQ(text, ReadFileBytes(kGoldenDir + "routing-tables.txt"));
  }
  // No rule was refused on the way.
  EXPECT_EQ(Log().find("invalid"), std::string::npos) << Log();
}

TEST_F(SimulationTest, EmptyTablesKeepTheirFrameLines) {
  inst_->Reopen();
  // The domains and the UUCP name would fill the list of what is considered local, so they are
  // cleared to leave just the heading and the end line there.
  for (std::string& d : SysCfg.SystemDomains) d.clear();
  SysCfg.SystemUucpName.clear();
  ASSERT_TRUE(SaveSystemConfig());
  inst_->Close();
  ASSERT_TRUE(WriteFileBytes(Dir() + "route.tdb", ""));
  std::string text;
  // The two routes in the expected text come from the fixture's FTN users, the hub and its point
  // 7. The UUCP link has no FTN address and gives no line.
  ASSERT_TRUE(ListTables(false, text));
  // The links' own routes and the three built-in attachment types are always there.
  EXPECT_EQ(text,
            "--- before routing a netmail (triggers only one!) ---\n--- end ---\n\n"
            "--- when routing a netmail (best match) ---\n"
            "  Route 2:280/1.0 via 2:280/1.0\n  Route 2:280/100.7 via 2:280/100.7\n"
            "  Exceptions when in FrontDoor mode to do with FORCEPACK\n--- end ---\n\n"
            "--- when routing an e-mail (triggers only one!) ---\n--- end ---\n\n"
            "--- considered local (when processing an e-mail) ---\n--- end ---\n\n"
            "--- MIME types considered to be attachments ---\n  image\n  sound\n  application\n--- end ---\n\n");
}

TEST_F(SimulationTest, RepeatedRfcRoutePatternsAreReportedOncePerEqualEntry) {
  const struct {
    const char* rules;
    size_t reports;
  } cases[] = {
      {"ROUTE-RFC uplink *.twice.example\n", 0},
      {"ROUTE-RFC uplink *.twice.example\nROUTE-RFC uplink  *.TWICE.example \n", 1},
      {"ROUTE-RFC uplink *.twice.example\nROUTE-RFC uplink *.TWICE.example\nROUTE-RFC uplink *.Twice.Example\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    ASSERT_TRUE(WriteFileBytes(Dir() + "route.tdb", c.rules));
    // Esc at the main menu is the whole script, since the reports are written while the rules are
    // loaded.
    ASSERT_EQ(RunAfresh({kEsc}), 0) << console_;
    const std::string log = Log();
    size_t reports = 0;
    for (size_t at = log.find("# Found ambiguous routing of "); at != std::string::npos;
         at = log.find("# Found ambiguous routing of ", at + 1))
      ++reports;
    EXPECT_EQ(reports, c.reports) << log;
  }
}

// ---- the program -----------------------------------------------------------------------------

const std::string kCrvtest = std::string(CRV_BINARY_DIR) + "/bin/crvtest";
const std::string kBanner = "Carvelink/2 Test v2.92.6 (32bit)\n";

TEST_F(SimulationTest, ProgramEndsWithItsExitCodes) {
  std::string out;
  {
    // No configuration in the directory.
    testutil::ScratchDir empty("crvtest-empty");
    // The program runs as a process of its own here, in a directory that holds no configuration,
    // so that its real exit code is seen.
    EXPECT_EQ(testutil::RunProgram({kCrvtest}, &out, empty.path()), 1) << out;
    // The banner is printed before anything is loaded, so it must open the output even when the
    // start fails.
    EXPECT_EQ(out.rfind(kBanner, 0), 0u) << out;
    EXPECT_NE(out.find("# Could not find CRVCFG.TDB"), std::string::npos) << out;
  }
  // The databases held by another program (this one).
  ASSERT_TRUE(inst_->Reopen());
  EXPECT_EQ(testutil::RunProgram({kCrvtest}, &out, Dir()), 1) << out;
  EXPECT_NE(out.find("\n# Unable to open configuration files\a\n"), std::string::npos) << out;
  inst_->Close();
  // Without a terminal: crvtest runs full screen only.
  fs::remove(Dir() + "crvtest.log");
  // The child has no terminal. Its configuration and databases load this time, so the terminal
  // check is what ends it.
  EXPECT_EQ(testutil::RunProgram({kCrvtest}, &out, Dir()), 1) << out;
  EXPECT_NE(out.find("needs a terminal"), std::string::npos) << out;
  // A start-up check that fails.
  inst_->Reopen();
  SysCfg.OutboundDir = Dir() + "no-such-outbound/";
  ASSERT_TRUE(SaveSystemConfig());
  inst_->Close();
  // There is still no terminal, yet the code is 2, because the start-up check comes before the
  // terminal check.
  EXPECT_EQ(testutil::RunProgram({kCrvtest}, &out, Dir()), 2) << out;
  EXPECT_NE(out.find(" # FTN outbound directory does not exist! (" + Dir() + "no-such-outbound/)"), std::string::npos)
      << out;
}

TEST_F(SimulationTest, EmptyEnvelopeShowsTheErrorAndLogsNothing) {
  fs::remove(Dir() + "crvtest.log");
  // Down and Enter open the e-mail form with its envelope blank, and F10 brings up the error. The
  // three Escs then close the error, the form and the main menu.
  std::vector<std::string> keys{kDown, kEnter, kF10, kEsc, kEsc, kEsc};
  ASSERT_EQ(Run(keys), 0) << console_;
  const std::string log = Log();
  EXPECT_EQ(log.find("Processing Simulated"), std::string::npos);
  // crvtest.log in the system directory, whatever log the configuration names.
  std::vector<std::string> lines = LogLines(log);
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  // Fatal, because the next line reads the first element.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("- Starting Carvelink/2 Test v2.92.6 (32bit) on ", 0), 0u) << log;
  EXPECT_NE(log.find("- Ending program"), std::string::npos);
  // SetUp names this file as the configured log, so its absence shows that the program kept to a
  // log of its own.
  EXPECT_FALSE(fs::exists(Dir() + "elsewhere.log"));
}

// ---- the targets are real --------------------------------------------------------------------

// The gateway's own decision lines of a crvtest extract: no simulation heading, no "Target: "
// line, no debug line, no dump of the destination chain.
std::vector<std::string> DecisionLines(const std::string& extract) {
  std::vector<std::string> lines;
  std::istringstream in(extract);
  for (std::string l; std::getline(in, l);) {
    // Blank lines, lines of level % and the substitutes' lines are dropped first, as the real run
    // has no counterpart to compare them with.
    if (l.empty() || l[0] == '%' || l.find("Target: ") != std::string::npos) continue;
    // The "|" lines are the form values that the simulation writes into the log itself, right
    // after its heading. Comparing find with 0 ties the match to the start of the line.
    if (l.find("   |") == 0 || l.find("-- Processing") != std::string::npos) continue;
    if (l.find("   Sender is") == 0 || l.find("   Dest:") == 0) continue;
    lines.push_back(l);
  }
  return lines;
}

// The same message through crvtest (typed on its form) and through crvlink (a crashwrite packet
// tossed from link A, or a job of the smart host's SMTP-In): crvtest's "Target: " line names
// what crvlink did, and crvlink writes crvtest's decision lines in the same order.
class TargetsAreReal : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    StartOnce();
    RoadFixture::SetUp();
    SysCfg.Debug = 1;
    SysCfg.SystemDomains[0] = "gate.example";
    ASSERT_TRUE(SaveSystemConfig());
    linkANr_ = AddLink(linkA_);
    linkBNr_ = AddLink(linkB_);
    AddSmartHost();
    ASSERT_TRUE(WriteFileBytes(dir_ + "info.txt", "The information you asked for.\n"));
    ASSERT_TRUE(StoreTestList());
    // Both members matter to the mailing-list case: Alice posts from link A, and the copy looked
    // for is Bob's at link B.
    for (const auto& [name, address] : {std::pair<const char*, FtnAddress>{"Alice", linkA_}, {"Bob", linkB_}}) {
      ListUserRecord m;
      m.Kind = 1;
      m.ListID = 1;
      m.Name = name;
      m.Address = address;
      m.ConfirmState = 1;
      m.Subscribed = m.LastConfirmed = m.ConfirmAsked = static_cast<uint32_t>(std::time(nullptr));
      ASSERT_NE(AppendListUserRecord(m), 0);
    }
    fs::create_directories(dir_ + "tunnel");
    fs::create_directories(dir_ + "rfcbad");
    SysCfg.RfcBadPath = dir_ + "rfcbad/";
    ASSERT_TRUE(SaveSystemConfig());
    // The BBS's message area, a *.MSG directory, and its user index.
    fs::create_directories(dir_ + "bbs");
    AreaRecord bbs = testutil::EchoArea("BBSAREA", dir_ + "bbs/");
    bbs.MsgBaseType = BaseMsg;
    ASSERT_NE(inst_->AddArea(bbs), NILRecordNr);
    std::string made;
    ASSERT_EQ(RunPythonReader("make_indexes.py", {"bbsusers", dir_ + "bbsusers.tdb", "--names", "Bbs User"}, made), 0)
        << made;
    // A UUCP link that the rules give the domain routed.example.
    SysCfg.SpoolDirectory = dir_ + "spool/";
    fs::create_directories(SysCfg.SpoolDirectory);
    ASSERT_TRUE(SaveSystemConfig());
    UserRecord uplink;
    uplink.UserType = UserUucp;
    uplink.SystemName = "uplink";
    uplink.Domains[0] = "uplink.example";
    AddToGroupSet(uplink.Groups, 1);
    ASSERT_NE(inst_->AddUser(uplink), NILRecordNr);
    WriteRules("");
    std::string out;
    // Nodes 1 and 2 of net 2:200 are listed and node 9 is not. The e-mail to f2.n200.z2 can
    // therefore be delivered, while the one to f9.n200.z2 has to bounce.
    ASSERT_EQ(RunPythonReader("make_indexes.py",
                              {"nodelist", dir_ + "nodelist.tdb",
                               R"([{"name":"NODELIST","zones":[{"zone":2,"nets":[{"net":200,"nodes":[1,2]}]}]}])"},
                              out),
              0)
        << out;
    inst_->Close();
  }

  // route.tdb with the rules every case shares and Extra.
  void WriteRules(const std::string& extra) {
    // 2:200/2 is link B, so a netmail to any node of 2:300 must turn up in the packet for that
    // link.
    ASSERT_TRUE(WriteFileBytes(dir_ + "route.tdb",
                               "ROUTE-FTN 2:200/2 2:300/*\n"
                               "SENDFILE info " + dir_ + "info.txt\n"
                               "TUNNEL-FROM tunnel@gate.example " + dir_ + "tunnel\n"
                               "BBS-AREA BBSAREA\n"
                               "ROUTE-RFC uplink *.routed.example\n" + extra));
  }

  // The mail handed to the smart host's SMTP server, which writes it as an SMTP-In job.
  void MailInBySmtp(const std::string& mailFrom, const std::string& to, const std::string& data) {
    std::string json = "[{\"from\": " + JsonText(mailFrom) + ", \"to\": [" + JsonText(to) + "], \"data\": " +
                       JsonText(data) + "}]";
    ASSERT_TRUE(WriteFileBytes(dir_ + "mails.json", json));
    std::string out;
    ASSERT_EQ(testutil::RunProgramWithInput({"/usr/bin/python3", CRV_SOURCE_DIR "/tests/smtp_in_peer.py",
                                             dir_ + "smtpin/", dir_ + "mails.json"},
                                            "", &out),
              0)
        << out;
    // Exactly one job must have been written; a second name in the output would fail the
    // comparison.
    ASSERT_EQ(out, "SMTP0001\n");
    fs::remove(dir_ + "mails.json");
  }
  static std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
      // The backslash goes in front and the character itself is appended by the last branch, so a
      // quote becomes a backslash and a quote. Line ends become escapes of their own. Other
      // control characters are not escaped, so the test data must not hold any.
      if (ch == '"' || ch == '\\') out += '\\';
      if (ch == '\n') out += "\\n";
      else if (ch == '\r') out += "\\r";
      else out += ch;
    }
    return out + "\"";
  }

  // The UUCP jobs (their .XQT files) in the spool, each deleted.
  std::vector<std::string> TakeUucpJobs() {
    std::vector<std::string> xqts;
    for (const auto& f : fs::recursive_directory_iterator(dir_ + "spool/"))
      if (f.is_regular_file() && f.path().extension() == ".XQT") xqts.push_back(ReadFileBytes(f.path().string()));
    // Runs after the contents were read and removes everything in the spool, not just the .XQT
    // files, so that the next case starts with an empty one.
    for (const auto& f : fs::directory_iterator(dir_ + "spool/")) fs::remove_all(f.path());
    return xqts;
  }

  // crvtest in this process on the installation; the simulation's log extract.
  std::string Simulate(const std::vector<std::string>& keys) {
    std::string console;
    EXPECT_EQ(RunCrvtestIn(dir_, keys, nullptr, &console), 0) << console;
    const std::string extract = SimulationExtract(ReadFileBytes(dir_ + "crvtest.log"));
    // Removed at once, so that the next extract cannot begin with the simulation of an earlier
    // case.
    fs::remove(dir_ + "crvtest.log");
    return extract;
  }

  // CrvlinkLog holds Lines in their order.
  static void ExpectInOrder(const std::vector<std::string>& lines, const std::string& crvlinkLog) {
    const std::vector<std::string> all = LogLines(crvlinkLog);
    // The position only moves forward, so the wanted lines must come in this order, while the log
    // may hold other lines between them.
    size_t at = 0;
    for (const std::string& want : lines) {
      while (at < all.size() && all[at] != want) ++at;
      ASSERT_LT(at, all.size()) << "crvlink did not log, in crvtest's order: " << want << "\n" << crvlinkLog;
      // Steps past the line just matched, so that two equal wanted lines need two lines in the
      // log.
      ++at;
    }
  }

  std::string CrvlinkLog() {
    const std::string log = Log();
    fs::remove(dir_ + "crvlink.log");
    return log;
  }

  uint16_t linkANr_ = 0, linkBNr_ = 0;
};

TEST_F(TargetsAreReal, NetmailsGoWhereCrvtestSaysTheyGo) {
  struct Case {
    const char* name;
    const char* toName;
    const char* toAka;
    const char* body;      // crashwrite's text; its first line is also crvtest's "To: line"
    const char* target;    // crvtest's line
    const char* rules = "";  // added to route.tdb
  };
  const Case cases[] = {
      {"link", "Bob", "2:200/2", "", "Target: To .PKT file for FTN user 2:200/2"},
      {"routed", "Carol", "2:300/5", "", "Target: To .PKT file for FTN user 2:200/2"},
      {"unknown", "Dave", "3:633/9", "", "Destination is \"Dave\" at 3:633/9"},
      {"undefined-point", "Pointless", "2:100/1.5", "", "Target: Import in primary netmail area"},
      {"sendfile", "info", "2:100/1", "", "Triggered SEND(TEXT)FILE: info"},
      {"gateway-user", "UUCP", "2:100/1", "someone@far.example", "DeliverMailToRfcUser to UserRecNr"},
      {"areafix", "Areafix", "2:100/1", "", "Target: AreaFix"},
      {"listserv", "LISTSERV", "2:100/1", "", "Target: List Server"},
      {"mailing-list", "TestList", "2:100/1", "", "Target: Mailing List"},
      {"bbs-user", "Bbs User", "2:100/1", "", "Target: Import in BBS area."},
      {"bbs-user-via", "Bbs User", "2:100/1", "", "Target: Sending via BBS-VIA user.", "BBS-VIA 2:200/2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRules(c.rules);
    // Typed by hand and not with NetmailKeys, because the sender's name has to be Alice here, as
    // in the packet that crvlink is given.
    std::vector<std::string> keys{kEnter};
    EditField(keys, "Alice");
    keys.push_back(kDown);
    EditField(keys, "2:200/1");
    keys.push_back(kDown);
    EditField(keys, c.toName);
    keys.push_back(kDown);
    EditField(keys, c.toAka);
    keys.push_back(kDown);
    EditField(keys, c.body);
    keys.insert(keys.end(), {kF10, kEsc, kEsc});
    // The simulation goes first, on the installation the real run is about to use. Had it
    // delivered anything, the counts below would not fit.
    const std::string extract = Simulate(keys);
    ASSERT_NE(extract.find(c.target), std::string::npos) << extract;

    ClearOutbound();
    // Counted before the real run, because the message of the bbs-user case is still in the area
    // when the next case comes.
    const size_t inBbsArea = testutil::ReadMsgDirectory(dir_ + "bbs/").size();
    // The packet's text starts with the same To: line that SimulateNetmailNow puts into the body,
    // so both programs decide on the same message.
    const std::string body = *c.body ? std::string("To: ") + c.body + "\n\nHello\n" : std::string("Hello\n");
    ASSERT_FALSE(NetmailFrom("Alice", "2:200/1", c.toName, c.toAka, "Test " + std::string(c.name), body).empty());
    ASSERT_EQ(RunToss(), 0) << out_;
    const std::string log = CrvlinkLog();
    ExpectInOrder(DecisionLines(extract), log);

    const std::string name = c.name;
    std::vector<std::string> paths;
    if (name == "link" || name == "routed" || name == "bbs-user-via") {
      const auto packets = testutil::PacketsFor(dir_ + "outbound/", linkB_, &paths);
      ASSERT_EQ(packets.size(), 1u) << log;
      ASSERT_EQ(packets[0].msgs.size(), 1u);
      EXPECT_EQ(packets[0].msgs[0].toName, c.toName);
      if (name == "link" || name == "bbs-user-via") {
        // The link's tosser takes it: crashmail tosses the packet as 2:200/2 (the BBS behind
        // BBS-VIA also answers for the address its users are listed under).
        testutil::CrashmailPeer peer("crvtest-b", "2:200/2", name == "link" ? "" : "AKA 2:100/1.0\n");
        ASSERT_TRUE(peer.Toss(paths)) << peer.Log();
        const auto stored = peer.Netmail();
        ASSERT_EQ(stored.size(), 1u) << peer.Log();
        EXPECT_EQ(stored[0].toName, c.toName);
      }
    } else if (name == "unknown") {
      // Zone 3 has the outbound of its own zone.
      const auto packets = testutil::PacketsFor(dir_ + "outbound.003/", FtnAddress{3, 633, 9, 0, ""}, &paths);
      ASSERT_EQ(packets.size(), 1u) << log;
      EXPECT_EQ(packets[0].msgs.at(0).toName, "Dave");
    } else if (name == "undefined-point") {
      // The directory is searched and not counted, so other messages in it do no harm.
      bool found = false;
      for (const auto& m : testutil::ReadMsgDirectory(dir_ + "netmail/")) found = found || m.toName == "Pointless";
      EXPECT_TRUE(found) << log;
      EXPECT_TRUE(testutil::PacketsFor(dir_ + "outbound/", linkB_, nullptr).empty());
    } else if (name == "sendfile") {
      // The requested file goes back to the sender, so the packet to look for is the one for link
      // A and not that of the addressee.
      const auto packets = testutil::PacketsFor(dir_ + "outbound/", linkA_, &paths);
      ASSERT_EQ(packets.size(), 1u) << log;
      EXPECT_NE(packets[0].msgs.at(0).text.find("The information you asked for."), std::string::npos);
    } else if (name == "bbs-user") {
      const auto stored = testutil::ReadMsgDirectory(dir_ + "bbs/");
      ASSERT_EQ(stored.size(), 1u) << log;
      EXPECT_EQ(stored[0].toName, "Bbs User");
    } else if (name == "mailing-list") {
      // The member at link B gets the list's copy; crashmail tosses it as 2:200/2.
      const auto packets = testutil::PacketsFor(dir_ + "outbound/", linkB_, &paths);
      ASSERT_EQ(packets.size(), 1u) << log;
      ASSERT_EQ(packets[0].msgs.size(), 1u);
      EXPECT_EQ(packets[0].msgs[0].toName, "Bob");
      // The name in brackets comes from NameInSubject in StoreTestList; the rest is the subject
      // given to NetmailFrom, "Test " and the name of the case.
      EXPECT_EQ(packets[0].msgs[0].subject, "[TestList] Test mailing-list");
      testutil::CrashmailPeer peer("crvtest-list", "2:200/2");
      ASSERT_TRUE(peer.Toss(paths)) << peer.Log();
      EXPECT_EQ(peer.Netmail().size(), 1u) << peer.Log();
    } else if (name == "areafix" || name == "listserv") {
      // The robot answers the sender in link A's packet; crashmail tosses it as 2:200/1.
      const auto packets = testutil::PacketsFor(dir_ + "outbound/", linkA_, &paths);
      ASSERT_EQ(packets.size(), 1u) << log;
      ASSERT_FALSE(packets[0].msgs.empty());
      // The packet may hold more than one message, so one addressed to Alice is enough. The
      // tosser, however, must take over all of them.
      bool toAlice = false;
      for (const auto& m : packets[0].msgs) toAlice = toAlice || m.toName == "Alice";
      EXPECT_TRUE(toAlice) << log;
      testutil::CrashmailPeer peer("crvtest-a", "2:200/1");
      ASSERT_TRUE(peer.Toss(paths)) << peer.Log();
      EXPECT_EQ(peer.Netmail().size(), packets[0].msgs.size()) << peer.Log();
    } else if (name == "gateway-user") {
      const auto jobs = SmtpJobs();
      ASSERT_EQ(jobs.size(), 1u) << log;
      EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"someone@far.example"});
      // The jobs are deleted so that they are not found again by a later look into the directory.
      for (const auto& j : jobs) fs::remove(dir_ + "smtpout/" + j.name);
    }
    // Nothing else was written for it: no packet to anyone else, no message in the BBS area.
    if (name != "bbs-user") {
      EXPECT_EQ(testutil::ReadMsgDirectory(dir_ + "bbs/").size(), inBbsArea) << log;
    }
    // The four cases named here are the ones whose mail belongs in link B's packet; for the rest
    // such a packet would be a stray delivery.
    if (name != "link" && name != "routed" && name != "mailing-list" && name != "bbs-user-via") {
      EXPECT_TRUE(testutil::PacketsFor(dir_ + "outbound/", linkB_, nullptr).empty());
    }
  }
}

TEST_F(TargetsAreReal, EmailsGoWhereCrvtestSaysTheyGo) {
  struct Case {
    const char* name;
    const char* envelope;
    const char* target;
    const char* sender = "Carl Outside <carl@outside.example>";
  };
  const Case cases[] = {
      {"local-ftn-user", "gate_sysop@gate.example", "Target: Import in primary netmail area"},
      {"node-of-our-domain", "joe_smith@f2.n200.z2.gate.example", "Target: To .PKT file for FTN user 2:200/2"},
      {"newsfix", "newsfix@gate.example", "Target: Newsfix"},
      {"sendfile", "info@gate.example", "Target: Sendfile"},
      {"not-in-nodelist", "joe@f9.n200.z2.gate.example", "Target: Mail bounce with consulted nodelist(s) reference"},
      {"smart-host", "someone@far.example", "DeliverMailToRfcUser to UserRecNr"},
      {"listserver", "listserver@gate.example", "Target: List Server"},
      {"tunnel-bounce", "tunnel@gate.example", "Target: Dump to RFC bad directory", "MAILER-DAEMON@outside.example"},
      {"mailing-list", "testlist@gate.example", "Target: Mailing list"},
      {"routed-domain", "someone@host.routed.example", "DeliverMailToRfcUser to UserRecNr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string extract = Simulate(EmailKeys(c.envelope, c.envelope, c.sender));
    ASSERT_NE(extract.find(c.target), std::string::npos) << extract;

    ClearOutbound();
    // The netmail directory and the outgoing jobs are emptied before the real run, so that the
    // exact counts below refer to this case alone.
    for (const auto& m : testutil::ReadMsgDirectory(dir_ + "netmail/")) fs::remove(m.path);
    for (const auto& f : fs::directory_iterator(dir_ + "smtpout/"))
      if (f.is_regular_file() && f.path().filename() != "SEQUENCE.SEQ") fs::remove(f.path());
    const std::string sender = c.sender;
    const size_t open = sender.find('<');
    const std::string mailFrom = open == std::string::npos ? sender : sender.substr(open + 1, sender.find('>') - open - 1);
    MailInBySmtp(mailFrom, c.envelope, "From: " + sender + "\r\nTo: " + c.envelope +
                                           "\r\nSubject: From the Internet\r\n\r\nA line from outside.\r\n");
    ASSERT_EQ(RunCrvlink({"SMTP"}), 0) << out_;
    const std::string log = CrvlinkLog();
    ExpectInOrder(DecisionLines(extract), log);

    const std::string name = c.name;
    // All places a mail can go to are read before the branches, so that the checks after them can
    // also show that nothing went anywhere else.
    const std::vector<testutil::SmtpJob> jobs = SmtpJobs();
    const auto stored = testutil::ReadMsgDirectory(dir_ + "netmail/");
    const auto toB = testutil::PacketsFor(dir_ + "outbound/", linkB_, nullptr);
    const auto toA = testutil::PacketsFor(dir_ + "outbound/", linkA_, nullptr);
    const std::vector<std::string> uucp = TakeUucpJobs();
    if (name == "local-ftn-user") {
      ASSERT_EQ(stored.size(), 1u) << log;
      // The local part gate_sysop has become a name: the underscore is a blank and both words have
      // a capital.
      EXPECT_EQ(stored[0].toName, "Gate Sysop");
      EXPECT_TRUE(jobs.empty());
    } else if (name == "node-of-our-domain") {
      ASSERT_EQ(toB.size(), 1u) << log;
      EXPECT_EQ(toB[0].msgs.at(0).toName, "Joe Smith");
      EXPECT_TRUE(jobs.empty());
    } else if (name == "newsfix") {
      // The gateway has nothing more to do with it: nothing is written anywhere.
      EXPECT_TRUE(jobs.empty());
      EXPECT_TRUE(stored.empty());
      EXPECT_TRUE(toB.empty());
    } else if (name == "sendfile") {
      ASSERT_EQ(jobs.size(), 1u) << log;
      EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"carl@outside.example"});
      EXPECT_NE(jobs[0].body.find("The information you asked for."), std::string::npos) << jobs[0].body;
    } else if (name == "not-in-nodelist") {
      ASSERT_EQ(jobs.size(), 1u) << log;
      EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"carl@outside.example"});
      // NODELIST is the name that SetUp gave the nodelist in its index, so finding it shows that
      // the bounce names the list consulted.
      EXPECT_NE(jobs[0].body.find("NODELIST"), std::string::npos) << jobs[0].body;
    } else if (name == "listserver") {
      // The list server's answer to the sender.
      ASSERT_EQ(jobs.size(), 1u) << log;
      EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"carl@outside.example"});
    } else if (name == "mailing-list") {
      // Carl is no member: the list sends his post back to him.
      ASSERT_EQ(jobs.size(), 1u) << log;
      EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"carl@outside.example"});
      EXPECT_NE(jobs[0].body.find("TestList"), std::string::npos) << jobs[0].body;
    } else if (name == "tunnel-bounce") {
      // The suspected bounce lies in the RFC bad directory, and nothing was taken from it.
      size_t dumps = 0;
      // The directory is not emptied between the cases, so the count of one also shows that no
      // other case up to here has dumped a mail.
      for (const auto& f : fs::directory_iterator(dir_ + "rfcbad/")) dumps += f.is_regular_file() ? 1 : 0;
      EXPECT_EQ(dumps, 1u) << log;
      EXPECT_TRUE(fs::is_empty(dir_ + "tunnel"));
      EXPECT_TRUE(jobs.empty()) << log;
    } else if (name == "smart-host") {
      ASSERT_EQ(jobs.size(), 1u) << log;
      EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"someone@far.example"});
    } else if (name == "routed-domain") {
      // The UUCP link's rmail job, and nothing for the smart host.
      ASSERT_EQ(uucp.size(), 1u) << log;
      // The job's command line must carry the full address, host name included, and not just the
      // domain of the link.
      EXPECT_NE(uucp[0].find("C rmail someone@host.routed.example\n"), std::string::npos) << uucp[0];
      EXPECT_TRUE(jobs.empty()) << log;
    }
    if (name != "routed-domain") {
      EXPECT_TRUE(uucp.empty()) << log;
    }
    if (name != "node-of-our-domain") {
      EXPECT_TRUE(toB.empty()) << log;
    }
    // Link A plays no part in the e-mail cases, so a packet for it is wrong whatever the case.
    EXPECT_TRUE(toA.empty()) << log;
  }
}

}  // namespace
}  // namespace crv
