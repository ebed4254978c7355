/*
 * Builds outgoing packets message by message on top of the shared pool of output jobs. A New call
 * continues the link's open job or creates a file and writes its header; the caller adds the body,
 * and the matching End call closes off the message. End also compares the packet with its size
 * limit and may finish it, so the next message has to start with a New call again instead of a
 * kept pointer. Inside a group, flushing and finishing are put off until the group is written. A
 * separate pair of calls notes where a message header starts and overwrites it later.
 */
#include "delivery/pktout.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/undojournal.h"
#include "ftn/msgbaseio.h"
#include "ftn/p2k.h"
#include "platform/clock.h"

namespace crv {

namespace {

constexpr uint16_t kFirstFakeUserRecNr = 32768;
uint16_t nextFakeUserRecNr = kFirstFakeUserRecNr;
// Serials tried when a packet name is already taken by a file of someone else.
constexpr int kNameAttempts = 100;

// The result has one to three characters, so a configured "QQQX" gives "qqq".
std::string BuildExtension() {
  std::string ext = SysCfg.PacketBuildExtension.empty() ? std::string("qqq") : SysCfg.PacketBuildExtension;
  return LoCaseStr(ext.substr(0, 3));
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// AkaNr counts from 1: 2 picks Aka[1]. With 0 or a number above kAkaCount the address stays as
// FtnAddress constructs it. The point is cleared, so 2:200/1.5 comes back as 2:200/1.
FtnAddress SystemAkaNode(uint8_t akaNr) {
  FtnAddress a;
  if (akaNr >= 1 && akaNr <= kAkaCount) a = SysCfg.Aka[akaNr - 1];
  a.point = 0;
  return a;
}

// Joins the three numbers as zone:net/node; {2, 9999, 7} gives "2:9999/7".
std::string FakeAkaText(const UserRecord& link) {
  return Word2Str(link.Bbs.FakeAka[0]) + ":" + Word2Str(link.Bbs.FakeAka[1]) + "/" +
         Word2Str(link.Bbs.FakeAka[2]);
}

// The common creator frame up to the open file: a free handle, a pool record, a name that was
// not taken. None after the log lines.
OutFileRecord* CreatePacketJob(uint8_t kind, uint16_t userRecNr, const UserRecord* link, bool crash,
                               const char* noHandleText, std::string& serial) {
  // The handle is reserved before a pool record is taken, so a failure here leaves no job to free.
  if (!Outbound_ReserveHandle(noHandleText)) return nullptr;
  OutFileRecord* job = Outbound_NewJob();
  job->Kind = kind;
  job->UserRecNr = userRecNr;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    serial = NextMsgIdSerial();
    job->FileName = PacketFileName(link, crash, serial);
    int rc = Outbound_CreateJobFile(job);
    if (rc == 0) {
      job->UseCount = 0;
      return job;
    }
    // Only a name clash is worth another serial. Other errors end the loop at once; the caller
    // just sees nullptr, while the cause goes to MsgBase_NoteStoreFailure.
    if (rc != EEXIST) {
      WriteLogIoError(IoErrorCode(rc), "Failed to create " + job->FileName);
      Outbound_FreeJob(job);
      MsgBase_NoteStoreFailure(rc);
      return nullptr;
    }
  }
  // The log line reads the job's file name and so has to come before the job is freed.
  WriteLog(1, "Failed to create " + job->FileName + ": no free packet name");
  Outbound_FreeJob(job);
  MsgBase_NoteStoreFailure(EEXIST);
  return nullptr;
}

OutFileRecord* NewLinkPkt(uint8_t kind, uint16_t userRecNr, const FtnAddress& origin, bool crash) {
  // An open job is returned as it is. Origin and crash matter only when a packet is created, so a
  // crash netmail that follows a normal one joins the packet already open, under its old name.
  if (OutFileRecord* job = Outbound_FindJob(userRecNr, kind)) return job;
  const bool netmail = kind == ojNetmailPkt;
  UserRecord link;
  if (!ReadUserRecord(userRecNr, link)) {
    WriteLog(1, "Cannot read user record " + Word2Str(userRecNr) + " for a PKT file");
    MsgBase_NoteStoreFailure(EIO);
    return nullptr;
  }
  const bool ftn = link.UserType == UserFtn;
  const bool p2k = ftn && link.Ftn.PktFormat != 0;
  std::string serial;
  OutFileRecord* job = CreatePacketJob(
      kind, userRecNr, &link, netmail && crash,
      netmail ? "No free handle to start a new PKT file for netmail; aborting"
              : "No free handle to start a new PKT file for echomail; aborting",
      serial);
  if (job == nullptr) return nullptr;
  job->IsP2k = p2k ? 1 : 0;
  // Zero means no limit. A value above 0x7FFFFFFF would not fit the signed 32-bit field and is
  // treated as no limit too.
  job->SizeLimit = (ftn && link.Ftn.PacketLimit != 0 && link.Ftn.PacketLimit <= 0x7FFFFFFFu)
                       ? static_cast<int32_t>(link.Ftn.PacketLimit)
                       : kNoSizeLimit;
  std::string forText;
  if (link.UserType == UserBbs) {
    // LinkName is cut to kLinkNameMax because it is stored in the job for the statistics line; the
    // log line gets the full text.
    job->LinkName = FakeAkaText(link).substr(0, kLinkNameMax);
    forText = "(BBS i/f) " + FakeAkaText(link);
  } else {
    job->LinkName = FtnAddressToText(link.Ftn.Address).substr(0, kLinkNameMax);
    forText = FtnAddressToText(link.Ftn.Address);
  }
  WriteLog(6, std::string(netmail ? "Created (netmail) " : "Created (echomail) ") +
                  (p2k ? "PKT2000" : "PKT") + " file " + serial + " for " + forText);
  Progress_Add(PrgOutPktJobs, 1);
  if (p2k)
    WriteP2kHeader(job, link, origin);
  else
    WritePktHeader(job, link, origin);
  return job;
}

// A job that failed within a toss's group stays for the undo of the group to mend.
void ReleaseFailed(OutFileRecord* job) {
  if (!job->FailedInGroup) Outbound_FreeJob(job);
}

// Serves netmail and echomail alike. The job may be gone on return, either freed after a failure
// or finished at its limit.
bool EndMsg(OutFileRecord* job, const char* notReopened) {
  if (job == nullptr) return false;
  if (job->Failed) {
    ReleaseFailed(job);
    return false;
  }
  if (!ReOpenOutFile(job)) {
    WriteLog(1, notReopened);
    Outbound_MarkJobFailed(job, "message not ended");
    ReleaseFailed(job);
    return false;
  }
  // Only PKT messages are closed by a NUL; P2K messages get no terminator.
  if (!job->IsP2k) {
    const uint8_t nul = 0;
    if (!Outbound_WriteRaw(job, &nul, 1)) {
      ReleaseFailed(job);
      return false;
    }
    Progress_Add(PrgOutPktBytes, 1);
  }
  // Outside a toss's groups each message reaches the file whole before the next one is taken:
  // its dupe key and its packet's deletion count on it. Within a group all of that is committed
  // after the group's jobs are written, and the message waits in the job's block till then.
  if (!Outbound_InGroup() && !Outbound_FlushJob(job)) {
    ReleaseFailed(job);
    return false;
  }
  int64_t size = Outbound_FileSize(job);
  // WholeSize marks the end of the last complete message in a PKT file. It starts at 58, once the
  // header is written, and moves on only after a message's NUL.
  if (!job->IsP2k) job->WholeSize = size;
  // The check follows the message, so a packet may pass its limit by part of its last message.
  // With a limit of 260 and messages of 101 bytes including the NUL, the size is 159 after the
  // first and 260 after the second, which finishes the packet.
  if (size >= job->SizeLimit) {
    if (Outbound_InGroup())
      job->FinishDue = true;  // finished once the group's messages are in it
    else if (job->Kind == ojNetmailPkt)
      Outbound_FinishNetmailPkt(job);
    else
      Outbound_FinishEchomailPkt(job);
  }
  return true;
}

void FinishPkt(OutFileRecord* job) {
  if (job == nullptr) return;
  if (job->Failed) {
    // While a group is open, a job that failed in it has to stay for the undo; outside a group it
    // is released here.
    if (!job->FailedInGroup || !Outbound_InGroup()) Outbound_FreeJob(job);
    return;
  }
  if (!ReOpenOutFile(job)) {
    WriteLog(1, "File not re-opened; cannot finish message");
    return;
  }
  if (!job->IsP2k) {
    // This zero word stands where the next message's type word would be, which tells a reader that
    // the packet is over. With the last message's NUL, a packet holding messages ends in three
    // zero bytes.
    const uint8_t endWord[2] = {0, 0};
    if (!Outbound_WriteRaw(job, endWord, 2)) {
      Outbound_FreeJob(job);
      return;
    }
    Progress_Add(PrgOutPktBytes, 2);
  }
  if (!Outbound_FlushJob(job)) {
    Outbound_FreeJob(job);
    return;
  }
  // The descriptor is taken out of the job before the close, so the job no longer refers to it
  // whether or not the close succeeds.
  int fd = job->Handle;
  job->Handle = -1;
  job->IsOpen = false;
  if (::close(fd) != 0) {
    WriteLogIoError(IoErrorCode(errno), "Error closing " + job->FileName);
    Outbound_MarkJobFailed(job, "close failed");
    Outbound_FreeJob(job);
    return;
  }
  // Written only after a successful close, and before the release because it reads the job's
  // fields.
  StatEntry_Packet(kStatOut, "LOCAL", job->LinkName, job->Bytes, job->NewsCount, job->MailCount);
  Outbound_FreeJob(job);
}

}  // namespace

void EncodePktHeader(const UserRecord& link, const FtnAddress& origin, const struct tm& now, uint8_t* out) {
  // Out must have room for kPktHeaderBytes. Clearing it first pads a short password with NULs and
  // wipes whatever an earlier header left in the buffer.
  std::memset(out, 0, kPktHeaderBytes);
  FtnAddress dest = link.UserType == UserBbs ? SystemAkaNode(link.Bbs.SystemAka) : link.Ftn.Address;
  PutU16(out + 0, origin.node);
  PutU16(out + 2, dest.node);
  // tm_year counts from 1900, so 127 goes out as 2027, while the month keeps the 0 to 11 range of
  // tm_mon.
  PutU16(out + 4, static_cast<uint16_t>(now.tm_year + 1900));
  PutU16(out + 6, static_cast<uint16_t>(now.tm_mon));
  PutU16(out + 8, static_cast<uint16_t>(now.tm_mday));
  PutU16(out + 10, static_cast<uint16_t>(now.tm_hour));
  PutU16(out + 12, static_cast<uint16_t>(now.tm_min));
  // tm_sec can be 60 in a leap second; the field stops at 59.
  PutU16(out + 14, static_cast<uint16_t>(now.tm_sec > 59 ? 59 : now.tm_sec));
  PutU16(out + 16, 0);
  PutU16(out + 18, 2);
  PutU16(out + 20, origin.net);
  PutU16(out + 22, dest.net);
  out[24] = 0xFE;
  out[25] = 1;
  if (link.UserType == UserFtn) {
    // Trailing blanks are dropped before the cut to eight characters. "abc  " leaves five NULs
    // after it, while eight characters fill the field with no terminator.
    std::string pw = TrimRight(link.Ftn.PktPassword).substr(0, 8);
    std::memcpy(out + 26, pw.data(), pw.size());
  }
  PutU16(out + 34, origin.zone);
  PutU16(out + 36, dest.zone);
  PutU16(out + 38, origin.net);
  // The same capability word as the 1 at offset 44 with its bytes swapped; type 2+ readers compare
  // the two, so they must change together.
  PutU16(out + 40, 0x0100);
  out[42] = 0;
  out[43] = 0;
  PutU16(out + 44, 1);
  PutU16(out + 46, origin.zone);
  PutU16(out + 48, dest.zone);
  PutU16(out + 50, origin.point);
  PutU16(out + 52, dest.point);
  PutU32(out + 54, 0);
}

void WritePktHeader(OutFileRecord* job, const UserRecord& link, const FtnAddress& origin) {
  uint8_t buf[kPktHeaderBytes];
  std::tm now = platform::LocalNow();
  EncodePktHeader(link, origin, now, buf);
  if (!Outbound_WriteRaw(job, buf, kPktHeaderBytes))
    WriteLog(1, "Error writing PKT header");
  else
    job->WholeSize = kPktHeaderBytes;
  Progress_Add(PrgOutPktBytes, kPktHeaderBytes);
}

void WriteP2kHeader(OutFileRecord* job, const UserRecord& link, const FtnAddress& origin) {
  uint8_t buf[kP2kHeaderSize];
  EncodeP2kHeader(link, origin, buf);
  if (!Outbound_WriteRaw(job, buf, kP2kHeaderSize)) WriteLog(1, "Error writing P2K header");
  Progress_Add(PrgOutPktBytes, kP2kHeaderSize);
}

std::string PacketFileName(const UserRecord* link, bool crash, const std::string& serial) {
  // A BBS link's OutPath is used as it stands and must bring its own trailing slash; the common
  // outbound directory gets one added if needed.
  std::string dir = (link != nullptr && link->UserType == UserBbs) ? link->Bbs.OutPath
                                                                    : WithSlash(SysCfg.OutboundDir);
  std::string ext = BuildExtension();
  // Crash packets differ only in the first letter of the extension: "qqq" becomes "cqq".
  if (crash && !ext.empty()) ext[0] = 'c';
  return dir + serial + "." + ext;
}

OutFileRecord* Outbound_NewNetmailPkt(uint16_t userRecNr, const FtnAddress& origin, bool crash) {
  OutFileRecord* job = NewLinkPkt(ojNetmailPkt, userRecNr, origin, crash);
  if (job == nullptr) return nullptr;
  Progress_Add(PrgOutPktMsgs, 1);
  // A message is counted when it is begun, not when it is ended; echomail does the same with
  // NewsCount.
  ++job->MailCount;
  return job;
}

OutFileRecord* Outbound_NewEchomailPkt(uint16_t userRecNr, const FtnAddress& origin) {
  OutFileRecord* job = NewLinkPkt(ojEchomailPkt, userRecNr, origin, false);
  if (job == nullptr) return nullptr;
  Progress_Add(PrgOutPktMsgs, 1);
  ++job->NewsCount;
  return job;
}

OutFileRecord* Outbound_NewPktForUnknownSystem(const FtnAddress& destination, const FtnAddress& origin,
                                               bool crash) {
  // The numbers run from 32768 to 65534 and then start over; 65535 is not handed out.
  uint16_t fake = nextFakeUserRecNr;
  // The substitute numbers stay in the upper half; such jobs are never found by a link's number.
  nextFakeUserRecNr = nextFakeUserRecNr == 0xFFFE ? kFirstFakeUserRecNr : nextFakeUserRecNr + 1;
  WriteLog(3, "[Outbound] Assigned fake UserRecNr " + Word2Str(fake));
  std::string serial;
  OutFileRecord* job = CreatePacketJob(ojNetmailPkt, fake, nullptr, crash,
                                       "No free handle to start a new PKT file for netmail; aborting", serial);
  if (job == nullptr) return nullptr;
  job->ForUnknownSystem = true;
  job->IsP2k = 0;
  // Without a limit, EndMsg does not finish this packet by size, so it stays open until it is
  // finished explicitly.
  job->SizeLimit = kNoSizeLimit;
  WriteLog(6, "Created (netmail) PKT file " + serial + " for " + FtnAddressToText(destination));
  Progress_Add(PrgOutPktJobs, 1);
  UserRecord made;
  made.UserType = UserFtn;
  made.Ftn.Address = destination;
  made.Ftn.PktPassword.clear();
  job->LinkName = FtnAddressToText(destination).substr(0, kLinkNameMax);
  WritePktHeader(job, made, origin);
  Progress_Add(PrgOutPktMsgs, 1);
  ++job->MailCount;
  return job;
}

void ResetFakeUserRecNr() { nextFakeUserRecNr = kFirstFakeUserRecNr; }

bool Outbound_EndNetmailMsg(OutFileRecord* job) {
  return EndMsg(job, "File not re-opened; cannot finish message");
}

bool Outbound_EndEchomailMsg(OutFileRecord* job) {
  return EndMsg(job, "File not re-opened; not checking limit");
}

void Outbound_FinishNetmailPkt(OutFileRecord* job) { FinishPkt(job); }
void Outbound_FinishEchomailPkt(OutFileRecord* job) { FinishPkt(job); }

// Call it just before the message header is written. The job holds a single offset, so each
// message header needs its own mark before it can be rewritten.
void Outbound_MarkMsgHeader(OutFileRecord* job) {
  if (job == nullptr || job->Failed) return;
  if (!ReOpenOutFile(job)) {
    WriteLog(1, "File not re-opened; header offset not stored");
    Outbound_MarkJobFailed(job, "header offset not stored");
    return;
  }
  int64_t size = Outbound_FileSize(job);
  job->HeaderOfs = static_cast<int32_t>(size < 0 ? 0 : size);
}

bool Outbound_RewriteMsgHeader(OutFileRecord* job, const void* buffer, uint32_t count) {
  if (job == nullptr || job->Failed) return false;
  if (!ReOpenOutFile(job)) {
    WriteLog(1, "File not re-opened; P2K message header not updated");
    Outbound_MarkJobFailed(job, "message header not updated");
    return false;
  }
  // pwrite works on the file itself, so the old header must not still be waiting in the job's
  // block.
  if (!Outbound_FlushJob(job)) return false;
  // The journal has to accept the range before it is overwritten; if it refuses, nothing is
  // written and the step counts as an EIO error. pwrite leaves the file position alone, so later
  // data still goes on at the end.
  ssize_t n = UndoJournal_BeforeWrite(job->Handle, job->HeaderOfs, count)
                  ? ::pwrite(job->Handle, buffer, count, job->HeaderOfs)
                  : (errno = EIO, -1);
  // A short write fails as well. It does not set errno, hence the EIO in its place.
  if (n != static_cast<ssize_t>(count)) {
    WriteLogIoError(IoErrorCode(n < 0 ? errno : EIO), "Error writing " + job->FileName);
    Outbound_MarkJobFailed(job, "write error");
    return false;
  }
  return true;
}

}  // namespace crv
