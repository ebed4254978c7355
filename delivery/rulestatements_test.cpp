/*
 * Feeds statement lines to the parsers and reads the outcome back from the global rule tables, the
 * RouteFtnChain list, the memory counters and the log. Because that state is global, the fixture
 * sets it up before a test and frees it afterwards, and a test may build on rules it stored
 * earlier. Refusals are checked twice, by the logged message and by a record count that stays the
 * same. The last two tests look up users and links, so their fixture also opens an installation.
 */
#include "delivery/rulestatements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/routetdb.h"
#include "tests/addresses.h"
#include "tests/rulefixture.h"

namespace crv {
namespace {

using testing::RuleFixtureDir;

// Gives a test empty tables, zeroed memory counters and an empty log. dir_ supplies real files,
// which the SIGNATURE and SENDFILE parsers need because they refuse a file they cannot open.
class RuleStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    RouteTdb_Init();
    Address_Init();
    // The tests compare exact sums such as 800 or 3 * 191, so counts left by an earlier test would
    // make them fail.
    RouteTdbMemory = RouteTdbMemoryCounters{};
    dir_.ClearLog();
  }
  void TearDown() override {
    FreeRouteTdb();
    Address_Init();
  }
  RuleFixtureDir dir_;
};

using testutil::Addr;

// Compares the four numeric parts. A failed EXPECT_TRUE on it prints no addresses, so loops add
// the input word to the message.
bool Same(const FtnAddress& a, const FtnAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// Runs good and bad words through one table. Level 4 needs a point, 3 stops at the node, 2 at the
// net and 1 at the zone; 0 means the word gave no pattern.
TEST_F(RuleStatements, AddressPatterns) {
  struct Case {
    const char* word;
    FtnAddress preset;
    uint8_t level;
    FtnAddress expected;
  };
  const FtnAddress zero{};
  const FtnAddress via = Addr(2, 280, 1, 0);
  const Case cases[] = {
      {"2:280/1.5", zero, 4, Addr(2, 280, 1, 5)},
      {"2:280", zero, 3, Addr(2, 0, 280, 0)},  // no "/": the number is the node
      {"2:280/*", zero, 2, Addr(2, 280, 0, 0)},
      {"2:*", zero, 1, Addr(2, 0, 0, 0)},
      {"2:280/1.*", zero, 3, Addr(2, 280, 1, 0)},
      {"2:*/1", zero, 3, Addr(2, 0, 1, 0)},    // the net comes from the caller's pattern
      {"2:*/1", via, 3, Addr(2, 280, 1, 0)},
      {"280/*", via, 2, Addr(2, 280, 1, 0)},   // zone and node kept from the via address
      {"*", zero, 0, zero},
      {"2:2*0/1", zero, 0, zero},
      {"1.2/3", zero, 0, zero},
      {"2/280:1", zero, 0, zero},
      {"*:280/1", zero, 0, zero},
      {"2:*/*", zero, 0, zero},
      {"2:280/*.*", zero, 0, zero},
      {"2:x/1", zero, 0, zero},
  };
  for (const Case& c : cases) {
    // The extra word shows that the parser takes its own word and the blanks after it, and does so
    // for a rejected word too, so a caller can go on with the rest of the line.
    std::string text = std::string(c.word) + "  rest";
    FtnAddress pattern = c.preset;
    EXPECT_EQ(ParseAddressPattern(text, pattern), c.level) << c.word;
    EXPECT_EQ(text, "rest") << c.word;
    // The contents of the pattern are left unchecked at level 0, so callers should not rely on
    // them after a rejection.
    if (c.level > 0) {
      EXPECT_TRUE(Same(pattern, c.expected)) << c.word;
    }
  }
  EXPECT_TRUE(dir_.Logged("Error in address:  *"));
  EXPECT_TRUE(dir_.Logged("Error in address: 2:2*0/1"));
  EXPECT_TRUE(dir_.Logged("Error in address: 1.2/3"));
  std::string empty = "   ";
  FtnAddress p;
  EXPECT_EQ(ParseAddressPattern(empty, p), 0);
}

// Covers both MAP statements: which operand kinds are accepted in which place, the direction flag,
// and the refusal of duplicates.
TEST_F(RuleStatements, MapStatements) {
  ParseMapFtnLine("\"Joe Bloggs\"%2:280/1 joe@example.com");
  ASSERT_EQ(RouteTables.MapFtnTable.Count(), 1);
  const MapRecord* m = RouteTables.MapFtnTable.First();
  EXPECT_EQ(m->KindA, MapOperandFtnUser);
  EXPECT_EQ(m->NameA, "Joe Bloggs");
  EXPECT_TRUE(Same(m->AddrA, Addr(2, 280, 1, 0)));
  EXPECT_EQ(m->KindB, MapOperandEmail);
  EXPECT_EQ(m->NameB, "joe@example.com");

  // The ftn member picks both the parser to call and the table whose count must not change.
  struct Refused {
    const char* argument;
    bool ftn;
    const char* message;
  };
  const Refused refused[] = {
      {"joe@example.com 2:280/1", true, "Following MAP-FIDO line is invalid:"},   // must start with an FTN user
      {"\"Joe\" example.com", true, "Following MAP-FIDO line is invalid:"},       // plain word second
      {"\"Joe\"", true, "Following MAP-FIDO line is invalid:"},
      {"", true, "Following MAP-FIDO line is invalid:"},
      {"\"Joe Bloggs\"%2:280/1 joe@example.com", true, "Following MAP-FIDO line is a duplicate:"},
      {"-UF example.com", false, "Following MAP-UUCP line is invalid:"},
  };
  // The duplicate case depends on the Joe Bloggs rule stored at the top of this test. Clearing the
  // log in each round makes sure the message belongs to the line just parsed.
  for (const Refused& r : refused) {
    dir_.ClearLog();
    const uint16_t before = r.ftn ? RouteTables.MapFtnTable.Count() : RouteTables.MapRfcTable.Count();
    (r.ftn ? ParseMapFtnLine : ParseMapRfcLine)(r.argument);
    EXPECT_TRUE(dir_.Logged(r.message)) << r.argument;
    EXPECT_EQ(r.ftn ? RouteTables.MapFtnTable.Count() : RouteTables.MapRfcTable.Count(), before) << r.argument;
  }

  // MAP-RFC: a flag in any case; identical lines refused, lines differing in case kept.
  ParseMapRfcLine("-fu \"Ann\" ann@example.com");
  // Identical to the line before, so it is dropped; the next one differs in the case of the name
  // and is kept. Four calls therefore leave three records.
  ParseMapRfcLine("-fu \"Ann\" ann@example.com");
  ParseMapRfcLine("-fu \"ANN\" ann@example.com");
  // Without a flag the rule works in both directions, and an address alone is enough for an FTN
  // user.
  ParseMapRfcLine("uunet!ann 2:280/1.7");
  ASSERT_EQ(RouteTables.MapRfcTable.Count(), 3);
  const MapRecord* r = RouteTables.MapRfcTable.First();
  EXPECT_EQ(r->Direction, 1);
  EXPECT_EQ(r->NameA, "Ann");
  // Next takes no argument: it moves on from the position First left in the table, so the records
  // have to be read in order.
  r = RouteTables.MapRfcTable.Next();
  EXPECT_EQ(r->NameA, "ANN");
  r = RouteTables.MapRfcTable.Next();
  EXPECT_EQ(r->Direction, 0);
  EXPECT_EQ(r->KindA, MapOperandWord);
  EXPECT_EQ(r->KindB, MapOperandFtnUser);
  EXPECT_TRUE(Same(r->AddrB, Addr(2, 280, 1, 7)));
  EXPECT_TRUE(dir_.Logged("Following MAP-UUCP line is a duplicate:"));
}

// A bad name or address is logged but does not cost the whole rule. 42 characters are too many and
// leave the name empty, while 41 are still accepted; the unreadable "%foo" leaves zone 0.
TEST_F(RuleStatements, MapOperandsWithBadNamesAreKept) {
  ParseMapFtnLine("\"" + std::string(42, 'N') + "\" long@example.com");
  ASSERT_EQ(RouteTables.MapFtnTable.Count(), 1);
  EXPECT_TRUE(dir_.Logged("Invalid name in following MAP line:"));
  EXPECT_EQ(RouteTables.MapFtnTable.First()->NameA, "");

  ParseMapFtnLine("\"" + std::string(41, 'N') + "\"%foo bad@example.com");
  ASSERT_EQ(RouteTables.MapFtnTable.Count(), 2);
  EXPECT_TRUE(dir_.Logged("Invalid Fido adres in following MAP line:"));
  // The result is overwritten at once, but the call is needed to put the table back at its start,
  // so that Next returns the second record.
  MapRecord* second = RouteTables.MapFtnTable.First();
  second = RouteTables.MapFtnTable.Next();
  EXPECT_EQ(second->NameA, std::string(41, 'N'));
  EXPECT_EQ(second->AddrA.zone, 0);
}

// The word after the file name decides the level: a lone "*" gives 0, an address pattern gives its
// own level, and other text such as example.com gives 255.
TEST_F(RuleStatements, Signatures) {
  const std::string sig = dir_.Write("sig.txt", "-- \n");
  ParseSignatureLine(sig + " * joe bloggs ");
  ParseSignatureLine(sig + " 2:280/* Ann");
  ParseSignatureLine(sig + " example.com");
  // A star with nothing behind it is complete: level 0 with an empty text.
  ParseSignatureLine(sig + " *");
  ASSERT_EQ(RouteTables.SignatureTable.Count(), 4);
  const SignatureRecord* s = RouteTables.SignatureTable.First();
  EXPECT_EQ(s->Level, 0);
  EXPECT_EQ(s->Text, "JOE BLOGGS");
  EXPECT_EQ(s->FileName, sig);
  s = RouteTables.SignatureTable.Next();
  EXPECT_EQ(s->Level, 2);
  EXPECT_TRUE(Same(s->Pattern, Addr(2, 280, 0, 0)));
  EXPECT_EQ(s->Text, "ANN");
  s = RouteTables.SignatureTable.Next();
  EXPECT_EQ(s->Level, kSignatureByText);
  EXPECT_EQ(s->Text, "EXAMPLE.COM");
  s = RouteTables.SignatureTable.Next();
  EXPECT_EQ(s->Level, 0);
  EXPECT_EQ(s->Text, "");
  // Four accepted rules at 200 bytes each.
  EXPECT_EQ(RouteTdbMemory.Signatures, 800);

  // A star must stand apart from the text, and a file name alone is not enough. Both lines give
  // the same format message, hence the count of 2.
  ParseSignatureLine(sig + " *joe");
  ParseSignatureLine(sig);
  EXPECT_EQ(dir_.CountLogged("Invalid SIGNATURE line format in following line:"), 2);
  ParseSignatureLine(dir_.Path() + "missing.txt *");
  EXPECT_TRUE(dir_.Logged("Cannot open signature file " + dir_.Path() + "missing.txt"));
  // A bad address pattern refuses the rule rather than falling back to matching by text, so the
  // count stays at four.
  ParseSignatureLine(sig + " 2:2*0/1");
  EXPECT_EQ(RouteTables.SignatureTable.Count(), 4);
}

// A SENDFILE rule is refused when its file cannot be accessed, whereas a BOUNCE rule with a faulty
// reason is kept with the default one.
TEST_F(RuleStatements, SendFilesAndBounces) {
  const std::string file = dir_.Write("Info.Txt", "information\n");
  ParseSendFileLine("info " + file, 1);
  ASSERT_EQ(RouteTables.SendFileTable.Count(), 1);
  const SendFileRecord* f = RouteTables.SendFileTable.First();
  EXPECT_EQ(f->Key, "INFO");
  EXPECT_EQ(f->FileName, file);  // names keep their case here
  EXPECT_EQ(f->TextOnly, 1);
  ParseSendFileLine("help " + dir_.Path() + "help.txt", 0);
  EXPECT_TRUE(dir_.Logged("Cannot access SENDFILE: " + dir_.Path() + "help.txt"));
  EXPECT_EQ(RouteTables.SendFileTable.Count(), 1);

  // The leading star is cut from the pattern and remembered as Anywhere = 1.
  ParseBounceLine(0, "*@spam.example \"No spam, thanks\"");
  ParseBounceLine(1, "joe@example.com");
  // The line before has no reason at all and this one has no closing quote. Both rules are stored,
  // and the unfinished text is not used.
  ParseBounceLine(0, "ann@example.com \"open ended");
  ASSERT_EQ(RouteTables.BounceTable.Count(), 3);
  const BounceRecord* b = RouteTables.BounceTable.First();
  EXPECT_EQ(b->Pattern, "@SPAM.EXAMPLE");
  EXPECT_EQ(b->Anywhere, 1);
  EXPECT_EQ(b->Reason, "No spam, thanks");
  EXPECT_EQ(b->FromSide, 0);
  b = RouteTables.BounceTable.Next();
  EXPECT_EQ(b->Pattern, "JOE@EXAMPLE.COM");
  EXPECT_EQ(b->Reason, "Ask system administrator for reason");
  EXPECT_EQ(b->FromSide, 1);
  b = RouteTables.BounceTable.Next();
  EXPECT_EQ(b->Reason, "Ask system administrator for reason");
  EXPECT_TRUE(dir_.Logged("Missing \" at start of bounce reason in the following line:"));
  EXPECT_TRUE(dir_.Logged("Missing \" at end of bounce reason in the following line:"));
}

// Comment and blank lines add no record but still count as lines, so the four patterns carry the
// numbers 2, 3, 5 and 6. A trailing "." gives match kind 0, ".*" gives 2 and a bare name gives 1.
TEST_F(RuleStatements, NewsFilterPatterns) {
  const std::string file = dir_.Write("news.flt",
                                      "; new newsgroups\n"
                                      "!alt.\n"
                                      "comp.*  /var/Spool/Comp  ; a base path\n"
                                      "\n"
                                      "sci\n"
                                      "*\n");
  ReadNewsFilterFile(file);
  struct Expected {
    const char* pattern;
    uint8_t allow, kind;
    uint16_t line;
    const char* basePath;
  };
  const Expected expected[] = {
      {"ALT", 0, 0, 2, ""},
      {"COMP", 1, 2, 3, "/var/Spool/Comp"},
      {"SCI", 1, 1, 5, ""},
      {"", 1, 2, 6, ""},
  };
  ASSERT_EQ(RouteTables.NewsFilterTable.Count(), 4);
  NewsFilterRecord* r = RouteTables.NewsFilterTable.First();
  for (const Expected& e : expected) {
    // Stops the test before a null record is read, should the table run out early.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Pattern, e.pattern);
    EXPECT_EQ(r->Allow, e.allow) << e.pattern;
    EXPECT_EQ(r->MatchKind, e.kind) << e.pattern;
    EXPECT_EQ(r->LineNr, e.line) << e.pattern;
    EXPECT_EQ(r->BasePath, e.basePath) << e.pattern;
    // Tests the first character of the expected path, so an empty string stands for no base path.
    EXPECT_EQ(r->HasBasePath, *e.basePath != 0) << e.pattern;
    r = RouteTables.NewsFilterTable.Next();
  }
  // A record counts 18 bytes plus the lengths of its pattern and base path: 21 for ALT, 37 for
  // COMP, 21 for SCI and 18 for the star, 97 together.
  EXPECT_EQ(RouteTdbMemory.NewsFilter, (3 + 18) + (4 + 15 + 18) + (3 + 18) + 18);
}

// The parser receives the complete line including the statement word, because its messages repeat
// that line.
TEST_F(RuleStatements, Tunnels) {
  ParseTunnelLine(1, "TUNNEL-TO tunnel@example.org 2:280/1 pkt00001 40");
  // The size may be left out and is then 0.
  ParseTunnelLine(1, "TUNNEL-TO tunnel@example.org 2:280/2 short");
  ParseTunnelLine(0, "TUNNEL-FROM in@example.org " + dir_.Path() + "tunnel");
  ASSERT_EQ(RouteTables.TunnelTable.Count(), 3);
  const TunnelRecord* t = RouteTables.TunnelTable.First();
  EXPECT_EQ(t->IsTo, 1);
  EXPECT_EQ(t->Email, "tunnel@example.org");
  EXPECT_TRUE(Same(t->Address, Addr(2, 280, 1, 0)));
  EXPECT_EQ(t->FileName, "pkt00001");
  EXPECT_EQ(t->MinimumSize, 40);
  t = RouteTables.TunnelTable.Next();
  EXPECT_EQ(t->FileName, "short");
  EXPECT_EQ(t->MinimumSize, 0);
  t = RouteTables.TunnelTable.Next();
  EXPECT_EQ(t->IsTo, 0);
  // The parser adds the closing slash to the directory.
  EXPECT_EQ(t->Directory, dir_.Path() + "tunnel/");
  EXPECT_EQ(RouteTdbMemory.MailTunnels, 3 * 191);

  // The file name limit is 8 characters: pkt00001 passes above, while pkt000001 has 9. A size of
  // 300 is a range error, but "big" is no number and gets a different message.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"TUNNEL-TO tunnel@example.org", "Error in "},
      {"TUNNEL-TO tunnel@example.org 2:280/1", "Error in "},
      {"TUNNEL-TO tunnel@example.org 2:280/1 pkt000001 40", "Filename error in "},
      {"TUNNEL-TO tunnel@example.org 2:280/1 pkt000001", "Filename error in "},
      {"TUNNEL-TO tunnel@example.org 2:280/1 ../x", "Filename error in "},  // no way out of the outbound
      {"TUNNEL-TO tunnel@example.org 2:280/1 pkt 300", "MinimumSize range is 0 to 255 (Kb) in "},
      {"TUNNEL-TO tunnel@example.org 2:280/1 pkt big", "MinimumSize error in "},
      {"TUNNEL-FROM in@example.org", "Error in "},
  };
  for (const auto& [line, message] : refused) {
    // rfind with start position 0 can match just at the beginning, so this is a test for the
    // prefix; it keeps the kind in step with the statement word.
    ParseTunnelLine(line.rfind("TUNNEL-TO", 0) == 0 ? 1 : 0, line);
    EXPECT_TRUE(dir_.Logged(message + line)) << line;
  }
  EXPECT_EQ(RouteTables.TunnelTable.Count(), 3);
}

// Adds the user records that ROUTE-FTN and BBS-VIA search. Closing happens before the base class
// frees the tables, the reverse of the set-up order.
class RuleStatementsWithLinks : public RuleStatements {
 protected:
  void SetUp() override {
    RuleStatements::SetUp();
    // When this fails, googletest skips the test body but still calls TearDown, so closing also
    // has to cope with an installation that did not open.
    ASSERT_TRUE(testing::OpenRuleTestInstallation());
  }
  void TearDown() override {
    testing::CloseRuleTestInstallation();
    RuleStatements::TearDown();
  }
};

// The first address is the via system and the words after it are patterns that take their open
// parts from it: "3:*" becomes 3:280/1 at level 1. Reading stops at "bad!", so 2:999/1 is not
// added, but the three entries before it stay.
TEST_F(RuleStatementsWithLinks, RouteFtn) {
  ParseRouteFtnLine(" 2:280/1 280/* 3:* 2:280/5.1 bad! 2:999/1 ");
  std::vector<std::pair<uint8_t, FtnAddress>> chain;
  for (RouteFtnRecord* r = RouteFtnChain; r; r = r->Next) {
    EXPECT_TRUE(Same(r->Via, Addr(2, 280, 1, 0)));
    chain.push_back({r->Level, r->Pattern});
  }
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].first, 2);
  EXPECT_TRUE(Same(chain[0].second, Addr(2, 280, 1, 0)));
  EXPECT_EQ(chain[1].first, 1);
  EXPECT_TRUE(Same(chain[1].second, Addr(3, 280, 1, 0)));
  EXPECT_EQ(chain[2].first, 4);
  EXPECT_TRUE(Same(chain[2].second, Addr(2, 280, 5, 1)));
  EXPECT_TRUE(dir_.Logged("Invalid: ROUTE-FTN 2:280/1 280/* 3:* 2:280/5.1 bad! 2:999/1"));

  // A via address that is no link (or only a deleted one) adds nothing at all.
  ParseRouteFtnLine("2:280/5 2:*");
  EXPECT_TRUE(dir_.Logged("Unknown ROUTE-FTN destination 2:280/5"));
  int count = 0;
  for (RouteFtnRecord* r = RouteFtnChain; r; r = r->Next) ++count;
  EXPECT_EQ(count, 3);
}

// The two hits come about differently: 2:280/1 yields record 1, and 2:280/99 yields record 3
// through a fake AKA.
TEST_F(RuleStatementsWithLinks, BbsVia) {
  ParseBbsViaLine(" 2:280/1");
  EXPECT_EQ(BbsViaUserRecNr, 1);
  ParseBbsViaLine("2:280/99");
  EXPECT_EQ(BbsViaUserRecNr, 3);
  ParseBbsViaLine("2:280/99.1");  // a fake AKA matches only the node itself
  // A failed look-up replaces the earlier hit, so record 3 does not linger after an unknown
  // address.
  EXPECT_EQ(BbsViaUserRecNr, kRouteNoRecord);
  EXPECT_TRUE(dir_.Logged("Cannot find user with BBS-VIA node number 2:280/99.1"));
  ParseBbsViaLine("2:280/5");
  EXPECT_EQ(BbsViaUserRecNr, kRouteNoRecord);
}

}  // namespace
}  // namespace crv
