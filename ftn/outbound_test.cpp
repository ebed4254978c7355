/*
 * Runs the packing step on real files in a temporary installation and checks what ends up on disk
 * and in the log. The fixture fixes the clock and chooses Binkley with ZIP bundles, so bundle and
 * flow file names are predictable; a test then changes the mailer, link or extension it is about.
 * A typical test adds links, drops packets without messages into the outbound, calls PackOutbounds
 * and reads back the bundles, flow lines, netmails or queue entries. Configuration, bundle list
 * and hooks are global, so what SetUp and TearDown do not reset must be undone by the test that
 * changed it. Some checks need unzip, lhasa or python3 on the machine.
 */
#include "ftn/outbound.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "delivery/routetdb.h"
#include "delivery/rundriver.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/binkley.h"
#include "ftn/bundles.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/squish.h"
#include "platform/clock.h"
#include "tests/addresses.h"
#include "tests/installation.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

constexpr int64_t kWednesdayNoon = 1798027200;  // 2026-12-23 12:00, a Wednesday

using testutil::Addr;

// A type 2+ packet with no messages: the 58-byte header and the terminating zero word.
std::string MakePacket(const FtnAddress& orig, const FtnAddress& dest) {
  // The array starts zeroed and is two bytes longer than the header. Those last two bytes are the
  // end word, so the packet counts as closed and is not repaired before packing.
  uint8_t h[60] = {};
  PutU16(h + 0, orig.node);
  PutU16(h + 2, dest.node);
  PutU16(h + 4, 2026);
  PutU16(h + 18, 2);
  PutU16(h + 20, orig.net);
  PutU16(h + 22, dest.net);
  // The zones are written at two places. The packer reads only the later pair, at 46 and 48.
  PutU16(h + 34, orig.zone);
  PutU16(h + 36, dest.zone);
  PutU16(h + 40, 0x0100);
  PutU16(h + 44, 0x0001);
  PutU16(h + 46, orig.zone);
  PutU16(h + 48, dest.zone);
  PutU16(h + 50, orig.point);
  PutU16(h + 52, dest.point);
  // The length is given explicitly because the header is full of zero bytes, at which a plain C
  // string would end.
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

// Holds a temporary installation with one AKA, 2:200/1, and an empty "out/" directory. The helpers
// create links, packets and unpacked members on top of it.
class OutboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    out_ = inst_.dir() + "out/";
    ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
    SysCfg.OutboundDir = out_;
    SysCfg.Aka[0] = Addr(2, 200, 1);
    SysCfg.MailerType = MailerBinkley;
    SysCfg.DefaultArchiver = ctZip;
    SysCfg.MailerRescanFile = inst_.dir() + "rescan.now";
    SysCfg.PacketBuildExtension = "qqq";
    AbortFlag = false;
    // Bundle extensions depend on the weekday, so the clock is fixed before anything is packed.
    platform::SetLocalSecondsOverride(kWednesdayNoon);
    // The list of known bundles outlives a test, and entries from an earlier one would influence
    // the names chosen in this one.
    ClearArcmailList();
  }
  void TearDown() override {
    platform::SetLocalSecondsOverride(-1);
    ClearArcmailList();
    SetPrimaryNetmailImporter(nullptr);
  }

  // Creates the user first and then rewrites its record with the packing settings. The index is
  // read again at the end, before the packer looks the link up. EXPECT is used because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  uint16_t AddLink(const std::string& address, uint8_t compression, uint8_t sendFormat = SendNormal,
                   const std::string& ownPath = "") {
    uint16_t nr = inst_.AddFtnUser(address);
    UserRecord u;
    EXPECT_TRUE(ReadUserRecord(nr, u));
    u.Ftn.Compression = compression;
    u.Ftn.SendFormat = sendFormat;
    u.Ftn.OutboundPath = ownPath;
    EXPECT_TRUE(WriteUserRecord(nr, u));
    ReadUserBaseIndexTable();
    return nr;
  }
  // The origin defaults to the fixture's AKA. An ASSERT that fails here leaves only this helper;
  // the calling test goes on.
  void Drop(const std::string& name, const FtnAddress& dest, const FtnAddress& orig = Addr(2, 200, 1)) {
    ASSERT_TRUE(WriteFileBytes(out_ + name, MakePacket(orig, dest)));
  }
  // "unzip -p" writes the member to standard output, so it can be compared without a temporary
  // file. The exit code is ignored, which makes a missing member show up as wrong data.
  static std::string Unzipped(const std::string& archive, const std::string& member) {
    std::string data;
    testutil::RunProgram({"unzip", "-p", archive, member}, &data);
    return data;
  }

  testutil::Installation inst_{"outbound"};
  std::string out_;
};

TEST_F(OutboundTest, BinkleyBundleIsListedOnceAndHoldsThePackets) {
  AddLink("2:200/2", ctZip);
  Drop("0000abcd.qqq", Addr(2, 200, 2));
  PackOutbounds();
  // Origin 200/1 minus destination 200/2: 0000 and ffff; Wednesday's first bundle.
  const std::string bundle = out_ + "0000ffff.we0";
  ASSERT_TRUE(FileExistsAt(bundle)) << inst_.LogText();
  EXPECT_FALSE(FileExistsAt(out_ + "0000abcd.qqq"));
  EXPECT_FALSE(FileExistsAt(out_ + "0000abcd.pkt"));
  // The node's file names are net and node in hex: 200 is 00c8 and 2 is 0002. The flag must be
  // gone after a finished run.
  EXPECT_FALSE(FileExistsAt(out_ + "00c80002.bsy"));
  EXPECT_EQ(Unzipped(bundle, "0000abcd.pkt"), MakePacket(Addr(2, 200, 1), Addr(2, 200, 2)));

  // A second run the same day adds to the same bundle and writes no second line.
  Drop("0000abce.qqq", Addr(2, 200, 2));
  PackOutbounds();
  // Only the length is checked for the second packet: 58 header bytes and the end word.
  EXPECT_EQ(Unzipped(bundle, "0000abce.pkt").size(), 60u);
  // The whole file is compared, so a second line for the same bundle would fail the test.
  EXPECT_EQ(ReadFileBytes(out_ + "00c80002.flo"), "^" + bundle + "\r\n");
}

// An LZH link's bundle is packed by the default command (jlha) and unpacked by lhasa, each packet
// under its plain name, a second one added to the same bundle.
TEST_F(OutboundTest, LzhBundleIsPackedByJlhaAndUnpackedByLhasa) {
  AddLink("2:200/2", ctLzh);
  Drop("0000abcd.qqq", Addr(2, 200, 2));
  PackOutbounds();
  Drop("0000abce.qqq", Addr(2, 200, 2));
  PackOutbounds();
  const std::string bundle = out_ + "0000ffff.we0";
  ASSERT_TRUE(FileExistsAt(bundle)) << inst_.LogText();
  // An LZH member header carries its method name from offset 2 on, so these three characters show
  // that the LZH packer was really used.
  EXPECT_EQ(ReadFileBytes(bundle).substr(2, 3), "-lh") << inst_.LogText();
  const std::string unpacked = inst_.dir() + "lhasa/";
  ASSERT_TRUE(std::filesystem::create_directory(unpacked));
  std::string out;
  ASSERT_EQ(testutil::RunProgram({"lhasa", "xq", bundle}, &out, unpacked), 0) << out;
  // Bare names prove that no directory part was stored with the members.
  EXPECT_EQ(testutil::FileNamesIn(unpacked), (std::vector<std::string>{"0000abcd.pkt", "0000abce.pkt"}));
  EXPECT_EQ(ReadFileBytes(unpacked + "0000abcd.pkt"), MakePacket(Addr(2, 200, 1), Addr(2, 200, 2)));
  EXPECT_EQ(ReadFileBytes(out_ + "00c80002.flo"), "^" + bundle + "\r\n");
}

TEST_F(OutboundTest, BundleCounterMovesOnAfterSendingAndStartsAgainNextDay) {
  AddLink("2:200/2", ctZip);
  Drop("00000001.qqq", Addr(2, 200, 2));
  PackOutbounds();
  ASSERT_TRUE(FileExistsAt(out_ + "0000ffff.we0"));
  // The mailer sent the bundle and removed it with its flow file.
  ASSERT_EQ(::unlink((out_ + "0000ffff.we0").c_str()), 0);
  ASSERT_EQ(::unlink((out_ + "00c80002.flo").c_str()), 0);
  Drop("00000002.qqq", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000ffff.we1"));
  // One day of 86400 seconds leads to Thursday, so the extension changes to "th" and the counter
  // goes back to 0.
  platform::SetLocalSecondsOverride(kWednesdayNoon + 86400);
  Drop("00000003.qqq", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000ffff.th0"));
  // The we1 bundle was never taken away, so its line stays in front of the new one.
  EXPECT_EQ(ReadFileBytes(out_ + "00c80002.flo"), "^" + out_ + "0000ffff.we1\r\n^" + out_ + "0000ffff.th0\r\n");
}

// The link has ZIP set, yet no bundle is made: the .cqq name turns the packet into crash mail,
// which PackForBinkley leaves unarchived and lists in the .clo file.
TEST_F(OutboundTest, CrashPacketGoesBareIntoTheCrashFlowFile) {
  AddLink("2:200/2", ctZip);
  Drop("0000abcd.cqq", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000abcd.pkt"));
  EXPECT_EQ(ReadFileBytes(out_ + "00c80002.clo"), "^" + out_ + "0000abcd.pkt\r\n");
  EXPECT_FALSE(FileExistsAt(out_ + "00c80002.flo"));
}

TEST_F(OutboundTest, EmptyAndShortFiles) {
  ASSERT_TRUE(WriteFileBytes(out_ + "00000001.qqq", ""));
  // Forty bytes are fewer than the 58 of a header. MakeOutboundPacketWhole lets such a file pass
  // and PackQQQFile refuses it, so it must still be there afterwards.
  ASSERT_TRUE(WriteFileBytes(out_ + "00000002.qqq", std::string(40, 'x')));
  PackOutbounds();
  EXPECT_FALSE(FileExistsAt(out_ + "00000001.qqq"));
  EXPECT_TRUE(FileExistsAt(out_ + "00000002.qqq"));
  const std::string log = inst_.LogText();
  EXPECT_NE(log.find("Deleted 0-length outbound file: 00000001.qqq"), std::string::npos);
  EXPECT_NE(log.find("Error reading PKT header from 00000002.qqq"), std::string::npos);
}

TEST_F(OutboundTest, PointGoesIntoThePointDirectory) {
  AddLink("2:200/2.7", ctZip);
  Drop("0000abcd.qqq", Addr(2, 200, 2, 7));
  PackOutbounds();
  const std::string pnt = out_ + "00c80002.pnt/";
  // A point's files are named after the point number in eight hex digits, inside a directory named
  // after its node.
  EXPECT_TRUE(FileExistsAt(pnt + "00000007.we0")) << inst_.LogText();
  EXPECT_EQ(ReadFileBytes(pnt + "00000007.flo"), "^" + pnt + "00000007.we0\r\n");
  EXPECT_FALSE(FileExistsAt(pnt + "00000007.bsy"));
}

TEST_F(OutboundTest, OtherZoneAndUnarchivedNodeWithoutLink) {
  // No link is added, so the default archiver decides and the packet goes out bare.
  SysCfg.DefaultArchiver = ctNone;
  Drop("0000abcd.qqq", Addr(3, 300, 4));
  PackOutbounds();
  // Zone 3 differs from the zone of the AKA, so its mail has a directory of its own with the zone
  // as extension. Net 300 is 012c in the flow file's name.
  const std::string zoneDir = inst_.dir() + "out.003/";
  EXPECT_TRUE(FileExistsAt(zoneDir + "0000abcd.pkt")) << inst_.LogText();
  EXPECT_EQ(ReadFileBytes(zoneDir + "012c0004.flo"), "^" + zoneDir + "0000abcd.pkt\r\n");
}

// The bundle goes into the link's own directory, and neither that directory nor the common
// outbound may get a flow file for it.
TEST_F(OutboundTest, LinkWithItsOwnOutboundGetsNoFlowFile) {
  const std::string own = inst_.dir() + "own/";
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  AddLink("2:200/2", ctZip, SendNormal, own);
  Drop("0000abcd.qqq", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(own + "0000ffff.we0")) << inst_.LogText();
  EXPECT_FALSE(FileExistsAt(own + "00c80002.flo"));
  EXPECT_FALSE(FileExistsAt(out_ + "00c80002.flo"));
}

TEST_F(OutboundTest, BusyNodeIsSkippedAndItsFlagLeftAlone) {
  AddLink("2:200/2", ctZip);
  // The content is not what this program writes, so the flag counts as another program's. It must
  // survive unchanged, and the packet must keep its build name.
  ASSERT_TRUE(WriteFileBytes(out_ + "00c80002.bsy", "12345\n"));
  Drop("0000abcd.qqq", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000abcd.qqq"));
  EXPECT_EQ(ReadFileBytes(out_ + "00c80002.bsy"), "12345\n");
  EXPECT_FALSE(FileExistsAt(out_ + "00c80002.flo"));
  EXPECT_NE(inst_.LogText().find("Skipping 0000abcd.qqq because Binkley node is busy"), std::string::npos);
}

// A run stopped while it packed for a node leaves its busy flag behind; the next run takes it back
// instead of skipping the node for good, but keeps off a flag a live run holds.
TEST_F(OutboundTest, OurBusyFlagLeftByAStoppedRunIsTakenBack) {
  AddLink("2:200/2", ctNone);
  ASSERT_TRUE(WriteFileBytes(out_ + "00c80002.bsy", "Carvelink/2\r\n"));
  Drop("0000abcd.qqq", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000abcd.pkt")) << inst_.LogText();
  EXPECT_EQ(ReadFileBytes(out_ + "00c80002.flo"), "^" + out_ + "0000abcd.pkt\r\n");
  EXPECT_FALSE(FileExistsAt(out_ + "00c80002.bsy"));

  // False means that the flag was free and is now held by this process. The run below therefore
  // meets a live flag whose text equals that of the stale one above.
  ASSERT_FALSE(SetBinkleyBusyFlag(out_, Addr(2, 200, 2)));
  Drop("0000abce.qqq", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000abce.qqq"));
  EXPECT_EQ(ReadFileBytes(out_ + "00c80002.bsy"), "Carvelink/2\r\n");
  // Once the flag is released, the packet that had to wait goes out without being dropped again.
  ClearBinkleyBusyFlag(out_, Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000abce.pkt")) << inst_.LogText();
}

TEST_F(OutboundTest, ConfiguredPacketExtensionIsTheOneTaken) {
  SysCfg.PacketBuildExtension = "tmp";
  SysCfg.DefaultArchiver = ctNone;
  Drop("00000001.tmp", Addr(2, 200, 2));
  // With "tmp" configured, the crash form is "cmp": the first letter is replaced by "c".
  Drop("00000002.cmp", Addr(2, 200, 2));
  Drop("00000003.qqq", Addr(2, 200, 2));
  // The extension counts from the first dot, so this is ".tmp.bak" and matches neither form.
  Drop("00000004.tmp.bak", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_EQ(ReadFileBytes(out_ + "00c80002.flo"), "^" + out_ + "00000001.pkt\r\n");
  EXPECT_EQ(ReadFileBytes(out_ + "00c80002.clo"), "^" + out_ + "00000002.pkt\r\n");
  EXPECT_TRUE(FileExistsAt(out_ + "00000003.qqq"));
  EXPECT_TRUE(FileExistsAt(out_ + "00000004.tmp.bak"));
}

TEST_F(OutboundTest, PacketNameTakenMeansThePacketWaits) {
  SysCfg.DefaultArchiver = ctNone;
  Drop("00000001.qqq", Addr(2, 200, 2));
  // Different content in a separate file: StageAsPkt finds that it is not the same packet under a
  // second name and gives up. The busy flag was set before that, so its absence below shows that
  // the failure path clears it.
  ASSERT_TRUE(WriteFileBytes(out_ + "00000001.pkt", "older"));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "00000001.qqq"));
  EXPECT_EQ(ReadFileBytes(out_ + "00000001.pkt"), "older");
  EXPECT_FALSE(FileExistsAt(out_ + "00c80002.bsy"));
}

// A run stopped while packing leaves the packet under its build name until the mailer has it: the
// next run hands it over once, whatever step the stop came at.
TEST_F(OutboundTest, PacketLeftByAStoppedPackGoesOutOnceNextRun) {
  const std::string zoneDir = inst_.dir() + "out.003/";
  const std::string bundle = out_ + "0000ffff.we0";
  // Each case describes the files as they are on disk at one moment of the interrupted run.
  struct Case {
    const char* name;
    uint8_t compression;
    FtnAddress dest;
    bool staged;   // the packet's second name in the outbound is there
    bool moved;    // the bare packet is in the node's directory already
    bool listed;   // and its flow line is written
  };
  const std::vector<Case> cases = {
      {"bare, stopped after the second name", ctNone, Addr(3, 300, 4), true, false, false},
      {"bare, stopped after the move", ctNone, Addr(3, 300, 4), false, true, false},
      {"bare, stopped after the flow line", ctNone, Addr(3, 300, 4), false, true, true},
      {"bundled, stopped after the second name", ctZip, Addr(2, 200, 2), true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both directories are removed for each case, so a file from the previous one cannot make a
    // check succeed.
    std::filesystem::remove_all(out_);
    std::filesystem::remove_all(zoneDir);
    ASSERT_TRUE(std::filesystem::create_directory(out_));
    SysCfg.DefaultArchiver = c.compression;
    // The bare cases go to an address without a link and take the archiver from the default set
    // above.
    if (c.compression != ctNone) AddLink("2:200/2", c.compression);
    Drop("0000abcd.qqq", c.dest);
    const std::string build = out_ + "0000abcd.qqq";
    if (c.staged) {
      // A hard link, just as StageAsPkt makes it, so that both names share one inode and the next
      // run recognises its own packet.
      ASSERT_EQ(::link(build.c_str(), (out_ + "0000abcd.pkt").c_str()), 0);
    }
    if (c.moved) {
      ASSERT_TRUE(std::filesystem::create_directory(zoneDir));
      // Shares the inode with the build name in the outbound. MovePacketTo must notice this and
      // drop the staged name instead of treating the target as a foreign file.
      ASSERT_EQ(::link(build.c_str(), (zoneDir + "0000abcd.pkt").c_str()), 0);
    }
    if (c.listed) {
      ASSERT_TRUE(WriteFileBytes(zoneDir + "012c0004.flo", "^" + zoneDir + "0000abcd.pkt\r\n"));
    }

    PackOutbounds();
    EXPECT_FALSE(FileExistsAt(build)) << inst_.LogText();
    EXPECT_FALSE(FileExistsAt(out_ + "0000abcd.pkt"));
    const std::string packet = MakePacket(Addr(2, 200, 1), c.dest);
    if (c.compression == ctNone) {
      EXPECT_EQ(ReadFileBytes(zoneDir + "0000abcd.pkt"), packet);
      // In the third case the line exists already; the exact comparison shows that it is not
      // written twice.
      EXPECT_EQ(ReadFileBytes(zoneDir + "012c0004.flo"), "^" + zoneDir + "0000abcd.pkt\r\n");
    } else {
      EXPECT_EQ(Unzipped(bundle, "0000abcd.pkt"), packet);
      EXPECT_EQ(ReadFileBytes(out_ + "00c80002.flo"), "^" + bundle + "\r\n");
    }
  }
}

TEST_F(OutboundTest, FailedArchiverLeavesThePacketUnderItsBuildName) {
  uint16_t nr = AddLink("2:200/2", ctArj);
  (void)nr;
  ArchiverRecord arc = DefaultArchiverCommands(FlexLinuxArchivers);
  // The Unix command "false" does nothing and exits with an error, which makes it a reliable
  // failing archiver.
  arc.Pack[ctArj] = "false";
  int32_t pos = FlexNone;
  ASSERT_TRUE(WriteArchiverTable(FlexLinuxArchivers, arc, pos));
  // The table must be loaded after it has been written, because AddPacketToArchive uses the loaded
  // copy.
  LoadArchiverTable();
  Drop("0000abcd.qqq", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000abcd.qqq"));
  EXPECT_FALSE(FileExistsAt(out_ + "00c80002.flo"));
  EXPECT_NE(inst_.LogText().find("Program failure: false"), std::string::npos);
  // Drops the loaded table so that the failing command does not reach later tests.
  Pack_Init();
}

TEST_F(OutboundTest, FrontDoorAnnouncesEachNewBundleOnce) {
  SysCfg.MailerType = MailerFrontDoor;
  SysCfg.ArcmailFlag = 0;  // kill the bundle after sending
  SysCfg.NetmailType = BaseMsg;
  // A directory, since this netmail area consists of single *.MSG files.
  SysCfg.NetmailPath = inst_.dir() + "netmail/";
  ASSERT_EQ(::mkdir(SysCfg.NetmailPath.c_str(), 0755), 0);
  AddLink("2:200/3", ctZip);
  MailerRescanNeeded = false;
  Drop("00000001.qqq", Addr(2, 200, 3));
  Drop("00000002.qqq", Addr(2, 200, 3));
  PackOutbounds();

  // 200/1 minus 200/3 gives 0 and -2, which wraps to fffe.
  const std::string bundle = out_ + "0000fffe.we0";
  EXPECT_EQ(Unzipped(bundle, "00000001.pkt").size(), 60u) << inst_.LogText();
  EXPECT_EQ(Unzipped(bundle, "00000002.pkt").size(), 60u);
  std::vector<FidoMsgEntry> msgs;
  ASSERT_TRUE(ListFidoMsgFiles(SysCfg.NetmailPath, msgs));
  // Two packets but one message: the second joined a bundle that had already been announced.
  ASSERT_EQ(msgs.size(), 1u);
  FidoMsgHeaderRecord h;
  std::string text;
  ASSERT_TRUE(ReadFidoMsgFile(SysCfg.NetmailPath + msgs[0].Name, h, text));
  EXPECT_EQ(h.FromName, "ARCmail");
  EXPECT_EQ(h.ToName, "Sysop");
  EXPECT_EQ(h.Subject, bundle);
  EXPECT_EQ(h.Attr & (kFidoFileAttached | kFidoKillSent | kFidoLocal | kFidoPrivate),
            kFidoFileAttached | kFidoKillSent | kFidoLocal | kFidoPrivate);
  EXPECT_EQ(h.DestNet, 200);
  EXPECT_EQ(h.DestNode, 3);
  // The literal is split because "F" is a hex digit and would otherwise be read as part of the \x
  // escape.
  EXPECT_NE(text.find("\x01" "FLAGS KFS"), std::string::npos) << text;
  EXPECT_TRUE(MailerRescanNeeded);
  EXPECT_TRUE(FileExistsAt(SysCfg.MailerRescanFile));

  // The next run finds the announcement in the netmail area and adds to the same bundle.
  ClearArcmailList();
  ArcmailScanDone = false;
  Drop("00000003.qqq", Addr(2, 200, 3));
  PackOutbounds();
  EXPECT_EQ(Unzipped(bundle, "00000003.pkt").size(), 60u) << inst_.LogText();
  ASSERT_TRUE(ListFidoMsgFiles(SysCfg.NetmailPath, msgs));
  EXPECT_EQ(msgs.size(), 1u);
}

// The sender and subject of every announcement stored in the primary netmail base, read back
// with a reader of that base type.
std::vector<std::string> StoredAnnouncements() {
  std::vector<std::string> got;
  switch (SysCfg.NetmailType) {
    case BaseMsg: {
      std::vector<FidoMsgEntry> msgs;
      if (!ListFidoMsgFiles(SysCfg.NetmailPath, msgs)) break;
      for (const FidoMsgEntry& m : msgs) {
        FidoMsgHeaderRecord h;
        std::string text;
        if (ReadFidoMsgFile(SysCfg.NetmailPath + m.Name, h, text)) got.push_back(h.FromName + "|" + h.Subject);
      }
      break;
    }
    case BaseSquish: {
      // The base is closed first because a separate program reads the files next.
      SquishCloseBase();
      std::string json;
      testutil::RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", SysCfg.NetmailPath}, &json);
      for (size_t at = json.find("\"from_name\": \""); at != std::string::npos;
           at = json.find("\"from_name\": \"", at + 1)) {
        // The search text with its quotes, colon and space has 14 characters, so the value starts
        // 14 behind the match. For the subject key below it is 12.
        const size_t from = at + 14, fromEnd = json.find('"', from);
        const size_t subj = json.find("\"subject\": \"", at) + 12, subjEnd = json.find('"', subj);
        got.push_back(json.substr(from, fromEnd - from) + "|" + json.substr(subj, subjEnd - subj));
      }
      break;
    }
    case BaseJam: {
      JamCloseBase();
      if (!JamOpenBase(false, "Netmail", SysCfg.NetmailPath)) break;
      for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry()) {
        std::vector<JamSubfield> sf;
        // A message that cannot be read ends the loop, and the messages collected before it are
        // still returned.
        if (!JamReadMsgHeader() || !JamReadSubfields(sf)) break;
        std::string from, subject;
        for (const JamSubfield& f : sf) {
          if (f.Id == JamSenderName) from = f.Data;
          if (f.Id == JamSubject) subject = f.Data;
        }
        got.push_back(from + "|" + subject);
      }
      JamCloseBase();
      break;
    }
  }
  return got;
}

TEST_F(OutboundTest, FrontDoorAnnouncementIsStoredInEveryNetmailBaseType) {
  SysCfg.MailerType = MailerFrontDoor;
  struct Case {
    uint8_t type;
    // The *.MSG entry ends in a slash because it is a directory; the other two are base names
    // without an extension.
    const char* path;
  } cases[] = {{BaseMsg, "netmsg/"}, {BaseSquish, "netsq"}, {BaseJam, "netjam"}};
  uint16_t node = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SysCfg.NetmailType = c.type;
    SysCfg.NetmailPath = inst_.dir() + c.path;
    if (c.type == BaseMsg) {
      ASSERT_EQ(::mkdir(SysCfg.NetmailPath.c_str(), 0755), 0);
    }
    ::unlink(SysCfg.MailerRescanFile.c_str());
    // Each type starts without knowledge of earlier bundles or scans, so an announcement can come
    // only from this round.
    ClearArcmailList();
    ArcmailScanDone = false;
    MailerRescanNeeded = EditorRescanNeeded = false;
    // Every round uses a new node, beginning with 11. This gives each type its own bundle name and
    // keeps the earlier bundles out of the way.
    AddLink("2:200/" + std::to_string(++node), ctZip);
    Drop("00000001.qqq", Addr(2, 200, node));
    PackOutbounds();
    // Eight characters and the closing NUL. For node 11 the difference 1 - 11 wraps to fff6, which
    // gives "0000fff6".
    char base[9];
    std::snprintf(base, sizeof base, "0000%04x", static_cast<unsigned>(static_cast<uint16_t>(1 - node)));
    const std::string bundle = out_ + base + ".we0";
    EXPECT_EQ(Unzipped(bundle, "00000001.pkt").size(), 60u) << inst_.LogText();
    // The comparison is with a list of exactly one entry, so a doubled announcement fails as well
    // as a missing one.
    EXPECT_EQ(StoredAnnouncements(), std::vector<std::string>{"ARCmail|" + bundle}) << inst_.LogText();
    EXPECT_TRUE(FileExistsAt(SysCfg.MailerRescanFile));
    // The message editor is told to look at a *.MSG netmail area again.
    EXPECT_EQ(EditorRescanNeeded, c.type == BaseMsg);
  }
  EXPECT_EQ(inst_.LogText().find("Cannot store the ARCmail announcement"), std::string::npos) << inst_.LogText();
}

TEST_F(OutboundTest, DBridgeQueuesBundleAndPacketAndRaisesTheRescanFlag) {
  SysCfg.MailerType = MailerDBridge;
  SysCfg.DBridgeQueue = inst_.dir() + "queue/";
  ASSERT_EQ(::mkdir(SysCfg.DBridgeQueue.c_str(), 0755), 0);
  AddLink("2:400/12", ctZip);
  // The origin is node 0 of the same net here, not the fixture's AKA, so the bundle name follows
  // from the packet header and not from the configuration.
  Drop("00000001.qqq", Addr(2, 400, 12), Addr(2, 400, 0));
  Drop("00000002.cqq", Addr(2, 400, 12), Addr(2, 400, 0));
  PackOutbounds();
  // 400/0 minus 400/12: 0000 and fff4; a crash packet's letter is C and it is archived too.
  EXPECT_EQ(ReadFileBytes(SysCfg.DBridgeQueue + "Q-0020B4.00C"),
            "N T " + out_ + "0000fff4.we0 0000fff4.we0 K\r\n" + "C T " + out_ + "0000fff4.we0 0000fff4.we0 K\r\n")
      << inst_.LogText();
  EXPECT_TRUE(FileExistsAt(SysCfg.MailerRescanFile));
}

TEST_F(OutboundTest, BbsLinkPacketsAreRenamedInTheirOwnOutbound) {
  const std::string bbs = inst_.dir() + "bbs/";
  ASSERT_EQ(::mkdir(bbs.c_str(), 0755), 0);
  UserRecord u;
  u.UserType = UserBbs;
  u.Bbs.OutPath = bbs;
  inst_.AddUser(u);
  // One byte is enough because BBS packets are renamed without being opened.
  ASSERT_TRUE(WriteFileBytes(bbs + "abc.qqq", "x"));
  ASSERT_TRUE(WriteFileBytes(bbs + "abc.txt", "y"));
  // The extension from the first dot is ".qqq.old", so this file has to keep its name.
  ASSERT_TRUE(WriteFileBytes(bbs + "def.qqq.old", "z"));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(bbs + "abc.pkt"));
  EXPECT_FALSE(FileExistsAt(bbs + "abc.qqq"));
  EXPECT_TRUE(FileExistsAt(bbs + "abc.txt"));
  EXPECT_TRUE(FileExistsAt(bbs + "def.qqq.old"));
}

TEST_F(OutboundTest, TunnelLinkWaitsWithoutTheTunnelUnit) {
  SetTunnelHooks(TunnelHooks{});  // an earlier test may have installed the gateway's tunnels
  AddLink("2:200/2", ctNone, SendMailTunnel);
  Drop("0000abcd.qqq", Addr(2, 200, 2));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000abcd.qqq"));
  // The warning comes before the test for a tunnel hook, so it is logged even though the packet
  // stays.
  EXPECT_NE(inst_.LogText().find("WARNING: No compression set for Tunnel user! Using default."), std::string::npos);
}

// The hooks are plain function pointers, so the lambdas in the next test cannot capture anything
// and leave their findings in a global.
struct TunnelCall {
  int calls = 0;
  std::string name;
  uint8_t compression = 0;
  bool swept = false;
};
TunnelCall g_tunnel;

TEST_F(OutboundTest, TunnelDestinationsGoToTheTunnelsWithTheDefaultArchiver) {
  g_tunnel = TunnelCall{};
  TunnelHooks hooks;
  hooks.TunnelPacket = [](const std::string& name, const FtnAddress&, const std::string&, uint16_t,
                          const FtnAddress&, uint8_t compression, bool) {
    ++g_tunnel.calls;
    g_tunnel.name = name;
    g_tunnel.compression = compression;
    return true;
  };
  hooks.SweepMailTunnels = [] { g_tunnel.swept = true; };
  SetTunnelHooks(hooks);
  SysCfg.DefaultArchiver = ctArj;
  // Reaches the tunnel through its send format. Its compression "none" has to be replaced by the
  // default archiver.
  AddLink("2:200/2", ctNone, SendMailTunnel);
  TunnelRecord* rule = RouteTables.TunnelTable.AddNew();
  rule->IsTo = 1;
  // Node 5 has no link record and reaches the tunnel through the rule alone.
  rule->Address = Addr(2, 200, 5);
  Drop("00000001.qqq", Addr(2, 200, 2));
  Drop("00000002.qqq", Addr(2, 200, 5));
  // Suppresses only the sweep at the end; packets are still offered to the tunnel hook.
  NoTunnel = true;
  PackOutbounds();
  NoTunnel = false;
  EXPECT_EQ(g_tunnel.calls, 2);
  // Packets are taken in sorted order, so the last recorded call belongs to the second name.
  EXPECT_EQ(g_tunnel.name, "00000002.qqq");
  EXPECT_EQ(g_tunnel.compression, ctArj);
  EXPECT_FALSE(g_tunnel.swept);
  PackOutbounds();
  EXPECT_TRUE(g_tunnel.swept);
  // TearDown resets neither the rules nor the hooks, so both are cleared here for the tests that
  // follow.
  RouteTables.TunnelTable.Clear();
  SetTunnelHooks(TunnelHooks{});
  EXPECT_FALSE(FileExistsAt(out_ + "00c80002.flo"));
}

TEST(PktAddressesTest, P2kHeaderCarriesDomains) {
  // Exactly the number of bytes the P2K branch demands; one less and the header would be read as
  // type 2+.
  uint8_t h[129] = {};
  h[0] = 'P';
  h[1] = '2';
  h[2] = 'K';
  PutU16(h + 7, 1);
  PutU16(h + 9, 100);
  PutU16(h + 11, 1);
  PutU16(h + 13, 0);
  PutPStr(h + 15, 25, "fidonet");
  PutU16(h + 46, 1);
  PutU16(h + 48, 100);
  PutU16(h + 50, 3);
  PutU16(h + 52, 5);
  PutPStr(h + 54, 25, "fidonet");
  testutil::ScratchDir dir("p2k");
  ASSERT_TRUE(WriteFileBytes(dir.path() + "a.qqq", std::string(reinterpret_cast<char*>(h), sizeof h)));
  int fd = ::open((dir.path() + "a.qqq").c_str(), O_RDONLY);
  PktAddresses pkt;
  ASSERT_TRUE(ReadPktAddresses(fd, pkt));
  ::close(fd);
  EXPECT_TRUE(pkt.IsP2k);
  // A point of 0 is left out of the text, while the 5 below is shown. Both domains come from the
  // header itself.
  EXPECT_EQ(FtnAddressToText(pkt.Orig), "1:100/1@fidonet");
  EXPECT_EQ(FtnAddressToText(pkt.Dest), "1:100/3.5@fidonet");
}

}  // namespace
}  // namespace crv
