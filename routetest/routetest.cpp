/*
 * Runs the routing test as a full-screen program: it prints a banner, loads the configuration and
 * databases, opens the desktop, loads the rules, loops over the main menu and then releases the
 * tables. The loading is split in two so that a failure which ends the program comes before the
 * desktop opens and can still be printed as plain console lines. The functions share global state:
 * the configuration, the rule tables, the key lines and the hooks of the run steps, which are
 * called only where they are set. StartRouteTestUnits has to come first, because it binds the
 * substitutes.
 */
#include "routetest/routetest.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "delivery/gateway.h"
#include "delivery/listdistrib.h"
#include "delivery/netmaildelivery.h"
#include "delivery/routetdb.h"
#include "delivery/rundriver.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/globals.h"
#include "foundation/indexreaders.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"
#include "foundation/version.h"
#include "internet/charsets.h"
#include "platform/console.h"
#include "routetest/simulate.h"
#include "routetest/substitutes.h"
#include "ui/desktop.h"
#include "ui/filemanager.h"
#include "ui/helpviewer.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {

namespace {

constexpr char kMakerNotice[] = "Routing test of the Carvelink/2 developers (carvelink.invalid)";
constexpr size_t kHelpPrefixLength = 10;  // " ^F1 Help "

void Console(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string ProgramTitle() { return std::string(kProductName) + " Test"; }

// The min keeps substr from throwing on a line shorter than the prefix; such a line becomes empty.
std::string WithoutHelpKey(const std::string& keyLine) { return keyLine.substr(std::min(keyLine.size(), kHelpPrefixLength)); }

// The key lines without F1 (it still opens the help) and the form's F10 as the Execute key.
std::string MenuKeyLine() { return WithoutHelpKey(kMenuKeyLine); }
void ChangeKeyLines() {
  std::string form = WithoutHelpKey(kStandardFormKeyLine);
  // The 5 is the length of ",^F10"; whatever follows it in the line stays.
  if (const size_t at = form.find(",^F10"); at != std::string::npos) form.erase(at, 5);
  FormKeyLine = form + "    --> ^F10 Execute <--";
  FieldEditKeyLine = WithoutHelpKey(kStandardFieldEditKeyLine);
  // The routing tables list says the same.
  for (std::string& list : ListKeyLines) list = WithoutHelpKey(list);
}

void RunMainMenu() {
  // A simulation drops the menu so that its form stands alone, and the loop then builds a new one.
  // The other entries keep the window, and with it the selected item.
  std::unique_ptr<MenuWindow> menu;
  for (bool exitWanted = false; !exitWanted;) {
    if (menu == nullptr) {
      menu = std::make_unique<MenuWindow>(0, 0, "Main Menu");
      menu->SetHelpTopic(0xE0000);
      menu->SetKeyLine(MenuKeyLine());
      for (const char* item : {"Simulate netmail", "Simulate e-mail", "Control flags", "Routing tables",
                               "About Carvelink/2 Test", "Exit program"})
        menu->AddItem(item);
      menu->Show();
    }
    // The codes follow the order in which the items were added: the first item gives 0x82, the
    // sixth, "Exit program", 0x87. An item put in between moves the cases after it.
    switch (menu->Run()) {
      case 0x82:
        menu.reset();
        SimulateNetmail();
        break;
      case 0x83:
        menu.reset();
        SimulateEmail();
        break;
      case 0x84: EditControlFlags(); break;
      case 0x85: ShowRoutingTables(); break;
      case 0x86: ShowAboutBox(" " + ProgramTitle()); break;
      case 0x87:
      case kKeyEsc: exitWanted = true; break;
      default: break;
    }
  }
}

}  // namespace

void StartRouteTestUnits() {
  StartGatewayUnits();
  Log_SetProgramTag("Test");
  // The serial file belongs to the gateway's runs; a simulation only reads it.
  SetMsgIdSerialReadOnly(true);
  SetAddressTextNormalizer(NormalizeFtnAddressText);
  InstallNetmailRouting();
  InstallMailingLists();
  InstallRouteTestSubstitutes();
}

bool LoadRouteTestTables(int& exitCode) {
  SetDatabaseProgram(DbProgram::RouteTest);
  if (!LoadSystemConfig(ConfigProgram::RouteTest)) {
    // Not the 0 of the old program: a start that failed must not look like a run that worked.
    exitCode = 1;
    return false;
  }
  // The chain stops at the first failure, so the cleanup below may run with the databases open or
  // not.
  if (!OpenDatabases() || !Lang_Load(SysCfg.SystemPath) || !LoadCharsetsTdb()) {
    CloseDatabases();
    CloseLogFile();
    Console("");
    Console("# Unable to open configuration files\a");
    Console("");
    exitCode = 1;
    return false;
  }
  if (!CheckStartupConfiguration()) {
    CloseDatabases();
    CloseLogFile();
    exitCode = 2;
    return false;
  }
  exitCode = 0;
  return true;
}

void LoadRouteTestRules() {
  RunSteps& steps = CurrentRunSteps();
  if (steps.LoadArchiverTable != nullptr) steps.LoadArchiverTable();
  ReadUserBaseIndexTable();
  ReadAreaBaseIndexTable();
  LoadRouteTdb(RouteTdbReader::RouteTest);
  if (steps.LoadMailingListIndex != nullptr) steps.LoadMailingListIndex();
  ResolveDefaultCharsets();
  // Has to follow LoadRouteTdb, because the rules name the BBS area and the BBS-VIA user. One
  // number other than NILRecordNr is enough to load the BBS user index.
  if (BbsAreaRecNr != NILRecordNr || BbsEmailAreaRecNr != NILRecordNr || BbsViaUserRecNr != NILRecordNr)
    BbsUsers_Load(false);
  CloseLogFile();
  ResetSimulationForm();
  NoNetmail = NoExport = NoLocal = false;
}

void FreeRouteTestTables() {
  RunSteps& steps = CurrentRunSteps();
  CloseDatabases();
  BbsUsers_Free();
  JunkUserBaseIndexTable();
  JunkAreaBaseIndexTable();
  if (steps.FreeMailingListIndex != nullptr) steps.FreeMailingListIndex();
  FreeRouteTdb();
  if (steps.FreeRfcRouteTable != nullptr) steps.FreeRfcRouteTable();
  Lang_Free();
  FreeCharsets();
  if (steps.FreeAllowForbidLists != nullptr) steps.FreeAllowForbidLists();
  if (steps.FreeArchiverTable != nullptr) steps.FreeArchiverTable();
}

int RunRouteTest() {
  ErrorLevel = 0;
  Console(ProgramTitle() + " v" + kVersion);
  Console(kMakerNotice);
  Console("");
  int exitCode = 0;
  if (!LoadRouteTestTables(exitCode)) return exitCode;
  // Tested after the loading, so a bad configuration or a failed start-up check gives its own exit
  // code even without a terminal. The rules are not loaded yet, so closing the databases and the
  // log is enough here.
  if (!platform::HasTerminal() && !platform::HeadlessActive()) {
    CloseDatabases();
    CloseLogFile();
    Console("# " + ProgramTitle() + " runs full screen only and needs a terminal");
    return 1;
  }
  NoFullScreen = false;
  OpenDesktop(ProgramTitle(), kVersion);
  ShowKeyLine(" Initializing...");
  SetLogWindowRows(static_cast<uint8_t>(ScreenRows - 12));
  SetHelpFile(SysCfg.SystemPath + "CRVLINK.HLP", kHelpProgramId);
  LoadRouteTestRules();
  ChangeKeyLines();

  RunMainMenu();

  FreeRouteTestTables();
  WriteLog(6, "Ending program");
  WriteLogCont("");
  CloseLogFile();
  Log_CloseWindow();
  CloseDesktop();
  // Printed after CloseDesktop so that the line lands on the ordinary console and not on the
  // full-screen display.
  Console("Ending " + ProgramTitle() + " v" + kVersion);
  FreeTdbSlots();
  return 0;
}

}  // namespace crv
