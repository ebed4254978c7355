// Shared I/O of the message-base units.
#include "ftn/msgbaseio.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/log.h"
#include "platform/locks.h"
#include "ui/desktop.h"

namespace crv {

bool MsgBasePRead(int fd, void* data, size_t n, off_t pos) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    p += r;
    pos += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool MsgBasePWrite(int fd, const void* data, size_t n, off_t pos) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, pos);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    pos += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

off_t MsgBaseFileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

std::string MsgBaseFindFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return path;
  std::string found = path;
  while (struct dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, file.c_str()) == 0) {
      found = (slash == std::string::npos ? std::string() : dir) + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool MsgBaseTryLock(int fd) { return platform::LockRange(fd, 0, 2, true, 10); }
void MsgBaseUnlock(int fd) { platform::UnlockRange(fd, 0, 2); }

void MsgBaseLog(uint8_t level, const std::string& text) { WriteLog(level, text); }
void MsgBaseLogCont(const std::string& text) { WriteLogCont(text); }
void MsgBaseLogIo(const std::string& text, int err) { WriteLogIoError(IoErrorCode(err), text); }

namespace {
std::unique_ptr<MessageBox> g_waitBox;
}

void MsgBaseShowWait(const std::string& text) {
  // Without the desktop (quiet runs, tests) there is no screen to put the box on.
  if (!DesktopShown() || g_waitBox) return;
  g_waitBox = std::make_unique<MessageBox>(text, 14, false);
}

void MsgBaseHideWait() { g_waitBox.reset(); }

namespace {
unsigned g_storeFailures = 0;
bool g_diskFull = false;
}  // namespace

void MsgBase_NoteStoreFailure(int err) {
  if (err < 0) err = errno;
  if (err == ENOSPC || err == EDQUOT) g_diskFull = true;
  ++g_storeFailures;
}

unsigned MsgBase_StoreFailures() { return g_storeFailures; }

bool MsgBase_DiskWasFull() { return g_diskFull; }

unsigned MsgBase_TakeStoreFailures() {
  unsigned n = g_storeFailures;
  g_storeFailures = 0;
  return n;
}

}  // namespace crv
