/*
 * Checks the buffered reader and PackBuf against small literal inputs, a generated file of about
 * 400000 bytes and a packet made by an external program. The reader tests go through the fixture's
 * Open, which writes the input to disk first, so real descriptors and refills are exercised.
 * Buffer sizes are chosen so that lines, strings and blocks straddle refills. The PackBuf tests
 * collect the flushed pieces in a string and compare it with the expected output, and several
 * tests also look at the log text.
 */
#include "foundation/fbuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "tests/msgstore_fixture.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

// Holds one record for the test's main input. A test that opens a second input closes fb_ first,
// because FBufferOpen overwrites the descriptor; closing again in TearDown does no harm.
class FBufferTest : public testutil::MsgStoreTest {
 protected:
  // Writes Data to a file and opens it with the given buffer size.
  void Open(const std::string& data, uint32_t size = 1000, uint32_t firstRead = 0) {
    name_ = dir_->path() + "input.bin";
    ASSERT_TRUE(WriteFileBytes(name_, data));
    ASSERT_TRUE(FBufferOpen(fb_, name_, size, firstRead));
  }
  void TearDown() override {
    FBufferClose(fb_);
    MsgStoreTest::TearDown();
  }
  FBufferRecord fb_;
  std::string name_;
};

TEST_F(FBufferTest, MessageTextLines) {
  // The length is given because the text ends in a NUL, at which the plain literal constructor
  // would stop.
  Open(std::string("Hello\r\nWorld\0", 13));
  std::string line;
  // Starts with a wrong value to show that the call resets it.
  uint32_t skipped = 9;
  ASSERT_TRUE(FBMsgLineReadCount(fb_, line, skipped));
  EXPECT_EQ(line, "Hello\r");
  EXPECT_EQ(skipped, 0u);
  ASSERT_TRUE(FBMsgLineReadCount(fb_, line, skipped));
  EXPECT_EQ(line, "World");
  EXPECT_EQ(skipped, 2u);  // the dropped LF and the ending NUL, which stays unread
  ASSERT_TRUE(FBMsgLineReadCount(fb_, line, skipped));
  EXPECT_EQ(line, std::string(1, '\0'));
  EXPECT_FALSE(FBMsgLineReadCount(fb_, line, skipped));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(fb_.IoError);
}

// The rules of FTN message text applied to a whole file at once.
std::vector<std::pair<std::string, uint32_t>> ReferenceMsgLines(const std::string& data) {
  std::vector<std::pair<std::string, uint32_t>> out;
  size_t pos = 0;
  while (pos < data.size()) {
    std::string line;
    uint32_t skipped = 0;
    if (data[pos] == '\0') {
      out.emplace_back(std::string(1, '\0'), 0);
      ++pos;
      continue;
    }
    // The CR counts towards the 255, as in the reader: a text of exactly 255 characters leaves its
    // CR to become the next line.
    while (pos < data.size() && line.size() < 255) {
      char c = data[pos];
      if (c == '\r') {
        line += c;
        ++pos;
        break;
      }
      if (c == '\n') {
        ++skipped;
        ++pos;
        continue;
      }
      if (c == '\0') {
        ++skipped;
        break;
      }
      line += c;
      ++pos;
    }
    out.emplace_back(line, skipped);
  }
  return out;
}

TEST_F(FBufferTest, LineReadsMatchTheRulesAcrossRefills) {
  std::string data;
  uint32_t seed = 99;
  // A fixed seed gives the same data on each run. Unsigned overflow wraps by definition, and the
  // shift takes the upper bits, which vary better in such a generator.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  while (data.size() < 400000) {
    // About one line in a hundred is 200 to 399 characters long, so some pass the limit of 255;
    // the others have 0 to 89, which includes empty lines.
    uint32_t len = next() % 100 == 0 ? 200 + next() % 200 : next() % 90;
    // About one character in fifty is ^A, which the message reads must pass through as ordinary
    // text.
    for (uint32_t i = 0; i < len; ++i) data += static_cast<char>(next() % 50 == 0 ? 1 : 'A' + next() % 26);
    // One value in twenty gives CR LF and one gives a NUL; the others give a bare CR. An LF is
    // therefore left over for the following read.
    uint32_t end = next() % 20;
    data += end == 0 ? std::string("\r\n") : end == 1 ? std::string(1, '\0') : std::string("\r");
  }
  const auto expected = ReferenceMsgLines(data);
  // 300 is just above the look-ahead of 260, so refills come every few lines, while 65000 is the
  // largest size FBufferOpen accepts.
  for (uint32_t size : {300u, 4096u, 65000u}) {
    FBufferClose(fb_);
    Open(data, size);
    std::string line;
    uint32_t skipped = 0;
    size_t i = 0;
    while (FBMsgLineReadCount(fb_, line, skipped)) {
      ASSERT_LT(i, expected.size()) << size;
      ASSERT_EQ(line, expected[i].first) << "line " << i << " buffer " << size;
      ASSERT_EQ(skipped, expected[i].second) << "line " << i << " buffer " << size;
      ++i;
    }
    // Catches a reader that stops too early; the ASSERT_LT in the loop catches one that returns
    // too much.
    EXPECT_EQ(i, expected.size()) << size;
  }
}

TEST_F(FBufferTest, LongLinesComeInPiecesOf255) {
  std::string text(600, 'a');
  Open(text + "\rnext\r");
  std::string line, joined;
  while (FBMsgLineRead(fb_, line)) {
    EXPECT_LE(line.size(), 255u);
    joined += line + "|";
  }
  // 600 characters split into 255, 255 and 90, and only the last piece carries the CR. The bars
  // make the piece borders visible.
  EXPECT_EQ(joined, std::string(255, 'a') + "|" + std::string(255, 'a') + "|" + std::string(90, 'a') + "\r|next\r|");
}

TEST_F(FBufferTest, TextAndKludgeLines) {
  Open("a\r\nb");
  std::string line;
  ASSERT_TRUE(FBTextLineRead(fb_, line));
  EXPECT_EQ(line, "a\r");
  ASSERT_TRUE(FBTextLineRead(fb_, line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(FBTextLineRead(fb_, line));
  FBufferClose(fb_);

  // The first ^A is glued to "text" and ends that line; the second stands at the start of its line
  // and is kept as its first character.
  Open("text\x01MSGID: 1:2/3 abc\r\x01PID: x\r");
  ASSERT_TRUE(FBKludgeLineRead(fb_, line));
  EXPECT_EQ(line, "text");
  ASSERT_TRUE(FBKludgeLineRead(fb_, line));
  EXPECT_EQ(line, "\x01MSGID: 1:2/3 abc\r");
  ASSERT_TRUE(FBKludgeLineRead(fb_, line));
  EXPECT_EQ(line, "\x01PID: x\r");
  FBKludgeLineRead(fb_, line);
  // At the end of the data the line is still set to the single NUL.
  EXPECT_EQ(line, std::string(1, '\0'));
}

TEST_F(FBufferTest, StringsAndBlocksAcrossBufferBoundaries) {
  std::string data = std::string(300, 'n') + '\0' + "tail";
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i);
  // With 128 bytes of buffer, the string of 300 needs three fills before its NUL turns up.
  Open(data, 128, 0);
  EXPECT_EQ(FBStringReadNul(fb_), std::string(255, 'n'));
  // Only 255 characters are returned, but all 300 and the NUL are consumed.
  EXPECT_EQ(FBTell(fb_), 301);
  char block[100];
  ASSERT_TRUE(FBBlockRead(fb_, block, 4));
  EXPECT_EQ(std::string(block, 4), "tail");
  ASSERT_TRUE(FBBlockRead(fb_, block, 100));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(static_cast<uint8_t>(block[i]), i);
  // The data has 505 bytes and 405 are consumed. The last fill was short and set Eof, so the
  // request fails without taking any of the 100 left.
  EXPECT_FALSE(FBBlockRead(fb_, block, 101));  // only 100 bytes are left
  FBufferClose(fb_);

  Open("abc", 128);
  ASSERT_TRUE(FBBlockPeek(fb_, block, 3));
  EXPECT_FALSE(FBBlockPeek(fb_, block, 4));
  EXPECT_EQ(FBByteRead(fb_), 'a');
  // No NUL follows, so the call uses up "bc", and the byte read after it finds nothing and gives
  // 0.
  EXPECT_TRUE(FBSkipReadNul(fb_) == false);
  EXPECT_EQ(FBByteRead(fb_), '\0');
}

TEST_F(FBufferTest, FirstReadThenWholeBuffers) {
  Open(std::string(20000, 'x'), 10000, 190);
  // The first fill stops at 190 bytes although the buffer holds 10000. As 190 were asked for and
  // came, Eof is not set.
  EXPECT_EQ(fb_.Count, 190u);
  EXPECT_EQ(fb_.Size, 10000u);
  fb_.Pos = fb_.Count;
  ASSERT_TRUE(FBufferFill(fb_));
  EXPECT_EQ(fb_.Count, 10000u);
  ASSERT_TRUE(FBSeek(fb_, 19990));
  // Only 10 of the 20000 bytes lie behind 19990, so the fill is short and sets Eof.
  EXPECT_EQ(fb_.Count, 10u);
  EXPECT_TRUE(fb_.Eof);
}

TEST_F(FBufferTest, OpenFailuresAreReported) {
  FBufferRecord fb;
  EXPECT_FALSE(FBufferOpen(fb, dir_->path() + "missing", 1000, 0));
  EXPECT_EQ(FBufferOpenResult(), 2);
  // The file has to exist, because the size is checked only after a successful open.
  WriteFileBytes(dir_->path() + "x", "x");
  // 70000 is above kFBufferMaxSize, which is reported with the same message as a lack of memory.
  EXPECT_FALSE(FBufferOpen(fb, dir_->path() + "x", 70000, 0));
  EXPECT_EQ(fb.File, -1);
  EXPECT_NE(LogText().find("[FBufferOpen] Unable to allocate enough memory for buffer"), std::string::npos);
}

TEST_F(FBufferTest, SeekWriteLeavesTheReadPosition) {
  Open("0123456789\r");
  std::string line;
  int64_t at = 2;
  ASSERT_TRUE(FBSeekWrite(fb_, at, "AB", 2));
  EXPECT_EQ(at, 4);
  ASSERT_TRUE(FBMsgLineRead(fb_, line));
  EXPECT_EQ(line, "0123456789\r");  // the buffer was read before the write
  EXPECT_EQ(ReadFileBytes(name_), "01AB456789\r");
}

// A read that fails in the middle of a file is an error the reader sees, never a clean end.
TEST_F(FBufferTest, ReadErrorIsNotEndOfFile) {
  std::string data;
  // The lines add up to 1690 bytes, so a buffer of 512 cannot hold them and a later refill is
  // certain.
  for (int i = 0; i < 200; ++i) data += "Line " + std::to_string(i) + "\r";
  Open(data, 512);
  std::string line;
  ASSERT_TRUE(FBMsgLineRead(fb_, line));
  // The descriptor now names a directory: the next read fails with EISDIR.
  int dirFd = ::open(dir_->path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  // dup2 puts the directory behind the same descriptor number, so the record notices nothing until
  // its next read.
  ASSERT_GE(::dup2(dirFd, fb_.File), 0);
  ::close(dirFd);
  int lines = 1;
  while (FBMsgLineRead(fb_, line)) ++lines;
  // Lines that were buffered before the failure still come out, so some are read, but not all 200.
  EXPECT_LT(lines, 200);
  EXPECT_TRUE(fb_.IoError);
  EXPECT_FALSE(fb_.Eof);
  EXPECT_NE(LogText().find("[FBufferFill] Unable to read from file"), std::string::npos);
}

TEST_F(FBufferTest, PackBufLineEnds) {
  std::string out;
  auto flush = [&](const uint8_t* buf, uint16_t count, void* ctx) {
    EXPECT_EQ(ctx, &out);
    out.append(reinterpret_cast<const char*>(buf), count);
  };
  struct Case {
    uint8_t mode;
    const char* expected;
  } cases[] = {{PackEolCr, "abc\rdef"}, {PackEolLf, "abc\ndef"}, {PackEolCrLf, "abc\r\ndef"}};
  for (const Case& c : cases) {
    out.clear();
    ASSERT_TRUE(PackBufInit(flush, c.mode, &out));
    // The second string has no CR, so nothing may be added behind it in any mode.
    std::string a = "abc\r", b = "def";
    EXPECT_FALSE(PackBuf(a));
    PackBuf(b);
    EXPECT_EQ(PackBuf_TakeCount(), static_cast<int32_t>(std::string(c.expected).size()));
    // Taking the count also resets it.
    EXPECT_EQ(PackBuf_TakeCount(), 0);
    PackBuf_Done();
    EXPECT_EQ(out, c.expected);
  }

  out.clear();
  ASSERT_TRUE(PackBufInit(flush, PackEolLf, &out));
  // Follows PackBufInit, which clears the replacement character.
  PackBuf_SetNulReplace(' ');
  std::string nul("a\0b\r", 4), inner = "x\ry\r";
  PackBuf(nul);
  // The inner CR must come out unchanged even in LF mode; only the final one is converted.
  PackBuf(inner);
  uint8_t raw[3] = {1, 2, 3};
  PackBuf_Block(raw, 3);
  PackBuf_Done();
  EXPECT_EQ(out, std::string("a b\nx\ry\n\x01\x02\x03"));
  std::string log = LogText();
  EXPECT_NE(log.find("Replaced NUL in body!"), std::string::npos);
  EXPECT_NE(log.find("[PackBuf] Eol case!"), std::string::npos);
  std::string expected;

  // A NUL or an inner CR is found wherever it stands: in the sixteen-byte steps, in the last
  // overlapping one, in a short line.
  size_t innerCrs = 0, nuls = 0;
  out.clear();
  expected.clear();
  ASSERT_TRUE(PackBufInit(flush, PackEolLf, &out));
  PackBuf_SetNulReplace('!');
  // Lengths just below, at and above multiples of 16 reach the byte loop, the full steps and the
  // overlapping last step of the scan.
  for (size_t len : {3, 15, 16, 17, 31, 32, 33, 47}) {
    // Stops before the last byte, which is the line's own CR and must not be logged.
    for (size_t at = 0; at + 1 < len; ++at) {
      for (char c : {'\0', '\r'}) {
        std::string l(len - 1, 'a');
        l[at] = c;
        l += '\r';
        std::string want = l.substr(0, len - 1);
        if (c == '\0') want[at] = '!';
        expected += want + "\n";
        (c == '\0' ? nuls : innerCrs) += 1;
        PackBuf(l);
      }
    }
  }
  PackBuf_Done();
  EXPECT_EQ(out, expected);
  log = LogText();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  };
  // The log still holds the messages of the earlier part of this test, hence the one extra here
  // and in the next check.
  EXPECT_EQ(count("[PackBuf] Eol case!"), innerCrs + 1);  // one from the lines above
  EXPECT_EQ(count("Replaced NUL in body!"), nuls + 1);

  // Many lines pass through several flushes in order.
  out.clear();
  expected.clear();
  ASSERT_TRUE(PackBufInit(flush, PackEolCrLf, &out));
  for (int i = 0; i < 5000; ++i) {
    std::string l = "line " + std::to_string(i) + "\r";
    expected += l.substr(0, l.size() - 1) + "\r\n";
    PackBuf(l);
  }
  PackBuf_Done();
  EXPECT_EQ(out, expected);
}

// A packet written by an independent FTN tool, read back message line by message line.
TEST_F(FBufferTest, PacketFromIndependentWriter) {
  const std::string dir = dir_->path() + "pkt/";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  std::string longLine(300, 'L');
  ASSERT_TRUE(WriteFileBytes(dir_->path() + "text.txt", "Hello world\nSecond line\n\n" + longLine + "\nLast line\n"));
  std::string out;
  ASSERT_EQ(testutil::RunProgram({"crashwrite", "DIR", dir, "FROMNAME", "Joe Sysop", "FROMADDR", "2:280/1",
                                  "TONAME", "All", "SUBJECT", "Test subject", "AREA", "TEST.AREA", "ORIGIN",
                                  "My origin", "TEXT", dir_->path() + "text.txt"},
                                 &out),
            0)
      << out;
  std::string pkt;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') pkt = dir + e->d_name;
  closedir(d);
  ASSERT_FALSE(pkt.empty());

  FBufferRecord fb;
  // Reads just the 58 header bytes at first; the next block read finds the buffer used up and
  // fills all of it.
  ASSERT_TRUE(FBufferOpen(fb, pkt, 15000, 58));
  uint8_t header[58];
  ASSERT_TRUE(FBBlockRead(fb, header, 58));
  uint8_t msgHead[14];
  ASSERT_TRUE(FBBlockRead(fb, msgHead, 14));
  // Puts the word together from its low byte and high byte, so the check does not depend on the
  // machine's byte order.
  EXPECT_EQ(msgHead[0] | (msgHead[1] << 8), 2);
  const std::string date = FBStringReadNul(fb);
  EXPECT_EQ(FBStringReadNul(fb), "All");
  EXPECT_EQ(FBStringReadNul(fb), "Joe Sysop");
  EXPECT_EQ(FBStringReadNul(fb), "Test subject");

  std::vector<std::string> lines;
  std::string line;
  while (FBMsgLineRead(fb, line) && line != std::string(1, '\0')) lines.push_back(line);
  EXPECT_FALSE(fb.IoError);
  // A minimum rather than an exact count, since the writing program adds lines of its own around
  // the text.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "AREA:TEST.AREA\r");
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(lines[1].rfind("\x01MSGID: 2:280/1", 0), 0u);
  EXPECT_EQ(lines[2], "Hello world\r");
  EXPECT_EQ(lines[3], "Second line\r");
  EXPECT_EQ(lines[4], "\r");
  EXPECT_EQ(lines[5] + lines[6], longLine + "\r");  // a line of 300 comes as 255 and the rest
  EXPECT_EQ(lines[7], "Last line\r");
  EXPECT_EQ(lines[8].rfind("--- ", 0), 0u);
  EXPECT_EQ(lines.back(), " * Origin: My origin (2:280/1.0)\r");
  uint8_t end[2];
  // The loop above ended on the NUL line, which consumed the text's terminator, so these two bytes
  // follow directly.
  ASSERT_TRUE(FBBlockRead(fb, end, 2));  // the packet's closing zero word
  EXPECT_EQ(end[0] | end[1], 0);
  FBufferClose(fb);

  // The date text comes out as written and survives normalising.
  ASSERT_EQ(date.size(), 19u);
  EXPECT_EQ(ParseFtnDate(date), date);
  DateTimeRecord dt;
  FtnDateStr2DateTime(date, dt);
  // The message was written moments ago, so its date must lie within two minutes of the clock.
  EXPECT_LE(std::llabs(DateTime2Secs(dt) - NowSecs()), 120);
}

}  // namespace
}  // namespace crv
