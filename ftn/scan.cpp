#include "ftn/scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/seenby.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/gatewayentries.h"
#include "ftn/jammail.h"
#include "ftn/kludges.h"
#include "ftn/msgbaseio.h"
#include "ftn/origin.h"
#include "ftn/squishmail.h"
#include "platform/files.h"
#include "ui/screen.h"

namespace crv {

namespace {

ScanServices services = DefaultScanServices();

constexpr uint16_t kAttrFileAttached = 0x0010;
constexpr uint16_t kAttrInTransit = 0x0020;
constexpr uint16_t kAttrKillSent = 0x0080;
constexpr uint16_t kAttrLocal = 0x0100;
constexpr uint8_t kMailerFrontDoor = 1;
// Auto-created areas and the two groups after them are never scanned.
constexpr uint8_t kFirstUnscannedGroup = 126;

constexpr const char* kEchoTossLog = "ECHOTOSS.LOG";
constexpr const char* kEchoMailJam = "ECHOMAIL.JAM";

constexpr uint8_t ListNone = 0, ListEchoToss = 1, ListEchoMailJam = 2;

// One bit per area record, so that an area named twice, or named and then met again in the
// follow-up pass, is scanned once.
std::vector<bool> scannedAreas;

bool IsAreaScanned(uint16_t recNr) { return recNr < scannedAreas.size() && scannedAreas[recNr]; }
void MarkAreaScanned(uint16_t recNr) {
  if (recNr < scannedAreas.size()) scannedAreas[recNr] = true;
}

std::string SystemDir() {
  std::string dir = SysCfg.SystemPath;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// The real name of a change list that another program dropped in, or empty.
std::string ChangeListPath(const char* name) { return platform::FindFileNoCase(SystemDir(), name); }

uint8_t FindChangeList(std::string& path) {
  path = ChangeListPath(kEchoTossLog);
  if (!path.empty()) return ListEchoToss;
  path = ChangeListPath(kEchoMailJam);
  if (!path.empty()) return ListEchoMailJam;
  return ListNone;
}

bool OpenChangeList(const std::string& path, std::vector<std::string>& lines) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Failed to open " + path);
    return false;
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      WriteLogIoError(IoErrorCode(err), "Failed to open " + path);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  WriteLogCont("Using found " + path + " listing");
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return true;
}

void RemoveChangeList(const std::string& path) {
  // Left in place it is used again by the next SCAN, which does no harm.
  if (::unlink(path.c_str()) != 0) WriteLogIoError(IoErrorCode(errno), "Failed to remove area listing");
}

// An Esc key waiting stops the run between two areas.
void CheckEsc() {
  if (KeyPressed() && ReadKey() == kKeyEsc) AbortFlag = true;
}

bool ReadAndScan(uint16_t recNr) {
  AreaRecord area;
  if (!ReadAreaRecord(recNr, area)) return false;
  ScanArea(area, recNr);
  return true;
}

void CallReader(uint8_t baseType, uint16_t recNr, const AreaRecord& area, bool primary, bool tossBad) {
  ScanServices::Reader reader = nullptr;
  const char* kind = "";
  switch (baseType) {
    case BaseMsg:
      reader = services.ScanFidoMsgArea;
      kind = "*.MSG";
      break;
    case BaseSquish:
      reader = services.SquishScan;
      kind = "Squish";
      break;
    case BaseJam:
      reader = services.JamScan;
      kind = "JAM";
      break;
    default:
      WriteLogCont("Unexpected situation in ScanArea(); **REPORT**");
      return;
  }
  if (!reader) {
    WriteLog(1, std::string("Scanning of ") + kind + " bases is not available in this build");
    return;
  }
  reader(recNr, area, primary, tossBad);
}

void ScanPrimaryNetmail() {
  if (SysCfg.NetmailPath.empty()) {
    WriteLog(2, "Primary netmail area message base path is missing");
    return;
  }
  Progress_SetTask("Scanning primary netmail area");
  CallReader(SysCfg.NetmailType, NILRecordNr, ScanPrimaryNetmailArea(), true, false);
}

}  // namespace

bool IsAreaFixName(const std::string& upName) {
  for (const std::string& n : SysCfg.AreafixName) {
    std::string t = UpCaseStr(Trim(n));
    if (!t.empty() && t == upName) return true;
  }
  return false;
}


ScanServices DefaultScanServices() {
  ScanServices s;
  s.ScanFidoMsgArea = ScanFidoMsgArea;
  s.SquishScan = SquishScan;
  s.JamScan = JamScan;
  return s;
}
ScanServices& CurrentScanServices() { return services; }
void SetScanServices(const ScanServices& s) { services = s; }

AreaRecord ScanPrimaryNetmailArea() {
  AreaRecord a;
  a.AreaType = AreaNetmail;
  a.AreaName_F = "PRIMARY NETMAIL";
  a.MsgBaseType = SysCfg.NetmailType;
  a.MsgBasePath = SysCfg.NetmailPath;
  return a;
}

AreaRecord ScanBadArea() {
  AreaRecord a;
  a.AreaType = AreaEcho;
  a.AreaName_F = "CrvBad";
  a.MsgBaseType = SysCfg.BadmailType;
  a.MsgBasePath = SysCfg.BadmailPath;
  return a;
}

void ScanArea(const AreaRecord& area, uint16_t areaRecNr) {
  if (area.Deleted != 0 || area.AreaType == AreaLocal) return;
  if (area.AreaName_F.empty() || area.MsgBaseType == BasePassThrough || area.MsgBasePath.empty()) return;
  if (area.AreaType == AreaEcho && NoEchoScan) return;
  for (int g = kFirstUnscannedGroup; g <= kGroupCount; ++g)
    if (IsInGroupSet(area.Groups, static_cast<uint8_t>(g))) return;
  Progress_SetTask("Scanning " + area.AreaName_F);
  GiveTimeSlice();
  CallReader(area.MsgBaseType, areaRecNr, area, false, false);
}

void ScanOutgoingMail() {
  WriteLog(6, "SCAN for outgoing Local mail started");
  if (!NoNetScan) ScanPrimaryNetmail();

  std::string listPath;
  uint8_t list = NoEchoScan ? ListNone : FindChangeList(listPath);
  const uint16_t count = GetAreaCount();
  scannedAreas.assign(list != ListNone ? static_cast<size_t>(count) + 1 : 0, false);

  if (list == ListNone) {
    for (uint16_t nr = 1; nr <= count && !AbortFlag; ++nr) {
      ReadAndScan(nr);
      CheckEsc();
    }
  } else {
    std::vector<std::string> lines;
    if (!OpenChangeList(listPath, lines)) {
      scannedAreas.clear();
      return;
    }
    for (const std::string& line : lines) {
      if (AbortFlag) break;
      if (list == ListEchoToss) {
        std::string tag = UpCaseStr(TrimRight(line));
        if (tag.empty()) continue;
        uint16_t nr = GetAreaRecNrByFtnName(tag);
        if (nr == NILRecordNr) {
          WriteLogCont("Ignoring undefined area " + tag);
        } else if (!IsAreaScanned(nr)) {
          ReadAndScan(nr);
          MarkAreaScanned(nr);
        }
      } else {
        // A line that holds only a path names that base; an empty path would match any area.
        size_t blank = line.find(' ');
        std::string path = UpCaseStr(TrimRight(blank == std::string::npos ? line : line.substr(0, blank)));
        if (path.empty()) continue;
        for (uint16_t nr = 1; nr <= count; ++nr) {
          if (IsAreaScanned(nr)) continue;
          AreaRecord area;
          if (!ReadAreaRecord(nr, area)) continue;
          if (area.MsgBaseType == BasePassThrough) continue;
          if (UpCaseStr(area.MsgBasePath).find(path) == std::string::npos) continue;
          ScanArea(area, nr);
          MarkAreaScanned(nr);
          break;
        }
      }
      CheckEsc();
    }
    RemoveChangeList(listPath);

    if (!NoNetScan && !AbortFlag) {
      WriteLog(6, "Scanning secondary netmail and e-mail areas");
      for (uint16_t nr = 1; nr <= count && !AbortFlag; ++nr) {
        if (IsAreaScanned(nr)) continue;
        AreaRecord area;
        if (!ReadAreaRecord(nr, area)) continue;
        if (area.AreaType != AreaNetmail && area.AreaType != AreaEmail) continue;
        ScanArea(area, nr);
        MarkAreaScanned(nr);
        CheckEsc();
      }
    }
  }
  scannedAreas.clear();
  WriteLog(6, "SCAN finished");
}

void TossBadArea() {
  WriteLog(6, "TOSSBAD started");
  if (SysCfg.BadmailType == BasePassThrough) {
    WriteLog(2, "No BAD area defined");
    return;
  }
  // The bad-area kludges are ours only here; arriving from outside they mean nothing.
  const bool saved = KludgeTossBadMode();
  SetKludgeTossBadMode(true);
  CallReader(SysCfg.BadmailType, NILRecordNr, ScanBadArea(), false, true);
  SetKludgeTossBadMode(saved);
  WriteLog(6, "TOSSBAD finished");
}

bool ShouldExportNetmail(bool primary, const std::string& toName, const FtnAddress& toAddr) {
  if (Msg.Ready_F == ReadyF_ScannedNet) {
    const std::string up = UpCaseStr(toName);
    if (services.IsMappedFtnUser && services.IsMappedFtnUser(up, toAddr)) {
      Msg.Attr_F |= kAttrLocal;
    } else if (IsOurAka(toAddr)) {
      const bool forGateway =
          (!SysCfg.GatewayUser.empty() && up == UpCaseStr(SysCfg.GatewayUser)) ||
          (services.FindMailingListByName && services.FindMailingListByName(toName) >= 0) ||
          up == "LISTSERV" || up == "LISTSERVER" || IsAreaFixName(up) || CurrentRuleEntries().IsSendFileKey(up) ||
          (SysCfg.AcceptTo != 0 && (up.find('@') != std::string::npos || up.find('!') != std::string::npos));
      if (!forGateway) return false;
      Msg.Attr_F |= kAttrLocal;
    } else if (primary && SysCfg.MailerType == kMailerFrontDoor) {
      // The mailer sends these itself.
      if ((Msg.Attr_F & kAttrFileAttached) != 0) return false;
      FtnAddress route;
      if (!services.GetFtnRoute || services.GetFtnRoute(toAddr, route) != 2) return false;
    }
  }
  return (Msg.Attr_F & (kAttrLocal | kAttrInTransit)) != 0;
}

namespace {
// The duplicate key of a message re-tossed from the BAD area, recorded once it is stored.
struct PendingDupeKey {
  bool pending = false;
  uint32_t key = 0;
  AreaRecord area;
  uint16_t areaRecNr = NILRecordNr;
};

// A message re-tossed from the BAD area is checked against the duplicate base as the tosser does
// it, so that the same message arriving again is caught; a new key is left in Pending.
bool IsDupeOfTossedMessage(uint16_t areaRecNr, PendingDupeKey& pending) {
  AreaRecord area;
  if (SysCfg.DupeChecking == 0 || areaRecNr == NILRecordNr || !ReadAreaRecord(areaRecNr, area) || area.DupeWeeks == 0)
    return false;
  // The tosser makes the key before it completes the destination's zone, which a packed message
  // header does not carry; the BAD area stored the completed address.
  FtnAddress to = Msg.ToAddr_F;
  to.zone = 0;
  const uint32_t key = DupeBase_FtnKeyOf(Msg.FromUser_F, Msg.FromAddr_F, Msg.ToUser_F, to, Msg.Subj_F, Msg.Date_F);
  DupeBase_SelectArea(area, areaRecNr);
  if (DupeBase_Check(key)) {
    WriteLog(4, "Echomail message is a duplicate");
    return true;
  }
  pending = PendingDupeKey{true, key, area, areaRecNr};
  return false;
}
}  // namespace

uint8_t DeliverScannedMessage(uint16_t areaRecNr, bool remove) {
  Msg.ExportArea = areaRecNr;
  if (Msg.Ready_F == ReadyF_ScannedNet && Msg.ToUser_F.empty()) {
    WriteLog(1, "To-user is empty; not exporting message");
    return ScanNotExported;
  }
  bool removeAfter = remove;
  PendingDupeKey pendingKey;
  if (Msg.Ready_F == ReadyF_ScannedEcho) {
    uint16_t nr = GetAreaRecNrByFtnName(Msg.Area_F);
    if (nr == NILRecordNr) nr = Msg.AreaRecNr_F;
    if (KludgeTossBadMode() && IsDupeOfTossedMessage(nr, pendingKey)) {
      Msg.Ready_F = ReadyF_Dupe;
    } else {
      CurrentDeliveryEntries().AddAreaToAreaRecNrsList(nr);
      ExtractSeenByAndPath(Msg.FromAddr_F.zone);
      CurrentDeliveryEntries().AddEcho();
    }
  } else if (Msg.Ready_F == ReadyF_ScannedNet) {
    CurrentDeliveryEntries().AddFtnDest(Msg.ToUser_F, Msg.ToAddr_F, false, 0);
    if ((Msg.Attr_F & kAttrKillSent) != 0 || (Msg.Flags_F & FlagBit(flgKS)) != 0) removeAfter = true;
    if (SysCfg.KillAfterAreaFix != 0 && IsOurAka(Msg.ToAddr_F) && IsAreaFixName(UpCaseStr(Msg.ToUser_F)))
      removeAfter = true;
  }
  Msg.SenderUserRecNr = NILRecordNr;
  Msg.OrigToUser_F = Msg.ToUser_F;
  const bool netmail = Msg.Ready_F == ReadyF_ScannedNet;
  const unsigned failuresBefore = MsgBase_StoreFailures();
  uint8_t result = CurrentDeliveryEntries().DeliverNow();
  const bool storeFailed = MsgBase_StoreFailures() != failuresBefore;
  if (pendingKey.pending && !storeFailed) {
    DupeBase_SelectArea(pendingKey.area, pendingKey.areaRecNr);
    DupeBase_Add(pendingKey.key);
  }

  uint8_t disposition;
  switch (result) {
    case DeliveredNormally:
      disposition = ScanExported;
      break;
    case HandledByGateway:
      disposition = ScanHandledKeep;
      break;
    case GatedToEmail:
      disposition = SysCfg.KillGatedNetmail != 0 ? ScanExportedRemove : ScanExported;
      break;
    case NotDelivered:
      // A netmail is marked or removed only once it is written somewhere. Echomail that reached
      // its FTN links is marked all the same, so that they do not get it again.
      if (netmail) return ScanNotDelivered;
      disposition = ScanExported;
      break;
    default:
      WriteLog(0, "Unknown DeliverResult: " + Byte2Str(result));
      disposition = ScanExported;
      break;
  }
  if (removeAfter) {
    // The message is removed only once every copy of it was stored (a BAD area message that could
    // not be stored in its area stays in BAD).
    if (storeFailed) return ScanNotDelivered;
    disposition = ScanExportedRemove;
  }
  return disposition;
}

}  // namespace crv
