// A program run in a real terminal: a tmux server of its own with one 80 x 25 window, keys sent
// as typed, the screen read back as the user sees it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace crv::testing {

class TmuxSession {
 public:
  TmuxSession();
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool Available();
  // Runs the shell command line in the window (with LANG=C.UTF-8 and TERM=xterm); false when the
  // session could not be made.
  bool Start(const std::string& command);
  int Tmux(const std::string& args);
  // Options go to capture-pane ("-e": with the colours as escape sequences).
  std::string Capture(const std::string& options = "");
  // Waits until the screen holds Text (or ten seconds have passed) and returns it.
  std::string WaitFor(const std::string& text, const std::string& options = "");
  // Sends bytes as typed ("1b 4f 50"); a lone Esc gets a pause after it so that it stays the Esc key.
  void Send(const std::string& hex);
  // Types Text as its bytes in one burst (a key of tests/termkeys.h, or text).
  void Type(const std::string& text);

 private:
  std::string socket_;
  bool started_ = false;
};

// Screen with every first text of Replace made its second and trailing blanks cut, compared with the
// golden file tests/golden/Name; with CRV_UPDATE_GOLDEN set the file is written instead.
void ExpectGoldenScreen(const std::string& name, std::string screen,
                        const std::vector<std::pair<std::string, std::string>>& replace = {});

}  // namespace crv::testing
