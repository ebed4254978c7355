/*
 * Helpers that wrap list windows, form fields and the file manager for editor screens. List
 * helpers run a window, copy the global KeyCode and then tidy the list; ChosenKeys turns the tags
 * or the cursor line into keys to work on. Field checks trim the text, work out a value or path
 * and write it back padded, so most of them keep the field's width. ListKeyLines[1] and
 * PickedGroupText are shared state: the first is put back after each run that changes it, the
 * second is rewritten when PickGroupSet ends.
 */
#include "confeditor/support.h"

#include <vector>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ui/desktop.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

std::string PickedGroupText(54, ' ');

namespace {

// Lies far above the group numbers 1 to 128, so the range tests in PickGroupSet can't take it for
// a group.
constexpr uint16_t kPlaceholderKey = 65534;

// Field texts keep the length the form gave them.
std::string PadTo(size_t width, const std::string& s) { return PadRight(static_cast<uint8_t>(width), s); }

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool EndsWithNoCase(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && UpCaseStr(s.substr(s.size() - tail.size())) == UpCaseStr(tail);
}

std::string GroupLine(uint8_t group) {
  GroupDescrRecord rec;
  // A failed read may leave rec half filled; a fresh record still gives the group a line.
  if (!ReadGroupDescr(group, rec)) rec = GroupDescrRecord{};
  return FormatGroupListLine(rec, group);
}

}  // namespace

ListRound RunListRound(ListWindow& list, std::string_view emptyText, uint16_t emptyKey,
                       std::initializer_list<uint8_t> exitKeys, bool noTagKeys, std::string_view keyLine) {
  // Taken before the placeholder goes in, since ItemCount is no longer 0 after that. When empty is
  // returned true, key may be emptyKey and stands for no real line.
  const bool empty = list.ItemCount() == 0;
  if (empty) list.AddLine(emptyText, emptyKey, kListAddEnd);
  ExitKeySet exits;
  for (uint8_t k : exitKeys) exits.set(k);
  uint16_t key = 0;
  if (keyLine.empty()) {
    key = list.Run(exits, noTagKeys);
  } else {
    const std::string standard = ListKeyLines[1];
    ListKeyLines[1] = keyLine;
    key = list.Run(exits, noTagKeys);
    ListKeyLines[1] = standard;
  }
  // KeyCode is global, so it is copied before any further list call.
  const uint8_t end = KeyCode;
  if (empty) list.DeleteItem(emptyKey);
  return {key, end, empty};
}

std::string AkaAddressText(int n) {
  if (n < 1 || n > static_cast<int>(kAkaCount)) return std::string();
  return FtnAddressToText(SysCfg.Aka[static_cast<size_t>(n - 1)]);
}

// Tags win over the cursor: with one line tagged, the cursor line is ignored. A cursor on a
// placeholder gives an empty result, so callers simply loop over nothing.
std::vector<uint16_t> ChosenKeys(const ListWindow& list, uint16_t cursorKey) {
  std::vector<uint16_t> keys;
  if (list.TaggedCount() == 0) {
    if (cursorKey < kListFirstFixedKey) keys.push_back(cursorKey);
  } else {
    for (int n = 1; n <= list.TaggedCount(); ++n)
      if (list.TaggedKey(n) < kListFirstFixedKey) keys.push_back(list.TaggedKey(n));
  }
  return keys;
}

// 0 means nothing chosen, so lines must be numbered from 1. A placeholder key above high also ends
// as 0.
uint16_t PickNumberedLine(ListWindow& list, uint16_t high) {
  const uint16_t key = list.Run(ExitKeySet(), true);
  const uint8_t end = KeyCode;
  list.Clear();
  return end == kKeyEnter && key >= 1 && key <= high ? key : 0;
}

void OpenSettingsBox(FormWindow& form, int x, int y, int width, int height) {
  form.Open(x, y, width, height, DefaultShadow);
  form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
}

void AddSubScreenField(FormWindow& form, int x, int y, void (*screen)()) {
  // Static, so the text outlives this call; the form runs only after it.
  static std::string dots = "...";
  FieldAddList(form, x, y, dots, [screen](FormWindow&) { screen(); });
}

void ShowFieldEditKeyLine() { ShowKeyLine(" ^Esc abort  ^Enter accept  ^Ctrl-End clear rest of field"); }

std::string StripComment(std::string_view line) {
  std::string s(line.substr(0, line.find(';')));
  // Tabs become blanks before Trim, so a tab at either end is cut as well.
  for (char& c : s)
    if (c == '\t') c = ' ';
  return Trim(s);
}

// On false, value is left as the caller set it.
bool ParseNumberText(std::string_view text, int32_t& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  int64_t v = 0;
  if (t[0] == '$') {
    if (t.size() == 1) return false;
    for (size_t i = 1; i < t.size(); ++i) {
      char c = UpCase(t[i]);
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
      // Tested at every digit, so a long text can't overflow the 64-bit sum. "$FFFFFFFF" passes
      // and becomes -1.
      if (v > 0xFFFFFFFFLL) return false;
    }
    // Hexadecimal digits give the 32 bits of the value, as a longint holds them.
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    // One more than the largest positive value is let through until the sign is known:
    // "-2147483648" is valid, while "2147483648" fails the test after the loop.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::string NumberText(int64_t value, size_t width) { return PadTo(width, std::to_string(value)); }

int32_t NumberInRange(std::string& text, int32_t low, int32_t high) {
  const size_t width = text.size();
  int32_t v = 0;
  if (!ParseNumberText(text, v)) {
    // The test for 0 and below must precede the lower limit, or 0 would be raised to low. With low
    // 50000, "-5" gives 0, "1000" gives 50000 with an error box, and "$10000" gives 65536.
    v = low;
  } else if (v <= 0) {
    v = 0;
  } else if (v < low) {
    ShowError("Lower limit is " + std::to_string(low));
    v = low;
  } else if (v > high) {
    ShowError("Upper limit is " + std::to_string(high));
    v = high;
  }
  text = NumberText(v, width);
  return v;
}

void PathFieldCheck(std::string& path, uint8_t mode) {
  const size_t width = path.size();
  std::string p = Trim(path);
  if (mode == kFileMgrAccepted) {
    p = NormalizeDirName(p);
    // An emptied field is accepted without asking about a directory.
    if (!p.empty()) CheckPath(p, false);
  } else {
    p = FileManager(p, "", "");
  }
  path = PadTo(width, p);
}

void FileFieldPicker(std::string& path, uint8_t mode) {
  if (mode == kFileMgrAccepted) return;
  const size_t width = path.size();
  path = PadTo(width, FileManager(Trim(path), "", "*.*"));
}

// Unlike the other path procedures, this sets the length itself: 79 for types 1 to 3, and just the
// trimmed text for other types, so "  x  " becomes "x".
void BasePathPicker(uint8_t baseType, std::string& path) {
  std::string p = Trim(path);
  switch (baseType) {
    case 1:
      p = FileManager(p, "*.MSG message base", "");
      break;
    case 2:
      p = FileManager(p, "Squish message base", "*.SQD");
      // A base is named without the extension of its data file.
      if (EndsWithNoCase(p, ".sqd")) p.resize(p.size() - 4);
      break;
    case 3:
      p = FileManager(p, "JAM message base", "*.JDT");
      if (EndsWithNoCase(p, ".jdt")) p.resize(p.size() - 4);
      break;
    default:
      path = p;
      return;
  }
  path = PadTo(79, p);
}

// The set and the list lines are changed together on each Ins or Del, so the list never has to be
// rebuilt.
void PickGroupSet(GroupSet& set, std::string_view title, std::string_view emptyText, uint32_t listHelp,
                  uint32_t otherHelp) {
  ListWindow list(3, 3, ScreenCols - 10, ScreenRows - 4, 0, title, listHelp);
  for (int g = 1; g <= 128; ++g)
    if (IsInGroupSet(set, static_cast<uint8_t>(g)))
      list.AddLine(GroupLine(static_cast<uint8_t>(g)), static_cast<uint16_t>(g), kListAddByText);
  const std::string standard = ListKeyLines[1];
  for (;;) {
    ExitKeySet exits;
    exits.set(kKeyIns);
    exits.set(kKeyF10);
    const bool empty = list.ItemCount() == 0;
    // Del is an exit key only while real groups are listed, so it can't act on the placeholder.
    if (empty) list.AddLine(emptyText, kPlaceholderKey, kListAddEnd);
    else exits.set(kKeyDel);
    ListKeyLines[1] = " ^Esc Abort  ^Ins Add group  ^Del Delete group ^F5 (Un)tag";
    uint16_t key = list.Run(exits, false);
    ListKeyLines[1] = standard;
    const uint8_t end = KeyCode;
    // Removed before the key is handled, so that added groups don't join the placeholder and the
    // next round counts correctly.
    if (empty) list.DeleteItem(kPlaceholderKey);
    if (end == kKeyEsc || end == kKeyF10) break;
    if (end == kKeyIns) {
      ListWindow other(78, 3, ScreenCols - 10, ScreenRows - 4, 2, "Other groups", otherHelp);
      for (int g = 1; g <= 128; ++g)
        if (!IsInGroupSet(set, static_cast<uint8_t>(g)))
          other.AddLine(GroupLine(static_cast<uint8_t>(g)), static_cast<uint16_t>(g), kListAddEnd);
      if (other.ItemCount() == 0) other.AddLine("<no other groups>", kPlaceholderKey, kListAddEnd);
      uint16_t pick = other.Run(ExitKeySet(), false);
      if (KeyCode == kKeyEnter) {
        // With a full set only the placeholder can be picked, and nothing is added.
        for (uint16_t g : ChosenKeys(other, pick)) {
          if (g < 1 || g > 128) continue;
          AddToGroupSet(set, static_cast<uint8_t>(g));
          list.AddLine(other.GetText(g), g, kListAddByText);
        }
      }
      continue;
    }
    if (end == kKeyDel) {
      // ChosenKeys returns its own vector, so deleting lines inside the loop doesn't disturb the
      // keys still to come.
      for (uint16_t g : ChosenKeys(list, key)) {
        if (g < 1 || g > 128) continue;
        RemoveFromGroupSet(set, static_cast<uint8_t>(g));
        list.DeleteItem(g);
      }
    }
  }
  list.Clear();
  // Esc and F10 both arrive here with the additions and removals already in the set.
  PickedGroupText = PadTo(54, GroupSetToText(set, 54));
}

}  // namespace crv
