/*
 * Decides for each destination entry of the message in hand where it goes, and writes it there.
 * DeliverNetmail walks the list from Msg.FirstDest; HandleFtnDest serves our own addresses,
 * points, routes and unknown systems. A netmail for a link is only marked destFTNUser at first,
 * and a second loop turns such entries into packets. What cannot be written is parked in the
 * primary netmail base or, when it was scanned from there, left unsent. All of it works on the
 * global Msg, so copies are made by pushing the message, borrowing its lists, and handing them
 * back before the pop.
 */
#include "delivery/netmaildelivery.h"

#include <vector>

#include "delivery/allowforbid.h"
#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/echoexport.h"
#include "delivery/outjobs.h"
#include "delivery/pktout.h"
#include "delivery/rfcroute.h"
#include "delivery/routetdb.h"
#include "delivery/rulelookups.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/deliveryledger.h"
#include "foundation/fbuffer.h"
#include "foundation/ftndate.h"
#include "foundation/globals.h"
#include "foundation/indexreaders.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/binkley.h"
#include "ftn/ftnreplies.h"
#include "ftn/kludges.h"
#include "ftn/msgbaseio.h"
#include "ftn/msgimport.h"
#include "ftn/origin.h"
#include "ftn/outbound.h"
#include "ftn/scan.h"

namespace crv {

// Belongs to the pass that is running. DeliverNetmail puts the outer value back before it ends, so
// callers must use its return value and not read this afterwards.
uint8_t DeliverResult = DeliveredNormally;

namespace {

// An unset hook means that this build lacks the service; HandleRobots then decides between normal
// storing and leaving the entry unsent.
NetmailRobotHooks robots;
// Replaceable steps; the wrappers and callers below fall back to the normal function when a member
// is null.
NetmailDeliverySteps steps = DefaultNetmailDeliverySteps();

// A copy an earlier run wrote for a kept input is not written again (the keys of the ledger).
void StorePrimary(const std::string& name, const FtnAddress& address) {
  // For example "netmail Joe 2:100/1". Without an active ledger the key stays empty and the
  // message is stored unconditionally.
  const std::string key = Ledger_Active() ? "netmail " + name + " " + FtnAddressToText(address) : std::string();
  if (!key.empty() && Ledger_Reached(key)) return;
  // The import reports nothing back, so success is read from the failure counter: the key is noted
  // only when the count did not move. A failed store is thus tried again on the next run.
  const unsigned failures = MsgBase_StoreFailures();
  (steps.ImportPrimaryNetmail ? steps.ImportPrimaryNetmail : ImportPrimaryNetmail)(name, address);
  if (!key.empty() && MsgBase_StoreFailures() == failures) Ledger_Note(key);
}
bool ToFtnUser(const DestRecord& dest) {
  const std::string key = Ledger_Active() ? "packet " + std::to_string(dest.UserRecNr) + " " + dest.Name + " " +
                                                FtnAddressToText(dest.FtnAddress)
                                          : std::string();
  // A packet written by an earlier run counts as written, so the caller removes the entry as
  // usual.
  if (!key.empty() && Ledger_Reached(key)) return true;
  const bool written = (steps.DeliverMailToFtnUser ? steps.DeliverMailToFtnUser : DeliverMailToFtnUser)(dest);
  if (written && !key.empty()) Ledger_Note(key);
  return written;
}
bool ToUnknownSystem(const FtnAddress& address, const std::string& name) {
  return (steps.DeliverMailToUnknownSystem ? steps.DeliverMailToUnknownSystem : DeliverMailToUnknownSystem)(address,
                                                                                                          name);
}
uint8_t Route(DestRecord& dest) { return (steps.RouteNetmail ? steps.RouteNetmail : RouteNetmailEntry)(dest); }

constexpr uint16_t kAttrPrivate = 0x0001;
constexpr uint16_t kAttrCrash = 0x0002;
constexpr uint16_t kAttrFileAttached = 0x0010;
constexpr uint16_t kAttrKillSent = 0x0080;
constexpr uint16_t kAttrLocal = 0x0100;
constexpr uint16_t kAttrHold = 0x0200;
constexpr uint16_t kAttrFileRequest = 0x0800;
// Attributes that may travel in a packet. Of the bits named above, private, crash and file
// attached pass; kill/sent, local, hold and file request are cut off. A message with local and
// crash, 0x0102, goes out as 0x0002.
constexpr uint16_t kFrameAttrMask = 0x7413;
constexpr uint16_t kParkedNoteItem = 103;

bool Debug() { return SysCfg.Debug != 0; }
std::string Q(const std::string& s) { return "\"" + s + "\""; }
// Leaves out the point, as the INTL line has no place for one; points go into TOPT and FMPT lines.
std::string Addr3(const FtnAddress& a) {
  return Word2Str(a.zone) + ":" + Word2Str(a.net) + "/" + Word2Str(a.node);
}
std::string Describe(const DestRecord& d) { return Q(d.Name) + " at " + FtnAddressToText(d.FtnAddress); }

// Read from one of our own bases by SCAN: the message is there already and must not be stored
// again; it stays unsent when it cannot go out.
bool IsScanned() { return Msg.Ready_F == ReadyF_ScannedNet; }

// E-mail can be carried on only when the build has the translation and the e-mail deliverer.
bool CanGateToEmail() {
  const DeliveryActions& a = CurrentDeliveryActions();
  return a.NetmailToMail != nullptr && a.DeliverMail != nullptr;
}

// ---- parked copies ---------------------------------------------------------------------------

// The lists and fields the pushed message lends to the copy; handed back before the pop. Note
// lines (when any) make a first body part of their own in front of the pushed parts; with every
// part slot taken they go in front of a copy of the first part, so that no part is lost.
void TakeOverPushed(const std::vector<std::string>& note) {
  // Call it directly after MsgPushState, since it reads the message through PrevMsg. The lists are
  // shared, not copied: until HandBackPushed has run, two records point at the same nodes.
  const bool withNotePart = !note.empty();
  const MsgRecord& s = *Msg.PrevMsg;
  Msg.Ready_F = s.Ready_F;
  Msg.Ready_U = s.Ready_U;
  Msg.FromUser_F = s.FromUser_F;
  Msg.FromAddr_F = s.FromAddr_F;
  Msg.ToUser_F = s.ToUser_F;
  Msg.ToAddr_F = s.ToAddr_F;
  Msg.OrigToUser_F = s.OrigToUser_F;
  Msg.Subj_F = s.Subj_F;
  Msg.Date_F = s.Date_F;
  Msg.Cost_F = s.Cost_F;
  Msg.Attr_F = s.Attr_F;
  Msg.Flags_F = s.Flags_F;
  Msg.Charset_F = s.Charset_F;
  Msg.MsgId_F = s.MsgId_F;
  Msg.ReplyId_F = s.ReplyId_F;
  Msg.ReplyAddr_F = s.ReplyAddr_F;
  Msg.ReplyToName_F = s.ReplyToName_F;
  Msg.ReplyToAddr_F = s.ReplyToAddr_F;
  Msg.MsgBytes = s.MsgBytes;
  Msg.IsBounce = s.IsBounce;
  Msg.HeaderTop_F = s.HeaderTop_F;
  Msg.HeaderTop_U = s.HeaderTop_U;
  Msg.CopiedHeadersTop_F = s.CopiedHeadersTop_F;
  Msg.FooterTop_F = s.FooterTop_F;
  Msg.FirstSeenByPtr = s.FirstSeenByPtr;
  Msg.FirstPathPtr = s.FirstPathPtr;
  // Parts are taken to fill the slots from the front, so a used last slot means that none is free.
  // Otherwise the parts move up by one, 1 to 2, 2 to 3 and so on, and the slot the loop drops is
  // the empty last one.
  const bool full = s.Body[MAX_BODY_PARTS] != nullptr;
  const int shift = withNotePart && !full ? 1 : 0;
  for (int p = 1; p + shift <= MAX_BODY_PARTS; ++p) Msg.Body[p + shift] = s.Body[p];
  // With all slots taken nothing was shifted and slot 1 still holds the pushed message's own list;
  // the note lines would be added to that original.
  if (withNotePart) Msg.Body[1] = nullptr;
  Msg.CurrentBodyPart = 1;
  for (const std::string& line : note) MsgsAddLine(LineBody, line);
  if (withNotePart && full && s.Body[1] != nullptr) {
    // The bytes of the first part are already in the count taken from the pushed message, so the
    // count is put back after the copying.
    const int64_t bytes = Msg.MsgBytes;
    MsgsCopyLineList(s.Body[1], 0);
    Msg.MsgBytes = bytes;
    // The copy must keep the kind and text of the part it replaces, or it would be handled as an
    // ordinary body part.
    Msg.Body[1]->PartKind = s.Body[1]->PartKind;
    Msg.Body[1]->PartText = s.Body[1]->PartText;
  }
}

// Clears every borrowed pointer so that the pop cannot free lists the pushed message still owns.
// The flag must say the same as at TakeOverPushed: true without a note part would free the
// original's first part, false with one would lose the note's list.
void HandBackPushed(bool withNotePart) {
  Msg.HeaderTop_F = nullptr;
  Msg.HeaderTop_U = nullptr;
  Msg.CopiedHeadersTop_F = nullptr;
  Msg.FooterTop_F = nullptr;
  Msg.FirstSeenByPtr = nullptr;
  Msg.FirstPathPtr = nullptr;
  for (int p = withNotePart ? 2 : 1; p <= MAX_BODY_PARTS; ++p) Msg.Body[p] = nullptr;
  if (withNotePart) FreeLineList(Msg.Body[1]);
}

// A copy of the message, Note (when not empty) and an empty line in front of its text, stored in
// the primary netmail base for Name at Address, held.
void ParkCopy(const std::string& name, const FtnAddress& address, const std::string& note) {
  const bool withNote = !note.empty();
  // Push, take over, store, hand back, pop: the order is fixed. The new attributes apply to the
  // copy alone, because the pushed message keeps its own.
  MsgPushState();
  TakeOverPushed(withNote ? std::vector<std::string>{note, ""} : std::vector<std::string>{});
  Msg.Attr_F = kAttrLocal | kAttrHold;
  StorePrimary(name, address);
  HandBackPushed(withNote);
  MsgPopState();
}

// A netmail that cannot go where it should: a received one is parked (true: the entry is done);
// a scanned one keeps its entry (false), so that it stays unsent in its base.
bool KeepOrPark(DestRecord& dest, const std::string& failure) {
  // The entry may have been marked destFTNUser already. Setting it back matters for a kept entry:
  // the second loop in DeliverNetmail searches for that kind until it finds none and would
  // otherwise never end.
  dest.Kind = destFTN;
  if (IsScanned()) {
    WriteLogCont("Netmail stays unsent in its message base");
    return false;
  }
  WriteLogCont("Parking netmail for " + Describe(dest) + " in the primary netmail base");
  ParkCopy(dest.Name, dest.FtnAddress, "Not sent: " + failure);
  return true;
}

// A netmail for a link: into the link's packet, or, when that cannot be written, parked. A parked
// copy stands in for the packet: the input it came from may go (a full disk still makes the run
// end with 2). False when the netmail stays unsent in its base.
bool ToFtnUserOrPark(DestRecord& dest) {
  // The counter is read before the packet and again after it failed. Say it was 3, then 4: if
  // parking leaves it at 4, the message is kept and the failures since 3 are forgotten. If parking
  // fails too and makes it 5, they all stay counted.
  const unsigned before = MsgBase_StoreFailures();
  if (ToFtnUser(dest)) return true;
  const unsigned afterPacket = MsgBase_StoreFailures();
  // False leaves the failures counted, since nothing was stored in place of the packet.
  if (!KeepOrPark(dest, "Cannot write to PKT")) return false;
  if (MsgBase_StoreFailures() == afterPacket) MsgBase_ForgetStoreFailuresSince(before);
  return true;
}

// ---- packets ----------------------------------------------------------------------------------

void PutLine(const std::string& text) {
  // PackBuf takes a string it may change, so it gets a copy.
  std::string l = text;
  PackBuf(l);
}

// The message, part by part, into the jobs NewJob gives (one call per part). False when a part
// could not be written whole.
template <typename NewJob>
bool WriteNetmailParts(const FtnAddress& destination, const std::string& toName, NewJob newJob) {
  uint16_t parts = 0;
  int32_t size = 0;
  GetPktSplitSize(parts, size, toName, 1);
  // Part count and size are published in globals before the first part is written.
  PktSplitParts = parts;
  PktSplitSize = size;
  // Every line, those of attachment parts included (the split size counts them too): a packet
  // has no files path for them to be decoded into, so they travel as the text holds them.
  BodyCursor cursor;
  // One cursor serves all parts: each call of WritePktBodyPart goes on where the last one stopped,
  // and its result, not the part count, ends the loop.
  InitBodyCursor(cursor, 1);
  for (uint16_t part = 1;; ++part) {
    OutFileRecord* job = newJob();
    if (!job) {
      WriteLog(1, "Cannot write to PKT; aborting");
      return false;
    }
    Progress_Add(PrgOutPktNet, 1);
    // The fixed start of a packed message: seven 16-bit words, beginning with the type 2. Zones
    // and points have no field here, which is why the kludge lines below carry them.
    uint8_t frame[14];
    PutU16(frame, 2);
    PutU16(frame + 2, Msg.FromAddr_F.node);
    PutU16(frame + 4, destination.node);
    PutU16(frame + 6, Msg.FromAddr_F.net);
    PutU16(frame + 8, destination.net);
    PutU16(frame + 10, static_cast<uint16_t>(Msg.Attr_F & kFrameAttrMask));
    PutU16(frame + 12, Msg.Cost_F);
    // Each field is cut to leave room for its closing NUL: 19 characters for the date and 35 for
    // each name, 20 and 36 bytes in all.
    std::string head = Msg.Date_F.substr(0, 19) + '\0' + toName.substr(0, 35) + '\0' +
                       Msg.FromUser_F.substr(0, 35) + '\0' + PktPartSubject(part, parts) + '\0';
    bool ok = Outbound_AddNetmailData(job, frame, sizeof frame) &&
              Outbound_AddNetmailData(job, head.data(), static_cast<uint32_t>(head.size()));
    bool done = true;
    if (ok && PackBufInit(FlushNetmailJob, PackEolCr, job)) {
      // A NUL ends the message text in a packet, so one inside the text would cut the message
      // short and upset the reading of those after it.
      PackBuf_SetNulReplace('!');
      PutLine("\x01" "INTL " + Addr3(destination) + " " + Addr3(Msg.FromAddr_F) + "\r");
      if (destination.point != 0) PutLine("\x01" "TOPT " + Word2Str(destination.point) + "\r");
      // The literal is split after the escape because F is a hex digit: written in one piece, the
      // escape would swallow it.
      if (Msg.FromAddr_F.point != 0) PutLine("\x01" "FMPT " + Word2Str(Msg.FromAddr_F.point) + "\r");
      // Parts after the first need a different MSGID. The flag is cleared straight after the
      // header lines so that it affects nothing written later.
      RenumberNetmailMsgId = part > 1;
      MFE(Msg.HeaderTop_F, WriteNetmailKludgeLine);
      MFE(Msg.CopiedHeadersTop_F, WriteNetmailKludgeLine);
      RenumberNetmailMsgId = false;
      if (parts > 1) PutLine(MakeSplitKludge(part, parts) + "\r");
      done = WritePktBodyPart(cursor);
      // The footer lines are repeated in every part, so each part stands as a complete message.
      MFE(Msg.FooterTop_F, [](std::string& line) { return PackBuf(line); });
      PackBuf_Done();
    }
    // The end call stands first so that the message is closed even when an earlier write failed.
    if (!Outbound_EndNetmailMsg(job) || !ok) {
      WriteLog(1, "Cannot write to PKT; aborting");
      return false;
    }
    if (done) return true;
  }
}

// The send formats up to SendDirect share their numbers with the flavours; any higher format has
// no flavour of its own and becomes normal.
uint8_t FlavourOfSendFormat(uint8_t sendFormat) {
  return sendFormat <= SendDirect ? sendFormat : static_cast<uint8_t>(FlavourNormal);
}

// File attaches and requests of the subject into the Binkley outbound of Address.
void AttachAndRequest(const FtnAddress& address, uint8_t flavour) {
  if (SysCfg.MailerType != MailerBinkley) return;
  if ((Msg.Attr_F & kAttrFileAttached) != 0) {
    const bool kill = (Msg.Flags_F & FlagBit(flgKFS)) != 0;
    // The message's own crash bit outranks the flavour that comes from the link.
    BinkOut(kill, AttachedFileList(), address, (Msg.Attr_F & kAttrCrash) != 0 ? static_cast<uint8_t>(FlavourCrash) : flavour);
  }
  if ((Msg.Attr_F & kAttrFileRequest) != 0) {
    // The subject is a list of file names separated by spaces. Double spaces give empty words,
    // which are skipped: "a.zip  b.zip" makes two requests.
    const std::string words = Trim(Msg.Subj_F);
    size_t at = 0;
    while (at < words.size()) {
      size_t end = words.find(' ', at);
      if (end == std::string::npos) end = words.size();
      if (end > at) BinkFileRequest(address, words.substr(at, end - at));
      at = end + 1;
    }
  }
}

// ---- the gateway address lines ----------------------------------------------------------------

struct AddressLineReader {
  // The list now being read; gwtNothing means that none is open and the next line without a
  // keyword is normal text.
  uint8_t kind = gwtNothing;
  // The start of an address whose body row ended without a carriage return; the next row completes
  // it.
  std::string pending;
  std::vector<std::string> removed;  // the lines taken out of the body, in order

  void AddAddr(const std::string& piece) {
    std::string a = Trim(piece);
    if (a.empty()) return;
    const size_t lt = a.find('<');
    // Searched from the opening bracket on, so a stray closing one before it does not count.
    const size_t gt = a.find('>', lt == std::string::npos ? 0 : lt);
    if (lt != std::string::npos && gt != std::string::npos) {
      a = Trim(a.substr(lt + 1, gt - lt - 1));
    } else if (const size_t paren = a.find('('); paren != std::string::npos) {
      a = Trim(a.substr(0, paren));
    }
    if (a.empty()) return;
    // Recipient class for Address_AddRFCRaw: 1 for both To forms, 2 for Cc, 3 for Bcc.
    uint8_t recipient = 0;
    switch (kind) {
      case gwtNormalTo: WriteLogCont("  To: " + a); recipient = 1; break;
      case gwtTo: WriteLogCont("  GW-To: " + a); recipient = 1; break;
      case gwtCc: WriteLogCont("  GW-Cc: " + a); recipient = 2; break;
      case gwtBcc: WriteLogCont("  GW-Bcc: " + a); recipient = 3; break;
      default: WriteLog(0, "Unexpected situation in AddAddr: " + Byte2Str(kind)); return;
    }
    Address_AddRFCRaw(a, recipient, false, gwtNothing);
  }

  void AddAddrLine(const std::string& line) {
    std::string text = line;
    const bool hasEnd = !text.empty() && text.back() == '\r';
    if (hasEnd) text.pop_back();
    text = pending + TrimLeft(text);
    pending.clear();
    size_t at = 0;
    for (size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', at)) {
      AddAddr(text.substr(at, comma - at));
      at = comma + 1;
    }
    const std::string last = text.substr(at);
    if (!hasEnd) {
      pending = last;
    } else if (!Trim(last).empty() || at == 0) {
      AddAddr(last);
      kind = gwtNothing;
    }
    // A line ending in a comma leaves the list open for the next line.
  }

  // Takes address lines from the top of the body until the text begins. A row that is neither a
  // keyword nor part of an open list stays in the body; a blank line ends the head and is removed
  // with it.
  void Read() {
    static const std::pair<const char*, uint8_t> kKeywords[] = {
        {"To:", gwtNormalTo}, {"GW-To:", gwtTo}, {"GW-Cc:", gwtCc}, {"GW-Bcc:", gwtBcc}};
    for (;;) {
      std::string line;
      MsgsGetFirstRowInBody(line);
      if (line.empty()) return;
      if (line == "\r") {
        // A lone carriage return completes the address that is still pending and closes its list.
        if (!pending.empty()) AddAddrLine("\r");
        removed.push_back(line);
        DeleteFirstRowFromBody();
        return;
      }
      bool keyword = false;
      for (const auto& [word, k] : kKeywords) {
        if (!StartsWithNoCase(line, word)) continue;
        if (!pending.empty()) AddAddrLine("\r");
        kind = k;
        // Every row is recorded before it is deleted, so that Restore can rebuild the body
        // exactly.
        removed.push_back(line);
        DeleteFirstRowFromBody();
        AddAddrLine(line.substr(std::char_traits<char>::length(word)));
        keyword = true;
        break;
      }
      if (keyword) continue;
      if (kind == gwtNothing && pending.empty()) return;
      removed.push_back(line);
      DeleteFirstRowFromBody();
      AddAddrLine(line);
    }
  }

  // Puts the lines back where they were.
  void Restore() {
    // Each insert goes in front of the text, so the last line removed goes back first. Clearing
    // the list makes a second call harmless.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) MsgsInsertText(LineBody, *it);
    removed.clear();
  }
};

DestRecord* LastDest() {
  // Null for an empty list, which RemoveDestsAfter understands as "remove all".
  DestRecord* d = Msg.FirstDest;
  while (d && d->Next) d = d->Next;
  return d;
}

// Removes every entry after Mark (all of them when Mark is null).
void RemoveDestsAfter(DestRecord* mark) {
  DestRecord* d = mark ? mark->Next : Msg.FirstDest;
  while (d) {
    // Read before the removal, which ends the life of the entry.
    DestRecord* next = d->Next;
    RemoveDestRecord(d, true);
    d = next;
  }
}

// Mail for the gateway user, or for an e-mail address given as the name.
bool HandleGatewayMail(DestRecord*& dest) {
  DestRecord& d = *dest;
  const std::string name = d.Name;
  const FtnAddress address = d.FtnAddress;
  // Recipients found from here on are appended behind this entry. A changed last entry therefore
  // means that some were found, and they can be taken off again.
  DestRecord* mark = LastDest();
  AddressLineReader reader;
  reader.Read();
  AddFirstSystemDomain();
  // The name is itself the e-mail address, accepted through AcceptTo, and becomes one more To
  // recipient.
  if (!EqualNoCase(name, SysCfg.GatewayUser)) {
    Address_AddRFCRaw(name, 1, false, gwtNothing);
    AddFirstSystemDomain();
  }
  // Recipients in our own domains become netmail entries again, so the permission check below
  // concerns only those who need real e-mail.
  ChangeRfcDestsToFtn();
  if (HasDirectRfcDest()) {
    std::string reason;
    if (!IsFtnGatewayAllowed(Msg.FromAddr_F, Msg.FromUser_F, reason)) {
      WriteLogCont("  " + reason);
      if (Msg.IsBounce) {
        // A bounce is never bounced again.
        WriteLog(4, "Refused bounce parked in the primary netmail base");
        if (!IsScanned()) {
          // Found recipients go and the address lines come back before the copy is made, so the
          // parked text shows whom it was meant for.
          RemoveDestsAfter(mark);
          reader.Restore();
          ParkCopy(name, address, "Not sent: " + reason);
        }
      } else {
        BounceFtnMessage(reason, kGatewaySenderName, Describe(d));
      }
      // Frees the whole list, the caller's entry included. The null pointer tells DeliverNetmail
      // to stop its walk.
      FreeDestinations(true);
      dest = nullptr;
      return true;
    }
    if (CanGateToEmail()) {
      // True removes only the netmail entry; the e-mail recipients stay in the list for the e-mail
      // deliverer.
      DeliverResult = GatedToEmail;
      return true;
    }
  } else if (mark != LastDest()) {
    // The address lines named nodes of our domains only: they are served as netmail.
    if (CanGateToEmail()) return true;
  } else {
    // No address line and no address in the name: nowhere to send it.
    WriteLog(1, "Gateway mail for " + Describe(d) + " names no recipient");
    reader.Restore();
    if (IsScanned()) return false;
    WriteLogCont("Parking netmail for " + Describe(d) + " in the primary netmail base");
    ParkCopy(name, address, "Not sent: no recipient address found");
    return true;
  }
  // This build cannot carry it on as e-mail: the netmail is kept as it came.
  RemoveDestsAfter(mark);
  // Stored through StorePrimary without a note, unlike the parked cases, so the body must be
  // complete again first.
  reader.Restore();
  WriteLog(4, "Gateway mail for " + Describe(d) + " cannot be sent on as e-mail in this build");
  if (IsScanned()) return false;
  StorePrimary(name, address);
  return true;
}

// None lets HandleFtnDest go on to the BBS users and the primary base, Done removes the entry, and
// Stays leaves a scanned netmail unsent because its robot is not there.
enum class Robot { None, Done, Stays };

// The robots a netmail to our AKA may be for (not for a mailing-list copy).
Robot HandleRobots(DestRecord& d) {
  if (Msg.IsListCopy) return Robot::None;
  const std::string up = UpCaseStr(d.Name);
  if (IsAreaFixName(up)) {
    if (robots.ProcessAreaFixRequest) {
      robots.ProcessAreaFixRequest();
      DeliverResult = HandledByGateway;
      return Robot::Done;
    }
    // A received request is stored as normal netmail instead; a scanned one is in a base already
    // and would be stored twice.
    return IsScanned() ? Robot::Stays : Robot::None;
  }
  if (robots.FindMailingListByName) {
    // A negative number means that no list has this name.
    const int32_t list = robots.FindMailingListByName(d.Name);
    if (list >= 0) {
      if (!robots.PostNetmailToList) return IsScanned() ? Robot::Stays : Robot::None;
      robots.PostNetmailToList(list, Describe(d));
      DeliverResult = HandledByGateway;
      return Robot::Done;
    }
  }
  if (up == "LISTSERV" || up == "LISTSERVER") {
    if (robots.ListServer_ProcessFtn) {
      robots.ListServer_ProcessFtn();
      DeliverResult = HandledByGateway;
      return Robot::Done;
    }
    return IsScanned() ? Robot::Stays : Robot::None;
  }
  if (robots.SendFileToFtn) {
    // The hook decides for itself whether the name is a file key; false sends the netmail on its
    // normal way.
    if (robots.SendFileToFtn(d.Name)) {
      DeliverResult = HandledByGateway;
      return Robot::Done;
    }
  } else if (IsScanned() && IsSendFileKey(up)) {
    return Robot::Stays;
  }
  return Robot::None;
}

}  // namespace

uint8_t RouteNetmailEntry(DestRecord& dest) {
  // The result tells the caller what is left to do: not taken, send it directly; done, remove the
  // entry; to link, the second loop writes it; stays, leave it unsent.
  FtnAddress via = dest.FtnAddress;
  const uint8_t r = GetFtnRoute(dest.FtnAddress, via);
  if (r == FtnRouteNone) return RouteNotTaken;
  if (r == FtnRouteByMailer) {
    // The message is only stored in the primary base for the mailer to send on. The link's send
    // format becomes flags on it; when the link is not known it is stored without them.
    Msg.Attr_F |= kAttrKillSent;
    uint16_t nr = 0;
    UserRecord link;
    if (FindUserByFtnAddress(via, nr) && ReadUserRecord(nr, link)) {
      switch (link.Ftn.SendFormat) {
        case SendHold:
          Msg.Flags_F |= FlagBit(flgHLD);
          Msg.Attr_F |= kAttrHold;
          break;
        case SendCrash: Msg.Flags_F |= FlagBit(flgCRA); break;
        case SendDirect: Msg.Flags_F |= FlagBit(flgDIR); break;
        case SendNormal: break;
        default: WriteLog(0, "Unexpected situation 1 in DeliverNetmail"); break;
      }
      WriteFlagsKludge();
    }
    StorePrimary(dest.Name, dest.FtnAddress);
    return RouteDone;
  }
  WriteLogCont("Routed netmail msg for " + Q(dest.Name) + "%" + FtnAddressToText(dest.FtnAddress) + " via " +
               FtnAddressToText(via));
  uint16_t nr = 0;
  if (FindUserByFtnAddress(via, nr)) {
    // Only kind and record number change. The entry keeps its final address, so the packet goes to
    // the link while the message still names 2:300/5, say.
    dest.Kind = destFTNUser;
    dest.UserRecNr = nr;
    return RouteToLink;
  }
  const std::string failure = "Failed to load information for " + FtnAddressToText(via);
  WriteLog(1, failure);
  return KeepOrPark(dest, failure) ? RouteDone : RouteStays;
}

// False keeps the entry in the list, now as a link entry that the second loop of DeliverNetmail
// writes out.
bool SendViaBbsVia(DestRecord& dest) {
  dest.Kind = destFTNUser;
  dest.UserRecNr = BbsViaUserRecNr;
  return false;
}

NetmailDeliverySteps DefaultNetmailDeliverySteps() {
  NetmailDeliverySteps s;
  s.DeliverMailToFtnUser = DeliverMailToFtnUser;
  s.DeliverMailToUnknownSystem = DeliverMailToUnknownSystem;
  s.RouteNetmail = RouteNetmailEntry;
  s.ImportPrimaryNetmail = ImportPrimaryNetmail;
  s.ImportToBbsArea = ImportToBbsArea;
  s.ImportAreaNetmail = ImportAreaNetmail;
  s.SendViaBbsUser = SendViaBbsVia;
  return s;
}
// Replaces the whole table. To change one step, take the current table, alter it and set it again.
void SetNetmailDeliverySteps(const NetmailDeliverySteps& s) { steps = s; }
const NetmailDeliverySteps& CurrentNetmailDeliverySteps() { return steps; }

void SetNetmailRobotHooks(const NetmailRobotHooks& hooks) { robots = hooks; }
const NetmailRobotHooks& CurrentNetmailRobotHooks() { return robots; }

uint8_t DeliverNetmail() {
  if (Debug()) WriteLog(3, "DeliverNetmail enter");
  // A reply or bounce delivered from inside this pass runs a pass of its own; the result of the
  // message in hand must survive it.
  const uint8_t outer = DeliverResult;
  DeliverResult = DeliveredNormally;
  DestRecord* d = Msg.FirstDest;
  while (d) {
    bool remove = false;
    switch (d->Kind) {
      case destFTN: {
        // The mapping may change the kind. Such an entry is not handled as FTN any more; if it
        // became a link entry, the second loop takes it.
        ApplyMapFtn(*d);
        if (d->Kind != destFTN) break;
        // A separate pointer, because the gateway code sets it to null when it has freed the whole
        // list.
        DestRecord* handled = d;
        remove = HandleFtnDest(handled);
        if (!handled) d = nullptr;
        break;
      }
      case destNetHold:
        ParkNetmailHold(*d);
        remove = true;
        break;
      case destNetArea:
        (steps.ImportAreaNetmail ? steps.ImportAreaNetmail : ImportAreaNetmail)(d->AreaRecNr);
        remove = true;
        break;
      case destRemoteGW:
        DeliverViaRemoteGateway(*d);
        remove = true;
        break;
      default:
        break;
    }
    if (!d) break;
    // Read only after the entry was handled: gateway mail may have appended entries for our own
    // nodes, and they are served in this same walk.
    DestRecord* next = d->Next;
    if (remove) RemoveDestRecord(d, true);
    d = next;
  }
  for (;;) {
    // The search starts at the head each time, since the list changes. Each round either removes
    // the entry or turns it back into destFTN, so the loop ends.
    DestRecord* u = Msg.FirstDest;
    while (u && u->Kind != destFTNUser) u = u->Next;
    if (!u) break;
    if (ToFtnUserOrPark(*u)) RemoveDestRecord(u, true);
  }
  const uint8_t result = DeliverResult;
  DeliverResult = outer;
  if (Debug()) WriteLog(3, "DeliverNetmail exit (" + Byte2Str(result) + ")");
  return result;
}

// True means that the caller may remove the entry. False keeps it, either as a link entry still to
// be written or as a scanned netmail that stays unsent.
bool HandleFtnDest(DestRecord*& dest) {
  DestRecord& d = *dest;
  if (d.Kind != destFTN) {
    WriteLog(0, "HandleFtnDest: unexpected dest type (" + Byte2Str(d.Kind) + ")");
    WriteLogCont("Missing");
    return true;
  }
  if (IsOurAka(d.FtnAddress)) {
    // Checked before the robots and BBS users. With AcceptTo set, any name containing @ or !
    // counts as an e-mail address.
    const bool gateway = EqualNoCase(d.Name, SysCfg.GatewayUser) ||
                         (SysCfg.AcceptTo != 0 && d.Name.find_first_of("@!") != std::string::npos);
    if (gateway) return HandleGatewayMail(dest);
    switch (HandleRobots(d)) {
      case Robot::Done: return true;
      case Robot::Stays: return false;
      case Robot::None: break;
    }
    if (BbsUsers_Find(d.Name)) {
      WriteLog(6, "Detected netmail for BBS user " + Q(d.Name));
      DeliverResult = HandledByGateway;
      if (BbsViaUserRecNr != NILRecordNr)
        return (steps.SendViaBbsUser ? steps.SendViaBbsUser : SendViaBbsVia)(d);
      // The import reads the recipient from the message, so a name or address changed by mapping
      // has to be copied there first.
      Msg.ToUser_F = d.Name;
      Msg.ToAddr_F = d.FtnAddress;
      (steps.ImportToBbsArea ? steps.ImportToBbsArea : ImportToBbsArea)(&d);
      return true;
    }
    StorePrimary(d.Name, d.FtnAddress);
    return true;
  }
  if (IsOurNodeOrPointNet(d.FtnAddress)) {
    if (!NoNetmail) {
      uint16_t nr = 0;
      if (FindUserByFtnAddress(d.FtnAddress, nr)) {
        WriteLog(6, "Found message for one of our points");
        d.Kind = destFTNUser;
        d.UserRecNr = nr;
        // Nothing is written yet; the entry now names the point's link and waits for the second
        // loop.
        return false;
      }
      WriteLog(4, "Undefined local point " + FtnAddressToText(d.FtnAddress) + "; importing local.");
    }
    StorePrimary(d.Name, d.FtnAddress);
    return true;
  }
  // Crash, hold and file request mail goes to its destination itself, whatever the rules say.
  if ((Msg.Attr_F & (kAttrCrash | kAttrHold | kAttrFileRequest)) == 0) {
    switch (Route(d)) {
      case RouteDone: return true;
      case RouteToLink:
      case RouteStays: return false;
      default: break;
    }
  }
  if (ToUnknownSystem(d.FtnAddress, d.Name)) return true;
  return KeepOrPark(d, "Cannot write to PKT");
}

// Also true when the route failed and the netmail stays unsent, so the caller must look at the
// kind to see whether a link has to be served.
bool RouteNetmail(DestRecord& dest) { return Route(dest) != RouteNotTaken; }

void ParkNetmailHold(const DestRecord& dest) {
  // When the language file has no text for this item, the copy is parked without a note.
  const std::string note = Lang_Get(kParkedNoteItem).empty() ? std::string()
                                                             : Lang_Get1(kParkedNoteItem, dest.RfcAddress);
  ParkCopy(dest.Name, dest.FtnAddress, note);
}

void DeliverViaRemoteGateway(const DestRecord& dest) {
  MsgPushState();
  if (Debug()) WriteLog(6, "Adding to body: " + Q("TO: " + dest.RfcAddress));
  // The remote gateway reads the real recipient from this first line; the empty line separates it
  // from the text.
  TakeOverPushed({"TO: " + dest.RfcAddress, ""});
  Msg.Attr_F = kAttrPrivate | kAttrLocal;
  // A copy outside the list: routing may change its kind, which must not touch the entry the
  // caller will remove.
  DestRecord route = dest;
  route.Kind = destFTN;
  route.Next = nullptr;
  if (RouteNetmail(route)) {
    // Written at once instead of by the second loop, because the TO line exists only while the
    // pushed copy is in place.
    if (route.Kind == destFTNUser) ToFtnUserOrPark(route);
    HandBackPushed(true);
    MsgPopState();
    return;
  }
  WriteLog(1, "No route to remote gateway " + Q(dest.Name) + " at " + FtnAddressToText(dest.FtnAddress));
  WriteLogCont("Not deliverable to " + dest.RfcAddress);
  // The copy is given up before parking: ParkCopy pushes the message itself and must start from
  // the original body, without the TO line.
  HandBackPushed(true);
  MsgPopState();
  WriteLogCont("Parking netmail for " + Describe(dest) + " in the primary netmail base");
  ParkCopy(dest.Name, dest.FtnAddress, "Not sent: no route to remote gateway " + Describe(dest) + " for " + dest.RfcAddress);
}

bool DeliverMailToFtnUser(const DestRecord& dest) {
  const std::string nr = Word2Str(dest.UserRecNr);
  if (Debug()) WriteLog(3, "DeliverMailToFtnUser to UserRecNr " + nr + " begin");
  UserRecord link;
  if (!ReadUserRecord(dest.UserRecNr, link)) {
    WriteLog(1, "Failed to load information for UserRecNr " + nr);
    return false;
  }
  StatEntry_NetMsg(static_cast<int32_t>(Msg.MsgBytes), Msg.Subj_F, link.Ftn.Address, dest.Name, Msg.FromAddr_F,
                   Msg.FromUser_F, IsOurAka(Msg.FromAddr_F));
  FtnAddress sender;
  // The sender address is chosen to suit the link that gets the packet, not the final destination
  // of the message.
  FindBestAka(link.Ftn.Address, sender);
  CalcPktSenderAddress(sender, dest.UserRecNr);
  const bool crash = (Msg.Attr_F & kAttrCrash) != 0;
  const uint16_t userRecNr = dest.UserRecNr;
  // A recipient a filter added reads first why the message came to it.
  if (dest.FromFilter) Deliver_AddNote(destFTNUser);
  const bool written = WriteNetmailParts(dest.FtnAddress, dest.Name,
                                         [&] { return Outbound_NewNetmailPkt(userRecNr, sender, crash); });
  // Removed before the result is looked at, so a failed write does not leave the note in the
  // message for other recipients.
  if (dest.FromFilter) Deliver_RemoveNote();
  if (!written) return false;
  // Attaches and requests follow only after all parts are written, and go to the link's address.
  // If the record cannot be read here, they are skipped but the netmail counts as delivered.
  if (ReadUserRecord(dest.UserRecNr, link)) AttachAndRequest(link.Ftn.Address, FlavourOfSendFormat(link.Ftn.SendFormat));
  if (Debug()) WriteLog(3, "DeliverMailToFtnUser to UserRecNr " + nr + " end");
  return true;
}

bool DeliverMailToUnknownSystem(const FtnAddress& address, const std::string& name) {
  if (Debug()) {
    WriteLog(3, "DeliverMailToUnknownSystem begin");
    WriteLog(3, "Destination is " + Q(name) + " at " + FtnAddressToText(address));
  }
  StatEntry_NetMsg(static_cast<int32_t>(Msg.MsgBytes), Msg.Subj_F, address, name, Msg.FromAddr_F, Msg.FromUser_F,
                   IsOurAka(Msg.FromAddr_F));
  FtnAddress sender;
  const uint8_t aka = FindBestAka(address, sender);
  // The AKA number counts from 1, hence the index less one. If our address is a point and a point
  // net is set, we appear as a node of that net: 2:100/1.7 with point net 1234 becomes 2:1234/7.
  if (aka >= 1 && aka <= kAkaCount && sender.point != 0 && SysCfg.PointNet[aka - 1] != 0) {
    sender.net = SysCfg.PointNet[aka - 1];
    sender.node = sender.point;
    sender.point = 0;
  }
  const bool crash = (Msg.Attr_F & kAttrCrash) != 0;
  if (!WriteNetmailParts(address, name, [&] { return Outbound_NewPktForUnknownSystem(address, sender, crash); }))
    return false;
  // No link, so no send format of its own: the normal flavour.
  AttachAndRequest(address, FlavourNormal);
  if (Debug()) WriteLog(3, "DeliverMailToUnknownSystem end");
  return true;
}

// Connects this module with the route table, the scanner, the news filter and the robots; it has
// to run before they are used.
void InstallNetmailRouting() {
  RouteTdbNeighbours n;
  n.PreloadUserDomains = PreloadUserDomains;
  n.AddRfcRouteEntry = AddRfcRouteEntry;
  n.AddAllowFidoPattern = AddAllowFidoPattern;
  n.AddForbidFidoPattern = AddForbidFidoPattern;
  RouteTdb_SetNeighbours(n);

  // The current table is read first and only two members are changed, so services set by others
  // survive. The robot hooks below are treated the same way.
  ScanServices s = CurrentScanServices();
  s.IsMappedFtnUser = IsMappedFtnUser;
  s.GetFtnRoute = GetFtnRoute;
  SetScanServices(s);

  SetNewsFilterCheck(CheckNewsFilter);

  NetmailRobotHooks hooks = CurrentNetmailRobotHooks();
  hooks.SendFileToFtn = SendFileToFtn;
  SetNetmailRobotHooks(hooks);
}

}  // namespace crv
