/*
 * Tests the tunnel archive names, the filing of packets and the search for the newest archive. The
 * name test is pure computation, while the others share a fixture that gives each test an
 * installation with an empty outbound directory. Packets are written there as real files, and the
 * results are read back from the directory, the log and the unzip program.
 */
#include "ftn/tunnel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/systemconfig.h"
#include "ftn/inbound.h"
#include "ftn/outbound.h"
#include "tests/addresses.h"
#include "tests/installation.h"

namespace crv {
namespace {

using testutil::Addr;
using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

TEST(TunnelNames, ArchiveBaseNameOfALink) {
  struct Case {
    const char* org;
    const char* sysop;
    FtnAddress address;
    const char* name;
  };
  // Expected names worked out with python3's zlib.
  const std::vector<Case> cases = {
      {"Tunnel Org", "Tina Sysop", Addr(2, 300, 7), "T0PE47WX"},
      {"", "", FtnAddress{}, "T0EYPNGN"},
      {"Far Away BBS", "Joe", FtnAddress{1, 2, 3, 4, ""}, "T0VV3BYQ"},
      {"Org 1", "Bob", Addr(2, 200, 1), "T1XEC4CN"},  // top bit of the checksum set
  };
  for (const Case& c : cases) {
    UserRecord u;
    u.Organization = c.org;
    u.Ftn.SysOp = c.sysop;
    u.Ftn.Address = c.address;
    EXPECT_EQ(TunnelArchiveBaseName(u), c.name) << c.org;
  }
}

// Gives each test its own out/ directory below the installation and points SysCfg at it. out_
// keeps its trailing slash because the tests append file names to it directly.
class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    out_ = inst_.dir() + "out/";
    ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
    SysCfg.OutboundDir = out_;
    SysCfg.Aka[0] = Addr(2, 100, 1);
  }
  // Sorted because directory_iterator returns entries in no particular order.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testutil::Installation inst_{"tunnel"};
  std::string out_;
};

TEST_F(TunnelTest, PacketGoesIntoTheLowerCaseTunnelArchive) {
  const std::string packet(60, 'P');
  ASSERT_TRUE(WriteFileBytes(out_ + "0000abcd.qqq", packet));
  ASSERT_TRUE(TunnelPacket(out_ + "0000abcd.qqq", Addr(2, 300, 7), "T0PE47WX", NILRecordNr, Addr(2, 300, 7), ctZip,
                           false))
      << inst_.LogText();
  const std::vector<std::string> files = Files();
  // A single file proves that neither the original .qqq nor a staged .pkt is left beside the
  // archive.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(0, 9), "t0pe47wx.");
  // Eight characters of base name, the dot and a three-character extension make 12.
  EXPECT_EQ(files[0].size(), 12u);
  std::string listing;
  ASSERT_EQ(testutil::RunProgram({"unzip", "-l", out_ + files[0]}, &listing), 0);
  EXPECT_NE(listing.find("0000abcd.pkt"), std::string::npos) << listing;
  std::string data;
  testutil::RunProgram({"unzip", "-p", out_ + files[0], "0000abcd.pkt"}, &data);
  EXPECT_EQ(data, packet);
  // The upper-case base must find the archive although it was created in lower case.
  EXPECT_GE(NewestFileTime(out_, "T0PE47WX"), 0);
  EXPECT_EQ(NewestFileTime(out_, "T0000000"), -1);
}

// Each case fails at a different stage: before staging, during staging, and after it when the
// archive cannot be made. In all of them the packet must end up under its first name with its
// content intact.
TEST_F(TunnelTest, PacketStaysWhenItCannotBeArchived) {
  struct Case {
    const char* name;
    uint8_t compression;
    bool pktTaken;  // a .pkt of the same name is there already
    const char* log;
  };
  const std::vector<Case> cases = {
      {"no compression", ctNone, false, "Fatal error: compression not set for tunnel destination"},
      {"name taken", ctZip, true, "Error renaming "},
      {"no pack command", ctGus, false, "Renamed "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the directory is rebuilt to keep files of one case from
    // affecting the next.
    std::filesystem::remove_all(out_);
    ASSERT_TRUE(std::filesystem::create_directory(out_));
    ASSERT_TRUE(WriteFileBytes(out_ + "00000001.qqq", "packet"));
    if (c.pktTaken) {
      ASSERT_TRUE(WriteFileBytes(out_ + "00000001.pkt", "other"));
    }
    EXPECT_FALSE(TunnelPacket(out_ + "00000001.qqq", Addr(2, 300, 7), "T0PE47WX", NILRecordNr, Addr(2, 300, 7),
                              c.compression, false));
    EXPECT_EQ(ReadFileBytes(out_ + "00000001.qqq"), "packet");
    if (c.pktTaken) {
      // The .pkt already present belongs to another packet and must not be overwritten by staging.
      EXPECT_EQ(ReadFileBytes(out_ + "00000001.pkt"), "other");
    }
    // For the missing pack command, "Renamed " shows that staging did take place, so the check of
    // the .qqq file above also covers the way back.
    EXPECT_NE(inst_.LogText().find(c.log), std::string::npos) << inst_.LogText();
  }
}

TEST_F(TunnelTest, NewestFileTimeIgnoresCaseAndOtherTunnels) {
  struct File {
    const char* name;
    time_t mtime;
  };
  // The two files that must not match T0PE47WX have the later times, 9000 and 8000, so a match
  // that is too loose would push the result above 3000. The expected 3000 comes from the
  // upper-case name, which a case-sensitive search for one spelling could miss.
  for (const File& f : {File{"t0pe47wx.mo0", 1000}, File{"T0PE47WX.MO1", 3000}, File{"t0eypngn.mo0", 9000},
                        File{"t0pe47wxx.mo0", 8000}}) {
    ASSERT_TRUE(WriteFileBytes(out_ + f.name, "x"));
    struct utimbuf t {f.mtime, f.mtime};
    ASSERT_EQ(::utime((out_ + f.name).c_str(), &t), 0);
  }
  EXPECT_EQ(NewestFileTime(out_, "T0PE47WX"), 3000);
  EXPECT_EQ(NewestFileTime(out_, "t0eypngn"), 9000);
  // A directory that cannot be opened gives an empty list and so the same -1 as one without
  // matching files.
  EXPECT_EQ(NewestFileTime(out_ + "none/", "T0PE47WX"), -1);
}

}  // namespace
}  // namespace crv
