/*
 * Takes, drops and queries byte-range locks through fcntl, polling with a non-blocking request so
 * that a wait can have a limit.
 */
#include "platform/locks.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/clock.h"

namespace crv::platform {
namespace {

struct flock Range(short type, int64_t start, int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for OFD locks
  return fl;
}

}  // namespace

bool LockRange(int fd, int64_t start, int64_t length, bool exclusive, uint32_t waitMs) {
  int64_t deadline = MonotonicMs() + waitMs;
  for (;;) {
    struct flock fl = Range(exclusive ? F_WRLCK : F_RDLCK, start, length);
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    // EAGAIN and EACCES mean a conflicting lock, EINTR an interrupted call; any other error ends
    // the wait at once.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    // Tested after the attempt, so a wait of 0 still tries once.
    if (MonotonicMs() >= deadline) return false;
    SleepMs(1);
  }
}

bool UnlockRange(int fd, int64_t start, int64_t length) {
  struct flock fl = Range(F_UNLCK, start, length);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool RangeLockedByOther(int fd, int64_t start, int64_t length) {
  struct flock fl = Range(F_WRLCK, start, length);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  // The kernel overwrites fl with a conflicting lock, or sets its type to F_UNLCK when there is
  // none.
  return fl.l_type != F_UNLCK;
}

}  // namespace crv::platform
