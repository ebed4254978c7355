/*
 * Changes one setting in the tagged areas of the area list, and deletes many tagged areas in bulk
 * through a table of record-number ranges. RunAreaGlobalChanges calls a change function that asks
 * for the new value and then hands ForEachTagged a small function altering one record; the records
 * pass through the shared CurrentArea and CurrentAreaNr. The bulk delete shares Ranges:
 * RapidDelete_Init fills it, RapidUnsubscribe clears the matching subscriptions, RapidMarkDeleted
 * marks the areas and RapidDelete_Done frees it. That order matters, because the later steps read
 * the table and the marking leaves the subscriptions alone.
 */
#include "confeditor/areaglobal.h"

#include <algorithm>
#include <memory>
#include <string>

#include "confeditor/areaform.h"
#include "confeditor/charsetpicker.h"
#include "confeditor/support.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/helpviewer.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

namespace {


// A run of record numbers with both ends included: {5, 9} stands for five areas, {7, 7} for one.
struct AreaRange {
  uint16_t first = 0, last = 0;
};
// Kept in no particular order, since MergeRanges fills a gap with the last entry. Two entries may
// touch until the next merge.
std::vector<AreaRange> Ranges;
// New ranges still to come before AddToRangeSet merges again; numbers that extend an existing
// range do not count.
uint8_t MergeCountdown = 50;
uint32_t RapidTotal = 0;

// The record numbers of the tagged areas, in tag order.
std::vector<uint16_t> TaggedAreas(const ListWindow& list) {
  // Keys from kListFirstFixedKey up belong to lines that are no area record, so they are left out
  // even when tagged.
  std::vector<uint16_t> keys;
  for (int n = 1; n <= list.TaggedCount(); ++n)
    if (list.TaggedKey(n) < kListFirstFixedKey) keys.push_back(list.TaggedKey(n));
  return keys;
}

// Reads each tagged area into CurrentArea, lets Change alter it (false: leave it unwritten) and
// writes it back; a box with Text stands while it works.
template <typename F>
void ForEachTagged(const ListWindow& list, const char* text, F change) {
  std::unique_ptr<MessageBox> box;
  if (text != nullptr) box = std::make_unique<MessageBox>(text, kPalMessage, false);
  // The numbers are collected before the first record is changed. An area that cannot be read is
  // passed over and the rest are still done.
  for (uint16_t nr : TaggedAreas(list)) {
    if (!ReadAreaRecord(nr, CurrentArea)) continue;
    // Must be set before change runs: ChangeLimit and ChangeMsgBaseType use the number from inside
    // their functions.
    CurrentAreaNr = nr;
    if (!change(CurrentArea)) continue;
    WriteAreaChecked(nr, CurrentArea);
  }
}

// Gives the chosen item counted from 1, or 0 after Esc. Callers whose items stand in the order of
// the stored values can therefore store the result less 1.
int RunMenu(int x, int y, const char* title, uint32_t help, std::initializer_list<std::string> items) {
  MenuWindow menu(x, y, title);
  if (help != 0) menu.SetHelpTopic(help);
  for (const std::string& item : items) menu.AddItem(item);
  menu.Show();
  const uint8_t r = menu.Run();
  menu.Close();
  return r == kKeyEsc ? 0 : r - kMenuResult;
}

// One field in a framed box, edited directly; false after Esc.
bool AskOneField(int x, int y, int width, int height, int textX, int textY, const char* text, int fieldX, int fieldY,
                 int displayWidth, std::string& data, const std::string& picture, uint32_t help,
                 FileMgrProc pathProc = nullptr) {
  // The field kind follows from the arguments: a pathProc gives a field with the file manager, a
  // text longer than displayWidth gives the long kind, and anything else a plain one. The caller
  // pads data to the wanted length beforehand, because that length makes the choice. Leaving by
  // Enter or F10 accepts.
  FormWindow form;
  OpenSettingsBox(form, x, y, width, height);
  form.WriteAt(textX, textY, text);
  if (pathProc) FieldAddFileMgr(form, fieldX, fieldY, displayWidth, data, pathProc, true);
  else if (displayWidth < static_cast<int>(data.size())) FieldAddLongOne(form, fieldX, fieldY, displayWidth, data, picture);
  else FieldAddOne(form, fieldX, fieldY, data, picture);
  FieldSetHelp(form, 0, help);
  FieldDrawAll(form);
  ExitKeySet exits;
  exits.set(kKeyEsc);
  exits.set(kKeyEnter);
  exits.set(kKeyF10);
  FieldEdit(form, exits, 0, 1);
  const bool accepted = KeyCode != kKeyEsc;
  form.Close();
  return accepted;
}

// The menu items stand in the order of the stored type, so Echomail, item 1, is stored as 0 and
// E-mail, item 4, as 3.
void ChangeAreaType(const ListWindow& list) {
  const int v = RunMenu(3, 3, "Select a new area type for the selected areas", Topic(40, 0),
                        {"Echomail", "Netmail", "Local", "E-mail"});
  if (v == 0) return;
  ForEachTagged(list, "Updating Area Records with new area type", [&](AreaRecord& a) {
    a.AreaType = static_cast<uint8_t>(v - 1);
    return true;
  });
}

// Asks for the AKA and then whether the old origin AKA leaves the SEEN-BY list. With origin 1,
// SEEN-BY {1, 3} and new AKA 2, Yes gives {2, 3} and No gives {1, 2, 3}. Esc or the third answer
// changes no area.
void ChangeOriginAka(const ListWindow& list) {
  ListWindow akas(3, 3, 39, ScreenRows - 4, 0, "Select a new Origin AKA", Topic(32, 0));
  akas.SetSortKey([](const std::string& t) { return AkaSortKey(t); });
  for (size_t n = 1; n <= kAkaCount; ++n) {
    const FtnAddress& a = SysCfg.Aka[n - 1];
    // An address of four zeros is an unused slot. The line's key is the AKA number from 1, not its
    // place in the list, so sorting does not disturb the choice.
    if (a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0)
      akas.AddLine(FtnAddressToText(a), static_cast<uint16_t>(n), kListAddBySortKey);
  }
  // With no AKA filled in, slot 1 is offered anyway so that the list is not empty.
  if (akas.ItemCount() == 0) akas.AddLine(FtnAddressToText(SysCfg.Aka[0]), 1, kListAddEnd);
  const uint16_t aka = PickNumberedLine(akas, kAkaCount);
  if (aka == 0) return;
  int answer = 0;
  for (;;) {
    answer = RunMenu(30, 7, "Swap AKAs in SEEN-BY list?", Topic(33, 0),
                     {"Yes", "No", "Back to the area list", "More information (F1)"});
    if (answer != 4) break;
    ShowHelp(Topic(0, 4209));
  }
  if (answer != 1 && answer != 2) return;
  ForEachTagged(list, "Updating area records with new Origin AKA", [&](AreaRecord& a) {
    // Has to come before OriginAka is overwritten, as the old number is still needed to take it
    // out of the set.
    if (answer == 1) RemoveFromAkaSet(a.SeenByAkas, a.OriginAka);
    a.OriginAka = static_cast<uint8_t>(aka);
    AddToAkaSet(a.SeenByAkas, static_cast<uint8_t>(aka));
    return true;
  });
}

void ChangeSeenBy(const ListWindow& list) {
  // The list starts from the first tagged area's set, not from whatever area was read last.
  const std::vector<uint16_t> tagged = TaggedAreas(list);
  if (tagged.empty() || !ReadAreaRecord(tagged.front(), CurrentArea)) return;
  CurrentAreaNr = tagged.front();
  EditSeenByAkas();
  // Copied out, because ForEachTagged reads the tagged records over CurrentArea one after the
  // other.
  const AkaSet set = CurrentArea.SeenByAkas;
  if (RunMenu(15, 0, "Are you sure?", 0, {"Yes, replace SEEN-BY list for all selected areas", "No"}) != 1) return;
  ForEachTagged(list, "Updating area records with new SEEN-BY list", [&](AreaRecord& a) {
    a.SeenByAkas = set;
    return true;
  });
}

// Replaces the text alone. Whether an area's origin line is the custom one is held in OriginKind,
// which ChangeOriginLine sets.
void ChangeCustomOrigin(const ListWindow& list) {
  std::string text(61, ' ');
  if (!AskOneField(10, 10, 65, 6, 12, 11, "Enter a new custom origin line for the selected areas:", 12, 13, 61, text,
                   std::string(61, '$'), Topic(34, 0)))
    return;
  const std::string origin = TrimRight(text);
  ForEachTagged(list, "Updating Area Records with new custom origin", [&](AreaRecord& a) {
    a.Origin = origin;
    return true;
  });
}

void ChangeOriginLine(const ListWindow& list) {
  const int v = RunMenu(3, 3, "Select a new origin line for the selected areas", Topic(35, 0),
                        {"Custom", TrimRight(SysCfg.Origin1), TrimRight(SysCfg.Origin2)});
  if (v == 0) return;
  ForEachTagged(list, nullptr, [&](AreaRecord& a) {
    a.OriginKind = static_cast<uint8_t>(v - 1);
    return true;
  });
}

// Two questions, each with 3 for "No change". Esc at the second one drops the first answer as
// well, and "No change" twice ends before any record is read.
void ChangePassive(const ListWindow& list) {
  const int allow = RunMenu(3, 3, "Set \"Allow Passive\"==TRUE for area(s)", 0, {"True", "False", "No change"});
  if (allow == 0) return;
  const int passive = RunMenu(3, 3, "Set Passive==ON for area(s)", 0, {"True", "False", "No change"});
  if (passive == 0 || (allow == 3 && passive == 3)) return;
  // Opened once around the whole run, since the function below may report a passive change for
  // each area it handles.
  Stats_Open();
  ForEachTagged(list, nullptr, [&](AreaRecord& a) {
    if (allow != 3) a.AllowPassive = allow == 1 ? 1 : 0;
    if (passive != 3) {
      a.Passive = passive == 1 ? 1 : 0;
      Stats_AreaPassive("LOCAL", FtnAddress{}, TrimRight(a.AreaName_F), a.Passive != 0);
    }
    return true;
  });
  Stats_Close();
}

// Age and limit: a number 0..32767 from a five-digit field.
void ChangeLimit(const ListWindow& list, bool age) {
  std::string text = NumberText(age ? SysCfg.DefaultDays : SysCfg.DefaultNumber, 5);
  const bool accepted =
      age ? AskOneField(15, 10, 55, 3, 17, 11, "Enter an expire age for the selected areas:", 62, 11, 5, text, "%%%%%",
                        Topic(37, 0))
          : AskOneField(10, 10, 63, 3, 12, 11, "Enter maximum message number for the selected areas :", 66, 11, 5,
                        text, "%%%%%", Topic(38, 0));
  int32_t v = 0;
  if (!ParseNumberText(TrimRight(text), v) || v < 0) {
    ShowError("Invalid entry !");
    return;
  }
  if (!accepted) return;
  // Five digits can exceed the signed 16-bit field, so 99999 is stored as 32767.
  const int16_t value = static_cast<int16_t>(std::min<int32_t>(v, 32767));
  ForEachTagged(list, age ? "Updating Area Records with new expire days" : "Updating Area Records with new maximum messages",
                [&](AreaRecord& a) {
                  if (age) a.Keep_Days = value;
                  else a.Max_Msg = value;
                  // A Squish base carries the limits in its own header too. The record is written
                  // here first, and the header follows only when that worked; returning false
                  // keeps ForEachTagged from writing the record a second time.
                  if (a.MsgBaseType == BaseSquish) {
                    if (!WriteAreaChecked(CurrentAreaNr, a)) return false;
                    UpdateSquishLimits(a);
                    return false;
                  }
                  return true;
                });
}

void ChangeMsgBaseType(const ListWindow& list) {
  const int v = RunMenu(3, 3, "Select a new message base type for the selected areas", Topic(36, 0),
                        {"Pass-through", "*.MSG", "Squish", "Jam"});
  if (v == 0) return;
  // The question comes up only for Pass-through, and once for the whole selection rather than per
  // area.
  const bool erase = v == 1 && AskDeleteBaseFiles();
  ForEachTagged(list, "Updating Area Records with new area type", [&](AreaRecord& a) {
    // The files are found by the area's present type and path, so this must run before MsgBaseType
    // is replaced. A refusal is not reported; the type changes regardless.
    if (erase) {
      std::string why;
      EraseBaseFiles(a, CurrentAreaNr, false, why);
    }
    a.MsgBaseType = static_cast<uint8_t>(v - 1);
    return true;
  });
}

// Swaps the beginning of the base path: searching "/old/" and replacing with "/new/bases/" turns
// "/old/test" into "/new/bases/test". An area whose path starts differently is not written.
void ChangeMsgBasePaths(const ListWindow& list) {
  std::string search(79, ' '), replace(79, ' ');
  {
    FormWindow form;
    OpenSettingsBox(form, 15, 10, 54, 6);
    form.WriteAt(17, 11, "Enter the directory to search for   : ");
    FieldAddLongOne(form, 17, 12, 50, search, std::string(79, '$'));
    FieldSetHelp(form, 0, Topic(39, 0));
    form.WriteAt(17, 13, "Enter the directory to replace with : ");
    FieldAddLongOne(form, 17, 14, 50, replace, std::string(79, '$'));
    FieldSetHelp(form, 0, Topic(39, 0));
    FormRun(form);
    form.Close();
  }
  // Paths are compared as typed: case counts in Linux paths.
  search = TrimRight(search);
  replace = TrimRight(replace);
  if (search.empty() || replace.empty()) {
    ShowError("You cannot search and replace nothing!");
    return;
  }
  std::vector<std::string> tooLong;
  ForEachTagged(list, "Updating Area Records with new area path", [&](AreaRecord& a) {
    const std::string path = TrimRight(a.MsgBasePath);
    if (path.compare(0, search.size(), search) != 0) return false;
    const std::string changed = replace + path.substr(search.size());
    // The path field takes 79 characters. A longer result leaves the area as it was, and its name
    // is collected for one message after the run.
    if (changed.size() > 79) {
      tooLong.push_back(TrimRight(a.AreaName_F));
      return false;
    }
    a.MsgBasePath = changed;
    return true;
  });
  if (!tooLong.empty()) {
    std::string names;
    for (const std::string& n : tooLong) names += (names.empty() ? "" : ", ") + n;
    ShowError("Path longer than 79 characters, left unchanged: " + names);
  }
}

void ChangeDupeWeeks(const ListWindow& list) {
  std::string text(3, ' ');
  if (!AskOneField(15, 10, 32, 5, 17, 12, "New dupe history     (weeks)", 34, 12, 3, text, "%%%", Topic(41, 0))) return;
  int32_t v = 0;
  if (!ParseNumberText(Trim(text), v) || v < 0) {
    ShowError("Invalid entry");
    return;
  }
  // The record holds the weeks in one byte, so an entry of 300 becomes 255.
  const uint8_t weeks = static_cast<uint8_t>(std::min<int32_t>(v, 255));
  ForEachTagged(list, "Updating Area Records...", [&](AreaRecord& a) {
    a.DupeWeeks = weeks;
    return true;
  });
}

void ChangeCharset(const ListWindow& list, bool rfc) {
  std::string name;
  PickCharsetName(name, rfc);
  // PickCharsetName leaves the closing key in KeyCode; without Enter, or with an empty name,
  // nothing is changed.
  if (KeyCode != kKeyEnter || name.empty()) return;
  ForEachTagged(list, "Updating Area Records...", [&](AreaRecord& a) {
    (rfc ? a.Charset_U : a.Charset_F) = name;
    return true;
  });
}

void ChangeDecode(const ListWindow& list) {
  const int v = RunMenu(3, 3, "Select a new decode option for the selected areas", 0,
                        {"No decoding of attachments", "Decode attachment when message is imported into a local message base"});
  if (v == 0) return;
  ForEachTagged(list, "Updating Area Records...", [&](AreaRecord& a) {
    a.DecodeFiles = static_cast<uint8_t>(v - 1);
    return true;
  });
}

void ChangeDecodePath(const ListWindow& list) {
  std::string path(79, ' ');
  if (!AskOneField(10, 10, 50, 6, 12, 12, "New decode path: ", 29, 12, 40, path, "", Topic(30, 20), PathFieldCheck))
    return;
  const std::string p = Trim(path);
  ForEachTagged(list, "Updating Area Records...", [&](AreaRecord& a) {
    a.FilesPath = p;
    return true;
  });
}

void ShowCounter(TextWindow& w, int row, uint32_t done, uint32_t total) {
  // A total of 0 counts as finished, which also avoids the division by zero. The division drops
  // the fraction: 3 of 8 shows as 37%.
  const uint32_t pct = total == 0 ? 100 : done * 100 / total;
  w.WriteColorAt(40, row, 6, std::to_string(done) + "/" + std::to_string(total) + " (" + std::to_string(pct) + "%)");
}

}  // namespace

void RunAreaGlobalChanges(ListWindow& list) {
  // Asks TaggedAreas rather than the list's own count, so tagged lines that are no area do not get
  // past this check.
  if (TaggedAreas(list).empty()) {
    ShowError2("To use the global option, you have to tag at least one area!", "(use F5, F6 and F7 for tagging)");
    return;
  }
  const int item = RunMenu(
      3, 3, "Area global changes", Topic(42, 0),
      {"Change area type", "Change area origin AKA", "Change SEEN-BY list", "Change custom origin line",
       "Change default origin line", "Change passive settings", "Change message base age",
       "Change message base limits", "Change message base type", "Change message base directories",
       "Change dupe history (weeks)", "Change FTN character set", "Change RFC character set", "Change decode option",
       "Change decode path"});
  // The case numbers are the places of the texts in the menu above; a new entry in the middle
  // shifts the ones after it. Esc gives 0 and falls to the default.
  switch (item) {
    case 1: ChangeAreaType(list); break;
    case 2: ChangeOriginAka(list); break;
    case 3: ChangeSeenBy(list); break;
    case 4: ChangeCustomOrigin(list); break;
    case 5: ChangeOriginLine(list); break;
    case 6: ChangePassive(list); break;
    case 7: ChangeLimit(list, true); break;
    case 8: ChangeLimit(list, false); break;
    case 9: ChangeMsgBaseType(list); break;
    case 10: ChangeMsgBasePaths(list); break;
    case 11: ChangeDupeWeeks(list); break;
    case 12: ChangeCharset(list, false); break;
    case 13: ChangeCharset(list, true); break;
    case 14: ChangeDecode(list); break;
    case 15: ChangeDecodePath(list); break;
    default: break;
  }
}

// ---- Rapid delete ----------------------------------------------------------------------------

void ResetRangeSet() {
  Ranges.clear();
  MergeCountdown = 50;
}

namespace {

// Joins ranges that touch end to end. From {5,6} {9,9} {7,8}, the first takes in {7,8} and becomes
// {5,8}; the scan then starts again behind it and takes in {9,9}, which leaves {5,9}. Without the
// restart {9,9} would have been passed over for good.
void MergeRanges() {
  for (size_t i = 0; i + 1 < Ranges.size(); ++i) {
    size_t j = i + 1;
    while (j < Ranges.size()) {
      AreaRange& a = Ranges[i];
      const AreaRange b = Ranges[j];
      if (static_cast<uint32_t>(a.last) + 1 == b.first || static_cast<uint32_t>(b.last) + 1 == a.first) {
        a.first = std::min(a.first, b.first);
        a.last = std::max(a.last, b.last);
        Ranges[j] = Ranges.back();
        Ranges.pop_back();
        // The range moved to J is compared again; so is I against the earlier ones it may now touch.
        j = i + 1;
      } else {
        ++j;
      }
    }
  }
}

}  // namespace

// Extends a range by one at either end, or else opens a new one. It expects a number that is not
// in the table yet: one from the inside of a range would get a range of its own and be counted
// twice. After adding 7 to {5,6} {8,8} the table holds {5,7} {8,8} until the next merge.
bool AddToRangeSet(uint16_t n) {
  for (AreaRange& r : Ranges) {
    if (r.first != 0 && r.first - 1 == n) {
      r.first = n;
      return true;
    }
    if (static_cast<uint32_t>(r.last) + 1 == n) {
      r.last = n;
      return true;
    }
  }
  // Merging is put off to every 50th new range, or to a full table, because it compares the ranges
  // pairwise.
  if (--MergeCountdown == 0 || Ranges.size() >= static_cast<size_t>(kMaxAreaRanges)) {
    MergeCountdown = 50;
    MergeRanges();
  }
  // Still full after merging: the number has not been added, and the caller must keep it for a
  // later round.
  if (Ranges.size() >= static_cast<size_t>(kMaxAreaRanges)) return false;
  Ranges.push_back({n, n});
  return true;
}

bool IsInRangeSet(uint16_t n) {
  for (const AreaRange& r : Ranges)
    if (r.first <= n && n <= r.last) return true;
  return false;
}

std::vector<std::pair<uint16_t, uint16_t>> RangeSetRanges() {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const AreaRange& r : Ranges) out.emplace_back(r.first, r.last);
  return out;
}

bool RapidDelete_Init(ListWindow& list) {
  // Four bytes for each range, two 16-bit numbers, which makes 4800 for the full table.
  if (SafeMaxAvail() < 4 * kMaxAreaRanges) {
    ShowError2("Not enough memory for optimized deletion method", "Old and slow deletion method will be used instead");
    RapidTotal = 0;
    return false;
  }
  MessageBox box("Initializing for rapid delete...", kPalMessage, false);
  ResetRangeSet();
  RapidTotal = 0;
  Ranges.reserve(kMaxAreaRanges);
  // Taking an added area out of the list moves the next tagged one to place 1, so the loop reads
  // the same place again. When the table is full, the areas not taken stay tagged in the list.
  while (list.TaggedCount() > 0) {
    const uint16_t key = list.TaggedKey(1);
    if (!AddToRangeSet(key)) break;
    list.DeleteItem(key);
  }
  return true;
}

// Walks the subscription chain of each user once and blanks the entries that lie in the table,
// however many areas that is. Records are written back only when an entry changed. The table must
// still be filled here.
void RapidUnsubscribe(TextWindow& window) {
  const uint16_t users = GetUserCount();
  for (uint32_t u = 1; u <= users; ++u) {
    UserRecord user;
    if (ReadUserRecord(static_cast<uint16_t>(u), user)) {
      uint16_t rec = user.FirstSubscr;
      // A chain has no more records than the file, so this bound ends the walk when damaged links
      // lead round in a circle.
      const uint32_t bound = static_cast<uint32_t>(GetSubscrCount()) + 1;
      for (uint32_t walked = 0; rec != NILRecordNr && walked < bound; ++walked) {
        SubscrRecord s;
        if (!ReadSubscrRecord(rec, s)) break;
        bool changed = false;
        for (uint16_t& e : s.Entry)
          if (e != NILRecordNr && IsInRangeSet(e)) {
            e = NILRecordNr;
            changed = true;
          }
        if (changed && !WriteSubscrRecord(rec, s)) ShowError("Unable to write SUBSCRIP.TDB record " + std::to_string(rec));
        if (s.Next == rec) break;
        rec = s.Next;
      }
    }
    ShowCounter(window, 13, u, users);
  }
}

// Marks the areas of the table one by one. DeleteArea is told to keep the subscriptions, as
// RapidUnsubscribe has dealt with them already; walking them again per area would lose the gain.
void RapidMarkDeleted(TextWindow& window, bool deleteBaseFiles) {
  uint32_t total = 0, done = 0;
  for (const AreaRange& r : Ranges) total += static_cast<uint32_t>(r.last - r.first) + 1;
  RapidTotal = total;
  const std::vector<AreaRange> ranges = Ranges;
  for (const AreaRange& r : ranges) {
    Stats_Open();
    // The counter is wider than the record number, so a range ending at 65535 still ends the loop.
    for (uint32_t n = r.first; n <= r.last; ++n) {
      DeleteArea(static_cast<uint16_t>(n), deleteBaseFiles, true);
      ShowCounter(window, 14, ++done, total);
    }
    Stats_Close();
  }
}

uint32_t LastRapidDeleteTotal() { return RapidTotal; }

// Gives the table's memory back. RapidTotal is left alone, so LastRapidDeleteTotal still answers
// afterwards.
void RapidDelete_Done() {
  Ranges.clear();
  Ranges.shrink_to_fit();
}

}  // namespace crv
