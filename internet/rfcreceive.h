// Reception of RFC messages. For now only the test whether a host names this system.
#pragma once

#include <string>

namespace crv {

// True when Host (trailing blanks removed, case ignored) is the system UUCP name or one of the six
// system domain slots. Empty slots take part, so an empty host is ours while a slot is empty.
bool IsOurDomain(const std::string& host);

}  // namespace crv
