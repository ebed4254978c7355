// SMTP and INET.MAIL mail jobs: one message per job, an envelope (or queue) file and a text file
// in the link's output directory. Both are written under "$" extensions and published by renaming
// at the finish, the text first, so a mailer never takes a half-written job.
//
// Calling order: create, recipients, start text, data (Outbound_AddSmtpData for SMTP,
// Outbound_AddSoupData for INET.MAIL), finish.
#pragma once

#include <cstdint>
#include <string>

#include "delivery/outjobs.h"

namespace crv {

// SMTP jobs in the link's "SMTP-Out path", numbered by its SEQUENCE.SEQ: N.WR$/N.TX$, published
// as N.WRK and N.TXT. The envelope holds the host, the sender and one line per recipient.
OutFileRecord* Outbound_CreateSmtpJob(uint16_t userRecNr, const std::string& host, const std::string& sender);
// An address that must not go into an SMTP envelope: one beginning with "-" (the mailer would read
// it as an option) or holding a control byte (a line break would start another envelope line).
bool IsUnsafeSmtpEnvelopeAddress(const std::string& address);
void Outbound_AddSmtpRecipient(OutFileRecord* job, const std::string& address);
// False when the text file could not be made: with no free handle the job stays in the pool,
// on a failed creation it has been released.
bool Outbound_StartSmtpText(OutFileRecord* job);
void Outbound_FinishSmtpJob(OutFileRecord* job);

// INET.MAIL jobs in the link's "Queue Path", named by the first free 8-digit number:
// NNNNNNNN.QU$/.MS$, published as .QUE and .MSG. The queue file holds the q5 lines.
OutFileRecord* Outbound_CreateInetMailJob(uint16_t userRecNr, const std::string& sender);
void Outbound_AddInetMailRecipient(OutFileRecord* job, const std::string& address);
bool Outbound_StartInetMailText(OutFileRecord* job);
void Outbound_FinishInetMailJob(OutFileRecord* job);

// Directory followed by the smallest 8-digit N from 1 with no N.MSG there; empty when none is
// free or the directory cannot be searched.
std::string GetFreeInetMailNumber(const std::string& directory);

}  // namespace crv
