// The FTN road as one program: an installation made by our own routines, a packet written by
// crashwrite in the inbound, the real crvlink TOSS run on it; the echomail is read back from the
// JAM base through jamnntpd, the packet for the other link is tossed by crashmail, and a netmail
// of the same packet lands in the primary netmail base.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/installation.h"
#include "tests/nntpclient.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/roadfixture.h"

extern char** environ;

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::RunProgram;
using testutil::ScratchDir;
using testutil::WriteFileBytes;
using testutil::LineStarting;
using testutil::ListTree;
using testutil::PacketsFor;
using testutil::ParsedPkt;

// ---- the installation --------------------------------------------------------------------------

class FtnRoad : public testutil::RoadFixture {
 protected:
  void SetUp() override {
    RoadFixture::SetUp();
    AreaRecord a;
    a.AreaType = AreaEcho;
    a.AreaName_F = "TEST.ECHO";
    a.AreaName_U = "test.echo";
    a.OriginAka = 1;
    SetSingleAkaSet(a.SeenByAkas, 1);
    AddToGroupSet(a.Groups, 1);
    a.MsgBaseType = BaseJam;
    a.MsgBasePath = dir_ + "bases/testecho";
    a.Keep_Days = 0;
    a.Max_Msg = 0;
    area_ = inst_->AddArea(a);
    ASSERT_NE(area_, NILRecordNr);
  }

  uint16_t AddLink(const FtnAddress& address) {
    const uint16_t n = RoadFixture::AddLink(address);
    inst_->Subscribe(area_, n);
    return n;
  }

  // A crashwrite echomail from link A (packet addressed to us), with Extra messages appended.
  std::string EchoPacket(const std::string& subject, const std::string& body, const std::string& extra = "") {
    const std::string path = testutil::CrashWritePacket(
        dir_ + "inbound/", "0000abcd.pkt",
        {"FROMNAME", "Alice Sender", "FROMADDR", "2:200/1", "TONAME", "All", "TOADDR", "2:100/1", "SUBJECT", subject,
         "AREA", "TEST.ECHO", "ORIGIN", "Link A", "PKTFROMADDR", "2:200/1", "PKTTOADDR", "2:100/1"},
        body);
    if (path.empty() || extra.empty()) return path;
    std::string b = ReadFileBytes(path);
    if (b.size() < 60 || b.substr(b.size() - 2) != std::string(2, '\0')) return "";
    b.resize(b.size() - 2);
    b += extra + std::string(2, '\0');
    return WriteFileBytes(path, b) ? path : "";
  }

  uint16_t area_ = 0;
};

TEST_F(FtnRoad, EchomailFromOneLinkReachesTheBaseAndTheOtherLinkNetmailTheNetmailBase) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  const std::string server = CRV_SOURCE_DIR "/build-tools/jamnntpd/usr/sbin/jamnntpd";
  ASSERT_TRUE(FileExistsAt(server)) << "run scripts/deps to unpack jamnntpd";
  AddLink(linkA_);
  AddLink(linkB_);

  testutil::PktMessage net;
  net.from = linkA_;
  net.to = ours_;
  net.fromName = "Alice Sender";
  net.toName = "Gate Sysop";
  net.subject = "Private word";
  net.text = "\x01INTL 2:100/1 2:200/1\rA netmail for the sysop.\r";
  const std::string pkt = EchoPacket("Road test", "First line of the echo\nSecond line\n",
                                     testutil::MakePktMessage(net));
  ASSERT_FALSE(pkt.empty());

  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = ReadFileBytes(dir_ + "crvlink.log");

  // The packet is gone only because its messages were written.
  EXPECT_FALSE(FileExistsAt(pkt)) << log;
  std::vector<std::string> left;
  ListTree(dir_ + "inbound/", left);
  EXPECT_TRUE(left.empty()) << left.front();

  // The netmail is in the primary netmail base (*.MSG: 190-byte header, then the text).
  std::vector<std::string> netmail;
  ListTree(dir_ + "netmail/", netmail);
  bool foundNet = false;
  for (const std::string& f : netmail) {
    const std::string m = ReadFileBytes(f);
    if (m.find("Private word") != std::string::npos && m.find("A netmail for the sysop.") != std::string::npos)
      foundNet = true;
  }
  EXPECT_TRUE(foundNet) << log;

  // The echomail went out to link B only, with our SEEN-BY and PATH.
  EXPECT_TRUE(PacketsFor(dir_ + "outbound/", linkA_, nullptr).empty()) << "link A got its own message back";
  std::vector<std::string> bPaths;
  std::vector<ParsedPkt> toB = PacketsFor(dir_ + "outbound/", linkB_, &bPaths);
  ASSERT_EQ(toB.size(), 1u) << log;
  ASSERT_EQ(toB[0].texts.size(), 1u);
  const std::string& echo = toB[0].texts[0];
  EXPECT_EQ(LineStarting(echo, "AREA:"), "AREA:TEST.ECHO");
  EXPECT_NE(echo.find("First line of the echo"), std::string::npos);
  const std::string seenBy = LineStarting(echo, "SEEN-BY: ");
  EXPECT_NE(seenBy.find("100/1"), std::string::npos) << seenBy;
  EXPECT_NE(seenBy.find("200/2"), std::string::npos) << seenBy;  // crashwrite sends none of its own
  EXPECT_EQ(LineStarting(echo, "\x01PATH: "), "\x01PATH: 100/1");

  // crashmail at link B takes our packet as valid and tosses it into its JAM area.
  ScratchDir cm("e2e-crashmail");
  const std::string& d = cm.path();
  for (const char* sub : {"in", "out", "msg", "bad", "jam", "tmp"}) ASSERT_EQ(::mkdir((d + sub).c_str(), 0755), 0);
  const std::string prefs =
      "SYSOP \"Bob\"\nLOGFILE \"" + d + "cm.log\"\nLOGLEVEL 6\n"
      "DUPEFILE \"" + d + "dupes\" 200\nDUPEMODE BAD\n"
      "INBOUND \"" + d + "in\"\nOUTBOUND \"" + d + "out\"\nTEMPDIR \"" + d + "tmp\"\n"
      "CREATEPKTDIR \"" + d + "tmp\"\nPACKETDIR \"" + d + "out\"\nSTATSFILE \"" + d + "stats\"\n"
      "AKA 2:200/2.0\nDOMAIN \"FidoNet\"\nNODE 2:100/1.0 \"\" \"\"\n"
      "NETMAIL \"NETMAIL\" 2:200/2.0 MSG \"" + d + "msg\"\n"
      "AREA \"BAD\" 2:200/2.0 MSG \"" + d + "bad\"\n"
      "AREA \"TEST.ECHO\" 2:200/2.0 JAM \"" + d + "jam/testecho\"\nEXPORT 2:100/1.0\n";
  ASSERT_TRUE(WriteFileBytes(d + "cm.prefs", prefs));
  ASSERT_TRUE(WriteFileBytes(d + "in/00000001.pkt", ReadFileBytes(bPaths[0])));
  std::string cmOut;
  ASSERT_EQ(RunProgram({"crashmail", "SETTINGS", d + "cm.prefs", "TOSS"}, &cmOut), 0) << cmOut;
  const std::string cmLog = ReadFileBytes(d + "cm.log");
  struct stat st {};
  ASSERT_EQ(::stat((d + "jam/testecho.jdx").c_str(), &st), 0) << cmLog;
  EXPECT_EQ(st.st_size, 8) << cmLog;  // one index entry
  std::vector<std::string> bad;
  ListTree(d + "bad/", bad);
  EXPECT_TRUE(bad.empty()) << cmLog;

  // Our JAM base, read back through jamnntpd.
  ASSERT_TRUE(WriteFileBytes(d + "groups", "TEST.ECHO A 2:100/1.0 " + dir_ + "bases/testecho\n"));
  ASSERT_TRUE(WriteFileBytes(d + "allow", "127.0.0.1 A -\n"));
  ASSERT_TRUE(WriteFileBytes(d + "users", ""));
  ASSERT_TRUE(WriteFileBytes(d + "xlat", "defaultread LATIN-1\nread LATIN-1 iso-8859-1\ndefaultpost iso-8859-1\n"
                                          "post iso-8859-1 LATIN-1\n"));
  const int port = testutil::FreeLoopbackPort();
  std::vector<std::string> argv = {server, "-p", std::to_string(port), "-g", d + "groups", "-a", d + "allow",
                                   "-u", d + "users", "-x", d + "xlat", "-l", d + "nntp.log", "-noecholog"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (d + "nntp.out").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, server.c_str(), &fa, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  testutil::NntpClient c;
  ASSERT_TRUE(c.Connect(port));
  ASSERT_EQ(c.Line().substr(0, 3), "200") << ReadFileBytes(d + "nntp.log");
  EXPECT_EQ(c.Command("GROUP TEST.ECHO").substr(0, 10), "211 1 1 1 ");
  ASSERT_EQ(c.Command("ARTICLE 1").substr(0, 3), "220");
  std::vector<std::string> lines = c.Block();
  std::map<std::string, std::string> head;
  size_t k = 0;
  for (; k < lines.size() && !lines[k].empty(); ++k) {
    size_t colon = lines[k].find(": ");
    if (colon != std::string::npos) head[lines[k].substr(0, colon)] = lines[k].substr(colon + 2);
  }
  EXPECT_EQ(head["Subject"], "Road test");
  EXPECT_EQ(head["X-JAM-From"], "Alice Sender <2:200/1>");
  bool bodyFound = false;
  for (size_t i = k; i < lines.size(); ++i) bodyFound |= lines[i] == "First line of the echo";
  EXPECT_TRUE(bodyFound);
}

// An echomail that cannot reach its area's base exists only in its packet: the packet stays.
TEST_F(FtnRoad, PacketIsKeptWhenItsMessageCannotBeStored) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  AddLink(linkA_);
  ASSERT_TRUE(WriteFileBytes(dir_ + "blocker", "a file where the base's directory should be"));
  AreaRecord a;
  ASSERT_TRUE(ReadAreaRecord(area_, a));
  a.MsgBasePath = dir_ + "blocker/testecho";
  ASSERT_TRUE(WriteAreaRecord(area_, a));
  const std::string pkt = EchoPacket("Nowhere to go", "Keep me\n");
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss(), 0) << out_;
  const std::string log = ReadFileBytes(dir_ + "crvlink.log");
  EXPECT_FALSE(FileExistsAt(pkt));
  const std::string kept = dir_ + "inbound/0000abcd.bad";
  ASSERT_TRUE(FileExistsAt(kept)) << log;
  EXPECT_NE(ReadFileBytes(kept).find("Keep me"), std::string::npos);
  EXPECT_NE(log.find("could not be stored"), std::string::npos) << log;
}

// With only 32 open files allowed, a toss to more links than that still writes every packet.
TEST_F(FtnRoad, FewOpenFilesStillWriteEveryLinksPacket) {
  ASSERT_TRUE(FileExistsAt(CRV_BINARY_DIR "/bin/crvlink"));
  AddLink(linkA_);
  std::vector<FtnAddress> links;
  for (uint16_t n = 0; n < 40; ++n) {
    links.push_back(FtnAddress{2, 300, static_cast<uint16_t>(n + 1), 0, ""});
    AddLink(links.back());
  }
  const std::string pkt = EchoPacket("Many links", "To everybody\n");
  ASSERT_FALSE(pkt.empty());
  ASSERT_EQ(RunToss({"prlimit", "--nofile=32:32", "--"}), 0) << out_;
  const std::string log = ReadFileBytes(dir_ + "crvlink.log");
  EXPECT_FALSE(FileExistsAt(pkt)) << log;
  for (const FtnAddress& l : links) {
    std::vector<ParsedPkt> p = PacketsFor(dir_ + "outbound/", l, nullptr);
    ASSERT_EQ(p.size(), 1u) << FtnAddressToText(l) << "\n" << log;
    ASSERT_EQ(p[0].texts.size(), 1u);
    EXPECT_NE(p[0].texts[0].find("To everybody"), std::string::npos);
  }
}

}  // namespace
}  // namespace crv
