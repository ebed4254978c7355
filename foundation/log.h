// The log: one text file per program with a time stamp and a level character on every line, the
// same lines on the screen; the administrator report collected beside it; the crash report.
//
// Levels 0..9 are shown as "*!#%++--= ": 0 program inconsistencies (" ** PLEASE REPORT **"),
// 1 errors, 2 failures that stop a job, 3..8 information of decreasing weight, 9 continuation.
// Levels 3, 5 and 7 go to the file but never to the screen's log window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

inline constexpr char kLogLevelChars[] = "*!#%++--= ";

// Unit initialisation: log closed, start line due, no log window, debug column width measured.
void Log_Init();
// The word put after "Carvelink/2" in the start line: "" (gateway), "Test", "Conf" or "Util".
void Log_SetProgramTag(std::string_view tag);

void WriteLog(uint8_t level, std::string_view text);
void WriteLogCont(std::string_view text);
// The common writer: Stamp is "HH:MM:SS" or nine blanks. An empty text writes an empty line.
void WriteLogLine(std::string_view stamp, uint8_t level, std::string_view text);
// Level 1: Text + " (code " + Code + reason + ")"; code 4 adds a hint about the handle setting.
void WriteLogIoError(uint8_t code, std::string_view text);
// The system I/O error code of an errno value (2 file not found, 3 path not found, 4 too many
// open files, 5 access denied, 100 disk read error, 101 disk write error, 80 file exists).
uint8_t IoErrorCode(int errnoValue);

// Opens the log on demand (appending); every writer calls it, so the log reopens after a close.
void OpenLogFile();
void CloseLogFile();
// Closes the log between the phases of a run so other programs may read and append to it.
void CloseLogAndNoteSize();
bool LogFileIsOpen();
// While a packet is tossed the lines are held and written to the log and the screen in blocks;
// an error line (level 0..2) is written at once with everything before it. Holds nest; the last
// release writes what is held. FlushLog writes the held lines now (before an external program
// runs, before exit, in the crash report); closing the log does too.
void HoldLogLines();
void ReleaseLogLines();
void FlushLog();
// The file lines currently go to: the log, or its .adm report file while the report is on.
std::string CurrentLogFileName();
// The administrator report file of a log file: same directory and name, extension ".adm".
std::string AdminReportFileName(std::string_view logFile);

void SetLogWindowRows(uint8_t rows);
uint8_t GetLogWindowRows();
// The main block shows (or stops showing) log lines in the log window.
void SetLogWindowWanted(bool wanted);
// Removes the log window (before the desktop closes); lines go only to the file afterwards.
void Log_CloseWindow();

// Appends the run's report file to the real log and hands it to the mailer step; called once by
// the run driver after all requests of a run.
void SendAdminLogReport();
// The mailer step: delivery installs the routine that makes the report (its lines, LF-ended) a
// netmail or e-mail to the administrator and delivers it. Without one the report stays in the log.
using AdminReportMailer = void (*)(const std::string& report);
void SetAdminReportMailer(AdminReportMailer mailer);

// "Www DD Mon YYYY" and "HH:MM:SS" of the local clock.
std::string GetCurrentDateText();
std::string GetCurrentTimeText();

// Console lines outside the log. A failure (a start-up check that stops the program, the exit code
// of a failed run) goes to standard output, or to standard error when the run is quiet, so that
// cron mails only what went wrong; a note is dropped by a quiet run.
void ConsoleFailure(std::string_view line);
void ConsoleNote(std::string_view line);
// Whether a line printed now reaches a terminal (a line for a file or a pipe is never cut).
bool ConsoleOnTerminal();

// Crash report. Crash_Init catches the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// and uncaught exceptions; Crash_ExitProc turns such an end into the report on the console and
// in the log and ends the process with exit code 99 (or the exit code already set).
void Crash_Init();
void Crash_ExitProc();
std::string FormatCrashAddress(uint32_t address);
uint16_t GetCrashSubCode();
// Run-time error numbers used in the report.
inline constexpr int kCrashAccessViolation = 216;
inline constexpr int kCrashDivision = 200;
inline constexpr int kCrashAbort = 217;
// Test hook: crashes the program on purpose ("segv" raises SIGSEGV, "throw" throws an exception
// nobody catches, "abort" calls abort).
void Crash_TestTrigger(std::string_view kind);

}  // namespace crv
