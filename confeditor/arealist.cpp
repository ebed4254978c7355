/*
 * Runs two nested lists: the lines picked in the group list become a GroupSet, and the area list
 * filtered by that set runs until Esc and falls back to the groups. The key of an area line is its
 * record number, so it goes straight to ReadAreaRecord, EditArea or DeleteArea. Del and Enter act
 * on the tagged lines if there are some, otherwise on the line under the bar. ListKeyLines and
 * ListMemoryReserve are shared with other lists, so whoever changes them here puts them back on
 * the way out.
 */
#include "confeditor/arealist.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "confeditor/areaform.h"
#include "confeditor/areaglobal.h"
#include "confeditor/support.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "ui/desktop.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

namespace {

constexpr uint16_t kNoAreasKey = 65534;

std::string GroupLine(uint8_t group) {
  GroupDescrRecord rec;
  // A group whose description cannot be read still gets a line, formatted from an empty record, so
  // the list holds all 128 groups.
  if (!ReadGroupDescr(group, rec)) rec = GroupDescrRecord{};
  return FormatGroupListLine(rec, group);
}

void FillGroupLines(ListWindow& list) {
  // The key is the group number itself, 1 to 128, which callers cast back to uint8_t.
  for (int g = 1; g <= 128; ++g) list.AddLine(GroupLine(static_cast<uint8_t>(g)), static_cast<uint16_t>(g), kListAddEnd);
}

// A box with a progress bar after its text.
class ProgressBox {
 public:
  // The box is opened with the 0% bar in its text and so gets its width from that: 10 + 7
  // characters for " (0%)  ". At 100% the text is two longer, but those two are the closing
  // blanks.
  explicit ProgressBox(const std::string& text) : prefix_(text.size()), box_(text + ProgressBarText(0), kPalMessage, false) {}
  void Show(int percent) {
    box_.WriteAt(MessageColumn + static_cast<int>(prefix_), MessageRow, ProgressBarText(percent));
  }

 private:
  size_t prefix_;
  MessageBox box_;
};

std::string AreaLine(const AreaRecord& a) {
  std::string line = PadRight(30, TrimRight(a.AreaName_F));
  // The name is padded to 30 characters, so the marks of passive areas line up in one column.
  if (a.Passive == 1) line += "PASSIVE";
  return line;
}

// Reads the area again and puts its line, the FTN name alone, where it sorts.
void ReinsertArea(ListWindow& list, uint16_t nr) {
  AreaRecord a;
  // Returns before the old line is removed, so a failed read leaves the list as it was.
  if (!ReadAreaRecord(nr, a)) return;
  list.DeleteItem(nr);
  list.AddLine(TrimRight(a.AreaName_F), nr, kListAddByText);
  list.GotoKey(nr);
}

void DeleteTaggedAreas(ListWindow& list) {
  if (AskYesNo("Delete these areas?", Topic(0, 911)) != kAnswerYes) return;
  const bool baseFiles = AskDeleteBaseFiles();
  // Sixteen or more tagged areas go to the rapid delete. With fewer, or when RapidDelete_Init
  // fails, the loop further down deletes them one by one.
  if (list.TaggedCount() > 15 && RapidDelete_Init(list)) {
    PushKeyLine();
    ShowKeyLine(" Please wait...");
    TextWindow w;
    w.Open(10, 10, 60, 6, DefaultShadow);
    w.Frame(kFrameDouble, w.X, w.Y, w.Width, w.Height);
    w.WriteAt(12, 11, "Rapid Delete progress");
    w.WriteAt(12, 13, "[ ] Unsubscribe with users");
    w.WriteAt(12, 14, "[ ] Mark areas as deleted");
    // Palette entry 20 colours the mark of the step in progress; entry 6 is used once the step is
    // finished.
    SetPaletteEntry(20, ColorMode ? 0x9F : 0x87);
    w.WriteColorAt(13, 13, 20, "\xFE");
    RapidUnsubscribe(w);
    w.WriteColorAt(13, 13, 6, "\xFB");
    w.WriteColorAt(13, 14, 20, "\xFE");
    RapidMarkDeleted(w, baseFiles);
    w.WriteColorAt(13, 14, 6, "\xFB");
    w.Close();
    PopKeyLine();
    // An area whose record could not be written (its box was shown) is listed again.
    for (const auto& [first, last] : RangeSetRanges())
      for (uint32_t n = first; n <= last; ++n) {
        AreaRecord a;
        // Still not marked as deleted after RapidMarkDeleted means that the write failed.
        if (ReadAreaRecord(static_cast<uint16_t>(n), a) && a.Deleted == 0)
          list.AddLine(AreaLine(a), static_cast<uint16_t>(n), kListAddByText);
      }
    RapidDelete_Done();
  }
  // Ends here when the rapid delete left nothing tagged. It also guarantees that total below is at
  // least 1, as the percentage divides by it.
  if (list.TaggedCount() == 0) return;
  PushKeyLine();
  ShowKeyLine(" ^Esc Abort");
  {
    ProgressBox box("Deleting areas ");
    const int total = list.TaggedCount();
    Stats_Open();
    while (list.TaggedCount() > 0) {
      // Counts the area about to be deleted: with 4 tagged, the first shows (4 - 4 + 1) * 100 / 4
      // = 25 before its deletion starts.
      box.Show((total - list.TaggedCount() + 1) * 100 / total);
      // Esc is noticed between two areas; those already deleted stay deleted. Other keys are read
      // and dropped.
      if (KeyPressed() && ReadKey() == kKeyEsc) break;
      // The line goes only with the area: after a failed write (its box shown) it stays, still
      // tagged with the rest, and the loop stops.
      const uint16_t key = list.TaggedKey(1);
      if (!DeleteArea(key, baseFiles, false)) break;
      // Taking the line out also lowers TaggedCount, which is what brings the loop to its end.
      list.DeleteItem(key);
    }
    Stats_Close();
  }
  PopKeyLine();
}

void MoveTaggedAreas(ListWindow& list, const GroupSet& shown) {
  ListWindow groups(40, 3, 37, ScreenRows - 4, 0, "Select a new group", Topic(44, 0));
  FillGroupLines(groups);
  const uint16_t g = PickNumberedLine(groups, 128);
  if (g == 0) return;
  ProgressBox box("Moving areas to new group ");
  const int total = list.TaggedCount();
  // If the new group is among those shown, the area still belongs in the list and just loses its
  // tag; otherwise its line goes.
  const bool inside = IsInGroupSet(shown, static_cast<uint8_t>(g));
  while (list.TaggedCount() > 0) {
    // The line changes once the record is written; a failed write (its box shown) leaves it and
    // the areas after it tagged, and stops the move.
    const uint16_t key = list.TaggedKey(1);
    AreaRecord a;
    if (!ReadAreaRecord(key, a)) break;
    // Emptying the set first leaves the area in the new group alone, even if it was in several.
    ClearGroupSet(a.Groups);
    AddToGroupSet(a.Groups, static_cast<uint8_t>(g));
    if (!WriteAreaChecked(key, a)) break;
    if (inside) list.Untag(key);
    else list.DeleteItem(key);
    box.Show((total - list.TaggedCount()) * 100 / total);
  }
}

}  // namespace

std::string ProgressBarText(int percent) {
  // Without the clamp a percentage above 109 would make 10 - percent / 10 negative, and the cast
  // to size_t would turn that into a huge length. 47 gives 4 filled and 6 empty characters.
  percent = std::clamp(percent, 0, 100);
  return std::string(static_cast<size_t>(percent / 10), '\xB1') + std::string(static_cast<size_t>(10 - percent / 10), '\xB0') +
         " (" + std::to_string(percent) + "%)  ";
}

void RunAreaList(const GroupSet& groups) {
  // Both ways out, Esc while reading and the normal end, must call restore, or other lists would
  // show this key line.
  const std::string standardKeys = ListKeyLines[1];
  auto restore = [&] { ListKeyLines[1] = standardKeys; };
  ListKeyLines[1] = " ^F1 Help ^Esc Abort ^F2 Global ^Ins Create ^Del Remove ^Enter Edit/Move ^Tag ^keys";
  ListWindow list(3, 3, ScreenCols - 10, ScreenRows - 4, 0,
                  "Configured Areas for group(s) " + GroupSetToText(groups, 40), Topic(43, 0));
  {
    ProgressBox box("Reading area names ");
    ListMemoryReserve = 10000;
    const uint16_t count = GetAreaCount();
    // The counter is wider than the count, so the loop also ends when count is 65535; a 16-bit
    // counter would wrap to 0.
    for (uint32_t n = 1; n <= count; ++n) {
      if (ReadAreaRecord(static_cast<uint16_t>(n), CurrentArea) && CurrentArea.Deleted == 0 &&
          GroupSetsOverlap(CurrentArea.Groups, groups))
        list.AddLine(AreaLine(CurrentArea), static_cast<uint16_t>(n), kListAddEnd);
      box.Show(static_cast<int>(n * 100 / count));
      if (KeyPressed() && ReadKey() == kKeyEsc) {
        ListMemoryReserve = 4096;
        list.Clear();
        restore();
        return;
      }
    }
    ListMemoryReserve = 4096;
  }
  // Lines were appended in record order while reading; one sort at the end replaces a sorted
  // insertion for each.
  list.Sort();
  for (;;) {
    const auto [key, end, empty] = RunListRound(list, "<no areas configured>", kNoAreasKey, {kKeyDel, kKeyIns, kKeyF2});
    if (end == kKeyEsc) break;
    const bool tagged = list.TaggedCount() > 0;
    if (end == kKeyF2) {
      RunAreaGlobalChanges(list);
    } else if (end == kKeyIns) {
      if (tagged) continue;
      if (CreateArea(groups)) {
        // The new area is taken to be the last record, so the count is read after the creation.
        const uint16_t nr = GetAreaCount();
        ReinsertArea(list, nr);
      }
    } else if (end == kKeyDel) {
      if (tagged) {
        DeleteTaggedAreas(list);
      } else if (key < kListFirstFixedKey) {
        // With nothing tagged, the key test above keeps keys that are no area number, from
        // kListFirstFixedKey up, away from DeleteArea.
        if (AskYesNo("Delete this area?", Topic(0, 911)) != kAnswerYes) continue;
        const bool baseFiles = AskDeleteBaseFiles();
        Stats_Open();
        const bool deleted = DeleteArea(key, baseFiles, false);
        Stats_Close();
        if (deleted) list.DeleteItem(key);
      }
    } else if (end == kKeyEnter) {
      if (tagged) MoveTaggedAreas(list, groups);
      else if (key < kListFirstFixedKey && EditArea(key)) ReinsertArea(list, key);
    }
  }
  list.Clear();
  restore();
}

void SelectAreaGroups() {
  ListWindow list(3, 3, ScreenCols - 10, ScreenRows - 4, 0, "Select group(s)", Topic(45, 0));
  FillGroupLines(list);
  for (;;) {
    const uint16_t key = list.Run(ExitKeySet(), false);
    if (KeyCode != kKeyEnter) break;
    GroupSet set;
    ClearGroupSet(set);
    // Tags take precedence: the line under the bar counts only while nothing is tagged.
    if (list.TaggedCount() == 0) {
      if (key >= 1 && key <= 128) AddToGroupSet(set, static_cast<uint8_t>(key));
    } else {
      for (int n = 1; n <= list.TaggedCount(); ++n)
        if (list.TaggedKey(n) >= 1 && list.TaggedKey(n) <= 128) AddToGroupSet(set, static_cast<uint8_t>(list.TaggedKey(n)));
    }
    // An empty set would match no area, so the group list simply runs again.
    if (IsGroupSetEmpty(set)) continue;
    // Hidden rather than cleared, because the loop runs the same list again after the area list
    // ends.
    list.Hide();
    RunAreaList(set);
  }
  list.Clear();
}

}  // namespace crv
