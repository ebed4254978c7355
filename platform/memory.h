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

// For a program that builds and frees large buffers again and again (a toss holds a group's
// base appends, a megabyte or two, until its commit): freed memory stays with the program for
// the next use instead of going back to the system, which would hand it out again page by page.
// Blocks of up to 8 MB come from the heap, and up to 32 MB free at its top are kept.
void KeepFreedMemoryForReuse();

// Tests make the program believe it has little memory; a negative value ends the override.
void SetFreeMemoryOverride(int64_t bytes);

}  // namespace crv::platform
