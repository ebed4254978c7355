/*
 * Finds a way out for the Internet recipients of the current message and writes the mail jobs for
 * them. DeliverMail first routes the destRFC entries of the chain in the global Msg, which turns
 * them into FTN netmail, parked netmail or destRFCUser entries for a link, or uses them up. It
 * then calls DeliverMailToRfcUser until no destRFCUser entry is left. One call opens an envelope
 * for the type of link, moves the entries it covers from the chain into a MailJob, and packs
 * header and body into the job. Afterwards the entries are freed, or go back into the chain as
 * parked netmail.
 */
#include "delivery/emaildelivery.h"

#include <vector>

#include "delivery/deliver.h"
#include "delivery/gateway.h"
#include "delivery/outjobs.h"
#include "delivery/rfcroute.h"
#include "delivery/rulelookups.h"
#include "delivery/smtpjobs.h"
#include "delivery/soupjobs.h"
#include "delivery/uucpjobs.h"
#include "foundation/databases.h"
#include "foundation/deliveryledger.h"
#include "foundation/fbuffer.h"
#include "foundation/indexreaders.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/rfcaddress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "ftn/msgbaseio.h"
#include "internet/addresses.h"
#include "internet/rfcheaders.h"
#include "internet/rfcreceive.h"
#include "internet/rfcreplies.h"

namespace crv {

namespace {

// Both tables are shared by the whole file and replaced as a whole by their Set functions.
// WriteJobData calls the Outbound_ data writers directly, so a replaced create hook must still
// return a record that those can write to.
MailJobHooks jobHooks = DefaultMailJobHooks();
EmailRobotHooks robotHooks = DefaultEmailRobotHooks();

constexpr int kSwAppliedMapping = 10;
constexpr uint16_t kUndeliverableItem = 102;
// A To line is broken once it has grown longer than this, so it can pass 100 characters by the
// address that was added last.
constexpr size_t kSoupToLineBreak = 100;

bool Debug() { return SysCfg.Debug != 0; }
std::string Addr3(const FtnAddress& a) { return Word2Str(a.zone) + ":" + Word2Str(a.net) + "/" + Word2Str(a.node); }

std::string UserOf(const std::string& address) {
  // RFC_SplitAddress fills the host first and the user second; swapping the two strings would
  // still compile.
  std::string host, user;
  RFC_SplitAddress(address, host, user);
  return user;
}

// The bare address of a whole header line field ("From: ..."); empty for an empty field.
std::string AddressOfField(const std::string& field) {
  return field.empty() ? std::string() : UseGetAddress(HeaderLineValue(field));
}

// Undeliverable mail waits as netmail in the primary netmail base for the user at the gateway AKA.
void ParkAsNetmail(DestRecord& dest) {
  dest.Kind = destNetHold;
  dest.Name = LocalPartToFtnName(UserOf(dest.RfcAddress));
  dest.FtnAddress = GatewayAkaAddress();
}

// ---- the job of one link -----------------------------------------------------------------------

// The entries of one job: taken out of the chain while it is written, freed when it was written
// whole, put back parked when not.
struct MailJob {
  // Null before the job is made, after a failed start and after FinishJob; WriteJobData writes
  // nothing while it is null.
  OutFileRecord* job = nullptr;
  uint8_t userType = UserSoup;
  // These records are out of the chain and belong to the job until FreeTaken deletes them or
  // ParkTaken links them in again.
  std::vector<DestRecord*> taken;
  // Failures while writing are only recorded here. DeliverMailToRfcUser looks at the flag once the
  // job is finished and then parks the entries instead of freeing them.
  bool dataFailed = false;
};

// The next destRFCUser entry of the link from the head of the chain.
DestRecord* NextEntryOf(uint16_t userRecNr) {
  // The search restarts at the head on each call, so a loop over it must take the entry out of the
  // chain before it asks again, or it would get the same one for ever.
  for (DestRecord* d = Msg.FirstDest; d != nullptr; d = d->Next)
    if (d->Kind == destRFCUser && d->UserRecNr == userRecNr) return d;
  return nullptr;
}

void Take(MailJob& mj, DestRecord* d) {
  // The false unlinks the record without deleting it, since it is still needed in taken.
  RemoveDestRecord(d, false);
  mj.taken.push_back(d);
}

// Takes the link's entries out of the chain for parking after a job that could not be made.
void TakeAllUnwritten(MailJob& mj, uint16_t userRecNr) {
  while (DestRecord* d = NextEntryOf(userRecNr)) Take(mj, d);
}

// An entry taken out of the chain goes back into it as parked netmail.
void ParkBack(DestRecord* d) {
  // The Kind changes before the entry is linked in at the head, so a later search for destRFCUser
  // passes over it.
  ParkAsNetmail(*d);
  d->Next = Msg.FirstDest;
  Msg.FirstDest = d;
}

// Counts the entries parked by ParkTaken. Addresses that an envelope refused go through ParkBack
// directly and are not included.
unsigned g_parkedForUnwrittenJobs = 0;

// The entries of a job that was not written whole wait as parked netmail.
void ParkTaken(MailJob& mj, const std::string& why) {
  for (DestRecord* d : mj.taken) {
    ++g_parkedForUnwrittenJobs;
    WriteLog(1, why + "; parking the message for " + d->RfcAddress + " in the primary netmail area");
    ParkBack(d);
  }
  // The chain owns the records again, so the list must forget them; freeing them from here as well
  // would leave dangling links in the chain.
  mj.taken.clear();
}

void FreeTaken(MailJob& mj) {
  for (DestRecord* d : mj.taken) delete d;
  mj.taken.clear();
}

// An address longer than a whole empty rmail envelope can never be written: it is bounced once.
void BounceTooLongForUucp(uint16_t userRecNr) {
  // One byte is added to the address length before the comparison: with a room of 50, an address
  // of 49 characters fits and one of 50 is bounced. The address is copied because the record is
  // deleted before the bounce is made, and the scan then restarts from the head.
  const uint16_t room = UucpRmailRoom();
  for (;;) {
    DestRecord* tooLong = nullptr;
    for (DestRecord* d = Msg.FirstDest; d != nullptr && tooLong == nullptr; d = d->Next)
      if (d->Kind == destRFCUser && d->UserRecNr == userRecNr && d->RfcAddress.size() + 1 > room) tooLong = d;
    if (tooLong == nullptr) return;
    const std::string address = tooLong->RfcAddress;
    RemoveDestRecord(tooLong, true);
    WriteLog(4, "Address too long for a UUCP envelope: " + address);
    BounceRfcToSender("Address too long for the UUCP envelope", address);
  }
}

bool CreateUucpEnvelope(MailJob& mj, uint16_t userRecNr) {
  BounceTooLongForUucp(userRecNr);
  // Nothing is left when all addresses were too long. The result is false with taken empty, so the
  // caller has nothing to park.
  if (NextEntryOf(userRecNr) == nullptr) return false;
  if (!jobHooks.CreateUucpMailJob) {
    WriteLog(1, "UUCP mail output is not available in this build");
    TakeAllUnwritten(mj, userRecNr);
    return false;
  }
  mj.job = jobHooks.CreateUucpMailJob(userRecNr);
  if (mj.job == nullptr) {
    TakeAllUnwritten(mj, userRecNr);
    return false;
  }
  std::vector<DestRecord*> refused;
  while (DestRecord* d = NextEntryOf(userRecNr)) {
    WriteLogCont("Added " + d->RfcAddress);
    const uint8_t added = jobHooks.AddUucpRecipient(mj.job, d->RfcAddress);
    if (added == UucpRecipientRefused) {
      // An address no rmail line may carry waits as parked netmail for the operator.
      RemoveDestRecord(d, false);
      refused.push_back(d);
      continue;
    }
    if (added == UucpEnvelopeFull) {
      // The entry that did not fit stays in the chain, and DeliverMail opens another envelope for
      // it in its next round.
      WriteLog(6, "UUCP envelope is full");
      // Every address fits an empty envelope (the longer ones were bounced): the job failed.
      if (mj.taken.empty()) {
        Take(mj, d);
        mj.dataFailed = true;
      }
      break;
    }
    Take(mj, d);
  }
  for (DestRecord* d : refused) ParkBack(d);
  // After a failed start the entries stay in taken, and the false result makes the caller park
  // them.
  if (!jobHooks.StartUucpMailData(mj.job)) {
    mj.job = nullptr;
    return false;
  }
  return true;
}

// Envelope addresses the mailer could misread wait as parked netmail for the operator, as the
// rmail line refuses them: every recipient of the link when the sender is one.
void ParkUnsafeSmtpEntries(uint16_t userRecNr, const std::string& sender) {
  // With a refused sender the reason is logged once and all entries of this link are parked;
  // otherwise only the recipients that are refused themselves. The next pointer is read before an
  // entry is unlinked, and parking waits until the walk is over, as it changes the head of the
  // chain.
  const bool badSender = IsUnsafeSmtpEnvelopeAddress(sender);
  if (badSender) WriteLog(1, "Not putting the sender \"" + sender + "\" into an SMTP envelope; not delivered by SMTP");
  std::vector<DestRecord*> refused;
  for (DestRecord* d = Msg.FirstDest; d != nullptr;) {
    DestRecord* next = d->Next;
    if (d->Kind == destRFCUser && d->UserRecNr == userRecNr && (badSender || IsUnsafeSmtpEnvelopeAddress(d->RfcAddress))) {
      if (!badSender)
        WriteLog(1, "Not putting \"" + d->RfcAddress + "\" into an SMTP envelope; not delivered by SMTP");
      RemoveDestRecord(d, false);
      refused.push_back(d);
    }
    d = next;
  }
  for (DestRecord* d : refused) ParkBack(d);
}

bool CreateSmtpEnvelope(MailJob& mj, uint16_t userRecNr) {
  const std::string sender = AddressOfField(Msg.FromUser_U);
  ParkUnsafeSmtpEntries(userRecNr, sender);
  const DestRecord* first = NextEntryOf(userRecNr);
  if (first == nullptr) return false;
  const bool forward = !Trim(SysCfg.SmtpForward).empty();
  std::string host;
  if (forward) {
    host = Trim(SysCfg.SmtpForward);
  } else {
    std::string user;
    RFC_SplitAddress(first->RfcAddress, host, user);
  }
  const std::string upHost = UpCaseStr(host);
  auto belongs = [&](const DestRecord& d) {
    if (forward) return true;
    std::string h, u;
    RFC_SplitAddress(d.RfcAddress, h, u);
    return UpCaseStr(h) == upHost;
  };
  if (jobHooks.CreateSmtpJob) mj.job = jobHooks.CreateSmtpJob(userRecNr, host, sender);
  else WriteLog(1, "SMTP mail output is not available in this build");
  // The entries are taken even when no job could be created, so that the caller finds them in
  // taken and can park them.
  for (DestRecord* d = Msg.FirstDest; d != nullptr;) {
    DestRecord* next = d->Next;
    if (d->Kind == destRFCUser && d->UserRecNr == userRecNr && belongs(*d)) {
      if (mj.job != nullptr) {
        WriteLogCont("Added " + d->RfcAddress);
        jobHooks.AddSmtpRecipient(mj.job, d->RfcAddress);
      }
      Take(mj, d);
    }
    d = next;
  }
  if (mj.job == nullptr) {
    WriteLog(1, "Failed to create SMTP envelope; aborting");
    return false;
  }
  if (!jobHooks.StartSmtpText(mj.job)) {
    WriteLog(1, "Failed to complete SMTP envelope; aborting");
    mj.job = nullptr;
    return false;
  }
  return true;
}

// The sender of SOUP and INET.MAIL envelopes: Sender, else From.
std::string EnvelopeSender(const char* who) {
  // An empty result is possible and only logged. The SOUP envelope then leaves out its sender
  // entry, while the INET.MAIL job is created with an empty sender.
  std::string sender = AddressOfField(Msg.Sender_U);
  if (sender.empty()) sender = AddressOfField(Msg.FromUser_U);
  if (sender.empty())
    WriteLog(1, std::string(who) + ": Unable to find acceptable sender in Sender: or From:!");
  return sender;
}

void TakeAll(MailJob& mj, uint16_t userRecNr, void (*add)(OutFileRecord*, const std::string&)) {
  while (DestRecord* d = NextEntryOf(userRecNr)) {
    WriteLogCont("Added " + d->RfcAddress);
    add(mj.job, d->RfcAddress);
    Take(mj, d);
  }
}

bool CreateSoupEnvelope(MailJob& mj, uint16_t userRecNr) {
  if (jobHooks.CreateSoupJob) mj.job = jobHooks.CreateSoupJob(false, userRecNr);
  else WriteLog(1, "SOUP mail output is not available in this build");
  if (mj.job != nullptr && !jobHooks.StartSoupMsg(mj.job)) mj.job = nullptr;
  if (mj.job == nullptr) {
    WriteLog(1, "Failed to create SOUP envelope; aborting");
    TakeAllUnwritten(mj, userRecNr);
    return false;
  }
  std::vector<DestRecord*> refused;
  while (DestRecord* d = NextEntryOf(userRecNr)) {
    if (!jobHooks.AddSoupRecipient(mj.job, d->RfcAddress)) {
      // Refused for the envelope: it waits as parked netmail for the operator.
      RemoveDestRecord(d, false);
      refused.push_back(d);
      continue;
    }
    Take(mj, d);
  }
  for (DestRecord* d : refused) ParkBack(d);
  const std::string sender = EnvelopeSender("CreateSoupEnvelope");
  // The sender goes in through the same call as the recipients, marked by the prefix; SoupToLines
  // leaves marked entries out of the To lines.
  if (!sender.empty()) (void)jobHooks.AddSoupRecipient(mj.job, "*SENDER*" + sender);
  // A failed envelope still returns true, so the text is written and the message ended in the
  // usual way, and the entries are parked afterwards because of dataFailed.
  if (!jobHooks.WriteSoupEnvelope(mj.job)) mj.dataFailed = true;
  return true;
}

bool CreateInetMailEnvelope(MailJob& mj, uint16_t userRecNr) {
  const std::string sender = EnvelopeSender("CreateInetMailEnvelope");
  if (jobHooks.CreateInetMailJob) mj.job = jobHooks.CreateInetMailJob(userRecNr, sender);
  else WriteLog(1, "INET.MAIL output is not available in this build");
  if (mj.job == nullptr) {
    TakeAllUnwritten(mj, userRecNr);
    return false;
  }
  TakeAll(mj, userRecNr, jobHooks.AddInetMailRecipient);
  if (!jobHooks.StartInetMailText(mj.job)) {
    mj.job = nullptr;
    return false;
  }
  return true;
}

// ---- the text --------------------------------------------------------------------------------

// The text buffer's flush routine: the data writer of the job's kind.
void WriteJobData(const uint8_t* buffer, uint16_t count, void* context) {
  MailJob& mj = *static_cast<MailJob*>(context);
  if (mj.job == nullptr || count == 0) return;
  bool ok;
  // The writer follows the kind of the job record, not the type of the link; a kind without a case
  // of its own goes to the SOUP writer.
  switch (mj.job->Kind) {
    case ojSmtpMail: ok = Outbound_AddSmtpData(mj.job, buffer, count); break;
    case ojUucpMail: ok = Outbound_AddUucpMailData(mj.job, buffer, count); break;
    default: ok = Outbound_AddSoupData(mj.job, buffer, count); break;
  }
  if (!ok) mj.dataFailed = true;
}

// Taking the text by value gives PackBuf a string of its own, so literals and const lines can be
// passed and the caller's string stays as it is.
void PackText(std::string text) { PackBuf(text); }

// The UUCP From_ line: the address of the From line, or of the Sender line where there is one.
void WriteUucpFrom_Header() {
  // The line is built once and kept in Msg, so further UUCP jobs for the same message carry the
  // same address and date.
  if (Msg.UUCP_From_.empty()) {
    std::string address;
    // A From line lets the walk go on, because a Sender line further down replaces its address; a
    // Sender line ends the walk. If neither gives an address, "not-for-mail" is used.
    MFE(Msg.HeaderTop_U, [&address](std::string& stored) {
      const std::string line = stored.substr(0, stored.find('\r'));
      if (StartsWithNoCase(line, "From: ")) {
        address = UseGetAddress(HeaderLineValue(line));
        return false;
      }
      if (StartsWithNoCase(line, "Sender: ")) {
        address = UseGetAddress(HeaderLineValue(line));
        return true;
      }
      return false;
    });
    if (address.empty()) {
      WriteLog(0, "[WriteUucpFrom_Header] Create UUCP_From_ not ready yet!");
      address = "not-for-mail";
    }
    std::string host, user;
    SplitAddressUserHost(address, host, user);
    if (host.empty() || user.empty())
      WriteLog(0, "[WriteUucpFrom_Header] UUCP_From_=\"" + address + "\" -> Domain=\"" + host + "\", User=\"" + user +
                      "\"");
    Msg.UUCP_From_ = "From " + address + " " + RfcDateNow() + "\r";
  }
  PackText(Msg.UUCP_From_);
}

void PackSoupToLines(OutFileRecord* job) {
  for (const std::string& line : SoupToLines(job->Recipients)) PackText(line);
  // The empty list tells WriteText that the To lines are out, so they are not written a second
  // time.
  job->Recipients.clear();
}

void WriteText(MailJob& mj) {
  // SMTP and INET.MAIL jobs get CR LF line ends, the others LF. The job is passed as the context
  // that WriteJobData gets back.
  if (!PackBufInit(WriteJobData, mj.userType == UserSmtp || mj.userType == UserInet ? PackEolCrLf : PackEolLf, &mj)) {
    mj.dataFailed = true;
    return;
  }
  if (mj.userType == UserUucp) WriteUucpFrom_Header();
  const bool soup = mj.userType != UserUucp && mj.userType != UserSmtp && mj.userType != UserInet;
  OutFileRecord* job = mj.job;
  // A replaced To field goes whole: the pieces of its first line and its folded lines would
  // otherwise still name the recipients routed elsewhere.
  bool lineStart = true, skipping = false;
  // A header line may come in several pieces, and only a piece that follows a carriage return
  // starts a line. If "To: a,", " b" and "Subject: c" follow each other, the first is replaced,
  // the second is dropped for its leading blank, and the third ends the skipping.
  MFE(Msg.HeaderTop_U, [soup, job, &lineStart, &skipping](std::string& line) {
    const bool starts = lineStart;
    lineStart = !line.empty() && line.back() == '\r';
    if (starts && skipping && (line.empty() || (line[0] != ' ' && line[0] != '\t'))) skipping = false;
    if (skipping) return false;
    if (starts && soup && StartsWithNoCase(line, "To: ") && !job->Recipients.empty()) {
      PackSoupToLines(job);
      skipping = true;
    } else {
      PackBuf(line);
    }
    return false;
  });
  // The header had no To field to replace, so the To lines are added at its end, before the empty
  // line that parts header and body.
  if (soup && !job->Recipients.empty()) PackSoupToLines(job);
  PackText("\r");
  for (int p = 1; p <= MAX_BODY_PARTS; ++p)
    if (Msg.Body[p] != nullptr) MFE(Msg.Body[p], [](std::string& line) { return PackBuf(line); });
  // This has to happen before FinishJob, since the flush routine still needs the open job for the
  // rest of the buffer.
  PackBuf_Done();
}

void FinishJob(MailJob& mj) {
  switch (mj.userType) {
    case UserSmtp: jobHooks.FinishSmtpJob(mj.job); break;
    case UserUucp: jobHooks.FinishUucpMailJob(mj.job); break;
    case UserInet: jobHooks.FinishInetMailJob(mj.job); break;
    default: jobHooks.EndSoupMsg(mj.job); break;
  }
  mj.job = nullptr;
}

}  // namespace

MailJobHooks DefaultMailJobHooks() {
  MailJobHooks h;
  h.CreateUucpMailJob = Outbound_CreateUucpMailJob;
  h.AddUucpRecipient = Outbound_AddUucpRecipient;
  h.StartUucpMailData = Outbound_StartUucpMailData;
  h.FinishUucpMailJob = Outbound_FinishUucpMailJob;
  h.CreateSmtpJob = Outbound_CreateSmtpJob;
  h.AddSmtpRecipient = Outbound_AddSmtpRecipient;
  h.StartSmtpText = Outbound_StartSmtpText;
  h.FinishSmtpJob = Outbound_FinishSmtpJob;
  h.CreateInetMailJob = Outbound_CreateInetMailJob;
  h.AddInetMailRecipient = Outbound_AddInetMailRecipient;
  h.StartInetMailText = Outbound_StartInetMailText;
  h.FinishInetMailJob = Outbound_FinishInetMailJob;
  h.CreateSoupJob = Outbound_CreateSoupJob;
  h.StartSoupMsg = Outbound_StartSoupMsg;
  h.AddSoupRecipient = Outbound_AddSoupRecipient;
  h.WriteSoupEnvelope = Outbound_WriteSoupEnvelope;
  h.EndSoupMsg = Outbound_EndSoupMsg;
  return h;
}
void SetMailJobHooks(const MailJobHooks& hooks) { jobHooks = hooks; }
const MailJobHooks& CurrentMailJobHooks() { return jobHooks; }

// The newsfix, mailing list and list server hooks are not assigned here; GetRfcRoute tests each of
// them before it calls it.
EmailRobotHooks DefaultEmailRobotHooks() {
  EmailRobotHooks h;
  h.CheckTunnelIn = [](DestRecord& dest) { return CheckTunnelIn(dest); };
  h.SendFileToRfc = SendFileToRfc;
  h.BounceRfcNodelist = [](const DestRecord& dest) { BounceRfcNodelist(dest.RfcAddress, dest.FtnAddress); };
  h.DeliverMailToRfcUser = DeliverMailToRfcUser;
  return h;
}
void SetEmailRobotHooks(const EmailRobotHooks& hooks) { robotHooks = hooks; }
const EmailRobotHooks& CurrentEmailRobotHooks() { return robotHooks; }

std::vector<std::string> SoupToLines(const std::vector<std::string>& recipients) {
  std::vector<std::string> names;
  for (const std::string& r : recipients)
    if (r.rfind("*SENDER*", 0) != 0) names.push_back(r);
  std::vector<std::string> lines;
  // With addresses of 30 characters the line has 98 after the third and 130 after the fourth, so
  // it breaks there with a comma, and the next one starts with seven blanks. An empty list gives a
  // bare "To: " line.
  std::string line = "To: ";
  for (size_t i = 0; i < names.size(); ++i) {
    WriteLogCont("Added " + names[i]);
    line += names[i];
    const bool more = i + 1 < names.size();
    if (line.size() > kSoupToLineBreak && more) {
      lines.push_back(line + ",\r");
      line = std::string(7, ' ');
    } else if (more) {
      line += ", ";
    }
  }
  lines.push_back(line + "\r");
  return lines;
}

bool MatchesLocalDomain(const std::string& host, const std::string& domain) {
  if (domain.empty() || IsNotLocalDomain(domain)) return false;
  if (host == domain) return true;
  // Only a whole label boundary counts: "ourdomain.example.net" is another site.
  return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// True means that the entry is dealt with and DeliverMail deletes it; false means that it stays in
// the chain, with a new Kind. The order of the checks sets their priority: tunnel, our own domain,
// a link's route, node addresses below our domains, then the smart host. Copies made for a mailing
// list skip the tunnel and the robots.
bool GetRfcRoute(DestRecord& dest) {
  if (!Msg.IsListCopy && robotHooks.CheckTunnelIn && robotHooks.CheckTunnelIn(dest)) return true;
  std::string host, user;
  RFC_SplitAddress(dest.RfcAddress, host, user);
  const bool local = host.empty() || IsOurDomain(host);

  if (local) {
    if (!Msg.IsListCopy) {
      if (!Trim(SysCfg.NewsfixName).empty() && EqualNoCase(user, Trim(SysCfg.NewsfixName))) {
        WriteLog(4, "Found e-mail for newsfix from " + GetRfcReplyAddress());
        if (robotHooks.NewsfixRequest) robotHooks.NewsfixRequest(dest);
        return true;
      }
      const std::string upUser = UpCaseStr(user);
      if (robotHooks.FindMailingListByName && robotHooks.PostRfcToList) {
        const int32_t list = robotHooks.FindMailingListByName(upUser);
        if (list >= 0) {
          WriteLog(4, "Found e-mail for mailing list \"" + user + "\" from " + GetRfcReplyAddress());
          robotHooks.PostRfcToList(dest, list);
          return true;
        }
      }
      if ((upUser == "LISTSERV" || upUser == "LISTSERVER") && robotHooks.ListServer_ProcessRfc) {
        WriteLog(4, "Found e-mail for the list server from " + GetRfcReplyAddress());
        robotHooks.ListServer_ProcessRfc(dest);
        return true;
      }
      if (robotHooks.SendFileToRfc && robotHooks.SendFileToRfc(user)) return true;
    }
    const size_t percent = user.find('%');
    // An address such as joe_smith%f2.n200.z2 at our own host names a node behind the percent
    // sign. If that part is no FTN domain, the whole local part is taken as the name of a user
    // here.
    if (percent != std::string::npos) {
      FtnAddress address = GatewayAkaAddress();
      address.point = 0;
      if (RFC_Domain2FTN(user.substr(percent + 1), address)) {
        dest.Name = LocalPartToFtnName(user.substr(0, percent));
        dest.FtnAddress = address;
        dest.Kind = destFTN;
        WriteLog(6, "Found e-mail for " + FtnAddressToText(address) + " (" + dest.RfcAddress + ")");
        return false;
      }
    }
    dest.Name = LocalPartToFtnName(user);
    dest.FtnAddress = GatewayAkaAddress();
    dest.Kind = destFTN;
    return false;
  }

  // The look-up drops a first hop naming this system and turns a bang path into user@host of its
  // last hop; the rest of the routing and the job take that form, so that no link gets our own
  // hop or its own name back.
  const uint16_t linkNr = FindRfcRouteUser(dest.RfcAddress);
  UserRecord link;
  if (linkNr != NILRecordNr && ReadUserRecord(linkNr, link)) {
    // UUCP and SMTP links get a mail job, FTN links get netmail. Another type is logged, and
    // routing goes on with the domain checks below.
    if (link.UserType == UserUucp || link.UserType == UserSmtp) {
      WriteLog(6, "Sending e-mail for " + dest.RfcAddress + " to " + link.SystemName);
      dest.Kind = destRFCUser;
      dest.UserRecNr = linkNr;
      return false;
    }
    if (link.UserType == UserFtn) {
      dest.Name = LocalPartToFtnName(user);
      dest.FtnAddress = link.Ftn.Address;
      dest.Kind = destFTNUser;
      dest.UserRecNr = linkNr;
      // The point from the route counts only when the link's address has none: 2:200/1 with point
      // 5 becomes 2:200/1.5.
      if (link.Ftn.Address.point == 0 && RfcRoutePointNr != 0) {
        dest.FtnAddress.point = RfcRoutePointNr;
        if (LogSwitch(kSwAppliedMapping))
          WriteLog(6, "Found e-mail for point " + Word2Str(RfcRoutePointNr) + " of node " +
                          FtnAddressToText(link.Ftn.Address));
      }
      return false;
    }
    WriteLog(0, "GetRfcRoute: user type " + Byte2Str(link.UserType));
  }

  const std::string upHost = UpCaseStr(host);
  bool localDomain = false;
  for (const std::string& systemDomain : SysCfg.SystemDomains) {
    const std::string domain = UpCaseStr(Trim(systemDomain));
    if (!MatchesLocalDomain(upHost, domain)) continue;
    localDomain = true;
    if (upHost.size() <= domain.size()) continue;
    FtnAddress address = GatewayAkaAddress();
    address.point = 0;
    // The domain and the dot before it are cut off: f2.n200.z2.gate.example has 23 characters and
    // gate.example 12, which leaves the 10 of f2.n200.z2. If they are no node address, the next
    // domain is tried, but localDomain stays set.
    if (!RFC_Domain2FTN(host.substr(0, host.size() - domain.size() - 1), address)) continue;
    WriteLog(6, "Found e-mail for " + FtnAddressToText(address) + " (" + dest.RfcAddress + ")");
    if (Nodelist_FindNode(address.zone, address.net, address.node) == kNodeNotListed) {
      WriteLog(4, Addr3(address) + " not found in nodelist(s); bouncing");
      dest.FtnAddress = address;
      if (robotHooks.BounceRfcNodelist) robotHooks.BounceRfcNodelist(dest);
      return true;
    }
    dest.Kind = destFTN;
    dest.FtnAddress = address;
    dest.Name = LocalPartToFtnName(user);
    return false;
  }

  // The host lies in one of our domains but names no node, so the smart host is not asked.
  // UndeliverableMail chooses between bouncing with 1, deleting with 2 and parking with other
  // values.
  if (localDomain) {
    WriteLog(4, "Found undeliverable mail for " + dest.RfcAddress);
    switch (SysCfg.UndeliverableMail) {
      case 1:
        WriteLogCont("Bouncing message to sender (" + GetRfcReplyAddress() + ")");
        BounceRfcToSender(Lang_Get(kUndeliverableItem), dest.RfcAddress);
        return true;
      case 2:
        WriteLog(4, "Deleting message");
        return true;
      default:
        ParkAsNetmail(dest);
        return false;
    }
  }

  if (Trim(SysCfg.SmartHost).empty()) {
    WriteLog(2, "ERROR: Smart Host not configured");
    WriteLogCont("Message will be parked (Hold) in primary netmail area");
    ParkAsNetmail(dest);
    return false;
  }
  // Mail whose Sender is the smart host came from there, and sending it back would make it go
  // round in a loop.
  if (!Msg.Sender_U.empty() && EqualNoCase(Trim(HeaderLineValue(Msg.Sender_U)), Trim(SysCfg.SmartHost))) {
    WriteLog(1, "Unable to transport e-mail message, originating from smart host");
    BounceRfcToSender("System unknown", dest.RfcAddress);
    return true;
  }
  if (SmartHostUserRecNr != NILRecordNr) {
    WriteLog(6, "Sending e-mail for " + dest.RfcAddress + " to the smarthost");
    dest.UserRecNr = SmartHostUserRecNr;
    dest.Kind = destRFCUser;
    return false;
  }
  WriteLog(2, "Serious config error! Smarthost not in UserBase!");
  WriteLogCont("Dropping msg for " + dest.RfcAddress);
  return true;
}

// The job takes the link's entries from the chain, the first one given included.
void DeliverMailToRfcUser(DestRecord& /*first*/, uint16_t userRecNr) {
  const std::string nr = Word2Str(userRecNr);
  if (Debug()) WriteLog(3, "DeliverMailToRfcUser to UserRecNr " + nr + " begin");
  MailJob mj;
  UserRecord link;
  // Without a user record no envelope can be chosen. The entries are still taken and parked,
  // because DeliverMail would otherwise find them again.
  if (!ReadUserRecord(userRecNr, link)) {
    WriteLog(1, "Cannot read user record " + nr);
    TakeAllUnwritten(mj, userRecNr);
    ParkTaken(mj, "No link to write the job for");
    return;
  }
  mj.userType = link.UserType;
  // The job of an earlier run for a kept input holds this mail already.
  const std::string key = "mail job " + nr;
  if (Ledger_Reached(key)) {
    TakeAllUnwritten(mj, userRecNr);
    FreeTaken(mj);
    return;
  }
  // Comparing this count after the job shows store failures during its writing that dataFailed
  // does not report.
  const unsigned failuresBefore = MsgBase_StoreFailures();
  bool opened;
  switch (link.UserType) {
    case UserSmtp: opened = CreateSmtpEnvelope(mj, userRecNr); break;
    case UserInet: opened = CreateInetMailEnvelope(mj, userRecNr); break;
    case UserUucp: opened = CreateUucpEnvelope(mj, userRecNr); break;
    default:
      // Other link types are handled as SOUP; userType is set to match, as WriteText and FinishJob
      // choose by it.
      mj.userType = UserSoup;
      opened = CreateSoupEnvelope(mj, userRecNr);
      break;
  }
  if (opened) {
    WriteText(mj);
    FinishJob(mj);
  }
  // With all entries bounced or refused there is nothing to free or park, and no ledger note is
  // made.
  if (!mj.taken.empty()) {
    if (!opened || mj.dataFailed || MsgBase_StoreFailures() != failuresBefore) {
      ParkTaken(mj, "The mail job for " + link.SystemName + " could not be written");
      // The parked copy stands in for the job: the input may go once it is stored.
      MsgBase_ForgetStoreFailuresSince(failuresBefore);
    } else {
      FreeTaken(mj);
    }
    if (MsgBase_StoreFailures() == failuresBefore) Ledger_Note(key);
  }
  if (Debug()) WriteLog(3, "DeliverMailToRfcUser to UserRecNr " + nr + " complete");
}

unsigned ParkedForUnwrittenJobs() { return g_parkedForUnwrittenJobs; }

void DeliverMail() {
  if (Debug()) WriteLog(3, "DeliverMail enter");
  for (DestRecord* d = Msg.FirstDest; d != nullptr;) {
    // The next pointer is read first because the entry may be deleted below. Kind is tested again
    // after ApplyMapRfc, since the mapping may already have given the entry another destination.
    DestRecord* next = d->Next;
    if (d->Kind == destRFC) {
      ApplyMapRfc(*d);
      if (d->Kind == destRFC && GetRfcRoute(*d)) RemoveDestRecord(d, true);
    }
    d = next;
  }
  // Subj_U is the whole header line, and "Subject: " takes its first 9 characters. A shorter or
  // empty line gives an empty subject instead of an exception from substr.
  const std::string subject = Msg.Subj_U.size() > 9 ? Msg.Subj_U.substr(9) : std::string();
  for (;;) {
    DestRecord* first = Msg.FirstDest;
    while (first != nullptr && first->Kind != destRFCUser) first = first->Next;
    if (first == nullptr) break;
    // The statistics entry has to be written before the delivery, which may delete the record that
    // first points to.
    StatEntry_MailMsg(static_cast<int32_t>(MsgsTotalSize()), subject, first->RfcAddress, GetRfcSenderName());
    (robotHooks.DeliverMailToRfcUser ? robotHooks.DeliverMailToRfcUser : DeliverMailToRfcUser)(*first,
                                                                                             first->UserRecNr);
    // Every job takes its first entry; one left behind would be taken again for ever.
    for (DestRecord* d = Msg.FirstDest; d != nullptr; d = d->Next) {
      // By now first may point to a deleted record, so it is only compared with entries still in
      // the chain and not read itself.
      if (d != first || d->Kind != destRFCUser) continue;
      WriteLog(0, "DeliverMail: no job took " + d->RfcAddress);
      ParkAsNetmail(*d);
      break;
    }
  }
  if (Debug()) WriteLog(3, "DeliverMail exit");
}

}  // namespace crv
