/*
 * Buffers the bytes of a new base file and writes them out in large pieces, with helpers to read a
 * whole file and compute a purge's saving. The first failure sticks in err_ and turns later writes
 * into no-ops, so a caller can write everything and check once at Finish. Create comes first; a
 * file still open at destruction is removed, while one closed by Finish stays until Discard.
 */
#include "maintenance/basemaint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "platform/files.h"

namespace crv {

namespace {

constexpr size_t kBufferSize = 65536;
int64_t g_faultAfter = -1;

}  // namespace

void SetBaseMaintWriteFault(int64_t bytes) { g_faultAfter = bytes; }

uint8_t PercentSaved(int32_t oldSize, int32_t newSize) {
  if (oldSize == 0) return 0;
  // For 9 old and 4 new this is 5 / 0.09 = 55.6, returned as 56.
  const double p = (static_cast<double>(oldSize) - newSize) / (static_cast<double>(oldSize) / 100.0);
  return static_cast<uint8_t>(static_cast<int64_t>(std::llround(p)) & 0xFF);
}

BaseOutFile::~BaseOutFile() {
  if (fd_ >= 0) Discard();
}

int BaseOutFile::Create(const std::string& path) {
  path_ = path;
  buf_.clear();
  size_ = 0;
  err_ = 0;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) err_ = errno;
  return err_;
}

void BaseOutFile::Flush() {
  if (err_ == 0 && !buf_.empty()) {
    if (g_faultAfter >= 0) {
      // With 100000 set, a first flush of 65536 leaves 34464; a second of 65536 then fails before
      // any of it is written.
      if (static_cast<int64_t>(buf_.size()) > g_faultAfter) {
        g_faultAfter = -1;
        err_ = EIO;
      } else {
        g_faultAfter -= static_cast<int64_t>(buf_.size());
      }
    }
    if (err_ == 0) err_ = platform::WriteFully(fd_, buf_);
  }
  buf_.clear();
}

void BaseOutFile::Write(std::string_view data) {
  if (err_ != 0) return;
  buf_.append(data);
  size_ += data.size();
  if (buf_.size() >= kBufferSize) Flush();
}

void BaseOutFile::CopyFrom(int fd, uint64_t pos, uint64_t count) {
  std::string piece;
  while (count > 0 && err_ == 0) {
    const size_t n = static_cast<size_t>(count < kBufferSize ? count : kBufferSize);
    piece.resize(n);
    if (!platform::ReadFullyAt(fd, piece.data(), n, static_cast<off_t>(pos))) {
      // A failed read that set no errno must still stop the copy.
      err_ = errno != 0 ? errno : EIO;
      return;
    }
    Write(piece);
    pos += n;
    count -= n;
  }
}

int BaseOutFile::Finish() {
  Flush();
  if (fd_ >= 0) {
    if (err_ == 0 && ::fsync(fd_) != 0) err_ = errno;
    // Close even after an error, but keep the earlier code.
    if (::close(fd_) != 0 && err_ == 0) err_ = errno;
    fd_ = -1;
  }
  return err_;
}

void BaseOutFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.clear();
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[kBufferSize];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, which the caller reads.
      const int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace crv
