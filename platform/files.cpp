/*
 * Wraps Linux file calls so that callers get an errno value, a bool or a path string. Lookup tries
 * the exact path first and only then lists the directory and compares names. Replacing a file
 * chains the write loop, a flush, a rename and a flush of the directory, while the positioned
 * transfers loop until the length is met. No state is kept between calls; errno is saved before
 * any cleanup that could overwrite it.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace crv::platform {
namespace {

bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string JoinDir(std::string_view dir, std::string_view name) {
  std::string r(dir);
  if (!r.empty() && r.back() != '/') r.push_back('/');
  r.append(name);
  return r;
}

int SyncDirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "cfg" gives ".", "/cfg" gives "/" and "/a/cfg" gives "/a".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc == EINVAL ? 0 : rc;  // some file systems cannot sync a directory
}

}  // namespace

int ListDirectory(std::string_view dir, std::vector<std::string>& names) {
  names.clear();
  std::string d = dir.empty() ? std::string(".") : std::string(dir);
  DIR* dp = ::opendir(d.c_str());
  if (dp == nullptr) return errno;
  while (dirent* e = ::readdir(dp)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(dp);
  return 0;
}

std::string FindFileNoCase(std::string_view dir, std::string_view name) {
  // A slash would let a name such as "../x" leave Dir, so only a single path component is
  // accepted.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::string();
  std::string exact = JoinDir(dir, name);
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as found even when its target is
  // missing.
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  std::vector<std::string> names;
  if (ListDirectory(dir, names) != 0) return std::string();
  for (const auto& n : names)
    if (EqualAsciiNoCase(n, name)) return JoinDir(dir, n);
  return std::string();
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // The file system cannot rename without replacing: a hard link fails on an existing target too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // Until this unlink the file has both names. If it fails, the new name is taken away again, so
  // that From stays as it was.
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

int CreateExclusive(const std::string& path, int& fd, mode_t mode) {
  // O_CREAT with O_EXCL makes the check and the creation one step. The caller owns Fd on success;
  // on failure it is -1.
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  return fd < 0 ? errno : 0;
}

int WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode) {
  // The temporary file lies in the same directory because rename cannot cross file systems.
  std::string tmpl = path + ".tmpXXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = WriteFully(fd, data);
  // mkostemp creates the file as 0600; fchmod sets Mode exactly, untouched by the umask.
  if (rc == 0 && ::fchmod(fd, mode) != 0) rc = errno;
  // The data must reach the disk before the rename, or a crash could leave Path naming an
  // incomplete file.
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) {
    ::unlink(tmpl.c_str());
    return rc;
  }
  // The rename has already happened here, so an error from this call means the new contents are in
  // place but the directory entry may not be on disk.
  return SyncDirOf(path);
}

bool ReadFullyAt(int fd, void* buf, size_t len, off_t pos) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = ::pread(fd, p, len, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // an end of file or a device that takes nothing
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
    pos += n;
  }
  return true;
}

bool WriteFullyAt(int fd, const void* buf, size_t len, off_t pos) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = ::pwrite(fd, p, len, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // an end of file or a device that takes nothing
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
    pos += n;
  }
  return true;
}

int64_t ReadUpToAt(int fd, void* buf, size_t len, off_t pos) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    // With 8 bytes asked at position 6 of a 10-byte file, the first pread gives 4, the next gives
    // 0 and the result is 4.
    ssize_t n = ::pread(fd, p + done, len - done, pos + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int MakeDirTree(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return ENOENT;
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  // Each level from the top; one that exists already (or appears meanwhile) is passed over.
  size_t pos = p[0] == '/' ? 1 : 0;
  // For "/a/b" the levels are "/a" and "/a/b"; starting at 1 skips the empty level before the
  // leading slash.
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string::npos) slash = p.size();
    std::string level = p.substr(0, slash);
    if (!level.empty() && ::mkdir(level.c_str(), 0755) != 0) {
      int err = errno;
      if (err == EEXIST && ::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) err = 0;
      else if (err == EEXIST) err = ENOTDIR;  // a file is in the way
      if (err != 0) return err;
    }
    pos = slash + 1;
  }
  return 0;
}

std::string AbsolutePath(std::string_view s) {
  if (s.empty()) return std::string();
  std::string full(s);
  if (s[0] != '/') {
    char buf[4096];
    const char* cwd = ::getcwd(buf, sizeof buf);
    full = std::string(cwd != nullptr ? cwd : "/") + "/" + full;
  }
  bool trailing = full.back() == '/';
  // Used as a stack: "/a/./b/../c/" becomes "/a/c/", and ".." at the root is ignored. Links are
  // not looked at, so the result can differ from where the kernel would go.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string r;
  for (const auto& p : parts) r += "/" + p;
  if (r.empty()) return "/";
  if (trailing) r += '/';
  return r;
}

}  // namespace crv::platform
