// What the three message-base kinds share below their formats: positioned reads and writes, the
// case-insensitive finding of files other software made, the byte lock, and their log and wait box.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crv {

// Whole reads and writes at a position; false (errno set, EIO for a short file) otherwise. Every
// write is announced to the undo journal first.
bool MsgBasePRead(int fd, void* data, size_t n, off_t pos);
bool MsgBasePWrite(int fd, const void* data, size_t n, off_t pos);
// A write that is never held (files made whole before they get their name, temporary copies).
bool MsgBasePWriteNow(int fd, const void* data, size_t n, off_t pos);

// Held writes. While a hold is on (holds nest; a toss holds one for each group of messages), the
// appends of a base file are kept in memory, one run of bytes per file that starts at the file's
// end: a write at the run's end extends it, a write inside it changes it there (the link of a
// frame stored earlier in the group). A write below the run goes out at once (the journal took
// those bytes); any other write, a read of held bytes, an unlock and a close write the file's run
// first, and so does a run grown past about 2 MB. The size of a file with a run is the run's end.
// A held run that cannot be written breaks the journal's group (foundation/undojournal.h): the
// whole group is then to be undone, its writes dropped.
void MsgBaseHoldBegin();
void MsgBaseHoldEnd();  // the last end writes what is held
bool MsgBaseHolding();
// Writes every held run (one write a run); false when one of them, or one written since the last
// call, failed (logged).
bool MsgBaseFlushHeld();
// Writes the held run of Fd; false when that failed (logged, the group broken).
bool MsgBaseWriteHeld(int fd);
// Drops every held run without writing it (the group is undone).
void MsgBaseDiscardHeld();
// The bytes held for Fd (tests).
size_t MsgBaseHeldBytes(int fd);
// Writes what is held for Fd, tells the journal the file is closed and closes it.
void MsgBaseClose(int fd);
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
