/*
 * Checks the outbound code against real directories in a temporary installation: each test calls
 * the functions and compares the resulting paths, file bytes, log text and files left on disk. The
 * fixture points SysCfg at a mixed-case outbound and two inbounds and sets two AKAs, and this
 * shared configuration decides which directory an address maps to. The setup must therefore run
 * before any address is turned into a path. Expected names such as 00f1002a are the hexadecimal
 * net and node, here 241 and 42.
 */
#include "ftn/binkley.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "platform/files.h"
#include "tests/addresses.h"
#include "tests/installation.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

using testutil::Addr;

class BinkleyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    root_ = inst_.dir();
    out_ = root_ + "Bink/OUT/";
    // mkdir makes one level at a time, so the parent has to come before Bink/OUT.
    ASSERT_EQ(MakeDir("Bink"), 0);
    ASSERT_EQ(MakeDir("Bink/OUT"), 0);
    ASSERT_EQ(MakeDir("in1"), 0);
    ASSERT_EQ(MakeDir("in2"), 0);
    SysCfg.OutboundDir = out_;
    SysCfg.Inbound1 = root_ + "in1/";
    SysCfg.Inbound2 = root_ + "in2/";
    // Zone 2 maps to the outbound itself because it is the first AKA's zone; the second AKA has to
    // carry a domain for the domain-named directory to be chosen.
    SysCfg.Aka[0] = Addr(2, 200, 1);
    SysCfg.Aka[1] = Addr(4, 10, 1, 0, "othernet.org");
  }
  int MakeDir(const std::string& d) { return ::mkdir((root_ + d).c_str(), 0755); }

  testutil::Installation inst_{"binkley"};
  std::string root_;
  std::string out_;
};

TEST(StripLastDirectoryTest, Table) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/bink/out", "/bink/"}, {"/bink/out/", "/bink/"}, {"/out", "/"},
      {"/", "/"},              {"..", ".."},             {"../", "../"},
      {"out", "out/"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripLastDirectory(c.path), c.want) << c.path;
}

TEST_F(BinkleyTest, ZoneAndPointDirectories) {
  // The configured name is kept as typed; the zone goes on as three lower-case digits.
  EXPECT_EQ(ZoneOutboundDir(Addr(2, 241, 42)), root_ + "Bink/OUT");
  EXPECT_EQ(ZoneOutboundDir(Addr(3, 241, 42)), root_ + "Bink/OUT.003");
  // The hexadecimal zone 123a loses its first digit, leaving 23a.
  EXPECT_EQ(ZoneOutboundDir(Addr(0x123a, 1, 1)), root_ + "Bink/OUT.23a");
  // A domain one of our AKAs shares gets a directory of its own name beside the outbound.
  EXPECT_EQ(ZoneOutboundDir(Addr(4, 10, 2, 0, "OtherNet.org")), root_ + "Bink/othernet.004");
  // The zone matches the second AKA but the domain does not, so the name falls back to the
  // outbound's.
  EXPECT_EQ(ZoneOutboundDir(Addr(4, 10, 2, 0, "unknown")), root_ + "Bink/OUT.004");

  // The point's directory already names net and node, so the files inside it are named after the
  // point number alone.
  const std::string pointDir = BinkleyOutboundDir(Addr(3, 241, 42, 7));
  EXPECT_EQ(pointDir, root_ + "Bink/OUT.003/00f1002a.pnt/");
  struct stat st {};
  EXPECT_EQ(::stat(pointDir.c_str(), &st), 0);
  EXPECT_EQ(BinkleyFlowName(Addr(3, 241, 42, 7), FlavourNormal), "00000007.flo");
  EXPECT_EQ(BinkleyFlowName(Addr(2, 241, 42), FlavourCrash), "00f1002a.clo");
  EXPECT_EQ(BinkleyBusyName(Addr(2, 241, 42)), "00f1002a.bsy");
}

TEST_F(BinkleyTest, LinkWithItsOwnOutboundPath) {
  UserRecord u;
  u.UserType = UserFtn;
  u.Ftn.Address = Addr(2, 241, 42);
  // Given without a trailing slash, which the returned path must gain.
  u.Ftn.OutboundPath = root_ + "own";
  inst_.AddUser(u);
  ReadUserBaseIndexTable();
  EXPECT_EQ(BinkleyOutboundDir(Addr(2, 241, 42)), root_ + "own/");
  EXPECT_FALSE(FileExistsAt(root_ + "own"));  // not ours to create
}

TEST_F(BinkleyTest, FlowLinesAreAddedOnceAndCaseMatters) {
  const std::string flow = out_ + "00f1002a.flo";
  AddLineToFlowFile(flow, "^/a/b.zip");
  AddLineToFlowFile(flow, "^/a/b.zip");
  AddLineToFlowFile(flow, "^/a/B.zip");
  EXPECT_EQ(ReadFileBytes(flow), "^/a/b.zip\r\n^/a/B.zip\r\n");

  // A last line another program left without its end does not swallow the next one.
  ASSERT_TRUE(WriteFileBytes(flow, "#/x/y.pkt"));
  // The file does not end in a newline, so CR LF is written before the new line; the old line then
  // still counts as present on the next call.
  AddLineToFlowFile(flow, "^/a/b.zip");
  AddLineToFlowFile(flow, "#/x/y.pkt");
  EXPECT_EQ(ReadFileBytes(flow), "#/x/y.pkt\r\n^/a/b.zip\r\n");
}

TEST_F(BinkleyTest, BinkOutListsOnlyFilesOfTheInboundsAndOutbounds) {
  ASSERT_TRUE(WriteFileBytes(out_ + "a.zip", "a"));
  ASSERT_TRUE(WriteFileBytes(root_ + "in2/B.PKT", "b"));
  ASSERT_TRUE(WriteFileBytes(root_ + "secret.txt", "s"));
  // The path through in1/.. resolves to the installation root, which is not an allowed directory,
  // while the bare B.PKT is searched for in the inbounds first.
  BinkOut(false, "  ^" + out_ + "a.zip    B.PKT  " + root_ + "secret.txt ^" + root_ + "in1/../secret.txt c.zip ",
          Addr(2, 241, 42), FlavourCrash);
  EXPECT_EQ(ReadFileBytes(out_ + "00f1002a.clo"), "^" + out_ + "a.zip\r\n" + root_ + "in2/B.PKT\r\n");
  const std::string log = inst_.LogText();
  EXPECT_NE(log.find("[BinkOut] Skipping missing attached file: " + root_ + "secret.txt"), std::string::npos);
  EXPECT_NE(log.find("[BinkOut] Skipping missing attached file: c.zip"), std::string::npos);

  // A symbolic link in an inbound does not lead out of it either.
  ASSERT_EQ(::symlink(root_.c_str(), (root_ + "in1/up").c_str()), 0);
  ASSERT_EQ(::symlink((root_ + "secret.txt").c_str(), (root_ + "in1/link.txt").c_str()), 0);
  // The path through "up" resolves to the root and link.txt is itself a link, so just a.zip is
  // listed, its "#" turned into "^" by the kill flag.
  BinkOut(true, root_ + "in1/up/secret.txt link.txt " + root_ + "in1/link.txt #" + out_ + "a.zip", Addr(2, 241, 42),
          FlavourNormal);
  EXPECT_EQ(ReadFileBytes(out_ + "00f1002a.flo"), "^" + out_ + "a.zip\r\n");
}

TEST_F(BinkleyTest, FileRequestsForNodesOnly) {
  BinkFileRequest(Addr(2, 241, 42), "FILES");
  BinkFileRequest(Addr(2, 241, 42), "FILES");
  BinkFileRequest(Addr(2, 241, 42), "NODELIST");
  BinkFileRequest(Addr(2, 241, 42, 3), "FILES");
  EXPECT_EQ(ReadFileBytes(out_ + "00f1002a.req"), "FILES\r\nNODELIST\r\n");
  // A point's request returns before any directory is worked out.
  EXPECT_FALSE(FileExistsAt(out_ + "00f1002a.pnt/00000003.req"));
  EXPECT_NE(inst_.LogText().find("Created 00f1002a.req for 2:241/42"), std::string::npos);
}

TEST_F(BinkleyTest, BusyFlag) {
  EXPECT_FALSE(SetBinkleyBusyFlag(out_, Addr(2, 241, 42)));
  EXPECT_EQ(ReadFileBytes(out_ + "00f1002a.bsy"), "Carvelink/2\r\n");
  // The flag's lock belongs to the descriptor kept open by the first call, so even this same
  // process cannot lock it again and does not take it for stale.
  EXPECT_TRUE(SetBinkleyBusyFlag(out_, Addr(2, 241, 42)));
  ClearBinkleyBusyFlag(out_, Addr(2, 241, 42));
  EXPECT_FALSE(FileExistsAt(out_ + "00f1002a.bsy"));
  // A flag that cannot be made counts as busy.
  EXPECT_TRUE(SetBinkleyBusyFlag(root_ + "missing/", Addr(2, 241, 42)));
}

TEST_F(BinkleyTest, MoveNeverReplaces) {
  ASSERT_TRUE(WriteFileBytes(out_ + "a.pkt", "new"));
  ASSERT_TRUE(WriteFileBytes(root_ + "in1/a.pkt", "old"));
  // Both spellings expand to one path, so this succeeds without touching the file.
  EXPECT_TRUE(MoveFile(out_ + "a.pkt", out_ + "../OUT/a.pkt"));  // the same file
  EXPECT_FALSE(MoveFile(out_ + "a.pkt", root_ + "in1/a.pkt"));
  EXPECT_EQ(ReadFileBytes(root_ + "in1/a.pkt"), "old");
  EXPECT_EQ(ReadFileBytes(out_ + "a.pkt"), "new");
  EXPECT_TRUE(MoveFile(out_ + "a.pkt", root_ + "in2/a.pkt"));
  EXPECT_FALSE(FileExistsAt(out_ + "a.pkt"));
  EXPECT_EQ(ReadFileBytes(root_ + "in2/a.pkt"), "new");
}

// /dev/shm is another file system: the move copies, and the copy is named only once it is whole.
TEST_F(BinkleyTest, MoveToAnotherFileSystemCopiesWholeAndNeverReplaces) {
  // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
  char templ[] = "/dev/shm/crv-move-XXXXXX";
  if (::mkdtemp(templ) == nullptr) GTEST_SKIP() << "no second file system";
  const std::string other = std::string(templ) + "/";
  // The destructor also runs when a skip or a failed assertion leaves the test early.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{other};
  struct stat here {}, there {};
  // On one device the rename would succeed and the copy would never be tested.
  if (::stat(templ, &there) != 0 || ::stat(out_.c_str(), &here) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system";
  // Larger than the 65000-byte copy buffer, so the loop needs at least four reads: three full ones
  // make 195000, then 5000 remain.
  const std::string data(200000, 'p');
  ASSERT_TRUE(WriteFileBytes(out_ + "a.pkt", data));
  ASSERT_TRUE(WriteFileBytes(other + "b.pkt", "old"));
  EXPECT_FALSE(MoveFile(out_ + "a.pkt", other + "b.pkt"));
  EXPECT_EQ(ReadFileBytes(other + "b.pkt"), "old");
  EXPECT_TRUE(MoveFile(out_ + "a.pkt", other + "a.pkt"));
  EXPECT_FALSE(FileExistsAt(out_ + "a.pkt"));
  EXPECT_EQ(ReadFileBytes(other + "a.pkt"), data);
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(other, names), 0);
  // The two are the old b.pkt and the moved a.pkt.
  EXPECT_EQ(names.size(), 2u);  // no temporary file left beside them
}

}  // namespace
}  // namespace crv
