// Area index by name checksum, and the two bit sets of the databases.
#pragma once

#include <array>
#include <cstdint>

namespace crv {

// 128 area groups; group n (1..128) is bit (n-1) mod 8 of byte (n-1) div 8.
struct GroupSet {
  std::array<uint8_t, 16> bits{};
};
// AKA numbers 1..100 in 13 bytes; AKA n is bit (n-1) mod 8 of byte (n-1) div 8.
struct AkaSet {
  std::array<uint8_t, 13> bits{};
};

}  // namespace crv
