/*
 * Drives a program in a detached tmux server and compares its screen with stored text. Start opens
 * an 80 by 25 session, Type and Send put bytes in, and WaitFor polls Capture until the expected
 * text shows. The commands reach the same server through the socket name.
 */
#include "tests/tmuxsession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace crv::testing {

namespace {
std::atomic<int> g_sessions{0};
}

// Process id plus counter keeps parallel test processes and several sessions in one process on
// separate servers.
TmuxSession::TmuxSession()
    : socket_("crvtmux" + std::to_string(::getpid()) + "-" + std::to_string(g_sessions++)) {}

TmuxSession::~TmuxSession() {
  if (started_) Tmux("kill-server");
}

bool TmuxSession::Available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

bool TmuxSession::Start(const std::string& command) {
  started_ = Tmux("new-session -d -x 80 -y 25 \"env LANG=C.UTF-8 TERM=xterm " + command + "\"") == 0;
  return started_;
}

int TmuxSession::Tmux(const std::string& args) {
  return std::system(("tmux -u -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
}

std::string TmuxSession::Capture(const std::string& options) {
  std::string out;
  FILE* p = ::popen(("tmux -u -L " + socket_ + " capture-pane -p " + options).c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string TmuxSession::WaitFor(const std::string& text, const std::string& options) {
  std::string s;
  // Up to 200 tries with 50 ms pauses, so at least 10 seconds before giving up. The last capture
  // is returned either way, and the caller must check it for the text.
  for (int i = 0; i < 200; ++i) {
    s = Capture(options);
    if (s.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return s;
}

void TmuxSession::Send(const std::string& hex) {
  Tmux("send-keys -H " + hex);
  // A lone Esc gets a longer pause, so that the next key is not taken as the rest of an escape
  // sequence.
  std::this_thread::sleep_for(std::chrono::milliseconds(hex == "1b" ? 150 : 60));
}

void TmuxSession::Type(const std::string& text) {
  std::string hex;
  char b[4];
  // "Hi" becomes "48 69"; four bytes hold the blank, two digits and the terminating zero.
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, hex.empty() ? "%02x" : " %02x", c);
    hex += b;
  }
  if (!hex.empty()) Send(hex);
}

void ExpectGoldenScreen(const std::string& name, std::string screen,
                        const std::vector<std::pair<std::string, std::string>>& replace) {
  // The search resumes behind the inserted text, so a replacement that contains its own pattern
  // does not loop.
  for (const auto& [from, to] : replace)
    for (size_t at = 0; !from.empty() && (at = screen.find(from, at)) != std::string::npos; at += to.size())
      screen.replace(at, from.size(), to);
  std::istringstream in(screen);
  std::string line, norm;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    norm += line + "\n";
  }
  const std::string path = std::string(CRV_SOURCE_DIR) + "/tests/golden/" + name;
  // With the variable set, the golden file is rewritten and nothing is compared.
  if (std::getenv("CRV_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << norm;
    return;
  }
  std::ifstream file(path, std::ios::binary);
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(norm, golden.str()) << name;
}

}  // namespace crv::testing
