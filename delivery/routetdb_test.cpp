/*
 * Feeds small rule files to LoadRouteTdb and checks the tables, global settings and log texts that
 * remain. Load writes the text as route.tdb, empties the log and runs the reader in the role a
 * test asks for: gateway, routing test or utility. Statements meant for neighbouring tables end in
 * recording lambdas, so their order and arguments can be compared. Settings and tables are
 * process-wide, so SetUp and TearDown reset them around a test, and a test that loads twice must
 * free the tables in between.
 */
#include "delivery/routetdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "tests/rulefixture.h"

namespace crv {
namespace {

using testing::RuleFixtureDir;

// What the neighbouring tables were handed.
std::vector<std::string> gNeighbourCalls;

// A system directory with a small installation: one FTN link 2:280/1, one UUCP link "uunet",
// a BBS interface link with the fake AKA 2:280/99, and the areas BBSAREA and BBSMAIL.
class RouteTdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old values are saved before the ASSERT below can end SetUp early: TearDown runs even
    // then and writes them back unconditionally.
    oldDomain_ = SysCfg.SystemDomains[0];
    oldDebug_ = SysCfg.Debug;
    // Must be set before a load, because the default news domain and the default error address are
    // built from it.
    SysCfg.SystemDomains[0] = "example.org";
    SysCfg.Debug = 0;
    ASSERT_TRUE(testing::OpenRuleTestInstallation());
    RouteTdb_Init();
    Address_Init();
    GzipBatchLetter = 'g';
    GigoTErrorAddress.clear();
    gNeighbourCalls.clear();
    RouteTdbNeighbours n;
    // The returned size is made up from the pattern length plus 11, so a test can work out the
    // Routing memory sum: "*.example.com" has 13 characters and yields 24.
    n.AddRfcRouteEntry = [](uint16_t user, const std::string& pattern) {
      gNeighbourCalls.push_back("route " + std::to_string(user) + " " + pattern);
      return static_cast<int32_t>(pattern.size() + 11);
    };
    // Unlike the route entry, this one receives the whole statement with its keyword, which the
    // expected "allow ALLOW-FIDO 2:* Joe" shows.
    n.AddAllowFidoPattern = [](const std::string& line) { gNeighbourCalls.push_back("allow " + line); };
    n.AddForbidFidoPattern = [](const std::string& line) { gNeighbourCalls.push_back("forbid " + line); };
    n.PreloadUserDomains = [] { gNeighbourCalls.push_back("preload"); };
    RouteTdb_SetNeighbours(n);
  }
  void TearDown() override {
    FreeRouteTdb();
    Address_Init();
    // Empty neighbours replace the recording lambdas, so a later load outside this fixture does
    // not write into gNeighbourCalls.
    RouteTdb_SetNeighbours(RouteTdbNeighbours{});
    testing::CloseRuleTestInstallation();
    SysCfg.SystemDomains[0] = oldDomain_;
    SysCfg.Debug = oldDebug_;
    MemUsage = false;
  }
  // The log is emptied after the file is written and before the reader starts, so later counts
  // cover this one load. Files that the rules include must be written beforehand.
  void Load(const std::string& text, RouteTdbReader reader = RouteTdbReader::Gateway) {
    path_ = dir_.Write("route.tdb", text);
    dir_.ClearLog();
    LoadRouteTdb(reader);
  }
  std::string InLine(int n, const std::string& file = "") const {
    return "  in line " + std::to_string(n) + " of " + (file.empty() ? path_ : file);
  }
  // Walks the list through its own cursor, which First sets and Next moves, so the same list must
  // not be walked by someone else meanwhile.
  std::vector<std::string> Strings(OwnedPtrList<std::string>& list) {
    std::vector<std::string> out;
    for (std::string* s = list.First(); s; s = list.Next()) out.push_back(*s);
    return out;
  }

  RuleFixtureDir dir_;
  // Set by Load alone; InLine falls back on it, so it is empty in a test that calls LoadRouteTdb
  // directly.
  std::string path_;
  std::string oldDomain_;
  uint8_t oldDebug_ = 0;
};

TEST_F(RouteTdbTest, EveryRefusedLineIsToldWithItsNumberAndReadingGoesOn) {
  Load("; a comment line\n"
       "  NOTLOCAL indented.example\n"         // 2: a blank first: empty keyword
       "FOO bar\n"                             // 3
       "MAP-FTN a@b.example c@d.example\n"     // 4
       "FORCEPACK nonsense\n"                  // 5
       "GZIPBATCH 1\n"                         // 6
       "GIGOTERROR nobody\n"                   // 7
       "ROUTE-FTN 2:280/77 2:*\n"              // 8
       "SIGNATURE nosuch.sig *\n"              // 9
       "ROUTE-RFC nosuchsite *.example\n"      // 10
       "BBS-AREA NOSUCHAREA\n"                 // 11
       "MAIL2NEWS\n"                           // 12
       "SAVE something\n"                      // 13
       "NOTLOCAL local.example;x\n"            // 14: kept, the ";" included
       "GZIPBATCH Z\n");                       // 15
  const std::vector<std::pair<int, std::string>> refused = {
      {2, "route.tdb: Don't know how to handle \"  NOTLOCAL indented.example\""},
      {3, "route.tdb: Don't know how to handle \"FOO bar\""},
      {4, "Following MAP-FIDO line is invalid:"},
      {5, "Error interpreting FORCEPACK line: nonsense"},
      {6, "Ignoring invalid GZIPBATCH letter! (1)"},
      {7, "GIGOTERROR: invalid error address"},
      {8, "Unknown ROUTE-FTN destination 2:280/77"},
      {9, "Cannot open signature file nosuch.sig"},
      {10, "Found unknown ROUTE-RFC address nosuchsite in route.tdb"},
      {11, "Cannot find BBS-AREA \"NOSUCHAREA\""},
      {12, "MAIL2NEWS misses e-mail address argument"},
      {13, "Replace SAVE with a Filter definition please"},
  };
  const std::vector<std::string> log = dir_.LogTexts();
  for (const auto& [n, text] : refused) {
    EXPECT_TRUE(dir_.Logged(text)) << text;
    EXPECT_EQ(dir_.CountLogged(InLine(n)), 1) << n;
  }
  // The total must equal the twelve entries above, which proves that the comment line and the two
  // good lines drew no complaint.
  EXPECT_EQ(dir_.CountLogged("  in line "), static_cast<int>(refused.size()));
  EXPECT_TRUE(dir_.Logged("MAP-FTN a@b.example c@d.example"));  // the statement follows its message
  EXPECT_EQ(Strings(RouteTables.NotLocalTable), std::vector<std::string>{"local.example;x"});
  EXPECT_EQ(GzipBatchLetter, 'z');
  // The refused GIGOTERROR line leaves the address empty, and the default then fills it from the
  // system domain.
  EXPECT_EQ(GigoTErrorAddress, "crvlink@example.org");
  EXPECT_EQ(RouteTables.ForcePackTable.Count(), 0);
  EXPECT_EQ(RouteFtnChain, nullptr);
}

// Included lines take effect at the place of the INCLUDE, so the order of the table entries shows
// the order of reading. A second level is refused with a message, and the rest of the including
// file is still read.
TEST_F(RouteTdbTest, IncludeReadsOneLevelDeep) {
  dir_.Write("inc1.tdb",
             "map-uucp \"Joe\"%2:280/1 joe@example.com\n"
             "INCLUDE inc2.tdb\n"
             "NOTLOCAL from.include\n");
  dir_.Write("inc2.tdb", "NOTLOCAL never.read\n");
  // A full path is used as it stands, whereas the bare names are looked for in the system
  // directory.
  const std::string absolute = dir_.Write("abs.tdb", "NOTLOCAL absolute.include\n");
  Load("MAP-UUCP \"Ann\"%2:280/1 ann@example.com\n"
       "MAP-UUCP \"Bob\"%2:280/1 bob@example.com\n"
       "INCLUDE inc1.tdb\n"
       "INCLUDE " + absolute + "\n"
       "INCLUDE missing.tdb\n"
       "NOTLOCAL after.includes\n");
  EXPECT_EQ(Strings(RouteTables.NotLocalTable),
            (std::vector<std::string>{"from.include", "absolute.include", "after.includes"}));
  // Ann and Bob come from the main file and Joe from inc1.tdb, whose keyword in small letters is
  // accepted as well.
  EXPECT_EQ(RouteTables.MapRfcTable.Count(), 3);
  // The old keyword is warned about once in each file.
  EXPECT_EQ(dir_.CountLogged("Please replace MAP-UUCP with MAP-RFC"), 2);
  EXPECT_TRUE(dir_.Logged("Reading include file " + dir_.Path() + "inc1.tdb"));
  EXPECT_TRUE(dir_.Logged("Nested INCLUDE statements not supported"));
  EXPECT_EQ(dir_.CountLogged(InLine(2, dir_.Path() + "inc1.tdb")), 1);
  EXPECT_TRUE(dir_.Logged("Error opening " + dir_.Path() + "missing.tdb (code 2:File not found)"));
  EXPECT_EQ(dir_.CountLogged(InLine(5)), 1);
  EXPECT_EQ(dir_.CountLogged("  in line "), 2);
  EXPECT_FALSE(InIncludeFile);
}

TEST_F(RouteTdbTest, SingleSettings) {
  // Exactly one blank separates keyword and argument here, so a second blank belongs to the value.
  // GIGOTERROR differs: its argument is trimmed on both sides.
  Load("GZIPBATCH  x\n"                  // two blanks: the blank is the letter
       "IGNOREFIDOUSER  Spaced Name\n"   // two blanks: the second is kept
       "ignorefidouser joe\n"
       "NEWSDOMAIN  news.example\n"
       "MAIL2NEWS news@example.org\n"
       "BBS-AREA bbsarea\n"
       "BBS-EMAILAREA BBSMAIL\n"
       "BBS-VIA 2:280/99\n"
       "GIGOTERROR  uunet!errors \n");
  EXPECT_TRUE(dir_.Logged("Ignoring invalid GZIPBATCH letter! ( )"));
  EXPECT_EQ(GzipBatchLetter, 'g');
  EXPECT_EQ(IgnoreFidoUserCount, 2);
  // The array is filled from index 1, and names are stored in upper case, which leaves the extra
  // blank in front.
  EXPECT_EQ(IgnoreFidoUsers[1], " SPACED NAME");
  EXPECT_EQ(IgnoreFidoUsers[2], "JOE");
  EXPECT_EQ(NewsDomain, " news.example");
  EXPECT_EQ(Mail2NewsAddress, "news@example.org");
  EXPECT_TRUE(dir_.Logged("Enabled mail2news via news@example.org"));
  EXPECT_EQ(BbsAreaRecNr, 1);
  EXPECT_EQ(BbsEmailAreaRecNr, 2);
  EXPECT_EQ(BbsViaUserRecNr, 3);
  EXPECT_TRUE(dir_.Logged("Found both BBS-(EMAIL)AREA and BBS-VIA. Latter will be used."));
  EXPECT_EQ(GigoTErrorAddress, "uunet!errors");

  FreeRouteTdb();
  Address_Init();
  std::string six;
  for (int i = 1; i <= 6; ++i) six += "IGNOREFIDOUSER user" + std::to_string(i) + "\n";
  Load(six);
  EXPECT_EQ(IgnoreFidoUserCount, 5);
  EXPECT_TRUE(dir_.Logged("Only 5 IGNOREFIDOUSER statements possible!"));
  EXPECT_EQ(dir_.CountLogged(InLine(6)), 1);
}

TEST_F(RouteTdbTest, DefaultsAfterTheFile) {
  Load("MIME-ATTACH video\nMIME-ATTACH Image\nMIME-ATTACH video\n");
  // The repeated "video" is dropped, the spelling "Image" is kept, and "sound" and "application"
  // are appended as defaults behind the file's own entries.
  EXPECT_EQ(Strings(RouteTables.MimeAttachTable), (std::vector<std::string>{"video", "Image", "sound", "application"}));
  EXPECT_EQ(NewsDomain, "example.org");
  EXPECT_EQ(GigoTErrorAddress, "crvlink@example.org");
  ASSERT_EQ(RouteTables.NewsFilterTable.Count(), 1);
  // An empty pattern fits any newsgroup in CheckNewsFilter, so this single rule allows them all.
  // Line number 0 shows that it came from no statement.
  const NewsFilterRecord* allowAll = RouteTables.NewsFilterTable.First();
  EXPECT_EQ(allowAll->Pattern, "");
  EXPECT_EQ(allowAll->Allow, 1);
  EXPECT_EQ(allowAll->MatchKind, 2);
  EXPECT_EQ(allowAll->LineNr, 0);
  EXPECT_FALSE(allowAll->HasBasePath);
  EXPECT_EQ(gNeighbourCalls, std::vector<std::string>{"preload"});
}

TEST_F(RouteTdbTest, MissingRuleFileLeavesTheDefaults) {
  // Load is bypassed because it would create the file; the log therefore has to be emptied here.
  dir_.ClearLog();
  LoadRouteTdb();
  EXPECT_TRUE(dir_.Logged("Unable to locate " + dir_.Path() + "route.tdb"));
  EXPECT_EQ(RouteTables.NewsFilterTable.Count(), 1);
  EXPECT_EQ(RouteTables.MimeAttachTable.Count(), 3);
}

TEST_F(RouteTdbTest, NewsFilterFiles) {
  // A filter file without patterns: the allow-all default still comes.
  dir_.Write("empty.flt", "; nothing but a comment\n");
  Load("NEWSFILTER empty.flt\n");
  EXPECT_TRUE(dir_.Logged("Reading new newsgroup names filter file " + dir_.Path() + "empty.flt"));
  EXPECT_EQ(RouteTables.NewsFilterTable.Count(), 1);

  // A filter file that cannot be read must not turn into "allow every name".
  FreeRouteTdb();
  Load("NEWSFILTER missing.flt\n");
  EXPECT_TRUE(dir_.Logged("Cannot find filter file " + dir_.Path() + "missing.flt"));
  EXPECT_EQ(dir_.CountLogged(InLine(1)), 1);
  // The table stays empty on purpose: CheckNewsFilter starts from "rejected", so with no rule it
  // refuses all names.
  EXPECT_EQ(RouteTables.NewsFilterTable.Count(), 0);

  // The routing test program reads no filter file and adds no default.
  FreeRouteTdb();
  dir_.Write("real.flt", "comp.\n");
  Load("NEWSFILTER real.flt\n", RouteTdbReader::RouteTest);
  EXPECT_EQ(RouteTables.NewsFilterTable.Count(), 0);
}

TEST_F(RouteTdbTest, StatementsForOtherTablesAreHandedOn) {
  Load("ROUTE-RFC uunet  *.example.com \n"
       "ROUTE-UUCP UUNET .example.net\n"
       "ALLOW-FIDO 2:* Joe\n"
       "FORBID-FIDO *\n");
  // The preload comes before the first statement is handed on. Both spellings of uunet give user
  // 2, and the blanks around the patterns are gone.
  EXPECT_EQ(gNeighbourCalls, (std::vector<std::string>{"preload", "route 2 *.example.com", "route 2 .example.net",
                                                       "allow ALLOW-FIDO 2:* Joe", "forbid FORBID-FIDO *"}));
  EXPECT_TRUE(dir_.Logged("Please replace ROUTE-UUCP with ROUTE-RFC"));
  EXPECT_EQ(RouteTdbMemory.Routing, (13 + 11) + (12 + 11));
}

TEST_F(RouteTdbTest, MemoryReport) {
  MemUsage = true;
  const std::string sig = dir_.Write("sig.txt", "-- \n");
  Load("SIGNATURE " + sig + " *\nMAP-FTN \"Joe\" joe@example.com\nTUNNEL-FROM tunnel@example.org /tmp\n");
  EXPECT_TRUE(dir_.Logged("Memory usage for Signatures = 200"));
  EXPECT_TRUE(dir_.Logged("Memory usage for Mapping = 197"));
  EXPECT_TRUE(dir_.Logged("Memory usage for Routing = 0"));
  EXPECT_TRUE(dir_.Logged("Memory usage for Sendfile = 0"));
  // No NEWSFILTER line was given, yet the sum is not 0: the default allow-all rule is counted too,
  // so the report must follow the defaults.
  EXPECT_TRUE(dir_.Logged("Memory usage for NewsFilter = 18"));
  EXPECT_TRUE(dir_.Logged("Memory usage for MailTunnels = 191"));
}

TEST_F(RouteTdbTest, TheUtilityActsOnItsFewStatementsOnly) {
  dir_.Write("inc.tdb", "NODELIST /fido/nodelist/points\n");
  Load("NODELIST   /fido/nodelist/nodelist  \n"
       "MAP-FTN a@b c@d\n"                 // refused by the gateway, passed over by the utility
       "FORCEPACK nonsense\n"
       "IGNOREFIDOUSER sysop\n"
       "NOTLOCAL local.example\n"
       "SAVEFROM x\n"
       "FORCENOBITMASK\n"
       "INCLUDE inc.tdb\n"
       "BOGUS line\n",
       RouteTdbReader::Utility);
  EXPECT_EQ(Strings(NodelistFileList), (std::vector<std::string>{"/fido/nodelist/nodelist", "/fido/nodelist/points"}));
  EXPECT_EQ(RouteTables.MapFtnTable.Count(), 0);
  EXPECT_EQ(IgnoreFidoUserCount, 1);
  EXPECT_EQ(Strings(RouteTables.NotLocalTable), std::vector<std::string>{"local.example"});
  EXPECT_TRUE(dir_.Logged("Replace SAVEFROM with a Filter definition please"));
  EXPECT_TRUE(dir_.Logged("route.tdb: Don't know how to handle \"BOGUS line\""));
  EXPECT_EQ(dir_.CountLogged("  in line "), 2);
  EXPECT_EQ(dir_.CountLogged("FORCEPACK"), 0);
  EXPECT_EQ(dir_.CountLogged("FORCENOBITMASK"), 0);

  // The gateway keeps no nodelist names.
  FreeRouteTdb();
  Load("NODELIST /fido/nodelist/nodelist\n");
  EXPECT_EQ(NodelistFileList.Count(), 0);
}

}  // namespace
}  // namespace crv
