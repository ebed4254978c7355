/*
 * Checks the JAM file layer against real files in a scratch directory. A test typically opens a
 * base there, stores messages through the fixture's helper and looks at the result through the
 * layer's own calls, the raw bytes of the files, or both. Damage and other writers are imitated by
 * closing the base and rewriting a file, by patching it through a second descriptor, or by a lock
 * held elsewhere. The current base and the number of lock retries belong to the whole process, so
 * the fixture closes the one and restores the other after a test.
 */
#include "ftn/jam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "foundation/bytes.h"
#include "foundation/shortstring.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::ForeignLock;
using testutil::ScratchDir;

class JamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Jam_Init();
    // A single retry keeps the tests that expect a refused lock short; the test that waits for a
    // lock raises the number itself.
    JamSetLockRetries(1);
  }
  void TearDown() override {
    // Closed while the scratch directory still exists: dir_ is a member and is destroyed only
    // after TearDown.
    JamCloseBase();
    JamSetLockRetries(50);
  }
  std::string Base() const { return dir_.path() + "area"; }

  // Stores one local echomail message under a lock of its own. Other tests count on these four
  // subfields in this order, so that index 3 is the subject. False when the lock is refused,
  // before the subfield list is touched.
  bool Store(const std::string& to, const std::string& subject, const std::string& text) {
    if (!JamLock()) return false;
    // The list outlives a store, so without this the subfields of the previous message would be
    // written again with this one.
    JamClearSubfields();
    JamAddSubfield(JamOAddress, "2:200/1");
    JamAddSubfield(JamSenderName, "Sender");
    JamAddSubfield(JamReceiverName, to);
    JamAddSubfield(JamSubject, subject);
    JamMsgHeaderRecord h;
    h.Attr = kJamLocal | kJamTypeEcho;
    bool ok = JamStoreMessage(h, text, to);
    JamUnlock();
    return ok;
  }

  ScratchDir dir_{"jam"};
};

TEST_F(JamTest, OpeningAMissingBaseCreatesFourFilesNumberedFromOne) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
    EXPECT_TRUE(testutil::FileExistsAt(Base() + ext)) << ext;
  std::string jhr = ReadFileBytes(Base() + ".jhr");
  // 1024 bytes are the base header alone, with no message header behind it.
  ASSERT_EQ(jhr.size(), 1024u);
  JamBaseHeaderRecord h = GetJamBaseHeader(reinterpret_cast<const uint8_t*>(jhr.data()));
  EXPECT_TRUE(h.SignatureOk);
  EXPECT_EQ(h.BaseMsgNum, 1u);
  EXPECT_EQ(h.ActiveMsgs, 0u);
  EXPECT_EQ(h.PasswordCrc, 0xFFFFFFFFu);
  ASSERT_TRUE(Store("Joe", "first", "text\r"));
  ASSERT_TRUE(JamFirstIndexEntry());
  ASSERT_TRUE(JamReadMsgHeader());
  // The number is the base message number plus the index entries before the store, 1 + 0 = 1. The
  // highest number then is 1 + 1 entry - 1 = 1.
  EXPECT_EQ(JamCurrentHeader().MsgNum, 1u);
  EXPECT_EQ(JamHighestMsgNumber(), 1u);
}

TEST_F(JamTest, ReopeningTheSameBaseKeepsItAndAnotherChangesTheGeneration) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  uint8_t gen = JamGeneration();
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  // JamScan and JamRescan compare generations to learn whether a delivery left them another base,
  // so opening the current base again must not look like a change.
  EXPECT_EQ(JamGeneration(), gen);
  ASSERT_TRUE(JamOpenBase(false, "OTHER", dir_.path() + "other"));
  EXPECT_NE(JamGeneration(), gen);
  EXPECT_EQ(JamBasePath(), dir_.path() + "other");
}

TEST_F(JamTest, RecipientCrcIgnoresCaseAndTrailingBlanks) {
  // A name of blanks is empty once trimmed, and so yields the CRC start value just as an empty
  // name does.
  struct Case { const char* name; uint32_t crc; } cases[] = {
      {"", 0xFFFFFFFF}, {"    ", 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(JamRecipientCrc(c.name), c.crc) << c.name;
  EXPECT_EQ(JamRecipientCrc("Joe User  "), JamRecipientCrc("joe user"));
  EXPECT_EQ(JamRecipientCrc("joe user"), UpdateCrc32(0xFFFFFFFF, std::string("joe user")));
  // Only trailing blanks are dropped; a second blank inside the name changes the CRC.
  EXPECT_NE(JamRecipientCrc("joe user"), JamRecipientCrc("joe  user"));
}

TEST_F(JamTest, AttributeTranslations) {
  // The echo flag alone picks the type bit. Keywords are taken in either case, and bits from the
  // attribute word and from the keywords end up in one JAM attribute.
  struct Case { uint16_t ftn; const char* flags; bool echo; uint32_t jam; } cases[] = {
      {0x0001, "", false, kJamPrivate | kJamTypeNet},
      {0x0100 | 0x0008, "", true, kJamLocal | kJamSent | kJamTypeEcho},
      {0x0010 | 0x0800 | 0x1000, "", false, kJamFileAttach | kJamFileRequest | kJamReceiptReq | kJamTypeNet},
      {0, "HLD CRA LOK", false, kJamHold | kJamCrash | kJamLocked | kJamTypeNet},
      {0, "k/s imm kfs cfm", true, kJamKillSent | kJamImmediate | kJamKillFile | kJamConfirmReq | kJamTypeEcho},
  };
  for (const Case& c : cases) EXPECT_EQ(JamAttrFromFtn(c.ftn, c.flags, c.echo), c.jam) << c.flags;
  // Sent does not survive the way back: of the four bits only local (0x0100), private (0x0001) and
  // crash (0x0002) come out. The keywords below leave it out too.
  EXPECT_EQ(FtnAttrFromJam(kJamLocal | kJamPrivate | kJamCrash | kJamSent), 0x0100 | 0x0001 | 0x0002);
  EXPECT_EQ(FlagsFromJam(kJamPrivate | kJamKillFile | kJamSent), "PVT KFS");
}

TEST_F(JamTest, StoredMessagesReadBackWithLongSubfields) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  std::string longSeenBy(400, '1');
  ASSERT_TRUE(JamLock());
  JamClearSubfields();
  JamAddSubfield(JamSenderName, "Sender\r");
  JamAddSubfield(JamSeenBy2D, longSeenBy);
  JamMsgHeaderRecord h;
  h.MsgIdCrc = JamTextCrc("2:200/1 12345678");
  ASSERT_TRUE(JamStoreMessage(h, "Hello\rWorld\r", "All"));
  JamUnlock();
  ASSERT_TRUE(Store("Joe", "second", ""));
  // Closing and opening again makes the checks below read what reached the files.
  JamCloseBase();

  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, 2u);
  ASSERT_TRUE(JamFirstIndexEntry());
  ASSERT_TRUE(JamReadMsgHeader());
  std::vector<JamSubfield> sf;
  ASSERT_TRUE(JamReadSubfields(sf));
  ASSERT_EQ(sf.size(), 2u);
  EXPECT_EQ(sf[0].Data, "Sender");  // a trailing CR is not stored
  EXPECT_EQ(sf[1].Data, longSeenBy);
  std::string text;
  ASSERT_TRUE(JamReadText(text));
  EXPECT_EQ(text, "Hello\rWorld\r");
  EXPECT_EQ(JamCurrentHeader().MsgIdCrc, JamTextCrc("2:200/1 12345678"));
  ASSERT_TRUE(JamNextIndexEntry());
  ASSERT_TRUE(JamReadMsgHeader());
  EXPECT_EQ(JamCurrentHeader().MsgNum, 2u);
  EXPECT_EQ(JamCurrentHeader().TxtLen, 0u);
  // An empty text gets offset 0, although .jdt already holds the 12 bytes of the first message.
  EXPECT_EQ(JamCurrentHeader().TxtOffset, 0u);
  EXPECT_FALSE(JamNextIndexEntry());
}

TEST_F(JamTest, SubfieldPaddingIsSkippedAndOverlongLengthsRefused) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  ASSERT_TRUE(Store("Joe", "subj", "t\r"));
  ASSERT_TRUE(JamFirstIndexEntry());
  uint32_t at = JamCurrentHeaderOffset();
  JamCloseBase();
  std::string jhr = ReadFileBytes(Base() + ".jhr");
  auto* p = reinterpret_cast<uint8_t*>(jhr.data()) + at;
  // The subfield length is at offset 8 of a message header.
  uint32_t len = GetU32(p + 8);

  // Five bytes of padding behind the last subfield.
  std::string padded = jhr + std::string(5, '\0');
  // This message is the last thing in .jhr, so bytes appended to the file extend its subfield
  // area. Five bytes are fewer than the 8 of a subfield head and cannot be read as another
  // subfield.
  PutU32(reinterpret_cast<uint8_t*>(padded.data()) + at + 8, len + 5);
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".jhr", padded));
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  ASSERT_TRUE(JamFirstIndexEntry());
  ASSERT_TRUE(JamReadMsgHeader());
  std::vector<JamSubfield> sf;
  ASSERT_TRUE(JamReadSubfields(sf));
  EXPECT_EQ(sf.size(), 4u);
  EXPECT_EQ(sf[3].Data, "subj");
  JamCloseBase();

  // A first subfield claiming 300 bytes in a header of fewer: damaged.
  std::string damaged = jhr;
  // Behind the 76 header bytes comes the first subfield head, with its data length at offset 4.
  // All four subfields together take 4 * 8 + 7 + 6 + 3 + 4 = 52 bytes, so 300 runs past them.
  PutU32(reinterpret_cast<uint8_t*>(damaged.data()) + at + 76 + 4, 300);
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".jhr", damaged));
  // Opening still succeeds, as the base header is intact; the damage shows only when the subfields
  // are read.
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  ASSERT_TRUE(JamFirstIndexEntry());
  ASSERT_TRUE(JamReadMsgHeader());
  EXPECT_FALSE(JamReadSubfields(sf));
}

TEST_F(JamTest, DeletedMessageLowersActiveCountAndIsSkipped) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  ASSERT_TRUE(Store("Joe", "one", "1\r"));
  ASSERT_TRUE(Store("Joe", "two", "2\r"));
  ASSERT_TRUE(JamFirstIndexEntry());
  uint32_t first = JamCurrentHeaderOffset();
  ASSERT_TRUE(JamLock());
  ASSERT_TRUE(JamSetAttribute(first, kJamDeleted));
  ASSERT_TRUE(JamSetAttribute(first, kJamDeleted));  // already deleted: counted once
  JamUnlock();
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, 1u);
  EXPECT_FALSE(JamSetAttribute(first, kJamSent));  // no lock, no write
  JamCloseBase();
  std::string jhr = ReadFileBytes(Base() + ".jhr");
  // Offset 12 of the base header is the active count; offset 52 of a message header, used below,
  // is its attribute.
  EXPECT_EQ(GetU32(reinterpret_cast<const uint8_t*>(jhr.data()) + 12), 1u);
  EXPECT_EQ(GetU32(reinterpret_cast<const uint8_t*>(jhr.data()) + first + 52) & kJamSent, 0u);
}

TEST_F(JamTest, LockHeldByAnotherProgramStopsEveryWrite) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  std::string before = ReadFileBytes(Base() + ".jhr");
  ForeignLock other(Base() + ".jhr", 0, 1);  // the byte other message-base software locks
  ASSERT_TRUE(other.locked());
  EXPECT_FALSE(Store("Joe", "never", "t\r"));
  JamMsgHeaderRecord h;
  // This and the two calls below go in without JamLock, so the refusal must come from the
  // functions themselves.
  EXPECT_FALSE(JamStoreMessage(h, "t\r", "Joe"));
  EXPECT_FALSE(JamAppendIndex("Joe", 1024));
  EXPECT_NE(JamWriteBaseHeader(), 0);
  EXPECT_EQ(ReadFileBytes(Base() + ".jhr"), before);
  EXPECT_EQ(ReadFileBytes(Base() + ".jdx").size(), 0u);
  EXPECT_EQ(ReadFileBytes(Base() + ".jdt").size(), 0u);
  other.Release();
}

TEST_F(JamTest, LockReleasedAfterThreeSecondsIsTakenOnARetry) {
  // The fixture's single retry would give up before the three seconds are over.
  JamSetLockRetries(50);
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  // Byte 1 here and byte 0 in the test above: the lock covers both, so a foreign lock on either
  // one holds it off.
  ForeignLock other(Base() + ".jhr", 1, 1);
  ASSERT_TRUE(other.locked());
  std::thread release([&other] {
    ::sleep(3);
    other.Release();
  });
  // EXPECT rather than ASSERT: an early return would destroy a thread that is not joined, which
  // ends the program.
  EXPECT_TRUE(JamLock());
  release.join();
  JamUnlock();
}

TEST_F(JamTest, LockReReadsTheBaseHeaderOfOtherWriters) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  ASSERT_TRUE(Store("Joe", "one", "1\r"));
  // Another writer counted a message of its own meanwhile.
  int other = ::open((Base() + ".jhr").c_str(), O_RDWR);
  uint8_t b[4];
  // Puts 7 on disk while the copy in memory still says 1. The next store must give 7 + 1 = 8;
  // counting on from memory would give 2.
  PutU32(b, 7);
  ASSERT_EQ(::pwrite(other, b, 4, 12), 4);
  ::close(other);
  ASSERT_TRUE(Store("Joe", "two", "2\r"));
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, 8u);
}

// A store stopped after the count went up and before its index entry (a kill): the next writer's
// lock finds the header behind the last indexed one and counts the base again, so the base
// header agrees with the index from then on.
TEST_F(JamTest, AStoreStoppedBeforeItsIndexEntryIsCountedAgainByTheNextLock) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  ASSERT_TRUE(Store("Joe", "one", "1\r"));
  ASSERT_TRUE(Store("Joe", "two", "2\r"));
  JamCloseBase();
  const std::string jdx = ReadFileBytes(Base() + ".jdx");
  ASSERT_EQ(jdx.size(), 16u);
  // Keeps the first 8-byte entry only, so .jhr has two messages and a count of 2 while the index
  // knows one.
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".jdx", jdx.substr(0, 8)));
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  // Opening alone does not count again; the stale 2 stays until a lock is taken.
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, 2u);
  ASSERT_TRUE(Store("Joe", "three", "3\r"));
  EXPECT_EQ(JamIndexEntries(), 2u);
  // The lock corrects 2 to 1 and the store adds one. Without the recount this would be 3.
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, 2u);
  JamCloseBase();
  const std::string jhr = ReadFileBytes(Base() + ".jhr");
  EXPECT_EQ(GetU32(reinterpret_cast<const uint8_t*>(jhr.data()) + 12), 2u);
}

TEST_F(JamTest, DamagedBasesAreNotOpened) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  ASSERT_TRUE(Store("Joe", "one", "1\r"));
  JamCloseBase();
  std::string jhr = ReadFileBytes(Base() + ".jhr");
  std::string jdx = ReadFileBytes(Base() + ".jdx");

  std::string bad = jhr;
  bad[0] = 'X';
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".jhr", bad));
  EXPECT_FALSE(JamOpenBase(false, "AREA", Base()));
  EXPECT_EQ(ReadFileBytes(Base() + ".jhr"), bad);

  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".jhr", jhr));
  // 8 + 3 = 11 bytes is not a whole number of index entries.
  ASSERT_TRUE(testutil::WriteFileBytes(Base() + ".jdx", jdx + "abc"));
  EXPECT_FALSE(JamOpenBase(false, "AREA", Base()));

  // Texts and index entries without a header file are not truncated by a create.
  ::unlink((Base() + ".jhr").c_str());
  EXPECT_FALSE(JamOpenBase(false, "AREA", Base()));
  EXPECT_EQ(ReadFileBytes(Base() + ".jdx"), jdx + "abc");
}

}  // namespace
}  // namespace crv

#include <signal.h>
#include <sys/resource.h>

namespace crv {
namespace {

TEST_F(JamTest, AHeaderThatCannotBeWrittenLeavesNoIndexEntry) {
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  ASSERT_TRUE(Store("Joe", "one", "1\r"));
  std::string jdx = ReadFileBytes(Base() + ".jdx");
  off_t jhrSize = static_cast<off_t>(ReadFileBytes(Base() + ".jhr").size());
  // No file may grow past the header file's size now: the header append fails, the small text
  // and index files could still grow.
  bool stored = true;
  {
    // The inner block lifts the limit again before the checks and before the base is closed and
    // reopened.
    testutil::FileSizeLimit limit(static_cast<unsigned long>(jhrSize));
    ASSERT_TRUE(limit.ok());
    stored = Store("Joe", "two", "2\r");
  }
  EXPECT_FALSE(stored);
  EXPECT_EQ(ReadFileBytes(Base() + ".jdx"), jdx);
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, 1u);
  JamCloseBase();
  // The count must be 1 on disk as well as in memory, so the base is read afresh.
  ASSERT_TRUE(JamOpenBase(false, "AREA", Base()));
  EXPECT_EQ(JamIndexEntries(), 1u);
  EXPECT_EQ(JamBaseHeader().ActiveMsgs, 1u);
}

}  // namespace
}  // namespace crv
