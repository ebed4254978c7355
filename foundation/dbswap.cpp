/*
 * Replaces a set of live files through renames that can be taken up again after a stop.
 * SwapInFiles writes and locks a marker, then hands the list to RunRenames; CompletePendingSwap
 * reads a leftover marker through ParseMarker and hands its list to the same RunRenames. The first
 * undoes a failed run, the second only goes forward and keeps the marker for another try. The
 * marker records no progress: SwapOne sees from the names present what is left to do.
 */
#include "foundation/dbswap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace crv {

namespace {

constexpr char kMarkerHead[] = "Carvelink database swap";
constexpr char kMarkerTemp[] = "dbswap.tmp";

SwapRenameHook g_renameHook = nullptr;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool DoRename(const std::string& from, const std::string& to) {
  // A refusal sets errno because RenameError builds its text from it, as after a real failure.
  if (g_renameHook != nullptr && !g_renameHook(from, to)) {
    errno = EIO;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// A rename is a change to the directory, so it is sure to survive a power loss only once the
// directory itself is synced.
bool FlushDirectory(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool WriteAllTo(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool LockWhole(int fd) {
  // Zero start and length cover the whole file. The lock belongs to this open of the file, so it
  // stays through a rename and ends at the close; a write lock needs a descriptor open for
  // writing. F_OFD_SETLK fails at once instead of waiting.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// A name of the swap stays inside the directory.
bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Tabs and newlines are refused too, since they separate the fields and lines of the marker.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '$';
  });
}

std::string RenameError(const std::string& from, const std::string& to) {
  return "Error renaming " + from + " to " + to + " (" + std::strerror(errno) + ")";
}

// The files with a backup first: a failure at the file without one then leaves everything old.
std::vector<SwapFileNames> InSwapOrder(std::vector<SwapFileNames> files) {
  // The partition is stable: a, t, b with only t lacking a backup becomes a, b, t.
  std::stable_partition(files.begin(), files.end(),
                        [](const SwapFileNames& f) { return !f.BackupName.empty(); });
  return files;
}

// The renames of one file; Moved tells whether the live file went to its backup name.
bool SwapOne(const std::string& dir, const SwapFileNames& f, bool& moved, std::string& error) {
  moved = false;
  const std::string newPath = dir + f.NewName, live = dir + f.LiveName;
  if (!Exists(newPath)) return true;  // done before
  // With a new file but no live one, an earlier run stopped between the two renames, and only the
  // second is left.
  if (!f.BackupName.empty() && Exists(live)) {
    if (!DoRename(live, dir + f.BackupName)) {
      error = RenameError(live, dir + f.BackupName);
      return false;
    }
    moved = true;
  }
  if (!DoRename(newPath, live)) {
    error = RenameError(newPath, live);
    return false;
  }
  return true;
}

void UndoOne(const std::string& dir, const SwapFileNames& f, bool newInPlace, bool moved) {
  const std::string live = dir + f.LiveName;
  // The new file must leave the live name first, or the returning backup would overwrite it. These
  // renames bypass the hook, so a test cannot fail the undo.
  if (newInPlace) (void)::rename(live.c_str(), (dir + f.NewName).c_str());
  if (moved) (void)::rename((dir + f.BackupName).c_str(), live.c_str());
}

bool RunRenames(const std::string& dir, const std::vector<SwapFileNames>& files, bool undoOnFailure,
                std::string& error) {
  struct Done {
    const SwapFileNames* file;
    bool moved;
  };
  std::vector<Done> done;
  for (const SwapFileNames& f : files) {
    bool moved = false;
    // Asked before SwapOne, which uses the new name up. A file that was already done is not this
    // run's to undo.
    const bool pending = Exists(dir + f.NewName);
    if (!SwapOne(dir, f, moved, error)) {
      if (undoOnFailure) {
        UndoOne(dir, f, false, moved);
        for (auto it = done.rbegin(); it != done.rend(); ++it) UndoOne(dir, *it->file, true, it->moved);
        FlushDirectory(dir);
      }
      return false;
    }
    if (pending) done.push_back({&f, moved});
  }
  // The renames are synced before the caller removes the marker; otherwise a crash could leave a
  // half-done swap with no marker.
  return FlushDirectory(dir);
}

bool ParseMarker(const std::string& text, std::vector<SwapFileNames>& files) {
  size_t pos = text.find('\n');
  if (pos == std::string::npos || text.substr(0, pos) != kMarkerHead) return false;
  ++pos;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;  // a marker is written whole or not at all
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) return false;
    // For b.$$$, b.tdb and B.OLD the tabs are at 5 and 11, so the live name is the 5 characters
    // from 6. Nothing after the second tab means no backup.
    SwapFileNames f{line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)};
    if (!PlainName(f.NewName) || !PlainName(f.LiveName) ||
        (!f.BackupName.empty() && !PlainName(f.BackupName)))
      return false;
    files.push_back(f);
  }
  return true;
}

}  // namespace

void SetSwapRenameHook(SwapRenameHook hook) { g_renameHook = hook; }

bool FlushFileToDisk(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool SwapInFiles(const std::string& dir, const std::vector<SwapFileNames>& files, std::string& error) {
  const std::vector<SwapFileNames> ordered = InSwapOrder(files);
  std::string text = std::string(kMarkerHead) + "\n";
  for (const SwapFileNames& f : ordered) {
    if (!PlainName(f.NewName) || !PlainName(f.LiveName) ||
        (!f.BackupName.empty() && !PlainName(f.BackupName))) {
      error = "Invalid file name in database swap: " + f.NewName;
      return false;
    }
    text += f.NewName + "\t" + f.LiveName + "\t" + f.BackupName + "\n";
  }
  const std::string temp = dir + kMarkerTemp, marker = dir + kDbSwapMarkerName;
  (void)::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "Cannot create " + temp + " (" + std::strerror(errno) + ")";
    return false;
  }
  // The order matters: the lock is taken before the file gets the marker name, so nobody finds it
  // unlocked during the swap; the text is synced before that rename, and the directory before any
  // database file moves.
  if (!LockWhole(fd) || !WriteAllTo(fd, text) || ::fsync(fd) != 0 ||
      ::rename(temp.c_str(), marker.c_str()) != 0 || !FlushDirectory(dir)) {
    error = "Cannot write " + marker + " (" + std::strerror(errno) + ")";
    ::close(fd);
    (void)::unlink(temp.c_str());
    return false;
  }
  const bool ok = RunRenames(dir, ordered, true, error);
  // After a failure the undone swap must not be completed by the next program either.
  const bool removed = ::unlink(marker.c_str()) == 0;
  FlushDirectory(dir);
  ::close(fd);
  if (ok && !removed) {
    error = "Cannot remove " + marker + " (" + std::strerror(errno) + ")";
    return false;
  }
  return ok;
}

bool CompletePendingSwap(const std::string& dir, std::string& error) {
  const std::string marker = dir + kDbSwapMarkerName;
  int fd = ::open(marker.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = "Cannot open " + marker + " (" + std::strerror(errno) + ")";
    return false;
  }
  if (!LockWhole(fd)) {
    error = "A database swap is running (" + marker + ")";
    ::close(fd);
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  std::vector<SwapFileNames> files;
  if (n < 0 || !ParseMarker(text, files)) {
    error = "Damaged database swap marker " + marker;
    ::close(fd);
    return false;
  }
  bool ok = RunRenames(dir, files, false, error);
  // A marker that is already gone is as good as one removed here.
  if (ok && ::unlink(marker.c_str()) != 0 && errno != ENOENT) {
    error = "Cannot remove " + marker + " (" + std::strerror(errno) + ")";
    ok = false;
  }
  FlushDirectory(dir);
  ::close(fd);
  return ok;
}

}  // namespace crv
