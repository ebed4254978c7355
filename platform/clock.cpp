#include "platform/clock.h"

#include <sched.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace crv::platform {
namespace {
std::atomic<int64_t> g_override{-1};

// The held local time: the second it is for and its broken-down form. Per thread, so that a
// thread never sees another's half-written copy.
thread_local int t_holdDepth = 0;
thread_local time_t t_heldSecond = -1;
thread_local std::tm t_heldTm{};

// The local broken-down form of Now: the held copy while a hold is on and the second is the same.
std::tm LocalTmOf(time_t now) {
  if (t_holdDepth > 0 && now == t_heldSecond) return t_heldTm;
  std::tm tm{};
  localtime_r(&now, &tm);
  if (t_holdDepth > 0) {
    t_heldSecond = now;
    t_heldTm = tm;
  }
  return tm;
}
}  // namespace

void HoldLocalTime() { ++t_holdDepth; }

void ReleaseLocalTime() {
  if (t_holdDepth > 0 && --t_holdDepth == 0) t_heldSecond = -1;
}

void SetLocalSecondsOverride(int64_t localSeconds) { g_override.store(localSeconds); }

std::tm LocalNow() {
  std::tm tm{};
  int64_t o = g_override.load();
  if (o >= 0) {
    time_t t = static_cast<time_t>(o);
    gmtime_r(&t, &tm);
    return tm;
  }
  return LocalTmOf(time(nullptr));
}

int64_t LocalSeconds() {
  int64_t o = g_override.load();
  if (o >= 0) return o;
  const time_t now = time(nullptr);
  return static_cast<int64_t>(now) + LocalTmOf(now).tm_gmtoff;
}

// localtime_r, not mktime: glibc's mktime looks at /etc/localtime again on every call, and this
// runs for every message dated on the way to the Internet.
int64_t UtcOffsetAtLocal(int64_t localSecs) {
  auto offsetAt = [](int64_t utc) {
    const time_t t = static_cast<time_t>(utc);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<int64_t>(tm.tm_gmtoff);
  };
  // The offset of the UTC time that wall time would be; once more where a clock change lies between.
  const int64_t first = offsetAt(localSecs);
  const int64_t second = offsetAt(localSecs - first);
  return second == first ? first : offsetAt(localSecs - second);
}

int64_t MillisSinceMidnight() {
  int64_t o = g_override.load();
  if (o >= 0) return (o % 86400) * 1000;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t t = tv.tv_sec;
  localtime_r(&t, &tm);
  return (tm.tm_hour * 3600LL + tm.tm_min * 60 + tm.tm_sec) * 1000 + tv.tv_usec / 1000;
}

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace crv::platform
