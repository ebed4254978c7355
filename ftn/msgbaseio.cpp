// Shared I/O of the message-base units.
#include "ftn/msgbaseio.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/globals.h"
#include "foundation/undojournal.h"
#include "foundation/log.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "ui/desktop.h"

namespace crv {

namespace {

// The held appends of the files written within a hold: a few base files at a time.
struct HeldRun {
  int fd = -1;
  // File offset of bytes[0]. A run begins at the end of the file, so this is also the size on disk
  // while the run is held.
  off_t start = 0;
  std::string bytes;
  // The size the file will have once the run is written.
  off_t End() const { return start + static_cast<off_t>(bytes.size()); }
};
// 2 MiB. A single write of this size or more starts no run, and a run that grows beyond it is
// written out.
constexpr size_t kHeldRunLimit = size_t{2} << 20;
// Holds at most one run for a descriptor. Adding or removing a run makes pointers from RunOf
// invalid.
std::vector<HeldRun> g_runs;
// Depth of nested holds; writes are held back while it is above 0.
int g_hold = 0;
bool g_heldFailed = false;  // a run could not be written since the last MsgBaseFlushHeld

// Gives a file name for the log from the descriptor alone. If the link cannot be read, or fills
// the buffer and may be cut short, the /proc path itself is returned.
std::string NameOfFd(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : link;
}

HeldRun* RunOf(int fd) {
  for (HeldRun& r : g_runs)
    if (r.fd == fd) return &r;
  return nullptr;
}

// Writes the run of Fd (if any) and forgets it; false (logged, the group broken) when that failed.
bool FlushRunOf(int fd) {
  for (size_t i = 0; i < g_runs.size(); ++i) {
    if (g_runs[i].fd != fd) continue;
    // The run leaves the list before it is written, so a failed one is not tried again and
    // FlushAllRuns comes to an end.
    HeldRun run = std::move(g_runs[i]);
    g_runs.erase(g_runs.begin() + static_cast<std::ptrdiff_t>(i));
    if (platform::WriteFullyAt(run.fd, run.bytes.data(), run.bytes.size(), run.start)) return true;
    const int err = errno ? errno : EIO;
    // The failure is kept for the next MsgBaseFlushHeld, because the write call that caused it has
    // long since returned true.
    g_heldFailed = true;
    MsgBaseLogIo("Unable to write " + NameOfFd(run.fd), err);
    MsgBase_NoteStoreFailure(err);
    UndoJournal_BreakGroup();
    // Logging may have changed errno; callers are to find the cause of the failed write.
    errno = err;
    return false;
  }
  return true;
}

bool FlushAllRuns() {
  bool ok = true;
  // Goes on after a failure, so the runs of the other files still reach the disk.
  while (!g_runs.empty())
    if (!FlushRunOf(g_runs.front().fd)) ok = false;
  return ok;
}

}  // namespace

bool MsgBasePRead(int fd, void* data, size_t n, off_t pos) {
  // Held bytes of the range go out first.
  for (const HeldRun& run : g_runs) {
    if (run.fd != fd) continue;
    // With a run starting at 1000, a read of 100 bytes at 900 ends right before it and goes
    // straight to the file. At 901 it would touch the run, which is then written first.
    if (pos + static_cast<off_t>(n) > run.start && !FlushRunOf(fd)) return false;
    // The loop must not go on: a descriptor has one run, and FlushRunOf has just erased the
    // element the loop stands on.
    break;
  }
  return platform::ReadFullyAt(fd, data, n, pos);
}

// Writes past the hold. It does not look at held runs, so it suits files that have none, such as
// the new one in MsgBaseCreateWhole. If the journal refuses, nothing is written.
bool MsgBasePWriteNow(int fd, const void* data, size_t n, off_t pos) {
  if (!UndoJournal_BeforeWrite(fd, pos, n)) {
    errno = EIO;
    return false;
  }
  return platform::WriteFullyAt(fd, data, n, pos);
}

bool MsgBasePWrite(int fd, const void* data, size_t n, off_t pos) {
  // The journal is told at once, even when the bytes are then only held in memory.
  if (!UndoJournal_BeforeWrite(fd, pos, n)) {
    errno = EIO;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  if (g_hold == 0) return platform::WriteFullyAt(fd, p, n, pos);
  if (HeldRun* run = RunOf(fd)) {
    if (pos >= run->start && pos <= run->End()) {
      // Within the run or at its end: changed and extended in memory.
      const size_t at = static_cast<size_t>(pos - run->start);
      // Run from 1000 with 50 bytes, write of 30 at 1040: at is 40, so 10 bytes are changed in
      // place and 20 appended, and the run ends at 1070.
      const size_t inside = std::min(n, run->bytes.size() - at);
      std::memcpy(run->bytes.data() + at, p, inside);
      run->bytes.append(p + inside, n - inside);
      return run->bytes.size() <= kHeldRunLimit || FlushRunOf(fd);
    }
    // Below the run: bytes the file held before, taken by the journal already.
    if (pos + static_cast<off_t>(n) <= run->start) return platform::WriteFullyAt(fd, p, n, pos);
    // What is left either begins below the run and reaches into it, or leaves a gap behind it. The
    // run is written first, so the size read below includes it.
    if (!FlushRunOf(fd)) return false;
  }
  // A run starts at the file's end.
  struct stat st {};
  // Only an append exactly at the end of a regular file starts a run; other writes go to the file
  // directly.
  if (n < kHeldRunLimit && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == pos) {
    g_runs.push_back(HeldRun{fd, pos, std::string(p, n)});
    return true;
  }
  return platform::WriteFullyAt(fd, p, n, pos);
}

void MsgBaseHoldBegin() { ++g_hold; }

// Only the outermost end writes the runs, and an end without a begin does nothing. A failure is
// not returned here but kept for MsgBaseFlushHeld.
void MsgBaseHoldEnd() {
  if (g_hold > 0 && --g_hold == 0) FlushAllRuns();
}

bool MsgBaseHolding() { return g_hold > 0; }

// Also false when a run failed at an earlier point, such as a read, an unlock or the end of a
// hold. Asking clears the mark, so a failure is reported once.
bool MsgBaseFlushHeld() {
  FlushAllRuns();
  const bool ok = !g_heldFailed;
  g_heldFailed = false;
  return ok;
}

bool MsgBaseWriteHeld(int fd) { return FlushRunOf(fd); }

// Drops held appends without writing them; the files keep the size they have on disk. The hold
// itself stays in force.
void MsgBaseDiscardHeld() {
  g_runs.clear();
  g_heldFailed = false;
}

size_t MsgBaseHeldBytes(int fd) {
  const HeldRun* run = RunOf(fd);
  return run != nullptr ? run->bytes.size() : 0;
}

// The run must go out while the descriptor is open. The system gives the same number to a later
// open, and a run left in the list would then end up in the wrong file.
void MsgBaseClose(int fd) {
  if (fd < 0) return;
  FlushRunOf(fd);
  UndoJournal_Closed(fd);
  ::close(fd);
}

// Opens a file that has no name yet, so an unfinished one is not left behind. dir must be empty or
// end in a slash, as the fallback name is appended to it.
bool MsgBaseOpenUnnamed(const std::string& dir, MsgBaseUnnamedFile& file) {
  file = MsgBaseUnnamedFile{};
  file.fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (file.fd >= 0) return true;
  // These errors mean that the kernel or the file system has no O_TMPFILE. Only then is a named
  // temporary file used, and file.temp remembers its name.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  std::string templ = dir + ".crvnew.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkostemp puts the final name into the buffer, which is why it is a writable copy. It creates
  // the file with mode 0600, so the mode is widened next.
  file.fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (file.fd < 0) return false;
  ::fchmod(file.fd, 0644);
  file.temp = buf.data();
  return true;
}

bool MsgBaseOpenUnnamedFor(const std::string& path, MsgBaseUnnamedFile& file) {
  const size_t slash = path.rfind('/');
  return MsgBaseOpenUnnamed(slash == std::string::npos ? std::string() : path.substr(0, slash + 1), file);
}

// Linking fails with EEXIST if the name is taken, so an existing file is not replaced. A file
// without a name is reached through its /proc entry, which needs AT_SYMLINK_FOLLOW to link the
// file and not the symlink.
bool MsgBaseLinkUnnamed(const MsgBaseUnnamedFile& file, const std::string& name) {
  if (!file.temp.empty()) return ::link(file.temp.c_str(), name.c_str()) == 0;
  const std::string source = "/proc/self/fd/" + std::to_string(file.fd);
  return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool MsgBaseCloseUnnamed(MsgBaseUnnamedFile& file) {
  bool ok = file.fd < 0 || ::close(file.fd) == 0;
  const int err = errno;
  // After a successful link the file lives on under its final name; only the temporary one goes.
  if (!file.temp.empty()) ::unlink(file.temp.c_str());
  file = MsgBaseUnnamedFile{};
  errno = err;
  return ok;
}

// The file appears under its name only after its content is written. Returns 0 or an errno value,
// EEXIST if the name is already there.
int MsgBaseCreateWhole(const std::string& path, const void* data, size_t n) {
  MsgBaseUnnamedFile file;
  if (!MsgBaseOpenUnnamedFor(path, file)) return errno ? errno : EIO;
  bool ok = MsgBasePWriteNow(file.fd, data, n, 0) && MsgBaseLinkUnnamed(file, path);
  int err = ok ? 0 : (errno ? errno : EIO);
  // A failed close can mean lost data, so the name just given is taken away again. An earlier
  // error is kept in preference to this one.
  if (!MsgBaseCloseUnnamed(file) && ok) {
    err = errno ? errno : EIO;
    ::unlink(path.c_str());
  }
  return err;
}

// Counts held bytes as part of the file, so that the next append gets the right position.
off_t MsgBaseFileSize(int fd) {
  if (const HeldRun* run = RunOf(fd)) return run->End();
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

// Finds a file whose name differs only in case, ECHO.JHR for echo.jhr. Only the last part of the
// path is matched that way. With no match the path comes back unchanged, so a caller can create
// the file under it.
std::string MsgBaseFindFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return path;
  std::string found = path;
  while (struct dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, file.c_str()) == 0) {
      found = (slash == std::string::npos ? std::string() : dir) + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool MsgBaseTryLock(int fd) { return platform::LockRange(fd, kMsgBaseLockStart, kMsgBaseLockLength, true, 10); }
void MsgBaseUnlock(int fd) {
  // The files of a base are written under the lock of one of them: all that is held goes first.
  FlushAllRuns();
  platform::UnlockRange(fd, kMsgBaseLockStart, kMsgBaseLockLength);
}

void MsgBaseLog(uint8_t level, const std::string& text) { WriteLog(level, text); }
void MsgBaseLogCont(const std::string& text) { WriteLogCont(text); }
void MsgBaseLogIo(const std::string& text, int err) { WriteLogIoError(IoErrorCode(err), text); }

namespace {
std::unique_ptr<MessageBox> g_waitBox;
}

void MsgBaseShowWait(const std::string& text) {
  // Without the desktop (quiet runs, tests) there is no screen to put the box on.
  if (!DesktopShown() || g_waitBox) return;
  g_waitBox = std::make_unique<MessageBox>(text, 14, false);
}

void MsgBaseHideWait() { g_waitBox.reset(); }

namespace {
// Failures since the last MsgBase_TakeStoreFailures.
unsigned g_storeFailures = 0;
// Stays set once a write has met a full disk or quota; taking or forgetting the count does not
// clear it.
bool g_diskFull = false;
}  // namespace

void MsgBase_NoteStoreFailure(int err) {
  // A negative err stands for the current errno, so such a call must come right after the failing
  // one.
  if (err < 0) err = errno;
  if (err == ENOSPC || err == EDQUOT) g_diskFull = true;
  ++g_storeFailures;
}

unsigned MsgBase_StoreFailures() { return g_storeFailures; }

// Takes back the failures noted after count was read from MsgBase_StoreFailures: with count 2 and
// 5 noted by now, 2 remain.
void MsgBase_ForgetStoreFailuresSince(unsigned count) {
  if (g_storeFailures <= count) return;
  g_storeFailures = count;
  // The mail is safe, but the operator is to hear of the full disk all the same.
  if (g_diskFull) ErrorLevel = 2;
}

bool MsgBase_DiskWasFull() { return g_diskFull; }

unsigned MsgBase_TakeStoreFailures() {
  unsigned n = g_storeFailures;
  g_storeFailures = 0;
  return n;
}

}  // namespace crv

namespace crv {

namespace {

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

// Syncs the directory that holds path, not the file itself, so that names created, renamed or
// removed there last through a crash. Returns 0 or an errno value.
int MsgBaseSyncDir(const std::string& path) {
  const int fd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// Puts the rewritten files in place of the old ones so that a crash cannot leave a mixture for
// good. Once the marker is on disk the swap is decided, and MsgBaseRecoverSwap finishes it by
// calling this again.
int MsgBaseCommitSwap(const std::string& path, const char* marker, const std::vector<MsgBaseSwapFile>& files) {
  const std::string mark = path + marker;
  int err = MsgBaseCreateWhole(mark, "", 0);
  // EEXIST is the marker of a swap that was interrupted, which is now continued.
  if (err != 0 && err != EEXIST) return err;
  if ((err = MsgBaseSyncDir(mark)) != 0) return err;
  for (const MsgBaseSwapFile& f : files) {
    const std::string from = path + f.newExt;
    // A missing new file was already renamed by an earlier attempt.
    if (!Exists(from)) continue;
    // Renames onto the old file's name as spelled on disk; otherwise a name in other case would
    // stay beside the new one.
    if (::rename(from.c_str(), MsgBaseFindFile(path + f.oldExt).c_str()) != 0) return errno;
  }
  // The renames must be on disk before the marker goes, or a crash could lose some of them with
  // nothing left to call for the rest.
  if ((err = MsgBaseSyncDir(mark)) != 0) return err;
  if (::unlink(mark.c_str()) != 0) return errno;
  return 0;
}

// With a marker the swap is completed. Without one, new files come from a rewrite that did not get
// that far; they are removed and the old base stays valid. It must not run during a rewrite, whose
// files would look like such leftovers.
void MsgBaseRecoverSwap(const std::string& path, const char* marker, const std::vector<MsgBaseSwapFile>& files) {
  const std::string mark = path + marker;
  if (Exists(mark)) {
    const int err = MsgBaseCommitSwap(path, marker, files);
    if (err != 0)
      MsgBaseLogIo("Unable to put the rewritten base " + path + " in place", err);
    else
      MsgBaseLog(4, "Completed putting the rewritten base " + path + " in place");
    return;
  }
  for (const MsgBaseSwapFile& f : files) {
    const std::string left = path + f.newExt;
    if (Exists(left) && ::unlink(left.c_str()) != 0) MsgBaseLogIo("Unable to remove " + left, errno);
  }
}

}  // namespace crv
