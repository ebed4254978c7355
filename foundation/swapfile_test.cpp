/*
 * Tests the swap file, the message stack and the dump through the message store: lines are added
 * to the global Msg, and the outcome is judged by node counts, file size, log text and the text
 * read back. NodeCount with true counts just the swapped nodes, so comparing both counts shows
 * what is still in memory. Free memory is faked with SetFreeMemoryOverride, which makes swapping
 * or dumping start at a chosen line. Tests that need a swap file start it themselves; MsgsNew
 * closes an open dump and, with no message saved below, empties the swap file.
 */
#include "foundation/swapfile.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include "foundation/fbuffer.h"
#include "foundation/filetools.h"
#include "foundation/log.h"
#include "foundation/seenby.h"
#include "foundation/systemconfig.h"
#include "platform/memory.h"
#include "tests/msgstore_fixture.h"

namespace crv {
namespace {

using testutil::BodyText;
using testutil::ListText;
using testutil::NodeCount;
using testutil::ReadFileBytes;

// Memory levels the store reacts to: below 25000 bytes it swaps, below 5000 it dumps.
constexpr int64_t kPlenty = 1LL << 30;
constexpr int64_t kSwapLevel = 20000;
constexpr int64_t kDumpLevel = 4000;

class SwapFileTest : public testutil::MsgStoreTest {};

// Sizes are logged in whole megabytes, so 1000 bytes show as 0Mb. The first file is removed before
// the second is started, as there is one set of state for the file in use.
TEST_F(SwapFileTest, StartLogsFullPathAndMegabytes) {
  StartSwap(5 * 1048576);
  RemoveSwapFile();
  STARTSWAPFILE(dir_->path() + "small.swp", 1000);
  EXPECT_TRUE(SwapFileInUse());
  std::string log = LogText();
  EXPECT_NE(log.find("Using swapfile " + ExpandPath(dir_->path() + "crvlink.swp") + " (5Mb)"), std::string::npos);
  EXPECT_NE(log.find("small.swp (0Mb)"), std::string::npos);
  RemoveSwapFile();
  EXPECT_FALSE(testutil::FileExistsAt(dir_->path() + "small.swp"));

  STARTSWAPFILE(dir_->path() + "no/such/dir/x.swp", 1000);
  EXPECT_FALSE(SwapFileInUse());
  EXPECT_NE(LogText().find("[STARTSWAPFILE] Cannot create swapfile"), std::string::npos);
}

// Asking for a swap is a no-op without a file, both when called directly and when adding a line
// under short memory would trigger it; the lines must stay readable.
TEST_F(SwapFileTest, WithoutSwapFileListsStayInMemory) {
  MsgsAddLine(LineBody, "a");
  SwapOutLineList(Msg.Body[1]);
  EXPECT_EQ(NodeCount(Msg.Body[1], true), 0);
  platform::SetFreeMemoryOverride(kSwapLevel);
  MsgsAddLine(LineBody, "b");
  EXPECT_EQ(NodeCount(Msg.Body[1], true), 0);
  EXPECT_EQ(ListText(Msg.Body[1]), "a\rb\r");
}

TEST_F(SwapFileTest, SwappingTwiceWritesOnlyNewLines) {
  StartSwap();
  for (const char* s : {"one", "two"}) MsgsAddLine(LineBody, s);
  SwapOutLineList(Msg.Body[1]);
  EXPECT_EQ(NodeCount(Msg.Body[1]), 1);
  const int64_t firstRun = SwapFileSize();
  EXPECT_EQ(firstRun, 5 + 5 + 1);  // length byte and line (CR included) twice, the closing zero
  for (const char* s : {"three", "four", "five"}) MsgsAddLine(LineBody, s);
  SwapOutLineList(Msg.Body[1]);
  EXPECT_EQ(NodeCount(Msg.Body[1]), 2);
  EXPECT_EQ(NodeCount(Msg.Body[1], true), 2);
  // With CR, three, four and five are 6, 5 and 5 characters, each with a length byte, and then
  // comes the closing zero: 20 bytes more.
  EXPECT_EQ(SwapFileSize(), firstRun + 7 + 6 + 6 + 1);
  EXPECT_EQ(BodyText(), "one\rtwo\rthree\rfour\rfive\r");
  // Total leaves out the CRs: 3 + 3 + 5 + 4 + 4 = 19.
  EXPECT_EQ(Msg.Body[1]->Total, 19);  // totals do not change where the lines are
  EXPECT_EQ(MsgsCountBodyLines(), 5);

  // A locked list (a walk is inside it) is left alone.
  MsgsAddLine(LineBody, "six");
  // Swapping now would free or empty the node whose text the callback is holding.
  MFE(Msg.Body[1], [](std::string&) {
    SwapOutLineList(Msg.Body[1]);
    return true;
  });
  EXPECT_EQ(NodeCount(Msg.Body[1], true), 2);
  EXPECT_EQ(NodeCount(Msg.Body[1]), 3);
}

TEST_F(SwapFileTest, EmptyTextsAndStretchedLinesSurviveTheTrip) {
  StartSwap();
  MsgsAddLine(LineBody, "before");
  MsgsAddText(LineBody, "");
  MsgsAddLine(LineBody, "after");
  // Stretches the line in place to 301 characters, more than a length byte can hold. Returning
  // false lets the walk go on to the third line.
  MFE(Msg.Body[1], [](std::string& line) {
    if (line == "after\r") line = std::string(300, 'w') + "\r";
    return false;
  });
  SwapOutLineList(Msg.Body[1]);
  EXPECT_EQ(NodeCount(Msg.Body[1]), 1);
  // The stretched line comes back in two pieces, which BodyText joins; the empty text has left
  // nothing behind.
  EXPECT_EQ(BodyText(), "before\r" + std::string(300, 'w') + "\r");
}

TEST_F(SwapFileTest, SwappedLinesServeEveryReader) {
  StartSwap();
  for (const char* s : {"first", "second", ""}) MsgsAddLine(LineBody, s);
  MsgsInsertLine(LineBody, "top");
  SwapOutMessage();
  ASSERT_EQ(NodeCount(Msg.Body[1], true), 1);

  std::string line;
  MsgsGetFirstRowInBody(line);
  EXPECT_EQ(line, "top\r");
  // The blank last line is in the swap file: nothing is added.
  MsgsEnsureBlankLastLine();
  EXPECT_EQ(BodyText(), "top\rfirst\rsecond\r\r");

  // Deletes lines from inside a swapped run. After the fourth and last one the run is used up, and
  // its node has to leave the list too.
  DeleteFirstRowFromBody();
  DeleteFirstRowFromBody();
  EXPECT_EQ(BodyText(), "second\r\r");
  DeleteFirstRowFromBody();
  DeleteFirstRowFromBody();
  EXPECT_EQ(Msg.Body[1]->First, nullptr);
  EXPECT_EQ(Msg.Body[1]->Last, nullptr);

  // MFEK hands swapped runs over line by line.
  for (const char* s : {"x", "y"}) MsgsAddLine(LineFtnFooter, s);
  SwapOutMessage();
  MsgsAddLine(LineFtnFooter, "z");
  LineList* footer = Msg.FooterTop_F;
  // The list is detached first, so Msg holds no pointer to it while MFEK works on it. The line z
  // is in memory, so the walk crosses from a run to an ordinary node.
  Msg.FooterTop_F = nullptr;
  std::string got;
  MFEK(footer, [&](std::string& l) { got += l; });
  EXPECT_EQ(got, "x\ry\rz\r");
}

// A body far larger than the store may keep goes to the swap file run by run and comes back
// byte for byte, through the walk the packet and message-base writers use.
TEST_F(SwapFileTest, LargeBodySwapsAndReadsBackByteForByte) {
  StartSwap();
  platform::SetFreeMemoryOverride(kPlenty);
  std::string expected;
  expected.reserve(40u << 20);
  // A fixed seed makes the same lines on each run of the test. Lengths range from 0 to 119, so
  // empty lines occur too.
  uint32_t seed = 12345;
  int lines = 0;
  while (expected.size() < (32u << 20)) {
    seed = seed * 1103515245u + 12345u;
    size_t len = (seed >> 16) % 120;
    std::string text(len, '\0');
    // Characters run from the space to the closing brace (32 to 125), so no CR can slip in and
    // split a line.
    for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>(' ' + ((seed >> (i % 13)) + i) % 94);
    // Every 2000th line finds memory short.
    if (++lines % 2000 == 0) platform::SetFreeMemoryOverride(kSwapLevel);
    MsgsAddLine(LineBody, text);
    // Memory is plentiful again, so the following lines collect into one run and are not written
    // one by one.
    if (lines % 2000 == 0) platform::SetFreeMemoryOverride(kPlenty);
    expected += text;
    expected += '\r';
  }
  EXPECT_GT(SwapFileSize(), 30LL << 20);
  EXPECT_GT(SwapFileHighWater(), 30LL << 20);
  // Lines average about 60 bytes, so 32 megabytes are some 550000 lines and roughly 275 runs. At
  // most 1999 lines remain in memory behind the last run, which keeps the node count well below
  // 5000.
  EXPECT_GT(NodeCount(Msg.Body[1], true), 100);
  EXPECT_LT(NodeCount(Msg.Body[1]), 5000);
  EXPECT_EQ(MsgsCountBodyLines(), lines);

  std::string packed;
  packed.reserve(expected.size());
  ASSERT_TRUE(PackBufInit(
      [&](const uint8_t* buf, uint16_t count, void*) { packed.append(reinterpret_cast<const char*>(buf), count); },
      PackEolCr, nullptr));
  BodyCursor cursor;
  InitBodyCursor(cursor, 1);
  // MLFE hands the body on in portions and returns true when it is through, so the loop needs no
  // body of its own.
  while (!MLFE(cursor, 60000, PackBuf)) {
  }
  PackBuf_Done();
  ASSERT_EQ(packed.size(), expected.size());
  // EXPECT_TRUE and not EXPECT_EQ: a mismatch would otherwise print both 32 megabyte texts.
  EXPECT_TRUE(packed == expected);

  // The next message starts with an empty file.
  MsgsNew();
  EXPECT_EQ(SwapFileSize(), 0);
  EXPECT_GT(SwapFileHighWater(), 30LL << 20);
}

// Each added line is swapped at once, so runs of the two lists alternate in the file and must
// still be read back separately. Odd numbers go to the body, which is why expected takes just
// those.
TEST_F(SwapFileTest, EveryLineSwappedWhileMemoryStaysShort) {
  StartSwap();
  platform::SetFreeMemoryOverride(kSwapLevel);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string text = "Line number " + std::to_string(i);
    MsgsAddLine(i % 2 ? LineBody : LineFtnFooter, text);
    if (i % 2) expected += text + "\r";
  }
  EXPECT_EQ(NodeCount(Msg.Body[1]), NodeCount(Msg.Body[1], true));
  EXPECT_EQ(BodyText(), expected);
}

TEST_F(SwapFileTest, FullSwapFileKeepsTheRestInMemory) {
  // The limit is checked before a run starts: at size 0 the first run passes, although its 3 * 6 +
  // 1 = 19 bytes exceed 10. The next swap finds 19 > 10 and leaves dddd in memory.
  StartSwap(10);
  for (const char* s : {"aaaa", "bbbb", "cccc"}) MsgsAddLine(LineBody, s);
  SwapOutLineList(Msg.Body[1]);
  MsgsAddLine(LineBody, "dddd");
  SwapOutLineList(Msg.Body[1]);
  EXPECT_NE(LogText().find("Swap file is full!"), std::string::npos);
  EXPECT_EQ(NodeCount(Msg.Body[1], true), 1);
  EXPECT_EQ(BodyText(), "aaaa\rbbbb\rcccc\rdddd\r");
}

// Fills every part of the message the stack saves.
void FillMessage(const std::string& tag) {
  Msg.Ready_F = ReadyF_Netmail;
  Msg.Ready_U = ReadyU_Mail;
  Msg.ToUser_F = "To " + tag;
  Msg.FromUser_F = "From " + tag;
  Msg.FromAddr_F = FtnAddress{2, 280, 1, 3, "fidonet"};
  Msg.Subj_F = "Subject " + tag;
  Msg.Subj_U = "Subject: " + tag;
  Msg.AreaRecNrs[1] = 4;
  Msg.AreaMsgIds[1] = "00001234";
  Msg.SenderUserRecNr = 9;
  Msg.FilterUsed = 3;
  Msg.IsMime = true;
  Msg.Boundary_U = "b-" + tag;
  Msg.FromZone = 2;
  MsgsAddLine(LineFtnHeader, "\x01MSGID: " + tag);
  MsgsAddLine(LineRfcHeader, "X-Tag: " + tag);
  MsgsAddLine(LineFtnFooter, "--- " + tag);
  MsgsAddLine(LineCopiedHeader, "Organization: " + tag);
  MsgsAddLine(LineBody, "body of " + tag);
  Msg.CurrentBodyPart = 2;
  MsgsAddLine(LineBody, "second part of " + tag);
  DestRecord* d = new DestRecord;
  d->Kind = destFTN;
  d->Name = tag;
  // Replaces the pointer without freeing, so the destination list has to be empty on entry.
  Msg.FirstDest = d;
  AddNetNodePair(280, 1, Msg.FirstSeenByPtr);
  AddNetNodePair(280, 2, Msg.FirstPathPtr);
}

void ExpectMessage(const std::string& tag) {
  EXPECT_EQ(Msg.Ready_F, ReadyF_Netmail);
  EXPECT_EQ(Msg.Ready_U, ReadyU_Mail);
  EXPECT_EQ(Msg.ToUser_F, "To " + tag);
  EXPECT_EQ(Msg.FromUser_F, "From " + tag);
  EXPECT_EQ(Msg.FromAddr_F.domain, "fidonet");
  EXPECT_EQ(Msg.Subj_U, "Subject: " + tag);
  EXPECT_EQ(Msg.AreaRecNrs[1], 4);
  EXPECT_EQ(Msg.AreaMsgIds[1], "00001234");
  EXPECT_EQ(Msg.SenderUserRecNr, 9);
  EXPECT_EQ(Msg.FilterUsed, 3);
  EXPECT_EQ(Msg.Boundary_U, "b-" + tag);
  EXPECT_EQ(Msg.CurrentBodyPart, 2);
  EXPECT_EQ(ListText(Msg.HeaderTop_F), "\x01MSGID: " + tag + "\r");
  EXPECT_EQ(ListText(Msg.HeaderTop_U), "X-Tag: " + tag + "\r");
  EXPECT_EQ(ListText(Msg.FooterTop_F), "--- " + tag + "\r");
  EXPECT_EQ(ListText(Msg.CopiedHeadersTop_F), "Organization: " + tag + "\r");
  EXPECT_EQ(BodyText(), "body of " + tag + "\rsecond part of " + tag + "\r");
  ASSERT_NE(Msg.FirstDest, nullptr);
  EXPECT_EQ(Msg.FirstDest->Name, tag);
  EXPECT_EQ(NetNodePairs(Msg.FirstSeenByPtr).size(), 1u);
  EXPECT_EQ(NetNodePairs(Msg.FirstPathPtr).size(), 1u);
}

TEST_F(SwapFileTest, PushAndPopRestoreTheMessageExactly) {
  StartSwap();
  AllocUserDeliveryFlags(3);
  FillMessage("first");
  // Marks the saved message's array; the new message must show UdsOpen in the same slot, which
  // proves that the two do not share it.
  Msg.UserDeliveryStates[2] = UdsSender;
  SwapOutMessage();  // the saved message's lines live in the swap file

  MsgPushState();
  EXPECT_NE(Msg.PrevMsg, nullptr);
  EXPECT_EQ(Msg.Ready_F, 0);
  EXPECT_EQ(Msg.HeaderTop_F, nullptr);
  EXPECT_EQ(Msg.FirstDest, nullptr);
  EXPECT_EQ(Msg.FirstSeenByPtr, nullptr);
  EXPECT_EQ(Msg.CurrentBodyPart, 1);
  EXPECT_EQ(Msg.UserDeliveryCount, 3);
  EXPECT_EQ(Msg.UserDeliveryStates[2], UdsOpen);

  // A new message while one is saved keeps the swap file.
  MsgsNew();
  EXPECT_GT(SwapFileSize(), 0);
  FillMessage("second");
  Msg.FirstDest->Next = nullptr;
  MsgPushState();
  FillMessage("third");
  FreeDestinations(true);
  MsgPopState();
  ExpectMessage("second");
  FreeDestinations(true);
  MsgPopState();
  ExpectMessage("first");
  EXPECT_EQ(Msg.UserDeliveryStates[2], UdsSender);
  EXPECT_EQ(Msg.PrevMsg, nullptr);

  // The stack is empty by now: this call logs and leaves Msg alone.
  MsgPopState();
  std::string log = LogText();
  EXPECT_NE(log.find("Unsynchronized call to MsgPopState"), std::string::npos);
  EXPECT_NE(log.find("== MsgPushState =="), std::string::npos);
  EXPECT_NE(log.find("== MsgPopState =="), std::string::npos);
}

TEST_F(SwapFileTest, PopFreesWhatThePushedMessageLeftAndNeverWhatIsShared) {
  MsgsAddLine(LineBody, "saved");
  MsgPushState();
  Msg.Body[1] = Msg.PrevMsg->Body[1];  // a list that belongs to the saved message
  Msg.FirstDest = new DestRecord;
  Msg.FirstDest->Name = "left over";
  MsgPopState();
  // Freeing the shared list during the pop would have destroyed this text.
  EXPECT_EQ(BodyText(), "saved\r");
  std::string log = LogText();
  EXPECT_NE(log.find("Part 1 is in use as 1 in MsgsPopState"), std::string::npos);
  EXPECT_NE(log.find("FirstDest is not empty in MsgsPopState"), std::string::npos);
  EXPECT_NE(log.find("Not delivered to: News/left over/"), std::string::npos);
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

TEST_F(SwapFileTest, ExhaustedMemoryDumpsTheMessageToANumberedFile) {
  // The new dump has to take the number after this one and leave the older file in place.
  testutil::WriteFileBytes(SysCfg.OversizedPath + "00000041", "older dump");
  Msg.Ready_F = ReadyF_Netmail;
  Msg.FromUser_F = "Joe Sysop";
  Msg.FromAddr_F = FtnAddress{2, 280, 1, 0, ""};
  Msg.Subj_F = "Big one";
  Msg.Date_F = "05 Mar 99  07:08:09";
  DestRecord* d = new DestRecord;
  d->Kind = destFTN;
  d->Name = "Ann";
  d->FtnAddress = FtnAddress{2, 280, 2, 0, ""};
  d->RecipientKind = 2;
  Msg.FirstDest = d;
  MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:280/1 12345678");
  MsgsAddLine(LineBody, "first body line");
  MsgsAddLine(LineBody, "second body line");

  platform::SetFreeMemoryOverride(kDumpLevel);
  MsgsAddLine(LineBody, "the line that ran out");
  platform::SetFreeMemoryOverride(kPlenty);
  ASSERT_TRUE(MsgDumped());
  EXPECT_EQ(Msg.Body[1], nullptr);
  MsgsAddText(LineDiscard, "discarded text still goes to the dump\rpartial");
  MsgsAddLine(LineBody, " end");
  const std::string name = SysCfg.OversizedPath + "00000042";
  EXPECT_EQ(DumpFileName(), name);
  MsgsNew();  // closes the dump
  EXPECT_FALSE(MsgDumped());

  const std::string rule(79, '-');
  EXPECT_EQ(ReadFileBytes(name),
            rule + "\nCarvelink/2 2.92.6 (32bit)\n" + rule +
                "\nFrom: Joe Sysop,2:280/1\n"
                "Cc  : \"Ann\" at 2:280/2 ()\n"
                "Subj: Big one\n"
                "Date: 05 Mar 99  07:08:09\n" +
                rule +
                "\n\x01MSGID: 2:280/1 12345678\n"
                "first body line\nsecond body line\nthe line that ran out\n"
                "discarded text still goes to the dump\npartial end\n");
  EXPECT_NE(LogText().find("Out of memory. Dumping msg to " + name), std::string::npos);
  EXPECT_EQ(DirEntries(SysCfg.OversizedPath).size(), 2u);
}

TEST_F(SwapFileTest, DumpThatCannotBeCreatedLeavesTheMessageInMemory) {
  // With the directory missing, DumpStart returns before it frees a body part, so both lines
  // survive.
  SysCfg.OversizedPath = dir_->path() + "missing/";
  platform::SetFreeMemoryOverride(kDumpLevel);
  MsgsAddLine(LineBody, "one");
  MsgsAddLine(LineBody, "two");
  platform::SetFreeMemoryOverride(kPlenty);
  EXPECT_FALSE(MsgDumped());
  EXPECT_EQ(BodyText(), "one\rtwo\r");
  EXPECT_NE(LogText().find("Unable to create dump file: "), std::string::npos);
}

TEST_F(SwapFileTest, DumpOfAnRfcMessageShowsItsHeaders) {
  // Ready_F is still 0 here, so DumpStart writes HeaderTop_U and leaves HeaderTop_F out.
  MsgsAddLine(LineRfcHeader, "From: a@b.example");
  MsgsAddLine(LineFtnHeader, "\x01NOT SHOWN");
  platform::SetFreeMemoryOverride(kDumpLevel);
  MsgsAddLine(LineBody, "text");
  platform::SetFreeMemoryOverride(kPlenty);
  ASSERT_TRUE(MsgDumped());
  std::string name = DumpFileName();
  // Closes the dump, which flushes what is still buffered; reading the file earlier could miss
  // text.
  MsgsNew();
  std::string text = ReadFileBytes(name);
  EXPECT_NE(text.find("\nFrom: a@b.example\ntext\n"), std::string::npos);
  EXPECT_EQ(text.find("NOT SHOWN"), std::string::npos);
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// Whatever memory the machine reports, a message's lines in memory stay bounded: they go to the
// swap file, then, when that is full, to a dump file; a message that cannot be dumped either is
// refused (its lines dropped) rather than held.
TEST_F(SwapFileTest, MessageLinesStayBoundedInMemory) {
  // Each line x takes 3 bytes in the file (length, x, CR), so 3000000 lines need about 9 million:
  // well within 32 megabytes and far beyond 1.
  struct Case {
    const char* name;
    int64_t swapLimit;  // 0: no swap file
    const char* oversize;
    bool dumped, refused;
    bool delivering = false;  // a message half delivered is never dumped
  };
  const Case cases[] = {
      {"the swap file takes them", 32LL << 20, "oversize/", false, false},
      {"the swap file is full: dumped", 1 << 20, "oversize/", true, false},
      {"no swap file: dumped", 0, "oversize/", true, false},
      {"no room anywhere: refused", 1 << 20, "missing/", false, true},
      {"while it is delivered: kept", 1 << 20, "oversize/", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.swapLimit > 0) StartSwap(c.swapLimit);
    SysCfg.OversizedPath = dir_->path() + c.oversize;
    MsgsNew();
    if (c.delivering) MsgsDelivering(true);
    for (int i = 0; i < 3000000; ++i) MsgsAddLine(LineBody, "x");
    if (c.delivering) MsgsDelivering(false);
    EXPECT_EQ(MsgDumped(), c.dumped);
    EXPECT_EQ(MsgRefused(), c.refused);
    if (!c.dumped && !c.refused) {
      ASSERT_NE(Msg.Body[1], nullptr);
      if (!c.delivering) {
        // At least nine tenths of the lines must be in the file; the bound leaves room for those
        // collected since the last swap.
        EXPECT_LT(NodeCount(Msg.Body[1]) - NodeCount(Msg.Body[1], true), 300000);
      }
      EXPECT_EQ(Msg.Body[1]->Total, 3000000);
    }
    // Comes before RemoveSwapFile, so that the message's lists no longer point into the file when
    // it goes. It also ends a refusal.
    MsgsNew();
    EXPECT_FALSE(MsgRefused());
    RemoveSwapFile();
  }
  EXPECT_NE(LogText().find("message refused"), std::string::npos);
}

}  // namespace
}  // namespace crv
