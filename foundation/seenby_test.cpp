#include "foundation/seenby.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "tests/msgstore_fixture.h"

namespace crv {
namespace {

using testutil::ListText;
using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;

class SeenByTest : public testutil::MsgStoreTest {
 protected:
  void SetUp() override {
    MsgStoreTest::SetUp();
    for (auto& a : SysCfg.Aka) a = FtnAddress{};
    SysCfg.Aka[0] = FtnAddress{2, 280, 1, 0, ""};
    SysCfg.Aka[1] = FtnAddress{2, 280, 1, 7, ""};  // a point AKA: never in SEEN-BY
    AllocUserDeliveryFlags(3);
  }
  void TearDown() override {
    for (auto& a : SysCfg.Aka) a = FtnAddress{};
    MsgStoreTest::TearDown();
  }
  // The area of node AKA 1 with AKAs 1 and 2 in its SEEN-BY set and three links.
  SeenByArea Area() {
    SeenByArea a;
    a.Aka = SysCfg.Aka[0];
    a.SeenByAkas.bits[0] = 0x03;
    a.AreaName_F = "TEST.AREA";
    a.Links = {{1, FtnAddress{2, 280, 5, 0, ""}}, {2, FtnAddress{2, 280, 2, 0, ""}}, {3, FtnAddress{2, 100, 3, 0, ""}}};
    return a;
  }
  static void Footer(std::initializer_list<const char*> lines) {
    for (const char* l : lines) MsgsAddLine(LineFtnFooter, l);
  }
};

TEST_F(SeenByTest, ScanReadsNetNodeEntries) {
  struct Case {
    const char* line;
    int prefix;
    Pairs pairs;
  } cases[] = {
      {"SEEN-BY: 123/45 67 200/1\r", 8, {{123, 45}, {123, 67}, {200, 1}}},
      {"SEEN-BY: 123/45 123/45 45\r", 8, {{123, 45}}},
      {"SEEN-BY: 1/2  3\r", 8, {{1, 2}, {1, 3}}},            // two blanks: the empty entry is skipped
      {"\x01PATH: 5020/1.0 280/1\r", 6, {{5020, 1}, {280, 1}}},
      {"SEEN-BY: 45 67\r", 8, {}},                           // first entry without net: bad line
      {"SEEN-BY:\r", 8, {}},
  };
  for (const Case& c : cases) {
    NetNodeBlock* list = nullptr;
    NetNodeScan(c.line, c.prefix, false, list);
    EXPECT_EQ(NetNodePairs(list), c.pairs) << c.line;
    FreeNetNodeList(list);
  }
  EXPECT_NE(LogText().find("[NetNodeScan] Bad: \"45 67\""), std::string::npos);
}

TEST_F(SeenByTest, BlocksHoldFiftyPairsAndCopyDeeply) {
  NetNodeBlock* list = nullptr;
  for (uint16_t n = 1; n <= 120; ++n) AddNetNodePair(5020, n, list);
  AddNetNodePair(5020, 7, list);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Count, 50);
  ASSERT_NE(list->Next, nullptr);
  ASSERT_NE(list->Next->Next, nullptr);
  EXPECT_EQ(list->Next->Next->Count, 20);
  NetNodeBlock* copy = CopyNetNodeList(list);
  EXPECT_NE(copy, list);
  EXPECT_EQ(NetNodePairs(copy), NetNodePairs(list));
  FreeNetNodeList(list);
  EXPECT_EQ(NetNodePairs(copy).size(), 120u);
  FreeNetNodeList(copy);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(SeenByTest, ExtractLeavesAPlaceholderAndDetectsOurPath) {
  Footer({"--- Tosser", " * Origin: Far away (2:5020/9)", "SEEN-BY: 5020/9 280/5", "SEEN-BY: 280/7",
          "\x01PATH: 5020/9", "\x01Via 2:5020/9 @20261224"});
  EXPECT_FALSE(ExtractSeenByAndPath(2));
  EXPECT_EQ(ListText(Msg.FooterTop_F),
            "--- Tosser\r * Origin: Far away (2:5020/9)\rSEEN-BY: error\r\x01Via 2:5020/9 @20261224\r");
  EXPECT_EQ(NetNodePairs(Msg.FirstSeenByPtr), (Pairs{{5020, 9}, {280, 5}, {280, 7}}));
  EXPECT_EQ(NetNodePairs(Msg.FirstPathPtr), (Pairs{{5020, 9}}));
  EXPECT_EQ(Msg.FromZone, 2);

  // The gateway's own node address in the PATH after other systems: the message came back.
  MsgsNew();
  Footer({"SEEN-BY: 5020/9", "\x01PATH: 5020/9", "\x01PATH: 280/1 5020/9"});
  EXPECT_TRUE(ExtractSeenByAndPath(2));
  EXPECT_NE(LogText().find("Found our AKA in PATH: 280/1"), std::string::npos);

  // Only our own address in the PATH: a message of ours, not a loop.
  MsgsNew();
  Footer({"SEEN-BY: 280/1", "\x01PATH: 280/1"});
  EXPECT_FALSE(ExtractSeenByAndPath(2));
  EXPECT_EQ(Msg.FirstPathPtr, nullptr);
  EXPECT_NE(LogText().find("Found just our AKA(s) in PATH"), std::string::npos);

  // An own address of another zone is not ours here.
  MsgsNew();
  Footer({"SEEN-BY: 280/1", "\x01PATH: 5020/9", "\x01PATH: 280/1"});
  EXPECT_FALSE(ExtractSeenByAndPath(1));
}

// The footer an area export writes: SEEN-BY sorted by net and node with the receiving links and our
// node AKAs, PATH with our address added, both where the old SEEN-BY lines stood.
TEST_F(SeenByTest, GoldenFooterForAnArea) {
  Footer({"--- Tosser 1.0", " * Origin: Somewhere (2:280/99)", "SEEN-BY: 280/99 100 5020/1 400", "SEEN-BY: 280/5",
          "\x01PATH: 280/99", "\x01Via 2:280/99 @20261224.134530"});
  ASSERT_FALSE(ExtractSeenByAndPath(2));
  UpdateSeenByForLinks(Area());
  EXPECT_EQ(ListText(Msg.FooterTop_F),
            "--- Tosser 1.0\r"
            " * Origin: Somewhere (2:280/99)\r"
            "SEEN-BY: 100/3 280/1 2 5 99 100 5020/1 400\r"
            "\x01PATH: 280/99 1\r"
            "\x01Via 2:280/99 @20261224.134530\r");
  // The link already in SEEN-BY is not sent again; the others stay open.
  EXPECT_EQ(Msg.UserDeliveryStates[1], UdsInSeenBy);
  EXPECT_EQ(Msg.UserDeliveryStates[2], UdsOpen);
  EXPECT_EQ(Msg.UserDeliveryStates[3], UdsOpen);
}

TEST_F(SeenByTest, LinksWithoutDeliveryStatesStillGetIntoSeenBy) {
  FreeUserDeliveryFlags();
  Footer({"SEEN-BY: 280/5"});
  ExtractSeenByAndPath(2);
  UpdateSeenByForLinks(Area());
  EXPECT_EQ(ListText(Msg.FooterTop_F), "SEEN-BY: 100/3 280/1 2 5\r\x01PATH: 280/1\r");
}

TEST_F(SeenByTest, LongListsWrapAt79ColumnsRepeatingTheNet) {
  std::string line = "SEEN-BY: 5020/1000";
  for (int n = 1001; n <= 1030; ++n) line += " " + std::to_string(n);
  std::string path = "\x01PATH: 5020/101";
  for (int n = 2; n <= 30; ++n) path += " " + std::to_string(100 + n);
  Footer({line.c_str(), path.c_str()});
  ExtractSeenByAndPath(2);
  SeenByArea area = Area();
  area.Links.clear();
  area.SeenByAkas = AkaSet{};
  UpdateSeenByForLinks(area);
  EXPECT_EQ(ListText(Msg.FooterTop_F),
            "SEEN-BY: 5020/1000 1001 1002 1003 1004 1005 1006 1007 1008 1009 1010 1011 1012\r"
            "SEEN-BY: 5020/1013 1014 1015 1016 1017 1018 1019 1020 1021 1022 1023 1024 1025\r"
            "SEEN-BY: 5020/1026 1027 1028 1029 1030\r"
            "\x01PATH: 5020/101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 116\r"
            "\x01PATH: 5020/117 118 119 120 121 122 123 124 125 126 127 128 129 130 280/1\r");
}

TEST_F(SeenByTest, PointAkaAddsNoPathAndMissingSeenByIsAppended) {
  Footer({"--- Tosser", " * Origin: x (2:280/99)"});
  ExtractSeenByAndPath(2);
  SeenByArea area = Area();
  area.Aka = SysCfg.Aka[1];  // 2:280/1.7
  area.Links.clear();
  UpdateSeenByForLinks(area);
  // AKA 1 is in the set; the point AKA 2 is not written, and there is no PATH entry for a point.
  EXPECT_EQ(ListText(Msg.FooterTop_F), "--- Tosser\r * Origin: x (2:280/99)\rSEEN-BY: 280/1\r");

  MsgsNew();
  Footer({"--- Tosser"});
  ExtractSeenByAndPath(2);
  area = Area();
  area.Links.clear();
  UpdateSeenByForLinks(area);
  EXPECT_EQ(ListText(Msg.FooterTop_F), "--- Tosser\rSEEN-BY: 280/1\r\x01PATH: 280/1\r");
}

TEST_F(SeenByTest, ZoneMismatchIsLoggedAndTheMessageStillWritten) {
  Footer({"SEEN-BY: 5020/9"});
  ExtractSeenByAndPath(3);
  SeenByArea area = Area();
  area.Links.clear();
  UpdateSeenByForLinks(area);
  std::string log = LogText();
  EXPECT_NE(log.find("Config Error: Message in Zone 3 distributed in area in zone 2"), std::string::npos);
  EXPECT_NE(log.find("(Area TEST.AREA)"), std::string::npos);
  EXPECT_EQ(ListText(Msg.FooterTop_F), "SEEN-BY: 280/1 5020/9\r\x01PATH: 280/1\r");
}

// More pairs than the work array holds: old SEEN-BY entries make room, never a receiving link or
// one of our own addresses.
TEST_F(SeenByTest, CapKeepsLinksAndOwnAddresses) {
  for (uint32_t i = 0; i < 16100; ++i)
    AddNetNodePair(static_cast<uint16_t>(10000 + i / 1000), static_cast<uint16_t>(i % 1000), Msg.FirstSeenByPtr);
  Msg.FromZone = 2;
  UpdateSeenByForLinks(Area());
  NetNodeBlock* readBack = nullptr;
  MFE(Msg.FooterTop_F, [&](std::string& line) {
    if (line.rfind("SEEN-BY:", 0) == 0) NetNodeScan(line, 8, false, readBack);
    return false;
  });
  const Pairs written = NetNodePairs(readBack);
  FreeNetNodeList(readBack);
  EXPECT_EQ(written.size(), static_cast<size_t>(kMaxSeenByPairs));
  auto has = [&](uint16_t net, uint16_t node) {
    return std::find(written.begin(), written.end(), std::make_pair(net, node)) != written.end();
  };
  EXPECT_TRUE(has(280, 1));
  EXPECT_TRUE(has(280, 2));
  EXPECT_TRUE(has(280, 5));
  EXPECT_TRUE(has(100, 3));
  EXPECT_NE(LogText().find("[ReplaceSB] Too many net/node pairs!"), std::string::npos);
}

// The area's context from the databases: its AKA and the FTN node links of its subscriber chain.
TEST_F(SeenByTest, AreaContextComesFromTheSubscriberChain) {
  testing::internal::CaptureStdout();
  bool opened = OpenOrCreateDatabases();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(opened);
  const FtnAddress addrs[] = {{2, 280, 5, 0, ""}, {2, 280, 6, 1, ""}, {2, 100, 3, 0, ""}};
  for (uint16_t n = 1; n <= 3; ++n) {
    UserRecord u;
    u.UserType = UserFtn;
    u.Ftn.Address = addrs[n - 1];
    ASSERT_TRUE(WriteUserRecord(n, u));
  }
  UserRecord uucp;
  uucp.UserType = UserUucp;
  ASSERT_TRUE(WriteUserRecord(4, uucp));
  SubscrRecord first, second;
  first.Next = 2;
  first.Entry = {1, 4, NILRecordNr, 2, NILRecordNr};
  second.Entry = {3, NILRecordNr, NILRecordNr, NILRecordNr, NILRecordNr};
  ASSERT_TRUE(WriteSubscrRecord(1, first));
  ASSERT_TRUE(WriteSubscrRecord(2, second));
  AreaRecord area;
  area.AreaName_F = "TEST.AREA";
  area.OriginAka = 1;
  area.FirstSubscr = 1;
  area.SeenByAkas.bits[0] = 0x01;
  const SeenByArea ctx = SeenByAreaOf(area);
  EXPECT_EQ(ctx.Aka.node, 1);
  EXPECT_EQ(ctx.AreaName_F, "TEST.AREA");
  ASSERT_EQ(ctx.Links.size(), 2u);  // the point and the UUCP link are not FTN nodes
  EXPECT_EQ(ctx.Links[0].first, 1);
  EXPECT_EQ(ctx.Links[1].first, 3);
  EXPECT_EQ(ctx.Links[1].second.net, 100);

  // While the files are held the links are kept, and every write of a user or subscription
  // record is seen by the next message.
  HoldTdbRecordCounts();
  EXPECT_EQ(SeenByAreaOf(area).Links.size(), 2u);
  EXPECT_EQ(SeenByAreaOf(area).Links.size(), 2u);
  UserRecord moved;
  ASSERT_TRUE(ReadUserRecord(3, moved));
  moved.Ftn.Address.net = 101;
  ASSERT_TRUE(WriteUserRecord(3, moved));
  SeenByArea now = SeenByAreaOf(area);
  ASSERT_EQ(now.Links.size(), 2u);
  EXPECT_EQ(now.Links[1].second.net, 101);
  second.Entry[0] = NILRecordNr;
  ASSERT_TRUE(WriteSubscrRecord(2, second));
  now = SeenByAreaOf(area);
  ASSERT_EQ(now.Links.size(), 1u);
  EXPECT_EQ(now.Links[0].first, 1);
  ReleaseTdbRecordCounts();
  CloseDatabases();
}

}  // namespace
}  // namespace crv
