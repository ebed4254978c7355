#include "delivery/soupjobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "ftn/msgbaseio.h"
#include "platform/files.h"

namespace crv {

namespace {

constexpr const char* kNumberWhat = "SOUP message";

bool IsNews(const OutFileRecord* job) { return job->Kind == ojSoupNews; }

// The directory of the job's file, with its slash, and the file's name without its extension.
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string StemOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A job that could not be written whole: a CLSOUP job (one message) is given up at once, a job of
// several messages waits for the finish, which lists what it kept.
void GiveUp(OutFileRecord* job, const char* reason) {
  Outbound_MarkJobFailed(job, reason);
  if (job->PerMessage) Outbound_FreeJob(job);
}

// Closes the job's file; false after failing the job.
bool CloseJob(OutFileRecord* job) {
  if (job->Failed) return job->KeptWhole;
  if (!Outbound_FlushJob(job)) return job->KeptWhole;
  if (!job->IsOpen) return true;
  const int fd = job->Handle;
  job->Handle = -1;
  job->IsOpen = false;
  if (::close(fd) == 0) return true;
  WriteLogIoError(IoErrorCode(errno), "Error closing " + job->FileName);
  Outbound_MarkJobFailed(job, "close failed");
  return job->KeptWhole;
}

// Appends Line to the directory's REPLIES, creating it when there is none; a line that could not
// be written whole is taken back, so the SOUP program never reads half a line.
bool AppendReplies(const std::string& dir, const std::string& line) {
  std::string path = platform::FindFileNoCase(dir, "REPLIES");
  if (path.empty()) path = dir + "REPLIES";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      WriteLogIoError(IoErrorCode(errno), "Failed to create " + path);
      MsgBase_NoteStoreFailure();
      return false;
    }
  } else if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Failed to append " + path);
    MsgBase_NoteStoreFailure();
    return false;
  }
  struct stat st;
  const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  int rc = platform::WriteFully(fd, line);
  if (rc != 0 && (before < 0 || ::ftruncate(fd, before) != 0)) WriteLog(1, "Part of a line is left at the end of " + path);
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0) return true;
  WriteLogIoError(IoErrorCode(rc), "Failed to append " + path);
  MsgBase_NoteStoreFailure(rc);
  return false;
}

}  // namespace

std::string GetFreeSoupMsgName(const std::string& directory) {
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  int32_t n = Outbound_FreeMsgNumber(dir, 1, kNumberWhat);
  return n == 0 ? std::string() : dir + Outbound_EightDigits(n) + ".MSG";
}

OutFileRecord* Outbound_CreateSoupJob(bool news, uint16_t userRecNr) {
  const uint8_t kind = news ? ojSoupNews : ojSoupMail;
  // A job being continued needs no new handle (its writes re-open it when the pool closed it).
  if (OutFileRecord* job = Outbound_FindJob(userRecNr, kind)) {
    Progress_Add(PrgOutSoupMsgs, 1);
    Progress_Add(news ? PrgOutSoupNews : PrgOutSoupMail, 1);
    ++(news ? job->NewsCount : job->MailCount);
    return job;
  }
  UserRecord link;
  OutFileRecord* job = Outbound_NewLinkJob(kind, userRecNr, "No free handle to create a SOUP job; aborting", link);
  if (job == nullptr) return nullptr;
  const std::string dir = NormalizeDirName(link.Soup.OutPath);
  if (dir.empty()) {
    // Not the current directory of whoever started the gateway.
    WriteLog(2, "No SOUP-Out path for " + link.SystemName);
    Outbound_FreeJob(job);
    MsgBase_NoteStoreFailure(ENOENT);
    return nullptr;
  }
  job->PerMessage = link.Soup.UseSoupMode != 0;
  if (!Outbound_CreateNumberedJobFile(job, dir, ".MSG", kNumberWhat, "Failed to get SOUP message number; aborting"))
    return nullptr;
  job->WholeSize = 0;
  (news ? job->NewsCount : job->MailCount) = 1;
  WriteLog(6, "Created SOUP job " + job->FileName + " for " + link.SystemName);
  Progress_Add(PrgOutSoupJobs, 1);
  Progress_Add(PrgOutSoupMsgs, 1);
  Progress_Add(news ? PrgOutSoupNews : PrgOutSoupMail, 1);
  return job;
}

bool Outbound_StartSoupMsg(OutFileRecord* job) {
  if (job == nullptr || job->Failed) return false;
  if (!ReOpenOutFile(job)) {
    WriteLog(1, "SOUP job not re-opened; not setting message length");
    GiveUp(job, "message not started");
    return false;
  }
  // The recipients of an earlier message of the job are not this one's.
  job->Recipients.clear();
  const int64_t size = Outbound_FileSize(job);
  if (size < 0 || size > INT32_MAX - 4) {
    WriteLog(1, "SOUP job " + job->FileName + " cannot take another message");
    GiveUp(job, "file too long");
    return false;
  }
  job->HeaderOfs = static_cast<int32_t>(size);
  const uint8_t placeholder[4] = {0, 0, 0, 0};
  if (!Outbound_WriteRaw(job, placeholder, 4)) {
    if (job->PerMessage) Outbound_FreeJob(job);
    return false;
  }
  return true;
}

bool Outbound_AddSoupRecipient(OutFileRecord* job, const std::string& address) {
  if (job == nullptr) return false;
  if (address.find_first_of("\r\n") != std::string::npos) {
    WriteLog(1, "SOUP recipient with a line end refused: " + Stats_QuoteField(address));
    return false;
  }
  job->Recipients.push_back(address);
  return true;
}

bool Outbound_WriteSoupEnvelope(OutFileRecord* job) {
  if (job == nullptr || job->Failed) return false;
  if (!job->PerMessage) return true;
  std::string name = job->FileName;
  if (name.size() >= 3) name.replace(name.size() - 3, 3, "ENV");
  std::string text;
  for (const std::string& r : job->Recipients) text += r + "\r\n";
  job->Recipients.clear();
  int rc = 0;
  if (!Outbound_EnsureFreeHandle()) {
    rc = EMFILE;
  } else {
    // The number is ours since its message file was created: an envelope left there is stale.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      rc = errno;
    } else {
      rc = platform::WriteFully(fd, text);
      if (::close(fd) != 0 && rc == 0) rc = errno;
      if (rc != 0) ::unlink(name.c_str());
    }
  }
  if (rc == 0) return true;
  WriteLogIoError(IoErrorCode(rc), "Unable to open SOUP envelope!");
  // Without its envelope the message has no recipients: it must not be listed.
  Outbound_MarkJobFailed(job, "no envelope");
  return false;
}

void Outbound_EndSoupMsg(OutFileRecord* job) {
  if (job == nullptr) return;
  if (job->Failed) {
    if (job->PerMessage) Outbound_FreeJob(job);
    return;
  }
  if (!ReOpenOutFile(job)) {
    WriteLog(1, "SOUP job not re-opened; not setting message length");
    GiveUp(job, "message not ended");
    return;
  }
  const int64_t size = Outbound_FileSize(job);
  const int64_t length = size - job->HeaderOfs - 4;
  if (size < 0 || length < 0 || length > UINT32_MAX) {
    GiveUp(job, "message length unknown");
    return;
  }
  const uint32_t n = static_cast<uint32_t>(length);
  const uint8_t prefix[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  // The prefix is usually still in the data held for the file: filled in there, it costs no write.
  const int64_t heldFrom = size - static_cast<int64_t>(job->Pending.size());
  if (job->HeaderOfs >= heldFrom) {
    std::memcpy(&job->Pending[static_cast<size_t>(job->HeaderOfs - heldFrom)], prefix, 4);
  } else if (!platform::WriteFullyAt(job->Handle, prefix, 4, job->HeaderOfs)) {
    WriteLogIoError(IoErrorCode(errno), "Error writing " + job->FileName);
    GiveUp(job, "write error");
    return;
  }
  // Each message reaches the file whole before the next one is taken: the deletion of its input
  // counts on it.
  if (!Outbound_FlushJob(job)) {
    if (job->PerMessage) Outbound_FreeJob(job);
    return;
  }
  job->WholeSize = size;
  if (job->PerMessage || size >= job->SizeLimit) Outbound_FinishSoupJob(job);
}

void Outbound_FinishSoupJob(OutFileRecord* job) {
  if (job == nullptr) return;
  if (!CloseJob(job)) {
    Outbound_FreeJob(job);
    return;
  }
  const std::string line = StemOf(job->FileName) + (IsNews(job) ? "\tnews\tBn\n" : "\tmail\tbn\n");
  if (AppendReplies(DirOf(job->FileName), line))
    StatEntry_Soup(kStatOut, "LOCAL", job->LinkName, job->Bytes, job->NewsCount, job->MailCount);
  Outbound_FreeJob(job);
}

OutFileRecord* Outbound_NewSoupNewsArticle(uint16_t userRecNr) {
  OutFileRecord* job = Outbound_CreateSoupJob(true, userRecNr);
  if (job == nullptr || !Outbound_StartSoupMsg(job)) return nullptr;
  return job;
}

}  // namespace crv
