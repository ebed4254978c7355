/*
 * Counts jobs, messages and bytes per format and shows them in a progress window, incoming on the
 * left and outgoing on the right. `Progress_Add` changes a counter at any time, with or without a
 * window. The first count for a row while the window is drawn gives that row a screen line, which
 * can move other rows and make the window taller; later counts redraw one cell. The task and file
 * names take a separate path through `WriteValue`.
 */
#include "foundation/progress.h"

#include <algorithm>
#include <memory>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "platform/console.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

namespace {

constexpr int kLastRow = 23;
constexpr int kWinCol = 3;
constexpr int kWinRow = 2;
constexpr int kWinWidth = 75;
// Two frame lines and the three rows for task, reading and writing.
constexpr int kStartHeight = 5;
// Eleven rows on the longer side at most: the save area covers the tallest window from the start.
constexpr int kMaxHeight = 16;
constexpr int kValueCol = 19;
// Columns 19 to 76, which ends just before the right frame line in column 77.
constexpr int kValueWidth = 58;

struct CounterPlace {
  uint8_t row;
  uint8_t column;  // 0 Jobs, 1 Msgs, 2 Bytes, 3 Net/Mail, 4 Echo/News
};

// Rows of the groups of counters and the column of their first counter.
struct Group {
  uint8_t first, last, row, firstColumn;
};
// Counter 30 falls in {28, 31, 3, 1}: row 3, column 1 + (30 - 28) = 3. Rows starting at column 1
// have no Jobs counter. Every counter from 0 to 78 is in exactly one group, and a new one needs a
// place here.
constexpr Group kGroups[] = {
    {0, 4, 8, 0},    {5, 8, 9, 0},    {9, 13, 12, 0},  {14, 17, 11, 0}, {18, 22, 10, 0}, {23, 27, 2, 0},
    {28, 31, 3, 1},  {32, 35, 4, 1},  {36, 39, 5, 1},  {40, 44, 20, 0}, {45, 48, 21, 0}, {49, 53, 22, 0},
    {54, 57, 23, 0}, {58, 62, 14, 0}, {63, 66, 15, 1}, {67, 70, 16, 1}, {71, 74, 17, 1}, {75, 78, 18, 1},
};
// These columns and widths line up with the headings in `RowLabel`, which start at column 5 on the
// left and 40 on the right; change them together.
constexpr int kLeftCols[5] = {12, 17, 22, 28, 33};
constexpr int kRightCols[5] = {50, 55, 60, 66, 71};
constexpr int kWidths[5] = {4, 4, 5, 4, 5};

int64_t g_counters[kProgressCounters] = {};
bool g_merge = false;
bool g_shown[kLastRow + 1] = {};
// Screen line of each row, valid only while `g_shown` is set for it.
int g_line[kLastRow + 1] = {};
int g_height = kStartHeight;
std::unique_ptr<TextWindow> g_win;

CounterPlace PlaceOf(uint8_t counter) {
  for (const Group& g : kGroups)
    if (counter >= g.first && counter <= g.last)
      return {g.row, static_cast<uint8_t>(g.firstColumn + (counter - g.first))};
  // Row 0 means the counter has no place; `DrawCell` draws nothing for it.
  return {0, 0};
}

bool Drawing() { return g_win && !Quiet && !NoFullScreen; }

const char* RowLabel(int row) {
  switch (row) {
    case 1: return "       Jobs Msgs Bytes  Net  Echo";
    case 2: return "PKT";
    case 3: return "MSG";
    case 4: return "JAM";
    case 5: return "Squish";
    case 6: return "";
    case 7: return "       Jobs Msgs Bytes Mail  News";
    case 8: return "UUCP";
    case 9: return "SMTP";
    case 10: return "SOUP";
    case 11: return "POP3";
    case 12: return "BAG";
    case 13: return "          Jobs Msgs Bytes  Net  Echo";
    case 14: return "PKT";
    case 15: return "MSG";
    case 16: return "JAM";
    case 17: return "Squish";
    case 18: return "Dup/Bad";
    case 19: return "          Jobs Msgs Bytes Mail  News";
    case 20: return "UUCP";
    case 21: return "SMTP";
    case 22: return "SOUP";
    case 23: return "INet.Mail";
    default: return "?";
  }
}

void DrawCell(uint8_t counter) {
  CounterPlace p = PlaceOf(counter);
  if (!p.row || !g_shown[p.row]) return;
  bool left = p.row <= 12;
  int col = left ? kLeftCols[p.column] : kRightCols[p.column];
  int width = kWidths[p.column];
  g_win->WriteColorAt(col, g_line[p.row], kPalText, Progress_FormatCount(g_counters[counter], width));
}

// The padded label wipes the whole half line, old numbers included, so the cells have to be drawn
// after it.
void DrawRow(int row) {
  if (row <= 12)
    g_win->WriteAt(5, g_line[row], PadRight(34, RowLabel(row)));
  else
    g_win->WriteAt(40, g_line[row], PadRight(37, RowLabel(row)));
  for (int c = 0; c < kProgressCounters; ++c)
    if (PlaceOf(static_cast<uint8_t>(c)).row == row) DrawCell(static_cast<uint8_t>(c));
}

void DrawFrame() {
  g_win->FrameKeepNoShadow(kFrameDouble, kWinCol, kWinRow, kWinWidth, g_height);
  g_win->WriteAt(30, kWinRow, "[Progress Monitor]");
  if (g_height > kStartHeight) {
    int last = kWinRow + g_height - 1;
    g_win->WriteAt(21, last, "[IN]");
    g_win->WriteAt(55, last, "[OUT]");
  }
}

void ShowRow(int row) {
  g_shown[row] = true;
  if (row >= 2 && row <= 5) g_shown[1] = true;
  if (row >= 8 && row <= 12) g_shown[7] = true;
  if (row >= 14 && row <= 18) g_shown[13] = true;
  if (row >= 20 && row <= 23) g_shown[19] = true;

  int left = 3, right = 3;
  for (int r = 1; r <= 12; ++r)
    if (g_shown[r]) g_line[r] = ++left + 2;
  for (int r = 13; r <= kLastRow; ++r)
    if (g_shown[r]) g_line[r] = ++right + 2;
  int need = std::max(left, right) + 2;
  if (need > g_height) {
    // The log window gives up the lines this one gains. The lower bound of 0 is applied before the
    // cast, since a negative number would turn into a large row count.
    SetLogWindowRows(static_cast<uint8_t>(std::max(0, ScreenRows - need - 5)));
    while (g_height < need) {
      ++g_height;
      g_win->WriteAt(4, kWinRow + g_height - 2, std::string(73, ' '));
    }
    DrawFrame();
  }
  // A row shown late pushes those below it down, so all of them are redrawn and not just the new
  // one.
  for (int r = 1; r <= kLastRow; ++r)
    if (g_shown[r]) DrawRow(r);
}

// The task and file names change seldom and stand for a long time: shown at once, not with the
// next change the screen happens to get.
// Rows 3..5; a text already there is not written (and flushed) again.
std::string g_values[6];

void WriteValue(int row, const std::string& text) {
  // Text set while nothing is drawn is not remembered, so it does not suppress a later write.
  if (!Drawing() || g_values[row] == text) return;
  g_values[row] = text;
  g_win->WriteColorAt(kValueCol, row, kPalText, PadRight(kValueWidth, text));
  platform::ConsoleFlush();
}

std::string NameAndSize(const std::string& name, int64_t size) {
  return size > 0 ? name + " (" + std::to_string(size) + ")" : name;
}

}  // namespace

// Only this call zeroes the counters; opening or closing the window keeps them.
void Progress_Init() {
  std::fill(std::begin(g_counters), std::end(g_counters), 0);
  g_merge = false;
  Progress_ResetRows();
  g_win.reset();
}

void Progress_ResetRows() {
  std::fill(std::begin(g_shown), std::end(g_shown), false);
  std::fill(std::begin(g_line), std::end(g_line), 0);
  g_height = kStartHeight;
}

void Progress_Open() {
  if (Quiet || NoFullScreen) return;
  if (g_win) Progress_Close();
  Progress_ResetRows();
  SetLogWindowRows(static_cast<uint8_t>(std::max(0, ScreenRows - 10)));
  g_win = std::make_unique<TextWindow>();
  g_win->Open(kWinCol, kWinRow, kWinWidth, kMaxHeight, false);
  // The window was opened at its full 16 lines for the save area and now starts out at 5.
  g_win->Height = kStartHeight;
  g_win->FrameNoShadow(kFrameDouble, kWinCol, kWinRow, kWinWidth, kStartHeight);
  DrawFrame();
  // The new window shows no values yet, so a name equal to one in the former window must not be
  // taken as already written.
  for (std::string& v : g_values) v.clear();
  g_win->WriteAt(4, 3, " Current task: ");
  g_win->WriteAt(4, 4, " Reading file: ");
  g_win->WriteAt(4, 5, " Writing file: ");
}

void Progress_Close() {
  if (!g_win) return;
  g_win->Close();
  g_win.reset();
}

void Progress_SetTask(const std::string& task) {
  WriteValue(3, task);
  // No task means no files in work either, so both file rows are cleared too.
  if (task.empty()) {
    WriteValue(4, "");
    WriteValue(5, "");
  }
}

void Progress_SetReading(const std::string& name, int64_t size) { WriteValue(4, NameAndSize(name, size)); }
void Progress_SetWriting(const std::string& name, int64_t size) { WriteValue(5, NameAndSize(name, size)); }

void Progress_SetMerge(bool on) { g_merge = on; }

// A number out of range is ignored. With merging on, the offset modulo 4 keeps the column: offset
// 5 from `PrgOutMsgMsgs` goes to the second Dup/Bad counter.
void Progress_Add(uint8_t counter, int64_t amount) {
  if (counter >= kProgressCounters) return;
  // Messages written to the DUPE and BAD areas count in the Dup/Bad row.
  if (g_merge && counter >= PrgOutMsgMsgs && counter <= PrgOutSquishEcho)
    counter = static_cast<uint8_t>(PrgOutDupMsgs + (counter - PrgOutMsgMsgs) % 4);
  g_counters[counter] += amount;
  if (!Drawing()) return;
  CounterPlace p = PlaceOf(counter);
  // `ShowRow` draws the row's cells as well, so the new value needs no `DrawCell` of its own.
  if (!g_shown[p.row])
    ShowRow(p.row);
  else
    DrawCell(counter);
}

int64_t Progress_Get(uint8_t counter) { return counter < kProgressCounters ? g_counters[counter] : 0; }

int Progress_Height() { return g_height; }

// Fits a count into `width` characters, going to k and then M when the digits are too many. With
// width 5, 12345 stays as it is, 100000 gives "97.6k" and 12000000 gives "11.4M".
std::string Progress_FormatCount(int64_t value, int width) {
  std::string digits = std::to_string(value);
  auto rightAlign = [&](const std::string& s) {
    return static_cast<int>(s.size()) >= width ? s : std::string(width - s.size(), ' ') + s;
  };
  if (static_cast<int>(digits.size()) <= width) return rightAlign(digits);
  int64_t quotient = value / 1024;
  int64_t remainder = value % 1024;
  char suffix = 'k';
  // The added 1 is the room for the suffix. The remainder is then taken from the k value, before
  // that is divided again.
  if (static_cast<int>(std::to_string(quotient).size()) + 1 > width) {
    remainder = quotient % 1024;
    quotient /= 1024;
    suffix = 'M';
  }
  std::string text = std::to_string(quotient);
  // Three free places are the least that hold a point, one decimal and the suffix.
  if (width - static_cast<int>(text.size()) >= 3) {
    char frac[4];
    std::snprintf(frac, sizeof frac, "%02d", static_cast<int>(remainder * 100 / 1024));
    text += std::string(".") + frac;
  }
  // Two decimals may be one too many: "97.65" is cut to "97.6" so that the suffix still fits. The
  // cut drops digits and does not round.
  if (width > 1 && static_cast<int>(text.size()) > width - 1) text.resize(width - 1);
  return rightAlign(text + suffix);
}

}  // namespace crv
