// Free memory as the message store and buffer sizing ask for it.
#pragma once

#include <cstdint>

namespace crv::platform {

// Bytes of memory available to the program (MemAvailable of /proc/meminfo), or the test override.
int64_t FreeMemory();
// Size of the largest block that could be allocated; on Linux the same as FreeMemory.
int64_t LargestFreeBlock();

// While held (a packet being tossed) the value is read once and kept; holds nest.
void HoldFreeMemory();
void ReleaseFreeMemory();

// Tests make the program believe it has little memory; a negative value ends the override.
void SetFreeMemoryOverride(int64_t bytes);

}  // namespace crv::platform
