/*
 * Picks the extension of the ARCmail bundle to use today, from the files in the directory and from
 * what the link record remembers. ChooseArcmailName goes through the counters from low to high, so
 * the highest bundle found decides; an index remembered from the same day can only raise that
 * result, and a value past the highest counter wraps to 0. The choice is then stored in the link
 * record, so the next call for that link builds on it.
 */
#include "ftn/arcmailname.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace crv {
namespace {

constexpr const char* kWeekdayCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
constexpr char kCounterChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr uint8_t kNoIndex = 255;

std::string JoinDir(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

// Weekday 1 and index 10 give ".moa"; neither value is checked here.
std::string Extension(int weekday, int index) {
  return LoCaseStr(std::string(".") + kWeekdayCodes[weekday] + kCounterChars[index]);
}

}  // namespace

const char* WeekdayCode(int weekday) {
  return weekday >= 0 && weekday < 7 ? kWeekdayCodes[weekday] : "";
}

uint8_t HighestArcmailIndex() {
  switch (SysCfg.ArcmailExtensions) {
    case 1: return 15;
    case 2: return 35;
    default: return 9;
  }
}

std::string ChooseArcmailName(std::string_view baseName, uint16_t userRecNr, std::string_view dir) {
  const int weekday = platform::LocalNow().tm_wday;
  const int highest = HighestArcmailIndex();
  const bool debug = SysCfg.Debug != 0;

  UserRecord link;
  bool haveLink = userRecNr != NILRecordNr && ReadUserRecord(userRecNr, link);
  uint32_t limit = haveLink ? link.Ftn.ArchiveLimit : 0;

  // Bundles that other software renamed keep being found whatever their letter case.
  std::map<std::string, std::string> present;
  // A directory that cannot be listed counts as one without bundles.
  std::vector<std::string> names;
  if (platform::ListDirectory(dir, names) == 0)
    for (const std::string& n : names) present.emplace(LoCaseStr(n), n);

  int best = -1;
  for (int index = 0; index <= highest; ++index) {
    const std::string wanted = LoCaseStr(std::string(baseName)) + Extension(weekday, index);
    auto it = present.find(wanted);
    if (it == present.end()) continue;
    const std::string file = JoinDir(dir, it->second);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    best = index;
    // best keeps the index of the deleted file, so its name is used again.
    if (st.st_size == 0) {
      if (debug) WriteLog(4, "Deleteing zero-length archive " + file);
      if (::unlink(file.c_str()) != 0)
        WriteLogIoError(IoErrorCode(errno), "Error deleting zero-length archive " + file);
    } else if (limit != 0 && static_cast<uint64_t>(st.st_size) > limit) {
      // Only a size above the limit moves on; a bundle of exactly that size is still used.
      best = index + 1;
      WriteLog(4, "Archive " + file + " has reached limit");
    }
  }

  if (haveLink) {
    if (link.Ftn.ArcmailDay != weekday + 1) {
      link.Ftn.ArcmailDay = static_cast<uint8_t>(weekday + 1);
      link.Ftn.ArcmailIndex = kNoIndex;
    }
    int stored = link.Ftn.ArcmailIndex;
    // Remembered 3 with files 0 and 1 gives 4, as bundle 3 is gone; with files 0 to 5 it stays at
    // 5.
    if (stored != kNoIndex && (best < 0 || stored > best)) best = stored + 1;
  }
  // A full counter starts again at the first bundle of the day.
  if (best < 0 || best > highest) best = 0;

  if (haveLink) {
    link.Ftn.ArcmailIndex = static_cast<uint8_t>(best);
    WriteUserRecord(userRecNr, link);
  }
  WriteLogCont(std::string(kWeekdayCodes[weekday]) + ":" + std::to_string(weekday));
  const std::string ext = Extension(weekday, best);
  if (debug) WriteLog(3, "Archive to use: " + std::string(dir) + std::string(baseName) + ext);
  return ext;
}

}  // namespace crv
