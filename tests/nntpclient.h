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

}  // namespace crv::testutil
