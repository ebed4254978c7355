// ListWindow: the scrolling pick list. Items are texts with a 16-bit key of the caller's and a 32-bit
// value of user data; the list sorts, searches by typing, scrolls sideways and, when allowed, tags
// items one by one or by a search text. The box sizes itself to its items within the caller's limits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/fieldeditor.h"
#include "ui/textwindow.h"

namespace crv {

// Keys from here up are headings and separators: never chosen, never tagged.
inline constexpr uint16_t kListFirstFixedKey = 65000;
// What a run gives when no item is under the cursor: a key that never stands for a record.
inline constexpr uint16_t kListNoItem = 65535;

// Free memory below which AddLine only counts the items it had no room for.
extern int64_t ListMemoryReserve;
// The key lines of a run: [0] without tagging keys, [1] with them.
extern std::string ListKeyLines[2];

enum ListAddModes : uint8_t { kListAddFront = 0, kListAddEnd = 1, kListAddByText = 2, kListAddBySortKey = 3 };

class ListWindow : public TextWindow {
 public:
  using SortKeyFunc = std::function<std::string(const std::string& text)>;

  // Anchor: which corner (X, Y) is: 0 or 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right.
  ListWindow(int x, int y, int maxWidth, int maxHeight, uint8_t anchor, std::string_view title, uint32_t helpTopic);
  ~ListWindow() override;

  void AddLine(std::string_view text, uint16_t key, uint8_t mode);
  void SetSortKey(SortKeyFunc f) { sortKey_ = std::move(f); }
  void Sort();
  std::string GetText(uint16_t key) const;
  void SetText(uint16_t key, std::string_view text);
  void SetData(uint16_t key, int32_t value);
  int32_t GetData(uint16_t key) const;  // -1 when no item has the key
  void DeleteItem(uint16_t key);
  int ItemCount() const { return static_cast<int>(items_.size()); }
  int TaggedCount() const { return tagged_; }
  uint16_t TaggedKey(int n) const;
  void Untag(uint16_t key);
  bool IsTagged(uint16_t key) const;
  bool GotoKey(uint16_t key);
  void Show(bool focused, bool doubleFrame);
  void DrawItems(int cursorRow, int textOffset, bool focused);
  void TagByArgument(int tag);
  // Runs the list; the key of the item under the cursor (kListNoItem when there is none), with the
  // ending key in KeyCode.
  uint16_t Run(const ExitKeySet& exitKeys, bool noTagKeys);
  // Frees the items and closes the box.
  void Clear();
  // Closes the box (the screen under it comes back) and keeps the items; the next Show or Run
  // opens it again.
  void Hide();

  // The texts in list order (for callers that show or check them).
  std::vector<std::string> Texts() const;
  int LongestText = 0;
  int TopIndex = 0;   // items above the first visible row
  int CursorRow = 1;  // from 1
  int TextOffset = 0;

 private:
  struct Item {
    std::string text;
    bool tagged = false;
    uint16_t key = 0;
    int32_t data = -2;
  };
  int Find(uint16_t key) const;  // index, -1 when none
  int Visible() const { return std::max(boxH_ - 4, 1); }
  // The rows the box shows once it is drawn again for the items it holds now.
  int RowsForItems() const { return std::max(std::min(ItemCount() + 4, maxH_), 5) - 4; }
  int CursorIndex() const { return TopIndex + CursorRow - 1; }
  void PlaceCursorOn(int index);  // keeps the item visible
  void SearchFrom(std::string& search);
  void RecomputeLongest();
  void SetTag(Item& item, bool tag);

  std::vector<Item> items_;
  int tagged_ = 0;
  SortKeyFunc sortKey_;
  uint32_t helpTopic_ = 0;
  std::string title_;
  uint8_t anchor_ = 0;
  int gx_ = 1, gy_ = 1, maxW_ = 1, maxH_ = 5;
  int boxX_ = 0, boxY_ = 0, boxW_ = 0, boxH_ = 0;
  bool open_ = false;
  bool outOfMemory_ = false;
  int notAdded_ = 0;
};

}  // namespace crv
