#include "internet/uucpspool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/databases.h"
#include "foundation/fbuffer.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "foundation/version.h"
#include "internet/batchheader.h"
#include "internet/readerentries.h"
#include "internet/readermark.h"
#include "internet/rfcheaders.h"
#include "internet/rfcreceive.h"
#include "internet/rfcreplies.h"
#include "platform/files.h"

namespace crv {

// Shared by all links of a run: FindUucpDFile tries this variant first and stores the one that
// hit, so a spool written by one program normally needs a single try.
int LastDFileVariant = 1;

namespace {

// Indexes of the progress counters. The mail and news counters are also read before and after a
// mail job, and the differences go into the statistics.
constexpr uint8_t kCntJobs = 0, kCntBytes = 2, kCntMail = 3, kCntNews = 4;
// The 52 digits of the mapped names, lowest value first. MapUucpFileName divides by 52, so the
// length and the order must stay as they are. Only upper-case letters occur, so two mapped names
// never differ by case alone.
constexpr char kAlphabet[] = "!#$%&'()-0123456789@^_`ABCDEFGHIJKLMNOPQRSTUVWXYZ{}~";

std::string Upper(std::string s) { return ReaderUpper(std::move(s)); }
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string TrimBlanks(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Packs the case of the last five characters into one character, as lower-casing a name would lose
// it: bit i is set when the character i places from the end is a lower-case letter. "1aBc" gives 1
// + 4 = 5, so '5'; "abcde" gives 31, so 'V'.
char CaseFlag(const std::string& name) {
  int v = 0;
  const size_t n = name.size();
  for (size_t i = 0; i < 5 && i < n; ++i) {
    const char c = name[n - 1 - i];
    if (c >= 'a' && c <= 'z') v |= 1 << i;
  }
  return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

bool LogXD() { return SysCfg.LogSwitches[0] != 0; }

int64_t SizeOf(const std::string& path) { return ReaderFileSize(path); }

// The name up to and including its first dot + Ext (or + "." + Ext without a dot).
std::string FailName(const std::string& name, const char* ext) {
  // The search for the dot starts behind the last slash, so a dot in a directory part is not taken
  // for the extension. "ab12.X" with "BAX" becomes "ab12.BAX", and "D/ABC" with "BAD" becomes
  // "D/ABC.BAD".
  const size_t slash = name.rfind('/');
  const size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
  return (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + ext;
}

// One job of the directory being read.
struct Job {
  // Dir ends with a slash, as names are simply appended to it. XName may carry a subdirectory
  // ("X/name"). DName stays empty until FindUucpDFile has opened the data file, and then holds its
  // name as found on disk.
  std::string Dir, XName, SystemName, DName;
};

// Every job of a system fails to the same name (X.BAX, D.BAD): an earlier kept job is never
// replaced, the next free name with a counter is taken. 0 or the error of the rename.
int RenameLogged(const std::string& from, const std::string& to, const char* who, bool logMissing) {
  const std::string used = KeepFailedInput(from, to);
  if (!used.empty()) {
    if (used != to) WriteLogCont("  " + to + " exists; kept as " + used);
    return 0;
  }
  // errno is saved before the message strings are built, since that work may change it.
  const int err = errno;
  // A missing file passes without a message when the caller still has a second name to try.
  if (err != ENOENT || logMissing)
    WriteLogIoError(IoErrorCode(err), std::string("[") + who + "] Error renaming file " + from + " to " + to);
  return err;
}

void RenameFailedUucpJob(const Job& job) {
  WriteLogCont("  Renaming " + job.XName + " to .BAX");
  RenameLogged(job.Dir + job.XName, job.Dir + FailName(job.XName, "BAX"), "DeleteXFile", true);
  // DName is empty when the job failed before its data file was looked up, as with an unsafe name
  // or an unknown command. Nothing from the execute file itself is then used as a path.
  if (job.DName.empty()) return;
  WriteLogCont("  Renaming " + job.DName + " to .BAD");
  const std::string d = job.Dir + job.DName;
  const std::string target = job.Dir + FailName(job.DName, "BAD");
  // A compressed batch renamed for decompression is kept under its .DZ name.
  if (RenameLogged(d, target, "DeleteDFile", false) == ENOENT) RenameLogged(d + "Z", target, "DeleteDFile", true);
}

void DeleteXFile(const Job& job) {
  const std::string path = job.Dir + job.XName;
  if (::unlink(path.c_str()) != 0) WriteLogIoError(IoErrorCode(errno), "[DeleteXFile] Error deleting " + path);
}

// Opens Dir + Name, or the same name in other case.
bool OpenInDir(FBufferRecord& fb, const std::string& dir, std::string& name, uint32_t size) {
  // The exact name goes first and the directory is searched only when that fails. On a hit in
  // other case, name is changed to the spelling on disk, because the caller later deletes or
  // renames the file by it.
  if (FBufferOpen(fb, dir + name, size, 0)) return true;
  const std::string found = platform::FindFileNoCase(dir, name);
  if (found.empty() || !FBufferOpen(fb, found, size, 0)) return false;
  name = found.substr(dir.size());
  return true;
}

// Tries the possible names of the data file until one opens: variant 1 uses the link's name, 2 the
// system of the U line, 3 our own system name, and 4, in the plain layout only, no system at all.
// On success fb is left open for the caller to close and the variant is remembered; on failure
// dName is empty. With quiet set a miss is not logged, for callers that expect one.
bool FindUucpDFile(FBufferRecord& fb, const Job& job, const UucpXFile& x, std::string& dName, bool quiet = false) {
  const bool mapped = SysCfg.SpoolMode == 1;
  const int count = mapped ? 3 : 4;
  auto variant = [&](int v) -> std::string {
    const std::string& sys = v == 1 ? job.SystemName : v == 2 ? x.USystem : SysCfg.SystemUucpName;
    if (mapped) return MapUucpFileName(x.IName, sys);
    return v == 4 ? UucpDFileVariant4(x.IName) : UucpDFileVariant(x.IName, sys);
  };
  std::vector<std::string> tried;
  // The variant of the last hit leads, the others follow in rising order: after a hit with 3 the
  // order is 3, 1, 2, 4.
  std::vector<int> order{LastDFileVariant};
  for (int v = 1; v <= count; ++v)
    if (v != LastDFileVariant) order.push_back(v);
  for (int v : order) {
    // A remembered 4 from the plain layout has no counterpart among the three mapped names.
    if (v > count) continue;
    std::string name = variant(v);
    // Variants give the same name when two of the systems are equal; it is tried and reported
    // once.
    if (std::find(tried.begin(), tried.end(), name) != tried.end()) continue;
    if (OpenInDir(fb, job.Dir, name, 10000)) {
      LastDFileVariant = v;
      dName = name;
      return true;
    }
    tried.push_back(name);
  }
  dName.clear();
  if (quiet) return false;
  WriteLog(1, "Failed to find .D file!");
  std::string list;
  for (const std::string& t : tried) list += (list.empty() ? "" : ", ") + t;
  WriteLogCont("Tried: " + list);
  return false;
}

// Feeds every line of an open file; false when the file could not be read to its end.
bool FeedAllLines(FBufferRecord& fb, bool& lineComplete) {
  std::string line;
  while (FBTextLineRead(fb, line)) FeedRfcBatchLine(line, lineComplete);
  return !fb.IoError;
}

// Feeds a news batch by the counts of its separators; Why says where a count did not fit.
bool FeedCountedBatch(FBufferRecord& fb, int64_t size, bool& lineComplete, bool& broken, std::string& why) {
  // A count that does not fit is reported through broken, while the return value speaks of read
  // errors only. The caller has to check both.
  RfcBatchSplitter split;
  std::string line;
  // The offset is taken before a line is read and again after it, so the splitter learns where in
  // the file the line begins and ends and can hold that against the counts.
  for (int64_t start = FBTell(fb); FBTextLineRead(fb, line); start = FBTell(fb))
    if (split.Feed(line, start, FBTell(fb), size, lineComplete) == RfcBatchSplitter::Broken) break;
  broken = !split.Finish(FBTell(fb));
  if (broken) why = split.Why();
  return !fb.IoError;
}

// Decides what ProcessUucpXFile does with the job: done deletes the .X file, failed renames both
// files, and the other two leave the job in place for a later run.
enum NewsResult { NewsDone = 0, NewsNotFound = 1, NewsFailed = 2, NewsWaitsForRoom = 3 };

// The private directory a run decompresses a news batch in, beside the batch: its name carries
// the process number, so that a later run knows a stopped run's leftover.
constexpr char kUnpackPrefix[] = ".crvlink-unpack-";

std::string UnpackDirName(const std::string& dir, pid_t pid) {
  return dir + kUnpackPrefix + std::to_string(pid) + "/";
}

// Removes what stopped runs of ours left of their decompressing in Dir; their compressed
// batches are still in place and are decompressed again.
void RemoveStoppedUnpacks(const std::string& dir) {
  std::vector<std::string> names;
  if (platform::ListDirectory(dir, names) != 0) return;
  // sizeof counts the closing zero byte, which is not part of the prefix.
  const size_t n = sizeof kUnpackPrefix - 1;
  for (const std::string& name : names) {
    // Only the prefix followed by one to nine digits counts as ours. Nine digits also keep the
    // number within a 32-bit pid, so the conversion below cannot overflow.
    if (name.size() <= n || name.compare(0, n, kUnpackPrefix) != 0 ||
        name.find_first_not_of("0123456789", n) != std::string::npos || name.size() - n > 9)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name.substr(n)));
    // Signal 0 delivers nothing and only asks whether the process exists. A directory under our
    // own number must come from an earlier process that had it, as this run has not begun to
    // unpack here.
    if (pid != ::getpid() && ::kill(pid, 0) == 0) continue;  // a run still at work
    // Any error but ESRCH, such as EPERM for another user's process, does not prove that the
    // process is gone, so its directory stays.
    if (pid != ::getpid() && errno != ESRCH) continue;
    std::error_code ec;
    std::filesystem::remove_all(dir + name, ec);
    if (ec) WriteLogIoError(IoErrorCode(ec.value()), "Cannot remove " + dir + name);
  }
}

// Decompresses the batch Path with the configured command in a private directory: the batch
// keeps its compressed bytes until the decompressor has ended with exit code 0 and left a whole
// output, which then takes its place in one rename. A stop at any point leaves either the
// compressed batch or the decompressed one, never a part of it.
bool DecompressPrivately(const std::string& dir, const std::string& path, const std::string& prog) {
  const std::string work = UnpackDirName(dir, ::getpid());
  std::error_code ec;
  // A directory left under the same process number would make mkdir fail.
  std::filesystem::remove_all(work, ec);
  if (::mkdir(work.c_str(), 0700) != 0) {
    WriteLogIoError(IoErrorCode(errno), "[TossNewsDFile] Cannot create " + work + ", skipping file: " + path);
    return false;
  }
  // Runs at every return below, so neither the copy nor a partial output outlasts the call. After
  // success the output has already been moved out.
  struct Cleanup {
    std::string at;
    ~Cleanup() {
      std::error_code e;
      std::filesystem::remove_all(at, e);
      if (e) WriteLogIoError(IoErrorCode(e.value()), "Cannot remove " + at);
    }
  } cleanup{work};
  // The default command "gzip -d -S Z" strips the Z and so turns batch.DZ into batch.D. Another
  // configured command has to leave its output under that same name.
  const std::string packed = work + "batch.DZ", out = work + "batch.D";
  std::filesystem::copy_file(path, packed, ec);
  if (ec) {
    WriteLogIoError(IoErrorCode(ec.value()), "[TossNewsDFile] Cannot copy " + path + " to " + packed + ", skipping file");
    return false;
  }
  // A small batch that unpacks into gigabytes would fill the disk and the memory of the reader:
  // the decompressor may write at most 100 times the compressed size, and 1 GiB at most.
  const int64_t limit = std::min<int64_t>(SizeOf(path) * 100, int64_t{1} << 30);
  ExecProgram(prog, {packed}, "Decompressing news archive", "", limit);
  // SIGXFSZ is the signal for exceeding the file size limit. A decompressor that handles it ends
  // with an ordinary error instead, so an output that reached the limit is taken as the same case.
  if (ExecResult != 0 && (ExecSignal == SIGXFSZ || SizeOf(out) >= limit)) {
    WriteLog(1, "The news batch " + path + " decompresses to more than " + std::to_string(limit) +
                    " bytes; it is kept aside");
    ReaderKeptInput();
    return false;
  }
  if (ExecResult != 0) {
    WriteLog(1, "[TossNewsDFile] Execution of decompressor failed, skipping file: " + path);
    return false;
  }
  FBufferRecord fb;
  if (!FBufferOpen(fb, out, 10000, 0)) {
    WriteLog(1, "[TossNewsDFile] Cannot open file (after decompressing): " + path);
    return false;
  }
  unsigned char two[2] = {};
  // An output of less than two bytes is not peeked at: two stays zero and passes the test below.
  // An empty batch thus counts as decompressed, and the caller deals with it.
  const bool peeked = SizeOf(out) < 2 || FBBlockPeek(fb, two, 2);
  FBufferClose(fb);
  if (!peeked) {
    WriteLog(1, "[TossNewsDFile] Peek error 2 with " + path + " (after decompressing), skipping file");
    return false;
  }
  // An output that still begins with the compress (1F 9D) or gzip (1F 8B) signature was not
  // unpacked, whatever the exit code said.
  if (two[0] == 0x1F && (two[1] == 0x9D || two[1] == 0x8B)) {
    WriteLog(1, "[TossNewsDFile] Decompression failed, skipping file: " + path);
    return false;
  }
  if (std::rename(out.c_str(), path.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "[TossNewsDFile] Error renaming " + out + " to " + path);
    return false;
  }
  return true;
}

// Looks at the start of the file, then closes it, because the header removal and the decompression
// change the file on disk, and opens it anew to feed the articles. job.DName is filled in on the
// way, which lets the caller rename the data file after a failure.
NewsResult TossNewsDFile(Job& job, const UucpXFile& x) {
  FBufferRecord fb;
  if (!FindUucpDFile(fb, job, x, job.DName)) return NewsNotFound;
  const std::string path = job.Dir + job.DName;
  if (LogXD()) WriteLog(6, "  Processing (news) " + job.DName);
  Progress_SetReading("(news) " + path, SizeOf(path));
  // Fifteen bytes hold the longest start of interest: 11 characters of header, CR, LF and two
  // signature bytes. Shorter files are peeked at for their real size, and the length checks below
  // keep the rest out of the decision.
  unsigned char head[15] = {};
  const int64_t size0 = SizeOf(path);
  const uint32_t peek = static_cast<uint32_t>(std::min<int64_t>(15, size0));
  if (!FBBlockPeek(fb, head, peek)) {
    WriteLog(1, "[TossNewsDFile] Peek error 1 with " + path + ", skipping file");
    FBufferClose(fb);
    return NewsFailed;
  }
  const std::string first(reinterpret_cast<char*>(head), peek);
  const bool batchHeader = first.compare(0, 11, "#! cunbatch") == 0 || first.compare(0, 11, "#! gunbatch") == 0 ||
                           first.compare(0, 11, "#! zunbatch") == 0;
  size_t sig = 0;
  // Offset of the data behind the header line: 12 after "#! cunbatch" and LF, 13 after CR LF, and
  // 0 without a header. The signature is looked for there, before DelBatchHdr takes the line out
  // of the file.
  if (batchHeader) sig = peek >= 13 && head[11] == '\r' ? 13 : 12;
  const bool compress = peek >= sig + 2 && head[sig] == 0x1F && head[sig + 1] == 0x9D;
  const bool gzip = peek >= sig + 2 && head[sig] == 0x1F && head[sig + 1] == 0x8B;
  FBufferClose(fb);
  if (batchHeader && !DelBatchHdr(path)) {
    WriteLog(1, "Execution of DeCunBatch failed, skipping file: " + path);
    return NewsFailed;
  }
  if (compress || gzip) {
    std::string prog = gzip ? SysCfg.UnGZip : SysCfg.DeCompress;
    if (TrimBlanks(prog).empty()) prog = "gzip -d -S Z";
    if (!DecompressPrivately(job.Dir, path, prog)) return NewsFailed;
    // Nothing to feed: the data file goes at once and the job counts as done, so its .X file is
    // deleted too.
    if (SizeOf(path) == 0) {
      WriteLog(4, "Skipping empty news batch");
      if (::unlink(path.c_str()) != 0) WriteLogIoError(IoErrorCode(errno), "[TossNewsDFile] Error deleting empty news batch");
      return NewsDone;
    }
  }
  if (!FBufferOpen(fb, path, 10000, 0)) {
    WriteLog(1, "[UsenetTossNewsDFile] Cannot open just decompressed file " + path);
    return NewsFailed;
  }
  Progress_Add(kCntJobs, 1);
  bool lineComplete = false;
  MsgsNewReceived();
  RfcReceivePhase = 1;
  // The result is dropped on purpose: failures of earlier work must not be counted against this
  // batch when the count is taken again below.
  ReaderTakeStoreFailures();
  bool readAll = false, broken = false;
  std::string why;
  // A batch kept after a partial failure is read again: its articles go only where they did not.
  ReaderOwedList owed;
  owed.Begin(path);
  {
    // The hold covers the feeding and the closing RFC_GoProcess, and ends with this block, before
    // the failures are counted.
    const ReaderBatchHold hold;
    readAll = FeedCountedBatch(fb, SizeOf(path), lineComplete, broken, why);
    Msg.Ready_U = ReadyU_News;
    RFC_GoProcess();
    MsgsNewReceived();
  }
  FBufferClose(fb);
  const unsigned failures = ReaderTakeStoreFailures();
  // Checked first, since a batch whose counts do not fit is set aside even if its articles could
  // be stored. The owed list goes with it, because the batch is about to leave this path.
  if (broken) {
    WriteLog(1, "The news batch " + path + " does not hold what its counts say (" + why + "); the batch is kept");
    owed.Remove();
    return NewsFailed;
  }
  if (readAll && failures > 0 && ReaderDiskWasFull()) {
    // The job stays as it is: a run with room tosses it again, its stored articles are known
    // for duplicates by their keys.
    WriteLog(1, "Not every article of " + path + " could be stored for lack of space; the job stays");
    ReaderKeptInput();
    // The owed list is not removed here, unlike in the failures around it: the batch keeps its
    // path, and the next run needs the list to go on from where this one stopped.
    return NewsWaitsForRoom;
  }
  if (!readAll || failures > 0) {
    WriteLog(1, readAll ? "Not every article of " + path + " could be stored; the batch is kept"
                        : "Read error in " + path + "; the batch is kept");
    ReaderKeptInput();
    owed.Remove();
    return NewsFailed;
  }
  Progress_Add(kCntBytes, SizeOf(path));
  // The owed list is removed only once the data file is gone. While the file remains, the list
  // stays with it.
  if (::unlink(path.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "[UsenetTossNewsDFile] Cannot delete .D file: " + path);
    return NewsDone;
  }
  owed.Remove();
  return NewsDone;
}

// True means the caller may delete the .X file; false leaves the job where it is, whether the data
// file was missing, unreadable or its mail could not be stored.
bool UucpTossMailDFile(Job& job, const UucpXFile& x) {
  FBufferRecord fb;
  if (!FindUucpDFile(fb, job, x, job.DName)) return false;
  const std::string path = job.Dir + job.DName;
  const int64_t size = SizeOf(path);
  if (LogXD()) WriteLog(6, "  Processing (mail) " + job.DName);
  Progress_SetReading("(mail) " + path, size);
  Progress_Add(kCntJobs, 1);
  const int64_t news0 = Progress_Get(kCntNews), mail0 = Progress_Get(kCntMail);
  // A job kept after a partial failure goes only where an earlier run's copies did not get.
  ReaderOwedList owed;
  owed.Begin(path);
  SetRfcNextMessageOffset(0);
  bool lineComplete = false;
  StartRfcMessage(ReadyU_Mail, lineComplete);
  // The recipients come from the C line of the execute file, not from the headers of the mail, and
  // are added after the message has been started.
  for (const std::string& r : x.Recipients)
    if (GetRfcReceiveActions().AddRfcRecipient != nullptr) GetRfcReceiveActions().AddRfcRecipient(r, 1, false, 0);
  ReaderTakeStoreFailures();
  std::string line;
  bool readAll = true;
  // The first line is read on its own. A "From " line is the UUCP envelope, not a header, so it
  // goes into Msg and is cleared; any other line is kept and fed after the Received lines, which
  // thereby stand at the top of the headers.
  if (FBTextLineRead(fb, line)) {
    if (line.size() >= 5 && Upper(line.substr(0, 5)) == "FROM ") {
      Msg.UUCP_From_ = line;
      line.clear();
    } else {
      WriteLog(4, "UUCP job does not start with From_ header!");
    }
  }
  FeedReceivedLines("UUCP", lineComplete);
  if (!line.empty()) FeedRfcBatchLine(line, lineComplete);
  readAll = FeedAllLines(fb, lineComplete);
  FBufferClose(fb);
  // Leaves before RFC_GoProcess, so that a mail cut short by a read error is not processed as if
  // it were whole.
  if (!readAll) {
    WriteLog(1, "Read error in " + path + "; the mail is kept");
    ReaderKeptInput();
    MsgsNewReceived();
    return false;
  }
  Progress_Add(kCntBytes, size);
  RFC_GoProcess();
  MsgsNewReceived();
  // The counters are running totals, so the values saved at the start are subtracted to get this
  // job's share.
  StatEntry_Uucp(kStatIn, job.SystemName, "LOCAL", static_cast<int32_t>(size),
                 static_cast<int32_t>(Progress_Get(kCntNews) - news0), static_cast<int32_t>(Progress_Get(kCntMail) - mail0));
  if (ReaderTakeStoreFailures() > 0) {
    WriteLog(1, "The mail of " + path + " could not be stored; the job is kept");
    ReaderKeptInput();
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "[Uucp_TossMailDFile] Error deleting " + job.DName);
    // The mail is already stored, so the job still counts as done; keeping the .X file would have
    // it read again.
    return true;
  }
  owed.Remove();
  return true;
}

std::string ReadSmallFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) ok = false;
  return s;
}

// While a run works on a job, a mark beside its .X file says so (a dot name, which no spool scan
// takes). The data file goes before the .X file does; a run stopped between the two leaves the
// mark, and the next run that finds the .X file without its data knows the job was done.
constexpr char kTakenPrefix[] = ".crvlink-taken-";

// To be asked only when the mark was there before this run. Without it a missing data file proves
// nothing, as it may still be on its way.
bool DoneByAStoppedRun(const Job& job, const UucpXFile& x) {
  FBufferRecord fb;
  std::string dName;
  if (FindUucpDFile(fb, job, x, dName, true)) {
    FBufferClose(fb);
    return false;
  }
  WriteLog(4, "  The data of " + job.XName + " was read by a stopped run; the job is removed");
  DeleteXFile(job);
  return true;
}

void ProcessUucpXFile(const std::string& dir, const std::string& xName, const std::string& systemName) {
  // With too little disk space the job is not touched at all and waits for a later run.
  if (!ReaderDiskSpaceOk()) return;
  bool ok = false;
  const std::string text = ReadSmallFile(dir + xName, ok);
  if (!ok) {
    WriteLog(1, "Could not open just found .X file: " + dir + xName);
    return;
  }
  MsgsNewReceived();
  if (LogXD()) WriteLog(6, "  Processing " + xName);
  UucpXFile x = ParseUucpXFile(text);
  Job job{dir, xName, systemName, ""};
  const std::string mark = dir + kTakenPrefix + xName + ".mark";
  const bool dataJob = x.Command == "RNEWS" || x.Command == "RMAIL";
  // The mark must be looked for before it is made below, or this run's own mark would pass for
  // that of a stopped run.
  const bool taken = dataJob && ::access(mark.c_str(), F_OK) == 0;
  if (dataJob && !taken) {
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::close(fd) != 0) WriteLogIoError(IoErrorCode(errno), "Cannot create " + mark);
  }
  // Both names come from the sending side and become parts of file names in FindUucpDFile, so they
  // are checked before any lookup. Empty ones pass: a job need not have them.
  if ((!x.IName.empty() && !IsSafeSpoolName(x.IName)) || (!x.USystem.empty() && !IsSafeSpoolName(x.USystem))) {
    WriteLog(1, "Unsafe file or system name in .X file " + dir + xName);
    RenameFailedUucpJob(job);
  } else if (taken && DoneByAStoppedRun(job, x)) {
    // nothing is left to do
  } else if (x.Command == "RNEWS") {
    // The job stays in the spool, to be read by a run that does toss news.
    if (NoNewsToss) {
      if (LogXD()) WriteLog(6, "  Skipping news");
    } else {
      RfcBatchMode = kRfcBatchNews;
      switch (TossNewsDFile(job, x)) {
        case NewsDone: DeleteXFile(job); break;
        case NewsNotFound:
        case NewsWaitsForRoom: break;
        case NewsFailed: RenameFailedUucpJob(job); break;
      }
    }
  } else if (x.Command == "RMAIL") {
    RfcBatchMode = kRfcBatchNone;
    if (UucpTossMailDFile(job, x)) DeleteXFile(job);
  } else {
    WriteLog(1, "Unknown C command in .X file " + dir + xName);
    RenameFailedUucpJob(job);
  }
  // The mark goes however the job ended, even when it stays in the spool. If it remained after a
  // data file was not found, the next run would take the job for done and delete it. ENOENT is
  // normal for commands that set no mark.
  if (::unlink(mark.c_str()) != 0 && errno != ENOENT) WriteLogIoError(IoErrorCode(errno), "Cannot remove " + mark);
  MsgsNewReceived();
}

// Only s is upper-cased, so suffix has to be given in upper case.
bool EndsNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::char_traits<char>::length(suffix);
  return s.size() >= n && Upper(s.substr(s.size() - n)) == suffix;
}

}  // namespace

bool IsSafeSpoolName(const std::string& name) {
  // Two dots in a row are refused anywhere, so "a..b" fails as well, while the single dot of
  // "D.host12" is fine.
  if (name.empty() || name.find("..") != std::string::npos) return false;
  // Taken as unsigned, bytes from 0x80 up are not mistaken for control characters, as they would
  // be where char is signed.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

// The first character of a line is its kind, the rest its value; unknown kinds are passed over. A
// repeated I, U or C line replaces what was read before, but recipients add up. "C rmail bob ann"
// gives the command RMAIL with the recipients bob and ann.
UucpXFile ParseUucpXFile(const std::string& text) {
  UucpXFile x;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    const char kind = line[0];
    std::string value = line.substr(1);
    // A value of blanks only makes the search return npos; the minimum turns that into the whole
    // length, so the value becomes empty.
    value.erase(0, std::min(value.find_first_not_of(' '), value.size()));
    if (kind == 'C') {
      const size_t blank = value.find(' ');
      x.Command = Upper(value.substr(0, blank));
      if (x.Command != "RMAIL" || blank == std::string::npos) continue;
      std::string rest = value.substr(blank + 1);
      rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
      // A single character followed by one blank and more text is dropped: "- bob ann" leaves "bob
      // ann". One character standing alone remains as a recipient.
      if (rest.size() > 2 && rest[1] == ' ' && rest[2] != ' ') rest.erase(0, 2);
      size_t p = 0;
      while (p < rest.size()) {
        p = rest.find_first_not_of(' ', p);
        if (p == std::string::npos) break;
        const size_t e = std::min(rest.find(' ', p), rest.size());
        x.Recipients.push_back(rest.substr(p, e - p));
        p = e;
      }
    } else if (kind == 'I') {
      x.IName = value;
    } else if (kind == 'U') {
      const size_t blank = value.find(' ');
      x.UUser = value.substr(0, blank);
      if (blank != std::string::npos) {
        std::string sys = TrimBlanks(value.substr(blank + 1));
        // Only the first word after the user counts, cut to ten characters: "U ann myhost x" gives
        // the user ann and the system MYHOST.
        sys = sys.substr(0, sys.find(' ')).substr(0, 10);
        x.USystem = Upper(TrimBlanks(sys));
      }
    }
  }
  return x;
}

std::string UucpDFileVariant(const std::string& iName, const std::string& system) {
  std::string name = iName, ext;
  const size_t dot = iName.find('.');
  if (dot != std::string::npos) {
    ext = "." + iName.substr(0, dot);
    name = iName.substr(dot + 1);
  }
  // The system is first compared by at most seven characters. If that does not match as a whole,
  // only the shared beginning is removed: "hosB12" with "host" leaves "B12".
  const std::string sys = system.size() > 7 ? system.substr(0, 7) : system;
  if (!sys.empty() && Upper(name.substr(0, sys.size())) == Upper(sys)) {
    name.erase(0, sys.size());
  } else {
    size_t i = 0;
    while (!name.empty() && i < system.size() &&
           std::toupper(static_cast<unsigned char>(name[0])) == std::toupper(static_cast<unsigned char>(system[i]))) {
      name.erase(0, 1);
      ++i;
    }
  }
  // The flag is computed after the system is cut off and before the lower-casing. The limit of
  // eight characters applies to both together, so a remainder of eight or more leaves no room for
  // it.
  name += CaseFlag(name);
  return Lower(name.substr(0, 8)) + ext;
}

// Drops the first six characters whatever the system is called, and takes the flag from the whole
// name. "D.hostA1b2" leaves "A1b2"; the last five characters "tA1b2" give 16 + 2 = 18, so 'I', and
// the result is "a1b2i.d", here with the extension in lower case.
std::string UucpDFileVariant4(const std::string& iName) {
  const size_t dot = iName.find('.');
  std::string s = iName.size() > 6 ? iName.substr(6) : "";
  s += CaseFlag(iName);
  s += "." + (dot == std::string::npos ? std::string() : iName.substr(0, dot));
  return Lower(s);
}

// Reads the name as one large number and writes it in 52 digits. "D.hostA1" with the system "host"
// shares k = 4 characters, so it starts at 32; 'A' makes 32 * 88 + 30 = 2846 and '1' makes 2846 *
// 88 + 14 = 250462. The remainders by 52 are 30, 32, 40 and 1, which gives "D/HJR#".
std::string MapUucpFileName(const std::string& iName, const std::string& system) {
  std::string name = iName;
  if (name.size() >= 2 && name[0] >= 'A' && name[0] <= 'Z' && name[1] == '.') name.erase(0, 2);
  size_t k = 0;
  while (k < name.size() && k < system.size() &&
         std::toupper(static_cast<unsigned char>(name[k])) == std::toupper(static_cast<unsigned char>(system[k])))
    ++k;
  name.erase(0, k);
  // Little-endian base-256 digits: exact for every name the spool can hold.
  std::vector<int> n;
  auto mulAdd = [&n](int mul, int add) {
    int carry = add;
    for (int& d : n) {
      const int v = d * mul + carry;
      // Characters below '#' add a negative amount, so the remainder is brought into 0..255 and
      // the carry becomes a borrow: v = -2 gives the digit 254 and the carry -1.
      d = ((v % 256) + 256) % 256;
      carry = (v - d) / 256;
    }
    while (carry > 0) {
      n.push_back(carry % 256);
      carry /= 256;
    }
    while (!n.empty() && n.back() == 0) n.pop_back();
  };
  mulAdd(1, static_cast<int>(k) * 8);
  for (unsigned char c : name) mulAdd(88, static_cast<int>(c) - 35);
  std::string digits;
  while (!n.empty()) {
    int rem = 0;
    // Long division by 52 from the highest digit down; the remainder is the next character, so the
    // lowest digit comes first in the name. As rem is at most 51, the quotient never exceeds 255.
    for (size_t i = n.size(); i-- > 0;) {
      const int v = rem * 256 + n[i];
      n[i] = v / 52;
      rem = v % 52;
    }
    digits += kAlphabet[rem];
    while (!n.empty() && n.back() == 0) n.pop_back();
  }
  // "D/" and at most ten digits; for longer numbers the highest digits are cut off.
  return ("D/" + digits).substr(0, 12);
}

// dir has to end with a slash. The jobs are listed in full before the first is run, so the renames
// and deletions they cause do not disturb the listing.
void TossUucpSpoolDir(const std::string& dir, const std::string& systemName) {
  const bool uupc = SysCfg.SpoolMode == 1;
  std::string xDir = dir;
  if (uupc) {
    const std::string found = platform::FindFileNoCase(dir, "X");
    xDir = (found.empty() ? dir + "X" : found) + "/";
  }
  std::vector<std::string> names;
  const int err = platform::ListDirectory(xDir, names);
  if (err != 0) {
    // A missing directory is no error: the link simply has nothing waiting.
    if (err != ENOENT) WriteLogIoError(IoErrorCode(err), "Cannot find spool path " + xDir);
    return;
  }
  // Directory order is arbitrary; sorting makes the order of the jobs repeatable.
  std::sort(names.begin(), names.end());
  std::vector<std::string> jobs;
  for (const std::string& n : names) {
    struct stat st {};
    if (::stat((xDir + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (uupc || EndsNoCase(n, ".X")) jobs.push_back(n);
  }
  // Done before the check for jobs, so leftovers disappear even when nothing is waiting.
  RemoveStoppedUnpacks(dir);
  if (jobs.empty()) return;
  WriteLog(6, "Tossing for " + systemName);
  // Keeps the X subdirectory in the job's name, in its spelling on disk, while dir remains the
  // base from which the mapped "D/..." names are found.
  const std::string prefix = uupc ? xDir.substr(dir.size()) : "";
  for (const std::string& n : jobs) {
    // An abort takes effect between jobs, so one that has begun is carried through.
    if (AbortFlag) break;
    Progress_SetReading(xDir + n, SizeOf(xDir + n));
    ProcessUucpXFile(dir, prefix + n, systemName);
  }
}

void TossUucp() {
  WriteLog(6, "UUCP toss started on " + GetCurrentDateText());
  // The variable can be set from outside, and FindUucpDFile expects a variant from 1 to 4.
  LastDFileVariant = std::clamp(LastDFileVariant, 1, 4);
  const std::string spool = NormalizeDirName(SysCfg.SpoolDirectory);
  const uint16_t count = GetUserCount();
  for (uint16_t rec = 1; rec <= count && !AbortFlag; ++rec) {
    UserRecord u;
    if (!ReadUserRecord(rec, u) || u.Deleted != 0 || u.UserType != UserUucp) continue;
    const std::string name = Upper(TrimBlanks(u.SystemName));
    // The link's name becomes a directory name below the spool, so one that could lead elsewhere
    // is skipped with a message, and the other links go on.
    if (!IsSafeSpoolName(name)) {
      WriteLog(1, "UUCP link name unusable as a spool directory: \"" + name + "\"");
      continue;
    }
    // Set before any job of the link is read, so that the receiver finds the sending link's record
    // number in Msg.
    Msg.SenderUserRecNr = rec;
    Progress_SetTask("Search spool directory for \"" + name + "\"");
    std::string dir = platform::FindFileNoCase(spool, name);
    if (dir.empty()) dir = spool + name;
    TossUucpSpoolDir(dir + "/", name);
  }
  WriteLog(6, "UUCP toss finished");
}

}  // namespace crv
