// The maintenance of JAM, Squish and *.MSG bases, checked with the independent readers of tests/
// and with jamnntpd.
#include "maintenance/basemaint.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "foundation/bytes.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/databases.h"
#include "ftn/jam.h"
#include "ftn/replylink.h"
#include "ftn/squish.h"
#include "maintenance/areamaint.h"
#include "tests/installation.h"
#include "tests/jamcheck.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::FileNamesIn;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::WriteFileBytes;

// Kept 64-bit so that a day count multiplied by it is computed in 64 bits before the result is
// narrowed to a 32-bit date or a time_t.
constexpr int64_t kDay = 86400;

// The string is sized first and filled by PutU32, so zero bytes inside the value are kept. Joining
// several results gives the raw content of a last-read or index file.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  PutU32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

using testutil::JamListing;

JamListing ReadJam(const std::string& base) { return testutil::ReadJamListing(base); }

// Holds what the base tests share: an installation directory of their own and builders for JAM
// bases. The base modules work on process-wide state (open base, pending subfields, lock retries,
// armed write fault), so SetUp and TearDown must bring that state to a known point around each
// test.
class BaseMaintTest : public ::testing::Test {
 protected:
  // Lock retries go to 0 so that a base held by a foreign lock is refused at once instead of after
  // a series of waits. The modules are initialised before their retry counts are set.
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    Jam_Init();
    Squish_Init();
    JamSetLockRetries(0);
    SquishSetLockRetries(0);
    TextWindow* w = nullptr;
    OpenLinkWindow(w);
  }
  // Runs even after a failed ASSERT has left a test early, so an armed write fault or an open base
  // cannot leak into the next test.
  void TearDown() override {
    SetBaseMaintWriteFault(-1);
    JamCloseBase();
    SquishCloseBase();
    JamSetLockRetries(50);
    SquishSetLockRetries(15);
  }
  // Names are appended to this directly, so it has to end in a slash.
  std::string Dir() const { return inst_.dir(); }
  // The log is closed before it is read. The text accumulates over a test: a second call returns
  // the earlier lines too, so a check for a missing line must start searching behind the earlier
  // text.
  std::string Log() {
    CloseLogFile();
    return inst_.LogText();
  }

  // The base path carries no extension; the callers add .jhr, .sqd and so on. Leaving keepDays and
  // maxMsg at 0 means no age limit and no count limit.
  AreaRecord Area(const std::string& name, uint8_t type, int16_t keepDays = 0, int16_t maxMsg = 0) {
    AreaRecord a = testutil::EchoArea(name, Dir() + name);
    a.MsgBaseType = type;
    a.Keep_Days = keepDays;
    a.Max_Msg = maxMsg;
    return a;
  }

  // A JAM base of N messages; Processed gives each one's processed date (index from 0).
  void MakeJam(const AreaRecord& a, int n, const std::function<uint32_t(int)>& processed) {
    // An ASSERT in this helper returns from the helper alone. The failure is recorded, but the
    // calling test goes on to its next statement.
    ASSERT_TRUE(JamOpenBase(false, a.AreaName_F, a.MsgBasePath));
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(JamLock());
      // Subfields gather in module state, not in the header record, so without this call a message
      // would also carry those of the message before it.
      JamClearSubfields();
      JamAddSubfield(JamOAddress, "2:200/1");
      JamAddSubfield(JamSenderName, "Sender " + std::to_string(i));
      const std::string to = i % 3 == 0 ? "All" : "Reader " + std::to_string(i);
      JamAddSubfield(JamReceiverName, to);
      // The MSGID holds the index, not the message number. It is what identifies a message after a
      // purge or a renumbering: index 0 has number 1 and MSGID 2:200/1 10000.
      JamAddSubfield(JamMsgId, "2:200/1 " + std::to_string(10000 + i));
      JamAddSubfield(JamSubject, "Subject " + std::to_string(i));
      JamMsgHeaderRecord h;
      h.Attr = kJamLocal | kJamTypeEcho;
      h.DateWritten = 1767225600 + static_cast<uint32_t>(i);
      // The expected results of the purge tests are worked out from this date; DateWritten above
      // merely rises by one second per message.
      h.DateProcessed = processed(i);
      ASSERT_TRUE(JamStoreMessage(h, "Text of message " + std::to_string(i) + "\r", to));
      JamUnlock();
    }
    JamCloseBase();
  }
  // Marks the messages of the given numbers deleted.
  void DeleteJam(const AreaRecord& a, const std::set<uint32_t>& nums) {
    ASSERT_TRUE(JamOpenBase(false, a.AreaName_F, a.MsgBasePath));
    // The offsets are collected first and the attributes set afterwards under the lock, so the
    // walk over the index has ended before the first header is changed.
    std::vector<uint32_t> offsets;
    for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry())
      if (nums.count(JamCurrentMsgNumber())) offsets.push_back(JamCurrentHeaderOffset());
    ASSERT_TRUE(JamLock());
    for (uint32_t off : offsets) ASSERT_TRUE(JamSetAttribute(off, kJamDeleted));
    JamUnlock();
    JamCloseBase();
  }
  // The .jlr file is left out, because the sizes in the purge's log line and its byte counter
  // cover just these three files.
  int64_t JamSize(const std::string& base) {
    int64_t n = 0;
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) n += static_cast<int64_t>(ReadFileBytes(base + ext).size());
    return n;
  }

  testutil::Installation inst_{"basemaint"};
};

// Returns message number to MSGID as the running news server presents the base, and puts the reply
// to the group selection into *group, which starts with 211 on success.
std::map<uint32_t, std::string> Served(const std::string& dir, const std::string& base, std::string* group) {
  return testutil::JamServed(dir, base, group);
}

// Three filters act together here: the deleted flag, the age of 30 days and the limit of 12. Of
// indexes 0..29, three are deleted, leaving 27. Index 5 has date 0 and sorts as the oldest, so the
// 12 latest are indexes 0, 2, 4, 6 and 8..15, that is numbers 1, 3, 5, 7 and 9..16.
TEST_F(BaseMaintTest, JamPurgeKeepsTheLatestLiveMessagesUnderTheirNumbers) {
  AreaRecord a = Area("PURGE.ECHO", BaseJam, 30, 12);
  const uint32_t now = static_cast<uint32_t>(NowSecs());
  // Message i is i days old when i is below 30 and 60 + i days old after; message 5 has no date.
  auto processed = [&](int i) -> uint32_t {
    if (i == 5) return 0;
    // Index 29 is 29 days old and index 30 already 90. The gap around the limit of 30 days means
    // that the seconds passing before the purge reads the clock cannot move a message across it.
    return now - static_cast<uint32_t>((i < 30 ? i : 60 + i) * kDay);
  };
  MakeJam(a, 40, processed);
  // These are message numbers, one above the index. Number 33 is index 32, which is 92 days old,
  // so it is both deleted and over age.
  const std::set<uint32_t> deleted = {2, 4, 8, 33};
  DeleteJam(a, deleted);
  const JamListing before = ReadJam(a.MsgBasePath);
  ASSERT_EQ(before.rc, 0) << before.raw;
  const int64_t oldSize = JamSize(a.MsgBasePath);

  // Within the age: numbers 1..30 (index 0..29) without the deleted; the 12 latest of them.
  std::vector<std::pair<uint32_t, uint32_t>> young;  // date, number
  for (int i = 0; i < 30; ++i)
    if (!deleted.count(static_cast<uint32_t>(i + 1))) young.emplace_back(processed(i), i + 1);
  std::stable_sort(young.begin(), young.end(), [](auto& x, auto& y) { return x.first < y.first; });
  std::set<uint32_t> expected;
  // With 27 candidates the loop starts at 15. The subtraction is unsigned, so there must be at
  // least 12 candidates or it would wrap.
  for (size_t i = young.size() - 12; i < young.size(); ++i) expected.insert(young[i].second);

  ASSERT_TRUE(JAMPurge(a, nullptr));
  const JamListing after = ReadJam(a.MsgBasePath);
  ASSERT_EQ(after.rc, 0) << after.raw;
  const std::vector<uint32_t> live = after.Live();
  EXPECT_EQ(std::set<uint32_t>(live.begin(), live.end()), expected);
  // Live() leaves out deleted messages, so this count is what shows that their headers are really
  // gone from the file and not just flagged.
  EXPECT_EQ(after.msgs.size(), expected.size());
  EXPECT_EQ(after.baseNum, *expected.begin());
  EXPECT_EQ(after.active, expected.size());
  const auto oldIds = before.IdsByNumber();
  // A purge must not renumber: a surviving number still has to lead to the MSGID it had before.
  // at() throws if a number turns up that did not exist earlier.
  for (auto& [num, id] : after.IdsByNumber()) EXPECT_EQ(id, oldIds.at(num)) << num;
  const int64_t newSize = JamSize(a.MsgBasePath);
  // Both sizes are right-aligned in eight columns, so a size of 5120 is preceded by four extra
  // spaces. The padding expression needs sizes of at most eight digits.
  EXPECT_NE(Log().find("JAM    Old: " + std::string(8 - std::to_string(oldSize).size(), ' ') +
                       std::to_string(oldSize) + "b New: " + std::string(8 - std::to_string(newSize).size(), ' ') +
                       std::to_string(newSize) + "b Saves: "),
            std::string::npos)
      << Log();
  EXPECT_EQ(LinkCount().purgedBytes, oldSize - newSize);
  // The temporary files of a swap have a '$' in their extension, so a name containing one would be
  // a leftover.
  for (const std::string& f : FileNamesIn(Dir())) EXPECT_EQ(f.find('$'), std::string::npos) << f;

  // A missing server program fails the test here; it is not skipped quietly.
  ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program()));
  std::string group;
  const auto served = Served(Dir(), a.MsgBasePath, &group);
  EXPECT_EQ(group.substr(0, 4), "211 ") << group;
  std::map<uint32_t, std::string> want;
  for (uint32_t n : expected) want[n] = oldIds.at(n);
  EXPECT_EQ(served, want) << group;
}

// The dates are 1000..1005 seconds, so any age limit would remove all six messages, and a count
// limit of 0 taken literally would do the same. Just numbers 1 and 4 go, and the base number moves
// up to 2 because number 1 no longer exists.
TEST_F(BaseMaintTest, JamPurgeWithoutLimitsDropsOnlyTheDeleted) {
  AreaRecord a = Area("PLAIN.ECHO", BaseJam);
  MakeJam(a, 6, [](int i) { return static_cast<uint32_t>(1000 + i); });  // all very old
  DeleteJam(a, {1, 4});
  ASSERT_TRUE(JAMPurge(a, nullptr));
  const JamListing after = ReadJam(a.MsgBasePath);
  ASSERT_EQ(after.rc, 0) << after.raw;
  EXPECT_EQ(after.Live(), (std::vector<uint32_t>{2, 3, 5, 6}));
  EXPECT_EQ(after.baseNum, 2u);
}

// New numbers follow the position in the header file, not the stored numbers. The survivors 1, 4,
// 2, 5, 6 become 1, 2, 3, 4, 5. A last-read value has to be mapped through that table a single
// time: 4 becomes 2, and that 2 must not then be taken for the old 2 and turned into 3.
TEST_F(BaseMaintTest, JamRenumberFollowsFileOrderAndCarriesLastReadOnce) {
  AreaRecord a = Area("RENUM.ECHO", BaseJam);
  MakeJam(a, 6, [](int) { return 0u; });
  DeleteJam(a, {3});
  // Headers 2 and 4 exchange their numbers: the file holds 1, 4, 3 (deleted), 2, 5, 6.
  std::string jhr = ReadFileBytes(a.MsgBasePath + ".jhr");
  std::vector<size_t> offsets;
  // The search starts at 1024 because the fixed file header before it begins with the same
  // signature. The length 4 is passed explicitly, since a plain literal would end before the zero
  // byte. The count check below catches stray matches.
  for (size_t p = jhr.find(std::string("JAM\0", 4), 1024); p != std::string::npos;
       p = jhr.find(std::string("JAM\0", 4), p + 4))
    offsets.push_back(p);
  ASSERT_EQ(offsets.size(), 6u);
  // The message number lies 48 bytes into a JAM message header. Only the headers are patched; the
  // index file keeps its contents.
  PutU32(reinterpret_cast<uint8_t*>(jhr.data()) + offsets[1] + 48, 4);
  PutU32(reinterpret_cast<uint8_t*>(jhr.data()) + offsets[3] + 48, 2);
  ASSERT_TRUE(WriteFileBytes(a.MsgBasePath + ".jhr", jhr));
  // Users: last read 4 (now second in the file), 2 (fourth), 6, and 9 past the end; a free record.
  std::string jlr;
  // A .jlr record is four 32-bit fields, 16 bytes in all. The last two, last read and high read,
  // are the ones the renumbering maps.
  for (auto [last, high] : {std::pair{4u, 2u}, {2u, 6u}, {6u, 9u}})
    jlr += U32(0x1234) + U32(last) + U32(last) + U32(high);
  jlr.replace(4, 4, U32(1));
  // All ones in the first two fields mark the record as free. Its 77 names no message, yet it must
  // be left alone and not reset to 1 as the bad 9 is.
  jlr += U32(0xFFFFFFFF) + U32(0xFFFFFFFF) + U32(77) + U32(77);
  ASSERT_TRUE(WriteFileBytes(a.MsgBasePath + ".jlr", jlr));
  ASSERT_TRUE(RenumJAM(a, nullptr));
  const JamListing after = ReadJam(a.MsgBasePath);
  ASSERT_EQ(after.rc, 0) << after.raw;
  EXPECT_EQ(after.Live(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(after.baseNum, 1u);
  // In file order the MSGIDs stay.
  const std::vector<std::string> idsBefore = {"2:200/1 10000", "2:200/1 10001", "2:200/1 10003", "2:200/1 10004",
                                              "2:200/1 10005"};
  std::vector<std::string> idsAfter;
  for (auto& m : after.msgs)
    if (!m.deleted) idsAfter.push_back(m.msgid);
  EXPECT_EQ(idsAfter, idsBefore);
  ASSERT_EQ(after.lastRead.size(), 4u);
  EXPECT_EQ(after.lastRead[0], (std::pair<uint32_t, uint32_t>{2, 3}));  // 4 -> 2, 2 -> 3
  EXPECT_EQ(after.lastRead[1], (std::pair<uint32_t, uint32_t>{3, 5}));  // 2 -> 3, 6 -> 5
  EXPECT_EQ(after.lastRead[2], (std::pair<uint32_t, uint32_t>{5, 1}));  // 6 -> 5, 9 reset
  EXPECT_EQ(after.lastRead[3], (std::pair<uint32_t, uint32_t>{77, 77}));  // free: untouched
  // The 32 is the byte offset of the record with the bad value: the third one, behind two records
  // of 16 bytes.
  EXPECT_NE(Log().find("[RenumJAM] Bad HIGHread in JLR @32:9), resetting to 1 (" + a.MsgBasePath + ")"),
            std::string::npos)
      << Log();

  // The server must agree as well, giving the surviving MSGIDs in file order under numbers 1 to 5.
  std::string group;
  const auto served = Served(Dir(), a.MsgBasePath, &group);
  std::map<uint32_t, std::string> want;
  for (size_t i = 0; i < idsAfter.size(); ++i) want[static_cast<uint32_t>(i + 1)] = idsAfter[i];
  EXPECT_EQ(served, want) << group;
}

TEST_F(BaseMaintTest, JamRenumberCreatesAMissingLastReadFile) {
  AreaRecord a = Area("NOJLR.ECHO", BaseJam);
  MakeJam(a, 2, [](int) { return 0u; });
  // That unlink succeeds also shows that creating a base makes this file, so its absence is a real
  // special case for the renumbering.
  ASSERT_EQ(::unlink((a.MsgBasePath + ".jlr").c_str()), 0);
  ASSERT_TRUE(RenumJAM(a, nullptr));
  EXPECT_TRUE(FileExistsAt(a.MsgBasePath + ".jlr"));
  EXPECT_NE(Log().find("[RenumJAM] LastRead file does exist; creating " + a.MsgBasePath + ".jlr"),
            std::string::npos);
  EXPECT_EQ(ReadJam(a.MsgBasePath).rc, 0);
}

// The index is derived from the headers alone, so the rebuilt file has to equal the original byte
// for byte, whatever was left of the old one.
TEST_F(BaseMaintTest, JamReindexRebuildsATruncatedIndex) {
  AreaRecord a = Area("INDEX.ECHO", BaseJam);
  MakeJam(a, 8, [](int) { return 0u; });
  const std::string jdx = ReadFileBytes(a.MsgBasePath + ".jdx");
  // An index entry takes 8 bytes. The cuts leave two whole entries, two and a half, and an empty
  // file.
  for (size_t cut : {16, 20, 0}) {
    ASSERT_TRUE(WriteFileBytes(a.MsgBasePath + ".jdx", jdx.substr(0, cut)));
    ASSERT_TRUE(JamReindex(a, nullptr)) << Log();
    EXPECT_EQ(ReadFileBytes(a.MsgBasePath + ".jdx"), jdx) << cut;
  }
  const JamListing after = ReadJam(a.MsgBasePath);
  ASSERT_EQ(after.rc, 0) << after.raw;
  std::string group;
  EXPECT_EQ(Served(Dir(), a.MsgBasePath, &group).size(), 8u) << group;
}

// The headers are renumbered to 17, 18 and 19 while the rest of the base still says it starts at
// 1. Reindexing must take the base number from the headers.
TEST_F(BaseMaintTest, JamReindexOfABaseStartingAt17) {
  AreaRecord a = Area("SEVENTEEN", BaseJam);
  MakeJam(a, 3, [](int) { return 0u; });
  std::string jhr = ReadFileBytes(a.MsgBasePath + ".jhr");
  uint32_t n = 17;
  for (size_t p = jhr.find(std::string("JAM\0", 4), 1024); p != std::string::npos;
       p = jhr.find(std::string("JAM\0", 4), p + 4))
    PutU32(reinterpret_cast<uint8_t*>(jhr.data()) + p + 48, n++);
  ASSERT_TRUE(WriteFileBytes(a.MsgBasePath + ".jhr", jhr));
  ASSERT_TRUE(JamReindex(a, nullptr));
  const JamListing after = ReadJam(a.MsgBasePath);
  ASSERT_EQ(after.rc, 0) << after.raw;
  EXPECT_EQ(after.baseNum, 17u);
  // Three entries of 8 bytes: the index begins at the base number and holds no filler for numbers
  // 1 to 16.
  EXPECT_EQ(ReadFileBytes(a.MsgBasePath + ".jdx").size(), 24u);
}

// A failed copy or a base locked by another program leaves the base as it was.
TEST_F(BaseMaintTest, FailuresLeaveTheOldBase) {
  // Either fault or foreignLock is set in a case, and run is the operation that has to return
  // false because of it.
  struct Case {
    const char* name;
    bool fault, foreignLock;
    std::function<bool(const AreaRecord&)> run;
  } cases[] = {
      {"purge fault", true, false, [](const AreaRecord& a) { return JAMPurge(a, nullptr); }},
      {"renum fault", true, false, [](const AreaRecord& a) { return RenumJAM(a, nullptr); }},
      {"reindex fault", true, false, [](const AreaRecord& a) { return JamReindex(a, nullptr); }},
      {"purge locked", false, true, [](const AreaRecord& a) { return JAMPurge(a, nullptr); }},
      {"renum locked", false, true, [](const AreaRecord& a) { return RenumJAM(a, nullptr); }},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Of five messages one is deleted and the limit is 2, so both a purge and a renumbering would
    // have changed the files. Unchanged bytes therefore mean that the operation gave up, not that
    // it had nothing to do.
    AreaRecord a = Area("FAIL" + std::to_string(++k), BaseJam, 0, 2);
    MakeJam(a, 5, [](int i) { return static_cast<uint32_t>(100 + i); });
    DeleteJam(a, {2});
    std::map<std::string, std::string> files;
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) files[ext] = ReadFileBytes(a.MsgBasePath + ext);
    std::unique_ptr<testutil::ForeignLock> lock;
    if (c.foreignLock) lock = std::make_unique<testutil::ForeignLock>(a.MsgBasePath + ".jhr");
    // Armed after the base is built and its bytes are saved, so that the fault meets the
    // maintenance copy and not the preparation.
    if (c.fault) SetBaseMaintWriteFault(10);
    EXPECT_FALSE(c.run(a));
    SetBaseMaintWriteFault(-1);
    lock.reset();
    for (auto& [ext, bytes] : files) EXPECT_EQ(ReadFileBytes(a.MsgBasePath + ext), bytes) << ext;
    for (const std::string& f : FileNamesIn(Dir())) EXPECT_EQ(f.find('$'), std::string::npos) << f;
  }
  EXPECT_NE(Log().find("! [JAM] Error writing to new areabase files in "), std::string::npos) << Log();
}

// A swap stopped by a kill: with the marker the next open completes it, without it the new files
// of an unfinished copy go.
TEST_F(BaseMaintTest, OpeningABaseFinishesOrClearsAStoppedSwap) {
  // The limit of 3 on six messages makes the old and the purged files differ, so the comparisons
  // below can tell which set is in place.
  AreaRecord a = Area("SWAP.ECHO", BaseJam, 0, 3);
  MakeJam(a, 6, [](int i) { return static_cast<uint32_t>(100 + i); });
  const std::string b = a.MsgBasePath;
  std::map<std::string, std::string> old;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) old[ext] = ReadFileBytes(b + ext);
  ASSERT_TRUE(JAMPurge(a, nullptr));
  std::map<std::string, std::string> neu;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) neu[ext] = ReadFileBytes(b + ext);
  // The two arrays run in parallel: entry i of the first is renamed to entry i of the second, in
  // this order.
  const char* newExt[] = {".$$H", ".$$T", ".$$I"};
  const char* oldExt[] = {".jhr", ".jdt", ".jdx"};
  for (int renamed = 0; renamed <= 3; ++renamed)
    for (bool marker : {false, true}) {
      SCOPED_TRACE(std::to_string(renamed) + (marker ? " marker" : " no marker"));
      if (!marker && renamed > 0) continue;  // renames start only after the marker
      for (int i = 0; i < 3; ++i) {
        // All three base files are written again in each round, because the previous open has
        // changed them.
        ASSERT_TRUE(WriteFileBytes(b + oldExt[i], i < renamed ? neu[oldExt[i]] : old[oldExt[i]]));
        // A file that was already renamed no longer exists under its temporary name.
        if (i >= renamed) {
          ASSERT_TRUE(WriteFileBytes(b + newExt[i], neu[oldExt[i]]));
        }
      }
      if (marker) {
        ASSERT_TRUE(WriteFileBytes(b + kJamSwapMarker, ""));
      }
      // Recovery is part of opening, so an open followed by a close is enough to trigger it.
      ASSERT_TRUE(JamOpenBase(false, a.AreaName_F, b));
      JamCloseBase();
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadFileBytes(b + oldExt[i]), marker ? neu[oldExt[i]] : old[oldExt[i]]) << oldExt[i];
      for (const std::string& f : FileNamesIn(Dir())) EXPECT_EQ(f.find('$'), std::string::npos) << f;
      EXPECT_EQ(ReadJam(b).rc, 0);
    }
}

// ---- Squish ------------------------------------------------------------------------------------

TEST_F(BaseMaintTest, SquishPurgeByHeaderLimitsMovesLastReadBack) {
  AreaRecord a = Area("SQ.ECHO", BaseSquish);
  // The limits, 5 messages and 30 days, are stored in the base itself. The area record has none,
  // so the purge can take them only from there.
  ASSERT_TRUE(SquishCreateBase(a.MsgBasePath, 5, 30));
  ASSERT_TRUE(SquishOpenPath(a.MsgBasePath, a.AreaName_F, false));
  const int64_t now = NowSecs();
  // 12 messages: 0..3 older than 30 days, 6 without a date, the rest young.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(SquishLock());
    SquishMsgRecord m;
    m.From = "Sender";
    m.To = "Reader " + std::to_string(i);
    m.Subject = "Subject " + std::to_string(i);
    // Indexes 0..3 are 40 to 43 days old and 4..11 are 8 down to 1 days old. Index 6 keeps the
    // default stamp and must not count as over age.
    if (i != 6) m.Written = SquishStampFromSecs(now - (i < 4 ? 40 + i : 12 - i) * kDay);
    ASSERT_TRUE(SquishWriteMessage(m, "\x01MSGID: 2:200/1 " + std::to_string(i) + std::string(1, '\0'),
                                   "Text " + std::to_string(i) + "\r"));
    SquishUnlock();
  }
  SquishCloseBase();
  std::string before;
  ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", a.MsgBasePath}, &before), 0) << before;
  // UMSGIDs 1..12; the age takes 1..4, the limit 5 of the 8 left: 5, 6, 7 (the oldest in the chain).
  // Last read: 0 stays, 9 stays, 6 goes back to nothing earlier (stays), 8 -> 8, 2 -> nothing, 99 -> 0.
  ASSERT_TRUE(WriteFileBytes(a.MsgBasePath + ".sql", U32(0) + U32(9) + U32(7) + U32(99) + U32(8)));
  ASSERT_TRUE(SquishPurge(a, nullptr));
  std::string after;
  ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", a.MsgBasePath}, &after), 0) << after;
  std::vector<int> uids;
  // The search text is ten characters long, so the number starts at p + 10, and stoi stops at the
  // first character that is not a digit.
  for (size_t p = after.find("\"umsgid\": "); p != std::string::npos; p = after.find("\"umsgid\": ", p + 1))
    uids.push_back(std::stoi(after.substr(p + 10)));
  EXPECT_EQ(uids, (std::vector<int>{8, 9, 10, 11, 12}));
  EXPECT_NE(after.find("\"num_msg\": 5"), std::string::npos);
  const std::string sql = ReadFileBytes(a.MsgBasePath + ".sql");
  // Message 7 was purged and nothing earlier survived, so its value stays. 99 was never in the
  // index and becomes 0.
  EXPECT_EQ(sql, U32(0) + U32(9) + U32(7) + U32(0) + U32(8));
  const std::string log = Log();
  // LR[12] is the byte offset of the fourth 4-byte entry, the one that held 99.
  EXPECT_NE(log.find("Squish LR[12] not found in index"), std::string::npos) << log;
  EXPECT_NE(log.find("Squish Old: "), std::string::npos);
  for (const std::string& f : FileNamesIn(Dir())) EXPECT_EQ(f.find('$'), std::string::npos) << f;

  // A later store appends to the purged base.
  ASSERT_TRUE(SquishOpenPath(a.MsgBasePath, a.AreaName_F, false));
  ASSERT_TRUE(SquishLock());
  SquishMsgRecord m;
  m.To = "Late";
  ASSERT_TRUE(SquishWriteMessage(m, std::string(1, '\0'), "late\r"));
  SquishUnlock();
  SquishCloseBase();
  ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", a.MsgBasePath}, &after), 0) << after;
  // The count reaches 6 although the base was created with a limit of 5: storing through this call
  // does not trim, the purge does.
  EXPECT_NE(after.find("\"num_msg\": 6"), std::string::npos);
}

// Five messages against a limit of 2 give the purge something to remove, so identical files
// afterwards prove that it was abandoned.
TEST_F(BaseMaintTest, SquishPurgeFaultLeavesTheOldBase) {
  AreaRecord a = Area("SQF.ECHO", BaseSquish);
  ASSERT_TRUE(SquishCreateBase(a.MsgBasePath, 2, 0));
  ASSERT_TRUE(SquishOpenPath(a.MsgBasePath, a.AreaName_F, false));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(SquishLock());
    SquishMsgRecord m;
    m.To = "All";
    ASSERT_TRUE(SquishWriteMessage(m, std::string(1, '\0'), std::string(300, 'x') + "\r"));
    SquishUnlock();
  }
  SquishCloseBase();
  const std::string sqd = ReadFileBytes(a.MsgBasePath + ".sqd"), sqi = ReadFileBytes(a.MsgBasePath + ".sqi");
  SetBaseMaintWriteFault(200);
  EXPECT_FALSE(SquishPurge(a, nullptr));
  EXPECT_EQ(ReadFileBytes(a.MsgBasePath + ".sqd"), sqd);
  EXPECT_EQ(ReadFileBytes(a.MsgBasePath + ".sqi"), sqi);
  for (const std::string& f : FileNamesIn(Dir())) EXPECT_EQ(f.find('$'), std::string::npos) << f;
}

// ---- *.MSG -------------------------------------------------------------------------------------

TEST_F(BaseMaintTest, MsgRenumberMovesFilesLastReadAndIndex) {
  const std::string d = Dir() + "msgs/";
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(d + "3.msg", "three"));
  ASSERT_TRUE(WriteFileBytes(d + "7.MSG", "seven"));
  ASSERT_TRUE(WriteFileBytes(d + "12.msg", "twelve"));
  ASSERT_TRUE(WriteFileBytes(d + "ab.msg", "letters"));
  // LASTREAD consists of 16-bit words, low byte first, here 7 and 12. Just the first is mapped, 7
  // to 2; the 12 stays although that message is now 3.
  ASSERT_TRUE(WriteFileBytes(d + "LASTREAD", std::string("\x07\x00\x0c\x00", 4)));
  std::string index;
  // The file has one 4-byte slot per message number, starting at 0. Slot n holds 0xA000 + n, so
  // after the renumbering the value tells which old slot was moved: 0, 3, 7 and 12.
  for (uint32_t i = 0; i < 14; ++i) index += U32(0xA000 + i);
  ASSERT_TRUE(WriteFileBytes(d + "msgindex.cl", index));
  ASSERT_TRUE(RenumberMSGArea(d, nullptr));
  EXPECT_EQ(FileNamesIn(d), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "LASTREAD", "ab.msg", "msgindex.cl"}));
  EXPECT_EQ(ReadFileBytes(d + "1.msg"), "three");
  EXPECT_EQ(ReadFileBytes(d + "2.msg"), "seven");
  EXPECT_EQ(ReadFileBytes(d + "3.msg"), "twelve");
  EXPECT_EQ(ReadFileBytes(d + "LASTREAD"), std::string("\x02\x00\x0c\x00", 4));  // the second word stays
  EXPECT_EQ(ReadFileBytes(d + "msgindex.cl"), U32(0xA000) + U32(0xA003) + U32(0xA007) + U32(0xA00C));
  EXPECT_EQ(LinkCount().areaDone, 3);
}

TEST_F(BaseMaintTest, MsgRenumberEdgeCases) {
  // The cases fix the last-read rules at the edges. A value that matches a file without a new
  // number stays, a value of 5 with no such file stays too, and 0 in an empty area becomes 1.
  struct Case {
    const char* name;
    std::vector<int> files;
    std::string lastRead;
    std::vector<std::string> names;
    std::string lastReadAfter;
  } cases[] = {
      {"in order", {1, 2, 3}, std::string("\x02\x00", 2), {"1.msg", "2.msg", "3.msg", "LASTREAD"},
       std::string("\x02\x00", 2)},
      {"gone", {1, 2, 9}, std::string("\x05\x00", 2), {"1.msg", "2.msg", "3.msg", "LASTREAD"},
       std::string("\x05\x00", 2)},
      {"empty", {}, std::string("\x00\x00", 2), {"LASTREAD"}, std::string("\x01\x00", 2)},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = Dir() + "m" + std::to_string(++k) + "/";
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    for (int n : c.files) ASSERT_TRUE(WriteFileBytes(d + std::to_string(n) + ".msg", std::to_string(n)));
    ASSERT_TRUE(WriteFileBytes(d + "LASTREAD", c.lastRead));
    ASSERT_TRUE(RenumberMSGArea(d, nullptr));
    EXPECT_EQ(FileNamesIn(d), c.names);
    EXPECT_EQ(ReadFileBytes(d + "LASTREAD"), c.lastReadAfter);
  }
}

TEST_F(BaseMaintTest, MsgRenumberStoppedHalfWayIsFinishedByTheNextRun) {
  const std::string d = Dir() + "half/";
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  // The plan of 4, 6, 9 -> 1, 2, 3, stopped after the first rename.
  ASSERT_TRUE(WriteFileBytes(d + "1.msg", "four"));
  ASSERT_TRUE(WriteFileBytes(d + "6.msg", "six"));
  ASSERT_TRUE(WriteFileBytes(d + "9.msg", "nine"));
  ASSERT_TRUE(WriteFileBytes(d + "LASTREAD", std::string("\x06\x00", 2)));
  // The mapped value is already prepared, old 6 becoming 2. Finishing the run must put it in place
  // without mapping it again.
  ASSERT_TRUE(WriteFileBytes(d + "lastread.$$$", std::string("\x02\x00", 2)));
  // One rename per line, old name then new name. As 4.msg is gone and 1.msg exists, the first line
  // has been carried out and must not count as an error.
  ASSERT_TRUE(WriteFileBytes(d + "msgrenum.$$$", "4.msg 1.msg\n6.msg 2.msg\n9.msg 3.msg\n"));
  ASSERT_TRUE(RenumberMSGArea(d, nullptr));
  EXPECT_EQ(FileNamesIn(d), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "LASTREAD"}));
  EXPECT_EQ(ReadFileBytes(d + "2.msg"), "six");
  EXPECT_EQ(ReadFileBytes(d + "3.msg"), "nine");
  EXPECT_EQ(ReadFileBytes(d + "LASTREAD"), std::string("\x02\x00", 2));
}

TEST_F(BaseMaintTest, MsgPurgeByFileTimeThenByLimit) {
  AreaRecord a = Area("MSG.ECHO", BaseMsg, 10, 3);
  // A *.MSG base is a directory, so the path ends in a slash in place of the file stem that Area()
  // gives.
  a.MsgBasePath = Dir() + "purge/";
  ASSERT_EQ(::mkdir(a.MsgBasePath.c_str(), 0755), 0);
  const time_t now = ::time(nullptr);
  for (int n = 1; n <= 8; ++n) {
    const std::string f = a.MsgBasePath + std::to_string(n) + (n == 5 ? ".MSG" : ".msg");
    ASSERT_TRUE(WriteFileBytes(f, std::string(static_cast<size_t>(n * 10), 'x')));
    // 2 and 3 are older than ten days.
    const time_t t = now - (n == 2 || n == 3 ? 20 : 1) * kDay;
    // Access and modification time are both set explicitly, because the files have just been
    // written and would otherwise all be new.
    struct utimbuf times {t, t};
    ASSERT_EQ(::utime(f.c_str(), &times), 0);
  }
  ASSERT_TRUE(UtilPurgeArea(a, nullptr));
  // Age removes 2 and 3, which leaves six files. The limit of 3 then takes the lowest numbers, 1,
  // 4 and 5, the last of them with an upper-case extension.
  EXPECT_EQ(FileNamesIn(a.MsgBasePath), (std::vector<std::string>{"6.msg", "7.msg", "8.msg"}));
  EXPECT_EQ(LinkCount().purgedBytes, 50);
  // From 8 to 3 messages saves 62.5 percent, which rounds up to 63.
  EXPECT_NE(Log().find("*.MSG  Old:    8 msgs New:    3 msgs Saves:  63% in MSG.ECHO"), std::string::npos) << Log();
}

// An old size of 0 gives 0 and no division by zero. One of 300 is 0.33 percent and gives 0, while
// one of 200 is exactly half a percent and gives 1.
TEST(PercentSaved, Rounding) {
  EXPECT_EQ(PercentSaved(0, 5), 0);
  EXPECT_EQ(PercentSaved(1000, 750), 25);
  EXPECT_EQ(PercentSaved(1000, 1000), 0);
  EXPECT_EQ(PercentSaved(300, 299), 0);
  EXPECT_EQ(PercentSaved(200, 199), 1);  // 0.5 rounds away from zero
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// ---- The drivers -------------------------------------------------------------------------------

class AreaDriverTest : public BaseMaintTest {
 protected:
  // An empty name leaves the area without an FTN name, but its base still needs a path, so the
  // files are called noname. A JAM area with no messages requested gets no base files, and a
  // Squish area gets none at all.
  uint16_t Add(const std::string& name, uint8_t type, uint8_t group, int jamMessages = 0) {
    AreaRecord a = Area(name.empty() ? "noname" : name, type);
    a.AreaName_F = name;
    ClearGroupSet(a.Groups);
    AddToGroupSet(a.Groups, group);
    if (type == BaseMsg) {
      a.MsgBasePath = Dir() + "msg" + std::to_string(++dirs_) + "/";
      ::mkdir(a.MsgBasePath.c_str(), 0755);
    }
    if (jamMessages > 0) MakeJam(a, jamMessages, [](int) { return 0u; });
    return inst_.AddArea(a);
  }
  int dirs_ = 0;
};

// Group 1 appears as A1 in the log. Its areas JAM.ONE, MSG.ONE and SQUISH.ONE count, but messages
// come from JAM alone: 3 in 3 areas. Without the filter JAM.TWO adds 4 messages, giving 7 in 4;
// the nameless and the pass-through area stay out both times.
TEST_F(AreaDriverTest, IndexCountsEveryAreaOfTheFilterAndReindexesJam) {
  Add("JAM.ONE", BaseJam, 1, 3);
  Add("MSG.ONE", BaseMsg, 1);
  Add("SQUISH.ONE", BaseSquish, 1);
  Add("", BaseJam, 1, 2);           // no FTN name: not taken
  Add("JAM.TWO", BaseJam, 2, 4);    // another group
  Add("PASS.ONE", BasePassThrough, 1);
  GroupSet a1;
  ClearGroupSet(a1);
  AddToGroupSet(a1, 1);
  EXPECT_TRUE(UtilIndexAreas(a1));
  const std::string log = Log();
  EXPECT_NE(log.find("Only processing for areas in groups A1"), std::string::npos) << log;
  EXPECT_NE(log.find("Indexed 3 messages in 3 areas."), std::string::npos) << log;
  EXPECT_TRUE(UtilIndexAreas(AllGroupsSet));
  const std::string all = Log();
  EXPECT_NE(all.find("Indexed 7 messages in 4 areas."), std::string::npos) << all;
  // The search begins behind the first run's text, which does contain this line.
  EXPECT_EQ(all.find("Only processing for areas in groups", log.size()), std::string::npos);
}

// Netmail comes from the system configuration, not from the area list, and is taken only when all
// groups are processed: 2 + 3 + 2 messages in 3 areas. With a group filter it drops out, leaving 5
// in 2. Unlike indexing, renumbering includes the area without a name.
TEST_F(AreaDriverTest, RenumberJamTakesTheNetmailFirstAndAreasWithoutName) {
  SysCfg.NetmailType = BaseJam;
  SysCfg.NetmailPath = Dir() + "netmail";
  AreaRecord net = Area("NETMAIL", BaseJam);
  net.MsgBasePath = SysCfg.NetmailPath;
  MakeJam(net, 2, [](int) { return 0u; });
  Add("JAM.ONE", BaseJam, 1, 3);
  Add("", BaseJam, 1, 2);
  Add("MSG.ONE", BaseMsg, 1);
  EXPECT_TRUE(UtilRenumberJamAreas(AllGroupsSet));
  std::string log = Log();
  EXPECT_NE(log.find("Renumbered 3 JAM areas, containing 7 messages."), std::string::npos) << log;
  GroupSet a1;
  ClearGroupSet(a1);
  AddToGroupSet(a1, 1);
  EXPECT_TRUE(UtilRenumberJamAreas(a1));
  log = Log();
  EXPECT_NE(log.find("Renumbered 2 JAM areas, containing 5 messages."), std::string::npos) << log;
}

// One failed area makes the overall result false but does not end the run. All three areas are
// counted, the failed and the skipped one included, and 0 bytes are purged because JAM.TWO has no
// limits and no deleted messages.
TEST_F(AreaDriverTest, PurgeGoesOnAfterAFailedAreaAndReportsIt) {
  Add("JAM.ONE", BaseJam, 1, 3);
  Add("JAM.TWO", BaseJam, 1, 3);
  Add("SQUISH.NEW", BaseSquish, 1);  // no base yet: skipped, not failed
  SetBaseMaintWriteFault(10);
  EXPECT_FALSE(UtilPurgeAreas(AllGroupsSet));
  const std::string log = Log();
  EXPECT_NE(log.find("! [JAM] Error writing to new areabase files in "), std::string::npos) << log;
  EXPECT_NE(log.find("Purging finished"), std::string::npos);
  EXPECT_NE(log.find("in JAM.TWO"), std::string::npos) << log;  // its size line
  EXPECT_NE(log.find("Purged 0 bytes in 3 areas."), std::string::npos) << log;
}

}  // namespace
}  // namespace crv
