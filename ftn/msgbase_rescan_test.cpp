// Rescans of the three base kinds: bases written by our own imports, read again for one link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "delivery/outjobs.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/jammail.h"
#include "ftn/kludges.h"
#include "ftn/origin.h"
#include "ftn/rescan.h"
#include "ftn/squish.h"
#include "ftn/squishmail.h"
#include "platform/clock.h"
#include "tests/msgbase_testutil.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFileBytes;

// Fills a base of each kind through its own import, rescans the area for one link and reads the
// outbound packets back to see which messages left and with what text. The base kind is the test
// parameter, so each test runs once for *.MSG, Squish and JAM. SetUp stores the messages of
// kStored, RescanArea exports them, and Packets finishes the outbound work before it parses the
// files. The clock is pinned to this value so that message ages are exact. The walker table and
// the clock are shared by the whole process, and TearDown puts them back.
constexpr int64_t kNow = 1800000000;

// One stored message of the fixture base: its age in days and what marks it carries.
struct Stored {
  // Store uses character 4 as the last digit of the MSGID, "Msg 3" giving 00000003, so a subject
  // needs at least five characters.
  const char* subject;
  // Store adds a minute to this age.
  int ageDays;
  uint16_t attr;
  // Marks kept in Msg.Flags_F, apart from the attribute word in attr.
  uint32_t flags;
  bool lokKludge;
  const char* tear = "--- Editor";
};
// Base order. Sent and received marks do not keep a message from a rescan; hold and LOK do.
const Stored kStored[] = {
    {"Msg 0", 0, 0x0100, 0, false},
    {"Msg 1", 1, 0x0100 | 0x0008, 0, false},             // sent
    {"Msg 2", 2, 0x0100 | 0x0004, 0, false},             // received
    {"Msg 3", 3, 0x0100 | 0x0200, FlagBit(flgHLD), false},  // hold
    {"Msg 4", 4, 0x0100, 0, false},
    {"Msg 5", 5, 0x0100, 0, true},                       // FLAGS LOK
    {"Msg 6", 6, 0x0100, 0, false},
};

// One message found in a packet. Net and node come from the packet header, so messages of the same
// packet share them.
struct Exported {
  std::string subject, text;
  uint16_t destNet = 0, destNode = 0;
};

class MsgBaseRescanTest : public testutil::TossFixture, public ::testing::WithParamInterface<uint8_t> {
 protected:
  // The base SetUp comes first, as it provides the installation, the area and the link. The clock
  // has to be set before Store, which dates the messages by it.
  void SetUp() override {
    TossFixture::SetUp();
    savedWalkers_ = GetRescanWalkers();
    // Another test may have emptied the table; the readers are what is tested here.
    RescanWalkers w;
    w.FidoMsg = RescanFidoMsgArea;
    w.Squish = SquishRescan;
    w.Jam = JamRescan;
    SetRescanWalkers(w);
    platform::SetLocalSecondsOverride(kNow);
    Jam_Init();
    Squish_Init();
    ResetMsgNumberCache();
    out_ = inst_->dir() + "outbound/";
    bases_ = inst_->dir() + "bases/";
    ASSERT_EQ(::mkdir(out_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(bases_.c_str(), 0755), 0);
    SysCfg.OutboundDir = out_;
    SysCfg.PacketBuildExtension = "qqq";
    SysCfg.MessageSizeMsg = 0;
    SysCfg.MessageSizeJam = 0;
    SysCfg.MessageSizeSquish = 0;
    SysCfg.OpusDateFormat = 0;
    ASSERT_TRUE(ReadAreaRecord(area_, area));
    area.MsgBaseType = GetParam();
    // For Squish and JAM the path is a file stem. A *.MSG base is a directory, so its path gets a
    // slash and the directory has to exist before the first import.
    area.MsgBasePath = bases_ + "test";
    if (GetParam() == BaseMsg) {
      area.MsgBasePath += "/";
      ASSERT_EQ(::mkdir(area.MsgBasePath.c_str(), 0755), 0);
    }
    ASSERT_TRUE(WriteAreaRecord(area_, area));
    // A second subscriber, which a rescan for the first link must not reach.
    other_ = inst_->AddFtnUser("2:200/301");
    inst_->Subscribe(area_, other_);
    ReloadIndexes();
    Outbound_Reset();
    for (const Stored& s : kStored) Store(s);
    // Closes what the import opened, so that the rescan has to open the base from its files.
    JamCloseBase();
    SquishCloseBase();
    MsgsReset(false);
    // A rescan is asked for while another message is the current one. This subject lets the tests
    // see that the current message is back in place afterwards.
    Msg.Subj_F = "The AreaFix request";
  }
  // The bases are closed before the fixture that provides their directory is taken down.
  void TearDown() override {
    SetRescanWalkers(savedWalkers_);
    platform::SetLocalSecondsOverride(-1);
    Outbound_Reset();
    JamCloseBase();
    SquishCloseBase();
    TossFixture::TearDown();
  }

  // Builds one echomail message in the global Msg, as a toss would leave it, and hands it to the
  // import of the base kind under test.
  void Store(const Stored& s) {
    MsgsNew();
    Msg.Ready_F = ReadyF_Echomail;
    Msg.FromUser_F = "Stored Author";
    Msg.ToUser_F = "All";
    Msg.Subj_F = s.subject;
    DateTimeRecord dt;
    // The extra minute puts a message just past its whole days: age 0 is 60 seconds old, age 4 is
    // 345660. A request for 0 days therefore finds nothing.
    Secs2DateTime(kNow - static_cast<int64_t>(s.ageDays) * 86400 - 60, dt);
    Msg.Date_F = DateTime2FtnDateStr(dt);
    Msg.FromAddr_F = FtnAddress{2, 100, 5, 0, ""};
    Msg.Attr_F = s.attr;
    Msg.Flags_F = s.flags;
    MsgsAddLine(LineFtnHeader, std::string("\x01MSGID: 2:100/5 0000000") + s.subject[4]);
    if (s.lokKludge) {
      // Split after \x01 because the F of FLAGS would be read as part of the hex escape. The mark
      // is set in both forms, as a kludge line and as a flag bit.
      MsgsAddLine(LineFtnHeader, "\x01" "FLAGS LOK");
      Msg.Flags_F |= FlagBit(flgLOK);
    }
    MsgsAddLine(LineBody, std::string("Text of ") + s.subject);
    // The footer goes in the order echomail has it: tear line, origin, SEEN-BY, PATH.
    MsgsAddLine(LineFtnFooter, s.tear);
    MsgsAddLine(LineFtnFooter, " * Origin: Stored here (2:100/5)");
    MsgsAddLine(LineFtnFooter, "SEEN-BY: 100/5");
    MsgsAddLine(LineFtnFooter, "\x01PATH: 100/5");
    switch (GetParam()) {
      case BaseMsg: ImportToFidoMsgArea(area.AreaName_F, area.MsgBasePath, "", false); break;
      case BaseSquish: SquishImport(area); break;
      case BaseJam: JamImport(area.AreaName_F, area.MsgBasePath, "", false); break;
    }
  }

  // Every file of the bases directory with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    // Keyed by path, so a file that appears or vanishes makes two snapshots differ just as changed
    // bytes do.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(bases_))
      if (e.is_regular_file()) files[e.path().string()] = ReadFileBytes(e.path().string());
    return files;
  }

  // The messages in the outbound packets, in order.
  std::vector<Exported> Packets() {
    // Exports may still be waiting, so they are brought to disk before the directory is read.
    Outbound_FinishNow();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().string());
    // A directory is listed in no fixed order; sorting the names makes the result repeatable.
    std::sort(names.begin(), names.end());
    std::vector<Exported> msgs;
    for (const std::string& f : names) {
      std::string d = ReadFileBytes(f);
      // Anything shorter than a packet header cannot hold a message.
      if (d.size() < 58) continue;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(d.data());
      size_t pos = 58;
      while (pos + 14 <= d.size() && GetU16(p + pos) == 2) {
        Exported x;
        // Offsets 2 and 22 of the packet header hold the destination node and net.
        x.destNode = GetU16(p + 2);
        x.destNet = GetU16(p + 22);
        pos += 14;
        std::vector<std::string> texts;
        // After the 14 fixed bytes the date is read as a string like the rest. The order is date,
        // to, from, subject, text, which puts the subject at index 3 and the text at 4.
        for (int k = 0; k < 5; ++k) {
          size_t end = d.find('\0', pos);
          texts.push_back(d.substr(pos, end - pos));
          pos = end + 1;
        }
        x.subject = texts[3];
        x.text = texts[4];
        msgs.push_back(x);
      }
    }
    return msgs;
  }
  std::vector<std::string> Subjects(const std::vector<Exported>& msgs) {
    std::vector<std::string> s;
    for (const Exported& m : msgs) s.push_back(m.subject);
    return s;
  }

  AreaRecord area;
  RescanWalkers savedWalkers_;
  uint16_t other_ = 0;
  std::string out_, bases_;
};

TEST_P(MsgBaseRescanTest, LimitsOfTheRequestInBaseOrder) {
  struct Case { uint16_t days, limit; std::vector<std::string> want; };
  // Msg 3 is held and Msg 5 locked, so neither appears in a result. With 5 days the list ends at
  // Msg 4, as Msg 6 is six days and a minute old. A limit of 0 means no messages; having no limit
  // is the separate value kRescanNoLimit.
  const Case cases[] = {
      {30, kRescanNoLimit, {"Msg 0", "Msg 1", "Msg 2", "Msg 4", "Msg 6"}},
      {30, 3, {"Msg 0", "Msg 1", "Msg 2"}},
      {30, 4, {"Msg 0", "Msg 1", "Msg 2", "Msg 4"}},  // the held message uses no budget
      {30, 0, {}},
      {5, kRescanNoLimit, {"Msg 0", "Msg 1", "Msg 2", "Msg 4"}},
      {0, kRescanNoLimit, {}},
  };
  for (const Case& c : cases) {
    // Drops the packets of the case before, so that Packets sees only this one. The base is used
    // again as it is.
    fs::remove_all(out_);
    fs::create_directories(out_);
    RescanArea(area_, link_, c.days, c.limit);
    EXPECT_EQ(Subjects(Packets()), c.want) << c.days << " days, " << c.limit << " messages";
    EXPECT_EQ(Msg.Subj_F, "The AreaFix request");
  }
}

TEST_P(MsgBaseRescanTest, OnlyTheLinkGetsTheStoredMessagesAndTheBaseStaysAsItWas) {
  const std::map<std::string, std::string> before = Snapshot();
  RescanArea(area_, link_, 30, kRescanNoLimit);
  std::vector<Exported> msgs = Packets();
  // Seven messages are stored and two of them are kept back.
  ASSERT_EQ(msgs.size(), 5u);
  for (const Exported& m : msgs) {
    // The link is 200/300. A packet for the second subscriber, 200/301, would show up here.
    EXPECT_EQ(m.destNet, 200);
    EXPECT_EQ(m.destNode, 300);
  }
  const std::string& text = msgs[0].text;
  // The area line has to come first; with its CR it is 15 characters long.
  EXPECT_EQ(text.substr(0, 15), "AREA:TEST.AREA\r") << text;
  EXPECT_NE(text.find("\x01MSGID: 2:100/5 00000000\r"), std::string::npos) << text;
  EXPECT_NE(text.find("Text of Msg 0\r"), std::string::npos) << text;
  EXPECT_NE(text.find(" * Origin: Stored here (2:100/5)\r"), std::string::npos) << text;
  // The stored 100/5 is joined by 100/1 and the link. SEEN-BY is sorted and names a net once,
  // while PATH keeps the order of travel, so there the 1 follows the 5.
  EXPECT_NE(text.find("SEEN-BY: 100/1 5 200/300"), std::string::npos) << text;
  EXPECT_NE(text.find("\x01PATH: 100/5 1\r"), std::string::npos) << text;
  // Marks, high-water mark and change stamps untouched; no msgindex.cl appears.
  EXPECT_EQ(Snapshot(), before);
}

// "НОВОСТИ Нет." in CP866: 0x8D is the letter, not a soft line break.
const char kCp866News[] = "\x8D\x8E\x82\x8E\x91\x92\x88 \x8D\xA5\xE2.";

TEST_P(MsgBaseRescanTest, TextAndForeignTearLinesLeaveAsStored) {
  // With this switch on, the tear line is replaced in messages written here, those with the Local
  // bit, and left alone in the others.
  SysCfg.ReplaceTear = 1;
  // Removes the seven messages from SetUp. The *.MSG directory has to be made again, as that
  // import writes into an existing one.
  fs::remove_all(bases_);
  fs::create_directories(bases_);
  if (GetParam() == BaseMsg) fs::create_directories(area.MsgBasePath);
  Store({kCp866News, 0, 0, 0, false, "--- Foreign 1.0"});  // tossed in: no Local bit
  Store({"Written here", 0, 0x0100, 0, false, "--- Editor"});
  JamCloseBase();
  SquishCloseBase();
  RescanArea(area_, link_, 30, kRescanNoLimit);
  const std::vector<Exported> msgs = Packets();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].subject, kCp866News);
  // The search runs from the CR before the text line to the origin line, so a break at the 0x8D
  // byte or a line put in between would fail it.
  EXPECT_NE(msgs[0].text.find(std::string("\rText of ") + kCp866News + "\r--- Foreign 1.0\r * Origin:"),
            std::string::npos) << msgs[0].text;
  EXPECT_NE(msgs[1].text.find("\r" + TearLine() + "\r * Origin:"), std::string::npos) << msgs[1].text;
  EXPECT_EQ(msgs[1].text.find("--- Editor"), std::string::npos) << msgs[1].text;
}

// For Squish and JAM there are no base files at all here, for *.MSG there is an empty directory.
// None of these may disturb the current message.
TEST_P(MsgBaseRescanTest, EmptyBaseExportsNothing) {
  fs::remove_all(bases_);
  fs::create_directories(bases_);
  if (GetParam() == BaseMsg) fs::create_directories(area.MsgBasePath);
  RescanArea(area_, link_, 30, kRescanNoLimit);
  EXPECT_TRUE(Packets().empty());
  EXPECT_EQ(Msg.Subj_F, "The AreaFix request");
}

INSTANTIATE_TEST_SUITE_P(Kinds, MsgBaseRescanTest, ::testing::Values(BaseMsg, BaseSquish, BaseJam),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                           // Test names may hold only letters, digits and underscores, hence
                           // DotMsg for *.MSG.
                           return std::string(i.param == BaseMsg ? "DotMsg" : i.param == BaseSquish ? "Squish" : "Jam");
                         });

}  // namespace
}  // namespace crv
