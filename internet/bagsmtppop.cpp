#include "internet/bagsmtppop.h"

#include <fnmatch.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>

#include "foundation/databases.h"
#include "foundation/fbuffer.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "internet/readerentries.h"
#include "internet/readermark.h"
#include "internet/rfcreceive.h"
#include "platform/files.h"

namespace crv {
namespace {

std::string envelopeHeader;

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}
bool StartsNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && ReaderUpper(s.substr(0, prefix.size())) == ReaderUpper(prefix);
}
void AddRecipient(const std::string& address) {
  if (GetRfcReceiveActions().AddRfcRecipient != nullptr) GetRfcReceiveActions().AddRfcRecipient(address, 1, false, 0);
}
bool LogXD() { return SysCfg.LogSwitches[0] != 0; }

void DeleteLogged(const std::string& path, const std::string& what) {
  if (::unlink(path.c_str()) != 0) WriteLogIoError(IoErrorCode(errno), what + path);
}

// Walks the links of one kind, each made the current link.
template <typename PerLink>
void ForEachLink(uint8_t kind, PerLink perLink) {
  const uint16_t count = GetUserCount();
  for (uint16_t rec = 1; rec <= count && !AbortFlag; ++rec) {
    UserRecord u;
    if (!ReadUserRecord(rec, u) || u.Deleted != 0 || u.UserType != kind) continue;
    Msg.SenderUserRecNr = rec;
    u.SystemName = ReaderUpper(Trim(u.SystemName));
    perLink(u);
  }
}

// A news or mail counter of the current link's kind, read before and after a file.
struct CounterMark {
  uint8_t news, mail;
  int64_t news0, mail0;
  CounterMark(uint8_t n, uint8_t m) : news(n), mail(m), news0(Progress_Get(n)), mail0(Progress_Get(m)) {}
  int32_t News() const { return static_cast<int32_t>(Progress_Get(news) - news0); }
  int32_t Mail() const { return static_cast<int32_t>(Progress_Get(mail) - mail0); }
};

// Keeps a failed input under its failure name, or the next free one; logged at level 1.
bool KeepFailed(const std::string& path, const std::string& failName) {
  const std::string used = KeepFailedInput(path, failName);
  if (used.empty()) {
    WriteLogIoError(IoErrorCode(errno), "Rename failed: " + path);
    return false;
  }
  if (used != failName) WriteLog(4, "  " + failName + " exists; kept as " + used);
  return true;
}

}  // namespace

std::string DefaultPostmaster() { return "postmaster@" + SysCfg.SystemDomains[0]; }

void HeaderSearch_SetEnvelopeHeader(const std::string& name) { envelopeHeader = name; }

void HeaderSearch(const std::string& lineIn) {
  const std::string line = lineIn.substr(0, lineIn.find('\r'));
  if (!envelopeHeader.empty() && StartsNoCase(line, envelopeHeader)) {
    const std::string address = Trim(UseGetAddress(Trim(line.substr(envelopeHeader.size()))));
    if (SysCfg.Debug != 0) WriteLog(3, "[HeaderSearch] Adding recipient: " + address);
    if (!address.empty()) AddRecipient(address);
    return;
  }
  static const char* const kSkip[] = {"Message-ID:", "Approved:",     "From:",         "Sender:",  "X-",
                                      "Reply-To:",   "In-Reply-To:",  "Organization:", "Subject:", "References:"};
  for (const char* s : kSkip)
    if (StartsNoCase(line, s)) return;
  const std::string upper = ReaderUpper(line);
  for (const std::string& domain : SysCfg.SystemDomains) {
    if (domain.empty()) continue;
    if (upper.find(ReaderUpper(domain)) == std::string::npos) continue;
    std::string rest = line;
    if (!rest.empty() && rest[0] != '\t' && rest[0] != ' ') {
      const size_t blank = rest.find(' ');
      rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    }
    const std::string address = UseGetAddress(Trim(rest));
    const std::string ua = ReaderUpper(address), ud = ReaderUpper(domain);
    for (size_t p = ua.find(ud); p != std::string::npos; p = ua.find(ud, p + 1)) {
      if (p > 0 && (ua[p - 1] == '.' || ua[p - 1] == '@')) {
        if (SysCfg.Debug != 0) WriteLog(6, "[HeaderSearch] Recipient found in header: " + address);
        AddRecipient(address);
        break;
      }
    }
    return;
  }
}

void HeaderSearch_DeliverToDefault(const std::string& defaultRecipient) {
  // What counts is a destination made: a header address that was refused (a mailbox separator
  // line with its date, say) leaves the message for the default recipient.
  if (Msg.FirstDest != nullptr) return;
  if (!envelopeHeader.empty()) WriteLog(6, "[HeaderSearch] Envelope header (" + envelopeHeader + ") not found in message");
  else WriteLog(6, "[HeaderSearch] No suitable address found in header");
  WriteLog(4, "[HeaderSearch] Delivering message to: " + defaultRecipient);
  AddRecipient(defaultRecipient);
}

// ---- BAG ----

bool ProcessBagFile(const std::string& fileName, const std::string& systemName) {
  if (!ReaderDiskSpaceOk()) return false;
  FBufferRecord fb;
  if (!FBufferOpen(fb, fileName, 10000, 0)) {
    WriteLogIoError(FBufferOpenResult(), "Failed to open BAG file: " + fileName);
    return false;
  }
  MsgsNewReceived();
  if (LogXD()) WriteLog(6, "  Processing (bag) " + fileName);
  ReaderProgressMark progress;
  const int64_t from = progress.Begin(fileName);
  // Behind a message kept for the next run the mark stands still: the messages from there on go
  // only where an earlier run's copies did not get.
  ReaderOwedList owed;
  owed.Begin(fileName);
  if (from > 0 && from >= ReaderFileSize(fileName)) {
    // A run stopped after its last message and before the delete.
    FBufferClose(fb);
    DeleteLogged(fileName, "Cannot delete .BAG file: ");
    progress.Remove();
    owed.Remove();
    return true;
  }
  if (from > 0) {
    WriteLog(1, "Going on with " + fileName + " at byte " + std::to_string(from) +
                    ", behind the messages the interrupted run delivered");
    if (!FBSeek(fb, from)) fb.IoError = true;
  }
  RfcReceivePhase = 1;
  bool lineComplete = false;
  std::string line;
  const bool any = !fb.IoError && FBTextLineRead(fb, line);
  if (!any || !StartsNoCase(line, "#! R")) {
    WriteLog(1, "BAG file misses \"#! rmail\" or \"#! rnews\" at begin");
    FBufferClose(fb);
    progress.Remove();
    owed.Remove();
    const std::string err = ChangeFileExt(fileName, ".ERR");
    WriteLog(4, "Renaming " + fileName + " to .ERR");
    KeepFailed(fileName, err);
    return false;
  }
  const CounterMark mark(13, 12);
  ReaderTakeStoreFailures();
  unsigned failures = 0;
  const int64_t size = ReaderFileSize(fileName);
  RfcBatchSplitter split;
  {
    const ReaderBatchHold hold;
    int64_t lineStart = from;
    do {
      // A separator hands the message before it to delivery: once that is stored, the mark
      // moves to the separator (behind a failed message it stands still).
      const bool mail = Msg.Ready_U != ReadyU_News;
      const RfcBatchSplitter::Result r = split.Feed(line, lineStart, FBTell(fb), size, lineComplete);
      if (r == RfcBatchSplitter::Broken) break;
      if (r == RfcBatchSplitter::Separator) {
        failures += ReaderTakeStoreFailures();
        if (failures == 0) progress.Advance(lineStart, mail);
      }
      lineStart = FBTell(fb);
    } while (FBTextLineRead(fb, line));
    split.Finish(FBTell(fb));
    RFC_GoProcess();
  }
  failures += ReaderTakeStoreFailures();
  const bool readAll = !fb.IoError;
  if (split.broken())
    WriteLog(1, "The BAG file " + fileName + " does not hold what its counts say (" + split.Why() + ")");
  StatEntry_Bag(kStatIn, systemName, "LOCAL", static_cast<int32_t>(size), mark.News(), mark.Mail());
  MsgsNewReceived();
  Progress_Add(11, size);
  FBufferClose(fb);
  if (readAll && failures > 0 && !split.broken() && ReaderDiskWasFull()) {
    // The file stays with its mark: a run with room goes on from the first message not stored.
    WriteLog(1, "Not every message of " + fileName + " could be stored for lack of space; the file stays");
    ReaderKeptInput();
    return false;
  }
  if (!readAll || failures > 0 || split.broken()) {
    WriteLog(1, "Not every message of " + fileName + " could be read and stored; renamed to .ERR");
    progress.Remove();
    owed.Remove();
    KeepFailed(fileName, ChangeFileExt(fileName, ".ERR"));
    if (!readAll || failures > 0) ReaderKeptInput();
    return false;
  }
  ReaderFlushHeld();
  if (::unlink(fileName.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "Cannot delete .BAG file: " + fileName);
    progress.Advance(size, true);  // the file stays, and a later run only deletes it
    return true;
  }
  progress.Remove();
  owed.Remove();
  return true;
}

void TossBag() {
  WriteLog(6, "BAG toss started on " + GetCurrentDateText());
  ForEachLink(UserBag, [](const UserRecord& u) {
    Progress_SetTask("BAG search for " + u.SystemName);
    std::string path = ExpandPath(Trim(u.Bag.SearchPath));
    std::string dir, mask;
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!path.empty() && path.back() == '/') {
      dir = path;
      mask = "*.bag";
    } else if (last.find_first_of("*?") == std::string::npos && last.find('.') == std::string::npos) {
      dir = path + "/";
      mask = "*.bag";
    } else {
      dir = path.substr(0, slash + 1);
      mask = last;
    }
    std::vector<std::string> files;
    const int err = ReaderListFiles(dir, mask, files);
    if (err != 0) {
      WriteLogIoError(IoErrorCode(err), "Cannot find BAG path " + path);
      return;
    }
    ReaderProgressMark::RemoveOrphans(dir);
    if (files.empty()) return;
    WriteLog(6, "Searching BAG files for " + u.SystemName);
    for (const std::string& f : files) {
      if (AbortFlag) break;
      Progress_Add(9, 1);
      Progress_SetReading(dir + f, ReaderFileSize(dir + f));
      RfcBatchMode = kRfcBatchMixed;
      ProcessBagFile(dir + f, u.SystemName);
      GiveTimeSlice();
    }
  });
  WriteLog(6, "BAG toss finished");
}

// ---- SMTP ----

namespace {

void ProcessSmtpJob(const std::string& dir, const std::string& wrkName, const std::string& systemName) {
  WriteLog(6, "  Processing (smtp) " + wrkName);
  const std::string base = wrkName.substr(0, wrkName.rfind('.') + 1);
  if (!platform::FindFileNoCase(dir, base + "lck").empty()) {
    WriteLogCont("  Locked; skipping");
    return;
  }
  FBufferRecord wrk;
  if (!FBufferOpen(wrk, dir + wrkName, 256, 0)) {
    WriteLog(1, "  Failed to open " + dir + wrkName);
    return;
  }
  const std::string txt = platform::FindFileNoCase(dir, base + "txt");
  if (txt.empty()) {
    WriteLogCont("  Cannot find " + dir + base + "txt");
    FBufferClose(wrk);
    return;
  }
  MsgsNewReceived();
  // A job kept after a partial failure goes only where an earlier run's copies did not get.
  ReaderOwedList owed;
  owed.Begin(txt);
  SetRfcNextMessageOffset(0);
  bool lineComplete = false;
  StartRfcMessage(ReadyU_Mail, lineComplete);
  std::string line;
  while (FBTextLineRead(wrk, line)) {
    if (!StartsNoCase(line, "TO:")) continue;
    std::string rest = line.substr(3);
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    const std::string address = Trim(UseGetAddress(Trim(rest)));
    if (!address.empty()) AddRecipient(address);
  }
  const bool wrkRead = !wrk.IoError;
  FBufferClose(wrk);
  // A "TO:" line whose address was refused makes no destination: the job stays.
  if (Msg.FirstDest == nullptr || !wrkRead) {
    WriteLog(1, "No addresses found in .WRK file!");
    MsgsNewReceived();
    return;
  }
  FBufferRecord text;
  if (!FBufferOpen(text, txt, 5000, 0)) {
    WriteLog(1, "  Failed to open " + txt);
    MsgsNewReceived();
    return;
  }
  WriteLog(6, "  Processing (mail) " + txt);
  RfcBatchMode = kRfcBatchNone;
  ReaderTakeStoreFailures();
  const CounterMark mark(4, 8);
  FeedReceivedLines("SMTP", lineComplete);
  while (FBTextLineRead(text, line)) FeedRfcBatchLine(line, lineComplete);
  const bool readAll = !text.IoError;
  FBufferClose(text);
  if (!readAll) {
    WriteLog(1, "Read error in " + txt + "; the job stays");
    ReaderKeptInput();
    MsgsNewReceived();
    return;
  }
  Msg.Ready_U = ReadyU_Mail;
  RFC_GoProcess();
  const int64_t size = ReaderFileSize(txt);
  Progress_Add(7, size);
  StatEntry_Smtp(kStatIn, systemName, "LOCAL", static_cast<int32_t>(size), mark.Mail());
  MsgsNewReceived();
  if (ReaderTakeStoreFailures() > 0) {
    WriteLog(1, "The mail of " + txt + " could not be stored; the job stays");
    ReaderKeptInput();
    return;
  }
  DeleteLogged(txt, "Error deleting ");
  DeleteLogged(dir + wrkName, "Error deleting ");
  owed.Remove();
}

}  // namespace

void TossSmtpInDir(const std::string& dirIn, const std::string& systemName) {
  const std::string dir = NormalizeDirName(dirIn);
  std::vector<std::string> jobs;
  const int err = ReaderListFiles(dir, "*.wrk", jobs);
  if (err != 0) {
    WriteLogIoError(IoErrorCode(err), "Cannot find SMTP-In path " + dir);
    return;
  }
  ReaderProgressMark::RemoveOrphans(dir);
  if (jobs.empty()) return;
  WriteLog(6, "Checking SMTP-In for " + systemName);
  for (const std::string& j : jobs) {
    if (AbortFlag || !ReaderDiskSpaceOk()) break;
    Progress_SetReading(dir + j, ReaderFileSize(dir + j));
    Progress_Add(5, 1);
    ProcessSmtpJob(dir, j, systemName);
  }
}

void TossSmtp() {
  WriteLog(6, "SMTP toss started on " + GetCurrentDateText());
  ForEachLink(UserSmtp, [](const UserRecord& u) {
    Progress_SetTask("Checking SMTP-In for \"" + u.SystemName + "\"");
    TossSmtpInDir(u.Smtp.InPath, u.SystemName);
  });
  WriteLog(6, "SMTP toss finished");
}

// ---- POP3 ----

void PreparePop3Separator(const std::string& configured, std::string& separator, bool& starMode) {
  std::string s = configured.substr(std::min(configured.find_first_not_of(' '), configured.size()));
  starMode = !s.empty() && s[0] == '*';
  if (starMode) s.erase(0, 1);
  s = Trim(s);
  if (s.empty()) s = "From";
  if (ReaderUpper(s) == "FROM") s += ' ';
  separator = s;
}

namespace {

constexpr char kPop3Private[] = ".crvlink-";

// The private name a run of ours reads a mailbox under: ".crvlink-PID-NAME".
std::string Pop3PrivateName(const std::string& dir, const std::string& name, pid_t pid) {
  return dir + kPop3Private + std::to_string(pid) + "-" + name;
}

// Whether Name is the private name of a mailbox matching Mask that a run of ours left when it
// was stopped (its process is gone); the mailbox's own name in Public.
bool IsLeftPop3Name(const std::string& name, const std::string& mask, std::string& publicName) {
  const size_t n = sizeof kPop3Private - 1;
  if (name.compare(0, n, kPop3Private) != 0) return false;
  const size_t dash = name.find('-', n);
  if (dash == std::string::npos || dash == n || dash - n > 9 || dash + 1 >= name.size()) return false;
  if (name.find_first_not_of("0123456789", n) != dash) return false;
  publicName = name.substr(dash + 1);
  if (::fnmatch(mask.c_str(), publicName.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(name.substr(n, dash - n)));
  if (pid == ::getpid()) return true;  // an earlier run of the same number; this one has not begun the box
  return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
}

}  // namespace

void ProcessPop3Mailbox(const std::string& fileName, const std::string& systemName, std::string singleRecipient,
                        const std::string& separator, const std::string& envelope, bool starMode,
                        const std::string& leftName) {
  if (fileName.empty() || !ReaderDiskSpaceOk()) return;
  // A fetcher appending meanwhile writes a new file; the one read here is ours alone. A stopped
  // run's box is read on under the name it left.
  const size_t slash = fileName.rfind('/');
  const std::string dir = fileName.substr(0, slash + 1);
  std::string privateName = leftName;
  if (privateName.empty()) {
    privateName = Pop3PrivateName(dir, fileName.substr(slash + 1), ::getpid());
    if (std::rename(fileName.c_str(), privateName.c_str()) != 0) {
      WriteLogIoError(IoErrorCode(errno), "Rename failed: " + fileName);
      return;
    }
  } else {
    WriteLog(1, "Reading " + privateName + ", left by an interrupted run");
  }
  FBufferRecord fb;
  if (!FBufferOpen(fb, privateName, 5000, 0)) {
    // Back under its name, unless a fetcher has written a new mailbox there meanwhile.
    if (leftName.empty() && platform::RenameNoReplace(privateName, fileName) != 0)
      KeepFailed(privateName, ChangeFileExt(fileName, ".ERR"));
    return;
  }
  WriteLog(6, "Processing " + fileName);
  Progress_SetTask("Processing POP3 mailbox");
  const int64_t size = ReaderFileSize(privateName);
  ReaderProgressMark progress;
  const int64_t from = progress.Begin(privateName);
  // Behind a message kept for the next run the mark stands still: the messages from there on go
  // only where an earlier run's copies did not get.
  ReaderOwedList owed;
  owed.Begin(privateName);
  if (from > 0) {
    WriteLog(1, "Going on with " + privateName + " at byte " + std::to_string(from) +
                    ", behind the messages the interrupted run delivered");
    if (!FBSeek(fb, from)) fb.IoError = true;
  }
  Progress_SetReading(fileName, size);
  Progress_Add(14, 1);
  HeaderSearch_SetEnvelopeHeader(ReaderUpper(envelope));
  if (Trim(singleRecipient).empty()) singleRecipient = DefaultPostmaster();
  const CounterMark mark(4, 17);
  ReaderTakeStoreFailures();
  unsigned failures = 0;
  RfcBatchMode = kRfcBatchNone;
  bool lineComplete = false;
  bool inHeader = true, headerLineComplete = false, prevBodyEmpty = false, any = false;
  auto endMessage = [&] {
    if (!any) return;
    Msg.Ready_U = ReadyU_Mail;
    HeaderSearch_DeliverToDefault(singleRecipient);
    RFC_GoProcess();
    MsgsNewReceived();
    any = false;
    failures += ReaderTakeStoreFailures();
  };
  std::string line;
  int64_t lineStart = FBTell(fb);
  SetRfcNextMessageOffset(lineStart);
  StartRfcMessage(ReadyU_Mail, lineComplete);
  for (; !fb.IoError && FBTextLineRead(fb, line); lineStart = FBTell(fb)) {
    if (!inHeader) {
      if ((starMode || prevBodyEmpty) && line.compare(0, separator.size(), separator) == 0) {
        endMessage();
        // The message before this separator is delivered: a later run begins here.
        if (failures == 0) progress.Advance(lineStart, true);
        SetRfcNextMessageOffset(lineStart);
        StartRfcMessage(ReadyU_Mail, lineComplete);
        inHeader = true;
        headerLineComplete = false;
      } else {
        FeedRfcBatchLine(line, lineComplete);
        prevBodyEmpty = line == "\r";
        continue;
      }
    }
    if (headerLineComplete && line == "\r") {
      inHeader = false;
      prevBodyEmpty = false;
      FeedRfcBatchLine(line, lineComplete);
      continue;
    }
    HeaderSearch(line);
    FeedRfcBatchLine(line, lineComplete);
    any = true;
    headerLineComplete = !line.empty() && line.back() == '\r';
  }
  const bool readAll = !fb.IoError;
  endMessage();
  FBufferClose(fb);
  Progress_Add(16, size);
  StatEntry_Pop3(systemName, "LOCAL", static_cast<int32_t>(size), mark.Mail());
  MsgsNewReceived();
  if (readAll && failures > 0 && ReaderDiskWasFull()) {
    // The box stays under its private name with its mark: a later run takes it back and goes on
    // from the first message not stored.
    WriteLog(1, "Not every message of " + fileName + " could be stored for lack of space; it stays as " + privateName);
    ReaderKeptInput();
    return;
  }
  if (!readAll || failures > 0) {
    ReaderKeptInput();
    const std::string err = ChangeFileExt(fileName, ".ERR");
    WriteLog(1, "Not every message of " + fileName + " could be read and stored; kept as " + err);
    progress.Remove();
    owed.Remove();
    // No run reads the private name again: with no failure name free it goes back under its own.
    if (!KeepFailed(privateName, err) && platform::RenameNoReplace(privateName, fileName) != 0)
      WriteLog(1, "  " + fileName + " stays as " + privateName);
    return;
  }
  ReaderFlushHeld();
  if (::unlink(privateName.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "Error deleting " + privateName);
    progress.Advance(size, true);  // the box stays, and a later run finds nothing left in it
    return;
  }
  progress.Remove();
  owed.Remove();
}

void TossPop3() {
  WriteLog(6, "POP3 toss started on " + GetCurrentDateText());
  ForEachLink(UserPop3, [](const UserRecord& u) {
    std::string separator;
    bool star = false;
    PreparePop3Separator(u.Pop3.Separator, separator, star);
    const std::string path = ExpandPath(Trim(u.Pop3.MailboxPath));
    if (SysCfg.Debug != 0) WriteLog(6, "Searching " + path);
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash + 1);
    std::string mask = path.substr(slash + 1);
    if (mask.empty()) mask = "*";
    // What a stopped run of ours left under its private name is read first.
    std::vector<std::string> names;
    if (platform::ListDirectory(dir, names) != 0) return;
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string publicName;
      if (AbortFlag || !IsLeftPop3Name(n, mask, publicName)) continue;
      ProcessPop3Mailbox(dir + publicName, u.SystemName, u.Pop3.SingleRecipient, separator, u.Pop3.EnvelopeHeader,
                         star, dir + n);
    }
    ReaderProgressMark::RemoveOrphans(dir);
    std::vector<std::string> files;
    if (ReaderListFiles(dir, mask, files) != 0) return;
    for (const std::string& f : files) {
      if (AbortFlag) break;
      ProcessPop3Mailbox(dir + f, u.SystemName, u.Pop3.SingleRecipient, separator, u.Pop3.EnvelopeHeader, star);
    }
  });
  WriteLog(6, "POP3 toss finished");
}

}  // namespace crv
