// TextWindow: a rectangle of the screen that saves what lies under it when it opens and puts it back
// when it closes, draws frames (single or double line, with or without a shadow) and titles, and
// writes text and colours. Every window of the system is one; menus, forms, lists and message boxes
// derive from it. Positions are 1-based screen columns and rows, never relative to a window, and all
// windows share one write position and one current colour.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace crv {

// The frame characters of the current style, in this order.
enum FrameCharIndex {
  kFrameTopLeft, kFrameBottomLeft, kFrameTopRight, kFrameBottomRight, kFrameTopJunction,
  kFrameBottomJunction, kFrameLeftJunction, kFrameRightJunction, kFrameHorizontal, kFrameVertical,
  kFrameCross,
};
extern std::array<uint8_t, 11> FrameChars;

inline constexpr uint8_t kFrameSingle = 0;
inline constexpr uint8_t kFrameDouble = 1;
inline constexpr bool DefaultShadow = true;
inline constexpr uint8_t DefaultTitleStyle = 1;

// Title styles.
inline constexpr uint8_t kTitleNone = 0;
inline constexpr uint8_t kTitleRow = 1;       // title row with a separator line under it
inline constexpr uint8_t kTitleBrackets = 2;  // "[title]" in the top border
inline constexpr uint8_t kTitleBar = 3;       // a bar in the title colour over the top border

// The screen under an open window, as cells. Only the part on the screen is kept.
struct ScreenSaveRecord {
  int col = 1, row = 1;  // top-left saved cell
  int width = 0, height = 0;
  std::vector<platform::Cell> cells;
};

class TextWindow {
 public:
  TextWindow();
  virtual ~TextWindow();  // closes the window when it is shown
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  virtual void SetOption(uint8_t option);
  virtual void DrawTitle();
  virtual void Idle();
  virtual void SetTitle(std::string_view title, uint8_t titleColor, uint8_t kept, uint8_t style);
  // Places the box (X or Y 0: centred) and saves the screen under it (two columns and one row more
  // with a shadow). Draws nothing.
  virtual void Open(int x, int y, int width, int height, bool shadow);
  // Writes the saved cells back; a window without a save area only stops being shown.
  virtual void Close();
  // Count copies of Ch in the current attribute on each of Rows rows, from 0-based Col and Row.
  virtual void FillArea(int col, int row, int count, int rows, uint8_t ch);
  virtual void GotoXY(int x, int y);
  virtual int WhereX();
  virtual int WhereY();
  // Text at the write position in the current attribute; the position moves on by its length.
  virtual void Write(std::string_view text);
  virtual void WritePChar(const char* text);
  virtual void WriteColor(uint8_t color, std::string_view text);
  // Characters only, at the write position, keeping the attributes; the position stays.
  virtual void WriteChars(std::string_view text);
  virtual void WriteCharsAt(int x, int y, std::string_view text);
  // Count cells from (X, Y) take the colour; the write position moves on by Count from where it was.
  virtual void FillColor(int x, int y, int count, uint8_t color);
  // The lowest palette index 0..27 whose attribute is that of the cell; 0 when none.
  virtual uint8_t ColorAt(int x, int y);
  virtual uint8_t CurrentAttr();
  virtual void WriteAt(int x, int y, std::string_view text);
  virtual void WriteColorAt(int x, int y, uint8_t color, std::string_view text);
  virtual void PlaceCursor();
  virtual void SetCursor(int col, int row);  // inside the window, 1-based
  // Rows Y .. Y+H-1, columns X .. X+W-1 up one line; the new bottom line blank in the current attribute.
  virtual void ScrollUp(int x, int y, int width, int height);
  virtual void Frame(uint8_t style, int x, int y, int width, int height);
  virtual void FrameKeep(uint8_t style, int x, int y, int width, int height);
  virtual void FrameColor(uint8_t color, uint8_t style, int x, int y, int width, int height);
  virtual void FrameNoShadow(uint8_t style, int x, int y, int width, int height);
  virtual void FrameKeepNoShadow(uint8_t style, int x, int y, int width, int height);
  virtual void FrameColorNoShadow(uint8_t color, uint8_t style, int x, int y, int width, int height);
  virtual void FrameDouble(int x, int y, int width, int height);
  virtual void FrameSingle(int x, int y, int width, int height);
  virtual void SetFrameStyle(uint8_t style);
  virtual void DrawFrame(int x, int y, int width, int height, uint8_t style, uint8_t color, bool keepInside,
                         bool shadow);

  int X = 0, Y = 0;
  int Width = 0, Height = 0;
  std::string Title;
  uint8_t TitleColor = 1;
  uint8_t TitleStyle = 0;
  uint8_t TitleKept = 0;
  ScreenSaveRecord* SaveArea = nullptr;
  bool HasShadow = false;
  bool Shown = false;
  uint8_t Option = 1;
  uint16_t ItemRow = 0;

 protected:
  void DrawWindowTitle();
};

// The shared write position as a 0-based cell offset; it may stand past the screen (writes there are
// dropped).
int WritePosition();

}  // namespace crv
