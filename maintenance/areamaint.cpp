#include "maintenance/areamaint.h"

#include <functional>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/replylink.h"
#include "maintenance/basemaint.h"
#include "ui/desktop.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

namespace {

bool EscWaiting() { return KeyPressed() && ReadKey() == kKeyEsc; }

void ShowAborted(TextWindow* w) { SetLinkStatus(w, "Aborted  "); }

// The areas a driver takes: not deleted, an FTN name, a message base, a group of the filter.
bool TakesPart(const AreaRecord& a, const GroupSet& groups, bool needName) {
  return a.Deleted == 0 && (!needName || !TrimRight(a.AreaName_F).empty()) && a.MsgBaseType != BasePassThrough &&
         GroupSetsOverlap(a.Groups, groups);
}

void StartArea(TextWindow* w, const std::string& name) {
  LinkCounters& c = LinkCount();
  c.areaDone = 0;
  c.areaTotal = 0;
  c.areaName = TrimRight(name).substr(0, 50);
  ShowLinkProgress(w);
}

void EndArea(TextWindow* w) {
  LinkCounters& c = LinkCount();
  c.totalMsgs += c.areaDone;
  ShowLinkProgress(w);
}

TextWindow* OpenDriverWindow(const char* title) {
  TextWindow* w = nullptr;
  PushKeyLine();
  OpenLinkWindow(w);
  SetLinkWindowTitle(w, title);
  return w;
}

void CloseDriverWindow(TextWindow*& w) {
  CloseLogFile();
  CloseLinkWindow(w);
  PopKeyLine();
}

// The walk of the area base; Each gets a taking-part area and returns false when it failed, true
// in Stop when the walk ends there. False when the run was aborted.
bool WalkAreas(TextWindow* w, const GroupSet& groups, bool needName, bool slice,
               const std::function<void(const AreaRecord&, uint16_t, bool&)>& each) {
  const uint16_t count = GetAreaCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    if (slice) GiveTimeSlice();
    if (EscWaiting()) {
      ShowAborted(w);
      return false;
    }
    AreaRecord area;
    if (!ReadAreaRecord(nr, area) || !TakesPart(area, groups, needName)) continue;
    bool stop = false;
    each(area, nr, stop);
    if (stop) return false;
  }
  return true;
}

}  // namespace

void LogGroupFilter(const GroupSet& groups) {
  if (GroupSetsEqual(groups, AllGroupsSet)) return;
  std::string text = GroupSetToText(groups, 255).substr(0, 30);
  std::string squeezed;
  for (char ch : text)
    if (ch != ' ') squeezed += ch;
  WriteLog(4, "Only processing for areas in groups " + squeezed);
}

std::string BaseTypeSuffix(uint8_t baseType) {
  switch (baseType) {
    case BaseMsg: return " (*.MSG)";
    case BaseSquish: return " (Squish)";
    case BaseJam: return " (JAM)";
    default: return "";
  }
}

bool UtilLinkAreas(const GroupSet& groups) {
  TextWindow* w = OpenDriverWindow(" Link ");
  WriteLog(6, "Started linking messages in areas");
  LogGroupFilter(groups);
  LinkCounters& c = LinkCount();
  c.areasTotal = GetAreaCount();
  uint16_t linked = 0;
  const bool done = WalkAreas(w, groups, true, false, [&](const AreaRecord& area, uint16_t, bool& stop) {
    ++c.areasTaken;
    StartArea(w, area.AreaName_F);
    switch (area.MsgBaseType) {
      case BaseMsg: stop = UtilLinkArea(area, w); break;
      case BaseSquish: stop = SquishLink(area, w); break;
      case BaseJam: stop = JamLink(area, w); break;
      default: break;
    }
    ++linked;
    EndArea(w);
  });
  if (done)
    WriteLog(6, "Linking completed");
  else
    WriteLog(1, "Linking aborted");
  WriteLogCont("Linked " + std::to_string(c.totalMsgs) + " messages in " + std::to_string(linked) + " areas.");
  CloseDriverWindow(w);
  return true;
}

bool UtilPurgeAreas(const GroupSet& groups) {
  TextWindow* w = OpenDriverWindow(" Purge ");
  WriteLog(6, "Started purging all areas");
  LogGroupFilter(groups);
  LinkCounters& c = LinkCount();
  c.areasTotal = GetAreaCount();
  AbortRun = false;
  uint16_t purged = 0;
  bool ok = true;
  WalkAreas(w, groups, true, true, [&](const AreaRecord& area, uint16_t, bool& stop) {
    if (AbortRun) {
      ShowAborted(w);
      stop = true;
      return;
    }
    ++c.areasTaken;
    StartArea(w, area.AreaName_F);
    bool areaOk = true;
    switch (area.MsgBaseType) {
      case BaseMsg: areaOk = UtilPurgeArea(area, w); break;
      case BaseSquish: areaOk = SquishPurge(area, w); break;
      case BaseJam: areaOk = JAMPurge(area, w); break;
      default: break;
    }
    ok = ok && areaOk;
    ++purged;
    EndArea(w);
  });
  WriteLog(6, "Purging finished");
  WriteLogCont("Purged " + std::to_string(c.purgedBytes) + " bytes in " + std::to_string(purged) + " areas.");
  CloseDriverWindow(w);
  return ok;
}

namespace {

// RENUM and RENUMJAM: the primary netmail area first when all groups are taken.
bool RenumberDriver(const GroupSet& groups, bool jam) {
  TextWindow* w = OpenDriverWindow(jam ? " Renumber " : " Renumber *.MSG ");
  if (jam) {
    SetLinkAreaType(w, "JAM");
    SetLinkStatus(w, "Renumbering");
  }
  WriteLog(6, jam ? "Started renumbering all JAM areas" : "Started renumbering all *.MSG areas");
  LogGroupFilter(groups);
  LinkCounters& c = LinkCount();
  const uint8_t type = jam ? BaseJam : BaseMsg;
  bool ok = true;
  bool done = true;
  auto renumber = [&](const AreaRecord& area) {
    ++c.areasTaken;
    StartArea(w, area.AreaName_F);
    const bool areaOk = jam ? RenumJAM(area, w) : RenumberMSGArea(TrimRight(area.MsgBasePath), w);
    ok = ok && areaOk;
    EndArea(w);
  };
  if (GroupSetsEqual(groups, AllGroupsSet) && SysCfg.NetmailType == type) {
    AreaRecord netmail;
    netmail.AreaName_F = jam ? "NETMAIL" : "Primary Netmail";
    netmail.MsgBasePath = TrimRight(SysCfg.NetmailPath).substr(0, 79);
    netmail.MsgBaseType = type;
    renumber(netmail);
    if (EscWaiting()) {
      ShowAborted(w);
      done = false;
    }
  }
  if (done)
    done = WalkAreas(w, groups, !jam, true, [&](const AreaRecord& area, uint16_t, bool&) {
      if (area.MsgBaseType == type) renumber(area);
    });
  const std::string what = jam ? "Renumber JAM areas " : "Renumber ";
  if (done)
    WriteLog(6, what + "completed");
  else
    WriteLog(4, what + "aborted");
  WriteLogCont("Renumbered " + std::to_string(c.areasTaken) + (jam ? " JAM areas, containing " : " areas, containing ") +
               std::to_string(c.totalMsgs) + " messages.");
  CloseDriverWindow(w);
  return ok;
}

}  // namespace

bool UtilRenumberAreas(const GroupSet& groups) { return RenumberDriver(groups, false); }
bool UtilRenumberJamAreas(const GroupSet& groups) { return RenumberDriver(groups, true); }

bool UtilIndexAreas(const GroupSet& groups) {
  TextWindow* w = OpenDriverWindow(" Index ");
  SetLinkStatus(w, "Rebuilding Index ");
  WriteLog(6, "Started indexing all areas");
  LogGroupFilter(groups);
  LinkCounters& c = LinkCount();
  uint16_t counted = 0;
  bool ok = true;
  WalkAreas(w, groups, true, true, [&](const AreaRecord& area, uint16_t, bool&) {
    ++counted;
    if (area.MsgBaseType != BaseJam) return;
    ++c.areasTaken;
    StartArea(w, area.AreaName_F);
    SetLinkAreaType(w, "JAM        ");
    ok = JamReindex(area, w) && ok;
    EndArea(w);
  });
  WriteLog(6, "Indexing finished");
  WriteLogCont("Indexed " + std::to_string(c.totalMsgs) + " messages in " + std::to_string(counted) + " areas.");
  CloseDriverWindow(w);
  return ok;
}

}  // namespace crv
