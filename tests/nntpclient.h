// A small NNTP client for the tests that read message bases back through a real news server.
#pragma once

#include <string>
#include <vector>

namespace crv::testutil {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

class NntpClient {
 public:
  NntpClient() = default;
  NntpClient(const NntpClient&) = delete;
  NntpClient& operator=(const NntpClient&) = delete;
  ~NntpClient();
  // Connects to 127.0.0.1:Port, retrying while the server starts to listen.
  bool Connect(int port);
  // One line of the answer without CR LF; "<eof>" when the connection ends.
  std::string Line();
  // Sends Cmd and returns the first answer line.
  std::string Command(const std::string& cmd);
  // The lines of a multi-line answer up to its "." line, dot-stuffing undone.
  std::vector<std::string> Block();

 private:
  int fd_ = -1;
  std::string buf_;
};

// Debian's jamnntpd (unpacked by scripts/deps) serving the JAM bases of Groups (its groups file
// text) on a free loopback port, with LATIN-1 texts read as ISO-8859-1; stopped when it goes.
// Its configuration and log are written into Dir.
class JamnntpdServer {
 public:
  JamnntpdServer(const std::string& dir, const std::string& groups);
  ~JamnntpdServer();
  JamnntpdServer(const JamnntpdServer&) = delete;
  JamnntpdServer& operator=(const JamnntpdServer&) = delete;
  bool ok() const { return pid_ > 0; }
  int port() const { return port_; }
  static std::string Program();

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace crv::testutil
