// The output job pool: every file the gateway hands to another program (FTN packets, UUCP, SMTP,
// INET.MAIL and SOUP jobs) is an OutFileRecord of this pool. A busy run may have more jobs than
// the process has file handles, so the pool closes the least used open job when a handle is
// needed and every write re-opens its job first.
//
// A job whose write fails is marked failed and noted as a message that could not be written (its
// input is kept). A type 2+ packet is cut back to its last whole message and closed with its end
// word, and a SOUP message file of several messages to its last whole one (it is still listed at
// the finish), so the messages already in them still go out; any other job (or one that cannot be
// cut) is closed and renamed to an extension no packer or mailer takes. Failed jobs are never
// continued; the next message for the link starts a new job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crv {

struct UserRecord;

// OutJobKinds
enum OutJobKinds : uint8_t {
  ojSmtpMail = 0,
  ojUucpMail = 1,
  ojUucpNews = 2,
  ojNetmailPkt = 3,
  ojEchomailPkt = 4,
  ojSoupMail = 5,
  ojSoupNews = 6,
  ojInetMail = 7,
};

inline constexpr int32_t kNoSizeLimit = 2147483647;
inline constexpr size_t kOutFileNameMax = 90;
inline constexpr size_t kLinkNameMax = 22;

struct OutFileRecord {
  uint8_t Kind = 0;             // OutJobKinds
  uint16_t UserRecNr = 0;       // the link, or a substitute number for a system that is not one
  int Handle = -1;              // the current file while IsOpen
  std::string FileName;         // full path of the current file, at most 90
  bool IsOpen = false;
  uint8_t UseCount = 0;         // data writes, kept at 255
  int32_t SizeLimit = 0;        // finished after a message once the file is this long
  uint8_t IsP2k = 0;
  int32_t HeaderOfs = 0;        // position of the header of the message being written
  uint16_t EnvelopeRoom = 0;    // UUCP mail jobs
  std::vector<std::string> Recipients;  // SOUP mail jobs, each at most 50
  std::string LinkName;         // for log and statistics lines, at most 22
  int32_t NewsCount = 0;
  int32_t MailCount = 0;
  int32_t Bytes = 0;            // bytes written through the data writers
  bool Failed = false;          // a write failed; the file was closed or set aside
  int WriteError = 0;           // the error of the write that failed (0: none known)
  int64_t WholeSize = -1;       // type 2+ packets: the length after the header or the last whole message
  bool ForUnknownSystem = false;  // a packet for a system that is not a link: never continued
  bool PerMessage = false;      // SOUP jobs of a CLSOUP link: finished after each message
  bool KeptWhole = false;       // failed, but cut back to its whole messages: still finished
  std::string Pending;          // data not yet written, appended in blocks
  int64_t Length = -1;          // the file's length with Pending, -1 until known
  bool FinishDue = false;       // at its size limit within a toss's group: finished at the commit
  bool FailedInGroup = false;   // failed within a toss's group: the undo of the group mends it
  OutFileRecord* Next = nullptr;
};

// Unit start, and the main block's reset before route.tdb is read (which also puts the GZIPBATCH
// and GIGOTERROR settings of delivery/routetdb.h back to their defaults).
void Outbound_Init();
void Outbound_Reset();

// The last INET.MAIL job number of this program run.
extern int32_t LastInetMailNr;

// Pool records.
OutFileRecord* Outbound_NewJob();
void Outbound_FreeJob(OutFileRecord* job);
// The first job of the pool with this link and kind that has not failed (packets for systems
// that are not links are never found).
OutFileRecord* Outbound_FindJob(uint16_t userRecNr, uint8_t kind);
OutFileRecord* Outbound_FirstJob();
size_t Outbound_JobCount();

// The open job with the smallest UseCount (the earliest of equals); none after a log line.
OutFileRecord* Outbound_PickFileToClose();
// A file handle is free for one more file (closing pool files as needed).
bool Outbound_EnsureFreeHandle();
// The same before a job's new file: without one NoHandleText is logged at level 1 and the
// message is noted as not stored.
bool Outbound_ReserveHandle(const std::string& noHandleText);
// Closes the job's file (if open); the job stays in the pool.
void Outbound_CloseJobFile(OutFileRecord* job);
// The job's file is open and positioned at its end.
bool ReOpenOutFile(OutFileRecord* job);

// Creates the job's FileName as a new file (O_EXCL) and opens it; 0 or the errno value.
int Outbound_CreateJobFile(OutFileRecord* job);
// The same for a creator: on failure FailText and the name are logged with the I/O error, the
// message is noted as not stored, the job is released and the result is false.
bool Outbound_CreateJobFileOrRelease(OutFileRecord* job, const char* failText);

// The frame every job creator shares: a free handle (else NoHandleText at level 1), the link's
// record, a new record of Kind for it with no size limit and the link's name; none on failure,
// the message then noted as not stored.
OutFileRecord* Outbound_NewLinkJob(uint8_t kind, uint16_t userRecNr, const char* noHandleText, UserRecord& link);

// Creates Dir + N + Ext for the smallest 8-digit N from 1 with no N.MSG in Dir (O_EXCL, going on
// to the next number when another job takes one first); the job's FileName is that file. Stops at
// the first look-up error other than "does not exist" (logged, level 1, with What): guessing past
// it could take a waiting job's name. On failure logs NoNumberText (no number could be had) or the
// creation error, notes the message as not stored and releases the job.
bool Outbound_CreateNumberedJobFile(OutFileRecord* job, const std::string& dir, const char* ext, const char* what,
                                    const char* noNumberText);
// The first such N (0 when none) and its 8-digit text.
int32_t Outbound_FreeMsgNumber(const std::string& dir, int32_t start, const char* what);
std::string Outbound_EightDigits(int32_t n);

// Ends a job after a failed write (see above), logged at level 1 with Reason.
void Outbound_MarkJobFailed(OutFileRecord* job, const std::string& reason);

// The data writers: append Count bytes to the job; false when nothing (or not everything) was
// written, the job then being failed or left without the data.
bool Outbound_AddSmtpData(OutFileRecord* job, const void* buffer, uint32_t count);
bool Outbound_AddUucpMailData(OutFileRecord* job, const void* buffer, uint32_t count);
bool Outbound_AddUucpBatchData(OutFileRecord* job, const void* buffer, uint32_t count);
bool Outbound_AddNetmailData(OutFileRecord* job, const void* buffer, uint32_t count);
bool Outbound_AddEchomailData(OutFileRecord* job, const void* buffer, uint32_t count);
bool Outbound_AddSoupData(OutFileRecord* job, const void* buffer, uint32_t count);

// Writes Count bytes at the end of the job's file without counting them as data (headers and
// terminators of the creators and finishers); false after failing the job.
bool Outbound_WriteRaw(OutFileRecord* job, const void* buffer, uint32_t count);
// Current length of the job's file (it must be open); -1 on error.
int64_t Outbound_FileSize(OutFileRecord* job);
// While held (a packet being tossed) job data goes out in blocks; holds nest. FlushJob writes
// what a job holds (a failure marks it failed, as a failed write does); FlushJobs all of them,
// before the input they came from is deleted; the last release flushes too.
bool Outbound_FlushJob(OutFileRecord* job);
bool Outbound_FlushJobs();
void Outbound_HoldJobData();
void Outbound_ReleaseJobData();
// While a toss delivers in groups (Outbound_BeginGroups .. Outbound_EndGroups, nesting) a
// packet's messages stay in its job's block until the group is committed: FlushJobs writes them
// (false when a job's write failed, now or earlier in the group) and then finishes the packets
// that reached their size limit in the group. A job that fails within a group is only marked
// failed (its file is left to the undo of the group, which breaks). Outbound_DiscardGroup drops
// what the jobs hold; once the group is undone, Outbound_GroupUndone takes every job's length
// from its file again, mends the jobs that failed in the group and drops a job whose file the
// undo removed (without its finisher).
void Outbound_BeginGroups();
void Outbound_EndGroups();
bool Outbound_InGroup();
void Outbound_DiscardGroup();
void Outbound_GroupUndone();

// The next job number of a directory from its SEQUENCE.SEQ; empty when the file cannot be written.
std::string GetNextSequenceNumber(const std::string& directory);

// Finishers of the kinds other units build (UUCP news batches, SOUP files).
using OutJobFinisher = void (*)(OutFileRecord* job);
void SetOutJobFinisher(uint8_t kind, OutJobFinisher finisher);

// Finishes every collecting job of the pool (end of a run, after packing).
void Outbound_FinishNow();
// End of the program: Outbound_FinishNow, then every record left is released.
void Outbound_CloseAll();

// Tests: the number of spare handles the probe keeps for the rest of the program.
void Outbound_SetHandleReserve(int reserve);

}  // namespace crv
