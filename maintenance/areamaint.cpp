/*
 * Links, purges, renumbers and reindexes message areas, either in one pass over the area base or
 * for areas picked from a list on the screen. The passes open a progress window, let WalkAreas
 * hand them the areas of the group filter, call the routine for the area's base type and log the
 * totals. The list screen goes through DoAreaMaintenance instead, which also knows the
 * configuration's own areas. All of them share the counters behind LinkCount(): an area's count is
 * set to zero before its routine runs and added to the total afterwards, so those steps must stay
 * in that order.
 */
#include "maintenance/areamaint.h"

#include <functional>
#include <memory>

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
#include "ui/fieldeditor.h"
#include "ui/menu.h"
#include "ui/picklist.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

namespace {

// Does not wait: ReadKey is called only when a key is there. Any other key that was waiting is
// read and lost.
bool EscWaiting() { return KeyPressed() && ReadKey() == kKeyEsc; }

void ShowAborted(TextWindow* w) { SetLinkStatus(w, "Aborted  "); }

// The areas a driver takes: not deleted, an FTN name, a message base, a group of the filter.
bool TakesPart(const AreaRecord& a, const GroupSet& groups, bool needName) {
  // A pass-through area has no message base to work on. The name is trimmed first, so one made up
  // of blanks counts as empty; with needName false such an area takes part as well.
  return a.Deleted == 0 && (!needName || !TrimRight(a.AreaName_F).empty()) && a.MsgBaseType != BasePassThrough &&
         GroupSetsOverlap(a.Groups, groups);
}

// Clears the counts of the area but leaves the run's totals alone. It must come before the area's
// routine, or the count of the area before would be added a second time.
void StartArea(TextWindow* w, const std::string& name) {
  LinkCounters& c = LinkCount();
  c.areaDone = 0;
  c.areaTotal = 0;
  c.areaName = TrimRight(name).substr(0, 50);
  ShowLinkProgress(w);
}

// Adds what the routine left in areaDone to the run's total. Call it once for each StartArea,
// since a second call would count the same messages again.
void EndArea(TextWindow* w) {
  LinkCounters& c = LinkCount();
  c.totalMsgs += c.areaDone;
  ShowLinkProgress(w);
}

// Saves the key line and opens the window; CloseDriverWindow undoes both, so each call needs its
// counterpart on every way out.
TextWindow* OpenDriverWindow(const char* title) {
  TextWindow* w = nullptr;
  PushKeyLine();
  OpenLinkWindow(w);
  SetLinkWindowTitle(w, title);
  return w;
}

// Closes the log as well, which is why the drivers write their closing lines before they call
// this.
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
    // Esc is looked at between areas only, so the walk does not break off an area that is being
    // worked on.
    if (EscWaiting()) {
      ShowAborted(w);
      return false;
    }
    AreaRecord area;
    // A record that cannot be read is passed over like one outside the filter, and does not end
    // the walk or count as a failure.
    if (!ReadAreaRecord(nr, area) || !TakesPart(area, groups, needName)) continue;
    bool stop = false;
    // The callback returns nothing. A failure reaches the driver through the variables its lambda
    // captures, and only stop ends the walk; the "Aborted" status is then left to the callback.
    each(area, nr, stop);
    if (stop) return false;
  }
  return true;
}

}  // namespace

// A filter that takes all groups is no restriction and is not logged. The text is cut to 30
// characters before the blanks are taken out, so the logged list can be shorter than 30.
void LogGroupFilter(const GroupSet& groups) {
  if (GroupSetsEqual(groups, AllGroupsSet)) return;
  std::string text = GroupSetToText(groups, 255).substr(0, 30);
  std::string squeezed;
  for (char ch : text)
    if (ch != ' ') squeezed += ch;
  WriteLog(4, "Only processing for areas in groups " + squeezed);
}

// The leading blank belongs to the suffix, so that it can be appended directly to an area name. A
// type without a suffix leaves the name as it is.
std::string BaseTypeSuffix(uint8_t baseType) {
  switch (baseType) {
    case BaseMsg: return " (*.MSG)";
    case BaseSquish: return " (Squish)";
    case BaseJam: return " (JAM)";
    default: return "";
  }
}

// The link routines return true to end the run, the opposite of the purge and renumber routines,
// whose true means success. Their result therefore goes into stop, and an abort shows in the log
// only, as the function returns true either way.
bool UtilLinkAreas(const GroupSet& groups) {
  TextWindow* w = OpenDriverWindow(" Link ");
  WriteLog(6, "Started linking messages in areas");
  LogGroupFilter(groups);
  LinkCounters& c = LinkCount();
  // This is the number of records in the area base, not of the areas that pass the filter.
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
    // An area whose routine asked to stop is still counted, and EndArea still adds the messages
    // done in it.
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
  // The flag is global and may still be set from an earlier run, which would end this one at its
  // first area.
  AbortRun = false;
  uint16_t purged = 0;
  bool ok = true;
  WalkAreas(w, groups, true, true, [&](const AreaRecord& area, uint16_t, bool& stop) {
    // AbortRun is tested before the next area is started, so the area during which it was set has
    // already been counted and closed.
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
    // The area's result is combined only after its routine has run. One failing area makes the
    // whole result false but does not keep the others from being purged.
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
  // Used for the primary netmail area and for the areas of the walk, so both are counted and
  // reported in the same way.
  auto renumber = [&](const AreaRecord& area) {
    ++c.areasTaken;
    StartArea(w, area.AreaName_F);
    const bool areaOk = jam ? RenumJAM(area, w) : RenumberMSGArea(TrimRight(area.MsgBasePath), w);
    ok = ok && areaOk;
    EndArea(w);
  };
  // The primary netmail area comes from the configuration, so a record is made up for it. It is
  // taken only when the filter has all groups and its base is of the type this run renumbers.
  if (GroupSetsEqual(groups, AllGroupsSet) && SysCfg.NetmailType == type) {
    AreaRecord netmail;
    netmail.AreaName_F = jam ? "NETMAIL" : "Primary Netmail";
    netmail.MsgBasePath = TrimRight(SysCfg.NetmailPath).substr(0, 79);
    netmail.MsgBaseType = type;
    renumber(netmail);
    // An Esc pressed during the netmail area sets done to false, which skips the walk and gives
    // the "aborted" line in the log.
    if (EscWaiting()) {
      ShowAborted(w);
      done = false;
    }
  }
  if (done)
    done = WalkAreas(w, groups, !jam, true, [&](const AreaRecord& area, uint16_t, bool&) {
      // The walk hands over areas of all base types. Testing the type here keeps the others out of
      // areasTaken, which the closing log line reports.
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
    // Only JAM areas are reindexed; the others leave the window and the message counts untouched.
    if (area.MsgBaseType != BaseJam) return;
    ++c.areasTaken;
    StartArea(w, area.AreaName_F);
    SetLinkAreaType(w, "JAM        ");
    // The routine stands before the &&, so it runs even when an earlier area has failed. The other
    // way round, the first failure would skip all later areas.
    ok = JamReindex(area, w) && ok;
    EndArea(w);
  });
  WriteLog(6, "Indexing finished");
  WriteLogCont("Indexed " + std::to_string(c.totalMsgs) + " messages in " + std::to_string(counted) + " areas.");
  CloseDriverWindow(w);
  return ok;
}

// ---- The screens -------------------------------------------------------------------------------

namespace {

// Overwritten for each record while the list is read and again by each DoAreaMaintenance call, so
// no reference to it may be kept across those calls.
AreaRecord g_maintArea;  // the working record of the area list
// Set to zero by the list screen before each action. It counts only areas whose routine really
// ran, not those whose base type has none for the action.
uint16_t g_maintAreasDone = 0;

// This and the next two give the link routines the result the routine tables expect. Their own
// result asks for a stop and does not tell success, so it is dropped and true returned.
bool UtilLinkAreaOk(const AreaRecord& a, TextWindow* w) {
  UtilLinkArea(a, w);
  return true;
}
bool SquishLinkOk(const AreaRecord& a, TextWindow* w) {
  SquishLink(a, w);
  return true;
}
bool JamLinkOk(const AreaRecord& a, TextWindow* w) {
  JamLink(a, w);
  return true;
}

// The four tables are indexed with action - MaintLink, so their order must follow the Maint
// constants. The names are also the items of the options menu, whose choice is used as the action.
// The status texts are all 11 characters wide, so a shorter one fully covers a longer one.
const char* const kActionTitles[] = {" Link ", " Purge ", " Renumber ", " Reindex "};
const char* const kActionNames[] = {"Link", "Purge", "Renumber", "Reindex"};
const char* const kActionStatus[] = {"Linking    ", "Purging    ", "Renumbering", "Reindexing "};
const char* const kActionLog[] = {"Linking ", "Purging ", "Renumbering ", "Reindexing "};

// For 37 percent this gives three dark blocks, seven light ones and "(37%)". The percentage must
// lie between 0 and 100, since a larger one can make the second length negative.
std::string ProgressBar(int percent) {
  return std::string(static_cast<size_t>(percent / 10), '\xB1') + std::string(static_cast<size_t>(10 - percent / 10), '\xB0') +
         " (" + std::to_string(percent) + "%)";
}

}  // namespace

// Numbers below kMaintPrimaryNetmail are records of the area base, the ones from there on stand
// for areas of the configuration. False means an unreadable record, an unknown special number or a
// failed routine; an action that the base type does not have counts as success.
bool DoAreaMaintenance(TextWindow* w, uint16_t areaNr, uint8_t action) {
  if (areaNr < kMaintPrimaryNetmail) {
    if (!ReadAreaRecord(areaNr, g_maintArea)) return false;
  } else {
    // The configuration's own areas have no limits of their own.
    g_maintArea = AreaRecord{};
    switch (areaNr) {
      case kMaintPrimaryNetmail:
        g_maintArea.AreaName_F = "SYSTEM Primary Netmail Area";
        g_maintArea.MsgBaseType = SysCfg.NetmailType;
        g_maintArea.MsgBasePath = TrimRight(SysCfg.NetmailPath).substr(0, 79);
        break;
      case kMaintDupeArea:
        g_maintArea.AreaName_F = "SYSTEM Dupe Area";
        g_maintArea.MsgBaseType = SysCfg.DupemailType;
        g_maintArea.MsgBasePath = TrimRight(SysCfg.DupemailPath).substr(0, 79);
        break;
      case kMaintBadArea:
        g_maintArea.AreaName_F = "SYSTEM Bad Area";
        g_maintArea.MsgBaseType = SysCfg.BadmailType;
        g_maintArea.MsgBasePath = TrimRight(SysCfg.BadmailPath).substr(0, 79);
        break;
      default: return false;
    }
  }
  const AreaRecord& area = g_maintArea;
  LinkCounters& c = LinkCount();
  ++c.areasTaken;
  c.areaName = TrimRight(area.AreaName_F).substr(0, 50);
  c.areaDone = 0;
  static const char* const kTypes[] = {"", "*.MSG ", "Squish", "JAM   "};
  // The type is used as an index, so the test keeps any value outside the table from being read.
  // The previous text then stays.
  if (area.MsgBaseType >= BaseMsg && area.MsgBaseType <= BaseJam) c.areaType = kTypes[area.MsgBaseType];
  ShowLinkProgress(w);
  // The tables below have four entries each; this test keeps a within 0 to 3.
  if (action < MaintLink || action > MaintReindex) return true;
  const int a = action - MaintLink;
  using Routine = bool (*)(const AreaRecord&, TextWindow*);
  Routine routine = nullptr;
  // RenumberMSGArea takes a path and not a record, so it does not fit the table of routines and is
  // called by way of this flag.
  bool renumberMsg = false;
  switch (area.MsgBaseType) {
    case BaseMsg: {
      static const Routine kMsg[] = {UtilLinkAreaOk, UtilPurgeArea, nullptr, nullptr};
      routine = kMsg[a];
      renumberMsg = action == MaintRenumber;
      break;
    }
    case BaseSquish: {
      // Squish bases have neither a renumber nor a reindex routine here, and *.MSG areas have no
      // index to rebuild. Both nulls end at the test below, before anything is logged or counted
      // as done.
      static const Routine kSquish[] = {SquishLinkOk, SquishPurge, nullptr, nullptr};
      routine = kSquish[a];
      break;
    }
    case BaseJam: {
      static const Routine kJam[] = {JamLinkOk, JAMPurge, RenumJAM, JamReindex};
      routine = kJam[a];
      break;
    }
    default: break;
  }
  if (routine == nullptr && !renumberMsg) return true;
  SetLinkStatus(w, kActionStatus[a]);
  WriteLog(6, kActionLog[a] + TrimRight(area.AreaName_F));
  const bool ok = renumberMsg ? RenumberMSGArea(TrimRight(area.MsgBasePath), w) : routine(area, w);
  ++g_maintAreasDone;
  if (c.areaDone > 0) {
    c.totalMsgs += c.areaDone;
    ShowLinkProgress(w);
  }
  return ok;
}

bool AreaMaintenanceList(const GroupSet& groups) {
  auto box = std::make_unique<MessageBox>("Reading area names " + std::string(10, '\xB0') + " (0%)  ", 14, false);
  // The key line and ListMemoryReserve are globals shared with other lists. Both must be put back
  // on each way out, including the early return on Esc while the names are read.
  const std::string savedKeys = ListKeyLines[1];
  ListKeyLines[1] = " ^F1 Help ^Esc Abort ^Enter Maintenance ^F5~,^F6~,^F7 (Un)Tag";
  ListWindow list(2, 3, ScreenCols - 3, ScreenRows - 4, 0,
                  "Areas with message bases for group(s) " + GroupSetToText(groups, 35), 0x90000);
  const int64_t savedReserve = ListMemoryReserve;
  ListMemoryReserve = 10000;
  const uint16_t count = GetAreaCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    if (!ReadAreaRecord(nr, g_maintArea)) continue;
    // Adding half of count rounds to the nearest percent: area 33 of 200 gives 3400 / 200 = 17.
    // The last area gives exactly 100, so ProgressBar stays within its range.
    const int percent = static_cast<int>((nr * 100 + count / 2) / count);
    // "Reading area names " is 19 characters long, so the new bar is written exactly over the old
    // one.
    box->WriteAt(MessageColumn + 19, MessageRow, ProgressBar(percent) + "  ");
    // The line's key is the area number, which DoAreaMaintenance later takes as it is. Areas
    // without a name are listed too, unlike in most of the runs over all areas.
    if (g_maintArea.Deleted == 0 && g_maintArea.MsgBaseType != BasePassThrough &&
        GroupSetsOverlap(g_maintArea.Groups, groups))
      list.AddLine(TrimRight(g_maintArea.AreaName_F) + BaseTypeSuffix(g_maintArea.MsgBaseType), nr, kListAddEnd);
    if (KeyPressed() && ReadKey() == kKeyEsc) {
      ListMemoryReserve = savedReserve;
      ListKeyLines[1] = savedKeys;
      return true;
    }
  }
  ListMemoryReserve = savedReserve;
  box.reset();
  // Sorting comes before the system areas are added, so that they stay on top. As each goes to the
  // front, adding bad, dupe and netmail in this order shows netmail first.
  list.Sort();
  if (SysCfg.BadmailType != BasePassThrough)
    list.AddLine("SYSTEM Bad Area" + BaseTypeSuffix(SysCfg.BadmailType), kMaintBadArea, kListAddFront);
  if (SysCfg.DupemailType != BasePassThrough)
    list.AddLine("SYSTEM Dupe Area" + BaseTypeSuffix(SysCfg.DupemailType), kMaintDupeArea, kListAddFront);
  list.AddLine("SYSTEM Primary Netmail Area" + BaseTypeSuffix(SysCfg.NetmailType), kMaintPrimaryNetmail,
               kListAddFront);
  bool ok = true;
  for (;;) {
    if (list.ItemCount() == 0) list.AddLine("<no areas configured>", 0xFFFE, kListAddEnd);
    const uint16_t key = list.Run(ExitKeySet(), false);
    // KeyCode is global and changes with later input, so it is copied before anything else can
    // read a key.
    const uint8_t ended = KeyCode;
    list.DeleteItem(0xFFFE);
    if (ended == kKeyEsc) break;
    if (ended != kKeyEnter) continue;
    MenuWindow options(40, 10, "Maintenance options");
    for (const char* item : kActionNames) options.AddItem(item);
    options.SetHelpTopic(0xA0000);
    options.Show();
    const uint8_t action = options.Run();
    options.Close();
    // Leaving the menu without a choice gives a number outside the actions and leads back to the
    // list.
    if (action < MaintLink || action > MaintReindex) continue;
    const int a = action - MaintLink;
    list.Hide();
    TextWindow* w = OpenDriverWindow(kActionTitles[a]);
    g_maintAreasDone = 0;
    WriteLogCont(std::string("Starting selective ") + kActionNames[a]);
    // Without tags the action applies to the line under the cursor. The test on key keeps the
    // placeholder line, 0xFFFE, from being taken for an area.
    if (list.TaggedCount() == 0) {
      if (key < 0xFFFE) ok = DoAreaMaintenance(w, key, action) && ok;
    } else {
      AbortRun = false;
      for (int i = 1; i <= list.TaggedCount(); ++i) {
        GiveTimeSlice();
        // AbortRun was cleared before the loop, so only an abort during this run ends it. Areas
        // already done stay done and are part of the totals below.
        if (AbortRun || EscWaiting()) {
          ShowAborted(w);
          break;
        }
        // The call stands before the && so that the remaining tagged areas are worked on after one
        // has failed.
        ok = DoAreaMaintenance(w, list.TaggedKey(i), action) && ok;
      }
    }
    const LinkCounters& c = LinkCount();
    const std::string areas = " in " + std::to_string(g_maintAreasDone) + " areas.";
    switch (action) {
      case MaintLink: WriteLogCont("Linked " + std::to_string(c.totalMsgs) + " messages" + areas); break;
      case MaintPurge: WriteLogCont("Purged " + std::to_string(c.purgedBytes) + " bytes" + areas); break;
      case MaintRenumber: WriteLogCont("Renumbered " + std::to_string(c.totalMsgs) + " messages" + areas); break;
      default: WriteLogCont("Reindexed " + std::to_string(c.totalMsgs) + " messages" + areas); break;
    }
    CloseDriverWindow(w);
  }
  ListKeyLines[1] = savedKeys;
  return ok;
}

// Offers the 128 groups with the group number as the key. Each choice leads to the area list and
// back here, until Esc; the result is false if any of those visits reported a failure.
bool AreaMaintenanceMenu() {
  ListWindow groups(3, 3, ScreenCols - 10, ScreenRows - 4, 0, "Select group(s)", 0x80000);
  for (int g = 1; g <= 128; ++g) {
    GroupDescrRecord descr;
    ReadGroupDescr(static_cast<uint8_t>(g), descr);
    groups.AddLine(FormatGroupListLine(descr, static_cast<uint8_t>(g)), static_cast<uint16_t>(g), kListAddEnd);
  }
  bool ok = true;
  for (;;) {
    const uint16_t key = groups.Run(ExitKeySet(), false);
    if (KeyCode == kKeyEsc) break;
    if (KeyCode != kKeyEnter) continue;
    groups.Hide();
    GroupSet chosen;
    ClearGroupSet(chosen);
    // With nothing tagged the group under the cursor is taken, so the set handed on has at least
    // one group in it.
    if (groups.TaggedCount() == 0) {
      AddToGroupSet(chosen, static_cast<uint8_t>(key));
    } else {
      for (int i = 1; i <= groups.TaggedCount(); ++i) AddToGroupSet(chosen, static_cast<uint8_t>(groups.TaggedKey(i)));
    }
    ok = AreaMaintenanceList(chosen) && ok;
  }
  return ok;
}

}  // namespace crv
