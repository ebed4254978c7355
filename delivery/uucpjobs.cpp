/*
 * Builds UUCP mail and news jobs in a link's spool directory and releases them by renaming. A job
 * has an execute file, a data file and, unless the link has GigoT specials, a command file,
 * written under extensions ending in "$". Mail runs create, add recipients, start data, write
 * data, finish, because the recipients extend the still open "C rmail" line. News closes its
 * execute file at once and lets one data file gather articles until the size limit or a finish.
 * The job record carries the state between calls, and its FileName moves from .XQ$ to .DA$ on the
 * way.
 */
#include "delivery/uucpjobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "delivery/routetdb.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "ftn/msgbaseio.h"
#include "internet/batchheader.h"
#include "internet/rfcreplies.h"
#include "internet/uucpspool.h"
#include "platform/files.h"

namespace crv {

namespace {

// Counted from 1, so the switch read is LogSwitches[13].
constexpr int kLogCreatedUucpJobs = 14;
// Used when MaximumRmailLength is 0. The room covers the recipients with their leading blanks, not
// the words "C rmail".
constexpr uint16_t kDefaultRmailRoom = 63000;
constexpr int32_t kRnewsHeaderSize = 18;  // "#! rnews " + 8 digits + LF
// The largest length that eight digits can hold.
constexpr int64_t kLargestRnewsLength = 99999999;

std::string UucpName(const UserRecord& link) { return Trim(link.SystemName); }

// The link's directory under the spool directory (made when missing); empty when its name cannot
// be one or the directory cannot be made.
std::string JobDirectory(const UserRecord& link) {
  const std::string name = UpCaseStr(UucpName(link));
  // Checked before the name is joined to the spool path, since it becomes a directory name there.
  if (!IsSafeSpoolName(name)) {
    WriteLog(1, "UUCP link name unusable as a spool directory: \"" + name + "\"");
    return std::string();
  }
  const std::string spool = NormalizeDirName(SysCfg.SpoolDirectory);
  // A directory that exists in other letter case is used as it is; only a new one gets the
  // upper-case name.
  std::string dir = platform::FindFileNoCase(spool, name);
  if (dir.empty()) dir = spool + name;
  int rc = platform::MakeDirTree(dir);
  if (rc != 0) {
    WriteLogIoError(IoErrorCode(rc), "Cannot make the spool directory " + dir);
    return std::string();
  }
  return dir + "/";
}

// The job's names without their extensions: Stem is the directory and JobId.
std::string StemOf(const OutFileRecord* job) { return job->FileName.substr(0, job->FileName.size() - 4); }

std::string ExecuteFileText(const UucpJobNames& names, bool gigot, const char* command) {
  const std::string sys = Trim(SysCfg.SystemUucpName);
  std::string text;
  if (gigot) text += "#-f " + GigoTErrorAddress + "\n";
  text += "U crvlink " + sys + "\n";
  text += "Z\n";
  text += "F D." + names.SysPart + names.RemoteId + "\n";
  text += "I D." + names.SysPart + names.RemoteId + "\n";
  text += command;
  return text;
}

// Writes the command file; the job goes on without it when it cannot be made.
void WriteCommandFile(const std::string& stem, const UucpJobNames& n) {
  const std::string name = stem + ".CM$";
  const std::string remote = n.SysPart + n.RemoteId;
  // With JobId "0B5", RemoteId "B5" and SysPart "gatesystem", the first line sends 0B5.DAT as
  // D.gatesystemB5 and the second 0B5.XQT as X.gatesystemB5. The lines use the published names,
  // although the files still have their "$" extensions now.
  const std::string text = "S " + n.JobId + ".DAT D." + remote + " crvlink - " + n.JobId + ".DAT 0666\n" +
                           "S " + n.JobId + ".XQT X." + remote + " crvlink - " + n.JobId + ".XQT 0666\n";
  int fd = -1;
  // A mail job still has its execute file open here, so this file needs a handle of its own.
  int rc = Outbound_EnsureFreeHandle() ? platform::CreateExclusive(name, fd, 0644) : EMFILE;
  if (rc == 0) {
    rc = platform::WriteFully(fd, text);
    // Closing can report a write error too; it counts only when the writing went well, so the
    // first error is the one logged.
    if (::close(fd) != 0 && rc == 0) rc = errno;
    // Half a command file would send half a job.
    if (rc != 0) ::unlink(name.c_str());
  }
  if (rc != 0) WriteLogIoError(IoErrorCode(rc), "Cannot create " + name);
}

// What CreateJob hands to the creators. A null job means that creation failed and was already
// reported; the other two fields are then of no use.
struct NewJobFrame {
  OutFileRecord* job = nullptr;
  UucpJobNames names;
  bool gigot = false;
};

// The part both creators share: a free handle (else NoHandleText), the link, the names, the
// execute file created and opened.
NewJobFrame CreateJob(uint16_t userRecNr, uint8_t kind, const char* noHandleText) {
  NewJobFrame f;
  if (!Outbound_ReserveHandle(noHandleText)) return f;
  UserRecord link;
  if (!ReadUserRecord(userRecNr, link)) {
    WriteLog(1, "Cannot read user record " + Word2Str(userRecNr) + " for a UUCP job");
    MsgBase_NoteStoreFailure(EIO);
    return f;
  }
  const std::string dir = JobDirectory(link);
  if (dir.empty()) {
    MsgBase_NoteStoreFailure(EIO);
    return f;
  }
  const bool mail = kind == ojUucpMail;
  f.names = MakeUucpJobNames(mail ? link.Uucp.MailGrade : link.Uucp.NewsGrade);
  f.gigot = link.Uucp.GigoTSpecials != 0;
  OutFileRecord* job = Outbound_NewJob();
  job->Kind = kind;
  job->UserRecNr = userRecNr;
  job->LinkName = UucpName(link).substr(0, kLinkNameMax);
  // StemOf cuts exactly four characters, so each name put into FileName must keep a dot and three
  // characters at its end.
  job->FileName = dir + f.names.JobId + ".XQ$";
  if (!Outbound_CreateJobFileOrRelease(job, "Failed to create ")) return f;
  if (SysCfg.LogSwitches[kLogCreatedUucpJobs - 1] != 0)
    WriteLog(6, std::string("Created UUCP job (") + (mail ? "mail" : "news") + ") " + f.names.JobId + " for " +
                    job->LinkName);
  // A new job counts as a job and as a message; articles added to a batch later count as messages
  // only.
  Progress_Add(PrgOutUucpJobs, 1);
  Progress_Add(PrgOutUucpMsgs, 1);
  Progress_Add(mail ? PrgOutUucpMail : PrgOutUucpNews, 1);
  f.job = job;
  return f;
}

bool WriteText(OutFileRecord* job, const std::string& text) {
  return Outbound_WriteRaw(job, text.data(), static_cast<uint32_t>(text.size()));
}

// Publishes Stem + From under Stem + To; an existing file of that name (another job) is kept.
bool Publish(const std::string& stem, const char* from, const char* to) {
  const std::string target = stem + to;
  int rc = platform::RenameNoReplace(stem + from, target);
  if (rc == 0) return true;
  WriteLogIoError(IoErrorCode(rc), std::string("Error renaming ") + from + " to " + target);
  MsgBase_NoteStoreFailure(rc);
  return false;
}

// Closes the job's data file with everything it holds; false when the job did not get out whole.
bool CloseData(OutFileRecord* job) {
  // Flushed before the close, because bytes may still be held in the job's block and not yet be in
  // the file.
  if (job->Failed || !Outbound_FlushJob(job)) return false;
  Outbound_CloseJobFile(job);
  return true;
}

// Data, then execute, then command file (when there is one). Nothing is published after a data
// file that could not be, so the UUCP software never runs a job without its data.
bool PublishJob(const std::string& stem) {
  if (!Publish(stem, ".DA$", ".DAT")) return false;
  if (!Publish(stem, ".XQ$", ".XQT")) return false;
  // A command file that cannot be renamed does not undo the job: data and execute file are already
  // published, so the result stays true.
  if (FileExists(stem + ".CM$")) Publish(stem, ".CM$", ".CMD");
  return true;
}

void WriteStats(const OutFileRecord* job) {
  StatEntry_Uucp(kStatOut, "LOCAL", job->LinkName, job->Bytes, job->NewsCount, job->MailCount);
}

// Runs the link's compressor on Stem.DAT. True when Stem.DAT holds the compressed batch; false
// when it still holds the batch as written (the compressor failed: logged) or nothing at all
// (Lost is then set).
bool CompressBatch(const std::string& stem, uint8_t compress, const std::string& linkName, bool& lost) {
  lost = false;
  const std::string dat = stem + ".DAT";
  const bool gzip = compress == 2;
  std::string prog = gzip ? SysCfg.GZip : SysCfg.Compress;
  // "-f" keeps the program from asking before it overwrites a file; "-n" leaves the file name and
  // time out of the gzip header.
  if (Trim(prog).empty()) prog = gzip ? "gzip -f -n" : "compress -f";
  ExecProgram(prog, {dat}, (gzip ? "GZipping for " : "Compressing for ") + linkName);
  // Copied at once, since the global holds the result of the last program run.
  const uint16_t result = ExecResult;
  // Debian's compressors append their suffix to the whole name.
  std::string packed;
  for (const char* ext : {".DAZ", ".DAT.Z", ".DAT.gz"})
    if (FileExists(stem + ext)) {
      packed = stem + ext;
      break;
    }
  const bool datLeft = FileExists(dat);
  // The original batch is sent when it still exists and the program failed or left no packed file.
  // If .DAT is gone, a packed file is used whatever the exit code, being the only copy; with
  // neither, the batch is lost. If both exist after exit code 0, the packed one wins.
  if (datLeft && (result != 0 || packed.empty())) {
    if (!packed.empty()) ::unlink(packed.c_str());
    WriteLog(1, "Compressing " + dat + " failed (" +
                    (result != 0 ? "exit code " + Word2Str(result) : std::string("no compressed file")) +
                    "); sending the batch uncompressed");
    return false;
  }
  // The packed file takes over the .DAT name, because the command file refers to the data by that
  // name.
  int rc = packed.empty() ? ENOENT : (::rename(packed.c_str(), dat.c_str()) == 0 ? 0 : errno);
  if (rc != 0) {
    WriteLogIoError(IoErrorCode(rc), "Error renaming .DAZ to " + dat);
    MsgBase_NoteStoreFailure(rc);
    lost = true;
    return false;
  }
  return true;
}

}  // namespace

// Makes the local and remote names of one job from its grade. If CheckUucpGrade gives "B5" and the
// system is "gatesystem", UucpFilenames 0 yields JobId "0B5" and the remote data name
// D.gatesystemB5; otherwise JobId is "B5" and the system is cut to six characters, giving
// D.gatesyB5.
UucpJobNames MakeUucpJobNames(char grade) {
  const std::string id = CheckUucpGrade(grade);
  const bool plainNames = SysCfg.UucpFilenames != 0;
  UucpJobNames n;
  if (plainNames) {
    n.JobId = id;
  } else {
    for (char c : id)
      if (c >= 'a' && c <= 'z') {
        // A warning only: the name is used unchanged, and one log line is enough for it.
        WriteLog(0, "Bitmask will fail!");
        break;
      }
    n.JobId = "0" + id;
  }
  const std::string sys = Trim(SysCfg.SystemUucpName);
  n.SysPart = plainNames ? sys.substr(0, 6) : sys;
  n.RemoteId = plainNames ? n.JobId : n.JobId.substr(1);
  return n;
}

// True for an address that cannot stand as one plain word on the rmail command line. A leading "-"
// would read as an option, a blank would split it into two recipients and a line feed would end
// the C line. "!" is let through for bang paths such as far!ann.
bool IsUnsafeRmailRecipient(const std::string& address) {
  if (address.empty() || address[0] == '-') return true;
  // Unsigned, so that bytes from 0x80 up do not turn negative and count as control characters.
  for (unsigned char c : address) {
    if (c <= ' ' || c == 0x7F) return true;
    switch (c) {
      case ';': case '&': case '|': case '<': case '>': case '(': case ')': case '$': case '`':
      case '\\': case '"': case '\'': case '*': case '?': case '[': case ']': case '{': case '}':
      case '^': case '~': case '#':
        return true;
      default:
        break;
    }
  }
  return false;
}

uint16_t UucpRmailRoom() { return SysCfg.MaximumRmailLength > 0 ? SysCfg.MaximumRmailLength : kDefaultRmailRoom; }

// Leaves the execute file open, ending in "C rmail" without a line feed. Outbound_AddUucpRecipient
// extends that line and Outbound_StartUucpMailData ends it.
OutFileRecord* Outbound_CreateUucpMailJob(uint16_t userRecNr) {
  NewJobFrame f = CreateJob(userRecNr, ojUucpMail, "No free handle to start a new UUCP mail job; aborting");
  OutFileRecord* job = f.job;
  if (job == nullptr) return nullptr;
  job->SizeLimit = kNoSizeLimit;
  job->EnvelopeRoom = UucpRmailRoom();
  job->MailCount = 1;
  if (!WriteText(job, ExecuteFileText(f.names, f.gigot, "C rmail"))) return nullptr;
  if (!f.gigot) WriteCommandFile(StemOf(job), f.names);
  return job;
}

uint8_t Outbound_AddUucpRecipient(OutFileRecord* job, const std::string& address) {
  if (IsUnsafeRmailRecipient(address)) {
    WriteLog(1, "Not putting \"" + address + "\" on an rmail command line; not delivered by UUCP");
    return UucpRecipientRefused;
  }
  if (job == nullptr || !ReOpenOutFile(job)) {
    WriteLog(1, "File not re-opened; not adding " + address);
    return UucpEnvelopeFull;
  }
  const std::string piece = " " + address;
  if (piece.size() > job->EnvelopeRoom) return UucpEnvelopeFull;
  if (!WriteText(job, piece)) return UucpEnvelopeFull;
  job->EnvelopeRoom = static_cast<uint16_t>(job->EnvelopeRoom - piece.size());
  // Listed only after it was written, so an empty list means that no address is on the command
  // line.
  job->Recipients.push_back(address);
  return UucpRecipientAdded;
}

bool Outbound_StartUucpMailData(OutFileRecord* job) {
  if (job == nullptr) return false;
  if (!ReOpenOutFile(job)) {
    WriteLog(1, "File not re-opened; not able to finialize.");
    Outbound_MarkJobFailed(job, "not re-opened");
    return false;
  }
  const std::string stem = StemOf(job);
  if (job->Recipients.empty()) {
    // "C rmail" alone would hand the message to nobody.
    WriteLog(1, "UUCP mail job " + job->FileName + " has no recipients; not sending it");
    Outbound_CloseJobFile(job);
    ::unlink((stem + ".XQ$").c_str());
    ::unlink((stem + ".CM$").c_str());
    // The record is given back here, so the job must not be used after this.
    Outbound_FreeJob(job);
    return false;
  }
  if (!WriteText(job, "\n") || !CloseData(job)) return false;
  // From here on the same record stands for the data file; the stem stays the same.
  job->FileName = stem + ".DA$";
  if (!Outbound_ReserveHandle("No free handle to create " + job->FileName)) {
    // No data file was made, so the record names the execute file again before it is marked.
    job->FileName = stem + ".XQ$";
    Outbound_MarkJobFailed(job, "no free handle");
    return false;
  }
  return Outbound_CreateJobFileOrRelease(job, "Error creating ");
}

// Publishes and counts the job only when its data got out whole. The record is freed either way,
// so the caller's pointer is no longer valid.
void Outbound_FinishUucpMailJob(OutFileRecord* job) {
  if (job == nullptr) return;
  if (CloseData(job) && PublishJob(StemOf(job))) WriteStats(job);
  Outbound_FreeJob(job);
}

OutFileRecord* Outbound_CreateUucpNewsJob(uint16_t userRecNr) {
  // A batch being continued needs no new handle (its writes re-open it when it was closed): no
  // probe for every article.
  if (OutFileRecord* job = Outbound_FindJob(userRecNr, ojUucpNews)) {
    Progress_Add(PrgOutUucpMsgs, 1);
    Progress_Add(PrgOutUucpNews, 1);
    ++job->NewsCount;
    return job;
  }
  NewJobFrame f = CreateJob(userRecNr, ojUucpNews, "No free handle to start a new UUCP news job; aborting");
  OutFileRecord* job = f.job;
  if (job == nullptr) return nullptr;
  // Here 0 means that the batch has no limit.
  job->SizeLimit = SysCfg.MaximumDatLength > 0 ? SysCfg.MaximumDatLength : 0;
  job->EnvelopeRoom = 0;
  job->NewsCount = 1;
  // rnews takes no arguments, so the execute file is complete at once, and closing it leaves the
  // job only its data file to hold open.
  if (!WriteText(job, ExecuteFileText(f.names, f.gigot, "C rnews\n")) || !CloseData(job)) return nullptr;
  const std::string stem = StemOf(job);
  if (!f.gigot) WriteCommandFile(stem, f.names);
  job->FileName = stem + ".DA$";
  return Outbound_CreateJobFileOrRelease(job, "Failed to create ") ? job : nullptr;
}

void Outbound_StartRnewsArticle(OutFileRecord* job) {
  if (job == nullptr || job->Failed) return;
  if (!ReOpenOutFile(job)) {
    WriteLog(1, "File not re-opened; not adding rnews header");
    return;
  }
  // The size includes bytes still held in the job's block, so this is the offset the header will
  // have in the finished file.
  job->HeaderOfs = static_cast<int32_t>(Outbound_FileSize(job));
  // Eight zeros hold the place for the length, which is known only when Outbound_EndRnewsArticle
  // overwrites them in place.
  WriteText(job, "#! rnews 00000000\n");
}

// Fills in the article's length and closes the batch when it is full. With a header at 1000 and a
// size of 1718, the length is 1718 - 1000 - 18 = 700, and "00000700" goes to offset 1009. The job
// may be finished and freed in here, so the caller must get it anew for the next article.
void Outbound_EndRnewsArticle(OutFileRecord* job) {
  if (job == nullptr || job->Failed) return;
  if (!ReOpenOutFile(job)) {
    WriteLog(1, "File not re-opened; not checking limit");
    return;
  }
  const int64_t size = Outbound_FileSize(job);
  const int64_t length = size - job->HeaderOfs - kRnewsHeaderSize;
  if (size < 0 || length < 0) {
    Outbound_MarkJobFailed(job, "article lost");
    return;
  }
  if (length > kLargestRnewsLength) {
    WriteLog(1, "Article of " + std::to_string(length) + " bytes too long for an rnews batch; not sent to " +
                    job->LinkName);
    // Taken out again: the batch must stay readable for the articles before and after it.
    if (!Outbound_FlushJob(job)) return;
    // Truncating does not move the file position; without the seek the next write would leave a
    // gap of zero bytes.
    if (::ftruncate(job->Handle, job->HeaderOfs) != 0 || ::lseek(job->Handle, 0, SEEK_END) < 0) {
      Outbound_MarkJobFailed(job, "article not removed");
      return;
    }
    job->Length = job->HeaderOfs;
    job->Bytes -= static_cast<int32_t>(length);
    if (--job->NewsCount <= 0) job->NewsCount = 0;
    return;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08lld", static_cast<long long>(length));
  // The header is still in the job's block, or already in the file.
  const int64_t pos = job->HeaderOfs + 9;
  // Offset of the first byte not yet in the file. With 800 of 1718 bytes held it is 918, so a
  // length at 1009 is replaced at index 91 of Pending; with 500 held it is 1218 and the file
  // itself is patched.
  const int64_t heldFrom = size - static_cast<int64_t>(job->Pending.size());
  if (pos >= heldFrom) {
    job->Pending.replace(static_cast<size_t>(pos - heldFrom), 8, digits, 8);
  } else if (!platform::WriteFullyAt(job->Handle, digits, 8, static_cast<off_t>(pos))) {
    WriteLogIoError(IoErrorCode(errno), "Error writing " + job->FileName);
    Outbound_MarkJobFailed(job, "write error");
    return;
  }
  // Tested after the whole article, so a batch may exceed the limit but is not cut inside an
  // article.
  if (job->SizeLimit != 0 && size >= job->SizeLimit) Outbound_FinishUucpNewsJob(job);
}

// Publishes the data first, since the compressor works on the .DAT name. The execute file keeps
// its .XQ$ name until compression is over, so the batch is not run while it is being replaced.
void Outbound_FinishUucpNewsJob(OutFileRecord* job) {
  if (job == nullptr) return;
  if (!CloseData(job)) {
    Outbound_FreeJob(job);
    return;
  }
  const std::string stem = StemOf(job);
  if (!Publish(stem, ".DA$", ".DAT")) {
    Outbound_FreeJob(job);
    return;
  }
  UserRecord link;
  // A link record that cannot be read means no compression; the batch still goes out.
  const uint8_t compress = ReadUserRecord(job->UserRecNr, link) ? link.Uucp.Compress : 0;
  if (compress == 1 || compress == 2) {
    bool lost = false;
    if (CompressBatch(stem, compress, job->LinkName, lost)) {
      // Only a compressed batch gets this header. Failing to add it is logged and does not hold
      // the job back.
      if (link.Uucp.BatchHeader != 0 && !AddBatchHdr(stem + ".DAT", compress == 1 ? 'c' : GzipBatchLetter))
        WriteLog(1, "No batch header in " + stem + ".DAT");
    } else if (lost) {
      Outbound_FreeJob(job);
      return;
    }
  }
  if (!Publish(stem, ".XQ$", ".XQT")) {
    Outbound_FreeJob(job);
    return;
  }
  if (FileExists(stem + ".CM$")) Publish(stem, ".CM$", ".CMD");
  // Compression does not change job->Bytes, so the statistics show the size before it.
  WriteStats(job);
  Outbound_FreeJob(job);
}

// Opens an article in the link's batch, new or continued. The caller writes the text and then
// calls Outbound_EndRnewsArticle, without which the length stays zero.
OutFileRecord* Outbound_NewUucpNewsArticle(uint16_t userRecNr) {
  OutFileRecord* job = Outbound_CreateUucpNewsJob(userRecNr);
  if (job != nullptr) Outbound_StartRnewsArticle(job);
  return job;
}

}  // namespace crv
