/*
 * Checks the rule look-ups against small rule tables that the tests fill through the statement
 * parsers, so a case can fail because either the parser or the look-up changed. The fixture opens
 * a test installation, gives it two AKAs and a gateway identity, and then initialises the rule
 * tables and the message. The look-ups work on global state such as SysCfg, RouteTables and Msg,
 * so cases that build a message reset it first, and a flag that a test switches on has to be
 * switched off again. Expected results stand in Case tables, and SCOPED_TRACE names the failing
 * row.
 */
#include "delivery/rulelookups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/destchain.h"
#include "delivery/rfcroute.h"
#include "delivery/routetdb.h"
#include "delivery/rulestatements.h"
#include "foundation/globals.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "tests/addresses.h"
#include "tests/rulefixture.h"

namespace crv {
namespace {

using testutil::Addr;

std::string Text(const FtnAddress& a) { return FtnAddressToText(a); }

// The body lines of the current message, joined with "|".
std::string BodyLines() {
  std::string out;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p)
    MFE(Msg.Body[p], [&](std::string& l) {
      // Drops one trailing CR per line. The separator depends on the text collected so far, so an
      // empty line at the very start leaves no trace, while an empty line further down shows as
      // "||".
      out += (out.empty() ? "" : "|") + l.substr(0, l.size() - (l.empty() || l.back() != '\r' ? 0 : 1));
      return false;
    });
  return out;
}

class RuleLookupsTest : public ::testing::Test {
 protected:
  // The ASSERT makes a failed installation skip the test body, but TearDown still runs, so the
  // configuration is saved before anything else. GatewayAka counts from 1: the value 2 selects
  // Aka[1], which is why the cases below expect 2:280/101 as the gateway address.
  void SetUp() override {
    saved_ = SysCfg;
    SysCfg.Aka[0] = Addr(2, 280, 100);
    SysCfg.Aka[1] = Addr(2, 280, 101);
    SysCfg.GatewayAka = 2;
    SysCfg.GatewayUser = "UUCP";
    SysCfg.MailerType = 0;
    SysCfg.SystemUucpName = "gate";
    SysCfg.SystemDomains[0] = "gate.example";
    ASSERT_TRUE(testing::OpenRuleTestInstallation());
    RouteTdb_Init();
    Msgs_Init();
    MsgsReset(false);
  }
  // NoNetmail is cleared here because FtnRoutes leaves it at whatever its last case needed. The
  // saved configuration goes back last, after the calls that may still use the test settings.
  void TearDown() override {
    MsgsReset(false);
    FreeRouteTdb();
    NoNetmail = false;
    testing::CloseRuleTestInstallation();
    SysCfg = saved_;
  }
  DestRecord FtnDest(const std::string& name, const FtnAddress& a) {
    DestRecord d;
    d.Kind = destFTN;
    d.Name = name;
    d.FtnAddress = a;
    return d;
  }
  DestRecord RfcDest(const std::string& address) {
    DestRecord d;
    d.Kind = destRFC;
    d.RfcAddress = address;
    return d;
  }
  SystemConfig saved_;
  testing::RuleFixtureDir dir_;
};

TEST_F(RuleLookupsTest, MapFtn) {
  ParseMapFtnLine("\"Old Name\"%2:280/100 \"New Name\"%2:280/1");
  // Same left side as the rule before but another right side, so the parser does not take it for a
  // duplicate. Both rules are stored, and the first case proves that the earlier one wins.
  ParseMapFtnLine("\"Old Name\"%2:280/100 \"Second Rule\"%2:280/7");
  ParseMapFtnLine("\"Anywhere\" \"Renamed\"");
  ParseMapFtnLine("\"Home\" \"At Home\"%2:280/101");
  ParseMapFtnLine("\"Mailer\" joe@example.com");
  struct Case {
    const char* name;
    FtnAddress to;
    const char* newName;
    FtnAddress newTo;
    const char* body;
  };
  // A rule without an address on the left matches at any address, and one without an address on
  // the right keeps the destination's own: "Anywhere" stays at 1:1/1. A rule with an e-mail target
  // sends the netmail to the gateway user and puts the real recipient in a TO: line at the top of
  // the body.
  const Case cases[] = {
      {"old name", Addr(2, 280, 100), "New Name", Addr(2, 280, 1),
       "This message was rerouted at 2:280/100|Originaly to : 2:280/100|Mapped to    : 2:280/1||Text"},
      {"Old Name", Addr(2, 280, 5), "Old Name", Addr(2, 280, 5), "Text"},  // another address
      {"Anywhere", Addr(1, 1, 1), "Renamed", Addr(1, 1, 1), "Text"},
      {"Home", Addr(2, 280, 100), "At Home", Addr(2, 280, 100), "Text"},  // one of our AKAs: a new name only
      {"Mailer", Addr(2, 280, 100), "UUCP", Addr(2, 280, 101), "TO: joe@example.com|Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ApplyMapFtn may add lines to the body, so each case needs a new message for the comparison
    // of the whole body to hold.
    MsgsReset(false);
    MsgsAddLine(LineBody, "Text");
    DestRecord d = FtnDest(c.name, c.to);
    ApplyMapFtn(d);
    EXPECT_EQ(d.Name, c.newName);
    EXPECT_EQ(Text(d.FtnAddress), Text(c.newTo));
    EXPECT_EQ(BodyLines(), c.body);
  }
  EXPECT_TRUE(IsMappedFtnUser("OLD NAME", Addr(2, 280, 100)));
  EXPECT_FALSE(IsMappedFtnUser("OLD NAME", Addr(2, 280, 5)));
  EXPECT_TRUE(IsMappedFtnUser("ANYWHERE", Addr(3, 3, 3)));
}

TEST_F(RuleLookupsTest, MapRfc) {
  ParseMapRfcLine("-fu ann@example.com bob@example.org");  // never for e-mail destinations
  ParseMapRfcLine("ann@example.com bea@example.org");
  ParseMapRfcLine("old.example new.example");
  ParseMapRfcLine("all.example!anyone post@all.example");  // every user at that host
  ParseMapRfcLine("fido@ftn.example \"Fido User\"%2:280/1");
  ParseMapRfcLine("ftn.example 2:280/9");
  struct Case {
    const char* address;
    const char* after;
    uint8_t kind;
    const char* name;
    FtnAddress ftn;
  };
  // When a rule turns the destination into netmail, RfcAddress keeps the original address and only
  // the kind, name and FTN address change. A rule that gives an address without a name takes the
  // name from the local part, so "mary" becomes "Mary".
  const Case cases[] = {
      {"ann@example.com", "bea@example.org", destRFC, "", {}},
      {"joe@old.example", "joe@new.example", destRFC, "", {}},
      {"joe@all.example", "post@all.example", destRFC, "", {}},
      {"fido@ftn.example", "fido@ftn.example", destFTN, "Fido User", Addr(2, 280, 1)},
      {"mary@ftn.example", "mary@ftn.example", destFTN, "Mary", Addr(2, 280, 9)},
      {"nobody@else.example", "nobody@else.example", destRFC, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    DestRecord d = RfcDest(c.address);
    ApplyMapRfc(d);
    EXPECT_EQ(d.RfcAddress, c.after);
    EXPECT_EQ(d.Kind, c.kind);
    if (c.kind == destFTN) {
      EXPECT_EQ(d.Name, c.name);
      EXPECT_EQ(Text(d.FtnAddress), Text(c.ftn));
    }
  }
}

TEST_F(RuleLookupsTest, RfcAddressOfAnFtnSender) {
  ParseMapRfcLine("-uf never@example.com \"Joe\"%2:280/1");  // never for FTN senders
  ParseMapRfcLine("node@example.com 2:280/1");
  ParseMapRfcLine("joe@example.com \"Joe\"%2:280/1");
  ParseMapRfcLine("later@example.com 2:280/1");
  struct Case {
    const char* name;
    FtnAddress from;
    bool found;
    const char* rfc;
  };
  // A rule that names the sender wins even though a rule for the bare address comes after it.
  // Without a name match, 2:280/1 takes the last address rule, but its point 7 gets "p7." in front
  // of the host from the first one.
  const Case cases[] = {
      {"joe", Addr(2, 280, 1), true, "joe@example.com"},
      {"Ann", Addr(2, 280, 1), true, "later@example.com"},  // the last rule without a name
      {"Ann", Addr(2, 280, 1, 7), true, "p7.node@example.com"},
      {"Ann", Addr(2, 280, 2), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + Text(c.from));
    std::string rfc;
    EXPECT_EQ(FindMapRfcForFtn(c.name, c.from, rfc), c.found);
    if (c.found) {
      EXPECT_EQ(rfc, c.rfc);
    }
  }
}

TEST_F(RuleLookupsTest, RfcDestinationsForOurDomainsBecomeNetmail) {
  Address_AddRFCRaw("joe@gate.example", 1, false, gwtNothing);
  Address_AddRFCRaw("ann@elsewhere.example", 1, false, gwtNothing);
  Address_AddRFCRaw("bare", 1, false, gwtNothing);
  // The kind is forced so that ChangeRfcDestsToFtn starts from e-mail destinations, whatever kind
  // Address_AddRFCRaw gave them.
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) d->Kind = destRFC;
  ChangeRfcDestsToFtn();
  std::string chain;
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next)
    chain += std::string(DestTypeText(d->Kind)) + " " + d->Name + " " + Text(d->FtnAddress) + ";";
  // The untouched destination has an empty name and an empty FTN address, which prints as "0";
  // hence the two blanks in "RFC  0".
  EXPECT_EQ(chain, "FTN Joe 2:280/101;RFC  0;FTN Bare 2:280/101;");
  FreeDestinations(true);

  SentByMailingList = true;
  Address_AddRFCRaw("joe@gate.example", 1, false, gwtNothing);
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) d->Kind = destRFC;
  ChangeRfcDestsToFtn();
  EXPECT_EQ(Msg.FirstDest->Kind, destRFC);
  // TearDown does not reset this flag, so leaving it set would change the result of later tests in
  // the same process.
  SentByMailingList = false;
}

TEST_F(RuleLookupsTest, FtnRoutes) {
  AppendRouteFtnRecord(4, Addr(2, 280, 1), Addr(2, 280, 1));  // a link's own entry
  ParseRouteFtnLine("2:280/1 2:300/*");
  ParseRouteFtnLine("2:280/1 3:*");
  ParseRouteFtnLine("2:280/1 2:280/1");  // a statement for the link's own address
  ASSERT_NE(RouteFtnChain, nullptr);
  ParseForcePackLine("2:280/1");
  struct Case {
    uint8_t mailer;
    bool noNetmail;
    FtnAddress to;
    uint8_t result;
    FtnAddress via;
  };
  // An address that no rule yields. It shows that GetFtnRoute leaves Route alone when it returns
  // FtnRouteNone.
  const FtnAddress untouched = Addr(9, 9, 9);
  // With NoNetmail set the route is the first AKA, whatever ROUTE-FTN says. With mailer type 1 an
  // address without a route comes back as its own via address, while a route through a FORCEPACK
  // link is still used.
  const Case cases[] = {
      {0, false, Addr(2, 300, 5), FtnRouteVia, Addr(2, 280, 1)},
      {0, false, Addr(3, 1, 1), FtnRouteVia, Addr(2, 280, 1)},
      {0, false, Addr(2, 280, 1), FtnRouteVia, Addr(2, 280, 1)},
      {0, false, Addr(4, 1, 1), FtnRouteNone, untouched},
      {0, true, Addr(2, 300, 5), FtnRouteByMailer, Addr(2, 280, 100)},
      {1, false, Addr(2, 300, 5), FtnRouteVia, Addr(2, 280, 1)},      // the route is in FORCEPACK
      {1, false, Addr(4, 1, 1), FtnRouteByMailer, Addr(4, 1, 1)},
      {1, false, Addr(2, 280, 1), FtnRouteVia, Addr(2, 280, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.to) + " mailer " + std::to_string(c.mailer));
    SysCfg.MailerType = c.mailer;
    NoNetmail = c.noNetmail;
    FtnAddress via = untouched;
    EXPECT_EQ(GetFtnRoute(c.to, via), c.result);
    EXPECT_EQ(Text(via), Text(c.via));
  }
  // FrontDoor without FORCEPACK for the route: the mailer routes.
  RouteTables.ForcePackTable.Clear();
  SysCfg.MailerType = 1;
  NoNetmail = false;
  FtnAddress via;
  // The result changes to FtnRouteByMailer, but via still receives the link that ROUTE-FTN found.
  EXPECT_EQ(GetFtnRoute(Addr(2, 300, 5), via), FtnRouteByMailer);
  EXPECT_EQ(Text(via), "2:280/1");
}

TEST_F(RuleLookupsTest, NewsFilter) {
  AddNewsFilterPattern("*", "", 1);
  AddNewsFilterPattern("!alt.*", "", 2);
  AddNewsFilterPattern("comp.lang", "/bases/lang", 3);
  AddNewsFilterPattern("!comp.lang.", "", 4);
  AddNewsFilterPattern("comp.lang.", "", 5);
  struct Case {
    const char* name;
    bool allowed;
    const char* base;
  };
  // "!alt.*" covers names below alt but not alt itself, so "alt" falls back to "*". The plain
  // pattern "comp.lang" also covers comp.lang.c and supplies its base directory.
  const Case cases[] = {
      {"alt.x", false, ""},
      {"alt", true, ""},
      {"comp.x", true, ""},
      {"comp.lang", false, ""},  // the exact rule with a trailing point decides at once
      {"comp.lang.c", true, "/bases/lang"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a value that must disappear, so a look-up that leaves BasePath alone for a name
    // without a directory fails the case.
    std::string base = "stale";
    EXPECT_EQ(CheckNewsFilter(c.name, base), c.allowed);
    EXPECT_EQ(base, c.base);
  }
}

TEST_F(RuleLookupsTest, BounceRules) {
  ParseBounceLine(0, "spam@ \"Go away\"");
  ParseBounceLine(1, "*evil.example \"Evil\"");
  struct Case {
    const char* to;
    const char* from;
    bool isBounce;
    bool bounced;
    const char* reason;
  };
  const Case cases[] = {
      {"spam@example.com", "From: ok@example.com", false, true, "Go away"},
      {"nospam@example.com", "From: ok@example.com", false, false, ""},  // other characters before it
      {"ok@example.com", "From: Joe <spam@example.com>", false, false, ""},  // BOUNCE looks at recipients
      {"ok@example.com", "From: joe@evil.example", false, true, "Evil"},     // anywhere
      {"spam@example.com", "From: ok@example.com", true, false, ""},         // a bounce is never bounced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + " / " + c.from);
    MsgsReset(false);
    // FromUser_U holds a complete header line, "From: " included, so the BOUNCEFROM pattern has to
    // be found inside it.
    Msg.FromUser_U = c.from;
    Msg.IsBounce = c.isBounce;
    Address_AddRFCRaw(c.to, 1, false, gwtNothing);
    Msg.FirstDest->Kind = destRFC;
    EXPECT_EQ(CheckForRouteTdbBounce(), c.bounced);
    if (c.bounced) {
      EXPECT_EQ(Msg.BounceText, c.reason);
    }
  }
}

TEST_F(RuleLookupsTest, SimpleLists) {
  AddNotLocalDomain("Outside.Example");
  EXPECT_TRUE(IsNotLocalDomain("outside.example"));
  EXPECT_FALSE(IsNotLocalDomain("inside.example"));
  // The tunnel parser gets the whole statement, keyword included, and drops the first word itself.
  ParseTunnelLine(1, "TUNNEL-TO tunnel@example.com 2:280/1 pkt00001 40");
  const TunnelRecord* t = FindTunnelByAddress(Addr(2, 280, 1));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Email, "tunnel@example.com");
  EXPECT_EQ(FindTunnelByAddress(Addr(2, 280, 2)), nullptr);
}

TEST_F(RuleLookupsTest, SignatureOfTheMostSpecificRule) {
  // The files must exist before the statements are parsed, because a SIGNATURE line with a missing
  // file adds no rule. The parser cuts the line at its first blank, so the returned path must not
  // contain one.
  const std::string node = dir_.Write("node.sig", "Node signature\n");
  const std::string net = dir_.Write("net.sig", "Net signature\n");
  const std::string any = dir_.Write("any.sig", "Any signature\n");
  const std::string text = dir_.Write("text.sig", "Text signature\n");
  // The catch-all first: a more specific rule still wins over it.
  ParseSignatureLine(any + " *");
  ParseSignatureLine(net + " 2:280/*");
  ParseSignatureLine(node + " 2:280/1");
  ParseSignatureLine(text + " special.example");
  struct Case {
    FtnAddress from;
    const char* replyTo;
    const char* signature;
  };
  // The last row has the same FTN address as the first, yet the rule that matches text in the From
  // line wins over the node rule.
  const Case cases[] = {
      {Addr(2, 280, 1), "joe@f1.n280.gate.example", "Node signature"},
      {Addr(2, 280, 5), "joe@f5.n280.gate.example", "Net signature"},
      {Addr(1, 10, 5), "joe@f5.n10.z1.gate.example", "Any signature"},
      {Addr(2, 280, 1), "joe@special.example", "Text signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    MsgsReset(false);
    Msg.FromAddr_F = c.from;
    Msg.FromUser_F = "Joe";
    Msg.FromUser_U = std::string("From: ") + c.replyTo;
    MsgsAddLine(LineBody, "Text.");
    AddSignature();
    EXPECT_EQ(BodyLines(), std::string("Text.||-- |") + c.signature);
  }
}

}  // namespace
}  // namespace crv
