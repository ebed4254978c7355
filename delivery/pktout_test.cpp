/*
 * Runs the packet functions in a temporary installation and checks the files they leave, along
 * with log and statistics lines. Message bodies are mere filler, so the size of a finished PKT
 * file can be worked out: 58 bytes of header, each body plus one NUL, and two bytes of end word.
 * Most tests follow one path: add a link, start a message, end it, then call Outbound_FinishNow
 * and read the file. That last call releases the jobs, so file names needed later are copied out
 * first. The final test covers the date and flag conversion for P2K message headers and needs no
 * installation.
 */
#include "delivery/pktout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/undojournal.h"
#include "ftn/p2k.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::Installation;
using testutil::ReadFileBytes;
const auto FilesIn = testutil::FileNamesIn;

// SysCfg, the job pool and the statistics file are shared by the whole process, so each test sets
// them up anew and empties the pool again at its end.
class PktOutTest : public ::testing::Test {
 protected:
  PktOutTest() : inst_("pktout") {}
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    out_ = inst_.dir() + "out/";
    fs::create_directories(out_);
    SysCfg.OutboundDir = out_;
    SysCfg.PacketBuildExtension = "qqq";
    TextToFtnAddress("2:200/1", SysCfg.Aka[0]);
    // This AKA has a point so that HeaderFields can see it dropped for a BBS link, whose SystemAka
    // of 2 selects this entry.
    TextToFtnAddress("2:200/1.5", SysCfg.Aka[1]);
    Outbound_Reset();
    Stats_Open();
  }
  void TearDown() override {
    Outbound_Reset();
    Stats_Close();
  }
  // Returns the record number that the New calls expect. A limit of 0 leaves the packet size open,
  // and a format other than 0 makes the link's packets P2K.
  uint16_t AddLink(const std::string& address, const std::string& password = "", uint32_t limit = 0,
                   uint8_t format = 0) {
    UserRecord u;
    u.UserType = UserFtn;
    TextToFtnAddress(address, u.Ftn.Address);
    u.Ftn.PktPassword = password;
    u.Ftn.PacketLimit = limit;
    u.Ftn.PktFormat = format;
    return inst_.AddUser(u);
  }
  uint16_t AddBbs(const std::string& outPath) {
    UserRecord u;
    u.UserType = UserBbs;
    u.Bbs.OutPath = outPath;
    u.Bbs.SystemAka = 2;
    // Shows up as "2:9999/7" in the job's link name and in the log.
    u.Bbs.FakeAka = {2, 9999, 7};
    return inst_.AddUser(u);
  }
  // One echomail message of Size bytes into the link's packet.
  void Echo(uint16_t user, size_t size) {
    // The job is fetched anew for every message because ending the previous one may have finished
    // its packet. A failed ASSERT leaves only this helper, not the test that called it.
    OutFileRecord* job = Outbound_NewEchomailPkt(user, SysCfg.Aka[0]);
    ASSERT_NE(job, nullptr);
    std::string data(size, 'm');
    ASSERT_TRUE(Outbound_AddEchomailData(job, data.data(), static_cast<uint32_t>(size)));
    ASSERT_TRUE(Outbound_EndEchomailMsg(job));
  }
  // Closes the statistics before reading the file and opens them again, so the test can go on
  // using them.
  std::string StatsText() {
    Stats_Close();
    std::string s = ReadFileBytes(Stats_FileName(SysCfg.LogFilePath));
    Stats_Open();
    return s;
  }
  Installation inst_;
  std::string out_;
};

TEST_F(PktOutTest, HeaderFields) {
  UserRecord link;
  link.UserType = UserFtn;
  TextToFtnAddress("3:400/5.6", link.Ftn.Address);
  // The two trailing blanks must not reach the header.
  link.Ftn.PktPassword = "abc  ";
  FtnAddress origin;
  TextToFtnAddress("2:200/1.9", origin);
  std::tm now{};
  now.tm_year = 2027 - 1900;
  // January is 0 here and is expected as 0 at offset 6, whereas the year is expected in full at
  // offset 4.
  now.tm_mon = 0;
  now.tm_mday = 31;
  now.tm_hour = 23;
  now.tm_min = 58;
  now.tm_sec = 57;
  uint8_t h[kPktHeaderBytes];
  EncodePktHeader(link, origin, now, h);
  struct Field { size_t ofs; uint16_t want; };
  // Holds just the 16-bit fields. The single bytes, the password and the 32-bit field at the end
  // are checked on their own below.
  const Field fields[] = {{0, 1},   {2, 5},  {4, 2027}, {6, 0},       {8, 31},  {10, 23}, {12, 58},
                          {14, 57}, {16, 0}, {18, 2},   {20, 200},    {22, 400}, {34, 2},  {36, 3},
                          {38, 200}, {40, 0x0100}, {44, 1}, {46, 2},  {48, 3},  {50, 9},  {52, 6}};
  for (const Field& f : fields) EXPECT_EQ(GetU16(h + f.ofs), f.want) << "offset " << f.ofs;
  EXPECT_EQ(h[24], 0xFE);
  EXPECT_EQ(h[25], 1);
  EXPECT_EQ(h[42], 0);
  EXPECT_EQ(h[43], 0);
  // The explicit length of 8 keeps the NULs, which would otherwise end the string after "abc".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 26), 8), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(GetU32(h + 54), 0u);

  // A BBS interface link: the system AKA it names, point 0, and no password.
  UserRecord bbs;
  bbs.UserType = UserBbs;
  bbs.Bbs.SystemAka = 2;
  // The buffer still holds the header from above, so the empty password field also proves that the
  // encoder clears old contents.
  EncodePktHeader(bbs, origin, now, h);
  EXPECT_EQ(GetU16(h + 2), 1);
  EXPECT_EQ(GetU16(h + 22), 200);
  EXPECT_EQ(GetU16(h + 52), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 26), 8), std::string(8, '\0'));

  // Eight characters fill the field; nothing follows them.
  link.Ftn.PktPassword = "ABCDEFGH";
  EncodePktHeader(link, origin, now, h);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 26), 8), "ABCDEFGH");
}

// Only the text of the name is built, so /bbs/out/ does not have to exist. The last case, with no
// link at all, stands for a system that is not a link and falls back to the common outbound.
TEST_F(PktOutTest, PacketNames) {
  UserRecord ftn;
  ftn.UserType = UserFtn;
  UserRecord p2k = ftn;
  p2k.Ftn.PktFormat = 1;
  UserRecord bbs;
  bbs.UserType = UserBbs;
  bbs.Bbs.OutPath = "/bbs/out/";
  struct Case { const UserRecord* link; bool crash; const char* ext; std::string want; };
  const Case cases[] = {
      {&ftn, false, "qqq", out_ + "0000002a.qqq"},
      {&ftn, true, "qqq", out_ + "0000002a.cqq"},
      {&ftn, false, "xyz", out_ + "0000002a.xyz"},
      {&ftn, true, "xyz", out_ + "0000002a.cyz"},
      // P2K packets are built under the same extension: the packer knows them by their header.
      {&p2k, false, "qqq", out_ + "0000002a.qqq"},
      {&bbs, false, "qqq", "/bbs/out/0000002a.qqq"},
      {nullptr, true, "qqq", out_ + "0000002a.cqq"},
  };
  for (const Case& c : cases) {
    // Set for each case because the setting is global and would carry over from the case before.
    SysCfg.PacketBuildExtension = c.ext;
    EXPECT_EQ(PacketFileName(c.link, c.crash, "0000002a"), c.want);
  }
}

TEST_F(PktOutTest, EchomailPacketLifecycle) {
  uint16_t link = AddLink("2:300/4", "pw");
  Echo(link, 100);
  Echo(link, 50);
  // Both messages went into one packet, since no limit was set.
  ASSERT_EQ(Outbound_JobCount(), 1u);
  std::vector<std::string> files = FilesIn(out_);
  ASSERT_EQ(files.size(), 1u);
  // Eight hexadecimal digits, the dot and three letters of extension.
  EXPECT_EQ(files[0].size(), 12u);
  EXPECT_EQ(files[0].substr(8), ".qqq");
  Outbound_FinishNow();
  EXPECT_EQ(Outbound_JobCount(), 0u);
  std::string pkt = ReadFileBytes(out_ + files[0]);
  // 58 + 101 + 51 + 2 = 212 bytes.
  ASSERT_EQ(pkt.size(), 58u + 100 + 1 + 50 + 1 + 2);
  EXPECT_EQ(pkt.substr(pkt.size() - 3), std::string(3, '\0'));
  EXPECT_EQ(pkt.substr(26, 8), std::string("pw\0\0\0\0\0\0", 8));
  // The 150 counts only the two bodies, without header, NULs or end word; 2 and 0 are the echomail
  // and netmail counts.
  EXPECT_NE(StatsText().find(">PK \"LOCAL\" \"2:300/4\" 150 2 0"), std::string::npos);
  EXPECT_NE(inst_.LogText().find("Created (echomail) PKT file " + files[0].substr(0, 8) + " for 2:300/4"),
            std::string::npos);
}

TEST_F(PktOutTest, SizeLimitSplitsPackets) {
  struct Case { uint32_t limit; int messages; size_t packets; };
  // In the last case the size is 159 after one message and 260 after two, which meets the limit.
  // Five messages therefore split 2, 2 and 1, and the third packet is finished only by
  // Outbound_FinishNow.
  const Case cases[] = {
      {0, 5, 1},        // no limit: one packet for the whole run
      {10, 3, 3},       // below the header: every message its own packet
      {58 + 2 * 101, 5, 3},  // two messages fill a packet
  };
  for (const Case& c : cases) {
    // The directory is emptied so that the file count belongs to this case alone.
    fs::remove_all(out_);
    fs::create_directories(out_);
    Outbound_Reset();
    // Each case gets a link of its own, 2:300/10, 2:300/20 and 2:300/270, so no earlier record's
    // limit applies.
    uint16_t link = AddLink("2:300/" + std::to_string(c.limit + 10), "", c.limit);
    for (int i = 0; i < c.messages; ++i) Echo(link, 100);
    Outbound_FinishNow();
    std::vector<std::string> files = FilesIn(out_);
    EXPECT_EQ(files.size(), c.packets) << "limit " << c.limit;
    for (const std::string& f : files) {
      std::string pkt = ReadFileBytes(out_ + f);
      EXPECT_EQ(pkt.substr(pkt.size() - 2), std::string(2, '\0')) << f;
    }
  }
}

// Within a toss's group a packet's messages wait in its job's block: the file does not grow
// until the commit writes them, and a packet that reaches its size limit within the group is
// finished then (the next message starts the next packet at once, as without groups). A group
// dropped instead leaves the packets as they were: once it is undone, a packet the group made is
// gone with its job, never finished, and one made before goes on from its file's end.
TEST_F(PktOutTest, AGroupsMessagesWaitForItsCommitAndAnUndoneGroupLeavesThePacketsAsTheyWere) {
  const uint16_t link = AddLink("2:300/4", "", 58 + 2 * 101);
  auto sizes = [&] {
    std::vector<uintmax_t> s;
    for (const std::string& f : FilesIn(out_)) s.push_back(fs::file_size(out_ + f));
    return s;
  };
  Outbound_HoldJobData();
  ASSERT_TRUE(UndoJournal_Start(inst_.dir() + "group.pp#", UndoMark{}));
  Outbound_BeginGroups();
  for (int i = 0; i < 3; ++i) Echo(link, 100);
  // Two files exist because the third message opened a second packet, yet both are empty: even the
  // headers are still waiting.
  EXPECT_EQ(sizes(), (std::vector<uintmax_t>{0, 0})) << "written before the commit";
  ASSERT_TRUE(Outbound_FlushJobs());
  ASSERT_TRUE(UndoJournal_Commit(UndoMark{}));
  // The first packet is complete at 262 bytes, end word included. The second stays open at 159
  // bytes, with one message and no end word.
  EXPECT_EQ(sizes(), (std::vector<uintmax_t>{58 + 2 * 101 + 2, 58 + 101}));
  const std::vector<std::string> committed = FilesIn(out_);
  const std::string second = ReadFileBytes(out_ + committed[1]);

  // The next group fills the second packet and starts a third; it is dropped and undone.
  Echo(link, 100);
  // The message before this one brings the second packet to its limit of 260, so this one has to
  // open a third file.
  Echo(link, 100);
  EXPECT_EQ(FilesIn(out_).size(), 3u);
  // The waiting data is dropped first, then the journal restores the files, and only then is the
  // pool told that the group is undone.
  Outbound_DiscardGroup();
  ASSERT_TRUE(UndoJournal_UndoGroup());
  Outbound_GroupUndone();
  EXPECT_EQ(FilesIn(out_), committed);
  EXPECT_EQ(ReadFileBytes(out_ + committed[1]), second);
  // The job left over is that of the second packet; the third packet's job went with its file.
  EXPECT_EQ(Outbound_JobCount(), 1u);

  // Fills the second packet again, from 159 to 260 bytes, and the end word brings it to 262 like
  // the first.
  Echo(link, 100);
  ASSERT_TRUE(Outbound_FlushJobs());
  Outbound_EndGroups();
  UndoJournal_Remove();
  Outbound_ReleaseJobData();
  Outbound_FinishNow();
  EXPECT_EQ(FilesIn(out_), committed);
  EXPECT_EQ(sizes(), (std::vector<uintmax_t>{58 + 2 * 101 + 2, 58 + 2 * 101 + 2}));
  // The bytes committed earlier are unchanged, so the packet went on from its old end and was not
  // built anew.
  EXPECT_EQ(ReadFileBytes(out_ + committed[1]).substr(0, second.size()), second);
}

TEST_F(PktOutTest, NetmailReusesOpenPacketWhateverTheCrashFlag) {
  uint16_t link = AddLink("2:300/4");
  OutFileRecord* a = Outbound_NewNetmailPkt(link, SysCfg.Aka[0], false);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(Outbound_EndNetmailMsg(a));
  // Crash is set now, but the open packet is reused and keeps its .qqq name, because the flag
  // counts only at creation.
  OutFileRecord* b = Outbound_NewNetmailPkt(link, SysCfg.Aka[0], true);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->MailCount, 2);
  EXPECT_EQ(b->FileName.substr(b->FileName.size() - 4), ".qqq");
  ASSERT_TRUE(Outbound_EndNetmailMsg(b));
  // Echomail of the same link goes into a packet of its own.
  OutFileRecord* e = Outbound_NewEchomailPkt(link, SysCfg.Aka[0]);
  EXPECT_NE(e, a);
  ASSERT_TRUE(Outbound_EndEchomailMsg(e));
  Outbound_FinishNow();
  std::string stats = StatsText();
  // No body was added, so the byte count is 0. Netmail is counted in the last number and echomail
  // in the one before it.
  EXPECT_NE(stats.find(">PK \"LOCAL\" \"2:300/4\" 0 0 2"), std::string::npos);
  EXPECT_NE(stats.find(">PK \"LOCAL\" \"2:300/4\" 0 1 0"), std::string::npos);
}

TEST_F(PktOutTest, CrashPacketForUnknownSystems) {
  FtnAddress dest;
  TextToFtnAddress("1:2/3", dest);
  OutFileRecord* a = Outbound_NewPktForUnknownSystem(dest, SysCfg.Aka[0], true);
  OutFileRecord* b = Outbound_NewPktForUnknownSystem(dest, SysCfg.Aka[0], false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Relies on the counter standing at 32768 when the test starts; a number taken earlier without a
  // reset would shift both values.
  EXPECT_EQ(a->UserRecNr, 32768);
  EXPECT_EQ(b->UserRecNr, 32769);
  EXPECT_EQ(a->FileName.substr(a->FileName.size() - 4), ".cqq");
  // The job is in the pool, but a search by its substitute number must not find it, or a later
  // netmail could be added to it.
  EXPECT_EQ(Outbound_FindJob(32768, ojNetmailPkt), nullptr);
  ASSERT_TRUE(Outbound_EndNetmailMsg(a));
  ASSERT_TRUE(Outbound_EndNetmailMsg(b));
  // They stay in the pool until the end of the run.
  EXPECT_EQ(Outbound_JobCount(), 2u);
  std::string name = a->FileName;
  Outbound_FinishNow();
  std::string pkt = ReadFileBytes(name);
  // With no body, the file is the header, the NUL of one empty message and the end word: 61 bytes.
  ASSERT_EQ(pkt.size(), 58u + 1 + 2);
  // Offset 2 holds the destination node, the 3 of 1:2/3.
  EXPECT_EQ(GetU16(reinterpret_cast<const uint8_t*>(pkt.data()) + 2), 3);
  EXPECT_EQ(pkt.substr(26, 8), std::string(8, '\0'));
  EXPECT_NE(inst_.LogText().find("[Outbound] Assigned fake UserRecNr 32768"), std::string::npos);
}

TEST_F(PktOutTest, BbsLinkPacketInItsOwnOutbound) {
  std::string bbsOut = inst_.dir() + "bbsout/";
  fs::create_directories(bbsOut);
  uint16_t bbs = AddBbs(bbsOut);
  OutFileRecord* job = Outbound_NewEchomailPkt(bbs, SysCfg.Aka[0]);
  ASSERT_NE(job, nullptr);
  // The name comes from FakeAka and not from the system AKA, which is used only in the packet
  // header.
  EXPECT_EQ(job->LinkName, "2:9999/7");
  ASSERT_TRUE(Outbound_EndEchomailMsg(job));
  Outbound_FinishNow();
  EXPECT_EQ(FilesIn(bbsOut).size(), 1u);
  // The link's own OutPath replaces the common outbound, so nothing may appear there.
  EXPECT_TRUE(FilesIn(out_).empty());
  EXPECT_NE(inst_.LogText().find(" for (BBS i/f) 2:9999/7"), std::string::npos);
}

TEST_F(PktOutTest, P2kPacketHasNoTerminators) {
  uint16_t link = AddLink("2:300/8@fidonet", "Secret", 0, 1);
  OutFileRecord* job = Outbound_NewEchomailPkt(link, SysCfg.Aka[0]);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->IsP2k, 1);
  Outbound_MarkMsgHeader(job);
  // The P2K header takes 129 bytes, so the first message starts at that offset.
  EXPECT_EQ(job->HeaderOfs, 129);
  ASSERT_TRUE(Outbound_AddEchomailData(job, "0123456789", 10));
  // Overwrites the first two of the ten digits. The "xy" added afterwards must still land behind
  // the last digit, which shows that the rewrite does not move the place where data is appended.
  ASSERT_TRUE(Outbound_RewriteMsgHeader(job, "AB", 2));
  ASSERT_TRUE(Outbound_AddEchomailData(job, "xy", 2));
  std::string name = job->FileName;
  ASSERT_TRUE(Outbound_EndEchomailMsg(job));
  Outbound_FinishNow();
  std::string pkt = ReadFileBytes(name);
  // 129 bytes of header and 12 of message, with neither a NUL nor an end word.
  ASSERT_EQ(pkt.size(), 129u + 12);
  EXPECT_EQ(pkt.substr(129), "AB23456789xy");
  EXPECT_EQ(pkt.substr(0, 3), "P2K");
  const uint8_t* h = reinterpret_cast<const uint8_t*>(pkt.data());
  EXPECT_EQ(GetU16(h + 3), 129);
  EXPECT_EQ(GetU16(h + 5), 76);
  EXPECT_EQ(GetU16(h + 7), 2);
  EXPECT_EQ(GetU16(h + 11), 1);
  EXPECT_EQ(GetU16(h + 50), 8);
  EXPECT_EQ(GetPStr(h + 54, 30), "fidonet");
  EXPECT_EQ(GetPStr(h + 85, 8), "Secret");
  EXPECT_EQ(GetPStr(h + 94, 30), "Carvelink/2 2.92.6 (32bit)");
  EXPECT_EQ(GetU16(h + 125), 2000);
  EXPECT_EQ(GetU16(h + 127), 100);
  EXPECT_NE(inst_.LogText().find("Created (echomail) PKT2000 file"), std::string::npos);
  // The 12 is made up of the 10 and 2 bytes added; the two rewritten bytes are not counted again.
  EXPECT_NE(StatsText().find(">PK \"LOCAL\" \"2:300/8@fidonet\" 12 1 0"), std::string::npos);
}

TEST_F(PktOutTest, TakenNameGetsTheNextSerial) {
  uint16_t link = AddLink("2:300/4");
  // Takes a serial to learn where the sequence stands. The test relies on serials rising by one:
  // last + 1 is blocked by a foreign file, so the packet must get last + 2.
  uint32_t last = static_cast<uint32_t>(std::stoul(NextMsgIdSerial(), nullptr, 16));
  char taken[16], next[16];
  std::snprintf(taken, sizeof taken, "%08x.qqq", last + 1);
  std::snprintf(next, sizeof next, "%08x.qqq", last + 2);
  ASSERT_TRUE(testutil::WriteFileBytes(out_ + taken, "not ours"));
  OutFileRecord* job = Outbound_NewEchomailPkt(link, SysCfg.Aka[0]);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->FileName, out_ + next);
  // The foreign file must keep its contents; a clash may not truncate or extend it.
  EXPECT_EQ(ReadFileBytes(out_ + taken), "not ours");
}

TEST(P2kDate, DatesAndFlags) {
  struct Case { const char* date; uint16_t year; uint8_t month, day, hour, minute, second; };
  // The two-digit year turns over between 79 and 80: 79 becomes 2079 and 80 becomes 1980. A month
  // name that is not recognised gives month 1.
  const Case cases[] = {
      {"05 Mar 79  07:08:09", 2079, 3, 5, 7, 8, 9},
      {"31 Dec 80  23:59:58", 1980, 12, 31, 23, 59, 58},
      {"01 Xyz 26  00:00:00", 2026, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    P2kMsgHeader h;
    FtnDateToP2kDate(c.date, h);
    EXPECT_EQ(h.Year, c.year) << c.date;
    EXPECT_EQ(h.Month, c.month) << c.date;
    EXPECT_EQ(h.Day, c.day) << c.date;
    EXPECT_EQ(h.Hour, c.hour) << c.date;
    EXPECT_EQ(h.Minute, c.minute) << c.date;
    EXPECT_EQ(h.Second, c.second) << c.date;
  }
  P2kMsgHeader h;
  SetP2kMsgFlags(h, 0, 0x0803);
  EXPECT_EQ(h.Flags, 14);
  // The same header is used again on purpose: 14 includes the 4 and 11 does not, so a call
  // replaces the earlier flags and does not add to them.
  SetP2kMsgFlags(h, (1u << 11) | (1u << 2), 0x0010);
  EXPECT_EQ(h.Flags, 1 + 2 + 8);
}

}  // namespace
}  // namespace crv
