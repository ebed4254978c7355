/*
 * Keeps the screen as cells in memory and brings a terminal in line with it by sending only the
 * differences. Writers change g_screen; FlushTerminal compares it with g_shown, what the terminal
 * already has, and writes the rest. Terminal input goes from ReadInput through g_decoder and
 * Collect into g_ready, while the headless back end takes keys from g_queue. The terminal's modes
 * are saved before the first change, and EndFullScreen, the exit hook and the signal handlers all
 * restore through RestoreTerminal. The state is plain globals without locks, so calls must come
 * from one thread.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/clock.h"
#include "platform/codepage.h"

namespace crv::platform {

namespace {

constexpr int kCells = kScreenCols * kScreenRows;
constexpr int kFlushIntervalMs = 50;

enum class Backend { kNone, kHeadless, kTerminal };

std::array<Cell, kCells> g_screen;
int g_cursorCol = 1;
int g_cursorRow = 1;
CursorShape g_shape;

Backend g_backend = Backend::kNone;
bool g_fullScreen = false;

// Headless back end.
std::deque<KeyStroke> g_queue;
int g_starved = 0;
int g_beeps = 0;
KeyReadObserver g_keyObserver = nullptr;

// Terminal back end. The flags read by the signal handlers are sig_atomic_t.
struct termios g_savedTermios;
// Set only after g_savedTermios is filled, so a signal handler that sees 1 can use the structure.
volatile sig_atomic_t g_termiosSaved = 0;
volatile sig_atomic_t g_rawInput = 0;      // termios changed by us
volatile sig_atomic_t g_screenActive = 0;  // alternate screen and hidden modes in use
volatile sig_atomic_t g_resized = 0;
bool g_handlersInstalled = false;
bool g_atexitDone = false;
// Set when the input ends or fails and never cleared: from then on terminal key polls say false
// and reads give Esc.
bool g_inputDead = false;
bool g_utf8 = true;
KeyDecoder g_decoder;
std::deque<KeyStroke> g_ready;
int64_t g_lastByteMs = 0;

// What the terminal shows, for the diff; invalid after entering the screen or a resize.
std::array<Cell, kCells> g_shown;
bool g_shownValid = false;
bool g_dirty = false;
int64_t g_lastFlushMs = 0;
int g_termCols = kScreenCols;
int g_termRows = kScreenRows;
bool g_shownCursorVisible = false;
int g_shownCursorCol = 0;
int g_shownCursorRow = 0;

// Auto-wrap goes off (?7l) so that drawing column 80 does not push the cursor to the next line or
// scroll the last row.
const char kEnterScreen[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
const char kLeaveScreen[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// A write may take only part of the data, hence the loop; errors other than EINTR drop the rest.
// It must stay limited to calls allowed in a signal handler, because RestoreTerminal reaches it
// from one.
void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Raising the signal again under its default action makes the process end by that signal, so the
// parent sees, for example, SIGTERM in the wait status and not a normal exit.
void RestoreFromSignal(int sig) {
  RestoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Only sets a flag; the size query and redraw happen later in FlushTerminal, outside the handler.
void OnResize(int) { g_resized = 1; }

void RestoreAtExit() { RestoreTerminal(); }

// Our handlers go only where nobody installed one: a unit that handles SIGINT or SIGTERM itself (the
// abort flag) ends the program through exit, where the atexit hook restores the terminal.
void InstallHandlers() {
  if (!g_atexitDone) {
    std::atexit(RestoreAtExit);
    g_atexitDone = true;
  }
  if (g_handlersInstalled) return;
  g_handlersInstalled = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // The sa_handler field has a meaning only when SA_SIGINFO is off, so that flag is tested
    // first.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
      struct sigaction sa {};
      sa.sa_handler = RestoreFromSignal;
      sigemptyset(&sa.sa_mask);
      // The default action is back as soon as the handler starts, so a second crash while
      // restoring ends the process instead of looping.
      sa.sa_flags = SA_RESETHAND;
      sigaction(sig, &sa, nullptr);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
}

// Only the first successful call reads the modes. Reading them again after SetRaw would save the
// raw modes as the ones to restore.
bool SaveTermios() {
  if (g_termiosSaved) return true;
  if (tcgetattr(STDIN_FILENO, &g_savedTermios) != 0) return false;
  g_termiosSaved = 1;
  g_decoder.SetEraseByte(g_savedTermios.c_cc[VERASE]);
  return true;
}

// Raw input; FullScreen also switches off output processing and the signal keys (Ctrl+C is a key
// there, as Ctrl+Break was), while plain key polling keeps them.
bool SetRaw(bool fullScreen) {
  if (!SaveTermios()) return false;
  InstallHandlers();
  // Starts from the saved modes, not the current ones, so going from key polling to full screen
  // gives the same result as going there directly.
  struct termios t = g_savedTermios;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  if (fullScreen) {
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  }
  t.c_cflag |= CS8;
  // A read returns as soon as one byte is there; time limits are left to poll in ReadInput.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // TCSADRAIN lets pending output go out first and keeps keys typed ahead, which TCSAFLUSH would
  // throw away.
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &t) != 0) return false;
  g_rawInput = 1;
  return true;
}

void QueryTerminalSize() {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    g_termCols = ws.ws_col;
    g_termRows = ws.ws_row;
  } else {
    g_termCols = kScreenCols;
    g_termRows = kScreenRows;
  }
}

// IBM colour order has blue in bit 0 and red in bit 2; ANSI the other way round.
int AnsiColour(int ibm) { return ((ibm & 1) << 2) | (ibm & 2) | ((ibm & 4) >> 2); }

// Example: 0x1E has foreground 14, a bright 6, which AnsiColour turns into 3, giving 93;
// background 1 becomes 4, giving 44. The result is ESC[0;93;44m. The leading 0 clears whatever was
// set before.
void AppendSgr(std::string& out, uint8_t attr) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  bool blink = (attr & 0x80) != 0;  // drawn as a bright background
  out += "\x1b[0;";
  out += std::to_string(fg >= 8 ? 90 + AnsiColour(fg & 7) : 30 + AnsiColour(fg));
  out += ';';
  out += std::to_string(blink ? 100 + AnsiColour(bg) : 40 + AnsiColour(bg));
  out += 'm';
}

void AppendMove(std::string& out, int col, int row) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(col);
  out += 'H';
}

// Collects the whole update in one string before writing. Cells beyond a terminal smaller than 80
// x 25 are cut off.
void FlushTerminal() {
  if (g_resized) {
    g_resized = 0;
    QueryTerminalSize();
    g_shownValid = false;
  }
  std::string out;
  if (!g_shownValid) out += "\x1b[0m\x1b[2J";
  int cols = std::min(g_termCols, kScreenCols);
  int rows = std::min(g_termRows, kScreenRows);
  // Where the terminal's cursor stands after the last drawn cell, 0-based. Neighbouring cells need
  // no move: if columns 1, 2 and 5 of a row changed, only 1 and 5 get one.
  int atCol = -1, atRow = -1;
  // No attribute equals -1, so the first drawn cell always sends its colours.
  int attr = -1;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Cell& cell = g_screen[r * kScreenCols + c];
      if (g_shownValid && g_shown[r * kScreenCols + c] == cell) continue;
      if (atRow != r || atCol != c) AppendMove(out, c + 1, r + 1);
      if (attr != cell.attr) {
        AppendSgr(out, cell.attr);
        attr = cell.attr;
      }
      out += Cp437Glyph(cell.ch, g_utf8);
      g_shown[r * kScreenCols + c] = cell;
      atRow = r;
      atCol = c + 1;
    }
  }
  // Cells outside the visible part count as shown; if the terminal grows, the resize makes g_shown
  // invalid and everything is drawn again.
  if (!g_shownValid) {
    for (int r = 0; r < kScreenRows; ++r)
      for (int c = 0; c < kScreenCols; ++c)
        if (r >= rows || c >= cols) g_shown[r * kScreenCols + c] = g_screen[r * kScreenCols + c];
  }
  // A cursor position off the screen or in the cut-off part hides the cursor, which is why
  // SetCursorPos needs no range check.
  bool visible = !g_shape.hidden && g_cursorCol >= 1 && g_cursorCol <= cols && g_cursorRow >= 1 &&
                 g_cursorRow <= rows;
  // Drawing any cell drags the terminal's cursor along, so it must be put back even if its own
  // position did not change.
  bool moved = atRow >= 0 || g_shownCursorCol != g_cursorCol || g_shownCursorRow != g_cursorRow;
  if (visible && (moved || !g_shownCursorVisible || !g_shownValid)) {
    AppendMove(out, g_cursorCol, g_cursorRow);
    g_shownCursorCol = g_cursorCol;
    g_shownCursorRow = g_cursorRow;
  }
  if (visible != g_shownCursorVisible || !g_shownValid) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    g_shownCursorVisible = visible;
  }
  g_shownValid = true;
  g_dirty = false;
  g_lastFlushMs = MonotonicMs();
  if (!out.empty()) WriteAll(out.data(), out.size());
}

// Lets a long run of writes without key reads show progress, at most one redraw per
// kFlushIntervalMs. Cells written after the last redraw wait for the next flush, key poll or key
// read.
void CellChanged() {
  g_dirty = true;
  if (g_backend == Backend::kTerminal && g_fullScreen && MonotonicMs() - g_lastFlushMs >= kFlushIntervalMs)
    FlushTerminal();
}

// Makes sure the terminal delivers keys byte by byte; false when there is no terminal to read.
bool EnsureTerminalInput() {
  if (g_inputDead) return false;
  // After EndFullScreen g_rawInput is 0 again, so the next key poll goes on to set the plain raw
  // mode.
  if (g_backend == Backend::kTerminal && g_rawInput) return true;
  if (g_backend == Backend::kHeadless) return false;
  if (!HasTerminal()) return false;
  if (!SetRaw(false)) return false;
  g_backend = Backend::kTerminal;
  g_utf8 = LocaleIsUtf8();
  g_decoder.SetUtf8(g_utf8);
  return true;
}

// Reads what standard input has within TimeoutMs (-1: wait). Returns the byte count, 0 on time-out,
// -1 when the input is gone.
int ReadInput(int timeoutMs) {
  for (;;) {
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) {
      if (errno == EINTR) {
        // A resize interrupts poll, so the screen is redrawn at once even while waiting for a key.
        if (g_resized && g_fullScreen) FlushTerminal();
        if (timeoutMs < 0) continue;
        // With a time limit, an interruption counts as a time-out; the caller decides whether to
        // try again.
        return 0;
      }
      return -1;
    }
    if (r == 0) return 0;
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    // Zero bytes after poll reported something means end of input or a hang-up, not a time-out.
    if (n == 0) return -1;
    g_decoder.Feed(std::string_view(buf, static_cast<size_t>(n)));
    g_lastByteMs = MonotonicMs();
    return static_cast<int>(n);
  }
}

// Moves every complete keystroke from the decoder into the ready queue.
void Collect(bool timedOut) {
  KeyStroke k;
  while (g_decoder.Next(k, timedOut)) g_ready.push_back(k);
}

}  // namespace

Cell GetCell(int col, int row) {
  if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows) return Cell{};
  // Turns 1-based positions into an index by rows: column 80, row 25 is 24 * 80 + 79 = 1999, the
  // last cell.
  return g_screen[(row - 1) * kScreenCols + col - 1];
}

void PutCell(int col, int row, Cell cell) {
  if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows) return;
  g_screen[(row - 1) * kScreenCols + col - 1] = cell;
  CellChanged();
}

void PutChar(int col, int row, uint8_t ch) {
  if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows) return;
  g_screen[(row - 1) * kScreenCols + col - 1].ch = ch;
  CellChanged();
}

void PutAttr(int col, int row, uint8_t attr) {
  if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows) return;
  g_screen[(row - 1) * kScreenCols + col - 1].attr = attr;
  CellChanged();
}

void FillScreen(Cell cell) {
  g_screen.fill(cell);
  CellChanged();
}

// Does not mark or redraw anything; the new position reaches the terminal with the next flush.
void SetCursorPos(int col, int row) {
  g_cursorCol = col;
  g_cursorRow = row;
}
int CursorCol() { return g_cursorCol; }
int CursorRow() { return g_cursorRow; }
CursorShape GetCursorShape() { return g_shape; }
void SetCursorShape(CursorShape shape) { g_shape = shape; }

// Never waits. An Esc may be the start of a longer sequence, so it stays pending, and the answer
// is false, until kEscTimeoutMs has passed since the last byte.
bool ConsoleKeyPressed() {
  if (g_backend == Backend::kHeadless) return !g_queue.empty();
  if (!EnsureTerminalInput()) return false;
  if (g_fullScreen) FlushTerminal();
  if (!g_ready.empty()) return true;
  if (ReadInput(0) < 0) g_inputDead = true;
  Collect(false);
  if (g_ready.empty() && g_decoder.HasPending() && MonotonicMs() - g_lastByteMs >= kEscTimeoutMs)
    Collect(true);
  return !g_ready.empty();
}

KeyStroke ConsoleReadKey() {
  if (g_backend == Backend::kHeadless) {
    // Runs before the empty check, so the observer also sees reads that find no key.
    if (g_keyObserver != nullptr) g_keyObserver();
    if (g_queue.empty()) {
      ++g_starved;
      return {27, 0x01};
    }
    KeyStroke k = g_queue.front();
    g_queue.pop_front();
    return k;
  }
  if (!EnsureTerminalInput()) return {27, 0x01};
  if (g_fullScreen) FlushTerminal();
  for (;;) {
    if (!g_ready.empty()) {
      KeyStroke k = g_ready.front();
      g_ready.pop_front();
      return k;
    }
    Collect(false);
    if (!g_ready.empty()) continue;
    // Waits without limit when nothing is pending, but only kEscTimeoutMs after an unfinished
    // sequence; a time-out then makes the decoder give up what it holds.
    int n = ReadInput(g_decoder.HasPending() ? kEscTimeoutMs : -1);
    if (n < 0) {
      g_inputDead = true;
      return {27, 0x01};
    }
    if (n == 0 && g_decoder.HasPending()) Collect(true);
  }
}

void ConsoleBeep() {
  if (g_backend == Backend::kHeadless) {
    ++g_beeps;
    return;
  }
  if (isatty(STDOUT_FILENO)) WriteAll("\a", 1);
}

void ConsoleFlush() {
  if (g_backend == Backend::kTerminal && g_fullScreen) FlushTerminal();
}

bool HasTerminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  // A background process that reads the terminal or changes its modes would be stopped by SIGTTIN
  // or SIGTTOU.
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

bool BeginFullScreen() {
  if (g_fullScreen) return true;
  if (g_backend == Backend::kHeadless) {
    g_fullScreen = true;
    return true;
  }
  if (!HasTerminal()) return false;
  // Comes before any output, so a failure here leaves the screen untouched.
  if (!SetRaw(true)) return false;
  g_backend = Backend::kTerminal;
  g_utf8 = LocaleIsUtf8();
  g_decoder.SetUtf8(g_utf8);
  QueryTerminalSize();
  WriteAll(kEnterScreen, sizeof kEnterScreen - 1);
  g_screenActive = 1;
  g_fullScreen = true;
  // Forces the flush below to clear the terminal and draw every cell, since nothing is known about
  // what it shows.
  g_shownValid = false;
  g_shownCursorVisible = false;
  FlushTerminal();
  return true;
}

void EndFullScreen() {
  if (!g_fullScreen) return;
  g_fullScreen = false;
  // The headless back end has no terminal to restore, so clearing the mode is enough.
  if (g_backend != Backend::kTerminal) return;
  FlushTerminal();
  RestoreTerminal();
}

bool FullScreenActive() { return g_fullScreen; }

// Each flag is cleared before its step, so a repeated call, or a signal arriving in the middle,
// does not start that step again.
void RestoreTerminal() {
  if (g_screenActive) {
    g_screenActive = 0;
    WriteAll(kLeaveScreen, sizeof kLeaveScreen - 1);
  }
  if (g_rawInput && g_termiosSaved) {
    g_rawInput = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &g_savedTermios);
  }
}

void UseHeadlessConsole() {
  g_backend = Backend::kHeadless;
  g_fullScreen = false;
  g_screen.fill(Cell{});
  g_cursorCol = 1;
  g_cursorRow = 1;
  g_shape = CursorShape{};
  g_queue.clear();
  g_starved = 0;
  g_beeps = 0;
  g_keyObserver = nullptr;
}

void SetKeyReadObserver(KeyReadObserver observer) { g_keyObserver = observer; }

bool HeadlessActive() { return g_backend == Backend::kHeadless; }

void TypeKeys(std::string_view bytes) {
  for (const KeyStroke& k : DecodeAll(bytes, true)) g_queue.push_back(k);
}

void TypeStroke(KeyStroke key) { g_queue.push_back(key); }
size_t PendingKeys() { return g_queue.size(); }
int StarvedReads() { return g_starved; }
int BeepCount() { return g_beeps; }

// Gives raw CP437 bytes, not UTF-8, and an empty string for a row off the screen.
std::string ScreenRowText(int row) {
  std::string s;
  if (row < 1 || row > kScreenRows) return s;
  for (int c = 0; c < kScreenCols; ++c) s += static_cast<char>(g_screen[(row - 1) * kScreenCols + c].ch);
  return s;
}

std::string ScreenRowAttrs(int row) {
  std::string s;
  if (row < 1 || row > kScreenRows) return s;
  for (int c = 0; c < kScreenCols; ++c) s += static_cast<char>(g_screen[(row - 1) * kScreenCols + c].attr);
  return s;
}

std::string ScreenText() {
  std::string s;
  for (int r = 1; r <= kScreenRows; ++r) {
    if (r > 1) s += '\n';
    s += ScreenRowText(r);
  }
  return s;
}

}  // namespace crv::platform
