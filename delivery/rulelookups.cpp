/*
 * Applies the rules held in RouteTables to the current message and its destinations. The mapping
 * functions rewrite a destination in place, the route, filter and key lookups report what they
 * found, and the bounce, signature, tunnel and file-request functions act on the global Msg or
 * send a reply. Mappings stop at the first rule that fits, while news filters, FTN routes and
 * signatures weigh several rules before one wins. Tables are walked with First and Next, a cursor
 * kept in the list itself, so a walk must not start another one over the same table.
 */
#include "delivery/rulelookups.h"

#include <cerrno>

#include "delivery/deliver.h"
#include "delivery/routetdb.h"
#include "delivery/rulestatements.h"
#include "foundation/fbuffer.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/swapfile.h"
#include "foundation/rfcaddress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/ftnreplies.h"
#include "ftn/msgimport.h"
#include "ftn/origin.h"
#include "internet/attachments.h"
#include "internet/fileinbody.h"
#include "internet/mime.h"
#include "internet/rfcreceive.h"
#include "internet/rfcreplies.h"

namespace crv {

// While this is true, ChangeRfcDestsToFtn leaves the destinations as they are, even those in our
// own domain.
bool SentByMailingList = false;

namespace {

// Switch numbers for LogSwitch: the first governs the verdict lines of CheckNewsFilter, the second
// the "Mapping:" lines.
constexpr int kSwNewsgroupNames = 5;
constexpr int kSwAppliedMapping = 10;
constexpr uint8_t kMailerFrontDoor = 1;

std::string Q(const std::string& s) { return "\"" + s + "\""; }

// The address equal in zone, net, node and point.
bool SameAddress4(const FtnAddress& a, const FtnAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

void MappingLog(const std::string& text) {
  if (LogSwitch(kSwAppliedMapping)) WriteLog(6, text);
}

// The pattern occurs at the start, after a blank or "<", or anywhere when the rule says so.
bool BounceMatches(const BounceRecord& rule, const std::string& text) {
  // Needed because find reports an empty pattern at position 0, which would make such a rule
  // bounce every message.
  if (rule.Pattern.empty()) return false;
  // Later occurrences are tried when one is in the wrong place: "JOE@" fails inside "BIGJOE@X" but
  // fits "BIGJOE@X <JOE@Y". Testing at == 0 first also protects text[at - 1]. Case counts here, so
  // callers pass upper-case text and the patterns must be upper case too.
  for (size_t at = text.find(rule.Pattern); at != std::string::npos; at = text.find(rule.Pattern, at + 1))
    if (at == 0 || rule.Anywhere != 0 || text[at - 1] == ' ' || text[at - 1] == '<') return true;
  return false;
}

// MAP-RFC to netmail: the destination becomes destFTN.
void MapRfcToFtn(DestRecord& dest, MapRecord& rule, const std::string& user, const std::string& prefix) {
  // Zone 0 means the rule names no address. The gateway's AKA is written into the stored rule, so
  // later lookups, including those of FindMapRfcForFtn, see the filled-in address.
  if (rule.AddrB.zone == 0) rule.AddrB = GatewayAkaAddress();
  dest.Name = CutShort(rule.NameB.empty() ? LocalPartToFtnName(user) : rule.NameB, 50);
  dest.FtnAddress = rule.AddrB;
  dest.Kind = destFTN;
  MappingLog(prefix + Q(dest.Name) + "%" + FtnAddressToText(rule.AddrB));
}

// An unset hook means the built-in action is carried out; a set one replaces it, and the calling
// function still reports the message or key as handled.
RuleActionHooks ruleActions;

// The SENDFILE rule for a key: exact (keys are stored upper case) or with case ignored.
const SendFileRecord* FindSendFile(const std::string& key, bool exact) {
  OwnedPtrList<SendFileRecord>& table = RouteTables.SendFileTable;
  for (SendFileRecord* r = table.First(); r; r = table.Next())
    if (exact ? r->Key == UpCaseStr(key) : EqualNoCase(r->Key, key)) return r;
  return nullptr;
}

// The file of a SENDFILE rule into the body of the reply, or the two lines that say it is missing.
void AddSendFile(const SendFileRecord& rule, const std::string& missingText) {
  // A missing file still produces a reply. Its path goes to the log alone, and the requester sees
  // just the two neutral lines.
  if (!FileExists(rule.FileName)) {
    WriteLog(1, missingText + rule.FileName);
    MsgsAddLine(LineBody, "Cannot access the requested data at this moment");
    MsgsAddLine(LineBody, "Please try again later.");
    return;
  }
  AddFileToBody(rule.FileName, true, rule.TextOnly == 1, false, AttachSource::Local);
}

bool SignatureAddressMatches(const SignatureRecord& rule, const FtnAddress& from) {
  const uint16_t pattern[] = {rule.Pattern.zone, rule.Pattern.net, rule.Pattern.node, rule.Pattern.point};
  const uint16_t address[] = {from.zone, from.net, from.node, from.point};
  // Level is the number of leading address parts that must agree: with level 2, 2:280 fits
  // 2:280/5.6, and level 0 fits any sender. The bound of 4 keeps the index inside both arrays.
  for (uint8_t i = 0; i < rule.Level && i < 4; ++i)
    if (pattern[i] != address[i]) return false;
  return true;
}

}  // namespace

FtnAddress GatewayAkaAddress() {
  // GatewayAka counts from 1, so 3 selects Aka[2]. Zero or a number beyond kAkaCount falls back to
  // the first AKA.
  const uint8_t n = SysCfg.GatewayAka >= 1 && SysCfg.GatewayAka <= kAkaCount ? SysCfg.GatewayAka : 1;
  return SysCfg.Aka[n - 1];
}

std::string LocalPartToFtnName(const std::string& localPart) {
  // Without a conversion function the local part is used unchanged. Either way the result is cut
  // to the 50 characters that destination names are held to in this code.
  const auto convert = CurrentDeliveryActions().RfcLocalPartToFtnName;
  return CutShort(convert ? convert(localPart) : localPart, 50);
}

void ChangeRfcDestsToFtn() {
  if (SentByMailingList) return;
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
    if (d->Kind != destRFC) continue;
    std::string host, user;
    RFC_SplitAddress(d->RfcAddress, host, user);
    // An address without a host is taken as a local user. With a host, the destination changes
    // only if that domain is ours.
    if (!host.empty() && !IsOurDomain(host)) continue;
    d->Kind = destFTN;
    d->Name = LocalPartToFtnName(user);
    d->FtnAddress = GatewayAkaAddress();
    if (SysCfg.Debug != 0) {
      WriteLog(6, "Changing RFC destination to FTN");
      WriteLogCont(d->RfcAddress + " -> " + Q(d->Name) + " at " + FtnAddressToText(d->FtnAddress));
    }
  }
}

// Rewrites the destination by the first MAP-FTN rule whose name fits and whose address is either
// unset (zone 0) or equal in all four parts. A rule with another kind of target is passed over and
// the search goes on.
void ApplyMapFtn(DestRecord& dest) {
  OwnedPtrList<MapRecord>& table = RouteTables.MapFtnTable;
  for (MapRecord* r = table.First(); r; r = table.Next()) {
    if (!EqualNoCase(r->NameA, dest.Name)) continue;
    if (r->AddrA.zone != 0 && !SameAddress4(r->AddrA, dest.FtnAddress)) continue;
    if (r->KindB == MapOperandFtnUser) {
      // A target address that is set and not ours sends the message on to another system.
      // Otherwise it stays here: just the name changes and the old address is kept.
      if (r->AddrB.zone != 0 && !IsOurAka(r->AddrB)) {
        MappingLog("Mapping: " + Q(dest.Name) + "%" + FtnAddressToText(dest.FtnAddress) + " -> " + Q(r->NameB) +
                   "%" + FtnAddressToText(r->AddrB));
        // The notice is inserted in reverse, the blank line first and the heading last. It has to
        // be written before dest.FtnAddress is overwritten, since one line quotes the old address.
        MsgsInsertLine(LineBody, "");
        MsgsInsertLine(LineBody, "Mapped to    : " + FtnAddressToText(r->AddrB));
        MsgsInsertLine(LineBody, "Originaly to : " + FtnAddressToText(dest.FtnAddress));
        MsgsInsertLine(LineBody, "This message was rerouted at " + FtnAddressToText(SysCfg.Aka[0]));
        dest.Name = CutShort(r->NameB, 50);
        dest.FtnAddress = r->AddrB;
      } else {
        MappingLog("Mapping: " + Q(dest.Name) + " -> " + Q(r->NameB));
        dest.Name = CutShort(r->NameB, 50);
      }
      return;
    }
    if (r->KindB == MapOperandEmail) {
      MappingLog("Mapping: " + Q(dest.Name) + "%" + FtnAddressToText(dest.FtnAddress) + " -> " + r->NameB);
      // An e-mail target cannot be stored in an FTN destination, so the message is addressed to
      // the gateway user and the real recipient travels in a "TO:" line of the body.
      dest.FtnAddress = GatewayAkaAddress();
      dest.Name = CutShort(SysCfg.GatewayUser, 50);
      MsgsInsertLine(LineBody, "TO: " + r->NameB);
      return;
    }
  }
}

// Asks whether ApplyMapFtn would find a rule, without changing anything. The conditions are the
// same as there, so a change in one must be made in the other.
bool IsMappedFtnUser(const std::string& name, const FtnAddress& address) {
  OwnedPtrList<MapRecord>& table = RouteTables.MapFtnTable;
  for (MapRecord* r = table.First(); r; r = table.Next())
    if (EqualNoCase(r->NameA, name) && (r->KindB == MapOperandFtnUser || r->KindB == MapOperandEmail) &&
        (r->AddrA.zone == 0 || SameAddress4(r->AddrA, address)))
      return true;
  return false;
}

void ApplyMapRfc(DestRecord& dest) {
  OwnedPtrList<MapRecord>& table = RouteTables.MapRfcTable;
  std::string host, user;
  const uint8_t split = RFC_SplitAddress(dest.RfcAddress, host, user);
  // A bare word without a host is treated as a host, so that rules for a site name can fit it.
  if (host.empty()) host = user;
  // Built before the loop because the mapping overwrites dest.RfcAddress, and the log line needs
  // the old address in front of the arrow.
  const std::string prefix = "Mapping: " + dest.RfcAddress + " -> ";
  auto applies = [&](const std::string& address) {
    dest.RfcAddress = CutShort(address, 50);
    MappingLog(prefix + dest.RfcAddress);
  };
  for (MapRecord* r = table.First(); r; r = table.Next()) {
    // Direction 1 bars a rule from this way, and FindMapRfcForFtn skips direction 2; other values
    // serve both ways.
    if (r->Direction == 1) continue;
    std::string ha, ua;
    RFC_SplitAddress(r->NameA, ha, ua);
    const bool hostForm = split <= kSplitHost;
    if (r->KindA == MapOperandEmail && (r->KindB == MapOperandWord || r->KindB == MapOperandEmail)) {
      if (hostForm && EqualNoCase(ha, host) && EqualNoCase(ua, user)) {
        applies(r->KindB == MapOperandWord ? user + "@" + r->NameB : r->NameB);
        return;
      }
    } else if (r->KindA == MapOperandWord && r->KindB == MapOperandEmail) {
      if (hostForm && EqualNoCase(ha, host)) {
        applies(r->NameB);
        return;
      }
    } else if (r->KindA == MapOperandWord && r->KindB == MapOperandWord) {
      if (hostForm && EqualNoCase(ua, host)) {
        applies(user + "@" + r->NameB);
        return;
      }
    } else if (r->KindA == MapOperandEmail && r->KindB == MapOperandFtnUser) {
      if (hostForm && EqualNoCase(ha, host) && !user.empty() && EqualNoCase(ua, user)) {
        MapRfcToFtn(dest, *r, user, prefix);
        return;
      }
    } else if (r->KindA == MapOperandWord && r->KindB == MapOperandFtnUser) {
      // Compares the whole left side with the host and does not ask for hostForm, so this kind of
      // rule also applies to address forms that the branches above pass over.
      if (EqualNoCase(r->NameA, host)) {
        MapRfcToFtn(dest, *r, user, prefix);
        return;
      }
    }
  }
}

// Looks up MAP-RFC rules backwards, from FTN user to RFC address. A rule with the same address and
// name ends the search; failing that, the last nameless rule for the address is taken. rfcAddress
// is left untouched when the result is false.
bool FindMapRfcForFtn(const std::string& name, const FtnAddress& address, std::string& rfcAddress) {
  OwnedPtrList<MapRecord>& table = RouteTables.MapRfcTable;
  const MapRecord* found = nullptr;
  const MapRecord* candidate = nullptr;
  for (MapRecord* r = table.First(); r && !found; r = table.Next()) {
    if (r->Direction == 2 || r->KindB != MapOperandFtnUser || !SameAddress4(r->AddrB, address)) continue;
    if (EqualNoCase(r->NameB, name)) found = r;
    else if (r->NameB.empty()) candidate = r;
  }
  if (!found) found = candidate;
  if (found) {
    rfcAddress = found->NameA;
    return true;
  }
  // A point without a rule of its own may use the nameless rule of its node: if 2:280/5 maps to
  // a.example, then 2:280/5.7 becomes p7.a.example. Here the first fitting rule wins.
  if (address.point == 0) return false;
  for (MapRecord* r = table.First(); r; r = table.Next()) {
    if (r->Direction == 2 || r->KindB != MapOperandFtnUser || !r->NameB.empty() || r->AddrB.point != 0) continue;
    if (r->AddrB.zone == address.zone && r->AddrB.net == address.net && r->AddrB.node == address.node) {
      rfcAddress = "p" + Word2Str(address.point) + "." + r->NameA;
      return true;
    }
  }
  return false;
}

bool CheckNewsFilter(const std::string& newsgroup, std::string& basePath) {
  const std::string name = UpCaseStr(newsgroup);
  // With no fitting rule the group stays rejected, which is why the loader's allow-all default
  // matters.
  bool allowed = false;
  uint16_t line = 0;
  basePath.clear();
  OwnedPtrList<NewsFilterRecord>& table = RouteTables.NewsFilterTable;
  // Takes over the whole verdict of a rule. The base path is replaced even by an empty one, so
  // none is left over from an earlier, overruled rule.
  auto take = [&](const NewsFilterRecord& r) {
    allowed = r.Allow != 0;
    line = r.LineNr;
    basePath = r.HasBasePath ? r.BasePath : std::string();
  };
  // The last fitting rule wins. With allow "", reject "COMP." and allow "COMP.LANG", the last two
  // of kind 1, comp.lang.c is allowed, rejected and allowed again, so it passes, whereas comp.os
  // stays rejected.
  for (NewsFilterRecord* r = table.First(); r; r = table.Next()) {
    if (r->Pattern.empty()) {
      take(*r);
      continue;
    }
    if (name.compare(0, r->Pattern.size(), r->Pattern) != 0) continue;
    if (name.size() == r->Pattern.size()) {
      // Kind 0 wants the exact name and ends the search, so later rules cannot overrule it. Kind 1
      // fits the name itself and longer names; other kinds fit longer names only.
      if (r->MatchKind == 0) {
        take(*r);
        break;
      }
      if (r->MatchKind == 1) take(*r);
    } else if (r->MatchKind != 0) {
      take(*r);
    }
  }
  if (LogSwitch(kSwNewsgroupNames))
    WriteLog(6, std::string(allowed ? "Allow" : "Reject") + "ing " + name + " (line " + Word2Str(line) + ")");
  return allowed;
}

uint8_t GetFtnRoute(const FtnAddress& destination, FtnAddress& route) {
  // With NoNetmail set no route rule is consulted, and the message is assigned to our own first
  // AKA.
  if (NoNetmail) {
    route = SysCfg.Aka[0];
    return FtnRouteByMailer;
  }
  uint8_t best = 0;
  FtnAddress found;
  for (const RouteFtnRecord* r = RouteFtnChain; r; r = r->Next) {
    // Level is the number of address parts a pattern fixes, and the more specific rule wins. Equal
    // levels are not skipped, so the later of two equals replaces the earlier: for 2:280/5, a
    // level 3 rule beats one for net 2:280.
    if (r->Level < best) continue;
    const FtnAddress& p = r->Pattern;
    bool match = false;
    switch (r->Level) {
      case 4: match = SameAddress4(p, destination); break;
      case 3: match = p.zone == destination.zone && p.net == destination.net && p.node == destination.node; break;
      case 2: match = p.zone == destination.zone && p.net == destination.net; break;
      case 1: match = p.zone == destination.zone; break;
      default: break;
    }
    if (match) {
      found = r->Via;
      best = r->Level;
    }
  }
  const bool frontDoor = SysCfg.MailerType == kMailerFrontDoor;
  // With FrontDoor, a route found in the table is used here only if its via address is listed
  // under FORCEPACK; with other mailers, any match is enough.
  if (best > 0 && (!frontDoor || IsForcePackAddress(found))) {
    route = found;
    return FtnRouteVia;
  }
  if (frontDoor && !IsForcePackAddress(destination)) {
    // The mailer routes it; the via address names the link whose flavour the message takes.
    route = best > 0 ? found : destination;
    return FtnRouteByMailer;
  }
  // Reached when no rule fits under another mailer, or when FrontDoor's destination is
  // force-packed but the via address found is not, or there is none. route is not set in this
  // case.
  return FtnRouteNone;
}

bool IsForcePackAddress(const FtnAddress& address) {
  OwnedPtrList<FtnAddress>& table = RouteTables.ForcePackTable;
  for (FtnAddress* a = table.First(); a; a = table.Next())
    if (SameAddress4(*a, address)) return true;
  return false;
}

// Compares without changing case, so the key must arrive in upper case.
bool IsSendFileKey(const std::string& upKey) {
  OwnedPtrList<SendFileRecord>& table = RouteTables.SendFileTable;
  for (SendFileRecord* r = table.First(); r; r = table.Next())
    if (r->Key == upKey) return true;
  return false;
}

const TunnelRecord* FindTunnelByAddress(const FtnAddress& address) {
  OwnedPtrList<TunnelRecord>& table = RouteTables.TunnelTable;
  // Entries with IsTo 1 are looked up by FTN address here; those with IsTo 0 belong to
  // CheckTunnelIn, which goes by e-mail address.
  for (TunnelRecord* t = table.First(); t; t = table.Next())
    if (t->IsTo == 1 && SameAddress4(t->Address, address)) return t;
  return nullptr;
}

bool IsNotLocalDomain(const std::string& domain) {
  OwnedPtrList<std::string>& table = RouteTables.NotLocalTable;
  for (std::string* d = table.First(); d; d = table.Next())
    if (EqualNoCase(*d, domain)) return true;
  return false;
}

bool CheckForRouteTdbBounce() {
  // A bounce is exempt from the rules, so it cannot set off another bounce.
  if (Msg.IsBounce) return false;
  const std::string from = UpCaseStr(Msg.FromUser_U);
  const std::string sender = UpCaseStr(Msg.Sender_U);
  const std::string replyTo = UpCaseStr(Msg.ReplyTo_U);
  OwnedPtrList<BounceRecord>& table = RouteTables.BounceTable;
  // Rules are tried in table order and the first hit supplies the reason. One fitting recipient is
  // enough to bounce the whole message.
  for (BounceRecord* r = table.First(); r; r = table.Next()) {
    if (r->FromSide == 0) {
      for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
        if (d->Kind == destRFCRaw) {
          WriteLog(0, "CheckForRouteTdbBounce cannot handle destRFCRaw");
          continue;
        }
        if (d->Kind != destRFC || !BounceMatches(*r, UpCaseStr(d->RfcAddress))) continue;
        WriteLog(4, "Mail BOUNCE on " + d->RfcAddress);
        Msg.BounceText = r->Reason;
        return true;
      }
      continue;
    }
    // From, Sender and Reply-To are tried in this order. The tests use the upper-case copies, but
    // the pointer leads to the original field, so the log shows the address as it was written.
    const std::string* which = BounceMatches(*r, from)      ? &Msg.FromUser_U
                               : BounceMatches(*r, sender)  ? &Msg.Sender_U
                               : BounceMatches(*r, replyTo) ? &Msg.ReplyTo_U
                                                            : nullptr;
    if (!which) continue;
    WriteLog(4, "Mail BOUNCEFROM on " + *which);
    Msg.BounceText = r->Reason;
    return true;
  }
  return false;
}

// Chooses one signature and appends its file to the body. A rule matched by text beats any matched
// by address, and the last such text rule wins. Among address rules the highest level wins, and
// the first of equals stays because the comparison is strict.
void AddSignature() {
  const std::string sender = CutShort(UpCaseStr(GetRfcReplyAddress()), 80);
  const std::string senderName = UpCaseStr(TrimRight(Msg.FromUser_F));
  const SignatureRecord* chosen = nullptr;
  OwnedPtrList<SignatureRecord>& table = RouteTables.SignatureTable;
  for (SignatureRecord* r = table.First(); r; r = table.Next()) {
    if (r->Level == kSignatureByText) {
      // An empty text would be found in any sender, so it is ruled out first.
      if (!r->Text.empty() && sender.find(r->Text) != std::string::npos) chosen = r;
      continue;
    }
    if (chosen != nullptr && chosen->Level == kSignatureByText) continue;
    if (!SignatureAddressMatches(*r, Msg.FromAddr_F) || !(r->Text.empty() || r->Text == senderName)) continue;
    if (chosen == nullptr || r->Level > chosen->Level) chosen = r;
  }
  if (chosen == nullptr) return;
  FBufferRecord fb;
  // The file is opened before the body is touched, so a failure leaves the message complete and
  // merely without a signature.
  if (!FBufferOpen(fb, chosen->FileName, 4096, 0)) {
    WriteLogIoError(IoErrorCode(errno), "Unable to open SIGNATURE file " + chosen->FileName);
    return;
  }
  if (SysCfg.Debug != 0) WriteLog(6, "Adding signature " + chosen->FileName);
  MsgsEnsureBlankLastLine();
  // The trailing blank belongs to the usual signature separator, by which mail and news readers
  // recognise what follows.
  MsgsAddLine(LineBody, "-- ");
  std::string line;
  while (FBTextLineRead(fb, line)) {
    // The carriage return of a DOS line end is removed before the cut, so it does not take up one
    // of the 80 places. Longer lines lose their tail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    MsgsAddLine(LineBody, line.substr(0, 80));
  }
  FBufferRelease(fb);
}

// Returns true when the message was addressed to a tunnel and has been dealt with, whether decoded
// or dumped; false means no incoming tunnel has this address.
bool CheckTunnelIn(const DestRecord& dest) {
  const TunnelRecord* rule = nullptr;
  OwnedPtrList<TunnelRecord>& table = RouteTables.TunnelTable;
  for (TunnelRecord* r = table.First(); r; r = table.Next())
    if (r->IsTo == 0 && EqualNoCase(r->Email, dest.RfcAddress)) {
      rule = r;
      break;
    }
  if (rule == nullptr) return false;
  const std::string reply = GetRfcReplyAddress();
  // A returned mail could bring our own tunnel files back, so it is dumped for inspection instead
  // of being decoded.
  if (UpCaseStr(reply).find("MAILER-DAEMON") != std::string::npos) {
    const std::string text = "Mailtunnel suspects bounced mail from " + reply;
    WriteLog(4, text);
    if (ruleActions.DumpTunnelBounce)
      ruleActions.DumpTunnelBounce(text, dest);
    else
      WriteRfcBadDump(text, &dest);
    return true;
  }
  WriteLog(4, "Detected DeroRireze traffic for " + dest.RfcAddress);
  if (ruleActions.TakeTunnelIn) {
    ruleActions.TakeTunnelIn(*rule, dest);
    return true;
  }
  // Anyone may write to the address: the decoder keeps each file's last name part only and never
  // replaces a file; what is tossed is still for the tosser's packet checks to decide.
  DecodeBodyAttachments(rule->Directory, nullptr);
  return true;
}

bool SendFileToRfc(const std::string& key) {
  const SendFileRecord* rule = FindSendFile(key, true);
  // False means the key has no rule. From here on the result is true even if no answer is sent, so
  // it tells that the key was recognised, not that a file went out.
  if (rule == nullptr) return false;
  const std::string reply = GetRfcReplyAddress();
  // Answering a bounce could start two automatic senders replying to each other.
  if (reply.empty() || IsRfcBounceMessage()) {
    WriteLog(4, "SEND(TEXT)FILE (" + key + "): not answering a bounce or a message without reply address");
    return true;
  }
  WriteLog(4, "SEND(TEXT)FILE (" + key + ") to " + reply);
  if (ruleActions.AnswerSendFileRfc) {
    ruleActions.AnswerSendFileRfc(key, rule->FileName);
    return true;
  }
  // The order matters: the reply is begun, its body filled, then translated to MIME and given its
  // headers, and only then delivered. MsgPopState must come last to bring back the message that
  // was being processed.
  NewRfcReply(Lang_Get1(130, key), "Info Server", "infoserver");
  AddSendFile(*rule, "SENDFILE: cannot access ");
  TranslateFtnBodyToMime();
  AddMimeBodyHeaders();
  DeliverNow();
  MsgPopState();
  return true;
}

// Replaces the whole set of hooks at once; passing a default-constructed one returns to the
// built-in actions if its members are empty.
void SetRuleActionHooks(const RuleActionHooks& hooks) { ruleActions = hooks; }

bool SendFileToFtn(const std::string& key) {
  const SendFileRecord* rule = FindSendFile(key, false);
  if (rule == nullptr) return false;
  // The FTN side has its own signs of an unanswerable sender: zone 0 stands for a missing address,
  // and the daemon's name is sought in any case of letters.
  if (Msg.IsBounce || UpCaseStr(Msg.FromUser_F).find("MAILER-DAEMON") != std::string::npos ||
      Msg.FromAddr_F.zone == 0) {
    WriteLog(4, "SEND(TEXT)FILE (" + key + "): not answering a bounce or a message without reply address");
    return true;
  }
  WriteLog(4, "Triggered SEND(TEXT)FILE: " + key);
  if (ruleActions.AnswerSendFileFtn) {
    ruleActions.AnswerSendFileFtn(key, rule->FileName);
    return true;
  }
  // Same frame as the RFC reply, but the body stays in FTN form, so the two MIME steps are absent.
  // The early returns above leave before a reply is begun and so need no MsgPopState.
  NewFtnReply("Automatic reply: " + key, 0, "InfoServer");
  AddSendFile(*rule, "SEND(TEXT)FILE: cannot access ");
  DeliverNow();
  MsgPopState();
  return true;
}

}  // namespace crv
