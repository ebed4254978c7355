// The frame of every full-screen run: the desktop (background pattern and title line), the key line on
// the bottom row with a stack of saved key lines, and message boxes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/textwindow.h"

namespace crv {

// Key line mark-up: '^' starts a key name (palette 10), '~' a description (11), '`' the blinking
// colour (12); a blank is shown and goes back to the description colour.
inline constexpr char kKeyLineArrows[] = "\x18\x19";
inline const std::string kMenuKeyLine = std::string(" ^F1 Help  ^Esc Return  ^") + kKeyLineArrows + " Select  ^Enter Accept";
inline const std::string kStandardFormKeyLine =
    std::string(" ^F1 Help  ^Esc~,^F10 Return  ^") + kKeyLineArrows + " Select  ^Enter Edit";
inline const std::string kStandardFieldEditKeyLine =
    " ^F1 Help  ^Esc Restore old  ^Enter Accept  ^Ctrl+End Clear rest  ^F3 File Manager";
inline const std::string kTagListKeyLine = kMenuKeyLine + "  ^F5,6,7 (Un)tag (all)";
inline const std::string kHelpKeyLine =
    " ^Esc Back  ^F1 Help on Help  ^Ctrl+F Search  ^F2 Global search  ^Enter Follow link";

// What a form run and a field edit show on the key line. A program or a screen may replace them
// (as ListKeyLines) and puts the standard text back afterwards.
extern std::string FormKeyLine;
extern std::string FieldEditKeyLine;

// The window over the whole screen while the desktop is open; null otherwise.
extern TextWindow* Desktop;
extern std::string CurrentKeyLine;
// Where the first text line of the last opened message box starts.
extern uint8_t MessageColumn;
extern uint8_t MessageRow;

// Opens the desktop: full-screen mode on the terminal, the background pattern and the title line
// " " + title + " v" + version.
void OpenDesktop(std::string_view title, std::string_view version);
// Blanks the screen, disposes of the desktop and gives the terminal back.
void CloseDesktop();
// True while the desktop is open (what the main blocks call DesktopShown).
bool DesktopShown();
// Repaints an area with the desktop pattern (0xB0 in palette colour 0).
void FillDesktop(int x, int y, int width, int height);

void ShowKeyLine(std::string_view text);
void PushKeyLine();
void PopKeyLine();  // nothing on an empty stack

// A centred box for messages, errors and progress texts. With Wait it shows "Press Escape to
// continue" and returns only after Esc; the box stays on the screen until it is destroyed.
class MessageBox : public TextWindow {
 public:
  MessageBox(std::string_view text, uint8_t color, bool wait);
};

// An error box (palette 13) that waits for Esc, then goes; the colour before is current again.
void ShowError(std::string_view text);
// The same with Text2 on the line after Text1.
void ShowError2(std::string_view text1, std::string_view text2);

}  // namespace crv
