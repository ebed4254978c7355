/*
 * Chooses the bundle file that mail for a link goes into and remembers the choice for the rest of
 * the run. Everything hangs on one list, g_bundles: RegisterAttachedBundle adds today's announced
 * bundles, and GetArcmailBundleName searches by destination and adds an entry when it finds none.
 * The announcements have to be scanned before the first search, or a bundle already announced
 * would count as new. File names are listed in lower case, so disk access goes through RealName.
 */
#include "ftn/bundles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/arcmailname.h"
#include "ftn/gatewayentries.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace crv {
namespace {

std::vector<ArcmailBundleRecord> g_bundles;

// Twelve characters make an 8.3 name such as 0000fffe.we0, so this cuts the directory off a full
// path.
std::string LastTwelve(const std::string& s) { return s.size() > 12 ? s.substr(s.size() - 12) : s; }

std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int WeekdayOfCode(std::string_view code) {
  // The index has to count from Sunday as 0, because RegisterAttachedBundle compares it with
  // tm_wday.
  for (int d = 0; d < 7; ++d)
    if (EqualNoCase(code, WeekdayCode(d))) return d;
  return -1;
}

// The file as it is on disk: bundles of other programs may differ in case from the name we hold.
std::string RealName(const std::string& path) {
  std::string found = platform::FindFileNoCase(DirOf(path).empty() ? "./" : DirOf(path), NameOf(path));
  return found.empty() ? path : found;
}

}  // namespace

void Arcmail_Init() { g_bundles.clear(); }
void ClearArcmailList() { g_bundles.clear(); }
const std::vector<ArcmailBundleRecord>& ArcmailBundles() { return g_bundles; }

void DeleteIfEmptyArchive(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Error opening " + name);
    return;
  }
  struct stat st {};
  // When fstat fails the size is unknown and the file stays.
  const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
  ::close(fd);
  if (empty && ::unlink(name.c_str()) != 0)
    WriteLogIoError(IoErrorCode(errno), "Error deleting 0-byte archive " + name);
}

void RegisterAttachedBundle(const std::string& fileName, const FtnAddress& dest) {
  const std::string lower = LoCaseStr(fileName);
  const std::string dir = DirOf(lower);
  const std::string name = NameOf(lower);
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return;
  const std::string ext = name.substr(dot + 1);
  if (UpCaseStr(ext) == "PKT") return;
  const int day = WeekdayOfCode(ext.substr(0, 2));
  if (day < 0) return;
  // Tested before the day, so that the branch below cannot delete an empty file outside the
  // outbound.
  if (!EqualNoCase(dir, SysCfg.OutboundDir)) return;
  if (day != platform::LocalNow().tm_wday) {
    DeleteIfEmptyArchive(RealName(fileName));
    return;
  }
  // Directories keep their configured case; only the bundle's own name is folded.
  g_bundles.push_back({CutShort(DirOf(fileName) + name, 79), dest});
}

std::string GetArcmailBundleName(const std::string& dir, const FtnAddress& dest, const FtnAddress& orig,
                                 bool& isNew, uint16_t userRecNr, uint32_t maxSize, int64_t addSize) {
  CurrentRunEntries().ScanArcmailOnce();
  isNew = false;
  for (ArcmailBundleRecord& item : g_bundles) {
    if (!SameFtnAddress(item.Dest, dest)) continue;
    struct stat st {};
    // A bundle that cannot be found on disk has no size to test and keeps its name. With 900 bytes
    // on disk and a limit of 1000, 50 more fit but 200 more do not.
    if (maxSize > 0 && ::stat(RealName(item.Name).c_str(), &st) == 0 &&
        st.st_size + addSize > static_cast<int64_t>(maxSize)) {
      const std::string base = item.Name.size() > 4 ? item.Name.substr(0, item.Name.size() - 4) : item.Name;
      const std::string next = base + ChooseArcmailName(NameOf(base), userRecNr, DirOf(base));
      // The choice moves on only once the bundle is over the limit; until then it is the same
      // bundle, which is announced already.
      isNew = next != item.Name;
      item.Name = next;
    }
    return LastTwelve(item.Name);
  }

  std::string base;
  // Both forms give eight hex digits. Point 5 of node 3 becomes 8, 003 and 0005. For a node the
  // differences wrap at 16 bits: from 100/1 to 100/3 they are 0 and -2, which gives 0000fffe.
  if (dest.point > 0)
    base = "8" + Word2Hex(dest.node).substr(1) + Word2Hex(dest.point);
  else
    base = Word2Hex(static_cast<uint16_t>(orig.net - dest.net)) + Word2Hex(static_cast<uint16_t>(orig.node - dest.node));
  base = LoCaseStr(base);
  std::string d = dir;
  if (!d.empty() && d.back() != '/') d += '/';
  const std::string full = d + base + ChooseArcmailName(base, userRecNr, d);
  isNew = true;
  g_bundles.push_back({full, dest});
  return LastTwelve(full);
}

}  // namespace crv
