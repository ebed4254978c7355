/*
 * Takes one start of the editor from banner to exit code. The first parameter picks the path:
 * usage is answered before anything is loaded, other words first load or create the configuration
 * and databases, then export or open the desktop with its main menu. The steps share the globals
 * SysCfg and ConfigFileName, so the record must be loaded before the databases are opened or their
 * location is checked. Once loading has begun, each way out passes through ShutDown.
 */
#include "confeditor/editormain.h"

#include <cstdio>

#include "confeditor/arealist.h"
#include "confeditor/filtereditor.h"
#include "confeditor/grouplist.h"
#include "confeditor/importexport.h"
#include "confeditor/listeditor.h"
#include "confeditor/sysconfigmenu.h"
#include "confeditor/userlist.h"
#include "delivery/gateway.h"
#include "foundation/filetools.h"
#include "platform/console.h"
#include "ui/desktop.h"
#include "ui/menu.h"
#include "ui/screen.h"

#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/version.h"
#include "foundation/ftnaddress.h"
#include "ui/filemanager.h"
#include "ui/helpviewer.h"

namespace crv {

namespace {

// Flushed line by line because stdout is block-buffered when it goes to a file or pipe.
void Console(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string ProgramTitle() { return std::string(kProductName) + " Conf"; }

// Expects cmd in upper case, as RunConfEditor passes it; that is how -h and --help match too.
bool IsUsageCommand(const std::string& cmd) {
  return cmd == "?" || cmd == "HELP" || cmd == "-H" || cmd == "--HELP" || cmd == "-?" || cmd == "/?";
}

// The databases are used from elsewhere than the configuration names: the files in use, then the
// warning.
void CheckDatabaseLocation() {
  const std::string loaded = ExpandPath(ConfigFileName);
  // An empty SystemPath, as IGNORE_SYSTEMDIR leaves it, names no directory to compare, so nothing
  // is shown. Otherwise the texts must match exactly: /elsewhere/ becomes /elsewhere/crvcfg.tdb,
  // which relies on the path ending in a slash.
  if (SysCfg.SystemPath.empty() || SysCfg.SystemPath + "crvcfg.tdb" == loaded) return;
  TextWindow w;
  // With 25 rows, row is 16: the frame takes 16 and 23 and the six names fill 17 to 22.
  const int row = ScreenRows - 9;
  w.Open(3, row, ScreenCols - 4, 8, DefaultShadow);
  w.Frame(kFrameDouble, w.X, w.Y, w.Width, w.Height);
  w.SetTitle(" Database files in use ", kPalTitle, 0, kTitleBrackets);
  w.DrawTitle();
  const std::string files[] = {loaded,
                               ExpandPath(GetTdbSlotFileName(AreaBaseSlot())),
                               ExpandPath(GetTdbSlotFileName(UserBaseSlot())),
                               ExpandPath(GetTdbSlotFileName(SubscrBaseSlot())),
                               ExpandPath(GetTdbSlotFileName(ListUserBaseSlot())),
                               ExpandPath(FlexFileName())};
  // The bound 6 is the length of files; a further name needs a taller window as well.
  for (int i = 0; i < 6; ++i) w.WriteColorAt(5, row + 1 + i, kPalText, files[i]);
  // The substr keeps the last slash, so /a/crvcfg.tdb is reported as /a/. The window is closed
  // only afterwards, so that the names stay on the screen with the warning.
  ShowError("WARNING: System directory is " + SysCfg.SystemPath + ", while CRVCFG.TDB was loaded from " +
            loaded.substr(0, loaded.find_last_of('/') + 1) + ". You might need IGNORE_SYSTEMDIR.");
  w.Close();
}

// The main menu until it is left: Exit program at once, Esc after "Quit?" is answered Yes.
void RunMainMenu() {
  // The order is tied to the numbers tested below: a new item in the middle shifts those that
  // follow.
  static const char* const kItems[] = {"System configuration",     "Area definitions",    "User definitions",
                                       "Link definitions",         "Filter definitions",  "Mailing list definitions",
                                       "Group descriptions",       "Import/export menu",  "About Carvelink/2 Conf",
                                       "Exit program"};
  MenuWindow menu(27, 0, "Main Menu");
  menu.SetHelpTopic(0x00010000);
  for (const char* item : kItems) menu.AddItem(item);
  for (;;) {
    if (!menu.Shown) menu.Show();
    uint8_t r = menu.Run();
    if (r == kKeyEsc) {
      MenuWindow quit(ScreenCols - 20, ScreenRows - 9, "Quit?");
      quit.AddItem("Yes");
      quit.AddItem("No");
      quit.Show();
      if (quit.Run() == kAnswerYes) break;
      continue;
    }
    // Items count from 1 in the order added, so Exit program is 10.
    const int item = r - kMenuResult;
    if (item == 10) break;
    if (item == 1) SystemConfigMenu();
    else if (item == 2) SelectAreaGroups();
    else if (item == 3 || item == 4) RunUserList(item == 4);
    else if (item == 5) RunFilterList();
    else if (item == 6) RunMailingListEditor();
    else if (item == 7) RunGroupList();
    else if (item == 8) RunImportExportMenu();
    else if (item == 9) ShowAboutBox(" " + ProgramTitle());
  }
  menu.Close();
}

}  // namespace

bool RunEditorDesktop() {
  // The headless console counts as a screen, which lets tests run the desktop without a terminal.
  // The check comes before OpenDesktop, so a refusal leaves nothing to close.
  if (!platform::HasTerminal() && !platform::HeadlessActive()) {
    Console("# The full-screen editor needs a terminal; start it from one, or give a command");
    return false;
  }
  OpenDesktop(ProgramTitle(), kVersion);
  DrawOwnerTag();
  ShowKeyLine(" ^F1 Help  ^Esc Return ");
  CheckDatabaseLocation();
  RunMainMenu();
  CloseDesktop();
  return true;
}

namespace {

bool RunExport(const std::string& cmd, const std::string& file) {
  return cmd == "EXPORT_SQUISH" ? ExportSquishCommand(file) : ExportAreasCommand(file);
}

// Also runs after a failed start, when the databases may not have been opened.
void ShutDown() {
  CloseConfigTdb();
  CloseDatabases();
  FreeTdbSlots();
}

}  // namespace

std::vector<std::string> ConfEditorUsage() {
  // block is 2 wide and the padded command 28, together the 30 columns of indent, so the
  // descriptions line up.
  const std::string block = "\xFE ";
  const std::string indent(30, ' ');
  return {
      "Starting the program without any command line parameters will give a desktop",
      "with menu from which you can choose any of the options shown below.",
      "",
      "Usage: CRVCONF2 [command]",
      "",
      block + PadRight(28, "? ") + "Show this information.",
      "",
      block + "EXPORT_SQUISH [<filename>]  Exports to SQUISH.CFG in the current directory",
      indent + "or to <filename> if you define one.",
      "",
      block + "EXPORT_AREAS [<filename>]   Exports to AREAS.BBS in the current directory",
      indent + "or to <filename> if you define one.",
      "",
      block + "IGNORE_SYSTEMDIR            Ignore system directory in CRVCFG.TDB and load",
      indent + "the databases from current directory instead.",
  };
}

int RunConfEditor(const std::vector<std::string>& params) {
  Console(ProgramTitle() + " v" + kVersion);
  Console("");
  // Only the command is upper-cased; a file name in params[1] keeps its case.
  const std::string cmd = params.empty() ? std::string() : UpCaseStr(params[0]);
  if (IsUsageCommand(cmd)) {
    for (const std::string& line : ConfEditorUsage()) Console(line);
    return 0;
  }

  HandleLimit_Init();
  ImportExport_Init();
  Screen_Init();
  Crash_Init();
  SysUtil_Init();
  Tdb_Init();
  Log_Init();
  Log_SetProgramTag("Conf");
  SetDatabaseProgram(DbProgram::Editor);
  // The defaults go in before the load, because a first start has no record to read.
  SetSystemConfigDefaults();
  bool ok = LoadSystemConfig(ConfigProgram::Editor);
  if (ok) {
    // Cleared after the load, which fills it, and before the databases are opened, so they are
    // looked for in the current directory. The help file name below loses its directory too.
    if (cmd == "IGNORE_SYSTEMDIR") SysCfg.SystemPath.clear();
    Console("+ Loaded " + ConfigFileName);
    Console("+ System directory is " + SysCfg.SystemPath);
    SetHelpFile(SysCfg.SystemPath + "CRVLINK.HLP", kHelpProgramId);
    SetAddressTextNormalizer(NormalizeFtnAddressText);
    Console("");
    ok = OpenOrCreateDatabases() && OpenConfigTdb();
  }
  if (!ok) {
    ShutDown();
    Console("");
    Console("# Unable to open/create configuration files");
    Console("");
    ErrorBeep();
    return 1;
  }

  bool done = true;
  if (cmd == "EXPORT_SQUISH" || cmd == "EXPORT_AREAS") {
    std::string file = params.size() > 1 ? params[1] : std::string();
    if (file.empty()) file = cmd == "EXPORT_SQUISH" ? "SQUISH.CFG" : "AREAS.BBS";
    done = RunExport(cmd, file);
  } else if (cmd.empty() || cmd == "IGNORE_SYSTEMDIR") {
    done = RunEditorDesktop();
  } else {
    // The installation is written all the same (a new one is made by any word), but a mistyped
    // command must not look like work done.
    Console("Unknown commandline option \"" + cmd + "\" found.");
    ShutDown();
    return 1;
  }

  ShutDown();
  Console("");
  Console("Ending " + ProgramTitle() + " v" + kVersion);
  // done is false when the export reports failure or there is no terminal.
  return done ? 0 : 1;
}

}  // namespace crv
