// Byte-range locks between processes: open-file-description locks (F_OFD_SETLK), held by the
// descriptor that took them, so closing another descriptor of the same file never drops them.
#pragma once

#include <cstdint>

namespace crv::platform {

// Locks Length bytes from Start; retries for up to WaitMs milliseconds while another holds them.
bool LockRange(int fd, int64_t start, int64_t length, bool exclusive, uint32_t waitMs);
bool UnlockRange(int fd, int64_t start, int64_t length);
// True when another open file description holds a lock that would conflict with an exclusive one.
bool RangeLockedByOther(int fd, int64_t start, int64_t length);

}  // namespace crv::platform
