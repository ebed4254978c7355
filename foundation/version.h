// Program names and version shown in banners, log start lines and ending lines.
#pragma once

namespace crv {

inline constexpr const char* kVersion = "2.92.6 (32bit)";
inline constexpr const char* kProductName = "Carvelink/2";

}  // namespace crv
