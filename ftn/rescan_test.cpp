#include "ftn/rescan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/outjobs.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"
#include "tests/msgbase_testutil.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFileBytes;

constexpr int64_t kNow = 1800000000;

// A JAM base as the walker reads it: message I is I days old.
int g_messages = 0;
std::string g_bodyLine;
int g_bodyLines = 1;

// Follows the contract of a walker: it asks the filter before it builds a message, goes on after a
// skip and ends at a stop. It overwrites the current message, which is why RescanArea has to save
// the request first.
void FakeJamWalk(const AreaRecord& area) {
  for (int i = 0; i < g_messages; ++i) {
    // The extra 60 seconds put each message just beyond a whole number of days. With a limit of 2
    // days, message 2 is 172860 seconds old against 172800 allowed, so only 0 and 1 are taken.
    // With 0 days even message 0 is too old.
    uint8_t r = RescanFilter(kNow - static_cast<int64_t>(i) * 86400 - 60);
    if (r == kRescanSkip) continue;
    if (r == kRescanStop) break;
    MsgsReset(false);
    Msg.Ready_F = ReadyF_ScannedEcho;
    Msg.Area_F = area.AreaName_F;
    Msg.FromUser_F = "Stored Author";
    Msg.ToUser_F = "All";
    Msg.Subj_F = "Stored " + std::to_string(i);
    Msg.Date_F = "01 Jan 27  10:00:00";
    TextToFtnAddress("2:100/1", Msg.FromAddr_F);
    MsgsAddLine(LineFtnHeader, "\x01MSGID: 2:100/1 0000000" + std::to_string(i));
    for (int l = 0; l < g_bodyLines; ++l) MsgsAddLine(LineBody, g_bodyLine);
    MsgsAddLine(LineFtnFooter, " * Origin: Here (2:100/1)");
    MsgsAddLine(LineFtnFooter, "SEEN-BY: 100/1");
    RescanExportMessage();
  }
}

class RescanTest : public testutil::TossFixture {
 protected:
  void SetUp() override {
    TossFixture::SetUp();
    platform::SetLocalSecondsOverride(kNow);
    out_ = inst_->dir() + "outbound/";
    ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
    SysCfg.OutboundDir = out_;
    SysCfg.PacketBuildExtension = "qqq";
    SysCfg.MessageSizeMsg = 0;
    AreaRecord a;
    ASSERT_TRUE(ReadAreaRecord(area_, a));
    // The base kind selects the walker, so the area must be JAM for FakeJamWalk to run. The
    // entries for the other kinds stay empty.
    a.MsgBaseType = BaseJam;
    ASSERT_TRUE(WriteAreaRecord(area_, a));
    saved_ = GetRescanWalkers();
    RescanWalkers w;
    w.Jam = FakeJamWalk;
    SetRescanWalkers(w);
    Outbound_Reset();
    g_messages = 5;
    g_bodyLine = "Stored text";
    g_bodyLines = 1;
    // The request being answered.
    MsgsReset(false);
    Msg.Subj_F = "The AreaFix request";
  }
  void TearDown() override {
    SetRescanWalkers(saved_);  // later tests expect the real readers
    platform::SetLocalSecondsOverride(-1);
    Outbound_Reset();
    TossFixture::TearDown();
  }
  RescanWalkers saved_;
  // The subjects of the messages in the link's packets, in order.
  std::vector<std::string> Exported() {
    // Packets still being built must be finished first, or their messages would be missing from
    // the files.
    Outbound_FinishNow();
    std::vector<std::string> subjects;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(out_)) files.push_back(e.path().string());
    // A directory is listed in no defined order, so the names are sorted to give a repeatable
    // sequence.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      std::string d = ReadFileBytes(f);
      // The packet header takes 58 bytes. Each message then starts with the word 2 and has 14
      // fixed bytes, followed by five NUL-terminated strings: date, addressee, sender, subject and
      // text. The zero word at the end of the packet stops the loop.
      size_t pos = 58;
      while (pos + 14 <= d.size() && GetU16(reinterpret_cast<const uint8_t*>(d.data()) + pos) == 2) {
        pos += 14;
        std::vector<std::string> texts;
        for (int k = 0; k < 5; ++k) {
          size_t end = d.find('\0', pos);
          texts.push_back(d.substr(pos, end - pos));
          pos = end + 1;
        }
        subjects.push_back(texts[3]);
        // Texts pile up over several calls, so an index into texts_ matches the returned subjects
        // only after the first call in a test.
        texts_.push_back(texts[4]);
      }
    }
    return subjects;
  }
  std::string out_;
  std::vector<std::string> texts_;
};

TEST_F(RescanTest, MessageAndDayLimits) {
  struct Case { uint16_t days, limit; std::vector<std::string> want; };
  const Case cases[] = {
      {30, 3, {"Stored 0", "Stored 1", "Stored 2"}},
      {30, kRescanNoLimit, {"Stored 0", "Stored 1", "Stored 2", "Stored 3", "Stored 4"}},
      {30, 0, {}},
      {2, kRescanNoLimit, {"Stored 0", "Stored 1"}},
      {0, kRescanNoLimit, {}},
  };
  for (const Case& c : cases) {
    // Clears the packets of the previous case, which Exported would otherwise count again.
    fs::remove_all(out_);
    fs::create_directories(out_);
    RescanArea(area_, link_, c.days, c.limit);
    EXPECT_EQ(Exported(), c.want) << c.days << " days, " << c.limit << " messages";
    EXPECT_EQ(Msg.Subj_F, "The AreaFix request");
  }
  EXPECT_NE(LogText().find("Rescan of TEST.AREA"), std::string::npos);
}

TEST_F(RescanTest, RescannedMessageGoesOnlyToTheLinkWithOurSeenBy) {
  g_messages = 1;
  RescanArea(area_, link_, 30, kRescanNoLimit);
  ASSERT_EQ(Exported(), std::vector<std::string>{"Stored 0"});
  const std::string& text = texts_[0];
  EXPECT_EQ(text.substr(0, 15), "AREA:TEST.AREA\r");
  EXPECT_NE(text.find("\x01MSGID: 2:100/1 00000000\r"), std::string::npos);
  // The stored message had only 100/1 in its SEEN-BY. The address of the requesting link is added
  // on export, and the PATH line is new.
  EXPECT_NE(text.find("SEEN-BY: 100/1 200/300\r"), std::string::npos) << text;
  EXPECT_NE(text.find("\x01PATH: 100/1\r"), std::string::npos);
}

TEST_F(RescanTest, LongMessageOnlyLaterPartsRenumbered) {
  g_messages = 1;
  SysCfg.MessageSizeMsg = 1400;
  // Forty lines of 60 characters make 2400 characters of text, well above the limit of 1400, so
  // the message has to be split.
  g_bodyLine = std::string(60, 'y');
  g_bodyLines = 40;
  RescanArea(area_, link_, 30, kRescanNoLimit);
  std::vector<std::string> subjects = Exported();
  ASSERT_EQ(subjects.size(), 3u);
  EXPECT_EQ(subjects[0], "(1/3) Stored 0");
  EXPECT_EQ(subjects[2], "(3/3) Stored 0");
  EXPECT_NE(texts_[0].find("\x01MSGID: 2:100/1 00000000\r"), std::string::npos);
  // Only the first part keeps the stored MSGID. Later parts need their own, because parts with the
  // same MSGID could be dropped as duplicates.
  EXPECT_EQ(texts_[1].find("\x01MSGID: 2:100/1 00000000\r"), std::string::npos);
  EXPECT_NE(texts_[1].find("\x01MSGID: 2:100/1 "), std::string::npos);
}

TEST_F(RescanTest, RefusedRequests) {
  // This refusal comes from the export of the message and not from RescanArea, since the area
  // itself is valid.
  uint16_t uucp = inst_->AddRfcUser(UserUucp, "uuhost");
  RescanArea(area_, uucp, 30, kRescanNoLimit);
  EXPECT_TRUE(Exported().empty());
  EXPECT_NE(LogText().find("Invalid user type; stopping export"), std::string::npos);

  AreaRecord net;
  net.AreaType = AreaNetmail;
  net.AreaName_F = "NETMAIL";
  net.MsgBaseType = BaseJam;
  // A netmail area is refused before any walker is chosen, even though its base kind has one.
  uint16_t netArea = inst_->AddArea(net);
  RescanArea(netArea, link_, 30, kRescanNoLimit);
  EXPECT_NE(LogText().find("Invalid area type; aborting rescan"), std::string::npos);

  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(area_, a));
  // The area is still echomail and passes the type check, but this kind has no base to walk.
  a.MsgBaseType = BasePassThrough;
  ASSERT_TRUE(WriteAreaRecord(area_, a));
  RescanArea(area_, link_, 30, kRescanNoLimit);
  EXPECT_NE(LogText().find("Area has no message base; rescan failed"), std::string::npos);
  EXPECT_TRUE(Exported().empty());
  EXPECT_EQ(Msg.Subj_F, "The AreaFix request");
}

}  // namespace
}  // namespace crv
