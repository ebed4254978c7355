/*
 * Keeps a window as a rectangle drawn straight onto the shared text screen. Open fixes the
 * position and copies the cells underneath into SaveArea; drawing then goes directly to the
 * platform console, and Close puts the copied cells back. Text passes through PutText, which works
 * on a linear cell offset, while frames and shadows use columns and rows. The write position, the
 * current colour and FrameChars are shared by all windows, so drawing in one changes what the next
 * one starts from. Overlapping windows must close in reverse order of opening, since each restores
 * the screen as it was at its own Open.
 */
#include "ui/textwindow.h"

#include <algorithm>
#include <cstring>

#include "ui/screen.h"

namespace crv {

std::array<uint8_t, 11> FrameChars = {0xDA, 0xC0, 0xBF, 0xD9, 0xC2, 0xC1, 0xC3, 0xB4, 0xC4, 0xB3, 0xC5};

namespace {

// Both tables are indexed by FrameCharIndex, so their order must match that enum: the bottom-left
// corner comes before the top-right one.
constexpr std::array<uint8_t, 11> kSingleFrame = {0xDA, 0xC0, 0xBF, 0xD9, 0xC2, 0xC1, 0xC3, 0xB4, 0xC4, 0xB3, 0xC5};
constexpr std::array<uint8_t, 11> kDoubleFrame = {0xC9, 0xC8, 0xBB, 0xBC, 0xCB, 0xCA, 0xCC, 0xB9, 0xCD, 0xBA, 0xCE};

// The write position of all windows, a cell offset from the top-left corner of the screen.
int g_writePos = 0;

// Falls back while ScreenCols is still 0, because the offset arithmetic below divides by this
// value.
int Cols() { return ScreenCols ? ScreenCols : platform::kScreenCols; }
int Rows() { return ScreenRows ? ScreenRows : platform::kScreenRows; }

// Writes Text from cell offset Pos in Attr. A text that runs past the end of its row is cut there:
// it never continues at the start of the next row, so a long text cannot spoil another window.
void PutText(int pos, std::string_view text, uint8_t attr, bool keepAttr) {
  int cols = Cols();
  int row = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    int p = pos + static_cast<int>(i);
    if (p < 0) continue;
    if (row < 0) row = p / cols;
    // With 80 columns, ten characters from offset 235 (column 76, row 3) stop at offset 240, where
    // the row index goes from 2 to 3, so five are written.
    if (p / cols != row) break;
    int col = p % cols + 1;
    if (keepAttr) {
      platform::PutChar(col, row + 1, static_cast<uint8_t>(text[i]));
    } else {
      platform::PutCell(col, row + 1, {static_cast<uint8_t>(text[i]), attr});
    }
  }
}

// Count copies of Ch at (Col, Row), clipped to the screen.
void PutRun(int col, int row, int count, uint8_t ch, uint8_t attr) {
  // A count of 0 or less writes nothing; DrawFrame relies on this for a box two columns wide.
  for (int i = 0; i < count; ++i) platform::PutCell(col + i, row, {ch, attr});
}

void PutAttrRun(int col, int row, int count, uint8_t attr) {
  for (int i = 0; i < count; ++i) platform::PutAttr(col + i, row, attr);
}

int Offset(int x, int y) { return (y - 1) * Cols() + x - 1; }

}  // namespace

int WritePosition() { return g_writePos; }

TextWindow::TextWindow() = default;

TextWindow::~TextWindow() {
  // Virtual dispatch no longer reaches derived classes here, so a Close override in a subclass
  // does not run on destruction.
  if (Shown) TextWindow::Close();
  delete SaveArea;
}

void TextWindow::SetOption(uint8_t option) { Option = option; }

void TextWindow::DrawTitle() {
  if (!Title.empty() && TitleStyle != kTitleNone) DrawWindowTitle();
}

void TextWindow::Idle() {}

void TextWindow::SetTitle(std::string_view title, uint8_t titleColor, uint8_t kept, uint8_t style) {
  Title = std::string(title.substr(0, 255));
  TitleColor = titleColor;
  TitleKept = kept;
  TitleStyle = style;
  // Calls DrawWindowTitle directly, not DrawTitle, so an empty title is drawn too: in the bar
  // style it wipes the old text.
  if (Shown) DrawWindowTitle();
}

void TextWindow::DrawWindowTitle() {
  int len = static_cast<int>(Title.size());
  switch (TitleStyle) {
    case kTitleRow: {
      // The separator takes its characters from FrameChars, so it follows whichever frame style
      // was set last, by any window.
      std::string sep(1, static_cast<char>(FrameChars[kFrameLeftJunction]));
      sep.append(static_cast<size_t>(std::max(Width - 2, 0)), static_cast<char>(FrameChars[kFrameHorizontal]));
      sep += static_cast<char>(FrameChars[kFrameRightJunction]);
      WriteAt(X, Y + 2, sep);
      // Blanks the row first, so that a shorter title leaves nothing of a longer one behind.
      WriteAt(X + 1, Y + 1, std::string(static_cast<size_t>(std::max(Width - 2, 0)), ' '));
      WriteAt(X + Width / 2 - len / 2, Y + 1, Title);
      break;
    }
    case kTitleBrackets:
      WriteAt(X + Width / 2 - len / 2 - 1, Y, "[" + Title + "]");
      break;
    case kTitleBar: {
      // SetColor replaces the shared colour, so both values are put back afterwards; the write
      // position is not.
      uint8_t savedColor = CurrentColor;
      uint8_t savedAttr = CurrentAttribute;
      SetColor(TitleColor);
      WriteAt(X, Y, std::string(static_cast<size_t>(std::max(Width, 0)), ' '));
      WriteAt(X + 2, Y, " " + Title + " ");
      CurrentColor = savedColor;
      CurrentAttribute = savedAttr;
      break;
    }
    default:
      break;
  }
}

void TextWindow::Open(int x, int y, int width, int height, bool shadow) {
  int cols = Cols(), rows = Rows();
  width = std::clamp(width, 0, 255);
  height = std::clamp(height, 0, 255);
  // With 80 columns and a width of 20 this gives 40 - 10 = 30.
  if (x == 0) x = cols / 2 - width / 2;
  if (y == 0) y = rows / 2 - height / 2;
  // A centred box as wide or high as the screen would start at 0: keep it on the screen.
  X = std::max(x, 1);
  Y = std::max(y, 1);
  Width = width;
  Height = height;
  HasShadow = shadow;

  delete SaveArea;
  SaveArea = new ScreenSaveRecord;
  // The extra two columns and one row match what DrawFrame darkens for a shadow.
  int saveW = width + (shadow ? 2 : 0);
  int saveH = height + (shadow ? 1 : 0);
  // Only the part of the box that is on the screen is saved (a shadow may stand past column 80).
  SaveArea->col = X;
  SaveArea->row = Y;
  // A shadowed box of width 11 at column 70 wants 13 columns, but only 80 - 70 + 1 = 11 exist. A
  // box starting past the edge saves none.
  SaveArea->width = std::clamp(cols - X + 1, 0, saveW);
  SaveArea->height = std::clamp(rows - Y + 1, 0, saveH);
  SaveArea->cells.reserve(static_cast<size_t>(SaveArea->width * SaveArea->height));
  for (int r = 0; r < SaveArea->height; ++r)
    for (int c = 0; c < SaveArea->width; ++c) SaveArea->cells.push_back(platform::GetCell(X + c, Y + r));
  Shown = true;
}

void TextWindow::Close() {
  if (SaveArea != nullptr) {
    // The cells are read back row by row, the order in which Open stored them, and at the recorded
    // position, so later changes to X or Y do no harm.
    size_t i = 0;
    for (int r = 0; r < SaveArea->height; ++r)
      for (int c = 0; c < SaveArea->width; ++c) platform::PutCell(SaveArea->col + c, SaveArea->row + r, SaveArea->cells[i++]);
    delete SaveArea;
    // Clearing the pointer makes a second Close leave the screen alone and keeps the destructor
    // from deleting the record twice.
    SaveArea = nullptr;
  }
  Shown = false;
}

void TextWindow::FillArea(int col, int row, int count, int rows, uint8_t ch) {
  for (int r = 0; r < rows; ++r) PutRun(col + 1, row + 1 + r, count, ch, CurrentAttribute);
}

void TextWindow::GotoXY(int x, int y) { g_writePos = Offset(x, y); }

int TextWindow::WhereX() { return g_writePos % Cols() + 1; }

int TextWindow::WhereY() { return g_writePos / Cols() + 1; }

void TextWindow::Write(std::string_view text) {
  PutText(g_writePos, text, CurrentAttribute, false);
  // Advances by the full length even when the text was cut, so a following Write may start on the
  // next row.
  g_writePos += static_cast<int>(text.size());
}

void TextWindow::WritePChar(const char* text) {
  if (text == nullptr) return;
  Write(std::string_view(text, strnlen(text, 255)));
}

void TextWindow::WriteColor(uint8_t color, std::string_view text) {
  SetColor(color);
  Write(text);
}

void TextWindow::WriteChars(std::string_view text) { PutText(g_writePos, text, 0, true); }

void TextWindow::WriteCharsAt(int x, int y, std::string_view text) { PutText(Offset(x, y), text, 0, true); }

void TextWindow::FillColor(int x, int y, int count, uint8_t color) {
  uint8_t attr = PaletteAttribute(color);
  int start = Offset(x, y);
  int cols = Cols();
  for (int i = 0; i < count; ++i) {
    int p = start + i;
    if (p < 0) continue;
    // A negative start counts as row 0, so the cells before the screen are skipped and the rest of
    // the run is still coloured.
    if (p / cols != std::max(start, 0) / cols) break;
    platform::PutAttr(p % cols + 1, p / cols + 1, attr);
  }
  g_writePos += count;
}

uint8_t TextWindow::ColorAt(int x, int y) {
  uint8_t attr = platform::GetCell(x, y).attr;
  for (uint8_t i = 0; i <= kPalExitScreen; ++i)
    if (PaletteAttribute(i) == attr) return i;
  // 0 is also a valid palette index, so callers cannot tell "no match" from a match on the first
  // entry.
  return 0;
}

uint8_t TextWindow::CurrentAttr() { return CurrentAttribute; }

void TextWindow::WriteAt(int x, int y, std::string_view text) {
  GotoXY(x, y);
  Write(text);
}

void TextWindow::WriteColorAt(int x, int y, uint8_t color, std::string_view text) {
  SetColor(color);
  WriteAt(x, y, text);
}

void TextWindow::PlaceCursor() { platform::SetCursorPos(WhereX(), WhereY()); }

void TextWindow::SetCursor(int col, int row) { platform::SetCursorPos(X + col - 1, Y + row - 1); }

void TextWindow::ScrollUp(int x, int y, int width, int height) {
  // Without this, a height of 0 would blank the row above Y.
  if (width <= 0 || height <= 0) return;
  // Goes from the top down, so each row is read before it is overwritten.
  for (int r = y; r < y + height - 1; ++r)
    for (int c = x; c < x + width; ++c) platform::PutCell(c, r, platform::GetCell(c, r + 1));
  PutRun(x, y + height - 1, width, ' ', CurrentAttribute);
}

void TextWindow::Frame(uint8_t style, int x, int y, int width, int height) {
  DrawFrame(x, y, width, height, style, kPalBorderFocus, false, true);
  // Text written after the frame then appears in the window colour; FrameDouble and FrameSingle
  // skip this and leave the border colour current.
  SetColor(kPalWindow);
}

void TextWindow::FrameKeep(uint8_t style, int x, int y, int width, int height) {
  DrawFrame(x, y, width, height, style, kPalBorderFocus, true, true);
  SetColor(kPalWindow);
}

void TextWindow::FrameColor(uint8_t color, uint8_t style, int x, int y, int width, int height) {
  DrawFrame(x, y, width, height, style, color, false, true);
  SetColor(kPalWindow);
}

void TextWindow::FrameNoShadow(uint8_t style, int x, int y, int width, int height) {
  DrawFrame(x, y, width, height, style, kPalBorderFocus, false, false);
  SetColor(kPalWindow);
}

void TextWindow::FrameKeepNoShadow(uint8_t style, int x, int y, int width, int height) {
  DrawFrame(x, y, width, height, style, kPalBorderFocus, true, false);
  SetColor(kPalWindow);
}

void TextWindow::FrameColorNoShadow(uint8_t color, uint8_t style, int x, int y, int width, int height) {
  DrawFrame(x, y, width, height, style, color, false, false);
  SetColor(kPalWindow);
}

void TextWindow::FrameDouble(int x, int y, int width, int height) {
  DrawFrame(x, y, width, height, kFrameDouble, kPalBorderFocus, true, true);
}

void TextWindow::FrameSingle(int x, int y, int width, int height) {
  DrawFrame(x, y, width, height, kFrameSingle, kPalBorderFocus, true, true);
}

// Any value other than kFrameDouble selects the single frame.
void TextWindow::SetFrameStyle(uint8_t style) { FrameChars = style == kFrameDouble ? kDoubleFrame : kSingleFrame; }

void TextWindow::DrawFrame(int x, int y, int width, int height, uint8_t style, uint8_t color, bool keepInside,
                           bool shadow) {
  SetColor(color);
  SetFrameStyle(style);
  // At least 2 each way, so the four corners have their own cells and the run lengths below never
  // go negative.
  int w = std::max(width, 2);
  int h = std::max(height, 2);
  uint8_t attr = CurrentAttribute;
  // Only a window opened with a shadow has saved the cells it covers.
  bool drawShadow = shadow && HasShadow;
  uint8_t shadowAttr = PaletteAttribute(kPalShadow);

  platform::PutCell(x, y, {FrameChars[kFrameTopLeft], attr});
  PutRun(x + 1, y, w - 2, FrameChars[kFrameHorizontal], attr);
  platform::PutCell(x + w - 1, y, {FrameChars[kFrameTopRight], attr});
  for (int i = 1; i <= h - 2; ++i) {
    platform::PutCell(x, y + i, {FrameChars[kFrameVertical], attr});
    if (!keepInside) PutRun(x + 1, y + i, w - 2, ' ', attr);
    if (drawShadow) PutAttrRun(x + w, y + i, 2, shadowAttr);
    platform::PutCell(x + w - 1, y + i, {FrameChars[kFrameVertical], attr});
  }
  platform::PutCell(x, y + h - 1, {FrameChars[kFrameBottomLeft], attr});
  PutRun(x + 1, y + h - 1, w - 2, FrameChars[kFrameHorizontal], attr);
  platform::PutCell(x + w - 1, y + h - 1, {FrameChars[kFrameBottomRight], attr});
  // Leaves the write position just right of the bottom-right corner: column 30, row 10 for a 20 by
  // 6 box at (10, 5).
  g_writePos = Offset(x + w, y + h - 1);
  if (drawShadow) {
    PutAttrRun(x + w, y + h - 1, 2, shadowAttr);
    // Shifted two columns right: for that same box it covers columns 12 to 31 of row 11.
    PutAttrRun(x + 2, y + h, w, shadowAttr);
  }
}

}  // namespace crv
