// What the three message-base kinds share below their formats: positioned reads and writes, the
// case-insensitive finding of files other software made, the byte lock, and their log and wait box.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crv {

// Whole reads and writes at a position; false (errno set, EIO for a short file) otherwise.
bool MsgBasePRead(int fd, void* data, size_t n, off_t pos);
bool MsgBasePWrite(int fd, const void* data, size_t n, off_t pos);
// A file written unnamed (O_TMPFILE, or a hidden temporary name where the file system has none)
// that gets its name only once it is whole, so that a run stopped in between leaves no empty or
// half file under the name.
struct MsgBaseUnnamedFile {
  int fd = -1;
  std::string temp;  // the hidden name, when one was needed
};
// Dir ends in '/' (empty: the current directory).
bool MsgBaseOpenUnnamed(const std::string& dir, MsgBaseUnnamedFile& file);
// The same in the directory of Path, the name the file is to get.
bool MsgBaseOpenUnnamedFor(const std::string& path, MsgBaseUnnamedFile& file);
// Gives the file Name; false with errno set (EEXIST when Name exists: nothing is replaced).
bool MsgBaseLinkUnnamed(const MsgBaseUnnamedFile& file, const std::string& name);
// Closes the file and removes its hidden name; false when the close failed.
bool MsgBaseCloseUnnamed(MsgBaseUnnamedFile& file);
// Creates Path holding Data whole, or not at all. 0, EEXIST when Path exists (it is left as it
// is), else the errno value of the failure.
int MsgBaseCreateWhole(const std::string& path, const void* data, size_t n);
// Size of an open file, -1 on failure.
off_t MsgBaseFileSize(int fd);
// Path itself when it exists, else an entry of its directory whose name matches without case,
// else Path unchanged.
std::string MsgBaseFindFile(const std::string& path);

// The lock of Squish and JAM bases: an OFD write lock on bytes 0 and 1 of the .sqd / .jhr, so that
// it excludes both our own lock and the byte-0 lock of other message-base software. Waits about 10 ms.
// The bytes of a base's first file its writers lock.
inline constexpr int64_t kMsgBaseLockStart = 0, kMsgBaseLockLength = 2;
bool MsgBaseTryLock(int fd);
void MsgBaseUnlock(int fd);

// Log lines of the message-base units (level, continuation, I/O error with the errno text).
void MsgBaseLog(uint8_t level, const std::string& text);
void MsgBaseLogCont(const std::string& text);
void MsgBaseLogIo(const std::string& text, int err);
// The box shown while waiting for a locked base, without waiting for a key; and its removal.
void MsgBaseShowWait(const std::string& text);
void MsgBaseHideWait();

// A message that could not be stored in its base (or written into a link's packet) is noted here,
// so that whoever took it from its input (a packet, the BAD area) keeps that input instead of
// deleting the only copy. The errno value of the failure (taken from errno when not given) tells
// a full disk from other faults.
void MsgBase_NoteStoreFailure(int err = -1);
// The number of failures noted since the last call; the count starts again at 0.
unsigned MsgBase_TakeStoreFailures();
// The number noted so far, without resetting it.
unsigned MsgBase_StoreFailures();
// The failures noted after Count (a value of MsgBase_StoreFailures) were taken care of: the mail
// they concern waits in another place, whose own failure is noted anew.
// After a full disk the run still ends with exit code 2.
void MsgBase_ForgetStoreFailuresSince(unsigned count);
// True once a noted failure was a full disk (or quota); the flag stays for the run.
bool MsgBase_DiskWasFull();

}  // namespace crv

namespace crv {

// A base rewritten by the maintenance utility: the new files lie beside the old ones under their
// own extensions; a marker file says that all of them are complete and flushed.
struct MsgBaseSwapFile {
  const char* newExt;
  const char* oldExt;
};
// Writes the marker, renames every new file that exists over its old one in the given order and
// removes the marker; 0 or the errno value of the first failure (the marker stays then, so that
// the next open completes the swap).
int MsgBaseCommitSwap(const std::string& path, const char* marker, const std::vector<MsgBaseSwapFile>& files);
// Before a base is opened: a marker left by a stopped swap completes it; new files without a
// marker (a copy that did not end) are removed.
void MsgBaseRecoverSwap(const std::string& path, const char* marker, const std::vector<MsgBaseSwapFile>& files);
// Flushes a file and the directory entry of its directory; 0 or errno.
int MsgBaseSyncDir(const std::string& path);

}  // namespace crv
