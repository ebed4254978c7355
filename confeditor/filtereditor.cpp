/*
 * Shows the stored filters as a list and edits one at a time in a form. RunFilterList loads a
 * record into CurrentFilter, lets EditFilter change it there and writes it back to the position
 * kept with its list line. While the form is open, texts at file scope stand beside the record,
 * because the field procedures receive only the form and reach the rest through these shared
 * variables. The chosen action decides which fields are enabled and what the record's Argument
 * means.
 */
#include "confeditor/filtereditor.h"

#include <array>

#include "confeditor/flexrecords.h"
#include "confeditor/support.h"
#include "delivery/filters.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "ui/desktop.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

FilterRecord CurrentFilter;

namespace {

// Key of the placeholder line in an empty list. Filter lines are numbered from 1, and
// RunFilterList tests for this value before it treats a line as a filter.
constexpr uint16_t kNoFiltersKey = 0xFFFF;
const char kNoYes[] = "no|yes";

// The index is the value stored in Action, so reordering the entries would change what saved
// filters do. The tests for single actions below rely on the same order.
const std::array<const char*, 9> kFilterActions = {
    "Move to area",          "Copy to area",          "Delete message",
    "Forward to user",       "Carbon Copy to user",   "Bounce back to sender",
    "Bounce to specific address", "Redirect to file", "Save to file"};

// Field numbers of the form.
enum : int {
  // These follow the order of the FieldAdd calls in EditFilter, where Search is 1 and Add note the
  // sixth. A field added in between shifts all numbers after it.
  kFieldAddNote = 6,
  kFieldAddressType = 7,
  kFieldName = 8,
  kFieldAka = 9,
  kFieldEmail = 10,
  kFieldArea = 11,
  kFieldReason = 12,
  kFieldPath = 13,
};

// The form's texts beside CurrentFilter while the form is open.
std::string FilterKinds;
std::string FilterAction;
std::string FilterAkaText;
std::string FilterAreaText;
// The first 50 characters of FilterAreaText, for the form only; the record gets the full text.
std::string FilterAreaShown;
std::string FilterReasonText;
std::string FilterPathText;

void SetEnabled(FormWindow& form, int n, bool enabled) {
  if (enabled) FieldEnable(form, n);
  else FieldDisable(form, n);
}

// These three groups also tell what Argument holds: an area name for 0 and 1, a reason for 5 and
// 6, a path for 7 and 8.
bool MovesOrCopies(uint8_t action) { return action == 0 || action == 1; }
bool Bounces(uint8_t action) { return action == 5 || action == 6; }
bool WritesFile(uint8_t action) { return action == 7 || action == 8; }

}  // namespace

std::string FilterKindsText(uint8_t kinds) {
  static const char* const kNames[] = {", Netmail", ", Echomail", ", E-mail", ", News"};
  std::string text;
  // Each name brings its own leading separator and the first one is cut off below: 0x0C collects
  // ", E-mail, News" and yields "E-mail, News". Bits above the fourth are ignored.
  for (int bit = 0; bit < 4; ++bit)
    if ((kinds & (1u << bit)) != 0) text += kNames[bit];
  text = text.empty() ? "Nowhere (disabled)" : text.substr(2);
  return PadRight(40, text);
}

std::string FilterActionText(uint8_t action) {
  return PadRight(40, action < kFilterActions.size() ? kFilterActions[action] : "**ERROR**");
}

// Type 0 needs name and AKA, 1 only the e-mail address, 2 all three. The action is not looked at
// here, so FilterActionChanged calls this just for actions 3 and 4, which use the address type.
void FilterAddressTypeChanged(FormWindow& form) {
  const uint8_t type = CurrentFilter.AddressType;
  SetEnabled(form, kFieldName, type != 1);
  SetEnabled(form, kFieldAka, type != 1);
  SetEnabled(form, kFieldEmail, type != 0);
  for (int n = kFieldName; n <= kFieldEmail; ++n) FieldRedraw(form, n);
}

void FilterActionChanged(FormWindow& form) {
  const uint8_t a = CurrentFilter.Action;
  // Everything goes off first, so that no field of the previous action stays enabled; the lines
  // below only ever switch on.
  for (int n = kFieldAddNote; n <= kFieldPath; ++n) FieldDisable(form, n);
  if (MovesOrCopies(a) || a == 3 || a == 4 || WritesFile(a)) FieldEnable(form, kFieldAddNote);
  if (a == 3 || a == 4) {
    FieldEnable(form, kFieldAddressType);
    FilterAddressTypeChanged(form);
  }
  // Here the e-mail field is enabled whatever the address type, which this action does not offer.
  if (a == 6) FieldEnable(form, kFieldEmail);
  if (MovesOrCopies(a)) FieldEnable(form, kFieldArea);
  if (Bounces(a)) FieldEnable(form, kFieldReason);
  if (WritesFile(a)) FieldEnable(form, kFieldPath);
  for (int n = kFieldAddNote; n <= kFieldPath; ++n) FieldRedraw(form, n);
}

void EditFilterKinds(FormWindow& form) {
  std::array<uint8_t, 4> on{};
  for (size_t i = 0; i < on.size(); ++i) on[i] = (CurrentFilter.Kinds >> i) & 1u;
  static const char* const kLabels[] = {"Netmail", "Echomail", "E-mail", "News"};
  FormWindow kinds;
  OpenSettingsBox(kinds, 40, 7, 30, 6);
  for (size_t i = 0; i < on.size(); ++i) {
    kinds.WriteAt(42, 8 + static_cast<int>(i), kLabels[i]);
    FieldAddToggles(kinds, 52, 8 + static_cast<int>(i), on[i], kNoYes, 0);
    FieldSetHelp(kinds, 0, Topic(73, 0));
  }
  FormRun(kinds);
  kinds.Close();
  // Built from zero out of the four toggles, whatever key ended the box. Netmail and E-mail set to
  // yes give 1 + 4 = 5.
  uint8_t bits = 0;
  for (size_t i = 0; i < on.size(); ++i)
    if (on[i] != 0) bits = static_cast<uint8_t>(bits | (1u << i));
  CurrentFilter.Kinds = bits;
  FilterKinds = FilterKindsText(bits);
  FieldRedraw(form, 1);
}

void PickFilterAction(FormWindow& form) {
  MenuWindow menu(25, 10, "Action list");
  menu.SetHelpTopic(Topic(75, 0));
  for (const char* text : kFilterActions) menu.AddItem(text);
  // Menu items count from 1 and actions from 0, so action 2 preselects item 3. A stored action
  // beyond the table preselects nothing.
  if (CurrentFilter.Action < kFilterActions.size()) menu.SetSelected(CurrentFilter.Action + 1);
  menu.Show();
  const uint8_t r = menu.Run();
  menu.Close();
  if (r != kKeyEsc) {
    // Undoes the menu's offset: kMenuResult + 3 is item 3 and becomes action 2. A result outside
    // the table leaves the action as it was.
    const int item = r - kMenuResult;
    if (item >= 1 && item <= static_cast<int>(kFilterActions.size())) CurrentFilter.Action = static_cast<uint8_t>(item - 1);
  }
  FilterAction = FilterActionText(CurrentFilter.Action);
  FieldRedraw(form, 5);
  FilterActionChanged(form);
}

// The box is sized first, or the cursor would be placed for the old height.
void ListCursorTo(ListWindow& list, uint16_t key) {
  list.Show(true, true);
  list.GotoKey(key);
}

bool PickConfiguredArea(uint32_t helpTopic, std::string& name) {
  ListWindow list(3, 3, 39, ScreenRows - 4, 0, "Configured Areas", helpTopic);
  // Zero means that no area matched; record numbers start at 1, so it cannot be confused with one.
  uint16_t current = 0;
  {
    MessageBox wait("Please wait...", kPalMessage, false);
    const uint16_t count = GetAreaCount();
    AreaRecord a;
    // The counter is wider than the record number: with 65535 areas a 16-bit one would wrap to 0
    // and the loop would not end.
    for (uint32_t n = 1; n <= count; ++n)
      if (ReadAreaRecord(static_cast<uint16_t>(n), a) && a.Deleted == 0) {
        // The record number serves as the key, so the chosen line leads back to its record
        // wherever the text order puts it.
        list.AddLine(TrimRight(a.AreaName_F), static_cast<uint16_t>(n), kListAddByText);
        if (current == 0 && PadRight(60, TrimRight(a.AreaName_F)) == name) current = static_cast<uint16_t>(n);
      }
  }
  if (list.ItemCount() == 0) {
    list.Clear();
    ShowError("Please define some areas first");
    return false;
  }
  if (current != 0) list.GotoKey(current);
  const uint16_t key = list.Run(ExitKeySet(), true);
  const uint8_t end = KeyCode;
  list.Clear();
  AreaRecord a;
  // Only the key survives the scan, so the record is read again. After any key but Enter, or a
  // failed read, name keeps its old value.
  if (end != kKeyEnter || !ReadAreaRecord(key, a)) return false;
  name = PadRight(60, TrimRight(a.AreaName_F));
  return true;
}

void PickFilterArea(FormWindow& form) {
  if (!PickConfiguredArea(Topic(74, 0), FilterAreaText)) return;
  FilterAreaShown = FilterAreaText.substr(0, 50);
  FieldRedraw(form, kFieldArea);
}

bool CheckFilterAddress(FormWindow&, std::string& text) {
  // The text is replaced by the address as parsed, so the user sees what will be stored. No input
  // is refused.
  TextToFtnAddress(Trim(text), CurrentFilter.Address);
  text = PadRight(48, FtnAddressToText(CurrentFilter.Address));
  return true;
}

void EditFilter() {
  FilterRecord& f = CurrentFilter;
  f.SearchText = PadRight(80, f.SearchText);
  f.Name = PadRight(50, f.Name);
  f.Email = PadRight(50, f.Email);
  FilterAkaText = PadRight(48, FtnAddressToText(f.Address));
  // All three start blank because they outlive the form and would otherwise show the previous
  // filter's text. Then only the one that Argument belongs to is filled.
  FilterAreaText = std::string(60, ' ');
  FilterReasonText = std::string(80, ' ');
  FilterPathText = std::string(80, ' ');
  if (WritesFile(f.Action)) FilterPathText = PadRight(80, f.Argument);
  else if (Bounces(f.Action)) FilterReasonText = PadRight(80, f.Argument);
  else if (MovesOrCopies(f.Action)) FilterAreaText = PadRight(60, f.Argument);
  FilterAreaShown = FilterAreaText.substr(0, 50);
  FilterKinds = FilterKindsText(f.Kinds);
  FilterAction = FilterActionText(f.Action);

  FormWindow form;
  OpenSettingsBox(form, 7, 7, 67, 17);
  auto label = [&form](int row, const char* text) { form.WriteAt(9, row, text); };
  label(8, "Search");
  FieldAddList(form, 22, 8, FilterKinds, EditFilterKinds);
  FieldSetHelp(form, 0, Topic(76, 1));
  label(9, "In/Out");
  // The values count from 1 here: inbound 1, outbound 2, both 3. The other toggles of this form
  // start at 0.
  FieldAddToggles(form, 22, 9, f.Direction, "inbound|outbound|both", 1);
  FieldSetHelp(form, 0, Topic(76, 2));
  label(10, "Parts");
  FieldAddToggles(form, 22, 10, f.Part, "all|body|header|from|to|subject", 0);
  FieldSetHelp(form, 0, Topic(76, 3));
  label(11, "Search for");
  FieldAddLongOne(form, 22, 11, 50, f.SearchText, std::string(80, '$'));
  FieldSetHelp(form, 0, Topic(76, 4));
  label(12, "Action");
  FieldAddList(form, 22, 12, FilterAction, PickFilterAction);
  FieldSetHelp(form, 0, Topic(76, 5));
  label(13, "Add note");
  FieldAddToggles(form, 22, 13, f.AddNote, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(76, 6));
  label(15, "Address type");
  FieldAddTogglesCall(form, 22, 15, f.AddressType, "ftn|rfc|remote gateway", 0, FilterAddressTypeChanged);
  FieldSetHelp(form, 0, Topic(76, 7));
  label(16, "Name");
  FieldAddOne(form, 22, 16, f.Name, std::string(50, '$'));
  FieldSetHelp(form, 0, Topic(76, 8));
  label(17, "AKA");
  FieldAddCheckOne(form, 22, 17, FilterAkaText, std::string(48, '$'), CheckFilterAddress);
  FieldSetHelp(form, 0, Topic(76, 9));
  label(18, "E-mail");
  FieldAddOne(form, 22, 18, f.Email, std::string(50, '$'));
  FieldSetHelp(form, 0, Topic(76, 10));
  label(20, "Area name");
  FieldAddList(form, 22, 20, FilterAreaShown, PickFilterArea);
  FieldSetHelp(form, 0, Topic(76, 11));
  label(21, "Reason");
  FieldAddLongOne(form, 22, 21, 50, FilterReasonText, std::string(80, '$'));
  FieldSetHelp(form, 0, Topic(76, 12));
  label(22, "Path");
  FieldAddFileMgr(form, 22, 22, 50, FilterPathText, PathFieldCheck, true);
  FieldSetHelp(form, 0, Topic(76, 13));
  // Has to come after the last field is added, since it addresses fields 6 to 13 by number, and
  // before the first drawing.
  FilterActionChanged(form);
  FieldDrawAll(form);
  FormRun(form);
  form.Close();

  f.SearchText = Trim(f.SearchText);
  f.Name = Trim(f.Name);
  f.Email = Trim(f.Email);
  TextToFtnAddress(TrimRight(FilterAkaText), f.Address);
  // The action at the end decides, not the one at the start: a reason typed before switching to
  // "Move to area" is dropped for the area name. Actions 2 to 4 leave Argument unchanged.
  if (WritesFile(f.Action)) f.Argument = Trim(FilterPathText);
  else if (Bounces(f.Action)) f.Argument = Trim(FilterReasonText);
  else if (MovesOrCopies(f.Action)) f.Argument = Trim(FilterAreaText);
  // Both messages only inform; nothing is returned, and the caller writes the record regardless.
  if (f.SearchText.empty()) ShowError("The Text field must not be empty");
  if (Bounces(f.Action) && f.Direction != 1) ShowError("You might want to limit bounce filters to inbound messages");
}

namespace {

// Yes (1), No (2) or Esc of a delete question at column 30, row 10.
bool ConfirmDelete(const char* title, const char* yes, const char* no) {
  MenuWindow menu(30, 10, title);
  menu.AddItem(yes);
  menu.AddItem(no);
  menu.Show();
  const uint8_t r = menu.Run();
  menu.Close();
  return r == kMenuResult + 1;
}

}  // namespace

void RunFilterList() {
  ListWindow list(3, 3, 75, ScreenRows - 4, 0, "Filter definitions", Topic(77, 0));
  uint16_t nextKey = 1;
  int32_t position = 0;
  for (bool ok = ReadFirstFilter(CurrentFilter, position); ok; ok = ReadNextFilter(CurrentFilter, position)) {
    list.AddLine(DescribeFilter(CurrentFilter), nextKey, kListAddByText);
    // The position in config.tdb travels with the line, as later reads, updates and deletes need
    // it.
    list.SetData(nextKey++, position);
  }
  for (;;) {
    const auto [key, end, empty] = RunListRound(list, "<no filters defined>", kNoFiltersKey, {kKeyIns, kKeyDel});
    if (end == kKeyEsc) break;
    const bool tagged = list.TaggedCount() > 0;
    const bool onFilter = !empty && key != kNoFiltersKey && list.GetData(key) >= 0;
    if (end == kKeyIns) {
      int32_t at = 0;
      // The record is created before the form opens, so leaving the form at once with Esc still
      // leaves a new filter behind.
      if (!NewFilter(at, CurrentFilter)) continue;
      EditFilter();
      // A record that could not be written keeps the line of what config.tdb holds.
      if (!UpdateFilter(at, CurrentFilter) && !ReReadFilter(at, CurrentFilter)) continue;
      list.AddLine(DescribeFilter(CurrentFilter), nextKey, kListAddByText);
      list.SetData(nextKey, at);
      ListCursorTo(list, nextKey++);
    } else if (end == kKeyEnter && !tagged && onFilter) {
      const int32_t at = list.GetData(key);
      // CurrentFilter still holds whichever record was loaded last, not necessarily the one under
      // the cursor, so it is read afresh.
      if (!ReReadFilter(at, CurrentFilter)) continue;
      const std::string before = DescribeFilter(CurrentFilter);
      EditFilter();
      if (!UpdateFilter(at, CurrentFilter)) continue;
      const std::string after = DescribeFilter(CurrentFilter);
      // A changed description may belong elsewhere in the text order, so the line is removed and
      // added again under the same key and position. An unchanged one stays put.
      if (after != before) {
        list.DeleteItem(key);
        list.AddLine(after, key, kListAddByText);
        list.SetData(key, at);
        ListCursorTo(list, key);
      }
    } else if (end == kKeyDel && tagged) {
      if (!ConfirmDelete("Delete all these definitions", "Yes", "No")) continue;
      while (list.TaggedCount() > 0) {
        const uint16_t k = list.TaggedKey(1);
        const int32_t at = list.GetData(k);
        if (!DeleteFilter(at)) {
          // Without this a filter that cannot be deleted would remain the first tagged line and
          // the loop would never end. Its line stays in the list.
          list.Untag(k);
          continue;
        }
        list.DeleteItem(k);
      }
    } else if (end == kKeyDel && onFilter) {
      if (!ConfirmDelete("Are you sure?", "Yes, delete this entry", "No, keep this entry")) continue;
      if (DeleteFilter(list.GetData(key))) list.DeleteItem(key);
    }
  }
  list.Clear();
}

}  // namespace crv
