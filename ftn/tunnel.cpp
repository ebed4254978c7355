/*
 * Files mail packets into per-link tunnel archives in the outbound directory and finds those
 * archives again. TunnelPacket stages a packet under a .pkt name, picks the archive's base name,
 * and either adds the packet or puts it back under its old name. The base name can be computed
 * from a link's user record as a checksum written in base 36. Archives are created in lower case,
 * so the directory search folds case on both sides.
 */
#include "ftn/tunnel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/arcmailname.h"
#include "ftn/gatewayentries.h"
#include "ftn/inbound.h"
#include "ftn/outbound.h"
#include "platform/files.h"

namespace crv {

namespace {

std::string PadRight(const std::string& s, size_t width) {
  std::string r = s.substr(0, width);
  r.resize(width, ' ');
  return r;
}

std::string Zero5(uint16_t v) {
  std::string s = std::to_string(v);
  return std::string(s.size() < 5 ? 5 - s.size() : 0, '0') + s;
}

}  // namespace

// Every field has a fixed width, so the checksum always runs over 60 + 50 + 4 * 5 = 130
// characters. Changing a width, the field order or the seed would rename the archives of existing
// links.
std::string TunnelArchiveBaseName(const UserRecord& user) {
  const FtnAddress& a = user.Ftn.Address;
  const std::string text = PadRight(user.Organization, 60) + PadRight(user.Ftn.SysOp, 50) + Zero5(a.zone) +
                           Zero5(a.net) + Zero5(a.node) + Zero5(a.point);
  uint32_t crc = UpdateCrc32(0xEEEEEEEEu, text);
  const bool top = (crc & 0x80000000u) != 0;
  // 31 bits need at most six base-36 digits, as 36^6 = 2176782336 is above 0x7FFFFFFF. The top bit
  // can therefore go in front as a "1" without exceeding seven digits.
  crc &= 0x7FFFFFFFu;
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[crc % 36]);
    crc /= 36;
  } while (crc != 0);
  if (top) digits.insert(digits.begin(), '1');
  if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
  return "T" + digits;
}

std::string TunnelArchiveBaseName(uint16_t userRecNr) {
  UserRecord user;
  if (!ReadUserRecord(userRecNr, user)) return "";
  return TunnelArchiveBaseName(user);
}

std::vector<TunnelArchiveFile> TunnelArchivesOf(const std::string& dir, const std::string& base) {
  std::vector<TunnelArchiveFile> found;
  const std::string d = dir.empty() ? "./" : (dir.back() == '/' ? dir : dir + "/");
  // The dot belongs to the prefix, so base T0PE47WX does not match t0pe47wxx.mo0.
  const std::string prefix = UpCaseStr(base) + ".";
  DIR* h = ::opendir(d.c_str());
  if (h == nullptr) return found;
  while (struct dirent* e = ::readdir(h)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() || UpCaseStr(name.substr(0, prefix.size())) != prefix) continue;
    struct stat st {};
    if (::stat((d + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({name, static_cast<int64_t>(st.st_mtime), static_cast<int64_t>(st.st_size)});
  }
  ::closedir(h);
  std::sort(found.begin(), found.end(),
            [](const TunnelArchiveFile& a, const TunnelArchiveFile& b) { return a.name < b.name; });
  return found;
}

int64_t NewestFileTime(const std::string& dir, const std::string& base) {
  // -1 marks "no file", since 0 is a valid modification time.
  int64_t newest = -1;
  for (const TunnelArchiveFile& f : TunnelArchivesOf(dir, base)) newest = std::max(newest, f.mtime);
  return newest;
}

bool TunnelPacket(const std::string& name, const FtnAddress& dest, const std::string& linkTunnelName,
                  uint16_t userRecNr, const FtnAddress& linkAddress, uint8_t compression, bool /*isP2k*/) {
  if (compression == ctNone) {
    WriteLog(2, "Fatal error: compression not set for tunnel destination");
    return false;
  }
  std::string pkt = name;
  const bool isPkt = name.size() >= 3 && name.compare(name.size() - 3, 3, "pkt") == 0;
  // From here pkt differs from name only if the packet was staged; the later comparisons use this
  // to decide whether staging must be finished or undone.
  if (!isPkt && !StageAsPkt(false, pkt)) return false;
  std::string base = CurrentRuleEntries().TunnelToArchiveBase(dest);
  if (base.empty()) base = linkTunnelName;
  // Bundles are made in lower case; the sweep finds them whatever their case.
  base = LoCaseStr(base);
  std::string outDir = Trim(SysCfg.OutboundDir);
  if (!outDir.empty() && outDir.back() != '/') outDir += '/';
  if (!base.empty()) {
    const std::string arcName = base + ChooseArcmailName(base, userRecNr, outDir);
    if (AddPacketToArchive(outDir, arcName, pkt, linkAddress, compression)) {
      if (pkt != name) FinishStagedPacket(name);
      return true;
    }
  } else {
    WriteLog(1, "No tunnel archive name for " + FtnAddressToText(dest));
  }
  if (pkt != name) UnstagePkt(pkt, name);
  return false;
}

}  // namespace crv
