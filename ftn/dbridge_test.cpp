/*
 * Checks the base-36 names, the flavour letters and the exact bytes of the queue files. The
 * fixture creates the queue directory, since AddToDBridgeQueue creates files but no directories.
 * The outbound is only a path here: the queued archives need not exist, because their names are
 * just written into the lines.
 */
#include "ftn/dbridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/systemconfig.h"
#include "tests/addresses.h"
#include "tests/installation.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;

using testutil::Addr;

TEST(DBridgeNamesTest, Base36AndQueueNames) {
  struct Case {
    uint32_t n;
    const char* want;
  } cases[] = {{0, "000"}, {2, "002"}, {12, "00C"}, {400, "0B4"}, {1295, "0ZZ"}, {1296, "100"}, {32767, "PA7"}};
  // The values 1295 and 1296 sit on either side of the carry into the first digit, 35 * 36 + 35
  // being the last that fits in two.
  for (const Case& c : cases) EXPECT_EQ(Base36Field(c.n), c.want) << c.n;
  EXPECT_EQ(DBridgeQueueName('Q', 2, 400, 12, 0), "Q-0020B4.00C");
  EXPECT_EQ(DBridgeQueueName('Q', 2, 400, 12, 1), "Q-POINT.001");
  EXPECT_EQ(DBridgeQueueName('Q', 2, 500, 3, 1), "Q-POINT.001");
  EXPECT_EQ(std::string(1, DBridgeFlavourLetter(0)) + DBridgeFlavourLetter(1) + DBridgeFlavourLetter(2) +
                DBridgeFlavourLetter(3) + DBridgeFlavourLetter(4),
            "NHCN_");
}

class DBridgeQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    SysCfg.OutboundDir = inst_.dir() + "out/";
    SysCfg.DBridgeQueue = inst_.dir() + "queue/";
    ASSERT_EQ(::mkdir(SysCfg.DBridgeQueue.c_str(), 0755), 0);
  }
  testutil::Installation inst_{"dbridge"};
};

TEST_F(DBridgeQueueTest, LinesAreAppendedOncePerFile) {
  const std::string& out = SysCfg.OutboundDir;
  AddToDBridgeQueue("0000fff4.we1", Addr(2, 400, 12), 2);
  AddToDBridgeQueue("0000fff4.we1", Addr(2, 400, 12), 2);
  // Flavour 3 changes the first letter from C to N, so the line is no duplicate and is added.
  AddToDBridgeQueue("0000fff4.we1", Addr(2, 400, 12), 3);
  EXPECT_EQ(ReadFileBytes(SysCfg.DBridgeQueue + "Q-0020B4.00C"),
            "C T " + out + "0000fff4.we1 0000fff4.we1 K\r\nN T " + out + "0000fff4.we1 0000fff4.we1 K\r\n");

  AddToDBridgeQueue("a.pkt", Addr(2, 400, 12, 1), 0);
  // Another net and node but the same point number, so both lines land in Q-POINT.001.
  AddToDBridgeQueue("b.pkt", Addr(2, 500, 3, 1), 1);
  EXPECT_EQ(ReadFileBytes(SysCfg.DBridgeQueue + "Q-POINT.001"),
            "N T " + out + "a.pkt a.pkt K\r\nH T " + out + "b.pkt b.pkt K\r\n");

  // A file kept in a link's own directory is queued where it is.
  AddToDBridgeQueue("c.pkt", Addr(2, 400, 12, 1), 0, "/own/");
  EXPECT_NE(ReadFileBytes(SysCfg.DBridgeQueue + "Q-POINT.001").find("N T /own/c.pkt c.pkt K\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace crv
