#include "tests/nntpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/clock.h"

namespace crv::testutil {

int FreeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  for (int i = 0; i < 100; ++i) {  // the server needs a moment to listen
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    ::close(fd_);
    fd_ = -1;
    platform::SleepMs(50);
  }
  return false;
}

std::string NntpClient::Line() {
  for (;;) {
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
  if (::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size())) return "<eof>";
  return Line();
}

std::vector<std::string> NntpClient::Block() {
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; ++i) {
    std::string l = Line();
    if (l == "." || l == "<eof>") break;
    if (l.size() > 1 && l[0] == '.') l.erase(0, 1);
    lines.push_back(l);
  }
  return lines;
}

}  // namespace crv::testutil
