// File, path and process tools: existence tests, path forms, directory trees, unique names,
// renames with a counter, the byte lock of the record files, time slices, the handle limit and
// running external programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crv {

// Path forms. Directories are written with a trailing '/'.
// Absolute form of S (relative names are taken from the current directory; "." and ".." resolved
// lexically); a trailing '/' is kept.
std::string ExpandPath(std::string_view s);
// S trimmed and without blanks, with a trailing '/', expanded; an empty S stays empty.
std::string NormalizeDirName(std::string_view s);
// Directory part of S with a trailing '/'; a last component without extension (and S not ending
// in '.') counts as a directory and is kept.
std::string PathToDir(std::string_view s);
// Directory and name of Path followed by NewExt (which includes its dot); the old extension goes.
std::string ChangeFileExt(std::string_view path, std::string_view newExt);

// True when Name exists (a file or a directory).
bool FileExists(std::string_view name);
// The lines of a text file as other programs write it (CR LF or LF, the line ends dropped); false
// with Err set when it cannot be read.
bool ReadTextFileLines(const std::string& path, std::vector<std::string>& lines, int& err);
// Creates the missing directories of Path (levels that exist are passed over); 0 when the path
// exists afterwards, else the system error code (IoErrorCode) of the level that failed.
int MakeDirTree(std::string_view path);

// Names.
// A lower-case 8.3 file name made from the last component of Name ('/' and '\\' both end a
// directory part, so the result never names another directory).
std::string MakeValid83Name(std::string_view name);
// Reserves a file name in Dir by creating it empty (O_EXCL): Name itself when it is free, else
// an 8.3 variant with a counter (name-0.ext, name-1.ext, ...). Empty, after a log line, when no
// name could be reserved.
std::string MakeUniqueFileName(std::string_view dir, std::string_view name);
// Reserves Dir + an eight-digit number + Ext, one above the highest number used in Dir, by
// creating it empty (O_EXCL). Empty, after a log line, when no name could be reserved.
std::string GetUniqueFileName(std::string_view dir, std::string_view ext);
// Renames OldName to NewName, or to one of 100 variants with digits at its end, never replacing a
// file; NewName receives the name used.
bool RenameWithCounter(const std::string& oldName, std::string& newName);

// Locks, processor and handles.
// The lock of byte 1 that the record files and message bases are guarded with (10 ms wait).
bool LockFileByte(int fd);
bool UnlockFileByte(int fd);
void GiveTimeSlice();
void TimeSlice_Enable();
// Raises the open-file limit to at least 100 once (never lowers it).
void HandleLimit_Raise();
void HandleLimit_Reset();
void HandleLimit_Init();
// True when one more file can be opened now (tested without creating any file).
bool FileHandleAvailable();

// External programs. Outcome of the last ExecProgram: start error shl 8 + exit code; 0xFFFF for a
// program ended by a signal; 0 when it ran and ended with exit code 0.
extern uint16_t ExecResult;
// The signal that ended the last program ExecProgram ran (0 when none did).
extern int ExecSignal;
// Runs the configured command Prog (split at blanks) with every item of Args as one argument of its
// own (file names: one beginning with '-' is passed as ./name), never through a shell; waits for it
// and sets ExecResult. Title is shown above the program's output in full-screen mode.
// FileSizeLimit above 0: the largest file the program may write.
void ExecProgram(std::string_view prog, const std::vector<std::string>& args, std::string_view title,
                 const std::string& workDir = "", int64_t fileSizeLimit = 0);
// Filled by a higher layer that keeps files open or data held (the tosser's open bases): called
// before every external program starts, so the program finds the files closed and complete.
void SetBeforeExternalProgram(void (*before)());

}  // namespace crv
