#include "internet/soup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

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
#include "internet/bagsmtppop.h"
#include "internet/readerentries.h"
#include "internet/readermark.h"
#include "internet/rfcreceive.h"
#include "internet/uucpspool.h"
#include "platform/files.h"

namespace crv {
namespace {

constexpr uint8_t kJobs = 18, kBytes = 20, kMail = 21, kNews = 22;

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The lines of Count bytes of In (all that is left when Count is negative) as the text line
// reader gives them: LF ends a line and becomes CR, CR bytes go, at most 255 characters a piece.
// Each gets the piece and the offsets in the file where it begins and behind its last byte. The
// file is read in blocks: what a message or file holds never sits in memory at once.
template <typename Each>
void ForEachPiece(std::istream& in, int64_t at, int64_t count, Each each) {
  std::string line;
  int64_t start = at;
  char block[65536];
  while (count != 0) {
    const std::streamsize want = count < 0 ? std::streamsize{sizeof block} : std::min<std::streamsize>(count, sizeof block);
    in.read(block, want);
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i, ++at) {
      const char c = block[i];
      if (line.empty()) start = at;
      if (c == '\r') continue;
      if (line.size() == 255) {
        each(line, start, at);
        line.clear();
        start = at;
      }
      if (c == '\n') {
        line += '\r';
        each(line, start, at + 1);
        line.clear();
      } else {
        line += c;
      }
    }
    if (count > 0) count -= got;
    if (got < want) break;
  }
  if (!line.empty()) each(line, start, at);
}

// Reads the 4-byte big-endian length of the next binary message; false at the end or length 0.
bool ReadBinaryLength(std::ifstream& in, uint32_t& length) {
  unsigned char len[4];
  if (!in.read(reinterpret_cast<char*>(len), 4)) return false;
  length = (uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) | (uint32_t{len[2]} << 8) | len[3];
  return length != 0;
}

struct MailState {
  bool inHeader = true, headerLineComplete = false;
};
void MailLine(std::string& line, MailState& st, bool& lineComplete) {
  if (st.inHeader) {
    if (st.headerLineComplete && line == "\r") st.inHeader = false;
    else HeaderSearch(line);
    st.headerLineComplete = !line.empty() && line.back() == '\r';
  }
  FeedRfcBatchLine(line, lineComplete);
}

class SoupFile {
 public:
  SoupFile(const std::string& dir, const std::string& prefix, const char* routine, const std::string& system)
      : system_(system) {
    name_ = prefix + ".MSG";
    path_ = platform::FindFileNoCase(dir, name_);
    if (path_.empty()) path_ = dir + name_;
    WriteLog(4, "Processing SOUP job \"" + name_ + "\"");
    in_.open(path_, std::ios::binary);
    if (!in_) {
      WriteLog(1, std::string("[") + routine + "] Cannot open file " + name_);
    } else {
      Progress_Add(kJobs, 1);
      from_ = mark_.Begin(path_);
      // Behind a message kept for the next run the mark stands still: the messages from there
      // on go only where an earlier run's copies did not get.
      owed_.Begin(path_);
      if (from_ > 0) {
        WriteLog(1, "Going on with " + path_ + " at byte " + std::to_string(from_) +
                        ", behind the messages the interrupted run delivered");
        in_.seekg(from_);
      }
    }
    news0_ = Progress_Get(kNews);
    mail0_ = Progress_Get(kMail);
    ReaderTakeStoreFailures();
  }
  bool ok() const { return static_cast<bool>(in_); }
  // Whether the lengths of a binary file chain from the reading's start to the file's end, each
  // above 0; Why tells the first that does not fit. The reading position stays.
  bool LengthsFit(std::string& why) {
    const int64_t size = ReaderFileSize(path_);
    int64_t at = from_;
    while (at < size) {
      unsigned char len[4];
      in_.seekg(at);
      if (size - at < 4 || !in_.read(reinterpret_cast<char*>(len), 4)) {
        why = "a length is cut short at byte " + std::to_string(at);
        break;
      }
      const int64_t length = (int64_t{len[0]} << 24) | (int64_t{len[1]} << 16) | (int64_t{len[2]} << 8) | len[3];
      if (length == 0 || length > size - at - 4) {
        why = "the length " + std::to_string(length) + " at byte " + std::to_string(at) + " does not fit";
        break;
      }
      at += 4 + length;
    }
    in_.clear();
    in_.seekg(from_);
    return at == size;
  }
  // The file cannot be read as it is: it is kept under a failure name, and its entry is done.
  bool Refuse(const std::string& why) {
    in_.close();
    std::string kept = ChangeFileExt(path_, ".ERR");
    WriteLog(1, "SOUP: " + path_ + " cannot be read as it is: " + why + "; kept as " + kept);
    if (!RenameWithCounter(path_, kept)) {
      WriteLogIoError(IoErrorCode(errno), "SOUP: Unable to rename " + path_);
      return false;
    }
    mark_.Remove();
    owed_.Remove();
    return true;
  }
  std::ifstream& in() { return in_; }
  int64_t size() const { return ReaderFileSize(path_); }
  // The offset the reading began at.
  int64_t from() const { return from_; }
  // Every message before Next was handed over: once all of them are stored, the mark moves there
  // (behind a failed message it stands still, and a later run reads on from that one).
  void Delivered(int64_t next, bool mail) {
    failures_ += ReaderTakeStoreFailures();
    if (failures_ == 0) mark_.Advance(next, mail);
  }
  // Statistics line, then the file is deleted when everything was read and stored.
  bool Finish() {
    const bool readAll = !in_.bad();
    in_.close();
    const int64_t size = ReaderFileSize(path_);
    StatEntry_Soup(kStatIn, system_, "LOCAL", static_cast<int32_t>(size), static_cast<int32_t>(Progress_Get(kNews) - news0_),
                   static_cast<int32_t>(Progress_Get(kMail) - mail0_));
    failures_ += ReaderTakeStoreFailures();
    if (!readAll || failures_ > 0) {
      WriteLog(1, "Not every message of " + path_ + " could be read and stored; the SOUP job stays");
      ReaderKeptInput();
      return false;  // the mark stays with the file
    }
    ReaderFlushHeld();
    if (::unlink(path_.c_str()) != 0) {
      WriteLogIoError(IoErrorCode(errno), "SOUP: Unable to delete job " + name_);
      mark_.Advance(size, true);  // the file stays, and a later run finds nothing left in it
      return false;
    }
    mark_.Remove();
    owed_.Remove();
    return true;
  }

 private:
  std::string system_, name_, path_;
  std::ifstream in_;
  ReaderProgressMark mark_;
  ReaderOwedList owed_;
  int64_t from_ = 0;
  unsigned failures_ = 0;
  int64_t news0_ = 0, mail0_ = 0;
};

// The messages of a binary file: Begin starts each, Line takes its lines, then it is handed over.
template <typename Begin, typename Line>
void EachBinaryMessage(SoupFile& f, uint8_t readyU, const std::string* single, Begin begin, Line perLine) {
  RfcBatchMode = kRfcBatchNone;
  uint32_t length = 0;
  for (int64_t at = f.from(); ReadBinaryLength(f.in(), length); at += 4 + int64_t{length}) {
    bool lc = false;
    SetRfcNextMessageOffset(at);
    StartRfcMessage(readyU, lc);
    begin(lc);
    // The length is the sender's word: the lines are read as the file holds them.
    ForEachPiece(f.in(), at + 4, length, [&](std::string& l, int64_t, int64_t) { perLine(l, lc); });
    if (single != nullptr) HeaderSearch_DeliverToDefault(*single);
    Msg.Ready_U = readyU;
    RFC_GoProcess();
    MsgsNewReceived();
    Progress_Add(kBytes, length);
    if (!f.in()) break;
    f.Delivered(at + 4 + int64_t{length}, readyU == ReadyU_Mail);
  }
}

bool NewsFileBn(const std::string& dir, const std::string& prefix, const std::string& system) {
  SoupFile f(dir, prefix, "SoupProcessNewsFileBn", system);
  if (!f.ok()) return false;
  if (std::string why; !f.LengthsFit(why)) return f.Refuse(why);
  EachBinaryMessage(f, ReadyU_News, nullptr, [](bool&) {}, [](std::string& l, bool& lc) { FeedRfcBatchLine(l, lc); });
  return f.Finish();
}

bool NewsFileun(const std::string& dir, const std::string& prefix, const std::string& system) {
  SoupFile f(dir, prefix, "SoupProcessNewsFileun", system);
  if (!f.ok()) return false;
  bool lc = false;
  MsgsNewReceived();
  RfcReceivePhase = 1;
  RfcBatchMode = kRfcBatchNews;
  const int64_t from = f.from(), size = f.size();
  RfcBatchSplitter split;
  ForEachPiece(f.in(), from, -1, [&](std::string& l, int64_t at, int64_t end) {
    // A separator hands the article before it over.
    if (split.Feed(l, at, end, size, lc) == RfcBatchSplitter::Separator) f.Delivered(at, false);
  });
  split.Finish(size);
  Msg.Ready_U = ReadyU_News;
  RFC_GoProcess();
  MsgsNewReceived();
  Progress_Add(kBytes, size - from);
  if (split.broken()) return f.Refuse("its counts do not fit (" + split.Why() + ")");
  return f.Finish();
}

bool MailFileBn(const std::string& dir, const std::string& prefix, const std::string& system, const std::string& single,
                const std::string& envelope) {
  SoupFile f(dir, prefix, "SoupProcessMailFileBn", system);
  if (!f.ok()) return false;
  if (std::string why; !f.LengthsFit(why)) return f.Refuse(why);
  HeaderSearch_SetEnvelopeHeader(envelope);
  MailState st;
  EachBinaryMessage(
      f, ReadyU_Mail, &single,
      [&](bool& lc) {
        st = MailState{};
        FeedReceivedLines("SOUP", lc);
      },
      [&](std::string& l, bool& lc) { MailLine(l, st, lc); });
  return f.Finish();
}

bool MailFilemn(const std::string& dir, const std::string& prefix, const std::string& system, const std::string& single,
                const std::string& envelope) {
  SoupFile f(dir, prefix, "SoupProcessMailFilemn", system);
  if (!f.ok()) return false;
  HeaderSearch_SetEnvelopeHeader(envelope);
  RfcBatchMode = kRfcBatchNone;
  bool lc = false, first = true, any = false;
  MailState st;
  st.inHeader = false;
  SetRfcNextMessageOffset(f.from());
  StartRfcMessage(ReadyU_Mail, lc);
  FeedReceivedLines("SOUP", lc);
  auto handOver = [&] {
    HeaderSearch_DeliverToDefault(single);
    Msg.Ready_U = ReadyU_Mail;
    RFC_GoProcess();
    MsgsNewReceived();
  };
  Progress_Add(kBytes, f.size() - f.from());
  ForEachPiece(f.in(), f.from(), -1, [&](std::string& l, int64_t at, int64_t) {
    if (!st.inHeader && l.compare(0, 5, "From ") == 0) {
      if (!first) {
        handOver();
        f.Delivered(at, true);
        SetRfcNextMessageOffset(at);
        StartRfcMessage(ReadyU_Mail, lc);
      }
      first = false;
      st = MailState{};
    }
    any = true;
    MailLine(l, st, lc);
  });
  if (any) handOver();
  else MsgsNewReceived();
  return f.Finish();
}

}  // namespace

bool ParseSoupAreasLine(const std::string& lineIn, SoupAreasEntry& e, std::string& why) {
  const std::string line = Trim(lineIn);
  const size_t t1 = line.find('\t');
  if (t1 == std::string::npos) {
    why = "SOUP: Skipping (no tab 1)";
    return false;
  }
  const size_t t2 = line.find('\t', t1 + 1);
  if (t2 == std::string::npos) {
    why = "SOUP: Skipping (no tab 2)";
    return false;
  }
  e.Prefix = line.substr(0, std::min<size_t>(t1, 8));
  e.Area = line.substr(t1 + 1, std::min<size_t>(t2 - t1 - 1, 60));
  const size_t t3 = line.find_first_of("\t\n\r", t2 + 1);
  e.Encoding = Trim(line.substr(t2 + 1, t3 == std::string::npos ? std::string::npos : t3 - t2 - 1)).substr(0, 3);
  if (e.Encoding.empty()) {
    why = "SOUP: Skipping (no delim 3)";
    return false;
  }
  return true;
}

void ProcessSoupAreas(const std::string& dir, const std::string& systemName, std::string single,
                      const std::string& envelope, bool clSoup) {
  WriteLog(4, "Checking SOUP-In for " + systemName + (clSoup ? " (CLSOUP)" : ""));
  ReaderProgressMark::RemoveOrphans(dir);
  std::string areas = platform::FindFileNoCase(dir, "AREAS");
  if (areas.empty()) return;
  FBufferRecord fb;
  if (!FBufferOpen(fb, areas, 5000, 0)) {
    WriteLog(1, "   Failed to open " + dir + "AREAS");
    return;
  }
  if (Trim(single).empty()) single = DefaultPostmaster();
  const std::string requeueName = dir + "AREAS.$$$";
  int requeue = -1;
  bool requeueLost = false;
  auto requeueLine = [&](const std::string& l) {
    WriteLog(4, "Re-queuing unprocessed SOUP job: " + l);
    if (requeue < 0) {
      requeue = ::open(requeueName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (requeue < 0) {
        WriteLogIoError(IoErrorCode(errno), "SOUP: Unable to open temporary areas file AREAS.$$$");
        requeueLost = true;
        return;
      }
    }
    const std::string out = l + "\n";
    if (::write(requeue, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      WriteLogIoError(IoErrorCode(errno), "SOUP: Unable to write temporary areas file AREAS.$$$");
      requeueLost = true;
    }
  };
  std::string line;
  while (FBTextLineRead(fb, line)) {
    std::string asRead = line;
    if (!asRead.empty() && asRead.back() == '\r') asRead.pop_back();
    SoupAreasEntry e;
    std::string why;
    if (!ParseSoupAreasLine(asRead, e, why)) {
      WriteLog(3, why);
      continue;
    }
    if (!IsSafeSpoolName(e.Prefix)) {
      WriteLog(1, "SOUP: Unusable message file name \"" + e.Prefix + "\"");
      requeueLine(asRead);
      continue;
    }
    const std::string& enc = e.Encoding;
    bool done = false;
    if (enc != "Bn" && enc != "bn" && enc != "un" && enc != "mn") {
      WriteLog(0, "SOUP: Unsupported format \"" + enc + "\"");
    } else if (e.Area == "Email") {
      if (enc == "un") WriteLog(0, "[SOUP] Unsupported e-mail format \"" + enc + "\"");
      else if (enc == "mn") done = MailFilemn(dir, e.Prefix, systemName, single, envelope);
      else done = MailFileBn(dir, e.Prefix, systemName, single, envelope);
    } else if (enc == "Bn") {
      done = NewsFileBn(dir, e.Prefix, systemName);
    } else if (enc == "un") {
      done = NewsFileun(dir, e.Prefix, systemName);
    } else {
      WriteLog(0, "SOUP: Function not implemented");
    }
    if (!done) requeueLine(asRead);
  }
  const bool readAll = !fb.IoError;
  FBufferClose(fb);
  if (requeue >= 0 && ::close(requeue) != 0) {
    WriteLogIoError(IoErrorCode(errno), "SOUP: Unable to write temporary areas file AREAS.$$$");
    requeueLost = true;
  }
  if (requeueLost || !readAll) {
    // The old AREAS stays: an entry read again finds its message file gone or reads it once more,
    // but no unread entry is lost.
    ::unlink(requeueName.c_str());
    WriteLog(1, "SOUP: " + areas + " kept, the entries to re-queue could not be written");
    return;
  }
  if (requeue >= 0) {
    if (std::rename(requeueName.c_str(), areas.c_str()) != 0) {
      WriteLogIoError(IoErrorCode(errno), "SOUP: Error renaming " + dir + "AREAS.$$$ to AREAS");
      WriteLog(1, "*.MSG file(s) remain, but will not be processed");
    }
  } else if (::unlink(areas.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), "SOUP: Error deleting " + dir + "AREAS");
    WriteLog(1, "Errors may result next run due to missing *.MSG files");
  }
}

void TossSoup() {
  WriteLog(6, "SOUP toss started on " + GetCurrentDateText());
  const uint16_t count = GetUserCount();
  for (uint16_t rec = 1; rec <= count && !AbortFlag; ++rec) {
    UserRecord u;
    if (!ReadUserRecord(rec, u) || u.Deleted != 0 || u.UserType != UserSoup) continue;
    Msg.SenderUserRecNr = rec;
    const std::string name = ReaderUpper(Trim(u.SystemName));
    Progress_SetTask("Checking SOUP-In for \"" + name + "\"");
    ProcessSoupAreas(NormalizeDirName(u.Soup.InPath), name, u.Soup.SingleRecipient, u.Soup.EnvelopeHeader,
                     u.Soup.UseSoupMode != 0);
  }
  WriteLog(6, "SOUP toss finished");
}

}  // namespace crv
