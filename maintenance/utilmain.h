// crvutil's main block: the command line (one command, up to three words, options and a group
// filter), loading the configuration, the databases, route.tdb and the duplicate base, then the
// one command or the full-screen main menu until Exit, and the shut-down.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/areaindex.h"

namespace crv {

// The utility's command codes; the main menu gives 0x82.. for its items and 9 for Esc.
enum UtilCommands : uint8_t {
  UtilNone = 0,
  UtilEsc = 9,
  UtilMenuAreaMaint = 0x82,
  UtilMenuPack = 0x83,
  UtilMenuRfcBad = 0x84,
  UtilMenuShrinkLog = 0x85,
  UtilMenuShrinkSta = 0x86,
  UtilMenuBbsUsers = 0x87,
  UtilMenuAbout = 0x88,
  UtilMenuExit = 0x89,
  UtilLink = 0x8b,
  UtilPurge = 0x8c,
  UtilIndex = 0x8d,
  UtilRenum = 0x8e,
  UtilRenumJam = 0x8f,
  UtilImport = 0x90,
  UtilShrinkLog = 0x91,
  UtilShrinkSta = 0x92,
  UtilBbsUsers = 0x93,
  UtilNodelist = 0x94,
  UtilDatabase = 0x95,
};

// Exit codes: a command that failed ends with 3 (1 is for the command line and the configuration).
inline constexpr int kUtilExitOk = 0;
inline constexpr int kUtilExitUsage = 1;
inline constexpr int kUtilExitFailed = 3;

extern uint8_t UtilCommand;
extern std::array<std::string, 3> CommandWords;
// The same words as typed (file names keep their case).
extern std::array<std::string, 3> CommandArgs;
extern GroupSet GroupFilter;
extern bool GroupFilterGiven;
extern bool NoSlice;
extern bool NoSort;
extern bool NoKill;
extern uint8_t HistoryDays;

// Reads the arguments (without the program name) into the state above, printing what the command
// line calls for. The result is -1 when the program goes on, else the exit code.
int ParseUtilCommandLine(const std::vector<std::string>& params);

// Reads a group filter such as "A1B34CDH12" into Groups; false after printing why it is invalid.
bool ParseGroupFilter(const std::string& filter, GroupSet& groups);

// Runs the utility; the result is the process exit code.
int RunMaintenance(const std::vector<std::string>& params);

void ShowUtilUsage();
void ShowImportUsage();
// The days dialog of the shrink commands; false when Esc ended it.
bool AskHistoryDays();
bool CheckDaysField(const std::string& text);
void ReportMemoryUse();
void MemReport_Init();

}  // namespace crv
