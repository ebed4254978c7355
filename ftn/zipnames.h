// The member names of a ZIP mail archive, read from its central directory before anything is
// unpacked: unzip -j quietly drops a path, so a member named ../x.pkt or /abs/x.pkt would reach
// the inbound as x.pkt with nothing logged.
#pragma once

#include <string>
#include <string_view>

namespace crv {

enum class ZipNames { Safe, Unsafe, Unreadable };

// Checks every member name of the ZIP archive Bytes (the whole file). Unsafe when a name is
// empty, ".", "..", holds "/" or "\" (a path, absolute or not) or a control byte; Unreadable when
// no central directory can be read whole (a length in it runs past its end). Every end record in
// the last 64 KiB counts. BadName is the first unsafe name.
ZipNames CheckZipMemberNames(std::string_view bytes, std::string& badName);

}  // namespace crv
