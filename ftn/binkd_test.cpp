// The packed outbound as Debian's binkd reads it: one binkd acts for the gateway (its outbound is
// ours) and sends to a second binkd acting for the link, on 127.0.0.1 only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/systemconfig.h"
#include "foundation/shortstring.h"
#include "foundation/users.h"
#include "ftn/arcmailname.h"
#include "ftn/binkley.h"
#include "ftn/bundles.h"
#include "ftn/outbound.h"
#include "platform/clock.h"
#include "tests/addresses.h"
#include "tests/installation.h"

extern char** environ;

namespace crv {
namespace {

using testutil::FileExistsAt;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

using testutil::Addr;

std::string MakePacket(uint16_t serial) {
  uint8_t h[60] = {};
  PutU16(h + 0, 1);     // from 2:200/1
  PutU16(h + 2, 2);     // to 2:200/2
  PutU16(h + 4, 2026);
  PutU16(h + 18, 2);
  PutU16(h + 20, 200);
  PutU16(h + 22, 200);
  PutU16(h + 24, serial);  // the baud word keeps the packets apart
  PutU16(h + 40, 0x0100);
  PutU16(h + 44, 0x0001);
  PutU16(h + 46, 2);
  PutU16(h + 48, 2);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

// A listening socket on 127.0.0.1 with a port the kernel chose.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (peer_ >= 0) ::close(peer_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = peer_ = -1;
  }
  // Takes one call (waiting up to Ms), sends the binkp frame of our address and then says nothing.
  bool AnswerWithAddressOnly(const std::string& address, int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer_ < 0) return false;
    std::string frame;
    const size_t len = address.size() + 1;  // M_ADR and the text
    frame += static_cast<char>(0x80 | ((len >> 8) & 0x7F));
    frame += static_cast<char>(len & 0xFF);
    frame += '\x01';
    frame += address;
    return ::write(peer_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

// A free port for a binkd to listen on (closed again before binkd binds it).
int FreePort() {
  Listener l;
  return l.port();
}

class Process {
 public:
  Process() = default;
  ~Process() { Stop(); }
  bool Start(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  // Waits up to Ms for the end; its exit status, or -1 (then it is still running).
  int Wait(int ms) {
    for (int waited = 0; pid_ > 0; waited += 20) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      if (waited >= ms) return -1;
      platform::SleepMs(20);
    }
    return -1;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (Wait(3000) == -1 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

bool WaitForFile(const std::string& path, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (FileExistsAt(path)) return true;
    platform::SleepMs(20);
  }
  return FileExistsAt(path);
}

std::string BinkdConfig(const std::string& dir, const std::string& outbound, const std::string& address,
                        const std::string& name, int listenPort, const std::string& nodeLine) {
  return "domain fidonet " + outbound + " 2\n" + "address " + address + "@fidonet\n" + "sysname \"" + name +
         "\"\n" + "sysop \"Test\"\nlocation \"Test\"\nnodeinfo 9600,TCP,BINKP\n" + "inbound " + dir +
         "in\ninbound-nonsecure " + dir + "in\ntemp-inbound " + dir + "tin\n" + "log " + dir +
         "binkd.log\nloglevel 6\nconlog 0\n" + "listen 127.0.0.1:" + std::to_string(listenPort) + "\n" +
         "iport " + std::to_string(listenPort) + "\nrescan-delay 1\n" + nodeLine + "\n";
}

class BinkdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inst_.ok());
    root_ = inst_.dir();
    out_ = root_ + "out/";
    for (const char* d : {"out", "a", "a/in", "a/tin", "b", "b/in", "b/tin", "b/out"})
      ASSERT_EQ(::mkdir((root_ + d).c_str(), 0755), 0);
    SysCfg.OutboundDir = out_;
    SysCfg.Aka[0] = Addr(2, 200, 1);
    SysCfg.MailerType = MailerBinkley;
    SysCfg.PacketBuildExtension = "qqq";
    AbortFlag = false;
    uint16_t nr = inst_.AddFtnUser("2:200/2");
    UserRecord u;
    ASSERT_TRUE(ReadUserRecord(nr, u));
    u.Ftn.Compression = ctZip;
    ASSERT_TRUE(WriteUserRecord(nr, u));
    ReadUserBaseIndexTable();
    ClearArcmailList();

    portB_ = FreePort();
    ASSERT_GT(portB_, 0);
    ASSERT_TRUE(WriteFileBytes(root_ + "b.cfg", BinkdConfig(root_ + "b/", root_ + "b/out", "2:200/2", "Link B",
                                                            portB_, "node 2:200/1@fidonet - -")));
    ASSERT_TRUE(linkB_.Start({"binkd", "-s", "-q", root_ + "b.cfg"}, root_));
    WriteConfigA(portB_);
  }
  void TearDown() override { ClearArcmailList(); }

  void WriteConfigA(int nodePort) {
    ASSERT_TRUE(WriteFileBytes(root_ + "a.cfg",
                               BinkdConfig(root_ + "a/", root_ + "out", "2:200/1", "Gateway", FreePort(),
                                           "node 2:200/2@fidonet 127.0.0.1:" + std::to_string(nodePort) + " -")));
  }
  // One call of the gateway's binkd: polls what the outbound holds and ends.
  int RunGatewayBinkd() {
    Process a;
    if (!a.Start({"binkd", "-p", "-q", root_ + "a.cfg"}, root_)) return -1;
    return a.Wait(20000);
  }
  bool LinkBReceived(const std::string& name) { return WaitForFile(root_ + "b/in/" + name, 5000); }

  testutil::Installation inst_{"binkd"};
  std::string root_;
  std::string out_;
  int portB_ = 0;
  Process linkB_;
};

TEST_F(BinkdTest, BundleReachesTheLinkAndIsRemovedAfterSending) {
  ASSERT_TRUE(WriteFileBytes(out_ + "0000abcd.qqq", MakePacket(1)));
  PackOutbounds();
  const std::string bundle = "0000ffff" + LoCaseStr(std::string(".") + WeekdayCode(platform::LocalNow().tm_wday) + "0");
  ASSERT_TRUE(FileExistsAt(out_ + bundle)) << inst_.LogText();
  ASSERT_TRUE(FileExistsAt(out_ + "00c80002.flo"));

  // Our busy flag keeps binkd off the node.
  ASSERT_FALSE(SetBinkleyBusyFlag(out_, Addr(2, 200, 2)));
  EXPECT_EQ(RunGatewayBinkd(), 0);
  EXPECT_FALSE(FileExistsAt(root_ + "b/in/" + bundle));
  EXPECT_TRUE(FileExistsAt(out_ + bundle));

  ClearBinkleyBusyFlag(out_, Addr(2, 200, 2));
  EXPECT_EQ(RunGatewayBinkd(), 0);
  ASSERT_TRUE(LinkBReceived(bundle)) << ReadFileBytes(root_ + "a/binkd.log");
  // "^": binkd deleted the bundle after sending it, and the flow file with it.
  EXPECT_FALSE(FileExistsAt(out_ + bundle));
  EXPECT_FALSE(FileExistsAt(out_ + "00c80002.flo"));

  std::string packet;
  ASSERT_EQ(testutil::RunProgram({"unzip", "-p", root_ + "b/in/" + bundle, "0000abcd.pkt"}, &packet), 0);
  EXPECT_EQ(packet, MakePacket(1));
}

TEST_F(BinkdTest, BinkdsBusyFlagKeepsThePackerOffTheNode) {
  // A link that accepts the call and never answers keeps the gateway's binkd in its session.
  Listener silent;
  ASSERT_GT(silent.port(), 0);
  WriteConfigA(silent.port());
  Process a;
  ASSERT_TRUE(a.Start({"binkd", "-p", "-q", "-P", "2:200/2@fidonet", root_ + "a.cfg"}, root_));
  ASSERT_TRUE(silent.AnswerWithAddressOnly("2:200/2@fidonet", 10000));
  ASSERT_TRUE(WaitForFile(out_ + "00c80002.bsy", 10000)) << ReadFileBytes(root_ + "a/binkd.log");

  ASSERT_TRUE(WriteFileBytes(out_ + "0000abce.qqq", MakePacket(2)));
  PackOutbounds();
  EXPECT_TRUE(FileExistsAt(out_ + "0000abce.qqq"));
  EXPECT_NE(inst_.LogText().find("Skipping 0000abce.qqq because Binkley node is busy"), std::string::npos);
  EXPECT_TRUE(FileExistsAt(out_ + "00c80002.bsy"));  // binkd's flag is not ours to remove

  // The link hangs up: binkd ends its session and takes its flag away.
  silent.Close();
  EXPECT_NE(a.Wait(15000), -1);
  ASSERT_FALSE(FileExistsAt(out_ + "00c80002.bsy"));
  PackOutbounds();
  EXPECT_FALSE(FileExistsAt(out_ + "0000abce.qqq"));
  WriteConfigA(portB_);
  EXPECT_EQ(RunGatewayBinkd(), 0);
  const std::string bundle = "0000ffff" + LoCaseStr(std::string(".") + WeekdayCode(platform::LocalNow().tm_wday) + "0");
  EXPECT_TRUE(LinkBReceived(bundle)) << ReadFileBytes(root_ + "a/binkd.log");
}

}  // namespace
}  // namespace crv
