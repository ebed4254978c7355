// Record files: a 26-byte head naming the file's kind and version, then fixed-size records
// numbered from 1. Files are opened in a table of ten slots; a slot number is what callers keep.
//
// Head on disk: byte 0 the length L of the identification text (at most 24), bytes 1..L the text,
// ^Z up to offset 24; byte 25 is not written by the creator. Record n lies at 26 + (n-1) x size.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

inline constexpr int kTdbHeadLength = 26;     // where record 1 starts
inline constexpr int kTdbHeadTextMax = 24;    // longest identification text
inline constexpr int kTdbSlotCount = 10;      // slots 1..10
inline constexpr char kTdbNoHeader[] = "NO HEADER INSTALLED";

// Results of OpenTdbFile / CreateTdbFile (also kept as the engine's status).
inline constexpr uint8_t kTdbOpened = 0;
inline constexpr uint8_t kTdbOpenError = 1;
inline constexpr uint8_t kTdbNoFreeSlot = 2;
inline constexpr uint8_t kTdbCreateError = 3;

// Takes the first free slot and opens Name for reading and writing; the last path component is
// lower-cased (the directory is used as given). 0 opened, 1 open error (see TdbIoResult), 2 no slot.
uint8_t OpenTdbFile(const std::string& name, int8_t& slot);

// Creates a new record file with its head and leaves it open in Slot. The file must not exist:
// an existing file is never truncated (status 3, TdbIoResult 80), so a caller that builds a
// temporary file removes a stale one first. Files that hold passwords (crvcfg.*, userbase.*,
// config.*) are created with mode 0600. 0 created, 2 no free slot, 3 refused.
uint8_t CreateTdbFile(const std::string& name, const std::string& head, int8_t& slot);

// Writes the 25 head bytes (length, text, ^Z fill to offset 24) at offset 0.
bool WriteTdbHeader(const std::string& head, int8_t slot);

// The name the slot's file was opened with ("" for a free slot).
std::string GetTdbSlotFileName(int8_t slot);

// Must follow every open before any record access.
void SetTdbRecordSize(int8_t slot, uint16_t size);
uint16_t GetTdbRecordSize(int8_t slot);

// The identification text (length byte capped at 24); "NO HEADER INSTALLED" below 25 bytes.
std::string ReadTdbHeader(int8_t slot);

// (file size - 26) div record size from the current file size; 0 for a free slot.
int32_t GetTdbRecordCount(int8_t slot);
// While counts are held (a packet being tossed) each file's size is read once and then follows
// the records this program appends, and a record read is read from the file once and then
// follows this program's writes; holds nest, the last release reads everything afresh again.
void HoldTdbRecordCounts();
void ReleaseTdbRecordCounts();
// While counts are held: a number that stays the same as long as the records seen through the
// slot do (no record written or file cut through any slot on the file, the slot not opened
// again, the hold not ended). 0 when not held: nothing may then be kept. Callers that keep
// decoded records compare it before using them.
uint64_t TdbHeldRecordsStamp(int8_t slot);

// Record numbers count from 1. Reads accept 1..count, writes 1..count+1 (count+1 appends);
// anything else is refused. Buffer holds the slot's record size.
bool ReadTdbRecord(int8_t slot, uint32_t recNr, uint8_t* buffer);
bool WriteTdbRecord(int8_t slot, uint32_t recNr, const uint8_t* buffer);

// Holds the records in memory: false when cached (now or already), true when refused for lack of
// memory (free memory below file size + 250000); the file then works uncached.
bool CacheTdbFile(int8_t slot);
bool IsTdbFileCached(int8_t slot);

// The interlock between processes: an exclusive lock of byte 1 with a 10 ms wait.
bool LockTdbFile(int8_t slot);
void UnlockTdbFile(int8_t slot);
// True when another process holds the lock byte of the file.
bool IsTdbFileLocked(int8_t slot);

// Closes the file if the slot is in use and frees the slot (and its cache).
void CloseTdbFile(int8_t slot);

// Maintenance extras. Truncate keeps records 1..count; Erase closes the file and deletes it;
// Rename closes it and renames it without replacing an existing file. True when TdbIoResult is 0.
bool TruncateTdbFile(int8_t slot, uint32_t count);
bool EraseTdbFile(int8_t slot);
bool RenameTdbFile(int8_t slot, const std::string& newName);

// Result of the last open or create, the system code behind it (IoErrorCode of the log unit:
// 2 file not found, 3 path not found, 4 too many open files, 5 access denied, 80 file exists),
// the size at the last open, and the bytes held by all caches.
uint8_t TdbStatus();
uint16_t TdbIoResult();
int32_t TdbFileSize();
int64_t TdbCacheUsage();

// Closes every slot (the programs' shut-down); Tdb_Init marks all slots free.
void FreeTdbSlots();
void Tdb_Init();

// The system code for an errno, as TdbIoResult reports it.
uint16_t TdbErrnoToIoResult(int err);

}  // namespace crv
