/*
 * Passes the readers' calls on to higher layers through one shared table of function pointers.
 * Each wrapper tests its pointer first and gives a neutral answer when it is null, so the readers
 * also run with an empty table. The rest are helpers for input files and Received lines.
 */
#include "internet/readerentries.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/version.h"
#include "internet/rfcheaders.h"
#include "internet/rfcreceive.h"
#include "internet/rfcreplies.h"
#include "platform/files.h"

namespace crv {
namespace {
ReaderEntries entries;
}

// Replaces the whole table: a pointer left null in the new one switches that entry off.
void SetReaderEntries(const ReaderEntries& e) { entries = e; }
const ReaderEntries& GetReaderEntries() { return entries; }
bool ReaderDiskSpaceOk() { return entries.CheckLowDiskSpace == nullptr || entries.CheckLowDiskSpace(); }
unsigned ReaderTakeStoreFailures() {
  const unsigned stores = entries.TakeStoreFailures == nullptr ? 0 : entries.TakeStoreFailures();
  return stores + TakeRfcMailsWithoutDestination();
}
void ReaderFlushHeld() {
  if (entries.FlushHeld != nullptr) entries.FlushHeld();
}
unsigned ReaderStoreFailures() { return entries.StoreFailures == nullptr ? 0 : entries.StoreFailures(); }
bool ReaderDiskWasFull() { return entries.DiskWasFull != nullptr && entries.DiskWasFull(); }
// Without a full disk the level only rises: 0 becomes 1, 3 stays 3.
void ReaderKeptInput() { ErrorLevel = ReaderDiskWasFull() ? 2 : std::max<uint8_t>(ErrorLevel, 1); }

std::string KeepFailedInput(const std::string& path, const std::string& failName) {
  std::string used = failName;
  if (!RenameWithCounter(path, used)) return std::string();
  return used;
}

ReaderBatchHold::ReaderBatchHold() {
  if (entries.HoldForBatch != nullptr) entries.HoldForBatch();
}
// The pointer is looked up again here, so a table changed during a hold could leave it unreleased.
ReaderBatchHold::~ReaderBatchHold() {
  if (entries.ReleaseForBatch != nullptr) entries.ReleaseForBatch();
}


int64_t ReaderFileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void FeedReceivedLines(const char* via, bool& lineComplete) {
  std::string r1 = "Received: by " + GetOurHostName() + " (CrvLink/2 " + kVersion + ")\r";
  // The leading blanks make this a continuation of the Received field above, so it must be fed
  // second.
  std::string r2 = std::string("          via ") + via + "; " + RfcDateNow() + "\r";
  FeedRfcBatchLine(r1, lineComplete);
  FeedRfcBatchLine(r2, lineComplete);
}

int ReaderListFiles(const std::string& dir, const std::string& mask, std::vector<std::string>& names) {
  std::vector<std::string> all;
  names.clear();
  const int err = platform::ListDirectory(dir, all);
  if (err != 0) return err;
  for (const std::string& n : all) {
    if (::fnmatch(mask.c_str(), n.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    struct stat st {};
    // Dir and name are simply joined, so Dir must end with "/"; stat follows links, so a link to a
    // regular file counts.
    if (::stat((dir + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return 0;
}

std::string ReaderUpper(std::string s) {
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace crv
