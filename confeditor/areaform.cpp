/*
 * Runs the screens that create, edit and delete message areas of a FidoNet-style mail system.
 * Editing works on one shared record, CurrentArea, with AreaTexts holding the shown form of values
 * that are not plain text; the form's fields are tied to both. Each round pads the strings to
 * field width, runs the form, then reads the numbers back and trims, after which the caller
 * validates and either writes the record or runs the form again. Subscriber changes go to disk at
 * once, so they need CurrentAreaNr to be set before the form opens. Deleting marks the record
 * first and deals with users and base files afterwards.
 */
#include "confeditor/areaform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "confeditor/charsetpicker.h"
#include "confeditor/support.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/squish.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

// The form's fields and their callbacks work directly on this record, so a single area can be
// edited at a time.
AreaRecord CurrentArea;
// Record number, counted from 1, under which CurrentArea is stored. The subscriber functions write
// to it while the form is still open.
uint16_t CurrentAreaNr = 0;
// Display text for numbers, group sets, AKAs and the origin line. PrepareAreaFormTexts rebuilds
// most of it from the record, so a change made here alone is lost on the next call.
AreaFormTexts AreaTexts;

namespace {

// Key of the line shown in an otherwise empty list. It lies far above any AKA number, which lets
// EditSeenByAkas drop it with a range check.
constexpr uint16_t kPlaceholderKey = 65534;

// The width is narrowed to a byte, so widths above 255 would wrap.
std::string Pad(size_t width, std::string_view s) { return PadRight(static_cast<uint8_t>(width), s); }

// AKA numbers count from 1 while the array counts from 0. An entry whose four address parts are
// all zero counts as not configured.
bool AkaConfigured(int n) {
  if (n < 1 || n > static_cast<int>(kAkaCount)) return false;
  const FtnAddress& a = SysCfg.Aka[static_cast<size_t>(n - 1)];
  return a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0;
}

// The end is cut to the number of fields present, so a range may run past the last field.
void RedrawFields(FormWindow& form, int first, int last) {
  for (int n = first; n <= last && n <= FieldCount(form); ++n) FieldRedraw(form, n);
}

void EnableFields(FormWindow& form, std::initializer_list<int> fields, bool enabled) {
  for (int n : fields) {
    if (enabled) FieldEnable(form, n);
    else FieldDisable(form, n);
  }
}


// Compares without regard to case, trailing blanks or trailing slashes: "/bbs/msg/" equals
// "/BBS/MSG". A lone "/" keeps its slash, and an empty path matches nothing, not even another
// empty one. Ignoring case makes EraseBaseFiles keep files when two paths differ in case alone.
bool SameBasePath(std::string_view a, std::string_view b) {
  std::string x = TrimRight(a), y = TrimRight(b);
  while (x.size() > 1 && x.back() == '/') x.pop_back();
  while (y.size() > 1 && y.back() == '/') y.pop_back();
  return !x.empty() && UpCaseStr(x) == UpCaseStr(y);
}

// Uses lstat, so a symbolic link is judged as a link and not as the file it points to. Links and
// directories are therefore left alone by RemoveIfPlain.
bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveIfPlain(const std::string& path) {
  if (!path.empty() && IsPlainFile(path)) ::unlink(path.c_str());
}

// The file Dir/Name as another program may have spelt it.
void RemoveNoCase(const std::string& dir, const std::string& name) {
  RemoveIfPlain(platform::FindFileNoCase(dir, name));
}

// Keeps the slash in dir so that dir and name can simply be joined: "/bbs/msg/general" gives
// "/bbs/msg/" and "general". A path without a slash gives "./" as dir.
void SplitBasePath(const std::string& path, std::string& dir, std::string& name) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir = "./";
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

}  // namespace

void InitAreaRecord(AreaRecord& area) {
  area = AreaRecord{};
  area.Deleted = 0;
  area.AreaType = AreaEcho;
  area.FirstSubscr = NILRecordNr;
  area.OriginAka = 1;
  // Starts with the same single AKA as OriginAka; PickOriginAka and CreateArea also set the two
  // together.
  SetSingleAkaSet(area.SeenByAkas, 1);
  area.Passive = 0;
  area.AllowPassive = 1;
  area.OriginKind = 1;
  area.MsgBaseType = BasePassThrough;
  area.MsgBasePath = TrimRight(SysCfg.DefaultNewPath);
  area.Keep_Days = SysCfg.DefaultDays;
  area.Max_Msg = SysCfg.DefaultNumber;
  area.DupeWeeks = 2;
  // Has to come last, because the texts are derived from the values set above.
  PrepareAreaFormTexts(area);
}

// Strings are padded to the width of their fields, and trimming comes first where case is changed,
// so repeated calls give the same result. AreaTexts is shared: calling this for another record
// replaces the texts of the one on screen.
void PrepareAreaFormTexts(AreaRecord& area) {
  area.AreaName_F = Pad(60, UpCaseStr(TrimRight(area.AreaName_F)));
  area.AreaName_U = Pad(60, LoCaseStr(TrimRight(area.AreaName_U)));
  area.Comment = Pad(60, area.Comment);
  AreaTexts.Groups = Pad(55, GroupSetToText(area.Groups, 55)).substr(0, 54);
  area.Origin = Pad(61, area.Origin);
  // Kind 0 shows the area's own line, 1 the first system line and anything else the second. The
  // chosen line goes into AreaTexts, not into the record, so a custom origin survives a switch to
  // a system line and back.
  const std::string& line = area.OriginKind == 0 ? area.Origin : area.OriginKind == 1 ? SysCfg.Origin1 : SysCfg.Origin2;
  AreaTexts.Origin = Pad(61, line);
  AreaTexts.OriginAka = Pad(48, AkaAddressText(area.OriginAka));
  AreaTexts.MsgAge = NumberText(area.Keep_Days, 5);
  AreaTexts.MsgLimit = NumberText(area.Max_Msg, 5);
  // The fixed wordings also go to AreaTexts alone. The address in area.Moderator is kept even
  // while the area is set to not moderated.
  if (area.Moderated == 0) AreaTexts.Moderator = Pad(50, "Not moderated");
  else if (Trim(area.Moderator).empty()) AreaTexts.Moderator = Pad(50, "Automatic via backbone");
  else AreaTexts.Moderator = Pad(50, area.Moderator);
  area.Moderator = Pad(50, area.Moderator);
  area.MsgBasePath = Pad(79, area.MsgBasePath);
  area.FilesPath = Pad(79, area.FilesPath);
  area.RulesFile = Pad(79, area.RulesFile);
  AreaTexts.DupeWeeks = NumberText(area.DupeWeeks, 3);
  AreaTexts.FtnCharset = Pad(30, area.Charset_F);
  AreaTexts.RfcCharset = Pad(30, area.Charset_U);
}

// Undoes the padding of PrepareAreaFormTexts. Stored records and name comparisons rely on the
// trimmed form.
void TrimAreaStrings(AreaRecord& area) {
  area.AreaName_F = TrimRight(area.AreaName_F);
  area.AreaName_U = TrimRight(area.AreaName_U);
  area.Comment = TrimRight(area.Comment);
  area.Origin = TrimRight(area.Origin);
  area.MsgBasePath = TrimRight(area.MsgBasePath);
  area.Moderator = TrimRight(area.Moderator);
  area.FilesPath = Trim(area.FilesPath);
  area.RulesFile = Trim(area.RulesFile);
  area.Charset_F = Trim(area.Charset_F);
  area.Charset_U = Trim(area.Charset_U);
}

// Text that does not parse, or a negative number, gives the default, and a negative default gives
// 0. The five-character field can hold more than an int16_t, so "99999" becomes 32767 instead of
// wrapping. The result is thus between 0 and 32767.
int16_t AreaLimitFromText(const std::string& text, int16_t defaultValue) {
  int32_t v = 0;
  if (!ParseNumberText(TrimRight(text), v) || v < 0) return defaultValue < 0 ? 0 : defaultValue;
  return static_cast<int16_t>(std::min<int32_t>(v, 32767));
}

// Age and limit are edited as text and reach the record here, once the form has ended. DupeWeeks
// is missing because CheckDupeWeeks stores it while the form runs.
void ReadAreaFormNumbers() {
  CurrentArea.Keep_Days = AreaLimitFromText(AreaTexts.MsgAge, SysCfg.DefaultDays);
  CurrentArea.Max_Msg = AreaLimitFromText(AreaTexts.MsgLimit, SysCfg.DefaultNumber);
  TrimAreaStrings(CurrentArea);
}

// Trims a copy, so that the padded strings of a form still on screen are not disturbed. On failure
// the user has already been told, and callers need only act on the result.
bool WriteAreaChecked(uint16_t recNr, const AreaRecord& area) {
  AreaRecord copy = area;
  TrimAreaStrings(copy);
  if (WriteAreaRecord(recNr, copy)) return true;
  ShowError("Unable to write area record " + std::to_string(recNr) + " to AREABASE.TDB");
  return false;
}

// ---- Field procedures ----------------------------------------------------------------------

bool CheckAreaNames(FormWindow& form, std::string&) {
  AreaRecord& a = CurrentArea;
  a.AreaName_F = Trim(a.AreaName_F);
  a.AreaName_U = Trim(a.AreaName_U);
  a.Comment = Trim(a.Comment);
  // The order matters: each name is filled from the other before the comment is taken from the FTN
  // name. Entering just "fido.test" as RFC name gives "FIDO.TEST" as FTN name and "fido.test" as
  // comment. With both names blank they stay blank, and the callers reject the empty FTN name
  // later.
  if (a.AreaName_U.empty()) a.AreaName_U = LoCaseStr(a.AreaName_F);
  if (a.AreaName_F.empty()) a.AreaName_F = UpCaseStr(a.AreaName_U);
  if (a.Comment.empty()) a.Comment = LoCaseStr(a.AreaName_F);
  a.AreaName_F = Pad(60, a.AreaName_F);
  a.AreaName_U = Pad(60, a.AreaName_U);
  a.Comment = Pad(60, a.Comment);
  RedrawFields(form, 1, 3);
  return true;
}

// The numbers are positions in the order in which BuildAreaForm adds the fields. Groups,
// subscribers, passive settings, rules file, SEEN-BY, moderator and dupe history (5 to 10 and 13
// to 15) are open for echo areas, while origin and origin AKA (11 and 12) are closed for local
// ones.
void AreaTypeChanged(FormWindow& form) {
  const bool echo = CurrentArea.AreaType == AreaEcho;
  EnableFields(form, {5, 6, 7, 8, 9, 10, 13, 14, 15}, echo);
  EnableFields(form, {11, 12}, CurrentArea.AreaType != AreaLocal);
  RedrawFields(form, 5, 15);
}

// Field 21, the files path, matters when decoding is on.
void DecodeChanged(FormWindow& form) {
  EnableFields(form, {21}, CurrentArea.DecodeFiles != 0);
  RedrawFields(form, 21, 21);
}

void MsgBaseTypeChanged(FormWindow& form) {
  if (CurrentArea.MsgBaseType != BasePassThrough) {
    EnableFields(form, {17, 18, 19, 20}, true);
    // The path for decoded files does not depend on the base type alone, so its state is left to
    // the decode setting. A pass-through area has no base, and there field 21 is closed whatever
    // DecodeFiles says.
    DecodeChanged(form);
  } else {
    EnableFields(form, {17, 18, 19, 20, 21}, false);
  }
  RedrawFields(form, 17, 21);
}

void UpdateOriginFieldState(FormWindow& form) {
  EnableFields(form, {11}, CurrentArea.AreaType != AreaLocal);
  RedrawFields(form, 11, 11);
}

// Asks again until at least one group is chosen, so the set cannot be left empty through this
// field. PickedGroupText supplies the text for the new choice.
void PickAreaGroups(FormWindow& form) {
  for (;;) {
    PickGroupSet(CurrentArea.Groups, "Area is in these groups", "<area is in no groups>", Topic(48, 0), Topic(47, 0));
    if (!IsGroupSetEmpty(CurrentArea.Groups)) break;
    ShowError("Area must be in at least 1 group !");
  }
  AreaTexts.Groups = PickedGroupText;
  RedrawFields(form, 5, 5);
}

// Builds the line by which users are listed and sorted. An unknown user type gives an empty
// string, so a new type needs a case here to be visible in the lists.
std::string FormatSubscriberLine(const UserRecord& user) {
  switch (user.UserType) {
    case UserFtn:
      return FtnAddressToText(user.Ftn.Address) + " (" + TrimRight(user.Ftn.SysOp) + ") ";
    case UserUucp:
    case UserBag:
    case UserSoup:
      return TrimRight(user.SystemName) + " (" + user.Organization + ") ";
    case UserBbs:
      return std::to_string(user.Bbs.FakeAka[0]) + ":" + std::to_string(user.Bbs.FakeAka[1]) + "/" +
             std::to_string(user.Bbs.FakeAka[2]) + " (" + user.Organization + ") ";
    default:
      return std::string();
  }
}

namespace {

void AddSubscribers(ListWindow& list) {
  ListWindow other(ScreenCols - 2, 3, ScreenCols - 20, ScreenRows - 4, 2, "Not yet subscribed users", Topic(24, 0));
  const uint16_t users = GetUserCount();
  // The test for 0 ends the loop if u wraps: with 65535 users, u <= users would hold for every
  // value.
  for (uint16_t u = 1; u <= users && u != 0; ++u) {
    UserRecord user;
    if (!ReadUserRecord(u, user) || user.Deleted != 0) continue;
    // A user is offered when at least one group is shared with the area: groups {2, 5} and {5, 9}
    // match on 5. Deleted users and present subscribers are left out.
    if (!GroupSetsOverlap(user.Groups, CurrentArea.Groups)) continue;
    if (IsUserInAreaSubscr(CurrentArea.FirstSubscr, u)) continue;
    other.AddLine(FormatSubscriberLine(user), u, kListAddByText);
  }
  if (other.ItemCount() == 0) other.AddLine("<all users already subscribed this area>", kPlaceholderKey, kListAddEnd);
  const uint16_t key = other.Run(ExitKeySet(), false);
  if (KeyCode != kKeyEnter) return;
  for (uint16_t u : ChosenKeys(other, key)) {
    // A subscription is recorded on both sides, in the area's chain and in the user's own record,
    // and both have to be kept in step.
    AddUserToAreaSubscr(CurrentArea, u);
    UserRecord user;
    if (!ReadUserRecord(u, user)) continue;
    AddAreaToUserSubscr(user, CurrentAreaNr);
    if (!WriteUserRecord(u, user)) ShowError("Unable to write user record " + std::to_string(u));
    // The text is taken from the other list by user number, so the line need not be built again.
    list.AddLine(other.GetText(u), u, kListAddByText);
  }
  // Stores the whole of CurrentArea, so entries already made in other fields of the open form are
  // written too.
  WriteAreaChecked(CurrentAreaNr, CurrentArea);
}

void RemoveSubscribers(ListWindow& list, uint16_t key) {
  const std::vector<uint16_t> users = ChosenKeys(list, key);
  if (users.empty()) return;
  // Without tagged lines the question is about the line under the cursor, hence the singular.
  const char* question = list.TaggedCount() == 0 ? "Unsubscribe this user?" : "Unsubscribe these users?";
  if (AskYesNo(question, 0) == kAnswerYes) {
    for (uint16_t u : users) {
      RemoveUserFromAreaSubscr(CurrentArea, u);
      UserRecord user;
      if (ReadUserRecord(u, user)) RemoveAreaFromUserSubscr(user, CurrentAreaNr);
      list.DeleteItem(u);
    }
  }
  WriteAreaChecked(CurrentAreaNr, CurrentArea);
}

}  // namespace

// The key of each line is the user's record number, which is what the add and remove functions
// expect. The loop ends on Esc; other keys lead to another round with the updated list.
void EditAreaSubscribers(FormWindow&) {
  ListWindow list(3, 3, ScreenCols - 20, ScreenRows - 4, 0, "Subscribed users to this area", Topic(46, 0));
  SubscrIterator it;
  for (bool found = FindFirstSubscrUser(CurrentArea.FirstSubscr, it); found; found = FindNextSubscrUser(it)) {
    UserRecord user;
    if (ReadUserRecord(it.Result, user)) list.AddLine(FormatSubscriberLine(user), it.Result, kListAddByText);
  }
  for (;;) {
    const auto [key, end, empty] = RunListRound(list, "<no subscribed users>", kPlaceholderKey, {kKeyIns, kKeyDel});
    if (end == kKeyIns) AddSubscribers(list);
    else if (end == kKeyDel) RemoveSubscribers(list, key);
    else if (end == kKeyEsc) break;
  }
  list.Clear();
}

void EditAreaOrigin(FormWindow& areaForm) {
  FormWindow form;
  OpenSettingsBox(form, 4, 10, 75, 7);
  form.WriteAt(6, 11, "Origin");
  FieldAddToggles(form, 16, 11, CurrentArea.OriginKind, "custom|system 1|system 2", 0);
  FieldSetHelp(form, 0, Topic(25, 0));
  form.WriteAt(6, 12, "Custom");
  FieldAddOne(form, 16, 12, CurrentArea.Origin, std::string(61, '$'));
  FieldSetHelp(form, 0, Topic(25, 1));
  form.WriteAt(6, 14, "System 1: " + TrimRight(SysCfg.Origin1).substr(0, 61));
  form.WriteAt(6, 15, "System 2: " + TrimRight(SysCfg.Origin2).substr(0, 61));
  // Field 2 is the custom text, so editing starts there when that text is the one in use.
  if (CurrentArea.OriginKind == 0) FieldSetCurrent(form, 2);
  FormRun(form);
  form.Close();
  // The origin shown in the area form is a derived text and has to be rebuilt before field 11 is
  // redrawn.
  PrepareAreaFormTexts(CurrentArea);
  UpdateOriginFieldState(areaForm);
}

void EditAreaModerator(FormWindow& areaForm) {
  FormWindow form;
  OpenSettingsBox(form, 10, 15, 64, 4);
  // Captures nothing and works through CurrentArea, because it is also handed to the form as the
  // toggle's callback.
  auto kindChanged = [](FormWindow& f) {
    EnableFields(f, {2}, CurrentArea.Moderated != 0);
    RedrawFields(f, 2, 2);
  };
  form.WriteAt(12, 16, "Moderated");
  FieldAddTogglesCall(form, 22, 16, CurrentArea.Moderated, "not|e-mail", 0, kindChanged);
  FieldSetHelp(form, 0, Topic(26, 1));
  form.WriteAt(12, 17, "E-mail");
  FieldAddOne(form, 22, 17, CurrentArea.Moderator, std::string(50, '$'));
  FieldSetHelp(form, 0, Topic(26, 2));
  // Sets the starting state of the e-mail field; the callback itself reacts to changes of the
  // toggle.
  kindChanged(form);
  FormRun(form);
  form.Close();
  PrepareAreaFormTexts(CurrentArea);
  RedrawFields(areaForm, 14, 14);
}

void EditSeenByAkas() {
  ListWindow list(3, 3, 39, ScreenRows - 4, 0, "AKAs that are added to the SEEN-BY", Topic(27, 0));
  list.SetSortKey([](const std::string& t) { return AkaSortKey(t); });
  // Lists what is in the set even if the AKA is no longer configured, so that a stale entry can
  // still be removed. The list for adding further down offers configured AKAs alone.
  for (int n = 1; n <= static_cast<int>(kAkaCount); ++n)
    if (IsInAkaSet(CurrentArea.SeenByAkas, static_cast<uint8_t>(n)))
      list.AddLine(AkaAddressText(n), static_cast<uint16_t>(n), kListAddBySortKey);
  for (;;) {
    const auto [key, end, empty] =
        RunListRound(list, "<no AKAs are added>", kPlaceholderKey, {kKeyIns, kKeyDel, kKeyF10});
    if (end == kKeyEsc || end == kKeyF10) break;
    if (end == kKeyDel) {
      const std::vector<uint16_t> akas = ChosenKeys(list, key);
      if (akas.empty()) continue;
      if (AskYesNo(list.TaggedCount() == 0 ? "Remove this AKA?" : "Remove these AKAs?", 0) != kAnswerYes) continue;
      for (uint16_t n : akas) {
        RemoveFromAkaSet(CurrentArea.SeenByAkas, static_cast<uint8_t>(n));
        list.DeleteItem(n);
      }
    } else if (end == kKeyIns) {
      ListWindow other(ScreenCols - 2, 3, 39, ScreenRows - 4, 2, "AKAs that are not added yet", Topic(28, 0));
      other.SetSortKey([](const std::string& t) { return AkaSortKey(t); });
      for (int n = 1; n <= static_cast<int>(kAkaCount); ++n)
        if (AkaConfigured(n) && !IsInAkaSet(CurrentArea.SeenByAkas, static_cast<uint8_t>(n)))
          other.AddLine(AkaAddressText(n), static_cast<uint16_t>(n), kListAddBySortKey);
      if (other.ItemCount() == 0) other.AddLine("<all AKAs are added already>", kPlaceholderKey, kListAddEnd);
      const uint16_t pick = other.Run(ExitKeySet(), false);
      if (KeyCode != kKeyEnter) continue;
      for (uint16_t n : ChosenKeys(other, pick)) {
        // Drops the placeholder line: its key 65534 would otherwise be cut to a byte and taken for
        // an AKA number.
        if (n < 1 || n > kAkaCount) continue;
        AddToAkaSet(CurrentArea.SeenByAkas, static_cast<uint8_t>(n));
        list.AddLine(AkaAddressText(n), n, kListAddBySortKey);
      }
    }
  }
  list.Clear();
}

void PickOriginAka(FormWindow& form) {
  ListWindow list(38, 3, 39, ScreenRows - 4, 0, "Select an Origin AKA", Topic(29, 0));
  list.SetSortKey([](const std::string& t) { return AkaSortKey(t); });
  for (int n = 1; n <= static_cast<int>(kAkaCount); ++n)
    if (AkaConfigured(n)) list.AddLine(AkaAddressText(n), static_cast<uint16_t>(n), kListAddBySortKey);
  // With no AKA configured the list still offers number 1, the same default that InitAreaRecord
  // uses.
  if (list.ItemCount() == 0) list.AddLine(AkaAddressText(1), 1, kListAddEnd);
  list.GotoKey(CurrentArea.OriginAka);
  const uint16_t key = PickNumberedLine(list, kAkaCount);
  // Nothing was picked, so both the origin AKA and the SEEN-BY set stay as they were.
  if (key == 0) return;
  CurrentArea.OriginAka = static_cast<uint8_t>(key);
  // The SEEN-BY set follows the origin AKA. Changing from AKA 1 to AKA 3 turns the set {1} into
  // {3}, and further AKAs added by hand are dropped too, which is why the user is told.
  if (!AkaSetOnly(CurrentArea.SeenByAkas, CurrentArea.OriginAka)) {
    SetSingleAkaSet(CurrentArea.SeenByAkas, CurrentArea.OriginAka);
    ShowError("Note: SEEN-BY AKAs have been reset to " + AkaAddressText(key) + " only!");
  }
  PrepareAreaFormTexts(CurrentArea);
  RedrawFields(form, 12, 12);
}

// Does not refuse input but corrects it: text that does not parse or is negative becomes 2, the
// default for new areas, and "999" becomes 255, the most the one-byte field holds. Writing data
// back shows the user the value really stored.
bool CheckDupeWeeks(FormWindow&, std::string& data) {
  int32_t v = 0;
  if (!ParseNumberText(data, v) || v < 0) v = 2;
  else if (v > 255) v = 255;
  CurrentArea.DupeWeeks = static_cast<uint8_t>(v);
  data = NumberText(v, 3);
  return true;
}

// ---- The form --------------------------------------------------------------------------------

void BuildAreaForm(FormWindow& form) {
  const bool tall = ScreenRows > 25;
  const int x = 1, y = tall ? 5 : 2;
  // The widest fields stop just before the right frame: they start at column 17, and 17 + 61 = 78
  // or 17 + 63 = 80 is the frame's column.
  const int fileWidth = tall ? 61 : 63;
  form.Open(x, y, tall ? 78 : 80, tall ? 25 : 23, tall && DefaultShadow);
  form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
  const int lx = x + 2, fx = x + 16;
  int row = y + 1;
  auto label = [&](int col, const char* text) { form.WriteAt(col, row, text); };
  AreaRecord& a = CurrentArea;
  // These numbers are help topics, not field numbers: both names share topic 1, so from there on
  // the two counts differ.
  auto help = [&](uint32_t field) { FieldSetHelp(form, 0, Topic(30, field)); };

  label(lx, "FTN name");
  FieldAddCheckOne(form, fx, row, a.AreaName_F, std::string(60, '>'), CheckAreaNames);
  help(1);
  ++row;
  label(lx, "RFC name");
  FieldAddCheckOne(form, fx, row, a.AreaName_U, std::string(60, '<'), CheckAreaNames);
  help(1);
  ++row;
  label(lx, "Comment");
  FieldAddOne(form, fx, row, a.Comment, std::string(60, '$'));
  help(2);
  ++row;
  label(lx, "Type");
  FieldAddTogglesCall(form, fx, row, a.AreaType, "echo|net|local|e-mail", 0, AreaTypeChanged);
  help(3);
  ++row;
  label(lx, "In groups");
  FieldAddList(form, fx, row, AreaTexts.Groups, PickAreaGroups);
  help(4);
  ++row;
  label(lx, "Subscribers");
  FieldAddList(form, fx, row, AreaTexts.Dots, EditAreaSubscribers);
  help(5);
  ++row;
  label(lx, "Allow Passive");
  FieldAddToggles(form, fx, row, a.AllowPassive, "no|yes", 0);
  help(6);
  // In the low layout the row stays the same, and the next field goes to the right of this one.
  if (tall) ++row;
  label(tall ? lx : x + 25, "Passive");
  FieldAddToggles(form, tall ? fx : x + 33, row, a.Passive, "no|yes", 0);
  help(7);
  ++row;
  label(lx, "Mandatory");
  FieldAddToggles(form, fx, row, a.Mandatory, "no|yes", 0);
  help(8);
  ++row;
  label(lx, "Rules file");
  FieldAddFileMgr(form, fx, row, fileWidth, a.RulesFile, FileFieldPicker, false);
  help(9);
  ++row;
  label(lx, "Origin");
  FieldAddList(form, fx, row, AreaTexts.Origin, EditAreaOrigin);
  help(10);
  ++row;
  label(lx, "Origin AKA");
  FieldAddList(form, fx, row, AreaTexts.OriginAka, PickOriginAka);
  help(11);
  ++row;
  label(lx, "Add SEEN-BY");
  FieldAddList(form, fx, row, AreaTexts.Dots, [](FormWindow&) { EditSeenByAkas(); });
  help(12);
  ++row;
  label(lx, "Moderator");
  FieldAddList(form, fx, row, AreaTexts.Moderator, EditAreaModerator);
  help(13);
  ++row;
  label(lx, "Dupe history      (weeks)");
  FieldAddCheckOne(form, fx, row, AreaTexts.DupeWeeks, "%%%", CheckDupeWeeks);
  help(14);
  ++row;
  label(lx, "Msg base type");
  FieldAddTogglesCall(form, fx, row, a.MsgBaseType, "pass-through|msg|squish|jam", 0, MsgBaseTypeChanged);
  help(15);
  ++row;
  label(lx, "Msg base path");
  // Reacts to the pick request and ignores other modes. The base type is read at that moment, so
  // the picker follows a type changed earlier in the same session.
  FieldAddFileMgr(form, fx, row, fileWidth, a.MsgBasePath, [](std::string& data, uint8_t mode) {
    if (mode == kFileMgrPick) BasePathPicker(CurrentArea.MsgBaseType, data);
  }, false);
  help(16);
  ++row;
  label(lx, "Message age");
  FieldAddOne(form, fx, row, AreaTexts.MsgAge, "%%%%%");
  help(17);
  if (tall) ++row;
  // The label is longer than the gap to the column of the other shared row: its field follows it.
  label(tall ? lx : x + 25, "Message limit");
  // The label's 13 letters run from x + 25 to x + 37, so x + 39 leaves one blank. The column x +
  // 33 used for Passive would fall inside the label.
  FieldAddOne(form, tall ? fx : x + 25 + 14, row, AreaTexts.MsgLimit, "%%%%%");
  help(18);
  ++row;
  label(lx, "Decode files");
  FieldAddTogglesCall(form, fx, row, a.DecodeFiles, "no|on import", 0, DecodeChanged);
  help(19);
  ++row;
  label(lx, "Files path");
  FieldAddFileMgr(form, fx, row, fileWidth, a.FilesPath, PathFieldCheck, true);
  help(20);
  ++row;
  // The charset fields: Enter picks a name for the area's FTN or RFC side.
  auto charset = [&](const char* text, std::string& name, std::string& shown, bool rfc, int field) {
    label(lx, text);
    // The callback outlives this function, so name and shown must refer to objects that last as
    // long as the form; here they belong to the globals CurrentArea and AreaTexts. The field
    // number passed in has to match the position in the form.
    FieldAddList(form, fx, row, shown, [&name, &shown, rfc, field](FormWindow& f) {
      std::string picked = Trim(name);
      PickCharsetName(picked, rfc);
      name = picked;
      shown = Pad(30, picked);
      RedrawFields(f, field, field);
    });
    help(21);
  };
  charset("FTN charset", a.Charset_F, AreaTexts.FtnCharset, false, 22);
  ++row;
  charset("RFC charset", a.Charset_U, AreaTexts.RfcCharset, true, 23);
}

namespace {

// Draws the fields with their states and runs the form once.
void RunAreaFormOnce(FormWindow& form, bool originState) {
  // Needed on each round, because ReadAreaFormNumbers trimmed the strings at the end of the
  // previous one.
  PrepareAreaFormTexts(CurrentArea);
  FieldDrawAll(form);
  AreaTypeChanged(form);
  DecodeChanged(form);
  // Has to follow DecodeChanged, which may open field 21; for a pass-through area this call closes
  // it again.
  MsgBaseTypeChanged(form);
  if (originState) UpdateOriginFieldState(form);
  FormRun(form);
  ReadAreaFormNumbers();
}

bool IsMsgEmailArea() { return CurrentArea.AreaType == AreaEmail && CurrentArea.MsgBaseType == BaseMsg; }

}  // namespace

// Returns true when a name or the group set changed, so a caller can refresh what depends on them.
// False covers both an unreadable record and an edit that left these alone.
bool EditArea(uint16_t recNr) {
  if (!ReadAreaRecord(recNr, CurrentArea)) return false;
  CurrentAreaNr = recNr;
  CurrentArea.AreaName_F = UpCaseStr(CurrentArea.AreaName_F);
  CurrentArea.AreaName_U = LoCaseStr(CurrentArea.AreaName_U);
  // Kept in the same case and trimmed form that the record has after each round; otherwise mere
  // padding or case would count as a change of name.
  AreaRecord before = CurrentArea;
  TrimAreaStrings(before);
  PrepareAreaFormTexts(CurrentArea);
  FormWindow form;
  BuildAreaForm(form);
  if (CurrentArea.AreaType == AreaEcho) FieldSetCurrent(form, 6);
  for (;;) {
    RunAreaFormOnce(form, true);
    std::string error;
    const bool ftnChanged = CurrentArea.AreaName_F != before.AreaName_F;
    const bool rfcChanged = CurrentArea.AreaName_U != before.AreaName_U;
    if (ftnChanged || rfcChanged) {
      MessageBox box("Checking...", kPalMessage, false);
      ReadAreaBaseIndexTable();
      // Looks up a name that has changed and no other, since an unchanged one would find this very
      // area and be reported as a duplicate. The index table is loaded just for the check and
      // dropped again after it.
      if (ftnChanged && !CurrentArea.AreaName_F.empty() && GetAreaRecNrByFtnName(CurrentArea.AreaName_F) != NILRecordNr)
        error = "FTN areaname already exists!";
      else if (rfcChanged && !CurrentArea.AreaName_U.empty() &&
               GetAreaRecNrByRfcName(CurrentArea.AreaName_U) != NILRecordNr)
        error = "RFC areaname already exists!";
      JunkAreaBaseIndexTable();
    }
    if (error.empty() && CurrentArea.AreaName_F.empty()) error = "No Area Name defined !";
    if (error.empty() && IsGroupSetEmpty(CurrentArea.Groups)) {
      // The groups field is closed for these types, so the user could not choose a group. One is
      // added here, and the text goes through the error path as a notice: the form runs once more,
      // and the next check finds the set filled.
      if (CurrentArea.AreaType != AreaEcho) {
        AddToGroupSet(CurrentArea.Groups, 128);
        error = "Area has been put in group Z3";
      } else {
        error = "Area is in NO groups!";
      }
    }
    if (error.empty() && IsMsgEmailArea()) error = "*.MSG not possible with E-Mail area!";
    if (!error.empty()) {
      ShowError(error);
      continue;
    }
    // After a failed write the form runs again, so the entries are not lost.
    if (!WriteAreaChecked(recNr, CurrentArea)) continue;
    // A Squish base holds the limits itself, so they have to be passed on besides being stored in
    // the record.
    if (CurrentArea.MsgBaseType == BaseSquish) UpdateSquishLimits(CurrentArea);
    break;
  }
  form.Close();
  return CurrentArea.AreaName_F != before.AreaName_F || CurrentArea.AreaName_U != before.AreaName_U ||
         !GroupSetsEqual(CurrentArea.Groups, before.Groups);
}

bool CreateArea(const GroupSet& groups) {
  InitAreaRecord(CurrentArea);
  CurrentAreaNr = static_cast<uint16_t>(GetAreaCount() + 1);
  CurrentArea.Groups = groups;
  // The record is written as deleted before the form opens. The subscriber list can then refer to
  // a real record number, while the area does not count as live until it is saved.
  CurrentArea.Deleted = 1;
  // The lowest group in the set decides: with groups 3 and 7, group 3 alone is looked at, and the
  // search ends there even if it has no valid default AKA. The area then keeps AKA 1 from
  // InitAreaRecord.
  for (int g = 1; g <= 128; ++g) {
    if (!IsInGroupSet(groups, static_cast<uint8_t>(g))) continue;
    GroupDescrRecord descr;
    if (ReadGroupDescr(static_cast<uint8_t>(g), descr) && descr.DefaultOriginAka >= 1 &&
        descr.DefaultOriginAka <= kAkaCount) {
      CurrentArea.OriginAka = descr.DefaultOriginAka;
      SetSingleAkaSet(CurrentArea.SeenByAkas, descr.DefaultOriginAka);
    }
    break;
  }
  PrepareAreaFormTexts(CurrentArea);
  if (!WriteAreaChecked(CurrentAreaNr, CurrentArea)) return false;
  FormWindow form;
  BuildAreaForm(form);
  PushKeyLine();
  ShowKeyLine(" ^Esc End edit  ^\x18\x19 Select field  ^Enter Edit field");
  bool kept = false;
  for (;;) {
    RunAreaFormOnce(form, false);
    MenuWindow save(6, 15, "Save changes?");
    save.AddItem("Yes");
    save.AddItem("No");
    save.Show();
    const uint8_t answer = save.Run();
    save.Close();
    // Esc at the question means back to the form, with nothing saved or dropped.
    if (answer == kKeyEsc) continue;
    if (answer == kMenuResult + 2) {
      // DeleteArea reads the record from disk, so the present state is written first. It then
      // unsubscribes users added during editing, while base files are left alone.
      CurrentArea.Deleted = 1;
      WriteAreaChecked(CurrentAreaNr, CurrentArea);
      DeleteArea(CurrentAreaNr, false, false);
      break;
    }
    std::string error;
    int errorField = 0;
    if (CurrentArea.AreaName_F.empty()) {
      error = "No Area Name defined!";
      errorField = 1;
    } else if (IsGroupSetEmpty(CurrentArea.Groups)) {
      error = "Area is in NO groups!";
    } else if (IsMsgEmailArea()) {
      error = "*.MSG not possible with E-Mail area!";
    } else {
      MessageBox box("Saving, please wait...", kPalMessage, false);
      ReadAreaBaseIndexTable();
      if (GetAreaRecNrByFtnName(CurrentArea.AreaName_F) != NILRecordNr) {
        error = "FTN name already exists!";
        errorField = 1;
      } else if (!CurrentArea.AreaName_U.empty() && GetAreaRecNrByRfcName(CurrentArea.AreaName_U) != NILRecordNr) {
        error = "RFC name already exists!";
        errorField = 2;
      }
      JunkAreaBaseIndexTable();
    }
    if (!error.empty()) {
      ShowError(error);
      // Puts the cursor on the name at fault. Other errors leave the field as it is.
      if (errorField != 0) FieldSetCurrent(form, errorField);
      continue;
    }
    // The area becomes live here, after every check has passed.
    CurrentArea.Deleted = 0;
    if (!WriteAreaChecked(CurrentAreaNr, CurrentArea)) continue;
    if (CurrentArea.MsgBaseType == BaseSquish) UpdateSquishLimits(CurrentArea);
    kept = true;
    break;
  }
  PopKeyLine();
  form.Close();
  return kept;
}

// Removes an area's base unless something else uses the same path. True means there was no
// objection, which includes cases with nothing to remove, such as pass-through; false comes with
// the reason in why. The caller must pass why empty, because the search and the final test take
// any text in it as a refusal.
bool EraseBaseFiles(const AreaRecord& area, uint16_t recNr, bool msgFilesToo, std::string& why) {
  const std::string path = TrimRight(area.MsgBasePath);
  if (area.MsgBaseType == BasePassThrough || (area.MsgBaseType == BaseMsg && !msgFilesToo)) return true;
  // An unknown base type has no known file names, so nothing is touched.
  if (area.MsgBaseType > BaseJam) return true;
  auto used = [&](std::string_view other) { return SameBasePath(path, other); };
  // The path comes from an editable field, so an empty one, the root and the system directory are
  // refused before anything is removed.
  if (path.empty() || Trim(path) == "/" || used(SysCfg.SystemPath)) {
    why = "the path is not a message base";
  } else if ((SysCfg.NetmailType != 0 && used(SysCfg.NetmailPath)) ||
             (SysCfg.BadmailType != 0 && used(SysCfg.BadmailPath)) ||
             (SysCfg.DupemailType != 0 && used(SysCfg.DupemailPath))) {
    why = "the netmail, bad or dupe base uses it";
  } else {
    const uint16_t count = GetAreaCount();
    // Stops at the first live area with the same path and names it in the reason. The area being
    // deleted is skipped, as it would match itself, and n != 0 ends the loop if the counter wraps
    // after 65535.
    for (uint16_t n = 1; n <= count && n != 0 && why.empty(); ++n) {
      if (n == recNr) continue;
      AreaRecord other;
      if (ReadAreaRecord(n, other) && other.Deleted == 0 && other.MsgBaseType != BasePassThrough &&
          used(other.MsgBasePath))
        why = "area " + TrimRight(other.AreaName_F) + " uses it";
    }
  }
  if (!why.empty()) return false;
  if (area.MsgBaseType == BaseMsg) {
    std::string dir = path;
    // back() needs a non-empty string, which the refusal of empty paths above guarantees.
    if (dir.back() != '/') dir += '/';
    std::vector<std::string> names;
    if (platform::ListDirectory(dir, names) == 0) {
      // Removes message files and two index files by name, in any case: "12.MSG" goes, while a
      // file called just ".msg" stays because it has nothing before the ending. The directory is
      // removed afterwards with rmdir, which fails harmlessly when other files remain in it.
      for (const std::string& name : names) {
        const std::string lower = LoCaseStr(name);
        if ((lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".msg") == 0) || lower == "lastread" ||
            lower == "msgindex.cl")
          RemoveIfPlain(dir + name);
      }
    }
    ::rmdir(dir.substr(0, dir.size() - 1).c_str());
    return true;
  }
  std::string dir, name;
  SplitBasePath(path, dir, name);
  static const char* const kSquish[] = {".sqd", ".sqb", ".sqm", ".sqi"};
  static const char* const kJam[] = {".jlr", ".jdt", ".jdx", ".jhr"};
  // Both lists must have the same length, since the conditional has to yield a single array type
  // for the loop. For a Squish base "/bbs/msg/general" this removes general.sqd and its three
  // companions in "/bbs/msg/".
  for (const char* ext : area.MsgBaseType == BaseSquish ? kSquish : kJam) RemoveNoCase(dir, name + ext);
  return true;
}

// With keepSubscriptions the users' records keep the area, though the area's own chain is cut
// either way. The result tells whether the record was marked deleted; base files that had to be
// kept bring a message but still give true.
bool DeleteArea(uint16_t recNr, bool deleteBaseFiles, bool keepSubscriptions) {
  AreaRecord area;
  if (!ReadAreaRecord(recNr, area)) return false;
  // Collected before anything is changed, because the record written below no longer leads to the
  // subscribers.
  std::vector<uint16_t> users;
  if (!keepSubscriptions) {
    SubscrIterator it;
    for (bool found = FindFirstSubscrUser(area.FirstSubscr, it); found; found = FindNextSubscrUser(it))
      users.push_back(it.Result);
  }
  // The record first: when it cannot be written the area stays as it was, with its subscribers,
  // its files and no statistics line.
  AreaRecord deleted = area;
  deleted.FirstSubscr = NILRecordNr;
  deleted.Deleted = 1;
  if (!WriteAreaChecked(recNr, deleted)) return false;
  Stats_AreaDeleted("LOCAL", FtnAddress{}, TrimRight(area.AreaName_F));
  for (uint16_t u : users) {
    UserRecord user;
    if (ReadUserRecord(u, user)) RemoveAreaFromUserSubscr(user, recNr);
  }
  if (deleteBaseFiles) {
    std::string why;
    if (!EraseBaseFiles(area, recNr, true, why))
      ShowError("Message base files of " + TrimRight(area.AreaName_F) + " kept: " + why);
  }
  return true;
}

bool AskDeleteBaseFiles() {
  MenuWindow menu(25, 7, "Delete Message Base files as well?");
  menu.SetHelpTopic(Topic(31, 0));
  menu.AddItem("Yes");
  menu.AddItem("No");
  menu.Show();
  uint8_t answer = kKeyEsc;
  while (answer != kMenuResult + 1 && answer != kMenuResult + 2) answer = menu.Run();
  menu.Close();
  return answer == kMenuResult + 1;
}

void UpdateSquishLimits(const AreaRecord& area) {
  // Works on a trimmed copy, as a caller's record may hold a path padded for the form. If the base
  // cannot be opened, the limits stay in the area record alone and no message is shown.
  AreaRecord a = area;
  TrimAreaStrings(a);
  if (!Squish_Open(a, true)) return;
  SquishSetLimits(a.Max_Msg, static_cast<uint16_t>(a.Keep_Days));
  SquishCloseBase();
}

}  // namespace crv
