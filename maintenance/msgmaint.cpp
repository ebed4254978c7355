// *.MSG areas: the purge by file age and message limit, and the renumbering to 1..n that carries
// LASTREAD and msgindex.cl along. The renumbering writes its plan first (msgrenum.$$$ with the new
// LASTREAD and index beside it), renames one file at a time, never over another, and a run that
// finds a plan left by a stopped one finishes it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/filetools.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "ftn/dotmsg.h"
#include "ftn/replylink.h"
#include "maintenance/basemaint.h"
#include "platform/files.h"

namespace crv {

namespace {

// The plan file is the commit mark of a renumbering: it is written after the two prepared files
// and deleted after everything else, so prepared files found without it belong to a run that
// changed nothing yet.
constexpr const char* kPlanName = "msgrenum.$$$";
constexpr const char* kNewIndexName = "msgindex.$$$";
constexpr const char* kNewLastReadName = "lastread.$$$";

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Finds the file whatever its letter case. When there is none, the name is joined as given, so
// callers still get a usable path to read or rename to.
std::string RealName(const std::string& dir, const char* name) {
  std::string found = platform::FindFileNoCase(dir, name);
  return found.empty() ? dir + name : found;
}

// Puts a prepared file in place of its target; 0 or errno.
int PutInPlace(const std::string& dir, const char* prepared, const char* target) {
  const std::string from = dir + prepared;
  // No prepared file counts as success, because one is written only when the content changes.
  if (!Exists(from)) return 0;
  return ::rename(from.c_str(), RealName(dir, target).c_str()) == 0 ? 0 : errno;
}

// Finishes the renames of a plan from the first one not yet done; false after logging a failure.
bool RunPlan(const std::string& dir, const std::string& plan) {
  // Each plan line is "old new" ended by a newline; a tail without the newline is not executed.
  size_t at = 0;
  while (at < plan.size()) {
    size_t end = plan.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = plan.substr(at, end - at);
    at = end + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string from = dir + line.substr(0, blank), to = dir + line.substr(blank + 1);
    if (!Exists(from)) continue;  // done before the stop
    const int err = platform::RenameNoReplace(from, to);
    if (err != 0) {
      WriteLogIoError(IoErrorCode(err), "[RenumberMSGArea] Error renaming " + line.substr(0, blank));
      return false;
    }
  }
  // The index and LASTREAD refer to the new numbers, so they are put in place only after the
  // message files have been renamed.
  for (auto [prepared, target] : {std::pair{kNewIndexName, kMsgIndexName}, std::pair{kNewLastReadName, "LASTREAD"}}) {
    const int err = PutInPlace(dir, prepared, target);
    if (err != 0) {
      WriteLogIoError(IoErrorCode(err), std::string("[RenumberMSGArea] Error renaming ") + prepared);
      return false;
    }
  }
  if (::unlink((dir + kPlanName).c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "[RenumberMSGArea] Error deleting " + dir + kPlanName);
    return false;
  }
  return true;
}

// A plan left by a stopped renumbering is finished; prepared files without a plan are removed.
bool FinishStoppedRenumber(const std::string& dir) {
  // A plan may hold no renames at all, when only the index or LASTREAD changed.
  std::string plan;
  if (ReadWholeFile(dir + kPlanName, plan)) {
    WriteLog(4, "Finishing the renumbering of " + dir);
    return RunPlan(dir, plan);
  }
  for (const char* name : {kNewIndexName, kNewLastReadName}) ::unlink((dir + name).c_str());
  return true;
}

}  // namespace

// Purges in two passes: first by file age, then by count over what the first pass kept. Returns
// false when a stopped renumbering can't be finished, the directory can't be read or a deletion
// fails.
bool UtilPurgeArea(const AreaRecord& area, TextWindow* w) {
  const std::string dir = FidoMsgDirectory(area.MsgBasePath);
  const std::string name = TrimRight(area.AreaName_F);
  LinkCounters& c = LinkCount();
  SetLinkAreaType(w, "Fido *.MSG ");
  SetLinkStatus(w, "Scanning   ");
  if (!FinishStoppedRenumber(dir)) return false;
  const bool byAge = area.Keep_Days != 0;
  // With Keep_Days 30 the cutoff lies 2,592,000 seconds back; a file dated exactly at the cutoff
  // stays. Zero days turns the age pass off.
  const int64_t cutoff = static_cast<int64_t>(::time(nullptr)) - int64_t{area.Keep_Days} * 86400;
  std::vector<FidoMsgEntry> files;
  if (!ListFidoMsgFiles(dir, files)) {
    WriteLogIoError(IoErrorCode(errno), "[UtilPurgeArea] Error reading " + dir);
    return false;
  }
  int64_t total = 0, deleted = 0;
  bool ok = true;
  // Reports a failed deletion both ways: the age pass ignores the result and goes on, with ok
  // remembering the failure, while the limit pass stops at once.
  auto erase = [&](const FidoMsgEntry& f) {
    ++deleted;
    if (::unlink((dir + f.Name).c_str()) == 0) return true;
    WriteLogIoError(IoErrorCode(errno), "Error deleting fido " + std::to_string(f.Number) + ".MSG message from " + name);
    ok = false;
    return false;
  };
  // These are pointers into files, so that vector must not change while kept is in use.
  std::vector<const FidoMsgEntry*> kept;  // ascending numbers, as listed
  for (const FidoMsgEntry& f : files) {
    if (!f.NumberValid) continue;
    ++total;
    ++c.areaTotal;
    if (c.areaTotal % 25 == 1) {
      ShowLinkAreaProgress(w);
      GiveTimeSlice();
    }
    struct stat st;
    // A file whose date can't be read is kept, and counts towards the message limit.
    if (byAge && ::stat((dir + f.Name).c_str(), &st) == 0 && st.st_mtime < cutoff) {
      c.purgedBytes += st.st_size;
      erase(f);
    } else {
      kept.push_back(&f);
    }
  }
  // The size test comes first because the subtraction below is unsigned and would wrap. With 120
  // kept and a limit of 100, the first 20 go, which are the lowest numbers.
  if (area.Max_Msg > 0 && kept.size() > static_cast<size_t>(area.Max_Msg)) {
    SetLinkStatus(w, "Purging    ");
    for (size_t i = 0; i < kept.size() - static_cast<size_t>(area.Max_Msg); ++i)
      if (!erase(*kept[i])) return false;
  }
  // Rounded to the nearest whole percent: 3 deleted of 8 is 37.5 and shows as 38. An empty area
  // would divide by zero, hence the test.
  const int64_t percent = total == 0 ? 0 : std::llround(static_cast<double>(deleted) * 100.0 / static_cast<double>(total));
  WriteLogCont("*.MSG  Old:" + PadLeft(5, std::to_string(total)) + " msgs New:" + PadLeft(5, std::to_string(total - deleted)) +
               " msgs Saves: " + PadLeft(3, std::to_string(percent)) + "% in " + name);
  return ok;
}

// Works out the renames, index and LASTREAD in memory, writes them to disk with the plan last, and
// leaves the changes to the real files to RunPlan.
bool RenumberMSGArea(const std::string& dirIn, TextWindow* w) {
  const std::string dir = FidoMsgDirectory(dirIn);
  LinkCounters& c = LinkCount();
  SetLinkAreaType(w, "Fido *.MSG ");
  SetLinkStatus(w, "Scanning   ");
  struct stat st;
  // An area without a directory has nothing to renumber and counts as success.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  if (!FinishStoppedRenumber(dir)) return false;
  std::vector<FidoMsgEntry> files;
  if (!ListFidoMsgFiles(dir, files)) {
    WriteLogIoError(IoErrorCode(errno), "[RenumberMSGArea] Error reading " + dir);
    return false;
  }
  std::vector<const FidoMsgEntry*> msgs;
  for (const FidoMsgEntry& f : files)
    if (f.NumberValid) msgs.push_back(&f);
  GiveTimeSlice();
  SetLinkStatus(w, "Updating");
  c.areaDone = static_cast<int64_t>(msgs.size());

  // The plan: the renames, the new index and the new LASTREAD.
  std::string plan;
  // Files 1, 3 and 7 give "3.msg 2.msg" and then "7.msg 3.msg". Ascending order matters: 3.msg has
  // to move away before 7.msg can take its name.
  for (size_t i = 0; i < msgs.size(); ++i) {
    const std::string to = std::to_string(i + 1) + ".msg";
    if (msgs[i]->Name != to) plan += msgs[i]->Name + " " + to + "\n";
  }
  std::string index;
  const std::string indexName = RealName(dir, kMsgIndexName);
  const bool haveIndex = ReadWholeFile(indexName, index);
  std::string newIndex = index;
  if (haveIndex) {
    // The index has four bytes per message number, with slot 0 left alone. When message 7 becomes
    // 3, bytes 28 to 31 are copied to 12 to 15. Reading from the old index keeps earlier copies
    // from spoiling later ones.
    for (size_t i = 0; i < msgs.size(); ++i) {
      const uint64_t n = msgs[i]->Number;
      if (n != i + 1 && 4 * n + 4 <= index.size()) newIndex.replace(4 * (i + 1), 4, index, 4 * n, 4);
    }
    // Slots past the last new number are cut off: three messages leave 16 bytes. A shorter index
    // is not extended.
    if (newIndex.size() > 4 * (msgs.size() + 1)) newIndex.resize(4 * (msgs.size() + 1));
  }
  std::string lastRead;
  const bool haveLastRead = ReadWholeFile(RealName(dir, "LASTREAD"), lastRead) && lastRead.size() >= 2;
  std::string newLastRead = lastRead;
  if (haveLastRead) {
    // Only the 16-bit number at the start of LASTREAD is translated; the bytes after it are kept.
    // With messages 1, 3 and 7, a last read of 7 becomes 3.
    const uint16_t lr = GetU16(reinterpret_cast<const uint8_t*>(lastRead.data()));
    if (msgs.empty()) {
      PutU16(reinterpret_cast<uint8_t*>(newLastRead.data()), 1);
    } else {
      for (size_t i = 0; i < msgs.size(); ++i)
        if (msgs[i]->Number == lr) {
          PutU16(reinterpret_cast<uint8_t*>(newLastRead.data()), static_cast<uint16_t>(i + 1));
          break;
        }
    }
  }
  // An area already numbered 1..n with matching files ends here without writing anything.
  if (plan.empty() && newIndex == index && newLastRead == lastRead) return true;
  int err = 0;
  if (haveIndex && newIndex != index) err = platform::ReplaceFileAtomically(dir + kNewIndexName, newIndex);
  if (err == 0 && haveLastRead && newLastRead != lastRead)
    err = platform::ReplaceFileAtomically(dir + kNewLastReadName, newLastRead);
  // Must come after both prepared files: once the plan exists, the next run acts on it instead of
  // removing them.
  if (err == 0) err = platform::ReplaceFileAtomically(dir + kPlanName, plan);
  if (err != 0) {
    WriteLogIoError(IoErrorCode(err), "[RenumberMSGArea] Error writing " + dir + kPlanName);
    // With no plan on disk this removes the prepared files; the renumbering has failed either way,
    // so its result is not used.
    FinishStoppedRenumber(dir);
    return false;
  }
  return RunPlan(dir, plan);
}

}  // namespace crv
