/*
 * Tests the Squish file layer on real files in a scratch directory: what it writes is checked by
 * reading the raw bytes, by an outside Python script that prints JSON, and by opening the base
 * again. The layer keeps one current base and one retry setting for the whole process, so the
 * fixture sets both up before a test and clears them afterwards. Messages go in through lock,
 * write and unlock, and the header reaches the disk at unlock or close, which is why most tests
 * close the base before looking at its files.
 */
#include "ftn/squish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "foundation/bytes.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::ForeignLock;
using testutil::RunProgram;
using testutil::ScratchDir;

class SquishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Squish_Init();
    // One retry keeps the test against a held lock to about a second; the default of 15 would wait
    // about 15.
    SquishSetLockRetries(1);
  }
  void TearDown() override {
    // Runs even when an ASSERT has left the test body early, so no base stays current for the next
    // test. The scratch directory, a member, is destroyed only after this.
    SquishCloseBase();
    SquishSetLockRetries(15);
  }
  std::string Base() const { return dir_.path() + "area"; }

  SquishMsgRecord Msg(const std::string& to, const std::string& subject) {
    SquishMsgRecord m;
    m.Attr = 0x0100;
    m.From = "Sender Name";
    m.To = to;
    m.Subject = subject;
    m.Orig = {2, 200, 1, 0};
    m.Dest = {2, 200, 2, 3};
    // DOS time counts in two-second steps, so only an even second comes back unchanged from
    // SecsFromSquishStamp; midnight does.
    m.Written = SquishStampFromSecs(1767225600);  // 2026-01-01 00:00:00
    m.FtsDate = "01 Jan 26  00:00:00";
    return m;
  }

  // Stores one message in a lock of its own. The unlock also runs when the write failed, so a
  // later call in the same test does not find the lock still held.
  bool Add(const std::string& to, const std::string& subject, const std::string& text) {
    if (!SquishLock()) return false;
    // The literal is joined as a C string and so ends at its own \0; the one-character string then
    // supplies the single NUL that control information must end in.
    bool ok = SquishWriteMessage(Msg(to, subject), "\x01MSGID: 2:200/1 00000001\x01PID: test\0"
                                 + std::string(1, '\0'), text);
    SquishUnlock();
    return ok;
  }

  // The script's exit status goes to rc and its output is returned, so that a failing check can
  // print it.
  std::string ReadWithPython(int* rc) {
    std::string out;
    *rc = RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", Base()}, &out);
    return out;
  }

  ScratchDir dir_{"squish"};
};

TEST_F(SquishTest, CreatesHeaderOnlyBaseAndEmptyIndex) {
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", true));
  SquishCloseBase();
  std::string sqd = ReadFileBytes(Base() + ".sqd");
  ASSERT_EQ(sqd.size(), 256u);
  const auto* p = reinterpret_cast<const uint8_t*>(sqd.data());
  EXPECT_EQ(GetU16(p + 0), 256);
  EXPECT_EQ(GetU32(p + 4), 0u);
  EXPECT_EQ(GetU32(p + 20), 1u);    // next UMSGID
  // An empty base ends where its header ends, so the first frame will start at offset 256.
  EXPECT_EQ(GetU32(p + 120), 256u); // end of file
  EXPECT_EQ(GetU16(p + 130), 28);
  // The header stores the path without extension. The scratch path must fit the 80-byte field with
  // its NUL for this to compare equal.
  EXPECT_EQ(GetCStr(p + 24, 80), Base());
  EXPECT_EQ(ReadFileBytes(Base() + ".sqi").size(), 0u);
  // Without create a missing base is refused, and the attempt must not leave an empty data file
  // behind.
  EXPECT_FALSE(SquishOpenPath(dir_.path() + "missing", "MISSING", false));
  EXPECT_FALSE(testutil::FileExistsAt(dir_.path() + "missing.sqd"));
}

TEST_F(SquishTest, HashFoldsOnlyCapitalLetters) {
  EXPECT_EQ(SquishHash("JOE USER"), SquishHash("joe user"));
  EXPECT_NE(SquishHash("\xC4ke"), SquishHash("\xE4ke"));  // bytes above 'Z' are not folded
  EXPECT_EQ(SquishHash(""), 0u);
  EXPECT_EQ(SquishHash("a"), 0x61u);
  // Each further character shifts the sum left by four bits before it is added: 0x61 becomes
  // 0x610, plus 0x62 gives 0x672.
  EXPECT_EQ(SquishHash("ab"), (0x61u << 4) + 0x62u);
  // Long names fold the high nibble back and stay below 2^31.
  EXPECT_LT(SquishHash("a very long name that overflows the hash"), 0x80000000u);
}

TEST_F(SquishTest, MessagesWrittenAreReadByIndependentReader) {
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", true));
  // Turning this literal into a std::string drops the \0, so this text reaches the writer without
  // a NUL, while the next two carry one. Both readers must still give back the text alone.
  ASSERT_TRUE(Add("Joe User", "First", "Line one\rLine two\r\0"));
  ASSERT_TRUE(Add("All", "Second", std::string("Only line\r") + '\0'));
  ASSERT_TRUE(Add("Sysop", "Third", std::string("x\r") + '\0'));
  SquishCloseBase();
  int rc = 0;
  std::string json = ReadWithPython(&rc);
  ASSERT_EQ(rc, 0) << json;
  EXPECT_NE(json.find("\"num_msg\": 3"), std::string::npos) << json;
  // UMSGIDs 1, 2 and 3 are used up, so the next one in the header is 4.
  EXPECT_NE(json.find("\"uid\": 4"), std::string::npos);
  EXPECT_NE(json.find("\"to_name\": \"Joe User\""), std::string::npos);
  EXPECT_NE(json.find("\"subject\": \"Third\""), std::string::npos);
  EXPECT_NE(json.find("\"text\": \"Line one\\rLine two\\r\""), std::string::npos);
  EXPECT_NE(json.find("\"ctrl\": \"\\u0001MSGID: 2:200/1 00000001\\u0001PID: test\""), std::string::npos);
  EXPECT_NE(json.find("\"dest\": [2, 200, 2, 3]"), std::string::npos);
  EXPECT_NE(json.find("\"umsgid\": 3"), std::string::npos);

  // And our own reader sees the same.
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", false));
  ASSERT_TRUE(SquishMoveToFrame(0));
  SquishMsgRecord m;
  ASSERT_TRUE(SquishLoadMsgHeader(SquishCurrentFrame(), m));
  EXPECT_EQ(m.To, "Joe User");
  std::string ctrl, text;
  ASSERT_TRUE(SquishReadControl(ctrl));
  ASSERT_TRUE(SquishReadText(text));
  EXPECT_EQ(ctrl, "\x01MSGID: 2:200/1 00000001\x01PID: test");
  EXPECT_EQ(text, "Line one\rLine two\r");
  EXPECT_EQ(SecsFromSquishStamp(m.Written), 1767225600);
  SquishIndexRecord e;
  ASSERT_TRUE(SquishReadIdx(1, e));
  // The index holds the hash of the to name, and "Joe User" must hash like its lower-case form for
  // a lookup to find it.
  EXPECT_EQ(e.Hash, SquishHash("joe user"));
  // From the first of three messages two steps forward succeed and the third finds no frame.
  EXPECT_TRUE(SquishMoveToFrame(3));
  EXPECT_TRUE(SquishMoveToFrame(3));
  EXPECT_FALSE(SquishMoveToFrame(3));
}

TEST_F(SquishTest, DeletingTheOnlyMessageLeavesAFreeFrameAndEmptyIndex) {
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", true));
  ASSERT_TRUE(Add("Joe", "Only", std::string("text\r") + '\0'));
  ASSERT_TRUE(SquishLock());
  ASSERT_TRUE(SquishMoveToFrame(0));
  // Taken before the delete, which makes the following frame current, here 0 because none follows.
  uint32_t frame = SquishCurrentFrame();
  ASSERT_TRUE(SquishDeleteCurrent());
  SquishUnlock();
  EXPECT_EQ(SquishHeader().NumMsg, 0u);
  EXPECT_EQ(SquishHeader().HighMsg, 0u);
  // With a single free frame, both ends of the free chain point to it.
  EXPECT_EQ(SquishHeader().FreeFrame, frame);
  EXPECT_EQ(SquishHeader().LastFreeFrame, frame);
  EXPECT_EQ(SquishHeader().BeginFrame, 0u);
  SquishCloseBase();
  EXPECT_EQ(ReadFileBytes(Base() + ".sqi").size(), 0u);
  EXPECT_FALSE(testutil::FileExistsAt(Base() + ".s$i"));
  int rc = 0;
  std::string json = ReadWithPython(&rc);
  ASSERT_EQ(rc, 0) << json;
  EXPECT_NE(json.find("\"free\": [" + std::to_string(frame) + "]"), std::string::npos) << json;
}

TEST_F(SquishTest, DeletingAMiddleMessageReplacesTheIndexInOneRename) {
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", true));
  for (const char* s : {"one", "two", "three"}) ASSERT_TRUE(Add("Joe", s, std::string("t\r") + '\0'));
  struct stat before;
  ASSERT_EQ(::stat((Base() + ".sqi").c_str(), &before), 0);
  // A reader holding the old index still sees a whole one.
  int reader = ::open((Base() + ".sqi").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(SquishLock());
  // First, then next: the message "two" becomes current.
  ASSERT_TRUE(SquishMoveToFrame(0));
  ASSERT_TRUE(SquishMoveToFrame(3));
  ASSERT_TRUE(SquishDeleteCurrent());
  SquishMsgRecord m;
  ASSERT_TRUE(SquishLoadMsgHeader(SquishCurrentFrame(), m));
  EXPECT_EQ(m.Subject, "three");  // the walk goes on with the message that followed
  SquishUnlock();
  SquishCloseBase();
  struct stat after, held;
  ASSERT_EQ(::stat((Base() + ".sqi").c_str(), &after), 0);
  ASSERT_EQ(::fstat(reader, &held), 0);
  // The open reader keeps the old file alive, so its inode number cannot be given to the new
  // index; different numbers therefore prove a replacement, not a rewrite in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  // Three entries of 12 bytes in the old index, two in the new one.
  EXPECT_EQ(held.st_size, 36);
  EXPECT_EQ(after.st_size, 24);
  ::close(reader);
  int rc = 0;
  std::string json = ReadWithPython(&rc);
  ASSERT_EQ(rc, 0) << json;
  EXPECT_EQ(json.find("\"subject\": \"two\""), std::string::npos);
  EXPECT_NE(json.find("\"num_msg\": 2"), std::string::npos);
}

TEST_F(SquishTest, IndexCacheRefillsForwardIn500s) {
  ASSERT_TRUE(SquishCreateBase(Base()));
  // 1200 index entries written directly; the cache only looks at the index.
  std::string idx(1200 * 12, '\0');
  for (uint32_t i = 0; i < 1200; ++i) {
    PutU32(reinterpret_cast<uint8_t*>(idx.data()) + i * 12, 256 + i);
    // Entry n gets UMSGID n, so each read below can be checked against the number asked for. The
    // offsets point to no real frames.
    PutU32(reinterpret_cast<uint8_t*>(idx.data()) + i * 12 + 4, i + 1);
  }
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".sqi", idx));
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", false));
  EXPECT_EQ(SquishIndexCount(), 1200u);
  struct Step { uint32_t read, first, end; };
  // The end is one past the last entry. Reading 500 stays within 1 to 500, reading 501 loads 501
  // to 1000, and reading 1001 loads only the 200 entries that are left, hence 1201.
  for (Step s : {Step{1, 1, 501}, Step{500, 1, 501}, Step{501, 501, 1001}, Step{1000, 501, 1001},
                 Step{1001, 1001, 1201}, Step{1200, 1001, 1201}}) {
    SquishIndexRecord e;
    ASSERT_TRUE(SquishReadIdx(s.read, e));
    EXPECT_EQ(e.Umsgid, s.read);
    uint32_t first = 0, end = 0;
    SquishIndexCacheRange(first, end);
    EXPECT_EQ(first, s.first) << s.read;
    EXPECT_EQ(end, s.end) << s.read;
  }
}

TEST_F(SquishTest, LockHeldElsewhereIsNeverWrittenThrough) {
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", true));
  std::string before = ReadFileBytes(Base() + ".sqd");
  // Another program's lock on byte 0 (a separate open file description conflicts like a process).
  ForeignLock other(Base() + ".sqd", 0, 1);
  ASSERT_TRUE(other.locked());
  EXPECT_FALSE(SquishLock());
  EXPECT_FALSE(SquishLockHeld());
  // Without the lock the write must be refused, whatever state the base is in.
  EXPECT_FALSE(SquishWriteMessage(Msg("Joe", "x"), std::string(1, '\0'), "t\r"));
  SquishSetHighWater(7);
  SquishCloseBase();  // the pending change cannot be written without the lock
  EXPECT_EQ(ReadFileBytes(Base() + ".sqd"), before);
  other.Release();
}

TEST_F(SquishTest, LockReleasedWhileWaitingIsTaken) {
  SquishSetLockRetries(15);
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", true));
  ForeignLock other(Base() + ".sqd", 1, 1);
  ASSERT_TRUE(other.locked());
  std::thread release([&other] {
    ::sleep(2);
    other.Release();
  });
  // EXPECT and not ASSERT: returning here would destroy a thread that was not joined, which ends
  // the program. The lock is freed after two seconds, so the single retry of SetUp could give up
  // too early.
  EXPECT_TRUE(SquishLock());
  release.join();
  SquishUnlock();
}

TEST_F(SquishTest, HeaderIsReReadUnderTheLockAndWrittenOnlyWhenChanged) {
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", true));
  ASSERT_TRUE(Add("Joe", "ours", std::string("t\r") + '\0'));
  // Another writer moves the next UMSGID on while we hold the base open.
  int other = ::open((Base() + ".sqd").c_str(), O_RDWR);
  // Four bytes at offset 20 are the next UMSGID, which stood at 2 after the one message stored.
  uint8_t b[4];
  PutU32(b, 40);
  ASSERT_EQ(::pwrite(other, b, 4, 20), 4);
  // Reading and closing writes nothing: the other writer's header stays.
  SquishCloseBase();
  std::string sqd = ReadFileBytes(Base() + ".sqd");
  EXPECT_EQ(GetU32(reinterpret_cast<const uint8_t*>(sqd.data()) + 20), 40u);
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", false));
  // This message must take 40 from the file and leave 41, not go on from the 2 known earlier.
  ASSERT_TRUE(Add("Joe", "after", std::string("t\r") + '\0'));
  SquishCloseBase();
  ::close(other);
  int rc = 0;
  std::string json = ReadWithPython(&rc);
  ASSERT_EQ(rc, 0) << json;
  EXPECT_NE(json.find("\"umsgid\": 40"), std::string::npos) << json;
  EXPECT_NE(json.find("\"uid\": 41"), std::string::npos);
}

TEST_F(SquishTest, HighWaterMarkIsWrittenAtClose) {
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", true));
  ASSERT_TRUE(Add("Joe", "one", std::string("t\r") + '\0'));
  // Set without the lock, these changes stay pending until SquishCloseBase takes it and writes
  // them.
  SquishSetHighWater(1);
  SquishSetLimits(100, 30);
  SquishCloseBase();
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", false));
  EXPECT_EQ(SquishHeader().HighWater, 1u);
  EXPECT_EQ(SquishHeader().MaxMsg, 100);
  EXPECT_EQ(SquishHeader().KeepDays, 30);
  EXPECT_TRUE(SquishIdxSearchByMsgId(1));
  uint32_t uid = 0;
  // No frame is chosen by a move here, so the lookup relies on the calls before it to have made
  // the message's frame current.
  EXPECT_EQ(SquishIdxSearchByFrameNr(SquishCurrentFrame(), uid), 1u);
  EXPECT_EQ(uid, 1u);
}

TEST_F(SquishTest, CorruptBasesAreReportedAndLeftAlone) {
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", true));
  ASSERT_TRUE(Add("Joe", "one", std::string("t\r") + '\0'));
  uint32_t last = SquishHeader().LastFrame;
  SquishCloseBase();
  std::string good = ReadFileBytes(Base() + ".sqd");

  // A broken frame id at the last frame: nothing is appended behind it.
  std::string bad = good;
  // The id fills the first four bytes of a frame, so one changed byte is enough to break it.
  bad[last] = 'X';
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".sqd", bad));
  // Opening still succeeds, as header and index are intact; the damage counts when a new frame is
  // to be linked behind the last one.
  ASSERT_TRUE(SquishOpenPath(Base(), "AREA", false));
  EXPECT_FALSE(Add("Joe", "two", std::string("t\r") + '\0'));
  SquishCloseBase();
  EXPECT_EQ(ReadFileBytes(Base() + ".sqd"), bad);

  // A header whose end of file lies beyond the file: not opened.
  bad = good;
  PutU32(reinterpret_cast<uint8_t*>(bad.data()) + 120, 999999);
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".sqd", bad));
  // Create is set, yet a damaged base must be neither opened nor replaced by an empty one.
  EXPECT_FALSE(SquishOpenPath(Base(), "AREA", true));
  EXPECT_EQ(ReadFileBytes(Base() + ".sqd"), bad);

  // An index left without its data file is not taken over by a new base.
  ::unlink((Base() + ".sqd").c_str());
  std::string idx = ReadFileBytes(Base() + ".sqi");
  EXPECT_FALSE(SquishOpenPath(Base(), "AREA", true));
  EXPECT_FALSE(testutil::FileExistsAt(Base() + ".sqd"));
  EXPECT_EQ(ReadFileBytes(Base() + ".sqi"), idx);

  // An index whose size is no multiple of 12: not opened.
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".sqd", good));
  // 13 bytes are one whole entry and one byte over.
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".sqi", std::string(13, '\1')));
  EXPECT_FALSE(SquishOpenPath(Base(), "AREA", false));
}

}  // namespace
}  // namespace crv
