// A small NNTP client for the tests that read message bases back through a real news server.
#pragma once

#include <string>
#include <vector>

namespace crv::testutil {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// Debian's jamnntpd (unpacked by scripts/deps) serving JAM bases on a free loopback port, with its
// configuration files in Dir; only 127.0.0.1 may read. Stopped at destruction.
class JamnntpdServer {
 public:
  static std::string Program();  // the server's path
  JamnntpdServer() = default;
  JamnntpdServer(const JamnntpdServer&) = delete;
  JamnntpdServer& operator=(const JamnntpdServer&) = delete;
  ~JamnntpdServer();
  // Groups: one "TAG A ADDRESS BASEPATH" line per base. False when it could not be started.
  bool Start(const std::string& dir, const std::string& groups);
  int port() const { return port_; }

 private:
  int pid_ = -1;
  int port_ = 0;
};

// The Count articles of the JAM base at BasePath as jamnntpd serves them in Group (numbered 1 to
// Count), each as the lines of its ARTICLE answer; false with the answer that differed in Error.
bool JamnntpdArticles(const std::string& group, const std::string& basePath, int count,
                      std::vector<std::vector<std::string>>& articles, std::string& error);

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
  // Sends commands without waiting for their answers (read them with Line and Block after).
  bool Send(const std::string& commands);
  // The lines of a multi-line answer up to its "." line, dot-stuffing undone.
  std::vector<std::string> Block();

 private:
  int fd_ = -1;
  std::string buf_;
};

}  // namespace crv::testutil
