/*
 * Composes the netmails this system sends itself: new messages, replies and bounces. A reply or
 * bounce first pushes the message state, so the received message is reached through Msg.PrevMsg
 * while Msg becomes the new one; recipients, header fields and body are then added and the message
 * is delivered. The bounce routines pop the state at the end, but NewFtnReply leaves it pushed, so
 * its caller has to add the text, deliver and pop. NewFtnNetmail starts afresh with MsgsNew and
 * has nothing to pop.
 */
#include "ftn/ftnreplies.h"

#include "foundation/ftndate.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "ftn/gatewayentries.h"

namespace crv {

namespace {

// Shared by all messages built here; while DefaultChrsKludge is unset, that header line is left
// out.
FtnReplyHooks hooks;

constexpr uint16_t kAttrPrivateLocal = 0x0101;
constexpr uint16_t kReasonItem = 100;
constexpr uint16_t kStartOfOriginalItem = 120;
constexpr uint16_t kTruncatedItem = 121;
constexpr uint16_t kOriginalItem = 122;
constexpr uint16_t kBounceSubjectItem = 123;
constexpr uint16_t kBouncedBackItem = 124;
// The limit on quoted body lines when SysCfg.BounceSmall is set.
constexpr int kSmallBounceLines = 20;

std::string Q(const std::string& s) { return "\"" + s + "\""; }

// The fields and kludges every netmail of our own has; ReplyTo: the MSGID answered, or empty.
void FillOwnNetmail(const FtnAddress& from, const std::string& fromName, const std::string& subject,
                    const std::string& replyTo) {
  // Names are cut to 35 and subjects to 71 characters here, so callers may pass longer text.
  Msg.FromUser_F = CutShort(fromName, 35);
  Msg.FromAddr_F = from;
  Msg.Subj_F = CutShort(subject, 71);
  Msg.Attr_F = kAttrPrivateLocal;
  Msg.Date_F = GetFtnDateNow();
  // The id is kept without the kludge name in front, the form in which a later reply puts it after
  // "REPLY: ".
  Msg.MsgId_F = FtnAddressToText(from) + " " + NextMsgIdSerial();
  MsgsAddLine(LineFtnHeader, "\x01" "MSGID: " + Msg.MsgId_F);
  if (!replyTo.empty()) MsgsAddLine(LineFtnHeader, "\x01" "REPLY: " + replyTo);
  MsgsAddLine(LineFtnHeader, std::string("\x01" "PID: Carvelink 2.92.6"));
  if (hooks.DefaultChrsKludge) MsgsAddLine(LineFtnHeader, hooks.DefaultChrsKludge());
  Msg.Ready_F = ReadyF_Netmail;
}

void AddFtn(const std::string& name, const FtnAddress& address) {
  // Without an installed delivery entry no recipient is added.
  if (const auto add = CurrentDeliveryEntries().AddFtnDest) add(name, address, false, 0);
}
void AddRemoteGw(const std::string& name, const FtnAddress& address, const std::string& rfcAddress) {
  if (const auto add = CurrentDeliveryEntries().AddRemoteGwDest) add(name, address, rfcAddress, false, 0);
}

// A text line of our own that quotes names, subjects and dates of a received message: a CR or
// LF in one of them (packet header fields may hold them) would start a line of the sender's
// making, a kludge among them.
void AddTextLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  MsgsAddLine(LineBody, text);
}

// Both fields are needed: the address to answer and the name at the gateway that takes the message
// on. With only one of them the reply goes directly to the FTN sender.
bool HasGatewayReturn(const MsgRecord& m) { return !m.ReplyAddr_F.empty() && !m.ReplyToName_F.empty(); }

// Item 124, an empty line, the reason and the quoted message.
void BounceBody(const std::string& backTo, const std::string& reason) {
  // Msg is already the bounce here, so FromAddr_F is our own sending address. The function must
  // therefore run after FillOwnNetmail, and with the state pushed, because QuoteFtnHeader reads
  // Msg.PrevMsg.
  AddTextLine(Lang_Get2(kBouncedBackItem, FtnAddressToText(Msg.FromAddr_F), backTo));
  MsgsAddLine(LineBody, "");
  AddTextLine(Lang_Get1(kReasonItem, reason));
  QuoteFtnHeader();
}

void Deliver() {
  if (const auto deliver = CurrentDeliveryEntries().DeliverNow) deliver();
}

}  // namespace

void SetFtnReplyHooks(const FtnReplyHooks& h) { hooks = h; }

void NewFtnNetmail(const FtnAddress& fromAddress, const std::string& fromName, const std::string& subject) {
  MsgsNew();
  FillOwnNetmail(fromAddress, fromName, subject, "");
}

// akaNr counts from 1 and selects the sending address; 0 or a number out of range lets FindBestAka
// choose one for the recipient.
void NewFtnReply(const std::string& subject, uint8_t akaNr, const std::string& fromName) {
  MsgPushState();
  // From here on the received message is read through saved, while the recipients and fields below
  // go into the new one.
  const MsgRecord& saved = *Msg.PrevMsg;
  FtnAddress toward;
  if (HasGatewayReturn(saved)) {
    WriteLog(6, "Building reply for " + saved.ReplyAddr_F + " via " + Q(saved.ReplyToName_F) + "%" +
                    FtnAddressToText(saved.ReplyToAddr_F));
    AddRemoteGw(saved.ReplyToName_F, saved.ReplyToAddr_F, saved.ReplyAddr_F);
    // The address is matched to the gateway, the next FTN system the reply goes to, and not to the
    // final recipient behind it.
    toward = saved.ReplyToAddr_F;
  } else {
    WriteLog(6, "Building reply for " + Q(saved.FromUser_F) + "%" + FtnAddressToText(saved.FromAddr_F));
    AddFtn(saved.FromUser_F, saved.FromAddr_F);
    toward = saved.FromAddr_F;
  }
  FtnAddress from;
  if (akaNr >= 1 && akaNr <= kAkaCount) from = SysCfg.Aka[akaNr - 1];
  else FindBestAka(toward, from);
  FillOwnNetmail(from, fromName, subject, saved.MsgId_F);
}

void QuoteFtnHeader() {
  const MsgRecord* savedPtr = Msg.PrevMsg;
  // There is nothing to quote unless the state was pushed before.
  if (!savedPtr) {
    WriteLog(0, "QuoteFtnHeader without a saved message");
    return;
  }
  const MsgRecord& saved = *savedPtr;
  const bool small = SysCfg.BounceSmall != 0;
  const std::string rule(70, '-');
  MsgsAddLine(LineBody, "");
  MsgsAddLine(LineBody, Lang_Get(small ? kStartOfOriginalItem : kOriginalItem));
  MsgsAddLine(LineBody, rule);
  AddTextLine("From: " + Q(saved.FromUser_F) + " at " + FtnAddressToText(saved.FromAddr_F));
  for (const DestRecord* d = saved.FirstDest; d; d = d->Next) {
    const char* prefix = d->RecipientKind == 2 ? "Cc:   " : d->RecipientKind == 3 ? "Bcc:  " : "To:   ";
    // A recipient with an RFC address and no name is left out when another recipient's name equals
    // that address, ignoring case; otherwise the same person would be listed twice.
    if (!d->RfcAddress.empty() && d->Name.empty()) {
      bool named = false;
      for (const DestRecord* o = saved.FirstDest; o && !named; o = o->Next)
        named = o != d && EqualNoCase(o->Name, d->RfcAddress);
      if (!named) AddTextLine(prefix + d->RfcAddress);
      continue;
    }
    std::string line = prefix + Q(d->Name) + " at " + FtnAddressToText(d->FtnAddress);
    if (!d->RfcAddress.empty()) line += " (" + d->RfcAddress + ")";
    AddTextLine(line);
  }
  AddTextLine("Subj: " + saved.Subj_F);
  AddTextLine("Date: " + saved.Date_F);
  MsgsAddLine(LineBody, rule);
  MsgsAddLine(LineBody, "");
  int lines = 0;
  bool truncated = false;
  // Body parts are numbered from 1, and unused ones are skipped. The line count runs on across
  // parts, so the limit holds for the whole message.
  for (int p = 1; p <= MAX_BODY_PARTS && !truncated; ++p) {
    if (!saved.Body[p]) continue;
    MFE(saved.Body[p], [&](std::string& line) {
      if (small && lines == kSmallBounceLines) {
        truncated = true;
        return true;
      }
      MsgsAddText(LineBody, line);
      ++lines;
      return false;
    });
  }
  if (truncated) {
    MsgsAddLine(LineBody, "");
    MsgsAddLine(LineBody, Lang_Get(kTruncatedItem));
  }
}

void BounceFtnMessage(const std::string& reason, const std::string& fromName, const std::string& wasAddressedTo) {
  // Must be worked out before NewFtnReply, after which Msg is the reply and no longer the message
  // being bounced.
  const std::string backTo = HasGatewayReturn(Msg) ? Msg.ReplyAddr_F + " via " + Q(Msg.ReplyToName_F) + " at " +
                                                         FtnAddressToText(Msg.ReplyToAddr_F)
                                                   : Q(Msg.FromUser_F) + " at " + FtnAddressToText(Msg.FromAddr_F);
  WriteLog(4, "Bouncing FTN message");
  WriteLogCont("Was addressed to: " + wasAddressedTo);
  WriteLogCont("Reason: " + reason);
  WriteLogCont("Back to: " + backTo);
  NewFtnReply(Lang_Get1(kBounceSubjectItem, wasAddressedTo), 0, fromName);
  // Set after NewFtnReply has pushed the state, so it marks the bounce and not the received
  // message.
  Msg.IsBounce = true;
  BounceBody(backTo, reason);
  Deliver();
  // Undoes the push made inside NewFtnReply and makes the received message current again.
  MsgPopState();
}

// Sends the bounce to a recipient the caller names instead of the sender. It pushes the state
// itself, as it does not go through NewFtnReply. With viaGateway set, name and address are those
// of the gateway and rfcAddress is the final recipient; otherwise rfcAddress is not used.
void BounceFtnMessageTo(const std::string& reason, const std::string& fromName, const std::string& wasAddressedTo,
                        bool viaGateway, const std::string& name, const FtnAddress& address,
                        const std::string& rfcAddress) {
  const std::string sendingTo = viaGateway ? rfcAddress + " via " + Q(name) + " at " + FtnAddressToText(address)
                                           : Q(name) + " at " + FtnAddressToText(address);
  WriteLog(4, "Bouncing FTN message to specified address");
  WriteLogCont("Was addressed to: " + wasAddressedTo);
  WriteLogCont("Reason: " + reason);
  WriteLogCont("Sending to: " + sendingTo);
  MsgPushState();
  Msg.IsBounce = true;
  if (viaGateway) AddRemoteGw(name, address, rfcAddress);
  else AddFtn(name, address);
  FtnAddress from;
  FindBestAka(address, from);
  // The empty last argument leaves out the REPLY kludge.
  FillOwnNetmail(from, fromName, Lang_Get1(kBounceSubjectItem, wasAddressedTo), "");
  BounceBody(sendingTo, reason);
  Deliver();
  MsgPopState();
}

}  // namespace crv
