#include "ftn/dotmsg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/bytes.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

TEST(FidoMsgHeader, FieldsSitAtTheirOffsets) {
  FidoMsgHeaderRecord h;
  h.FromName = std::string(40, 'F');  // cut to 35 characters and its NUL
  h.ToName = "To";
  h.Subject = "Subject";
  h.Date = "01 Jan 26  12:00:00";
  h.DestNode = 0x0102;
  h.OrigNode = 0x0304;
  h.Cost = 0x0506;
  h.OrigNet = 0x0708;
  h.DestNet = 0x090A;
  h.DestZone = 0x0B0C;
  h.OrigZone = 0x0D0E;
  h.DestPoint = 0x0F10;
  h.OrigPoint = 0x1112;
  h.Attr = 0x0101;
  uint8_t b[kFidoMsgHeaderSize];
  PutFidoMsgHeader(b, h);
  EXPECT_EQ(b[35], 0);
  EXPECT_EQ(GetCStr(b, 36), std::string(35, 'F'));
  EXPECT_EQ(GetCStr(b + 36, 36), "To");
  EXPECT_EQ(GetCStr(b + 72, 72), "Subject");
  EXPECT_EQ(GetCStr(b + 144, 20), "01 Jan 26  12:00:00");
  struct Word { size_t at; uint16_t v; } words[] = {
      {164, 0}, {166, 0x0102}, {168, 0x0304}, {170, 0x0506}, {172, 0x0708}, {174, 0x090A},
      {176, 0x0B0C}, {178, 0x0D0E}, {180, 0x0F10}, {182, 0x1112}, {184, 0}, {186, 0x0101}, {188, 0},
  };
  for (Word w : words) EXPECT_EQ(GetU16(b + w.at), w.v) << w.at;
  FidoMsgHeaderRecord back = GetFidoMsgHeader(b);
  EXPECT_EQ(back.OrigPoint, 0x1112);
  EXPECT_EQ(back.Subject, "Subject");
}

TEST(FidoMsgHeader, OpusDateWords) {
  struct Case { const char* date; uint16_t d, t; } cases[] = {
      {"05 Mar 99  07:08:09", static_cast<uint16_t>((19 << 9) | (3 << 5) | 5), static_cast<uint16_t>((7 << 11) | (8 << 5) | 4)},
      {"31 Dec 26  23:59:58", static_cast<uint16_t>((46 << 9) | (12 << 5) | 31), static_cast<uint16_t>((23 << 11) | (59 << 5) | 29)},
      {"01 Xyz 80  00:00:00", static_cast<uint16_t>((0 << 9) | (1 << 5) | 1), 0},  // no month: January
  };
  for (const Case& c : cases) {
    uint16_t d = 0, t = 0;
    OpusDateWords(c.date, d, t);
    EXPECT_EQ(d, c.d) << c.date;
    EXPECT_EQ(t, c.t) << c.date;
  }
}

class FidoMsgDir : public ::testing::Test {
 protected:
  void SetUp() override { ResetMsgNumberCache(); }
  void TearDown() override { FreeMsgNumberCache(); }
  void Touch(const std::string& name, const std::string& data = "x") {
    ASSERT_TRUE(WriteFileBytes(dir_.path() + name, data));
  }
  ScratchDir dir_{"dotmsg"};
};

TEST_F(FidoMsgDir, NumbersFollowTheHighestFileAndStepPastNewOnes) {
  EXPECT_EQ(NextFreeMsgNumber(dir_.path()), "1");
  ResetMsgNumberCache();
  Touch("1.MSG");
  Touch("7.msg");
  Touch("README.MSG");
  Touch("12.txt");
  EXPECT_EQ(NextFreeMsgNumber(dir_.path() + "  "), "8");
  EXPECT_EQ(NextFreeMsgNumber(dir_.path()), "9");
  Touch("10.MSG");  // dropped in by another program during the run
  EXPECT_EQ(NextFreeMsgNumber(dir_.path()), "11");
}

TEST_F(FidoMsgDir, NewFilesNeverReplaceExistingOnes) {
  Touch("3.msg", "theirs");
  EXPECT_EQ(NextFreeMsgNumber(dir_.path()), "4");
  Touch("5.msg", "also theirs");
  Touch("6.msg", "and this");
  FidoMsgHeaderRecord h;
  h.FromName = "Me";
  std::string name;
  ASSERT_TRUE(WriteNewFidoMsg(dir_.path(), h, "text\r", &name));
  EXPECT_EQ(name, dir_.path() + "7.msg");
  EXPECT_EQ(ReadFileBytes(dir_.path() + "5.msg"), "also theirs");
  EXPECT_EQ(ReadFileBytes(dir_.path() + "6.msg"), "and this");
  FidoMsgHeaderRecord back;
  std::string text;
  ASSERT_TRUE(ReadFidoMsgFile(name, back, text));
  EXPECT_EQ(back.FromName, "Me");
  EXPECT_EQ(text, "text\r");
  EXPECT_EQ(ReadFileBytes(name).size(), kFidoMsgHeaderSize + 6);  // text and its NUL
}

TEST_F(FidoMsgDir, ListingOrdersByNumberAndFindsAnyCase) {
  Touch("10.msg");
  Touch("2.MSG");
  Touch("abc.Msg");
  Touch("9.pkt");
  std::vector<FidoMsgEntry> files;
  ASSERT_TRUE(ListFidoMsgFiles(dir_.path(), files));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].Name, "2.MSG");
  EXPECT_EQ(files[1].Name, "10.msg");
  EXPECT_FALSE(files[2].NumberValid);
  EXPECT_FALSE(ListFidoMsgFiles(dir_.path() + "nothere", files));
}

TEST_F(FidoMsgDir, ShortFilesAreNotMessages) {
  Touch("1.msg", std::string(100, 'x'));
  FidoMsgHeaderRecord h;
  std::string text;
  EXPECT_FALSE(ReadFidoMsgFile(dir_.path() + "1.msg", h, text));
  EXPECT_FALSE(ReadFidoMsgFile(dir_.path() + "2.msg", h, text));
}

TEST_F(FidoMsgDir, IndexStampsByNumber) {
  int fd = OpenMsgIndex(dir_.path());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(testutil::FileExistsAt(dir_.path() + "msgindex.cl"));
  uint32_t v = 0;
  EXPECT_FALSE(ReadMsgIndexEntry(fd, 3, v));
  ASSERT_TRUE(WriteMsgIndexEntry(fd, 3, 0x12345678));
  ASSERT_TRUE(ReadMsgIndexEntry(fd, 3, v));
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_TRUE(ReadMsgIndexEntry(fd, 1, v));  // the file grew over entries 0..2
  EXPECT_EQ(v, 0u);
  ::close(fd);
  EXPECT_EQ(ReadFileBytes(dir_.path() + "msgindex.cl").size(), 16u);

  // A message rewritten by an editor gets another stamp.
  Touch("4.msg", std::string(300, 'a'));
  uint32_t s1 = 0, s2 = 0;
  ASSERT_TRUE(FidoMsgStamp(dir_.path() + "4.msg", s1));
  EXPECT_EQ(s1 & 0xFFFF, 300u);
  Touch("4.msg", std::string(301, 'a'));
  ASSERT_TRUE(FidoMsgStamp(dir_.path() + "4.msg", s2));
  EXPECT_NE(s1, s2);
}

}  // namespace
}  // namespace crv
