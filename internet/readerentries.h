// What the Internet readers need of higher layers; delivery fills the table at start-up. Empty
// entries: enough disk space, no failed store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crv {

struct ReaderEntries {
  bool (*CheckLowDiskSpace)() = nullptr;  // false: too little space, read nothing more
  // Failures of the bases and packets noted since the last call (the count starts again at 0).
  unsigned (*TakeStoreFailures)() = nullptr;
  // Around a batch of many messages: what a toss holds for a packet (bases kept open, dupe keys
  // in memory, log lines in blocks). Empty entries: nothing held.
  void (*HoldForBatch)() = nullptr;
  void (*ReleaseForBatch)() = nullptr;
  // Writes what the output jobs hold in memory (before a reader's progress mark moves past it).
  void (*FlushHeld)() = nullptr;
  // True once a failed store of this run met a full disk (or quota).
  bool (*DiskWasFull)() = nullptr;
  // The failures noted so far, a running count that TakeStoreFailures does not reset.
  unsigned (*StoreFailures)() = nullptr;
};
void SetReaderEntries(const ReaderEntries& entries);
const ReaderEntries& GetReaderEntries();

// The shortcuts the readers use.
bool ReaderDiskSpaceOk();
// Failed stores plus the mails handed over without any destination since the last call.
unsigned ReaderTakeStoreFailures();
void ReaderFlushHeld();
bool ReaderDiskWasFull();
unsigned ReaderStoreFailures();
// An input was kept because its messages could not all be stored: the run's exit code says so,
// 2 after a full disk, else at least 1.
void ReaderKeptInput();
// Renames an input that failed to FailName, or, when that is taken, to the same name with a
// counter at its end (NAME.ERR, NAME.ER0, NAME.ER1, ...): a kept input never replaces another.
// The name used, empty when none was free or the rename failed (errno is then set).
std::string KeepFailedInput(const std::string& path, const std::string& failName);
// Holds for a batch while it lives.
struct ReaderBatchHold {
  ReaderBatchHold();
  ~ReaderBatchHold();
  ReaderBatchHold(const ReaderBatchHold&) = delete;
  ReaderBatchHold& operator=(const ReaderBatchHold&) = delete;
};

// Size of a file, 0 when it cannot be read.
int64_t ReaderFileSize(const std::string& path);
// Feeds the two Received lines a reader puts in front of a mail ("via UUCP" and the like).
void FeedReceivedLines(const char* via, bool& lineComplete);
// The regular files of Dir whose names match Mask (shell wildcards, any case), sorted; a name
// starting with "." only when the mask does. 0 or errno.
int ReaderListFiles(const std::string& dir, const std::string& mask, std::vector<std::string>& names);
std::string ReaderUpper(std::string s);

}  // namespace crv
