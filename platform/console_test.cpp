#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace crv::platform {
namespace {

// The terminal back end on a real pseudo terminal: the program runs in a child whose controlling
// terminal is the pty; the test reads what it writes and types into it.
class PtyChild {
 public:
  template <typename Body>
  explicit PtyChild(Body body) {
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 25;
    // The modes are taken before the child starts: read later, they may already be the child's.
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
    tcgetattr(slave, &initial_);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(89);
      setenv("LC_ALL", "C.UTF-8", 1);
      _exit(body());
    }
    // Our own descriptor on the slave side, to read its modes after the child is gone.
    slave_ = slave;
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // Reads output until it contains Want (or a few seconds pass); returns all output so far.
  const std::string& ReadUntil(const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p {master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<size_t>(n));
    }
    return output_;
  }
  void Type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  pid_t pid() const { return pid_; }
  int slave() const { return slave_; }
  const struct termios& initial() const { return initial_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool reaped_ = false;
  struct termios initial_ {};
  std::string output_;
};

const char kEnter[] = "\x1b[?1049h";
const char kLeave[] = "\x1b[?1049l";

TEST(TerminalConsole, DrawsChangedCellsReadsKeysAndRestores) {
  PtyChild child([] {
    if (!BeginFullScreen()) return 90;
    PutCell(1, 1, {'A', 0x1E});
    PutCell(2, 1, {0xC9, 0x1E});
    PutCell(3, 1, {'b', 0xF4});
    KeyStroke k1 = ConsoleReadKey();
    PutCell(40, 10, {'Z', 0x07});  // only this cell changes before the next read
    KeyStroke k2 = ConsoleReadKey();
    EndFullScreen();
    return (k1 == KeyStroke{0xE0, 0x48} && k2 == KeyStroke{27, 0x01}) ? 0 : 91;
  });
  const struct termios& before = child.initial();
  const std::string& out = child.ReadUntil("\x1b[0;31;107mb");
  ASSERT_NE(out.find(kEnter), std::string::npos);
  // Yellow on blue, then the double corner as UTF-8, then blinking red on grey as a bright background.
  EXPECT_NE(out.find("\x1b[0;93;44mA\xe2\x95\x94"), std::string::npos) << out;
  child.Type("\x1b[A");
  child.ReadUntil("Z");
  // The second screen is a diff: a move to row 10, column 40 and the one cell.
  EXPECT_NE(out.find("\x1b[10;40H\x1b[0;37;40mZ"), std::string::npos);
  child.Type("\x1b");  // a lone Esc: the key after the time-out
  child.ReadUntil(kLeave);
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct termios after {};
  ASSERT_EQ(tcgetattr(child.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_EQ(after.c_oflag & OPOST, before.c_oflag & OPOST);
}

TEST(TerminalConsole, SigtermRestoresTheTerminal) {
  PtyChild child([] {
    if (!BeginFullScreen()) return 90;
    PutCell(1, 1, {'X', 0x1E});
    for (;;) ConsoleReadKey();
  });
  const struct termios& before = child.initial();
  child.ReadUntil("X");
  struct termios raw {};
  ASSERT_EQ(tcgetattr(child.slave(), &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
  kill(child.pid(), SIGTERM);
  const std::string& out = child.ReadUntil(kLeave);
  EXPECT_NE(out.find(kLeave), std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
  int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  struct termios after {};
  ASSERT_EQ(tcgetattr(child.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before.c_lflag & (ECHO | ICANON | ISIG));
}

TEST(TerminalConsole, KeyPollingWithoutFullScreenKeepsOutputAndSignals) {
  PtyChild child([] {
    // Esc polling as a line-mode program does it: true only once the key has come.
    bool before = ConsoleKeyPressed();
    if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 92;
    while (!ConsoleKeyPressed()) usleep(1000);
    struct termios t {};
    tcgetattr(STDIN_FILENO, &t);
    if (!(t.c_oflag & OPOST) || !(t.c_lflag & ISIG)) return 93;
    KeyStroke k = ConsoleReadKey();
    return (!before && k == KeyStroke{27, 0x01}) ? 0 : 94;
  });
  child.ReadUntil("ready");
  child.Type("\x1b");
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Console, WithoutATerminalNothingIsRead) {
  // Standard input is a pipe here, as under cron: no key waits and a read does not block.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], STDIN_FILENO);
    if (BeginFullScreen()) _exit(95);
    if (ConsoleKeyPressed()) _exit(96);
    KeyStroke k = ConsoleReadKey();
    _exit(k == KeyStroke{27, 0x01} ? 0 : 97);
  }
  // Bytes in the pipe must stay unread.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[1]);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  close(fds[0]);
}

TEST(Console, HeadlessScreenAndCells) {
  UseHeadlessConsole();
  EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));
  EXPECT_EQ(ScreenRowAttrs(25), std::string(80, '\x07'));
  PutCell(80, 25, {'e', 0x4E});
  PutCell(81, 25, {'x', 0x4E});  // off the screen: ignored
  PutCell(0, 1, {'x', 0x4E});
  PutCell(1, 26, {'x', 0x4E});
  EXPECT_EQ(GetCell(80, 25), (Cell{'e', 0x4E}));
  EXPECT_EQ(GetCell(81, 25), Cell{});
  EXPECT_EQ(ScreenRowText(25), std::string(79, ' ') + "e");
  EXPECT_EQ(ScreenRowText(1), std::string(80, ' '));
  PutChar(1, 1, 'c');
  PutAttr(2, 1, 0x70);
  EXPECT_EQ(GetCell(1, 1), (Cell{'c', 0x07}));
  EXPECT_EQ(GetCell(2, 1), (Cell{' ', 0x70}));
  EXPECT_EQ(ScreenText().size(), 25u * 81u - 1u);
  ConsoleBeep();
  EXPECT_EQ(BeepCount(), 1);
  EXPECT_TRUE(BeginFullScreen());
  EXPECT_TRUE(FullScreenActive());
  EndFullScreen();
  EXPECT_FALSE(FullScreenActive());
}

}  // namespace
}  // namespace crv::platform
