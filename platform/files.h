// Files as the Linux file system gives them: case-insensitive lookup of files other software drops
// in, renames that never replace, files replaced on purpose through a temporary file, and new files
// that must not replace another. Results are 0 or an errno value.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crv::platform {

// The real name of Name in Dir, matched ignoring ASCII case (an exact match first); Dir + the name
// found, or empty when there is none.
std::string FindFileNoCase(std::string_view dir, std::string_view name);
// Creates Path and every missing directory above it (0755); 0 when it is a directory afterwards,
// else the errno of the level that failed (ENOTDIR where a file is in the way).
int MakeDirTree(std::string_view path);
// Path made absolute against the current directory, with "." and ".." resolved as text; a trailing
// "/" stays.
std::string AbsolutePath(std::string_view path);

// The names in Dir (without "." and ".."); 0 or errno.
int ListDirectory(std::string_view dir, std::vector<std::string>& names);

// Renames From to To; fails with EEXIST when To exists (renameat2 RENAME_NOREPLACE, or a hard link
// and unlink where the file system lacks it).
int RenameNoReplace(const std::string& from, const std::string& to);
// Creates Path, failing with EEXIST when it exists; Fd receives the descriptor (read/write).
int CreateExclusive(const std::string& path, int& fd, mode_t mode = 0644);
// Writes Data to a temporary file beside Path, flushes it to disk and renames it over Path.
int ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0644);
// Writes all of Data (retrying short writes); 0 or errno.
int WriteFully(int fd, std::string_view data);
// Reads / writes exactly Len bytes at Pos (retrying short transfers and interrupted calls); false at
// an error (errno set) or at the end of the file.
bool ReadFullyAt(int fd, void* buf, size_t len, off_t pos);
bool WriteFullyAt(int fd, const void* buf, size_t len, off_t pos);
// Reads up to Len bytes at Pos, stopping early only at the end of the file; the bytes read, or -1 at
// an error (errno set).
int64_t ReadUpToAt(int fd, void* buf, size_t len, off_t pos);

}  // namespace crv::platform
