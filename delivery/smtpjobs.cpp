#include "delivery/smtpjobs.h"

#include <cerrno>
#include <cstdio>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "ftn/msgbaseio.h"
#include "platform/files.h"

namespace crv {

namespace {

constexpr int kLogCreatedSmtpJobs = 15;

bool WriteLine(OutFileRecord* job, const std::string& text) {
  std::string line = text + "\r\n";
  return Outbound_WriteRaw(job, line.data(), static_cast<uint32_t>(line.size()));
}

// A recipient that cannot be written makes the job incomplete: it is set aside, never published
// without that recipient.
void AddRecipient(OutFileRecord* job, const std::string& address, const std::string& line) {
  if (!ReOpenOutFile(job)) {
    WriteLog(1, "File not re-opened; not adding " + address);
    Outbound_MarkJobFailed(job, "recipient lost");
    return;
  }
  if (!WriteLine(job, line)) Outbound_MarkJobFailed(job, "recipient lost");
}

// The two letters before the final "$" of the job's name become Letters.
void SwitchExtension(OutFileRecord* job, const char* letters) {
  std::string& name = job->FileName;
  if (name.size() >= 3 && name.back() == '$') {
    name[name.size() - 3] = letters[0];
    name[name.size() - 2] = letters[1];
  }
}

// Name with its "$" replaced by Last.
std::string Published(const std::string& name, char last) {
  std::string out = name;
  if (!out.empty() && out.back() == '$') out.back() = last;
  return out;
}

// Publishes From under its final name; an existing file of that name (another job) is kept.
bool Publish(const std::string& from, char last, const char* failText) {
  const std::string to = Published(from, last);
  int rc = platform::RenameNoReplace(from, to);
  if (rc == 0) return true;
  WriteLogIoError(IoErrorCode(rc), failText + to);
  MsgBase_NoteStoreFailure(rc);
  return false;
}

OutFileRecord* NewMailJob(uint8_t kind, uint16_t userRecNr, const char* noHandleText, UserRecord& link) {
  OutFileRecord* job = Outbound_NewLinkJob(kind, userRecNr, noHandleText, link);
  if (job == nullptr) return nullptr;
  job->EnvelopeRoom = 63000;
  job->MailCount = 1;
  return job;
}

bool StartText(OutFileRecord* job, const char* letters) {
  if (job == nullptr) return false;
  Outbound_CloseJobFile(job);
  SwitchExtension(job, letters);
  if (!Outbound_ReserveHandle("No free handle to create " + job->FileName)) return false;
  return Outbound_CreateJobFileOrRelease(job, "Error creating ");
}

// Closes the text file and publishes it, then the envelope (the text's name with EnvLetters
// before the "$"). A job that failed on the way keeps its files unpublished.
bool FinishJob(OutFileRecord* job, const char* envLetters, char textLast, char envLast, const char* textFail,
               const char* envFail) {
  if (job->Failed || !Outbound_FlushJob(job)) return false;
  Outbound_CloseJobFile(job);
  const std::string text = job->FileName;
  if (!Publish(text, textLast, textFail)) return false;
  job->FileName = text;
  SwitchExtension(job, envLetters);
  const bool ok = Publish(job->FileName, envLast, envFail);
  job->FileName = Published(text, textLast);
  return ok;
}

}  // namespace

OutFileRecord* Outbound_CreateSmtpJob(uint16_t userRecNr, const std::string& host, const std::string& sender) {
  UserRecord link;
  OutFileRecord* job = NewMailJob(ojSmtpMail, userRecNr, "No free handle to create a SMTP job; aborting", link);
  if (job == nullptr) return nullptr;
  const std::string dir = NormalizeDirName(link.Smtp.OutPath);
  const std::string number = GetNextSequenceNumber(dir);
  if (number.empty()) {
    WriteLog(1, "Failed to get SMTP job number; aborting");
    Outbound_FreeJob(job);
    MsgBase_NoteStoreFailure(EIO);
    return nullptr;
  }
  job->FileName = dir + number + ".WR$";
  if (!Outbound_CreateJobFileOrRelease(job, "Failed to create ")) return nullptr;
  if (SysCfg.LogSwitches[kLogCreatedSmtpJobs - 1] != 0)
    WriteLog(6, "Created SMTP job " + number + " for " + job->LinkName);
  Progress_Add(PrgOutSmtpJobs, 1);
  Progress_Add(PrgOutSmtpMsgs, 1);
  Progress_Add(PrgOutSmtpMail, 1);
  WriteLine(job, host);
  WriteLine(job, sender);
  return job;
}

bool IsUnsafeSmtpEnvelopeAddress(const std::string& address) {
  if (!address.empty() && address[0] == '-') return true;
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void Outbound_AddSmtpRecipient(OutFileRecord* job, const std::string& address) { AddRecipient(job, address, address); }

bool Outbound_StartSmtpText(OutFileRecord* job) {
  if (job != nullptr && !Outbound_FlushJob(job)) return false;
  return StartText(job, "TX");
}

void Outbound_FinishSmtpJob(OutFileRecord* job) {
  if (job == nullptr) return;
  if (FinishJob(job, "WR", 'T', 'K', "Error renaming .TX$ to ", "Error renaming .WR$ to "))
    StatEntry_Smtp(kStatOut, "LOCAL", job->LinkName, job->Bytes, job->MailCount);
  Outbound_FreeJob(job);
}

std::string GetFreeInetMailNumber(const std::string& directory) {
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  int32_t n = Outbound_FreeMsgNumber(dir, 1, "INET.MAIL job");
  return n == 0 ? std::string() : dir + Outbound_EightDigits(n);
}

OutFileRecord* Outbound_CreateInetMailJob(uint16_t userRecNr, const std::string& sender) {
  UserRecord link;
  OutFileRecord* job = NewMailJob(ojInetMail, userRecNr, "No free handle to create a INET.MAIL job; aborting", link);
  if (job == nullptr) return nullptr;
  const std::string dir = NormalizeDirName(link.Inet.QueuePath);
  // A number whose queue file another job of this run holds (its .MSG is not published yet)
  // is taken: the exclusive creation moves on to the next free one.
  if (!Outbound_CreateNumberedJobFile(job, dir, ".QU$", "INET.MAIL job", "Failed to get INET.MAIL job number; aborting"))
    return nullptr;
  const std::string stem = job->FileName.substr(0, job->FileName.size() - 4);
  WriteLog(6, "Created INET.MAIL job " + stem + " for " + job->LinkName);
  const int64_t now = NowSecs();
  // Readers order the queue by this number: it never repeats or goes back within a run.
  int64_t number = now > LastInetMailNr ? now : static_cast<int64_t>(LastInetMailNr) + 1;
  LastInetMailNr = static_cast<int32_t>(number);
  WriteLine(job, "q5");
  WriteLine(job, "0");
  WriteLine(job, std::to_string(now));
  WriteLine(job, "0");
  WriteLine(job, std::to_string(number));
  WriteLine(job, link.Inet.SourceDomain);
  WriteLine(job, sender);
  return job;
}

void Outbound_AddInetMailRecipient(OutFileRecord* job, const std::string& address) {
  size_t start = address.find_first_not_of(' ');
  AddRecipient(job, address, start == std::string::npos ? std::string() : address.substr(start));
}

bool Outbound_StartInetMailText(OutFileRecord* job) {
  if (job != nullptr && !Outbound_FlushJob(job)) return false;
  return StartText(job, "MS");
}

void Outbound_FinishInetMailJob(OutFileRecord* job) {
  if (job == nullptr) return;
  FinishJob(job, "QU", 'G', 'E', "Error renaming .MS$ to ", "Error renaming .QU$ to ");
  Outbound_FreeJob(job);
}

}  // namespace crv
