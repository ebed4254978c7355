/*
 * Checks address parsing and printing, the kludge readers and the AKA choice, mostly against
 * tables of literal cases. The parsing tests need no configuration. The AKA tests share a fixture
 * that empties the AKA tables of the global SysCfg before each test and puts the saved copy back
 * afterwards. AKA numbers expected in the tables count from 1, while the slots of SysCfg.Aka count
 * from 0.
 */
#include "foundation/ftnaddress.h"

#include <gtest/gtest.h>

#include "foundation/systemconfig.h"
#include "tests/addresses.h"

namespace crv {
namespace {

using testutil::Addr;

TEST(FtnAddress, ParseAndPrint) {
  struct Case {
    const char* text;
    FtnAddress want;
    bool ok;
    const char* printed;
    const char* printed3D;
  } cases[] = {
      {"7:123/45.6@samplenet", Addr(7, 123, 45, 6, "samplenet"), true, "7:123/45.6@samplenet", "7:123/45"},
      {"7:123/45", Addr(7, 123, 45), true, "7:123/45", "7:123/45"},
      {"7:45", Addr(7, 0, 45), true, "7:45", "7:45"},
      {"123/45", Addr(0, 123, 45), true, "123/45", "123/45"},
      {"5", Addr(0, 0, 5), true, "5", "5"},
      {"0", Addr(0, 0, 0), true, "0", "0"},
      {"2:5020/1042.1   ", Addr(2, 5020, 1042, 1), true, "2:5020/1042.1", "2:5020/1042"},
      {" 2: 5020/ 1", Addr(2, 5020, 1), true, "2:5020/1", "2:5020/1"},
      {"1:2/3@fidonet.org", Addr(1, 2, 3, 0, "fidonet.org"), true, "1:2/3@fidonet.org", "1:2/3"},
      // Numbers that do not fit a word, or are no numbers, give 0 and are reported.
      {"70000:1/2", Addr(0, 1, 2), false, "1/2", "1/2"},
      {"2:65536/2", Addr(2, 0, 2), false, "2:2", "2:2"},
      {"2:1/2.99999", Addr(2, 1, 2), false, "2:1/2", "2:1/2"},
      {"x:1/2", Addr(0, 1, 2), false, "1/2", "1/2"},
      {"2:1/", Addr(2, 1, 0), false, "2:1/0", "2:1/0"},
      {"2:65535/65535.65535", Addr(2, 65535, 65535, 65535), true, "2:65535/65535.65535", "2:65535/65535"},
  };
  for (const auto& c : cases) {
    // Starts from a filled address, so a part the parser failed to reset would show.
    FtnAddress a = Addr(9, 9, 9, 9, "junk");
    EXPECT_EQ(TextToFtnAddress(c.text, a), c.ok) << c.text;
    EXPECT_TRUE(SameFtnAddress(a, c.want)) << c.text << " -> " << FtnAddressToText(a);
    EXPECT_EQ(a.domain, c.want.domain) << c.text;
    EXPECT_EQ(FtnAddressToText(a), c.printed) << c.text;
    EXPECT_EQ(FtnAddressToText3D(a), c.printed3D) << c.text;
  }
}

TEST(FtnAddress, DomainsAndLimits) {
  FtnAddress marked = Addr(2, 5020, 1, 0, std::string(kNoDomainMarker));
  EXPECT_EQ(FtnAddressToText(marked), "2:5020/1");
  FtnAddress a;
  // The text has 46 characters, under the 48 that are read, so it is the domain limit that cuts: 6
  // + 25 = 31.
  TextToFtnAddress("1:2/3@" + std::string(40, 'd'), a);
  EXPECT_EQ(a.domain.size(), 25u);
  EXPECT_EQ(FtnAddressToText(a).size(), 31u);
  a.domain = std::string(25, 'd');
  a.point = 65535;
  a.zone = a.net = a.node = 65535;
  EXPECT_EQ(FtnAddressToText(a).size(), 48u);  // 23 + 25 would be 49
  EXPECT_TRUE(SameFtnAddress(Addr(1, 2, 3, 4, "a"), Addr(1, 2, 3, 4, "b")));
  EXPECT_FALSE(SameFtnAddress(Addr(1, 2, 3, 4), Addr(1, 2, 3, 5)));
}

TEST(FtnAddress, Kludges) {
  FtnAddress dest, orig;
  ParseIntlKludge("INTL 2:5020/1 1:123/45", dest, orig);
  EXPECT_EQ(FtnAddressToText(dest), "2:5020/1");
  EXPECT_EQ(FtnAddressToText(orig), "1:123/45");
  uint16_t point = 7;
  ParsePointKludge("FMPT 12", point);
  EXPECT_EQ(point, 12);
  // The bad number must overwrite the 12 left by the call before.
  ParsePointKludge("TOPT x", point);
  EXPECT_EQ(point, 0);
  ParsePointKludge("TOPT 70000", point);
  EXPECT_EQ(point, 0);
}

class BestAkaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysCfg;
    // Slots left over from an earlier configuration could otherwise win or tie.
    SysCfg.Aka.fill(FtnAddress{});
    SysCfg.PointNet.fill(0);
  }
  void TearDown() override { SysCfg = saved_; }
  SystemConfig saved_;
};

TEST_F(BestAkaTest, PicksTheDeepestMatch) {
  SysCfg.Aka[0] = Addr(2, 5020, 1042, 0, "fidonet");
  SysCfg.Aka[1] = Addr(2, 5020, 1043, 0, "fidonet");
  SysCfg.Aka[2] = Addr(1, 123, 45, 0, "fidonet");
  SysCfg.Aka[3] = Addr(21, 1, 100, 0, "fsxnet");
  SysCfg.Aka[4] = Addr(2, 5030, 7, 0, "fidonet");
  SysCfg.PointNet[4] = 31000;
  SysCfg.Aka[6] = Addr(2, 5020, 1043, 0, "fidonet");  // same as AKA 2: the lower number wins
  // By score: 2:5020/1042.5 gets 4 from AKA 1, all but the point; 2:31000/5 gets 2 from AKA 5
  // through its PointNet; 2:1/1@FSXNET gets 6 from AKA 4 for the domain alone, against 1 for the
  // AKAs of zone 2; 3:1/1 matches nothing and falls back to AKA 1.
  struct Case {
    const char* dest;
    int want;
  } cases[] = {
      {"2:5020/1043", 2},       {"2:5020/1042.5", 1},     {"1:999/1", 3},
      {"21:1/100@fsxnet", 4},   {"21:9/9", 4},            {"2:31000/5", 5},
      {"3:1/1", 1},             {"0:5020/1043", 2},       {"123/45", 3},
      {"2:1/1@FSXNET", 4},      {"0:0/0", 1},             {"1:123/45@othernet", 3},
  };
  for (const auto& c : cases) {
    FtnAddress dest, aka;
    TextToFtnAddress(c.dest, dest);
    // AKAs 2 and 7 hold the same address, so only the number tells which of them was chosen.
    EXPECT_EQ(FindBestAka(dest, aka), c.want) << c.dest;
    EXPECT_TRUE(SameFtnAddress(aka, SysCfg.Aka[c.want - 1])) << c.dest;
    EXPECT_EQ(GetBestAkaIndex(dest), c.want) << c.dest;
    EXPECT_TRUE(SameFtnAddress(GetBestAka(dest), SysCfg.Aka[c.want - 1])) << c.dest;
  }
}

TEST_F(BestAkaTest, EmptySlotsAreNeverChosen) {
  // The only slot in use: a destination with zone 0 matches it with score 1, and the others, which
  // match nothing, get it as the default.
  SysCfg.Aka[0] = Addr(2, 5020, 1042);
  // A destination of zeros would match an unused slot on every part.
  FtnAddress zero, aka;
  EXPECT_EQ(FindBestAka(zero, aka), 1);
  for (const char* dest : {"1:1/1", "3:3/3.3", "0", "7:7/7@x"}) {
    FtnAddress d;
    TextToFtnAddress(dest, d);
    EXPECT_EQ(GetBestAkaIndex(d), 1) << dest;
  }
}

TEST_F(BestAkaTest, ZoneDomain) {
  SysCfg.Aka[0] = Addr(2, 5020, 1042, 0, "fidonet");
  SysCfg.Aka[5] = Addr(21, 1, 100, 0, "fsxnet");
  SysCfg.Aka[7] = Addr(21, 1, 101, 0, "other");
  // Zone 21 stands in two slots with different domains; the lower slot gives the answer.
  EXPECT_EQ(GetZoneDomain(21), "fsxnet");
  EXPECT_EQ(GetZoneDomain(2), "fidonet");
  // Unused slots have zone 0 too and must be skipped, not matched.
  EXPECT_EQ(GetZoneDomain(0), "");
  EXPECT_EQ(GetZoneDomain(5), "");
}

}  // namespace
}  // namespace crv
