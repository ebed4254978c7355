/*
 * Runs the nested screens for the FTN settings: the main form leads to the list of system node
 * numbers and to the areafix form, which in turn leads to the areafix forwards. Toggles and plain
 * text fields work directly on SysCfg, whose strings are padded to field width before a form and
 * trimmed after it, while numbers pass through text copies and check callbacks. These screens
 * change SysCfg only in memory, but a forward is written to config.tdb as soon as its form closes.
 * The form for a forward and its pickers share file-level variables, so one forward can be edited
 * at a time.
 */
#include <algorithm>
#include <functional>
#include <string>

#include "confeditor/flexrecords.h"
#include "confeditor/settingscreens.h"
#include "confeditor/support.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/memory.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

// The group picked in the open form, from 1 to 128. It is loaded from the record before the form
// runs and copied back afterwards, because PickForwardGroup does not touch the record;
// ForwardGroupText is the matching text for the field.
uint8_t ForwardGroup = 1;
std::string ForwardGroupText;

namespace {

constexpr int kAkas = static_cast<int>(kAkaCount);
constexpr int kCopyHeaders = static_cast<int>(kCopyHeaderCount);

// Key of the line shown in an empty list. It is in the list only while no record is, so it cannot
// clash with a record's key.
constexpr uint16_t kPlaceholderKey = 65534;
const char kNoYes[] = "no|yes";

// AKAs count from 1 and the array from 0, so n must be 1 to kAkas. Callers take the text "0" to
// mean that no address is set.
std::string AkaText(int n) { return FtnAddressToText(SysCfg.Aka[static_cast<size_t>(n - 1)]); }

std::string AkaListLine(int n) {
  return PadRight(50, AkaText(n)) + PadLeft(5, std::to_string(SysCfg.PointNet[static_cast<size_t>(n - 1)]));
}

// A number for a byte or word of the record: no number gives 0, the rest is held to 0..High.
int32_t LimitedNumber(const std::string& text, int32_t high) {
  // With a High of 255, "300" gives 255 and "abc" gives 0, so the casts in the callers lose
  // nothing.
  int32_t v = 0;
  if (!ParseNumberText(text, v)) return 0;
  return std::clamp<int32_t>(v, 0, high);
}

}  // namespace

// Both ends are included and fields count from 1 in the order they were added. A range beyond the
// last field is cut short, so a call made before the fields exist has no effect on them.
void SetFieldsEnabled(FormWindow& form, int first, int last, bool enabled) {
  for (int n = first; n <= last && n <= FieldCount(form); ++n) {
    if (enabled) FieldEnable(form, n);
    else FieldDisable(form, n);
    FieldRedraw(form, n);
  }
}

std::string ForwardGroupLabel(uint8_t group) {
  GroupDescrRecord descr;
  // A group without a readable description still gets a label, with its name and nothing after the
  // colon.
  if (!ReadGroupDescr(group, descr)) descr = GroupDescrRecord{};
  return PadRight(34, GetGroupName(group) + ": " + Trim(descr.Description));
}

// Each line has its AKA number as key. The lines are sorted by address and unset AKAs are left
// out, so a line's place says nothing about its number and callers must use the key. False means
// the list is empty and the error has been shown; there is then nothing to run.
bool FillAkaPicker(ListWindow& list, const char* error) {
  list.SetSortKey([](const std::string& text) { return AkaSortKey(text); });
  for (int n = 1; n <= kAkas; ++n) {
    std::string text = AkaText(n);
    if (text != "0") list.AddLine(text, static_cast<uint16_t>(n), kListAddBySortKey);
  }
  if (list.ItemCount() > 0) return true;
  ShowError(error);
  return false;
}

namespace {

// The forward being edited. The callbacks of the form capture nothing and reach the record through
// this variable, so it has to be loaded before EditAreaFixForward runs and written by the caller
// afterwards.
AreaFixForwardRecord Forward;
std::string ExportAkaText;

}  // namespace

// Corrects the input instead of refusing it: "999" is stored as 255, and the field then shows the
// stored value.
bool CheckRescanDaysLimit(FormWindow&, std::string& text) {
  int32_t v = LimitedNumber(text, 255);
  SysCfg.RescanDaysLimit = static_cast<uint8_t>(v);
  text = NumberText(v, 3);
  return true;
}

// Five characters allow up to 99999, more than the 16-bit setting holds, so larger input is cut to
// 65535 and shown that way.
bool CheckRescanMessageLimit(FormWindow&, std::string& text) {
  int32_t v = LimitedNumber(text, 65535);
  SysCfg.RescanMessageLimit = static_cast<uint16_t>(v);
  text = NumberText(v, 5);
  return true;
}

// Counts the uses of all AKAs in one pass each over the areas, the users and the groups, then
// reports on AKA n, or on every configured AKA under its own heading when n is 0. Only lines are
// added; showing the window is up to the caller.
void AkaUsage(ListWindow& list, uint8_t n) {
  if (platform::LargestFreeBlock() < 2400) {
    ShowError("Sorry, not enough free memory to perform operation");
    list.AddLine("Not enough free memory to perform operation", 0, kListAddEnd);
    return;
  }
  struct Count {
    int origin = 0, seenBy = 0, users = 0, groups = 0;
    GroupSet areaGroups{};
  };
  // One slot more than there are AKAs, so that the AKA number is the index; slot 0 stays unused.
  std::vector<Count> counts(kAkas + 1);
  const uint16_t areas = GetAreaCount();
  for (uint16_t r = 1; r <= areas; ++r) {
    AreaRecord area;
    if (!ReadAreaRecord(r, area) || area.Deleted != 0) continue;
    // Checked before the number is used as an index. A bad origin is reported in the list, yet the
    // area still goes on to the SEEN-BY count below.
    if (area.OriginAka < 1 || area.OriginAka > kAkas) {
      list.AddLine("ERROR: OriginAka out of range for area " + Trim(area.AreaName_F), 65530, kListAddEnd);
    } else {
      Count& c = counts[area.OriginAka];
      ++c.origin;
      UnionGroupSet(c.areaGroups, area.Groups);
    }
    // An area can count twice for the same AKA, once as origin and once in the SEEN-BY, but its
    // groups are merged into one set.
    for (int a = 1; a <= kAkas; ++a) {
      if (!IsInAkaSet(area.SeenByAkas, static_cast<uint8_t>(a))) continue;
      ++counts[static_cast<size_t>(a)].seenBy;
      UnionGroupSet(counts[static_cast<size_t>(a)].areaGroups, area.Groups);
    }
  }
  const uint16_t users = GetUserCount();
  for (uint16_t r = 1; r <= users; ++r) {
    UserRecord user;
    if (!ReadUserRecord(r, user) || user.Deleted != 0 || user.UserType != UserFtn) continue;
    // Numbers out of range are passed over silently here, which also keeps the index within the
    // vector.
    if (user.Ftn.ExportAka >= 1 && user.Ftn.ExportAka <= kAkas) ++counts[user.Ftn.ExportAka].users;
  }
  for (int g = 1; g <= 128; ++g) {
    GroupDescrRecord descr;
    if (!ReadGroupDescr(static_cast<uint8_t>(g), descr)) continue;
    if (descr.DefaultOriginAka >= 1 && descr.DefaultOriginAka <= kAkas) ++counts[descr.DefaultOriginAka].groups;
  }
  for (int a = 1; a <= kAkas; ++a) {
    if (n != 0 && a != n) continue;
    const FtnAddress& aka = SysCfg.Aka[static_cast<size_t>(a - 1)];
    // An all-zero address is an unset AKA and gets no lines at all, not even when it was asked for
    // by number.
    if (aka.zone == 0 && aka.net == 0 && aka.node == 0 && aka.point == 0) continue;
    if (n == 0) list.AddLine(PadRight(50, AkaText(a)), 0, kListAddEnd);
    const Count& c = counts[static_cast<size_t>(a)];
    bool any = false;
    // Adds a line only for a count above zero and remembers that it did, so that an AKA without
    // any use gets the closing line instead.
    auto line = [&](int count, const char* head, const char* tail) {
      if (count <= 0) return;
      list.AddLine(std::string(head) + std::to_string(count) + tail, 0, kListAddEnd);
      any = true;
    };
    line(c.users, "  Used as Export AKA for ", " users");
    line(c.groups, "  Used as default origin aka for ", " groups");
    line(c.origin, "  Used as Origin AKA for ", " areas");
    line(c.seenBy, "  Used in the SEEN-BY for ", " areas");
    // The group set is filled from areas alone, so this line belongs to the two area counts and is
    // left out when there are only users or groups.
    if (c.origin > 0 || c.seenBy > 0)
      list.AddLine("  ..for areas in groups: " + GroupSetToText(c.areaGroups, 255), 0, kListAddEnd);
    if (!any) list.AddLine(n == 0 ? "  <no usage found>" : "  Not used anywhere", 0, kListAddEnd);
  }
}

void ShowAkaUsage() {
  ListWindow list(10, 4, 65, ScreenRows - 5, 0, "System node numbers usage", Topic(91, 0));
  AkaUsage(list, 0);
  list.Run(ExitKeySet(), true);
  list.Clear();
}

// Edits text copies of the address and the point net and stores them after the form closes.
// Replacing an address that was already set first shows where it is used and asks what to do; n
// must be 1 to kAkas.
void EditAka(uint8_t n) {
  const size_t i = static_cast<size_t>(n - 1);
  std::string address = PadRight(48, AkaText(n));
  std::string pointNet = PadRight(5, std::to_string(SysCfg.PointNet[i]));
  // Left empty for an unset AKA, so entering a first address asks no question. Otherwise it keeps
  // the padding, because it is compared with the padded text of the field.
  const std::string old = Trim(address) == "0" ? std::string() : address;
  FormWindow form;
  OpenSettingsBox(form, 12, 7, 64, 4);
  form.WriteAt(14, 8, "Node number");
  FieldAddCheckOne(form, 26, 8, address, std::string(48, '$'), NormalizeAddressField);
  FieldSetHelp(form, 0, Topic(89, 1));
  form.WriteAt(14, 9, "Point net");
  FieldAddOne(form, 26, 9, pointNet, "#####");
  FieldSetHelp(form, 0, Topic(89, 2));
  for (;;) {
    FormRun(form);
    if (old.empty() || address == old) break;
    ListWindow usage(2, 5, 77, 15, 0, "Current system node number usage", 0);
    usage.AddLine("You are about to replace", 0, kListAddEnd);
    usage.AddLine("  system node number " + TrimRight(old), 0, kListAddEnd);
    usage.AddLine("    with node number " + TrimRight(address), 0, kListAddEnd);
    usage.AddLine("", 0, kListAddEnd);
    usage.AddLine("This AKA is currently...", 0, kListAddEnd);
    // SysCfg still holds the old address at this point, so the usage is listed for the number
    // about to be replaced.
    AkaUsage(usage, n);
    // Drawn but not run: the list stays on the screen as information while the menu takes the
    // keys.
    usage.Show(false, false);
    usage.DrawItems(1, 0, false);
    MenuWindow ask(35, 17, "What do you want to do?");
    ask.AddItem("Continue editing");
    ask.AddItem("Exit without saving");
    ask.AddItem("Make the change");
    ask.Show();
    uint8_t answer = ask.Run();
    ask.Close();
    usage.Clear();
    // The menu returns kMenuResult plus the number of the item, counted from 1. Any answer other
    // than the second or third goes round the loop and reopens the form with the text as typed.
    if (answer == kMenuResult + 2) {
      address = old;
      break;
    }
    if (answer == kMenuResult + 3) break;
  }
  form.Close();
  FtnAddress a;
  // Text that is not an address stores an empty one, which clears the AKA. The form for a forward
  // differs here and keeps its old uplink.
  if (!TextToFtnAddress(Trim(address), a)) a = FtnAddress{};
  SysCfg.Aka[i] = a;
  SysCfg.PointNet[i] = static_cast<uint16_t>(LimitedNumber(pointNet, 65535));
}

void EditAkaList() {
  ListWindow list(3, 3, 70, ScreenRows - 4, 0, "System node numbers", Topic(90, 0));
  // Unset AKAs are listed too, so that they can be filled in; the key of a line is the AKA number.
  for (int n = 1; n <= kAkas; ++n) list.AddLine(AkaListLine(n), static_cast<uint16_t>(n), kListAddEnd);
  ExitKeySet exits;
  exits.set(kKeyF2);
  const std::string standard = ListKeyLines[0];
  for (;;) {
    // The key line is shared by all lists, so the F2 hint is added just for this run and taken off
    // before another window can open.
    ListKeyLines[0] = standard + " ^F2 AKA Usage";
    uint16_t key = list.Run(exits, true);
    ListKeyLines[0] = standard;
    if (KeyCode == kKeyF2) {
      ShowAkaUsage();
    } else if (KeyCode == kKeyEnter && key >= 1 && key <= kAkas) {
      EditAka(static_cast<uint8_t>(key));
      list.SetText(key, AkaListLine(key));
    } else {
      break;
    }
  }
  list.Clear();
}

void EditAreafixSettings() {
  std::string messages = NumberText(SysCfg.RescanMessageLimit, 5);
  std::string days = NumberText(SysCfg.RescanDaysLimit, 3);
  // The names are padded inside SysCfg itself to fit the 36-character mask and trimmed again once
  // the form has closed.
  for (std::string& name : SysCfg.AreafixName) name = PadRight(36, name);
  static std::string dots = "...";
  FormWindow form;
  OpenSettingsBox(form, 12, 7, 62, 11);
  int y = 8;
  for (size_t i = 0; i < SysCfg.AreafixName.size(); ++i, ++y) {
    form.WriteAt(14, y, "Areafix name " + std::to_string(i + 1));
    FieldAddOne(form, 35, y, SysCfg.AreafixName[i], std::string(36, '$'));
    FieldSetHelp(form, 0, Topic(88, 1));
  }
  form.WriteAt(14, y, "Kill after AreaFix");
  FieldAddToggles(form, 35, y++, SysCfg.KillAfterAreaFix, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(88, 2));
  form.WriteAt(14, y, "Rescan message limit");
  // The field works on a text copy, and the check callback is what carries the number into SysCfg.
  FieldAddCheckOne(form, 35, y++, messages, "$$$$$", CheckRescanMessageLimit);
  FieldSetHelp(form, 0, Topic(88, 3));
  form.WriteAt(14, y, "Rescan days limit");
  FieldAddCheckOne(form, 35, y++, days, "$$$", CheckRescanDaysLimit);
  FieldSetHelp(form, 0, Topic(88, 4));
  form.WriteAt(14, y, "Areafix forwarding");
  FieldAddList(form, 35, y, dots, [](FormWindow&) { EditAreaFixForwards(); });
  FormRun(form);
  form.Close();
  for (std::string& name : SysCfg.AreafixName) name = Trim(name);
}

void PickExportAka() {
  ListWindow list(40, 7, 30, ScreenRows - 15, 0, "Export AKA selection", Topic(0, 4109));
  if (FillAkaPicker(list, "No System node numbers defined")) {
    // Starts on the present choice. Leaving with a key other than Enter changes neither the number
    // nor the text, which must stay in step because the form shows the text.
    list.GotoKey(Forward.ExportAka);
    uint16_t key = list.Run(ExitKeySet(), true);
    if (KeyCode == kKeyEnter && key >= 1 && key <= kAkas) {
      Forward.ExportAka = static_cast<uint8_t>(key);
      ExportAkaText = PadRight(48, AkaText(key));
    }
  }
  list.Clear();
}

void PickForwardGroup() {
  ListWindow list(ScreenCols - 3, 3, ScreenCols - 10, ScreenRows - 4, 2, "Select a group", 0);
  for (int g = 1; g <= 128; ++g) {
    GroupDescrRecord descr;
    // Groups without a record are listed as well, so that all 128 can be chosen.
    if (!ReadGroupDescr(static_cast<uint8_t>(g), descr)) descr = GroupDescrRecord{};
    list.AddLine(FormatGroupListLine(descr, static_cast<uint8_t>(g)), static_cast<uint16_t>(g), kListAddEnd);
  }
  list.GotoKey(ForwardGroup);
  uint16_t key = list.Run(ExitKeySet(), true);
  if (KeyCode == kKeyEnter && key >= 1 && key <= 128) {
    ForwardGroup = static_cast<uint8_t>(key);
    ForwardGroupText = ForwardGroupLabel(ForwardGroup);
  }
  list.Clear();
}

namespace {

// Edits Forward in place: pads its strings for the fields, runs the form, then trims them and
// copies back the group and the address. It neither reads nor writes the file, which the callers
// do around it.
void EditAreaFixForward() {
  std::string address = PadRight(48, FtnAddressToText(Forward.Uplink));
  // Must come before AkaText, which uses the number as an index into the table of AKAs.
  if (Forward.ExportAka < 1 || Forward.ExportAka > kAkas) {
    ShowError("Invalid export AKA; reset to first AKA");
    Forward.ExportAka = 1;
  }
  ExportAkaText = PadRight(48, AkaText(Forward.ExportAka));
  Forward.AreaListPath = PadRight(50, Forward.AreaListPath);
  Forward.ManagerName = PadRight(10, Forward.ManagerName);
  Forward.Password = PadRight(10, Forward.Password);
  ForwardGroup = Forward.Group >= 1 && Forward.Group <= 128 ? Forward.Group : 1;
  ForwardGroupText = ForwardGroupLabel(ForwardGroup);
  FormWindow form;
  OpenSettingsBox(form, 8, 6, 68, 11);
  int y = 7;
  form.WriteAt(10, y, "Address");
  FieldAddCheckOne(form, 24, y++, address, std::string(48, '$'), NormalizeAddressField);
  FieldSetHelp(form, 0, Topic(85, 1));
  form.WriteAt(10, y, "Export AKA");
  FieldAddList(form, 24, y++, ExportAkaText, [](FormWindow&) { PickExportAka(); });
  FieldSetHelp(form, 0, Topic(85, 2));
  // Fields 4 and 5 are the arealist path and type, counting Address as 1. They are open only while
  // Unconditional is "no", and a field added above them would shift both numbers.
  auto unconditional = [](FormWindow& f) { SetFieldsEnabled(f, 4, 5, Forward.Unconditional == 0); };
  form.WriteAt(10, y, "Unconditional");
  FieldAddTogglesCall(form, 24, y++, Forward.Unconditional, kNoYes, 0, unconditional);
  FieldSetHelp(form, 0, Topic(85, 3));
  form.WriteAt(10, y, "Arealist path");
  FieldAddFileMgr(form, 24, y++, 50, Forward.AreaListPath, [](std::string& data, uint8_t mode) {
    // The file manager gets the path without padding, and its answer is padded again to the 50
    // characters of the field.
    if (mode == kFileMgrPick) data = PadRight(50, FileManager(Trim(data), "", "*.*"));
  }, false);
  FieldSetHelp(form, 0, Topic(85, 4));
  form.WriteAt(10, y, "Arealist type");
  FieldAddToggles(form, 24, y++, Forward.AreaListType, "areas.bbs|name-list", 0);
  FieldSetHelp(form, 0, Topic(85, 5));
  form.WriteAt(10, y, "Area manager");
  FieldAddOne(form, 24, y++, Forward.ManagerName, std::string(10, '$'));
  FieldSetHelp(form, 0, Topic(85, 6));
  form.WriteAt(10, y, "Password");
  FieldAddOne(form, 24, y++, Forward.Password, std::string(10, '$'));
  FieldHighlight(form, 0);
  FieldSetHelp(form, 0, Topic(85, 7));
  form.WriteAt(10, y, "Group");
  FieldAddList(form, 24, y++, ForwardGroupText, [](FormWindow&) { PickForwardGroup(); });
  FieldSetHelp(form, 0, Topic(85, 8));
  form.WriteAt(10, y, "Add \"+\"");
  FieldAddToggles(form, 24, y, Forward.AddPlus, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(85, 9));
  // Called once by hand so that the two fields match the loaded record before the toggle is first
  // used.
  unconditional(form);
  FormRun(form);
  form.Close();
  Forward.Group = ForwardGroup;
  FtnAddress a;
  // When the text does not parse, the former uplink stays in the record.
  if (TextToFtnAddress(Trim(address), a)) Forward.Uplink = a;
  Forward.AreaListPath = Trim(Forward.AreaListPath);
  Forward.ManagerName = Trim(Forward.ManagerName);
  Forward.Password = Trim(Forward.Password);
}

std::string ForwardLine(const AreaFixForwardRecord& rec) {
  return GetGroupName(rec.Group) + " " + PadRight(48, FtnAddressToText(rec.Uplink));
}

}  // namespace

// Runs a list of records whose storage is known only to the callbacks in ops. Insert and edit hand
// back the new text of the line, and a callback that returns false leaves the list as it was. Keys
// other than Del, Ins and Enter end the loop.
void RunForwardList(const ForwardListOps& ops) {
  ListWindow list(3, 3, 70, ScreenRows - 4, 0, ops.title, ops.help);
  ops.fill(list);
  ExitKeySet exits;
  exits.set(kKeyDel);
  exits.set(kKeyIns);
  for (;;) {
    // Worked out anew on each round, since an insert or a delete can change it.
    const bool empty = list.ItemCount() == 0;
    if (empty) list.AddLine(ops.emptyText, kPlaceholderKey, kListAddEnd);
    uint16_t key = list.Run(exits, true);
    // Copied at once, because a menu or form opened below sets KeyCode again.
    const uint8_t end = KeyCode;
    // Taken out before the key is acted on, so that an insert starts with a truly empty list. If
    // the list is still empty, the next round puts the line back.
    if (empty) list.DeleteItem(kPlaceholderKey);
    if (end != kKeyDel && end != kKeyIns && end != kKeyEnter) break;
    // False on the placeholder line, where Del and Enter then do nothing while Ins still works.
    const bool record = !empty && key != kListNoItem;
    std::string line;
    if (end == kKeyDel && record) {
      MenuWindow ask(30, 10, "Are you sure?");
      ask.AddItem("Yes, delete this entry");
      ask.AddItem("No, keep this entry");
      ask.Show();
      uint8_t answer = ask.Run();
      ask.Close();
      // The line goes only after the record has been deleted in the file, so list and file stay in
      // step when the delete fails.
      if (answer == kMenuResult + 1 && ops.remove(key)) list.DeleteItem(key);
    } else if (end == kKeyIns) {
      int32_t at = FlexNone;
      if (!ops.insert(at, line)) continue;
      // The position of the record in the file becomes the key of its line, which is how edit and
      // remove later learn which record is meant.
      list.AddLine(line, static_cast<uint16_t>(at), kListAddEnd);
      list.GotoKey(static_cast<uint16_t>(at));
    } else if (end == kKeyEnter && record) {
      if (ops.edit(key, line)) list.SetText(key, line);
    }
  }
  list.Clear();
}

void EditAreaFixForwards() {
  ForwardListOps ops;
  ops.title = "AreaFix Forward Systems";
  ops.help = Topic(84, 0);
  ops.emptyText = "<no areafix forward configurations>";
  ops.fill = [](ListWindow& list) {
    AreaFixForwardRecord rec;
    int32_t position = FlexNone;
    for (bool ok = ReadFirstAreaFixForward(rec, position); ok; ok = ReadNextAreaFixForward(rec, position))
      list.AddLine(ForwardLine(rec), static_cast<uint16_t>(position), kListAddEnd);
  };
  ops.insert = [](int32_t& at, std::string& line) {
    // The record is appended before the form opens, so it exists however the form is left; there
    // is no cancelling an insert.
    if (!NewAreaFixForward(at, Forward)) return false;
    EditAreaFixForward();
    // The record is in the file with its defaults when the form's values could not be written.
    if (!UpdateAreaFixForward(at, Forward)) ReReadAreaFixForward(at, Forward);
    line = ForwardLine(Forward);
    return true;
  };
  ops.edit = [](int32_t at, std::string& line) {
    // The list holds just text and position, so the record is fetched again before each edit. If
    // the update fails, the line keeps its old text, like the record in the file.
    if (!ReReadAreaFixForward(at, Forward)) return false;
    EditAreaFixForward();
    if (!UpdateAreaFixForward(at, Forward)) return false;
    line = ForwardLine(Forward);
    return true;
  };
  ops.remove = DeleteAreaFixForward;
  RunForwardList(ops);
}

void EditFtnSettings() {
  // Fits the strings of SysCfg to their fields; TrimSystemConfigStrings at the end undoes it, so
  // code that runs in between sees padded values.
  PadSystemConfigStrings();
  std::string maxArchive = NumberText(SysCfg.MaxArchiveLength, 7);
  static std::string dots = "...";
  const int top = ScreenRows > 25 ? 3 : 2;
  FormWindow form;
  OpenSettingsBox(form, 3, top, 75, 21);
  int y = top + 1;
  // A label uses the current row and the field after it moves on to the next, so each label has to
  // come before its field.
  auto label = [&form, &y](const char* text) { form.WriteAt(5, y, text); };
  auto path = [&form, &y](std::string& data, uint32_t help, FileMgrProc proc) {
    FieldAddFileMgr(form, 25, y++, 51, data, std::move(proc), false);
    FieldSetHelp(form, 0, help);
  };
  label("System node numbers");
  FieldAddList(form, 25, y++, dots, [](FormWindow&) { EditAkaList(); });
  label("Inbound 1");
  path(SysCfg.Inbound1, Topic(87, 1), PathFieldCheck);
  label("Security");
  // The choices are stored by their place from 0, so 0 means "on" here, whereas in the no|yes
  // fields 0 means "no".
  FieldAddToggles(form, 25, y++, SysCfg.Inbound1Security, "on|off", 0);
  FieldSetHelp(form, 0, Topic(87, 2));
  label("Inbound 2");
  path(SysCfg.Inbound2, Topic(87, 1), PathFieldCheck);
  label("Security");
  FieldAddToggles(form, 25, y++, SysCfg.Inbound2Security, "on|off", 0);
  FieldSetHelp(form, 0, Topic(87, 2));
  label("Outbound dir");
  path(SysCfg.OutboundDir, Topic(87, 3), PathFieldCheck);
  label("Origin 1");
  FieldAddLongOne(form, 25, y++, 51, SysCfg.Origin1, std::string(61, '$'));
  FieldSetHelp(form, 0, Topic(87, 4));
  label("Origin 2");
  FieldAddLongOne(form, 25, y++, 51, SysCfg.Origin2, std::string(61, '$'));
  FieldSetHelp(form, 0, Topic(87, 4));
  // Taken just before the Mailer type field is added, so it is that field's own number: eight
  // fields precede it, which gives 9, and the D'Bridge queue is 10. That path is open only for
  // choice 2, "d'bridge", so its field must directly follow.
  const int mailerField = FieldCount(form) + 1;
  auto mailer = [mailerField](FormWindow& f) { SetFieldsEnabled(f, mailerField + 1, mailerField + 1, SysCfg.MailerType == 2); };
  label("Mailer type");
  FieldAddTogglesCall(form, 25, y++, SysCfg.MailerType, "binkley|frontdoor|d'bridge", 0, mailer);
  FieldSetHelp(form, 0, Topic(87, 5));
  label("D'Bridge queue");
  path(SysCfg.DBridgeQueue, Topic(87, 6), FileFieldPicker);
  label("Mailer rescan file");
  path(SysCfg.MailerRescanFile, Topic(87, 7), FileFieldPicker);
  label("Editor rescan file");
  path(SysCfg.EditorRescanFile, Topic(87, 7), FileFieldPicker);
  label("Max archive length");
  // The callback stores a value from 50000 up. The upper limit is the largest signed 32-bit
  // number, which seven characters cannot reach.
  FieldAddCheckOne(form, 25, y++, maxArchive, "%%%%%%%", [](FormWindow&, std::string& text) {
    SysCfg.MaxArchiveLength = NumberInRange(text, 50000, 2147483647);
    return true;
  });
  FieldSetHelp(form, 0, Topic(87, 8));
  label("ARCmail flag");
  FieldAddToggles(form, 25, y++, SysCfg.ArcmailFlag, "kill|truncate", 0);
  FieldSetHelp(form, 0, Topic(87, 9));
  label("ARCmail extensions");
  FieldAddToggles(form, 25, y++, SysCfg.ArcmailExtensions, "arcmail|hex|all", 0);
  FieldSetHelp(form, 0, Topic(87, 10));
  label("Default archiver");
  FieldAddToggles(form, 25, y++, SysCfg.DefaultArchiver, kArchiverChoices, 0);
  FieldSetHelp(form, 0, Topic(87, 11));
  label("Areafix settings");
  FieldAddList(form, 25, y, dots, [](FormWindow&) { EditAreafixSettings(); });
  // Sets the first state of the queue field. It has to wait until that field exists, as
  // SetFieldsEnabled ignores numbers beyond the last field.
  mailer(form);
  FormRun(form);
  form.Close();
  TrimSystemConfigStrings();
}

}  // namespace crv
