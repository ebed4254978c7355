#include "internet/readermark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "internet/readerentries.h"
#include "platform/files.h"

namespace crv {
namespace {

constexpr char kPrefix[] = ".crvlink-mark-";
// The input's size, a CRC-32 of its head, the offset of the first message not yet delivered
// (all 64-bit), and a CRC-32 of those bytes.
constexpr size_t kSize = 28;
constexpr int kEvery = 64;

void UnlinkLogged(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) WriteLogIoError(IoErrorCode(errno), "Unable to delete " + path);
}

// An input is known by its size and a CRC-32 of its head: a file left for another input (or an
// input changed since) is not taken for its own.
void InputIdentity(const std::string& input, int64_t& size, uint32_t& headCrc) {
  size = 0;
  headCrc = 0;
  int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  struct stat st {};
  uint8_t head[256];
  if (::fstat(in, &st) == 0) {
    size = st.st_size;
    const size_t n = static_cast<size_t>(std::min<int64_t>(size, sizeof head));
    if (platform::ReadFullyAt(in, head, n, 0)) headCrc = UpdateCrc32(0xFFFFFFFFu, head, n);
  }
  ::close(in);
}

std::string HiddenBeside(const std::string& input, const char* prefix) {
  const size_t slash = input.rfind('/');
  const size_t at = slash == std::string::npos ? 0 : slash + 1;
  return input.substr(0, at) + prefix + input.substr(at);
}

bool HiddenNameOf(const std::string& name, const char* prefix, std::string& input) {
  const size_t n = std::char_traits<char>::length(prefix);
  if (name.size() <= n || name.compare(0, n, prefix) != 0) return false;
  input = name.substr(n);
  return true;
}

constexpr char kOwedPrefix[] = ".crvlink-owed-";
// The owed list: a head of the input's size and head CRC (and a CRC-32 of both), then one
// record a message: its length, the message's offset, whether it got everywhere, the keys of its
// copies (each ended by a line feed), and a CRC-32 of the record.
constexpr size_t kOwedHead = 16;
// The kind byte of a record: 0 the message got only where its keys say, 1 everywhere, 2 every
// message before it got everywhere (written at the input's first failure).
constexpr uint8_t kAllBefore = 2;
ReaderOwedList* currentOwed = nullptr;

}  // namespace

ReaderProgressMark::~ReaderProgressMark() { Close(); }

std::string ReaderProgressMark::NameOf(const std::string& input) { return HiddenBeside(input, kPrefix); }

bool ReaderProgressMark::IsMarkName(const std::string& name, std::string& input) {
  return HiddenNameOf(name, kPrefix, input);
}

void ReaderProgressMark::RemoveOrphans(const std::string& dir) {
  std::vector<std::string> names;
  if (platform::ListDirectory(dir, names) != 0) return;
  for (const std::string& n : names) {
    std::string input;
    if (!IsMarkName(n, input) && !ReaderOwedList::IsOwedName(n, input)) continue;
    struct stat st {};
    if (::lstat((dir + input).c_str(), &st) != 0 && errno == ENOENT) UnlinkLogged(dir + n);
  }
}

int64_t ReaderProgressMark::Begin(const std::string& input) {
  Close();
  name_ = NameOf(input);
  stalled_ = false;
  InputIdentity(input, size_, headCrc_);
  const int64_t size = size_;
  since_ = 0;
  int64_t at = 0;
  if (int m = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC); m >= 0) {
    uint8_t rec[kSize];
    if (platform::ReadFullyAt(m, rec, sizeof rec, 0) && GetU32(rec + 24) == UpdateCrc32(0xFFFFFFFFu, rec, 24) &&
        GetU64(rec) == static_cast<uint64_t>(size) && GetU32(rec + 8) == headCrc_ &&
        GetU64(rec + 12) <= static_cast<uint64_t>(size))
      at = static_cast<int64_t>(GetU64(rec + 12));
    ::close(m);
  }
  fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) WriteLogIoError(IoErrorCode(errno), "Cannot create " + name_);
  Write(at);
  return at;
}

void ReaderProgressMark::Advance(int64_t next, bool now) {
  if (fd_ < 0) return;
  if (!now && ++since_ < kEvery) return;
  Write(next);
}

void ReaderProgressMark::Write(int64_t next) {
  since_ = 0;
  if (fd_ < 0 || stalled_) return;
  // What the messages before the mark wrote may still be held in memory: a stop after the mark
  // moved would lose it, and a failure to write it keeps the mark where it was.
  const unsigned failures = ReaderStoreFailures();
  ReaderFlushHeld();
  if (ReaderStoreFailures() != failures) {
    stalled_ = true;
    return;
  }
  uint8_t rec[kSize] = {};
  PutU64(rec, static_cast<uint64_t>(size_));
  PutU32(rec + 8, headCrc_);
  PutU64(rec + 12, static_cast<uint64_t>(next));
  PutU32(rec + 24, UpdateCrc32(0xFFFFFFFFu, rec, 24));
  if (!platform::WriteFullyAt(fd_, rec, sizeof rec, 0)) {
    // The mark stays where it was: a later run delivers more again, but loses nothing.
    WriteLogIoError(IoErrorCode(errno), "Cannot write " + name_);
    ::close(fd_);
    fd_ = -1;
  }
}

void ReaderProgressMark::Remove() {
  if (fd_ < 0 && name_.empty()) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  UnlinkLogged(name_);
  name_.clear();
}

void ReaderProgressMark::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  name_.clear();
}

// ---- The owed list ----

ReaderOwedList::~ReaderOwedList() { Close(); }

std::string ReaderOwedList::NameOf(const std::string& input) { return HiddenBeside(input, kOwedPrefix); }

bool ReaderOwedList::IsOwedName(const std::string& name, std::string& input) {
  return HiddenNameOf(name, kOwedPrefix, input);
}

ReaderOwedList* ReaderOwedList::Current() { return currentOwed; }

void ReaderOwedList::Begin(const std::string& input) {
  Close();
  name_ = NameOf(input);
  input_ = input;
  size_ = -1;  // known once the list is read or written
  entries_.clear();
  completeBefore_ = 0;
  recording_ = false;
  broken_ = false;
  currentOwed = this;
  const int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  InputIdentity(input, size_, headCrc_);
  std::string bytes;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < kOwedHead || GetU32(b + 12) != UpdateCrc32(0xFFFFFFFFu, b, 12) ||
      GetU64(b) != static_cast<uint64_t>(size_) || GetU32(b + 8) != headCrc_)
    return;  // another input's, or torn before its head was whole: everything is owed
  // Records are read up to the first one that is not whole (a run stopped while writing it).
  for (size_t at = kOwedHead; at + 4 <= bytes.size();) {
    const size_t len = GetU32(b + at);
    if (len < 9 || at + 4 + len + 4 > bytes.size() || GetU32(b + at + 4 + len) != UpdateCrc32(0xFFFFFFFFu, b + at + 4, len))
      break;
    const int64_t offset = static_cast<int64_t>(GetU64(b + at + 4));
    if (b[at + 12] == kAllBefore) {
      completeBefore_ = std::max(completeBefore_, offset);
      at += 4 + len + 4;
      continue;
    }
    Entry e;
    e.complete = b[at + 12] != 0;
    const std::string keys = bytes.substr(at + 13, len - 9);
    for (size_t from = 0; from < keys.size();) {
      const size_t lf = keys.find('\n', from);
      if (lf == std::string::npos) break;
      e.keys.push_back(keys.substr(from, lf - from));
      from = lf + 1;
    }
    entries_[offset] = std::move(e);
    at += 4 + len + 4;
  }
  recording_ = !entries_.empty() || completeBefore_ > 0;
}

bool ReaderOwedList::Owed(int64_t at, std::vector<std::string>& reached) const {
  reached.clear();
  const auto it = entries_.find(at);
  if (it == entries_.end()) return at < 0 || at >= completeBefore_;
  if (it->second.complete) return false;
  reached = it->second.keys;
  return true;
}

void ReaderOwedList::Delivered(int64_t at, bool failed, const std::vector<std::string>& keys) {
  if (name_.empty() || broken_ || at < 0) return;
  if (!recording_ && failed) {
    // The first failure of the input: every message before it got everywhere.
    recording_ = true;
    Append(at, Entry{}, kAllBefore);
    completeBefore_ = at;
  }
  if (!recording_) return;
  Entry e;
  e.complete = !failed;
  e.keys = keys;
  Append(at, e);
  entries_[at] = std::move(e);
}

void ReaderOwedList::Append(int64_t at, const Entry& e, uint8_t kind) {
  std::string rec;
  if (fd_ < 0) {
    // The first record of this run: a list of another input (or a torn one) starts anew.
    const bool fresh = entries_.empty() && completeBefore_ == 0;
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0644);
    if (fd_ < 0) {
      // Without the list the next run delivers the kept input everywhere again: duplicates, no loss.
      WriteLogIoError(IoErrorCode(errno), "Cannot create " + name_);
      broken_ = true;
      return;
    }
    if (fresh) {
      if (size_ < 0) InputIdentity(input_, size_, headCrc_);
      uint8_t head[kOwedHead];
      PutU64(head, static_cast<uint64_t>(size_));
      PutU32(head + 8, headCrc_);
      PutU32(head + 12, UpdateCrc32(0xFFFFFFFFu, head, 12));
      rec.assign(reinterpret_cast<const char*>(head), sizeof head);
    }
  }
  std::string payload(9, '\0');
  PutU64(reinterpret_cast<uint8_t*>(payload.data()), static_cast<uint64_t>(at));
  payload[8] = static_cast<char>(kind != 0 ? kind : e.complete ? 1 : 0);
  for (const std::string& k : e.keys) payload += k + "\n";
  uint8_t word[4];
  PutU32(word, static_cast<uint32_t>(payload.size()));
  rec.append(reinterpret_cast<const char*>(word), 4);
  rec += payload;
  PutU32(word, UpdateCrc32(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  rec.append(reinterpret_cast<const char*>(word), 4);
  if (const int rc = platform::WriteFully(fd_, rec); rc != 0) {
    WriteLogIoError(IoErrorCode(rc), "Cannot write " + name_);
    ::close(fd_);
    fd_ = -1;
    broken_ = true;
  }
}

void ReaderOwedList::Remove() {
  if (currentOwed == this) currentOwed = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!name_.empty()) UnlinkLogged(name_);
  name_.clear();
  entries_.clear();
}

void ReaderOwedList::Close() {
  if (currentOwed == this) currentOwed = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  name_.clear();
  entries_.clear();
}

}  // namespace crv
