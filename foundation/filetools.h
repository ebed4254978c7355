// File, path and process tools: existence tests, path forms, directory trees, unique names,
// renames with a counter, the byte lock of the record files, time slices, the handle limit and
// running external programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

// Path forms. Directories are written with a trailing '/'.
// Absolute form of S (relative names are taken from the current directory; "." and ".." resolved
// lexically); a trailing '/' is kept.
std::string ExpandPath(std::string_view s);
// S trimmed and without blanks, with a trailing '/', expanded; an empty S stays empty.
std::string NormalizeDirName(std::string_view s);
// Directory part of S with a trailing '/'; a last component without extension (and S not ending
// in '.') counts as a directory and is kept.
std::string PathToDir(std::string_view s);
// Directory and name of Path followed by NewExt (which includes its dot); the old extension goes.
std::string ChangeFileExt(std::string_view path, std::string_view newExt);

}  // namespace crv
