#include "foundation/rfcaddress.h"

#include <gtest/gtest.h>

namespace crv {

TEST(SplitPositions, OneFieldPerSeparatorAndOneBehindATrailingOne) {
  struct Case {
    const char* text;
    char sep;
    std::vector<int> want;
  } cases[] = {
      {"a!b!c", '!', {1, 3, 5}},
      {"a!!b", '!', {1, 3, 4}},
      {"abc", '!', {1}},
      {"", '!', {1}},
      {"joe@", '@', {1, 5}},
      {"@x", '@', {1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<int> pos;
    EXPECT_EQ(SplitPositions(c.text, c.sep, pos), static_cast<int>(c.want.size())) << c.text;
    EXPECT_EQ(pos, c.want) << c.text;
  }
}

TEST(RfcSplitAddress, EveryNotation) {
  struct Case {
    const char* address;
    const char* host;
    const char* user;
    uint8_t result;
  } cases[] = {
      {"joe@gw", "gw", "joe", 1},
      {"joe@sub.example.org", "sub.example.org", "joe", 1},
      {"a@b@gw", "gw", "a@b", 1},  // the last "@" separates the host
      {"joe@", "", "joe", 1},
      {"@gw", "", "@gw", 0},  // a source route without ":" names no host
      // bang paths
      {"site1!site2!joe", "site2", "joe", 2},
      {"site1!site2.invalid!joe", "site2.invalid", "joe", 1},
      {"site!joe", "site", "joe", 2},
      {"a!!joe", "", "joe", 2},
      {"site!", "site", "", 2},
      // mixed notation
      {"a!b@gw", "a", "b", 2},        // becomes gw!a!b
      {"joe@gw!x!y", "", "joe", 0},  // a bang path behind the "@" cuts the text before the "@"
      // source routes
      {"@r1,@r2:joe@gw", "gw", "joe", 2},  // becomes r1!r2!gw!joe
      {"@r1.net:joe@gw.org", "gw.org", "joe", 1},
      {"@r1:joe", "r1", "joe", 2},
      {"@r1,@r2:@r3:joe@gw", "gw", "joe", 2},
      // percent hack
      {"joe%relay@gw", "relay.gw", "joe", 1},
      {"joe%relay", "relay", "joe", 1},
      {"joe%a%b", "b", "joe%a", 1},
      // nothing to split
      {"joe", "", "joe", 0},
      {"", "", "", 0},
      {"Ann Berg", "", "Ann Berg", 0},
  };
  for (const auto& c : cases) {
    std::string host = "junk", user = "junk";
    EXPECT_EQ(RFC_SplitAddress(c.address, host, user), c.result) << c.address;
    EXPECT_EQ(host, c.host) << c.address;
    EXPECT_EQ(user, c.user) << c.address;
  }
}

TEST(RfcSplitAddress, DeeplyNestedRoutesEnd) {
  std::string address;
  for (int i = 0; i < 200; ++i) address += "@r:";
  address += "joe@gw";
  std::string host, user;
  RFC_SplitAddress(address, host, user);  // must return, whatever it finds
  SUCCEED();
}

}  // namespace crv
