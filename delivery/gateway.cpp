/*
 * Carries a gateway run from start-up to exit. StartGatewayUnits initialises the units and
 * connects their hooks; RunGateway then parses the command line, loads configuration and
 * databases, checks the directories, loads the tables and hands the requests to RunRequests,
 * either from the command line or from the main menu. ShutDown undoes as much as had been set up.
 * State passes through globals: ErrorLevel becomes the exit result, Quiet and NoFullScreen choose
 * the kind of output, and AbortRun asks a run to stop.
 */
#include "delivery/gateway.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "delivery/allowforbid.h"
#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/listdistrib.h"
#include "delivery/listserver.h"
#include "delivery/ftnentries.h"
#include "delivery/netmaildelivery.h"
#include "delivery/outjobs.h"
#include "delivery/rfcroute.h"
#include "delivery/rundriver.h"
#include "delivery/routetdb.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/fbuffer.h"
#include "foundation/filetools.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
#include "foundation/indexreaders.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "platform/files.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/users.h"
#include "foundation/version.h"
#include "ftn/areafix.h"
#include "ftn/autocreate.h"
#include "ftn/forwardreq.h"
#include "ftn/jam.h"
#include "ftn/origin.h"
#include "ftn/replylink.h"
#include "ftn/squish.h"
#include "internet/charsets.h"
#include "internet/rfcreplies.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "ui/desktop.h"
#include "ui/helpviewer.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

// Upper case and at most 30 characters, set by ParseGatewayCommandLine. Empty means that NOTIFY
// named no single link.
std::string NotifyTarget;
// Set by CheckSmartHostUser. NILRecordNr means that no smart host is configured or that its name
// was not found.
uint16_t SmartHostUserRecNr = NILRecordNr;

namespace {

// Shown at the right end of the desktop's title line.
constexpr const char kOwnerTag[] = "Linux edition";
constexpr const char kMakerNotice[] = "Copyright (c) The Carvelink/2 developers";

bool ConsoleIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// Adds no line end and flushes at once, because a prompt without a newline would otherwise stay in
// the buffer while the program waits for a key. It does not look at Quiet.
void ConsoleText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A note for the operator: a quiet run leaves standard output empty.
void Console(std::string_view line) {
  std::fflush(stdout);
  ConsoleNote(line);
}

// A line that says why the run failed: on standard error when the run is quiet.
void ConsoleFail(std::string_view line) {
  // Standard output is emptied first, so the failure line appears after earlier text even when it
  // goes to standard error.
  std::fflush(stdout);
  ConsoleFailure(line);
}

// Console colours only where a terminal shows them; redirected output stays plain text.
void ConsoleColour(uint8_t colour) {
  // Only 15 selects bright white on black; any other value gives normal white on black.
  if (!ConsoleIsTerminal()) return;
  ConsoleText(colour == 15 ? "\x1b[0;97;40m" : "\x1b[0;37;40m");
}

// Expects a word already in upper case, as the parser passes it, so "-h" and "help" match as well.
bool IsUsageWord(const std::string& p) {
  return p == "?" || p == "HELP" || p == "-H" || p == "--HELP" || p == "-?" || p == "/?";
}

// The value is kept beside the flag so that two options can drive one variable: -FULLSCREEN clears
// the NoFullScreen that -NOFULLSCREEN sets.
struct OptionEntry {
  const char* name;
  bool* flag;
  bool value;
};

struct CommandEntry {
  const char* name;
  uint16_t bits;
};

// Several words may ask for the same work, and one word may ask for more than one kind: TOSSUSE
// sets both the UUCP and the BAG bit.
constexpr CommandEntry kCommands[] = {
    {"SCAN", ReqScan},    {"SCANFIDO", ReqScan}, {"TOSS", ReqToss},       {"TOSSFIDO", ReqToss},
    {"UUCP", ReqUucp},    {"BAG", ReqBag},       {"SMTP", ReqSmtp},       {"POP3", ReqPop3},
    {"SOUP", ReqSoup},    {"TOSSBAD", ReqTossBad}, {"NOTIFY", ReqNotify}, {"TOSSUSE", ReqUucp | ReqBag},
};

// Where the shut-down is entered.
enum class ShutFrom { Tables, EndingLine, Databases };

// Every step runs whether or not the ones before did anything.
void ShutDown(ShutFrom from) {
  // The argument says how far start-up got. Tables runs all three stages, EndingLine skips the
  // freeing of tables, and Databases also skips the closing log lines and the desktop.
  RunSteps& steps = CurrentRunSteps();
  // An entry of the step table may be null, in which case the step is skipped.
  auto call = [](void (*step)()) {
    if (step != nullptr) step();
  };
  if (from == ShutFrom::Tables) {
    call(steps.Outbound_CloseAll);
    DupeBase_Close();
    Stats_Close();
    // Taken before the swap file is removed, since the figure is logged only at the end of this
    // stage.
    const int64_t swapUsed = SwapFileHighWater();
    RemoveSwapFile();
    JunkAreaBaseIndexTable();
    JunkUserBaseIndexTable();
    FreeUserDeliveryFlags();
    FreeRouteTdb();
    call(steps.FreeRfcRouteTable);
    BbsUsers_Free();
    call(steps.FreeAllowForbidLists);
    call(steps.FreeMailingListIndex);
    call(steps.FreeArchiverTable);
    if (swapUsed > 0) WriteLog(3, "Swap file usage: " + std::to_string(swapUsed) + " bytes");
  }
  if (from != ShutFrom::Databases) {
    WriteLog(6, "Ending program");
    WriteLogCont("");
    // The log window goes before the desktop it stands on. The two console lines come last so that
    // they land on the ordinary screen.
    if (DesktopShown()) {
      Log_CloseWindow();
      CloseDesktop();
      Console("");
      Console(std::string("Ending ") + kProductName + " v" + kVersion);
    }
  }
  CloseDatabases();
  Lang_Free();
  FreeCharsets();
  // Covers every way here with a failure, from a missing directory to a failed run; a run with
  // level 0 prints nothing.
  if (ErrorLevel > 0) {
    ConsoleFail("");
    ConsoleFail(" # Exiting with errorlevel " + Byte2Str(ErrorLevel));
    if (ConsoleOnTerminal()) Console("\a");
  }
  FreeTdbSlots();
  HandleLimit_Reset();
  CloseLogFile();
}

// Simple console mode: Ctrl+C and SIGTERM stop the run after the job in hand, as Esc would; a
// second signal ends the program at once.
void OnStopSignal(int sig) {
  // AbortRun is the only state looked at, so if something else has already set it, the first
  // signal ends the program.
  if (!AbortRun) {
    AbortRun = true;
    return;
  }
  // The terminal is restored first because the default action ends the process without any
  // clean-up. The raised signal stays blocked while this handler runs and strikes on return, so
  // the parent process sees a death by signal and not a normal exit.
  platform::RestoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// No SA_RESTART is set, so a system call that is waiting when the signal comes may return early
// with EINTR.
void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM}) sigaction(sig, &sa, nullptr);
}

// Takes the name without directory and extension: "/opt/bin/gate.exe" gives "gate". Both kinds of
// slash count. A dot in first place is kept, so ".gate" does not become empty.
std::string ProgramNameOf(std::string_view path) {
  std::string name(path);
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

void CreateMissingSpoolDirectories() {
  if (Trim(SysCfg.SpoolDirectory).empty()) return;
  const uint16_t count = GetUserCount();
  // The counter is wider than the record number: with 65535 users a 16-bit counter would wrap to 0
  // and the loop would not end.
  for (uint32_t nr = 1; nr <= count; ++nr) {
    UserRecord user;
    if (!ReadUserRecord(static_cast<uint16_t>(nr), user)) continue;
    if (user.Deleted != 0 || user.UserType != UserUucp) continue;
    const std::string name = Trim(user.SystemName);
    if (name.empty()) continue;
    // One directory a link, whoever made it and in which case: the readers and the uuxqt
    // adapter find it ignoring case, and a second one would hold jobs nobody reads.
    std::vector<std::string> entries, found;
    // Listed again for each link, so a directory made a moment ago is seen. Links named "ABC" and
    // "abc" thus share the one made for the first.
    platform::ListDirectory(SysCfg.SpoolDirectory, entries);
    for (const std::string& e : entries)
      if (EqualNoCase(e, name) && DirectoryExists(SysCfg.SpoolDirectory + e)) found.push_back(e);
    // Only reported: nothing is merged or removed, because either directory may hold jobs.
    if (found.size() > 1) {
      std::string list;
      for (const std::string& f : found) list += (list.empty() ? "" : ", ") + SysCfg.SpoolDirectory + f;
      WriteLog(1, "More than one spool directory for the UUCP link " + name + ": " + list +
                      "; only one of them is read");
    }
    if (!found.empty()) continue;
    // The two parts are joined as they stand, so SpoolDirectory has to end in a slash.
    const std::string path = SysCfg.SpoolDirectory + name;
    // A failure is logged and the loop goes on, so one bad name does not keep the other links from
    // getting their directory.
    const int code = MakeDirTree(path);
    if (code != 0)
      WriteLogIoError(static_cast<uint8_t>(code), "Cannot create spool directory: " + path);
  }
}

}  // namespace

// Does nothing without a desktop. The tag and its trailing space end at the right edge: on 80
// columns the 13 characters start at column 67 and the space falls on column 80.
void DrawOwnerTag() {
  if (Desktop == nullptr) return;
  const std::string tag = std::string(kOwnerTag).substr(0, 15);
  Desktop->WriteColorAt(ScreenCols - static_cast<int>(tag.size()), 1, kPalTitle, tag + " ");
}

namespace {

void RunMainMenu() {
  const std::string keyLine = std::string(" ^F1 Help  ^Esc Exit  ^") + kKeyLineArrows + " Choose  ^Enter Select";
  MenuWindow menu(30, 3, "Main Menu");
  menu.SetKeyLine(keyLine);
  menu.SetHelpTopic(kGatewayMenuHelpTopic);
  // The order matters, because MainMenuRequest turns the position of the chosen item into a
  // request. Moving an item means changing the codes there too.
  for (const char* item : {"Scan message bases", "Process FTN files", "Process UUCP files",
                           "Process BAG files", "Process SMTP files ", "Process POP3 files",
                           "Process SOUP files", "About Carvelink", "Exit program"})
    menu.AddItem(item);
  for (;;) {
    // The menu is closed before a run and shown again after it. The about box leaves it open, so
    // it is not redrawn in that case.
    if (!menu.Shown) menu.Show();
    const uint8_t result = menu.Run();
    if (result != kMainMenuAbout) menu.Close();
    if (result == kKeyEsc || result == kMainMenuExit) break;
    if (result == kMainMenuAbout) {
      ShowAboutBox();
      continue;
    }
    const uint16_t request = MainMenuRequest(result);
    if (request != 0) RunRequests(request, true);
  }
}

}  // namespace

// The codes 0x82 to 0x88 follow the first seven menu items in order. Anything else gives 0, which
// RunMainMenu takes as nothing to run.
uint16_t MainMenuRequest(uint8_t result) {
  switch (result) {
    case 0x82: return ReqScan;
    case 0x83: return ReqToss;
    case 0x84: return ReqUucp;
    case 0x85: return ReqBag;
    case 0x86: return ReqSmtp;
    case 0x87: return ReqPop3;
    case 0x88: return ReqSoup;
    default: return 0;
  }
}

GatewayCommandLine ParseGatewayCommandLine(const std::vector<std::string>& params) {
  // Clears what an earlier parse may have left in these globals, since the options below mostly
  // just switch a flag on.
  NoNetScan = NoEchoScan = NoNetmail = NoLocal = NoExport = NoNewsToss = false;
  KeepFA = CleanScan = NoTunnel = MemUsage = Quiet = DebugOption = false;
  GatewayCommandLine cl;
  NotifyTarget.clear();
  // Set before the words are read, so -FULLSCREEN can still undo it. If both screen options are
  // given, the last one wins.
  if (!params.empty()) NoFullScreen = true;

  const OptionEntry options[] = {
      {"-NOLOCAL", &NoLocal, true},         {"-NOEXPORT", &NoExport, true},
      {"-NONETSCAN", &NoNetScan, true},     {"-NONETMAIL", &NoNetmail, true},
      {"-NOECHOSCAN", &NoEchoScan, true},   {"-NOES", &NoEchoScan, true},
      {"-NONEWSTOSS", &NoNewsToss, true},   {"-NOTUNNEL", &NoTunnel, true},
      {"-CLEANSCAN", &CleanScan, true},     {"-KEEPFA", &KeepFA, true},
      {"-MEMUSAGE", &MemUsage, true},       {"-DEBUG", &DebugOption, true},
      {"-QUIET", &Quiet, true},             {"-NOFULLSCREEN", &NoFullScreen, true},
      {"-FULLSCREEN", &NoFullScreen, false},
  };

  bool afterNotify = false;
  bool sqHeader = false;
  for (const std::string& raw : params) {
    const std::string p = UpCaseStr(raw);
    // No address or UUCP name begins with "-": "NOTIFY -NOFULLSCREEN" notifies every link that asked.
    if (afterNotify && (p.empty() || p[0] != '-')) {
      // Whatever follows NOTIFY without a dash is its target, even a command word: "NOTIFY SCAN"
      // looks for a link called SCAN and scans nothing. Only one word is taken.
      afterNotify = false;
      cl.NotifyTarget = p.substr(0, 30);
      continue;
    }
    afterNotify = false;
    bool matched = false;
    // Returned in the result and not written to SysCfg, because the configuration is loaded only
    // after parsing.
    if (p == "-NODUPE") {
      cl.NoDupe = matched = true;
    } else if (p == "-OVR25K" || p == "-OVR50K") {
      // Accepted without any effect, so command lines that carry these words still run.
      matched = true;
    } else if (p == "-SQHEADER") {
      SqHeader = sqHeader = matched = true;
    }
    for (const OptionEntry& o : options) {
      if (matched) break;
      if (p == o.name) {
        *o.flag = o.value;
        matched = true;
      }
    }
    for (const CommandEntry& c : kCommands) {
      if (matched) break;
      if (p == c.name) {
        // Commands add up: "SCAN TOSS" asks for both in one run, whatever their order.
        cl.Requests = static_cast<uint16_t>(cl.Requests | c.bits);
        cl.HasCommand = matched = true;
        afterNotify = c.bits == ReqNotify;
      }
    }
    if (!matched) {
      if (IsUsageWord(p))
        cl.Usage = true;
      else
        cl.Unknown = p;
      // The first usage word or unknown word ends the parse. Later words are not seen, so "-QUIET
      // FOO" suppresses the banner before the error while "FOO -QUIET" does not.
      break;
    }
  }
  NotifyTarget = cl.NotifyTarget;
  // Printed after the loop, when -QUIET has taken effect wherever it stood on the line.
  if (!params.empty()) {
    Console("** Command-line is present. Switching to NoFullScreen mode");
    Console("   You can use -fullscreen to force FullScreen mode");
  }
  if (sqHeader) Console("** Updating Squish header's");
  return cl;
}

void ShowBanner() {
  Console(std::string(kProductName) + " v" + kVersion);
  Console(kMakerNotice);
  Console("");
}

// The command part goes out through ConsoleText, which ignores Quiet, while the description goes
// through Console. RunGateway clears Quiet before the usage text so that both halves appear.
void ShowUsageLine(std::string_view command, std::string_view description) {
  ConsoleText(" ");
  ConsoleColour(15);
  ConsoleText(command);
  ConsoleColour(7);
  ConsoleText("  ");
  Console(description);
}

void ShowUsage(std::string_view programName) {
  Console("Usage: " + std::string(programName) + " <command/option> [<command/option>..]");
  Console("");
  Console("Commands:");
  Console("");
  ShowUsageLine("SCAN", "Scans local message bases for outgoing messages.");
  ShowUsageLine("TOSS", "Toss files in FTN inbound.");
  ShowUsageLine("UUCP", "Process received UUCP jobs in spool directory.");
  ShowUsageLine("BAG ", "Process received BAG files.");
  ShowUsageLine("SMTP", "Process received SMTP from Mail Queue.");
  ShowUsageLine("POP3", "Process received POP3 mailbox files.");
  ShowUsageLine("SOUP", "Process received SOUP packages.");
  Console("");
  ShowUsageLine("NOTIFY [aka/uucpname]", "Send notification to all users.");
  ShowUsageLine("TOSSBAD", "Re-toss from BAD area.");
  Console("");
  // On a terminal the options are a second page; a pipe or a file gets the whole text at once.
  if (platform::HasTerminal()) {
    ConsoleText("<press enter for more>");
    // Any key but Enter ends the help here. The 22 spaces wipe out the prompt, which is 22
    // characters long.
    if (ReadKey() != kKeyEnter) {
      ConsoleText("\r" + std::string(22, ' ') + "\r");
      return;
    }
    ConsoleText("\r");
  }
  // The padding brings the heading to 22 characters, so after the carriage return it covers the
  // whole prompt.
  Console("Options:" + std::string(14, ' '));
  Console("");
  static const char* const kOptions[][2] = {
      {"-NONETSCAN    ", "Do not scan netmail areas."},
      {"-NOECHOSCAN   ", "Do not scan echomail area."},
      {"-NONETMAIL    ", "Do not route received netmail messages, but store them."},
      {"-NOEXPORT     ", "Only import new messages into the local bases."},
      {"-NOLOCAL      ", "Only export new messages, do not import them."},
      {"-NONEWSTOSS   ", "Do not toss UUCP jobs with news."},
      {"-NODUPE       ", "Turn off dupe checking."},
      {"-NOTUNNEL     ", "Do not write DeroRireze e-mails."},
      {"-CLEANSCAN    ", "Ignore HighWater and *.MSG index files during SCAN."},
      {"-KEEPFA       ", "Keep f/a msg if file cannot be found (for busy LANs)."},
      {"-MEMUSAGE     ", "Show memory used by configuration tables."},
      {"-DEBUG        ", "Force Debug Logging for this run."},
      {"-FULLSCREEN   ", "Force detailed mode."},
      {"-NOFULLSCREEN ", "Force simple mode (scan/toss/... must be present)."},
      {"-QUIET        ", "No output at all (scan/toss/... must be present)."},
  };
  for (const auto& o : kOptions) ShowUsageLine(o[0], o[1]);
}

// The console the program runs on: the Linux console, or the terminal TERM names.
std::string ConsoleModeText() {
  // A missing or empty TERM counts as the Linux console. Longer names are cut to 30 characters to
  // fit the about box.
  const char* term = std::getenv("TERM");
  const std::string t = term != nullptr ? std::string(term).substr(0, 30) : std::string();
  if (t.empty() || t == "linux") return "Linux console";
  return "Linux terminal (" + t + ")";
}

void ShowAboutBox(std::string_view title) {
  // Centres the box roughly: on 25 rows it starts at row 7, with the title on row 8 and the eight
  // lines on rows 9 to 16.
  const int row = ScreenRows / 2 - 5;
  TextWindow box;
  box.Open(10, row, 60, 11, DefaultShadow);
  box.FrameColor(kPalMessage, kFrameSingle, 10, row, 60, 11);
  box.WriteColorAt(11, row + 1, kPalWindow, std::string(title) + std::string(46, ' '));
  const std::string lines[8] = {
      std::string("Version:   ") + kVersion,
      "Built:     " + BuildStamp,
      "Copyright:",
      "(c) The Carvelink/2 developers",
      "https://carvelink.invalid/",
      "",
      "Mode:      " + ConsoleModeText(),
      "Memory:    " + std::to_string(platform::FreeMemory() / 1024) + "Kb free",
  };
  for (int i = 0; i < 8; ++i) box.WriteColorAt(12, row + 2 + i, kPalMessage, lines[i]);
  // Push and pop belong together: the key line of the menu below comes back once a key is pressed.
  PushKeyLine();
  ShowKeyLine(" Press any key to continue...");
  WaitKey();
  PopKeyLine();
  box.Close();
}

// Trailing slashes are dropped, but a lone "/" stays. A symbolic link to a directory counts as
// one, since stat follows links. A path that cannot be examined counts as missing.
bool DirectoryExists(std::string_view path) {
  std::string p(path);
  if (p.empty()) return true;  // not configured: nothing to find
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Cuts the configured name to 10 characters before the search and stores it that way. An empty
// name passes, as a smart host is optional; false means a name was given that no user record has.
bool CheckSmartHostUser() {
  SmartHostUserRecNr = NILRecordNr;
  SysCfg.SmartHost = Trim(SysCfg.SmartHost).substr(0, 10);
  if (SysCfg.SmartHost.empty()) return true;
  // The search works on a local variable, so a failed one leaves the global at NILRecordNr.
  uint16_t nr = NILRecordNr;
  if (!FindUserByRfcName(SysCfg.SmartHost, nr)) return false;
  SmartHostUserRecNr = nr;
  return true;
}

bool CheckStartupConfiguration() {
  bool ok = true;
  // Notes the failure without returning, so the operator sees every problem in one go and not one
  // per start.
  auto fail = [&ok](const std::string& line) {
    ConsoleFail(line);
    ok = false;
  };
  if (!DirectoryExists(SysCfg.SystemPath))
    fail(" # Unable to find System directory! (" + SysCfg.SystemPath + ")");
  if (FtnAddressToText(SysCfg.Aka[0]) == "0") fail(" # Primary FTN system node number is not defined!");
  if (!DirectoryExists(SysCfg.OversizedPath))
    fail(" # Directory for too big messages does not exist! (" + SysCfg.OversizedPath + ")");
  // Either inbound may be blank; only a path that is filled in has to exist.
  for (const std::string* inbound : {&SysCfg.Inbound1, &SysCfg.Inbound2}) {
    const std::string path = TrimRight(*inbound);
    if (!path.empty() && !DirectoryExists(path)) fail(" # FTN inbound does not exist! (" + path + ")");
  }
  if (!DirectoryExists(SysCfg.OutboundDir))
    fail(" # FTN outbound directory does not exist! (" + SysCfg.OutboundDir + ")");
  if (!SysCfg.SpoolDirectory.empty() && !DirectoryExists(SysCfg.SpoolDirectory))
    fail(" # UUCP spool directory does not exist! (" + SysCfg.SpoolDirectory + ")");
  if (!CheckSmartHostUser())
    fail(" # Could not find configured smart host (" + SysCfg.SmartHost + ") in user/link definitions");
  if (TrimRight(SysCfg.TimeZone).empty()) SysCfg.TimeZone = "GMT";
  return ok;
}

// Returns ErrorLevel: 0 when nothing went wrong, 1 when start-up failed and 2 when the swap file
// could not be opened. The jobs themselves may set it as well.
int RunGateway(const std::vector<std::string>& params, std::string_view programPath) {
  ErrorLevel = 0;
  if (ConsoleIsTerminal()) ConsoleText("\x1b[0;37;40m");
  const GatewayCommandLine cl = ParseGatewayCommandLine(params);
  const std::string programName = ProgramNameOf(programPath);
  if (cl.Usage) {
    // Asked for: shown even with -QUIET.
    Quiet = false;
    ShowBanner();
    ShowUsage(programName);
    return 0;
  }
  if (!cl.Unknown.empty()) {
    if (!Quiet) ShowBanner();
    ConsoleFail("Unknown command line option \"" + cl.Unknown + "\" found.");
    ConsoleFail("");
    ConsoleFail("Use " + programName + " ? for help");
    // A mistyped command must not look like a run that did its work.
    ErrorLevel = 1;
    return ErrorLevel;
  }

  if (!Quiet) ShowBanner();
  SetDatabaseProgram(DbProgram::Gateway);
  if (!LoadSystemConfig(ConfigProgram::Gateway)) {
    // The loader said why; without a configuration nothing was done.
    ErrorLevel = 1;
    return ErrorLevel;
  }
  // Stops at the first load that fails, so CloseDatabases may be called with nothing open and must
  // cope with that.
  if (!Lang_Load(SysCfg.SystemPath) || !LoadCharsetsTdb() || !OpenDatabases()) {
    CloseDatabases();
    CloseLogFile();
    ConsoleFail("");
    ConsoleFail(std::string("# Unable to open configuration files") + (ConsoleOnTerminal() ? "\a" : ""));
    ConsoleFail("");
    ErrorLevel = 1;
    return ErrorLevel;
  }
  // Has to follow LoadSystemConfig, which would otherwise overwrite it.
  if (cl.NoDupe) SysCfg.DupeChecking = 0;

  const int32_t freeMemory = SafeMemAvail();
  // The shortage is rounded up to whole kilobytes: with 60000 bytes free, 10000 are missing, 10000
  // / 1024 is 9, and the message asks for 10.
  if (freeMemory < 70000) {
    ConsoleFail(std::string("# Not enough low memory to run ") + kProductName + ", need " +
            std::to_string((70000 - freeMemory) / 1024 + 1) + "kb more");
    ErrorLevel = 1;
    ShutDown(ShutFrom::Databases);
    return ErrorLevel;
  }
  if (!CheckStartupConfiguration()) {
    ErrorLevel = 1;
    ShutDown(ShutFrom::Databases);
    return ErrorLevel;
  }
  // Full-screen mode needs a terminal (or the test console); without one the gateway runs in
  // simple console mode.
  if (!NoFullScreen && !platform::HasTerminal() && !platform::HeadlessActive()) NoFullScreen = true;
  // Without a command only the menu could give work, and simple mode has no menu. This is not a
  // failure, so ErrorLevel stays 0.
  if (!cl.HasCommand && NoFullScreen) {
    Console("+ Nothing to do!");
    ShutDown(ShutFrom::Databases);
    return ErrorLevel;
  }
  // Only the menu can follow here, and it must be visible, so -QUIET is dropped.
  if (!cl.HasCommand) Quiet = false;
  // F1 on the desktop: the same help file as the other programs.
  SetHelpFile(SysCfg.SystemPath + "CRVLINK.HLP", kHelpProgramId);

  if (!Quiet && !NoFullScreen) {
    OpenDesktop(kProductName, kVersion);
    DrawOwnerTag();
    ShowKeyLine(" Initializing...");
    // The log window takes what 21 rows leave over: 4 rows on a 25-row screen.
    SetLogWindowRows(static_cast<uint8_t>(ScreenRows - 21));
  } else {
    // Runs without the desktop get the signal handlers, so Ctrl+C can stop them between jobs.
    InstallStopSignals();
  }
  CloseLogAndNoteSize();

  if (SysCfg.Debug != 0) {
    if (params.empty()) {
      WriteLog(6, "No command line arguments");
    } else {
      std::string line = "Command line:";
      for (const std::string& p : params) line += " " + p;
      WriteLog(6, line);
    }
  }
  if (MemUsage) {
    WriteLogCont("Memory usage for Language = " + std::to_string(Lang_TextBytes()));
    WriteLogCont("Memory usage for TdbCache = " + std::to_string(TdbCacheUsage()));
  }

  if (SysCfg.UseSwapFile != 0) {
    // The size is widened to 64 bits before the multiplication: 4096 megabytes are 4294967296
    // bytes, which no longer fits in 32 bits.
    STARTSWAPFILE(SysCfg.SwapFilePath, static_cast<int64_t>(SysCfg.SwapFileSize) * 1048576);
    if (!SwapFileInUse()) {
      WriteLog(1, "Swapfile not open; aborting");
      ErrorLevel = 2;
      CloseLogFile();
      // No tables are loaded yet, but the desktop may be open, so shut-down begins at the ending
      // line.
      ShutDown(ShutFrom::EndingLine);
      return ErrorLevel;
    }
  }

  RunSteps& steps = CurrentRunSteps();
  if (steps.LoadArchiverTable != nullptr) steps.LoadArchiverTable();
  if (SysCfg.TimeSlicing != 0) TimeSlice_Enable();
  CreateMissingSpoolDirectories();
  ReadUserBaseIndexTable();
  ReadAreaBaseIndexTable();
  if (steps.Outbound_Reset != nullptr) steps.Outbound_Reset();
  AllocUserDeliveryFlags();
  InstallNetmailRouting();
  InstallMailingLists();
  LoadRouteTdb(RouteTdbReader::Gateway);
  // The BBS users are read only if one of the three record numbers is set. ShutDown frees them in
  // either case, so BbsUsers_Free must accept that nothing was loaded.
  if (BbsAreaRecNr != NILRecordNr || BbsEmailAreaRecNr != NILRecordNr || BbsViaUserRecNr != NILRecordNr)
    BbsUsers_Load(MemUsage);
  GiveTimeSlice();
  ResolveDefaultCharsets();
  if (steps.LoadMailingListIndex != nullptr) steps.LoadMailingListIndex();
  Stats_Open();
  DupeBase_Open(DupeBaseUser::Gateway);
  CloseLogFile();

  if (cl.HasCommand)
    RunRequests(cl.Requests, false);
  else
    RunMainMenu();

  ShutDown(ShutFrom::Tables);
  return ErrorLevel;
}

namespace {
// The robots' ways into netmail delivery and back.
void InstallAreaFix() {
  // Starts from the hooks now in force and changes one field, so entries set by other units
  // survive.
  NetmailRobotHooks hooks = CurrentNetmailRobotHooks();
  hooks.ProcessAreaFixRequest = ProcessAreaFixRequest;
  SetNetmailRobotHooks(hooks);
  // Starts from the default entries and replaces just two, which let the replies create messages
  // and address them through delivery.
  AreaFixReplyEntries replies = DefaultAreaFixReplyEntries();
  replies.AddAdminDest = AddAdminDest;
  replies.NewRfcMessage = NewRfcMessage;
  SetAreaFixReplyEntries(replies);
}
}  // namespace

// Called before RunGateway, which relies on the units and hooks set up here. The hook installers
// stand among the Init calls, with InstallAreaFix after AreaFix_Init, so keep each in its place
// when adding a unit. The flag decides only whether Crash_Init runs.
void StartGatewayUnits(bool crashReport) {
  HandleLimit_Init();
  Screen_Init();
  Lang_Init();
  CharSets_Init();
  Stats_Init();
  DupeBase_Init();
  PackBuf_Init();
  Outbound_Init();
  Jam_Init();
  BbsUsers_Init();
  Deliver_Init();
  FillFtnEntries();
  Address_Init();
  Progress_Init();
  Squish_Init();
  AutoCreate_Init();
  RFC_Init();
  Link_Init();
  AreaFix_Init();
  ListServer_Init();
  InstallForwardRequests();
  InstallAreaFix();
  RouteTdb_Init();
  RfcRoute_Init();
  AddrLists_Init();
  FtnMsg_Init();
  if (crashReport) Crash_Init();
  SysUtil_Init();
  SwapFile_Init();
  Msgs_Init();
  Databases_Init();
  Log_Init();
  Tdb_Init();
}

}  // namespace crv
