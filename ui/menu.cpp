/*
 * Shows a framed list of items under a title and lets the user choose one with the arrow keys or
 * by typing part of its text. The caller adds the items, which also sizes the window, then calls
 * Show to place and draw it and Run to read keys until Enter or Esc. Moving only changes the
 * selected number; the drawing code compares it with the row that carries the bar and repaints
 * those two rows. The outcome is both returned and left in the global KeyCode.
 */
#include "ui/menu.h"

#include <algorithm>

#include "platform/console.h"
#include "ui/basics.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace crv {

namespace {

// Cannot clash with a typed character, since Run takes only the printable ASCII ones into the
// search.
constexpr uint8_t kWildcard = 0xFF;

}  // namespace

// Starts with the height of an empty menu: two borders, the title and the line below it. The items
// begin three rows below the top.
MenuWindow::MenuWindow(int x, int y, std::string_view title) {
  X = x;
  Y = y;
  title = title.substr(0, 255);
  Width = static_cast<int>(title.size()) + 2;
  Height = 4;
  SetTitle(title, CurrentColor, 0, DefaultTitleStyle);
  ItemRow = 3;
}

MenuWindow::~MenuWindow() {
  if (Shown) Close();
  ClearItems();
}

void MenuWindow::SetHelpTopic(uint32_t topic) { helpTopic_ = topic; }

// Keeps all items exactly as wide as the inside of the window: a longer one widens the window and
// pads the earlier ones. Under the title "Quit?" the width is 7; adding "Cancel" makes " Cancel ",
// 8 characters, and the width 10.
void MenuWindow::AddItem(std::string_view text) {
  std::string item = " " + std::string(text) + " ";
  if (item.size() > 255) item.resize(255);
  ++Height;
  if (static_cast<int>(item.size()) > Width - 2) {
    Width = static_cast<int>(item.size()) + 2;
    for (std::string& old : items_) old.resize(static_cast<size_t>(Width - 2), ' ');
  }
  item.resize(static_cast<size_t>(Width - 2), ' ');
  items_.push_back(std::move(item));
}

void MenuWindow::SetSelected(int item) { selected_ = item; }

int MenuWindow::ItemCount() { return static_cast<int>(items_.size()); }

void MenuWindow::Show() {
  if (ScreenCols == 0) InitScreenSize();
  int cols = ScreenCols, rows = ScreenRows;
  // 0 and 255 both ask for centring: 25 rows and a height of 6 give 12 - 3 = 9. The result is
  // stored, so a later Show keeps that place.
  if (Y == 0 || Y == 255) Y = rows / 2 - Height / 2;
  if (X == 0 || X == 255) X = cols / 2 - Width / 2;
  if (X + Width > cols) X = cols - 2 - Width;
  if (Y + Height > rows) Y = rows - 2 - Height;
  // A menu too big for those rules still starts on the screen (0 would mean "centre" to Open).
  X = std::max(X, 1);
  Y = std::max(Y, 1);
  Open(X, Y, Width, Height, DefaultShadow);
  // A freshly opened window shows nothing yet: items and bar are drawn anew.
  focused_ = false;
  firstDrawn_ = 0;
  barItem_ = 0;
  DrawFocused();
  DrawItems();
  DrawTitle();
}

void MenuWindow::ClearItems() {
  while (!items_.empty()) items_.pop_back();
}

void MenuWindow::DrawFocused() {
  if (focused_) return;
  FrameDouble(X, Y, Width, Height);
  std::string sep(1, static_cast<char>(FrameChars[kFrameLeftJunction]));
  sep.append(static_cast<size_t>(std::max(Width - 2, 0)), static_cast<char>(FrameChars[kFrameHorizontal]));
  sep += static_cast<char>(FrameChars[kFrameRightJunction]);
  WriteAt(X, Y + 2, sep);
  FillColor(X + 1, Y + 1, Width - 2, kPalBorderFocus);
  focused_ = true;
}

void MenuWindow::DrawUnfocused() {
  if (!focused_) return;
  FrameSingle(X, Y, Width, Height);
  std::string sep(1, static_cast<char>(FrameChars[kFrameLeftJunction]));
  sep.append(static_cast<size_t>(std::max(Width - 2, 0)), static_cast<char>(FrameChars[kFrameHorizontal]));
  sep += static_cast<char>(FrameChars[kFrameRightJunction]);
  WriteAt(X, Y + 2, sep);
  FillColor(X + 1, Y + 1, Width - 2, kPalBorderNoFocus);
  focused_ = false;
}

// Ignores numbers outside the list, which lets DrawItems pass 0 for "no bar yet".
void MenuWindow::PaintRow(int item, uint8_t color) {
  if (item < 1 || item > ItemCount()) return;
  FillColor(X + 1, Y + ItemRow + item - 1, Width - 2, color);
}

void MenuWindow::DrawItems() {
  // 0 means that the texts are not on the screen yet; after that only the bar is repainted.
  if (firstDrawn_ == 0) {
    uint8_t saved = CurrentColor;
    SetColor(kPalText);
    for (int n = 1; n <= ItemCount(); ++n) WriteAt(X + 1, Y + ItemRow + n - 1, items_[static_cast<size_t>(n - 1)]);
    SetColor(saved);
    firstDrawn_ = firstShown_;
  }
  if (selected_ != barItem_) {
    PaintRow(barItem_, kPalText);
    PaintRow(selected_, kPalCursorBar);
    barItem_ = selected_;
  }
}

// The first item whose text after the leading blank, upper-cased, begins with Search; the wildcard
// byte matches any character. 0 when none does.
int MenuWindow::FindItem(const std::string& search) const {
  for (size_t n = 0; n < items_.size(); ++n) {
    const std::string& item = items_[n];
    // One more than the search, for the leading blank that is skipped.
    if (item.size() < search.size() + 1) continue;
    bool match = true;
    for (size_t i = 0; i < search.size() && match; ++i) {
      auto s = static_cast<uint8_t>(search[i]);
      if (s != kWildcard && s != static_cast<uint8_t>(UpCase(item[i + 1]))) match = false;
    }
    if (match) return static_cast<int>(n) + 1;
  }
  return 0;
}

uint8_t MenuWindow::Run() {
  DrawFocused();
  PushKeyLine();
  ShowKeyLine(keyLine_.empty() ? kMenuKeyLine : keyLine_);
  std::string search;
  bool searchAgain = false;
  for (;;) {
    if (searchAgain) {
      for (;;) {
        int found = FindItem(search);
        if (found > 0) {
          selected_ = found;
          break;
        }
        // With the items Yes and No, typing O matches no beginning. A wildcard goes in before it,
        // and the two together find No by its second letter.
        if (static_cast<int>(search.size()) < Width - 2) {
          // Not at the start of any item: try the typed character one position further right.
          search.insert(search.size() - 1, 1, static_cast<char>(kWildcard));
          continue;
        }
        // Not found at any position: the new character is dropped along with the wildcards put in
        // for it, which leaves the search as it was before.
        search.pop_back();
        while (!search.empty() && static_cast<uint8_t>(search.back()) == kWildcard) search.pop_back();
        ErrorBeep();
        break;
      }
      searchAgain = false;
    }
    DrawItems();
    if (!search.empty()) {
      // X + 2 is the first character after the border and the blank, so the cursor stands just
      // behind the matched part.
      platform::SetCursorPos(X + 2 + static_cast<int>(search.size()), Y + ItemRow + selected_ - 1);
      ShowCursor();
    }
    ReadKey(this);
    if (!search.empty()) HideCursor();
    switch (KeyCode) {
      case kKeyUp:
        if (selected_ > 1) --selected_;
        search.clear();
        break;
      case kKeyDown:
        if (selected_ < ItemCount()) ++selected_;
        search.clear();
        break;
      case kKeyPgUp:
      case kKeyCtrlPgUp:
      case kKeyHome:
        selected_ = 1;
        search.clear();
        break;
      case kKeyPgDn:
      case kKeyCtrlPgDn:
      case kKeyEnd:
        selected_ = std::max(ItemCount(), 1);
        search.clear();
        break;
      case kKeyEsc:
        KeyCode = kKeyEsc;
        break;
      case kKeyEnter:
        // Item n is reported as kMenuResult + n, and any code above kMenuResult ends the loop
        // below.
        KeyCode = static_cast<uint8_t>(kMenuResult + selected_);
        break;
      case kKeyBackspace:
        if (!search.empty()) {
          search.pop_back();
          if (!search.empty()) searchAgain = true;
        }
        break;
      case kKeyF1:
        if (helpTopic_ != 0) ShowHelpTopic(helpTopic_);
        break;
      default:
        if (KeyChar >= ' ' && KeyChar <= '~' && static_cast<int>(search.size()) < ScreenCols) {
          search += UpCase(static_cast<char>(KeyChar));
          searchAgain = true;
        }
        break;
    }
    if (KeyCode == kKeyEsc || KeyCode > kMenuResult) break;
  }
  // KeyCode is global, so the result is kept aside during the redrawing and put back for callers
  // that read it there.
  uint8_t result = KeyCode;
  PaintRow(selected_, kPalSelected);
  // Marks the bar as gone, so that another Run paints it again even on the same item.
  barItem_ = 0;
  DrawUnfocused();
  PopKeyLine();
  KeyCode = result;
  return result;
}

// Centres the question around column 40: 20 characters start at 30. Returns kMenuResult + 1 for
// Yes, kMenuResult + 2 for No, or kKeyEsc; the window closes when m is destroyed.
uint8_t AskYesNo(std::string_view question, uint32_t helpTopic) {
  MenuWindow m(40 - static_cast<int>(question.size()) / 2, 10, question);
  m.SetHelpTopic(helpTopic);
  m.AddItem("Yes");
  m.AddItem("No");
  m.Show();
  return m.Run();
}

uint8_t AskYesNoNoHelp(std::string_view question) { return AskYesNo(question, 0); }

}  // namespace crv
