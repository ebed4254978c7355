/*
 * Exports the areas as a Squish-style configuration and imports such a file again, and holds the
 * menu and file name prompt that lead there. The prompt or a given name fills
 * ImportExportFileName, from which the handlers, which take no arguments, read it. The export
 * builds the complete text in memory and then replaces the file in one step. The import reads all
 * lines first, loads the area and user index tables, and passes the lines in file order to one
 * SquishImport object. That object works on the shared CurrentArea and CurrentAreaNr and reports
 * to a ResultsList, which the operator can scroll at the end.
 */
#include "confeditor/importexport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "confeditor/areaform.h"
#include "confeditor/support.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/ftndate.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"
#include "foundation/version.h"
#include "ftn/origin.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/helpviewer.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

// Must be set before a handler is called; the prompt and RunExportCommand both do so. It holds at
// most 79 characters when set by a given export name.
std::string ImportExportFileName;
// Chooses how ReportExport speaks: boxes when true, console lines when false. RunExportCommand
// sets it anew for each export.
bool ExportInteractive = false;

namespace {

// The id of the format prompted for last. While it stays the same, the prompt offers the last name
// again instead of the default.
int g_promptId = 0;
// A copy taken when the results list is handed to the operator, so the lines outlive the window.
std::vector<std::string> g_lastResults;

// The flush makes each line appear at once, also when stdout is a pipe or a file.
std::string Console(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return line;
}

// The keyword column of an area line.
std::string SquishKeyword(uint8_t areaType) {
  // All texts are ten characters wide, so the area tags line up. An unknown type starts with a
  // semicolon, which turns the whole line into a comment that the import skips. Email areas are
  // written as echo areas.
  switch (areaType) {
    case AreaEcho: return "EchoArea  ";
    case AreaNetmail: return "NetArea   ";
    case AreaLocal: return "LocalArea ";
    case AreaEmail: return "EchoArea  ";
    default: return "; UNKNOWN ";
  }
}

// Takes an index from 0, while AkaText below takes an AKA number from 1, as the area records store
// it.
bool AkaInUse(size_t i) { return !IsEmptyFtnAddress(SysCfg.Aka[i]); }

std::string AkaText(uint8_t n) {
  // 0 or a number past the last AKA gives "0" and does not touch the table.
  if (n < 1 || n > kAkaCount) return "0";
  return FtnAddressToText(SysCfg.Aka[n - 1]);
}

bool ExportSquishHandler() { return ExportSquishConfig(); }

}  // namespace

void ImportExport_Init() {
  ImportExportFileName.clear();
  g_promptId = 0;
  ExportInteractive = false;
}

// Only widens: a 35-character path in a 30-character column stays whole, because a cut path or tag
// would name something else.
std::string PadRightKeep(size_t width, std::string_view text) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// "  EchoArea  TAG path" gives the word "EchoArea" and leaves "TAG path". Only spaces separate
// words, so tabs must be replaced before. At the end of the line the word comes back empty, which
// is how the callers' loops stop.
void SplitFirstWord(std::string& line, std::string& word) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) {
    word.clear();
    line.clear();
    return;
  }
  size_t end = line.find(' ', start);
  if (end == std::string::npos) end = line.size();
  word = line.substr(start, end - start);
  size_t rest = line.find_first_not_of(' ', end);
  line = rest == std::string::npos ? std::string() : line.substr(rest);
}

// Leaves out the leading parts that equal the previous address. After 2:200/10 the address
// 2:200/11 becomes "11", 2:201/5 becomes "201/5" and 2:200/10.3 becomes ".3"; an address in
// another zone is written in full.
std::string FtnAddressToRelativeText(const FtnAddress& previous, const FtnAddress& address) {
  if (previous.zone != address.zone) return FtnAddressToText(address);
  std::string s;
  if (previous.net != address.net) s = std::to_string(address.net) + "/" + std::to_string(address.node);
  else if (previous.node != address.node) s = std::to_string(address.node);
  if (address.point > 0) s += "." + std::to_string(address.point);
  return s;
}

// With the prefix "TAG", a Squish base, limit 500 and 30 days, the path is followed by "-$ -$m500
// -$d30 "; a JAM base gives "-J -m500 -d30 ". A limit or day count of 0 or less is left out. A
// pass-through area gets the default path in place of its own, and an empty prefix leaves a
// leading space that the caller removes.
std::string BuildSquishBaseField(std::string_view prefix, std::string_view path, uint8_t baseType, int limit, int days) {
  const bool passThrough = baseType == BasePassThrough;
  const std::string p = passThrough ? TrimRight(SysCfg.DefaultNewPath) : TrimRight(path);
  std::string s = std::string(prefix) + " " + PadRightKeep(30, p) + " ";
  switch (baseType) {
    case BasePassThrough: s += "-0 "; break;
    case BaseMsg: s += "-f "; break;
    case BaseSquish: s += "-$ "; break;
    case BaseJam: s += "-J "; break;
    default: break;
  }
  const bool squish = baseType == BaseSquish;
  if (limit > 0) s += (squish ? "-$m" : "-m") + std::to_string(limit) + " ";
  if (days > 0) s += (squish ? "-$d" : "-d") + std::to_string(days) + " ";
  return s;
}

// The trailing space counts too: a line of 250 characters still takes a word of 4 but not one of
// 5. On false the line is unchanged.
bool AppendWordWithin255(std::string& line, const std::string& word) {
  if (line.size() + word.size() + 1 > 255) return false;
  line += word + " ";
  return true;
}

// The name as typed wins. Otherwise the last part is looked up without regard to case, so
// "bbs/areas.bbs" can find "bbs/AREAS.BBS". Only regular files count; a directory or a missing
// file gives an empty string.
std::string FindImportFile(const std::string& name) {
  if (name.empty()) return std::string();
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return name;
  const size_t slash = name.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty()) return std::string();
  std::string found = platform::FindFileNoCase(dir.empty() ? "./" : dir, base);
  if (found.empty() || ::stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  // FindFileNoCase answers Dir + the name found; without a directory the name stays bare.
  return dir.empty() ? found.substr(found.find_last_of('/') + 1) : found;
}

// The reason is filled in only on failure, from the error number that the replacement returns.
bool WriteExportFile(const std::string& text, std::string& why) {
  const int err = platform::ReplaceFileAtomically(ImportExportFileName, text);
  if (err == 0) return true;
  why = std::strerror(err);
  return false;
}

// Lines may hold several messages separated by newlines. A box shows them together, while on the
// console each gets its own "# " prefix. Empty text reports nothing.
void ReportExport(const std::string& lines, bool error) {
  if (lines.empty()) return;
  if (ExportInteractive) {
    if (error) ShowError(lines);
    else MessageBox(lines, kPalMessage, true);
    return;
  }
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    Console("# " + lines.substr(start, end - start));
    start = end + 1;
  }
}

// ---- Menu and prompt -------------------------------------------------------------------------

bool ShowFileNameForm(bool import) {
  std::string name = PadRight(79, ImportExportFileName);
  FormWindow form;
  OpenSettingsBox(form, 9, 17, 64, 6);
  form.WriteAt(11, 18, std::string("Filename and path of file to ") + (import ? "im" : "ex") + "port (F3 to pick file)");
  FieldAddFileMgr(form, 11, 20, 60, name, FileFieldPicker, false);
  FieldSetHelp(form, 0, Topic(3, 0));
  PushKeyLine();
  ShowFieldEditKeyLine();
  bool accepted = false;
  FieldDrawAll(form);
  for (;;) {
    // The one field is edited at once: Enter takes the name, Esc leaves.
    FormEditCurrentField(form);
    // Every key other than Enter that ends the field counts as leaving. The name is stored before
    // that check, so what was typed before Esc is offered again at the next prompt of the same
    // format.
    const bool esc = KeyCode != kKeyEnter;
    name = PadRight(79, Trim(name));
    ImportExportFileName = Trim(name);
    if (esc) break;
    // An import stays in the form until the file is found or the operator leaves, and then takes
    // the spelling found on disk. An export name is not checked here, since the file need not
    // exist yet.
    if (import) {
      const std::string found = FindImportFile(ImportExportFileName);
      if (found.empty()) {
        ShowError("File does not exist (" + ImportExportFileName + ")");
        continue;
      }
      ImportExportFileName = found;
    }
    accepted = true;
    break;
  }
  PopKeyLine();
  form.Close();
  return accepted;
}

// The Squish import and export share one id, so the name used for one is offered for the other.
// The result is false when the form is left as well as when the handler fails.
bool PromptImportExportFile(bool import, std::string_view defaultName, bool (*handler)(), int promptId) {
  if (promptId != g_promptId) {
    ImportExportFileName = std::string(defaultName);
    g_promptId = promptId;
  }
  if (!ShowFileNameForm(import)) return false;
  return handler();
}

void RunImportExportMenu() {
  static const char* const kItems[] = {"Import AREAS.BBS file",
                                       "Export AREAS.BBS file",
                                       "Import GEcho nodes file",
                                       "Import GEcho areas file",
                                       "Import nodes from FastEcho config",
                                       "Import areas from FastEcho config",
                                       "Import Usenet NEWSGROUPS file",
                                       "Import Waffle SYSTEMS file",
                                       "Import Usenet PATHS file",
                                       "Import UUCICO FEEDS file",
                                       "Import Squish like area config",
                                       "Export Squish like area config",
                                       "Import Area Descriptions"};
  MenuWindow menu(3, 3, "Import / Export menu");
  menu.SetHelpTopic(Topic(2, 0));
  for (const char* item : kItems) menu.AddItem(item);
  for (;;) {
    if (!menu.Shown) menu.Show();
    const uint8_t r = menu.Run();
    if (r == kKeyEsc) break;
    // The case numbers are the positions in kItems counted from 1; an item inserted there shifts
    // all the cases after it.
    switch (r - kMenuResult) {
      case 1: PromptImportExportFile(true, "areas.bbs", ImportAreasBbs, kPromptAreasBbs); break;
      case 2: ExportAreasCommand(""); break;
      case 7: PromptImportExportFile(true, "waffle/usenet", ImportNewsgroups, kPromptNewsgroups); break;
      case 11: PromptImportExportFile(true, "squish.cfg", ImportSquishConfig, kPromptSquish); break;
      case 12: ExportSquishCommand(""); break;
      case 13: ImportAreaDescriptionsCommand(); break;
      default: break;  // the formats of other programs this build does not read
    }
  }
  menu.Close();
}

// ---- Squish-style export --------------------------------------------------------------------

bool RunExportCommand(const std::string& name, std::string_view defaultName, bool (*handler)(), int promptId) {
  // An empty name asks the operator and reports in boxes. A given name is cut to 79 characters and
  // the handler runs at once, without a prompt.
  if (name.empty()) {
    ExportInteractive = true;
    return PromptImportExportFile(false, defaultName, handler, promptId);
  }
  ExportInteractive = false;
  ImportExportFileName = name.substr(0, 79);
  return handler();
}

bool ExportSquishCommand(const std::string& name) {
  return RunExportCommand(name, "SQUISH.CFG", ExportSquishHandler, kPromptSquish);
}

std::string SquishConfigText(std::string& warnings) {
  std::string t;
  auto line = [&t](const std::string& s) { t += s + "\r\n"; };
  line("; Squish Area Configuration");
  line("; " + GetFtnDateNow());
  line(";");
  line(std::string("; Created by ") + kProductName + " v" + kVersion);
  line(";");
  // The Address lines have to stand before the areas: on import, -p and -+ accept only addresses
  // that are system AKAs by then.
  for (size_t i = 0; i < kAkaCount; ++i)
    if (AkaInUse(i)) line("Address " + FtnAddressToText(SysCfg.Aka[i]));
  line(";");
  // The empty prefix makes the field start with a space, and substr(1) drops it because the
  // keyword text already ends with one. The same holds for the bad and duplicate mail lines, whose
  // keyword texts have the same width.
  line("NetArea NETMAIL    " + BuildSquishBaseField("", SysCfg.NetmailPath, SysCfg.NetmailType, SysCfg.DefaultNumber,
                                                       SysCfg.DefaultDays).substr(1));
  if (SysCfg.BadmailType != 0)
    line("BadArea BAD_MSGS   " + BuildSquishBaseField("", SysCfg.BadmailPath, SysCfg.BadmailType, SysCfg.DefaultNumber,
                                                         SysCfg.DefaultDays).substr(1));
  if (SysCfg.DupemailType != 0)
    line("DupeArea DUPE_MSGS " + BuildSquishBaseField("", SysCfg.DupemailPath, SysCfg.DupemailType,
                                                         SysCfg.DefaultNumber, SysCfg.DefaultDays).substr(1));
  line(";");
  const uint16_t count = GetAreaCount();
  AreaRecord a;
  // The counter is 32 bits wide because a 16-bit one could never pass a count of 65535 and the
  // loop would not end.
  for (uint32_t n = 1; n <= count; ++n) {
    if (!ReadAreaRecord(static_cast<uint16_t>(n), a) || a.Deleted != 0) continue;
    const std::string tag = TrimRight(a.AreaName_F);
    if (tag.empty()) continue;
    // For a tag and a path of up to 30 characters the options start after 10 + 30 + 1 + 30 + 1 =
    // 72 characters.
    std::string l = SquishKeyword(a.AreaType) +
                    BuildSquishBaseField(PadRightKeep(30, tag), a.MsgBasePath, a.MsgBaseType, a.Max_Msg, a.Keep_Days);
    int left = 0;
    // After the first word that does not fit, all later ones are refused too, even shorter ones. A
    // short address is relative to the one before it, so after a gap it would be read against the
    // wrong address.
    auto add = [&](const std::string& word) {
      if (left > 0 || !AppendWordWithin255(l, word)) ++left;
    };
    // The origin comes before the -+ words because the import resets the seen-by set to the origin
    // alone when it meets -p. For the same reason the loop below leaves the origin out.
    add("-p" + AkaText(a.OriginAka));
    for (uint8_t k = 1; k <= kAkaCount; ++k)
      if (k != a.OriginAka && IsInAkaSet(a.SeenByAkas, k) && AkaInUse(k - 1))
        add("-+" + FtnAddressToText3D(SysCfg.Aka[k - 1]));
    // Declared inside the loop, so each area line starts afresh and can be read without the line
    // above it.
    FtnAddress previous;
    SubscrIterator it;
    UserRecord u;
    for (bool found = FindFirstSubscrUser(a.FirstSubscr, it); found; found = FindNextSubscrUser(it)) {
      // Users of another type are passed over without becoming the previous address, since they do
      // not appear on the line.
      if (!ReadUserRecord(it.Result, u) || u.UserType != UserFtn) continue;
      add(FtnAddressToRelativeText(previous, u.Ftn.Address));
      previous = u.Ftn.Address;
    }
    if (left > 0)
      warnings += "Area " + tag + ": the line would be longer than 255 characters; " + std::to_string(left) +
                  " addresses left off\n";
    line(l);
  }
  line(";");
  line("; end of file squish.cfg");
  return t;
}

bool ExportSquishConfig() {
  std::string warnings, why;
  bool ok;
  if (ExportInteractive) {
    // The wait box belongs to this block and is gone before ReportExport opens its own box.
    MessageBox box("Exporting areas, please wait...", kPalMessage, false);
    ok = WriteExportFile(SquishConfigText(warnings), why);
  } else {
    Console("Exporting Squish Config (" + ImportExportFileName + ")");
    ok = WriteExportFile(SquishConfigText(warnings), why);
  }
  // The last newline goes so that a message box does not end with an empty line.
  if (!warnings.empty() && warnings.back() == '\n') warnings.pop_back();
  // After a failed write only the error is reported, not the warnings about lines in a file that
  // was not written. Warnings alone still count as success.
  if (!ok) {
    ReportExport("Cannot open file " + ImportExportFileName + ": " + why, true);
    return false;
  }
  ReportExport(warnings, false);
  return true;
}

// ---- Squish-style import --------------------------------------------------------------------

namespace {

// The results list; it follows its newest line while the import runs.
class ResultsList {
 public:
  explicit ResultsList(const std::string& name)
      : list_(2, 3, ScreenCols - 5, ScreenRows - 4, 0, "Import " + name + " results", Topic(2, 11)) {}
  void Add(const std::string& text) {
    // Keys from kListFirstFixedKey on are reserved by the list, so the results stop one below it
    // and further lines are dropped.
    if (key_ >= kListFirstFixedKey - 1) return;
    list_.AddLine(text, ++key_, kListAddEnd);
    lines_.push_back(text);
    pending_ = true;
  }
  // Shows the newest line when lines were added since the last look.
  void Follow() {
    // Does nothing without new lines, so the import loop can call it after every input line
    // without a redraw each time.
    if (!pending_ || key_ == 0) return;
    pending_ = false;
    list_.Show(false, false);  // the box takes its new height first
    list_.GotoKey(key_);
    list_.Show(false, false);
    list_.DrawItems(0, 0, false);
  }
  void Run() {
    // The copy is taken before the wait, while the lines are still held by this object.
    g_lastResults = lines_;
    for (;;) {
      list_.Run(ExitKeySet(), true);
      if (KeyCode == kKeyEsc || KeyCode == kKeyEnter) break;
    }
    list_.Clear();
  }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  ListWindow list_;
  // The key of the newest line, counted from 1; 0 while the list is empty.
  uint16_t key_ = 0;
  bool pending_ = false;
  std::vector<std::string> lines_;
};

// Digits of Text from At as a value 0..32767 (larger ones are 32767); false when none is there.
bool ReadDigits(const std::string& text, size_t& at, int16_t& value) {
  const size_t start = at;
  long v = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // The clamp is applied at every digit, so a long row of digits cannot overflow: "99999" runs
    // through 9999 and ends at 32767.
    v = std::min<long>(v * 10 + (text[at] - '0'), 32767);
    ++at;
  }
  if (at == start) return false;
  value = static_cast<int16_t>(v);
  return true;
}

// "500" is accepted, while "500x" and an empty text are not. The value may already be set when the
// answer is false, so it must not be used then.
bool WholeNumber(const std::string& text, int16_t& value) {
  size_t at = 0;
  return ReadDigits(text, at, value) && at == text.size();
}

// True for a backslash anywhere or for a drive letter with a colon, such as "C:MSGS". It only
// decides whether a note is added to the results.
bool LooksLikeDosPath(const std::string& path) {
  return path.find('\\') != std::string::npos ||
         (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')));
}

class SquishImport {
 public:
  SquishImport(ResultsList& results, const GroupSet& groups) : results_(results), groups_(groups) {}

  // Only EchoArea and Address lines have an effect; NetArea, LocalArea, BadArea and DupeArea lines
  // are passed over without a message. The keyword may be in any case. Options are read only when
  // the first part of the line left a valid CurrentArea behind.
  void Line(const std::string& raw, int number) {
    number_ = number;
    std::string line = raw;
    for (char& c : line)
      if (c == '\t') c = ' ';
    line_ = line;
    std::string word;
    SplitFirstWord(line, word);
    word = UpCaseStr(word);
    if (word == "ECHOAREA") {
      if (EchoAreaLine(line)) EchoAreaOptions(line);
    } else if (word == "ADDRESS") {
      AddressLine(line);
    }
  }

 private:
  std::string LineRef() const { return " in line " + std::to_string(number_) + ": " + line_; }

  bool WriteCurrent() {
    // The strings are trimmed in a copy, so CurrentArea itself stays as it is. A failed write is
    // reported and the import goes on, since the callers do not look at the result.
    AreaRecord copy = CurrentArea;
    TrimAreaStrings(copy);
    if (WriteAreaRecord(CurrentAreaNr, copy)) return true;
    results_.Add("    Unable to write area record " + std::to_string(CurrentAreaNr) + " to AREABASE.TDB");
    return false;
  }

  // Takes the tag and the path off the line, leaves the options in rest, and sets CurrentArea and
  // CurrentAreaNr to the area they apply to. On false neither may be used for options.
  bool EchoAreaLine(std::string& rest) {
    std::string tag, path;
    SplitFirstWord(rest, tag);
    SplitFirstWord(rest, path);
    if (tag.empty() || path.empty()) {
      results_.Add("Error in line " + std::to_string(number_) + ": " + line_);
      return false;
    }
    if (tag.size() > 60) {
      results_.Add("Area name too long: \"" + tag + "\"");
      tag.resize(60);
      results_.Add("     Changing into: \"" + tag + "\"");
    }
    if (path.size() > 79) {
      results_.Add("Path is too long: \"" + path + "\"");
      path.resize(79);
      results_.Add("     Changing into: \"" + path + "\"");
    }
    // The tag is looked up among both kinds of area names. An area that exists keeps its path and
    // groups, but the options and links of the line are still applied to it.
    uint16_t nr = GetAreaRecNrByFtnName(tag);
    if (nr == NILRecordNr) nr = GetAreaRecNrByRfcName(tag);
    if (nr != NILRecordNr) {
      results_.Add("Area \"" + tag + "\" already exists");
      if (!ReadAreaRecord(nr, CurrentArea)) {
        results_.Add("    Unable to read area record " + std::to_string(nr));
        return false;
      }
      CurrentAreaNr = nr;
      return true;
    }
    InitAreaRecord(CurrentArea);
    CurrentArea.AreaName_F = UpCaseStr(tag);
    CurrentArea.AreaName_U = LoCaseStr(tag);
    CurrentArea.Groups = groups_;
    // The type until a -$, -F, -J or -0 among the options changes it.
    CurrentArea.MsgBaseType = BaseMsg;
    CurrentArea.MsgBasePath = path;
    TrimAreaStrings(CurrentArea);
    // The name goes into the index as well, so that a second line of the tag finds this area.
    AddIndexValueToAreaBaseIndexTable(CalcIndexValue(CurrentArea.AreaName_F));
    const uint16_t added = AppendAreaRecord(CurrentArea);
    // Both 0 and NILRecordNr mean that nothing was appended; neither may become CurrentAreaNr.
    if (added == 0 || added == NILRecordNr) {
      results_.Add("    Unable to append area " + CurrentArea.AreaName_F + " to AREABASE.TDB");
      return false;
    }
    CurrentAreaNr = added;
    results_.Add("Created area " + CurrentArea.AreaName_F);
    if (LooksLikeDosPath(path)) results_.Add("    Path " + path + " is a DOS path; it is kept as a name");
    return true;
  }

  void EchoAreaOptions(std::string rest) {
    // Short addresses are completed from the main AKA until the first full one. Link then moves
    // the base on, in the same way as the export shortens the addresses. Each line starts again
    // from the main AKA.
    FtnAddress base = SysCfg.Aka[0];
    std::string word;
    for (;;) {
      SplitFirstWord(rest, word);
      if (word.empty()) break;
      word = UpCaseStr(word);
      if (word.compare(0, 2, "-$") == 0) {
        // Options are written to the record at once, because Link reads the record back and would
        // lose a change that existed only in memory.
        CurrentArea.MsgBaseType = BaseSquish;
        SquishOptionLetters(word);
        WriteCurrent();
      } else if (word == "-F" || word == "-J" || word == "-0") {
        CurrentArea.MsgBaseType = word == "-F" ? BaseMsg : word == "-J" ? BaseJam : BasePassThrough;
        WriteCurrent();
      } else if (word == "-S" || word == "-X") {
        // Squish's own switches, nothing of ours.
      } else if (word.compare(0, 2, "-P") == 0) {
        FtnAddress a;
        const std::string text = word.substr(2);
        // MatchedAkaIndex tells which AKA the last IsOurAka call found, so no other AKA check may
        // come between the two.
        if (TextToFtnAddress(text, a) && IsOurAka(a)) {
          CurrentArea.OriginAka = MatchedAkaIndex();
          // Starts the seen-by set again with the origin alone; the -+ words that follow add to
          // it.
          SetSingleAkaSet(CurrentArea.SeenByAkas, CurrentArea.OriginAka);
          WriteCurrent();
        } else {
          results_.Add("    Unknown origin AKA " + text);
        }
      } else if (word.compare(0, 2, "-+") == 0) {
        FtnAddress a;
        const std::string text = word.substr(2);
        if (TextToFtnAddress(text, a) && IsOurAka(a)) {
          AddToAkaSet(CurrentArea.SeenByAkas, MatchedAkaIndex());
          WriteCurrent();
        } else {
          results_.Add("    Seen-by AKA " + text + " is not a system AKA!");
        }
      } else if (word.compare(0, 2, "-M") == 0 || word.compare(0, 2, "-D") == 0) {
        int16_t v = 0;
        // "-m500" stores 500. "-m5x" or a bare "-m" is reported and leaves the old value, and the
        // rest of the line is still read.
        if (!WholeNumber(word.substr(2), v)) {
          results_.Add(std::string("    Invalid number (-") + word[1] + ")" + LineRef());
          continue;
        }
        (word[1] == 'M' ? CurrentArea.Max_Msg : CurrentArea.Keep_Days) = v;
        WriteCurrent();
      } else {
        // Every other word is taken for a link address. An unknown switch therefore ends here too
        // and is reported as a system that is not in the user base.
        Link(word, base);
      }
    }
  }

  // Several options can share one word: "-$M500D30" sets 500 messages and 30 days. The number
  // after S is read and dropped, and G or N ends the word. A letter without digits leaves its
  // value alone. The caller writes the record once after the word.
  void SquishOptionLetters(const std::string& word) {
    size_t at = 2;
    while (at < word.size()) {
      const char c = word[at++];
      if (c == 'G' || c == 'N') return;
      if (c == ' ') continue;
      int16_t v = 0;
      if (c == 'M' || c == 'D' || c == 'S') {
        if (!ReadDigits(word, at, v)) continue;
        if (c == 'M') CurrentArea.Max_Msg = v;
        else if (c == 'D') CurrentArea.Keep_Days = v;
        continue;
      }
      results_.Add(std::string("Unexpected \"") + c + "\"" + LineRef());
      return;
    }
  }

  void Link(const std::string& word, FtnAddress& base) {
    FtnAddress a;
    const bool parsed = TextToFtnAddress(word, a);
    CompleteFtnAddress(base, a);
    const std::string text = parsed ? FtnAddressToText(a) : word;
    uint16_t userNr = NILRecordNr;
    if (!parsed || !FindUserByFtnAddress(a, userNr) || userNr == NILRecordNr) {
      results_.Add("    System " + text + " not in User Base!");
      // An address without a user still becomes the base, since the short addresses after it refer
      // to it. A word that could not be parsed leaves the base as it was.
      if (parsed) base = a;
      return;
    }
    base = a;
    const bool already = ConnectAreaToUser(CurrentAreaNr, userNr);
    results_.Add(already ? "    " + text + " already subscribed" : "    Connected " + text);
    // Connecting may change the stored area record. Without reading it again, a later WriteCurrent
    // would put the old subscriber link back.
    if (!ReadAreaRecord(CurrentAreaNr, CurrentArea)) results_.Add("    Unable to read area record " + std::to_string(CurrentAreaNr));
  }

  void AddressLine(std::string rest) {
    std::string word;
    SplitFirstWord(rest, word);
    FtnAddress a;
    if (word.empty() || !TextToFtnAddress(word, a) || IsEmptyFtnAddress(a)) {
      results_.Add("Error in line " + std::to_string(number_) + ": " + line_);
      return;
    }
    // A known AKA is passed over silently, so importing the same file twice adds nothing.
    if (IsOurAka(a)) return;
    const std::string text = FtnAddressToText(a);
    results_.Add("Adding " + text + " as system AKA");
    std::string why;
    switch (AddSystemAka(a, why)) {
      case 0: break;
      case 1: results_.Add("   No place to add new system AKA!"); break;
      default: results_.Add("   Unable to save " + ConfigFileName + ": " + why); break;
    }
  }

  // The AKA into the first slot that is free both in memory and in the stored configuration, and
  // only there: what the operator changed and did not save stays unsaved. 0 done, 1 no free slot,
  // 2 the stored configuration could not be read or written.
  static int AddSystemAka(const FtnAddress& a, std::string& why) {
    // An empty string means failure here, since a readable configuration has a fixed size above
    // the header that is skipped below.
    const std::string bytes = ReadStoredConfig(why);
    if (bytes.empty()) return 2;
    SystemConfig stored = DecodeSystemConfig(reinterpret_cast<const uint8_t*>(bytes.data()) + kTdbHeadSize);
    size_t slot = kAkaCount;
    for (size_t i = 0; i < kAkaCount && slot == kAkaCount; ++i)
      if (IsEmptyFtnAddress(SysCfg.Aka[i]) && IsEmptyFtnAddress(stored.Aka[i])) slot = i;
    if (slot == kAkaCount) return 1;
    // SaveSystemConfig writes SysCfg, so the stored configuration is put there for the save. The
    // copy in memory must come back after it whether or not the write worked.
    const SystemConfig memory = SysCfg;
    SysCfg = stored;
    SysCfg.Aka[slot] = a;
    const bool saved = SaveSystemConfig();
    SysCfg = memory;
    if (!saved) {
      why = "the write failed";
      return 2;
    }
    // The AKA enters the configuration in memory only after a successful save; a failed one leaves
    // both without it.
    SysCfg.Aka[slot] = a;
    return 0;
  }

  static std::string ReadStoredConfig(std::string& why) {
    std::ifstream in(ConfigFileName, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) bytes.clear();
    // A missing, short or overlong file is refused, so the decoder gets a buffer of exactly the
    // expected size.
    if (bytes.size() != kSystemConfigFileSize) {
      why = "the file cannot be read";
      return std::string();
    }
    return bytes;
  }

  // Only a reference: the list must live longer than the import object.
  ResultsList& results_;
  GroupSet groups_;
  int number_ = 0;
  std::string line_;
};

}  // namespace

// The operator cannot get past this without choosing at least one group. The set passed in is the
// selection shown first.
void ChooseImportGroups(GroupSet& set, std::string_view title, std::string_view emptyText, std::string_view refusal) {
  for (;;) {
    PickGroupSet(set, title, emptyText, Topic(48, 0), Topic(47, 0));
    if (!IsGroupSetEmpty(set)) return;
    ShowError(refusal);
  }
}

const std::vector<std::string>& LastImportResults() { return g_lastResults; }

// Lines are added to what the vector already holds. The carriage return is removed before the
// length is checked, so it does not count toward max; npos means no limit.
bool ReadImportLines(const std::string& name, size_t max, std::vector<std::string>& lines) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max) line.resize(max);
    lines.push_back(line);
  }
  // Reaching the end of the file also sets the fail bit, so only bad(), a real read error, counts
  // as failure.
  return !in.bad();
}

bool ImportSquishConfig() {
  GroupSet groups = SysCfg.FtnUserGroups;
  ChooseImportGroups(groups, "Selects group(s) to create areas in", "<No groups>", "You must select at least one group!");
  std::vector<std::string> lines;
  // The whole file is in memory before any record changes, so an unreadable file leaves the
  // databases untouched.
  if (!ReadImportLines(ImportExportFileName, std::string::npos, lines)) {
    ShowError("Cannot open file " + ImportExportFileName);
    return false;
  }
  ResultsList results(ImportExportFileName);
  // The tables serve the searches by area name and address, so they are loaded before the first
  // line and dropped before the operator reads the results.
  ReadAreaBaseIndexTable();
  ReadUserBaseIndexTable();
  SquishImport import(results, groups);
  for (size_t i = 0; i < lines.size(); ++i) {
    if ((i + 1) % 25 == 0) GiveTimeSlice();
    // Only Esc stops the import; other keys are read and thrown away. Areas and links made up to
    // then stay.
    if (KeyPressed() && ReadKey() == kKeyEsc) {
      results.Add("Aborted by operator");
      break;
    }
    const std::string& line = lines[i];
    // The line number counts blank and comment lines too, so the messages match the numbering of a
    // text editor.
    if (!line.empty() && line[0] != ';') import.Line(line, static_cast<int>(i + 1));
    results.Follow();
  }
  JunkUserBaseIndexTable();
  JunkAreaBaseIndexTable();
  results.Add("");
  results.Add("Import done. Scroll the list to see the results; Escape/Enter when done ");
  results.Follow();
  // Waits until the operator closes the list. The function then returns true even after an abort
  // or with errors in the list; false means only that the file could not be read.
  results.Run();
  return true;
}

}  // namespace crv
