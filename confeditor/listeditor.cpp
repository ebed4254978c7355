/*
 * Lets the user edit mailing list definitions and their subscribers in text windows.
 * RunMailingListEditor shows the definitions and loads the chosen one into CurrentList,
 * EditMailingList changes it in a form, and the editor then writes it back to its position in the
 * file. The form's handlers receive no record, so they share CurrentList and the text buffers
 * below, which means one list can be edited at a time. The form's last field opens
 * RunSubscriberList, whose lines use the record numbers in listuser.tdb as keys. Subscriber
 * changes are written at once and do not wait for the definition to be saved.
 */
#include "confeditor/listeditor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "confeditor/filtereditor.h"
#include "confeditor/flexrecords.h"
#include "confeditor/support.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/ftndate.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

// The definition being edited. Building the list window also reads through this variable and
// leaves the last definition in it, so it must be loaded again before an edit.
MailingListRecord CurrentList;

namespace {

// Key of the line shown when a window has nothing to list. The loops compare against it so that
// Enter or Del on that line does nothing.
constexpr uint16_t kPlaceholderKey = 0xFFFF;
const char kNoYes[] = "no|yes";
// The order is the stored Access value, from 0 for full to 2 for post-only. The marks in
// SubscriberLineText and the items of the access menu follow the same order and must change with
// it.
const char kAccessChoices[] = "full|receive-only|post-only";

// Texts behind form fields whose stored value is a number or is wider than the field. They live
// outside EditMailingList because the pick handlers, which get just the form, have to replace them
// before redrawing.
std::string ListAkaText;
std::string ListDomainText;
std::string ConfirmDaysText;
std::string ListAreaText;

// Field numbers count from 1 in the order in which EditMailingList adds the fields: the list name
// is 1, the AKA 6, the subscribers 18. Inserting a field there shifts the numbers after it, and a
// wrong one redraws or selects another field.
constexpr int kFieldAka = 6;
constexpr int kFieldDomain = 7;
constexpr int kFieldArea = 12;
constexpr int kFieldSubscribers = 18;

// Domain numbers count from 1, so number 1 reads SystemDomains[0]. Zero or a number past the end
// gives an empty text, which lets a record without a valid domain be shown.
std::string DomainText(int n) {
  if (n < 1 || n > static_cast<int>(kSystemDomainCount)) return std::string();
  return Trim(SysCfg.SystemDomains[static_cast<size_t>(n - 1)]);
}

std::string ListLine(const MailingListRecord& l) { return Trim(l.Name) + " (" + Trim(l.Description) + ")"; }

// Shows the error itself, so callers just have to stop or keep the old line when it returns false.
bool WriteMember(uint16_t recNr, const ListUserRecord& m) {
  if (WriteListUserRecord(recNr, m)) return true;
  ShowError("Could not write to listuser.tdb");
  return false;
}

// Yes of a two-item question at column 6, row 15.
bool AskAt6(const char* title) {
  MenuWindow menu(6, 15, title);
  menu.AddItem("Yes");
  menu.AddItem("No");
  menu.Show();
  const uint8_t r = menu.Run();
  menu.Close();
  // Menu results are kMenuResult plus the item number from 1, so "No" and Esc both come out as
  // false.
  return r == kMenuResult + 1;
}

// The window of the import and export file name; the name typed, or empty after Esc.
std::string AskFileName(const char* label, uint32_t help, bool mustExist) {
  std::string path(79, ' ');
  FormWindow form;
  OpenSettingsBox(form, 9, 17, 64, 6);
  form.WriteAt(11, 18, label);
  FieldAddFileMgr(form, 11, 20, 60, path, FileFieldPicker, true);
  FieldSetHelp(form, 0, help);
  // The key line saved here is restored after the loop. Both ways of ending the loop are a break,
  // so the two calls stay paired.
  PushKeyLine();
  ShowFieldEditKeyLine();
  std::string result;
  for (;;) {
    FormRun(form);
    if (KeyCode == kKeyEsc || Trim(path).empty()) break;
    // Checks that the name exists, not that it can be read; ReadWholeFile reports that. After the
    // error the form runs again with the typed name still in it, ready to be corrected.
    if (mustExist && ::access(Trim(path).c_str(), F_OK) != 0) {
      ShowError("File does not exist");
      continue;
    }
    result = Trim(path);
    break;
  }
  PopKeyLine();
  form.Close();
  return result;
}

// The whole file; false (after an error box) when it cannot be read to its end.
bool ReadWholeFile(const std::string& path, std::string& data) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has transferred nothing and is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  // Saved before close, which may change errno, so that the message gives the reason of the failed
  // open or read.
  const int err = errno;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) ShowError("Cannot read " + path + ": " + std::strerror(err));
  return ok;
}

void ImportSubscribers(const MailingListRecord& l, ListWindow& list, bool ftn) {
  const std::string path = AskFileName("Path+Filename of the file to import (F3 to pick file)", Topic(64, ftn ? 1 : 2), true);
  if (path.empty()) return;
  std::string data;
  if (!ReadWholeFile(path, data)) return;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    // A last line without a line end still counts. Start then becomes one more than the size,
    // which ends the loop.
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ListUserRecord m;
    if (!ImportedSubscriber(line, ftn, l, m)) continue;
    // Subscribers are stored one at a time as their lines are read. If a write fails the import
    // stops, and those already added stay in the file and in the window.
    const uint16_t nr = AppendListUserRecord(m);
    if (nr == NILRecordNr) {
      ShowError("Could not write to listuser.tdb");
      return;
    }
    AddSubscriberLine(nr, m, list);
  }
}

}  // namespace

// Builds a record from one line and gives false for a line that is empty once StripComment is done
// with it. With ftn, the text up to the first blank is the address and the rest the name: in
// "99:990/10 Sam Sysop" the blank is at index 9, so 9 characters go to the address and "Sam Sysop"
// to Name. Without ftn the line is the e-mail address.
bool ImportedSubscriber(const std::string& raw, bool ftn, const MailingListRecord& l, ListUserRecord& m) {
  const std::string line = StripComment(raw);
  if (line.empty()) return false;
  m = ListUserRecord{};
  m.Kind = ftn ? 1 : 2;
  m.ListID = l.ListID;
  m.Access = l.DefaultAccess;
  m.Subscribed = static_cast<uint32_t>(NowSecs());
  m.ConfirmState = 3;
  if (ftn) {
    const size_t blank = line.find(' ');
    // A line without a blank gives npos here, and min turns that into the 48 characters an address
    // field holds. The 50 used for Name and Email is likewise their width in EditSubscriber.
    TextToFtnAddress(line.substr(0, std::min<size_t>(blank, 48)), m.Address);
    if (blank != std::string::npos) {
      const size_t name = line.find_first_not_of(' ', blank);
      if (name != std::string::npos) m.Name = line.substr(name, 50);
    }
  } else {
    m.Email = line.substr(0, 50);
  }
  return true;
}

// Kind decides which fields count: 1 is an FTN subscriber with name and address, 2 an e-mail
// address, and 3 an e-mail address reached through the gateway given by name and address. Kind 0
// marks a removed record and gives an empty text.
std::string SubscriberLineText(const ListUserRecord& m) {
  static const char* const kMarks[] = {" (rw)", " (ro)", " (wo)"};
  const std::string mark = m.Access < 3 ? kMarks[m.Access] : " (?" "?)";
  const std::string addr = FtnAddressToText(m.Address);
  switch (m.Kind) {
    case 1: return Trim(m.Name) + " at " + addr + mark;
    case 2: return Trim(m.Email) + mark;
    case 3: return Trim(m.Email) + " via " + Trim(m.Name) + " at " + addr + mark;
    default: return std::string();
  }
}

// The record number becomes the key of the line, so later code can go from a line straight to its
// record. Removed records get no line.
void AddSubscriberLine(uint16_t recNr, const ListUserRecord& m, ListWindow& list) {
  if (m.Kind == 0) return;
  list.AddLine(SubscriberLineText(m), recNr, kListAddByText);
}

void ChangeSubscriberAccess(ListWindow& list, uint16_t listId, uint8_t access) {
  MessageBox box("Changing access type, please wait...", kPalMessage, false);
  const uint16_t count = GetListUserCount();
  ListUserRecord m;
  // The counter is wider than the record number on purpose: with 65535 records a 16-bit counter
  // would wrap to 0 and the loop would not end. The other loops over listuser.tdb do the same.
  for (uint32_t n = 1; n <= count; ++n) {
    const uint16_t nr = static_cast<uint16_t>(n);
    if (!ReadListUserRecord(nr, m) || m.ListID != listId) continue;
    m.Access = access;
    if (!WriteMember(nr, m)) return;
    if (m.Kind != 0 && list.GetData(nr) != -1) list.SetText(nr, SubscriberLineText(m));
  }
}

void EditSubscriber(ListUserRecord& m) {
  // The height follows the rows that Kind adds: one for the e-mail address alone (12), two for
  // name and AKA (13), three for both (14).
  const int height = m.Kind == 1 ? 13 : m.Kind == 3 ? 14 : 12;
  FormWindow form;
  OpenSettingsBox(form, 5, 10, 72, height);
  // The fields edit text of a fixed width, so the values are padded here and trimmed again after
  // the form is closed.
  m.Name = PadRight(50, m.Name);
  m.Email = PadRight(50, m.Email);
  std::string aka = PadRight(48, FtnAddressToText(m.Address));
  int row = 11;
  // Fields that do not apply to the Kind are left out of the form, and their values pass through
  // unchanged in content.
  if (m.Kind != 2) {
    form.WriteAt(7, row, "Name");
    FieldAddOne(form, 25, row++, m.Name, std::string(50, '$'));
    FieldSetHelp(form, 0, Topic(63, 1));
    form.WriteAt(7, row, "AKA");
    FieldAddCheckOne(form, 25, row++, aka, std::string(48, '$'), NormalizeAddressField);
    FieldSetHelp(form, 0, Topic(63, 2));
  }
  if (m.Kind != 1) {
    form.WriteAt(7, row, "E-mail");
    FieldAddOne(form, 25, row++, m.Email, std::string(50, '$'));
    FieldSetHelp(form, 0, Topic(63, 3));
  }
  ++row;
  form.WriteAt(7, row, "Access");
  FieldAddToggles(form, 25, row++, m.Access, kAccessChoices, 0);
  FieldSetHelp(form, 0, Topic(63, 4));
  form.WriteAt(7, row, "Receive own mail");
  FieldAddToggles(form, 25, row++, m.ReceiveOwn, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(63, 5));
  form.WriteAt(7, row, "Confirm state");
  FieldAddToggles(form, 25, row++, m.ConfirmState, "disabled|ok|try1|try2|try3", 0);
  FieldSetHelp(form, 0, Topic(63, 6));
  ++row;
  // These values are drawn as plain text without a field, so they can be seen but not edited.
  const std::pair<const char*, std::string> shown[] = {
      {"Subscribed", Secs2DateStr(m.Subscribed)},
      {"Last confirmed", Secs2DateStr(m.LastConfirmed)},
      {"Confirm requested", Secs2DateStr(m.ConfirmAsked)},
      {"Last code used", Long2Hex(m.LastCode)}};
  for (const auto& [label, value] : shown) {
    form.WriteColorAt(7, row, 4, label);
    form.WriteColorAt(25, row++, 4, value);
  }
  FieldDrawAll(form);
  FormRun(form);
  form.Close();
  // The address was edited as text and goes back into the record here. The key that ended the form
  // is not examined, so the caller gets the values however the user left it.
  TextToFtnAddress(TrimRight(aka), m.Address);
  m.Name = Trim(m.Name);
  m.Email = Trim(m.Email);
}

// Returns the new record number so that the caller can move the cursor there. After an import it
// returns NILRecordNr, since the import has added its own lines and there is no single record to
// go to.
uint16_t AddSubscriber(const MailingListRecord& l, ListWindow& list) {
  MenuWindow menu(6, 15, "Add Subscriber");
  menu.SetHelpTopic(Topic(64, 0));
  menu.AddItem("Add subscriber with RFC address");
  menu.AddItem("Add subscriber with FTN address");
  menu.AddItem("Add subscriber with RFC address behind remote FTN-RFC gateway");
  menu.AddItem("Import list of FTN addresses");
  menu.AddItem("Import list of RFC addresses");
  menu.Show();
  const uint8_t r = menu.Run();
  menu.Close();
  if (r == kKeyEsc) return NILRecordNr;
  const int item = r - kMenuResult;
  if (item == 4) ImportFtnSubscribers(l, list);
  if (item == 5) ImportRfcSubscribers(l, list);
  if (item < 1 || item > 3) return NILRecordNr;
  // Translates the menu order into Kind: item 1 (RFC) is 2, item 2 (FTN) is 1 and item 3 (behind a
  // gateway) is 3. Reordering the menu means reordering this table.
  static const uint8_t kKinds[] = {2, 1, 3};
  ListUserRecord m;
  m.Kind = kKinds[item - 1];
  m.ListID = l.ListID;
  m.Access = l.DefaultAccess;
  m.Subscribed = static_cast<uint32_t>(NowSecs());
  m.ConfirmState = 3;
  m.ReceiveOwn = 1;
  // The record is appended before the form opens, which gives it the number that the second write
  // and the window line need. The member therefore exists even if nothing is typed into the form.
  const uint16_t nr = AppendListUserRecord(m);
  if (nr == NILRecordNr) {
    ShowError("Could not write to listuser.tdb");
    return NILRecordNr;
  }
  EditSubscriber(m);
  // A member that could not be written keeps the line of what listuser.tdb holds.
  if (!WriteMember(nr, m) && !ReadListUserRecord(nr, m)) return NILRecordNr;
  AddSubscriberLine(nr, m, list);
  return nr;
}

void ImportFtnSubscribers(const MailingListRecord& l, ListWindow& list) { ImportSubscribers(l, list, true); }
void ImportRfcSubscribers(const MailingListRecord& l, ListWindow& list) { ImportSubscribers(l, list, false); }

// Writes the tagged lines, numbered from 1. The lines for Kind 1 (address, blank, name) and Kind 2
// (e-mail address) have the layout ImportedSubscriber reads; the "via" lines of Kind 3 have no
// matching import in the menu. A record that cannot be read is left out.
std::string ExportText(ListWindow& list, int& count) {
  std::string text = "; Exported by Carvelink\r\n;\r\n";
  count = list.TaggedCount();
  for (int n = 1; n <= count; ++n) {
    ListUserRecord m;
    if (!ReadListUserRecord(list.TaggedKey(n), m)) continue;
    const std::string addr = FtnAddressToText(m.Address);
    if (m.Kind == 1) text += addr + " " + m.Name + "\r\n";
    else if (m.Kind == 2) text += m.Email + "\r\n";
    else if (m.Kind == 3) text += m.Email + " via " + addr + " " + m.Name + "\r\n";
  }
  return text;
}

void ExportSubscribers(ListWindow& list) {
  const std::string path = AskFileName("Path+Filename of the file to export to (F3 for File Manager)", Topic(66, 0), false);
  if (path.empty()) return;
  int count = 0;
  int err = 0;
  {
    // The inner block ends the waiting box before the error or the result is shown.
    MessageBox box("Exporting, please wait...", kPalMessage, false);
    err = platform::ReplaceFileAtomically(path, ExportText(list, count));
  }
  if (err != 0) {
    ShowError("Cannot write " + path + ": " + std::strerror(err));
    return;
  }
  MessageBox done("Exported " + std::to_string(count) + " addresses.", kPalMessage, true);
}

// Works on the subscribers of CurrentList, whose ListID must be set by then. The form parameter is
// unused but belongs to the handler type FieldAddList takes.
void RunSubscriberList(FormWindow&) {
  ListWindow list(3, 3, 75, ScreenRows - 4, 0, "Users subscribed to " + Trim(CurrentList.Name), Topic(65, 0));
  {
    MessageBox box("Building list, please wait...", kPalMessage, false);
    const uint16_t count = GetListUserCount();
    ListUserRecord m;
    for (uint32_t n = 1; n <= count; ++n)
      if (ReadListUserRecord(static_cast<uint16_t>(n), m) && m.ListID == CurrentList.ListID && m.Kind != 0)
        AddSubscriberLine(static_cast<uint16_t>(n), m, list);
  }
  for (;;) {
    const auto [key, end, empty] = RunListRound(list, "<no subscribers>", kPlaceholderKey, {kKeyDel, kKeyIns, kKeyF2});
    if (end == kKeyEsc) break;
    // Tagged lines take precedence over the line under the cursor, for Enter as well as for Del.
    const bool tagged = list.TaggedCount() > 0;
    // Just keys below kListFirstFixedKey are record numbers. Without this test a fixed line could
    // be taken for a record and read or overwritten.
    const bool onMember = !empty && key != kPlaceholderKey && key < kListFirstFixedKey;
    if (end == kKeyEnter && tagged) {
      MenuWindow menu(40, 15, "Global Change Access");
      menu.SetHelpTopic(Topic(72, 0));
      for (const char* item : {"Full access", "Receive-only", "Post-only", "Don't change anything"}) menu.AddItem(item);
      menu.Show();
      const uint8_t r = menu.Run();
      menu.Close();
      const int item = r - kMenuResult;
      // Items 1 to 3 become Access 0 to 2. The fourth item and Esc change nothing.
      if (r != kKeyEsc && item >= 1 && item <= 3) ChangeSubscriberAccess(list, CurrentList.ListID, static_cast<uint8_t>(item - 1));
    } else if (end == kKeyEnter && onMember) {
      ListUserRecord m;
      if (!ReadListUserRecord(key, m)) continue;
      EditSubscriber(m);
      // If the write fails the line is left alone and goes on showing the old values.
      if (!WriteMember(key, m)) continue;
      // The line is removed and added again because its new text may belong at another place in
      // the order. The key stays the same, so the cursor can follow it.
      list.DeleteItem(key);
      AddSubscriberLine(key, m, list);
      ListCursorTo(list, key);
    } else if (end == kKeyIns) {
      const uint16_t nr = AddSubscriber(CurrentList, list);
      if (nr != NILRecordNr) ListCursorTo(list, nr);
    } else if (end == kKeyDel && (tagged || onMember)) {
      if (!AskAt6(tagged ? "Remove all tagged users?" : "Remove this user?")) continue;
      // The keys are copied first, because deleting lines while walking the tagged ones by number
      // could skip some.
      std::vector<uint16_t> keys;
      if (tagged)
        for (int n = 1; n <= list.TaggedCount(); ++n) keys.push_back(list.TaggedKey(n));
      else
        keys.push_back(key);
      for (uint16_t k : keys) {
        ListUserRecord m;
        if (!ReadListUserRecord(k, m)) continue;
        // Removal marks the record and leaves it in the file, so the numbers of the other records,
        // and with them the keys in the window, stay valid.
        m.Kind = 0;
        // A failed write ends the removal. Members handled before it are gone, the rest keep their
        // lines.
        if (!WriteMember(k, m)) break;
        list.DeleteItem(k);
      }
    } else if (end == kKeyF2) {
      if (!tagged) ShowError("Please tag some subscribers first");
      else ExportSubscribers(list);
    }
  }
  list.Clear();
}

// Gives advice without enforcing it: the result is true even for a name with spaces. The text is
// trimmed first because the field pads it with blanks, which would otherwise set off the warning.
bool CheckListName(FormWindow&, std::string& text) {
  if (Trim(text).find(' ') != std::string::npos)
    ShowError2("It is not advisable to use spaces in a mailing list name.", "Use a dash (\"-\") or underscore (\"_\") instead.");
  return true;
}

namespace {
// Makes any text a number that fits the one-byte ConfirmDays field: "999" becomes 255, and a text
// that is not a number becomes 0.
int32_t ConfirmDays(const std::string& text) {
  int32_t v = 0;
  if (!ParseNumberText(Trim(text), v)) v = 0;
  return std::clamp<int32_t>(v, 0, 255);
}
}  // namespace

// Stores the interval and rewrites the field with the value really used, so a typed "999" shows as
// 255. Zero brings no warning; 1 to 6 do but are still accepted.
bool CheckConfirmInterval(FormWindow&, std::string& text) {
  const int32_t v = ConfirmDays(text);
  if (v >= 1 && v <= 6)
    ShowError2("WARNING: Setting the confirmation interval from 1 to 6", "can cause a dangerous amount of confirmation messages!");
  CurrentList.ConfirmDays = static_cast<uint8_t>(v);
  text = PadRight(3, std::to_string(v));
  return true;
}

// PickConfiguredArea changes the name in place. The form shows its first 40 characters while the
// record keeps up to 60, which is why the display text is separate. After a cancelled choice the
// name is merely padded, and EditMailingList trims it later.
void PickListArea(FormWindow& form) {
  CurrentList.AreaName = PadRight(60, CurrentList.AreaName);
  if (!PickConfiguredArea(Topic(67, 0), CurrentList.AreaName)) return;
  ListAreaText = CurrentList.AreaName.substr(0, 40);
  FieldRedraw(form, kFieldArea);
}

void PickListAka(FormWindow& form) {
  ListWindow list(3, 3, 39, ScreenRows - 4, 0, "Select the AKA for this list", Topic(68, 0));
  list.SetSortKey([](const std::string& text) { return AkaSortKey(text); });
  for (int n = 1; n <= static_cast<int>(kAkaCount); ++n)
    if (AkaAddressText(n) != "0") list.AddLine(AkaAddressText(n), static_cast<uint16_t>(n), kListAddBySortKey);
  // An AKA that is not set reads "0" and is skipped above. If none is set, number 1 is offered
  // anyway, so the window is not empty.
  if (list.ItemCount() == 0) list.AddLine(AkaAddressText(1), 1, kListAddEnd);
  list.GotoKey(CurrentList.Aka);
  const uint16_t key = PickNumberedLine(list, kAkaCount);
  // Zero means that nothing was chosen, which is possible because AKA numbers start at 1.
  if (key == 0) return;
  CurrentList.Aka = static_cast<uint8_t>(key);
  ListAkaText = PadRight(30, AkaAddressText(key));
  FieldRedraw(form, kFieldAka);
}

void PickListDomain(FormWindow& form) {
  ListWindow list(3, 3, 39, ScreenRows - 4, 0, "Select a system domain", Topic(69, 0));
  for (int n = 1; n <= static_cast<int>(kSystemDomainCount); ++n)
    if (!DomainText(n).empty()) list.AddLine(DomainText(n), static_cast<uint16_t>(n), kListAddByText);
  // With no domain configured there is nothing to choose, so the user is told where to enter one
  // and the record keeps its value.
  if (list.ItemCount() == 0) {
    list.Clear();
    ShowError("Enter a system domain under RFC Settings first!");
    return;
  }
  list.GotoKey(CurrentList.Domain);
  const uint16_t key = PickNumberedLine(list, kSystemDomainCount);
  if (key == 0) return;
  CurrentList.Domain = static_cast<uint8_t>(key);
  ListDomainText = PadRight(50, DomainText(key));
  FieldRedraw(form, kFieldDomain);
}

// Edits CurrentList in place and leaves reading and writing the record to the caller. Texts are
// padded to their field widths before the form and trimmed after it, so the padding does not reach
// the file.
void EditMailingList() {
  MailingListRecord& l = CurrentList;
  l.Name = PadRight(30, l.Name);
  l.WelcomeFile = PadRight(79, l.WelcomeFile);
  l.FooterFile = PadRight(79, l.FooterFile);
  l.Description = PadRight(40, l.Description);
  l.AreaName = PadRight(60, l.AreaName);
  l.Reserved243 = PadRight(8, l.Reserved243);
  ListAreaText = l.AreaName.substr(0, 40);
  ListAkaText = PadRight(30, AkaAddressText(l.Aka));
  ListDomainText = PadRight(50, DomainText(l.Domain));
  ConfirmDaysText = PadRight(3, std::to_string(l.ConfirmDays));
  // The field offers two choices, 0 and 1, so a larger stored value is brought down to the second
  // one.
  if (l.ListAddress > 1) l.ListAddress = 1;
  // The subscribers field holds no value of its own; it shows this text and opens the subscriber
  // window.
  static std::string dots = "...";

  FormWindow form;
  OpenSettingsBox(form, 7, 2, 71, 22);
  auto label = [&form](int row, const char* text) { form.WriteAt(9, row, text); };
  label(3, "List name");
  FieldAddCheckOne(form, 26, 3, l.Name, std::string(30, '$'), CheckListName);
  FieldSetHelp(form, 0, Topic(70, 1));
  label(4, "Description");
  FieldAddOne(form, 26, 4, l.Description, std::string(40, '$'));
  FieldSetHelp(form, 0, Topic(70, 2));
  label(6, "Private list");
  FieldAddToggles(form, 26, 6, l.PrivateList, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(70, 3));
  form.WriteAt(34, 6, "Only known");
  FieldAddToggles(form, 47, 6, l.OnlyKnown, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(70, 4));
  form.WriteAt(56, 6, "Passive");
  FieldAddToggles(form, 66, 6, l.Passive, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(70, 5));
  label(7, "List AKA");
  FieldAddList(form, 26, 7, ListAkaText, PickListAka);
  FieldSetHelp(form, 0, Topic(70, 6));
  label(8, "List domain");
  FieldAddList(form, 26, 8, ListDomainText, PickListDomain);
  FieldSetHelp(form, 0, Topic(70, 7));
  label(9, "List address");
  FieldAddToggles(form, 26, 9, l.ListAddress, "lower|higher", 0);
  FieldSetHelp(form, 0, Topic(70, 8));
  label(10, "Name in subject");
  FieldAddToggles(form, 26, 10, l.NameInSubject, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(70, 9));
  label(11, "Welcome file");
  FieldAddFileMgr(form, 26, 11, 50, l.WelcomeFile, FileFieldPicker, true);
  FieldSetHelp(form, 0, Topic(70, 10));
  label(12, "Footer file");
  FieldAddFileMgr(form, 26, 12, 50, l.FooterFile, FileFieldPicker, true);
  FieldSetHelp(form, 0, Topic(70, 11));
  label(14, "Area name");
  FieldAddList(form, 26, 14, ListAreaText, PickListArea);
  FieldSetHelp(form, 0, Topic(70, 12));
  label(15, "Area to List");
  FieldAddToggles(form, 26, 15, l.AreaToList, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(70, 13));
  label(16, "List to Area");
  FieldAddToggles(form, 26, 16, l.ListToArea, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(70, 14));
  label(18, "Default access");
  FieldAddToggles(form, 26, 18, l.DefaultAccess, kAccessChoices, 0);
  FieldSetHelp(form, 0, Topic(70, 15));
  label(19, "Confirm interval     days");
  FieldAddCheckOne(form, 26, 19, ConfirmDaysText, "%%%", CheckConfirmInterval);
  FieldSetHelp(form, 0, Topic(70, 16));
  label(20, "Use message #s?");
  FieldAddToggles(form, 26, 20, l.UseMsgNumbers, kNoYes, 0);
  FieldSetHelp(form, 0, Topic(70, 17));
  form.WriteAt(34, 20, "Last msg number: ");
  form.WriteAt(54, 20, std::to_string(l.LastMsgNumber));
  label(22, "Subscribers");
  FieldAddList(form, 26, 22, dots, RunSubscriberList);
  // A list that already has a name starts on the subscribers, a new one on its name. Reading the
  // first character works for an empty name too, since it was padded to 30 blanks above.
  FieldSetCurrent(form, l.Name[0] != ' ' ? kFieldSubscribers : 1);
  FieldDrawAll(form);
  FormRun(form);
  form.Close();
  // Takes the interval from the field text once more, so the record agrees with what the form
  // holds at the end.
  l.ConfirmDays = static_cast<uint8_t>(ConfirmDays(ConfirmDaysText));
  l.Name = Trim(l.Name);
  l.WelcomeFile = Trim(l.WelcomeFile);
  l.FooterFile = Trim(l.FooterFile);
  l.Description = Trim(l.Description);
  l.Reserved243 = Trim(l.Reserved243);
  // Trimmed on the right alone, unlike the other texts, so leading blanks of an area name are
  // kept.
  l.AreaName = TrimRight(l.AreaName);
}

// Removes the subscribers first and the definition last. If a write fails the definition is still
// there and the removal can be repeated; members already marked with Kind 0 are then skipped. The
// other order could leave members whose list no longer exists.
bool RemoveMailingList(int32_t position) {
  MailingListRecord l;
  if (!ReReadMailingList(position, l)) return false;
  const uint16_t count = GetListUserCount();
  ListUserRecord m;
  for (uint32_t n = 1; n <= count; ++n) {
    const uint16_t nr = static_cast<uint16_t>(n);
    if (!ReadListUserRecord(nr, m) || m.ListID != l.ListID || m.Kind == 0) continue;
    m.Kind = 0;
    if (!WriteMember(nr, m)) return false;
  }
  return DeleteMailingList(position);
}

// Lines get running numbers as keys and carry the position of their definition in the file as
// data. The position is a 32-bit value and would not fit the 16-bit key.
void RunMailingListEditor() {
  ListWindow list(3, 3, 75, ScreenRows - 4, 0, "Mailing List Definitions", Topic(71, 0));
  uint16_t nextKey = 1;
  {
    MessageBox wait("Please wait...", kPalMessage, false);
    int32_t position = 0;
    for (bool ok = ReadFirstMailingList(CurrentList, position); ok; ok = ReadNextMailingList(CurrentList, position)) {
      list.AddLine(ListLine(CurrentList), nextKey, kListAddByText);
      list.SetData(nextKey++, position);
    }
  }
  for (;;) {
    const auto [key, end, empty] =
        RunListRound(list, "<no mailing list definitions>", kPlaceholderKey, {kKeyIns, kKeyDel}, true);
    if (end == kKeyEsc) break;
    // The data of a line counts as a file position just from 0 upwards, so other lines are not
    // edited or removed.
    const bool onList = !empty && key != kPlaceholderKey && list.GetData(key) >= 0;
    if (end == kKeyEnter && onList) {
      int32_t at = list.GetData(key);
      // Loads the chosen definition afresh, because CurrentList still holds whichever one was read
      // or edited last.
      if (!ReReadMailingList(at, CurrentList)) continue;
      EditMailingList();
      if (!WriteMailingList(at, CurrentList)) {
        ShowError("Could not write the mailing list to config.tdb");
        continue;
      }
      // The edited line goes back in under its old key, at the place its new text belongs. Its
      // position has to be attached again, because it went with the deleted line.
      list.DeleteItem(key);
      list.AddLine(ListLine(CurrentList), key, kListAddByText);
      list.SetData(key, at);
      ListCursorTo(list, key);
    } else if (end == kKeyDel && onList) {
      if (!AskAt6("Remove this list definition?")) continue;
      // The line goes away only after the removal succeeded, so a definition still in the file
      // stays visible.
      if (RemoveMailingList(list.GetData(key))) list.DeleteItem(key);
    } else if (end == kKeyIns) {
      int32_t at = 0;
      // The definition gets its place in the file before the form opens, and the write below fills
      // that place.
      if (!NewMailingList(at, CurrentList)) continue;
      EditMailingList();
      if (!WriteMailingList(at, CurrentList)) {
        ShowError("Could not write the mailing list to config.tdb");
        // After a failed write the line should show what the file holds, so the definition is read
        // back. If that fails too, no line is added.
        if (!ReReadMailingList(at, CurrentList)) continue;
      }
      list.AddLine(ListLine(CurrentList), nextKey, kListAddByText);
      list.SetData(nextKey, at);
      // The key is used up here, once the line exists, so an attempt that added no line leaves it
      // for the next one.
      ListCursorTo(list, nextKey++);
    }
  }
  list.Clear();
}

}  // namespace crv
