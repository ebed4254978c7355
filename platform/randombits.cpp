/*
 * Fills the value from getrandom, starting over when a signal interrupts the call and treating a
 * short read as failure.
 */
#include "platform/randombits.h"

#include <sys/random.h>

#include <cerrno>

namespace crv::platform {

bool RandomBits32(uint32_t& value) {
  for (;;) {
    const ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace crv::platform
