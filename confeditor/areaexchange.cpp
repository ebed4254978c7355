// AREAS.BBS export, NEWSGROUPS and FIDONET.NA import.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "confeditor/areaform.h"
#include "confeditor/importexport.h"
#include "confeditor/support.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "foundation/version.h"
#include "ui/desktop.h"
#include "ui/helpviewer.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

namespace {


// The pass-through column: "P", or the number a path of digits names (0..255; another number is
// no base number and gives "P" as well).
std::string PassThroughColumn(const std::string& path) {
  // At most three digits reach std::stoi, so it can neither throw nor overflow. "12" gives "12"
  // padded to 32 characters, "007" gives "7", and "300" fails the check below and ends up as "P".
  if (!path.empty() && path.size() <= 3 && path.find_first_not_of("0123456789") == std::string::npos) {
    const int n = std::stoi(path);
    if (n <= 255) return PadRight(32, std::to_string(n));
  }
  return "P" + std::string(31, ' ');
}

// The sign in front of the path tells the base type: none for msg, "$" for squish, "!" for JAM.
// Any other type goes to PassThroughColumn, which looks at the path only as a possible number.
std::string BaseColumn(const AreaRecord& a) {
  const std::string path = TrimRight(a.MsgBasePath);
  switch (a.MsgBaseType) {
    case BaseMsg: return PadRightKeep(30, path) + " ";
    case BaseSquish: return "$" + PadRightKeep(30, path) + " ";
    case BaseJam: return "!" + PadRightKeep(30, path) + " ";
    default: return PassThroughColumn(path);
  }
}

bool ExportAreasHandler() { return ExportAreasBbs(); }

// Run before the importers look for the blank that ends a name, so that they need to search for
// one separator only.
void TabsToBlanks(std::string& s) {
  for (char& c : s)
    if (c == '\t') c = ' ';
}

}  // namespace

bool ExportAreasCommand(const std::string& name) {
  return RunExportCommand(name, "AREAS.BBS", ExportAreasHandler, kPromptAreasBbs);
}

// Builds the whole file in memory, with CR LF line ends. Warnings gets one line, ended by a line
// feed, for each area whose links did not all fit; the caller decides how to show them.
std::string AreasBbsText(std::string& warnings) {
  std::string t;
  auto line = [&t](const std::string& s) { t += s + "\r\n"; };
  line(TrimRight(SysCfg.Origin1) + " ! " + TrimRight(SysCfg.SysopName));
  line(";");
  line("; AREAS.BBS");
  line("; " + GetFtnDateNow());
  line(";");
  line(std::string("; Created by ") + kProductName + " v" + kVersion);
  line(";");
  const uint16_t count = GetAreaCount();
  AreaRecord a;
  UserRecord u;
  // The counter is wider than the record number: with 65535 areas a 16-bit n would wrap to 0 and
  // the loop would never end.
  for (uint32_t n = 1; n <= count; ++n) {
    if (!ReadAreaRecord(static_cast<uint16_t>(n), a) || a.Deleted != 0) continue;
    const std::string tag = TrimRight(a.AreaName_F);
    if (tag.empty()) continue;
    std::string l = BaseColumn(a) + PadRightKeep(30, tag) + " ";
    int left = 0;
    FtnAddress previous;
    SubscrIterator it;
    for (bool found = FindFirstSubscrUser(a.FirstSubscr, it); found; found = FindNextSubscrUser(it)) {
      if (!ReadUserRecord(it.Result, u) || u.UserType != UserFtn) continue;
      // After the first link that does not fit, no later one is tried, not even a shorter one; the
      // loop goes on only to count them. If the third of five links is too long, left ends at 3.
      if (left > 0 || !AppendWordWithin255(l, FtnAddressToRelativeText(previous, u.Ftn.Address))) {
        ++left;
        continue;
      }
      // Moves on only when a link was written, because the next address is shortened against its
      // left neighbour in the line.
      previous = u.Ftn.Address;
    }
    if (left > 0)
      warnings += "Area " + tag + ": the line would be longer than 255 characters; " + std::to_string(left) +
                  " links left off\n";
    line(l);
  }
  return t;
}

bool ExportAreasBbs() {
  if (!ExportInteractive) std::printf("Exporting AREAS.BBS (%s)\n", ImportExportFileName.c_str());
  std::fflush(stdout);
  std::string warnings, why;
  // The text is built, and warnings filled, before the write starts. If the write fails, only that
  // error is reported and the warnings are dropped.
  if (!WriteExportFile(AreasBbsText(warnings), why)) {
    ReportExport("Cannot open file " + ImportExportFileName + ": " + why, true);
    return false;
  }
  // Takes off the line feed that ends the last warning.
  if (!warnings.empty()) warnings.pop_back();
  ReportExport(warnings, false);
  return true;
}

bool ImportAreasBbs() { return true; }

// ---- NEWSGROUPS ---------------------------------------------------------------------------------

void ParseNewsgroupOptions(std::string rest, AreaRecord& area) {
  // Eats rest word by word. The blank added on each pass makes every find(' ') below succeed, and
  // once only blanks are left the loop ends. "/MOD=JOE /MEXP=50" sets Moderator to "JOE" on the
  // first pass and Max_Msg to 50 on the second. Options match in capitals only, so the caller must
  // have upcased the line; unknown words are passed over.
  for (;;) {
    rest += ' ';
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos) break;
    rest.erase(0, start);
    if (rest.compare(0, 4, "/MOD") == 0) {
      area.Moderated = 1;
      if (rest.size() > 4 && rest[4] == '=') area.Moderator = rest.substr(5, std::min<size_t>(rest.find(' ') - 5, 50));
    } else if (rest.compare(0, 6, "/MEXP=") == 0) {
      const std::string number = rest.substr(6, rest.find(' ') - 6);
      int16_t v = SysCfg.DefaultNumber;
      // Five digits at most keep std::stoi in range, and the minimum keeps the result within
      // int16_t: "40000" becomes 32767. An empty, longer or non-numeric value leaves the
      // configured default.
      if (!number.empty() && number.size() <= 5 && number.find_first_not_of("0123456789") == std::string::npos)
        v = static_cast<int16_t>(std::min(std::stoi(number), 32767));
      area.Max_Msg = v;
    }
    rest.erase(0, rest.find(' ') + 1);
  }
}

bool ImportNewsgroups() {
  // The chosen groups go to newly created areas only; an area that already exists keeps its groups
  // and takes just the options of its line.
  GroupSet groups = SysCfg.UucpBagUserGroups;
  ChooseImportGroups(groups, "Add areas to these groups", "<connect to NO groups>", "Areas must be in at least 1 group!");
  std::vector<std::string> lines;
  if (!ReadImportLines(ImportExportFileName, 100, lines)) {
    ShowError("Unable to open " + TrimRight(ImportExportFileName));
    return false;
  }
  ReadAreaBaseIndexTable();
  uint32_t created = 0, updated = 0;
  {
    TextWindow w;
    SetColor(kPalWindow);
    w.Open(1, 2, 80, 20, DefaultShadow);
    for (std::string line : lines) {
      // Done before the test below, so that a line starting with a tab is skipped like one
      // starting with a blank.
      TabsToBlanks(line);
      if (line.empty() || line[0] == ' ' || line[0] == '#' || StartsWithNoCase(line, "DEFAULT")) continue;
      line = UpCaseStr(line);
      if (line.find(' ') == std::string::npos) line += ' ';
      const std::string name = line.substr(0, std::min<size_t>(line.find(' '), 60));
      w.WriteAt(3, 3, PadRight(60, name));
      // CurrentArea is shared and reused for each line; without this reset the moderator or limit
      // of one line would carry over to the next new area.
      InitAreaRecord(CurrentArea);
      CurrentArea.AreaName_F = name;
      CurrentArea.AreaName_U = name;
      CurrentArea.Groups = groups;
      std::string rest = line.substr(line.find(' ') + 1);
      ParseNewsgroupOptions(rest, CurrentArea);
      const uint16_t nr = GetAreaRecNrByRfcName(name);
      if (nr == NILRecordNr) {
        TrimAreaStrings(CurrentArea);
        // With the name in the index, a repeat of it further down the file takes the update branch
        // instead of making a second area.
        AddIndexValueToAreaBaseIndexTable(CalcIndexValue(name));
        const uint16_t added = AppendAreaRecord(CurrentArea);
        // Both 0 and NILRecordNr mean failure. The import stops here, but the index is still
        // dropped and the counts so far are shown.
        if (added == 0 || added == NILRecordNr) {
          ShowError("Unable to append area " + name + " to AREABASE.TDB");
          break;
        }
        ++created;
      } else {
        AreaRecord a;
        // An unreadable record costs only its own line, whereas a failed write ends the import.
        if (!ReadAreaRecord(nr, a)) continue;
        ParseNewsgroupOptions(rest, a);
        if (!WriteAreaChecked(nr, a)) break;
        ++updated;
      }
    }
    w.Close();
  }
  JunkAreaBaseIndexTable();
  PushKeyLine();
  ShowKeyLine(" Press any key to continue");
  MessageBox("Created " + std::to_string(created) + " new areas and updated " + std::to_string(updated) + " areas.",
             kPalMessage, true);
  PopKeyLine();
  return true;
}

// ---- FIDONET.NA ---------------------------------------------------------------------------------

void ImportAreaDescriptionsCommand() {
  ShowHelp(Topic(4, 0));
  PromptImportExportFile(true, "FIDONET.NA", ImportAreaDescriptions, kPromptFidonetNa);
}

namespace {

// The values are the positions of the items in AskCreateMode's menu, which returns the position as
// it is; reorder both together.
enum CreateMode { kCreateAlways = 1, kCreateAsk = 2, kCreateNever = 3 };

// "Always", "Ask on each", "Never"; 0 for "Abort" or Esc.
int AskCreateMode() {
  MenuWindow menu(30, ScreenRows / 2 - 3, "Create unknown areas?");
  for (const char* item : {"Always", "Ask on each", "Never", "Abort"}) menu.AddItem(item);
  menu.Show();
  const uint8_t r = menu.Run();
  menu.Close();
  if (r == kKeyEsc || r == kMenuResult + 4) return 0;
  return r - kMenuResult;
}

// The answer for one missing area: 1 Always, 2 Yes, 3 No (also Esc), 4 Never, 5 Abort.
int AskCreateArea(const std::string& tag) {
  MenuWindow menu(30, ScreenRows / 2 - 3, "Create area " + tag);
  for (const char* item : {"Always", "Yes", "No", "Never", "Abort"}) menu.AddItem(item);
  menu.Show();
  const uint8_t r = menu.Run();
  menu.Close();
  // Esc refuses this one area only and the import goes on, unlike Esc in AskCreateMode, which
  // gives up the whole import.
  if (r == kKeyEsc) return 3;
  return r - kMenuResult;
}

void ShowDescriptionResults(int found, int known, int updated, int created) {
  TextWindow w;
  SetColor(kPalWindow);
  w.Open(20, 11, 40, 10, DefaultShadow);
  w.Frame(kFrameDouble, w.X, w.Y, w.Width, w.Height);
  // Positions are those of the screen, not of the window: the window starts at column 20, row 11,
  // so this is just inside its frame.
  w.WriteAt(22, 12, "Import results");
  w.WriteAt(22, 14, "Descriptions found:");
  w.WriteAt(22, 15, "Of which known areas:");
  w.WriteAt(22, 16, "Of which were updated:");
  w.WriteAt(22, 18, "Newly created areas:");
  w.WriteAt(22, 19, "New areas were put in group Z3");
  w.WriteColorAt(45, 14, kPalText, std::to_string(found));
  w.WriteColorAt(45, 15, kPalText, std::to_string(known));
  w.WriteColorAt(45, 16, kPalText, std::to_string(updated));
  w.WriteColorAt(45, 18, kPalText, std::to_string(created));
  PushKeyLine();
  ShowKeyLine(" Press any key");
  WaitKey();
  PopKeyLine();
  w.Close();
}

}  // namespace

bool ImportAreaDescriptions() {
  std::vector<std::string> lines;
  if (!ReadImportLines(ImportExportFileName, 255, lines)) {
    ShowError("Cannot open " + ImportExportFileName + " (error " + std::to_string(errno) + ")");
    return false;
  }
  int mode = AskCreateMode();
  // Giving up at the menu is not an error: nothing has been changed yet, and no results are shown.
  if (mode == 0) return true;
  int found = 0, known = 0, updated = 0, created = 0;
  {
    MessageBox box("Working, please wait...", kPalMessage, false);
    ReadAreaBaseIndexTable();
    for (std::string line : lines) {
      if (line.empty()) continue;
      const char c = line[0];
      // Only a digit or a capital letter can start a tag, so comment lines, indented lines and
      // lines starting in lower case are skipped.
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) continue;
      TabsToBlanks(line);
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      const std::string tag = UpCaseStr(line.substr(0, std::min<size_t>(blank, 60)));
      std::string description = Trim(line.substr(blank));
      // Cut before the comparison with the stored comment, so that importing the same long
      // description again does not count as an update.
      if (description.size() > 60) description.resize(60);
      if (description.empty()) continue;
      ++found;
      const uint16_t nr = GetAreaRecNrByFtnName(tag);
      if (nr != NILRecordNr) {
        ++known;
        AreaRecord a;
        if (!ReadAreaRecord(nr, a)) continue;
        if (a.Comment != description) {
          a.Comment = description;
          if (WriteAreaChecked(nr, a)) ++updated;
        }
        continue;
      }
      // The mode can change during the run: "Always" or "Never" for one area settles all later
      // ones without a question. "Yes" and "No" leave it at asking.
      bool create = mode == kCreateAlways;
      if (mode == kCreateAsk) {
        const int answer = AskCreateArea(tag);
        // Areas created or updated before the abort stay, and the results window still reports
        // them.
        if (answer == 5) break;
        if (answer == 1) mode = kCreateAlways;
        if (answer == 4) mode = kCreateNever;
        create = answer == 1 || answer == 2;
      }
      if (!create) continue;
      InitAreaRecord(CurrentArea);
      CurrentArea.AreaName_F = tag;
      CurrentArea.AreaName_U = tag;
      ClearGroupSet(CurrentArea.Groups);
      // The set is emptied first, so group 128 is the only one the new area is in; the results
      // window calls it Z3, so change both together.
      AddToGroupSet(CurrentArea.Groups, 128);
      CurrentArea.Comment = description;
      TrimAreaStrings(CurrentArea);
      // In the index as well, so that a second line of the tag finds this area.
      AddIndexValueToAreaBaseIndexTable(CalcIndexValue(tag));
      const uint16_t added = AppendAreaRecord(CurrentArea);
      if (added == 0 || added == NILRecordNr) {
        ShowError("Unable to append area " + tag + " to AREABASE.TDB");
        break;
      }
      ++created;
    }
    JunkAreaBaseIndexTable();
  }
  ShowDescriptionResults(found, known, updated, created);
  return true;
}

}  // namespace crv
