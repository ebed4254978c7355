/*
 * Writes the echomail message held in Msg, for the area in ExportArea, into outgoing packets for
 * the area's subscribers. The three export functions walk the same subscriber list, one per packet
 * style, and collect open jobs in PktJobs; the text is then made once per part and the flush
 * callback copies it to those jobs. A body cursor carries the position from one part to the next
 * until the body ends. ExportArea, PktSplitParts, PktSplitSize and CurrentMsgIdSerial are read
 * here but not set by the export functions, so they must be right before an export starts. PktJobs
 * is shared and cleared at the start of an export, so exports cannot be nested.
 */
#include "delivery/echoexport.h"

#include <algorithm>
#include <cstring>

#include "delivery/outjobs.h"
#include "delivery/pktout.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/deliveryledger.h"
#include "foundation/fbuffer.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/kludges.h"
#include "ftn/msgimport.h"
#include "ftn/p2k.h"

namespace crv {

AreaRecord ExportArea;
UserRecord ExportUser;
std::vector<PktTarget> PktJobs;
uint16_t PktSplitParts = 0;
int32_t PktSplitSize = kNoSizeLimit;
std::string CurrentMsgIdSerial;
// Raised just around the writing of one part's text and lowered right after, so a change of serial
// cannot leak into the next message.
bool RenumberMsgId = false;
bool BbsFooterMode = false;
bool RenumberNetmailMsgId = false;

namespace {

// The P2K state of the message being written.
std::string p2kReply;
std::string p2kMsgId;
// The three counters go into the record as numbers. They must be reset for each part, because the
// kludges and the footer are written again in each.
uint16_t p2kKludgeCount = 0;
uint16_t p2kSeenByCount = 0;
uint16_t p2kPathCount = 0;
P2kMsgHeader p2kHeader;

constexpr const char* kMsgIdPrefix = "\x01MSGID:";
constexpr const char* kReplyPrefix = "\x01REPLY:";
constexpr const char* kPathPrefix = "\x01PATH:";
constexpr const char* kSeenByPrefix = "SEEN-BY:";

// Returns a reference, so a caller can change the state inside Msg. A record number of 0 or beyond
// the table gets a dummy that is reset to UdsExcluded on each call: such a user is skipped, and a
// write to the dummy is lost on purpose.
uint8_t& StateOf(uint16_t userRecNr) {
  static uint8_t outside = UdsExcluded;
  if (userRecNr == 0 || userRecNr > Msg.UserDeliveryCount || userRecNr >= Msg.UserDeliveryStates.size()) {
    outside = UdsExcluded;
    return outside;
  }
  return Msg.UserDeliveryStates[userRecNr];
}

int64_t ListBytes(const LineList* list) { return list != nullptr ? list->Total : 0; }

void Put(std::string line) { PackBuf(line); }

// Callback for PackBufInit. It reads PktJobs at the moment of flushing, so the list must not
// change between PackBufInit and PackBuf_Done.
void FlushEchoJobs(const uint8_t* buffer, uint16_t count, void*) {
  for (PktTarget& t : PktJobs) Outbound_AddEchomailData(t.Job, buffer, count);
}

void WriteToAllJobs(const void* data, uint32_t count) {
  for (PktTarget& t : PktJobs) Outbound_AddEchomailData(t.Job, data, count);
}

// The last nine characters (serial and CR) of a MSGID line replaced by a new serial.
std::string RenumberedMsgId(const std::string& line) {
  // A line ending in "00008661" and CR loses those nine characters and gets a new serial and CR.
  // The cut counts from the end, so the CR must still be there; a line too short to hold both is
  // returned as it is.
  if (line.size() < 9) return line;
  return line.substr(0, line.size() - 9) + NextMsgIdSerial() + "\r";
}

bool WriteEchoKludgeLine(std::string& line) {
  std::string l = TransFix_HeaderLine(line);
  if (RenumberMsgId && StartsWithNoCase(l, kMsgIdPrefix)) l = RenumberedMsgId(l);
  Put(std::move(l));
  return false;
}

std::string FakeNetNode(const UserRecord& link) {
  return Word2Str(link.Bbs.FakeAka[1]) + "/" + Word2Str(link.Bbs.FakeAka[2]);
}

// For a BBS link that keeps these lines, a SEEN-BY with the link's own net/node is put before a
// PATH line, so it ends the SEEN-BY block. For a link that does not, SEEN-BY and PATH are dropped
// here, and WritePktPartText adds a fresh pair after the footer.
bool WriteEchoFooterLine(std::string& line) {
  if (!BbsFooterMode) {
    Put(FixOriginLine(line));
    return false;
  }
  const bool isPath = line.rfind(kPathPrefix, 0) == 0;
  const bool isSeenBy = line.rfind(kSeenByPrefix, 0) == 0;
  if (ExportUser.Bbs.KeepSeenByPath != 0) {
    if (isPath) Put("SEEN-BY: " + FakeNetNode(ExportUser) + "\r");
  } else if (isPath || isSeenBy) {
    return false;
  }
  Put(FixOriginLine(line));
  return false;
}

// The kludge text between the ^A and the CR.
std::string KludgeText(const std::string& line) {
  std::string t = line;
  if (!t.empty() && t.back() == '\r') t.pop_back();
  if (!t.empty() && t[0] == '\x01') t.erase(0, 1);
  return t.substr(0, 255);
}

// A string with its length in one byte in front, hence the cut at 255: a longer text would wrap
// the length and shift all that follows in the record. An empty string is a single zero byte.
void PutPString(const std::string& s) {
  std::string t = s.substr(0, 255);
  uint8_t len = static_cast<uint8_t>(t.size());
  PackBuf_Block(&len, 1);
  if (!t.empty()) PackBuf_Block(t.data(), static_cast<uint16_t>(t.size()));
}

void PutEntry(const FtnAddress& a) {
  uint8_t e[8];
  PutU16(e, a.zone);
  PutU16(e + 2, a.net);
  PutU16(e + 4, a.node);
  PutU16(e + 6, a.point);
  PackBuf_Block(e, 8);
}

// First pass over the header lines: the reply id, the message id and the number of kludges stand
// before the kludges in the record, so they must be known earlier. Both prefixes with their space
// are 8 characters long, which is why the value starts at 8. With several lines of one kind the
// last one wins.
bool ScanP2kKludges(std::string& line) {
  if (line.rfind(kReplyPrefix, 0) == 0 || line.rfind(kMsgIdPrefix, 0) == 0) {
    std::string fixed = TransFix_HeaderLine(line);
    std::string value = fixed.size() > 8 ? fixed.substr(8) : std::string();
    if (!value.empty() && value.back() == '\r') value.pop_back();
    (line.rfind(kReplyPrefix, 0) == 0 ? p2kReply : p2kMsgId) = value.substr(0, 255);
  }
  if (IsP2kKeptKludge(line)) ++p2kKludgeCount;
  return false;
}

// Second pass. It must use the same test as ScanP2kKludges, or the count written before would not
// match the strings that follow.
bool WriteP2kKludge(std::string& line) {
  if (IsP2kKeptKludge(line)) PutPString(KludgeText(line));
  return false;
}

// Turns the text lines into binary entries and counts them on the way. The lines hold net and node
// alone, so the zone is taken from the message's sender.
bool WriteP2kSeenByPath(std::string& line) {
  const bool seenBy = line.rfind("SEEN-BY: ", 0) == 0;
  const bool path = line.rfind(kPathPrefix, 0) == 0;
  if (!seenBy && !path) return false;
  for (const FtnAddress& a : P2kNetNodeEntries(line, Msg.FromAddr_F.zone)) {
    PutEntry(a);
    ++(seenBy ? p2kSeenByCount : p2kPathCount);
  }
  return false;
}

bool WriteP2kFooterLine(std::string& line) {
  if (line.rfind(kPathPrefix, 0) == 0 || line.rfind("SEEN-BY: ", 0) == 0) return false;
  Put(FixOriginLine(line));
  return false;
}

// Body lines of one part; true when the body has ended.
bool WriteBodyPart(BodyCursor& cursor) {
  // The copy shows whether MLFE moved at all. If no field of the cursor changed, another call with
  // the same limit would give the same result, and the callers' part loops would never end.
  const BodyCursor before = cursor;
  bool done = MLFE(cursor, PktSplitSize, [](std::string& l) { return PackBuf(l); });
  if (!done && cursor.Part == before.Part && cursor.Node == before.Node && cursor.SwapPos == before.SwapPos &&
      cursor.InPart == before.InPart) {
    // A line longer than the whole budget: the rest of the body goes into this part rather than
    // into an endless row of empty ones.
    WriteLog(3, "Body line longer than the split size; not splitting the rest");
    done = MLFE(cursor, INT64_MAX, [](std::string& l) { return PackBuf(l); });
  }
  return done;
}

}  // namespace

bool WritePktBodyPart(BodyCursor& cursor) { return WriteBodyPart(cursor); }

void SetOriginForArea(const std::string& serial, const AreaRecord& area) {
  const ImportOriginHooks& h = GetImportOriginHooks();
  if (h.SetOriginForArea != nullptr) h.SetOriginForArea(serial, area);
}

// The address stays untouched when the user record cannot be read or is of another type, so the
// caller should pass in a usable default. A BBS link gets its fake address as sender instead of
// one of ours.
void CalcPktSenderAddress(FtnAddress& address, uint16_t userRecNr) {
  UserRecord link;
  if (!ReadUserRecord(userRecNr, link)) return;
  if (link.UserType == UserBbs) {
    address = FtnAddress{};
    address.zone = link.Bbs.FakeAka[0];
    address.net = link.Bbs.FakeAka[1];
    address.node = link.Bbs.FakeAka[2];
    return;
  }
  if (link.UserType != UserFtn) {
    WriteLog(0, "CalcPktSenderAddress: Unexpected situation!");
    return;
  }
  uint8_t n = link.Ftn.ExportAka;
  // ExportAka counts from 1. Zero or a number out of range means choosing by the link's address,
  // and if that gives nothing usable either, the first AKA is taken; the index below is therefore
  // valid in all cases.
  if (n == 0 || n > kAkaCount) {
    FtnAddress best;
    n = FindBestAka(link.Ftn.Address, best);
  }
  if (n == 0 || n > kAkaCount) n = 1;
  address = SysCfg.Aka[n - 1];
  // A point behind a point net is shown as a node of that net: with PointNet 30100, 2:100/1.5
  // becomes 2:30100/5.
  if (SysCfg.PointNet[n - 1] > 0 && address.point != 0) {
    address.net = SysCfg.PointNet[n - 1];
    address.node = address.point;
    address.point = 0;
  }
}

// Sets the body budget of one part and the number of parts. A MessageSizeMsg of 0 turns splitting
// off: no parts and no limit. Otherwise a fixed reserve, the names, date and subject, and the
// header and footer lines are taken off, since they are repeated in each part.
void GetPktSplitSize(uint16_t& parts, int32_t& size, const std::string& toName, uint8_t cursorMode) {
  parts = 0;
  size = kNoSizeLimit;
  if (SysCfg.MessageSizeMsg == 0) return;
  int64_t s = static_cast<int64_t>(SysCfg.MessageSizeMsg) - 329 - static_cast<int64_t>(toName.size()) -
              static_cast<int64_t>(Msg.FromUser_F.size()) - static_cast<int64_t>(Msg.Date_F.size()) -
              static_cast<int64_t>(Msg.Subj_F.size()) - ListBytes(Msg.HeaderTop_F) -
              ListBytes(Msg.CopiedHeadersTop_F) - ListBytes(Msg.FooterTop_F);
  // Long headers can eat the whole budget or make it negative. The floor of 1024 keeps the
  // division below valid and lets the body advance, at the price of parts larger than configured.
  if (s < 1024) {
    WriteLog(2, "Too small split parts for *.PKT export, limiting to 1Kb");
    s = 1024;
  }
  size = static_cast<int32_t>(s > kNoSizeLimit ? kNoSizeLimit : s);
  int64_t body = MsgsBodySize(true);
  // Rounded up: a body of 5000 bytes with a budget of 2000 gives 6999 / 2000 = 3.
  int64_t p = body <= 0 ? 0 : (body + size - 1) / size;
  parts = static_cast<uint16_t>(p > 65535 ? 65535 : p);
  // The division is just an estimate, as lines are not cut at the exact byte. Once it says more
  // than one part, they are counted with the same size limit, so that the "(1/3)" in the subjects
  // fits what is written.
  if (parts > 1) parts = MsgsCountSplitParts(cursorMode, size);
}

// The part number goes in front, so the cut at 71 characters takes the tail of the subject and
// never the number. Paths are stripped only for a message with the file attach bit, where the
// subject names files.
std::string PktPartSubject(uint16_t part, uint16_t parts) {
  std::string subject = StripAttachPaths((Msg.Attr_F & 0x0010) != 0, Msg.Subj_F);
  if (parts > 1) subject = "(" + Word2Str(part) + "/" + Word2Str(parts) + ") " + subject;
  return subject.substr(0, 71);
}

// The fixed 14 bytes before a packed message: type 2, both nodes, both nets, attributes and cost.
// Zone and point have no place here. The mask drops the other attribute bits, so 0x0110 goes out
// as 0x0010.
void WritePktFrame(const PktTarget& t) {
  uint8_t f[14];
  PutU16(f, 2);
  PutU16(f + 2, t.Sender.node);
  PutU16(f + 4, t.FrameDest.node);
  PutU16(f + 6, t.Sender.net);
  PutU16(f + 8, t.FrameDest.net);
  PutU16(f + 10, Msg.Attr_F & 0x7413);
  PutU16(f + 12, Msg.Cost_F);
  Outbound_AddEchomailData(t.Job, f, sizeof f);
  Progress_Add(PrgOutPktEcho, 1);
}

// Date, receiver, sender and subject, each ended by a NUL and cut so that it fits its field with
// that NUL (20, 36, 36 and 72 bytes). It goes straight to the jobs and not through PackBuf, where
// the NULs would be replaced, and it must follow the frame directly.
void WritePktTextHeader(const std::string& subject) {
  std::string h = Msg.Date_F.substr(0, 19);
  h += '\0';
  h += Msg.ToUser_F.substr(0, 35);
  h += '\0';
  h += Msg.FromUser_F.substr(0, 35);
  h += '\0';
  h += subject.substr(0, 71);
  h += '\0';
  WriteToAllJobs(h.data(), static_cast<uint32_t>(h.size()));
}

// Writes the text of one part and moves the cursor on; true means there is nothing more to write.
// It also returns true when the buffer cannot be set up, which ends the caller's loop.
bool WritePktPartText(uint16_t part, uint16_t parts, BodyCursor& cursor, bool bbsFooter) {
  if (!PackBufInit(FlushEchoJobs, PackEolCr, nullptr)) return true;
  // A NUL ends the message text in a packet, so one inside the text would cut the message short
  // and make the rest look like the next message.
  PackBuf_SetNulReplace('!');
  Put("AREA:" + Trim(ExportArea.AreaName_F) + "\r");
  MFE(Msg.HeaderTop_F, WriteEchoKludgeLine);
  MFE(Msg.CopiedHeadersTop_F, WriteEchoKludgeLine);
  if (parts > 1) Put(MakeSplitKludge(part, parts) + "\r");
  bool done = WriteBodyPart(cursor);
  BbsFooterMode = bbsFooter;
  MFE(Msg.FooterTop_F, WriteEchoFooterLine);
  if (bbsFooter && ExportUser.Bbs.KeepSeenByPath == 0) {
    FtnAddress sys;
    uint8_t n = ExportUser.Bbs.SystemAka;
    if (n >= 1 && n <= kAkaCount) sys = SysCfg.Aka[n - 1];
    Put("SEEN-BY: " + FakeNetNode(ExportUser) + " " + Word2Str(sys.net) + "/" + Word2Str(sys.node) + "\r");
    Put(std::string(kPathPrefix) + " " + FakeNetNode(ExportUser) + "\r");
  }
  BbsFooterMode = false;
  PackBuf_Done();
  return done;
}

namespace {
// The message, part by part, into every job of PktJobs; a job whose link cannot take the next part
// drops out. firstFramesWritten: the jobs' first frames are already in their packets.
// The key under which a reader's kept input remembers the copy for a link.
std::string EchoCopyKey(uint16_t userRecNr) {
  // For area TEST.ECHO and user 5 this is "echo TEST.ECHO to 5". ExportEchomailToSubscribers looks
  // up the same key, so a change of its form makes copies noted earlier unknown.
  return "echo " + Trim(ExportArea.AreaName_F) + " to " + std::to_string(userRecNr);
}

void WritePktPartsToJobs(bool firstFramesWritten, bool bbsFooter) {
  SetOriginForArea(CurrentMsgIdSerial, ExportArea);
  // The links are remembered before the loop because PktJobs shrinks and is empty at the end.
  std::vector<uint16_t> links, failed;
  if (Ledger_Active())
    for (const PktTarget& t : PktJobs) links.push_back(t.UserRecNr);
  BodyCursor cursor;
  InitBodyCursor(cursor, 0);
  for (uint16_t part = 1;; ++part) {
    if (part > 1 || !firstFramesWritten)
      for (const PktTarget& t : PktJobs) WritePktFrame(t);
    WritePktTextHeader(PktPartSubject(part, PktSplitParts));
    // Parts after the first need a MSGID of their own, or they would be taken for duplicates of
    // the first. With a third entry in AreaRecNrs the first part gets a new serial too.
    RenumberMsgId = part > 1 || Msg.AreaRecNrs[2] != NILRecordNr;
    bool done = WritePktPartText(part, PktSplitParts, cursor, bbsFooter);
    RenumberMsgId = false;
    std::vector<PktTarget> next;
    for (PktTarget& t : PktJobs) {
      if (!Outbound_EndEchomailMsg(t.Job)) {
        failed.push_back(t.UserRecNr);
        continue;
      }
      // After the last part no new job may be asked for, as nothing would be written into it.
      if (done) continue;
      // Ending a message may finish the packet: the next part asks for the link's job again.
      t.Job = Outbound_NewEchomailPkt(t.UserRecNr, t.Sender);
      if (t.Job != nullptr) next.push_back(t);
      else failed.push_back(t.UserRecNr);
    }
    PktJobs.swap(next);
    if (done || PktJobs.empty()) break;
  }
  PktJobs.clear();
  // Noted only now, after all parts: a link that failed at any part stays out of the ledger, so a
  // later run can write its copy again.
  if (Ledger_Active())
    for (uint16_t u : links)
      if (std::find(failed.begin(), failed.end(), u) == failed.end()) Ledger_Note(EchoCopyKey(u));
}
}  // namespace

// Writes the copies for FTN links with the plain packet format. The returned bits name the kinds
// of subscriber it met but did not serve, so the caller knows which other exports are needed.
uint8_t ExportEchomailToSubscribers() {
  uint8_t bits = 0;
  PktJobs.clear();
  int counted = 0;
  SubscrIterator it;
  for (bool ok = FindFirstSubscrUser(ExportArea.FirstSubscr, it); ok; ok = FindNextSubscrUser(it)) {
    const uint16_t u = it.Result;
    if (!ReadUserRecord(u, ExportUser)) continue;
    uint8_t& state = StateOf(u);
    // This changes the state in Msg itself, so a passive link remains excluded for whatever reads
    // the states later.
    if (ExportUser.UserType == UserFtn && ExportUser.Passive != 0) state = UdsExcluded;
    if (state != UdsOpen) continue;
    if (ExportUser.UserType == UserFtn && ExportUser.Ftn.PktFormat != 0) {
      bits |= kSideP2k;
      ++counted;
    } else if (ExportUser.UserType == UserFtn) {
      if (Ledger_Active() && Ledger_Reached(EchoCopyKey(u))) continue;  // an earlier run wrote its copy
      PktTarget t;
      t.UserRecNr = u;
      CalcPktSenderAddress(t.Sender, u);
      t.FrameDest = ExportUser.Ftn.Address;
      t.Dest = ExportUser.Ftn.Address;
      t.Job = Outbound_NewEchomailPkt(u, t.Sender);
      // A link without a job is left out and never gets into PktJobs, so it is not noted in the
      // ledger either.
      if (t.Job != nullptr) PktJobs.push_back(t);
    } else if (ExportUser.UserType == UserBbs) {
      bits |= kSideBbs;
      ++counted;
    } else {
      bits |= kSideOther;
    }
  }
  WriteLog(3, Long2Str(static_cast<int32_t>(PktJobs.size()) + counted) + " subscribers (echomail)");
  if (PktJobs.empty()) return bits;

  WritePktPartsToJobs(false, false);
  return bits;
}

// The copies for BBS links. The sender is the link's fake address and the destination is our own
// AKA chosen by SystemAka, the reverse of an ordinary export. The first frame is written as soon
// as a job is open, so the part writer is told not to write it again.
void ExportEchomailToBbsSubscribers() {
  PktJobs.clear();
  SubscrIterator it;
  UserRecord link;
  uint16_t firstUser = NILRecordNr;
  for (bool ok = FindFirstSubscrUser(ExportArea.FirstSubscr, it); ok; ok = FindNextSubscrUser(it)) {
    const uint16_t u = it.Result;
    if (!ReadUserRecord(u, link)) continue;
    uint8_t& state = StateOf(u);
    if (link.UserType == UserFtn && link.Passive != 0) state = UdsExcluded;
    if (state != UdsOpen || link.UserType != UserBbs) continue;
    PktTarget t;
    t.UserRecNr = u;
    CalcPktSenderAddress(t.Sender, u);
    uint8_t n = link.Bbs.SystemAka;
    if (n >= 1 && n <= kAkaCount) t.FrameDest = SysCfg.Aka[n - 1];
    t.Job = Outbound_NewEchomailPkt(u, t.Sender);
    if (t.Job == nullptr) continue;
    WritePktFrame(t);
    PktJobs.push_back(t);
    if (firstUser == NILRecordNr) firstUser = u;
  }
  if (PktJobs.empty()) return;
  // The first link's footer settings serve every BBS copy: the text is made once.
  ReadUserRecord(firstUser, ExportUser);
  WritePktPartsToJobs(true, true);
}

// MSGID and REPLY are dropped because the record has fields of its own for them. The comparison is
// by exact prefix, including the space where the table has one, so "\x01FLAGS" also matches longer
// words beginning that way. A line without ^A is kept.
bool IsP2kKeptKludge(const std::string& line) {
  static const char* const kDropped[] = {"\x01MSGID: ", "\x01REPLY: ", "\x01" "CHARSET: ", "\x01" "CHARS: ",
                                         "\x01" "CHRS: ",  "\x01SOT ",    "\x01" "EOT ",      "\x01" "FLAGS",
                                         "\x01INTL",       "\x01TOPT",    "\x01" "FMPT"};
  for (const char* p : kDropped)
    if (line.rfind(p, 0) == 0) return false;
  return true;
}

// A word without a slash inherits the net of the word before: "\x01PATH: 200/7 1 100/1" in zone 2
// gives 2:200/7, 2:200/1 and 2:100/1. Unreadable words are skipped, and a line of another kind
// gives an empty list.
std::vector<FtnAddress> P2kNetNodeEntries(const std::string& line, uint16_t zone) {
  std::vector<FtnAddress> out;
  size_t start;
  if (line.rfind("SEEN-BY: ", 0) == 0)
    start = 9;
  else if (line.rfind(kPathPrefix, 0) == 0)
    start = 6;
  else
    return out;
  std::string rest = line.substr(start);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
  uint16_t net = 0;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t end = rest.find(' ', i);
    if (end == std::string::npos) end = rest.size();
    std::string word = rest.substr(i, end - i);
    i = end;
    if (word.empty()) continue;
    uint16_t node = 0;
    size_t slash = word.find('/');
    if (slash != std::string::npos) {
      uint16_t n = 0;
      if (!Str2Word(word.substr(0, slash), n)) continue;
      // The net is kept even if the node after the slash is unreadable, so in "300/x 5" the 5
      // still becomes 300/5.
      net = n;
      if (!Str2Word(word.substr(slash + 1), node)) continue;
    } else if (!Str2Word(word, node)) {
      continue;
    }
    FtnAddress a;
    a.zone = zone;
    a.net = net;
    a.node = node;
    out.push_back(a);
  }
  return out;
}

// The part of the header that is the same for all links. StartP2kRecord copies it and adds the
// destination, so this must run before the first record is started.
void PrepareP2kHeader() {
  p2kHeader = P2kMsgHeader{};
  p2kHeader.Orig = Msg.FromAddr_F;
  FtnDateToP2kDate(Msg.Date_F, p2kHeader);
  SetP2kMsgFlags(p2kHeader, Msg.Flags_F, Msg.Attr_F);
  p2kHeader.Charset = Msg.Charset_F.substr(0, 25);
}

void StartP2kRecord(const PktTarget& t) {
  P2kMsgHeader h = p2kHeader;
  h.Dest = t.Dest;
  uint8_t head[kP2kMsgHeadSize];
  EncodeP2kMsgHead(h, head);
  Outbound_AddEchomailData(t.Job, head, sizeof head);
  // The mark must stand exactly between head and counts: the counts written next are placeholders,
  // and Outbound_RewriteMsgHeader later replaces that block with the real ones.
  Outbound_MarkMsgHeader(t.Job);
  uint8_t counts[kP2kMsgCountsSize];
  EncodeP2kMsgCounts(h, counts);
  Outbound_AddEchomailData(t.Job, counts, sizeof counts);
  Progress_Add(PrgOutPktEcho, 1);
}

bool WriteP2kPart(uint16_t part, uint16_t parts, BodyCursor& cursor, uint8_t* countsBlock) {
  P2kMsgHeader h = p2kHeader;
  // Filled at once, so the caller has a defined block to write back even when the buffer cannot be
  // set up.
  EncodeP2kMsgCounts(h, countsBlock);
  if (!PackBufInit(FlushEchoJobs, PackEolCr, nullptr)) return true;
  std::string subject = PktPartSubject(part, parts);
  // The split kludge is not among the header lines, so it is counted in advance; it is written
  // below, after the kept kludges.
  p2kKludgeCount = parts > 1 ? 1 : 0;
  p2kReply.clear();
  p2kMsgId.clear();
  MFE(Msg.HeaderTop_F, ScanP2kKludges);
  PutPString(p2kReply);
  PutPString(p2kMsgId);
  PutPString(Msg.FromUser_F);
  PutPString(Msg.ToUser_F);
  PutPString(subject);
  PutPString(Trim(ExportArea.AreaName_F));
  const uint8_t zero = 0;
  PackBuf_Block(&zero, 1);
  uint8_t count[2];
  PutU16(count, p2kKludgeCount);
  PackBuf_Block(count, 2);
  MFE(Msg.HeaderTop_F, WriteP2kKludge);
  if (parts > 1) PutPString(KludgeText(MakeSplitKludge(part, parts)));
  p2kSeenByCount = 0;
  p2kPathCount = 0;
  MFE(Msg.FooterTop_F, WriteP2kSeenByPath);
  // The count so far is thrown away, so that the next call gives the bytes of body and footer
  // alone for TextBytes.
  PackBuf_TakeCount();
  bool done = WriteBodyPart(cursor);
  MFE(Msg.FooterTop_F, WriteP2kFooterLine);
  h.SeenByCount = p2kSeenByCount;
  h.PathCount = p2kPathCount;
  h.TextBytes = static_cast<uint32_t>(PackBuf_TakeCount());
  EncodeP2kMsgCounts(h, countsBlock);
  PackBuf_Done();
  return done;
}

// Writes the copies for FTN links with a nonzero PktFormat. It has a part loop of its own because
// the counts in a record are known only after its text is written, and must then be put back into
// each job.
void ExportEchomailToP2kSubscribers() {
  PktJobs.clear();
  PrepareP2kHeader();
  SubscrIterator it;
  UserRecord link;
  for (bool ok = FindFirstSubscrUser(ExportArea.FirstSubscr, it); ok; ok = FindNextSubscrUser(it)) {
    const uint16_t u = it.Result;
    if (!ReadUserRecord(u, link)) continue;
    uint8_t& state = StateOf(u);
    if (link.UserType == UserFtn && link.Passive != 0) state = UdsExcluded;
    if (state != UdsOpen || link.UserType != UserFtn || link.Ftn.PktFormat == 0) continue;
    PktTarget t;
    t.UserRecNr = u;
    CalcPktSenderAddress(t.Sender, u);
    t.Dest = link.Ftn.Address;
    t.FrameDest = link.Ftn.Address;
    t.Job = Outbound_NewEchomailPkt(u, t.Sender);
    if (t.Job == nullptr) continue;
    StartP2kRecord(t);
    PktJobs.push_back(t);
  }
  if (PktJobs.empty()) return;
  SetOriginForArea(CurrentMsgIdSerial, ExportArea);
  BodyCursor cursor;
  InitBodyCursor(cursor, 0);
  for (uint16_t part = 1;; ++part) {
    uint8_t counts[kP2kMsgCountsSize];
    bool done = WriteP2kPart(part, PktSplitParts, cursor, counts);
    std::vector<PktTarget> next;
    for (PktTarget& t : PktJobs) {
      // This must come before the message is ended, since ending it may finish the packet. The
      // text is the same for all jobs, so one block of counts serves them all.
      Outbound_RewriteMsgHeader(t.Job, counts, sizeof counts);
      Outbound_EndEchomailMsg(t.Job);
      if (done) continue;
      t.Job = Outbound_NewEchomailPkt(t.UserRecNr, t.Sender);
      if (t.Job == nullptr) continue;
      StartP2kRecord(t);
      next.push_back(t);
    }
    PktJobs.swap(next);
    if (done || PktJobs.empty()) break;
  }
  PktJobs.clear();
}

// The netmail counterpart of FlushEchoJobs: the text goes to the single job passed as context,
// which must be an OutFileRecord pointer and stay valid until the last flush.
void FlushNetmailJob(const uint8_t* buffer, uint16_t count, void* job) {
  Outbound_AddNetmailData(static_cast<OutFileRecord*>(job), buffer, count);
}

// Works on a copy, so the line in the message keeps its old serial for further exports.
bool WriteNetmailKludgeLine(std::string& line) {
  if (RenumberNetmailMsgId && line.rfind(kMsgIdPrefix, 0) == 0) {
    std::string l = RenumberedMsgId(line);
    PackBuf(l);
  } else {
    std::string l = line;
    PackBuf(l);
  }
  return false;
}

}  // namespace crv
