/*
 * Reports available memory from a test override, a held value or a briefly cached reading of
 * /proc/meminfo, in that order of precedence. Holds are counted. The held value is read at the
 * first query that needs it, not when the hold begins.
 */
#include "platform/memory.h"

#include <malloc.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace crv::platform {
namespace {
std::atomic<int64_t> g_override{-1};

int64_t ReadMemAvailable() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0x7FFFFFFF;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    long long v = 0;
    if (std::sscanf(line, "MemAvailable: %lld kB", &v) == 1) {
      kb = v;
      break;
    }
  }
  std::fclose(f);
  return kb < 0 ? 0x7FFFFFFF : kb * 1024;
}

int g_hold = 0;
int64_t g_heldValue = -1;

// The message store asks after every line it adds; /proc/meminfo is read at most every 20 ms,
// and once for as long as the value is held.
int64_t CachedMemAvailable() {
  static int64_t value = 0;
  static int64_t readAtMs = -1000;
  if (g_hold > 0) {
    if (g_heldValue < 0) g_heldValue = ReadMemAvailable();
    return g_heldValue;
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  int64_t nowMs = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  // After a reading at 5000 ms, a call at 5019 gets the cached value and one at 5020 reads again.
  if (nowMs - readAtMs >= 20 || nowMs < readAtMs) {
    value = ReadMemAvailable();
    readAtMs = nowMs;
  }
  return value;
}
}  // namespace

int64_t FreeMemory() {
  int64_t o = g_override.load();
  return o >= 0 ? o : CachedMemAvailable();
}

int64_t LargestFreeBlock() { return FreeMemory(); }

void HoldFreeMemory() { ++g_hold; }

void ReleaseFreeMemory() {
  // A release without a hold does nothing; the last one clears the value so that the next hold
  // reads anew.
  if (g_hold > 0 && --g_hold == 0) g_heldValue = -1;
}

void KeepFreedMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

void SetFreeMemoryOverride(int64_t bytes) { g_override.store(bytes); }

}  // namespace crv::platform
