/*
 * Checks the record engine through its public functions on real files, and compares the outcome
 * with bytes read from or written to disk directly. The engine keeps its slot table in globals, so
 * the fixture resets it before each test and closes the slots after it. Most record tests use size
 * 648, which makes file sizes easy to predict: 26 bytes of head plus 648 for each record. Refusals
 * are tested beside the successes, including what a refused call must leave untouched.
 */
#include "foundation/tdb.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/systemconfig.h"
#include "platform/memory.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

// Tdb_Init gives each test an empty table, so the first file opened gets slot 1. TearDown puts the
// memory override back to -1, so a figure forced by one test does not reach the next.
class TdbTest : public ::testing::Test {
 protected:
  void SetUp() override { Tdb_Init(); }
  void TearDown() override {
    FreeTdbSlots();
    platform::SetFreeMemoryOverride(-1);
  }
  ScratchDir dir_{"tdb"};
  // No separator is added, so the scratch path has to end with a slash.
  std::string Path(const std::string& name) const { return dir_.path() + name; }
};

std::vector<uint8_t> Record(uint16_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

TEST_F(TdbTest, CreatedHeadIsLengthTextAndCtrlZToOffset24) {
  int8_t slot = 0;
  ASSERT_EQ(CreateTdbFile(Path("crvcfg.tdb"), "CrvLink Config 27", slot), kTdbOpened);
  CloseTdbFile(slot);
  std::string bytes = ReadFileBytes(Path("crvcfg.tdb"));
  // Length byte, 17 characters of text and 7 fill bytes make 25; byte 25 is not there yet.
  ASSERT_EQ(bytes.size(), 25u);
  EXPECT_EQ(bytes[0], 17);
  EXPECT_EQ(bytes.substr(1, 17), "CrvLink Config 27");
  EXPECT_EQ(bytes.substr(18), std::string(7, '\x1A'));
  struct stat st {};
  ASSERT_EQ(stat(Path("crvcfg.tdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TdbTest, CreationNeverReplacesAndLowerCasesOnlyTheFileName) {
  // The upper-case directory must survive, while the last part of the path is lower-cased on disk.
  std::filesystem::create_directory(Path("SYS"));
  int8_t slot = 0;
  ASSERT_EQ(CreateTdbFile(Path("SYS/USERBASE.$$$"), "CrvLink UserBase 14", slot), kTdbOpened);
  // The slot reports the name as it was passed in, not the lower-cased one on disk.
  EXPECT_EQ(GetTdbSlotFileName(slot), Path("SYS/USERBASE.$$$"));
  CloseTdbFile(slot);
  EXPECT_TRUE(testutil::FileExistsAt(Path("SYS/userbase.$$$")));
  struct stat st {};
  ASSERT_EQ(stat(Path("SYS/userbase.$$$").c_str(), &st), 0);
  // The temporary file falls under the password rule too, since only the "userbase." prefix
  // counts.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(WriteFileBytes(Path("areabase.tdb"), "existing data"));
  EXPECT_EQ(CreateTdbFile(Path("areabase.tdb"), "CrvLink AreaBase 09", slot), kTdbCreateError);
  EXPECT_EQ(TdbStatus(), kTdbCreateError);
  EXPECT_EQ(TdbIoResult(), 80);
  EXPECT_EQ(ReadFileBytes(Path("areabase.tdb")), "existing data");
}

TEST_F(TdbTest, HeadsAndCounts) {
  struct Case {
    std::string bytes;
    uint16_t recordSize;
    std::string head;
    int32_t count;
  };
  // A full 26-byte head: length byte, 19 characters, 5 fill bytes and byte 25.
  std::string head19 = std::string(1, 19) + "CrvLink AreaBase 09" + std::string(5, '\x1A') + '\0';
  // 31 bytes with a length byte of 200: the text is capped at 24 characters, and with record size
  // 1 the count is 31 - 26 = 5.
  std::string overlong = std::string(1, static_cast<char>(200)) + std::string(30, 'x');
  const Case cases[] = {
      {head19 + std::string(2 * 648 + 100, '\0'), 648, "CrvLink AreaBase 09", 2},
      {head19.substr(0, 25), 648, "CrvLink AreaBase 09", 0},
      {std::string(10, 'x'), 12, kTdbNoHeader, 0},
      {overlong, 1, std::string(24, 'x'), 5},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(Path("f.tdb"), c.bytes));
    int8_t slot = 0;
    ASSERT_EQ(OpenTdbFile(Path("f.tdb"), slot), kTdbOpened);
    EXPECT_EQ(TdbFileSize(), static_cast<int32_t>(c.bytes.size()));
    SetTdbRecordSize(slot, c.recordSize);
    EXPECT_EQ(ReadTdbHeader(slot), c.head);
    EXPECT_EQ(GetTdbRecordCount(slot), c.count);
    CloseTdbFile(slot);
  }
}

TEST_F(TdbTest, RecordNumbersOutsideOneToCountPlusOneAreRefused) {
  int8_t slot = 0;
  ASSERT_EQ(CreateTdbFile(Path("s.tdb"), "CrvLink SubscrBase 01", slot), kTdbOpened);
  SetTdbRecordSize(slot, 12);
  std::vector<uint8_t> buf(12);
  EXPECT_FALSE(WriteTdbRecord(slot, 0, Record(12, 1).data()));
  // The file has no records yet, so count + 1 is 1 and record 2 is already too far.
  EXPECT_FALSE(WriteTdbRecord(slot, 2, Record(12, 1).data()));
  ASSERT_TRUE(WriteTdbRecord(slot, 1, Record(12, 1).data()));
  ASSERT_TRUE(WriteTdbRecord(slot, 2, Record(12, 2).data()));
  EXPECT_EQ(GetTdbRecordCount(slot), 2);
  // With two records, number 3 would append; 4 would leave a gap and must not change the count.
  EXPECT_FALSE(WriteTdbRecord(slot, 4, Record(12, 4).data()));
  EXPECT_EQ(GetTdbRecordCount(slot), 2);
  EXPECT_FALSE(ReadTdbRecord(slot, 0, buf.data()));
  EXPECT_FALSE(ReadTdbRecord(slot, 3, buf.data()));
  ASSERT_TRUE(ReadTdbRecord(slot, 2, buf.data()));
  EXPECT_EQ(buf, Record(12, 2));
  // Writing a number that exists replaces the record in place; the final size check shows that
  // nothing was appended.
  ASSERT_TRUE(WriteTdbRecord(slot, 1, Record(12, 9).data()));
  ASSERT_TRUE(ReadTdbRecord(slot, 1, buf.data()));
  EXPECT_EQ(buf, Record(12, 9));
  CloseTdbFile(slot);
  // Byte 25 first exists when record 1 is written.
  EXPECT_EQ(ReadFileBytes(Path("s.tdb")).size(), 26u + 24u);
}

TEST_F(TdbTest, TenSlotsAtMost) {
  // Opening does not look at the head, so any content will do, and one file may fill all ten
  // slots.
  ASSERT_TRUE(WriteFileBytes(Path("x.tdb"), std::string(30, 'x')));
  std::vector<int8_t> slots;
  for (int i = 0; i < kTdbSlotCount; ++i) {
    int8_t s = 0;
    ASSERT_EQ(OpenTdbFile(Path("x.tdb"), s), kTdbOpened);
    EXPECT_EQ(s, i + 1);
    slots.push_back(s);
  }
  // 42 is no valid slot; finding it unchanged shows that a refused open or create leaves the
  // caller's variable alone.
  int8_t s = 42;
  EXPECT_EQ(OpenTdbFile(Path("x.tdb"), s), kTdbNoFreeSlot);
  EXPECT_EQ(CreateTdbFile(Path("y.tdb"), "head", s), kTdbNoFreeSlot);
  EXPECT_EQ(s, 42);
  // The slot is looked for before the file is created, so a full table leaves no empty file
  // behind.
  EXPECT_FALSE(testutil::FileExistsAt(Path("y.tdb")));
  // slots[3] holds slot number 4, which the next open must hand out again.
  CloseTdbFile(slots[3]);
  ASSERT_EQ(OpenTdbFile(Path("x.tdb"), s), kTdbOpened);
  EXPECT_EQ(s, 4);
  // The table is full once more, so the lack of a slot is reported before the missing file is
  // noticed.
  EXPECT_EQ(OpenTdbFile(Path("missing.tdb"), s), kTdbNoFreeSlot);
  CloseTdbFile(s);
  EXPECT_EQ(OpenTdbFile(Path("missing.tdb"), s), kTdbOpenError);
  EXPECT_EQ(TdbIoResult(), 2);
}

TEST_F(TdbTest, CacheHoldsRecordsAndIsRefusedOnLowMemory) {
  int8_t slot = 0;
  ASSERT_EQ(CreateTdbFile(Path("a.tdb"), "CrvLink AreaBase 09", slot), kTdbOpened);
  SetTdbRecordSize(slot, 648);
  // The remainder keeps the fill within a byte and makes neighbouring records differ; record 102
  // is filled with 102.
  for (uint32_t n = 1; n <= 1000; ++n)
    ASSERT_TRUE(WriteTdbRecord(slot, n, Record(648, static_cast<uint8_t>(n % 251)).data()));
  int64_t fileSize = 26 + 1000 * 648;

  // One byte below the limit is refused, and exactly the limit is accepted.
  platform::SetFreeMemoryOverride(fileSize + 249999);
  EXPECT_TRUE(CacheTdbFile(slot));
  EXPECT_FALSE(IsTdbFileCached(slot));
  platform::SetFreeMemoryOverride(fileSize + 250000);
  EXPECT_FALSE(CacheTdbFile(slot));
  EXPECT_TRUE(IsTdbFileCached(slot));
  // The 26 bytes of the head are not cached, so usage is the records alone.
  EXPECT_EQ(TdbCacheUsage(), 1000 * 648);
  EXPECT_FALSE(CacheTdbFile(slot));  // already cached

  std::vector<uint8_t> buf(648);
  ASSERT_TRUE(ReadTdbRecord(slot, 102, buf.data()));
  EXPECT_EQ(buf, Record(648, 102));
  // Writes reach memory and file; an appended record is read from the file.
  ASSERT_TRUE(WriteTdbRecord(slot, 102, Record(648, 7).data()));
  // Record 1001 lies behind the 1000 cached ones, so reading it back has to go to the file.
  ASSERT_TRUE(WriteTdbRecord(slot, 1001, Record(648, 8).data()));
  ASSERT_TRUE(ReadTdbRecord(slot, 102, buf.data()));
  EXPECT_EQ(buf, Record(648, 7));
  ASSERT_TRUE(ReadTdbRecord(slot, 1001, buf.data()));
  EXPECT_EQ(buf, Record(648, 8));
  CloseTdbFile(slot);
  EXPECT_EQ(TdbCacheUsage(), 0);
  // The reopened slot has no cache, so the changed record 102 can only come from the file.
  ASSERT_EQ(OpenTdbFile(Path("a.tdb"), slot), kTdbOpened);
  SetTdbRecordSize(slot, 648);
  ASSERT_TRUE(ReadTdbRecord(slot, 102, buf.data()));
  EXPECT_EQ(buf, Record(648, 7));
}

TEST_F(TdbTest, MaintenanceExtras) {
  int8_t slot = 0;
  ASSERT_EQ(CreateTdbFile(Path("AREABASE.$$$"), "CrvLink AreaBase 09", slot), kTdbOpened);
  SetTdbRecordSize(slot, 648);
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(WriteTdbRecord(slot, n, Record(648, 1).data()));
  ASSERT_TRUE(TruncateTdbFile(slot, 1));
  EXPECT_EQ(GetTdbRecordCount(slot), 1);
  ASSERT_TRUE(WriteFileBytes(Path("areabase.tdb"), "old"));
  // Renaming never replaces a file that is there.
  EXPECT_FALSE(RenameTdbFile(slot, Path("areabase.tdb")));
  EXPECT_EQ(ReadFileBytes(Path("areabase.tdb")), "old");
  // The refused rename closed the slot, so the file is opened again; its upper-case name is
  // lower-cased on the way.
  ASSERT_EQ(OpenTdbFile(Path("AREABASE.$$$"), slot), kTdbOpened);
  std::filesystem::remove(Path("areabase.tdb"));
  EXPECT_TRUE(RenameTdbFile(slot, Path("areabase.tdb")));
  // One record was left by the truncation, so the renamed file has 674 bytes.
  EXPECT_EQ(ReadFileBytes(Path("areabase.tdb")).size(), 26u + 648u);
  ASSERT_EQ(OpenTdbFile(Path("areabase.tdb"), slot), kTdbOpened);
  EXPECT_TRUE(EraseTdbFile(slot));
  EXPECT_FALSE(testutil::FileExistsAt(Path("areabase.tdb")));
  EXPECT_EQ(GetTdbSlotFileName(slot), "");
}

// A file cut inside a record shows its whole records only; the operator is told which file and
// how much is behind them, and the tail stays in the file.
TEST_F(TdbTest, AFileCutInsideARecordIsNamedInTheLogAndKeepsItsTail) {
  // SysCfg is shared by the whole test program, so it is copied here and put back at the end.
  const SystemConfig saved = SysCfg;
  SysCfg.LogFilePath = Path("crvlink.log");
  SysCfg.Debug = 0;
  Log_Init();
  struct Case {
    size_t tail;  // bytes behind the whole records
    int32_t records;
  };
  // The last case has no whole record at all: 647 bytes behind the head must still be reported,
  // with 0 records.
  const Case cases[] = {{0, 3}, {100, 3}, {1, 2}, {647, 0}};
  const std::string head = std::string(1, 19) + "CrvLink AreaBase 09" + std::string(5, '\x1A') + '\0';
  const std::string file = Path("areabase.tdb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::string bytes = head + std::string(static_cast<size_t>(c.records) * 648 + c.tail, 'r');
    ASSERT_TRUE(WriteFileBytes(file, bytes));
    // Removing the log for each case keeps a line from an earlier one from satisfying the search.
    std::filesystem::remove(SysCfg.LogFilePath);
    int8_t slot = 0;
    ASSERT_EQ(OpenTdbFile(file, slot), kTdbOpened);
    SetTdbRecordSize(slot, 648);
    EXPECT_EQ(GetTdbRecordCount(slot), c.records);
    CloseTdbFile(slot);
    CloseLogFile();
    const std::string log = testutil::FileExistsAt(SysCfg.LogFilePath) ? ReadFileBytes(SysCfg.LogFilePath) : "";
    const std::string line = "! Database " + file + " does not end on a whole record (" + std::to_string(c.tail) +
                             " bytes behind the last " + std::to_string(c.records) + " records are not read)\n";
    if (c.tail == 0)
      EXPECT_EQ(log.find("Database "), std::string::npos) << log;
    else
      EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(ReadFileBytes(file), bytes);
  }
  SysCfg = saved;
  Log_Init();
}

}  // namespace
}  // namespace crv
