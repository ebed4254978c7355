/*
 * Checks the parsing of address patterns and the decisions drawn from the allow and forbid lists.
 * Both tests walk a table of cases: the first compares each parsed part with the expected one, the
 * second fills the global lists from statement lines and asks for a verdict.
 */
#include "delivery/allowforbid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/addresses.h"

namespace crv {
namespace {

using testutil::Addr;

// The lists are global, so they are emptied before and after each test to keep patterns from
// leaking into the next one.
class AllowForbidTest : public ::testing::Test {
 protected:
  void SetUp() override { AddrLists_Init(); }
  void TearDown() override { FreeAllowForbidLists(); }
};

TEST_F(AllowForbidTest, PatternWords) {
  struct Case {
    const char* text;
    // Whether parsing should yield an entry; when false, the pattern and name of the row are not
    // compared.
    bool entry;
    FtnAddress pattern;
    const char* name;
  };
  const uint16_t any = kPatternAny;
  const Case cases[] = {
      {"2:280/1.5", true, Addr(2, 280, 1, 5), ""},
      {"2:280/1", true, Addr(2, 280, 1, 0), ""},
      {"2:280/1.*", true, Addr(2, 280, 1, any), ""},
      {"2:280/*", true, Addr(2, 280, any, 0), ""},
      {"2:*", true, Addr(2, any, 0, 0), ""},
      {"*", true, Addr(any, 0, 0, 0), ""},
      {"2:280", true, Addr(2, 280, 0, 0), ""},  // no "/": the node is no number, 0
      {"  2:280/1   John  Doe  ", true, Addr(2, 280, 1, 0), "JOHN  DOE"},
      {"2:x/1", true, Addr(2, 0, 1, 0), ""},
      {"   ", false, Addr(0, 0, 0, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AddressPatternRecord e;
    // An assertion rather than an expectation, because the fields mean nothing once the result is
    // wrong.
    ASSERT_EQ(ParseFtnAddressPatternItem(c.text, e), c.entry);
    if (!c.entry) continue;
    EXPECT_EQ(e.Pattern.zone, c.pattern.zone);
    EXPECT_EQ(e.Pattern.net, c.pattern.net);
    EXPECT_EQ(e.Pattern.node, c.pattern.node);
    EXPECT_EQ(e.Pattern.point, c.pattern.point);
    EXPECT_EQ(e.Name, c.name);
  }
  // A line exactly as long as the keyword and one with blanks behind it both leave an empty
  // address word, so neither may add an entry.
  AddForbidFidoPattern("FORBID-FIDO");
  AddForbidFidoPattern("FORBID-FIDO   ");
  EXPECT_EQ(ForbidFidoList.Count(), 0);
}

TEST_F(AllowForbidTest, Decisions) {
  struct Case {
    std::vector<const char*> allow, forbid;
    FtnAddress sender;
    const char* name;
    bool allowed;
  };
  // Rows pit match levels against each other. Allow "2:*" scores 2 against 1 for forbid "*", so
  // 2:280/1 passes, while 1:280/1 scores 0 against 1 and is refused.
  const Case cases[] = {
      {{}, {}, Addr(2, 280, 1), "Joe", true},
      {{}, {"*"}, Addr(2, 280, 1), "Joe", false},
      {{"2:*"}, {"*"}, Addr(2, 280, 1), "Joe", true},
      {{"2:*"}, {"*"}, Addr(1, 280, 1), "Joe", false},
      {{"2:*"}, {"*", "2:280/1"}, Addr(2, 280, 1), "Joe", false},   // exact forbid
      {{"2:*"}, {"*", "2:280/1"}, Addr(2, 280, 1, 5), "Joe", true},  // not its points
      {{"2:280/1"}, {"2:280/*"}, Addr(2, 280, 1), "Joe", true},      // exact allow
      {{"2:280/1"}, {"2:280/*"}, Addr(2, 280, 2), "Joe", false},
      {{"2:280/*"}, {"2:280/*"}, Addr(2, 280, 2), "Joe", false},     // a tie refuses
      {{}, {"2:280/1 Bad Guy"}, Addr(2, 280, 1), "bad guy  ", false},
      {{}, {"2:280/1 Bad Guy"}, Addr(2, 280, 1), "Good Guy", true},
      {{}, {"2:280"}, Addr(2, 280, 0), "Joe", false},
      {{}, {"2:280"}, Addr(2, 280, 1), "Joe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FtnAddressToText(c.sender) + " " + c.name);
    // The fixture clears the lists around the whole test only, so each row has to start by
    // emptying them itself.
    FreeAllowForbidLists();
    for (const char* a : c.allow) AddAllowFidoPattern(std::string("ALLOW-FIDO ") + a);
    // Goes through the full statement line, so the keyword lengths are tested too.
    for (const char* f : c.forbid) AddForbidFidoPattern(std::string("FORBID-FIDO ") + f);
    std::string reason;
    EXPECT_EQ(IsFtnGatewayAllowed(c.sender, c.name, reason), c.allowed);
  }
}

}  // namespace
}  // namespace crv
