/*
 * Checks address tests, conversions and line building against a small fixed set of AKAs. Most
 * tests run a table of addresses written as text, which A parses, and compare the result as text
 * again. The last two also feed lines through the kludge parser, because AddTearAndOrigin acts on
 * what that parser has seen.
 */
#include "ftn/origin.h"

#include <gtest/gtest.h>

#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "ftn/kludges.h"
#include "tests/msgstore_fixture.h"

namespace crv {
namespace {

using testutil::ListText;

FtnAddress A(const char* text) {
  FtnAddress a;
  TextToFtnAddress(text, a);
  return a;
}

// Slot 0 is a node and slot 2 is point 7 of the same node, both with point net 31000, while slot 3
// is a node without a point net. The empty slot 1 shows that gaps are skipped and still counted in
// the index.
class OriginTest : public testutil::MsgStoreTest {
 protected:
  void SetUp() override {
    MsgStoreTest::SetUp();
    SysCfg.Aka = {};
    SysCfg.PointNet = {};
    SysCfg.Aka[0] = A("2:5000/10");
    SysCfg.PointNet[0] = 31000;
    SysCfg.Aka[2] = A("2:5000/10.7");  // AKA 3; AKA 2 stays empty
    SysCfg.PointNet[2] = 31000;
    SysCfg.Aka[3] = A("1:100/200");
    SysCfg.EmptyTearLine = 0;
    SysCfg.ReplaceTear = 0;
  }
};

// The result starts as 9:9/9.9, so a failed conversion has to clear it to pass. An address in the
// point net that itself has a point, like 2:31000/5.1, fits neither form.
TEST_F(OriginTest, PointAndFakenetFormsConvert) {
  struct Case {
    const char* address;
    bool ok;
    const char* result;
  } cases[] = {
      {"2:31000/5", true, "2:5000/10.5"},
      {"2:5000/10.5", true, "2:31000/5"},
      {"2:5000/11.5", false, "0"},
      {"2:31000/5.1", false, "0"},
      {"2:5000/10", false, "0"},
      {"1:100/200.3", false, "0"},  // a node AKA without point net has no fakenet form
  };
  for (const Case& c : cases) {
    FtnAddress r = A("9:9/9.9");
    EXPECT_EQ(ConvertPointAddress(A(c.address), r), c.ok) << c.address;
    EXPECT_EQ(FtnAddressToText(r), c.result) << c.address;
  }
}

// 2:31000/7 is the fakenet form of AKA 3. 2:31000/8 lies in the same point net but is no AKA.
TEST_F(OriginTest, OurAkasIncludeTheFakenetFormOfPointAkas) {
  struct Case {
    const char* address;
    bool ours;
    uint8_t index;
  } cases[] = {
      {"2:5000/10", true, 1},    {"2:31000/7", true, 3}, {"2:5000/10.7", true, 3},
      {"1:100/200", true, 4},    {"2:5000/10.8", false, 0}, {"2:31000/8", false, 0},
      {"0:0/0", false, 0},  // empty AKA slots never match
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOurAka(A(c.address)), c.ours) << c.address;
    EXPECT_EQ(MatchedAkaIndex(), c.index) << c.address;
  }
}

// Broader than the AKA test: any node of the point net and any point of a node AKA count.
TEST_F(OriginTest, OurNodesAndPointNets) {
  struct Case {
    const char* address;
    bool ours;
  } cases[] = {
      {"2:5000/10.9", true}, {"2:5000/10", true},   {"2:31000/4", true}, {"2:31000/4.1", false},
      {"2:5000/11", false},  {"1:5000/10", false}, {"1:100/200.1", true}, {"0:0/0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOurNodeOrPointNet(A(c.address)), c.ours) << c.address;
}

// 0:300/0 keeps its net and takes zone and node, giving 2:300/10. 1:0/0 has a zone, so its zeros
// stay.
TEST_F(OriginTest, CompletionOnlyForZonelessAddresses) {
  struct Case {
    const char* address;
    const char* result;
  } cases[] = {
      {"0:0/0", "2:5000/10"}, {"0:0/3", "2:5000/3"}, {"0:300/0", "2:300/10"},
      {"1:0/0", "1:0"},       {"3:300/4.5", "3:300/4.5"},
  };
  for (const Case& c : cases) {
    FtnAddress a = A(c.address);
    CompleteFtnAddress(A("2:5000/10"), a);
    EXPECT_EQ(FtnAddressToText(a), c.result) << c.address;
  }
}

TEST_F(OriginTest, OriginLineIsAtMost79Characters) {
  std::string text(80, 'x');
  std::string line = MakeOriginLine(text, A("2:5000/10"));
  EXPECT_EQ(line.size(), 79u);
  // The prefix takes 11 characters and the address part 12, which leaves 68 - 12 = 56 for the
  // text. The domain in the next check does not appear in the line.
  EXPECT_EQ(line, " * Origin: " + std::string(56, 'x') + " (2:5000/10)");
  EXPECT_EQ(MakeOriginLine("  My BBS  ", A("2:5000/10.3@fidonet")), " * Origin: My BBS (2:5000/10.3)");
}

TEST_F(OriginTest, TearLineOfTheRun) {
  SetTearLine();
  EXPECT_EQ(TearLine(), "--- Carvelink/2+ v2.92.6 (32bit)");
  SysCfg.EmptyTearLine = 1;
  SetTearLine();
  EXPECT_EQ(TearLine(), "---");
}

TEST_F(OriginTest, StartUpTearLineAndKludgeStateClearedWithEveryNewMessage) {
  FtnMsg_Init();
  EXPECT_EQ(TearLine(), "--- Carvelink/2 v2.92.6 (32bit) Linux");
  SetTearLine();
  EXPECT_EQ(TearLine(), "--- Carvelink/2+ v2.92.6 (32bit)");

  MsgsNew();
  Msg.Ready_F = ReadyF_Echomail;
  std::string held;
  ProcessFtnKludgeLine("--- x\r", held);
  ProcessFtnKludgeLine(" * Origin: o (2:5000/10)\r", held);
  ASSERT_TRUE(KludgeOriginSeen());
  ASSERT_TRUE(KludgeTearSeen());
  // No explicit reset follows; the hook installed by FtnMsg_Init has to do it.
  MsgsNew();  // a reader that forgets the reset still starts clean
  EXPECT_FALSE(KludgeOriginSeen());
  EXPECT_FALSE(KludgeTearSeen());
  EXPECT_EQ(KludgeLastLineCode(), 0);
  // The hook is global and would otherwise stay installed for later tests.
  SetMsgsResetHook(nullptr);
}

TEST_F(OriginTest, LocalEchomailGetsTearAndOriginWhenMissing) {
  SetTearLine();
  SysCfg.Origin1 = "First origin";
  SysCfg.Origin2 = "Second origin";
  AreaRecord area;
  // Number 4 is slot 3, hence 1:100/200 in the added origins.
  area.OriginAka = 4;

  struct Case {
    uint8_t originKind;
    std::vector<std::string> lines;
    std::string footer;
  } cases[] = {
      {1, {"Body\r"}, "--- Carvelink/2+ v2.92.6 (32bit)\r * Origin: First origin (1:100/200)\r"},
      {2, {"Body\r"}, "--- Carvelink/2+ v2.92.6 (32bit)\r * Origin: Second origin (1:100/200)\r"},
      {0, {"Body\r"}, "--- Carvelink/2+ v2.92.6 (32bit)\r * Origin: Area origin (1:100/200)\r"},
      {1, {"Body\r", "--- Ed\r"}, "--- Ed\r * Origin: First origin (1:100/200)\r"},
      {1, {"Body\r", "--- Ed\r", " * Origin: Own (2:5000/10)\r"}, "--- Ed\r * Origin: Own (2:5000/10)\r"},
  };
  for (const auto& c : cases) {
    area.OriginKind = c.originKind;
    area.Origin = "Area origin";
    MsgsNew();
    Msg.Ready_F = ReadyF_ScannedEcho;
    // Cleared by hand because this test does not install the hook itself; marks left from the
    // previous case would keep lines from being added.
    ResetKludgeParseState();
    std::string held;
    for (const std::string& l : c.lines) ProcessFtnKludgeLine(l, held);
    // Called before the lines are added, so that text still held back by the parser is dealt with
    // first.
    FinishFtnKludgeParsing(held);
    AddTearAndOrigin(area);
    EXPECT_EQ(ListText(Msg.FooterTop_F), c.footer);
  }
}

}  // namespace
}  // namespace crv
