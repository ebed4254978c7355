// Accepted mail is never lost: the real crvlink TOSS SCAN on one packet of 2,000 echomails for a
// JAM, a Squish and a *.MSG area (exported to one downlink) and 50 netmails, while the run is
// stopped at many points, while a write fails, while the disk fills up, and twice at once. After
// each of them every message is in its base and in the downlink's packets, the bases read back
// whole, and every packet handed on is whole.
//
// The crash points are made by time: an undisturbed run is timed first, then each round starts
// the gateway anew on a fresh copy of the installation and sends it SIGKILL at its own fraction of
// that time, and runs crvlink TOSS SCAN once more to the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/jam.h"
#include "ftn/outbound.h"
#include "ftn/squish.h"
#include "platform/files.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"

extern char** environ;

namespace crv {
namespace {

namespace fs = std::filesystem;
using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::ScratchDir;
using testutil::WriteFileBytes;

const std::string kCrvlink = CRV_BINARY_DIR "/bin/crvlink";
constexpr uint8_t kNoCompression = 9;
constexpr int kEchomails = 2000;
constexpr int kNetmails = 50;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kCrashRounds = 10;  // a sanitized gateway is several times slower
#else
constexpr int kCrashRounds = 100;
#endif

struct AreaSpec {
  const char* tag;
  uint8_t type;
  const char* path;  // below the installation
};
const AreaSpec kAreas[] = {
    {"CRASH.JAM", BaseJam, "bases/jam/crashjam"},
    {"CRASH.SQ", BaseSquish, "bases/sq/crashsq"},
    {"CRASH.MSG", BaseMsg, "bases/msg/"},
};

std::string EchoSubject(int n) { return "Echo " + std::to_string(n); }
std::string EchoBody(int n) { return "Body line of echomail number " + std::to_string(n); }
std::string NetSubject(int n) { return "Net " + std::to_string(n); }

uint16_t U16(const std::string& b, size_t at) { return GetU16(reinterpret_cast<const uint8_t*>(b.data()) + at); }

void ListTree(const std::string& dir, std::vector<std::string>& out) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path().string());
  std::sort(out.begin(), out.end());
}

std::string Ext(const std::string& path) {
  std::string e = fs::path(path).extension().string();
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// What the bases and the downlink's packets hold after a run, by subject.
struct Census {
  std::map<std::string, int> base;      // echomail subjects in their areas
  std::map<std::string, int> downlink;  // echomail subjects in the packets handed to the mailer
  std::map<std::string, int> netmail;
  int jamCount = 0;
  int dupeArea = 0;  // messages a re-toss took for duplicates
  std::vector<std::string> problems;

  int Missing() const {
    int n = 0;
    for (int i = 0; i < kEchomails; ++i) {
      n += base.count(EchoSubject(i)) == 0;
      n += downlink.count(EchoSubject(i)) == 0;
    }
    for (int i = 0; i < kNetmails; ++i) n += netmail.count(NetSubject(i)) == 0;
    return n;
  }
  static int Extra(const std::map<std::string, int>& m) {
    int n = 0;
    for (const auto& [s, c] : m) n += c - 1;
    return n;
  }
  int EchoDuplicates() const { return Extra(base) + Extra(downlink); }
  int NetmailDuplicates() const { return Extra(netmail); }
  int Duplicates() const { return EchoDuplicates() + NetmailDuplicates(); }
  std::string Text() const {
    std::string t = "missing " + std::to_string(Missing()) + ", duplicates " + std::to_string(Duplicates());
    for (size_t i = 0; i < problems.size() && i < 10; ++i) t += "\n  " + problems[i];
    return t;
  }
};

// The subject and text of every message of a whole type 2+ packet; false when it is not whole.
bool PacketMessages(const std::string& b, std::vector<std::pair<std::string, std::string>>& out) {
  PacketShape shape = ReadPacketShape(b);
  if (!shape.Closed || static_cast<size_t>(shape.WholeEnd) + 2 != b.size()) return false;
  size_t at = 58;
  while (U16(b, at) != 0) {
    at += 14;
    std::string fields[5];
    for (std::string& f : fields) {
      size_t nul = b.find('\0', at);
      f = b.substr(at, nul - at);
      at = nul + 1;
    }
    out.emplace_back(fields[3], fields[4]);
  }
  return true;
}

// The echomail subject a text belongs to, checked against its body line.
void CountEcho(Census& c, std::map<std::string, int>& into, const std::string& where, const std::string& subject,
               const std::string& text) {
  if (subject.rfind("Echo ", 0) != 0) {
    c.problems.push_back(where + ": unexpected message \"" + subject + "\"");
    return;
  }
  const int n = std::atoi(subject.c_str() + 5);
  if (text.find(EchoBody(n) + "\r") == std::string::npos) c.problems.push_back(where + ": " + subject + " is not whole");
  ++into[subject];
}

// Each message of a JAM base (its subject and text); a message that cannot be read is a problem.
// The messages read.
template <typename Each>
int EachJamMessage(const std::string& tag, const std::string& path, std::vector<std::string>& problems, Each each) {
  int n = 0;
  Jam_Init();
  if (!JamOpenBase(false, tag, path)) return 0;
  for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry(), ++n) {
    std::vector<JamSubfield> sf;
    std::string text;
    if (!JamReadMsgHeader() || !JamReadSubfields(sf) || !JamReadText(text)) {
      problems.push_back("JAM: a message cannot be read");
      continue;
    }
    std::string subject;
    for (const JamSubfield& f : sf)
      if (f.Id == JamSubject) subject = f.Data;
    each(subject, text);
  }
  JamCloseBase();
  return n;
}

// jamnntpd serves the JAM base at Path as the group Tag with Expected messages.
void JamnntpdServes(const std::string& tag, const std::string& path, int expected) {
  ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  testutil::JamnntpdServer jamnntpd;
  ScratchDir jd("reliab-nntp");
  ASSERT_TRUE(jamnntpd.Start(jd.path(), tag + " A 2:100/1.0 " + path + "\n"));
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(jamnntpd.port()));
  ASSERT_EQ(c.Line().substr(0, 3), "200");
  const std::string group = c.Command("GROUP " + tag);
  EXPECT_EQ(group.substr(0, 4 + std::to_string(expected).size() + 1), "211 " + std::to_string(expected) + " ") << group;
}

// Starts crvlink with Jobs in Dir, its output thrown away, in a process group of its own (a kill
// of the group takes the programs it runs too); the process id, or -1.
pid_t StartCrvlink(const std::vector<std::string>& jobs, const std::string& dir) {
  std::vector<std::string> argv = {kCrvlink};
  argv.insert(argv.end(), jobs.begin(), jobs.end());
  argv.push_back("-NOFULLSCREEN");
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, kCrvlink.c_str(), &fa, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// An installation laid aside once, so that each round starts from the same bytes.
class InstallationCopy {
 public:
  explicit InstallationCopy(const std::string& dir) : dir_(dir), copy_("reliab-tmpl") {
    fs::copy(dir_, copy_.path(), fs::copy_options::recursive);
  }
  void Restore() {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    fs::copy(copy_.path(), dir_, fs::copy_options::recursive);
  }

 private:
  std::string dir_;
  ScratchDir copy_;
};

// SIGKILL for the run and what it runs, At milliseconds after it started; whether the kill
// stopped it.
bool KillAfter(pid_t pid, double at) {
  struct timespec ts {static_cast<time_t>(at / 1000), static_cast<long>(std::fmod(at, 1000.0) * 1e6)};
  ::nanosleep(&ts, nullptr);
  ::kill(-pid, SIGKILL);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
}

class Reliability : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysCfg;
    inst_ = std::make_unique<testutil::Installation>("reliab");
    ASSERT_TRUE(inst_->ok());
    dir_ = inst_->dir();
    for (const char* sub : {"inbound", "outbound", "netmail", "bases", "bases/jam", "bases/sq", "bases/msg", "bad",
                            "dupes"})
      ASSERT_EQ(::mkdir((dir_ + sub).c_str(), 0755), 0);
    SysCfg.Aka[0] = ours_;
    SysCfg.Inbound1 = dir_ + "inbound/";
    SysCfg.Inbound1Security = 0;
    SysCfg.Inbound2.clear();
    SysCfg.OutboundDir = dir_ + "outbound/";
    SysCfg.NetmailType = BaseMsg;
    SysCfg.NetmailPath = dir_ + "netmail/";
    SysCfg.BadmailType = BaseJam;
    SysCfg.BadmailPath = dir_ + "bad/bad";
    SysCfg.DupemailType = BaseJam;
    SysCfg.DupemailPath = dir_ + "dupes/dupes";
    SysCfg.DefaultNewPath = dir_ + "bases/";
    SysCfg.SwapFilePath = dir_ + "crvlink.swp";
    SysCfg.DupeChecking = 1;
    SysCfg.MinimumDiskFree = 0;
    SysCfg.SysopName = "Gate Sysop";
    ASSERT_TRUE(SaveSystemConfig());
    ASSERT_TRUE(WriteFileBytes(dir_ + "charsets.tdb", ReadFileBytes(CRV_SOURCE_DIR "/data/charsets.tdb")));

    std::vector<uint16_t> areas;
    for (const AreaSpec& s : kAreas) {
      AreaRecord a;
      a.AreaType = AreaEcho;
      a.AreaName_F = s.tag;
      a.OriginAka = 1;
      SetSingleAkaSet(a.SeenByAkas, 1);
      AddToGroupSet(a.Groups, 1);
      a.MsgBaseType = s.type;
      a.MsgBasePath = dir_ + s.path;
      a.DupeWeeks = 4;
      areas.push_back(inst_->AddArea(a));
      ASSERT_NE(areas.back(), NILRecordNr);
    }
    for (const FtnAddress& address : {uplink_, downlink_}) {
      UserRecord u;
      u.UserType = UserFtn;
      AddToGroupSet(u.Groups, 1);
      u.Ftn.Address = address;
      u.Ftn.SysOp = "Link Sysop";
      u.Ftn.Compression = kNoCompression;
      u.Ftn.ArcmailIndex = 255;
      const uint16_t n = inst_->AddUser(u);
      for (uint16_t a : areas) inst_->Subscribe(a, n);
    }
    inst_->Close();

    std::vector<testutil::PktMessage> msgs;
    for (int i = 0; i < kEchomails; ++i) {
      msgs.push_back(Echomail(i));
      if (i % 40 == 20) {  // the netmails are spread over the packet
        testutil::PktMessage net;
        net.from = uplink_;
        net.to = ours_;
        net.fromName = "Alice Sender";
        net.toName = "Gate Sysop";
        net.subject = NetSubject(static_cast<int>(i / 40));
        net.text = "\x01INTL 2:100/1 2:200/1\r\x01MSGID: 2:200/1 " + std::to_string(0x9000 + i) + "\rNetmail text\r";
        msgs.push_back(net);
      }
    }
    packet_ = testutil::MakePacket(uplink_, ours_, "", msgs);
  }
  void TearDown() override {
    inst_.reset();
    SysCfg = saved_;
  }

  // Echomail number N for the area N % 3, its body line padded to Weight bytes when longer.
  testutil::PktMessage Echomail(int i, size_t weight = 0) const {
    testutil::PktMessage m;
    m.from = uplink_;
    m.to = ours_;
    m.fromName = "Poster " + std::to_string(i % 7);
    m.subject = EchoSubject(i);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08x", 0x1000 + i);
    std::string second = "A second line to give the message some weight.";
    while (second.size() < weight) second += " And more weight.";
    m.text = testutil::EchoText(kAreas[i % 3].tag, uplink_, serial, {EchoBody(i), second}, "200/1 100/1", "200/1");
    return m;
  }

  void SaveTemplate() { tmpl_ = std::make_unique<InstallationCopy>(dir_); }
  void RestoreTemplate() { tmpl_->Restore(); }
  std::string PacketPath() const { return dir_ + "inbound/0000c0de.pkt"; }
  bool DropPacket() { return WriteFileBytes(PacketPath(), packet_); }

  int Run(std::vector<std::string> jobs = {"TOSS", "SCAN"}) {
    std::vector<std::string> argv = {kCrvlink};
    argv.insert(argv.end(), jobs.begin(), jobs.end());
    argv.push_back("-NOFULLSCREEN");
    return RunProgram(argv, &out_, dir_);
  }
  pid_t Start() { return StartCrvlink({"TOSS", "SCAN"}, dir_); }

  // Reads the three areas with the project's readers, the netmail base and the downlink's packets.
  Census Count() {
    Census c;
    EachJamMessage("CRASH.JAM", dir_ + kAreas[0].path, c.problems, [&](const std::string& subject, const std::string& text) {
      CountEcho(c, c.base, "JAM", subject, text);
      ++c.jamCount;
    });
    if (JamOpenBase(false, "DUPES", dir_ + "dupes/dupes")) {
      for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry()) ++c.dupeArea;
      JamCloseBase();
    }
    Squish_Init();
    if (SquishOpenPath(dir_ + kAreas[1].path, "CRASH.SQ", false)) {
      int guard = 0;
      for (bool more = SquishMoveToFrame(0); more && ++guard < 10 * kEchomails; more = SquishMoveToFrame(3)) {
        SquishMsgRecord m;
        std::string ctrl, text;
        if (!SquishLoadMsgHeader(SquishCurrentFrame(), m) || !SquishReadControl(ctrl) || !SquishReadText(text)) {
          c.problems.push_back("Squish: a message cannot be read");
          continue;
        }
        CountEcho(c, c.base, "Squish", m.Subject, text);
      }
      SquishCloseBase();
    }
    auto msgFiles = [](const std::string& dir, auto&& each) {
      std::vector<std::string> files;
      ListTree(dir, files);
      for (const std::string& f : files) {
        if (Ext(f) != ".msg") continue;
        const std::string b = ReadFileBytes(f);
        if (b.size() < 190) {
          each(f, std::string(), std::string());
          continue;
        }
        const std::string subject = b.substr(72, b.find('\0', 72) - 72);
        each(f, subject, b.substr(190));
      }
    };
    msgFiles(dir_ + "bases/msg/", [&](const std::string& f, const std::string& subject, const std::string& text) {
      if (fs::path(f).filename() == "1.msg" && subject.empty()) return;  // a high-water mark
      CountEcho(c, c.base, "*.MSG " + f, subject, text);
    });
    msgFiles(dir_ + "netmail/", [&](const std::string&, const std::string& subject, const std::string& text) {
      if (subject.rfind("Net ", 0) == 0 && text.find("Netmail text") != std::string::npos) ++c.netmail[subject];
    });

    std::vector<std::string> files;
    ListTree(dir_ + "outbound/", files);
    for (const std::string& f : files) {
      const std::string e = Ext(f);
      if (e == ".flo" || e == ".clo" || e == ".hlo" || e == ".dlo") continue;
      if (e == ".bsy") {  // a mailer keeps off a node while its flag is there
        c.problems.push_back("busy flag " + f + " was left");
        continue;
      }
      if (e != ".pkt") {
        c.problems.push_back("outbound file " + f + " was not handed on");
        continue;
      }
      std::vector<std::pair<std::string, std::string>> msgs;
      if (!PacketMessages(ReadFileBytes(f), msgs)) {
        c.problems.push_back("packet " + f + " is not whole");
        continue;
      }
      for (const auto& [subject, text] : msgs) CountEcho(c, c.downlink, "packet", subject, text);
    }
    std::vector<std::string> inbound;
    ListTree(dir_ + "inbound/", inbound);
    for (const std::string& f : inbound) c.problems.push_back("left in the inbound: " + f);
    return c;
  }

  // crashmail, as the downlink, tosses every packet we handed on; none of its messages is bad.
  void CrashmailTossesTheDownlinkPackets() {
    ScratchDir cm("reliab-cm");
    const std::string& d = cm.path();
    for (const char* sub : {"in", "out", "msg", "bad", "jam", "tmp"}) ASSERT_EQ(::mkdir((d + sub).c_str(), 0755), 0);
    std::string prefs = "SYSOP \"Bob\"\nLOGFILE \"" + d + "cm.log\"\nLOGLEVEL 6\nDUPEFILE \"" + d +
                        "dupes\" 20000\nDUPEMODE KILL\nINBOUND \"" + d + "in\"\nOUTBOUND \"" + d +
                        "out\"\nTEMPDIR \"" + d + "tmp\"\nCREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d +
                        "out\"\nSTATSFILE \"" + d + "stats\"\nAKA 2:200/2.0\nDOMAIN \"FidoNet\"\n"
                        "NODE 2:100/1.0 \"\" \"\"\nNETMAIL \"NETMAIL\" 2:200/2.0 MSG \"" + d + "msg\"\n"
                        "AREA \"BAD\" 2:200/2.0 MSG \"" + d + "bad\"\n";
    for (const AreaSpec& s : kAreas)
      prefs += "AREA \"" + std::string(s.tag) + "\" 2:200/2.0 JAM \"" + d + "jam/" + s.tag + "\"\nEXPORT 2:100/1.0\n";
    ASSERT_TRUE(WriteFileBytes(d + "cm.prefs", prefs));
    std::vector<std::string> files;
    ListTree(dir_ + "outbound/", files);
    int n = 0;
    for (const std::string& f : files) {
      if (Ext(f) != ".pkt") continue;
      ASSERT_TRUE(WriteFileBytes(d + "in/" + std::to_string(10000000 + n++) + ".pkt", ReadFileBytes(f)));
    }
    std::string out;
    ASSERT_EQ(RunProgram({"crashmail", "SETTINGS", d + "cm.prefs", "TOSS"}, &out), 0) << out;
    std::vector<std::string> bad, left;
    ListTree(d + "bad/", bad);
    ListTree(d + "in/", left);
    EXPECT_TRUE(bad.empty()) << ReadFileBytes(d + "cm.log");
    EXPECT_TRUE(left.empty()) << ReadFileBytes(d + "cm.log");
  }

  // jamnntpd serves the JAM area with as many messages as our reader found.
  void JamnntpdServesTheJamArea(int expected) { JamnntpdServes("CRASH.JAM", dir_ + kAreas[0].path, expected); }

  // The python readers of the formats find the JAM and Squish bases whole, the JAM one with as
  // many live messages as our reader found.
  void PythonReadersReadTheBases(int jamExpected) {
    std::string out;
    ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_jam.py", "--list", dir_ + kAreas[0].path}, &out), 0)
        << out;
    int live = 0;
    for (size_t at = 0; (at = out.find("\nmsg ", at)) != std::string::npos; ++at) {
      const size_t num = out.find(' ', at + 5);
      if (num != std::string::npos && out.compare(num + 1, 2, "0 ") == 0) ++live;
    }
    EXPECT_EQ(live, jamExpected) << out.substr(0, 2000);
    ASSERT_EQ(RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", dir_ + kAreas[1].path}, &out), 0)
        << out.substr(0, 2000);
  }

  // Every message once in its base and in the downlink's packets, the bases whole.
  void ExpectEverythingOnce(const std::string& when) {
    Census c = Count();
    EXPECT_EQ(c.Missing(), 0) << when << ": " << c.Text();
    EXPECT_EQ(c.Duplicates(), 0) << when << ": " << c.Text();
    EXPECT_TRUE(c.problems.empty()) << when << ": " << c.Text();
  }

  std::unique_ptr<testutil::Installation> inst_;
  std::unique_ptr<InstallationCopy> tmpl_;
  SystemConfig saved_;
  std::string dir_, out_, packet_;
  const FtnAddress ours_{2, 100, 1, 0, ""};
  const FtnAddress uplink_{2, 200, 1, 0, ""};
  const FtnAddress downlink_{2, 200, 2, 0, ""};
};

TEST_F(Reliability, EveryMessageSurvivesAKillAtAnyPointOfTheRun) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  SaveTemplate();

  // Undisturbed runs: the quicker one spreads the kill points (a loaded machine slows one run
  // more than another); everything arrives exactly once.
  double runMs = 1e9;
  for (int i = 0; i < 2; ++i) {
    RestoreTemplate();
    ASSERT_TRUE(DropPacket());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(), 0) << out_;
    runMs = std::min(runMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  ExpectEverythingOnce("undisturbed run");
  CrashmailTossesTheDownlinkPackets();

  const auto start = std::chrono::steady_clock::now();
  int killed = 0, duplicates = 0, netDuplicates = 0, worst = 0, caught = 0;
  for (int round = 0; round < kCrashRounds && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RestoreTemplate();
    ASSERT_TRUE(DropPacket());
    const double at = runMs * (round + 0.5) / kCrashRounds;
    const pid_t pid = Start();
    ASSERT_GT(pid, 0);
    if (KillAfter(pid, at)) ++killed;

    ASSERT_EQ(Run(), 0) << out_;
    Census c = Count();
    ASSERT_EQ(c.Missing(), 0) << c.Text() << "\n" << ReadFileBytes(dir_ + "crvlink.log").substr(0, 20000);
    EXPECT_TRUE(c.problems.empty()) << c.Text();
    // Nothing comes twice: what the killed run committed is not tossed again, and the group it
    // was in is undone before the next run tosses it; so no re-tossed echomail lands in the DUPE
    // area either.
    EXPECT_EQ(c.Duplicates(), 0) << c.Text();
    EXPECT_EQ(c.dupeArea, 0) << c.Text();
    duplicates += c.Duplicates();
    netDuplicates += c.NetmailDuplicates();
    worst = std::max(worst, c.Duplicates());
    caught += c.dupeArea;
    JamnntpdServesTheJamArea(c.jamCount);
    PythonReadersReadTheBases(c.jamCount);
    CrashmailTossesTheDownlinkPackets();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "crash points: " << kCrashRounds << " rounds, " << killed << " runs killed, undisturbed run "
            << static_cast<int>(runMs) << " ms, duplicates seen " << duplicates << " (at most " << worst
            << " in a round), of them netmail " << netDuplicates << ", caught as duplicates by the re-toss "
            << caught << ", " << static_cast<int>(seconds) << " s\n";
}

// A write that fails keeps the packet and makes the exit code say so; once the fault is gone one
// more run stores and exports every message exactly once. The faults hold for root: a file stands
// where a directory should be.
TEST_F(Reliability, FailedWritesKeepThePacketAndTheNextRunDeliversEachMessageOnce) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  SaveTemplate();
  struct Fault {
    const char* name;
    const char* dir;  // replaced by a file
  };
  const Fault kFaults[] = {
      {"outbound", "outbound"},
      {"Squish base", "bases/sq"},
      {"*.MSG base", "bases/msg"},
  };
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    RestoreTemplate();
    ASSERT_TRUE(DropPacket());
    const std::string dir = dir_ + f.dir;
    fs::remove_all(dir);
    ASSERT_TRUE(WriteFileBytes(dir, "a file where the directory should be"));
    EXPECT_NE(Run(), 0) << out_;
    std::vector<std::string> kept;
    ListTree(dir_ + "inbound/", kept);
    ASSERT_EQ(kept.size(), 1u) << ReadFileBytes(dir_ + "crvlink.log");
    ASSERT_EQ(::unlink(dir.c_str()), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(Run(), 0) << out_;
    ExpectEverythingOnce(f.name);
  }
}

// The bases on a small tmpfs that fills up during the toss: exit code 2, the packet kept, every
// base still readable; with room again the next run stores every message once.
TEST_F(Reliability, FullDiskKeepsThePacketAndTheNextRunStoresTheRest) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  const std::string bases = dir_ + "bases";
  fs::remove_all(bases);
  ASSERT_EQ(::mkdir(bases.c_str(), 0755), 0);
  if (::mount("tmpfs", bases.c_str(), "tmpfs", 0, "size=600k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); full-disk test skipped";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{bases};
  for (const char* sub : {"bases/jam", "bases/sq", "bases/msg"}) ASSERT_EQ(::mkdir((dir_ + sub).c_str(), 0755), 0);
  ASSERT_TRUE(DropPacket());
  EXPECT_EQ(Run(), 2) << out_;
  std::vector<std::string> kept;
  ListTree(dir_ + "inbound/", kept);
  ASSERT_EQ(kept.size(), 1u) << ReadFileBytes(dir_ + "crvlink.log");
  Census partial = Count();
  EXPECT_TRUE(partial.problems.size() == 1 && partial.problems[0].rfind("left in the inbound", 0) == 0)
      << partial.Text();
  EXPECT_EQ(partial.Duplicates(), 0) << partial.Text();
  EXPECT_GT(partial.Missing(), 0);

  ASSERT_EQ(::mount("tmpfs", bases.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
  EXPECT_EQ(Run(), 0) << out_;
  ExpectEverythingOnce("after space was freed");
}

// A write that fails at a group's commit (the JAM base past a file size limit, the outbound on a
// full disk), or within the group (the downlink's packet block full), fails the whole group:
// every base, the dupe base and the outbound are left as they were before it, the packet keeps
// every message of the group, the exit code tells a full disk (2) from another fault (1), and the
// next run with room stores and exports each message once.
TEST_F(Reliability, AWriteFailingAtTheCommitUndoesItsGroupAndTheNextRunDeliversEachOnce) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  constexpr int kFirst = 30, kSecond = 30;  // the second packet is one group
  struct Fault {
    const char* name;
    bool outboundFull;  // else the JAM base's text file may not grow
    size_t weight;      // of the second packet's messages
    int exitCode;
    const char* rest;  // why the packet keeps the group, as logged
  };
  const Fault kFaults[] = {
      {"JAM base past a file size limit", false, 0, 1, "the rest was not tossed (a write failed)"},
      {"outbound full", true, 0, 2, "the rest was not tossed (disk full)"},
      // The downlink's packet fills its block within the group: its write fails there, and the
      // toss stops at the next message.
      {"outbound full in the middle of the group", true, 4000, 2, "the rest was not tossed (disk full)"},
  };
  auto packet = [&](int from, int to, size_t weight, bool everyThird) {
    std::vector<testutil::PktMessage> msgs;
    for (int i = from; i < to; ++i) msgs.push_back(Echomail(i, !everyThird || i % 3 == 0 ? weight : 0));
    return testutil::MakePacket(uplink_, ours_, "", msgs);
  };
  // The first packet makes the JAM text file the largest one the second run writes to.
  const std::string first = packet(0, kFirst, 8000, true);
  SaveTemplate();
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    RestoreTemplate();
    const std::string second = packet(kFirst, kFirst + kSecond, f.weight, false);
    const std::string outbound = dir_ + "outbound";
    struct Unmount {
      std::string at;
      ~Unmount() {
        if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
      }
    } unmount;
    if (f.outboundFull) {
      if (::mount("tmpfs", outbound.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); full-disk case skipped";
      unmount.at = outbound;
    }
    ASSERT_TRUE(WriteFileBytes(PacketPath(), first));
    ASSERT_EQ(Run(), 0) << out_;

    // What the second run must leave as it is.
    auto state = [&] {
      std::map<std::string, std::string> files;
      for (const char* sub : {"bases", "outbound", "dupes", "bad", "netmail"}) {
        std::vector<std::string> names;
        ListTree(dir_ + sub, names);
        for (const std::string& n : names)
          if (fs::path(n).filename() != "filler") files[n] = ReadFileBytes(n);
      }
      files["dupebase.tdb"] = ReadFileBytes(dir_ + "dupebase.tdb");
      return files;
    };
    const std::map<std::string, std::string> before = state();
    ASSERT_TRUE(WriteFileBytes(PacketPath(), second));
    std::unique_ptr<testutil::FileSizeLimit> limit;
    if (f.outboundFull) {
      // Room for the new packet's header, not for its messages.
      struct statvfs vfs {};
      ASSERT_EQ(::statvfs(outbound.c_str(), &vfs), 0);
      const size_t room = static_cast<size_t>(vfs.f_bavail) * vfs.f_frsize;
      ASSERT_GT(room, 8192u);
      ASSERT_TRUE(WriteFileBytes(outbound + "/filler", std::string(room - 4096, 'x')));
    } else {
      limit = std::make_unique<testutil::FileSizeLimit>(fs::file_size(dir_ + kAreas[0].path + ".jdt") + 100);
      ASSERT_TRUE(limit->ok());
    }
    // The toss alone: a scan behind it writes to the bases of its own accord.
    EXPECT_EQ(Run({"TOSS"}), f.exitCode) << out_;
    limit.reset();
    const std::string log = ReadFileBytes(dir_ + "crvlink.log");
    const std::map<std::string, std::string> after = state();
    std::string changed;
    for (const auto& [name, bytes] : after)
      if (!before.count(name) || before.at(name) != bytes) {
        changed += " " + name;
        if (before.count(name)) {
          const std::string& b = before.at(name);
          // Its size before and after, and the first bytes that differ.
          changed += "(" + std::to_string(b.size()) + "->" + std::to_string(bytes.size()) + ":";
          for (size_t i = 0, shown = 0; i < std::min(b.size(), bytes.size()) && shown < 8; ++i)
            if (b[i] != bytes[i]) changed += " " + std::to_string(i), ++shown;
          changed += ")";
        }
      }
    for (const auto& [name, bytes] : before)
      if (!after.count(name)) changed += " " + name + " (gone)";
    EXPECT_EQ(changed, "") << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    std::vector<std::string> kept;
    ListTree(dir_ + "inbound/", kept);
    ASSERT_EQ(kept.size(), 1u) << log;
    EXPECT_TRUE(ReadFileBytes(kept[0]) == second) << "the packet does not keep the whole group";
    // The line names the messages of the group tossed until the failure.
    const size_t line = log.find(" kept for the next run: ");
    ASSERT_NE(line, std::string::npos) << log;
    const int named = std::atoi(log.c_str() + line + 24);
    if (f.weight == 0)
      EXPECT_EQ(named, kSecond);
    else
      EXPECT_TRUE(named > 0 && named < kSecond) << named;
    EXPECT_NE(log.find(" message(s) could not be stored or exported, " + std::string(f.rest), line), std::string::npos)
        << log;

    if (f.outboundFull) {
      ASSERT_EQ(::unlink((outbound + "/filler").c_str()), 0);
    }
    EXPECT_EQ(Run(), 0) << out_;
    Census c = Count();
    for (int i = 0; i < kFirst + kSecond; ++i) {
      EXPECT_EQ(c.base[EchoSubject(i)], 1) << EchoSubject(i);
      EXPECT_EQ(c.downlink[EchoSubject(i)], 1) << EchoSubject(i);
    }
    EXPECT_EQ(c.base.size(), static_cast<size_t>(kFirst + kSecond));
    EXPECT_EQ(c.downlink.size(), static_cast<size_t>(kFirst + kSecond));
    EXPECT_EQ(c.dupeArea, 0);
    EXPECT_TRUE(c.problems.empty()) << c.Text();
    PythonReadersReadTheBases(c.jamCount);
  }
}

// Two gateways started at once: one tosses, the other refuses with a clear line; every message
// is stored once.
TEST_F(Reliability, TwoTossesAtOnceStoreEachMessageOnce) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  ASSERT_TRUE(DropPacket());
  std::string outs[2];
  int codes[2] = {-1, -1};
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i)
    runs.emplace_back([&, i] { codes[i] = RunProgram({kCrvlink, "TOSS", "SCAN", "-NOFULLSCREEN"}, &outs[i], dir_); });
  for (std::thread& t : runs) t.join();
  const int refused = codes[0] == 0 ? 1 : 0;
  ASSERT_EQ(codes[1 - refused], 0) << outs[0] << outs[1];
  EXPECT_NE(codes[refused], 0) << outs[refused];
  EXPECT_TRUE(outs[refused].find("# Cannot lock AREABASE.TDB") != std::string::npos ||
              outs[refused].find("# Another process has locked the Carvelink Databases") != std::string::npos)
      << outs[refused];
  EXPECT_EQ(outs[refused].find("Missing required language item"), std::string::npos) << outs[refused];
  ExpectEverythingOnce("two runs");
}

// Mail archives of every kind Debian can make, and a RAR fixture, are unpacked by the Linux
// archiver table (picked by their signature) and their packets tossed. The RAR fixture
// (tests/echo7.rar, one stored packet holding "Echo 7") was written byte by byte, as Debian has
// no RAR packer.
TEST_F(Reliability, MailArchivesOfEveryKindAreUnpackedAndTossed) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  SaveTemplate();
  struct Kind {
    const char* name;
    std::vector<std::string> pack;  // the packer and its options; the archive and packet follow
    const char* fixture;            // or a ready-made archive
    const char* subject;
  };
  const Kind kKinds[] = {
      {"ARC by arc", {"arc", "a"}, nullptr, "Echo 0"},
      {"ZIP by zip", {"zip", "-j", "-q"}, nullptr, "Echo 0"},
      {"ARJ by arj", {"arj", "a", "-e", "-y"}, nullptr, "Echo 0"},
      {"RAR fixture", {}, CRV_SOURCE_DIR "/tests/echo7.rar", "Echo 7"},
  };
  std::vector<testutil::PktMessage> one;
  {
    testutil::PktMessage m;
    m.from = uplink_;
    m.to = ours_;
    m.subject = EchoSubject(0);
    m.text = testutil::EchoText("CRASH.JAM", uplink_, "00000abc", {EchoBody(0)}, "200/1 100/1", "200/1");
    one.push_back(m);
  }
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    RestoreTemplate();
    const std::string bundle = dir_ + "inbound/0000ffff.mo0";
    if (k.fixture != nullptr) {
      ASSERT_TRUE(WriteFileBytes(bundle, ReadFileBytes(k.fixture)));
    } else {
      ScratchDir work("reliab-arc");
      ASSERT_TRUE(WriteFileBytes(work.path() + "0000beef.pkt", testutil::MakePacket(uplink_, ours_, "", one)));
      std::vector<std::string> argv = k.pack;
      argv.push_back(work.path() + "bundle");
      argv.push_back("0000beef.pkt");
      std::string out;
      ASSERT_EQ(RunProgram(argv, &out, work.path()), 0) << out;
      std::vector<std::string> made;
      ListTree(work.path(), made);
      std::string archive;
      for (const std::string& f : made)
        if (fs::path(f).filename().string().rfind("bundle", 0) == 0) archive = f;
      ASSERT_FALSE(archive.empty());
      ASSERT_TRUE(WriteFileBytes(bundle, ReadFileBytes(archive)));
    }
    EXPECT_EQ(Run({"TOSS"}), 0) << out_;
    Census c = Count();
    EXPECT_EQ(c.base[k.subject], 1) << ReadFileBytes(dir_ + "crvlink.log");
    std::vector<std::string> left;
    ListTree(dir_ + "inbound/", left);
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// ---- The Internet readers ----
//
// Each reader's input of many messages, read by the real crvlink while it is killed at points
// spread over an undisturbed run, then run again to the end: every message is in the JAM area
// (articles) or in link B's netmail packets (mails) once; only the message in hand at the kill
// may come twice; nothing is left in the reader's directory.

struct ReaderInput {
  const char* name;
  const char* command;
  bool news;  // articles for the JAM area; else mails for a node of our domain
  int count;
};
const ReaderInput kReaderInputs[] = {
    {"gzip rnews batch by UUCP", "UUCP", true, 5000},
    {"BAG file of mails", "BAG", false, 2000},
    {"POP3 mailbox", "POP3", false, 2000},
    {"SOUP packet of mails", "SOUP", false, 2000},
};

void PrintTo(const ReaderInput& r, std::ostream* os) { *os << r.name; }

#if defined(__SANITIZE_ADDRESS__)
constexpr int kReaderKills = 6;
#else
constexpr int kReaderKills = 25;
#endif

std::string ReaderArticle(int n) {
  return "Path: news.example!not-for-mail\nFrom: Poster <poster@news.example>\nNewsgroups: fido.test\nSubject: Article " +
         std::to_string(n) + "\nMessage-ID: <art" + std::to_string(n) + "@news.example>\n"
         "Date: Sat, 26 Dec 2026 12:00:00 +0000\n\nBody of article " + std::to_string(n) + ".\n";
}
std::string ReaderMail(int n, const std::string& to = "joe_smith@f2.n200.z2.gate.example") {
  return "From: Carl Outside <carl@outside.example>\nTo: <" + to + ">\n"
         "Subject: Mail " + std::to_string(n) + "\nMessage-ID: <mail" + std::to_string(n) +
         "@outside.example>\n\nBody of mail " + std::to_string(n) + ".\n";
}

class ReaderReliability : public testutil::RoadFixture, public ::testing::WithParamInterface<ReaderInput> {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    SysCfg.SystemDomains[0] = "gate.example";
    SysCfg.SystemUucpName = "gate";
    SysCfg.SpoolDirectory = dir_ + "spool/";
    SysCfg.LogSwitches.fill(0);  // thousands of messages a run
    ASSERT_TRUE(SaveSystemConfig());
    for (const char* sub : {"spool", "spool/INEWS", "bag", "pop", "soup", "smtpin"})
      ASSERT_EQ(::mkdir((dir_ + sub).c_str(), 0755), 0);
    AreaRecord a = testutil::EchoArea("FIDO.TEST", dir_ + "bases/fidotest");
    a.DupeWeeks = 4;
    const uint16_t area = inst_->AddArea(a);
    ASSERT_NE(area, NILRecordNr);
    const uint16_t b = AddLink(linkB_);
    ASSERT_NE(b, NILRecordNr);
    ASSERT_NE(AddLink(linkA_), NILRecordNr);
    if (newsToLinkB_) inst_->Subscribe(area, b);
    inst_->Subscribe(area, inst_->AddRfcUser(UserUucp, "INEWS"));
    UserRecord bag;
    bag.UserType = UserBag;
    bag.SystemName = "BAGGER";
    bag.Bag.SearchPath = dir_ + "bag";
    AddToGroupSet(bag.Groups, 1);
    inst_->Subscribe(area, inst_->AddUser(bag));
    UserRecord pop;
    pop.UserType = UserPop3;
    pop.SystemName = "POPBOX";
    pop.Pop3.MailboxPath = dir_ + "pop/";
    AddToGroupSet(pop.Groups, 1);
    ASSERT_NE(inst_->AddUser(pop), NILRecordNr);
    UserRecord soup;
    soup.UserType = UserSoup;
    soup.SystemName = "SOUPER";
    soup.Soup.InPath = dir_ + "soup/";
    AddToGroupSet(soup.Groups, 1);
    ASSERT_NE(inst_->AddUser(soup), NILRecordNr);
    UserRecord smtp;
    smtp.UserType = UserSmtp;
    smtp.SystemName = "SMTPIN";
    smtp.Smtp.InPath = dir_ + "smtpin/";
    AddToGroupSet(smtp.Groups, 1);
    ASSERT_NE(inst_->AddUser(smtp), NILRecordNr);
    inst_->Close();
  }

  // The reader's input of Count messages, where the reader looks for it.
  void DropInput(const ReaderInput& r) {
    std::string bytes;
    if (r.news) {
      for (int n = 0; n < r.count; ++n) {
        const std::string a = ReaderArticle(n);
        bytes += "#! rnews " + std::to_string(a.size()) + "\n" + a;
      }
      if (packed_.empty()) {
        ASSERT_TRUE(WriteFileBytes(dir_ + "batch", bytes));
        ASSERT_EQ(RunProgram({"gzip", "-c", dir_ + "batch"}, &packed_), 0);
        ::unlink((dir_ + "batch").c_str());
      }
      ASSERT_TRUE(WriteFileBytes(dir_ + "spool/INEWS/inew0001.X", "U news INEWS\nF D.INEWSN0001\nI D.INEWSN0001\nC rnews\n"));
      ASSERT_TRUE(WriteFileBytes(dir_ + "spool/INEWS/n00010.D", packed_));
      return;
    }
    const std::string command = r.command;
    for (int n = 0; n < r.count; ++n) {
      const std::string m = ReaderMail(n);
      if (command == "BAG") {
        bytes += "#! rmail joe_smith@f2.n200.z2.gate.example\n" + m;
      } else if (command == "POP3") {
        bytes += "From carl@outside.example Sat Dec 26 10:00:00 2026\n" + m + "\n";
      } else {
        const auto len = static_cast<uint32_t>(m.size());
        bytes += std::string{static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8),
                             static_cast<char>(len)} + m;
      }
    }
    if (command == "BAG") {
      ASSERT_TRUE(WriteFileBytes(dir_ + "bag/mails.bag", bytes));
    } else if (command == "POP3") {
      ASSERT_TRUE(WriteFileBytes(dir_ + "pop/mbox", bytes));
    } else {
      ASSERT_TRUE(WriteFileBytes(dir_ + "soup/0000001.MSG", bytes));
      ASSERT_TRUE(WriteFileBytes(dir_ + "soup/AREAS", "0000001\tEmail\tbn\n"));
    }
  }

  // How often each message arrived, and what is wrong.
  struct Tally {
    std::map<int, int> seen;
    std::vector<std::string> problems;
    int Missing(int count) const {
      int n = 0;
      for (int i = 0; i < count; ++i) n += seen.count(i) == 0;
      return n;
    }
    int Duplicates() const {
      int n = 0;
      for (const auto& [k, c] : seen) n += c - 1;
      return n;
    }
    std::string Text(int count) const {
      std::string t = "missing " + std::to_string(Missing(count)) + ", duplicates " + std::to_string(Duplicates());
      for (size_t i = 0; i < problems.size() && i < 10; ++i) t += "\n  " + problems[i];
      return t;
    }
  };

  // Where the mails go: link B's packets, or (for a user of our domain) the netmail base.
  bool mailToNetmailBase_ = false;
  // Link B takes the articles of the area too (set before SetUp).
  bool newsToLinkB_ = false;

  Tally Count(const ReaderInput& r) {
    Tally t;
    auto note = [&](const std::string& subject, const std::string& text, const char* prefix, const char* body) {
      if (subject.rfind(prefix, 0) != 0) {
        t.problems.push_back("unexpected message \"" + subject + "\"");
        return;
      }
      const int n = std::atoi(subject.c_str() + std::strlen(prefix));
      if (text.find(body + std::to_string(n) + ".") == std::string::npos) t.problems.push_back(subject + " is not whole");
      ++t.seen[n];
    };
    if (r.news) {
      const int live = EachJamMessage("FIDO.TEST", dir_ + "bases/fidotest", t.problems,
                                      [&](const std::string& subject, const std::string& text) {
                                        note(subject, text, "Article ", "Body of article ");
                                      });
      if (newsToLinkB_) {
        // Every article once in the base and once in link B's packets.
        Tally exported;
        for (const testutil::ParsedPkt& p : testutil::PacketsFor(dir_ + "outbound/", linkB_, nullptr))
          for (const auto& m : p.msgs) {
            const std::string subject = m.subject;
            if (subject.rfind("Article ", 0) != 0 || m.text.find("Body of article " + subject.substr(8) + ".") == std::string::npos) {
              t.problems.push_back("link B: unexpected or cut message \"" + subject + "\"");
              continue;
            }
            ++exported.seen[std::atoi(subject.c_str() + 8)];
          }
        for (const auto& [n, c] : t.seen)
          if (exported.seen[n] != c) t.problems.push_back("Article " + std::to_string(n) + " went " + std::to_string(exported.seen[n]) + " times to link B, stored " + std::to_string(c) + " times");
      }
      // The base header's active count agrees with the messages, for the next writer.
      const std::string jhr = ReadFileBytes(dir_ + "bases/fidotest.jhr");
      if (jhr.size() < 16 || GetU32(reinterpret_cast<const uint8_t*>(jhr.data()) + 12) != static_cast<uint32_t>(live))
        t.problems.push_back("the JAM base header counts " +
                             std::to_string(jhr.size() < 16 ? 0 : GetU32(reinterpret_cast<const uint8_t*>(jhr.data()) + 12)) +
                             " active messages of " + std::to_string(live));
    } else if (mailToNetmailBase_) {
      for (const testutil::StoredNetmail& m : testutil::ReadMsgDirectory(dir_ + "netmail/"))
        note(m.subject, m.text, "Mail ", "Body of mail ");
    } else {
      std::vector<std::string> paths;
      for (const testutil::ParsedPkt& p : testutil::PacketsFor(dir_ + "outbound/", linkB_, &paths))
        for (const auto& m : p.msgs) note(m.subject, m.text, "Mail ", "Body of mail ");
      // A netmail that could not be written into a packet is parked in the netmail base.
      for (const testutil::StoredNetmail& m : testutil::ReadMsgDirectory(dir_ + "netmail/"))
        if (m.subject.rfind("Mail ", 0) == 0) note(m.subject, m.text, "Mail ", "Body of mail ");
    }
    std::vector<std::string> left;
    for (const char* sub : {"spool/", "bag/", "pop/", "soup/", "smtpin/"}) ListTree(dir_ + sub, left);
    for (const std::string& f : left) t.problems.push_back("left: " + f);
    return t;
  }

  // The articles through jamnntpd, or link B's packets tossed by crashmail: as many as we counted.
  void RealSoftwareReads(const ReaderInput& r, int expected) {
    if (r.news) {
      JamnntpdServes("FIDO.TEST", dir_ + "bases/fidotest", expected);
      return;
    }
    std::vector<std::string> paths;
    testutil::PacketsFor(dir_ + "outbound/", linkB_, &paths);
    testutil::CrashmailPeer b("readers-kill-b", "2:200/2.0");
    ASSERT_TRUE(b.Toss(paths)) << b.Log();
    EXPECT_EQ(b.Netmail().size(), static_cast<size_t>(expected)) << b.Log();
    EXPECT_TRUE(b.Bad().empty()) << b.Log();
  }

  void SaveTemplate() { tmpl_ = std::make_unique<InstallationCopy>(dir_); }
  void RestoreTemplate() { tmpl_->Restore(); }

  std::unique_ptr<InstallationCopy> tmpl_;
  std::string packed_;
};

TEST_P(ReaderReliability, EveryMessageSurvivesAKillAtAnyPointOfTheRun) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  ASSERT_TRUE(FileExistsAt(testutil::JamnntpdServer::Program())) << "run scripts/deps to unpack jamnntpd";
  SaveTemplate();
  {
    const ReaderInput& r = GetParam();
    double runMs = 1e9;
    for (int i = 0; i < 2; ++i) {
      RestoreTemplate();
      DropInput(r);
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(RunCrvlink({r.command}), 0) << out_ << Log().substr(0, 20000);
      runMs = std::min(runMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    Tally whole = Count(r);
    ASSERT_EQ(whole.Missing(r.count), 0) << whole.Text(r.count) << Log().substr(0, 20000);
    ASSERT_EQ(whole.Duplicates(), 0) << whole.Text(r.count);
    ASSERT_TRUE(whole.problems.empty()) << whole.Text(r.count);

    int killed = 0, duplicates = 0;
    for (int round = 0; round < kReaderKills && !HasFatalFailure(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      RestoreTemplate();
      DropInput(r);
      const double at = runMs * (round + 0.5) / kReaderKills;
      const pid_t pid = StartCrvlink({r.command}, dir_);
      ASSERT_GT(pid, 0);
      if (KillAfter(pid, at)) ++killed;

      ASSERT_EQ(RunCrvlink({r.command}), 0) << out_ << Log().substr(0, 20000);
      Tally t = Count(r);
      ASSERT_EQ(t.Missing(r.count), 0) << t.Text(r.count) << "\n" << Log().substr(0, 20000);
      EXPECT_LE(t.Duplicates(), 1) << t.Text(r.count) << "\n" << Log().substr(0, 20000);
      EXPECT_TRUE(t.problems.empty()) << t.Text(r.count);
      duplicates += t.Duplicates();
      if (round % 5 == 2) RealSoftwareReads(r, static_cast<int>(t.seen.size()) + t.Duplicates());
    }
    std::cout << r.name << ": " << kReaderKills << " rounds, " << killed << " runs killed, undisturbed run "
              << static_cast<int>(runMs) << " ms, duplicates seen " << duplicates << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderReliability, ::testing::ValuesIn(kReaderInputs),
                         [](const ::testing::TestParamInfo<ReaderInput>& info) { return std::string(info.param.command); });

// The bases or the netmail base on a small tmpfs that fills up while a reader reads: exit code 2,
// the inputs kept where the next run finds them; with room again the next run delivers each
// message once.
struct FullDiskCase {
  const char* name;
  ReaderInput input;
  const char* full;   // the directory on the small file system
  bool netmailBase;   // mails for a user of our domain (else for link B's node)
  bool parked;        // what could not be written is parked in the netmail base: nothing is kept
};
const FullDiskCase kFullDiskCases[] = {
    {"UUCP news, bases full", {"news", "UUCP", true, 5000}, "bases", false, false},
    {"SMTP-In mail, netmail base full", {"mail", "SMTP", false, 300}, "netmail", true, false},
    {"POP3 mail, netmail base full", {"mail", "POP3", false, 2000}, "netmail", true, false},
    // The articles are stored and go to link B as well, the mails to link B's node: a message
    // that reached the base but not the packet is kept for the packet only.
    {"UUCP news, outbound full", {"news", "UUCP", true, 5000}, "outbound", false, false},
    {"SMTP-In mail, outbound full", {"mail", "SMTP", false, 600}, "outbound", false, true},
    {"POP3 mail, outbound full", {"mail", "POP3", false, 2000}, "outbound", false, true},
};

class ReaderFullDisk : public ReaderReliability {
 protected:
  const FullDiskCase& Case() const { return kFullDiskCases[index_]; }
  size_t index_ = 0;
};

TEST_F(ReaderFullDisk, InputsAreKeptAndTheNextRunWithRoomDeliversEachMessageOnce) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  for (index_ = 0; index_ < std::size(kFullDiskCases) && !HasFatalFailure(); ++index_) {
    const FullDiskCase& c = Case();
    SCOPED_TRACE(c.name);
    const bool outbound = std::string(c.full) == "outbound";
    if (index_ > 0 || outbound) {
      TearDown();
      newsToLinkB_ = outbound && c.input.news;
      SetUp();
    }
    mailToNetmailBase_ = c.netmailBase;
    const std::string full = dir_ + c.full;
    fs::remove_all(full);
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, outbound ? "size=64k" : "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); full-disk test skipped";
    struct Unmount {
      std::string at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{full};
    const std::string to = c.netmailBase ? "jane_doe@gate.example" : "joe_smith@f2.n200.z2.gate.example";
    if (std::string(c.input.command) == "SMTP") {
      for (int n = 0; n < c.input.count; ++n) MailIn({to}, ReaderMail(n, to));
    } else if (std::string(c.input.command) == "POP3") {
      std::string box;
      for (int n = 0; n < c.input.count; ++n)
        box += "From carl@outside.example Sat Dec 26 10:00:00 2026\n" + ReaderMail(n, to) + "\n";
      ASSERT_TRUE(WriteFileBytes(dir_ + "pop/mbox", box));
    } else {
      DropInput(c.input);
    }
    EXPECT_EQ(RunCrvlink({c.input.command}), 2) << out_ << Log().substr(0, 20000);
    if (c.parked) {
      // Every mail once, in link B's packet or parked for it; no input is left to read again.
      Tally t = Count(c.input);
      EXPECT_EQ(t.Missing(c.input.count), 0) << t.Text(c.input.count) << Log().substr(0, 20000);
      EXPECT_EQ(t.Duplicates(), 0) << t.Text(c.input.count);
      EXPECT_TRUE(t.problems.empty()) << t.Text(c.input.count);
      EXPECT_NE(Log().find("Parking netmail for"), std::string::npos);
      continue;
    }
    Tally partial = Count(c.input);
    bool owed = partial.Missing(c.input.count) > 0;
    for (const std::string& p : partial.problems) owed = owed || p.rfind("Article ", 0) == 0;
    EXPECT_TRUE(owed) << partial.Text(c.input.count);
    EXPECT_EQ(partial.Duplicates(), 0) << partial.Text(c.input.count);
    bool kept = false;
    for (const std::string& p : partial.problems) kept = kept || p.rfind("left: ", 0) == 0;
    EXPECT_TRUE(kept) << partial.Text(c.input.count) << Log().substr(0, 20000);

    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
    EXPECT_EQ(RunCrvlink({c.input.command}), 0) << out_ << Log().substr(0, 20000);
    Tally t = Count(c.input);
    EXPECT_EQ(t.Missing(c.input.count), 0) << t.Text(c.input.count) << Log().substr(0, 20000);
    EXPECT_EQ(t.Duplicates(), 0) << t.Text(c.input.count);
    EXPECT_TRUE(t.problems.empty()) << t.Text(c.input.count);
  }
}

// A mail for three recipients, one of them in the netmail base that is full, the others at link
// A's and link B's nodes: the job stays for the one still owed (exit code 2), and the next run
// with room stores that copy without writing the two packets again.
TEST_F(ReaderFullDisk, AMailForThreeIsKeptOnlyForTheRecipientWhoseStoreFailed) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  const std::string full = dir_ + "netmail";
  fs::remove_all(full);
  ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); full-disk test skipped";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{full};
  // Nothing more fits into the netmail base.
  const std::string filler = full + "/filler";
  ASSERT_TRUE(WriteFileBytes(filler, std::string(256 << 10, 'f')) || fs::exists(filler));
  const std::vector<std::string> to = {"jane_doe@gate.example", "joe_smith@f2.n200.z2.gate.example",
                                       "ann_other@f1.n200.z2.gate.example"};
  constexpr int kMails = 20;
  for (int n = 0; n < kMails; ++n) MailIn(to, ReaderMail(n, to[0]));
  EXPECT_EQ(RunCrvlink({"SMTP"}), 2) << out_ << Log().substr(0, 20000);

  auto copies = [&](const FtnAddress& link) {
    std::map<std::string, int> seen;
    for (const testutil::ParsedPkt& p : testutil::PacketsFor(dir_ + "outbound/", link, nullptr))
      for (const auto& m : p.msgs) ++seen[m.subject];
    return seen;
  };
  std::map<std::string, int> once;
  for (int n = 0; n < kMails; ++n) once["Mail " + std::to_string(n)] = 1;
  EXPECT_EQ(copies(linkA_), once);
  EXPECT_EQ(copies(linkB_), once);
  std::vector<std::string> kept;
  ListTree(dir_ + "smtpin/", kept);
  EXPECT_GE(kept.size(), 2u * kMails) << Log().substr(0, 20000);

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  EXPECT_EQ(RunCrvlink({"SMTP"}), 0) << out_ << Log().substr(0, 20000);
  EXPECT_EQ(copies(linkA_), once) << Log().substr(0, 20000);
  EXPECT_EQ(copies(linkB_), once);
  std::map<std::string, int> stored;
  for (const testutil::StoredNetmail& m : testutil::ReadMsgDirectory(full + "/"))
    if (m.toName == "Jane Doe" || m.subject.rfind("Mail ", 0) == 0) ++stored[m.subject];
  EXPECT_EQ(stored, once) << Log().substr(0, 20000);
  kept.clear();
  ListTree(dir_ + "smtpin/", kept);
  EXPECT_TRUE(kept.empty()) << kept.front();
}

// The bombs of a hostile sender, read by crvlink UUCP under an address-space limit of 1 GB: a
// message too large for memory and the swap file goes whole to the oversize path (the run ends
// with 1), a batch that unpacks into far more than its size is kept aside (1), an article of
// 100,000 MIME parts is stored (split as the base's message size says) with one warning line; the
// job behind each is delivered and the gateway's resident size stays below 64 MB.
enum class Bomb { EmptyLines, OneLine, FoldedHeader, GzipOfZeros, Multiparts };
enum class Outcome { Dumped, KeptAside, Stored };
struct BombCase {
  const char* name;
  const char* command;
  Bomb shape;
  Outcome outcome;
};
const BombCase kBombs[] = {
    {"32 MB of empty lines", "UUCP", Bomb::EmptyLines, Outcome::Dumped},
    {"32 MB in one line", "UUCP", Bomb::OneLine, Outcome::Dumped},
    {"32 MB of folded header lines", "UUCP", Bomb::FoldedHeader, Outcome::Dumped},
    {"1 GiB of NUL bytes in a gzip batch", "UUCP", Bomb::GzipOfZeros, Outcome::KeptAside},
    {"100,000 MIME parts", "UUCP", Bomb::Multiparts, Outcome::Stored},
    {"a SOUP mail of 32 MB of empty lines", "SOUP", Bomb::EmptyLines, Outcome::Dumped},
};

std::string SoupBinary(const std::string& m) {
  const auto len = static_cast<uint32_t>(m.size());
  return std::string{static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8),
                     static_cast<char>(len)} + m;
}

class ReaderBombs : public ReaderReliability {};

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory needs far more address space, and its own heap more room.
constexpr const char* kAddressSpaceLimit = "--as=unlimited";
constexpr long kResidentLimitKb = 1024 * 1024;
#else
constexpr const char* kAddressSpaceLimit = "--as=1073741824";
constexpr long kResidentLimitKb = 64 * 1024;
#endif

TEST_F(ReaderBombs, BoundedMemoryForAnyInputAndTheJobBehindIsDelivered) {
  ASSERT_TRUE(FileExistsAt(kCrvlink));
  for (size_t i = 0; i < std::size(kBombs) && !HasFatalFailure(); ++i) {
    const BombCase& c = kBombs[i];
    SCOPED_TRACE(c.name);
    if (i > 0) {
      TearDown();
      SetUp();
    }
    SysCfg.OversizedPath = dir_ + "oversize/";
    ASSERT_TRUE(SaveSystemConfig());
    ASSERT_EQ(::mkdir((dir_ + "oversize").c_str(), 0755), 0);
    const std::string head =
        "Path: news.example!not-for-mail\nFrom: Bomber <bomber@news.example>\nNewsgroups: fido.test\n"
        "Subject: Bomb\nMessage-ID: <bomb@news.example>\nDate: Sat, 26 Dec 2026 12:00:00 +0000\n\n";
    const bool soup = std::string(c.command) == "SOUP";
    std::string bomb;
    if (soup) {
      bomb = SoupBinary("From: Bomber <bomber@outside.example>\nTo: <joe_smith@f2.n200.z2.gate.example>\n"
                        "Subject: Bomb\n\n" + std::string(32 << 20, '\n'));
      ASSERT_TRUE(WriteFileBytes(dir_ + "soup/0000001.MSG", bomb));
      ASSERT_TRUE(WriteFileBytes(dir_ + "soup/0000002.MSG", SoupBinary(ReaderMail(1))));
      ASSERT_TRUE(WriteFileBytes(dir_ + "soup/AREAS", "0000001\tEmail\tbn\n0000002\tEmail\tbn\n"));
    } else if (c.shape == Bomb::GzipOfZeros) {
      ASSERT_EQ(RunProgram({"sh", "-c", "head -c 1073741824 /dev/zero | gzip -1 -c"}, &bomb), 0);
    } else {
      std::string a;
      if (c.shape == Bomb::Multiparts) {
        std::string parts;
        for (int n = 0; n < 100000; ++n) parts += "--b\nContent-Type: text/plain\n\npart " + std::to_string(n) + "\n";
        a = "Path: news.example!not-for-mail\nFrom: Bomber <bomber@news.example>\nNewsgroups: fido.test\n"
            "Subject: Bomb\nMessage-ID: <bomb@news.example>\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\n\n" + parts + "--b--\n";
      } else if (c.shape == Bomb::FoldedHeader) {
        std::string folded;
        while (folded.size() < (32u << 20)) folded += " a folded piece of the subject line\n";
        a = "Path: news.example!not-for-mail\nFrom: Bomber <bomber@news.example>\nNewsgroups: fido.test\n"
            "Subject: Bomb\n" + folded + "Message-ID: <bomb@news.example>\n\nBody\n";
      } else {
        a = head + (c.shape == Bomb::EmptyLines ? std::string(32 << 20, '\n') : std::string(32 << 20, 'x') + "\n");
      }
      bomb = "#! rnews " + std::to_string(a.size()) + "\n" + a;
    }
    if (!soup) {
      ASSERT_TRUE(WriteFileBytes(dir_ + "spool/INEWS/bomb0001.X", "U news INEWS\nF D.INEWSN0001\nI D.INEWSN0001\nC rnews\n"));
      ASSERT_TRUE(WriteFileBytes(dir_ + "spool/INEWS/n00010.D", bomb));
      const std::string a = ReaderArticle(1);
      ASSERT_TRUE(WriteFileBytes(dir_ + "spool/INEWS/next0002.X", "U news INEWS\nF D.INEWSN0002\nI D.INEWSN0002\nC rnews\n"));
      ASSERT_TRUE(WriteFileBytes(dir_ + "spool/INEWS/n00020.D", "#! rnews " + std::to_string(a.size()) + "\n" + a));
    }
    bomb.clear();
    bomb.shrink_to_fit();

    // A small parent of its own measures the run: a child of the test would start from the
    // test's resident size.
    const std::string measure =
        "import os, sys\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    os.execvp(sys.argv[1], sys.argv[1:])\n"
        "_, status, usage = os.wait4(pid, 0)\n"
        "print('\\nmaxrss', usage.ru_maxrss)\n"
        "sys.exit(os.waitstatus_to_exitcode(status) % 256)\n";
    const int rc = RunCrvlink({c.command}, {"/usr/bin/python3", "-c", measure, "prlimit", kAddressSpaceLimit, "--"});
    const std::string log = Log();
    EXPECT_EQ(rc, c.outcome == Outcome::Stored ? 0 : 1) << out_ << log.substr(0, 20000);
    const size_t at = out_.rfind("\nmaxrss ");
    ASSERT_NE(at, std::string::npos) << out_;
    const long rssKb = std::atol(out_.c_str() + at + 8);
    EXPECT_LT(rssKb, kResidentLimitKb) << "resident size in kB";
    std::cout << c.name << ": resident size at most " << rssKb << " kB\n";

    // The job behind the bomb is delivered; the bomb is not, not even in part.
    std::map<std::string, int> subjects;
    std::vector<std::string> problems;
    if (soup) {
      for (const testutil::ParsedPkt& p : testutil::PacketsFor(dir_ + "outbound/", linkB_, nullptr))
        for (const auto& m : p.msgs) ++subjects[m.subject];
    } else {
      EachJamMessage("FIDO.TEST", dir_ + "bases/fidotest", problems,
                     [&](const std::string& subject, const std::string&) { ++subjects[subject]; });
    }
    if (c.outcome == Outcome::Stored) {
      // Stored as the base's message size allows: in parts "(k/N) Bomb".
      int parts = 0;
      for (auto it = subjects.begin(); it != subjects.end();)
        if (it->first.size() > 5 && it->first.compare(it->first.size() - 5, 5, " Bomb") == 0 && it->first[0] == '(') {
          parts += it->second;
          it = subjects.erase(it);
        } else {
          ++it;
        }
      EXPECT_GT(parts, 1) << log.substr(0, 20000);
    }
    EXPECT_EQ(subjects, (std::map<std::string, int>{{soup ? "Mail 1" : "Article 1", 1}})) << log.substr(0, 20000);
    EXPECT_TRUE(problems.empty());
    std::vector<std::string> dumps, spool;
    ListTree(dir_ + "oversize/", dumps);
    ListTree(dir_ + (soup ? "soup/" : "spool/INEWS/"), spool);
    if (c.outcome == Outcome::Stored) {
      EXPECT_TRUE(dumps.empty());
      EXPECT_TRUE(spool.empty()) << spool.front();
      size_t warnings = 0;
      for (size_t p = log.find("Too many"); p != std::string::npos; p = log.find("Too many", p + 1)) ++warnings;
      EXPECT_LE(warnings, 2u) << log.substr(0, 20000);
    } else if (c.outcome == Outcome::Dumped) {
      ASSERT_EQ(dumps.size(), 1u) << log.substr(0, 20000);
      EXPECT_NE(log.find("Out of memory. Dumping msg to " + dumps[0]), std::string::npos) << log.substr(0, 20000);
      EXPECT_GE(fs::file_size(dumps[0]), 32u << 20);
      const std::string dumpHead = ReadFileBytes(dumps[0]).substr(0, 4096);
      EXPECT_NE(dumpHead.find("Subject: Bomb"), std::string::npos) << dumpHead;
      EXPECT_TRUE(spool.empty()) << spool.front();
    } else {
      EXPECT_TRUE(dumps.empty());
      EXPECT_EQ(spool, (std::vector<std::string>{dir_ + "spool/INEWS/bomb0001.BAX", dir_ + "spool/INEWS/n00010.BAD"}));
      EXPECT_NE(log.find("decompresses to more than"), std::string::npos) << log.substr(0, 20000);
    }
  }
}

}  // namespace
}  // namespace crv
