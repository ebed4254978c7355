/*
 * Runs the swap on small files in a scratch directory and compares their contents with the old or
 * new set. The tests cover a plain swap, a stop after each rename, a failure at each rename, and
 * markers that must be refused. The loops call SetUp again to restore the starting files for each
 * pass.
 */
#include "foundation/dbswap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The file without a backup stands in the middle, so the swap has to reorder the list: a, b, then
// t.
const std::vector<SwapFileNames> kFiles = {
    {"a.$$$", "a.tdb", "A.OLD"},
    {"t.tdb", "m.tdb", ""},  // replaced without a backup
    {"b.$$$", "b.tdb", "B.OLD"},
};

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is global, and a repeated SetUp must write its files with no hook left from the
    // pass before.
    SetSwapRenameHook(nullptr);
    for (const char* n : {"a", "m", "b"}) ASSERT_TRUE(WriteFileBytes(Dir() + n + ".tdb", std::string("old ") + n));
    ASSERT_TRUE(WriteFileBytes(Dir() + "a.$$$", "new a"));
    ASSERT_TRUE(WriteFileBytes(Dir() + "t.tdb", "new m"));
    ASSERT_TRUE(WriteFileBytes(Dir() + "b.$$$", "new b"));
  }
  void TearDown() override { SetSwapRenameHook(nullptr); }
  const std::string& Dir() const { return dir_.path(); }
  void ExpectNew() {
    EXPECT_EQ(ReadFileBytes(Dir() + "a.tdb"), "new a");
    EXPECT_EQ(ReadFileBytes(Dir() + "m.tdb"), "new m");
    EXPECT_EQ(ReadFileBytes(Dir() + "b.tdb"), "new b");
    EXPECT_EQ(ReadFileBytes(Dir() + "A.OLD"), "old a");
    EXPECT_EQ(ReadFileBytes(Dir() + "B.OLD"), "old b");
    for (const char* gone : {"a.$$$", "t.tdb", "b.$$$", kDbSwapMarkerName}) EXPECT_FALSE(Exists(Dir() + gone)) << gone;
  }
  void ExpectOld() {
    for (const char* n : {"a", "m", "b"}) EXPECT_EQ(ReadFileBytes(Dir() + n + ".tdb"), std::string("old ") + n);
    EXPECT_FALSE(Exists(Dir() + kDbSwapMarkerName));
  }
  testutil::ScratchDir dir_{"dbswap"};
};

TEST_F(SwapTest, SwapPutsEveryFileInPlaceAndKeepsTheBackups) {
  std::string error;
  ASSERT_TRUE(SwapInFiles(Dir(), kFiles, error)) << error;
  ExpectNew();
}

// A swap stopped after any of its renames is completed by the next opening.
TEST_F(SwapTest, AnInterruptedSwapIsCompletedFromItsMarker) {
  const std::string marker = std::string("Carvelink database swap\n") + "a.$$$\ta.tdb\tA.OLD\n" +
                             "b.$$$\tb.tdb\tB.OLD\n" + "t.tdb\tm.tdb\t\n";
  // The renames of a swap in their order; the stop comes after the first Done of them.
  const std::vector<std::pair<std::string, std::string>> renames = {
      {"a.tdb", "A.OLD"}, {"a.$$$", "a.tdb"}, {"b.tdb", "B.OLD"}, {"b.$$$", "b.tdb"}, {"t.tdb", "m.tdb"}};
  // Six passes, from no rename done to all five. With done at 1, a.tdb is already A.OLD and the
  // live name is missing; with done at 5 only the marker is left to remove.
  for (size_t done = 0; done <= renames.size(); ++done) {
    SCOPED_TRACE(done);
    SetUp();
    // Backups of the previous pass would otherwise satisfy ExpectNew even if this pass made none.
    for (const char* stale : {"A.OLD", "B.OLD"}) ::unlink((Dir() + stale).c_str());
    ASSERT_TRUE(WriteFileBytes(Dir() + kDbSwapMarkerName, marker));
    for (size_t i = 0; i < done; ++i)
      ASSERT_EQ(::rename((Dir() + renames[i].first).c_str(), (Dir() + renames[i].second).c_str()), 0);
    std::string error;
    ASSERT_TRUE(CompletePendingSwap(Dir(), error)) << error;
    ExpectNew();
    // Nothing is pending any more.
    ASSERT_TRUE(CompletePendingSwap(Dir(), error)) << error;
    ExpectNew();
  }
}

TEST_F(SwapTest, AFailedRenameIsUndone) {
  // Static, because a lambda must capture nothing to convert to the hook's plain function pointer.
  static int failAt;
  for (failAt = 1; failAt <= 5; ++failAt) {
    SCOPED_TRACE(failAt);
    SetUp();
    static int calls;
    calls = 0;
    // Set after SetUp, which clears the hook. With failAt at 4, a is fully swapped and b.tdb is
    // already B.OLD when the rename of b.$$$ is refused, so both files have to be put back.
    SetSwapRenameHook([](const std::string&, const std::string&) { return ++calls != failAt; });
    std::string error;
    EXPECT_FALSE(SwapInFiles(Dir(), kFiles, error));
    EXPECT_NE(error.find("Error renaming"), std::string::npos) << error;
    ExpectOld();
  }
}

TEST_F(SwapTest, AMarkerHeldByARunningSwapOrDamagedIsLeftAlone) {
  ASSERT_TRUE(WriteFileBytes(Dir() + kDbSwapMarkerName, "Carvelink database swap\na.$$$\ta.tdb\tA.OLD\n"));
  // A second open in the same process is enough to conflict, as the lock belongs to the open file
  // and not to the process.
  int fd = ::open((Dir() + kDbSwapMarkerName).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  std::string error;
  EXPECT_FALSE(CompletePendingSwap(Dir(), error));
  EXPECT_EQ(ReadFileBytes(Dir() + "a.tdb"), "old a");
  ::close(fd);

  // One marker is cut off before its newline, one has a slash in a name, and one has the wrong
  // first line.
  for (const char* damaged : {"Carvelink database swap\na.$$$\ta.tdb", "Carvelink database swap\n../x\ta.tdb\t\n",
                              "something else\n"}) {
    ASSERT_TRUE(WriteFileBytes(Dir() + kDbSwapMarkerName, damaged));
    EXPECT_FALSE(CompletePendingSwap(Dir(), error)) << damaged;
    EXPECT_EQ(ReadFileBytes(Dir() + "a.tdb"), "old a");
  }
}

}  // namespace
}  // namespace crv
