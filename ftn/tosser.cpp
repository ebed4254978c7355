#include "ftn/tosser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "ftn/gatewayentries.h"
#include "foundation/areaindex.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/filetools.h"
#include "foundation/flexconfig.h"
#include "foundation/ftndate.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/seenby.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/tdb.h"
#include "foundation/undojournal.h"
#include "platform/memory.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/autocreate.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/kludges.h"
#include "ftn/msgbaseio.h"
#include "ftn/origin.h"
#include "ftn/squish.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "ui/screen.h"

namespace crv {

UserRecord SenderUser;
uint16_t DeliveringSystemRecNr = NILRecordNr;

namespace {

constexpr int kSwTossingPkt = 3;
constexpr int kSwEachMessage = 13;
constexpr uint16_t kAttrCrash = 0x0002;
constexpr uint16_t kFakeNet = 65535;


int64_t FileSizeOf(const FBufferRecord& fb) {
  struct stat st {};
  if (fb.File < 0 || ::fstat(fb.File, &st) != 0) return -1;
  return st.st_size;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A write of the toss failed: the exit code says so, 2 after a full disk.
void NoteFailedWrite() { ErrorLevel = MsgBase_DiskWasFull() ? 2 : std::max<uint8_t>(ErrorLevel, 1); }

// A NUL-terminated text of at most Max characters kept; false when the file ends before the NUL.
bool ReadNulText(FBufferRecord& fb, int64_t fileSize, size_t max, std::string& out) {
  out.clear();
  // Nearly always the whole text and its NUL are in the buffer already.
  const int64_t ahead = std::min<int64_t>(fb.Count - fb.Pos, fileSize - FBTell(fb));
  if (ahead > 0) {
    const char* p = reinterpret_cast<const char*>(fb.Buffer.data() + fb.Pos);
    if (const void* nul = std::memchr(p, 0, static_cast<size_t>(ahead))) {
      const size_t n = static_cast<size_t>(static_cast<const char*>(nul) - p);
      out.assign(p, std::min(n, max));
      fb.Pos += static_cast<uint32_t>(n + 1);
      return true;
    }
  }
  for (int64_t left = fileSize - FBTell(fb); left > 0; --left) {
    char c = FBByteRead(fb);
    if (fb.IoError) return false;
    if (c == 0) return true;
    if (out.size() < max) out += c;
  }
  return false;
}

bool BodyIsEmpty() {
  for (int p = 1; p <= MAX_BODY_PARTS; ++p)
    if (Msg.Body[p] && Msg.Body[p]->First) return false;
  return true;
}

// The tag of an area line: behind the first ':', upper case, without leading blanks and CR.
std::string AreaTagOf(const std::string& line) {
  size_t colon = line.find(':');
  std::string tag = colon == std::string::npos ? std::string() : line.substr(colon + 1);
  if (!tag.empty() && tag.back() == '\r') tag.pop_back();
  size_t start = tag.find_first_not_of(' ');
  tag = start == std::string::npos ? std::string() : tag.substr(start);
  return UpCaseStr(CutShort(tag, 60));
}

// The .ppp name of a packet: its last two characters become "pp" (in the case of the name).
std::string TossingName(const std::string& name) {
  if (name.size() < 2) return name;
  std::string n = name;
  bool upper = n.back() >= 'A' && n.back() <= 'Z';
  n[n.size() - 2] = n[n.size() - 1] = upper ? 'P' : 'p';
  return n;
}

// How far the toss of a packet under its working name got, and how to undo what a stopped run
// wrote beyond that: the undo journal beside it (the name with its last character '#'). Its mark
// holds the packet's size, a CRC-32 of its header and the offset of the first message not yet
// committed. The messages are delivered in groups (kGroupMessages messages or kGroupBytes of
// packet, a netmail ending its group at once, and always the packet's end); every base, packet
// and dupe-base write of a group is journaled first, and one write of the mark commits the group.
// A run that finds the journal puts back every file of a group not committed and goes on from
// the mark, so each message is delivered exactly once whatever moment a run was stopped at. A
// mark that does not match its packet (size, header, check value) is ignored and the whole
// packet tossed (duplicates, never a loss). Output held back in memory is written before a commit.
//
// What a group writes is held in memory by its writers (the appends of the bases, their headers,
// the dupe sections, the packets' messages) and written at the commit. A write that fails then,
// or earlier in the group, fails the whole group: every writer drops what it holds, the journal
// undoes what was written, and the packet is kept from the group's first message on.
// Journals whose stopped group could not be undone in this run: their packets wait.
std::vector<std::string> undoFailed;

// Writes what the writers hold for the group in hand: the held appends of the bases first, then
// the base headers (and the bases unlocked), the dupe sections, the output jobs, the new *.MSG
// files (not made once the group failed). False when any of it failed now or earlier in the
// group (logged).
bool CommitGroupOutput() {
  bool ok = MsgBaseFlushHeld();
  ok = JamCommitGroup() && ok;
  ok = SquishCommitGroup() && ok;
  ok = DupeBase_CommitGroup() && ok;
  ok = CurrentRunEntries().FlushJobs() && ok;
  ok = ok && DotMsgCommitGroup();
  return ok;
}

// The group failed: every writer drops what it holds for it without writing it, and forgets
// what the undo of the group will change under it (the bases are closed).
void DiscardGroupOutput() {
  MsgBaseDiscardHeld();
  JamDiscardGroup();
  SquishDiscardGroup();
  DupeBase_DiscardGroup();
  CurrentRunEntries().DiscardJobGroup();
  DotMsgDiscardGroup();
}

class ProgressMark {
 public:
  static constexpr int kGroupMessages = 256;
  static constexpr int64_t kGroupBytes = 1 << 20;

  static std::string NameOf(const std::string& packet) {
    std::string n = packet;
    if (!n.empty()) n.back() = '#';
    return n;
  }

  // Opens the journal of a packet under its working name. A packet just renamed to it (Leftover
  // false) starts at its first message; a leftover's stopped group is undone and the toss goes
  // on where a valid mark says. The offset to start at is returned; -1 when the stopped group
  // could not be undone (the packet must then wait).
  int64_t Begin(const std::string& packet, bool leftover, int fd, int64_t size) {
    name_ = NameOf(packet);
    size_ = size;
    if (size > static_cast<int64_t>(UINT32_MAX)) {
      name_.clear();
      return static_cast<int64_t>(kPktHeaderSize);
    }
    uint8_t raw[kPktHeaderSize];
    headerCrc_ = platform::ReadFullyAt(fd, raw, sizeof raw, 0) ? UpdateCrc32(0xFFFFFFFFu, raw, sizeof raw) : 0;
    int64_t at = static_cast<int64_t>(kPktHeaderSize);
    if (!leftover) {
      if (::unlink(name_.c_str()) != 0 && errno != ENOENT) WriteLogIoError(IoErrorCode(errno), "Unable to delete " + name_);
    } else {
      UndoMark m{};
      const bool failedBefore = std::find(undoFailed.begin(), undoFailed.end(), name_) != undoFailed.end();
      const UndoRecovery r = failedBefore ? UndoRecovery::Failed : UndoJournal_Recover(name_, m);
      if (r == UndoRecovery::Failed) {
        if (!failedBefore) undoFailed.push_back(name_);
        name_.clear();
        return -1;
      }
      if (r != UndoRecovery::None && GetU32(m.data()) == static_cast<uint32_t>(size) &&
          GetU32(m.data() + 4) == headerCrc_ && GetU32(m.data() + 8) >= at && GetU32(m.data() + 8) <= size)
        at = GetU32(m.data() + 8);
    }
    if (!UndoJournal_Start(name_, MarkAt(at))) {
      // Without a journal every message commits on its own: a stop then delivers the message in
      // hand again, never loses one.
      WriteLog(1, "No undo journal for " + packet + "; a stopped toss may deliver a message twice");
    }
    return at;
  }

  // The messages before Next were delivered: their output is written and the group committed.
  // False when a write of the group failed: with a journal the group is then to be undone (the
  // mark stays where it was); without one what was written stays.
  bool Commit(int64_t next) {
    // What the group holds in memory must be in its files (and journaled) before the mark passes.
    const bool written = CommitGroupOutput();
    if (!UndoJournal_Active()) return written;
    return written && UndoJournal_Commit(MarkAt(next));
  }

  // The packet is gone or kept in another form: the journal goes.
  void Remove() {
    if (name_.empty()) return;
    UndoJournal_Remove();
    if (::unlink(name_.c_str()) != 0 && errno != ENOENT) WriteLogIoError(IoErrorCode(errno), "Unable to delete " + name_);
    name_.clear();
  }
  bool Active() const { return !name_.empty() && UndoJournal_Active(); }
  // The packet stays under its working name: the journal stays with it.
  void Close() {
    UndoJournal_Stop();
    name_.clear();
  }

 private:
  UndoMark MarkAt(int64_t next) const {
    UndoMark m{};
    PutU32(m.data(), static_cast<uint32_t>(size_));
    PutU32(m.data() + 4, headerCrc_);
    PutU32(m.data() + 8, static_cast<uint32_t>(next));
    return m;
  }

  std::string name_;
  int64_t size_ = 0;
  uint32_t headerCrc_ = 0;
};

// Renames a packet that is not tossed to the extension Ext (with a counter when taken).
bool RenamePacket(const std::string& name, const char* ext, std::string& newName) {
  newName = ChangeFileExt(name, ext);
  return RenameWithCounter(name, newName);
}

// A packet whose messages could not all be read is kept under a name no scan picks up.
void KeepDamagedPacket(const std::string& name, const std::string& why) {
  std::string newName;
  if (RenamePacket(name, ".bad", newName))
    WriteLog(1, "Damaged packet " + name + " (" + why + "); kept as " + newName);
  else
    WriteLog(1, "Damaged packet " + name + " (" + why + "); rename failed, left as it is");
}

// A packet some of whose messages could not be written everywhere: it is rewritten to hold only
// those (and, after a full disk, every message behind the last one tried), and stays under its
// working name, so the next run tosses exactly what is missing. The run's exit code says so.
// Count is the number of messages the log line names (-1: those of Ranges). False when the packet
// could not be rewritten and stays whole.
// Why the rest of a packet from RestFrom on was not tossed.
enum class RestReason { DiskFull, Stopped, WriteFailed };

bool KeepUnhandledMessages(const std::string& name, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                           int64_t restFrom, int64_t fileSize, RestReason reason, int32_t count = -1) {
  if (count < 0) count = static_cast<int32_t>(ranges.size());
  NoteFailedWrite();
  std::string all(static_cast<size_t>(fileSize), '\0');
  bool readable = false;
  if (int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    readable = platform::ReadUpToAt(fd, all.data(), all.size(), 0) == fileSize;
    ::close(fd);
  }
  std::string text = all.substr(0, kPktHeaderSize);
  for (const auto& [from, to] : ranges) text += all.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  if (restFrom >= 0) {
    // The rest still ends with the packet's own end word.
    text += all.substr(static_cast<size_t>(restFrom));
  } else {
    text += std::string(2, '\0');
  }
  int rc = readable ? platform::ReplaceFileAtomically(name, text) : EIO;
  if (rc != 0) {
    // The whole packet stays: what was stored comes again as duplicates, nothing is lost.
    WriteLogIoError(IoErrorCode(rc), "Cannot rewrite " + name);
    WriteLog(1, "Packet " + name + " kept whole: " + Long2Str(count) + " message(s) could not be stored or exported");
    return false;
  }
  WriteLog(1, "Packet " + name + " kept for the next run: " + Long2Str(count) +
                  " message(s) could not be stored or exported" +
                  (restFrom < 0                      ? std::string()
                   : reason == RestReason::DiskFull ? std::string(", the rest was not tossed (disk full)")
                   : reason == RestReason::Stopped  ? std::string(", the rest was not tossed (stopped)")
                                                    : std::string(", the rest was not tossed (a write failed)")));
  return true;
}

// Esc or a stop signal ends the toss between two messages. The keyboard is asked at most every
// tenth of a second (a terminal read is a system call), and at the first boundary of a packet.
bool StopRequested(int64_t& lastKeyCheckMs) {
  if (AbortFlag) return true;
  const int64_t now = platform::MonotonicMs();
  if (lastKeyCheckMs >= 0 && now - lastKeyCheckMs < 100) return false;
  lastKeyCheckMs = now;
  if (KeyPressed() && ReadKey() == kKeyEsc) AbortFlag = true;
  return AbortFlag;
}

bool SamePassword(const std::string& packet, const std::string& link) {
  return EqualNoCase(TrimRight(packet), TrimRight(link));
}

void CheckEchomailPermissions(const std::string& origin) {
  const std::string& area = Msg.Area_F;
  if (!IsUserInAreaSubscr(CurrentAreaRec.FirstSubscr, Msg.SenderUserRecNr)) {
    WriteLog(4, "Delivering user " + origin + " is not subscribed to area " + area);
    Msg.Ready_F = ReadyF_Bad;
    Msg.BadReason = CutShort("User " + origin + " is not subscribed to area " + area);
    return;
  }
  if (!GroupSetsOverlap(CurrentAreaRec.Groups, SenderUser.Groups)) return;
  bool mayPost = GroupSetsOverlap3(CurrentAreaRec.Groups, SenderUser.Groups, WritableGroups) ||
                 (SenderUser.CreateAreas != 0 && IsInGroupSet(CurrentAreaRec.Groups, kAutoCreatedGroup));
  if (mayPost) return;
  WriteLog(4, "User " + origin + " attemted to post to read-only area " + area);
  Msg.Ready_F = ReadyF_Bad;
  Msg.BadReason = CutShort("User " + Quoted(origin) + " attempted to post to read-only area " + Quoted(area));
}

// What one packet is being tossed with.
struct PacketContext {
  std::string name;
  int64_t fileSize = 0;
  FtnAddress origin, destination;
  std::string originText;
  bool knownSender = false;
  bool bbsMode = false;
  uint16_t senderRecNr = NILRecordNr;
  uint16_t currentAreaNr = NILRecordNr;
  int32_t echoCount = 0, netCount = 0;
  // The dupe key of the message in hand, added to the base only once the message was delivered
  // without a failure (a message kept for the next run must not be taken for its own duplicate).
  bool keyPending = false;
  uint32_t pendingKey = 0;
  AreaRecord keyArea;
  uint16_t keyAreaNr = NILRecordNr;
  bool netmail = false;  // the message in hand
};

// Finds or creates the area of an echomail tag and leaves it in CurrentAreaRec.
void SelectArea(PacketContext& pc, const std::string& tag) {
  if (tag == CurrentAreaRec.AreaName_F) return;
  uint16_t recNr = GetAreaRecNrByFtnName(tag);
  if (recNr != NILRecordNr && ReadAreaRecord(recNr, CurrentAreaRec)) {
    pc.currentAreaNr = recNr;
    return;
  }
  CurrentAreaRec.AreaName_F = "***";
  pc.currentAreaNr = NILRecordNr;
  if (pc.knownSender && SenderUser.CreateAreas != 0) {
    WriteLog(4, "Auto creating area " + tag + " sent by " + pc.originText);
    recNr = AutoCreateArea(tag, "");
    if (recNr != NILRecordNr && ReadAreaRecord(recNr, CurrentAreaRec)) {
      pc.currentAreaNr = recNr;
      return;
    }
    // Without a record the message has nowhere to go but the BAD area.
    CurrentAreaRec.AreaName_F = "***";
    WriteLog(1, "Could not create area " + tag);
    Msg.Ready_F = ReadyF_Bad;
    Msg.BadReason = CutShort("Area " + Quoted(tag) + " could not be created");
    return;
  }
  WriteLog(4, "Echomail sent by " + pc.originText + " in unknown area " + tag);
  Msg.Ready_F = ReadyF_Bad;
  Msg.BadReason = CutShort("Sender " + pc.originText + " is not allowed to create new area " + Quoted(tag));
}

// Reads the text of one message into the current message. False when the packet ends (or a read
// fails) before the text's NUL.
bool ReadMessageText(PacketContext& pc, FBufferRecord& fb, std::string& heldLine) {
  std::string line;
  for (;;) {
    if (!FBMsgLineRead(fb, line) || fb.IoError) return false;
    if (line.size() == 1 && line[0] == '\0') return true;
    ProcessFtnKludgeLine(line, heldLine);
    if (KludgeLastLineCode() == kltArea && Msg.Ready_F == ReadyF_None && BodyIsEmpty()) {
      Msg.Ready_F = ReadyF_Echomail;
      Progress_Add(PrgInPktEcho, 1);
      Msg.Area_F = AreaTagOf(line);
      SelectArea(pc, Msg.Area_F);
    }
  }
}

// One message: header fields, text, checks, first destination, delivery. False when the message
// could not be read whole (it is then not delivered); Failed tells that a copy of it could not be
// written (its dupe key is then not kept).
bool TossOneMessage(PacketContext& pc, const PktMsgHeaderRecord& mh, FBufferRecord& fb, bool& failed) {
  failed = false;
  MsgsNewReceived();
  pc.keyPending = false;
  pc.netmail = false;
  DeliveringSystemRecNr = pc.senderRecNr;
  Msg.FromUser_F = CutShort(mh.FromName, 35);
  Msg.ToUser_F = mh.ToName;
  Msg.Subj_F = CutShort(mh.Subject, 71);
  Msg.Date_F = ParseFtnDate(mh.Date);
  Msg.Attr_F = mh.Attribute;
  Msg.Cost_F = mh.Cost;
  Msg.ToAddr_F.net = mh.DestNet;
  Msg.ToAddr_F.node = mh.DestNode;
  Msg.FromAddr_F.net = mh.OrigNet;
  Msg.FromAddr_F.node = mh.OrigNode;

  ResetKludgeParseState();
  std::string heldLine;
  bool whole = ReadMessageText(pc, fb, heldLine);
  FinishFtnKludgeParsing(heldLine);
  if (!whole) return false;

  if (pc.bbsMode) {
    MFEK(Msg.FooterTop_F, [](std::string& line) {
      if (!DropSeenByPathLine(line)) return;
      MsgsAddText(LineFtnFooter, line);
    });
  }

  if (Msg.Ready_F == ReadyF_None) Msg.Ready_F = ReadyF_Netmail;
  Progress_Add(PrgInPktMsgs, 1);

  if (pc.knownSender && SenderUser.UserType != UserBbs && Msg.Ready_F == ReadyF_Echomail)
    CheckEchomailPermissions(pc.originText);

  if (Msg.Ready_F == ReadyF_Echomail) {
    if (LogSwitch(kSwEachMessage))
      WriteLogCont("  " + PadLeft(6, Long2Str(static_cast<int32_t>(Msg.MsgBytes))) + " " + Msg.Area_F);
    if (SysCfg.DupeChecking != 0 && CurrentAreaRec.DupeWeeks != 0) {
      uint32_t key = DupeBase_FtnMsgKey();
      DupeBase_SelectArea(CurrentAreaRec, pc.currentAreaNr);
      if (DupeBase_Check(key)) {
        WriteLog(4, "Echomail message is a duplicate");
        Msg.Ready_F = ReadyF_Dupe;
      } else {
        pc.keyPending = true;
        pc.pendingKey = key;
        pc.keyArea = CurrentAreaRec;
        pc.keyAreaNr = pc.currentAreaNr;
      }
    }
  }
  if (Msg.Ready_F == ReadyF_Echomail) {
    ++pc.echoCount;
    CurrentDeliveryEntries().AddAreaToAreaRecNrsList(pc.currentAreaNr);
  }

  if (Msg.FromAddr_F.zone == 0) Msg.FromAddr_F.zone = pc.origin.zone;
  if (Msg.ToAddr_F.zone == 0) Msg.ToAddr_F.zone = pc.origin.zone != 0 ? pc.origin.zone : Msg.FromAddr_F.zone;

  if (pc.bbsMode && SenderUser.UserType == UserBbs && Msg.ToAddr_F.zone == SenderUser.Bbs.FakeAka[0] &&
      Msg.ToAddr_F.net == SenderUser.Bbs.FakeAka[1] && Msg.ToAddr_F.node == SenderUser.Bbs.FakeAka[2] &&
      Msg.ToAddr_F.point == 0 && SenderUser.Bbs.SystemAka >= 1 && SenderUser.Bbs.SystemAka <= kAkaCount)
    Msg.ToAddr_F = SysCfg.Aka[SenderUser.Bbs.SystemAka - 1];

  if (Msg.Ready_F == ReadyF_Netmail) {
    if (LogSwitch(kSwEachMessage)) {
      WriteLogCont("  " + PadLeft(6, Long2Str(static_cast<int32_t>(Msg.MsgBytes))) + " Netmail");
      WriteLogCont("         From " + Quoted(Msg.FromUser_F) + " " + FtnAddressToText(Msg.FromAddr_F));
      WriteLogCont("         To " + Quoted(Msg.ToUser_F) + " " + FtnAddressToText(Msg.ToAddr_F));
    }
    Progress_Add(PrgInPktNet, 1);
    ++pc.netCount;
    pc.netmail = true;
  }

  Msg.Attr_F &= static_cast<uint16_t>(~kAttrCrash);

  if (Msg.Ready_F == ReadyF_Netmail) {
    CurrentDeliveryEntries().AddFtnDest(Msg.ToUser_F, Msg.ToAddr_F, false, gwtNothing);
  } else if (Msg.Ready_F == ReadyF_Echomail) {
    if (ExtractSeenByAndPath(pc.origin.zone)) {
      WriteLog(4, "Echomail message is a duplicate (circular PATH)");
      Msg.Ready_F = ReadyF_Dupe;
    } else {
      CurrentDeliveryEntries().AddEcho();
    }
  }
  Msg.OrigToUser_F = CutShort(Msg.ToUser_F, 35);
  const unsigned failuresBefore = MsgBase_StoreFailures();
  CurrentDeliveryEntries().DeliverNow();
  failed = MsgBase_StoreFailures() != failuresBefore;
  if (!failed && pc.keyPending) {
    DupeBase_SelectArea(pc.keyArea, pc.keyAreaNr);
    DupeBase_Add(pc.pendingKey);
  }
  return true;
}

}  // namespace

PktHeaderRecord DecodePktHeader(const uint8_t* in) {
  PktHeaderRecord h;
  h.OrigNode = GetU16(in + 0);
  h.DestNode = GetU16(in + 2);
  h.OrigNet = GetU16(in + 20);
  h.DestNet = GetU16(in + 22);
  size_t len = 0;
  while (len < 8 && in[26 + len] != 0) ++len;
  h.Password.assign(reinterpret_cast<const char*>(in + 26), len);
  h.QOrigZone = GetU16(in + 34);
  h.QDestZone = GetU16(in + 36);
  h.AuxNet = GetU16(in + 38);
  h.CWValidationCopy = GetU16(in + 40);
  h.CapabilWord = GetU16(in + 44);
  h.OrigZone = GetU16(in + 46);
  h.DestZone = GetU16(in + 48);
  h.OrigPoint = GetU16(in + 50);
  h.DestPoint = GetU16(in + 52);
  const bool plusCw = (h.CapabilWord & 1) != 0 &&
                      h.CapabilWord == static_cast<uint16_t>((h.CWValidationCopy >> 8) | (h.CWValidationCopy << 8));
  if (!plusCw && GetU16(in + 16) == 2) {
    h.Type22 = true;
    h.OrigZone = h.QOrigZone;
    h.DestZone = h.QDestZone;
    h.OrigPoint = GetU16(in + 4);
    h.DestPoint = GetU16(in + 6);
  }
  return h;
}

FtnAddress PktOriginAddress(const PktHeaderRecord& h) {
  FtnAddress a;
  a.zone = h.OrigZone != 0 ? h.OrigZone : h.QOrigZone;
  uint16_t swapped = static_cast<uint16_t>((h.CWValidationCopy >> 8) | (h.CWValidationCopy << 8));
  bool validCw = !h.Type22 && swapped == h.CapabilWord;
  a.net = (h.OrigNet == kFakeNet && validCw) ? h.AuxNet : h.OrigNet;
  a.node = h.OrigNode;
  a.point = h.OrigPoint;
  return a;
}

FtnAddress PktDestinationAddress(const PktHeaderRecord& h) {
  FtnAddress a;
  a.zone = h.DestZone != 0 ? h.DestZone : h.QDestZone;
  a.net = h.DestNet;
  a.node = h.DestNode;
  a.point = h.DestPoint;
  return a;
}

bool DropSeenByPathLine(const std::string& line) {
  return !(line.rfind("SEEN-BY:", 0) == 0 || line.rfind("\x01PATH:", 0) == 0);
}

int ReadPackedMsgHeader(PktMsgHeaderRecord& header, FBufferRecord& fb, int64_t fileSize) {
  if (fileSize < 0) fileSize = FileSizeOf(fb);
  if (fileSize < 0 || fb.IoError) return -1;
  const int64_t remaining = fileSize - FBTell(fb);
  if (remaining < static_cast<int64_t>(kPktMsgFixedSize)) {
    if (remaining <= 0) return 1;
    char c = FBByteRead(fb);
    if (fb.IoError) return -1;
    return c == 0 ? 1 : -1;
  }
  uint8_t fixed[kPktMsgFixedSize];
  if (!FBBlockRead(fb, fixed, sizeof fixed)) return -1;
  header.MsgType = GetU16(fixed);
  // The packet's closing zero word, whatever padding follows it.
  if (header.MsgType == 0) return 1;
  header.OrigNode = GetU16(fixed + 2);
  header.DestNode = GetU16(fixed + 4);
  header.OrigNet = GetU16(fixed + 6);
  header.DestNet = GetU16(fixed + 8);
  header.Attribute = GetU16(fixed + 10);
  header.Cost = GetU16(fixed + 12);
  if (!ReadNulText(fb, fileSize, 20, header.Date) || !ReadNulText(fb, fileSize, 36, header.ToName) ||
      !ReadNulText(fb, fileSize, 36, header.FromName) || !ReadNulText(fb, fileSize, 72, header.Subject))
    return -1;
  return 0;
}

bool EchoCheck(FBufferRecord& fb) {
  const int64_t start = FBTell(fb);
  const std::string file = FBGetFileName(fb);
  const int64_t fileSize = FileSizeOf(fb);
  bool netmailOnly = false;
  PktMsgHeaderRecord mh;
  for (;;) {
    int r = ReadPackedMsgHeader(mh, fb, fileSize);
    if (r == 1) {
      netmailOnly = true;
      break;
    }
    if (r < 0) {
      WriteLog(1, "[EchoCheck] Read error");
      break;
    }
    // The first five bytes of the text; reading them (not just peeking) also works where they
    // cross the end of the buffer, and the skip below goes on from behind them.
    char peek[5];
    if (!FBBlockRead(fb, peek, 5)) {
      WriteLog(1, "[EchoCheck] Peek error");
      break;
    }
    if (EqualNoCase(std::string_view(peek, 5), "AREA:")) break;
    if (std::find(peek, peek + 5, '\0') != peek + 5) {
      WriteLog(0, "[EchoCheck] Exception! ** SEND EXAMPLE **");
      WriteLogCont("File: " + file);
      break;
    }
    if (!FBSkipReadNul(fb)) {
      WriteLog(0, "[EchoCheck] Unexpected EOF ** SEND EXAMPLE **");
      WriteLogCont("File: " + file);
      break;
    }
  }
  FBSeek(fb, start);
  return netmailOnly;
}

bool OpenPacketForToss(std::string& fileName, PktHeaderRecord& header, FBufferRecord& fb, bool& netmailOnly) {
  std::string tossing = TossingName(fileName);
  int rc = tossing == fileName ? 0 : platform::RenameNoReplace(fileName, tossing);
  if (rc != 0) {
    WriteLogIoError(IoErrorCode(rc), "Failed to rename .PKT to " + tossing);
    WriteLog(4, "Processing anyway; crash might cause re-toss!");
  } else {
    fileName = tossing;
  }
  if (!FBufferOpen(fb, fileName, kPktBufferSize, 0)) return false;
  uint8_t raw[kPktHeaderSize];
  if (!FBBlockRead(fb, raw, sizeof raw)) {
    FBufferClose(fb);
    return false;
  }
  header = DecodePktHeader(raw);
  netmailOnly = EchoCheck(fb);
  if (fb.IoError || FBTell(fb) != static_cast<int64_t>(kPktHeaderSize)) {
    FBufferClose(fb);
    return false;
  }
  return true;
}

namespace {
// What an external program started during a packet must find on disk. A write that fails here
// fails the group, which the toss undoes at the next message boundary.
void BeforeExternalProgram() {
  if (!CommitGroupOutput()) UndoJournal_BreakGroup();
  JamCloseParkedBases();
  SquishCloseParkedBases();
}
}  // namespace

// For one packet: the log and statistics lines go out in blocks (all of them before the packet
// is left), record counts, the configuration file's size and free memory are read once, the
// local time once a second, the message bases stay open, the dupe keys of the areas are indexed
// in memory.
struct PacketHolds {
  PacketHolds() {
    HoldLogLines();
    Stats_HoldLines();
    HoldTdbRecordCounts();
    HoldFlexFileSize();
    platform::HoldFreeMemory();
    platform::HoldLocalTime();
    JamHoldBases();
    SquishHoldBases();
    DupeBase_Hold();
    CurrentRunEntries().HoldJobData();
    SetBeforeExternalProgram(BeforeExternalProgram);
  }
  ~PacketHolds() {
    CurrentRunEntries().ReleaseJobData();
    DupeBase_Release();
    SquishReleaseBases();
    JamReleaseBases();
    platform::ReleaseLocalTime();
    platform::ReleaseFreeMemory();
    ReleaseFlexFileSize();
    ReleaseTdbRecordCounts();
    Stats_ReleaseLines();
    ReleaseLogLines();
  }
};

namespace {
std::vector<std::unique_ptr<PacketHolds>> batchHolds;
}

void HoldForBatch() { batchHolds.push_back(std::make_unique<PacketHolds>()); }

void ReleaseForBatch() {
  if (!batchHolds.empty()) batchHolds.pop_back();
}

void TossPacket(const std::string& fileNameIn, uint8_t security, uint16_t userRecNr) {
  if (!CurrentRunEntries().CheckLowDiskSpace()) return;
  const PacketHolds holds;
  std::string fileName = fileNameIn;
  PktHeaderRecord header;
  FBufferRecord fb;
  bool netmailOnly = false;
  if (!OpenPacketForToss(fileName, header, fb, netmailOnly)) {
    WriteLog(1, "Failed to open " + fileName);
    return;
  }
  Progress_Add(PrgInPktJobs, 1);

  // Our BAD-area kludges mean something only when we read our own BAD area back.
  const bool savedTossBad = KludgeTossBadMode();
  SetKludgeTossBadMode(false);

  PacketContext pc;
  pc.name = fileName;
  pc.fileSize = FileSizeOf(fb);
  pc.origin = PktOriginAddress(header);
  pc.destination = PktDestinationAddress(header);
  pc.bbsMode = userRecNr != NILRecordNr;
  const std::string sizeText = Long2Str(static_cast<int32_t>(pc.fileSize));

  if (!pc.bbsMode) {
    CompleteFtnAddress(GetBestAka(pc.origin), pc.origin);
    pc.originText = FtnAddressToText(pc.origin);
    uint16_t recNr = NILRecordNr;
    pc.knownSender = FindUserByFtnAddress(pc.origin, recNr) && ReadUserRecord(recNr, SenderUser);
    if (!pc.knownSender && security == 0 && !netmailOnly) {
      WriteLogCont("System " + pc.originText + " is not defined in the user base!");
      FBufferClose(fb);
      std::string newName;
      if (RenamePacket(fileName, ".unk", newName))
        WriteLog(1, "Renamed PKT to " + newName);
      else
        WriteLog(1, "Serial rename failed, leaving as " + fileName);
      SetKludgeTossBadMode(savedTossBad);
      return;
    }
    pc.senderRecNr = pc.knownSender ? recNr : NILRecordNr;
    if (!pc.knownSender) SenderUser = UserRecord{};
    Msg.SenderUserRecNr = pc.senderRecNr;
    CreatingLinkRecNr = pc.senderRecNr;

    std::string level = "normal";
    if (pc.knownSender && security == 0) {
      const std::string& linkPassword = SenderUser.Ftn.PktPassword;
      if (!TrimRight(linkPassword).empty() && !SamePassword(header.Password, linkPassword)) {
        WriteLogCont("Password failure for " + fileName + " from " + pc.originText);
        FBufferClose(fb);
        std::string newName;
        if (RenamePacket(fileName, ".pwd", newName))
          WriteLog(1, "Renaming to " + newName);
        else
          WriteLog(1, "Rename of bad packet failed!");
        SetKludgeTossBadMode(savedTossBad);
        return;
      }
      level = "secure";
    } else if (!pc.knownSender && netmailOnly) {
      level = "insecure, netmail only";
    }
    if (LogSwitch(kSwTossingPkt)) {
      WriteLog(6, "Processing (" + level + ") " + fileName + " (" + sizeText + " bytes)");
      WriteLogCont("Sender " + pc.originText + " for " + FtnAddressToText(pc.destination));
    }
  } else {
    pc.originText = FtnAddressToText(pc.origin);
    pc.knownSender = ReadUserRecord(userRecNr, SenderUser);
    pc.senderRecNr = userRecNr;
    Msg.SenderUserRecNr = userRecNr;
    CreatingLinkRecNr = NILRecordNr;
    if (LogSwitch(kSwTossingPkt)) WriteLog(6, "Processing (bbs) " + fileName + " (" + sizeText + " bytes)");
  }

  CurrentAreaRec.AreaName_F = std::string(1, '\xFF');
  pc.currentAreaNr = NILRecordNr;

  std::string damage;
  // The bases stay locked, and their headers held, for one group at a time.
  struct Groups {
    Groups() {
      JamBeginGroups();
      SquishBeginGroups();
      DupeBase_BeginGroups();
      DotMsgBeginGroups();
    }
    ~Groups() {
      DotMsgEndGroups();
      DupeBase_EndGroups();
      SquishEndGroups();
      JamEndGroups();
    }
  } groups;
  ProgressMark mark;
  if (TossingName(fileName) == fileName) {
    const int64_t at = mark.Begin(fileName, fileName == fileNameIn, fb.File, pc.fileSize);
    if (at < 0) {
      WriteLog(1, "The interrupted toss of " + fileName + " cannot be undone; the packet waits for the next run");
      ErrorLevel = std::max<uint8_t>(ErrorLevel, 1);
      FBufferClose(fb);
      SetKludgeTossBadMode(savedTossBad);
      return;
    }
    if (at != static_cast<int64_t>(kPktHeaderSize)) {
      WriteLog(1, "Going on with " + fileName + " at byte " + Long2Str(static_cast<int32_t>(at)) +
                      ", behind the messages the interrupted run delivered");
      if (!FBSeek(fb, at)) damage = "byte " + Long2Str(static_cast<int32_t>(at)) + " cannot be read";
    }
  }
  // With a journal the group's writes are held in memory until its commit (an undo can take
  // back a commit that fails); without one every write goes out at once.
  struct HeldOutput {
    bool on;
    explicit HeldOutput(bool hold) : on(hold) {
      if (!on) return;
      MsgBaseHoldBegin();
      CurrentRunEntries().BeginJobGroups();
    }
    ~HeldOutput() {
      if (!on) return;
      CurrentRunEntries().EndJobGroups();
      MsgBaseHoldEnd();
    }
  } const held(mark.Active());
  int64_t groupStart = FBTell(fb);  // the first message not committed
  int32_t groupFirstMessage = 0;    // its number, from 0
  bool groupFailed = false;         // a write of the group failed: it is undone
  // Commits the group up to Next; false when it failed and is to be undone. Without a journal
  // there is no undo: what was written stays, and the exit code tells of the failure.
  auto commit = [&mark](int64_t next) {
    if (mark.Commit(next)) return true;
    if (mark.Active()) return false;
    NoteFailedWrite();
    return true;
  };
  int32_t messages = 0;
  MsgBase_TakeStoreFailures();
  // Byte ranges of the messages that could not be written everywhere: the packet keeps them.
  std::vector<std::pair<int64_t, int64_t>> unhandled;
  int64_t restFrom = -1;  // a full disk or a stop ends the packet; everything from here on is kept
  RestReason restReason = RestReason::DiskFull;
  bool stopped = false;
  int64_t lastKeyCheckMs = -1;
  int groupMessages = 0;  // delivered since the last commit, and their bytes of packet
  int64_t groupBytes = 0;
  while (damage.empty()) {
    const int64_t start = FBTell(fb);
    PktMsgHeaderRecord mh;
    int r = ReadPackedMsgHeader(mh, fb, pc.fileSize);
    if (r == 1) {
      if (unhandled.empty() && !commit(pc.fileSize)) groupFailed = true;
      break;
    }
    if (r < 0) {
      damage = "message header " + Long2Str(messages + 1) + " cannot be read";
      break;
    }
    // The sender of every message is the packet's, whatever the previous message's delivery did.
    Msg.SenderUserRecNr = pc.senderRecNr;
    bool failed = false;
    if (!TossOneMessage(pc, mh, fb, failed)) {
      damage = "message " + Long2Str(messages + 1) + " ends before its text does";
      break;
    }
    ++messages;
    if (failed) {
      unhandled.emplace_back(start, FBTell(fb));
      if (MsgBase_DiskWasFull()) {
        restFrom = FBTell(fb);
        break;
      }
    } else if (unhandled.empty()) {
      // Behind a message kept for the next run no group is committed: a stop undoes everything
      // from the last commit on, and a re-toss must reach the message kept. A netmail commits
      // at once: what it may set off (replies, programs) is not all undone.
      ++groupMessages;
      groupBytes += FBTell(fb) - start;
      if (pc.netmail || groupMessages >= ProgressMark::kGroupMessages || groupBytes >= ProgressMark::kGroupBytes) {
        if (!commit(FBTell(fb))) {
          groupFailed = true;
          break;
        }
        groupStart = FBTell(fb);
        groupFirstMessage = messages;
        groupMessages = 0;
        groupBytes = 0;
      }
    }
    // A held write that failed within the group (a run grown too long, a base closed early)
    // fails the group: the toss stops here.
    if (mark.Active() && UndoJournal_GroupBroken()) {
      groupFailed = true;
      break;
    }
    if (StopRequested(lastKeyCheckMs)) {
      stopped = true;
      restFrom = FBTell(fb);
      restReason = RestReason::Stopped;
      break;
    }
  }

  MsgsReset(false);
  StatEntry_Packet(kStatIn, pc.originText, IsOurAka(pc.destination) ? "LOCAL" : FtnAddressToText(pc.destination),
                   static_cast<int32_t>(pc.fileSize - static_cast<int64_t>(kPktHeaderSize)), pc.echoCount,
                   pc.netCount);
  Progress_Add(PrgInPktBytes, pc.fileSize);
  FBufferClose(fb);
  SetKludgeTossBadMode(savedTossBad);

  // The mark goes before the packet is rewritten or renamed: a stop in between tosses the whole
  // packet again, where a mark left over would skip messages of the rewritten one.
  if (!groupFailed && stopped && unhandled.empty() && mark.Active()) {
    // As after a kill: the packet stays under its working name, the mark behind the last message
    // delivered, and the next run goes on there.
    if (commit(restFrom)) {
      mark.Close();
      WriteLog(4, "Stopped in " + fileName + " at byte " + Long2Str(static_cast<int32_t>(restFrom)) +
                      "; the rest is tossed on the next run");
      return;
    }
    groupFailed = true;
  }
  // What the messages since the last commit hold goes out before the packet is kept or deleted.
  if (!groupFailed && !CommitGroupOutput()) {
    if (mark.Active())
      groupFailed = true;
    else
      NoteFailedWrite();
  }
  if (groupFailed) {
    // Nothing of the group stays: what was written is undone, and the packet keeps every message
    // from the group's first on for the next run.
    DiscardGroupOutput();
    if (!UndoJournal_UndoGroup()) {
      // Its journal stays for the next run; until then nothing more is written into the files
      // that undo is to put back.
      WriteLog(1, "The failed group of " + fileName + " cannot be undone now; the packet waits for the next run");
      NoteFailedWrite();
      AbortFlag = true;
      mark.Close();
      return;
    }
    CurrentRunEntries().JobGroupUndone();
    // The journal goes only once the packet is rewritten (a stop in between finds a mark that does
    // not match the rewritten packet, which is then tossed whole); a packet that cannot be
    // rewritten keeps it, its mark at the group's start.
    if (KeepUnhandledMessages(fileName, {}, groupStart, pc.fileSize,
                              MsgBase_DiskWasFull() ? RestReason::DiskFull : RestReason::WriteFailed,
                              messages - groupFirstMessage))
      mark.Remove();
    else
      mark.Close();
    return;
  }
  if (!unhandled.empty() || stopped) {
    mark.Remove();
    KeepUnhandledMessages(fileName, unhandled, restFrom, pc.fileSize, restReason);
    return;
  }
  if (!damage.empty()) {
    mark.Remove();
    KeepDamagedPacket(fileName, damage);
    return;
  }
  CurrentRunEntries().FlushJobs();
  if (::unlink(fileName.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "Unable to delete " + fileName);
    mark.Close();  // the packet stays, and a re-toss finds nothing left to deliver
    return;
  }
  mark.Remove();
}

namespace {
// The names of a directory, sorted, with the tosser's working extension for packets of Ext and
// that of their journals.
struct WorkingNames {
  std::string dir, working, markExt;
  std::vector<std::string> names;
};
bool ListWorkingNames(const std::string& dirIn, const std::string& extIn, WorkingNames& w) {
  w.dir = NormalizeDirName(dirIn);
  w.working = LoCaseStr(TossingName("." + extIn).substr(1));
  if (w.dir.empty() || w.working.empty() || platform::ListDirectory(w.dir, w.names) != 0) return false;
  std::sort(w.names.begin(), w.names.end());
  w.markExt = ProgressMark::NameOf(w.working);
  return true;
}
}  // namespace

void UndoInterruptedTosses(const std::string& dirIn, const std::string& extIn) {
  WorkingNames w;
  if (!ListWorkingNames(dirIn, extIn, w)) return;
  const std::string& dir = w.dir;
  const std::string& markExt = w.markExt;
  const std::vector<std::string>& names = w.names;
  for (const std::string& name : names) {
    size_t dot = name.find('.');
    if (dot == std::string::npos || !EqualNoCase(name.substr(dot + 1), markExt)) continue;
    const std::string journal = dir + name;
    if (std::find(undoFailed.begin(), undoFailed.end(), journal) != undoFailed.end()) continue;
    UndoMark mark{};
    switch (UndoJournal_Recover(journal, mark)) {
      case UndoRecovery::Undone:
        WriteLog(1, "Undid the last group of messages an interrupted run tossed from " +
                        journal.substr(0, journal.size() - 1) + "p");
        break;
      case UndoRecovery::Failed:
        WriteLog(1, "The interrupted toss of " + journal.substr(0, journal.size() - 1) +
                        "p cannot be undone; the packet waits for the next run");
        ErrorLevel = std::max<uint8_t>(ErrorLevel, 1);
        undoFailed.push_back(journal);
        break;
      default:
        break;
    }
  }
}

void TossLeftoverPackets(const std::string& dirIn, const std::string& extIn, uint8_t security, uint16_t userRecNr) {
  UndoInterruptedTosses(dirIn, extIn);
  WorkingNames w;
  if (!ListWorkingNames(dirIn, extIn, w)) return;
  const std::string& dir = w.dir;
  const std::string& working = w.working;
  const std::string& markExt = w.markExt;
  const std::vector<std::string>& names = w.names;
  for (const std::string& name : names) {
    size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    if (EqualNoCase(name.substr(dot + 1), markExt)) {
      // A run stopped after its packet was deleted but before the mark was.
      std::string packet = dir + name;
      packet.back() = 'p';
      std::string upper = packet;
      upper.back() = 'P';
      struct stat st {};
      if (::lstat(packet.c_str(), &st) != 0 && ::lstat(upper.c_str(), &st) != 0) ::unlink((dir + name).c_str());
      continue;
    }
    if (!EqualNoCase(name.substr(dot + 1), working)) continue;
    const std::string path = dir + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (AbortFlag) break;
    WriteLog(1, "Tossing again " + path + ", left by an interrupted run");
    Progress_SetReading(name, st.st_size);
    TossPacket(path, security, userRecNr);
  }
}

void TossPacketDir(const std::string& dirIn, const std::string& extIn, uint8_t security, uint16_t userRecNr) {
  std::string dir = NormalizeDirName(dirIn);
  std::string ext = LoCaseStr(extIn);
  std::vector<std::string> names;
  if (dir.empty() || platform::ListDirectory(dir, names) != 0) return;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    std::string fileExt = name.substr(dot + 1);
    if (fileExt.size() < ext.size() || !EqualNoCase(fileExt.substr(0, ext.size()), ext)) continue;
    std::string path = dir + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (AbortFlag) break;
    Progress_SetReading(name, st.st_size);
    if (KeyPressed() && ReadKey() == kKeyEsc) {
      AbortRun = true;
      break;
    }
    TossPacket(path, security, userRecNr);
  }
}

}  // namespace crv
