// Shared I/O of the message-base units.
#include "ftn/msgbaseio.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"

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

namespace {
bool SetLock(int fd, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 2;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
}  // namespace

bool MsgBaseTryLock(int fd) {
  int64_t deadline = platform::MonotonicMs() + 10;
  for (;;) {
    if (SetLock(fd, F_WRLCK)) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (platform::MonotonicMs() >= deadline) return false;
    platform::SleepMs(1);
  }
}

void MsgBaseUnlock(int fd) { SetLock(fd, F_UNLCK); }

void MsgBaseLog(uint8_t level, const std::string& text) { (void)level; (void)text; }
void MsgBaseLogCont(const std::string& text) { (void)text; }
void MsgBaseLogIo(const std::string& text, int err) { (void)text; (void)err; }
void MsgBaseShowWait(const std::string& text) { (void)text; }
void MsgBaseHideWait() {}

}  // namespace crv
