/*
 * Starts a jamnntpd process on a loopback port and talks to it over a blocking socket. The server
 * object owns the process and the client object owns the socket, and each ends its own at
 * destruction. Answers pass through one receive buffer, so lines that arrive together are handed
 * out one at a time and several commands can be sent before their answers are read. Failures show
 * up as the text "<eof>" or a false result.
 */
#include "tests/nntpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/clock.h"
#include "tests/msgbase_testutil.h"

extern char** environ;

namespace crv::testutil {

std::string JamnntpdServer::Program() { return CRV_SOURCE_DIR "/build-tools/jamnntpd/usr/sbin/jamnntpd"; }

JamnntpdServer::~JamnntpdServer() {
  // The guard matters beyond a server that was not started: kill() with 0 or -1 would signal a
  // whole process group or every process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

bool JamnntpdServer::Start(const std::string& dir, const std::string& groups) {
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream f(dir + name, std::ios::binary | std::ios::trunc);
    f << text;
    // Flushing here brings a failed write to light before the server is started on an incomplete
    // configuration.
    return static_cast<bool>(f.flush());
  };
  if (!write("groups", groups) || !write("allow", "127.0.0.1 A -\n") || !write("users", "") ||
      !write("xlat", "defaultread LATIN-1\nread LATIN-1 iso-8859-1\ndefaultpost iso-8859-1\n"
                     "post iso-8859-1 LATIN-1\n"))
    return false;
  port_ = FreeLoopbackPort();
  const std::string server = Program();
  std::vector<std::string> argv = {server, "-p", std::to_string(port_), "-g", dir + "groups", "-a", dir + "allow",
                                   "-u", dir + "users", "-x", dir + "xlat", "-l", dir + "nntp.log", "-noecholog"};
  // These pointers lead into the strings of argv, so argv must stay unchanged until posix_spawn
  // has returned. The null pointer ends the list.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (dir + "nntp.out").c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, server.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  // Set only after a successful spawn, so the destructor leaves a failed start alone.
  pid_ = pid;
  return true;
}

bool JamnntpdArticles(const std::string& group, const std::string& basePath, int count,
                      std::vector<std::vector<std::string>>& articles, std::string& error) {
  JamnntpdServer jamnntpd;
  ScratchDir dir("jamnntpd");
  if (!jamnntpd.Start(dir.path(), group + " A 2:100/1.0 " + basePath + "\n")) {
    error = "jamnntpd did not start";
    return false;
  }
  NntpClient c;
  if (!c.Connect(jamnntpd.port())) {
    error = "no connection to jamnntpd";
    return false;
  }
  const std::string n = std::to_string(count);
  std::string answer = c.Line();
  // Without a 200 greeting no command is sent; the greeting then fails the next check and becomes
  // the error text.
  if (answer.rfind("200", 0) == 0) answer = c.Command("GROUP " + group);
  // For 3 articles the answer must begin "211 3 1 3 ": the number of articles, the first and the
  // last. The closing space keeps a last number of 30 from passing as 3.
  if (answer.rfind("211 " + n + " 1 " + n + " ", 0) != 0) {
    error = answer;
    return false;
  }
  for (int i = 1; i <= count; ++i) {
    answer = c.Command("ARTICLE " + std::to_string(i));
    if (answer.rfind("220", 0) != 0) {
      error = answer;
      return false;
    }
    // Articles are appended as they come, so after a failure the caller still holds those read
    // before it.
    articles.push_back(c.Block());
  }
  return true;
}

int FreeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

NntpClient::~NntpClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool NntpClient::Connect(int port) {
  // Up to 100 tries with 50 ms between them, about five seconds when connections are refused at
  // once.
  for (int i = 0; i < 100; ++i) {  // the server needs a moment to listen
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Ends a receive after five seconds without data, so a silent server makes Line return "<eof>"
    // instead of hanging the test.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    ::close(fd_);
    // Forgets the closed descriptor, so the destructor does not close it a second time.
    fd_ = -1;
    platform::SleepMs(50);
  }
  return false;
}

std::string NntpClient::Line() {
  for (;;) {
    // The search covers the whole buffer each time, so a CR LF split between two receives is still
    // found. Bytes after it stay for the next call.
    size_t nl = buf_.find("\r\n");
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 2);
      return line;
    }
    char b[4096];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return "<eof>";
    buf_.append(b, static_cast<size_t>(n));
  }
}

std::string NntpClient::Command(const std::string& cmd) {
  std::string s = cmd + "\r\n";
  // A partly sent command counts as a failure here; Send is the one that goes on with the rest.
  if (::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size())) return "<eof>";
  return Line();
}

bool NntpClient::Send(const std::string& commands) {
  size_t at = 0;
  while (at < commands.size()) {
    const ssize_t n = ::send(fd_, commands.data() + at, commands.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

std::vector<std::string> NntpClient::Block() {
  std::vector<std::string> lines;
  // The bound ends the loop even if the closing "." line does not come.
  for (int i = 0; i < 10000; ++i) {
    std::string l = Line();
    // Tested before the leading dot is removed: a text line "." travels as ".." and must not end
    // the block. When the connection ends, the lines read so far are returned.
    if (l == "." || l == "<eof>") break;
    if (l.size() > 1 && l[0] == '.') l.erase(0, 1);
    lines.push_back(l);
  }
  return lines;
}

}  // namespace crv::testutil
