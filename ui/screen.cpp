/*
 * Turns console keystrokes into key codes and palette indexes into attribute bytes, and keeps the
 * results in globals that the rest of the window library reads. ReadKey fetches a stroke,
 * translates it through KeyCodeOf and the scan table, and leaves it in KeyChar and KeyCode until
 * the next read. SetColor looks the attribute up once and stores it in CurrentAttribute, so later
 * palette or column changes show only after another SetColor. Screen_Init prepares the size, the
 * colour column, the build stamp and a plain attribute.
 */
#include "ui/screen.h"

#include <array>
#include <cstdio>

#include "platform/console.h"

namespace crv {

uint8_t KeyCode = 0;
uint8_t KeyChar = 0;
uint8_t ScreenCols = 0;
uint8_t ScreenRows = 0;
uint8_t PaletteColumn = kPaletteColour;
bool ColorMode = true;
uint8_t CurrentColor = 0;
uint8_t CurrentAttribute = 0x07;
bool CursorVisible = true;
// The leading "COMPILE" marks a stamp that is not built yet; Screen_Init tests for it.
std::string BuildStamp = "COMPILE DATE & TIME";

namespace {

struct PaletteEntry {
  uint8_t mono;
  uint8_t colour;
};

// Position is the palette index, so the order must follow PaletteIndexes: entry 12, kPalKeyBlink,
// is 0x87 in mono and 0xF4 in colour. Missing entries would silently become zero.
constexpr std::array<PaletteEntry, kPaletteSize> kDefaultPalette = {{
    {0x07, 0x12}, {0x70, 0x31}, {0x0F, 0x1E}, {0x07, 0x1F}, {0x07, 0x1E}, {0x00, 0x08}, {0x07, 0x1F},
    {0x0F, 0x1A}, {0x70, 0x70}, {0x0F, 0x1E}, {0x0F, 0x74}, {0x07, 0x70}, {0x87, 0xF4}, {0x70, 0x4E},
    {0x70, 0x2F}, {0x07, 0x1F}, {0x07, 0x17}, {0x70, 0x70}, {0xF0, 0xF0}, {0x70, 0x4F}, {0x70, 0x10},
    {0x70, 0x10}, {0x70, 0x10}, {0x70, 0x3F}, {0x78, 0x3E}, {0x07, 0x31}, {0x07, 0x07}, {0x07, 0x07},
    {0x70, 0x30}, {0x70, 0x3F}, {0x07, 0x3E}, {0x07, 0x1E}, {0x07, 0x1F},
}};

// Working copy that SetPaletteEntry changes; ResetPalette copies the defaults over it.
std::array<PaletteEntry, kPaletteSize> g_palette = kDefaultPalette;

ShowHelpHandler g_showHelp = nullptr;

// Key codes of the extended keys (character 0 or 0xE0) by scan code.
std::array<uint8_t, 256> BuildScanTable() {
  // Zero-filled, and kKeyNone is 0, so a scan code not set below has no key code.
  std::array<uint8_t, 256> t{};
  t[0x01] = kKeyAltEsc;
  t[0x0E] = kKeyAltBackspace;
  t[0x0F] = kKeyShiftTab;
  t[0x1C] = kKeyAltEnter;
  t[0xA6] = kKeyAltEnter;
  // Alt+letters by the rows of the keyboard.
  const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  // Scan codes of Q, A and Z; the letters of a row follow one another. M is seventh in its row:
  // 0x2C + 6 = 0x32 gives kKeyAltA + 12.
  const uint8_t starts[] = {0x10, 0x1E, 0x2C};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i] != '\0'; ++i) t[starts[r] + i] = static_cast<uint8_t>(kKeyAltA + (rows[r][i] - 'A'));
  // In the digit row i = 9 reaches kKeyAlt1 + 9 = 128, which is kKeyAlt0.
  for (int i = 0; i < 10; ++i) {
    t[0x3B + i] = static_cast<uint8_t>(kKeyF1 + i);
    t[0x54 + i] = static_cast<uint8_t>(kKeyShiftF1 + i);
    t[0x5E + i] = static_cast<uint8_t>(kKeyCtrlF1 + i);
    t[0x68 + i] = static_cast<uint8_t>(kKeyAltF1 + i);
    t[0x78 + i] = static_cast<uint8_t>(kKeyAlt1 + i);
  }
  // F11 and F12 lie outside the blocks of ten, hence the + 10: 0x8C is kKeyAltF1 + 11.
  for (int i = 0; i < 2; ++i) {
    t[0x85 + i] = static_cast<uint8_t>(kKeyF11 + i);
    t[0x87 + i] = static_cast<uint8_t>(kKeyShiftF1 + 10 + i);
    t[0x89 + i] = static_cast<uint8_t>(kKeyCtrlF1 + 10 + i);
    t[0x8B + i] = static_cast<uint8_t>(kKeyAltF1 + 10 + i);
  }
  t[0x47] = kKeyHome;
  t[0x48] = kKeyUp;
  t[0x49] = kKeyPgUp;
  t[0x4B] = kKeyLeft;
  t[0x4C] = kKeyCentre;
  t[0x4D] = kKeyRight;
  t[0x4F] = kKeyEnd;
  t[0x50] = kKeyDown;
  t[0x51] = kKeyPgDn;
  t[0x52] = kKeyIns;
  t[0x53] = kKeyDel;
  t[0x73] = kKeyCtrlLeft;
  t[0x74] = kKeyCtrlRight;
  t[0x75] = kKeyCtrlEnd;
  t[0x76] = kKeyCtrlPgDn;
  t[0x77] = kKeyCtrlHome;
  t[0x84] = kKeyCtrlPgUp;
  t[0x8D] = kKeyCtrlUp;
  t[0x91] = kKeyCtrlDown;
  t[0x92] = kKeyCtrlIns;
  t[0x93] = kKeyCtrlDel;
  t[0x94] = kKeyCtrlTab;
  t[0x97] = kKeyAltHome;
  t[0x98] = kKeyAltUp;
  t[0x99] = kKeyAltPgUp;
  t[0x9B] = kKeyAltLeft;
  t[0x9D] = kKeyAltRight;
  t[0x9F] = kKeyAltEnd;
  t[0xA0] = kKeyAltDown;
  t[0xA1] = kKeyAltPgDn;
  t[0xA2] = kKeyAltIns;
  t[0xA3] = kKeyAltDel;
  t[0xA5] = kKeyAltTab;
  return t;
}

const std::array<uint8_t, 256> kScanTable = BuildScanTable();

// Does no range check; callers must test the index against kPaletteSize first. Returning a
// reference lets one function serve both reading and writing.
uint8_t& ActiveAttr(uint8_t index) {
  PaletteEntry& e = g_palette[index];
  return PaletteColumn == kPaletteMono ? e.mono : e.colour;
}

}  // namespace

uint8_t KeyCodeOf(uint8_t ch, uint8_t scan) {
  // The scan code counts only for these two characters; otherwise the character alone decides.
  if (ch == 0 || ch == 0xE0) return kScanTable[scan];
  switch (ch) {
    case 8: return kKeyBackspace;
    case 9: return kKeyTab;
    case 13: return kKeyEnter;
    case 27: return kKeyEsc;
    case 127: return kKeyCtrlBackspace;
    default: return kKeyNone;
  }
}

bool KeyPressed() { return platform::ConsoleKeyPressed(); }

uint8_t ReadKey(TextWindow*) {
  platform::KeyStroke k = platform::ConsoleReadKey();
  KeyChar = k.ch;
  KeyCode = KeyCodeOf(k.ch, k.scan);
  return KeyCode;
}

uint8_t WaitKey() { return ReadKey(nullptr); }

void InitScreenSize() {
  ScreenCols = platform::kScreenCols;
  ScreenRows = platform::kScreenRows;
  PaletteColumn = kPaletteColour;
  ColorMode = true;
}

void InitScreen() { InitScreenSize(); }

uint8_t PaletteAttribute(uint8_t index) {
  // An unknown index gives light grey on black instead of reading past the table.
  if (index >= kPaletteSize) return 0x07;
  return ActiveAttr(index);
}

void SetPaletteEntry(uint8_t index, uint8_t attribute) {
  if (index >= kPaletteSize) return;
  ActiveAttr(index) = attribute;
}

void ResetPalette() { g_palette = kDefaultPalette; }

void SetColor(uint8_t index) {
  CurrentColor = index;
  CurrentAttribute = PaletteAttribute(index);
}

// Leaves CurrentColor alone, so afterwards the index and the attribute need not belong together.
void SetAttribute(uint8_t attribute) { CurrentAttribute = attribute; }

void ShowCursor() {
  // Reads the shape first so that changing the hidden flag keeps the cursor's start and end lines.
  platform::CursorShape shape = platform::GetCursorShape();
  shape.hidden = false;
  platform::SetCursorShape(shape);
  CursorVisible = true;
}

void HideCursor() {
  platform::CursorShape shape = platform::GetCursorShape();
  shape.hidden = true;
  platform::SetCursorShape(shape);
  CursorVisible = false;
}

// The stamp comes from the build ("yyyy-mm-dd hh:mm"), shown as dd/mm/yyyy hh:mm:ss.
void BuildCompileStamp() {
#ifdef CRV_BUILD_STAMP
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  // All five numbers must be read, otherwise BuildStamp stays as it was. "2024-01-31 14:05"
  // becomes "31/01/2024 14:05:00"; the seconds are fixed at zero.
  if (std::sscanf(CRV_BUILD_STAMP, "%4d-%2d-%2d %2d:%2d", &y, &mo, &d, &h, &mi) == 5) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", d, mo, y, h, mi, 0);
    BuildStamp = buf;
  }
#endif
}

void Screen_Init() {
  // Ctrl+C reaches full-screen programs as a key: the terminal back end switches the signal keys off.
  InitScreenSize();
  // Matches at position 0 only, so a stamp that was already built or set survives a second call.
  if (BuildStamp.rfind("COMPILE", 0) == 0) BuildCompileStamp();
  SetAttribute(0x07);
}

void SetShowHelpHandler(ShowHelpHandler handler) { g_showHelp = handler; }

void ShowHelpTopic(uint32_t topic) {
  if (g_showHelp != nullptr) g_showHelp(topic);
}

}  // namespace crv
