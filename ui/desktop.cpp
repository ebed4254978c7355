/*
 * Keeps one window over the whole screen for the length of a run and draws the title, the bottom
 * key line and message boxes. OpenDesktop creates that window and CloseDesktop deletes it and
 * gives the terminal back; a repeated call of either does nothing. The key line also works without
 * a desktop, through a fallback window, and its saved texts are redrawn from their mark-up. The
 * current colour is shared by all windows, so code that needs it afterwards must save it, as
 * ShowError does.
 */
#include "ui/desktop.h"

#include <algorithm>
#include <vector>

#include "platform/console.h"
#include "ui/screen.h"

namespace crv {

TextWindow* Desktop = nullptr;
std::string CurrentKeyLine;
std::string FormKeyLine = kStandardFormKeyLine;
std::string FieldEditKeyLine = kStandardFieldEditKeyLine;
uint8_t MessageColumn = 0;
uint8_t MessageRow = 0;

namespace {

std::vector<std::string> g_keyLineStack;

constexpr std::string_view kBreakChars = " ),.:;";

// Writes go through any window: position and colour are shared by all of them.
TextWindow& Writer() {
  // Never opened; it only carries writes made while there is no desktop.
  static TextWindow writer;
  return Desktop != nullptr ? *Desktop : writer;
}

// The lines of a message box text of line width W: a CR LF pair ends a line; a longer rest is broken
// after the last break character within W, or, when it has none, hard at W so that nothing is lost.
std::vector<std::string> WrapMessage(std::string_view text, size_t w) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t crlf = rest.find("\r\n");
    std::string_view seg = crlf == std::string_view::npos ? rest : rest.substr(0, crlf);
    if (seg.size() <= w) {
      lines.emplace_back(seg);
      rest = crlf == std::string_view::npos ? std::string_view() : rest.substr(crlf + 2);
      continue;
    }
    size_t cut = std::string_view::npos;
    // Looks at seg[w-1] down to seg[0], so the break character stays at the end of its line. With
    // w = 70, a text of 60 letters, a blank and 18 letters is cut at 61.
    for (size_t i = w; i-- > 0;) {
      if (kBreakChars.find(seg[i]) != std::string_view::npos) {
        cut = i + 1;
        break;
      }
    }
    if (cut == std::string_view::npos) cut = w;
    lines.emplace_back(seg.substr(0, cut));
    rest = rest.substr(cut);
  }
  return lines;
}

}  // namespace

void OpenDesktop(std::string_view title, std::string_view version) {
  if (Desktop != nullptr) return;
  InitScreen();
  platform::BeginFullScreen();
  Desktop = new TextWindow;
  Desktop->Open(1, 1, ScreenCols, ScreenRows, false);
  HideCursor();
  FillDesktop(1, 1, ScreenCols, ScreenRows);
  std::string line = " " + std::string(title) + " v" + std::string(version);
  // The resize only pads; a title longer than the row is cut by the substr below.
  line.resize(std::max<size_t>(line.size(), ScreenCols), ' ');
  Desktop->WriteColorAt(1, 1, kPalTitle, line.substr(0, ScreenCols));
}

void CloseDesktop() {
  if (Desktop == nullptr) return;
  SetColor(kPalExitScreen);
  Desktop->FillArea(0, 0, ScreenCols, ScreenRows, ' ');
  delete Desktop;
  // With the pointer null again, Writer goes back to its fallback instead of using a deleted
  // window.
  Desktop = nullptr;
  platform::EndFullScreen();
  ShowCursor();
  SetAttribute(0x07);
}

bool DesktopShown() { return Desktop != nullptr; }

void FillDesktop(int x, int y, int width, int height) {
  uint8_t attr = PaletteAttribute(kPalDesktop);
  // Cells are put with their own attribute, so the current colour stays as it was.
  for (int r = y; r < y + height; ++r)
    for (int c = x; c < x + width; ++c) platform::PutCell(c, r, {0xB0, attr});
}

void ShowKeyLine(std::string_view text) {
  if (ScreenCols == 0) InitScreenSize();
  CurrentKeyLine = std::string(text.substr(0, 255));
  TextWindow& w = Writer();
  int row = ScreenRows;
  int col = 1;
  SetColor(kPalKeyDescr);
  for (char ch : CurrentKeyLine) {
    if (ch == '^') {
      SetColor(kPalKeyName);
      continue;
    }
    if (ch == '~') {
      SetColor(kPalKeyDescr);
      continue;
    }
    if (ch == '`') {
      SetColor(kPalKeyBlink);
      continue;
    }
    if (ch == ' ') SetColor(kPalKeyDescr);
    // Text past the right edge is dropped but still counted in col, which then also skips the
    // padding below. A visible text of 8 characters leaves col at 9, and 72 blanks wipe the rest
    // of an 80-column row.
    if (col <= ScreenCols) w.WriteAt(col, row, std::string_view(&ch, 1));
    ++col;
  }
  SetColor(kPalKeyDescr);
  if (col <= ScreenCols) w.WriteAt(col, row, std::string(static_cast<size_t>(ScreenCols - col + 1), ' '));
}

void PushKeyLine() { g_keyLineStack.push_back(CurrentKeyLine); }

void PopKeyLine() {
  if (g_keyLineStack.empty()) return;
  std::string line = std::move(g_keyLineStack.back());
  g_keyLineStack.pop_back();
  ShowKeyLine(line);
}

MessageBox::MessageBox(std::string_view text, uint8_t color, bool wait) {
  if (ScreenCols == 0) InitScreenSize();
  text = text.substr(0, 255);
  int cols = ScreenCols, rows = ScreenRows;
  int len = static_cast<int>(text.size());
  // An empty text gets the smallest box; a text that would make the box and its shadow wider than the
  // screen is wrapped like a long one.
  int w = len < cols ? std::max(len, 1) : 70;
  if (w + 6 > cols - 2) w = 70;
  int width = std::max(w + 6, 30);
  // Estimated from the text length, not from the wrapped lines: 100 characters at w = 70 give 1 +
  // 8 = 9 rows. Early breaks can need more lines than that, hence the border check in the loop
  // below.
  int height = len / w + 8;
  int x = (cols - width) / 2 + 1;
  int y = std::max((rows - height) / 2 + 1, 1);
  Open(x, y, width, height, DefaultShadow);
  FrameColor(color, kFrameSingle, X, Y, Width, Height);
  MessageColumn = static_cast<uint8_t>(X + 3);
  MessageRow = static_cast<uint8_t>(Y + 2);
  std::vector<std::string> lines = WrapMessage(text, static_cast<size_t>(w));
  for (size_t i = 0; i < lines.size(); ++i) {
    int row = Y + 2 + static_cast<int>(i);
    if (row > Y + Height - 2) break;  // never over the bottom border
    WriteAt(X + 3, row, lines[i]);
  }
  if (wait) {
    WriteAt(X + Width / 2 - 12, Y + Height - 1, "Press Escape to continue");
    while (ReadKey(this) != kKeyEsc) {
    }
  }
}

void ShowError(std::string_view text) {
  uint8_t saved = CurrentColor;
  {
    MessageBox box(text, kPalError, true);
  }
  SetColor(saved);
}

void ShowError2(std::string_view text1, std::string_view text2) {
  std::string text = std::string(text1) + "\r\n" + std::string(text2);
  if (text.size() > 255) text.resize(255);
  ShowError(text);
}

}  // namespace crv
