// Record-file engine: a table of ten slots over plain file descriptors. Records are read and
// written with pread/pwrite, one system call per record, so no file position has to be tracked.
#include "foundation/tdb.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/log.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/memory.h"

namespace crv {

namespace {

// One open record file. A slot goes back to these defaults when it is freed, so anything that must
// outlive a close has to be kept elsewhere.
struct TdbSlot {
  bool free = true;
  std::string fileName;
  int fd = -1;
  // Zero until SetTdbRecordSize; while it is zero the count is 0 and record reads and writes are
  // refused.
  uint16_t recordSize = 0;
  bool cached = false;
  // Fixed when the cache is filled. Records appended later lie beyond it and are read from the
  // file.
  int32_t cachedCount = 0;
  int64_t heldSize = -1;  // the file size while counts are held; -1 not read yet
  std::unordered_map<uint32_t, std::vector<uint8_t>> heldRecords;  // read while held, by number
  std::vector<uint8_t> cache;  // records 1..cachedCount, one after the other
  uint64_t stamp = 0;          // changes with every change of the records seen through the slot
};

// Slot 0 is never used, so slot numbers index the table directly.
std::array<TdbSlot, kTdbSlotCount + 1> g_slots;
uint8_t g_status = kTdbOpened;
uint16_t g_ioResult = 0;
int32_t g_fileSize = 0;
int64_t g_cacheUsage = 0;
// Nesting depth of the holds; held sizes and copies are used while it is above zero.
int g_countHold = 0;
uint64_t g_lastStamp = 0;  // never repeats, so a slot used again never shows an old stamp

constexpr uint8_t kCtrlZ = 26;
constexpr int64_t kCacheMemoryReserve = 250000;
// This offset lies inside the head, so the lock range is the same whatever the record size or the
// number of records.
constexpr int kLockOffset = 1;
constexpr uint32_t kLockWaitMs = 10;

// Turns a caller's slot number into its entry. A number outside 1..10 and a free slot both give
// null, which the callers treat as "no file".
TdbSlot* UsedSlot(int8_t slot) {
  if (slot < 1 || slot > kTdbSlotCount) return nullptr;
  TdbSlot& s = g_slots[static_cast<size_t>(slot)];
  return s.free ? nullptr : &s;
}

// Gives the lowest free number, so a closed slot 4 is handed out again before slot 5. 0 means the
// table is full.
int8_t FirstFreeSlot() {
  for (int8_t i = 1; i <= kTdbSlotCount; ++i)
    if (g_slots[static_cast<size_t>(i)].free) return i;
  return 0;
}

// The file name part is lower-cased; configured directories keep their case.
std::string LowerFileNamePart(const std::string& name) {
  std::string out = name;
  size_t start = out.rfind('/');
  // Without a slash the whole name is lower-cased; "SYS/USERBASE.$$$" becomes "SYS/userbase.$$$".
  start = start == std::string::npos ? 0 : start + 1;
  for (size_t i = start; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  return out;
}

// crvcfg.tdb, userbase.tdb and config.tdb hold passwords, and so do their backups and the
// temporary files that become them.
bool HoldsPasswords(const std::string& lowerName) {
  size_t start = lowerName.rfind('/');
  std::string base = lowerName.substr(start == std::string::npos ? 0 : start + 1);
  // The dot is part of each prefix: "config.bak" matches, "config2.tdb" does not. The name must
  // already be lower-cased.
  for (const char* prefix : {"crvcfg.", "userbase.", "config."})
    if (base.rfind(prefix, 0) == 0) return true;
  return false;
}

int64_t FileSizeOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

bool ReadAll(int fd, uint8_t* buf, size_t len, off_t pos) { return platform::ReadFullyAt(fd, buf, len, pos); }
bool WriteAll(int fd, const uint8_t* buf, size_t len, off_t pos) { return platform::WriteFullyAt(fd, buf, len, pos); }

void ReleaseCache(TdbSlot& s) {
  // The size has to come off the total before the clear, which would leave nothing to subtract.
  if (s.cached) g_cacheUsage -= static_cast<int64_t>(s.cache.size());
  s.cache.clear();
  s.cache.shrink_to_fit();
  s.cached = false;
  s.cachedCount = 0;
}

// The records seen through the slot (and every other slot on its file) may have changed.
void Changed(TdbSlot& s) {
  // Each slot gets a number of its own, so stamps of different slots never compare equal.
  s.stamp = ++g_lastStamp;
  for (TdbSlot& other : g_slots)
    if (&other != &s && !other.free && other.fileName == s.fileName) other.stamp = ++g_lastStamp;
}

void FreeSlot(TdbSlot& s) {
  if (s.fd >= 0) close(s.fd);
  // Must run before the reset below, because it needs the cached flag and the cache size to
  // correct g_cacheUsage.
  ReleaseCache(s);
  s = TdbSlot{};
}

}  // namespace

uint16_t TdbErrnoToIoResult(int err) { return IoErrorCode(err); }

uint8_t OpenTdbFile(const std::string& name, int8_t& slot) {
  int8_t n = FirstFreeSlot();
  if (n == 0) {
    // The caller's slot variable and g_ioResult stay as they were, since no system call has been
    // made.
    g_status = kTdbNoFreeSlot;
    return g_status;
  }
  std::string path = LowerFileNamePart(name);
  // Without O_CREAT a missing file is an open error. O_CLOEXEC keeps the descriptor out of
  // programs started with exec.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    g_ioResult = TdbErrnoToIoResult(errno);
    g_status = kTdbOpenError;
    return g_status;
  }
  int64_t size = FileSizeOf(fd);
  TdbSlot& s = g_slots[static_cast<size_t>(n)];
  s = TdbSlot{};
  s.free = false;
  // Kept as the caller gave it; erase and rename lower-case it again to find the file on disk.
  s.fileName = name;
  s.fd = fd;
  s.stamp = ++g_lastStamp;
  // An unreadable size is reported as 0 and one beyond 32 bits as INT32_MAX. Record counts don't
  // use this figure, they ask the file itself.
  g_fileSize = size < 0 ? 0 : static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size);
  g_ioResult = 0;
  slot = n;
  g_status = kTdbOpened;
  return g_status;
}

uint8_t CreateTdbFile(const std::string& name, const std::string& head, int8_t& slot) {
  int8_t n = FirstFreeSlot();
  if (n == 0) {
    g_status = kTdbNoFreeSlot;
    return g_status;
  }
  std::string path = LowerFileNamePart(name);
  // The process umask can still take bits away from either mode.
  mode_t mode = HoldsPasswords(path) ? 0600 : 0666;
  // O_EXCL makes the existence check and the creation one step, so a file made by another process
  // in between is not opened by mistake.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    g_ioResult = TdbErrnoToIoResult(errno);
    g_status = kTdbCreateError;
    return g_status;
  }
  TdbSlot& s = g_slots[static_cast<size_t>(n)];
  s = TdbSlot{};
  // The slot has to be marked used and given its descriptor before WriteTdbHeader, which looks it
  // up through UsedSlot.
  s.free = false;
  s.fileName = name;
  s.fd = fd;
  s.stamp = ++g_lastStamp;
  if (!WriteTdbHeader(head, n)) {
    // A file without its head would be refused by every reader; take it away again.
    int err = errno;
    // Closing may overwrite errno, which is why it was saved first.
    FreeSlot(s);
    unlink(path.c_str());
    // A write can fall short without setting an error; EIO then stands in, so that a failed
    // creation does not report result 0.
    g_ioResult = TdbErrnoToIoResult(err == 0 ? EIO : err);
    g_status = kTdbCreateError;
    return g_status;
  }
  // 25 bytes: byte 25 comes into being as a zero gap when record 1 is written at offset 26.
  g_fileSize = kTdbHeadLength - 1;
  g_ioResult = 0;
  slot = n;
  g_status = kTdbOpened;
  return g_status;
}

bool WriteTdbHeader(const std::string& head, int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  if (s == nullptr) return false;
  uint8_t block[kTdbHeadLength - 1];
  // Longer text is cut to 24 characters. A 17-character text gives length byte 17, text in bytes
  // 1..17 and ^Z in bytes 18..24.
  size_t len = head.size() < static_cast<size_t>(kTdbHeadTextMax) ? head.size() : kTdbHeadTextMax;
  block[0] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < static_cast<size_t>(kTdbHeadTextMax); ++i)
    block[1 + i] = i < len ? static_cast<uint8_t>(head[i]) : kCtrlZ;
  return WriteAll(s->fd, block, sizeof block, 0);
}

std::string GetTdbSlotFileName(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  return s == nullptr ? std::string() : s->fileName;
}

void SetTdbRecordSize(int8_t slot, uint16_t size) {
  TdbSlot* s = UsedSlot(slot);
  if (s == nullptr) return;
  s->recordSize = size;
  // The same bytes are now divided into different records, so stamps taken before no longer hold.
  Changed(*s);
  // A file cut inside a record (a full disk, a stopped copy) shows only its whole records; the
  // tail is kept, never cut off, and the operator is told.
  const int64_t fileSize = FileSizeOf(s->fd);
  // With size 648 and a file of 1422 bytes, 1396 lie behind the head: 2 whole records and a tail
  // of 100 bytes.
  if (size != 0 && fileSize > kTdbHeadLength && (fileSize - kTdbHeadLength) % size != 0)
    WriteLog(1, "Database " + s->fileName + " does not end on a whole record (" +
                    std::to_string((fileSize - kTdbHeadLength) % size) + " bytes behind the last " +
                    std::to_string((fileSize - kTdbHeadLength) / size) + " records are not read)");
}

uint16_t GetTdbRecordSize(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  return s == nullptr ? 0 : s->recordSize;
}

std::string ReadTdbHeader(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  uint8_t block[kTdbHeadLength - 1];
  if (s == nullptr || !ReadAll(s->fd, block, sizeof block, 0)) return kTdbNoHeader;
  // The cap keeps a damaged length byte, say 200, from reading past the 25-byte block.
  size_t len = block[0] > kTdbHeadTextMax ? kTdbHeadTextMax : block[0];
  return std::string(reinterpret_cast<const char*>(block + 1), len);
}

int32_t GetTdbRecordCount(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  if (s == nullptr || s->recordSize == 0) return 0;
  // Outside a hold the size is asked for on each call, so records appended by other processes are
  // counted.
  int64_t size = g_countHold > 0 ? s->heldSize : -1;
  if (size < 0) {
    size = FileSizeOf(s->fd);
    // A failed size query stores -1, which means "not read yet", so the next call tries again.
    if (g_countHold > 0) s->heldSize = size;
  }
  // A newly created file has 25 bytes; with record size 1 the division below would make that -1
  // records.
  if (size < kTdbHeadLength) return 0;
  int64_t count = (size - kTdbHeadLength) / s->recordSize;
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

bool ReadTdbRecord(int8_t slot, uint32_t recNr, uint8_t* buffer) {
  TdbSlot* s = UsedSlot(slot);
  if (s == nullptr || s->recordSize == 0 || recNr == 0) return false;
  uint32_t k = recNr - 1;
  // A cached record needs no system call; the count check and the file come into play only for
  // records outside the cache.
  if (s->cached && k < static_cast<uint32_t>(s->cachedCount)) {
    std::memcpy(buffer, s->cache.data() + static_cast<size_t>(k) * s->recordSize, s->recordSize);
    return true;
  }
  if (recNr > static_cast<uint32_t>(GetTdbRecordCount(slot))) return false;
  if (g_countHold > 0) {
    // The size comparison passes over a copy taken before SetTdbRecordSize changed the record
    // size.
    if (auto it = s->heldRecords.find(recNr); it != s->heldRecords.end() && it->second.size() == s->recordSize) {
      std::memcpy(buffer, it->second.data(), s->recordSize);
      return true;
    }
  }
  // Record 3 of size 648 starts at 26 + 2 x 648 = 1322. The cast to off_t comes before the
  // product, so large files don't overflow 32 bits.
  off_t pos = kTdbHeadLength + static_cast<off_t>(k) * s->recordSize;
  if (!ReadAll(s->fd, buffer, s->recordSize, pos)) return false;
  if (g_countHold > 0) s->heldRecords[recNr].assign(buffer, buffer + s->recordSize);
  return true;
}

bool WriteTdbRecord(int8_t slot, uint32_t recNr, const uint8_t* buffer) {
  TdbSlot* s = UsedSlot(slot);
  if (s == nullptr || s->recordSize == 0 || recNr == 0) return false;
  // Writing beyond count + 1 would leave a hole of zero records behind.
  if (recNr > static_cast<uint32_t>(GetTdbRecordCount(slot)) + 1) return false;
  uint32_t k = recNr - 1;
  // Renewed before the write, so a write that fails halfway also makes decoded copies stale.
  Changed(*s);
  if (s->cached && k < static_cast<uint32_t>(s->cachedCount))
    std::memcpy(s->cache.data() + static_cast<size_t>(k) * s->recordSize, buffer, s->recordSize);
  off_t pos = kTdbHeadLength + static_cast<off_t>(k) * s->recordSize;
  // Copies read while held follow the write; other slots on the file read it again.
  for (TdbSlot& other : g_slots)
    if (&other != s && !other.free && other.fileName == s->fileName) other.heldRecords.erase(recNr);
  if (!WriteAll(s->fd, buffer, s->recordSize, pos)) {
    // Part of the record may have reached the file, so the held size and copy are dropped and read
    // again when next needed.
    s->heldSize = -1;
    s->heldRecords.erase(recNr);
    return false;
  }
  // Only a copy that exists is refreshed; new ones are made by ReadTdbRecord.
  if (auto it = s->heldRecords.find(recNr); it != s->heldRecords.end()) it->second.assign(buffer, buffer + s->recordSize);
  // Only an append moves the end: with three records of 648 bytes the file ends at 1970, and
  // record 4 moves that to 2618.
  if (g_countHold > 0 && s->heldSize >= 0 && pos + s->recordSize > s->heldSize) {
    s->heldSize = pos + s->recordSize;
    // Another slot on the same file reads its size again.
    for (TdbSlot& other : g_slots)
      if (&other != s && !other.free && other.fileName == s->fileName) other.heldSize = -1;
  }
  return true;
}

void HoldTdbRecordCounts() { ++g_countHold; }

void ReleaseTdbRecordCounts() {
  // A release without a hold is ignored, so the depth can't go below zero.
  if (g_countHold > 0 && --g_countHold == 0)
    for (TdbSlot& s : g_slots) {
      s.heldSize = -1;
      s.heldRecords.clear();
      // A new stamp here keeps records decoded during this hold from matching in the next one,
      // when other processes may have changed the file.
      if (!s.free) s.stamp = ++g_lastStamp;
    }
}

uint64_t TdbHeldRecordsStamp(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  // Stamps in use start at 1, so 0 can't be mistaken for one.
  return g_countHold > 0 && s != nullptr ? s->stamp : 0;
}

bool CacheTdbFile(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  if (s == nullptr || s->cached || s->recordSize == 0) return false;
  int64_t size = FileSizeOf(s->fd);
  if (size < 0) return true;
  if (platform::FreeMemory() < size + kCacheMemoryReserve) return true;
  int32_t count = GetTdbRecordCount(slot);
  std::vector<uint8_t> data(static_cast<size_t>(count) * s->recordSize);
  // Read into a local buffer first, so a failed read leaves the slot uncached and g_cacheUsage
  // unchanged.
  if (!data.empty() && !ReadAll(s->fd, data.data(), data.size(), kTdbHeadLength)) return true;
  s->cache = std::move(data);
  s->cachedCount = count;
  s->cached = true;
  g_cacheUsage += static_cast<int64_t>(s->cache.size());
  return false;
}

bool IsTdbFileCached(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  return s != nullptr && s->cached;
}

// Open-file-description locks belong to the descriptor, so closing another descriptor of the
// same file (a reader elsewhere in the program) never drops them.
bool LockTdbFile(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  return s != nullptr && platform::LockRange(s->fd, kLockOffset, 1, true, kLockWaitMs);
}

void UnlockTdbFile(int8_t slot) {
  if (TdbSlot* s = UsedSlot(slot)) platform::UnlockRange(s->fd, kLockOffset, 1);
}

bool IsTdbFileLocked(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  // A free slot answers "locked", so a caller without an open file is not told that it may go
  // ahead.
  return s == nullptr || platform::RangeLockedByOther(s->fd, kLockOffset, 1);
}

void CloseTdbFile(int8_t slot) {
  if (TdbSlot* s = UsedSlot(slot)) FreeSlot(*s);
}

bool TruncateTdbFile(int8_t slot, uint32_t count) {
  TdbSlot* s = UsedSlot(slot);
  if (s == nullptr) return false;
  off_t size = kTdbHeadLength + static_cast<off_t>(count) * s->recordSize;
  g_ioResult = ftruncate(s->fd, size) == 0 ? 0 : TdbErrnoToIoResult(errno);
  Changed(*s);
  s->heldSize = -1;
  s->heldRecords.clear();
  // Cutting a cached file from 1000 to 1 record of 648 bytes lowers the usage from 648000 to 648.
  // A count at or above cachedCount leaves the cache as it is.
  if (g_ioResult == 0 && s->cached && static_cast<int64_t>(count) < s->cachedCount) {
    g_cacheUsage -= static_cast<int64_t>(s->cache.size());
    s->cachedCount = static_cast<int32_t>(count);
    s->cache.resize(static_cast<size_t>(count) * s->recordSize);
    g_cacheUsage += static_cast<int64_t>(s->cache.size());
  }
  return g_ioResult == 0;
}

bool EraseTdbFile(int8_t slot) {
  TdbSlot* s = UsedSlot(slot);
  if (s == nullptr) return false;
  // The path has to be taken before FreeSlot, which clears the name.
  std::string path = LowerFileNamePart(s->fileName);
  FreeSlot(*s);
  g_ioResult = unlink(path.c_str()) == 0 ? 0 : TdbErrnoToIoResult(errno);
  return g_ioResult == 0;
}

bool RenameTdbFile(int8_t slot, const std::string& newName) {
  TdbSlot* s = UsedSlot(slot);
  if (s == nullptr) return false;
  std::string path = LowerFileNamePart(s->fileName);
  // The slot is given up before the rename is tried, so after a refusal the caller has to open the
  // file again.
  FreeSlot(*s);
  std::string target = LowerFileNamePart(newName);
  // RENAME_NOREPLACE leaves the check for an existing target to the kernel, so no other process
  // can slip a file in between check and rename.
  g_ioResult = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0
                   ? 0
                   : TdbErrnoToIoResult(errno);
  return g_ioResult == 0;
}

uint8_t TdbStatus() { return g_status; }
uint16_t TdbIoResult() { return g_ioResult; }
int32_t TdbFileSize() { return g_fileSize; }
int64_t TdbCacheUsage() { return g_cacheUsage; }

void FreeTdbSlots() {
  for (int8_t i = 1; i <= kTdbSlotCount; ++i) CloseTdbFile(i);
}

void Tdb_Init() {
  // g_lastStamp is not reset with the rest: counting from 0 again could repeat a number that a
  // caller still keeps.
  FreeTdbSlots();
  g_status = kTdbOpened;
  g_ioResult = 0;
  g_fileSize = 0;
  g_cacheUsage = 0;
}

}  // namespace crv
