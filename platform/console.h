// The console: a screen of 80 x 25 cells (a code page 437 byte and an attribute byte each), a cursor,
// a key source and a bell. The screen always lives in memory; the window library writes and reads
// cells here and never reads a terminal. Two back ends show it and deliver keys:
// - the terminal back end (full-screen mode): raw mode, the alternate screen, the cells that changed
//   written as ANSI/xterm sequences before each key read; the terminal is put back on every exit path
//   (normal end, SIGTERM/SIGINT/SIGHUP, crash signals, and RestoreTerminal for the crash report);
// - the headless back end, for tests: scripted keys, and the screen read back as text and attributes.
// Without either (no terminal: cron, CI, a pipe) standard input is never read: KeyPressed is false and
// a key read returns Esc at once, so that every screen loop ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace crv::platform {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Cells by 1-based column and row. Positions off the screen are ignored (reads give a blank cell).
Cell GetCell(int col, int row);
void PutCell(int col, int row, Cell cell);
void PutChar(int col, int row, uint8_t ch);   // keeps the attribute
void PutAttr(int col, int row, uint8_t attr); // keeps the character
// Fills the whole screen with one cell.
void FillScreen(Cell cell);

// The hardware cursor: position (1-based), and its shape (start and end line, hidden or shown).
struct CursorShape {
  uint8_t start = 6;
  uint8_t end = 7;
  bool hidden = false;
};
void SetCursorPos(int col, int row);
int CursorCol();
int CursorRow();
CursorShape GetCursorShape();
void SetCursorShape(CursorShape shape);

// Keys: true when a keystroke is waiting (not consumed); the next keystroke (waits for it).
bool ConsoleKeyPressed();
KeyStroke ConsoleReadKey();
// BEL, only to a terminal (the headless back end counts it).
void ConsoleBeep();
// Brings the terminal up to date with the cells (done before every key read, and now and then while
// cells are written).
void ConsoleFlush();

// True when standard input and output are terminals and this process is in their foreground.
bool HasTerminal();
// Full-screen mode: the terminal back end when there is a terminal; with the headless back end it
// only marks the mode. False when there is no terminal.
bool BeginFullScreen();
// Leaves full-screen mode: the terminal gets its own screen, modes and cursor back.
void EndFullScreen();
bool FullScreenActive();
// Puts the terminal back as it was before the program touched it (normal screen, cooked mode, cursor
// shown). Safe to call from a signal handler and more than once; a crash report calls it before it
// writes to the console.
void RestoreTerminal();

// Headless back end (tests): blank screen (blanks in attribute 7), empty key queue, counters zero.
void UseHeadlessConsole();
bool HeadlessActive();
// Types Bytes as a terminal would send them in one burst followed by a pause (so a lone Esc is Esc).
void TypeKeys(std::string_view bytes);
// Types one keystroke as the keyboard delivered it (for keys no terminal sends, such as Alt+keypad
// Enter).
void TypeStroke(KeyStroke key);
size_t PendingKeys();
// Called at every key read of the headless back end, before the key is taken (tests look at the
// screen as the user would see it while a box waits); UseHeadlessConsole removes it.
using KeyReadObserver = void (*)();
void SetKeyReadObserver(KeyReadObserver observer);
// Key reads that found the queue empty (they returned Esc); bells rung.
int StarvedReads();
int BeepCount();
// The screen read back: the characters of a row (80 CP437 bytes), its attributes, every row.
std::string ScreenRowText(int row);
std::string ScreenRowAttrs(int row);
std::string ScreenText();  // rows joined with '\n'

}  // namespace crv::platform
