/*
 * Runs both header functions on files in a scratch directory and compares the bytes left behind,
 * covering plain, CR LF, missing and foreign headers, an empty file, and copies that cannot start.
 */
#include "internet/batchheader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

struct HeaderCase {
  const char* name;
  std::string input;
  std::string afterDel;
  std::string afterAdd;  // with letter 'g'
};

TEST(BatchHeader, RemovesAndAddsTheHeaderLine) {
  // The explicit length keeps the NUL in the fourth byte from ending the string early.
  const std::string gz("\x1f\x8b\x08\x00rest", 8);
  const HeaderCase cases[] = {
      {"gunbatch LF", "#! gunbatch\n" + gz, gz, "#! gunbatch\n" + gz},
      {"cunbatch CR LF keeps no CR", "#! cunbatch\r\n" + gz, gz, "#! cunbatch\r\n" + gz},
      {"no header copied unchanged", gz, gz, "#! gunbatch\n" + gz},
      {"empty file", "", "", "#! gunbatch\n"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("batchhdr");
    const std::string file = dir.path() + "D.abc.D";
    ASSERT_TRUE(WriteFileBytes(file, c.input));
    EXPECT_TRUE(DelBatchHdr(file));
    EXPECT_EQ(ReadFileBytes(file), c.afterDel);
    // Written again so that AddBatchHdr starts from the input, not from what DelBatchHdr left.
    ASSERT_TRUE(WriteFileBytes(file, c.input));
    EXPECT_TRUE(AddBatchHdr(file, 'g'));
    EXPECT_EQ(ReadFileBytes(file), c.afterAdd);
    EXPECT_FALSE(testutil::FileExistsAt(dir.path() + "D.abc.$$$"));
  }
}

// The "#! " prefix alone counts as a header, so the letter 'c' is never used.
TEST(BatchHeader, NoSecondHeaderOnAnRnewsBatch) {
  ScratchDir dir("batchhdr");
  const std::string file = dir.path() + "b.D";
  ASSERT_TRUE(WriteFileBytes(file, "#! rnews 5\nabcde"));
  EXPECT_TRUE(AddBatchHdr(file, 'c'));
  EXPECT_EQ(ReadFileBytes(file), "#! rnews 5\nabcde");
}

TEST(BatchHeader, FailureKeepsTheOriginal) {
  ScratchDir dir("batchhdr");
  EXPECT_FALSE(DelBatchHdr(dir.path() + "missing.D"));
  // A directory where the temporary file would go: the copy cannot be made.
  const std::string file = dir.path() + "x.D";
  ASSERT_TRUE(WriteFileBytes(file, "#! gunbatch\ndata"));
  // "x.D" maps to the temporary name "x.$$$"; unlink does not remove a directory, so the exclusive
  // create fails before any data is read.
  ASSERT_EQ(::mkdir((dir.path() + "x.$$$").c_str(), 0755), 0);
  EXPECT_FALSE(DelBatchHdr(file));
  EXPECT_EQ(ReadFileBytes(file), "#! gunbatch\ndata");
}

}  // namespace
}  // namespace crv
