/*
 * Delivers one message to its areas in two passes, DeliverNews and DeliverEchomail. Either pass
 * first takes its entry from the chain at Msg.FirstDest, then visits the area slots and after them
 * the single-area entries. The news pass gathers the jobs of open links in newsJobs, packs the
 * article once into them and then ends them; the echomail pass stores the message and exports it
 * by link side. Either pass can ask for the other form through AddEcho or AddNewsDest. ExportArea
 * is shared state and has to stay on the current area until that area is finished.
 */
#include "delivery/newsdelivery.h"

#include <map>
#include <vector>

#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/echoexport.h"
#include "delivery/outjobs.h"
#include "delivery/routetdb.h"
#include "delivery/soupjobs.h"
#include "delivery/uucpjobs.h"
#include "foundation/databases.h"
#include "foundation/deliveryledger.h"
#include "foundation/fbuffer.h"
#include "foundation/ftndate.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/seenby.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/msgbaseio.h"
#include "ftn/msgimport.h"

namespace crv {

namespace {

NewsJobHooks newsHooks = DefaultNewsJobHooks();
// The jobs of the area being delivered, filled by AddNewsJob. File scope lets the FlushNewsJobs
// callback reach them; the pointers are used just until each article is ended, and nothing here
// deletes them.
std::vector<OutFileRecord*> newsJobs;
// Return systems of BAG links looked up in this program run, by name (NILRecordNr: not found).
std::map<std::string, uint16_t> bagReturnSystems;

bool Debug() { return SysCfg.Debug != 0; }

// Returns a writable reference to the link's delivery state. Number 0, or one beyond the count or
// the vector, yields a stand-by value that is set back to UdsExcluded on every call, so a caller's
// write to it never lasts and such a link is never seen as open. With a count of 4 and a vector of
// 5, numbers 1 to 4 are real.
uint8_t& StateOf(uint16_t userRecNr) {
  static uint8_t outside = UdsExcluded;
  if (userRecNr == 0 || userRecNr > Msg.UserDeliveryCount || userRecNr >= Msg.UserDeliveryStates.size()) {
    outside = UdsExcluded;
    return outside;
  }
  return Msg.UserDeliveryStates[userRecNr];
}

// Sink for the pack buffer: every filled block goes to all jobs of the area, so the article is
// formatted once however many links take it.
void FlushNewsJobs(const uint8_t* buffer, uint16_t count, void*) {
  for (OutFileRecord* job : newsJobs) {
    if (job->Kind == ojUucpNews)
      Outbound_AddUucpBatchData(job, buffer, count);
    else
      Outbound_AddSoupData(job, buffer, count);
  }
}

void NotAvailable(const std::string& what) { WriteLog(1, what + " is not available in this build"); }

// The sender's name for the statistics line: the From header's value.
std::string SenderNameForStats() {
  const std::string& from = Msg.FromUser_U;
  size_t colon = from.find(':');
  std::string value = colon == std::string::npos ? from : from.substr(colon + 1);
  value = Trim(value);
  if (value.empty()) value = Msg.FromUser_F;
  return value;
}

// The return system of a BAG link; NILRecordNr when it is not a known link (logged once per name).
uint16_t BagReturnSystem(const UserRecord& bag) {
  // Upper case makes "alpha" and "ALPHA" share one entry in the map.
  std::string name = UpCaseStr(Trim(bag.Bag.ReturnSystem));
  auto it = bagReturnSystems.find(name);
  if (it != bagReturnSystems.end()) return it->second;
  uint16_t recNr = NILRecordNr;
  if (!FindUserByRfcName(name, recNr)) {
    recNr = NILRecordNr;
    WriteLog(2, "Cannot find BAG link Return System (" + Trim(bag.Bag.ReturnSystem) + ")!!");
  }
  // A failed lookup is stored as well, which keeps the log line to one per name until
  // NewsDelivery_Init clears the map.
  bagReturnSystems[name] = recNr;
  return recNr;
}

// The key under which a reader's kept input remembers the article's copy for an RFC link.
std::string NewsCopyKey(uint16_t u) { return "news " + Trim(ExportArea.AreaName_U) + " to " + std::to_string(u); }

// Opens a job for a link whose state is still open and marks it delivered, so that a second area
// or a second BAG link leading to the same system gives it no second copy. A link in another state
// is counted in skipped, whereas one served by an earlier run is marked without being counted.
void AddNewsJob(uint16_t u, OutFileRecord* (*create)(uint16_t), const char* what, int& skipped) {
  uint8_t& state = StateOf(u);
  if (state != UdsOpen) {
    ++skipped;
    return;
  }
  if (Ledger_Active() && Ledger_Reached(NewsCopyKey(u))) {  // an earlier run wrote its copy
    state = UdsDelivered;
    return;
  }
  if (create == nullptr) {
    // Left open: nothing was written for this link.
    NotAvailable(what);
    return;
  }
  OutFileRecord* job = create(u);
  if (job != nullptr) newsJobs.push_back(job);
  // The state is set even when create returned no job, so this message does not try the link again
  // in a later area.
  state = UdsDelivered;
}

// Walks the chain for single-area entries of Kind and delivers each with its filter note.
void DeliverAreaEntries(uint8_t kind, uint8_t noteKind, void (*deliver)(uint16_t), bool echoSerial) {
  for (;;) {
    // The search restarts at the head for each entry, because deliver can add entries to the chain
    // and RemoveDestRecord takes the current one out.
    DestRecord* d = Msg.FirstDest;
    while (d != nullptr && d->Kind != kind) d = d->Next;
    if (d == nullptr) return;
    if (echoSerial) {
      // The serial for single areas is kept in slot 1 and made only when that slot has none, so
      // the entries share one serial with the first area.
      if (Msg.AreaMsgIds[1].empty()) Msg.AreaMsgIds[1] = NextMsgIdSerial();
      CurrentMsgIdSerial = Msg.AreaMsgIds[1];
    }
    const bool fromFilter = d->FromFilter;
    if (fromFilter) Deliver_AddNote(noteKind);
    deliver(d->AreaRecNr);
    if (fromFilter) Deliver_RemoveNote();
    // Removal comes after delivery, so IsFilterCopyArea still finds the entry while its area is
    // being served. It is also what ends the outer loop.
    RemoveDestRecord(d, true);
  }
}

// Removes the first distKind entry and stops there; a second one stays for a later call. Without
// one, the result tells whether an areaKind entry exists, and those stay in the chain for
// DeliverAreaEntries. A chain of destNewsArea and destFTN thus returns true with both entries
// left.
bool TakeDest(uint8_t distKind, uint8_t areaKind, bool markEcho) {
  bool areaSeen = false;
  for (DestRecord* d = Msg.FirstDest; d != nullptr; d = d->Next) {
    if (d->Kind == distKind) {
      RemoveDestRecord(d, true);
      return true;
    }
    if (d->Kind == areaKind) {
      areaSeen = true;
      if (markEcho) Msg.DestEchoAdded = true;
    }
  }
  return areaSeen;
}

}  // namespace

namespace {

// The mail2news gateway gets the article by e-mail: translation makes the mail form for it.
void AddMail2NewsDest(const std::string& address) {
  Address_AddRFCRaw(address, 1, false, gwtNothing);
  AddFirstSystemDomain();
}

}  // namespace

// DistributeArticleViaList is not set here and stays null, so with these defaults both area
// routines pass over the mailing list step.
NewsJobHooks DefaultNewsJobHooks() {
  NewsJobHooks h;
  h.CreateUucpNewsJob = Outbound_NewUucpNewsArticle;
  h.EndUucpArticle = Outbound_EndRnewsArticle;
  h.CreateSoupNewsJob = Outbound_NewSoupNewsArticle;
  h.EndSoupArticle = Outbound_EndSoupMsg;
  h.Mail2News = AddMail2NewsDest;
  return h;
}

void SetNewsJobHooks(const NewsJobHooks& hooks) { newsHooks = hooks; }
const NewsJobHooks& GetNewsJobHooks() { return newsHooks; }

void NewsDelivery_Init() { bagReturnSystems.clear(); }

bool TakeNewsDest() { return TakeDest(destNews, destNewsArea, false); }
bool TakeEchoDest() { return TakeDest(destEchomail, destEchoArea, true); }

bool IsFilterCopyArea(uint16_t areaRecNr) {
  for (DestRecord* d = Msg.FirstDest; d != nullptr; d = d->Next)
    if (d->Kind == destEchoArea && d->AreaRecNr == areaRecNr) return true;
  return false;
}

void DeliverNews() {
  if (Debug()) WriteLog(3, "DeliverNews enter");
  if (!TakeNewsDest()) {
    if (Debug()) WriteLog(3, "destNews/destNewsArea not found; exiting DeliverNews");
    return;
  }
  for (int slot = 1; slot <= kMsgAreaSlots; ++slot)
    if (Msg.AreaRecNrs[slot] != NILRecordNr) DeliverNewsToArea(Msg.AreaRecNrs[slot]);
  DeliverAreaEntries(destNewsArea, 2, DeliverNewsToArea, false);
  if (Debug()) WriteLog(3, "DeliverNews exit");
}

void DeliverNewsToArea(uint16_t areaRecNr) {
  Stats_SetNewMailArea(areaRecNr);
  if (!ReadAreaRecord(areaRecNr, ExportArea)) {
    WriteLog(1, "Cannot read area record " + Word2Str(areaRecNr));
    return;
  }
  if (Debug()) WriteLog(3, "AreaRecNr = " + Word2Str(areaRecNr) + " (" + ExportArea.AreaName_U + ")");
  // An area with a message base needs the echomail form, as storing happens in
  // DeliverEchomailToArea. The area goes into the slots so that the echomail pass will visit it.
  if (ExportArea.MsgBaseType != BasePassThrough) {
    Address_AddAreaToAreaRecNrsList(areaRecNr);
    AddEcho();
  }
  if (newsHooks.DistributeArticleViaList != nullptr) newsHooks.DistributeArticleViaList(areaRecNr);
  newsJobs.clear();
  int skipped = 0;
  // Drops the 8 characters of "Subject:", so "Subject: Test article" is passed on as " Test
  // article"; a shorter header gives an empty subject.
  std::string subject = Msg.Subj_U.size() > 8 ? Msg.Subj_U.substr(8) : std::string();
  StatEntry_NewsMsg(Msg.SenderUserRecNr == NILRecordNr ? kStatOut : kStatIn, SenderNameForStats(), subject,
                    ExportArea.AreaName_U, static_cast<int32_t>(MsgsTotalSize()));

  SubscrIterator it;
  UserRecord user;
  for (bool ok = FindFirstSubscrUser(ExportArea.FirstSubscr, it); ok; ok = FindNextSubscrUser(it)) {
    uint16_t u = it.Result;
    if (!ReadUserRecord(u, user)) continue;
    // Excluding a passive link here makes AddNewsJob count it as skipped, and a passive BAG link
    // fails the open test below.
    if (user.Passive != 0) StateOf(u) = UdsExcluded;
    if (user.UserType == UserBag && StateOf(u) == UdsOpen) {
      if (!Mail2NewsAddress.empty() && EqualNoCase(Trim(user.Bag.ReturnSystem), "mail2news")) {
        if (Debug()) WriteLog(6, "Adding mail2news gateway " + Mail2NewsAddress);
        if (newsHooks.Mail2News != nullptr)
          newsHooks.Mail2News(Mail2NewsAddress);
        else
          NotAvailable("The mail2news gateway");
        continue;
      }
      // Every BAG link is served through its own return system.
      uint16_t ret = BagReturnSystem(user);
      // This overwrites user with the return system's record, so the type tests below, the state
      // and the job all belong to that system and not to the BAG link.
      if (ret == NILRecordNr || !ReadUserRecord(ret, user)) continue;
      u = ret;
    }
    if (user.UserType == UserSoup) {
      AddNewsJob(u, newsHooks.CreateSoupNewsJob, "SOUP news output", skipped);
    } else if (user.UserType == UserUucp) {
      AddNewsJob(u, newsHooks.CreateUucpNewsJob, "UUCP news output", skipped);
    } else if (user.UserType == UserFtn) {
      // FTN links get nothing from this pass; they are served from the echomail form requested
      // here.
      AddEcho();
    }
  }

  if (!newsJobs.empty()) {
    if (Debug()) WriteLog(3, Long2Str(static_cast<int32_t>(newsJobs.size())) + " subscribers (news)");
    if (PackBufInit(FlushNewsJobs, PackEolLf, nullptr)) {
      MFE(Msg.HeaderTop_U, [](std::string& l) { return PackBuf(l); });
      // The empty line that separates the header from the body.
      std::string empty = "\r";
      PackBuf(empty);
      for (int p = 1; p <= MAX_BODY_PARTS; ++p)
        if (Msg.Body[p] != nullptr) MFE(Msg.Body[p], [](std::string& l) { return PackBuf(l); });
      PackBuf_Done();
    }
    for (OutFileRecord* job : newsJobs) {
      auto end = job->Kind == ojUucpNews ? newsHooks.EndUucpArticle : newsHooks.EndSoupArticle;
      // A job that failed is noted as it fails (and may be gone after its end).
      const bool whole = !job->Failed;
      const uint16_t u = job->UserRecNr;
      // The failure count is compared across the end call, since ending an article may fail
      // without a result to test. Only a copy that was whole before and added no failure is noted;
      // otherwise the ledger has no entry and AddNewsJob would try the link again in a later run.
      const unsigned failures = MsgBase_StoreFailures();
      if (end != nullptr) end(job);
      if (end != nullptr && whole && MsgBase_StoreFailures() == failures && Ledger_Active()) Ledger_Note(NewsCopyKey(u));
    }
    newsJobs.clear();
  } else {
    WriteLog(3, "No subscribers (news)");
  }
  if (skipped > 0) WriteLog(3, Long2Str(skipped) + " subscribers already received a copy (news)");
}

void DeliverEchomail() {
  if (Debug()) WriteLog(3, "DeliverEchomail enter");
  if (!TakeEchoDest()) {
    if (Debug()) WriteLog(3, "destEchomail/destEchoArea not found; exiting DeliverEchomail");
    return;
  }
  GetPktSplitSize(PktSplitParts, PktSplitSize, Msg.FirstDest != nullptr ? Msg.FirstDest->Name : std::string());
  for (int slot = 1; slot <= kMsgAreaSlots; ++slot) {
    uint16_t area = Msg.AreaRecNrs[slot];
    if (area == NILRecordNr) continue;
    // A serial is made once per slot and kept with the message, so a repeated pass reuses it.
    if (Msg.AreaMsgIds[slot].empty()) Msg.AreaMsgIds[slot] = NextMsgIdSerial();
    CurrentMsgIdSerial = Msg.AreaMsgIds[slot];
    // This area also has a single-area entry, which DeliverAreaEntries serves below; delivering it
    // here too would give it the message twice.
    if (IsFilterCopyArea(area)) {
      if (Debug()) WriteLog(3, "Suppressing for area " + Word2Str(area) + " because of CopyToArea");
      continue;
    }
    DeliverEchomailToArea(area);
  }
  DeliverAreaEntries(destEchoArea, 3, DeliverEchomailToArea, true);
  PktJobs.clear();
  if (Debug()) WriteLog(3, "DeliverEchomail exit");
}

void DeliverEchomailToArea(uint16_t areaRecNr) {
  Stats_SetNewMailArea(areaRecNr);
  Msg.Attr_F &= static_cast<uint16_t>(~0x0100);
  if (!ReadAreaRecord(areaRecNr, ExportArea)) {
    WriteLog(1, "Cannot read area record " + Word2Str(areaRecNr));
    return;
  }
  WriteLog(3, "AreaRecNr = " + Word2Str(areaRecNr) + " (" + ExportArea.AreaName_F + ")");
  UpdateSeenByForArea(ExportArea);
  if (newsHooks.DistributeArticleViaList != nullptr) newsHooks.DistributeArticleViaList(areaRecNr);
  // Storing is left out for the area in Msg.ExportArea and when NoLocal is set, but the export to
  // the links below still takes place.
  if (areaRecNr != Msg.ExportArea && !NoLocal) {
    // An earlier run stored it and kept its input for a copy that did not get out.
    const std::string stored = Ledger_Active() ? "area " + std::to_string(areaRecNr) : std::string();
    // An empty key means that the ledger is inactive, in which case the message is always stored.
    if (stored.empty() || !Ledger_Reached(stored)) {
      const unsigned failures = MsgBase_StoreFailures();
      ImportEchomail(ExportArea, CurrentMsgIdSerial);
      // A message kept for the next run must not reach the links now as well: it would reach them twice.
      if (MsgBase_StoreFailures() != failures) return;
      if (!stored.empty()) Ledger_Note(stored);
    }
  }
  StatEntry_EchoMsg(Msg.SenderUserRecNr == NILRecordNr ? kStatOut : kStatIn, Msg.FromUser_F, Msg.FromAddr_F,
                    Msg.ToUser_F, Msg.Subj_F, ExportArea.AreaName_F, static_cast<int32_t>(MsgsTotalSize()));
  // The result is a bit mask of the sides that still need a pass of their own; several bits can be
  // set at once.
  uint8_t sides = ExportEchomailToSubscribers();
  if (sides & kSideP2k) ExportEchomailToP2kSubscribers();
  if (sides & kSideBbs) ExportEchomailToBbsSubscribers();
  if (sides & kSideOther) {
    // The area has to be in the slots before the news entry is added, because DeliverNews finds
    // its areas there.
    Address_AddAreaToAreaRecNrsList(areaRecNr);
    AddNewsDest();
  }
}

}  // namespace crv
