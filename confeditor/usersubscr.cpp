/*
 * Edits the current user's area subscriptions in a list window, shows the details of one area and
 * picks the user's groups. A subscription has two sides, an entry in CurrentUser and one in the
 * area record, and adding or removing changes both. List lines carry the area number as their key,
 * so a key returned by a list leads back to the record. EditUserSubscriptions builds
 * WritableGroups before the line texts and the area window read it.
 */
#include <cmath>
#include <memory>
#include <vector>

#include "confeditor/support.h"
#include "confeditor/userlist.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/shortstring.h"
#include "foundation/users.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

namespace {

// Key of the line that stands in for an empty list. It is no area number, so the paths that act on
// the current line test IsAreaKey first.
constexpr uint16_t kPlaceholderKey = 65534;

bool IsAreaKey(uint16_t key) { return key >= 1 && key < kListFirstFixedKey; }

// Needs a percentage from 0 to 100, so that neither count goes negative. The division rounds down:
// 47 gives 4 dark and 6 light shades, and the tenth dark shade appears at 100.
std::string Bar(int percent) {
  const int full = percent / 10;
  return std::string(static_cast<size_t>(full), '\xB1') + std::string(static_cast<size_t>(10 - full), '\xB0');
}

// A progress box: the text, a bar of ten shades and the percentage; Esc pressed meanwhile is seen.
class Progress {
 public:
  explicit Progress(const std::string& text)
      : text_(text), box_(std::make_unique<MessageBox>(text + Bar(0) + " (0%)  ", kPalMessage, false)) {}
  void Show(size_t done, size_t total) {
    // Rounds to the nearest whole number, so 2 of 3 shows 67. A total of 0 counts as finished,
    // which also avoids dividing by zero.
    const int percent = total == 0 ? 100 : static_cast<int>(std::lround(100.0 * static_cast<double>(done) /
                                                                        static_cast<double>(total)));
    // Skips the redraw while the rounded figure is unchanged; a run over 1000 areas rebuilds the
    // box at most 100 times.
    if (percent == shown_) return;
    shown_ = percent;
    // The old box must be gone before the new one opens. A single assignment would construct the
    // new box first and destroy the old one after it.
    box_ = nullptr;
    box_ = std::make_unique<MessageBox>(text_ + Bar(percent) + " (" + std::to_string(percent) + "%)  ",
                                        kPalMessage, false);
  }
  // True when Esc was pressed; other waiting keys are dropped.
  static bool Aborted() {
    // Reads until Esc turns up or no key is left; keys typed after the Esc stay waiting.
    while (KeyPressed())
      if (ReadKey() == kKeyEsc) return true;
    return false;
  }

 private:
  std::string text_;
  // Percentage now on screen; 0 matches the box drawn by the constructor.
  int shown_ = 0;
  std::unique_ptr<MessageBox> box_;
};

// Depends on WritableGroups, so BuildWritableGroups has to run before a subscription line is made.
bool ReadOnlyFor(const AreaRecord& area) {
  return !GroupSetsOverlap3(CurrentUser.Groups, area.Groups, WritableGroups);
}

bool WriteCurrentUserChecked() {
  if (WriteUserRecord(CurrentUserNr, CurrentUser)) return true;
  ShowError("Unable to write user record " + Word2Str(CurrentUserNr));
  return false;
}

bool WriteAreaChecked(uint16_t areaNr, const AreaRecord& area) {
  if (WriteAreaRecord(areaNr, area)) return true;
  ShowError("Unable to write area record " + Word2Str(areaNr));
  return false;
}

// Both sides of one subscription; the user record is written by the caller. An area that cannot
// be written gets neither side.
bool Subscribe(uint16_t areaNr, ListWindow& subscribed) {
  AreaRecord area;
  if (!ReadAreaRecord(areaNr, area)) return false;
  AddAreaToUserSubscr(CurrentUser, areaNr);
  AddUserToAreaSubscr(area, CurrentUserNr);
  if (!WriteAreaChecked(areaNr, area)) {
    // Takes the area out of CurrentUser again, because the caller writes that record afterwards
    // and would otherwise save a subscription the area does not know of.
    RemoveUserFromAreaSubscr(area, CurrentUserNr);
    RemoveAreaFromUserSubscr(CurrentUser, areaNr);
    return false;
  }
  subscribed.AddLine(SubscriptionLine(area), areaNr, kListAddByText);
  return true;
}

// Unlike Subscribe, this saves the user record itself, so a caller removing several areas needs no
// final write.
bool Unsubscribe(uint16_t areaNr) {
  RemoveAreaFromUserSubscr(CurrentUser, areaNr);
  AreaRecord area;
  if (!ReadAreaRecord(areaNr, area)) return false;
  RemoveUserFromAreaSubscr(area, CurrentUserNr);
  const bool ok = WriteAreaChecked(areaNr, area);
  // The user write stands on the left so that it runs even when the area write failed; with the
  // operands swapped, && would skip it.
  return WriteCurrentUserChecked() && ok;
}

// Offers the areas the user could still join and adds the chosen ones to the caller's list as well
// as to the records.
void AddAllowedAreas(ListWindow& subscribed) {
  ListWindow list(77, 3, 39, ScreenRows - 4, 2, "Allowed areas not subscribed to", Topic(51, 0));
  {
    // The enclosing block removes the progress box before the list is run.
    Progress progress("Reading areas user is not subscribed to ");
    const uint16_t count = GetAreaCount();
    for (uint16_t n = 1; n <= count; ++n) {
      AreaRecord area;
      // An area qualifies when it is not deleted, shares a group with the user, is of echo or
      // local type and has no line in the caller's list yet.
      if (ReadAreaRecord(n, area) && area.Deleted == 0 && GroupSetsOverlap(area.Groups, CurrentUser.Groups) &&
          (area.AreaType == AreaEcho || area.AreaType == AreaLocal) && subscribed.GetData(n) == -1)
        list.AddLine(SubscriptionLine(area), n, kListAddEnd);
      progress.Show(n, count);
      if (Progress::Aborted()) {
        list.Clear();
        return;
      }
    }
  }
  list.Sort();
  if (list.ItemCount() == 0) list.AddLine("<already subscribed to all areas>", kPlaceholderKey, kListAddEnd);
  const uint16_t key = list.Run(ExitKeySet(), false);
  if (KeyCode == kKeyEnter) {
    // Without tags, Enter applies to the current line, which may be the placeholder.
    if (list.TaggedCount() == 0) {
      if (IsAreaKey(key)) {
        Subscribe(key, subscribed);
        WriteCurrentUserChecked();
      }
    } else {
      std::vector<uint16_t> tagged;
      // TaggedKey counts from 1, not from 0.
      for (int i = 1; i <= list.TaggedCount(); ++i) tagged.push_back(list.TaggedKey(i));
      {
        Progress progress("Connecting areas ");
        for (size_t i = 0; i < tagged.size(); ++i) {
          if (IsAreaKey(tagged[i])) Subscribe(tagged[i], subscribed);
          progress.Show(i + 1, tagged.size());
          // Esc stops between two areas; those already connected stay connected and are saved
          // below.
          if (Progress::Aborted()) break;
        }
      }
      // One write covers the whole batch, since Subscribe changes CurrentUser in memory only.
      WriteCurrentUserChecked();
    }
  }
  list.Clear();
}

}  // namespace

std::string SubscriptionLine(const AreaRecord& area) {
  const bool ftnSide = CurrentUser.UserType == UserFtn || CurrentUser.UserType == UserBbs;
  // The FTN name is used for FTN and BBS users when the area has one; otherwise AreaName_U is
  // shown.
  std::string name = !area.AreaName_F.empty() && ftnSide ? area.AreaName_F : area.AreaName_U;
  auto padTo = [&name](size_t width) {
    if (name.size() < width) name.resize(width, ' ');
  };
  // Lack of a common group is reported alone; the marks for read-only and passive are not reached.
  if (!GroupSetsOverlap(area.Groups, CurrentUser.Groups)) {
    padTo(15);
    return name + "  [no group access!]";
  }
  // Padding lines up the marks: a 20-character name is filled to 25, so "R/O" starts in column 28.
  // Longer names are not cut and push the marks to the right.
  padTo(25);
  if (ReadOnlyFor(area)) name += "  R/O";
  if (area.Passive == 1) name += "  PASSIVE";
  return name;
}

void EditUserSubscriptions(FormWindow&) {
  ListWindow list(3, 3, 42, ScreenRows - 4, 0, "Areas subscribed to", Topic(50, 0));
  // Has to precede the first SubscriptionLine call, which reads WritableGroups through
  // ReadOnlyFor.
  BuildWritableGroups();
  {
    Progress progress("Reading areas user is subscribed to ");
    const uint16_t total = CountUserAreas(CurrentUser.FirstSubscr);
    size_t done = 0;
    SubscrIterator it;
    for (bool found = FindFirstSubscrArea(CurrentUser.FirstSubscr, it); found; found = FindNextSubscrArea(it)) {
      AreaRecord area;
      // An area that cannot be read gets no line but still counts as done, so the bar keeps
      // moving.
      if (ReadAreaRecord(it.Result, area)) list.AddLine(SubscriptionLine(area), it.Result, kListAddEnd);
      progress.Show(++done, total);
      // Esc during reading leaves the whole editor, not just the progress box.
      if (Progress::Aborted()) {
        list.Clear();
        return;
      }
    }
  }
  list.Sort();
  for (;;) {
    const auto [key, end, empty] =
        RunListRound(list, "<not subscribed to any area>", kPlaceholderKey, {kKeyIns, kKeyDel});
    if (end == kKeyEsc) break;
    if (end == kKeyIns) {
      AddAllowedAreas(list);
    } else if (end == kKeyDel && list.TaggedCount() == 0) {
      if (IsAreaKey(key) && AskYesNo("Unsubscribe this area?", Topic(0, 1224)) == kAnswerYes) {
        Unsubscribe(key);
        list.DeleteItem(key);
      }
    } else if (end == kKeyDel) {
      if (AskYesNo("Unsubscribe these areas?", Topic(52, 0)) == kAnswerYes) {
        Progress progress("Unsubscribing areas ");
        // The starting count is kept because TaggedCount shrinks with each deletion: with 4
        // tagged, the first removal leaves 3 and shows 4 - 3 = 1 of 4, or 25%.
        const int n = list.TaggedCount();
        while (list.TaggedCount() > 0) {
          // The first tagged key is taken every time, as DeleteItem removes the line just handled
          // and the next one moves up.
          const uint16_t k = list.TaggedKey(1);
          Unsubscribe(k);
          list.DeleteItem(k);
          progress.Show(static_cast<size_t>(n - list.TaggedCount()), static_cast<size_t>(n));
          if (Progress::Aborted()) break;
        }
      }
    } else if (end == kKeyEnter && IsAreaKey(key)) {
      ShowAreaInformation(key);
    }
  }
  list.Clear();
}

void ShowAreaInformation(uint16_t areaNr) {
  AreaRecord area;
  if (!ReadAreaRecord(areaNr, area)) return;
  TextWindow w;
  w.Open(4, 10, 75, 13, DefaultShadow);
  w.Frame(kFrameDouble, w.X, w.Y, w.Width, w.Height);
  w.WriteAt(6, 11, "Area Information");
  // Screen rows paired with labels; the values below are written to the same row numbers, so both
  // must change together. Row 19 is a heading for the two rows under it.
  static const std::pair<int, const char*> kLabels[] = {{13, "FTN name"},  {14, "RFC name"},
                                                        {15, "Comment"},   {16, "Mandatory"},
                                                        {17, "In groups"}, {19, "Common groups with user"},
                                                        {20, "Read Write"}, {21, "Read Only"}};
  for (const auto& [row, label] : kLabels) w.WriteAt(6, row, label);
  w.WriteColorAt(17, 13, kPalText, area.AreaName_F);
  w.WriteColorAt(17, 14, kPalText, area.AreaName_U);
  w.WriteColorAt(17, 15, kPalText, area.Comment);
  w.WriteColorAt(17, 16, kPalText, area.Mandatory != 0 ? "Yes" : "No");
  w.WriteColorAt(17, 17, kPalText, GroupSetToText(area.Groups, 60));
  GroupSet common, writable, readOnly;
  IntersectGroupSets(common, CurrentUser.Groups, area.Groups);
  IntersectGroupSets(writable, common, WritableGroups);
  // Starts from the common groups and drops the writable ones. With common groups 1, 2, 3 and
  // WritableGroups 2 and 5, writable becomes 2 and readOnly keeps 1 and 3.
  readOnly = common;
  for (int g = 1; g <= kGroupCount; ++g)
    if (IsInGroupSet(WritableGroups, static_cast<uint8_t>(g))) RemoveFromGroupSet(readOnly, static_cast<uint8_t>(g));
  auto setText = [](const GroupSet& s) { return IsGroupSetEmpty(s) ? std::string("none") : GroupSetToText(s, 60); };
  w.WriteColorAt(17, 20, kPalText, setText(writable));
  w.WriteColorAt(17, 21, kPalText, setText(readOnly));
  PushKeyLine();
  ShowKeyLine(" Press any key to continue");
  ReadKey();
  PopKeyLine();
  w.Close();
}

void PickUserGroups(FormWindow& form) {
  PickGroupSet(CurrentUser.Groups, "User is allowed in these groups", "<user is not allowed in any group>",
               Topic(61, 0), Topic(62, 0));
  // The picker leaves the text of its result in PickedGroupText; it is copied before the redraw so
  // that the form field shows the new groups.
  UserGroupText = PickedGroupText;
  FieldRedraw(form, form.CurrentField);
}

}  // namespace crv
