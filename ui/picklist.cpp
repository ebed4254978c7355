/*
 * Keeps a list of keyed texts and lets the user scroll, search and tag it in a framed box. Callers
 * fill it with AddLine, may Sort it or place the cursor with GotoKey, and then call Run, which
 * opens the box through Show, draws rows through DrawItems and turns keys into changes of
 * TopIndex, CursorRow and TextOffset. The item under the cursor is index TopIndex + CursorRow - 1.
 * Width, counts and scrolling are worked out from LongestText and tagged_, so code that changes
 * items must keep both in step. The box stays open after a run until Hide, Clear or the
 * destructor.
 */
#include "ui/picklist.h"

#include <algorithm>
#include <cmath>

#include "platform/console.h"
#include "platform/memory.h"
#include "ui/desktop.h"
#include "ui/form.h"
#include "ui/basics.h"
#include "ui/screen.h"
#include "ui/uitext.h"

namespace crv {

int64_t ListMemoryReserve = 4096;
std::string ListKeyLines[2] = {kMenuKeyLine, kTagListKeyLine};

namespace {

bool LessNoCase(const std::string& a, const std::string& b) {
  return uitext::UpStr(a) < uitext::UpStr(b);
}

// Compares as unsigned bytes, so codes from 128 up come after the ASCII letters. When one text is
// the start of the other, the shorter comes first.
bool ByteLessU(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Gives 0 for an empty text or a first byte below 'A', 1 to 26 for 'A' to 'Z' ("Exit" gives 5) and
// 27 for the rest, lower-case letters included. The number never falls as the first byte rises, so
// sorted buckets joined in order are a sorted list.
int Bucket(const std::string& text) {
  uint8_t c = text.empty() ? 0 : static_cast<uint8_t>(text[0]);
  if (c < 'A') return 0;
  if (c <= 'Z') return c - 'A' + 1;
  return 27;
}

// Percent must lie in 0 to 100, or a repeat count could go negative. 45 gives four dark cells, six
// light ones and " (45%)".
std::string Bar(int percent) {
  int tenths = percent / 10;
  return std::string(static_cast<size_t>(tenths), '\xB1') + std::string(static_cast<size_t>(10 - tenths), '\xB0') +
         " (" + std::to_string(percent) + "%)";
}

}  // namespace

// A height of at least 5 leaves one item row beside the four rows of frame and title. Nothing is
// drawn yet; Show works out the real box.
ListWindow::ListWindow(int x, int y, int maxWidth, int maxHeight, uint8_t anchor, std::string_view title,
                       uint32_t helpTopic)
    : helpTopic_(helpTopic), title_(title.substr(0, 255)), anchor_(anchor), gx_(x), gy_(y),
      maxW_(std::max(maxWidth, 1)), maxH_(std::max(maxHeight, 5)) {}

ListWindow::~ListWindow() { Clear(); }

// The mode counts only once the list has an item. Both sorted modes look for the first item that
// is not less than the new one, so they need a list already in that order, and a new text goes in
// front of its equals: "beta" lands before an existing "Beta".
void ListWindow::AddLine(std::string_view text, uint16_t key, uint8_t mode) {
  if (items_.size() >= 65535) return;
  // Short memory is not reported here: the item is only counted, and the next Run tells the user.
  if (platform::FreeMemory() < ListMemoryReserve) {
    outOfMemory_ = true;
    ++notAdded_;
    return;
  }
  Item item{std::string(text.substr(0, 255)), false, key, -2};
  auto pos = items_.end();
  if (!items_.empty()) {
    switch (mode) {
      case kListAddFront: pos = items_.begin(); break;
      case kListAddEnd: break;
      case kListAddByText:
        pos = std::find_if(items_.begin(), items_.end(),
                           [&](const Item& i) { return !LessNoCase(i.text, item.text); });
        break;
      case kListAddBySortKey: {
        if (!sortKey_) return;
        std::string k = sortKey_(item.text);
        pos = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return !ByteLessU(sortKey_(i.text), k); });
        break;
      }
      default: return;
    }
  }
  // Measured before the move below, after which item.text can no longer be relied on.
  LongestText = std::max(LongestText, static_cast<int>(item.text.size()));
  items_.insert(pos, std::move(item));
}

// Puts the items in byte order, so capitals come before lower case: "Zoo" before "apple", where
// kListAddByText would put "apple" first. Equal texts may change places, as the exchanges are not
// stable. Keys, tags and data travel with their texts, but the cursor position is not adjusted.
void ListWindow::Sort() {
  if (items_.empty()) return;
  // The test is strict, so a list with two equal neighbours goes through the full sort even when
  // it is in order.
  bool ascending = true;
  for (size_t i = 1; i < items_.size() && ascending; ++i)
    if (!ByteLessU(items_[i - 1].text, items_[i].text)) ascending = false;
  if (ascending) return;
  MessageBox box("Sorting... " + std::string(10, '\xB0') + " (0%)  ", kPalMessage, false);
  PushKeyLine();
  ShowKeyLine(" Please wait...");
  std::vector<std::vector<Item>> buckets(28);
  for (Item& i : items_) buckets[static_cast<size_t>(Bucket(i.text))].push_back(std::move(i));
  // The items have been moved out, but their emptied shells still count, so size() is the full
  // total. It cannot be 0, as an empty list returned at the top.
  size_t done = 0, total = items_.size();
  auto progress = [&] {
    int p = static_cast<int>(std::lround(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
    box.WriteColorAt(38, MessageRow, kPalMessage, Bar(p));
  };
  for (auto& b : buckets) {
    // Unlike the test at the top, equal neighbours pass here, and a bucket already in order skips
    // the quadratic loop below.
    bool sorted = true;
    for (size_t i = 1; i < b.size() && sorted; ++i)
      if (ByteLessU(b[i].text, b[i - 1].text)) sorted = false;
    if (sorted) {
      done += b.size();
      progress();
      continue;
    }
    // Each position in turn takes the smallest text of the rest, by exchanges.
    for (size_t i = 0; i < b.size(); ++i) {
      for (size_t j = i + 1; j < b.size(); ++j)
        if (ByteLessU(b[j].text, b[i].text)) std::swap(b[i], b[j]);
      ++done;
      progress();
    }
  }
  items_.clear();
  for (auto& b : buckets)
    for (Item& i : b) items_.push_back(std::move(i));
  PopKeyLine();
}

// Keys are not checked for duplicates when added. With two equal keys, the methods that look an
// item up by key reach only the first in list order.
int ListWindow::Find(uint16_t key) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].key == key) return static_cast<int>(i);
  return -1;
}

// An unknown key gives an empty string, the same as an item whose text is empty.
std::string ListWindow::GetText(uint16_t key) const {
  int i = Find(key);
  return i < 0 ? std::string() : items_[static_cast<size_t>(i)].text;
}

void ListWindow::RecomputeLongest() {
  LongestText = 0;
  for (const Item& i : items_) LongestText = std::max(LongestText, static_cast<int>(i.text.size()));
}

// The item keeps its place, so a sorted list may need sorting again. The longest length is
// recomputed in full because the old text may have been the longest one.
void ListWindow::SetText(uint16_t key, std::string_view text) {
  int i = Find(key);
  if (i < 0) return;
  items_[static_cast<size_t>(i)].text = std::string(text.substr(0, 255));
  RecomputeLongest();
}

void ListWindow::SetData(uint16_t key, int32_t value) {
  int i = Find(key);
  if (i >= 0) items_[static_cast<size_t>(i)].data = value;
}

// An item whose data was never set gives -2, which tells it apart from a missing key.
int32_t ListWindow::GetData(uint16_t key) const {
  int i = Find(key);
  return i < 0 ? -1 : items_[static_cast<size_t>(i)].data;
}

// Leaving when nothing changes keeps tagged_ equal to the number of tagged items; counting the
// same tag twice would break TaggedKey and the count on the border.
void ListWindow::SetTag(Item& item, bool tag) {
  if (item.key >= kListFirstFixedKey || item.tagged == tag) return;
  item.tagged = tag;
  tagged_ += tag ? 1 : -1;
}

// Keeps the cursor on its item when one above it goes: with TopIndex 3 and CursorRow 2 (index 4),
// deleting index 1 gives TopIndex 2, and index 3 is the same item. Deleting the item under the
// cursor moves to the one before it, or to the next when it was the first.
void ListWindow::DeleteItem(uint16_t key) {
  int i = Find(key);
  if (i < 0) return;
  // Taken before the erase; only the loss of a longest text calls for a new scan.
  bool wasLongest = static_cast<int>(items_[static_cast<size_t>(i)].text.size()) == LongestText;
  if (items_[static_cast<size_t>(i)].tagged) --tagged_;
  items_.erase(items_.begin() + i);
  int count = ItemCount(), v = Visible();
  // Items above the cursor move it up with them; the cursor row never leaves the list's rows.
  if (i + 1 <= TopIndex + CursorRow) {
    if (TopIndex > 0) --TopIndex;
    else if (CursorRow > 1) --CursorRow;
  } else if (TopIndex > std::max(count - v, 0)) {
    --TopIndex;
  }
  if (TopIndex + CursorRow > count && (CursorRow > 1 || TopIndex > 0)) {
    if (TopIndex > 0) --TopIndex;
    else --CursorRow;
  }
  if (count == 0) {
    TopIndex = 0;
    CursorRow = 1;
  }
  if (wasLongest) RecomputeLongest();
}

// N counts tagged items from 1 in list order; 0 means there is no such item. Untagging or deleting
// one moves the later ones down a number, so a loop that does so should run from TaggedCount()
// down to 1.
uint16_t ListWindow::TaggedKey(int n) const {
  if (n <= 0 || n > tagged_) return 0;
  for (const Item& i : items_)
    if (i.tagged && --n == 0) return i.key;
  return 0;
}

void ListWindow::Untag(uint16_t key) {
  int i = Find(key);
  if (i >= 0 && items_[static_cast<size_t>(i)].tagged) {
    items_[static_cast<size_t>(i)].tagged = false;
    --tagged_;
  }
}

bool ListWindow::IsTagged(uint16_t key) const {
  int i = Find(key);
  return i >= 0 && items_[static_cast<size_t>(i)].tagged;
}

bool ListWindow::GotoKey(uint16_t key) {
  int target = Find(key);
  if (target < 0) return false;
  if (boxH_ == 0) Show(false, false);
  // Lines added since the box was drawn make it taller at the next run: place the cursor for that box.
  int v = RowsForItems(), count = ItemCount();
  TopIndex = 0;
  CursorRow = 1;
  // Walks down one item at a time: the cursor first goes to the middle row, then the list scrolls,
  // then the cursor runs to the bottom. With 20 items in 10 rows, index 12 takes 4 steps to row 5
  // and 8 of scrolling: 8 + 5 - 1 = 12.
  for (int i = 0; i < target; ++i) {
    if (CursorRow < v / 2) ++CursorRow;
    else if (TopIndex < count - v) ++TopIndex;
    else ++CursorRow;
  }
  return true;
}

std::vector<std::string> ListWindow::Texts() const {
  std::vector<std::string> out;
  for (const Item& i : items_) out.push_back(i.text);
  return out;
}

// Fits the box to the title, the counts and the longest text, within the caller's limits. The 4
// added to LongestText is two frame columns, the scroll bar and one blank; the 4 added to the
// count is both borders, the title and the separator. The frame style depends on doubleFrame
// alone.
void ListWindow::Show(bool focused, bool doubleFrame) {
  if (ScreenCols == 0) InitScreenSize();
  int count = ItemCount();
  std::string counts = " (" + std::to_string(count) + ") ";
  if (tagged_ > 0) counts += "(" + std::to_string(tagged_) + ") ";
  int w = std::max({4, static_cast<int>(title_.size()) + 4, static_cast<int>(counts.size()) + 2, LongestText + 4});
  w = std::min(w, maxW_);
  int h = std::min(count + 4, maxH_);
  h = std::max(h, 5);
  int x = gx_, y = gy_;
  // For a right or bottom anchor the given point is the last column or row: 70 with width 20
  // starts at 51.
  if (anchor_ == 2 || anchor_ == 4) x = gx_ - w + 1;
  if (anchor_ == 3 || anchor_ == 4) y = gy_ - h + 1;
  x = std::max(x, 1);
  y = std::max(y, 1);
  // A box of another size or place is closed first, which brings back the screen under it, and
  // then opened anew. An unchanged box stays open and only its frame and title are drawn again.
  if (open_ && (w != boxW_ || h != boxH_ || x != boxX_ || y != boxY_)) {
    Close();
    open_ = false;
  }
  boxX_ = x;
  boxY_ = y;
  boxW_ = w;
  boxH_ = h;
  if (!open_) {
    Open(x, y, w, h, DefaultShadow);
    SetColor(kPalWindow);
    FillArea(x - 1, y - 1, w, h, ' ');
    open_ = true;
  }
  if (doubleFrame) FrameDouble(X, Y, Width, Height);
  else FrameSingle(X, Y, Width, Height);
  SetTitle(title_, CurrentColor, 0, DefaultTitleStyle);
  DrawTitle();
  (void)focused;
}

// C is the cursor row: positive draws the bar there, negative only marks row -c as chosen, and 0
// does neither. O is the number of characters scrolled off to the left.
void ListWindow::DrawItems(int c, int o, bool focused) {
  int v = Visible(), count = ItemCount();
  int w = boxW_;
  std::string top = " (" + std::to_string(count) + ") ";
  if (tagged_ > 0) top += "(" + std::to_string(tagged_) + ") ";
  if (static_cast<int>(top.size()) < w - 2) top.append(static_cast<size_t>(w - 2) - top.size(), static_cast<char>(FrameChars[kFrameHorizontal]));
  WriteColorAt(boxX_ + 1, boxY_, focused ? kPalBorderFocus : kPalBorderNoFocus, top.substr(0, static_cast<size_t>(std::max(w - 2, 0))));
  if (c > v) c = 0;
  // Pulls the list back when it has shrunk or the box has grown, so that no rows stay blank below
  // the last item while others are hidden above.
  if (TopIndex > count - v) TopIndex = std::max(count - v, 0);
  if (count == 0 || TopIndex >= count) {
    SetColor(kPalError);
    for (int r = 0; r < v; ++r) WriteAt(boxX_ + 1, boxY_ + 3 + r, std::string(static_cast<size_t>(std::max(w - 2, 0)), 'X'));
    return;
  }
  // Maps TopIndex onto rows 1 to v. With 50 items in 10 rows, TopIndex 20 gives 20 * 9 / 40 + 1 =
  // 5 and the last position, 40, gives 10. A list that fits has no thumb, which also avoids
  // dividing by zero.
  int thumb = count <= v ? 0 : TopIndex * (v - 1) / (count - v) + 1;
  int textW = w - 3;
  for (int i = 1; i <= v; ++i) {
    int idx = TopIndex + i - 1;
    char bar;
    // On the first row the up arrow wins over the thumb, and on the last row the thumb wins over
    // the down arrow.
    if (i == 1 && TopIndex > 0) bar = '\x1E';
    else if (i == thumb) bar = '\xFE';
    else if (i < v) bar = '\xB3';
    else bar = TopIndex + v < count ? '\x1F' : '\xB3';
    WriteColorAt(boxX_ + 1, boxY_ + 2 + i, kPalText, std::string(1, bar));
    std::string text;
    uint8_t color = kPalText;
    if (idx < count) {
      const Item& it = items_[static_cast<size_t>(idx)];
      text = static_cast<int>(it.text.size()) > o ? it.text.substr(static_cast<size_t>(o)) : std::string();
      // The last cell becomes an arrow when more text follows to the right; the left arrow further
      // down is drawn on the bar row only.
      if (static_cast<int>(text.size()) > textW) text = text.substr(0, static_cast<size_t>(std::max(textW - 1, 0))) + '\x10';
      if (it.key >= kListFirstFixedKey) color = kPalNotTaggable;
      else if (it.tagged) color = kPalTagged;
      if (i == c) {
        color = it.tagged ? kPalBarTagged : kPalFieldEdit;
        if (o > 0 && !text.empty()) text[0] = '\x11';
      }
      if (i == -c) color = kPalSelected;
    }
    WriteColorAt(boxX_ + 2, boxY_ + 2 + i, color, uitext::PadRight(static_cast<size_t>(std::max(textW, 0)), text));
  }
}

// Scrolls no further than needed: with 5 rows and TopIndex 2, index 9 gives TopIndex 5 and row 5.
void ListWindow::PlaceCursorOn(int index) {
  int v = Visible();
  if (index < TopIndex) {
    TopIndex = index;
    CursorRow = 1;
  } else if (index >= TopIndex + v) {
    TopIndex = index - v + 1;
    CursorRow = v;
  } else {
    CursorRow = index - TopIndex + 1;
  }
}

// Search must be upper case and not empty. rfind with position 0 tests the start of the text only.
// Without a match the last character is dropped and the cursor stays where it was.
void ListWindow::SearchFrom(std::string& search) {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (uitext::UpStr(items_[i].text).rfind(search, 0) == 0) {
      // From the first item down: the cursor row runs down to the last row before the list scrolls.
      int v = Visible(), idx = static_cast<int>(i);
      TopIndex = idx < v ? 0 : idx - v + 1;
      CursorRow = idx - TopIndex + 1;
      return;
    }
  }
  search.pop_back();
  ErrorBeep();
}

void ListWindow::TagByArgument(int tag) {
  FormWindow f;
  f.Open(30, 10, 20, 5, DefaultShadow);
  f.Frame(kFrameDouble, f.X, f.Y, f.Width, f.Height);
  f.WriteAt(32, 11, tag == 1 ? "Tag argument?" : "Untag argument?");
  std::string text(254, ' ');
  FieldAddLongOne(f, 32, 13, 16, text, std::string(254, '$'));
  FormEditCurrentField(f);
  // Read before Close, while KeyCode still holds the key that ended the field.
  bool accepted = KeyCode == kKeyEnter;
  f.Close();
  if (!accepted) return;
  std::string arg = uitext::UpStr(uitext::TrimRight(text));
  for (Item& i : items_)
    if (i.key < kListFirstFixedKey && uitext::UpStr(i.text).find(arg) != std::string::npos) SetTag(i, tag == 1);
}

uint16_t ListWindow::Run(const ExitKeySet& exitKeys, bool noTagKeys) {
  if (outOfMemory_)
    ShowError2("There was not enough memory to show all the " + std::to_string(ItemCount() + notAdded_) +
                   " items for this list.",
               "You will only see the first " + std::to_string(ItemCount()) + " items.");
  Show(true, true);
  PushKeyLine();
  ShowKeyLine(ListKeyLines[noTagKeys ? 0 : 1]);
  std::string search;
  bool searchAgain = false;
  // -1 matches no real position, so the first pass always draws; later passes draw only after a
  // change.
  int drawnTop = -1, drawnRow = -1, drawnOffset = -1, drawnTagged = -1;
  bool heldDown = false;
  // kKeyNone stands for a typed character and never ends the run; the size check keeps test()
  // within the set.
  auto inExit = [&exitKeys](uint8_t k) { return k != kKeyNone && k < exitKeys.size() && exitKeys.test(k); };
  for (;;) {
    int count = ItemCount(), v = Visible(), textW = boxW_ - 3;
    if (searchAgain && !search.empty()) SearchFrom(search);
    searchAgain = false;
    // Scrolls the texts so that the end of a long search stays in view: in a box 20 wide, 18 typed
    // characters give offset 3.
    if (static_cast<int>(search.size()) > boxW_ - 5) TextOffset = static_cast<int>(search.size()) - (boxW_ - 5);
    if (TopIndex != drawnTop || CursorRow != drawnRow || TextOffset != drawnOffset || tagged_ != drawnTagged) {
      DrawItems(CursorRow, TextOffset, true);
      drawnTop = TopIndex;
      drawnRow = CursorRow;
      drawnOffset = TextOffset;
      drawnTagged = tagged_;
    }
    // F5 asks for a Down key here, so the new tag is drawn first and the cursor then steps on as
    // if the key had been pressed.
    if (heldDown) {
      KeyCode = kKeyDown;
      KeyChar = 0;
      heldDown = false;
    } else {
      if (!search.empty()) {
        platform::SetCursorPos(boxX_ + 2 + static_cast<int>(search.size()) - TextOffset, boxY_ + 2 + CursorRow);
        ShowCursor();
      }
      ReadKey(this);
      if (!search.empty()) HideCursor();
    }
    int idx = CursorIndex();
    bool hasItem = idx >= 0 && idx < count;
    bool end = false;
    int maxOffset = std::max(LongestText - textW, 0);
    uint8_t key = KeyCode;
    bool movement = true;
    switch (key) {
      case kKeyEsc: end = true; break;
      case kKeyUp:
        if (CursorRow > 1) --CursorRow;
        else if (TopIndex > 0) --TopIndex;
        break;
      case kKeyDown:
        if (idx + 1 < count) {
          if (CursorRow < v) ++CursorRow;
          else ++TopIndex;
        }
        break;
      case kKeyPgUp:
        if (CursorRow > 1) CursorRow = 1;
        else TopIndex = std::max(TopIndex - v, 0);
        break;
      case kKeyPgDn: {
        // The first press goes to the last row in use, the next ones turn pages. With 25 items in
        // 10 rows TopIndex goes 0, 10, 15, so the last page is full.
        int lastRow = std::min(v, count - TopIndex);
        if (CursorRow < lastRow) CursorRow = std::max(lastRow, 1);
        else TopIndex = std::max(std::min(TopIndex + v, count - v), 0);
        break;
      }
      case kKeyCtrlHome:
      case kKeyCtrlPgUp:
        TopIndex = 0;
        CursorRow = 1;
        break;
      case kKeyCtrlEnd:
      case kKeyCtrlPgDn:
        if (count > 0) {
          TopIndex = std::max(count - v, 0);
          CursorRow = count - TopIndex;
        }
        break;
      case kKeyLeft: TextOffset = std::max(TextOffset - 1, 0); break;
      case kKeyRight: TextOffset = std::min(TextOffset + 1, maxOffset); break;
      case kKeyCtrlLeft: TextOffset = std::max(TextOffset - textW, 0); break;
      case kKeyCtrlRight: TextOffset = std::min(TextOffset + textW, maxOffset); break;
      case kKeyHome: TextOffset = 0; break;
      case kKeyEnd: TextOffset = maxOffset; break;
      case kKeyAltPgUp:
        for (int j = idx - 1; j >= 0; --j)
          if (items_[static_cast<size_t>(j)].tagged) {
            PlaceCursorOn(j);
            break;
          }
        TextOffset = 0;
        break;
      case kKeyAltPgDn:
        for (int j = idx + 1; j < count; ++j)
          if (items_[static_cast<size_t>(j)].tagged) {
            PlaceCursorOn(j);
            break;
          }
        TextOffset = 0;
        break;
      default:
        movement = false;
        break;
    }
    // Cursor keys, Esc included, end the typed search; the other keys go on to the second switch
    // with it intact.
    if (movement) {
      search.clear();
      if (end) break;
      continue;
    }
    switch (key) {
      case kKeyEnter:
        // Enter on a heading or separator does nothing, so a run ended by Enter gives the key of a
        // real item.
        if (hasItem && items_[static_cast<size_t>(idx)].key < kListFirstFixedKey) end = true;
        break;
      case kKeyBackspace:
        if (!search.empty()) {
          search.pop_back();
          searchAgain = true;
        }
        break;
      case kKeyF1:
        if (helpTopic_ != 0) ShowHelpTopic(helpTopic_);
        else end = inExit(key);
        break;
      case kKeyF5:
      case kKeyF6:
      case kKeyF7:
        if (noTagKeys) {
          end = inExit(key);
        } else if (key == kKeyF5) {
          if (hasItem) SetTag(items_[static_cast<size_t>(idx)], !items_[static_cast<size_t>(idx)].tagged);
          heldDown = true;
        } else {
          TagByArgument(key == kKeyF6 ? 1 : 0);
          // Forces a redraw after the argument window, even when the number of tagged items is the
          // same as before.
          drawnTop = -1;
        }
        break;
      case kKeyNone:
        if (KeyChar >= ' ' && KeyChar <= '~') {
          search += uitext::Up(static_cast<char>(KeyChar));
          searchAgain = true;
        }
        break;
      default:
        end = inExit(key);
        break;
    }
    if (end) break;
  }
  // The ending key is kept aside and put back last, so nothing done while redrawing can change
  // what the caller reads.
  uint8_t endKey = KeyCode;
  int idx = CursorIndex();
  // The key is given for Esc and the other exit keys too, and may then be that of a heading, so
  // callers must look at KeyCode before using it.
  uint16_t result = idx >= 0 && idx < ItemCount() ? items_[static_cast<size_t>(idx)].key : kListNoItem;
  // The single frame first, so that the counts stay on the top border of the unfocused box.
  Show(false, false);
  DrawItems(-CursorRow, TextOffset, false);
  PopKeyLine();
  KeyCode = endKey;
  return result;
}

// Leaves an empty list that can be filled and shown again. The message box belongs to the inner
// block, so its life ends before the list's own box is closed.
void ListWindow::Clear() {
  if (!items_.empty()) {
    MessageBox box("Destroying list, please wait...", kPalMessage, false);
    items_.clear();
  }
  tagged_ = 0;
  LongestText = 0;
  TopIndex = 0;
  CursorRow = 1;
  if (open_) {
    Close();
    open_ = false;
  }
}

void ListWindow::Hide() {
  if (!open_) return;
  Close();
  open_ = false;
}

}  // namespace crv
