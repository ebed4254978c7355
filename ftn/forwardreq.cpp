/*
 * Turns a request for an area not carried here into a queued line for an uplink and a new
 * pass-through area, and later mails the queued lines. NewsfixCheckForward tries the AreaFix
 * forward records, then the NewsFix ones; the first that suits the requester's groups and offers
 * the tag ends the search. GoPassiveIfUplinkOnly and WakePassiveArea append to the same queue
 * files for existing areas. ProcessFidoReqList reads the FTN queue back, sends one netmail per
 * uplink and sender, and rewrites what is left. AreaFixState must hold the requester before a
 * check starts, and CurrentAreaRec is overwritten when an area is created.
 */
#include "ftn/forwardreq.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/areafix.h"
#include "ftn/areafixcmds.h"
#include "ftn/autocreate.h"
#include "ftn/gatewayentries.h"
#include "ftn/rescan.h"
#include "platform/files.h"

namespace crv {

// NewsfixCheckForward fills this with a default text before it searches a list. SearchNamesList
// replaces it only when the matching line has a description, so the default survives otherwise.
std::string ForwardAreaDescription;

namespace {

constexpr int kAreaFixLogSwitch = 9;  // "Area/newsfix processing"
constexpr size_t kMaxDescription = 60;
constexpr uint8_t kGwTypeNone = 0;

std::string SystemDir() {
  std::string dir = SysCfg.SystemPath;
  // An empty system path stays empty, which makes the file names relative to the working directory
  // instead of the root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// The queue file as another program may have spelled it, else our spelling.
std::string QueuePath(const char* name) {
  std::string found = platform::FindFileNoCase(SystemDir(), name);
  return found.empty() ? SystemDir() + name : found;
}

bool SameAddress(const FtnAddress& a, const FtnAddress& b) {
  // Only the four numbers decide whether two addresses are equal.
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool AppendLine(const std::string& path, const std::string& line) {
  // O_APPEND puts each request behind those already queued, and O_CREAT starts the queue with the
  // first request.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  int err = platform::WriteFully(fd, line + "\r\n");
  if (::close(fd) != 0 && err == 0) err = errno;
  // The first error wins over a later one from close, and it goes back into errno because the
  // callers log errno after a false return.
  errno = err;
  return err == 0;
}

std::string FirstWord(const std::string& s) {
  std::string t = TrimLeft(s);
  // Only a space ends the word; without one, find gives npos and substr returns the whole rest.
  return t.substr(0, t.find(' '));
}

// The single subscriber of an area, or the count when there is not exactly one.
uint16_t OnlySubscriber(const AreaRecord& area, uint16_t& count) {
  count = CountAreaUsers(area.FirstSubscr);
  // The result is also NILRecordNr when the count is 1 but the lookup fails, so callers test both
  // the count and the number.
  if (count != 1) return NILRecordNr;
  SubscrIterator it;
  return FindFirstSubscrUser(area.FirstSubscr, it) ? it.Result : NILRecordNr;
}

// Creates the requested area (pass-through) and connects the uplink, then the requester.
void CreateForwardedArea(const std::string& tag, uint8_t group, const std::string& comment, uint8_t aka,
                         uint16_t uplinkNr) {
  // This is a reference to the global record, not a copy: whatever CurrentAreaRec held before is
  // lost.
  AreaRecord& a = CurrentAreaRec;
  InitNewAreaRecord(a);
  a.AreaName_F = tag;
  a.AreaName_U = tag;
  ClearGroupSet(a.Groups);
  AddToGroupSet(a.Groups, group);
  a.Comment = comment.substr(0, kMaxDescription);
  a.OriginAka = aka;
  SetSingleAkaSet(a.SeenByAkas, aka);
  a.MsgBaseType = BasePassThrough;
  a.MsgBasePath.clear();
  uint16_t nr = AppendAreaRecord(a);
  if (nr == NILRecordNr) {
    WriteLog(1, "Could not add new area " + tag + " to the area base");
    return;
  }
  // The index value is added only after the append succeeded, so a failed append leaves no index
  // entry without a record.
  AddIndexValueToAreaBaseIndexTable(CalcIndexValue(tag));
  ConnectAreaToUser(nr, uplinkNr);
  // The requester's chain head may move: keep AreaFixState's copy current.
  ConnectAreaToUser(nr, AreaFixState.LinkRecNr);
  if (AreaFixState.LinkRecNr != NILRecordNr) ReadUserRecord(AreaFixState.LinkRecNr, AreaFixState.Link);
  // The record is read again after both connects so that CurrentAreaRec reflects the stored
  // subscriber chain and not the state before it was built.
  ReadAreaRecord(nr, a);
}

// Finds the first line whose name matches the tag and returns its description. The order of the
// file matters: a wildcard line placed above an exact one is taken first. A false result with
// opened set means the file was read but does not offer the tag.
bool SearchUucpAreas(const std::string& file, const std::string& tag, std::string& description, bool& opened) {
  std::vector<std::string> lines;
  int err = 0;
  opened = ReadTextFileLines(file, lines, err);
  if (!opened) {
    WriteLogIoError(IoErrorCode(err), "[NewsfixCheckForward] Cannot open UUCP areas file " + file);
    return false;
  }
  const std::string up = UpCaseStr(tag);
  for (std::string line : lines) {
    // Only the first tab needs to become a space here, as the name ends at the first blank of
    // either kind. A line that begins with a blank gets an empty name and is skipped.
    size_t tab = line.find('\t');
    if (tab != std::string::npos) line[tab] = ' ';
    size_t blank = line.find(' ');
    std::string name = UpCaseStr(line.substr(0, blank));
    if (name.empty()) continue;
    size_t star = name.find('*');
    // Text after the star is ignored. For "COMP.*" the star is at 5, so the first five characters
    // of the tag must be "COMP.": COMP.LANG matches and COM.X does not. A lone star matches every
    // tag.
    bool match = star != std::string::npos ? up.compare(0, star, name, 0, star) == 0 : name == up;
    if (!match) continue;
    std::string d = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    for (char& c : d)
      if (c == '\t') c = ' ';
    d = TrimLeft(d);
    std::string ud = UpCaseStr(d);
    // npos is the largest size_t, so min gives the earlier marker, or npos when neither occurs.
    // For "Talk /Mod" the cut is at 5, and TrimRight then leaves "Talk". The position found in the
    // upper-case copy is applied to the original text.
    size_t cut = std::min(ud.find("/MOD"), ud.find("/MEXP"));
    if (cut != std::string::npos) d.erase(cut);
    description = TrimRight(d).substr(0, kMaxDescription);
    return true;
  }
  return false;
}

}  // namespace

// Scans the records from the start and stops at the first with this address. The contents of
// record are meaningful only when the result is true.
bool FindAreaFixForward(const FtnAddress& address, AreaFixForwardRecord& record) {
  int32_t pos = -1;
  for (bool more = ReadFirstAreaFixForward(record, pos); more; more = ReadNextAreaFixForward(record, pos))
    if (SameAddress(record.Uplink, address)) return true;
  return false;
}

void StoreFidoForwardRequest(const FtnAddress& uplink, const std::string& tag, const std::string& prefix,
                             uint8_t akaNr) {
  // akaNr counts from 1: a value of 2 selects Aka[1]. Zero and numbers above kAkaCount fall back
  // to the first address, which keeps the index inside the array.
  if (akaNr == 0 || akaNr > kAkaCount) akaNr = 1;
  // The line is "uplink from request", for example "2:300/5 2:300/1 +NEW.ECHO". ProcessFidoReqList
  // splits it at the first two spaces, so neither address text may contain one.
  const std::string line =
      FtnAddressToText(uplink) + " " + FtnAddressToText(SysCfg.Aka[akaNr - 1]) + " " + prefix + tag.substr(0, 60);
  if (!AppendLine(QueuePath(kFidoReqList), line)) {
    WriteLogIoError(IoErrorCode(errno), "Cannot store AreaFix forward request in FIDOREQ.LST");
    return;
  }
  if (LogSwitch(kAreaFixLogSwitch)) WriteLog(4, "Forward to " + FtnAddressToText(uplink) + ": " + prefix + tag);
}

void StoreUucpForwardRequest(const std::string& systemName, const std::string& tag, const std::string& prefix) {
  // Here a comma separates the system name from the request, and no sending address is written.
  if (!AppendLine(QueuePath(kUucpReqList), systemName + "," + prefix + tag.substr(0, 60))) {
    WriteLogIoError(IoErrorCode(errno), "Cannot store NewsFix forward request in UUCPREQ.LST");
    return;
  }
  if (LogSwitch(kAreaFixLogSwitch)) WriteLog(4, "Forward to " + systemName + ": " + prefix + tag);
}

bool SearchAreasBBS(const std::string& listFile, const std::string& tag) {
  std::vector<std::string> lines;
  int err = 0;
  if (!ReadTextFileLines(listFile, lines, err)) {
    if (err == ENOENT)
      WriteLog(2, "Areafix forward AREAS.BBS file not found: " + listFile);
    else
      WriteLogIoError(IoErrorCode(err), "[SearchAreasBBS] Cannot open areas file " + listFile);
    return false;
  }
  const std::string up = UpCaseStr(tag);
  for (size_t i = 1; i < lines.size(); ++i) {  // the first line is the system's own
    const std::string& l = lines[i];
    // Only lines that start with P in either case are considered, and the tag is their second
    // word. In "p   Some.Area 2:1/1" the first space is at 1, and FirstWord skips the remaining
    // ones to return "Some.Area".
    if (l.empty() || (l[0] != 'P' && l[0] != 'p')) continue;
    size_t blank = l.find(' ');
    if (blank == std::string::npos) continue;
    if (UpCaseStr(FirstWord(l.substr(blank))) == up) return true;
  }
  return false;
}

// The tag is the first word of a line and the description is the rest. Empty lines and those
// starting with a semicolon are skipped, and the first match ends the search.
bool SearchNamesList(const std::string& listFile, const std::string& tag) {
  std::vector<std::string> lines;
  int err = 0;
  if (!ReadTextFileLines(listFile, lines, err)) {
    if (err == ENOENT)
      WriteLog(2, "Areafix forward names file not found: " + listFile);
    else
      WriteLogIoError(IoErrorCode(err), "[SearchNamesList] Cannot open file " + listFile);
    return false;
  }
  const std::string up = UpCaseStr(tag);
  for (std::string l : lines) {
    for (char& c : l)
      if (c == '\t') c = ' ';
    l = Trim(l);
    if (l.empty() || l[0] == ';') continue;
    size_t blank = l.find(' ');
    if (UpCaseStr(l.substr(0, blank)) != up) continue;
    std::string d = blank == std::string::npos ? std::string() : TrimLeft(l.substr(blank));
    if (!d.empty()) ForwardAreaDescription = d.substr(0, kMaxDescription);
    return true;
  }
  return false;
}

uint8_t NewsfixCheckForward(const std::string& rawTag) {
  const std::string tag = rawTag.substr(0, 60);
  if (tag.empty()) return 0;
  // This refers into AreaFixState.Link, which CreateForwardedArea reloads. Both loops return right
  // after that call, so the set does not change while they run.
  const GroupSet& groups = AreaFixState.Link.Groups;
  AreaFixForwardRecord r;
  int32_t pos = -1;
  for (bool more = ReadFirstAreaFixForward(r, pos); more; more = ReadNextAreaFixForward(r, pos)) {
    // The requester only gets areas from forwards whose group it belongs to; a record with neither
    // zone nor net has no usable uplink.
    if (!IsInGroupSet(groups, r.Group) || (r.Uplink.zone == 0 && r.Uplink.net == 0)) continue;
    const std::string uplink = FtnAddressToText(r.Uplink);
    uint16_t uplinkNr = NILRecordNr;
    if (!FindUserByFtnAddress(r.Uplink, uplinkNr) || uplinkNr == NILRecordNr) {
      WriteLog(2, AreaFixRobotName() + " forward system " + uplink + " is not defined in the Userbase!");
      continue;
    }
    // Must come before the search, which may replace it with the description from the list.
    // SearchAreasBBS never does, so areas found there keep this text.
    ForwardAreaDescription = "Requested from " + uplink;
    // An unconditional forward accepts any tag without looking at a list. Otherwise a missing list
    // or a tag not on it moves on to the next forward record.
    if (r.Unconditional == 0) {
      const std::string list = TrimRight(r.AreaListPath);
      if (list.empty()) {
        WriteLog(2, "No arealist defined for conditional areafix forward system " + uplink);
        continue;
      }
      if (!(r.AreaListType == 0 ? SearchAreasBBS(list, tag) : SearchNamesList(list, tag))) continue;
    }
    StoreFidoForwardRequest(r.Uplink, tag, r.AddPlus != 0 ? "+" : "", r.ExportAka);
    WriteLog(4, "Requested " + tag + " from " + uplink);
    CreateForwardedArea(tag, r.Group, ForwardAreaDescription, GetBestAkaIndex(r.Uplink), uplinkNr);
    return 1;
  }

  // NewsFix forwards are reached only when no AreaFix forward took the tag.
  NewsFixForwardRecord n;
  pos = -1;
  for (bool more = ReadFirstNewsFixForward(n, pos); more; more = ReadNextNewsFixForward(n, pos)) {
    const std::string name = TrimRight(n.SystemName);
    const std::string file = TrimRight(n.AreasFile);
    if (name.empty() || file.empty() || !IsInGroupSet(groups, n.Group)) continue;
    uint16_t uplinkNr = NILRecordNr;
    if (!FindUserByRfcName(name, uplinkNr) || uplinkNr == NILRecordNr) {
      WriteLog(2, TrimRight(SysCfg.NewsfixName) + " forward system " + name + " is not defined in the Userbase!");
      continue;
    }
    std::string description;
    bool opened = false;
    // These forwards have no unconditional form: the tag must be in the areas file.
    if (!SearchUucpAreas(file, tag, description, opened)) continue;
    StoreUucpForwardRequest(name, tag, "+");
    WriteLog(4, "Requested " + tag + " from " + name);
    CreateForwardedArea(tag, n.Group, description.empty() ? "Requested from " + name : description,
                        SysCfg.GatewayAka, uplinkNr);
    return 2;
  }
  return 0;
}

// Asks the uplink to stop sending once it is the sole subscriber left, and marks the area passive.
// Areas that do not allow this, or that have other subscribers, are left as they are.
void GoPassiveIfUplinkOnly(AreaRecord& area, uint16_t areaRecNr) {
  if (area.AllowPassive == 0) return;
  uint16_t count = 0;
  uint16_t nr = OnlySubscriber(area, count);
  if (count == 0) {
    WriteLog(4, "No subscribers anymore to " + area.AreaName_F);
    return;
  }
  UserRecord u;
  if (count != 1 || nr == NILRecordNr || !ReadUserRecord(nr, u)) return;
  if (u.UserType == UserFtn) {
    AreaFixForwardRecord r;
    // A sole subscriber without a forward record may be an ordinary link, so no request is sent
    // and the area stays active.
    if (!FindAreaFixForward(u.Ftn.Address, r)) {
      WriteLog(2, "No AreaFix Forward Definition for " + FtnAddressToText(u.Ftn.Address) + "; maybe not the uplink?");
      WriteLogCont("Area cannnot go passive: " + area.AreaName_F);
      return;
    }
    StoreFidoForwardRequest(u.Ftn.Address, area.AreaName_F, "-", area.OriginAka);
  } else if (u.UserType == UserUucp || u.UserType == UserSoup) {
    StoreUucpForwardRequest(TrimRight(u.SystemName), area.AreaName_U, "-");
  }
  area.Passive = 1;
  WriteAreaRecord(areaRecNr, area);
}

// The reverse of GoPassiveIfUplinkOnly. It relies on the uplink being the only subscriber, so it
// has to run before the returning link is connected; with two subscribers it could not tell which
// is the uplink.
void WakePassiveArea(AreaRecord& area, uint16_t areaRecNr) {
  if (area.Passive == 0) return;
  uint16_t count = 0;
  uint16_t nr = OnlySubscriber(area, count);
  if (count == 0) {
    WriteLog(2, "Passive area has no subscribers! Where is the uplink?!");
    return;
  }
  if (count > 1) {
    WriteLog(2, "Passive area has more than one subscribed user! Who is the uplink?!");
    return;
  }
  UserRecord u;
  if (nr == NILRecordNr || !ReadUserRecord(nr, u)) return;
  if (u.UserType == UserFtn) {
    AreaFixForwardRecord r;
    if (!FindAreaFixForward(u.Ftn.Address, r)) {
      WriteLog(2, "No AreaFix Forward Definition for " + FtnAddressToText(u.Ftn.Address) + "; maybe not the uplink?");
      WriteLogCont("Area remains passive: " + area.AreaName_F);
      return;
    }
    StoreFidoForwardRequest(r.Uplink, area.AreaName_F, "+", r.ExportAka);
  } else if (u.UserType == UserUucp || u.UserType == UserSoup) {
    StoreUucpForwardRequest(TrimRight(u.SystemName), area.AreaName_U, "+");
  }
  area.Passive = 0;
  WriteAreaRecord(areaRecNr, area);
}

void ProcessFidoReqList() {
  const std::string path = platform::FindFileNoCase(SystemDir(), kFidoReqList);
  if (path.empty()) return;
  std::vector<std::string> lines;
  int err = 0;
  if (!ReadTextFileLines(path, lines, err)) {
    if (err != ENOENT) WriteLogIoError(IoErrorCode(err), "Cannot open " + path);
    return;
  }
  // The two flags differ on purpose: a visited line is not handled again in this run, but only a
  // sent line leaves the file.
  std::vector<bool> sent(lines.size(), false);     // goes from the queue
  std::vector<bool> visited(lines.size(), false);  // taken this run
  const AreaFixReplyEntries& entries = CurrentAreaFixReplyEntries();
  const DeliveryEntries& delivery = CurrentDeliveryEntries();
  // Each uplink and sending address once, in the order of their first line.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (visited[i]) continue;
    visited[i] = true;
    if (Trim(lines[i]).empty()) {
      // Blank lines count as sent, so they disappear at the next rewrite.
      sent[i] = true;
      continue;
    }
    const std::string& first = lines[i];
    size_t b1 = first.find(' ');
    size_t b2 = b1 == std::string::npos ? std::string::npos : first.find(' ', b1 + 1);
    if (b2 == std::string::npos) {
      WriteLog(1, path + " is corrupt");
      continue;  // kept for the operator
    }
    // The closing space belongs to the prefix: without it, lines from 2:300/10 would be grouped
    // with those from 2:300/1.
    const std::string prefix = first.substr(0, b2 + 1);  // "uplink from "
    const std::string uplinkText = first.substr(0, b1);
    const std::string fromText = first.substr(b1 + 1, b2 - b1 - 1);
    std::vector<size_t> mine;
    // Line i is already marked visited, hence the separate test for k == i. Lines before i need no
    // look, as they were all taken earlier.
    for (size_t k = i; k < lines.size(); ++k)
      if ((k == i || !visited[k]) && lines[k].compare(0, prefix.size(), prefix) == 0) {
        mine.push_back(k);
        visited[k] = true;
      }
    FtnAddress uplink, from;
    AreaFixForwardRecord r;
    if (!TextToFtnAddress(uplinkText, uplink) || !TextToFtnAddress(fromText, from) || !FindAreaFixForward(uplink, r)) {
      WriteLog(2, uplinkText + " is not an AreaFix forward system");
      continue;  // its lines stay queued
    }
    if (entries.NewFtnNetmail == nullptr || delivery.DeliverNow == nullptr) {
      WriteLog(1, "AreaFix forward requests to " + uplinkText + " stay queued: no netmail in this build");
      // Returning here skips the rewrite below, so the queue file is not touched.
      return;
    }
    entries.NewFtnNetmail(from, SysCfg.SysopName, TrimRight(r.Password));
    WriteLog(4, "Sending netmail to uplink " + uplinkText + " (from " + fromText + ")");
    if (delivery.AddFtnDest) delivery.AddFtnDest(TrimRight(r.ManagerName), uplink, false, kGwTypeNone);
    std::vector<std::string> body;
    for (size_t k : mine) {
      body.push_back(lines[k].substr(prefix.size()));
      MsgsAddLine(LineBody, body.back());
      WriteLogCont(body.back());
    }
    WriteLog(6, "End of message");
    const uint8_t result = delivery.DeliverNow();
    MsgsNew();
    // The lines were marked visited but not sent, so the rewrite keeps them and the loop goes on
    // to the next uplink.
    if (result == NotDelivered) continue;  // the lines stay for the next run
    // Marked before the administrator's copy is made, so the outcome of that copy cannot cause the
    // request to be sent twice.
    for (size_t k : mine) sent[k] = true;
    if (SysCfg.CcOfAreaFixForwardRequests != 0 && entries.AddAdminDest != nullptr) {
      // The administrator's copy does not carry the uplink's password.
      WriteLog(6, "Administrator will get a copy too");
      entries.NewFtnNetmail(from, SysCfg.SysopName, std::string(TrimRight(r.Password).size(), '*'));
      entries.AddAdminDest();
      MsgsAddLine(LineBody, "Sent to " + TrimRight(r.ManagerName) + " at " + uplinkText + ":");
      for (const std::string& l : body) MsgsAddLine(LineBody, l);
      delivery.DeliverNow();
      MsgsNew();
    }
  }

  std::string rest;
  // Kept lines all end in CR LF afterwards, even if they were read with a bare LF.
  for (size_t k = 0; k < lines.size(); ++k)
    if (!sent[k]) rest += lines[k] + "\r\n";
  if (rest.empty()) {
    if (::unlink(path.c_str()) != 0) WriteLogIoError(IoErrorCode(errno), "Cannot delete " + path);
    return;
  }
  // The work copy replaces the queue in one rename; a queue that cannot be rewritten stays whole.
  const std::string work = SystemDir() + kFidoReqWork;
  int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Cannot create temporary file " + work);
    return;
  }
  int werr = platform::WriteFully(fd, rest);
  // The data is forced to disk before the rename, so the new name does not come to stand for a
  // file whose contents were not yet written.
  if (werr == 0 && ::fsync(fd) != 0) werr = errno;
  if (::close(fd) != 0 && werr == 0) werr = errno;
  if (werr != 0 || ::rename(work.c_str(), path.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(werr != 0 ? werr : errno), "Cannot create temporary file " + work);
    ::unlink(work.c_str());
  }
}

void FwdReqIdle() {}

void InstallForwardRequests() {
  // Starts from the current entries and replaces three of them, so the others stay installed.
  AreaFixForwardEntries e = CurrentAreaFixForwardEntries();
  e.NewsfixCheckForward = NewsfixCheckForward;
  e.GoPassiveIfUplinkOnly = GoPassiveIfUplinkOnly;
  e.WakePassiveArea = WakePassiveArea;
  SetAreaFixForwardEntries(e);
}

}  // namespace crv
