/*
 * Carries out AreaFix commands, one body line per call, for the link held in AreaFixState.
 * ExecuteAreaFixCommand tidies the line, echoes it into the current message and sends it to a
 * setting, a flag, Connect or Disconnect; their answers are added below the echo, so a reply must
 * be open first. A subscription is stored in both the user record and the area record, and the two
 * have to be changed together. Rescan settings stay in force for later lines, so the order of the
 * lines in a request matters.
 */
#include "ftn/areafixcmds.h"

#include <vector>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/areafix.h"
#include "ftn/rescan.h"

namespace crv {

namespace {

// The rescan entry is filled from the start. The code below tests an entry for null before calling
// it, so an empty one is skipped.
AreaFixForwardEntries g_entries = [] {
  AreaFixForwardEntries e;
  e.RescanArea = crv::RescanArea;
  return e;
}();

constexpr int kAreaFixLogSwitch = 9;  // "Area/newsfix processing"

constexpr size_t kPasswordLength = 20;
constexpr size_t kPktPasswordLength = 8;
// Groups are numbered from 1 to 128, which leaves 0 free to mean "no group".
constexpr uint16_t kGroupCount = 128;

// What replies show in place of a password.
constexpr const char* kHiddenPassword = "********";

AreaFixStateRecord& S() { return AreaFixState; }

std::string TabsToBlanks(std::string s) {
  for (char& c : s)
    if (c == '\t') c = ' ';
  return s;
}

// Decides both the masking in the reply and the silence in the log. A new command that takes a
// password must be added here, or its argument would appear in both.
bool IsPasswordCommand(const std::string& upWord) {
  return upWord == "%PASSWORD" || upWord == "%PACKETPWD" || upWord == "%PKTPWD";
}

// Adds an indented answer below the echoed command. The log gets the same text when the switch is
// on, unless the caller passes false, as the password commands do.
void Answer(const std::string& text, bool logIt = true) {
  MsgsAddLine(LineBody, "  " + text);
  if (logIt && LogSwitch(kAreaFixLogSwitch)) WriteLogCont("  " + text);
}

void Item(uint16_t nr) { Answer(Lang_Get(nr)); }

// Stores the link as it stands in AreaFixState. Commands change that copy first and then call
// this, so later lines of the request see the new values.
bool WriteLink() { return WriteUserRecord(S().LinkRecNr, S().Link); }

bool Special() { return S().Link.Special != 0; }

// The number of a group name such as "B2" (any case); 0 when it names none.
uint8_t GroupByName(const std::string& name) {
  // The name must already be in upper case, because just the table's side is converted here.
  for (uint16_t g = 1; g <= kGroupCount; ++g)
    if (UpCaseStr(GetGroupName(static_cast<uint8_t>(g))) == name) return static_cast<uint8_t>(g);
  return 0;
}

// A decimal number that fits its 16-bit field.
bool ParseWord(const std::string& text, uint16_t& value) {
  // Five digits at most keep the sum at 99999 or below, far from overflowing 32 bits. Signs and
  // blanks are refused, and on failure value is left unchanged.
  if (text.empty() || text.size() > 5) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  // Catches the five-digit numbers from 65536 to 99999.
  if (v > 0xFFFF) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

// Uses the limits in force at this line: "%DAYS 7" before an area name applies to that area, after
// it no longer.
void Rescan(uint16_t areaNr) {
  if (g_entries.RescanArea) g_entries.RescanArea(areaNr, S().LinkRecNr, S().RescanDays, S().RescanMsgs);
  Answer("Rescanned (last " + std::to_string(S().RescanDays) + " days, max " + std::to_string(S().RescanMsgs) +
         " msgs)");
}

// Connects the link to the area on both sides and writes both records.
void LinkBoth(AreaRecord& area, uint16_t areaNr) {
  // Called before the link is added and before the area record is written.
  if (g_entries.WakePassiveArea) g_entries.WakePassiveArea(area, areaNr);
  AddAreaToUserSubscr(S().Link, areaNr);
  WriteLink();
  AddUserToAreaSubscr(area, S().LinkRecNr);
  WriteAreaRecord(areaNr, area);
}

void Disconnect(const std::string& rest) {
  // The name ends at the first blank and the rest of the line is ignored; without a blank the
  // whole text is the name.
  std::string name = rest.substr(0, rest.find(' '));
  uint16_t nr = GetAreaRecNrByFtnName(name);
  AreaRecord area;
  if (nr == NILRecordNr || !ReadAreaRecord(nr, area)) {
    Item(2021);
    if (LogSwitch(kAreaFixLogSwitch)) WriteLogCont("  Unknown area");
    return;
  }
  // The sender gets the same answer as for an unknown area; the log tells the two cases apart.
  if (!IsUserInAreaSubscr(area.FirstSubscr, S().LinkRecNr)) {
    Item(2021);
    if (LogSwitch(kAreaFixLogSwitch)) WriteLogCont("  Not connected");
    return;
  }
  // A link cannot leave a mandatory area with this command, and neither record is touched.
  if (area.Mandatory != 0) {
    Item(2037);
    return;
  }
  // Both sides are changed in memory before either record is written.
  RemoveUserFromAreaSubscr(area, S().LinkRecNr);
  RemoveAreaFromUserSubscr(S().Link, nr);
  WriteAreaRecord(nr, area);
  WriteLink();
  Item(2022);
  // Called last, when the area no longer lists this link.
  if (g_entries.GoPassiveIfUplinkOnly) g_entries.GoPassiveIfUplinkOnly(area, nr);
}

void Connect(const std::string& rest) {
  std::string name = rest.substr(0, rest.find(' '));
  // An empty name, as left by a lone "+", skips the lookup and counts as an unknown area.
  uint16_t nr = name.empty() ? NILRecordNr : GetAreaRecNrByFtnName(name);
  AreaRecord area;
  if (nr == NILRecordNr || !ReadAreaRecord(nr, area)) {
    // An unknown name is offered to the forward check: 0 is answered as unknown, 1 and 2 as passed
    // on to an FTN or an RFC system.
    uint8_t fwd = g_entries.NewsfixCheckForward ? g_entries.NewsfixCheckForward(name) : 0;
    if (fwd == 0) {
      Item(2020);
    } else if (fwd == 1 || fwd == 2) {
      Answer(Lang_Get1(2023, fwd == 1 ? "FTN" : "RFC"));
      // The area does not exist here yet, so there are no stored messages to rescan.
      if (S().RescanOn) Answer("Note: %RESCAN was not possible for this area!");
    }
    return;
  }
  if (area.AreaType != AreaEcho) {
    // Netmail, local and e-mail areas are nothing a link subscribes to.
    Answer("Not an echo area");
    return;
  }
  if (IsUserInAreaSubscr(area.FirstSubscr, S().LinkRecNr)) {
    // With rescan on, naming an area that is already connected is a way to get its messages again,
    // not a mistake to report.
    if (S().RescanOn)
      Rescan(nr);
    else
      Item(2024);
    return;
  }
  // The link and the area must share at least one group.
  if (!GroupSetsOverlap(area.Groups, S().Link.Groups)) {
    Item(2025);
    return;
  }
  LinkBoth(area, nr);
  Item(2026);
  if (S().RescanOn) Rescan(nr);
  // Reached just for new connections, so repeating the name of a connected area does not bring the
  // rules again.
  if (!Trim(area.RulesFile).empty()) S().RulesAreas.push_back(nr);
}

void SetActive(bool active) {
  const char* word = active ? "ACTIVE" : "PASSIVE";
  // Passive 0 means active, so the test is true when the link is already in the wanted state. For
  // %ACTIVE with Passive 0 both sides are true, and the record is not written.
  if ((S().Link.Passive == 0) == active) {
    Answer(Lang_Get1(2009, word));
    return;
  }
  S().Link.Passive = active ? 0 : 1;
  WriteLink();
  Answer(Lang_Get1(2008, word));
}

void ListNew() {
  Answer("Listing of new areas in group Z1:");
  const uint16_t count = GetAreaCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    AreaRecord a;
    // Deleted areas keep their record and may still be in the group, so they are sorted out here.
    if (!ReadAreaRecord(nr, a) || a.Deleted != 0 || !IsInGroupSet(a.Groups, kNewAreasGroup)) continue;
    Answer("  " + a.AreaName_F);
  }
  Answer("End of listing");
}

void ListGroups() {
  Answer("Listing of all groups:");
  for (uint16_t g = 1; g <= kGroupCount; ++g) {
    GroupDescrRecord d;
    if (!ReadGroupDescr(static_cast<uint8_t>(g), d)) continue;
    std::string line = GetGroupName(static_cast<uint8_t>(g)) + " " + TrimRight(d.Description);
    line += " Origin AKA: ";
    // AKA 0 lets the gateway choose the AKA of each message.
    line += d.DefaultOriginAka == 0 || d.DefaultOriginAka > kAkaCount
                ? std::string("auto")
                : FtnAddressToText(SysCfg.Aka[d.DefaultOriginAka - 1]);
    if (d.ReadOnly != 0) line += "  " + Lang_Get(2036);
    Answer(line);
  }
  Answer("End of groups listing");
}

void MoveNew(const std::string& arg) {
  std::string a = TrimLeft(arg);
  size_t blank = a.find(' ');
  // "B2 MY.AREA" gives the target "B2" and the name "MY.AREA"; without a blank the whole text is
  // the target and the name stays empty.
  std::string target = a.substr(0, blank);
  std::string name = blank == std::string::npos ? std::string() : Trim(a.substr(blank));
  uint8_t group = GroupByName(target);
  if (group == 0) {
    Answer("Invalid group (" + target + ") to move to. Mind what you're doing!");
    return;
  }
  if (group == kNewAreasGroup) {
    Answer("Why move from group Z1 to group Z1? Mind what you're doing!");
    return;
  }
  if (name.empty()) {
    Answer("Missing area name. Mind what you're doing!");
    return;
  }
  uint16_t nr = GetAreaRecNrByFtnName(name);
  AreaRecord area;
  if (nr == NILRecordNr || !ReadAreaRecord(nr, area)) {
    Answer("Cannot find an area with that name");
    return;
  }
  // Limits the command to areas still waiting in the new areas group; others cannot be regrouped
  // by netmail.
  if (area.Deleted != 0 || !IsInGroupSet(area.Groups, kNewAreasGroup)) {
    Answer("Area was deleted or already moved out of group Z1");
    return;
  }
  // Just this one group is exchanged; other groups of the area stay as they are.
  RemoveFromGroupSet(area.Groups, kNewAreasGroup);
  AddToGroupSet(area.Groups, group);
  WriteAreaRecord(nr, area);
  Answer("Moved area " + area.AreaName_U + " to group " + GetGroupName(group));
}

void DelNew(const std::string& arg) {
  std::string name = Trim(arg);
  uint16_t nr = name.empty() ? NILRecordNr : GetAreaRecNrByFtnName(name);
  AreaRecord area;
  if (nr == NILRecordNr || !ReadAreaRecord(nr, area)) {
    Answer("Cannot find an area with that name");
    return;
  }
  // As with moving, areas outside the new areas group are out of reach.
  if (area.Deleted != 0 || !IsInGroupSet(area.Groups, kNewAreasGroup)) {
    Answer("Area was already deleted or moved out of group Z1");
    return;
  }
  area.Deleted = 1;
  // The area leaves the index once its record is stored as deleted; if the write fails the index
  // keeps it, in step with the database.
  if (WriteAreaRecord(nr, area)) RemoveAreaFromAreaBaseIndexTable(nr);
  Answer("Deleted area " + area.AreaName_U);
}

// %MSGS and %DAYS.
void RescanLimit(const std::string& arg, bool messages) {
  // %RESCAN has to come earlier in the request than the limits.
  if (!S().RescanOn) {
    Answer("%RESCAN required for this function");
    return;
  }
  uint16_t n = 0;
  if (!ParseWord(arg, n)) {
    Answer(std::string(messages ? "Invalid number of messages \"" : "Invalid number of days \"") + arg +
           "\" - command ignored");
    return;
  }
  const uint16_t limit = messages ? SysCfg.RescanMessageLimit : SysCfg.RescanDaysLimit;
  // A limit of 0 means none is set. With a limit of 30, a request for 90 is answered with a notice
  // and goes on with 30.
  if (limit > 0 && n > limit) {
    Answer("Notice: The SysOp has set a maximum rescan limit of " + std::to_string(limit) +
           (messages ? " messages." : " days."));
    n = limit;
  }
  if (messages) {
    S().RescanMsgs = n;
    Answer("Will rescan a maximum of " + std::to_string(n) + " messages per area");
  } else {
    S().RescanDays = n;
    Answer("Will NOT rescan messages more than " + std::to_string(n) + " days old");
  }
}

// Takes the line twice: up for comparing, line for arguments whose case matters. The position of
// the blank is used in both, so they must have equal length.
void CommandWithArgument(const std::string& line, const std::string& up) {
  size_t blank = up.find(' ');
  if (blank == std::string::npos) {
    Item(2010);
    return;
  }
  const std::string cmd = up.substr(0, blank);
  const std::string arg = up.substr(blank + 1);
  if (cmd == "%PASSWORD") {
    // Stored in upper case and cut to 20 characters, the form in which the subject of the next
    // request is compared. Trimming again after the cut drops a blank that would end up last.
    std::string pwd = UpCaseStr(TrimRight(TrimLeft(arg).substr(0, kPasswordLength)));
    S().Link.Password = pwd;
    WriteLink();
    Answer(Lang_Get2(2011, AreaFixRobotName(), kHiddenPassword), false);
  } else if (cmd == "%PACKETPWD" || cmd == "%PKTPWD") {
    // Taken from the line as written, so the packet password keeps its case; it is cut to 8
    // characters.
    std::string pwd = TrimRight(TrimLeft(line.substr(blank + 1)).substr(0, kPktPasswordLength));
    S().Link.Ftn.PktPassword = pwd;
    WriteLink();
    Answer(Lang_Get1(2012, kHiddenPassword), false);
  } else if (cmd == "%COMPRESS") {
    for (uint8_t i = 0; i < kAreaFixCompressions; ++i) {
      // The argument must match a name exactly, and the position of that name in the table is what
      // gets stored.
      if (arg != kCompressionTypeNames[i]) continue;
      S().Link.Ftn.Compression = i;
      WriteLink();
      Answer(Lang_Get1(2013, arg));
      return;
    }
    Answer(Lang_Get1(2014, arg));
  } else if (cmd == "%NOTIFY") {
    if (arg == "ON" || arg == "YES" || arg == "ENABLE") {
      S().Link.Ftn.Notify = 1;
      WriteLink();
      Item(2039);
    } else if (arg == "OFF" || arg == "NO" || arg == "DISABLE") {
      S().Link.Ftn.Notify = 0;
      WriteLink();
      Item(2040);
    } else {
      Item(2018);
    }
  } else if (cmd == "%MOVENEW") {
    // The right is checked before the argument is looked at, so a link without it learns nothing
    // about groups or areas.
    if (!Special())
      Answer("Access denied");
    else
      MoveNew(arg);
  } else if (cmd == "%DELNEW") {
    if (!Special())
      Answer("Access denied");
    else
      DelNew(arg);
  } else if (cmd == "%MSGS") {
    RescanLimit(arg, true);
  } else if (cmd == "%DAYS") {
    RescanLimit(arg, false);
  } else if (cmd == "%PKTTYPE") {
    if (arg == "PKT") {
      S().Link.Ftn.PktFormat = 0;
      WriteLink();
      Answer("Your packet type is now set to PKT.");
    } else if (arg == "P2K") {
      S().Link.Ftn.PktFormat = 1;
      WriteLink();
      Answer("Your packet type is now set to P2K");
    } else {
      Answer("Unknown packet type.  Please specify PKT or P2K.");
    }
  } else {
    Item(2010);
  }
}

}  // namespace

void SetAreaFixForwardEntries(const AreaFixForwardEntries& entries) { g_entries = entries; }
const AreaFixForwardEntries& CurrentAreaFixForwardEntries() { return g_entries; }

void AddAreaFixReplyLine(const std::string& text) { Answer(text); }

// The log and reply form of a line: "  %pktpwd abc" becomes "  %pktpwd ********", with indent and
// spelling kept. Lines without a password come back unchanged.
std::string AreaFixLineShown(const std::string& line) {
  const std::string blanked = TabsToBlanks(line);
  const size_t start = blanked.find_first_not_of(' ');
  if (start == std::string::npos) return line;
  const size_t blank = blanked.find(' ', start);
  const std::string word = blanked.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
  if (!IsPasswordCommand(UpCaseStr(word))) return line;
  // The CR is taken off so that a command followed by nothing but blanks and a CR counts as having
  // no argument, and there is nothing to mask.
  std::string rest = blank == std::string::npos ? std::string() : blanked.substr(blank);
  while (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return Trim(rest).empty() ? line : blanked.substr(0, start) + word + " " + kHiddenPassword;
}

void ExecuteAreaFixCommand(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && line.back() == '\r') line.pop_back();
  // A tab separates words like a blank, in every command.
  line = Trim(TabsToBlanks(line));
  // A blank line gives neither an echo nor an answer; it also keeps up[0] below valid.
  if (line.empty()) return;
  const std::string up = UpCaseStr(line);
  const std::string firstWord = up.substr(0, up.find(' '));
  // Password lines never reach the log, and the reply shows them masked.
  const bool secret = IsPasswordCommand(firstWord);
  // Echoed before the command runs, so that its answers stand below it.
  MsgsAddLine(LineBody, "--> " + AreaFixLineShown(line));
  if (LogSwitch(kAreaFixLogSwitch) && !secret) WriteLog(6, "--> " + line);

  if (up[0] == '%') {
    // These commands must be the whole line: "%HELP ME" goes on to CommandWithArgument and is
    // answered as unknown.
    if (up == "%HELP") {
      S().WantHelp = true;
      Item(2005);
    } else if (up == "%QUERY") {
      S().WantQuery = true;
      Item(2006);
    } else if (up == "%LIST") {
      S().WantList = true;
      Item(2007);
    } else if (up == "%+ALL") {
      ConnectAllAreas();
    } else if (up == "%-ALL") {
      DisconnectAllAreas();
    } else if (up == "%LISTNEW") {
      if (!Special())
        Answer("Access denied");
      else
        ListNew();
    } else if (up == "%GROUPS") {
      if (!Special())
        Answer("Access denied");
      else
        ListGroups();
    } else if (up == "%PASSIVE" || up == "%DISABLE") {
      SetActive(false);
    } else if (up == "%ACTIVE" || up == "%ENABLE") {
      SetActive(true);
    } else if (up == "%RESCAN") {
      // Applies to the lines that follow; an area named earlier in the request is not rescanned.
      S().RescanOn = true;
      Answer("Rescanning areas listed in message");
    } else {
      CommandWithArgument(line, up);
    }
    return;
  }
  // "-AREA" or "- AREA" disconnects; "+AREA", "+ AREA" or a bare name connects.
  auto strip = [&](const std::string& s) { return s.size() > 1 && s[1] == ' ' ? s.substr(2) : s.substr(1); };
  // The names are passed on in upper case. A lone "-" leaves an empty name.
  if (up[0] == '-')
    Disconnect(strip(up));
  else
    Connect(up[0] == '+' ? strip(up) : up);
}

// Connects the link to the live echo areas that share a group with it. No rescan is started and no
// rules are put on the list here.
void ConnectAllAreas() {
  const uint16_t count = GetAreaCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    AreaRecord area;
    if (!ReadAreaRecord(nr, area)) continue;
    // Live echo areas only: a deleted area or a netmail base is nothing to subscribe to.
    if (area.Deleted != 0 || area.AreaType != AreaEcho) continue;
    if (!GroupSetsOverlap(area.Groups, S().Link.Groups)) continue;
    LinkBoth(area, nr);
    Answer(Lang_Get1(2000, area.AreaName_F));
  }
}

void DisconnectAllAreas() {
  // The numbers are collected first, because removing an area changes the list the iterator is
  // walking through.
  std::vector<uint16_t> areas;
  SubscrIterator it;
  for (bool more = FindFirstSubscrArea(S().Link.FirstSubscr, it); more; more = FindNextSubscrArea(it))
    areas.push_back(it.Result);
  for (uint16_t nr : areas) {
    // The link's side goes first, so an area whose record cannot be read is still dropped from the
    // link.
    RemoveAreaFromUserSubscr(S().Link, nr);
    AreaRecord area;
    if (!ReadAreaRecord(nr, area)) continue;
    RemoveUserFromAreaSubscr(area, S().LinkRecNr);
    WriteAreaRecord(nr, area);
    if (g_entries.GoPassiveIfUplinkOnly) g_entries.GoPassiveIfUplinkOnly(area, nr);
    Answer(Lang_Get1(2001, area.AreaName_F));
  }
  // The link is stored once, after the loop has removed its areas in memory.
  WriteLink();
}

}  // namespace crv
