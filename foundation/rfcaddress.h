// Splitting e-mail addresses of every notation (domain form, bang paths, source routes,
// percent hack) into one host and one user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crv {

// Start positions (1-based) of the fields of text separated by sep, one field per separator;
// a trailing separator (or an empty text) counts one more field at length + 1. Returns the count.
int SplitPositions(std::string_view text, char sep, std::vector<int>& positions);

// Kinds of host RFC_SplitAddress found.
inline constexpr uint8_t kSplitNoHost = 0;    // user := whole address, host empty
inline constexpr uint8_t kSplitHost = 1;      // a host (domain form, percent hack, dotted bang host)
inline constexpr uint8_t kSplitUucpSite = 2;  // a bang path whose host has no "."

// Splits address into host and user; callers join them as user + "@" + host.
uint8_t RFC_SplitAddress(std::string_view address, std::string& host, std::string& user);

}  // namespace crv
