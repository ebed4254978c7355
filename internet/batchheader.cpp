/*
 * Rewrites a file with its leading batch header line removed or added. Both public functions pass
 * CopyThroughTemp a callback that runs on the first block read; it either sets how many leading
 * bytes to drop or writes a header ahead of the data. The blocks are then copied, synced and
 * renamed over the original name, so a failure before the rename leaves the original bytes in
 * place.
 */
#include "internet/batchheader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/log.h"

namespace crv {
namespace {

constexpr size_t kCopyBlock = 65520;

// Either test is enough: the three-byte prefix, which also matches "#! rnews 5", or "unbatch" LF
// at offset 4 after any four bytes. The length checks keep memcmp inside the bytes read.
bool HasHeader(const char* block, size_t n) {
  if (n >= 3 && std::memcmp(block, "#! ", 3) == 0) return true;
  return n >= 12 && std::memcmp(block + 4, "unbatch\n", 8) == 0;
}

// Only a dot after the last slash counts: "in/D.abc.D" gives "in/D.abc.$$$", while "a.b/file"
// gives "a.b/file.$$$". Staying in the same directory lets rename work within one file system.
std::string TempNameFor(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return fileName.substr(0, dot + 1) + "$$$";
  return fileName + ".$$$";
}

// write may take fewer bytes than asked, so the loop advances until nothing is left.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies In to a fresh temporary file; First decides how many bytes of the first block are left
// out (and may write a header first). The temporary replaces the original only after a clean copy.
template <typename FirstBlock>
bool CopyThroughTemp(const std::string& fileName, const char* who, FirstBlock first) {
  const int in = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    WriteLogIoError(IoErrorCode(errno), std::string("[") + who + "] Cannot open file: " + fileName);
    return false;
  }
  const std::string temp = TempNameFor(fileName);
  ::unlink(temp.c_str());  // a leftover of an interrupted run
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    WriteLogIoError(IoErrorCode(errno), std::string("[") + who + "] Cannot create output file: " + temp);
    ::close(in);
    return false;
  }
  std::vector<char> block(kCopyBlock);
  bool ok = true;
  bool firstBlock = true;
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      WriteLogIoError(IoErrorCode(errno), std::string("[") + who + "] Block read error");
      ok = false;
      break;
    }
    size_t skip = 0;
    if (firstBlock) {
      firstBlock = false;
      if (!first(out, block.data(), static_cast<size_t>(n), skip)) {
        ok = false;
        break;
      }
    }
    // Tested after the callback, so an empty file still gets its header from AddBatchHdr.
    if (n == 0) break;
    if (!WriteAll(out, block.data() + skip, static_cast<size_t>(n) - skip)) {
      WriteLogIoError(IoErrorCode(errno), std::string("[") + who + "] Block write error");
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::fsync(out) != 0 || ::close(out) != 0) {
    // Earlier failures have already been logged where they happened.
    if (ok) WriteLogIoError(IoErrorCode(errno), std::string("[") + who + "] Block write error");
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(errno), std::string("[") + who + "] Error renaming temporary file to new name");
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool DelBatchHdr(const std::string& fileName) {
  return CopyThroughTemp(fileName, "DelBatchHdr", [](int, const char* b, size_t n, size_t& skip) {
    if (HasHeader(b, n)) {
      // The prefix test accepts blocks shorter than 12 bytes; without this limit, n - skip would
      // wrap around in the caller.
      skip = n >= 12 ? 12 : n;
      // "#! gunbatch" CR LF: the CR is part of the header line, not of the data.
      if (n >= 13 && b[11] == '\r' && b[12] == '\n') skip = 13;
    }
    return true;
  });
}

bool AddBatchHdr(const std::string& fileName, char letter) {
  return CopyThroughTemp(fileName, "AddBatchHdr", [letter](int out, const char* b, size_t n, size_t&) {
    // Nothing is written here, but the file is still copied through unchanged.
    if (HasHeader(b, n)) return true;
    const std::string header = std::string("#! ") + letter + "unbatch\n";
    if (!WriteAll(out, header.data(), header.size())) {
      WriteLogIoError(IoErrorCode(errno),
                      std::string("[AddBatchHdr] Error writing \"") + letter + "unbatch\" block");
      return false;
    }
    return true;
  });
}

}  // namespace crv
