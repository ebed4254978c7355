/*
 * Runs the maintenance utility from start-up to exit code. The command line is parsed into global
 * variables first, so a usage error ends the run before any database is opened. After the
 * configuration and databases are loaded, either the one command given or a menu loop hands codes
 * to a common dispatcher, which calls the maintenance work. Only a single command turns a failure
 * into the exit code. The shut-down then closes what was opened and prints the memory figures
 * last.
 */
#include "maintenance/utilmain.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "delivery/gateway.h"
#include "delivery/listserver.h"
#include "delivery/rfcroute.h"
#include "delivery/routetdb.h"
#include "foundation/databases.h"
#include "foundation/areaindex.h"
#include "foundation/dupebase.h"
#include "foundation/filetools.h"
#include "foundation/flexconfig.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"
#include "foundation/version.h"
#include "maintenance/areamaint.h"
#include "maintenance/bbsusersindex.h"
#include "maintenance/dbpack.h"
#include "maintenance/netmailimport.h"
#include "maintenance/nodelistindex.h"
#include "maintenance/rfcbad.h"
#include "maintenance/shrink.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"
#include "ui/helpcompiler.h"
#include "ui/helpviewer.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace crv {

// Set by ParseUtilCommandLine; UtilNone after parsing means that no command was given, and
// RunMaintenance then chooses between the menu and "Nothing to do.".
uint8_t UtilCommand = UtilNone;
// Upper-case words in the order typed, options left out. An empty string marks a free place.
std::array<std::string, 3> CommandWords;
std::array<std::string, 3> CommandArgs;
GroupSet GroupFilter;
// While this is false, RunMaintenance replaces GroupFilter by the set of all groups.
bool GroupFilterGiven = false;
bool NoSlice = false;
bool NoSort = false;
bool NoKill = false;
// Taken over from the command line or the days dialog. Within one run the dialog offers the value
// last accepted.
uint8_t HistoryDays = 7;

namespace {

// Size of the largest free block at the start, not the total of free memory.
int64_t g_memAtStart = 0;

// Writes by length because a string_view need not end in a zero byte, and flushes so that each
// line is out before longer work begins.
void Console(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string ProgramTitle() { return std::string(kProductName) + " Util"; }

// The day count of SHRINKLOG and SHRINKSTA: leading blanks skipped, a whole number 0..255.
bool ParseHistoryDays(const std::string& word, uint8_t& days) {
  size_t i = 0;
  while (i < word.size() && word[i] == ' ') ++i;
  std::string digits = word.substr(i);
  if (digits.empty()) return false;
  // Steps over one sign; a sign without digits is refused. "-5" passes the digit check and is
  // turned down by the range check below.
  size_t j = digits[0] == '+' || digits[0] == '-' ? 1 : 0;
  if (j == digits.size()) return false;
  for (size_t k = j; k < digits.size(); ++k)
    if (digits[k] < '0' || digits[k] > '9') return false;
  // strtol reports overflow only through errno and does not reset it on success, so an older error
  // would otherwise look like one from this call.
  errno = 0;
  long value = std::strtol(digits.c_str(), nullptr, 10);
  if (errno != 0 || value < 0 || value > 255) return false;
  days = static_cast<uint8_t>(value);
  return true;
}

// One row of the option table: the flag to write and the value it gets. The value lets two options
// drive the same flag in opposite directions.
struct MainOption {
  const char* name;
  bool* flag;
  bool value;
};

// Needed only for words that begin with "/", to tell an option from a path. An option added to the
// table in ParseUtilCommandLine must be added here too, or its "/" form is taken as an argument.
bool IsMainOption(const std::string& name) {
  for (const char* o : {"NOSLICE", "NOSORT", "NOKILL", "NOFULLSCREEN", "FULLSCREEN", "SQHEADER"})
    if (name == o) return true;
  return false;
}

// Performs one code; false when the work failed.
bool Perform(uint8_t code) {
  switch (code) {
    case UtilMenuPack: return PackDatabases(false);
    case UtilDatabase: return PackDatabases(true);
    // Esc in the dialog makes the left side true, so the shrink is skipped and the code counts as
    // done.
    case UtilMenuShrinkLog: return !AskHistoryDays() || ShrinkLogFile(false);
    case UtilMenuShrinkSta: return !AskHistoryDays() || ShrinkStatisticsFile(false);
    case UtilShrinkLog: return ShrinkLogFile(true);
    case UtilShrinkSta: return ShrinkStatisticsFile(true);
    case UtilMenuAbout:
      ShowAboutBox(" " + ProgramTitle());
      return true;
    case UtilNodelist: return BuildNodelistIndex();
    // The path is taken from CommandArgs because CommandWords is in upper case, which would miss
    // the file where names are case-sensitive.
    case UtilBbsUsers: return BuildBbsUsersIndex(true, ExpandPath(CommandArgs[1]));
    case UtilMenuBbsUsers: return BuildBbsUsersIndex(false, "");
    case UtilImport: {
      ReadUserBaseIndexTable();
      ReadAreaBaseIndexTable();
      // The mailing lists live in config.tdb: mail to a list's name stays for the list server.
      const bool opened = !FlexFileIsOpen() && OpenConfigTdb();
      LoadMailingListIndex();
      const bool ok = FidoMsgImport(CommandWords[1], CommandWords[2], NoKill, false);
      FreeMailingListIndex();
      if (opened) CloseConfigTdb();
      return ok;
    }
    case UtilLink: return UtilLinkAreas(GroupFilter);
    case UtilPurge: return UtilPurgeAreas(GroupFilter);
    case UtilIndex: return UtilIndexAreas(GroupFilter);
    case UtilRenum: return UtilRenumberAreas(GroupFilter);
    case UtilRenumJam: return UtilRenumberJamAreas(GroupFilter);
    case UtilMenuRfcBad:
      RfcBadManager();
      return true;
    case UtilMenuAreaMaint: return AreaMaintenanceMenu();
    // A code without work of its own counts as success.
    default: return true;
  }
}

// Menu items are numbered from 0x82, so that is "Yes". "No" gives 0x83 and Esc gives 9, and both
// keep the program running.
bool AskQuit() {
  MenuWindow quit(60, 16, "Quit?");
  quit.AddItem("Yes");
  quit.AddItem("No");
  quit.Show();
  const uint8_t answer = quit.Run();
  quit.Close();
  return answer == 0x82;
}

void StartUnits() {
  Screen_Init();
  HandleLimit_Init();
  DupeBase_Init();
  RouteTdb_Init();
  RfcRoute_Init();
  Address_Init();
  SysUtil_Init();
  Databases_Init();
  Log_Init();
  Log_SetProgramTag("Util");
  Tdb_Init();
  // Needed when RunMaintenance is called more than once in a process, since the dialog may have
  // changed the value in an earlier run.
  HistoryDays = 7;
}

}  // namespace

// Has to run before the other start-up work, or what that work allocates would be missing from the
// reported difference.
void MemReport_Init() { g_memAtStart = platform::LargestFreeBlock(); }

// The last figure is start minus now: 1000 before and 900 now prints 100, and a negative number
// means the largest block has grown.
void ReportMemoryUse() {
  const int64_t now = platform::LargestFreeBlock();
  Console("MemBefore: " + std::to_string(g_memAtStart));
  Console("MemNow   : " + std::to_string(now));
  Console("-----------");
  Console("         : " + std::to_string(g_memAtStart - now));
}

void ShowUtilUsage() {
  static const char* const kLines[] = {
      "Usage: CRVUTIL <command> [<options>] [<argument>] [<groups filter>]",
      "",
      "LINK      - Link messages in each area",
      "PURGE     - Trims areas by age and number",
      "INDEX     - Rebuild index files for message bases",
      "RENUM     - Renumber all *.MSG areas",
      "RENUMJAM  - Renumber all JAM areas",
      "",
      "Use a group filter to limit the areas processed, like CRVUTIL LINK A1B34CDH12",
      "",
      "DATABASE  - Removes deleted records from Carvelink's own databases",
      "            Optionally add -NOSORT to save time by not sorting the areabase",
      "IMPORT    - Import messages from the *.MSG netmail directory into a Squish",
      "            or JAM netmail base. Use \"CRVUTIL IMPORT ?\" for more information",
      "SHRINKLOG - Trash old history information out of the .log file",
      "            Usage: CRVUTIL SHRINKLOG <days to keep>",
      "SHRINKSTA - As SHRINKLOG, but for the statistics file (.sta)",
      "BBSUSERS  - (Re-)build the BBS users index. Needs filename argument.",
      "NODELIST  - (Re-)build the nodelist index. Files read from ROUTE.TDB.",
      "",
      "Use -NOSLICE to disable the time slicing support",
      "Use -SQHEADER to write AreaBase.Max_Msg/Keep_Days info",
      "              to Squish message area",
  };
  for (const char* line : kLines) Console(line);
}

void ShowImportUsage() {
  static const char* const kLines[] = {
      "IMPORT - Imports messages from the *.MSG netmail area into a",
      "         JAM or Squish Netmail area.",
      "",
      "         IMPORT AREA_NAME [address] [-NOKILL]",
      "",
      "         Where \"AREA_NAME\" is the name of the area to import the",
      "         messages into. \"Address\" is one of your Fido system AKAs",
      "         to which the they must be addressed. If omited, messages",
      "         to any of the system AKAs are imported.",
      "",
      "         Use -NOKILL to keep the original messages in the",
      "         Netmail directory. They are deleted by default.",
      "",
  };
  for (const char* line : kLines) Console(line);
}

// Uses the same parser as AskHistoryDays does on its result, so the field check and the final
// reading agree on what is valid.
bool CheckDaysField(const std::string& text) {
  uint8_t days = 0;
  return ParseHistoryDays(Trim(text), days);
}

bool AskHistoryDays() {
  // Padded to two places, so 7 is shown as " 7"; both readers of the field trim it again.
  std::string field = PadLeft(2, std::to_string(HistoryDays));
  FormWindow form;
  form.Open(25, 8, 30, 5, DefaultShadow);
  form.Frame(kFrameDouble, form.X, form.Y, form.Width, form.Height);
  form.WriteAt(27, 10, "Number of days to keep: ");
  FieldAddCheckOne(form, 51, 10, field, "%%",
                   [](FormWindow&, std::string& data) { return CheckDaysField(data); });
  FieldSetHelp(form, 0, 0x60000);
  FormRun(form);
  // KeyCode holds the key that ended the form and is read directly after FormRun, before other
  // calls.
  const bool accepted = KeyCode != kKeyEsc;
  form.Close();
  uint8_t days = 0;
  // After Esc the earlier number of days is kept, so the next dialog shows it again.
  if (accepted && ParseHistoryDays(Trim(field), days)) HistoryDays = days;
  return accepted;
}

// Expects upper case. Characters and the first letter are checked before groups is cleared, so
// those errors leave it untouched. A wrong Z group is found only while filling, so the set may be
// used only when the result is true.
bool ParseGroupFilter(const std::string& filter, GroupSet& groups) {
  for (char c : filter) {
    if (!((c >= '1' && c <= '5') || (c >= 'A' && c <= 'Z'))) {
      Console("# Invalid group specifier: \"" + std::string(1, c) + "\"  in " + filter);
      return false;
    }
  }
  // A digit needs a letter before it to belong to; an empty filter is refused here as well.
  if (filter.empty() || filter[0] < 'A' || filter[0] > 'Z') {
    Console("# Group specifier does not start with a letter: " + filter);
    return false;
  }
  ClearGroupSet(groups);
  int base = 1;
  char letter = 'A';
  for (size_t i = 0; i < filter.size(); ++i) {
    const char c = filter[i];
    if (c >= 'A' && c <= 'Z') {
      letter = c;
      // Each letter owns five consecutive numbers: A starts at 1, B at 6, H at 36 and Z at 126.
      base = (c - 'A') * 5 + 1;
      // A letter followed by another letter or by the end stands for all its groups, so in "AB1" A
      // adds 1 to 5 and B adds only 6.
      const bool alone = i + 1 == filter.size() || (filter[i + 1] >= 'A' && filter[i + 1] <= 'Z');
      if (alone) {
        // Z has three groups, 126 to 128, instead of five.
        const int count = c == 'Z' ? 3 : 5;
        for (int g = 0; g < count; ++g) AddToGroupSet(groups, static_cast<uint8_t>(base + g));
      }
      continue;
    }
    if (letter == 'Z' && (c == '4' || c == '5')) {
      Console("Group Z" + std::string(1, c) + " does not exist in " + filter);
      return false;
    }
    // For "B34" the base is 6, so 3 gives 6 + 2 = 8 and 4 gives 9.
    AddToGroupSet(groups, static_cast<uint8_t>(base + (c - '1')));
  }
  return true;
}

// Fills the global state in three passes: options and words, then the area commands with their
// group filter, then the other commands. A result of -1 does not mean that a command was found.
int ParseUtilCommandLine(const std::vector<std::string>& params) {
  UtilCommand = UtilNone;
  GroupFilterGiven = NoSort = NoSlice = NoKill = false;
  if (!params.empty()) {
    Console("** Command-line is present. Switching to NoFullScreen mode");
    Console("   You can use -fullscreen to force FullScreen mode");
    // Set before the options are read, so that a later -FULLSCREEN can clear it again.
    NoFullScreen = true;
  }
  // Options are applied in the order typed, so of -FULLSCREEN and -NOFULLSCREEN the last one wins.
  const MainOption options[] = {
      {"NOSLICE", &NoSlice, true},           {"NOSORT", &NoSort, true},
      {"NOKILL", &NoKill, true},             {"NOFULLSCREEN", &NoFullScreen, true},
      {"FULLSCREEN", &NoFullScreen, false},
  };
  // Words left from an earlier call would take up the places that the loop below looks for.
  for (auto& w : CommandWords) w.clear();
  for (auto& w : CommandArgs) w.clear();
  // The usage asked for is shown, and that is the run's work done.
  if (!params.empty()) {
    const std::string first = UpCaseStr(params[0]);
    if (first == "?" || first == "HELP" || first == "-H" || first == "--HELP" || first == "-?" || first == "/?") {
      ShowUtilUsage();
      return kUtilExitOk;
    }
  }
  for (const std::string& raw : params) {
    const std::string word = UpCaseStr(raw);
    // A word beginning with "/" that names no option is an absolute path.
    if (!word.empty() && (word[0] == '-' || (word[0] == '/' && IsMainOption(word.substr(1))))) {
      const std::string name = word.substr(1);
      bool known = false;
      for (const MainOption& o : options) {
        if (name == o.name) {
          *o.flag = o.value;
          known = true;
        }
      }
      if (name == "SQHEADER") {
        SqHeader = known = true;
        Console("** Updating Squish header's");
      }
      if (!known) {
        Console("# Invalid option: " + raw);
        return kUtilExitUsage;
      }
      continue;
    }
    bool stored = false;
    // Takes the first free place at the same index in both arrays, so CommandArgs[i] is the typed
    // form of CommandWords[i]. A fourth word finds no place and ends the run.
    for (size_t i = 0; i < CommandWords.size(); ++i) {
      if (CommandWords[i].empty()) {
        CommandWords[i] = word;
        CommandArgs[i] = raw;
        stored = true;
        break;
      }
    }
    if (!stored) {
      Console("# Invalid argument: " + raw);
      return kUtilExitUsage;
    }
  }

  struct AreaCommand {
    const char* word;
    uint8_t code;
  };
  static const AreaCommand kAreaCommands[] = {{"LINK", UtilLink},   {"PURGE", UtilPurge},
                                              {"INDEX", UtilIndex}, {"RENUM", UtilRenum},
                                              {"RENUMJAM", UtilRenumJam}};
  for (const AreaCommand& c : kAreaCommands) {
    if (CommandWords[0] != c.word) continue;
    UtilCommand = c.code;
    // Emptied so that the chain of comparisons further down, which answers an unknown first word
    // with the usage, passes over this command.
    CommandWords[0].clear();
    const std::string& second = CommandWords[1];
    if (second.empty()) break;
    // These words consist of letters only and would pass as group filters: "LINK" would select
    // groups L, I, N and K. They must be caught before ParseGroupFilter.
    for (const char* w : {"LINK", "DATABASE", "PURGE", "RENUM", "RENUMJAM", "INDEX"}) {
      if (second == w) {
        ShowUtilUsage();
        return kUtilExitUsage;
      }
    }
    if (!ParseGroupFilter(second, GroupFilter)) return kUtilExitUsage;
    GroupFilterGiven = true;
    break;
  }

  const std::string& first = CommandWords[0];
  const std::string& second = CommandWords[1];
  // Further words are not looked at for this command, so "DATABASE A1" packs as usual.
  if (first == "DATABASE") {
    UtilCommand = UtilDatabase;
  } else if (first == "IMPORT") {
    if (second.empty() || second == "?") {
      ShowImportUsage();
      return kUtilExitUsage;
    }
    UtilCommand = UtilImport;
  } else if (first == "SHRINKLOG" || first == "SHRINKSTA") {
    uint8_t days = 0;
    // A missing number arrives as an empty string, which the parser refuses, so no separate test
    // is needed.
    if (!ParseHistoryDays(second, days)) {
      Console("# Invalid number of history days to keep");
      return kUtilExitUsage;
    }
    HistoryDays = days;
    UtilCommand = first == "SHRINKLOG" ? UtilShrinkLog : UtilShrinkSta;
  } else if (first == "BBSUSERS") {
    if (second.empty()) {
      Console("# Need path to file with a user name on each line");
      return kUtilExitUsage;
    }
    UtilCommand = UtilBbsUsers;
  } else if (first == "NODELIST") {
    UtilCommand = UtilNodelist;
  } else if (!first.empty()) {
    ShowUtilUsage();
    return kUtilExitUsage;
  }
  return -1;
}

// MemReport_Init comes first to get the starting figure. NoFullScreen is reset before parsing
// because ParseUtilCommandLine sets it only when there are parameters.
int RunMaintenance(const std::vector<std::string>& params) {
  MemReport_Init();
  StartUnits();
  NoFullScreen = false;
  Console(ProgramTitle() + " v" + kVersion);
  Console("");
  const int parsed = ParseUtilCommandLine(params);
  // Nothing has been opened yet, so this return skips the shut-down along with its closing line
  // and memory report.
  if (parsed >= 0) return parsed;

  SetDatabaseProgram(DbProgram::Utility);
  SetSystemConfigDefaults();
  // If the configuration fails, OpenDatabases is not called. CloseDatabases runs in both cases,
  // also after an opening that got only part of the way.
  if (!LoadSystemConfig(ConfigProgram::Utility) || !OpenDatabases()) {
    CloseDatabases();
    Console("");
    Console("# Unable to open configuration files\a");
    Console("");
    CloseLogFile();
    return kUtilExitUsage;
  }
  if (!GroupFilterGiven) GroupFilter = AllGroupsSet;
  SetHelpFile(SysCfg.SystemPath + "CRVLINK.HLP", kHelpProgramId);

  // Full-screen mode needs a terminal (or the test console).
  if (!NoFullScreen && !platform::HasTerminal() && !platform::HeadlessActive()) NoFullScreen = true;
  if (!NoFullScreen) {
    OpenDesktop(ProgramTitle(), kVersion);
    SetLogWindowRows(static_cast<uint8_t>(ScreenRows - 19));
  }
  if (!NoSlice) WriteLog(6, "Giving up time slices");
  LoadRouteTdb(RouteTdbReader::Utility);
  DupeBase_Open(DupeBaseUser::Utility);

  // Without a screen there can be no menu. UtilEsc makes the loop below end after one pass without
  // calling Perform, and the exit code stays 0.
  if (NoFullScreen && UtilCommand == UtilNone) {
    Console("Nothing to do.");
    UtilCommand = UtilEsc;
  }
  std::unique_ptr<MenuWindow> menu;
  if (UtilCommand == UtilNone) {
    menu = std::make_unique<MenuWindow>(0, 0, "Main Menu");
    // The order fixes the codes: the first item returns 0x82 and the last 0x89, matching the
    // UtilMenu values. Moving an item means changing the enum as well.
    for (const char* item : {"Area maintenance", "Pack databases", "RFC bad manager", "Shrink log file",
                             "Shrink statistics file", "Re-build BBS users index", "About Carvelink/2 Util",
                             "Exit program"})
      menu->AddItem(item);
    menu->SetHelpTopic(0x50000);
    menu->SetKeyLine(std::string(" ^Esc return  ^") + kKeyLineArrows + " position  ^Enter select");
    menu->Show();
  }
  if (!NoFullScreen) ShowKeyLine(std::string(" ^Esc return  ^") + kKeyLineArrows + " position  ^Enter select");

  int exitCode = kUtilExitOk;
  for (bool done = false; !done;) {
    uint8_t code = UtilCommand;
    // No menu means a single command, so the loop runs once; with a menu it goes on until Exit or
    // a confirmed Esc.
    if (menu == nullptr) {
      done = true;
    } else {
      CloseLogFile();
      if (!menu->Shown) menu->Show();
      code = menu->Run();
    }
    if (code == UtilEsc) {
      // Without a menu done is already set, so no question is asked.
      if (menu != nullptr && AskQuit()) done = true;
      continue;
    }
    if (code == UtilMenuExit) break;
    const bool ok = Perform(code);
    // Failures of menu items do not reach the exit code, since the user can go on with other
    // items.
    if (menu == nullptr && !ok) exitCode = kUtilExitFailed;
  }

  menu.reset();
  CloseDatabases();
  DupeBase_Close();
  FreeRouteTdb();
  FreeRfcRouteTable();
  WriteLog(6, "Ending program");
  WriteLogCont("");
  if (!NoFullScreen) {
    Log_CloseWindow();
    CloseDesktop();
  }
  Console("Ending " + ProgramTitle() + " v" + kVersion);
  FreeTdbSlots();
  HandleLimit_Reset();
  CloseLogFile();
  // Comes last so that the second figure is taken after everything above has been released.
  ReportMemoryUse();
  return exitCode;
}

}  // namespace crv
