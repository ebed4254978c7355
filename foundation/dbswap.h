// Putting a set of rebuilt files in place as one step that survives a crash.
//
// The rebuilt files are complete and flushed beside the live ones before the swap starts. A
// marker file in the same directory then names every file of the swap; the renames follow (the
// live file to its backup name, the new file to the live name) and the marker goes last. A program
// that finds a marker when it opens the databases completes the renames it names, so the
// directory never stays with a mix of old and new files. The marker is locked while a swap runs:
// a second program that finds it locked leaves the files alone.
#pragma once

#include <string>
#include <vector>

namespace crv {

inline constexpr char kDbSwapMarkerName[] = "dbswap.mrk";

// One file of a swap, by its name in the directory. An empty backup name replaces the live file
// without keeping it.
struct SwapFileNames {
  std::string NewName;
  std::string LiveName;
  std::string BackupName;
};

// Runs the swap in Dir (ending in '/'). When a rename fails the renames made so far are undone,
// the marker is removed and Error names the rename; the new files stay for the caller to remove.
bool SwapInFiles(const std::string& dir, const std::vector<SwapFileNames>& files, std::string& error);

// Completes a swap whose marker is in Dir. True when none was pending or it is done now; false
// when another program runs it (its marker is locked) or a rename failed (Error says which).
bool CompletePendingSwap(const std::string& dir, std::string& error);

// Tests: a hook asked before every rename of a swap; false makes that rename fail.
using SwapRenameHook = bool (*)(const std::string& from, const std::string& to);
void SetSwapRenameHook(SwapRenameHook hook);

// Flushes a file's data to the disk; false when it cannot be opened or flushed.
bool FlushFileToDisk(const std::string& path);

}  // namespace crv
