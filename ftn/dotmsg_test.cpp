/*
 * Builds *.MSG files and message directories in scratch space, runs the ftn/dotmsg.h functions on
 * them and compares headers, text, file names and directory contents with literal expectations.
 * The tests go from the fixed-offset header through numbering, listing and the stamp index to
 * importing the global Msg into files, scanning files into recorded deliveries, and groups whose
 * files wait in memory for a commit. Number cache, Msg and SysCfg are process-wide, so the
 * fixtures reset or restore what their tests change. In the group tests the undo journal starts
 * before the groups and stops after them, and recovery is tried once it has stopped.
 */
#include "ftn/dotmsg.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "foundation/bytes.h"
#include "foundation/globals.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/systemconfig.h"
#include "foundation/undojournal.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

TEST(FidoMsgHeader, FieldsSitAtTheirOffsets) {
  FidoMsgHeaderRecord h;
  // The 40 F's are longer than the 36-byte field, so 35 of them and a NUL must remain; a copy
  // without the cut would run into ToName at offset 36.
  h.FromName = std::string(40, 'F');  // cut to 35 characters and its NUL
  h.ToName = "To";
  h.Subject = "Subject";
  h.Date = "01 Jan 26  12:00:00";
  // Apart from Attr, these words are all different and have unequal high and low bytes, so two
  // swapped fields or a wrong byte order show up in the table below.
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
  // The buffer starts uninitialised: the NULs and zero words checked afterwards must have been
  // written by PutFidoMsgHeader itself.
  uint8_t b[kFidoMsgHeaderSize];
  PutFidoMsgHeader(b, h);
  EXPECT_EQ(b[35], 0);
  EXPECT_EQ(GetCStr(b, 36), std::string(35, 'F'));
  EXPECT_EQ(GetCStr(b + 36, 36), "To");
  EXPECT_EQ(GetCStr(b + 72, 72), "Subject");
  EXPECT_EQ(GetCStr(b + 144, 20), "01 Jan 26  12:00:00");
  // The four text fields take 36 + 36 + 72 + 20 = 164 bytes, so the words begin at 164. The last
  // one, at 188, ends at byte 190. Those at 164, 184 and 188 match no field set above and must be
  // zero.
  struct Word { size_t at; uint16_t v; } words[] = {
      {164, 0}, {166, 0x0102}, {168, 0x0304}, {170, 0x0506}, {172, 0x0708}, {174, 0x090A},
      {176, 0x0B0C}, {178, 0x0D0E}, {180, 0x0F10}, {182, 0x1112}, {184, 0}, {186, 0x0101}, {188, 0},
  };
  for (Word w : words) EXPECT_EQ(GetU16(b + w.at), w.v) << w.at;
  // Reading the same bytes back checks that both directions agree on the layout; OrigPoint is the
  // last word before the attribute area.
  FidoMsgHeaderRecord back = GetFidoMsgHeader(b);
  EXPECT_EQ(back.OrigPoint, 0x1112);
  EXPECT_EQ(back.Subject, "Subject");
}

TEST(FidoMsgHeader, OpusDateWords) {
  // The date word packs year since 1980, month and day as 7, 4 and 5 bits; the time word packs
  // hour, minute and half seconds as 5, 6 and 5 bits. Two-digit year 99 gives 19, while 26 means
  // 2026 and gives 46. Seconds lose their lowest bit: 09 becomes 4, 58 becomes 29.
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

// The number cache outlives a single test, so it is reset before each one and freed afterwards;
// otherwise numbers handed out for an earlier directory could influence the next test.
class FidoMsgDir : public ::testing::Test {
 protected:
  void SetUp() override { ResetMsgNumberCache(); }
  void TearDown() override { FreeMsgNumberCache(); }
  // Also replaces a file that is there already, which the stamp test relies on. ASSERT_TRUE needs
  // a void function, and its failure leaves Touch but not the calling test.
  void Touch(const std::string& name, const std::string& data = "x") {
    ASSERT_TRUE(WriteFileBytes(dir_.path() + name, data));
  }
  ScratchDir dir_{"dotmsg"};
};

TEST_F(FidoMsgDir, NumbersFollowTheHighestFileAndStepPastNewOnes) {
  EXPECT_EQ(NextFreeMsgNumber(dir_.path()), "1");
  // The call above looked at an empty directory and used up number 1. The reset makes the next
  // call look again and find the files created below.
  ResetMsgNumberCache();
  Touch("1.MSG");
  Touch("7.msg");
  Touch("README.MSG");
  Touch("12.txt");
  // The blanks after the path must be ignored. 7.msg is the highest numbered message: README has
  // no number and 12.txt has another extension, so 8 follows.
  EXPECT_EQ(NextFreeMsgNumber(dir_.path() + "  "), "8");
  // No file 8 was created, yet the answer moves on to 9: a number counts as used once it has been
  // handed out.
  EXPECT_EQ(NextFreeMsgNumber(dir_.path()), "9");
  Touch("10.MSG");  // dropped in by another program during the run
  // The next candidate is 10, but 10.MSG exists in capitals, so the check for a taken number must
  // ignore case.
  EXPECT_EQ(NextFreeMsgNumber(dir_.path()), "11");
}

TEST_F(FidoMsgDir, NewFilesNeverReplaceExistingOnes) {
  Touch("3.msg", "theirs");
  // Fills the cache before the other files appear. Number 4 is now spent and the next candidate is
  // 5, which makes the write below run into 5.msg and 6.msg.
  EXPECT_EQ(NextFreeMsgNumber(dir_.path()), "4");
  Touch("5.msg", "also theirs");
  Touch("6.msg", "and this");
  FidoMsgHeaderRecord h;
  h.FromName = "Me";
  std::string name;
  ASSERT_TRUE(WriteNewFidoMsg(dir_.path(), h, "text\r", &name));
  // Candidates 5 and 6 are taken, so the writer moves on to 7 and reports the full path through
  // the last argument.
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
  // Order is by value: as text, "10.msg" would come before "2.MSG". Names keep the case they have
  // on disk.
  EXPECT_EQ(files[0].Name, "2.MSG");
  EXPECT_EQ(files[1].Name, "10.msg");
  // A *.msg name without a number is still listed, after the numbered ones, so a caller has to
  // check NumberValid before relying on the number.
  EXPECT_FALSE(files[2].NumberValid);
  // A missing directory is a failure, unlike an empty one, which would give an empty list.
  EXPECT_FALSE(ListFidoMsgFiles(dir_.path() + "nothere", files));
}

TEST_F(FidoMsgDir, ShortFilesAreNotMessages) {
  // 100 bytes end inside the header, so there is nothing complete to parse. The 2.msg read below
  // does not exist and must fail in the same way.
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
  // A new index is empty, and reading past its end reports false instead of a zero stamp.
  EXPECT_FALSE(ReadMsgIndexEntry(fd, 3, v));
  ASSERT_TRUE(WriteMsgIndexEntry(fd, 3, 0x12345678));
  ASSERT_TRUE(ReadMsgIndexEntry(fd, 3, v));
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_TRUE(ReadMsgIndexEntry(fd, 1, v));  // the file grew over entries 0..2
  // v held 0x12345678 before this read, so the zero really comes from the gap that writing entry 3
  // left in front of it.
  EXPECT_EQ(v, 0u);
  ::close(fd);
  // Entries take four bytes and are addressed by number: entry 3 covers bytes 12 to 15, which
  // makes the file 16 bytes long.
  EXPECT_EQ(ReadFileBytes(dir_.path() + "msgindex.cl").size(), 16u);

  // A message rewritten by an editor gets another stamp.
  Touch("4.msg", std::string(300, 'a'));
  uint32_t s1 = 0, s2 = 0;
  ASSERT_TRUE(FidoMsgStamp(dir_.path() + "4.msg", s1));
  // The low 16 bits of the stamp carry the file size. One more byte therefore changes the stamp
  // even when both writes fall into the same clock tick.
  EXPECT_EQ(s1 & 0xFFFF, 300u);
  Touch("4.msg", std::string(301, 'a'));
  ASSERT_TRUE(FidoMsgStamp(dir_.path() + "4.msg", s2));
  EXPECT_NE(s1, s2);
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// A current message: netmail 2:200/1.5 -> 2:200/2.3 with one kludge, Body lines and a footer.
void MakeNetmail(const std::vector<std::string>& body) {
  // Msg is global and keeps the lines of the previous message, so it has to be emptied before a
  // new one is put together.
  MsgsNew();
  Msg.Ready_F = ReadyF_Netmail;
  Msg.FromUser_F = "Our Sender";
  Msg.ToUser_F = "Far Receiver";
  Msg.Subj_F = "Our subject";
  Msg.Date_F = "01 Jan 26  12:00:00";
  Msg.FromAddr_F = FtnAddress{2, 200, 1, 5, ""};
  Msg.ToAddr_F = FtnAddress{2, 200, 2, 3, ""};
  Msg.Attr_F = kFidoLocal | kFidoPrivate;
  MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:200/1.5 12345678");
  for (const std::string& l : body) MsgsAddLine(LineBody, l);
  MsgsAddLine(LineFtnFooter, "--- tear");
}

// The import takes its message from the global Msg and its settings from SysCfg, so SysCfg is
// saved and restored around each test and Msg is emptied at the end.
class FidoMsgImport : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMsgNumberCache();
    saved_ = SysCfg;
  }
  void TearDown() override {
    SysCfg = saved_;
    MsgsNew();
  }
  // Reads the messages back in number order. A file that cannot be read is left out, so the tests
  // check the count before using an element.
  std::vector<std::pair<FidoMsgHeaderRecord, std::string>> Files() {
    std::vector<FidoMsgEntry> files;
    ListFidoMsgFiles(dir_.path(), files);
    std::vector<std::pair<FidoMsgHeaderRecord, std::string>> out;
    for (const FidoMsgEntry& f : files) {
      FidoMsgHeaderRecord h;
      std::string text;
      if (ReadFidoMsgFile(dir_.path() + f.Name, h, text)) out.emplace_back(h, text);
    }
    return out;
  }
  SystemConfig saved_;
  ScratchDir dir_{"msgimport"};
};

TEST_F(FidoMsgImport, NetmailGetsHeaderAndAddressKludges) {
  SysCfg.MessageSizeMsg = 0;
  // The explicit length of 12 keeps the NUL inside the string; built from the bare literal it
  // would end after "with a ". A NUL also ends the text in the file, hence the "!" expected in its
  // place.
  MakeNetmail({"Line one", std::string("with a \0 NUL", 12)});
  // The counter runs on through the whole process, so the difference is compared and not its
  // value.
  int64_t before = Progress_Get(PrgOutMsgNet);
  ImportToFidoMsgArea("NETMAIL", dir_.path(), "", false);
  EXPECT_EQ(Progress_Get(PrgOutMsgNet) - before, 1);
  auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  const FidoMsgHeaderRecord& h = files[0].first;
  EXPECT_EQ(h.FromName, "Our Sender");
  EXPECT_EQ(h.ToName, "Far Receiver");
  EXPECT_EQ(h.Subject, "Our subject");
  EXPECT_EQ(h.Date, "01 Jan 26  12:00:00");
  EXPECT_EQ(h.OrigNode, 1);
  EXPECT_EQ(h.DestNode, 2);
  EXPECT_EQ(h.DestZone, 2);
  EXPECT_EQ(h.OrigPoint, 5);
  EXPECT_EQ(h.DestPoint, 3);
  EXPECT_EQ(h.Attr, kFidoLocal | kFidoPrivate);
  // INTL names the destination first and leaves out the points, which follow as TOPT for the
  // receiver and FMPT for the sender. The literal is broken before FMPT because F is a hex digit
  // and would be read as part of the \x01 escape.
  EXPECT_EQ(files[0].second,
            "\x01INTL 2:200/2 2:200/1\r\x01TOPT 3\r\x01" "FMPT 5\r\x01MSGID: 2:200/1.5 12345678\r"
            "Line one\rwith a ! NUL\r--- tear\r");
  EXPECT_TRUE(testutil::FileExistsAt(dir_.path() + "1.msg"));
}

TEST_F(FidoMsgImport, OpusDatesReplaceZonesAndPoints) {
  SysCfg.OpusDateFormat = 1;
  MakeNetmail({"x"});
  ImportToFidoMsgArea("NETMAIL", dir_.path(), "", false);
  auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  uint16_t d = 0, t = 0;
  // The words are 23585 (46 * 512 + 32 + 1) and 24576 (12 * 2048), far from zone 2 and points 3
  // and 5. The Dest fields carry the date and the Orig fields the time.
  OpusDateWords("01 Jan 26  12:00:00", d, t);
  EXPECT_EQ(files[0].first.DestZone, d);
  EXPECT_EQ(files[0].first.OrigZone, t);
  EXPECT_EQ(files[0].first.DestPoint, d);
  EXPECT_EQ(files[0].first.OrigPoint, t);
}

TEST_F(FidoMsgImport, LongMessagesSplitIntoPartsOfAtLeast1K) {
  std::vector<std::string> body;
  for (int i = 0; i < 60; ++i) body.push_back(std::string(49, 'a' + i % 26));  // 60 x 50 bytes
  // Limit 0 turns splitting off and 100000 is more than the 3000 bytes of body. 500 is raised to
  // 1024: 20 lines make 1000 bytes and a 21st would make 1050, so 60 lines need three parts.
  struct Case { int32_t limit; size_t files; } cases[] = {{0, 1}, {100000, 1}, {500, 3}};
  for (const Case& c : cases) {
    ScratchDir dir("msgsplit");
    ResetMsgNumberCache();
    SysCfg.MessageSizeMsg = c.limit;
    MakeNetmail(body);
    ImportToFidoMsgArea("NETMAIL", dir.path(), "", false);
    std::vector<FidoMsgEntry> files;
    ASSERT_TRUE(ListFidoMsgFiles(dir.path(), files));
    ASSERT_EQ(files.size(), c.files) << c.limit;
    std::string all;
    for (size_t i = 0; i < files.size(); ++i) {
      FidoMsgHeaderRecord h;
      std::string text;
      ASSERT_TRUE(ReadFidoMsgFile(dir.path() + files[i].Name, h, text));
      size_t split = text.find("\x01SPLIT: ");
      if (c.files == 1) {
        EXPECT_EQ(h.Subject, "Our subject");
        EXPECT_EQ(split, std::string::npos);
      } else {
        std::string n = std::to_string(i + 1) + "/" + std::to_string(c.files);
        EXPECT_EQ(h.Subject, "(" + n + ") Our subject");
        ASSERT_NE(split, std::string::npos);
        // The SPLIT line pads its numbers to two digits, unlike the subject; the fixed "0" here
        // holds while there are fewer than ten parts.
        std::string nn = "0" + std::to_string(i + 1) + "/0" + std::to_string(c.files);
        EXPECT_NE(text.find(" 0     " + nn + " +++++++++++\r", split), std::string::npos) << text;
        EXPECT_EQ(text.find('\r', split) - split, 63u);  // 39 + " 0" + five blanks + 01/03 + 12
      }
      // Every part carries the kludges and the footer; the body pieces add up to the whole.
      EXPECT_EQ(text.rfind("--- tear\r"), text.size() - 9);
      // The body starts after the last kludge line, which is SPLIT in a split message and MSGID
      // otherwise. The footer with its CR is 9 bytes, and cutting it off leaves just the body
      // lines.
      size_t start = text.find('\r', split == std::string::npos ? text.find("\x01MSGID") : split) + 1;
      std::string piece = text.substr(start, text.size() - 9 - start);
      if (c.files > 1) {
        EXPECT_LE(piece.size(), 1024u);
      }
      all += piece;
    }
    std::string expected;
    for (const std::string& l : body) expected += l + "\r";
    EXPECT_EQ(all, expected) << c.limit;
  }
}

// Parts hold whole lines, so a part holds less than its size: the parts say "(1/N)" to "(N/N)"
// of the parts there are, not of the size's share of the body.
TEST_F(FidoMsgImport, SplitPartsAreNumberedOfTheirRealCount) {
  // 60 x 171 bytes: five fit into a part of 1 KiB, so 12 parts, where the size's share is 11.
  const std::vector<std::string> body(60, std::string(170, 'x'));
  ScratchDir dir("msgsplitcount");
  ResetMsgNumberCache();
  SysCfg.MessageSizeMsg = 500;
  MakeNetmail(body);
  ImportToFidoMsgArea("NETMAIL", dir.path(), "", false);
  std::vector<FidoMsgEntry> files;
  ASSERT_TRUE(ListFidoMsgFiles(dir.path(), files));
  // Five lines are 855 bytes and a sixth would make 1026, two over the limit. Dividing all 10260
  // bytes by 1024 gives 10.02, which is where a count of 11 would come from.
  ASSERT_EQ(files.size(), 12u);
  for (size_t i = 0; i < files.size(); ++i) {
    FidoMsgHeaderRecord h;
    std::string text;
    ASSERT_TRUE(ReadFidoMsgFile(dir.path() + files[i].Name, h, text));
    EXPECT_EQ(h.Subject, "(" + std::to_string(i + 1) + "/12) Our subject");
  }
}

}  // namespace
}  // namespace crv

#include "foundation/globals.h"
#include "foundation/records.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

// Scans a directory of an echo area and looks at what was handed over in the recorded deliveries.
// The base SetUp has to run first because the area directory is made below inst_->dir().
class FidoMsgScan : public testutil::TossFixture {
 protected:
  void SetUp() override {
    TossFixture::SetUp();
    ResetMsgNumberCache();
    dir_ = inst_->dir() + "echo/";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    area.AreaName_F = "TEST.AREA";
    area.AreaType = AreaEcho;
    area.MsgBaseType = BaseMsg;
    area.MsgBasePath = dir_;
    area.OriginAka = 1;
  }
  // Returns the full path, so a test can look at the same file after the scan. EXPECT_TRUE is used
  // because ASSERT_TRUE cannot stand in a function that returns a value. The blanks after the
  // sender are there to be trimmed by the scan.
  std::string Write(const std::string& subject, uint16_t attr) {
    FidoMsgHeaderRecord h;
    h.FromName = "Local Writer  ";
    h.ToName = "All";
    h.Subject = subject;
    h.Date = "01 Jan 26  12:00:00";
    h.OrigNet = 100;
    h.OrigNode = 1;
    h.Attr = attr;
    std::string name;
    EXPECT_TRUE(WriteNewFidoMsg(dir_, h, "\x01MSGID: 2:100/1 0000abcd\rText of " + subject + "\r", &name));
    return name;
  }
  // Reads the file again, so the result is the attribute on disk after the scan and not the one
  // given to Write.
  uint16_t AttrOf(const std::string& name) {
    FidoMsgHeaderRecord h;
    std::string text;
    EXPECT_TRUE(ReadFidoMsgFile(name, h, text));
    return h.Attr;
  }
  AreaRecord area;
  std::string dir_;
};

TEST_F(FidoMsgScan, LocalEchomailIsHandedOverOnceAndMarkedSent) {
  std::string local = Write("local one", kFidoLocal);
  std::string sent = Write("already sent", kFidoLocal | kFidoSent);
  std::string received = Write("received", kFidoLocal | kFidoReceived);
  // The deliveries are kept in one list for the process, so entries of earlier work have to go
  // before the count is checked.
  testutil::RecordedDeliveries().clear();
  ScanFidoMsgArea(area_, area, false, false);
  // A reference to the live list: after got.clear() further down, the later scans add to this same
  // list.
  auto& got = testutil::RecordedDeliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].action, "echomail");
  EXPECT_EQ(got[0].readyF, ReadyF_ScannedEcho);
  EXPECT_EQ(got[0].area, "TEST.AREA");
  EXPECT_EQ(got[0].fromUser, "Local Writer");
  EXPECT_EQ(got[0].subject, "local one");
  EXPECT_EQ(FtnAddressToText(got[0].fromAddr), "2:100/1");
  EXPECT_NE(got[0].body.find("Text of local one\r"), std::string::npos) << got[0].body;
  EXPECT_TRUE(AttrOf(local) & kFidoSent);
  // A message passed over because it was received must not be marked as sent either.
  EXPECT_FALSE(AttrOf(received) & kFidoSent);
  EXPECT_TRUE(testutil::FileExistsAt(dir_ + "msgindex.cl"));
  EXPECT_NE(LogText().find("Exporting from TEST.AREA (*.MSG)"), std::string::npos);

  // Unchanged files are not even opened again; -CLEANSCAN reads them and still skips Sent.
  got.clear();
  ScanFidoMsgArea(area_, area, false, false);
  EXPECT_TRUE(got.empty());
  // CleanScan is global, so it is switched off right after the scan to keep it from reaching other
  // tests.
  CleanScan = true;
  ScanFidoMsgArea(area_, area, false, false);
  CleanScan = false;
  EXPECT_TRUE(got.empty());
  (void)sent;
}

TEST_F(FidoMsgScan, ReadOnlyAndLockedMessagesAreLeftAlone) {
  std::string ro = Write("read only", kFidoLocal);
  // Mode 0444 leaves no write bit for anyone. Apart from that the message is local and unsent,
  // just what the scan would otherwise hand over.
  ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
  MsgsNew();
  std::string lok;
  {
    FidoMsgHeaderRecord h;
    h.FromName = "Writer";
    h.ToName = "All";
    h.Subject = "locked";
    h.Date = "01 Jan 26  12:00:00";
    h.Attr = kFidoLocal;
    // The lock is a FLAGS kludge in the text and not a header bit, so the scan has to read the
    // message to see it.
    ASSERT_TRUE(WriteNewFidoMsg(dir_, h, "\x01" "FLAGS LOK\rText\r", &lok));
  }
  testutil::RecordedDeliveries().clear();
  ScanFidoMsgArea(area_, area, false, false);
  EXPECT_TRUE(testutil::RecordedDeliveries().empty());
  EXPECT_FALSE(AttrOf(lok) & kFidoSent);
  ::chmod(ro.c_str(), 0644);
  EXPECT_FALSE(AttrOf(ro) & kFidoSent);
}

TEST_F(FidoMsgScan, NetmailWithKillSentDisappearsOthersGetSent) {
  area.AreaType = AreaNetmail;
  auto netmail = [&](const std::string& subject, uint16_t attr) {
    FidoMsgHeaderRecord h;
    h.FromName = "Sysop";
    h.ToName = "Far Away";
    h.Subject = subject;
    h.Date = "01 Jan 26  12:00:00";
    h.OrigNet = 100;
    h.OrigNode = 1;
    h.DestNet = 200;
    h.DestNode = 300;
    h.Attr = attr;
    std::string name;
    EXPECT_TRUE(WriteNewFidoMsg(dir_, h, "\x01INTL 2:200/300 2:100/1\rHello\r", &name));
    return name;
  };
  // Created first and so given the lower number; both messages are local and unsent and differ,
  // besides the subject, in the KillSent bit.
  std::string kill = netmail("kill me", kFidoLocal | kFidoKillSent);
  std::string keep = netmail("keep me", kFidoLocal);
  testutil::RecordedDeliveries().clear();
  ScanFidoMsgArea(area_, area, true, false);
  auto& got = testutil::RecordedDeliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].action, "netmail");
  EXPECT_EQ(FtnAddressToText(got[0].toAddr), "2:200/300");
  // Both were delivered, but KillSent removes the file where the other one stays with Sent set in
  // its header.
  EXPECT_FALSE(testutil::FileExistsAt(kill));
  ASSERT_TRUE(testutil::FileExistsAt(keep));
  EXPECT_TRUE(AttrOf(keep) & kFidoSent);
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// Within a toss's groups the new files wait in memory for the commit: written then under the
// numbers the import gives them today, a number another program took meanwhile skipped, and
// undone after a stop without touching a file of another program.
class HeldFidoMsgFiles : public FidoMsgImport {
 protected:
  void SetUp() override {
    FidoMsgImport::SetUp();
    // No splitting, so each import makes one file, even for the bodies of 300 lines.
    SysCfg.MessageSizeMsg = 0;
    // The journal lives in a directory of its own and cannot turn up in the counts and listings of
    // the message directory.
    journal_ = journalDir_.path() + "toss.pp#";
  }
  void TearDown() override {
    while (groups_ > 0) End();
    UndoJournal_Stop();
    FidoMsgImport::TearDown();
  }
  void Begin() {
    UndoMark mark{};
    ASSERT_TRUE(UndoJournal_Start(journal_, mark));
    // Reached only when the journal has started: a failed ASSERT_TRUE returns before groups_ is
    // raised, and TearDown then ends no group that never began.
    DotMsgBeginGroups();
    ++groups_;
  }
  // Undoes Begin in reverse order, with the journal still running while the groups end. TearDown
  // calls it for groups a failed assertion left open.
  void End() {
    DotMsgEndGroups();
    --groups_;
    UndoJournal_Stop();
  }
  static void Import(const std::string& dir, const std::string& line, size_t lines = 1) {
    MakeNetmail(std::vector<std::string>(lines, line));
    ImportToFidoMsgArea("NETMAIL", dir, "", false);
  }
  // The files of Dir by name.
  static std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> t;
    std::vector<FidoMsgEntry> files;
    ListFidoMsgFiles(dir, files);
    for (const FidoMsgEntry& f : files) t[f.Name] = ReadFileBytes(dir + f.Name);
    return t;
  }
  // The bytes the import writes for a message outside groups.
  static std::string Reference(const std::string& line, size_t lines = 1) {
    ScratchDir ref("msgref");
    Import(ref.path(), line, lines);
    return ReadFileBytes(ref.path() + "1.msg");
  }
  ScratchDir journalDir_{"msgjournal"};
  std::string journal_;
  int groups_ = 0;
};

TEST_F(HeldFidoMsgFiles, TheCommitWritesThemByteForByteUnderTheNextNumbers) {
  const std::string dir = dir_.path();
  ASSERT_TRUE(WriteFileBytes(dir + "1.msg", "older message"));
  // Taken before Begin, while an import still writes its file at once.
  const std::string first = Reference("First"), second = Reference("Second", 300);
  Begin();
  Import(dir, "First");
  Import(dir, "Second", 300);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // nothing before the commit
  ASSERT_TRUE(DotMsgCommitGroup());
  std::map<std::string, std::string> want{{"1.msg", "older message"}, {"2.msg", first}, {"3.msg", second}};
  EXPECT_EQ(Tree(dir), want);
  // The next group looks at the directory again: a file another program dropped in (in
  // capitals) between two groups is seen.
  ASSERT_TRUE(WriteFileBytes(dir + "4.MSG", "theirs"));
  Import(dir, "First");
  ASSERT_TRUE(DotMsgCommitGroup());
  want["4.MSG"] = "theirs";
  want["5.msg"] = first;
  EXPECT_EQ(Tree(dir), want);
  // A listing in this process finds the held files written.
  Import(dir, "Second", 300);
  want["6.msg"] = second;
  // No commit comes before this comparison: the listing inside Tree is what puts 6.msg on disk.
  EXPECT_EQ(Tree(dir), want);
  // Numbers another program took above ours stay skipped in the groups after, which find the
  // directory as our files left it.
  ASSERT_TRUE(WriteFileBytes(dir + "8.msg", "theirs too"));
  ASSERT_TRUE(WriteFileBytes(dir + "10.MSG", "and theirs"));
  // The first group gets 7. The second finds 8 taken and gets 9, and the group after the loop
  // steps over 10.MSG to 11 and 12.
  for (int group = 0; group < 2; ++group) {
    Import(dir, "First");
    ASSERT_TRUE(DotMsgCommitGroup());
  }
  Import(dir, "First");
  Import(dir, "Second", 300);
  ASSERT_TRUE(DotMsgCommitGroup());
  want["8.msg"] = "theirs too";
  want["10.MSG"] = "and theirs";
  want["7.msg"] = want["9.msg"] = want["11.msg"] = first;
  want["12.msg"] = second;
  EXPECT_EQ(Tree(dir), want);
}

TEST_F(HeldFidoMsgFiles, ANumberTakenBeforeTheCommitGoesToTheNextFreeOne) {
  const std::string dir = dir_.path();
  ASSERT_TRUE(WriteFileBytes(dir + "1.msg", "older"));
  ASSERT_TRUE(WriteFileBytes(dir + "3.MSG", "theirs, there when the group began"));
  Begin();
  // The highest number is 3, so the three imports are meant for 4, 5 and 6.
  Import(dir, "One");
  Import(dir, "Two");
  Import(dir, "Three");
  // Another program takes numbers the group was to use: 5 in our own lower case, 7 in capitals.
  ASSERT_TRUE(WriteFileBytes(dir + "5.msg", "theirs, written meanwhile"));
  ASSERT_TRUE(WriteFileBytes(dir + "7.MSG", "also theirs"));
  // One keeps 4. Two finds 5 taken and moves to 6, which pushes Three to 7, taken as well, and on
  // to 8.
  ASSERT_TRUE(DotMsgCommitGroup());
  End();
  const std::map<std::string, std::string> theirs{{"1.msg", "older"},
                                                  {"3.MSG", "theirs, there when the group began"},
                                                  {"5.msg", "theirs, written meanwhile"},
                                                  {"7.MSG", "also theirs"}};
  std::map<std::string, std::string> want = theirs;
  want["4.msg"] = Reference("One");
  want["6.msg"] = Reference("Two");
  want["8.msg"] = Reference("Three");
  EXPECT_EQ(Tree(dir), want);
  // The journal names exactly the files the group created: an undo takes those and no other.
  UndoMark mark{};
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::Undone);
  EXPECT_EQ(Tree(dir), theirs);
}

TEST_F(HeldFidoMsgFiles, DiscardLeavesNothing) {
  const std::string dir = dir_.path();
  Begin();
  Import(dir, "Dropped");
  Import(dir, "Dropped too");
  DotMsgDiscardGroup();
  // A commit with nothing held succeeds, and it must not bring back what was dropped.
  ASSERT_TRUE(DotMsgCommitGroup());
  End();
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // Outside groups a file is written at once, numbered as if nothing had been held.
  Import(dir, "Kept");
  EXPECT_EQ(Tree(dir), (std::map<std::string, std::string>{{"1.msg", Reference("Kept")}}));
}

// A file that cannot be written at the commit (the file-size limit reached): the commit fails,
// the file cut short is removed, the one written before it stays named in the journal for the
// group's undo, and every commit fails until the group is dropped.
TEST_F(HeldFidoMsgFiles, AFileThatCannotBeWrittenFailsTheCommitAndTheUndoTakesWhatWasMade) {
  const std::string dir = dir_.path();
  ASSERT_TRUE(WriteFileBytes(dir + "1.msg", "older"));
  Begin();
  Import(dir, "Small");
  // 300 lines of 100 bytes are 30000 bytes, well over the limit of 8192 set below, while the small
  // messages before and after it would fit.
  Import(dir, std::string(99, 'x'), 300);
  Import(dir, "Small again");
  {
    testutil::FileSizeLimit limit(8192);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(DotMsgCommitGroup());
  }
  EXPECT_EQ(Tree(dir), (std::map<std::string, std::string>{{"1.msg", "older"}, {"2.msg", Reference("Small")}}));
  // The limit ended with the block above, so this failure comes from the remembered state of the
  // group and not from the disk.
  EXPECT_FALSE(DotMsgCommitGroup());
  DotMsgDiscardGroup();
  EXPECT_TRUE(DotMsgCommitGroup());
  UndoJournal_Stop();
  UndoMark mark{};
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::Undone);
  EXPECT_EQ(Tree(dir), (std::map<std::string, std::string>{{"1.msg", "older"}}));
}

// A run killed while it writes the group's second file (the file-size limit stops it there): the
// next run's undo removes the file written and the one cut short, and leaves the older file and
// what another program wrote under a number the group had listed.
TEST_F(HeldFidoMsgFiles, UndoAfterAKillBetweenTwoCreatesRemovesOnlyOurs) {
  const std::string dir = dir_.path();
  ASSERT_TRUE(WriteFileBytes(dir + "1.msg", "older"));
  // The signal ends the whole process, so the run to be killed happens in a child and the parent
  // plays the next run.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGXFSZ dumps core by default, which the zero core limit prevents. The file-size limit is
    // set later, after the imports, so it meets the commit.
    const struct rlimit noCore {0, 0}, limit {8192, 8192};
    ::setrlimit(RLIMIT_CORE, &noCore);
    Begin();
    Import(dir, "Small");
    Import(dir, std::string(99, 'x'), 300);  // 30 KB: cut at two pages
    Import(dir, "Small again");
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // If the commit came back, the child would leave with status 0 without going on into other
    // tests, and the signal check in the parent would fail.
    DotMsgCommitGroup();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(ReadFileBytes(dir + "2.msg"), Reference("Small"));
  // The size equals the limit, so the kill came in the middle of the second file and before
  // anything was created for the third.
  EXPECT_EQ(ReadFileBytes(dir + "3.msg").size(), 8192u);
  EXPECT_FALSE(testutil::FileExistsAt(dir + "4.msg"));
  // Before the next run another program writes the number the group had listed last.
  ASSERT_TRUE(WriteFileBytes(dir + "4.msg", "theirs"));
  UndoMark mark{};
  // Being listed is not enough for removal: 4.msg is in the group's list, but the group never
  // created it, so it stays.
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::Undone);
  EXPECT_EQ(Tree(dir), (std::map<std::string, std::string>{{"1.msg", "older"}, {"4.msg", "theirs"}}));
}

}  // namespace
}  // namespace crv
