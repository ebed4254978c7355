// E-mail delivery: central delivery's pass for a message in e-mail form. Every complete address
// is mapped by MAP-RFC and routed: to a mailing list, the list server, a SENDFILE answer or a
// tunnel on the spot; to netmail for a user here, a node of our domains or an FTN link; to an
// Internet link or the smart host; or parked, bounced or deleted when it cannot be delivered.
// Then every Internet link gets one job (UUCP, SMTP, SOUP or INET.MAIL) with one envelope holding
// all of its recipients that fit.
//
// A recipient whose job cannot be made or written is parked in the primary netmail base like
// undeliverable mail: once accepted, a message is never dropped for a failed job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/message.h"

namespace crv {

struct OutFileRecord;

// The job creators of the four link kinds, in their calling order. An empty kind leaves its
// recipients parked (a line at level 1 says the output is missing).
struct MailJobHooks {
  // UUCP: create, recipients until one does not fit (UucpRecipientResults: a full envelope or a
  // refused address writes nothing), start data, data (Outbound_AddUucpMailData), finish.
  OutFileRecord* (*CreateUucpMailJob)(uint16_t userRecNr) = nullptr;
  uint8_t (*AddUucpRecipient)(OutFileRecord* job, const std::string& address) = nullptr;
  bool (*StartUucpMailData)(OutFileRecord* job) = nullptr;
  void (*FinishUucpMailJob)(OutFileRecord* job) = nullptr;
  // SOUP: create (news flag false), start message, recipients, envelope, data
  // (Outbound_AddSoupData), end message. The recipients left in the job's list after the
  // envelope become the To line.
  OutFileRecord* (*CreateSoupJob)(bool news, uint16_t userRecNr) = nullptr;
  bool (*StartSoupMsg)(OutFileRecord* job) = nullptr;
  // False: refused (a line end in it would add an envelope line); nothing was written.
  bool (*AddSoupRecipient)(OutFileRecord* job, const std::string& address) = nullptr;
  bool (*WriteSoupEnvelope)(OutFileRecord* job) = nullptr;
  void (*EndSoupMsg)(OutFileRecord* job) = nullptr;
  // SMTP: create, recipients, start text, data (Outbound_AddSmtpData), finish.
  OutFileRecord* (*CreateSmtpJob)(uint16_t userRecNr, const std::string& host, const std::string& sender) = nullptr;
  void (*AddSmtpRecipient)(OutFileRecord* job, const std::string& address) = nullptr;
  bool (*StartSmtpText)(OutFileRecord* job) = nullptr;
  void (*FinishSmtpJob)(OutFileRecord* job) = nullptr;
  // INET.MAIL: create, recipients, start text, data (Outbound_AddSoupData), finish.
  OutFileRecord* (*CreateInetMailJob)(uint16_t userRecNr, const std::string& sender) = nullptr;
  void (*AddInetMailRecipient)(OutFileRecord* job, const std::string& address) = nullptr;
  bool (*StartInetMailText)(OutFileRecord* job) = nullptr;
  void (*FinishInetMailJob)(OutFileRecord* job) = nullptr;
};
// The creators this build has.
MailJobHooks DefaultMailJobHooks();
void SetMailJobHooks(const MailJobHooks& hooks);
const MailJobHooks& CurrentMailJobHooks();

// The services e-mail routing hands a message to; the routing test program logs instead. While
// a mailing-list entry is empty, mail for a list name goes on as mail for a local user.
struct EmailRobotHooks {
  // The config.tdb position of the mailing list of that name (upper case), -1 when none.
  int32_t (*FindMailingListByName)(const std::string& name) = nullptr;
  void (*PostRfcToList)(DestRecord& dest, int32_t listPos) = nullptr;
  void (*ListServer_ProcessRfc)(DestRecord& dest) = nullptr;
  // TUNNEL-FROM, SENDFILE to an e-mail, the nodelist bounce: true when handled.
  bool (*CheckTunnelIn)(DestRecord& dest) = nullptr;
  bool (*SendFileToRfc)(const std::string& key) = nullptr;
  void (*BounceRfcNodelist)(const DestRecord& dest) = nullptr;
  // After the NewsFix address was recognised (the gateway has nothing more to do).
  void (*NewsfixRequest)(DestRecord& dest) = nullptr;
  // The job of one link (empty: DeliverMailToRfcUser); it removes every entry it serves.
  void (*DeliverMailToRfcUser)(DestRecord& dest, uint16_t userRecNr) = nullptr;
};
EmailRobotHooks DefaultEmailRobotHooks();
void SetEmailRobotHooks(const EmailRobotHooks& hooks);
const EmailRobotHooks& CurrentEmailRobotHooks();

// The pass of central delivery for Ready_U 5.
void DeliverMail();
// Routes one destRFC entry in place; true when it was handled (the caller removes it).
bool GetRfcRoute(DestRecord& dest);
// Host (upper case) is Domain (upper case) or below it, and Domain is not NOTLOCAL.
bool MatchesLocalDomain(const std::string& host, const std::string& domain);
// Writes the message into one job of the link UserRecNr for Dest and the link's other
// recipients that fit; every entry written is removed from the chain.
void DeliverMailToRfcUser(DestRecord& dest, uint16_t userRecNr);
// Recipients parked in the primary netmail base so far because their link's job could not be
// written (the parked copy stands in for the job, so the input is not kept for them).
unsigned ParkedForUnwrittenJobs();

// The "To: " lines of a SOUP job built from its recipient list (each line ended by CR), "*SENDER*"
// entries left out; a line is broken after the recipient that makes it longer than 100.
std::vector<std::string> SoupToLines(const std::vector<std::string>& recipients);

}  // namespace crv
