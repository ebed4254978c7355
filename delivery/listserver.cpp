/*
 * Answers the commands people send to the list server by netmail or e-mail, and looks up mailing
 * lists and their members. Both entry points reset the shared request state, leave bounces
 * unanswered and hand over to a common routine that opens a reply and feeds it the lines of the
 * saved request. Commands write their answers into that reply and set flags for help, listing or
 * confirmation, which go out afterwards as messages of their own. Lists are found through an index
 * in memory, which has to be loaded before a lookup.
 */
#include "delivery/listserver.h"

#include <vector>

#include "delivery/deliver.h"
#include "delivery/rfcroute.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/ftndate.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "foundation/textmacros.h"
#include "foundation/users.h"
#include "ftn/ftnreplies.h"
#include "internet/rfcreplies.h"
#include "ui/uitext.h"

namespace crv {

// Set as a by-product of a member search. FindListMember stores the access of each member of the
// list it passes, so the value belongs to the wanted member only right after a search that
// succeeded.
uint8_t CurrentMemberAccess = kListAccessFull;

namespace {

constexpr size_t kListNameLen = 30;

struct ListEntry {
  int32_t RecordPos = -1;
  uint16_t ListID = 0;
  std::string Key;  // the name upper-cased, cut and padded to 30
  uint16_t AreaRecNr = NILRecordNr;
};

bool Debug() { return SysCfg.Debug != 0; }
std::string Q(const std::string& s) { return "\"" + s + "\""; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<ListEntry> g_index;
// Either 0, when there is no public list, or 30. The listing pads names to this width so that the
// descriptions line up.
uint8_t g_maxPublicNameLen = 0;

// The request in hand.
struct RequestState {
  bool SendHelp = false;
  bool SendList = false;
  // Unrecognised lines do not set this, so a request made up of a few such lines brings only the
  // help text and no reply.
  bool ReplyHasContent = false;
  std::string ConfirmedListText;
  // Counts unrecognised lines since the last list command, LIST or HELP, each of which sets it
  // back to 0. Above 5 the reading stops and neither reply, help nor listing is sent.
  uint8_t Unrecognised = 0;
  uint16_t RequesterUser = NILRecordNr;  // the link that sent it, for "Only known"
  bool Rfc = false;                      // received by e-mail
  std::string ReplyAddress;              // e-mail: where the answers go
  std::string Boundary;                  // e-mail: the request's MIME boundary
};
RequestState g_req;

// TestList becomes TESTLIST followed by 22 blanks. Index and lookup both use this form, which
// makes the search blind to case.
std::string ListKey(std::string_view name) {
  std::string key = UpCaseStr(name.substr(0, std::min(name.size(), kListNameLen)));
  key.resize(kListNameLen, ' ');
  return key;
}

// Compares the four numbers only; the text part of an address is left out, so a difference there
// does not prevent a match.
bool SameFtnNode(const FtnAddress& a, const FtnAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// A bang path splits at its last "!", an address at its "@".
void SplitUserHost(const std::string& address, std::string& user, std::string& host) {
  // From news!relay!joe the host is NEWS!RELAY and the user JOE. An address with neither mark
  // counts as a user with an empty host.
  const size_t bang = address.rfind('!');
  if (bang != std::string::npos) {
    host = UpCaseStr(address.substr(0, bang));
    user = UpCaseStr(address.substr(bang + 1));
    return;
  }
  const size_t at = address.find('@');
  user = UpCaseStr(address.substr(0, at));
  host = at == std::string::npos ? std::string() : UpCaseStr(address.substr(at + 1));
}

bool SameMailbox(const std::string& a, const std::string& b) {
  std::string ua, ha, ub, hb;
  SplitUserHost(a, ua, ha);
  SplitUserHost(b, ub, hb);
  return ua == ub && ha == hb;
}

bool ReadList(int32_t pos, MailingListRecord& list) { return pos >= 0 && ReReadMailingList(pos, list); }

void MarkConfirmed(uint16_t nr, ListUserRecord& m) {
  CurrentMemberAccess = m.Access;
  if (Debug()) WriteLog(6, "Updated confirmation date");
  m.LastConfirmed = static_cast<uint32_t>(NowSecs());
  m.ConfirmState = kConfirmOk;
  if (!WriteListUserRecord(nr, m)) WriteLog(1, "Cannot write member record " + std::to_string(nr) + " of listuser.tdb");
}

// Walks the member file from record 1 and confirms the first record of that list and kind for
// which match holds. Deleted members have a kind of their own and are passed over. An unreadable
// record ends the search with false.
template <typename Match>
bool ConfirmMember(uint16_t listId, uint8_t kind, Match match) {
  const uint16_t count = GetListUserCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    ListUserRecord m;
    if (!ReadListUserRecord(nr, m)) return false;
    if (m.Kind != kind || m.ListID != listId || !match(m)) continue;
    MarkConfirmed(nr, m);
    return true;
  }
  return false;
}

void Body(const std::string& line) { MsgsAddLine(LineBody, line); }

void AddReply(const std::string& text) {
  WriteLogCont("  " + text);
  Body(text);
  g_req.ReplyHasContent = true;
}

// Looks from the last body part back to the first for the final line of the message and adds an
// empty one unless that line is already empty. A swapped line is not examined and counts as
// filled.
void EnsureEmptyLastLine() {
  LineList* last = nullptr;
  for (int i = MAX_BODY_PARTS; i >= 1 && last == nullptr; --i)
    if (Msg.Body[i] != nullptr && Msg.Body[i]->Last != nullptr) last = Msg.Body[i];
  if (last == nullptr || last->Last->Swapped != 0 || (last->Last->Text != "\r" && !last->Last->Text.empty()))
    Body("");
}

void AddTextOrLines(const char* file, std::initializer_list<const char*> lines) {
  if (AddTextFileWithMacros(file)) return;
  for (const char* l : lines) Body(l);
}

std::string AfterFirstBlank(const std::string& line) {
  const size_t blank = line.find(' ');
  return blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1));
}

// The list a (un)subscribe line names; false after the answer for a missing name or list.
bool ListOfCommand(const std::string& line, uint16_t unknownItem, MailingListRecord& list, std::string& name) {
  g_req.Unrecognised = 0;
  if (line.find(' ') == std::string::npos) {
    AddReply(Lang_Get1(1000, line));
    g_req.SendHelp = g_req.SendList = true;
    return false;
  }
  // The lookup replaces name with the spelling stored in the list; asked keeps what the user
  // wrote, for the answer about an unknown list.
  const std::string asked = AfterFirstBlank(line);
  name = asked;
  const int32_t pos = LookupMailingList(name);
  if (pos >= 0 && ReadList(pos, list)) return true;
  AddReply(Lang_Get1(unknownItem, asked));
  if (unknownItem == 1001)
    g_req.SendList = true;
  else
    g_req.SendHelp = true;
  return false;
}

void Subscribe(const std::string& line) {
  MailingListRecord list;
  std::string name;
  if (!ListOfCommand(line, 1001, list, name)) return;
  const DestRecord* requester = Msg.FirstDest;
  if (requester == nullptr) return;
  // Membership is tested first, so a member of a private list is told that he is already connected
  // and does not get the answer for private lists.
  if (FindListMember(list.ListID, *requester) != NILRecordNr) {
    AddReply(Lang_Get1(1002, name));
    return;
  }
  if (list.PrivateList != 0) {
    AddReply(Lang_Get1(1003, name));
    return;
  }
  // "Only known": the requester must be one of our links (by netmail, found by its FTN address; by
  // e-mail, the link its address is routed to).
  if (list.OnlyKnown != 0 && g_req.Rfc) {
    std::string address = requester->RfcAddress;
    g_req.RequesterUser = FindRfcRouteUser(address);
  }
  if (list.OnlyKnown != 0 && g_req.RequesterUser == NILRecordNr) {
    AddReply(Lang_Get1(1004, name));
    return;
  }
  ListUserRecord m;
  m.ListID = list.ListID;
  m.Name = requester->Name.substr(0, 50);
  m.Address = requester->FtnAddress;
  m.Kind = kMemberFtn;
  // Each kind stores what FindListMember later compares: an e-mail member only the mailbox, a
  // gateway member name, FTN address and mailbox. Name and mailbox are cut to 50 characters.
  if (g_req.Rfc) {
    m.Kind = kMemberRfc;
    m.Name.clear();
    m.Address = FtnAddress{};
    m.Email = requester->RfcAddress.substr(0, 50);
  } else if (requester->Kind == destRemoteGW) {
    m.Kind = kMemberGateway;
    m.Email = requester->RfcAddress.substr(0, 50);
  }
  m.Access = list.DefaultAccess;
  m.Subscribed = static_cast<uint32_t>(NowSecs());
  m.ConfirmState = 3;
  if (AppendListUserRecord(m) == 0) {
    WriteLog(1, "Cannot append a member to listuser.tdb");
    return;
  }
  const std::string who = m.Kind != kMemberFtn ? m.Email : Q(m.Name) + " at " + FtnAddressToText(m.Address);
  AddReply(Lang_Get2(1005, who, name));
  if (!list.WelcomeFile.empty()) AddTextFileWithMacros(list.WelcomeFile);
}

void Unsubscribe(const std::string& line) {
  MailingListRecord list;
  std::string name;
  if (!ListOfCommand(line, 1010, list, name)) return;
  const uint16_t nr = Msg.FirstDest ? FindListMember(list.ListID, *Msg.FirstDest) : NILRecordNr;
  ListUserRecord m;
  if (nr == NILRecordNr || !ReadListUserRecord(nr, m)) {
    AddReply(Lang_Get1(1011, name));
    g_req.SendHelp = true;
    return;
  }
  // The record stays in the file under its number, so other members keep theirs. FindListMember
  // has no case for this kind and passes over it.
  m.Kind = kMemberDeleted;
  if (!WriteListUserRecord(nr, m)) {
    WriteLog(1, "Cannot write member record " + std::to_string(nr) + " of listuser.tdb");
    return;
  }
  AddReply(Lang_Get1(1012, name));
}

void OtherCommand(const std::string& word, const std::string& line) {
  if (word == "DISCONNECT" || word == "UNSUBSCRIBE") {
    Unsubscribe(line);
  } else if (word == "LIST") {
    g_req.Unrecognised = 0;
    AddReply(Lang_Get(1041));
    g_req.SendList = true;
  } else if (word == "HELP") {
    g_req.Unrecognised = 0;
    AddReply(Lang_Get(1040));
    g_req.SendHelp = true;
  } else {
    // AddReply would also mark the reply as worth sending, which an unknown line must not do, so
    // the text goes into body and log directly.
    const std::string text = Lang_Get1(1030, line);
    Body(text);
    WriteLogCont("  " + text);
    ++g_req.Unrecognised;
    g_req.SendHelp = true;
  }
}

// One line of a request; true stops the reading.
bool RequestLine(std::string line) {
  // The test comes before the line is looked at: the sixth unrecognised line is still echoed, and
  // the one after it ends the reading even if it holds a command.
  if (g_req.Unrecognised > 5) return true;
  if (g_req.Rfc) {
    // Header lines and boundaries of MIME parts are skipped so that they are not counted as
    // unrecognised commands. The comparison covers only the two dashes and the boundary, so a
    // closing boundary with dashes behind it is caught too.
    if (StartsWithNoCase(line, "Content-")) return false;
    if (!g_req.Boundary.empty() && line.compare(0, 2 + g_req.Boundary.size(), "--" + g_req.Boundary) == 0)
      return false;
    // This has to be done before the trimming below, which would take away the blank that marks a
    // signature line.
    if (line == "-- \r" || line == "-- ") return true;  // the signature
  } else if (line.rfind("---", 0) == 0) {
    return true;
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  for (char& c : line)
    if (c == '\t') c = ' ';
  line = Trim(line);
  if (line.empty()) return false;
  Body("");
  Body("--> " + line);
  WriteLog(6, "--> " + line);
  const std::string up = UpCaseStr(line);
  // CONFIRM may stand anywhere, as in a quoted line: in "> CONFIRM 1234ABCD" it is found at 2 and
  // the code is taken from position 10. When the code is refused, the line goes on as an ordinary
  // command line.
  const size_t confirm = up.find("CONFIRM ");
  if (confirm != std::string::npos) {
    const std::string text = ProcessConfirmCode(line.substr(confirm + 8, 8));
    if (!text.empty()) {
      g_req.ConfirmedListText = text;
      g_req.SendHelp = g_req.SendList = false;
      return true;
    }
  }
  const size_t blank = up.find(' ');
  std::string word = blank == std::string::npos ? up : blank < kListNameLen ? up.substr(0, blank) : std::string();
  if (word.size() > kListNameLen) word.resize(kListNameLen);
  if (word == "QUIT" || word == "EXIT" || word == "STOP" || word == "END") return true;
  if (word == "CONNECT" || word == "SUBSCRIBE")
    Subscribe(line);
  else
    OtherCommand(word, line);
  return false;
}

// Starts a reply from the list server (the request is saved).
void StartReply(uint16_t subjectItem) {
  // Saving the request makes it Msg.PrevMsg, from which AnswerRequest reads. Each call therefore
  // needs one MsgPopState, which makes the request current again for the next reply.
  if (g_req.Rfc) {
    MsgPushState();
    NewRfcMessage(g_req.ReplyAddress, "listserv", Lang_Get(1031), Lang_Get(subjectItem));
    FillMacroValues(true);
    return;
  }
  NewFtnReply(Lang_Get(subjectItem), 0, "ListServer");
  FillMacroValues(false);
}

void SendAndRestore() {
  DeliverNow();
  MsgPopState();
}

}  // namespace

void ListServer_Init() {
  g_index.clear();
  g_maxPublicNameLen = 0;
}

// Positions and area numbers are copied into the index, so it has to be loaded again when lists or
// areas change. The entries keep the order of the records, and searches take the first that fits.
void LoadMailingListIndex() {
  ListServer_Init();
  MailingListRecord list;
  int32_t pos = 0;
  for (bool ok = ReadFirstMailingList(list, pos); ok; ok = ReadNextMailingList(list, pos)) {
    ListEntry e;
    e.RecordPos = pos;
    e.ListID = list.ListID;
    e.Key = ListKey(list.Name);
    e.AreaRecNr = Trim(list.AreaName).empty() ? NILRecordNr : GetAreaRecNrByName(Trim(list.AreaName));
    g_index.push_back(e);
    if (list.PrivateList == 0) g_maxPublicNameLen = kListNameLen;
  }
}

void FreeMailingListIndex() { ListServer_Init(); }
size_t MailingListCount() { return g_index.size(); }

int32_t GetMailingListPos(uint16_t listId) {
  for (const ListEntry& e : g_index)
    if (e.ListID == listId) return e.RecordPos;
  return -1;
}

int32_t LookupMailingList(std::string& name) {
  // The names themselves are compared: two names may share a checksum.
  const std::string key = ListKey(name);
  for (const ListEntry& e : g_index) {
    if (e.Key != key) continue;
    MailingListRecord list;
    // The index does not hold the passive flag, so the record is read. A passive list is passed
    // over and the search goes on, in case another list has the same key.
    if (!ReadList(e.RecordPos, list) || list.Passive != 0) continue;
    name = list.Name;
    return e.RecordPos;
  }
  return -1;
}

int32_t FindMailingListByName(const std::string& name) {
  std::string n = name;
  return LookupMailingList(n);
}

int32_t FindMailingListByArea(uint16_t areaRecNr) {
  // Lists without an area carry NILRecordNr in the index as well, so without this test the first
  // of them would be returned.
  if (areaRecNr == NILRecordNr) return -1;
  for (const ListEntry& e : g_index)
    if (e.AreaRecNr == areaRecNr) return e.RecordPos;
  return -1;
}

uint16_t FindListMember(uint16_t listId, const DestRecord& dest) {
  const uint16_t count = GetListUserCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    ListUserRecord m;
    if (!ReadListUserRecord(nr, m)) break;
    if (m.ListID != listId) continue;
    CurrentMemberAccess = m.Access;
    bool match = false;
    switch (m.Kind) {
      case kMemberFtn:
        match = dest.Kind == destFTN && UpCaseStr(dest.Name) == UpCaseStr(m.Name) && SameFtnNode(dest.FtnAddress, m.Address);
        break;
      case kMemberRfc:
        match = (dest.Kind == destRFCRaw || dest.Kind == destRFC) && SameMailbox(dest.RfcAddress, m.Email);
        break;
      case kMemberGateway:
        match = dest.Kind == destRemoteGW && UpCaseStr(dest.Name) == UpCaseStr(m.Name) &&
                SameFtnNode(dest.FtnAddress, m.Address) && SameMailbox(dest.RfcAddress, m.Email);
        break;
      default:
        break;
    }
    if (match) return nr;
  }
  return NILRecordNr;
}

bool ConfirmFtnListMember(uint16_t listId, const FtnAddress& address, const std::string& name) {
  return ConfirmMember(listId, kMemberFtn, [&](const ListUserRecord& m) {
    return UpCaseStr(m.Name) == UpCaseStr(name) && SameFtnNode(m.Address, address);
  });
}

bool ConfirmGatewayListMember(uint16_t listId, const FtnAddress& address, const std::string& name,
                              const std::string& email) {
  return ConfirmMember(listId, kMemberGateway, [&](const ListUserRecord& m) {
    return UpCaseStr(m.Name) == UpCaseStr(name) && SameFtnNode(m.Address, address) &&
           UpCaseStr(m.Email) == UpCaseStr(email);
  });
}

bool ConfirmRfcListMember(uint16_t listId, const std::string& email) {
  return ConfirmMember(listId, kMemberRfc, [&](const ListUserRecord& m) { return SameMailbox(m.Email, email); });
}

std::string ProcessConfirmCode(const std::string& code) {
  if (code.size() != 8) return {};
  uint32_t value = 0;
  for (char c : code) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return {};
    // Each digit moves the value up by 4 bits, and eight digits fill the 32 bits exactly: after
    // 0000001 the digit A gives 1 * 16 + 10 = 26.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  WriteLog(6, "Received confirm code " + uitext::Hex8(value));
  // 0 stands for "never asked": it must not confirm such a member.
  const uint16_t count = value == 0 ? 0 : GetListUserCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    ListUserRecord m;
    if (!ReadListUserRecord(nr, m)) break;
    if (m.Kind == kMemberDeleted || m.LastCode != value) continue;
    WriteLog(6, "  Confirmation accepted");
    m.LastConfirmed = static_cast<uint32_t>(NowSecs());
    m.ConfirmState = kConfirmOk;
    if (!WriteListUserRecord(nr, m)) {
      WriteLog(1, "Cannot write member record " + std::to_string(nr) + " of listuser.tdb");
      return {};
    }
    MailingListRecord list;
    if (!ReadList(GetMailingListPos(m.ListID), list)) {
      WriteLog(1, " Could not find list with ListID " + std::to_string(m.ListID));
      return {};
    }
    return Lang_Get1(1042, list.Name);
  }
  WriteLog(1, "  Confirmation code not found!");
  return {};
}

void AddListServerHelp() {
  AddTextOrLines("LISTHELP.TXT",
                 {"", "This list server supports the following commands:", "",
                  "CONNECT name          Connects you to the mailing list \"name\"",
                  "SUBSCRIBE name        Connects you to the mailing list \"name\"",
                  "DISCONNECT name       Removes you from the mailing list \"name\"",
                  "UNSUBSCRIBE name      Removes you from the mailing list \"name\"",
                  "HELP                  This information",
                  "LIST                  Sends a listing of all public mailing lists on this system", ""});
}

void AddListServerListing() {
  AddTextOrLines("LISTHDR.TXT", {"An overview of all available lists at this site follows below:", ""});
  MailingListRecord list;
  int32_t pos = 0;
  bool any = false;
  for (bool ok = ReadFirstMailingList(list, pos); ok; ok = ReadNextMailingList(list, pos)) {
    // Private lists count here although they are not shown, so the line about no lists at all
    // appears only when no record exists.
    any = true;
    if (list.PrivateList != 0) continue;
    std::string line = list.Name;
    if (line.size() < g_maxPublicNameLen) line.resize(g_maxPublicNameLen, ' ');
    if (!list.Description.empty()) line += " - " + list.Description;
    Body(list.Description.empty() ? list.Name : line);
  }
  if (!any) Body("There are no mailing lists available at all!");
  AddTextOrLines("LISTFTR.TXT", {"", "End of listing.", ""});
}

namespace {

// Reads the request (the current message) and sends the answers; the reply is the current message.
void AnswerRequest() {
  StartReply(1032);
  if (!AddTextFileWithMacros("LSERVHDR.TXT")) {
    const std::string by = g_req.Rfc ? "listserv@" + SysCfg.SystemDomains[0]
                                     : "ListServer at " + FtnAddressToText(SysCfg.Aka[0]);
    Body("Your message was processed by " + by + " on " + Secs2DateStr(NowSecs()));
  }
  const MsgRecord& request = *Msg.PrevMsg;
  bool stop = false;
  for (int part = 1; part <= MAX_BODY_PARTS && !stop; ++part) {
    LineList* list = request.Body[part];
    // Parts are numbered from 1. Encoded ones hold no readable commands and are skipped.
    if (list == nullptr || list->First == nullptr || list->PartKind == PartEncoded) continue;
    stop = MFE(list, [](std::string& line) { return RequestLine(line); });
  }
  EnsureEmptyLastLine();
  AddTextOrLines("LSERVFTR.TXT", {"End of response."});
  const char* const prefix = g_req.Rfc ? "List Server: " : "ListServer: ";
  if (g_req.Unrecognised > 5) g_req.SendHelp = g_req.SendList = g_req.ReplyHasContent = false;
  if (g_req.ReplyHasContent) {
    WriteLog(6, std::string(prefix) + "Sending reply");
    DeliverNow();
  } else {
    WriteLog(6, g_req.Rfc ? "List Server: Suppressing useless reply" : "Suppressing useless ListServer reply");
    FreeDestinations(true);
  }
  MsgPopState();
  // Each further answer is started from the request, which is current again here. They leave in
  // fixed order: reply, help, listing, confirmation.
  if (g_req.SendHelp) {
    WriteLog(6, std::string(prefix) + "Sending help information");
    StartReply(1033);
    AddListServerHelp();
    SendAndRestore();
  }
  if (g_req.SendList) {
    WriteLog(6, std::string(prefix) + "Sending available mailing lists");
    StartReply(1034);
    AddListServerListing();
    SendAndRestore();
  }
  if (!g_req.ConfirmedListText.empty()) {
    WriteLog(6, std::string(prefix) + "Sending subscription confirmation");
    StartReply(1034);
    Body(g_req.ConfirmedListText);
    SendAndRestore();
  }
  WriteLog(6, std::string(prefix) + "finished processing message");
}

}  // namespace

void ListServer_ProcessFtn() {
  g_req = RequestState{};
  WriteLog(6, "ListServer: Processing FTN message");
  // Never answer a bounce: two robots would answer each other for ever.
  if (Msg.IsBounce) {
    WriteLog(4, "ListServer: not answering a bounce from " + Q(Msg.FromUser_F));
    return;
  }
  uint16_t user = NILRecordNr;
  // A sender who is no link leaves RequesterUser at NILRecordNr, and Subscribe then refuses lists
  // that are open only to known systems.
  if (FindUserByFtnAddress(Msg.FromAddr_F, user)) g_req.RequesterUser = user;
  AnswerRequest();
}

void ListServer_ProcessRfc(const DestRecord& dest) {
  g_req = RequestState{};
  g_req.Rfc = true;
  // Fetched while the request is still the current message, because StartReply puts a new one in
  // its place.
  g_req.ReplyAddress = GetRfcReplyAddress();
  g_req.Boundary = Msg.Boundary_U;
  WriteLog(6, "List Server: Processing RFC message");
  // Checked before the general bounce test, because mail from a mailer daemon is also written to
  // the bad-mail directory with its reason; other bounces are only logged.
  if (UpCaseStr(g_req.ReplyAddress).find("MAILER-DAEMON") != std::string::npos) {
    const std::string reason = "List server suspects bounced mail (1) from " + g_req.ReplyAddress;
    WriteLog(4, reason);
    const DeliveryActions& a = CurrentDeliveryActions();
    if (a.WriteRfcBadDump == nullptr || !a.WriteRfcBadDump(reason))
      WriteLog(1, "List server request to " + dest.RfcAddress + " could not be written to the RFC bad directory");
    return;
  }
  // Never answer a bounce or a request nobody can be answered at.
  if (g_req.ReplyAddress.empty() || IsRfcBounceMessage()) {
    WriteLog(4, "List Server: not answering a bounce or a message without a reply address");
    return;
  }
  AnswerRequest();
}

}  // namespace crv
