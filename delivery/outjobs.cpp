/*
 * Keeps output jobs in a linked pool, each one a file that grows by appending, so that more jobs
 * can exist than the process has handles. A data writer goes through AddData, which re-opens the
 * file when needed, and on to Append, which writes at once or, while data is held, collects a
 * block in Pending. A failed write ends in Outbound_MarkJobFailed, which cuts the file back,
 * renames it or, within a group, leaves it to the undo. Writes and truncations are announced to
 * the undo journal first. The pool and the hold and group depths are shared variables without a
 * lock, so calls must not overlap.
 */
#include "delivery/outjobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "delivery/pktout.h"
#include "delivery/routetdb.h"
#include "delivery/soupjobs.h"
#include "delivery/uucpjobs.h"
#include "foundation/databases.h"
#include "ftn/msgbaseio.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/undojournal.h"
#include "platform/files.h"

namespace crv {

int32_t LastInetMailNr = 0;

namespace {

// The list is in order of creation. Its records belong to the pool: Outbound_NewJob allocates
// them, and Outbound_FreeJob or Outbound_Reset deletes them.
OutFileRecord* poolHead = nullptr;
// The finishers of this build; SOUP files get theirs where they are built.
OutJobFinisher finishers[8] = {nullptr, nullptr, Outbound_FinishUucpNewsJob, nullptr, nullptr,
                               Outbound_FinishSoupJob, Outbound_FinishSoupJob};
// Handles the probe keeps free beyond the one a new job takes: the log, the databases and the
// message bases open files of their own while jobs are held open.
int handleReserve = 4;

constexpr size_t kJobBlockSize = 64 * 1024;
int g_holdData = 0;  // while a packet is tossed, job data is written in blocks
int g_groups = 0;    // a toss delivers in groups: a packet's messages are written at the commit

// Writes what the job holds; false (logged) when that failed.
bool WritePending(OutFileRecord* job) {
  // With nothing held this succeeds even for a closed job, so callers need not look at Pending
  // first.
  if (job->Pending.empty()) return true;
  // The first test that applies picks the error: no usable handle gives EBADF, a refusal by the
  // journal EIO, otherwise the result of the write itself counts.
  int rc = !job->IsOpen || job->Handle < 0                                  ? EBADF
           : !UndoJournal_BeforeWrite(job->Handle, -1, job->Pending.size()) ? EIO
                                                                             : platform::WriteFully(job->Handle, job->Pending);
  // Dropped after a failure too: part of the block may already be in the file, and a second
  // attempt would append it again.
  job->Pending.clear();
  if (rc != 0) {
    // After a partial write the length is unknown; Outbound_FileSize then asks the system for it.
    job->Length = -1;
    job->WriteError = rc;
    WriteLogIoError(IoErrorCode(rc), "Error writing " + job->FileName);
    return false;
  }
  return true;
}

// Takes Count bytes for the job's file; a full block goes out at once.
bool Append(OutFileRecord* job, const void* buffer, uint32_t count) {
  // Writing directly is allowed only while nothing is pending, or the new bytes would land in the
  // file ahead of older ones.
  if (g_holdData == 0 && job->Pending.empty()) {
    int rc = UndoJournal_BeforeWrite(job->Handle, -1, count)
                 ? platform::WriteFully(job->Handle, std::string_view(static_cast<const char*>(buffer), count))
                 : EIO;
    if (rc != 0) {
      job->Length = -1;
      job->WriteError = rc;
      WriteLogIoError(IoErrorCode(rc), "Error writing " + job->FileName);
      Outbound_MarkJobFailed(job, "write error");
      return false;
    }
    // An unknown length stays -1; adding to it would turn it into a wrong but plausible size.
    if (job->Length >= 0) job->Length += count;
    return true;
  }
  job->Pending.append(static_cast<const char*>(buffer), count);
  if (job->Length >= 0) job->Length += count;
  // The block goes out whole, not cut at the limit: 65000 bytes held plus 600 new ones make 65600,
  // above 65536, and all 65600 are written together.
  if (job->Pending.size() >= kJobBlockSize && !WritePending(job)) {
    Outbound_MarkJobFailed(job, "write error");
    return false;
  }
  return true;
}

void CloseHandle(OutFileRecord* job) {
  WritePending(job);
  // The journal has to hear of it before the close, because afterwards the system may give the
  // same handle number to another file.
  if (job->IsOpen && job->Handle >= 0) UndoJournal_Closed(job->Handle);
  if (job->IsOpen && job->Handle >= 0) ::close(job->Handle);
  job->Handle = -1;
  job->IsOpen = false;
}

std::string ProbeFileName() {
  std::string dir = TempDir.empty() ? std::string("/tmp/") : TempDir;
  // The fallback above means the string is never empty here, which back() requires.
  if (dir.back() != '/') dir += '/';
  return dir + "TESTFILE";
}

// Tries to create the probe file and the reserve; true when all could be had.
bool ProbeOnce() {
  const std::string name = ProbeFileName();
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  std::vector<int> spares;
  // Duplicates of the probe's handle use up table entries without needing more files. With a
  // reserve of 4 the probe holds five handles at its peak: one for the new job and four spare.
  for (int i = 0; i < handleReserve; ++i) {
    int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0) {
      ok = false;
      break;
    }
    spares.push_back(d);
  }
  // All of them are given back, so a true result only tells what was free at that moment; the
  // caller should open its file before anything else takes the handles.
  for (int d : spares) ::close(d);
  ::close(fd);
  ::unlink(name.c_str());
  return ok;
}

// The name a failed job's file is set aside under: its extension becomes "bad" (then "ba0".."ba9").
bool SetAside(OutFileRecord* job) {
  const std::string& from = job->FileName;
  size_t slash = from.rfind('/');
  size_t dot = from.rfind('.');
  // A dot counts only behind the last slash: "/out/0000abcd.qqq" becomes "/out/0000abcd.bad",
  // while "/out.d/job" has no extension and becomes "/out.d/job.bad".
  std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                         ? from.substr(0, dot)
                         : from;
  for (int i = -1; i < 10; ++i) {
    std::string to = stem + (i < 0 ? std::string(".bad") : ".ba" + std::to_string(i));
    int rc = platform::RenameNoReplace(from, to);
    if (rc == 0) {
      WriteLog(1, "Output job set aside as " + to);
      // The variable from refers to this same string, so it may change only after the last use of
      // the old name.
      job->FileName = to;
      return true;
    }
    // Only a name already taken leads on to the next candidate; any other error ends the search.
    if (rc != EEXIST) {
      WriteLogIoError(IoErrorCode(rc), "Failed to rename " + from);
      return false;
    }
  }
  return false;
}

// Shared body of the data writers. A failed job is refused at once, while a null job goes on to
// ReOpenOutFile, which logs it and returns false.
bool AddData(OutFileRecord* job, const void* buffer, uint32_t count, uint8_t bytesCounter,
             const char* notReopened) {
  if (job != nullptr && job->Failed) return false;
  if (!ReOpenOutFile(job)) {
    WriteLog(1, std::string(notReopened) + Long2Str(static_cast<int32_t>(count)) + " bytes");
    // What follows would be appended behind a gap: the job is no longer whole.
    Outbound_MarkJobFailed(job, "data lost");
    return false;
  }
  // An empty write still re-opens the file, but it does not raise UseCount.
  if (count == 0) return true;
  if (!Append(job, buffer, count)) return false;
  Progress_Add(bytesCounter, count);
  job->Bytes += static_cast<int32_t>(count);
  // Stopping at 255 matters because the 8-bit count would wrap to 0 and make the busiest job the
  // first one to be closed.
  if (job->UseCount < 255) ++job->UseCount;
  return true;
}

}  // namespace

void Outbound_Init() { LastInetMailNr = 0; }

// Releases the jobs without calling a finisher: data still held is written as each file is closed,
// and the files stay on disk under their current names.
void Outbound_Reset() {
  while (poolHead != nullptr) {
    OutFileRecord* next = poolHead->Next;
    CloseHandle(poolHead);
    delete poolHead;
    poolHead = next;
  }
  ResetFakeUserRecNr();
  GzipBatchLetter = 'g';
  GigoTErrorAddress.clear();
}

// Adds at the tail, since Outbound_FindJob and Outbound_PickFileToClose settle on the earliest
// match by walking from the head.
OutFileRecord* Outbound_NewJob() {
  OutFileRecord* job = new OutFileRecord();
  if (poolHead == nullptr) {
    poolHead = job;
  } else {
    OutFileRecord* p = poolHead;
    while (p->Next != nullptr) p = p->Next;
    p->Next = job;
  }
  return job;
}

void Outbound_FreeJob(OutFileRecord* job) {
  if (job == nullptr) return;
  // Walking by the address of the link lets the head and later records be unlinked in the same
  // way.
  OutFileRecord** link = &poolHead;
  while (*link != nullptr && *link != job) link = &(*link)->Next;
  if (*link == job) *link = job->Next;
  // The file itself is the finisher's business; only a handle left open is given back.
  CloseHandle(job);
  delete job;
}

OutFileRecord* Outbound_FindJob(uint16_t userRecNr, uint8_t kind) {
  // A job with FinishDue set already reached its size limit in this group, so it is passed over
  // and the next message for the link gets a new file.
  for (OutFileRecord* p = poolHead; p != nullptr; p = p->Next)
    if (p->UserRecNr == userRecNr && p->Kind == kind && !p->Failed && !p->ForUnknownSystem && !p->FinishDue)
      return p;
  return nullptr;
}

OutFileRecord* Outbound_FirstJob() { return poolHead; }

size_t Outbound_JobCount() {
  size_t n = 0;
  for (OutFileRecord* p = poolHead; p != nullptr; p = p->Next) ++n;
  return n;
}

OutFileRecord* Outbound_PickFileToClose() {
  OutFileRecord* kept = nullptr;
  // The strict comparison keeps the earlier of two jobs with equal counts.
  for (OutFileRecord* p = poolHead; p != nullptr; p = p->Next)
    if (p->IsOpen && (kept == nullptr || p->UseCount < kept->UseCount)) kept = p;
  if (kept == nullptr) WriteLog(1, "No files left to close!! Get ready for trouble ;)");
  return kept;
}

bool Outbound_EnsureFreeHandle() {
  // Each failed probe costs one open job, so the loop ends at the latest when none is left. With a
  // reserve of 4 and three handles free, the probe gets its file and two spares and fails; after
  // two jobs are closed, five are free and it passes.
  for (;;) {
    if (ProbeOnce()) return true;
    OutFileRecord* victim = Outbound_PickFileToClose();
    if (victim == nullptr) return false;
    CloseHandle(victim);
  }
}

void Outbound_CloseJobFile(OutFileRecord* job) {
  if (job != nullptr) CloseHandle(job);
}

bool ReOpenOutFile(OutFileRecord* job) {
  if (job == nullptr) {
    WriteLog(1, "[ReOpenOutFile] No admin!!");
    return false;
  }
  if (job->IsOpen) return true;
  if (job->Failed) return false;
  if (!Outbound_EnsureFreeHandle()) {
    WriteLog(1, "No free handle to re-open " + job->FileName);
    return false;
  }
  // Opened without O_CREAT, so a file that has disappeared is an error instead of being continued
  // as an empty one.
  int fd = ::open(job->FileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Failed to re-open " + job->FileName);
    return false;
  }
  // The seek does two things: it puts the next write at the end and yields the length.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    // Saved first, because close may change errno before it is logged.
    int err = errno;
    ::close(fd);
    WriteLogIoError(IoErrorCode(err), "Failed to re-open " + job->FileName);
    return false;
  }
  job->Handle = fd;
  job->IsOpen = true;
  job->Length = end;
  return true;
}

bool Outbound_ReserveHandle(const std::string& noHandleText) {
  if (Outbound_EnsureFreeHandle()) return true;
  WriteLog(1, noHandleText);
  MsgBase_NoteStoreFailure(EMFILE);
  return false;
}

OutFileRecord* Outbound_NewLinkJob(uint8_t kind, uint16_t userRecNr, const char* noHandleText, UserRecord& link) {
  // The handle and the user record are settled before the pool record is made, so a failure leaves
  // nothing behind to release.
  if (!Outbound_ReserveHandle(noHandleText)) return nullptr;
  if (!ReadUserRecord(userRecNr, link)) {
    WriteLog(1, "Cannot read user record " + Word2Str(userRecNr) + " for an output job");
    MsgBase_NoteStoreFailure(EIO);
    return nullptr;
  }
  OutFileRecord* job = Outbound_NewJob();
  job->Kind = kind;
  job->UserRecNr = userRecNr;
  job->SizeLimit = kNoSizeLimit;
  job->LinkName = link.SystemName.substr(0, kLinkNameMax);
  return job;
}

// Pads but never cuts: 42 becomes "00000042", while 123456789 keeps its nine digits. The buffer
// has room for any int32_t.
std::string Outbound_EightDigits(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08d", static_cast<int>(n));
  return buf;
}

int32_t Outbound_FreeMsgNumber(const std::string& dir, int32_t start, const char* what) {
  // A start of zero or less finds nothing, and stopping below the largest int32_t keeps the
  // increment, and a caller's n + 1, from overflowing.
  for (int32_t n = start; n > 0 && n < kNoSizeLimit; ++n) {
    const std::string path = dir + Outbound_EightDigits(n) + ".MSG";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) continue;
    if (errno == ENOENT) return n;
    WriteLogIoError(IoErrorCode(errno), std::string("Cannot look for free ") + what + " numbers at " + path);
    return 0;
  }
  return 0;
}

bool Outbound_CreateNumberedJobFile(OutFileRecord* job, const std::string& dir, const char* ext, const char* what,
                                    const char* noNumberText) {
  // Starting with EEXIST lets the loop begin, and makes a search that yields no number at all end
  // in the noNumberText branch.
  int rc = EEXIST;
  // If 00000001.MSG exists, the first number tried is 2; should that job file be taken already,
  // the search goes on from 3.
  for (int32_t n = Outbound_FreeMsgNumber(dir, 1, what); n != 0 && rc == EEXIST;
       n = Outbound_FreeMsgNumber(dir, n + 1, what)) {
    job->FileName = dir + Outbound_EightDigits(n) + ext;
    rc = Outbound_CreateJobFile(job);
    if (rc == 0) return true;
  }
  if (rc == EEXIST)
    WriteLog(1, noNumberText);
  else
    WriteLogIoError(IoErrorCode(rc), "Failed to create " + job->FileName);
  // Comes after the log line, which still needs FileName. On failure the caller's pointer is no
  // longer valid.
  Outbound_FreeJob(job);
  // EEXIST here means only that no number was left, so the failure is noted as EIO instead.
  MsgBase_NoteStoreFailure(rc == EEXIST ? EIO : rc);
  return false;
}

int Outbound_CreateJobFile(OutFileRecord* job) {
  int fd = -1;
  int rc = platform::CreateExclusive(job->FileName, fd, 0644);
  if (rc != 0) return rc;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Made in a group of the toss, it goes again when a stopped group is undone.
  if (!UndoJournal_Created(job->FileName)) {
    ::close(fd);
    ::unlink(job->FileName.c_str());
    // A file the journal could not record would survive an undo, so it is removed again and the
    // creation counts as failed.
    return EIO;
  }
  job->Handle = fd;
  job->IsOpen = true;
  // Only state tied to the open file starts afresh; Bytes, WholeSize and the message counts stay
  // as the caller has them.
  job->UseCount = 0;
  job->Length = 0;
  job->Pending.clear();
  return 0;
}

bool Outbound_CreateJobFileOrRelease(OutFileRecord* job, const char* failText) {
  int rc = Outbound_CreateJobFile(job);
  if (rc == 0) return true;
  WriteLogIoError(IoErrorCode(rc), failText + job->FileName);
  MsgBase_NoteStoreFailure(rc);
  // The record is gone after this, so a caller that gets false must not touch the job again.
  Outbound_FreeJob(job);
  return false;
}

namespace {

// Cuts a type 2+ packet back to its last whole message and writes the end word, a SOUP message
// file of earlier messages back to its last whole one; false when that cannot be done (the file
// is then left as it was cut).
bool CloseAtLastWholeMessage(OutFileRecord* job) {
  const bool packet = job->Kind == ojNetmailPkt || job->Kind == ojEchomailPkt;
  const bool soup = job->Kind == ojSoupMail || job->Kind == ojSoupNews;
  // The default WholeSize of -1 fails both tests, so a job without a recorded whole length is
  // never cut.
  if (packet ? (job->IsP2k || job->WholeSize < 58) : !(soup && !job->PerMessage && job->WholeSize > 0))
    return false;
  job->Pending.clear();
  int fd = job->IsOpen ? job->Handle : ::open(job->FileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const uint8_t endWord[2] = {0, 0};
  // The steps run in this order and stop at the first failure. With WholeSize 1000 and a file of
  // 1400 bytes, the file is cut to 1000 and a packet's end word goes to offset 1000, giving 1002
  // bytes; a SOUP file stays at 1000.
  bool ok = UndoJournal_BeforeTruncate(fd, job->WholeSize) && ::ftruncate(fd, static_cast<off_t>(job->WholeSize)) == 0 &&
            (!packet || (UndoJournal_BeforeWrite(fd, job->WholeSize, 2) &&
                         platform::WriteFullyAt(fd, endWord, 2, static_cast<off_t>(job->WholeSize))));
  UndoJournal_Closed(fd);
  if (job->IsOpen) {
    job->Handle = -1;
    job->IsOpen = false;
  }
  // Some file systems report a delayed write error only on close, so a failure here means the file
  // cannot be relied on as whole.
  if (::close(fd) != 0) ok = false;
  // Makes Outbound_FinishNow pass this failed job to its finisher; a packet is already complete
  // with its end word and needs no such mark.
  if (ok && soup) job->KeptWhole = true;
  return ok;
}

}  // namespace

void Outbound_MarkJobFailed(OutFileRecord* job, const std::string& reason) {
  // Only the first failure counts, so the message is noted and the job logged once, however many
  // writes are refused later.
  if (job == nullptr || job->Failed) return;
  // The message in hand did not get out whole: whoever took it from its input keeps it (and a
  // full disk makes the run end with 2).
  MsgBase_NoteStoreFailure(job->WriteError != 0 ? job->WriteError : -1);
  job->Failed = true;
  if (g_groups > 0) {
    // Its block held messages of the whole group: the group is undone, the file put back as it
    // was before it, and the job goes on from there.
    job->FailedInGroup = true;
    job->Pending.clear();
    UndoJournal_BreakGroup();
    WriteLog(1, "Output job " + job->FileName + " is incomplete (" + reason +
                    "); the messages of its group are kept for the next run");
    return;
  }
  if (CloseAtLastWholeMessage(job)) {
    WriteLog(1, "Output job " + job->FileName + " is incomplete (" + reason + "); closed after its last whole message");
    return;
  }
  WriteLog(1, "Output job " + job->FileName + " is incomplete (" + reason + "); not sending it");
  CloseHandle(job);
  if (!SetAside(job)) WriteLog(1, "Output job " + job->FileName + " could not be set aside");
}

// This writer and the five below differ only in the progress counter they feed and the text logged
// when the job cannot be re-opened.
bool Outbound_AddSmtpData(OutFileRecord* job, const void* buffer, uint32_t count) {
  return AddData(job, buffer, count, PrgOutSmtpBytes, "File not re-opened; not adding ");
}
bool Outbound_AddUucpMailData(OutFileRecord* job, const void* buffer, uint32_t count) {
  return AddData(job, buffer, count, PrgOutUucpBytes, "File not re-opened; not adding ");
}
bool Outbound_AddUucpBatchData(OutFileRecord* job, const void* buffer, uint32_t count) {
  return AddData(job, buffer, count, PrgOutUucpBytes, "File not re-opened; not adding ");
}
bool Outbound_AddNetmailData(OutFileRecord* job, const void* buffer, uint32_t count) {
  return AddData(job, buffer, count, PrgOutPktBytes, "File not re-opened; not adding ");
}
bool Outbound_AddEchomailData(OutFileRecord* job, const void* buffer, uint32_t count) {
  return AddData(job, buffer, count, PrgOutPktBytes, "File not re-opened; not adding ");
}
bool Outbound_AddSoupData(OutFileRecord* job, const void* buffer, uint32_t count) {
  return AddData(job, buffer, count, PrgOutSoupBytes, "SOUP job not re-opened; not adding ");
}

bool Outbound_WriteRaw(OutFileRecord* job, const void* buffer, uint32_t count) {
  // Unlike the data writers this does not re-open a closed job; the caller must have it open.
  if (job == nullptr || job->Failed || !job->IsOpen) return false;
  return Append(job, buffer, count);
}

int64_t Outbound_FileSize(OutFileRecord* job) {
  if (job == nullptr || !job->IsOpen) return -1;
  if (job->Length >= 0) return job->Length;
  struct stat st;
  if (::fstat(job->Handle, &st) != 0) return -1;
  // The system sees only what has been written, so held bytes are added: 1000 in the file and 200
  // in Pending make 1200.
  job->Length = st.st_size + static_cast<int64_t>(job->Pending.size());
  return job->Length;
}

bool Outbound_FlushJob(OutFileRecord* job) {
  if (job == nullptr || job->Failed) return false;
  if (WritePending(job)) return true;
  Outbound_MarkJobFailed(job, "write error");
  return false;
}

bool Outbound_FlushJobs() {
  if (g_groups > 0 && UndoJournal_GroupBroken()) return false;  // the group is undone
  bool ok = true;
  for (OutFileRecord* p = poolHead; p != nullptr; p = p->Next) {
    // A failure does not end the walk; the remaining jobs still get their data written.
    if (!p->Failed && !p->Pending.empty() && !Outbound_FlushJob(p)) ok = false;
    // A job that failed earlier in the group has nothing left to write, yet it must still make the
    // commit fail.
    if (p->FailedInGroup) ok = false;
  }
  // No packet is finished after a failure, so FinishDue stays set until the group is discarded or
  // a later flush succeeds.
  if (!ok) return false;
  // Packets that reached their size limit within the group are finished once all of it is out.
  for (OutFileRecord* p = poolHead; p != nullptr;) {
    // Read beforehand, since finishing a job may release its record.
    OutFileRecord* next = p->Next;
    if (p->FinishDue) {
      p->FinishDue = false;
      if (p->Kind == ojNetmailPkt)
        Outbound_FinishNetmailPkt(p);
      else
        Outbound_FinishEchomailPkt(p);
    }
    p = next;
  }
  return true;
}

void Outbound_BeginGroups() { ++g_groups; }

void Outbound_EndGroups() {
  // The depth drops before the flush, so a write that fails here is handled as one outside a
  // group: the file is cut back or set aside.
  if (g_groups > 0 && --g_groups == 0) Outbound_FlushJobs();
}

bool Outbound_InGroup() { return g_groups > 0; }

// Has to run before Outbound_GroupUndone, which closes the files: a block still pending then would
// be written into the restored file.
void Outbound_DiscardGroup() {
  for (OutFileRecord* p = poolHead; p != nullptr; p = p->Next) {
    p->Pending.clear();
    p->FinishDue = false;
  }
}

void Outbound_GroupUndone() {
  for (OutFileRecord* p = poolHead; p != nullptr;) {
    OutFileRecord* next = p->Next;
    struct stat st {};
    if (::stat(p->FileName.c_str(), &st) != 0) {
      // Made within the group: the undo removed it, and nothing of it is to be finished.
      if (errno == ENOENT) Outbound_FreeJob(p);
      p = next;
      continue;
    }
    // Jobs that had failed before the group began do not carry this mark and stay failed.
    if (p->FailedInGroup) {
      p->Failed = false;
      p->FailedInGroup = false;
      p->WriteError = 0;
    }
    if (!p->Failed) {
      CloseHandle(p);  // reopened at its end, as the undo left it
      p->Length = -1;
      // Follows the file back, for example from 5000 to 3000 after the undo, while -1 goes on
      // meaning that no whole length is recorded.
      if (p->WholeSize >= 0) p->WholeSize = st.st_size;
    }
    p = next;
  }
}

void Outbound_HoldJobData() { ++g_holdData; }

// Flushes on inner releases as well as the last, and a release without a matching hold leaves the
// count at 0.
void Outbound_ReleaseJobData() {
  if (g_holdData > 0) --g_holdData;
  Outbound_FlushJobs();
}

std::string GetNextSequenceNumber(const std::string& directory) {
  std::string dir = directory;
  // An empty directory gets no slash, which would turn the relative file name into one in the
  // root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string path = platform::FindFileNoCase(dir, "SEQUENCE.SEQ");
  if (path.empty()) path = dir + "SEQUENCE.SEQ";
  int32_t number = 1;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string line;
      std::getline(in, line);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      int32_t value = 0;
      // A first line that is no number starts the count again at 1, as a missing file does.
      if (Str2Long(Trim(line), value) && value > 0)
        number = value;
      else
        WriteLog(2, "No job number in " + path + "; starting at 1");
    } else if (errno != ENOENT) {
      WriteLogIoError(IoErrorCode(errno), "Failed to open " + path);
    }
  }
  std::string result = Long2Str(number);
  // The file holds the number to hand out next: "41" is returned and "42" stored. Storing comes
  // first, so when it fails no number is given out that the next call would repeat.
  int rc = platform::ReplaceFileAtomically(path, Long2Str(number + 1) + "\r\n");
  if (rc != 0) {
    WriteLogIoError(IoErrorCode(rc), "Failed to create " + path);
    return "";
  }
  return result;
}

void SetOutJobFinisher(uint8_t kind, OutJobFinisher finisher) {
  // The table has eight entries, so larger kinds are ignored. Outbound_FinishNow calls the entries
  // only for UUCP news and the two SOUP kinds.
  if (kind < 8) finishers[kind] = finisher;
}

void Outbound_FinishNow() {
  OutFileRecord* p = poolHead;
  while (p != nullptr) {
    OutFileRecord* next = p->Next;
    // A failed job normally just loses its record; the exception is a SOUP file cut back to its
    // whole messages, which still goes to its finisher.
    if (p->Failed && !(p->KeptWhole && finishers[p->Kind] != nullptr)) {
      // Already set aside and logged when its write failed.
      Outbound_FreeJob(p);
    } else {
      switch (p->Kind) {
        case ojNetmailPkt:
          Outbound_FinishNetmailPkt(p);
          break;
        case ojEchomailPkt:
          Outbound_FinishEchomailPkt(p);
          break;
        case ojUucpNews:
        case ojSoupMail:
        case ojSoupNews:
          if (finishers[p->Kind] != nullptr)
            finishers[p->Kind](p);
          else
            WriteLog(1, "Finishing output jobs of type " + Byte2Str(p->Kind) +
                            " is not available in this build");
          break;
        // These jobs stay in the pool after the log line; Outbound_CloseAll releases them
        // afterwards.
        default:
          WriteLog(0, "Outbound_FinishNow: Unsupported type " + Byte2Str(p->Kind));
          break;
      }
    }
    p = next;
  }
}

void Outbound_CloseAll() {
  Outbound_FinishNow();
  while (poolHead != nullptr) Outbound_FreeJob(poolHead);
}

// A negative value counts as 0, which leaves the probe asking for a single handle.
void Outbound_SetHandleReserve(int reserve) { handleReserve = reserve < 0 ? 0 : reserve; }

}  // namespace crv
