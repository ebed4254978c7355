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
constexpr size_t kPrefixLen = sizeof kPrefix - 1;
// The input's size, a CRC-32 of its head, the offset of the first message not yet delivered
// (all 64-bit), and a CRC-32 of those bytes.
constexpr size_t kSize = 28;
constexpr int kEvery = 64;

void UnlinkLogged(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) WriteLogIoError(IoErrorCode(errno), "Unable to delete " + path);
}

}  // namespace

ReaderProgressMark::~ReaderProgressMark() { Close(); }

std::string ReaderProgressMark::NameOf(const std::string& input) {
  const size_t slash = input.rfind('/');
  const size_t at = slash == std::string::npos ? 0 : slash + 1;
  return input.substr(0, at) + kPrefix + input.substr(at);
}

bool ReaderProgressMark::IsMarkName(const std::string& name, std::string& input) {
  if (name.size() <= kPrefixLen || name.compare(0, kPrefixLen, kPrefix) != 0) return false;
  input = name.substr(kPrefixLen);
  return true;
}

void ReaderProgressMark::RemoveOrphans(const std::string& dir) {
  std::vector<std::string> names;
  if (platform::ListDirectory(dir, names) != 0) return;
  for (const std::string& n : names) {
    std::string input;
    if (!IsMarkName(n, input)) continue;
    struct stat st {};
    if (::lstat((dir + input).c_str(), &st) != 0 && errno == ENOENT) UnlinkLogged(dir + n);
  }
}

int64_t ReaderProgressMark::Begin(const std::string& input) {
  Close();
  name_ = NameOf(input);
  size_ = 0;
  headCrc_ = 0;
  stalled_ = false;
  if (int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC); in >= 0) {
    struct stat st {};
    uint8_t head[256];
    if (::fstat(in, &st) == 0) {
      size_ = st.st_size;
      const size_t n = static_cast<size_t>(std::min<int64_t>(size_, sizeof head));
      if (platform::ReadFullyAt(in, head, n, 0)) headCrc_ = UpdateCrc32(0xFFFFFFFFu, head, n);
    }
    ::close(in);
  }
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

}  // namespace crv
