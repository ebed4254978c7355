/*
 * Edits the 26 colour attributes in SysCfg.Colors. EditColors loops over a list of slots and
 * passes each choice to the chooser of one slot, the hexadecimal entry or the choice of a whole
 * set; these write to the record in memory, and the loop then reloads the palette from it. Slots
 * are numbered from 1, so slot n is at index n - 1. An attribute holds the background in its high
 * four bits and the foreground in its low four.
 */
#include "confeditor/colours.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/shortstring.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/picklist.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

// Listed from slot 1 on. Slot 5 here is 0x7E: foreground 14 on background 7.
const ColorSet kSunnyColorSet = {0x78, 0x70, 0x7F, 0x7E, 0x7E, 0x08, 0x7F, 0x4E, 0x2F, 0x74, 0x70, 0xF4, 0x6F,
                                 0x6E, 0x6B, 0x7A, 0x4F, 0x78, 0x2F, 0x2A, 0x7E, 0x7E, 0x7F, 0x3F, 0x1F, 0x2F};
const ColorSet kDarkRoomColorSet = {0x80, 0x03, 0x07, 0x03, 0x03, 0x08, 0x0F, 0x4E, 0x0B, 0x0B, 0x03, 0x84, 0x3F,
                                    0x3E, 0x31, 0x1A, 0x4F, 0x08, 0x4C, 0xCF, 0x4E, 0x07, 0x0F, 0x70, 0x47, 0x4E};

namespace {

const std::string kArrows = "\x18\x19";

// Accepts both letter cases; other characters count as 0 rather than as an error.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = UpCase(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

std::string Hex2(uint8_t v) {
  static const char* d = "0123456789ABCDEF";
  return std::string{d[v >> 4], d[v & 15]};
}

// The first line of a colour-set file, at most 80 characters; false when it cannot be read.
bool ReadFirstLine(const std::string& path, std::string& line) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // 80 bytes are more than the 52 digits that 26 slots take.
  char buf[80];
  ssize_t n;
  // A read interrupted by a signal is repeated, not reported as a failure.
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return false;
  line.assign(buf, static_cast<size_t>(n));
  // The line ends at the first CR, LF or 0x1A byte. An empty file gives an empty line and still
  // counts as read.
  size_t end = line.find_first_of("\r\n\x1A");
  if (end != std::string::npos) line.resize(end);
  return true;
}

// stat follows symbolic links, so a link to a regular file is accepted, while a directory named
// like a colour set is not.
bool IsOrdinaryFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The length test leaves out a file called just ".ccs", which has no name before the extension.
bool IsColourSetFile(const std::string& name) {
  return name.size() > 4 && UpCaseStr(name.substr(name.size() - 4)) == ".CCS";
}

}  // namespace

void SetColorsFromHex(ColorSet& colors, const std::string& text) {
  // A pair needs both its characters: "1E2" sets slot 1 to 0x1E and leaves slot 2 alone.
  for (size_t k = 0; k < colors.size() && 2 * k + 1 < text.size(); ++k)
    colors[k] = static_cast<uint8_t>(HexValue(text[2 * k]) * 16 + HexValue(text[2 * k + 1]));
}

std::string ColorsAsHex(const ColorSet& colors) {
  std::string s;
  for (uint8_t c : colors) s += Hex2(c);
  return s;
}

// Works on a copy of the attribute and stores it on F10, so Esc has nothing to undo. Left and
// Right change the colour in the current row; Up and Down switch between the foreground and
// background rows. A slot outside 1 to kColorSetSize is ignored, as it would index past the array.
void ChooseColor(uint8_t slot) {
  if (slot < 1 || slot > kColorSetSize) return;
  PushKeyLine();
  ShowKeyLine(" ^Esc Abort  ^F10 Accept  ^Left/Right Change ^Up/Down Foreground/Background");
  // The swatches and the sample text redefine this palette entry again and again; the old value
  // goes back at the end.
  const uint8_t savedChooser = PaletteAttribute(kPalChooser);
  TextWindow w;
  w.Open(10, 7, 65, 12, DefaultShadow);
  w.Frame(kFrameDouble, w.X, w.Y, w.Width, w.Height);
  SetColor(kPalText);
  w.WriteAt(12, 9, "Foreground");
  w.WriteAt(12, 12, "Background");
  // One palette entry serves all 32 swatches and is set anew before each write. Foreground colours
  // show as solid blocks, background colours as blanks with the colour in the high four bits.
  for (int c = 0; c < 16; ++c) {
    SetPaletteEntry(kPalChooser, static_cast<uint8_t>(c));
    w.WriteColorAt(25 + 3 * c, 9, kPalChooser, "\xDB\xDB");
    SetPaletteEntry(kPalChooser, static_cast<uint8_t>(c * 16));
    w.WriteColorAt(25 + 3 * c, 12, kPalChooser, "  ");
  }
  uint8_t working = SysCfg.Colors[slot - 1];
  bool background = false;
  int colour = working & 15;
  // The selection box: four by three characters of the window's frame around a swatch.
  auto box = [&w](int c, bool bg, bool draw) {
    // The box for colour c starts at column 24 + 3c and is four wide, so its right edge is the
    // left edge of the box for c + 1. The middle row is 9 or 12, where the swatches are.
    int x = 24 + 3 * c, y = bg ? 11 : 8;
    SetColor(kPalText);
    auto ch = [draw](int index) { return std::string(1, draw ? static_cast<char>(FrameChars[static_cast<size_t>(index)]) : ' '); };
    std::string line = draw ? std::string(2, static_cast<char>(FrameChars[kFrameHorizontal])) : "  ";
    w.WriteAt(x, y, ch(kFrameTopLeft) + line + ch(kFrameTopRight));
    w.WriteAt(x, y + 1, ch(kFrameVertical));
    w.WriteAt(x + 3, y + 1, ch(kFrameVertical));
    w.WriteAt(x, y + 2, ch(kFrameBottomLeft) + line + ch(kFrameBottomRight));
  };
  // -1 means that no box is drawn yet, so the first pass has none to wipe.
  int shownColour = -1;
  bool shownBackground = false;
  for (;;) {
    if (colour != shownColour || background != shownBackground) {
      // The old box is wiped before the new one is drawn: neighbours share a column, and the other
      // order would erase an edge of the new box.
      if (shownColour >= 0) box(shownColour, shownBackground, false);
      box(colour, background, true);
      shownColour = colour;
      shownBackground = background;
    }
    SetColor(kPalText);
    w.WriteAt(15, 15, Hex2(working));
    SetPaletteEntry(kPalChooser, working);
    w.WriteColorAt(25, 15, kPalChooser, " This is in the selected color ");
    uint8_t key = WaitKey();
    // One step is 1 in the low four bits or 16 in the high ones. The limits 0 and 15 on colour
    // keep a step from carrying into the other half.
    const int step = background ? 16 : 1;
    if (key == kKeyRight && colour < 15) {
      ++colour;
      working = static_cast<uint8_t>(working + step);
    } else if (key == kKeyLeft && colour > 0) {
      --colour;
      working = static_cast<uint8_t>(working - step);
    } else if (key == kKeyDown && !background) {
      background = true;
      // Each row has its own position, so colour is taken again from the half that is now being
      // edited.
      colour = working >> 4;
    } else if (key == kKeyUp && background) {
      background = false;
      colour = working & 15;
    } else if (key == kKeyF10) {
      SysCfg.Colors[slot - 1] = working;
      break;
    } else if (key == kKeyEsc) {
      break;
    }
  }
  w.Close();
  SetPaletteEntry(kPalChooser, savedChooser);
  PopKeyLine();
}

void QuickColorEntry() {
  FormWindow form;
  form.Open(2, 7, 75, 7, DefaultShadow);
  form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
  SetColor(kPalText);
  form.WriteAt(4, 9, "Current selection:");
  form.WriteAt(4, 11, "Quick new entry:");
  std::string digits = ColorsAsHex(SysCfg.Colors);
  form.WriteAt(23, 9, digits);
  // The mask has 52 places, two digits for each of the 26 slots.
  FieldAddOne(form, 23, 11, digits, std::string(52, '$'));
  FieldEditKeyLine = " ^F1 Help  ^Enter Accept  ^Esc Restore old";
  FormEditCurrentField(form);
  // FieldEditKeyLine is shared by other forms, so the standard text goes back whether or not the
  // entry was accepted.
  FieldEditKeyLine = kStandardFieldEditKeyLine;
  const bool accepted = KeyCode != kKeyEsc;
  form.Close();
  // If fewer digits were entered, the slots after the last full pair keep their colours.
  if (accepted) SetColorsFromHex(SysCfg.Colors, digits);
}

void SelectColorSet() {
  ListWindow list(10, 5, 50, ScreenRows - 8, 0, "Select a built in color set", 0);
  list.AddLine("Carvelink Standard", 1, kListAddEnd);
  list.AddLine("Sunny", 2, kListAddEnd);
  list.AddLine("Dark Room", 3, kListAddEnd);
  std::vector<std::string> names, files;
  // With an empty SystemPath the current directory is listed, and the bare file names used below
  // are relative to it too.
  platform::ListDirectory(SysCfg.SystemPath.empty() ? "." : SysCfg.SystemPath, names);
  for (const std::string& n : names) {
    if (!IsColourSetFile(n) || !IsOrdinaryFile(SysCfg.SystemPath + n) || files.size() >= 60000) continue;
    // Files get keys from 1000 up, apart from the built-in sets 1 to 3; key - 1000 is the index in
    // files. The cap of 60000 files keeps the highest key at 60999, within 16 bits.
    list.AddLine(n, static_cast<uint16_t>(1000 + files.size()), kListAddEnd);
    files.push_back(n);
  }
  uint16_t key = list.Run(ExitKeySet(), true);
  if (KeyCode == kKeyEsc) return;
  list.Clear();
  if (key == 1) {
    SetStandardColorSet();
  } else if (key == 2) {
    SysCfg.Colors = kSunnyColorSet;
  } else if (key == 3) {
    SysCfg.Colors = kDarkRoomColorSet;
  } else if (key >= 1000 && key - 1000u < files.size()) {
    // The standard set comes first, so that slots a short file does not reach get standard
    // colours, not those of the previous set. A failed read leaves the standard set as well.
    SetStandardColorSet();
    std::string line;
    if (!ReadFirstLine(SysCfg.SystemPath + files[key - 1000u], line)) ShowError("Could not read from file");
    else SetColorsFromHex(SysCfg.Colors, line);
  }
}

void EditColors() {
  // Slots 13 to 15 have no line here; they change through the quick entry or a whole set. The slot
  // number is the line's key and goes to ChooseColor as it is.
  static const std::pair<uint8_t, const char*> kSlots[] = {
      {1, "Desktop: background"},       {2, "Desktop: title"},          {3, "Window: border, no focus"},
      {4, "Window: border, focus"},     {5, "Window: background"},      {6, "Window: shadow"},
      {7, "Window: text"},              {8, "Message: error"},          {9, "Message: normal"},
      {10, "Keys line: key name"},      {11, "Keys line: key description"}, {12, "Keys line: blinking text"},
      {16, "List: Tagged item"},        {17, "List: Not taggable item"}, {18, "Disabled field"},
      {19, "Cursor bar"},               {20, "Cursor bar on tagged item"}, {21, "Selected menu/list item"},
      {22, "Help: Normal"},             {23, "Help: Highlighted"},       {24, "Help: Title"},
      {25, "Help: Link"},               {26, "Help: Cursor over link"}};
  ListKeyLines[0] = " ^F1 Help  ^Esc Return  ^" + kArrows + " Select  ^Enter Accept  ^F2 Quick Entry  ^F3 Select Set";
  ListWindow list(2, 3, 80, ScreenRows - 4, 0, "Select a color", 0x4F0000);
  for (const auto& [slot, text] : kSlots) list.AddLine(text, slot, kListAddEnd);
  ExitKeySet exits;
  exits.set(kKeyF2);
  exits.set(kKeyF3);
  for (;;) {
    // Reloaded on each round, so a change made in a dialog is visible as soon as the list is drawn
    // again.
    SetConfigPalette();
    uint16_t key = list.Run(exits, true);
    if (KeyCode == kKeyEsc) break;
    if (KeyCode == kKeyEnter) ChooseColor(static_cast<uint8_t>(key));
    else if (KeyCode == kKeyF2) QuickColorEntry();
    else if (KeyCode == kKeyF3) SelectColorSet();
  }
  list.Clear();
  ListKeyLines[0] = kMenuKeyLine;
  SetConfigPalette();
}

}  // namespace crv
