// Unpredictable numbers from the kernel's random source.
#pragma once

#include <cstdint>

namespace crv::platform {

// 32 random bits; false when the kernel gave none.
bool RandomBits32(uint32_t& value);

}  // namespace crv::platform
