/*
 * Checks the routing table in three steps: bare hosts against patterns, whole addresses with their
 * rewriting, and the table as filled from user records. The fixture gives the system known names
 * and an empty table for each test, then restores SysCfg, because both are global and would carry
 * over into the next test.
 */
#include "delivery/rfcroute.h"

#include <gtest/gtest.h>

#include <string>

#include "delivery/routetdb.h"
#include "delivery/rulelookups.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "tests/addresses.h"
#include "tests/rulefixture.h"

namespace crv {
namespace {

class RfcRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysCfg;
    // The address test depends on these names: "gate" and "gate0.example" must count as our own,
    // and none of the patterns added may.
    SysCfg.SystemUucpName = "gate";
    for (size_t i = 0; i < SysCfg.SystemDomains.size(); ++i)
      SysCfg.SystemDomains[i] = "gate" + std::to_string(i) + ".example";
    RfcRoute_Init();
  }
  void TearDown() override {
    FreeRfcRouteTable();
    SysCfg = saved_;
  }
  SystemConfig saved_;
};

TEST_F(RfcRouteTest, HostsFindTheMostSpecificPattern) {
  // The blanks are trimmed before counting: ".example.com" has 12 characters, and 11 are added for
  // each entry.
  EXPECT_EQ(AddRfcRouteEntry(1, " .example.com "), 12 + 11);
  EXPECT_EQ(AddRfcRouteEntry(9, "   "), 0);
  AddRfcRouteEntry(2, "mail.example.com");
  AddRfcRouteEntry(3, "*.star.org");
  AddRfcRouteEntry(4, "ftn.net");
  AddRfcRouteEntry(5, "same.org");
  AddRfcRouteEntry(6, "same.org");  // added later: wins among equal lengths
  struct Case {
    const char* host;
    uint16_t link;
    uint16_t point;
  };
  const Case cases[] = {
      {"MAIL.EXAMPLE.COM", 2, 0},  // the longer pattern first
      {"X.EXAMPLE.COM", 1, 0},
      {"EXAMPLE.COM", 1, 0},       // a point pattern takes the domain itself
      {"XEXAMPLE.COM", NILRecordNr, 0},
      {"A.STAR.ORG", 3, 0},
      {"FOOSTAR.ORG", NILRecordNr, 0},  // someone else's domain
      {"STAR.ORG", NILRecordNr, 0},
      {"SAME.ORG", 6, 0},
      {"P5.FTN.NET", 4, 5},
      {"PX.FTN.NET", NILRecordNr, 0},
      {"P70000.FTN.NET", NILRecordNr, 0},  // no word
      {"P5.X.EXAMPLE.COM", 1, 0},          // matched before the point form is tried
      {"P5.NONE.ORG", NILRecordNr, 5},     // the point form takes exact patterns only
      {"", NILRecordNr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // MatchRfcRouteHost does not reset the point number, so without this the 5 from "P5.FTN.NET"
    // would show up in the cases after it.
    RfcRoutePointNr = 0;
    EXPECT_EQ(MatchRfcRouteHost(c.host), c.link);
    EXPECT_EQ(RfcRoutePointNr, c.point);
  }
}

TEST_F(RfcRouteTest, AddressesAreRoutedAndRewritten) {
  AddRfcRouteEntry(2, "mail.example.com");
  AddRfcRouteEntry(4, "ftn.net");
  // The table gives the address, the link expected, the address as it must read afterwards, and
  // the point number.
  struct Case {
    const char* address;
    uint16_t link;
    const char* after;
    uint16_t point;
  };
  const Case cases[] = {
      {"u@mail.example.com", 2, "u@mail.example.com", 0},
      {"u@gate0.example", NILRecordNr, "u@gate0.example", 0},  // our own domain
      {"u@GATE", NILRecordNr, "u@GATE", 0},
      {"gate!ftn.net!joe", 4, "joe@ftn.net", 0},               // our own first hop removed
      {"ftn.net!site!joe", 4, "joe@site", 0},                  // routed by the first hop
      {"joe", NILRecordNr, "joe", 0},
      {"u@p5.ftn.net", 4, "u@p5.ftn.net", 5},
      {"u@nowhere.example", NILRecordNr, "u@nowhere.example", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // FindRfcRouteUser changes its argument, so it works on a copy.
    std::string a = c.address;
    EXPECT_EQ(FindRfcRouteUser(a), c.link);
    EXPECT_EQ(a, c.after);
    EXPECT_EQ(RfcRoutePointNr, c.point);
  }
  // The split is at the last "@", so the first one stays in the user part.
  EXPECT_EQ(RewriteBangPath("a@b@c"), "c!a@b");
  EXPECT_EQ(RewriteBangPath("a!b"), "a!b");
}

// The links' system names and domains, and each FTN link's route to itself.
TEST_F(RfcRouteTest, PreloadTakesTheLinksDomainsAndOwnRoutes) {
  testing::RuleFixtureDir dir;
  ASSERT_TRUE(testing::OpenRuleTestInstallation());
  UserRecord smtp;
  smtp.UserType = UserSmtp;
  smtp.SubDomains = 1;
  smtp.Domains = {"sub.example", ".dot.example", ""};
  // One past the last user, so no record of the test installation is overwritten.
  const uint16_t smtpNr = static_cast<uint16_t>(GetUserCount() + 1);
  ASSERT_TRUE(WriteUserRecord(smtpNr, smtp));
  // LoadRouteTdb reaches PreloadUserDomains through this table of functions, so it must be set
  // before the load.
  RouteTdbNeighbours n;
  n.PreloadUserDomains = PreloadUserDomains;
  RouteTdb_SetNeighbours(n);
  LoadRouteTdb();
  EXPECT_EQ(MatchRfcRouteHost("UUNET"), 2);
  EXPECT_EQ(MatchRfcRouteHost("SUB.EXAMPLE"), smtpNr);  // sub-domains: the domain itself too
  EXPECT_EQ(MatchRfcRouteHost("A.SUB.EXAMPLE"), smtpNr);
  EXPECT_EQ(MatchRfcRouteHost("DOT.EXAMPLE"), smtpNr);
  FtnAddress via;
  // The preload gave this FTN link a route whose target and via are the same address.
  EXPECT_EQ(GetFtnRoute(testutil::Addr(2, 280, 1), via), FtnRouteVia);
  EXPECT_EQ(FtnAddressToText(via), "2:280/1");
  EXPECT_EQ(GetFtnRoute(testutil::Addr(2, 280, 5), via), FtnRouteNone) << "a deleted link has no route";
  FreeRouteTdb();
  // The function table is global too; an empty one keeps later tests from calling the preload.
  RouteTdb_SetNeighbours(RouteTdbNeighbours{});
  testing::CloseRuleTestInstallation();
}

}  // namespace
}  // namespace crv
