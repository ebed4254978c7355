// Time as the system sees it: the local clock, ticks and sleeping.
#pragma once

#include <cstdint>
#include <ctime>

namespace crv::platform {

// Seconds since 1970 of the local clock: local wall time expressed as if it were UTC.
int64_t LocalSeconds();
// Seconds the local zone is ahead of UTC at the local wall time LocalSecs (as LocalSeconds gives);
// for a wall time a clock change skips or repeats, the zone's own choice.
int64_t UtcOffsetAtLocal(int64_t localSecs);
// The local broken-down time now.
std::tm LocalNow();
// While held (a packet being tossed, many log and statistics lines a second) the local
// broken-down time is worked out once a second and kept; holds nest.
void HoldLocalTime();
void ReleaseLocalTime();
// Milliseconds since local midnight.
int64_t MillisSinceMidnight();
// Sleep for Ms milliseconds; 0 gives up the time slice.
void SleepMs(uint32_t ms);
// Monotonic milliseconds, for time-outs.
int64_t MonotonicMs();

// Tests may freeze the clock; a negative value ends the override (seconds as LocalSeconds gives).
void SetLocalSecondsOverride(int64_t localSeconds);

}  // namespace crv::platform
