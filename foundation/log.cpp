#include "foundation/log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "ui/desktop.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {
namespace {

int g_logFd = -1;
bool g_firstOpen = true;
bool g_logWindowWanted = false;
TextWindow* g_logWindow = nullptr;
uint8_t g_logWindowRows = 0;
uint8_t g_memColumnWidth = 0;
std::string g_programTag;

// While lines are held (a packet being tossed) they are collected here and written in blocks.
int g_holdDepth = 0;
int g_heldOnTerminal = -1;  // standard output is a terminal, asked once a hold
std::string g_fileLines, g_consoleLines;
constexpr size_t kLogBlockSize = 32 * 1024;
bool g_flushAtExit = false;

// Crash state: the run-time error number and address of an abnormal end (0: none).
volatile sig_atomic_t g_crashError = 0;
uint32_t g_crashAddress = 0;
bool g_crashReported = false;
bool g_crashInstalled = false;

bool AdminReportOn() {
  return SysCfg.AdminAddressType != 0 && SysCfg.SendCopyOfPartAddedToLog != 0;
}

// One write() per piece, so lines appended by several processes at once stay whole.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Quiet runs print nothing on standard output: what they must say goes to standard error.
int ConsoleFd(bool failure) { return Quiet ? (failure ? STDERR_FILENO : -1) : STDOUT_FILENO; }

void WriteConsoleTo(int fd, std::string_view text) {
  if (fd < 0) return;
  std::string line(text);
  line.push_back('\n');
  std::fflush(stdout);
  WriteAll(fd, line);
}

void WriteConsole(std::string_view text) {
  if (Quiet) {
    WriteConsoleTo(STDERR_FILENO, text);
    return;
  }
  if (g_holdDepth > 0) {
    g_consoleLines.append(text);
    g_consoleLines.push_back('\n');
    return;
  }
  std::string line(text);
  line.push_back('\n');
  WriteAll(STDOUT_FILENO, line);
}

void FlushLogAtExit() { FlushLog(); }

// The log window sits at the bottom of the desktop, as wide as it, LogWindowRows high.
void CreateLogWindow() {
  if (Desktop == nullptr || g_logWindowRows < 3) return;
  int top = Desktop->Height - g_logWindowRows;
  if (top < 1) top = 1;
  g_logWindow = new TextWindow;
  g_logWindow->Open(1, top, Desktop->Width, g_logWindowRows, false);
  g_logWindow->FrameNoShadow(kFrameSingle, g_logWindow->X, g_logWindow->Y, g_logWindow->Width,
                             g_logWindow->Height);
  g_logWindow->DrawTitle();
}

void DestroyLogWindow() {
  if (g_logWindow == nullptr) return;
  g_logWindow->Close();
  delete g_logWindow;
  g_logWindow = nullptr;
}

// The inside of the window scrolls up one line and the line comes in at its bottom.
void ShowInLogWindow(const std::string& line) {
  if (g_logWindow == nullptr) return;
  int rows = g_logWindowRows;
  int bottom = ScreenRows - 2;
  int top = ScreenRows - rows + 1;
  uint8_t saved = CurrentColor;
  SetColor(kPalText);
  if (bottom > top) g_logWindow->ScrollUp(2, top, 78, bottom - top + 1);
  g_logWindow->WriteColorAt(2, bottom, kPalText, PadRight(78, line));
  SetColor(saved);
}

std::string TwoDigits(int v) { return PadLeftZero(2, std::to_string(v)); }

AdminReportMailer g_adminReportMailer = nullptr;

void MailAdminLogReport(const std::string& report) {
  if (!g_adminReportMailer) {
    WriteLog(1, "Mailing the administrator log report is not available; the report was added to the log");
    return;
  }
  g_adminReportMailer(report);
}

}  // namespace

void Log_Init() {
  CloseLogFile();
  g_logWindowWanted = false;
  g_firstOpen = true;
  g_logWindowRows = 0;
  g_memColumnWidth = static_cast<uint8_t>(std::to_string(platform::FreeMemory()).size() + 1);
}

void Log_SetProgramTag(std::string_view tag) { g_programTag = tag; }

std::string GetCurrentDateText() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = platform::LocalNow();
  return std::string(kDays[tm.tm_wday % 7]) + " " + TwoDigits(tm.tm_mday) + " " +
         kMonths[tm.tm_mon % 12] + " " + std::to_string(tm.tm_year + 1900);
}

std::string GetCurrentTimeText() {
  const std::tm tm = platform::LocalNow();
  // Several lines a second: the text is made again only when the second changed.
  static int lastHour = -1, lastMinute = -1, lastSecond = -1;
  static std::string last;
  if (tm.tm_hour != lastHour || tm.tm_min != lastMinute || tm.tm_sec != lastSecond) {
    last = TwoDigits(tm.tm_hour) + ":" + TwoDigits(tm.tm_min) + ":" + TwoDigits(tm.tm_sec);
    lastHour = tm.tm_hour;
    lastMinute = tm.tm_min;
    lastSecond = tm.tm_sec;
  }
  return last;
}

std::string AdminReportFileName(std::string_view logFile) { return ChangeFileExt(logFile, ".adm"); }

std::string CurrentLogFileName() {
  if (SysCfg.LogFilePath.empty()) return std::string();
  return AdminReportOn() ? AdminReportFileName(SysCfg.LogFilePath) : SysCfg.LogFilePath;
}

bool LogFileIsOpen() { return g_logFd >= 0; }

void OpenLogFile() {
  if (g_logFd >= 0 || SysCfg.LogFilePath.empty()) return;
  std::string name = CurrentLogFileName();
  if (!NoFullScreen && g_logWindowWanted && g_logWindow == nullptr) CreateLogWindow();
  g_logFd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (g_logFd < 0) return;  // not an error: lines reach the screen and the next one tries again
  if (g_firstOpen) {
    g_firstOpen = false;
    WriteLogLine("", 9, "");
    std::string product = kProductName;
    if (!g_programTag.empty()) product += " " + g_programTag;
    WriteLog(6, "Starting " + product + " v" + kVersion + " on " + GetCurrentDateText());
  }
}

void FlushLog() {
  if (!g_fileLines.empty()) {
    // A log that cannot be written is closed; the next line tries to open it again.
    if (g_logFd >= 0 && !WriteAll(g_logFd, g_fileLines)) {
      ::close(g_logFd);
      g_logFd = -1;
    }
    g_fileLines.clear();
  }
  if (!g_consoleLines.empty()) {
    WriteAll(STDOUT_FILENO, g_consoleLines);
    g_consoleLines.clear();
  }
}

void HoldLogLines() {
  if (!g_flushAtExit) {
    g_flushAtExit = true;
    std::atexit(FlushLogAtExit);
  }
  ++g_holdDepth;
}

void ReleaseLogLines() {
  if (g_holdDepth > 0) --g_holdDepth;
  if (g_holdDepth == 0) g_heldOnTerminal = -1;
  FlushLog();
}

void CloseLogFile() {
  FlushLog();
  if (g_logFd >= 0) {
    ::close(g_logFd);
    g_logFd = -1;
  }
}

void CloseLogAndNoteSize() { CloseLogFile(); }

void WriteLogLine(std::string_view stamp, uint8_t level, std::string_view text) {
  if (level > 9) level = 9;
  std::string line;
  if (!text.empty()) {
    if (SysCfg.Debug != 0) {
      line = std::to_string(platform::FreeMemory());
      if (line.size() < g_memColumnWidth) line.append(g_memColumnWidth - line.size(), ' ');
    }
    line.append(stamp);
    line.push_back(' ');
    line.push_back(kLogLevelChars[level]);
    line.push_back(' ');
    // A text from outside (a subject, a file name, an address) must not start a line of its own in
    // the log, nor put control bytes into it (a NUL, an escape for the terminal that shows the log).
    size_t start = line.size();
    line.append(text.substr(0, kMaxShortString));
    for (size_t i = start; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '\n' || c == '\r') line[i] = ' ';
      else if (c < 0x20 || c == 0x7F) line[i] = '?';
    }
    if (level == 0) line.append(" ** PLEASE REPORT **");
  }

  OpenLogFile();
  if (g_logFd >= 0) {
    if (g_holdDepth > 0) {
      g_fileLines.append(line);
      g_fileLines.push_back('\n');
    } else if (!WriteAll(g_logFd, line + "\n")) {
      // A log that cannot be written is closed; the next line tries to open it again.
      CloseLogFile();
    }
  }

  if (Quiet) {
    if (level <= 1) WriteConsoleTo(STDERR_FILENO, line);
  } else if (NoFullScreen) {
    // The 80-column screen cuts a line; a file or a pipe keeps it whole (file names included).
    WriteConsole(ConsoleOnTerminal() ? std::string_view(line).substr(0, 78) : std::string_view(line));
  } else if (g_logWindowWanted && level != 3 && level != 5 && level != 7) {
    ShowInLogWindow(line);
  }
  // Errors are on disk and on the screen at once; the rest goes in blocks.
  if (g_holdDepth > 0 && (level <= 2 || g_fileLines.size() + g_consoleLines.size() >= kLogBlockSize)) FlushLog();
}

void ConsoleFailure(std::string_view line) { WriteConsoleTo(ConsoleFd(true), line); }
void ConsoleNote(std::string_view line) { WriteConsoleTo(ConsoleFd(false), line); }
// Asked each time lines are not held (tests point standard output elsewhere); while they are,
// once for the hold: a toss writes several lines a message.
bool ConsoleOnTerminal() {
  if (g_holdDepth == 0) return ::isatty(STDOUT_FILENO) == 1;
  if (g_heldOnTerminal < 0) g_heldOnTerminal = ::isatty(STDOUT_FILENO) == 1 ? 1 : 0;
  return g_heldOnTerminal == 1;
}

void WriteLog(uint8_t level, std::string_view text) { WriteLogLine(GetCurrentTimeText(), level, text); }

void WriteLogCont(std::string_view text) { WriteLogLine("         ", 9, text); }

void WriteLogIoError(uint8_t code, std::string_view text) {
  const char* reason = "";
  switch (code) {
    case 2: reason = ":File not found"; break;
    case 3: reason = ":Path not found"; break;
    case 4: reason = ":Too many open files"; break;
    case 5: reason = ":Access denied"; break;
    case 100: reason = ":Disk read error"; break;
    default: break;
  }
  WriteLog(1, std::string(text) + " (code " + Byte2Str(code) + reason + ")");
  if (code == 4) WriteLogCont("Try lowering \"Max. open handles\" in CrvConf!!");
}

uint8_t IoErrorCode(int e) {
  switch (e) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EROFS: case ETXTBSY: case EISDIR: return 5;
    case EIO: return 100;
    case ENOSPC: case EDQUOT: case EFBIG: return 101;
    case EEXIST: return 80;
    default: break;
  }
  // Other errors keep their number as long as it cannot be read as one of the codes above.
  if (e == 80 || e == 100 || e == 101 || e < 6 || e > 255) return 255;
  return static_cast<uint8_t>(e);
}

void SetLogWindowRows(uint8_t rows) {
  if (Quiet || NoFullScreen) return;
  if (g_logWindow == nullptr) {
    g_logWindowWanted = true;
    g_logWindowRows = rows;
    OpenLogFile();
    // Without a log file the window is still wanted on the screen.
    if (g_logWindow == nullptr) CreateLogWindow();
    return;
  }
  if (g_logWindow->Height != rows) {
    // The window keeps its bottom line; its top moves.
    DestroyLogWindow();
    g_logWindowRows = rows;
    CreateLogWindow();
  }
}

void Log_CloseWindow() {
  DestroyLogWindow();
  g_logWindowWanted = false;
}

uint8_t GetLogWindowRows() { return g_logWindowRows; }

void SetLogWindowWanted(bool wanted) { g_logWindowWanted = wanted; }

void SendAdminLogReport() {
  if (SysCfg.AdminAddressType == 0 || SysCfg.SendCopyOfPartAddedToLog == 0) return;
  WriteLog(4, "Sending log file to administrator");

  const std::string logName = SysCfg.LogFilePath;
  const std::string reportName = AdminReportFileName(logName);
  int logFd = ::open(logName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (logFd < 0) {
    WriteLog(1, "** Disk error " + std::to_string(IoErrorCode(errno)) + " opening " + logName);
    return;
  }
  WriteLogCont("... Log entries after this point will follow on next run");
  CloseLogFile();

  int reportFd = ::open(reportName.c_str(), O_RDONLY | O_CLOEXEC);
  if (reportFd < 0) {
    int err = errno;
    ::close(logFd);
    WriteLog(1, "** Disk error " + std::to_string(IoErrorCode(err)) + " opening " + reportName);
    return;
  }
  std::string report;
  char buf[8192];
  ssize_t n;
  bool readOk = true;
  while ((n = ::read(reportFd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      readOk = false;
      break;
    }
    report.append(buf, static_cast<size_t>(n));
  }
  ::close(reportFd);
  if (!report.empty() && report.back() != '\n') report.push_back('\n');
  // The whole report goes in with one write so no other program's lines land inside it; the
  // report file is removed only once its lines are safely in the log.
  bool written = readOk && WriteAll(logFd, report);
  bool closed = ::close(logFd) == 0;
  if (written && closed) {
    ::unlink(reportName.c_str());
  } else {
    WriteLog(1, "** Disk error adding " + reportName + " to " + logName + "; the report is kept");
    return;
  }
  MailAdminLogReport(report);
}

void SetAdminReportMailer(AdminReportMailer mailer) { g_adminReportMailer = mailer; }

// ---------------------------------------------------------------------------------------------
// Crash report

std::string FormatCrashAddress(uint32_t address) { return address == 0 ? "NIL" : Long2Hex(address); }

uint16_t GetCrashSubCode() { return 0; }

namespace {

const char* const kCrashLines[] = {
    "The program had to abort due to an unresolvable error.",
    "Please write down the information listed below, including",
    "the version number of this program and as much information",
    "as possible of what the program was doing at the time of",
    "the crash, and send this information the authors.",
};

// The report must end the program even when writing it hangs (a crash inside the allocator).
void CrashWatchdog(int) { _exit(ErrorLevel != 0 ? ErrorLevel : 99); }

void Colour(const char* sgr) {
  if (isatty(STDOUT_FILENO)) WriteAll(STDOUT_FILENO, sgr);
}

// The code address of a fault, as an offset into the program file (so it is the same on every run).
uint32_t FaultAddress(void* context) {
  uintptr_t pc = 0;
#if defined(__x86_64__)
  pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
#endif
  if (pc == 0) return 0;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_fbase != nullptr)
    pc -= reinterpret_cast<uintptr_t>(info.dli_fbase);
  return static_cast<uint32_t>(pc);
}

void CrashSignalHandler(int sig, siginfo_t*, void* context) {
  switch (sig) {
    case SIGFPE: g_crashError = kCrashDivision; break;
    case SIGSEGV: case SIGBUS: g_crashError = kCrashAccessViolation; break;
    default: g_crashError = kCrashAbort; break;
  }
  g_crashAddress = FaultAddress(context);
  Crash_ExitProc();
  _exit(ErrorLevel);
}

void CrashTerminate() {
  g_crashError = kCrashAbort;
  g_crashAddress = 0;
  Crash_ExitProc();
  _exit(ErrorLevel);
}

void CrashAtExit() { Crash_ExitProc(); }

[[noreturn]] __attribute__((noinline)) void ThrowCrashTest() { throw std::runtime_error("crash test"); }
void ThrowPastNoexcept() noexcept { ThrowCrashTest(); }

}  // namespace

void Crash_Init() {
  g_crashReported = false;
  g_crashError = 0;
  if (g_crashInstalled) return;
  g_crashInstalled = true;

  // A stack overflow needs a stack of its own for the handler.
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = CrashSignalHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  std::set_terminate(CrashTerminate);
  std::atexit(CrashAtExit);
}

void Crash_ExitProc() {
  FlushLog();
  if (g_crashError != 0) g_holdDepth = 0;  // the report goes out line by line
  if (g_crashError != 0 && !g_crashReported) {
    if (ErrorLevel == 0) ErrorLevel = 99;
    signal(SIGALRM, CrashWatchdog);
    alarm(5);
    platform::RestoreTerminal();

    std::string code = std::to_string(g_crashError) + "@" + FormatCrashAddress(g_crashAddress);
    Colour("\x1b[0m\x1b[1;37m");
    WriteConsole(std::string(kProductName) + " v" + kVersion);
    WriteConsole("");
    Colour("\x1b[0;37m");
    for (const char* line : kCrashLines) WriteConsole(line);
    WriteConsole("");
    Colour("\x1b[1;33m");
    WriteConsole("Error: " + code);
    Colour("\x1b[0;37m");

    g_crashReported = true;
    g_logWindowWanted = false;
    WriteLog(1, "!CRASHED! Report this code: " + code + " [" + std::to_string(GetCrashSubCode()) + "] (" +
                    kVersion + ")");
    CloseLogFile();
    WriteConsole("");
    WriteConsole("This error information has been written to the logfile.");
  }
  if (g_crashError != 0) {
    Colour("\x1b[0m");
    WriteConsole("");
    WriteConsole("");
  }
}

void Crash_TestTrigger(std::string_view kind) {
  if (kind == "segv") {
    raise(SIGSEGV);
  } else if (kind == "throw") {
    // Thrown where nothing can catch it, as an exception escaping the main block would be.
    ThrowPastNoexcept();
  } else if (kind == "abort") {
    std::abort();
  }
}

}  // namespace crv
