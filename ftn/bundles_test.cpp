/*
 * Checks how bundles are named, reused, replaced at the size limit and taken over from
 * announcements. The fixture creates a real outbound directory and stops the clock on a Wednesday,
 * so today's bundles end in "we" and those ending in "mo" are old. The tests then put files of
 * chosen sizes on disk and look at the returned name, the isNew flag and the list. The list, the
 * clock override and SysCfg outlive a single test, so SetUp sets them before each one.
 */
#include "ftn/bundles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "delivery/rundriver.h"
#include "foundation/databases.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"
#include "tests/addresses.h"
#include "tests/installation.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::WriteFileBytes;

constexpr int64_t kWednesdayNoon = 1798027200;  // 2026-12-23 12:00, a Wednesday

using testutil::Addr;

class BundlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    out_ = inst_.dir() + "out/";
    ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
    SysCfg.OutboundDir = out_;
    SysCfg.MailerType = 1;
    SysCfg.NetmailType = 2;  // no *.MSG scan for these tests
    platform::SetLocalSecondsOverride(kWednesdayNoon);
    ClearArcmailList();
  }
  void TearDown() override {
    // The override and the list belong to the whole process; left in place, they would reach tests
    // outside this fixture.
    platform::SetLocalSecondsOverride(-1);
    ClearArcmailList();
  }
  testutil::Installation inst_{"bundles"};
  std::string out_;
};

TEST_F(BundlesTest, BaseNamesOfNodesAndPoints) {
  bool isNew = false;
  EXPECT_EQ(GetArcmailBundleName(out_, Addr(1, 100, 3), Addr(1, 100, 1), isNew, NILRecordNr, 0, 100), "0000fffe.we0");
  EXPECT_TRUE(isNew);
  // A point is a destination of its own: the entry just listed for node 3 does not match, so a
  // second one is added.
  EXPECT_EQ(GetArcmailBundleName(out_, Addr(1, 100, 3, 5), Addr(1, 100, 1), isNew, NILRecordNr, 0, 100),
            "80030005.we0");
  // The same destination again: the listed bundle, nothing to announce.
  EXPECT_EQ(GetArcmailBundleName(out_, Addr(1, 100, 3), Addr(1, 100, 1), isNew, NILRecordNr, 0, 100), "0000fffe.we0");
  EXPECT_FALSE(isNew);
}

TEST_F(BundlesTest, AnnouncedBundleIsReusedUntilItsLimit) {
  ASSERT_TRUE(WriteFileBytes(out_ + "0000fffe.we0", std::string(900, 'z')));
  // Announced in capitals while the file on disk is in lower case, so the later calls also prove
  // that the name is folded.
  RegisterAttachedBundle(out_ + "0000FFFE.WE0", Addr(1, 100, 3));
  ASSERT_EQ(ArcmailBundles().size(), 1u);

  uint16_t link = inst_.AddFtnUser("1:100/3");
  UserRecord u;
  ASSERT_TRUE(ReadUserRecord(link, u));
  // ChooseArcmailName is given the record number but not maxSize, so the record needs the same
  // limit that the calls below pass.
  u.Ftn.ArchiveLimit = 1000;
  ASSERT_TRUE(WriteUserRecord(link, u));

  // Starts as true, so that the first EXPECT_FALSE shows the call really clears it.
  bool isNew = true;
  EXPECT_EQ(GetArcmailBundleName(out_, Addr(1, 100, 3), Addr(1, 100, 1), isNew, link, 0, 5000), "0000fffe.we0");
  EXPECT_FALSE(isNew);  // no limit given: size never starts a new bundle
  EXPECT_EQ(GetArcmailBundleName(out_, Addr(1, 100, 3), Addr(1, 100, 1), isNew, link, 1000, 50), "0000fffe.we0");
  EXPECT_FALSE(isNew);
  // Past the limit with this packet, but the bundle is not over it yet: the same bundle, announced once.
  EXPECT_EQ(GetArcmailBundleName(out_, Addr(1, 100, 3), Addr(1, 100, 1), isNew, link, 1000, 200), "0000fffe.we0");
  EXPECT_FALSE(isNew);
  // At 1100 bytes the file itself is over the limit, so the choice moves from we0 to we1 and the
  // link needs a new announcement.
  ASSERT_TRUE(WriteFileBytes(out_ + "0000fffe.we0", std::string(1100, 'z')));
  EXPECT_EQ(GetArcmailBundleName(out_, Addr(1, 100, 3), Addr(1, 100, 1), isNew, link, 1000, 200), "0000fffe.we1");
  EXPECT_TRUE(isNew);
}

TEST_F(BundlesTest, AttachedFilesThatAreNoBundleOfTodayAreNotListed) {
  ASSERT_TRUE(WriteFileBytes(out_ + "0000fffe.mo0", ""));
  ASSERT_TRUE(WriteFileBytes(out_ + "0000fffe.mo1", "data"));
  RegisterAttachedBundle(out_ + "0000fffe.mo0", Addr(1, 100, 3));
  RegisterAttachedBundle(out_ + "0000fffe.mo1", Addr(1, 100, 3));
  RegisterAttachedBundle(out_ + "0000fffe.pkt", Addr(1, 100, 3));
  RegisterAttachedBundle(out_ + "readme", Addr(1, 100, 3));
  RegisterAttachedBundle(out_ + "file.zip", Addr(1, 100, 3));
  // The extension is right for today, so only the directory test can turn this one down.
  RegisterAttachedBundle(inst_.dir() + "0000fffe.we0", Addr(1, 100, 3));  // not in the outbound
  EXPECT_TRUE(ArcmailBundles().empty());
  EXPECT_FALSE(FileExistsAt(out_ + "0000fffe.mo0"));  // an empty bundle of Monday is removed
  EXPECT_TRUE(FileExistsAt(out_ + "0000fffe.mo1"));
}

}  // namespace
}  // namespace crv
