/*
 * Shows the 128 group descriptions in a list, where Enter edits an entry and F2 moves it to
 * another number. Editing works on the global CurrentGroup and GroupAkaText, which the form and
 * its AKA picker share, and writes the record back when the form is left. Moving copies the
 * description to the target first, then optionally transfers user and area access record by
 * record, and clears the old entry last. Group numbers run from 1 to 128, so they fit the uint8_t
 * the database calls take.
 */
#include "confeditor/grouplist.h"

#include "confeditor/support.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

// Working copy of the group being edited. The form fields are bound to it and PickGroupOriginAka
// changes it, so it is valid only after EditGroupDescription has read a record.
GroupDescrRecord CurrentGroup;
std::string GroupAkaText;

namespace {


std::string AkaText(uint8_t n) {
  if (n < 1 || n > kAkaCount) return "0";
  return FtnAddressToText(SysCfg.Aka[n - 1]);
}

std::string GroupLine(uint16_t group) {
  GroupDescrRecord rec;
  // A record that cannot be read is shown with default contents, so the list still has a line for
  // every group.
  if (!ReadGroupDescr(static_cast<uint8_t>(group), rec)) rec = GroupDescrRecord{};
  return FormatGroupListLine(rec, static_cast<uint8_t>(group));
}

std::string GroupName(uint16_t group) { return GetGroupName(static_cast<uint8_t>(group)); }

// A menu of a question and its answers; the answer's number, 0 for Esc.
int Ask(int x, int y, const std::string& question, std::initializer_list<const char*> answers, uint32_t help) {
  MenuWindow menu(x, y, question);
  menu.SetHelpTopic(help);
  for (const char* a : answers) menu.AddItem(a);
  menu.Show();
  const uint8_t r = menu.Run();
  menu.Close();
  // Run reports a choice as an offset from kMenuResult; subtracting it leaves 1 for the first
  // answer, which is what MoveGroup compares with.
  return r == kKeyEsc ? 0 : r - kMenuResult;
}

// Replaces group from by group to in every record that holds it, and writes only those records.
// The accessor must return a reference into rec, because the set is changed there before rec is
// written. A failed write stops the loop and returns false; records already written stay moved,
// and the message gives their number.
template <typename Record, typename Read, typename Write, typename Groups>
bool MoveAccess(const char* what, uint16_t count, uint16_t from, uint16_t to, Read read, Write write, Groups groups) {
  MessageBox box(std::string("Moving ") + what + " access from group " + GroupName(from) + " to group " + GroupName(to),
                 kPalMessage, false);
  int moved = 0;
  Record rec;
  // The counter is wider than count on purpose: with count at 65535 a uint16_t would wrap to 0 and
  // the loop would never end.
  for (uint32_t n = 1; n <= count; ++n) {
    if (!read(static_cast<uint16_t>(n), rec)) continue;
    GroupSet& set = groups(rec);
    if (!IsInGroupSet(set, static_cast<uint8_t>(from))) continue;
    RemoveFromGroupSet(set, static_cast<uint8_t>(from));
    AddToGroupSet(set, static_cast<uint8_t>(to));
    if (!write(static_cast<uint16_t>(n), rec)) {
      ShowError(std::string("Unable to write ") + what + " record " + std::to_string(n) + "; move stopped, " +
                std::to_string(moved) + " records moved");
      return false;
    }
    ++moved;
  }
  return true;
}

}  // namespace

bool MoveUserAccess(uint16_t fromGroup, uint16_t toGroup) {
  // The explicit GroupSet& return type matters: without it the lambda would return a copy and the
  // changes would never reach the record.
  return MoveAccess<UserRecord>("user", GetUserCount(), fromGroup, toGroup, ReadUserRecord, WriteUserRecord,
                                [](UserRecord& u) -> GroupSet& { return u.Groups; });
}

bool MoveAreaAccess(uint16_t fromGroup, uint16_t toGroup) {
  return MoveAccess<AreaRecord>("area", GetAreaCount(), fromGroup, toGroup, ReadAreaRecord, WriteAreaRecord,
                                [](AreaRecord& a) -> GroupSet& { return a.Groups; });
}

void PickGroupOriginAka(FormWindow& form) {
  ListWindow list(39, 10, 35, 14, 0, "Origin AKAs", Topic(107, 0));
  list.SetSortKey([](const std::string& t) { return AkaSortKey(t); });
  for (uint8_t n = 1; n <= kAkaCount; ++n)
    if (!IsEmptyFtnAddress(SysCfg.Aka[n - 1])) list.AddLine(AkaText(n), n, kListAddBySortKey);
  // With no AKA defined, number 1 is offered anyway so that the list is not empty.
  if (list.ItemCount() == 0) list.AddLine(AkaText(1), 1, kListAddEnd);
  list.GotoKey(CurrentGroup.DefaultOriginAka);
  const uint16_t key = list.Run(ExitKeySet(), true);
  // KeyCode is a global shared by the user interface, so it is saved before the list is cleared.
  const uint8_t end = KeyCode;
  list.Clear();
  if (end != kKeyEnter || key < 1 || key > kAkaCount) return;
  CurrentGroup.DefaultOriginAka = static_cast<uint8_t>(key);
  GroupAkaText = PadRight(48, AkaText(CurrentGroup.DefaultOriginAka));
  // Field 2 is the origin AKA in the form of EditGroupDescription; it is redrawn because its text
  // was changed from outside.
  FieldRedraw(form, 2);
}

void EditGroupDescription(uint16_t group) {
  if (!ReadGroupDescr(static_cast<uint8_t>(group), CurrentGroup)) {
    ShowError("Unable to read group " + GroupName(group) + " from GRPDESCR.TDB");
    return;
  }
  CurrentGroup.Description = PadRight(60, CurrentGroup.Description);
  GroupAkaText = PadRight(48, AkaText(CurrentGroup.DefaultOriginAka));
  FormWindow form;
  OpenSettingsBox(form, 5, 6, 71, 6);
  form.WriteAt(7, 7, "Group");
  form.WriteAt(26, 7, GroupName(group));
  form.WriteAt(7, 8, "Description ");
  FieldAddLongOne(form, 26, 8, 48, CurrentGroup.Description, std::string(60, '$'));
  FieldSetHelp(form, 0, Topic(108, 1));
  form.WriteAt(7, 9, "Default Origin Aka");
  FieldAddList(form, 26, 9, GroupAkaText, PickGroupOriginAka);
  FieldSetHelp(form, 0, Topic(108, 2));
  form.WriteAt(7, 10, "Read-only group");
  FieldAddToggles(form, 26, 10, CurrentGroup.ReadOnly, "no|yes", 0);
  FieldSetHelp(form, 0, Topic(108, 3));
  // Any other key that ends the form just starts it again. Esc is the only way out, and it saves
  // the record instead of discarding it.
  do {
    FormRun(form);
  } while (KeyCode != kKeyEsc);
  form.Close();
  CurrentGroup.Description = PadRight(60, CurrentGroup.Description);
  if (!WriteGroupDescr(static_cast<uint8_t>(group), CurrentGroup))
    ShowError("Unable to write group " + GroupName(group) + " to GRPDESCR.TDB");
}

// Returns the group's new number, or the old one if nothing was moved, which lets RunGroupList see
// whether to redraw. Nothing is written before all questions are answered; Esc or an abort answer
// leaves go false. "Skip" drops only that access transfer, not the move.
uint16_t MoveGroup(uint16_t group) {
  ListWindow list(ScreenCols - 3, 3, ScreenCols - 10, ScreenRows - 4, 2,
                  "Select a new position for group " + GroupName(group), Topic(109, 0));
  for (uint16_t g = 1; g <= 128; ++g)
    if (g != group) list.AddLine(GroupLine(g), g, kListAddEnd);
  const uint16_t target = list.Run(ExitKeySet(), true);
  uint16_t result = group;
  if (KeyCode == kKeyEnter && target >= 1 && target <= 128) {
    bool users = false, areas = false, go = false;
    if (Ask(15, 10, "The old group definition will be overwritten!", {"That's OK, continue", "Abort!"}, Topic(110, 0)) == 1) {
      const int u = Ask(20, 10, "Move access for users as well?", {"Yes, move user access", "Skip", "Abort entire move"},
                        Topic(111, 0));
      if (u == 1 || u == 2) {
        const int a = Ask(21, 10, "Move areas access as well?", {"Yes, move areas", "Skip", "Abort entire move"},
                          Topic(112, 0));
        users = u == 1;
        areas = a == 1;
        go = a == 1 || a == 2;
      }
    }
    GroupDescrRecord rec;
    if (go && !ReadGroupDescr(static_cast<uint8_t>(group), rec)) {
      ShowError("Unable to read group " + GroupName(group) + " from GRPDESCR.TDB");
      go = false;
    }
    if (go && !WriteGroupDescr(static_cast<uint8_t>(target), rec)) {
      ShowError("Unable to write group " + GroupName(target) + " to GRPDESCR.TDB");
      go = false;
    }
    if (go) {
      // Set as soon as the target record is written, because from here on the target's list line
      // is out of date even if an access transfer fails.
      result = target;
      // The old description is cleared only when each requested transfer succeeded. If moving
      // group 5 to 9 stops among the users, areas are not started and group 5 keeps its
      // description.
      if ((!users || MoveUserAccess(group, target)) && (!areas || MoveAreaAccess(group, target))) {
        GroupDescrRecord empty;
        empty.Description = PadRight(60, "<no description>");
        empty.DefaultOriginAka = 1;
        empty.ReadOnly = 0;
        if (!WriteGroupDescr(static_cast<uint8_t>(group), empty))
          ShowError("Unable to write group " + GroupName(group) + " to GRPDESCR.TDB");
      }
    }
  }
  list.Clear();
  return result;
}

void RunGroupList() {
  ListWindow list(3, 3, ScreenCols - 10, ScreenRows - 4, 0, "Group descriptions list", Topic(113, 0));
  for (uint16_t g = 1; g <= 128; ++g) list.AddLine(GroupLine(g), g, kListAddEnd);
  const std::string standard = ListKeyLines[0];
  for (;;) {
    // The key line is global and used by other lists too, so the F2 hint is set just for this Run
    // and put back at once. Otherwise it would also show in the pickers opened from here.
    ListKeyLines[0] = std::string(" ^F1 Help  ^Esc Return  ^") + kKeyLineArrows + " Select  ^Enter Edit  ^F2 Move";
    ExitKeySet exits;
    exits.set(kKeyF2);
    const uint16_t g = list.Run(exits, true);
    const uint8_t end = KeyCode;
    ListKeyLines[0] = standard;
    if (end == kKeyEsc) break;
    if (g < 1 || g > 128) continue;
    if (end == kKeyEnter) {
      EditGroupDescription(g);
      list.SetText(g, GroupLine(g));
    } else if (end == kKeyF2) {
      const uint16_t t = MoveGroup(g);
      if (t != g) {
        // Both lines changed, the target and the cleared source, and the selection follows the
        // group to its new place.
        list.SetText(t, GroupLine(t));
        list.SetText(g, GroupLine(g));
        list.GotoKey(t);
      }
    }
  }
  list.Clear();
}

}  // namespace crv
