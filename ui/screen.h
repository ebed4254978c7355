// The lowest layer of the window library: key codes, screen size, colour palette, hardware cursor
// and the build stamp.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

// Key codes left in KeyCode by every key read and every run of a menu, form or list.
enum KeyCodes : uint8_t {
  kKeyNone = 0,  // an ordinary character (in KeyChar), a control character or a key without a code
  kKeyBackspace = 4,
  kKeyCtrlBackspace = 5,  // the DEL character
  kKeyAltBackspace = 6,
  kKeyEnter = 7,
  kKeyAltEnter = 8,
  kKeyEsc = 9,
  kKeyAltEsc = 10,
  kKeyLeft = 11, kKeyCtrlLeft = 12, kKeyAltLeft = 13,
  kKeyRight = 14, kKeyCtrlRight = 15, kKeyAltRight = 16,
  kKeyUp = 17, kKeyCtrlUp = 18, kKeyAltUp = 19,
  kKeyDown = 20, kKeyCtrlDown = 21, kKeyAltDown = 22,
  kKeyEnd = 23, kKeyCtrlEnd = 24, kKeyAltEnd = 25,
  kKeyHome = 26, kKeyCtrlHome = 27, kKeyAltHome = 28,
  kKeyDel = 29, kKeyCtrlDel = 30, kKeyAltDel = 31,
  kKeyIns = 32, kKeyCtrlIns = 33, kKeyAltIns = 34,
  kKeyPgUp = 35, kKeyCtrlPgUp = 36, kKeyAltPgUp = 37,
  kKeyPgDn = 38, kKeyCtrlPgDn = 39, kKeyAltPgDn = 40,
  kKeyTab = 41, kKeyShiftTab = 42, kKeyCtrlTab = 43, kKeyAltTab = 44,
  kKeyF1 = 45, kKeyF2, kKeyF3, kKeyF4, kKeyF5, kKeyF6, kKeyF7, kKeyF8, kKeyF9, kKeyF10, kKeyF11, kKeyF12,
  kKeyShiftF1 = 57,  // to kKeyShiftF1 + 11
  kKeyAltA = 69,     // Alt+A .. Alt+Z: kKeyAltA + position of the letter
  kKeyCtrlF1 = 95,   // to kKeyCtrlF1 + 11
  kKeyAltF1 = 107,   // to kKeyAltF1 + 11
  kKeyAlt1 = 119,    // Alt+1 .. Alt+9, then Alt+0 (128)
  kKeyAlt0 = 128,
  kKeyCentre = 129,  // keypad 5 without Num Lock
};
// A menu's result: kMenuResult + the number of the chosen item (from 1).
inline constexpr uint8_t kMenuResult = 129;

// Palette indexes, named by every drawing routine instead of an attribute byte.
enum PaletteIndexes : uint8_t {
  kPalDesktop = 0,
  kPalTitle = 1,
  kPalBorderFocus = 2,
  kPalBorderNoFocus = 3,
  kPalWindow = 4,
  kPalShadow = 5,
  kPalText = 6,
  kPalTagged = 7,
  kPalCursorBar = 8,
  kPalSelected = 9,
  kPalKeyName = 10,
  kPalKeyDescr = 11,
  kPalKeyBlink = 12,
  kPalError = 13,
  kPalMessage = 14,
  kPalField = 15,
  kPalFieldDisabled = 16,
  kPalFieldEdit = 17,
  kPalBarTagged = 18,
  kPalNotTaggable = 19,
  kPalChooser = 20,
  kPalFree21 = 21,
  kPalFree22 = 22,
  kPalConfig23 = 23,
  kPalConfig24 = 24,
  kPalConfig25 = 25,
  kPalFree26 = 26,
  kPalExitScreen = 27,
  kPalHelpNormal = 28,
  kPalHelpHighlight = 29,
  kPalHelpLink = 30,
  kPalHelpLinkCursor = 31,
  kPalHelpTitle = 32,
};
inline constexpr int kPaletteSize = 33;

inline constexpr uint8_t kPaletteMono = 0;
inline constexpr uint8_t kPaletteColour = 1;

extern uint8_t KeyCode;  // the KeyCodes value of the last key read, or the result of a run
extern uint8_t KeyChar;  // the character of the last key read (0 or 0xE0 for keys without one)
extern uint8_t ScreenCols;
extern uint8_t ScreenRows;
extern uint8_t PaletteColumn;  // kPaletteColour from start; the monochrome column is never chosen
extern bool ColorMode;         // the colour column is in use
extern uint8_t CurrentColor;      // palette index of the current colour
extern uint8_t CurrentAttribute;  // its attribute byte, used by every write until the next SetColor
extern bool CursorVisible;
extern std::string BuildStamp;  // "dd/mm/yyyy hh:mm:ss" once built

// The key code of a keystroke (character and scan code as the keyboard delivered them).
uint8_t KeyCodeOf(uint8_t ch, uint8_t scan);

// True when a keystroke is waiting; it is not consumed. False without a terminal.
bool KeyPressed();
class TextWindow;
// Waits for a keystroke, sets KeyChar and KeyCode, returns KeyCode. The window is not used.
uint8_t ReadKey(TextWindow* window = nullptr);
// ReadKey on the desktop window.
uint8_t WaitKey();

void InitScreenSize();
void InitScreen();
// The attribute of a palette entry in the active column; SetPaletteEntry replaces it.
uint8_t PaletteAttribute(uint8_t index);
void SetPaletteEntry(uint8_t index, uint8_t attribute);
// Both columns of every entry back to the built-in values.
void ResetPalette();
void SetColor(uint8_t index);
// The current attribute as a raw byte, outside the palette (the exit screen, console text).
void SetAttribute(uint8_t attribute);

void ShowCursor();
void HideCursor();

void BuildCompileStamp();
void Screen_Init();

// The help viewer registers here what F1 shows for a help topic; until then F1 does nothing.
using ShowHelpHandler = void (*)(uint32_t topic);
void SetShowHelpHandler(ShowHelpHandler handler);
void ShowHelpTopic(uint32_t topic);

}  // namespace crv
