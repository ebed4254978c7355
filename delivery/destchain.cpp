/*
 * Builds the list of destinations for the current message in the global Msg: a linked chain of
 * DestRecord entries and a fixed set of area slots. Addresses, gateway recipients and single areas
 * become chain entries of their own, while areas in the slots share one echomail and one news
 * entry, which flags in Msg keep from being added twice. Slots have to be filled before AddEcho,
 * which refuses an empty list. Raw e-mail entries start as destRFCRaw and turn into destRFC, first
 * by matching header addresses and then by appending the system domain. AddNewsgroupAreas fills
 * the slots from an article's header and empties them again if the article is refused.
 */
#include "delivery/destchain.h"

#include <vector>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/rfcaddress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/autocreate.h"

namespace crv {

uint16_t SourceUserRecNr = NILRecordNr;
UserRecord SourceUser;

namespace {

// Log switches by their number in the log settings.
constexpr int kSwIncompleteAddressFix = 6;
constexpr int kSwReadOnlyDenied = 12;
constexpr int kSwArticleNewsgroups = 17;
constexpr size_t kMaxRejectedNames = 50;

bool Debug() { return SysCfg.Debug != 0; }

std::string Cut50(std::string_view s) { return std::string(s.substr(0, kDestTextMax)); }
std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A bang path such as "host!user" has no "@" but counts as complete, so no domain is ever appended
// to it.
bool IsIncompleteAddress(const std::string& a) {
  return a.find('@') == std::string::npos && a.find('!') == std::string::npos;
}

// The local part of an address: up to the first "@" or "%"; for a bang path the last element.
std::string LocalPart(const std::string& address) {
  // The last "!" is looked for first, so "host!user%net@gate" becomes "user%net@gate" and then
  // "user". An address without these characters comes back whole.
  size_t bang = address.rfind('!');
  std::string s = bang == std::string::npos ? address : address.substr(bang + 1);
  size_t at = s.find_first_of("@%");
  return at == std::string::npos ? s : s.substr(0, at);
}

// While this is null, NewsgroupAreaStep creates no areas and unknown newsgroups are rejected.
NewsFilterCheck newsFilterCheck = nullptr;

// State of one AddNewsgroupAreas walk.
struct NewsgroupScan {
  bool headerFound = false;
  std::string pending;
  // Starts at the number of slots already in use, not at zero, so areas added earlier count
  // towards the cross-post limit.
  uint16_t accepted = 0;
  uint16_t rejected = 0;
  // Set once an area added by this walk has a message base of its own; it decides whether AddEcho
  // is called at the end.
  bool localBase = false;
  // While this is false, auto-creation and the subscription and permission checks are all skipped,
  // and a newsgroup only has to exist.
  bool senderKnown = false;
  UserRecord sender;
};
// Outlives a single walk, so AddNewsgroupAreas empties it at the start and on each way out.
std::vector<std::string> rejectedNames;

// The counter goes on rising when the list is full, so the totals in the log stay right. The 51st
// name is not stored: it turns the 50th entry into the marker, which leaves 49 real names.
void RememberRejected(NewsgroupScan& scan, const std::string& name) {
  ++scan.rejected;
  if (rejectedNames.size() < kMaxRejectedNames)
    rejectedNames.push_back(name);
  else
    rejectedNames.back() = "<rest not remembered>";
}

DestRecord* NewDest(uint8_t kind) {
  DestRecord* d = new DestRecord;
  d->Kind = kind;
  return d;
}

bool AreaInSlots(uint16_t areaRecNr) {
  for (int i = 1; i <= kMsgAreaSlots; ++i)
    if (Msg.AreaRecNrs[i] == areaRecNr) return true;
  return false;
}

// Slots are numbered from 1, which leaves 0 free to mean that all are taken. Taking the lowest one
// keeps slot 1 filled whenever the list is filled through here, and AddEcho relies on that.
int LowestFreeSlot() {
  for (int i = 1; i <= kMsgAreaSlots; ++i)
    if (Msg.AreaRecNrs[i] == NILRecordNr) return i;
  return 0;
}

int UsedSlots() {
  int n = 0;
  for (int i = 1; i <= kMsgAreaSlots; ++i)
    if (Msg.AreaRecNrs[i] != NILRecordNr) ++n;
  return n;
}

// True when the link may post in the area: it shares no group with it, or a shared group is
// writable.
bool MayPostInGroups(const UserRecord& user, const AreaRecord& area) {
  if (!GroupSetsOverlap(user.Groups, area.Groups)) return true;
  return GroupSetsOverlap3(user.Groups, area.Groups, WritableGroups);
}

// Takes one newsgroup name through look-up, optional creation, subscription, posting rights and
// slot assignment. A failure at any stage records the name as rejected and leaves the slots as
// they were; the other names of the article are still tried.
void NewsgroupAreaStep(NewsgroupScan& scan, const std::string& name) {
  uint16_t recNr = GetAreaRecNrByRfcName(name);
  if (recNr == NILRecordNr && scan.senderKnown && scan.sender.CreateAreas != 0) {
    std::string argument;
    if (newsFilterCheck && newsFilterCheck(name, argument)) {
      WriteLog(4, "Auto-Created area: " + name);
      // Set before AutoCreateArea runs, as the number is handed over in a global and not as an
      // argument.
      CreatingLinkRecNr = Msg.SenderUserRecNr;
      recNr = AutoCreateArea(name, argument);
      StatEntry_AreaCreated(name, FtnAddress{}, "SOUP");
    }
  }
  // Tested again and not in an else branch, because recNr is also still NILRecordNr when creation
  // was not allowed or gave no area.
  if (recNr == NILRecordNr) {
    if (Debug()) WriteLogCont("Unknown/Rejected " + name);
    RememberRejected(scan, name);
    return;
  }
  AreaRecord area;
  if (!ReadAreaRecord(recNr, area)) {
    RememberRejected(scan, name);
    return;
  }
  if (scan.senderKnown) {
    // SourceUserRecNr equals Msg.SenderUserRecNr here, since AddNewsgroupAreas copies it before
    // the walk whenever there is a sender.
    if (!IsUserInAreaSubscr(area.FirstSubscr, SourceUserRecNr)) {
      WriteLog(1, "Sender is not subscribed to " + name);
      RememberRejected(scan, name);
      return;
    }
    if (!MayPostInGroups(SourceUser, area)) {
      if (LogSwitch(kSwReadOnlyDenied)) WriteLog(1, "No permission to post in " + name);
      RememberRejected(scan, name);
      return;
    }
  }
  // A newsgroup named twice, or an area already placed, counts neither as accepted nor as
  // rejected, so repeats do not use up the cross-post limit.
  if (AreaInSlots(recNr)) return;
  int slot = LowestFreeSlot();
  if (slot == 0) {
    WriteLog(1, "Too many areas, cannot add " + name);
    RememberRejected(scan, name);
    return;
  }
  Msg.AreaRecNrs[slot] = recNr;
  ++scan.accepted;
  if (area.MsgBaseType != BasePassThrough) scan.localBase = true;
}

// One header line; true stops the walk.
bool NewsgroupLineStep(NewsgroupScan& scan, const std::string& line) {
  std::string text;
  if (!scan.headerFound) {
    // Lines before the header are passed over. The prefix is 12 characters long including its
    // blank, which is the offset used to cut it off below.
    if (!StartsWithNoCase(line, "Newsgroups: ")) return false;
    scan.headerFound = true;
    text = line.substr(12);
  } else {
    // After the header, a line without a colon is taken as its continuation; the first one with a
    // colon belongs to another header and ends the walk.
    if (line.find(':') != std::string::npos) return true;
    text = line;
  }
  size_t cr = text.find('\r');
  if (cr != std::string::npos) text.resize(cr);
  // The added comma closes the last name on the line. "alt.one, alt.two" becomes
  // "alt.one,alt.two," and gives two names; a line already ending in a comma gives an empty name,
  // which is skipped below.
  text += ',';
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\t') clean += c;
  while (!clean.empty()) {
    size_t comma = clean.find(',');
    if (comma == std::string::npos) {
      scan.pending = clean;
      break;
    }
    scan.pending += clean.substr(0, comma);
    clean.erase(0, comma + 1);
    if (!scan.pending.empty()) NewsgroupAreaStep(scan, scan.pending);
    scan.pending.clear();
  }
  return false;
}

}  // namespace

// The area a filter names and its link sides; false when it cannot take the message.
bool FindFilterArea(const std::string& areaName, uint16_t& recNr, uint8_t& sides) {
  recNr = GetAreaRecNrByFtnName(areaName);
  // The FTN name wins: the newsgroup name is tried only when no area has the given text as its FTN
  // name.
  if (recNr == NILRecordNr) recNr = GetAreaRecNrByRfcName(areaName);
  if (recNr == NILRecordNr) {
    WriteLog(2, "Cannot find Filter destination area " + Quoted(areaName));
    return false;
  }
  sides = GetAreaLinkSides(recNr);
  if (sides == 0) {
    WriteLog(2, "Area has no subscribers or message base; ignoring");
    return false;
  }
  return true;
}


void SetNewsFilterCheck(NewsFilterCheck check) { newsFilterCheck = check; }

// The chain takes over the entry, which must come from new and must not be linked already, as its
// Next is overwritten. Appending at the end keeps the order in which destinations were added.
void AppendDestRecord(DestRecord* dest) {
  dest->Next = nullptr;
  if (!Msg.FirstDest) {
    Msg.FirstDest = dest;
    return;
  }
  DestRecord* d = Msg.FirstDest;
  while (d->Next) d = d->Next;
  d->Next = dest;
}

void Address_AddRFCRaw(const std::string& address, uint8_t recipientKind, bool fromFilter, uint8_t gwType) {
  std::string a = address;
  if (a.find("@@") != std::string::npos) {
    WriteLog(4, "Ignoring invalid e-mail address: " + Quoted(a));
    return;
  }
  size_t blank = a.find(' ');
  if (blank != std::string::npos) {
    if (a.find('(') == std::string::npos) {
      WriteLog(4, "Ignoring invalid e-mail address (contains space): " + Quoted(a));
      return;
    }
    WriteLog(3, "[Address_AddRFCRaw] Trimming comment from address " + Quoted(a));
    a.resize(blank);
    WriteLog(3, "                    New: " + a);
  }
  // Measured after trimming, so a long comment does not cost the recipient. Exactly 50 characters
  // still pass.
  if (a.size() > kDestTextMax) {
    // Dropping a recipient must leave a trace.
    WriteLog(4, "Ignoring over-long e-mail address: " + Quoted(a));
    return;
  }
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
    // The comparison is exact, including upper and lower case, and ignores the entry's Kind, so an
    // address that has already become destRFC is also found.
    if (d->RecipientKind == recipientKind && d->RfcAddress == a) {
      if (Debug()) WriteLog(7, "Discarding duplicate: " + a);
      return;
    }
  }
  DestRecord* d = NewDest(destRFCRaw);
  d->GwType = gwType;
  d->RfcAddress = a;
  d->RecipientKind = recipientKind;
  d->FromFilter = fromFilter;
  AppendDestRecord(d);
}

// Has to run before AddFirstSystemDomain, which leaves no destRFCRaw entry to match. Unmatched
// entries stay raw, so the caller can try another header address; the result is also true when
// nothing was incomplete.
bool CompleteRecipientFromHeaders(const std::string& headerAddress) {
  bool allMatched = true;
  const std::string headerLocal = LocalPart(headerAddress);
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
    if (d->Kind != destRFCRaw || !IsIncompleteAddress(d->RfcAddress)) continue;
    // The whole local part must be equal: "jo" is not completed by "john@host".
    if (!EqualNoCase(headerLocal, d->RfcAddress) || headerAddress.size() > kDestTextMax) {
      allMatched = false;
      continue;
    }
    std::string old = d->RfcAddress;
    d->RfcAddress = headerAddress;
    d->Kind = destRFC;
    if (LogSwitch(kSwIncompleteAddressFix)) {
      WriteLog(6, "Found complete recipient address in headers:");
      WriteLogCont(old + " -> " + d->RfcAddress);
    }
  }
  return allMatched;
}

bool HasDirectRfcDest() {
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next)
    if ((d->Kind == destRFCRaw || d->Kind == destRFC) && d->GwType == gwtNothing) return true;
  return false;
}

void AddFirstSystemDomain() {
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
    // Entries completed from the headers are destRFC by now and keep their address. Raw ones that
    // are already complete only change their Kind.
    if (d->Kind != destRFCRaw) continue;
    d->Kind = destRFC;
    if (!IsIncompleteAddress(d->RfcAddress)) continue;
    std::string old = d->RfcAddress;
    d->RfcAddress = Cut50(old + "@" + SysCfg.SystemDomains[0]);
    if (LogSwitch(kSwIncompleteAddressFix)) {
      if (SysCfg.AddressCompletion != 1)
        WriteLog(4, "Incomplete recipient address and nothing found in headers");
      WriteLogCont("Adding first system domain: " + old + " -> " + d->RfcAddress);
    }
  }
}

void ClearAreaRecNrs() {
  // Element 0 is cleared as well, although the slots in use start at 1.
  for (int i = 0; i <= kMsgAreaSlots; ++i) Msg.AreaRecNrs[i] = NILRecordNr;
}

void FreeRejectedNewsgroups() {
  rejectedNames.clear();
  rejectedNames.shrink_to_fit();
}

// Reads the sender, walks the header lines into the slots and then judges the article as a whole.
// If too many areas or none were accepted, the slots are cleared, including those filled before
// the call, and no echomail entry is added.
void AddNewsgroupAreas() {
  NewsgroupScan scan;
  if (Msg.SenderUserRecNr != NILRecordNr) scan.senderKnown = ReadUserRecord(Msg.SenderUserRecNr, scan.sender);
  // The input link's record as the permission checks need it, whoever set the number. The
  // article's own sender comes first: delivery sets the number only later, so it would still
  // name the sender of the message before.
  if (Msg.SenderUserRecNr != NILRecordNr) SourceUserRecNr = Msg.SenderUserRecNr;
  // If the record cannot be read, a blank one replaces it, so the data of an earlier link is not
  // used by mistake.
  if (SourceUserRecNr != NILRecordNr && !ReadUserRecord(SourceUserRecNr, SourceUser)) SourceUser = UserRecord{};
  scan.accepted = static_cast<uint16_t>(UsedSlots());
  FreeRejectedNewsgroups();
  MFE(Msg.HeaderTop_U, [&](std::string& line) { return NewsgroupLineStep(scan, line); });
  // The limit itself is still allowed: with a limit of 3, three areas pass and four drop the whole
  // article, not just the surplus.
  if (scan.accepted > SysCfg.CrossPostLimit) {
    WriteLog(1, "Ignoring over-cross-posted article (" + Word2Str(scan.accepted) + " > " +
                    Byte2Str(SysCfg.CrossPostLimit) + ")");
    FreeRejectedNewsgroups();
    ClearAreaRecNrs();
    return;
  }
  if (scan.accepted == 0) {
    if (LogSwitch(kSwArticleNewsgroups)) {
      WriteLog(1, "Article in the following newsgroups not processed:");
      WriteLogCont("(" + Msg.MessageId_U + ")");
      for (const std::string& n : rejectedNames) WriteLogCont("  " + n);
    }
    FreeRejectedNewsgroups();
    ClearAreaRecNrs();
    return;
  }
  if (scan.localBase && !NoLocal) AddEcho();
  if (Debug())
    WriteLog(6, "Accepted " + Word2Str(scan.accepted) + " of " + Word2Str(scan.accepted + scan.rejected) +
                    " areas article is posted in");
  FreeRejectedNewsgroups();
}

void AddNewsDest() {
  if (Msg.DestNewsAdded) return;
  DestRecord* d = NewDest(destNews);
  d->Name = Cut50(Msg.ToUser_F);
  d->FtnAddress = Msg.ToAddr_F;
  AppendDestRecord(d);
  Msg.DestNewsAdded = true;
}

void AddEcho() {
  if (Msg.DestEchoAdded) return;
  // Looking at slot 1 is enough, because slots are filled from the lowest number up. The flag
  // stays unset on this way out, so a later call can still add the entry.
  if (Msg.AreaRecNrs[1] == NILRecordNr) {
    WriteLog(0, "[AddEcho] No areas listed for distribution!");
    return;
  }
  DestRecord* d = NewDest(destEchomail);
  d->Name = Cut50(Msg.ToUser_F);
  d->FtnAddress = Msg.ToAddr_F;
  AppendDestRecord(d);
  Msg.DestEchoAdded = true;
}

void AddFtnDest(const std::string& name, const FtnAddress& address, bool fromFilter, uint8_t gwType) {
  DestRecord* d = NewDest(destFTN);
  d->Name = Cut50(name);
  d->FtnAddress = address;
  d->RecipientKind = 1;
  d->FromFilter = fromFilter;
  d->GwType = gwType;
  AppendDestRecord(d);
}

void AddRemoteGwDest(const std::string& name, const FtnAddress& address, const std::string& rfcAddress,
                     bool fromFilter, uint8_t gwType) {
  if (rfcAddress.size() > kDestTextMax)
    WriteLog(4, "E-mail address cut to " + Word2Str(kDestTextMax) + " characters: " + Quoted(rfcAddress));
  DestRecord* d = NewDest(destRemoteGW);
  d->Name = Cut50(name);
  d->FtnAddress = address;
  d->RfcAddress = Cut50(rfcAddress);
  d->RecipientKind = 1;
  d->FromFilter = fromFilter;
  d->GwType = gwType;
  AppendDestRecord(d);
}

void AddAreaDest(uint8_t kind, uint16_t areaRecNr, bool fromFilter) {
  DestRecord* d = NewDest(kind);
  d->AreaRecNr = areaRecNr;
  d->FromFilter = fromFilter;
  d->Name = Cut50(Msg.ToUser_F);
  d->FtnAddress = Msg.ToAddr_F;
  AppendDestRecord(d);
}

void Address_AddAreaToAreaRecNrsList(uint16_t areaRecNr) {
  if (areaRecNr == NILRecordNr) {
    WriteLog(0, "Address_AddAreaToAreaRecNrsList: RecNr is NILRecordNr!");
    return;
  }
  if (AreaInSlots(areaRecNr)) return;
  int slot = LowestFreeSlot();
  if (slot == 0) {
    WriteLog(0, "No free slot in AreaRecNrs!");
    return;
  }
  Msg.AreaRecNrs[slot] = areaRecNr;
}

void AddFilterAreaToSlots(const std::string& areaName, bool fromFilter) {
  uint16_t recNr = NILRecordNr;
  uint8_t sides = 0;
  if (!FindFilterArea(areaName, recNr, sides)) return;
  // The value 4 stands alone for a netmail area, which gets its own entry and no slot. Otherwise
  // bit 1 asks for echomail and bit 2 for news, so 3 gives both.
  if (sides == 4) {
    AddAreaDest(destNetArea, recNr, fromFilter);
    return;
  }
  // The slot comes first, since AddEcho adds nothing while the list is empty.
  Address_AddAreaToAreaRecNrsList(recNr);
  if (sides & 1) AddEcho();
  if (sides & 2) AddNewsDest();
}

void AddFilterAreaDests(const std::string& areaName, bool fromFilter) {
  uint16_t recNr = NILRecordNr;
  uint8_t sides = 0;
  if (!FindFilterArea(areaName, recNr, sides)) return;
  if (sides == 4) {
    AddAreaDest(destNetArea, recNr, fromFilter);
    return;
  }
  // Leaves the slots and the once-per-message flags alone: each entry carries its own area number,
  // so sides of 3 gives two entries for the same area.
  if (sides & 1) AddAreaDest(destEchoArea, recNr, fromFilter);
  if (sides & 2) AddAreaDest(destNewsArea, recNr, fromFilter);
}

void AddAdminDest() {
  switch (SysCfg.AdminAddressType) {
    case 1:
      AddFtnDest(SysCfg.AdminFtnUsername, SysCfg.AdminFtnAddress, false, gwtNothing);
      break;
    case 2:
      // Goes through the same checks as a received address, so an administrator who is already a
      // recipient of kind 1 is not added again.
      Address_AddRFCRaw(SysCfg.AdminEmailAddress, 1, false, gwtNothing);
      break;
    default:
      break;
  }
}

}  // namespace crv
