/*
 * Fills the tables once, puts a few rules straight into the global RouteTables, and asks for them
 * back through CurrentRuleEntries. The route tables and the two BBS record numbers are shared by
 * the whole process, so the test puts them back or clears them at the end.
 */
#include "delivery/ftnentries.h"

#include <gtest/gtest.h>

#include <string>

#include "delivery/routetdb.h"
#include "ftn/gatewayentries.h"
#include "tests/addresses.h"

namespace crv {
namespace {

using testutil::Addr;

// The rule look-ups the scans and the packer ask through the FTN side's table answer from the
// rule tables of route.tdb.
TEST(FtnEntriesTest, RuleLookUpsAnswerFromTheRuleTables) {
  FillFtnEntries();
  RouteTables.SendFileTable.AddNew()->Key = "HELP";
  TunnelRecord* to = RouteTables.TunnelTable.AddNew();
  to->IsTo = 1;
  to->Address = Addr(2, 280, 1);
  // Has an address too, but IsTo is 0, so HasTunnelToRule must not report it.
  TunnelRecord* from = RouteTables.TunnelTable.AddNew();
  from->IsTo = 0;
  from->Address = Addr(2, 280, 2);

  const RuleEntries& rules = CurrentRuleEntries();
  struct KeyCase {
    const char* upName;
    bool isKey;
  };
  // The key must match whole and in upper case: a shorter, a longer and a lower-case form all
  // miss.
  for (const KeyCase& c : {KeyCase{"HELP", true}, KeyCase{"HEL", false}, KeyCase{"HELPS", false},
                           KeyCase{"help", false}})
    EXPECT_EQ(rules.IsSendFileKey(c.upName), c.isKey) << c.upName;
  struct TunnelCase {
    FtnAddress address;
    bool hasRule;
  };
  for (const TunnelCase& c : {TunnelCase{Addr(2, 280, 1), true}, TunnelCase{Addr(2, 280, 2), false},
                              TunnelCase{Addr(2, 280, 1, 1), false}})
    EXPECT_EQ(rules.HasTunnelToRule(c.address), c.hasRule) << c.address.node << "." << c.address.point;

  // Changed after FillFtnEntries ran, which shows that the entries read the live variables.
  const uint16_t savedArea = BbsAreaRecNr, savedMail = BbsEmailAreaRecNr;
  BbsAreaRecNr = 7;
  BbsEmailAreaRecNr = 8;
  EXPECT_EQ(rules.BbsAreaRecNr(), 7);
  EXPECT_EQ(rules.BbsEmailAreaRecNr(), 8);
  BbsAreaRecNr = savedArea;
  BbsEmailAreaRecNr = savedMail;
  RouteTables.SendFileTable.Clear();
  RouteTables.TunnelTable.Clear();
}

}  // namespace
}  // namespace crv
