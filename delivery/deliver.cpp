/*
 * Takes the one global message, Msg, from the checks that can end it early to the loop that
 * empties its destination chain. DeliverNow wraps DeliverBody, which alternates DeliveryPass and
 * Deliver_TranslateNow until no entry is left or a round can't go on. A deliverer unlinks what it
 * served, so whatever still hangs on Msg.FirstDest is the remaining work and decides the result.
 * The delivering, translating and bouncing routines are reached through currentActions.
 * Deliver_Init has to run before messages arrive, because it fills the hook tables of the lower
 * layers.
 */
#include "delivery/deliver.h"

#include <algorithm>
#include <cerrno>

#include "delivery/destchain.h"
#include "delivery/rundriver.h"
#include "ftn/msgbaseio.h"
#include "ftn/tosser.h"
#include "internet/readerentries.h"
#include "delivery/echoexport.h"
#include "delivery/emaildelivery.h"
#include "delivery/filters.h"
#include "delivery/gateway.h"
#include "delivery/listdistrib.h"
#include "delivery/netmaildelivery.h"
#include "delivery/newsdelivery.h"
#include "delivery/routetdb.h"
#include "delivery/rulelookups.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/rfcaddress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "ftn/autocreate.h"
#include "ftn/gatewayentries.h"
#include "ftn/ftnreplies.h"
#include "ftn/msgimport.h"
#include "foundation/textmacros.h"
#include "ftn/origin.h"
#include "internet/addresses.h"
#include "internet/attachments.h"
#include "internet/gwmarkers.h"
#include "internet/mime.h"
#include "internet/rfcreceive.h"
#include "internet/rfcreplies.h"
#include "internet/rfctoftn.h"
#include "internet/translate.h"

namespace crv {

namespace {

// Filled during static initialisation. Deliver_Init leaves it alone, so a table set earlier with
// SetDeliveryActions survives the unit start.
DeliveryActions currentActions = DefaultDeliveryActions();
uint32_t messageCount = 0;
// A translation that was chosen but has no routine in this build ends the message's delivery.
bool translationMissing = false;
// Deliver_AddNote put a note part at the top that Deliver_RemoveNote has not taken away yet.
bool notePartInserted = false;

bool Debug() { return SysCfg.Debug != 0; }

// Filter actions as the filters record them.
constexpr uint8_t kFilterMoveTo = 0;
// In this unit 0, 1, 3 and 4 are compared with Msg.FilterMoveAction, while 2 and 5 to 8 are
// compared with Msg.FilterUsed. Since 0 means move, a zeroed Msg.FilterMoveAction doesn't stand
// for "no filter".
constexpr uint8_t kFilterCopyTo = 1;
constexpr uint8_t kFilterForwardTo = 3;
constexpr uint8_t kFilterCcTo = 4;
constexpr uint8_t kFilterBounceBack = 5;
constexpr uint8_t kFilterBounceTo = 6;
constexpr uint8_t kFilterRedirectTo = 7;
constexpr uint8_t kFilterSaveTo = 8;
constexpr uint8_t kFilterDelete = 2;

// Limits the rounds of the loop in DeliverBody. The counter is tested after a pass, so 5 allows
// six passes: after the sixth it stands at 0 and the loop gives up.
constexpr int kMaxTranslations = 5;

void NotAvailable(const char* what) { WriteLog(1, std::string(what) + " is not available in this build"); }

bool IsNetmailForm() { return Msg.Ready_F == ReadyF_ScannedNet || Msg.Ready_F == ReadyF_Netmail; }
bool IsEchomailForm() { return Msg.Ready_F == ReadyF_ScannedEcho || Msg.Ready_F == ReadyF_Echomail; }

// The same five kinds form the netmail case of Deliver_TranslateNow. A new netmail kind has to go
// into both, or the loop would go on for a destination its own pass couldn't serve.
bool IsNetmailKind(uint8_t kind) {
  return kind == destNetArea || kind == destFTN || kind == destFTNUser || kind == destRemoteGW || kind == destNetHold;
}

bool IsRfcSideKind(uint8_t kind) {
  return kind == destNews || kind == destNewsArea || kind == destRFCRaw || kind == destRFC || kind == destRFCUser;
}

// Runs one translation; false (after the log line) when this build has no routine for it.
bool Translate(void (*routine)(), const char* name) {
  // The flag is what ends the loop in DeliverBody. The false return keeps a two-step translation
  // from running its second half on a message still in the old form.
  if (!routine) {
    WriteLog(1, std::string("Translation ") + name + " is not available in this build");
    translationMissing = true;
    return false;
  }
  routine();
  return true;
}

void ResetUserDeliveryStates() {
  uint16_t users = GetUserCount();
  // Record numbers index the vector directly, hence one slot more than there are users: 3 users
  // need slots 0 to 3. With an unchanged user count the previous message's states are overwritten
  // in place.
  if (Msg.UserDeliveryCount != users || Msg.UserDeliveryStates.size() != static_cast<size_t>(users) + 1)
    AllocUserDeliveryFlags(users);
  else
    std::fill(Msg.UserDeliveryStates.begin(), Msg.UserDeliveryStates.end(), UdsOpen);
  bool fromOutside = Msg.Ready_F == ReadyF_Echomail || Msg.Ready_U == ReadyU_News;
  if (Msg.SenderUserRecNr != NILRecordNr && fromOutside && Msg.SenderUserRecNr <= Msg.UserDeliveryCount)
    Msg.UserDeliveryStates[Msg.SenderUserRecNr] = UdsSender;
}

// The area name the filter lines of a Move or Copy use; empty when none.
std::string FilterAreaName() {
  // The name found is stored in Msg.Area_F, so a later pass gets it without reading the record
  // again. A record without an FTN name lends its AreaName_U.
  if (Msg.Area_F.empty() && Msg.ExportArea != NILRecordNr) {
    AreaRecord area;
    if (ReadAreaRecord(Msg.ExportArea, area)) Msg.Area_F = area.AreaName_F.empty() ? area.AreaName_U : area.AreaName_F;
  }
  return Msg.Area_F;
}

// One delivery pass over the destinations of the form the message has. False when the form's
// deliverer is missing (nothing was written for those destinations).
bool DeliveryPass(uint8_t& result) {
  const DeliveryActions& a = currentActions;
  bool ok = true;
  if (Msg.Ready_U == ReadyU_Mail) {
    if (a.DeliverMail) a.DeliverMail(); else { NotAvailable("E-mail delivery"); ok = false; }
  }
  if (Msg.Ready_U == ReadyU_News) {
    if (a.DeliverNews) a.DeliverNews(); else { NotAvailable("News delivery"); ok = false; }
  }
  if (IsNetmailForm()) {
    if (a.DeliverNetmail) {
      // Only the netmail pass reports a value, and the highest one is kept: GatedToEmail from a
      // first netmail pass still stands after a later mail pass.
      uint8_t r = a.DeliverNetmail();
      if (r > result) result = r;
      // A netmail destination the pass left could not be served; no translation serves it.
      for (const DestRecord* d = Msg.FirstDest; d && ok; d = d->Next)
        if (IsNetmailKind(d->Kind)) ok = false;
    } else {
      NotAvailable("Netmail delivery");
      ok = false;
    }
  }
  if (IsEchomailForm()) {
    if (a.DeliverEchomail) a.DeliverEchomail(); else { NotAvailable("Echomail delivery"); ok = false; }
  }
  return ok;
}

// Separate from DeliverNow so that each of the early returns here still passes through the closing
// steps there, such as restoring translationMissing.
uint8_t DeliverBody() {
  uint8_t result = DeliveredNormally;
  const DeliveryActions& a = currentActions;
  if (MsgDumped()) {
    // Set aside whole in the oversize path for the operator, not delivered: the run says so.
    ErrorLevel = std::max<uint8_t>(ErrorLevel, 1);
    return result;
  }
  if (MsgRefused()) {
    // Its lines are gone: the input that holds it stays.
    MsgBase_NoteStoreFailure(ENOMEM);
    return NotDelivered;
  }

  AddFirstSystemDomain();
  ResetUserDeliveryStates();
  SourceUserRecNr = Msg.SenderUserRecNr;
  CreatingLinkRecNr = Msg.SenderUserRecNr;

  // Duplicates and refused messages leave before the mappers and filters run, so no filter can
  // copy or redirect them.
  if (Msg.Ready_U == ReadyU_DupeNews) {
    WriteLog(1, "Deleting DUPE message from RFC side");
    return result;
  }
  if (Msg.Ready_F == ReadyF_Bad) {
    if (a.ImportToBad) a.ImportToBad();
    else WriteLog(1, "Refused message not stored: import to the BAD area is not available in this build");
    return result;
  }
  if (Msg.Ready_F == ReadyF_Dupe) {
    if (a.ImportToDupe) a.ImportToDupe();
    else WriteLog(1, "Duplicate not stored: import to the DUPE area is not available in this build");
    return result;
  }

  MsgsCheckHeaderCRs();
  if (Msg.ToUser_F.empty()) HeaderFix();

  if (a.Mappers) a.Mappers(Msg.SenderUserRecNr == NILRecordNr);

  switch (Msg.FilterUsed) {
    case kFilterDelete:
      // Entries left in the chain would be logged as not delivered at the next reset, although the
      // filter ends the message here.
      FreeDestinations(true);
      WriteLog(4, "Message stops here");
      return result;
    case kFilterRedirectTo:
    case kFilterSaveTo:
    {
      bool saved = false;
      // Redirect and save share this step, but a plain save goes on to normal delivery whether or
      // not the file was written.
      if (a.SaveMessage) saved = a.SaveMessage(); else NotAvailable("Saving a message by filter");
      // A redirected message that could not be saved is delivered as if no filter had matched.
      if (Msg.FilterUsed == kFilterRedirectTo && saved) return result;
      break;
    }
    case kFilterBounceBack:
    case kFilterBounceTo:
      FilterBounce();
      return result;
    default:
      break;
  }

  if (Msg.Ready_U == ReadyU_Mail && a.CheckForRouteTdbBounce && a.CheckForRouteTdbBounce()) {
    if (a.BounceRfcToSender) a.BounceRfcToSender("(not relevant - BOUNCE(FROM) statement)", Msg.BounceText);
    else NotAvailable("Bouncing e-mail");
    return result;
  }

  int passesLeft = kMaxTranslations;
  translationMissing = false;
  for (;;) {
    if (!Msg.FirstDest) break;
    GiveTimeSlice();
    // A translation has to clear the state of the side it leaves. With both set, one pass would
    // serve two forms from the same body.
    if (Msg.Ready_F != 0 && Msg.Ready_U != 0) {
      WriteLog(0, "Ready for two formats!");
      break;
    }
    // The checks further up saw just the starting state. A pass or translation may have changed it
    // since, so it's tested in each round.
    if (Msg.Ready_F == ReadyF_Bad || Msg.Ready_U == ReadyU_Dropped) {
      WriteLog(4, "Message dropped at delivery");
      break;
    }
    if (Msg.Ready_F == 0 && Msg.Ready_U == 0) {
      WriteLog(0, "Message not ready in either format!");
      break;
    }

    // A message moved or copied by a filter names the area it came from in a kludge line; the
    // line is taken away again after the pass.
    bool areaLine = false;
    if (Msg.FilterMoveAction == kFilterMoveTo || Msg.FilterMoveAction == kFilterCopyTo) {
      std::string name = FilterAreaName();
      if (!name.empty()) {
        // The literal is split because a hex escape swallows the hex digits after it: written as
        // one, the A of AREA would become part of the number. For SOME.AREA the line is byte 1,
        // then "AREA:SOME.AREA".
        MsgsInsertLine(LineBody, std::string("\x01") + "AREA:" + Trim(name));
        areaLine = true;
      }
    }

    bool delivered = DeliveryPass(result);

    // Taken out before the translation, which would otherwise see the line as message text.
    // Without the flag, a pass that inserted nothing would lose the first row of the message's own
    // body.
    if (areaLine) DeleteFirstRowFromBody();

    if (!delivered || !Msg.FirstDest) break;
    Deliver_TranslateNow();
    if (translationMissing) break;
    if (passesLeft == 0) {
      WriteLog(1, "Detected too many loops; aborting");
      break;
    }
    --passesLeft;
  }
  // An entry still in the chain outweighs whatever value a netmail pass returned.
  return Msg.FirstDest ? uint8_t{NotDelivered} : result;
}

}  // namespace

DeliveryActions DefaultDeliveryActions() {
  DeliveryActions a;
  a.ImportToBad = ImportToBad;
  a.ImportToDupe = ImportToDupe;
  a.WriteRfcBadDump = [](const std::string& reason) { return WriteRfcBadDump(reason, nullptr); };
  a.DeliverMail = DeliverMail;
  a.DeliverNews = DeliverNews;
  a.DeliverEchomail = DeliverEchomail;
  a.DeliverNetmail = DeliverNetmail;
  a.CheckForRouteTdbBounce = CheckForRouteTdbBounce;
  a.Mappers = Mappers;
  a.SaveMessage = SaveMessage;
  a.ReadFilterBounce = ReadFilterBounce;
  // The table's first text is what the message was addressed to as the bounce names it, the
  // second the reason.
  a.BounceFtnMessage = [](const std::string& addressedTo, const std::string& reason) {
    BounceFtnMessage(reason, kGatewaySenderName, addressedTo);
  };
  a.BounceFtnMessageTo = [](const std::string& name, const FtnAddress& address, const std::string& rfcAddress,
                            const std::string& addressedTo, const std::string& reason) {
    // The flag is derived from the address being non-empty, so a caller with a pure FTN target has
    // to pass an empty string, as FilterBounce does for AddressType 0.
    BounceFtnMessageTo(reason, kGatewaySenderName, addressedTo, !rfcAddress.empty(), name, address, rfcAddress);
  };
  // As for netmail, the first text is what the message was addressed to, the second the reason.
  a.BounceRfcMessage = [](const std::string& to, const std::string& addressedTo, const std::string& reason) {
    BounceRfcMessage(reason, addressedTo, to);
  };
  a.BounceRfcToSender = [](const std::string& addressedTo, const std::string& reason) {
    BounceRfcToSender(reason, addressedTo);
  };
  a.NetmailToMail = TranslateNetmailToMail;
  a.NewsToMail = TranslateNewsToMail;
  a.MailToNews = TranslateMailToNews;
  a.EchomailToNews = TranslateEchomailToNews;
  a.EchomailToNetmail = TranslateEchomailToNetmail;
  a.NetmailToEchomail = TranslateNetmailToEchomail;
  a.MailToNetmail = TranslateMailToNetmail;
  a.NewsToEchomail = TranslateNewsToEchomail;
  a.RfcLocalPartToFtnName = RfcLocalPartToFtnName;
  return a;
}

// Hands out the live table. A changed entry takes effect at once, even within a running delivery,
// because DeliverBody works on a reference.
DeliveryActions& CurrentDeliveryActions() { return currentActions; }

void SetDeliveryActions(const DeliveryActions& actions) { currentActions = actions; }

uint32_t DeliveredMessageCount() { return messageCount; }

uint8_t DeliverNow() {
  if (Debug()) {
    WriteLog(3, "DeliverNow enter");
    if (Msg.SenderUserRecNr == NILRecordNr)
      WriteLogCont("Sender is Carvelink");
    else
      WriteLogCont("Sender is UserRecNr " + Word2Str(Msg.SenderUserRecNr));
    if (Msg.ExportArea != NILRecordNr) WriteLogCont("Is export from area " + Word2Str(Msg.ExportArea));
    LogDestChain();
  }
  ++messageCount;
  Stats_CountMessage();
  GiveTimeSlice();

  // The translation flag belongs to one level of nesting: a bounce delivered from inside a pass
  // must not end the outer message's delivery.
  bool outerMissing = translationMissing;
  MsgsDelivering(true);
  uint8_t result = DeliverBody();
  MsgsDelivering(false);
  translationMissing = outerMissing;

  if (Debug()) WriteLog(3, "DeliverNow exit (" + Byte2Str(result) + ")");
  return result;
}

void Deliver_TranslateNow() {
  const DeliveryActions& a = currentActions;
  if (Debug()) WriteLog(3, "Deliver_TranslateNow");
  if (Msg.Ready_F == ReadyF_Bad && Msg.Ready_U == 0) {
    WriteLog(4, "Halting message at translation");
    // The nested call leaves at one of the early checks, at the latest the one for ReadyF_Bad, so
    // it never gets as far as the loop that calls this function.
    DeliverNow();
    return;
  }
  bool needMail = false, needNet = false, needEcho = false, needNews = false;
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
    switch (d->Kind) {
      case destRFC:
      case destRFCUser:
        needMail = true;
        break;
      case destNetArea:
      case destFTN:
      case destFTNUser:
      case destRemoteGW:
      case destNetHold:
        needNet = true;
        break;
      case destEchomail:
      case destEchoArea:
        needEcho = true;
        break;
      case destNews:
      case destNewsArea:
        needNews = true;
        break;
      default:
        WriteLog(0, "Unknown dest status " + Byte2Str(d->Kind));
        break;
    }
  }
  const uint8_t U = Msg.Ready_U;
  const bool fNet = IsNetmailForm(), fEcho = IsEchomailForm();
  // The first row that holds wins, and the eight direct translations stand before the four
  // two-step ones. Mail with an FTN and a news destination becomes news first. After the news pass
  // just the FTN entry is left, and the two-step row takes the message back to mail and on to
  // netmail.
  if (needNews && U == ReadyU_Mail) {
    Translate(a.MailToNews, "Mail -> News");
  } else if (needMail && U == ReadyU_News) {
    Translate(a.NewsToMail, "News -> Mail");
  } else if (needEcho && fNet) {
    Translate(a.NetmailToEchomail, "Netmail -> Echomail");
  } else if (needNet && fEcho) {
    Translate(a.EchomailToNetmail, "Echomail -> Netmail");
  } else if (needMail && fNet) {
    Translate(a.NetmailToMail, "Netmail -> Mail");
  } else if (needNet && U == ReadyU_Mail) {
    Translate(a.MailToNetmail, "Mail -> Netmail");
  } else if (needNews && fEcho) {
    Translate(a.EchomailToNews, "Echomail -> News");
  } else if (needEcho && U == ReadyU_News) {
    Translate(a.NewsToEchomail, "News -> Echomail");
  } else if (needNews && fNet) {
    // The table has no direct entry from netmail to news, so mail serves as the middle form. No
    // pass runs between the two steps, so nothing is delivered in that form.
    if (Translate(a.NetmailToMail, "Netmail -> Mail")) Translate(a.MailToNews, "Mail -> News");
  } else if (needNet && U == ReadyU_News) {
    if (Translate(a.NewsToMail, "News -> Mail")) Translate(a.MailToNetmail, "Mail -> Netmail");
  } else if (needEcho && U == ReadyU_Mail) {
    if (Translate(a.MailToNews, "Mail -> News")) Translate(a.NewsToEchomail, "News -> Echomail");
  } else if (needMail && fEcho) {
    if (Translate(a.EchomailToNews, "Echomail -> News")) Translate(a.NewsToMail, "News -> Mail");
  } else {
    // Reached, for instance, when the mail deliverer left a mail destination: no row leads from
    // mail to mail. Nothing changes, so the same pass repeats until the counter in DeliverBody
    // runs out.
    WriteLog(0, "Could not decide on next translation!");
    LogDestChain();
    // The four needs are printed in the order mail, netmail, news, echomail: 1,0,0,0 means that
    // mail alone is needed.
    WriteLogCont("Ready:F=" + Byte2Str(Msg.Ready_F) + ",U=" + Byte2Str(U) + ",Needs:" + (needMail ? "1" : "0") + "," +
                 (needNet ? "1" : "0") + "," + (needNews ? "1" : "0") + "," + (needEcho ? "1" : "0"));
  }
}

void FilterBounce() {
  const DeliveryActions& a = currentActions;
  // In the default table this text lands where the bounce names the original addressee, in spite
  // of the variable's name. The reason the bounce gives is t.Text, the filter's own argument.
  const std::string reason = "(not relevant - BOUNCE filter)";
  FilterBounceTarget t;
  if (!a.ReadFilterBounce || !a.ReadFilterBounce(Msg.FilterPos, t)) {
    NotAvailable("Bounce filter");
    return;
  }
  if (IsNetmailForm()) {
    if (Msg.FilterUsed == kFilterBounceTo) {
      if (!a.BounceFtnMessageTo) return NotAvailable("Bouncing netmail");
      a.BounceFtnMessageTo(t.FtnName, t.FtnAddr, t.AddressType == 0 ? std::string() : t.RfcAddress, reason, t.Text);
    } else {
      if (!a.BounceFtnMessage) return NotAvailable("Bouncing netmail");
      a.BounceFtnMessage(reason, t.Text);
    }
  } else if (IsEchomailForm()) {
    // Nothing is sent for echomail or news. The message still ends, because DeliverBody returns
    // after this call in any case.
    WriteLog(0, "Cannot BOUNCE echomail!");
  } else if (Msg.Ready_U == ReadyU_Mail) {
    if (Msg.FilterUsed == kFilterBounceTo) {
      if (!a.BounceRfcMessage) return NotAvailable("Bouncing e-mail");
      a.BounceRfcMessage(t.RfcAddress, reason, t.Text);
    } else {
      if (!a.BounceRfcToSender) return NotAvailable("Bouncing e-mail");
      a.BounceRfcToSender(reason, t.Text);
    }
  } else if (Msg.Ready_U == ReadyU_News) {
    WriteLog(0, "Cannot BOUNCE news!");
  } else {
    WriteLog(0, "FilterBounce: Ready type unknown!");
  }
}

void HeaderFix() {
  std::string name = "Unknown";
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
    // Area entries are passed over. The first entry of another kind decides the name, and without
    // one it stays "Unknown".
    if (d->Kind == destNewsArea || d->Kind == destEchoArea || d->Kind == destNetArea) continue;
    if (d->Kind == destRFCRaw || d->Kind == destRFC || d->Kind == destRFCUser) {
      std::string host, user;
      RFC_SplitAddress(d->RfcAddress, host, user);
      name = currentActions.RfcLocalPartToFtnName ? currentActions.RfcLocalPartToFtnName(user) : user;
    } else {
      name = d->Name;
    }
    break;
  }
  // The chosen entry can still yield nothing, for example an FTN destination without a name.
  if (name.empty()) name = "Unknown";
  name = CutShort(name, 35);
  if (Debug()) WriteLog(3, "[HeaderFix] Changed empty to-header to \"" + name + "\"");
  // Cleared even when the chosen entry carries an FTN address, so no earlier address stays beside
  // the new name.
  Msg.ToAddr_F = FtnAddress{};
  Msg.ToUser_F = name;
}

// With free false, the unlinked entry belongs to the caller from here on. With free true, an entry
// found in the chain is gone afterwards. Code that walks the chain has to read Next before
// calling, since it's cleared here.
void RemoveDestRecord(DestRecord* dest, bool free) {
  if (!dest) return;
  bool found = false;
  if (Msg.FirstDest == dest) {
    Msg.FirstDest = dest->Next;
    found = true;
  } else {
    for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
      if (d->Next == dest) {
        d->Next = dest->Next;
        found = true;
        break;
      }
    }
  }
  if (!found) WriteLog(0, "Failed to find DestRecord in chain!");
  dest->Next = nullptr;
  // An entry that is not in the chain is not ours to free.
  if (free && found) delete dest;
}

void LogDestChain() {
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next)
    WriteLogCont(std::string("Dest: Status:") + DestTypeText(d->Kind) + "/" + d->Name + "/" +
                 MsgsAddressText(d->FtnAddress) + "/" + d->RfcAddress + "/UserRecNr:" + Word2Str(d->UserRecNr));
  std::string areas;
  // Slots count from 1 up to and including kMsgAreaSlots. Record numbers 7 and 12 give
  // "Areas:7/12".
  for (int i = 1; i <= kMsgAreaSlots; ++i) {
    if (Msg.AreaRecNrs[i] == NILRecordNr) continue;
    if (!areas.empty()) areas += "/";
    areas += Word2Str(Msg.AreaRecNrs[i]);
  }
  if (!areas.empty()) WriteLogCont("Areas:" + areas);
}

void Deliver_AddNote(uint8_t targetKind) {
  std::string note;
  switch (Msg.FilterMoveAction) {
    case kFilterMoveTo: note = "** This message was moved"; break;
    case kFilterCopyTo: note = "** This message was copied"; break;
    case kFilterForwardTo: note = "** This message was forwarded"; break;
    case kFilterCcTo: note = "** A copy of this message was sent"; break;
    default:
      WriteLog(0, "[Deliver_AddNote] Based on FilterUsed, we shouldn't be here?");
      WriteLogCont("FilterUsed=" + Byte2Str(Msg.FilterUsed));
      return;
  }
  const bool rfcSide = IsRfcSideKind(targetKind);
  AreaRecord area;
  // The area the message came from: the one it was exported from, else the area of a tossed
  // echomail.
  uint16_t fromArea = Msg.ExportArea;
  if (fromArea == NILRecordNr && IsEchomailForm() && !Msg.Area_F.empty()) fromArea = GetAreaRecNrByFtnName(Msg.Area_F);
  bool haveArea = fromArea != NILRecordNr && ReadAreaRecord(fromArea, area);
  if (haveArea) note += " from " + (rfcSide ? area.AreaName_U : area.AreaName_F);
  note += " by ";
  if (rfcSide) {
    note += SysCfg.SystemDomains[0];
  } else {
    // OriginAka counts from 1 and the array from 0, so 3 picks Aka[2]. A value of 0 or above
    // kAkaCount, or an unread area record, falls back to the first address.
    uint8_t aka = haveArea && area.OriginAka >= 1 && area.OriginAka <= kAkaCount ? area.OriginAka : 1;
    note += FtnAddressToText(SysCfg.Aka[aka - 1]);
  }
  // Read before the insert, which moves the message's own parts down by one: what was part 1 is
  // then part 2. The value set below follows that move and is capped at the last part.
  uint8_t current = Msg.CurrentBodyPart;
  if (!MsgsInsertBodyPartAtTop()) {
    WriteLog(1, "[AddNote] Can't insert body part, skipping AddNote");
    return;
  }
  MsgsAddLine(LineBody, note);
  MsgsAddLine(LineBody, "");
  // One flag remembers one note, so a second Deliver_AddNote before the matching
  // Deliver_RemoveNote would leave a note behind in the body.
  notePartInserted = true;
  Msg.CurrentBodyPart = static_cast<uint8_t>(current < MAX_BODY_PARTS ? current + 1 : MAX_BODY_PARTS);
}

void Deliver_RemoveNote() {
  // Frees the note part and closes the gap, so that notes never use up the body parts; without a
  // note the message's own first part stays.
  if (!notePartInserted) return;
  notePartInserted = false;
  FreeLineList(Msg.Body[1]);
  for (int p = 1; p < MAX_BODY_PARTS; ++p) Msg.Body[p] = Msg.Body[p + 1];
  // After the shift the last two slots point to the same list. Without this line that list would
  // have two owners and could be freed twice.
  Msg.Body[MAX_BODY_PARTS] = nullptr;
  if (Msg.CurrentBodyPart > 1) --Msg.CurrentBodyPart;
}

void Deliver_Init() {
  SmartHostUserRecNr = NILRecordNr;
  messageCount = 0;
  translationMissing = false;
  InstallInternetHooks();
}

namespace {

// The administrator report as a netmail to the administrator's FTN address or as an e-mail.
void MailAdminReport(const std::string& report) {
  // The report is built in the same Msg that delivery uses, so a message still in progress at this
  // point would be lost.
  MsgsReset(false);
  if (SysCfg.AdminAddressType == 1) {
    NewFtnNetmail(GetBestAka(SysCfg.AdminFtnAddress), "Carvelink", "Carvelink Admin Log Report");
    AddFtnDest(SysCfg.AdminFtnUsername, SysCfg.AdminFtnAddress, false, gwtNothing);
  } else {
    NewRfcMessage(SysCfg.AdminEmailAddress, "CrvLink", "Carvelink", "Log Report");
  }
  // Splits at newlines: "a\n\nb" gives three lines, the middle one empty, while a newline at the
  // very end adds none.
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    // A longer line is cut at 255 characters and its rest dropped, not wrapped.
    MsgsAddLine(LineBody, report.substr(start, std::min<size_t>(end - start, 255)));
    start = end + 1;
  }
  DeliverNow();
  MsgsReset(false);
}

}  // namespace

void InstallInternetHooks() {
  SetAdminReportMailer(MailAdminReport);
  RfcReceiveActions rfc;
  rfc.AddRfcRecipient = Address_AddRFCRaw;
  rfc.CompleteRecipientFromHeaders = CompleteRecipientFromHeaders;
  rfc.AddFirstSystemDomain = AddFirstSystemDomain;
  rfc.AddNewsgroupAreas = AddNewsgroupAreas;
  rfc.AddNewsDest = AddNewsDest;
  rfc.DeliverNow = [] { DeliverNow(); };
  // NewsDomain is read when the hook is called, not copied here, so a value set after the
  // installation still counts.
  rfc.NewsDomain = [] { return NewsDomain; };
  rfc.StoreFailures = MsgBase_StoreFailures;
  SetRfcReceiveActions(rfc);
  ReaderEntries readers;
  readers.CheckLowDiskSpace = CheckLowDiskSpace;
  readers.TakeStoreFailures = MsgBase_TakeStoreFailures;
  readers.HoldForBatch = HoldForBatch;
  readers.ReleaseForBatch = ReleaseForBatch;
  readers.FlushHeld = [] { CurrentRunEntries().FlushJobs(); };
  readers.DiskWasFull = MsgBase_DiskWasFull;
  readers.StoreFailures = MsgBase_StoreFailures;
  SetReaderEntries(readers);

  AddressActions addresses;
  addresses.IsOurAka = IsOurAka;
  addresses.IsGatewayNodeOrPoint = IsOurNodeOrPointNet;
  addresses.NewsDomain = [] { return NewsDomain; };
  SetAddressActions(addresses);
  TranslateActions translate;
  translate.AddSignature = AddSignature;
  translate.GatewayTearLine = [] { return TearLine(); };
  translate.WriteRfcBadDump = [](const std::string& reason) { return WriteRfcBadDump(reason, nullptr); };
  translate.AddListHeaders = AddListHeaders;
  translate.CopyBodyHeaders = MoveBodyHeadersToRfc;
  SetTranslateActions(translate);
  SetMacroFtnNameTranslator([](const std::string& fromLine) {
    size_t colon = fromLine.find(':');
    return RfcAddressToFtnName(fromLine, colon == std::string::npos ? 0 : colon + 1);
  });
  SetMimeAttachTypeTest(IsMimeAttachType);

  ImportOriginHooks origin;
  origin.SetOriginForArea = gwmarkers::SetOriginForArea;
  origin.ResetOriginContext = gwmarkers::ResetOriginContext;
  SetImportOriginHooks(origin);
  EchoTextHooks text;
  text.TransFixHeaderLine = gwmarkers::TransFix_HeaderLine;
  text.FixOriginLine = gwmarkers::FixOriginLine;
  SetEchoTextHooks(text);
  SetImportAttachmentDecoder([](const std::string& decodePath, ImportAttachFile attach) {
    // The test for an attach routine sits inside the callback, so decoding runs even without one
    // and the files found are just not passed on.
    return DecodeBodyAttachments(decodePath, [attach](const std::string& path, const std::string& name) {
      if (attach != nullptr) attach(path, name);
    });
  });
}

}  // namespace crv
