// A mail tunnel on the FTN road: link A's echomail tossed by the real crvlink for a link whose
// send format is mailtunnel; its packet ends in the link's tunnel archive, which unzip opens and
// whose packet crashmail tosses; the sweep mails the archive, and python3 decodes it from the job.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/inbound.h"
#include "ftn/outbound.h"
#include "ftn/tunnel.h"
#include "tests/installation.h"
#include "tests/msgbase_testutil.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::SmtpJob;
using testutil::WriteFileBytes;

class TunnelRoad : public testutil::RoadFixture {
 protected:
  // The file of a tunnel e-mail decoded by python3 from the job's text; the name it gives.
  std::string DecodeTunnelMail(const SmtpJob& job, const std::string& out) {
    std::string name;
    EXPECT_EQ(fixtures::RunPythonReader("read_tunnel_mail.py", {dir_ + "smtpout/" + job.name + ".TXT", out}, name),
              0)
        << name;
    return name.empty() ? name : name.substr(0, name.size() - 1);
  }
};

TEST_F(TunnelRoad, EchomailForATunnelLinkIsArchivedForItsTunnel) {
  const uint16_t a = AddLink(linkA_);
  UserRecord tunnel;
  tunnel.UserType = UserFtn;
  AddToGroupSet(tunnel.Groups, 1);
  tunnel.Organization = "Far Site";
  tunnel.Ftn.Address = linkB_;
  tunnel.Ftn.SysOp = "Bob";
  tunnel.Ftn.Compression = ctZip;
  tunnel.Ftn.ArcmailIndex = 255;
  tunnel.Ftn.SendFormat = SendMailTunnel;
  tunnel.Ftn.TunnelEmail = "tunnel@far.example";
  const uint16_t b = inst_->AddUser(tunnel);
  AreaRecord area;
  area.AreaType = AreaEcho;
  area.AreaName_F = "TEST.ECHO";
  area.AreaName_U = "test.echo";
  area.OriginAka = 1;
  SetSingleAkaSet(area.SeenByAkas, 1);
  AddToGroupSet(area.Groups, 1);
  area.MsgBaseType = BasePassThrough;
  const uint16_t nr = inst_->AddArea(area);
  inst_->Subscribe(nr, a);
  inst_->Subscribe(nr, b);
  SysCfg.DefaultArchiver = ctZip;
  ASSERT_TRUE(SaveSystemConfig());

  ASSERT_FALSE(EchoFromLinkA("0000abcd.pkt", "Alice Sender", "TEST.ECHO", "Through the tunnel", "Tunnelled text\n").empty());
  // -NOTUNNEL archives the packet but mails nothing.
  ASSERT_EQ(RunCrvlink({"TOSS", "-NOTUNNEL"}), 0) << out_;
  const std::string log = Log();
  EXPECT_EQ(log.find("Tunneling "), std::string::npos) << log;

  const std::string base = LoCaseStr(TunnelArchiveBaseName(tunnel));
  std::vector<std::string> archives;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "outbound/")) {
    const std::string n = e.path().filename().string();
    if (n.rfind(base + ".", 0) == 0) archives.push_back(e.path().string());
  }
  ASSERT_EQ(archives.size(), 1u) << log;
  std::string listing;
  ASSERT_EQ(testutil::RunProgram({"unzip", "-Z1", archives[0]}, &listing), 0) << listing;
  ASSERT_EQ(listing.size() > 5 ? listing.substr(listing.size() - 5) : listing, ".pkt\n") << listing;
  std::string packet;
  ASSERT_EQ(testutil::RunProgram({"unzip", "-p", archives[0], listing.substr(0, listing.size() - 1)}, &packet), 0);
  testutil::ParsedPkt parsed;
  ASSERT_TRUE(testutil::ParsePacket(packet, parsed));
  ASSERT_EQ(parsed.texts.size(), 1u);
  EXPECT_NE(parsed.texts[0].find("Tunnelled text"), std::string::npos);

  // crashmail as the tunnel's far end tosses the packet from the archive.
  const std::string echoDir = dir_ + "peer-echo";
  ASSERT_TRUE(std::filesystem::create_directory(echoDir));
  testutil::CrashmailPeer peer("tunnel-b", "2:200/2.0", "AREA \"TEST.ECHO\" 2:200/2.0 MSG \"" + echoDir + "\"\nEXPORT 2:100/1.0\n");
  ASSERT_TRUE(WriteFileBytes(dir_ + "from-tunnel.pkt", packet));
  ASSERT_TRUE(peer.Toss({dir_ + "from-tunnel.pkt"})) << peer.Log();
  EXPECT_TRUE(peer.Bad().empty()) << peer.Log();
  std::vector<testutil::StoredNetmail> got = testutil::ReadMsgDirectory(echoDir + "/");
  ASSERT_EQ(got.size(), 1u) << peer.Log();
  EXPECT_NE(got[0].text.find("Tunnelled text"), std::string::npos);

  // The next run's sweep mails the archive through the smart host and deletes it.
  const std::string archive = ReadFileBytes(archives[0]);
  ASSERT_TRUE(inst_->Reopen());
  AddSmartHost();
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log2 = Log();
  EXPECT_FALSE(FileExistsAt(archives[0])) << log2;
  std::vector<SmtpJob> jobs = SmtpJobs();
  ASSERT_EQ(jobs.size(), 1u) << log2;
  EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"tunnel@far.example"});
  EXPECT_EQ(jobs[0].subject, "DeroRireze Delivery");
  EXPECT_EQ(DecodeTunnelMail(jobs[0], dir_ + "decoded"), archives[0].substr(archives[0].rfind('/') + 1));
  EXPECT_EQ(ReadFileBytes(dir_ + "decoded"), archive);
}

TEST_F(TunnelRoad, TheNewestArchiveBelowTheMinimumWaitsAndOneNotMailedStays) {
  const uint16_t hubNr = AddSmartHost();
  ASSERT_TRUE(WriteFileBytes(dir_ + "route.tdb", "TUNNEL-TO t@far.example 2:300/5 t0000042 10\n"));
  const std::string older = dir_ + "outbound/t0000042.mo0", newest = dir_ + "outbound/t0000042.mo1";
  std::string binary;
  for (int i = 0; i < 200; ++i) binary += static_cast<char>(i);
  ASSERT_TRUE(WriteFileBytes(older, binary));
  ASSERT_TRUE(WriteFileBytes(newest, std::string(3 * 1024, 'b')));
  struct utimbuf past {1000000000, 1000000000};
  ASSERT_EQ(::utime(older.c_str(), &past), 0);
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_FALSE(FileExistsAt(older)) << log;
  EXPECT_TRUE(FileExistsAt(newest)) << log;
  std::vector<SmtpJob> jobs = SmtpJobs();
  ASSERT_EQ(jobs.size(), 1u) << log;
  EXPECT_EQ(jobs[0].recipients, std::vector<std::string>{"t@far.example"});
  EXPECT_EQ(DecodeTunnelMail(jobs[0], dir_ + "decoded"), "t0000042.mo0");
  EXPECT_EQ(ReadFileBytes(dir_ + "decoded"), binary);

  // A job that cannot be written keeps the archive under its name for the next run.
  UserRecord hub;
  ASSERT_TRUE(inst_->Reopen());
  ASSERT_TRUE(ReadUserRecord(hubNr, hub));
  hub.Smtp.OutPath = dir_ + "missing/";
  ASSERT_TRUE(WriteUserRecord(hubNr, hub));
  ASSERT_TRUE(WriteFileBytes(dir_ + "route.tdb", "TUNNEL-TO t@far.example 2:300/5 t0000042 0\n"));
  ASSERT_EQ(RunToss(), 0) << out_;
  EXPECT_TRUE(FileExistsAt(newest)) << Log();
  EXPECT_NE(Log().find("could not be written; it waits for the next run"), std::string::npos) << Log();
}

// An archive a stopped run left in the outbound's .tunnel directory is taken back and mailed;
// when a new archive has its name meanwhile, both are mailed, neither replaces the other.
TEST_F(TunnelRoad, ArchivesAStoppedRunLeftInTheTunnelDirectoryAreMailed) {
  AddSmartHost();
  ASSERT_TRUE(WriteFileBytes(dir_ + "route.tdb", "TUNNEL-TO t@far.example 2:300/5 t0000042 0\n"));
  const std::string out = dir_ + "outbound/";
  ASSERT_EQ(::mkdir((out + ".tunnel").c_str(), 0755), 0);
  const std::string stranded = out + ".tunnel/t0000042.mo0", fresh = out + "t0000042.mo0";
  std::string binary;
  for (int i = 0; i < 200; ++i) binary += static_cast<char>(i);
  const std::string a = binary + "left by a stopped run", b = binary + "made since";
  ASSERT_TRUE(WriteFileBytes(stranded, a));
  ASSERT_TRUE(WriteFileBytes(fresh, b));
  struct utimbuf past {1000000000, 1000000000};
  ASSERT_EQ(::utime(stranded.c_str(), &past), 0);
  ASSERT_EQ(::utime(fresh.c_str(), &past), 0);
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = Log();
  EXPECT_NE(log.find("Taking back " + stranded + ", left by a stopped run"), std::string::npos) << log;
  std::vector<SmtpJob> jobs = SmtpJobs();
  ASSERT_EQ(jobs.size(), 2u) << log;
  std::vector<std::string> contents;
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].recipients, std::vector<std::string>{"t@far.example"});
    DecodeTunnelMail(jobs[i], dir_ + "decoded");
    contents.push_back(ReadFileBytes(dir_ + "decoded"));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{a, b}));
  std::vector<std::string> left;
  testutil::ListTree(out, left);
  for (const std::string& f : left) EXPECT_EQ(f.find("t0000042"), std::string::npos) << f;
}

}  // namespace
}  // namespace crv
