/*
 * Tests the import, scan and read-back of Squish messages against real bases in scratch
 * directories. The first fixture builds a message in the global Msg, imports it and checks the
 * files through a separate Python reader, so the writer is not checked only by its own reading
 * code. The second fixture fills a base by importing, runs the scan over it and compares the
 * recorded deliveries. Both work on global state such as Msg, SysCfg and the open base, so the
 * base must be closed before the files are read from outside, and changed settings must be put
 * back.
 */
#include "ftn/squishmail.h"

#include <gtest/gtest.h>

#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "ftn/kludges.h"
#include "ftn/squish.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

using testutil::RunProgram;
using testutil::ScratchDir;

class SquishImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests change the global configuration freely; TearDown puts this copy back so that no
    // setting reaches the next test.
    saved_ = SysCfg;
    Squish_Init();
    area_.AreaName_F = "TEST.ECHO";
    area_.MsgBasePath = dir_.path() + "echo";
    area_.MsgBaseType = BaseSquish;
  }
  void TearDown() override {
    SysCfg = saved_;
    SquishCloseBase();
    MsgsNew();
  }
  // Builds one fixed message in which only the body varies. The expected JSON texts below repeat
  // these names, dates and footer lines, so a change here has to be made there too.
  void MakeEchomail(const std::vector<std::string>& body) {
    MsgsNew();
    Msg.Ready_F = ReadyF_Echomail;
    Msg.FromUser_F = "Poster";
    Msg.ToUser_F = "All";
    Msg.Subj_F = "Echo subject";
    Msg.Date_F = "01 Jan 26  12:00:00";
    Msg.FromAddr_F = FtnAddress{2, 200, 1, 0, ""};
    Msg.Attr_F = 0x0100;
    // Without ^A, as in a packet; the import must keep this line out of the control information.
    MsgsAddLine(LineFtnHeader, "AREA:TEST.ECHO");
    MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:200/1 12345678");
    for (const std::string& l : body) MsgsAddLine(LineBody, l);
    MsgsAddLine(LineFtnFooter, "--- tear");
    MsgsAddLine(LineFtnFooter, "SEEN-BY: 200/1 2");
    MsgsAddLine(LineFtnFooter, "\x01PATH: 200/1");
  }
  std::string Json() {
    // Closed first, so the reader in its own process sees the finished files.
    SquishCloseBase();
    std::string out;
    int rc = RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", area_.MsgBasePath}, &out);
    // An EXPECT and not an ASSERT, since the function returns a value; after a failure the output
    // is still returned and shows up in the later messages.
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  SystemConfig saved_;
  AreaRecord area_;
  ScratchDir dir_{"sqimport"};
};

TEST_F(SquishImportTest, MessageIsStoredWithoutTheAreaKludge) {
  SysCfg.MessageSizeSquish = 0;
  // The length of 3 is needed: without it the string would end at the NUL and the replacement by
  // '!' would not be tested.
  MakeEchomail({"Hello", std::string("N\0L", 3)});
  SquishImport(area_);
  std::string json = Json();
  EXPECT_NE(json.find("\"num_msg\": 1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"ctrl\": \"\\u0001MSGID: 2:200/1 12345678\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"text\": \"Hello\\rN!L\\r--- tear\\rSEEN-BY: 200/1 2\\r\\u0001PATH: 200/1\\r\""),
            std::string::npos) << json;
  EXPECT_NE(json.find("\"fts_date\": \"01 Jan 26  12:00:00\""), std::string::npos);
  // The stamp is a DOS date and time: year 2026 - 1980 = 46 in the bits from 9 up, month 1 from
  // bit 5, day 1 below, and hour 12 from bit 11 with minutes and seconds 0.
  EXPECT_NE(json.find("\"written\": [" + std::to_string((46 << 9) | (1 << 5) | 1) + ", " +
                      std::to_string(12 << 11) + "]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"orig\": [2, 200, 1, 0]"), std::string::npos);
}

TEST_F(SquishImportTest, NewBaseGetsTheAreasMessageLimitAndAge) {
  struct Case {
    const char* name;
    int16_t maxMsg, keepDays;
  } cases[] = {{"limits", 250, 30}, {"none", 0, 0}, {"age only", 0, 365}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a path of its own, such as "limits250_30", because the limits are checked on
    // a newly created base.
    area_.MsgBasePath = dir_.path() + "limits" + std::to_string(c.maxMsg) + "_" + std::to_string(c.keepDays);
    area_.Max_Msg = c.maxMsg;
    area_.Keep_Days = c.keepDays;
    MakeEchomail({"Hello"});
    SquishImport(area_);
    const std::string json = Json();
    // The comma in the searched text closes the number, so an expected 0 or 30 cannot match the
    // start of a longer one.
    EXPECT_NE(json.find("\"max_msg\": " + std::to_string(c.maxMsg) + ","), std::string::npos) << json;
    EXPECT_NE(json.find("\"keep_days\": " + std::to_string(c.keepDays) + ","), std::string::npos) << json;
  }
}

TEST_F(SquishImportTest, StripSeenByLeavesPathLines) {
  SysCfg.StripSeenBy = 1;
  MakeEchomail({"Hello"});
  SquishImport(area_);
  std::string json = Json();
  // The SEEN-BY line is gone while the tear line before it and the PATH line after it stay in
  // order.
  EXPECT_NE(json.find("\"text\": \"Hello\\r--- tear\\r\\u0001PATH: 200/1\\r\""), std::string::npos) << json;
}

TEST_F(SquishImportTest, ThreePartsGetConsecutiveUmsgidsAndSplitKludges) {
  SysCfg.MessageSizeSquish = 1100;
  std::vector<std::string> body;
  // Each line is 99 characters and a CR, 100 bytes in all. Ten lines fit into 1024 bytes and an
  // eleventh would make 1100, so 30 lines give three parts. The last letter is 'a' + 29 = 126,
  // still printable.
  for (int i = 0; i < 30; ++i) body.push_back(std::string(99, 'a' + i));  // 3000 bytes, 1024 a part
  MakeEchomail(body);
  // The counters run on through the whole test program, so only the difference is compared.
  int64_t before = Progress_Get(PrgOutSquishMsgs);
  SquishImport(area_);
  EXPECT_EQ(Progress_Get(PrgOutSquishMsgs) - before, 3);
  // A second message follows in the same base, which stays current.
  SysCfg.MessageSizeSquish = 0;
  MakeEchomail({"next"});
  SquishImport(area_);
  std::string json = Json();
  // Three parts and the single message after them.
  EXPECT_NE(json.find("\"num_msg\": 4"), std::string::npos) << json;
  for (int part = 1; part <= 3; ++part) {
    EXPECT_NE(json.find("\"subject\": \"(" + std::to_string(part) + "/3) Echo subject\""), std::string::npos);
    EXPECT_NE(json.find("0" + std::to_string(part) + "/03 +++++++++++"), std::string::npos);
    EXPECT_NE(json.find("\"umsgid\": " + std::to_string(part)), std::string::npos);
  }
  // The quote directly before the subject shows that the unsplit message got no part number.
  EXPECT_NE(json.find("\"subject\": \"Echo subject\""), std::string::npos);
  EXPECT_NE(json.find("\"umsgid\": 4"), std::string::npos);
}

TEST_F(SquishImportTest, StoredMessageReadsBackIntoTheCurrentMessage) {
  MakeEchomail({"Hello", "World"});
  // The footer is built anew to include an origin line, which MakeEchomail does not add.
  FreeLineList(Msg.FooterTop_F);
  for (const char* l : {"--- tear", " * Origin: Somewhere (2:200/1)", "SEEN-BY: 200/1 2", "\x01PATH: 200/1"})
    MsgsAddLine(LineFtnFooter, l);
  Msg.ToAddr_F = FtnAddress{2, 200, 2, 0, ""};
  SquishImport(area_);
  SquishCloseBase();
  MsgsNew();
  // Reading needs a fresh message and a fresh parse state, in the order the scan uses; otherwise
  // traces of the imported message could pass for data read back.
  ResetKludgeParseState();
  Msg.Ready_F = ReadyF_ScannedEcho;  // as the scan of an echo area sets it first
  SysCfg.ReplaceTear = 0;             // the stored tear line itself must come back
  ASSERT_TRUE(SquishOpenPath(area_.MsgBasePath, area_.AreaName_F, false));
  ASSERT_TRUE(SquishMoveToFrame(0));
  ASSERT_TRUE(SquishReadIntoMsg());
  EXPECT_EQ(Msg.FromUser_F, "Poster");
  EXPECT_EQ(Msg.ToUser_F, "All");
  EXPECT_EQ(Msg.Subj_F, "Echo subject");
  EXPECT_EQ(Msg.Date_F, "01 Jan 26  12:00:00");
  EXPECT_EQ(Msg.Attr_F, 0x0100);
  EXPECT_EQ(Msg.ToAddr_F.node, 2);
  std::vector<std::string> header, body, footer;
  // Makes a collector for MFE. It returns false for each line so that the walk goes on to the end
  // of the list.
  auto into = [](std::vector<std::string>& v) {
    return [&v](std::string& l) { v.push_back(l); return false; };
  };
  MFE(Msg.HeaderTop_F, into(header));
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) MFE(Msg.Body[p], into(body));
  MFE(Msg.FooterTop_F, into(footer));
  // The CR that the import took off is back, and the AREA line is not, as it was never stored.
  EXPECT_EQ(header, std::vector<std::string>{"\x01MSGID: 2:200/1 12345678\r"});
  EXPECT_EQ(body, (std::vector<std::string>{"Hello\r", "World\r"}));
  // Tear, origin, SEEN-BY and PATH lines were stored as plain text after the body; reading has to
  // sort them back into the footer, in their old order.
  EXPECT_EQ(footer, (std::vector<std::string>{"--- tear\r", " * Origin: Somewhere (2:200/1)\r",
                                              "SEEN-BY: 200/1 2\r", "\x01PATH: 200/1\r"}));
  MsgsNew();
}

}  // namespace
}  // namespace crv

#include "foundation/globals.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

// Scans a base filled through the import. The member area is the area record, while the inherited
// area_ is the record number handed to the scan; the two names are easy to mix up.
class SquishScanTest : public testutil::TossFixture {
 protected:
  void SetUp() override {
    TossFixture::SetUp();
    Squish_Init();
    area.AreaName_F = "TEST.AREA";
    area.AreaType = AreaEcho;
    area.MsgBaseType = BaseSquish;
    area.MsgBasePath = inst_->dir() + "sqscan";
    area.OriginAka = 1;
  }
  void TearDown() override {
    SquishCloseBase();
    TossFixture::TearDown();
  }
  // Stores one message with the given attributes and closes the base, so the scan has to open it
  // by itself. Netmail gets a destination address and a named receiver, echomail goes to "All".
  void Put(const std::string& subject, uint16_t attr, uint8_t ready = ReadyF_Echomail) {
    MsgsNew();
    Msg.Ready_F = ready;
    Msg.FromUser_F = "Local Writer";
    Msg.ToUser_F = ready == ReadyF_Echomail ? "All" : "Far Away";
    Msg.Subj_F = subject;
    Msg.Date_F = "01 Jan 26  12:00:00";
    Msg.FromAddr_F = FtnAddress{2, 100, 1, 0, ""};
    if (ready != ReadyF_Echomail) Msg.ToAddr_F = FtnAddress{2, 200, 300, 0, ""};
    Msg.Attr_F = attr;
    MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:100/1 0000abcd");
    MsgsAddLine(LineBody, "Text of " + subject);
    SquishImport(area);
    SquishCloseBase();
  }
  std::vector<std::string> Subjects() {
    std::vector<std::string> out;
    for (const auto& d : testutil::RecordedDeliveries()) out.push_back(d.subject);
    return out;
  }
  AreaRecord area;
};

TEST_F(SquishScanTest, SecondScanStartsAtTheHighWaterMark) {
  Put("one", 0x0100);
  // Not local, so it must not be delivered, yet it takes message id 2.
  Put("tossed", 0);
  Put("two", 0x0100);
  // The list of deliveries is shared and keeps growing, so it is emptied before each scan that is
  // checked.
  testutil::RecordedDeliveries().clear();
  SquishScan(area_, area, false, false);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(SquishOpenPath(area.MsgBasePath, area.AreaName_F, false));
  // The mark is the id of the last message reached, whether or not it was exported.
  EXPECT_EQ(SquishHeader().HighWater, 3u);
  SquishCloseBase();

  Put("three", 0x0100);
  testutil::RecordedDeliveries().clear();
  SquishScan(area_, area, false, false);
  EXPECT_EQ(Subjects(), std::vector<std::string>{"three"});

  // -CLEANSCAN walks everything and still skips what was sent.
  CleanScan = true;
  testutil::RecordedDeliveries().clear();
  SquishScan(area_, area, false, false);
  CleanScan = false;
  EXPECT_TRUE(Subjects().empty());
}

TEST_F(SquishScanTest, DeletedNetmailBetweenTwoOthersLeavesBothExported) {
  area.AreaType = AreaNetmail;
  Put("first", 0x0100, ReadyF_Netmail);
  // Delivery of this message ends in its removal. It stands in the middle so that the walk must go
  // on at the right message: one step too many would leave out "last".
  Put("kill", 0x0100 | 0x0080, ReadyF_Netmail);
  Put("last", 0x0100, ReadyF_Netmail);
  testutil::RecordedDeliveries().clear();
  SquishScan(area_, area, true, false);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"first", "kill", "last"}));
  std::string out;
  ASSERT_EQ(testutil::RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", area.MsgBasePath}, &out), 0)
      << out;
  EXPECT_NE(out.find("\"num_msg\": 2"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"subject\": \"kill\""), std::string::npos);
  // 0x0100 + 0x0008 = 256 + 8 = 264.
  EXPECT_NE(out.find("\"attr\": 264"), std::string::npos);  // Local + Sent
}

}  // namespace
}  // namespace crv
