// PURGE and RENUMJAM of the real crvutil stopped by kill -9 anywhere in their run: once our base
// routines opened the bases again (which completes a swap under way or removes the leftovers of
// an unfinished copy), each base is the old or the new one, whole for jamnntpd, crashmail (the
// *.MSG area) and the readers of tests/, and the next run succeeds with the new bases. A write
// that fails in the copy, or a base locked by another program, makes the real process end with
// exit code 3 and leaves the old base.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bytes.h"
#include "foundation/ftndate.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/squish.h"
#include "tests/installation.h"
#include "tests/jamcheck.h"
#include "tests/run_python.h"
#include "tests/utilrun.h"

namespace crv {
namespace {

namespace fs = std::filesystem;
using fixtures::StartUtil;
using fixtures::WaitUtil;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

constexpr int64_t kDay = 86400;
constexpr int kMessages = 2400;
constexpr int kMsgFiles = 500;

// Copies the tree From to To (replacing To), with the files' modification times.
void CopyTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(from))
    if (e.is_regular_file()) fs::last_write_time(to / fs::relative(e.path(), from), e.last_write_time());
}

class MaintKill : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    dir_ = inst_.dir();
    Jam_Init();
    Squish_Init();
    ASSERT_EQ(::mkdir((dir_ + "bases").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(msgDir_.c_str(), 0755), 0);
    const int64_t now = NowSecs();

    // JAM: every seventh deleted, every fourth processed 40 days ago, all sent; 20 last-read records.
    AreaRecord jam = testutil::EchoArea("KILL.JAM", jam_);
    jam.Keep_Days = 30;
    jam.Max_Msg = 900;
    inst_.AddArea(jam);
    ASSERT_TRUE(JamOpenBase(false, jam.AreaName_F, jam_));
    ASSERT_TRUE(JamLock());
    for (int i = 0; i < kMessages; ++i) {
      JamClearSubfields();
      JamAddSubfield(JamOAddress, "2:200/1");
      JamAddSubfield(JamSenderName, "Sender " + std::to_string(i));
      JamAddSubfield(JamReceiverName, "All");
      JamAddSubfield(JamMsgId, "2:200/1 " + std::to_string(50000 + i));
      JamAddSubfield(JamSubject, "Subject " + std::to_string(i));
      JamMsgHeaderRecord h;
      h.Attr = kJamLocal | kJamSent | kJamTypeEcho;
      h.DateWritten = static_cast<uint32_t>(now - 50 * kDay + i);
      h.DateProcessed = static_cast<uint32_t>(i % 4 == 0 ? now - 40 * kDay : now - kDay + i);
      ASSERT_TRUE(JamStoreMessage(h, "Text of message " + std::to_string(i) + "\r" + std::string(60, 'x') + "\r", "All"));
    }
    std::vector<uint32_t> deleted;
    for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry())
      if (JamCurrentMsgNumber() % 7 == 0) deleted.push_back(JamCurrentHeaderOffset());
    for (uint32_t off : deleted) ASSERT_TRUE(JamSetAttribute(off, kJamDeleted));
    JamUnlock();
    JamCloseBase();
    std::string jlr;
    for (uint32_t u = 0; u < 20; ++u)
      for (uint32_t v : {0x4000u + u, u, 1 + u * 190, 1 + u * 200}) jlr += U32(v);
    ASSERT_TRUE(WriteFileBytes(jam_ + ".jlr", jlr));

    // Squish: limits of 30 days and 900 messages; every fourth written 40 days ago.
    AreaRecord sq = testutil::EchoArea("KILL.SQ", sq_);
    sq.MsgBaseType = BaseSquish;
    inst_.AddArea(sq);
    ASSERT_TRUE(SquishCreateBase(sq_, 900, 30));
    ASSERT_TRUE(SquishOpenPath(sq_, sq.AreaName_F, false));
    ASSERT_TRUE(SquishLock());
    for (int i = 0; i < kMessages; ++i) {
      SquishMsgRecord m;
      m.From = "Sender";
      m.To = "Reader " + std::to_string(i);
      m.Subject = "Subject " + std::to_string(i);
      m.Written = SquishStampFromSecs(i % 4 == 0 ? now - 40 * kDay : now - kDay);
      ASSERT_TRUE(SquishWriteMessage(m, "\x01MSGID: 2:200/1 " + std::to_string(i) + std::string(1, '\0'),
                                     "Text " + std::to_string(i) + "\r" + std::string(60, 'y') + "\r"));
    }
    SquishUnlock();
    SquishCloseBase();
    std::string sql;
    // Last read: none, on an aged message (moves back to the one before), on a survivor, unknown (0).
    for (uint32_t v : {0u, 2001u, 2399u, 5000u}) sql += U32(v);
    ASSERT_TRUE(WriteFileBytes(sq_ + ".sql", sql));

    // *.MSG: every fifth file 20 days old; ten days, 300 messages.
    AreaRecord msg = testutil::EchoArea("KILL.MSG", msgDir_);
    msg.MsgBaseType = BaseMsg;
    msg.Keep_Days = 10;
    msg.Max_Msg = 300;
    inst_.AddArea(msg);
    for (int n = 1; n <= kMsgFiles; ++n) {
      FidoMsgHeaderRecord h;
      h.FromName = "Sender";
      h.ToName = "All";
      h.Subject = "Subject " + std::to_string(n);
      h.Date = "26 Dec 26  10:00:00";
      h.Attr = kFidoLocal | kFidoSent;
      uint8_t raw[kFidoMsgHeaderSize];
      PutFidoMsgHeader(raw, h);
      const std::string path = msgDir_ + std::to_string(n) + ".msg";
      ASSERT_TRUE(WriteFileBytes(path, std::string(reinterpret_cast<char*>(raw), sizeof raw) + "AREA:KILL.MSG\rText " +
                                           std::to_string(n) + "\r" + std::string(1, '\0')));
      if (n % 5 == 0) {
        const time_t t = static_cast<time_t>(now - 20 * kDay);
        struct utimbuf times {t, t};
        ASSERT_EQ(::utime(path.c_str(), &times), 0);
      }
    }
    inst_.Close();
    CopyTree(dir_ + "bases", dir_ + "pristine");
    oldState_ = State();
    // The crashmail that reads the *.MSG area (its JAM support fails on its own bases here).
    const std::string cm = dir_ + "cm";
    std::string prefs = "SYSOP \"Bob\"\nLOGFILE \"" + cm + "/cm.log\"\nLOGLEVEL 6\n";
    for (const char* key : {"INBOUND", "OUTBOUND", "TEMPDIR", "CREATEPKTDIR", "PACKETDIR"})
      prefs += std::string(key) + " \"" + cm + "\"\n";
    prefs += "STATSFILE \"" + cm + "/stats\"\nAKA 2:200/1.0\nDOMAIN \"FidoNet\"\n"
             "NETMAIL \"NETMAIL\" 2:200/1.0 MSG \"" + cm + "\"\n"
             "AREA \"KILL.MSG\" 2:200/1.0 MSG \"" + msgDir_.substr(0, msgDir_.size() - 1) + "\"\n";
    ASSERT_TRUE(WriteFileBytes(dir_ + "cm.prefs", prefs));
    ASSERT_EQ(::mkdir((dir_ + "cm").c_str(), 0755), 0);
  }

  static std::string U32(uint32_t v) {
    std::string s(4, '\0');
    PutU32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
  }

  struct BaseState {
    std::string jam, squish;
    std::set<std::string> msgFiles;  // name and size
    bool operator==(const BaseState&) const = default;
  };
  BaseState State() {
    BaseState s;
    const testutil::JamListing l = testutil::ReadJamListing(jam_);
    EXPECT_EQ(l.rc, 0) << l.raw;
    s.jam = l.raw;
    std::string squish;
    EXPECT_EQ(fixtures::RunPythonReader("read_squish.py", {sq_}, squish), 0) << squish;
    s.squish = squish + ReadFileBytes(sq_ + ".sql");
    s.msgFiles = MsgFiles();
    return s;
  }
  std::set<std::string> MsgFiles() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(msgDir_))
      out.insert(e.path().filename().string() + " " + std::to_string(e.file_size()));
    return out;
  }
  // What the next use of the bases finds: our routines open them first.
  BaseState StateAfterOpening() {
    EXPECT_TRUE(JamOpenBase(false, "KILL.JAM", jam_));
    JamCloseBase();
    EXPECT_TRUE(SquishOpenPath(sq_, "KILL.SQ", false));
    SquishCloseBase();
    return State();
  }
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "bases"))
      if (e.path().filename().string().find('$') != std::string::npos) out.push_back(e.path().string());
    return out;
  }
  // jamnntpd serves every live message of the JAM base; crashmail scans the *.MSG area (all sent
  // already: it reads every header and writes nothing).
  void OthersRead() {
    const testutil::JamListing l = testutil::ReadJamListing(jam_);
    std::string group;
    EXPECT_EQ(testutil::JamServed(dir_, jam_, &group).size(), l.Live().size()) << group;
    std::string out;
    EXPECT_EQ(testutil::RunProgram({"crashmail", "SETTINGS", dir_ + "cm.prefs", "SCAN"}, &out), 0) << out;
    EXPECT_EQ(out.find("Failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  }

  // Kill -9 at 20 points of a run of Command: each base old or new; the next run ends well.
  void KillAtTwentyPoints(const std::string& command) {
    CopyTree(dir_ + "pristine", dir_ + "bases");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(WaitUtil(StartUtil(dir_, {command})), 0);
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const BaseState newState = State();
    ASSERT_FALSE(newState.jam == oldState_.jam) << "the run changed nothing";
    int old = 0, neu = 0, between = 0;
    for (int point = 1; point <= 20; ++point) {
      SCOPED_TRACE(command + " point " + std::to_string(point));
      CopyTree(dir_ + "pristine", dir_ + "bases");
      const pid_t pid = StartUtil(dir_, {command});
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(point <= 10 ? full * point * 8 / 100 : full * (80 + (point - 10) * 3) / 100);
      ::kill(pid, SIGKILL);
      WaitUtil(pid);
      const BaseState s = StateAfterOpening();
      EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
      EXPECT_TRUE(s.jam == oldState_.jam || s.jam == newState.jam) << "JAM base neither old nor new";
      EXPECT_TRUE(s.squish == oldState_.squish || s.squish == newState.squish) << "Squish base neither old nor new";
      // The *.MSG purge deletes file by file: nothing but what was due may be gone.
      for (const std::string& f : newState.msgFiles) EXPECT_TRUE(s.msgFiles.count(f)) << f << " lost";
      for (const std::string& f : s.msgFiles) EXPECT_TRUE(oldState_.msgFiles.count(f)) << f << " appeared";
      if (s == oldState_) ++old;
      else if (s == newState) ++neu;
      else ++between;
      OthersRead();
      EXPECT_TRUE(MsgFiles() == s.msgFiles) << "crashmail changed the area";
      EXPECT_EQ(WaitUtil(StartUtil(dir_, {command})), 0);
      const BaseState next = State();
      EXPECT_TRUE(next.jam == newState.jam) << "the next run differs in the JAM base";
      EXPECT_TRUE(next.squish == newState.squish) << "the next run differs in the Squish base";
      EXPECT_TRUE(next.msgFiles == newState.msgFiles) << "the next run differs in the *.MSG area";
      EXPECT_TRUE(Leftovers().empty());
    }
    std::printf("%s takes %lld us; after the kills %d old, %d new, %d with some bases done\n", command.c_str(),
                static_cast<long long>(full.count()), old, neu, between);
  }

  testutil::Installation inst_{"maintkill"};
  std::string dir_ = inst_.dir();
  const std::string jam_ = dir_ + "bases/kill";
  const std::string sq_ = dir_ + "bases/killsq";
  const std::string msgDir_ = dir_ + "bases/killmsg/";
  BaseState oldState_;
};

TEST_F(MaintKill, PurgeKilledLeavesOldOrNewBases) { KillAtTwentyPoints("PURGE"); }

TEST_F(MaintKill, RenumberJamKilledLeavesOldOrNewBase) { KillAtTwentyPoints("RENUMJAM"); }

// The copy of the JAM and the Squish purge cannot write past 64 KB: both bases stay as they were,
// the *.MSG area after them is still purged, and the process ends with exit code 3.
TEST_F(MaintKill, FailedWriteInTheCopyEndsTheProcessWithExitCode3) {
  CopyTree(dir_ + "pristine", dir_ + "bases");
  pid_t pid = -1;
  {
    testutil::FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.ok());
    pid = StartUtil(dir_, {"PURGE"});
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitUtil(pid), 3);
  const BaseState s = State();
  EXPECT_TRUE(s.jam == oldState_.jam);
  EXPECT_TRUE(s.squish == oldState_.squish);
  EXPECT_LT(s.msgFiles.size(), oldState_.msgFiles.size());
  EXPECT_TRUE(Leftovers().empty());
  const std::string log = inst_.LogText();
  EXPECT_NE(log.find("! [JAM] Error writing to new areabase files in "), std::string::npos) << log;
  EXPECT_NE(log.find("*.MSG  Old:  500 msgs New:  300 msgs"), std::string::npos) << log;
}

// Another program holds the Squish base's lock for the whole run: after the lock's retries the base
// is left as it was, the other areas are purged, and the process ends with exit code 3.
TEST_F(MaintKill, BaseLockedByAnotherProgramIsNotChanged) {
  CopyTree(dir_ + "pristine", dir_ + "bases");
  testutil::ForeignLock lock(sq_ + ".sqd");
  ASSERT_TRUE(lock.locked());
  EXPECT_EQ(WaitUtil(StartUtil(dir_, {"PURGE"})), 3);
  lock.Release();
  const BaseState s = State();
  EXPECT_TRUE(s.squish == oldState_.squish);
  EXPECT_FALSE(s.jam == oldState_.jam);
  EXPECT_LT(s.msgFiles.size(), oldState_.msgFiles.size());
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace crv
