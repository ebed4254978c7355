// UUCP mail jobs and news batches in the link's directory under the "Spool directory": an execute
// file (rmail with the recipients, or rnews), a data file (one message, or an rnews batch of
// articles headed "#! rnews " and their 8-digit lengths) and a command file naming the remote
// files. Everything is written under "$" names (XQ$, DA$, CM$) and published by renaming, data
// first, execute next, command last, so the UUCP software never takes a half-written job.
//
// Mail calling order: create, recipients until one does not fit, start data, data
// (Outbound_AddUucpMailData), finish. News: create or continue, start article, data
// (Outbound_AddUucpBatchData), end article; the batch is finished at "Maximum .DAT length" or by
// Outbound_FinishNow at the end of the run.
#pragma once

#include <cstdint>
#include <string>

#include "delivery/outjobs.h"

namespace crv {

// Names of one job made from a grade (counts the job serial up by one).
struct UucpJobNames {
  std::string JobId;     // the local file names, without extension
  std::string SysPart;   // our system name as the remote names carry it
  std::string RemoteId;  // the job's part of the remote names
};
UucpJobNames MakeUucpJobNames(char grade);

// A recipient that uuxqt could take for an option or a shell could read as more than one word:
// empty, a leading "-", a blank, a control character or a shell metacharacter.
bool IsUnsafeRmailRecipient(const std::string& address);

// The room for the recipients of an empty rmail envelope: "Maximum rmail length", else 63000.
uint16_t UucpRmailRoom();

OutFileRecord* Outbound_CreateUucpMailJob(uint16_t userRecNr);
enum UucpRecipientResults : uint8_t {
  UucpRecipientAdded = 0,    // on the "C rmail" line
  UucpEnvelopeFull = 1,      // not written: this and the remaining recipients go into a new job
  UucpRecipientRefused = 2,  // never goes onto an rmail line (logged): leave it undelivered
};
uint8_t Outbound_AddUucpRecipient(OutFileRecord* job, const std::string& address);
// Ends the execute file and creates the data file. False when that failed: with no free handle
// the job stays in the pool; otherwise (no recipient, the data file not made) it was released.
bool Outbound_StartUucpMailData(OutFileRecord* job);
// Publishes the job, writes the "CP" statistics line and releases the job.
void Outbound_FinishUucpMailJob(OutFileRecord* job);

// The link's open batch, or a new one; none when it cannot be created.
OutFileRecord* Outbound_CreateUucpNewsJob(uint16_t userRecNr);
void Outbound_StartRnewsArticle(OutFileRecord* job);
// Fills in the article's length; finishes the batch at its size limit. An article whose length
// needs more than 8 digits is taken out of the batch again.
void Outbound_EndRnewsArticle(OutFileRecord* job);
// Compresses (as the link asks) and publishes the batch, writes the statistics line, releases it.
void Outbound_FinishUucpNewsJob(OutFileRecord* job);

// News delivery's entry: the link's batch with a new article started in it.
OutFileRecord* Outbound_NewUucpNewsArticle(uint16_t userRecNr);

}  // namespace crv
