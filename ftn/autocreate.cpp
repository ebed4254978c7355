/*
 * Builds a new area record in the shared CurrentAreaRec, appends it to the area base, enters it in
 * the name index and connects it to the link in CreatingLinkRecNr. That link must be set, or be
 * NILRecordNr, before AutoCreateArea is called, because it also decides the comment and the AKAs.
 * The steps run in a fixed order: defaults, names, base path, link data, append, index,
 * connection. A directory that cannot be made does not stop the creation; an empty name or a
 * failed append does.
 */
#include "ftn/autocreate.h"

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/ftnaddress.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"

namespace crv {

AreaRecord CurrentAreaRec;
uint16_t CreatingLinkRecNr = NILRecordNr;

namespace {

uint16_t g_createdThisRun = 0;

constexpr size_t kMaxAreaName = 60;
constexpr size_t kMaxComment = 60;
constexpr size_t kMaxBasePath = 79;

// The name of the link in the new area's comment.
std::string LinkDescription(const UserRecord& link) {
  switch (link.UserType) {
    case UserFtn: return FtnAddressToText(link.Ftn.Address);
    case UserUucp:
    case UserBag:
    case UserSoup: return link.SystemName;
    default: return "??";
  }
}

// Base directory and name of the new area; the directories are made (failures only logged: the
// base writer reports later when it cannot open the base).
void SetUpMessageBase(AreaRecord& area, std::string_view path) {
  if (area.MsgBaseType == BasePassThrough) {
    area.MsgBasePath = SysCfg.DefaultNewPath;
    return;
  }
  // Only the configured path has trailing blanks removed; a path from the caller is used as given.
  // Either gets its closing slash below.
  std::string dir = path.empty() ? TrimRight(SysCfg.DefaultNewPath) : std::string(path);
  if (dir.empty() || dir.back() != '/') dir += '/';
  // The file name is the CRC of the upper-case area name in hex, so it does not depend on the
  // characters or length of the tag, and the same name gives the same base.
  std::string name = LoCaseStr(Long2Hex(UpdateCrc32(0xFFFFFFFFu, UpCaseStr(area.AreaName_F))));
  int rc = MakeDirTree(dir);
  if (rc != 0) {
    WriteLogIoError(static_cast<uint8_t>(rc), "Could not create directory for new msgbase!");
    WriteLogCont(dir);
  }
  if (area.MsgBaseType == BaseMsg) {
    std::string sub = dir + name + "/";
    // Not tried when the parent failed, so one cause is not logged twice.
    if (rc == 0) {
      rc = MakeDirTree(sub);
      if (rc != 0) {
        WriteLogIoError(static_cast<uint8_t>(rc), "Could not create sub-directory for *.MSG base");
        WriteLogCont(sub);
      }
    }
    area.MsgBasePath = sub;
  } else {
    area.MsgBasePath = dir + name;
  }
  if (area.MsgBasePath.size() > kMaxBasePath) {
    WriteLog(1, "Path of new msgbase longer than " + std::to_string(kMaxBasePath) + " characters:");
    WriteLogCont(area.MsgBasePath);
  }
}

}  // namespace

void InitNewAreaRecord(AreaRecord& area) {
  area = AreaRecord{};
  area.Deleted = 0;
  area.AreaType = AreaEcho;
  ClearGroupSet(area.Groups);
  AddToGroupSet(area.Groups, kAutoCreatedGroup);
  area.FirstSubscr = NILRecordNr;
  SetSingleAkaSet(area.SeenByAkas, 1);
  area.OriginAka = 1;
  area.OriginKind = 1;
  area.Passive = 0;
  area.AllowPassive = 1;
  area.MsgBaseType = SysCfg.MsgBaseType;
  area.Keep_Days = SysCfg.DefaultDays;
  area.Max_Msg = SysCfg.DefaultNumber;
  area.FirstDupeSection = 0;
  area.DupeWeeks = 2;
}

uint16_t AutoCreateArea(std::string_view tag, std::string_view path) {
  AreaRecord& area = CurrentAreaRec;
  InitNewAreaRecord(area);
  area.AreaName_F = CutShort(UpCaseStr(TrimRight(tag)), kMaxAreaName);
  area.AreaName_U = LoCaseStr(area.AreaName_F);
  // An area without a name is never found again: every message would create one more.
  if (area.AreaName_F.empty()) {
    WriteLog(1, "Cannot create an area without a name");
    return NILRecordNr;
  }
  std::string comment = "Auto created on " + Secs2DateStr(NowSecs());

  if (area.MsgBaseType != BasePassThrough) SetUpMessageBase(area, path);
  else area.MsgBasePath = SysCfg.DefaultNewPath;

  UserRecord link;
  // A link that cannot be read is treated like none: the area is still created, without a
  // subscriber.
  bool haveLink = CreatingLinkRecNr != NILRecordNr && ReadUserRecord(CreatingLinkRecNr, link);
  if (haveLink) {
    comment += ", delivered by " + LinkDescription(link);
    if (link.UserType == UserFtn) {
      // For an FTN link, our AKA that suits its address best replaces AKA 1 both as origin and as
      // the only seen-by entry.
      uint8_t aka = GetBestAkaIndex(link.Ftn.Address);
      area.OriginAka = aka;
      SetSingleAkaSet(area.SeenByAkas, aka);
    }
  }
  // The dated text takes 36 characters and ", delivered by " 15, which leaves 9 of the 60 for the
  // link: "2:5000/20" just fits, longer names are cut.
  area.Comment = CutShort(comment, kMaxComment);

  uint16_t recNr = AppendAreaRecord(area);
  if (recNr == NILRecordNr) {
    WriteLog(1, "Could not add new area " + area.AreaName_F + " to the area base");
    return NILRecordNr;
  }
  // Done only after the append succeeded, so the index gets no entry for a record that was not
  // written.
  AddIndexValueToAreaBaseIndexTable(CalcIndexValue(area.AreaName_F));
  if (haveLink) {
    ConnectAreaToUser(recNr, CreatingLinkRecNr);
    ReadAreaRecord(recNr, area);  // the subscriber chain now starts at the link
  }
  ++g_createdThisRun;
  return recNr;
}

uint16_t AreasCreatedThisRun() { return g_createdThisRun; }
void ClearAreasCreatedThisRun() { g_createdThisRun = 0; }

void AutoCreate_Init() {
  g_createdThisRun = 0;
  CreatingLinkRecNr = NILRecordNr;
  CurrentAreaRec = AreaRecord{};
}

}  // namespace crv
