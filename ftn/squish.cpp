// Squish file layer: layouts, the current base, lock, frames, index and its cache.
#include "ftn/squish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/globals.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/undojournal.h"
#include "ftn/msgbaseio.h"

namespace crv {

namespace {

// A nesting count. While it is above zero SquishUnlock does nothing, so a base that was locked
// once stays locked, and its header stays in memory, until SquishCommitGroup or
// SquishDiscardGroup.
int g_groups = 0;  // a toss delivers in groups: locks and headers last until the commit
void UnlockNow();

// A base file closed: its handle number may name another file from now on.
void CloseBaseFile(int fd) { MsgBaseClose(fd); }


// All that is known about one open base. The code works on the single instance g; parking moves
// the whole struct into g_parked, and a parked base is worked on by swapping it with g for a
// moment. A default-made state, with sqd at -1, means that no base is open.
struct SquishState {
  std::string path;
  std::string name;
  int sqd = -1;
  int sqi = -1;
  bool locked = false;
  SquishHeaderRecord header;
  // The header as the file is taken to hold it, in encoded form. WriteHeaderIfChanged compares
  // against it and skips the write when no field has changed.
  uint8_t headerAtLock[kSquishHeaderSize] = {};
  // The header as read at the last lock, and as left at the last unlock: when the next lock
  // finds the latter, nobody else wrote and the index in hand is still the file's.
  std::array<uint8_t, kSquishHeaderSize> headerRead{}, headerAtUnlock{};
  // Set only when an unlock got both the held appends and the header out. SquishLock may take its
  // short way, without reopening the index, only while this is true.
  bool unlockedHeaderKnown = false;
  // Together with ino this tells UnparkBase whether the name still leads to the file that is open
  // here, since a file renamed over the old one has another inode.
  dev_t dev = 0;
  ino_t ino = 0;  // of the data file as opened
  // 0 means there is no current frame; frame below is then left over from earlier and must not be
  // used.
  uint32_t frameOffset = 0;
  SquishFrameRecord frame;
  // Index entries are numbered from 1, so the valid numbers are 1 to entries and the next append
  // goes to entries + 1.
  uint32_t entries = 0;
  // Index cache: entries [cacheFirst, cacheEnd), cacheFirst 0 when empty.
  std::vector<SquishIndexRecord> cache;
  uint32_t cacheFirst = 0;
  uint32_t cacheEnd = 0;
  // Pending header changes, applied under the lock.
  bool pendingHighWater = false;
  uint32_t highWater = 0;
  bool pendingLimits = false;
  int32_t maxMsg = 0;
  uint16_t keepDays = 0;
  // The message being appended.
  bool writing = false;
  // Where the new frame will go: the header's EndFrame at the time SquishBeginMessage ran. It
  // holds good only as long as the lock is kept.
  uint32_t newOffset = 0;
  uint32_t writePos = 0;
  uint32_t ctrlLength = 0;
  std::string out;  // the message being appended, frame first
  // The last frame as we wrote it, good while the lock is held (0: not known).
  uint32_t lastWritten = 0;
  SquishFrameRecord lastWrittenFrame;
};

SquishState g;
int g_lockRetries = 15;
// Counts changes of the current base, so that a caller can tell that what it remembered belongs to
// another one. It wraps from 255 to 0, so compare it for equality and not for order.
uint8_t g_generation = 0;
// While bases are held (a packet being tossed) the bases left stay open here, unlocked.
int g_holdBases = 0;
// How many bases may stay parked, worked out by SquishHoldBases from the limit on open files; 0
// turns parking off.
size_t g_parkLimit = 0;
// Oldest first: ParkCurrent adds at the back and closes from the front when there are too many.
std::vector<SquishState> g_parked;

std::string SqdName() { return g.path + ".sqd"; }

bool DataFileExists(const std::string& path) {
  struct stat st;
  return ::stat(MsgBaseFindFile(path + ".sqd").c_str(), &st) == 0;
}
std::string SqiName() { return g.path + ".sqi"; }

void CacheClear() {
  g.cache.clear();
  g.cacheFirst = g.cacheEnd = 0;
}

// Guards the code that follows offsets from the header. The file may be longer than EndFrame,
// because a frame written but not yet linked in lies beyond it, but it may not be shorter. A chain
// offset is either 0 for none or lies from 256, just after the header, up to but not including
// EndFrame.
bool HeaderSane(const SquishHeaderRecord& h, off_t fileSize) {
  if (h.Len != kSquishHeaderSize || h.SzFrameHeader != kSquishFrameSize) return false;
  if (h.EndFrame < kSquishHeaderSize || static_cast<off_t>(h.EndFrame) > fileSize) return false;
  for (uint32_t off : {h.BeginFrame, h.LastFrame, h.FreeFrame, h.LastFreeFrame})
    if (off != 0 && (off < kSquishHeaderSize || off >= h.EndFrame)) return false;
  // A chain has both ends or neither: one message makes both the same offset, no messages make
  // both 0.
  if ((h.BeginFrame == 0) != (h.LastFrame == 0)) return false;
  return true;
}

// Returns 0 or an error number; EIO stands in when the read failed without setting errno. On
// failure g.header keeps its old values, so callers must look at the result before using it.
int ReadHeader() {
  if (!MsgBasePRead(g.sqd, g.headerRead.data(), g.headerRead.size(), 0)) {
    g.unlockedHeaderKnown = false;
    return errno ? errno : EIO;
  }
  g.header = GetSquishHeader(g.headerRead.data());
  return 0;
}

// The undo journal is told before the header is overwritten, and if it refuses, the header is not
// written at all. headerAtLock is brought up to date only after a successful write, so a failed
// one still counts as changed.
bool WriteHeaderIfChanged() {
  uint8_t b[kSquishHeaderSize];
  PutSquishHeader(b, g.header);
  if (std::memcmp(b, g.headerAtLock, sizeof b) == 0) return true;
  if (!UndoJournal_BeforeBaseHeader(g.sqd, b, sizeof b) || !MsgBasePWrite(g.sqd, b, sizeof b, 0)) {
    MsgBaseLogCont("[Squish] Failed to update header");
    if (g_groups > 0) UndoJournal_BreakGroup();  // the group's messages are not in the chain
    return false;
  }
  std::memcpy(g.headerAtLock, b, sizeof b);
  return true;
}

// An interrupted group is undone only while nobody else wrote to the base since; a journal that
// cannot take this takes no more writes of the group, which then fail.
void AnnounceLockedBase() { UndoJournal_BaseLocked(g.sqd, kSquishHeaderSize, kMsgBaseLockStart, kMsgBaseLockLength, {g.sqd, g.sqi}); }

// Must run after the header has been read under the lock and after headerAtLock was taken.
// Earlier, the read would wipe the values; before the snapshot, they would look unchanged and not
// be written.
void ApplyPending() {
  if (g.pendingHighWater) g.header.HighWater = g.highWater;
  if (g.pendingLimits) {
    g.header.MaxMsg = g.maxMsg;
    g.header.KeepDays = g.keepDays;
  }
  g.pendingHighWater = g.pendingLimits = false;
}

// Entries in use: the file size in entries without trailing entries whose frame offset is 0.
uint32_t CountEntries() {
  off_t size = MsgBaseFileSize(g.sqi);
  if (size < 0) return 0;
  uint32_t n = static_cast<uint32_t>(size / static_cast<off_t>(kSquishIndexSize));
  // Works backwards from the end. A 60-byte index holds 5 entries; if entries 4 and 5 have offset
  // 0 the result is 3, and the next append reuses entry 4. A zero offset further down, with a used
  // entry after it, still counts.
  while (n > 0) {
    uint8_t b[kSquishIndexSize];
    if (!MsgBasePRead(g.sqi, b, sizeof b, static_cast<off_t>(n - 1) * 12)) {
      MsgBaseLog(1, "[SquishIndexCountEntries] Read error on record " + std::to_string(n) + " #" +
                        std::to_string(errno));
      return 0;
    }
    if (GetU32(b) != 0) break;
    --n;
  }
  return n;
}

// Fills the cache with a run of entries starting at first, as many as fit or remain. With 10
// entries and first at 8 it holds entries 8 to 10 if there is room for three, so cacheFirst is 8
// and cacheEnd is 11. An index of one entry is not cached.
void SquishIndexCacheEntries(uint32_t first) {
  // Cleared before anything can fail, so that a bad range or a read error leaves an empty cache,
  // and SquishReadIdx goes to the file, instead of old entries being served.
  CacheClear();
  if (g.entries <= 1 || first == 0 || first > g.entries) return;
  uint32_t count = std::min<uint32_t>(kSquishIndexCacheSize, g.entries - first + 1);
  std::vector<uint8_t> buf(static_cast<size_t>(count) * kSquishIndexSize);
  off_t pos = static_cast<off_t>(first - 1) * 12;
  if (!MsgBasePRead(g.sqi, buf.data(), buf.size(), pos)) {
    MsgBaseLog(1, "[SquishIndexCacheEntries] Read error " + std::to_string(errno) + " caching index@" +
                      std::to_string(pos));
    return;
  }
  g.cache.resize(count);
  for (uint32_t i = 0; i < count; ++i) g.cache[i] = GetSquishIndex(buf.data() + i * kSquishIndexSize);
  g.cacheFirst = first;
  g.cacheEnd = first + count;
}

}  // namespace

// ---- Layouts ---------------------------------------------------------------------------------

void PutSquishHeader(uint8_t* p, const SquishHeaderRecord& h) {
  // Bytes 2 and 3 and the reserved tail have no field. Zeroing them makes equal headers encode to
  // equal bytes, which the memcmp in WriteHeaderIfChanged relies on.
  std::memset(p, 0, kSquishHeaderSize);
  PutU16(p + 0, h.Len);
  PutU32(p + 4, h.NumMsg);
  PutU32(p + 8, h.HighMsg);
  PutU32(p + 12, h.SkipMsg);
  PutU32(p + 16, h.HighWater);
  PutU32(p + 20, h.Uid);
  PutCStr(p + 24, 80, h.Base);
  PutU32(p + 104, h.BeginFrame);
  PutU32(p + 108, h.LastFrame);
  PutU32(p + 112, h.FreeFrame);
  PutU32(p + 116, h.LastFreeFrame);
  PutU32(p + 120, h.EndFrame);
  PutU32(p + 124, static_cast<uint32_t>(h.MaxMsg));
  PutU16(p + 128, h.KeepDays);
  PutU16(p + 130, h.SzFrameHeader);
}
static_assert(kSquishHeaderSize == 132 + 124, "124 reserved bytes end the base header");

// Only decodes. Whether the values can be used is for HeaderSane to say, which callers run before
// they follow an offset.
SquishHeaderRecord GetSquishHeader(const uint8_t* p) {
  SquishHeaderRecord h;
  h.Len = GetU16(p + 0);
  h.NumMsg = GetU32(p + 4);
  h.HighMsg = GetU32(p + 8);
  h.SkipMsg = GetU32(p + 12);
  h.HighWater = GetU32(p + 16);
  h.Uid = GetU32(p + 20);
  h.Base = GetCStr(p + 24, 80);
  h.BeginFrame = GetU32(p + 104);
  h.LastFrame = GetU32(p + 108);
  h.FreeFrame = GetU32(p + 112);
  h.LastFreeFrame = GetU32(p + 116);
  h.EndFrame = GetU32(p + 120);
  h.MaxMsg = GetI32(p + 124);
  h.KeepDays = GetU16(p + 128);
  h.SzFrameHeader = GetU16(p + 130);
  return h;
}

// Needs no memset: the fields and the reserved word cover all 28 bytes.
void PutSquishFrame(uint8_t* p, const SquishFrameRecord& f) {
  PutU32(p + 0, f.Id);
  PutU32(p + 4, f.Next);
  PutU32(p + 8, f.Prev);
  PutU32(p + 12, f.FrameLength);
  PutU32(p + 16, f.MsgLength);
  PutU32(p + 20, f.CtrlLength);
  PutU16(p + 24, f.Type);
  PutU16(p + 26, 0);
}
static_assert(kSquishFrameSize == 26 + 2, "a reserved word ends the frame header");

// Takes the Id as it finds it; SquishLoadFrame is the place that rejects a frame with a wrong one.
SquishFrameRecord GetSquishFrame(const uint8_t* p) {
  SquishFrameRecord f;
  f.Id = GetU32(p + 0);
  f.Next = GetU32(p + 4);
  f.Prev = GetU32(p + 8);
  f.FrameLength = GetU32(p + 12);
  f.MsgLength = GetU32(p + 16);
  f.CtrlLength = GetU32(p + 20);
  f.Type = GetU16(p + 24);
  return f;
}

namespace {
void PutAddr(uint8_t* p, const SquishAddr& a) {
  PutU16(p, a.Zone);
  PutU16(p + 2, a.Net);
  PutU16(p + 4, a.Node);
  PutU16(p + 6, a.Point);
}
SquishAddr GetAddr(const uint8_t* p) { return SquishAddr{GetU16(p), GetU16(p + 2), GetU16(p + 4), GetU16(p + 6)}; }
}  // namespace

void PutSquishMsg(uint8_t* p, const SquishMsgRecord& m) {
  std::memset(p, 0, kSquishMsgHeaderSize);
  PutU32(p + 0, m.Attr);
  PutCStr(p + 4, 36, m.From);
  PutCStr(p + 40, 36, m.To);
  PutCStr(p + 76, 72, m.Subject);
  PutAddr(p + 148, m.Orig);
  PutAddr(p + 156, m.Dest);
  PutU16(p + 164, m.Written.Date);
  PutU16(p + 166, m.Written.Time);
  PutU16(p + 168, m.Arrived.Date);
  PutU16(p + 170, m.Arrived.Time);
  PutU16(p + 172, static_cast<uint16_t>(m.UtcOfs));
  PutU32(p + 174, m.ReplyTo);
  // Nine reply numbers of 4 bytes fill bytes 178 to 213, which is why Umsgid starts at 214.
  for (int i = 0; i < 9; ++i) PutU32(p + 178 + 4 * i, m.Replies[i]);
  PutU32(p + 214, m.Umsgid);
  PutCStr(p + 218, 20, m.FtsDate);
}
static_assert(kSquishMsgHeaderSize == 218 + 20, "the FTS date text ends the message header");

SquishMsgRecord GetSquishMsg(const uint8_t* p) {
  SquishMsgRecord m;
  m.Attr = GetU32(p + 0);
  m.From = GetCStr(p + 4, 36);
  m.To = GetCStr(p + 40, 36);
  m.Subject = GetCStr(p + 76, 72);
  m.Orig = GetAddr(p + 148);
  m.Dest = GetAddr(p + 156);
  m.Written = SquishStamp{GetU16(p + 164), GetU16(p + 166)};
  m.Arrived = SquishStamp{GetU16(p + 168), GetU16(p + 170)};
  m.UtcOfs = GetI16(p + 172);
  m.ReplyTo = GetU32(p + 174);
  for (int i = 0; i < 9; ++i) m.Replies[i] = GetU32(p + 178 + 4 * i);
  m.Umsgid = GetU32(p + 214);
  m.FtsDate = GetCStr(p + 218, 20);
  return m;
}

// The frame offset has to stay the first field: CountEntries reads just that word to tell a used
// entry from an unused one.
void PutSquishIndex(uint8_t* p, const SquishIndexRecord& e) {
  PutU32(p, e.Offset);
  PutU32(p + 4, e.Umsgid);
  PutU32(p + 8, e.Hash);
}
SquishIndexRecord GetSquishIndex(const uint8_t* p) {
  return SquishIndexRecord{GetU32(p), GetU32(p + 4), GetU32(p + 8)};
}

// Each character shifts the hash by 4 bits and is added; for "Al" that is 97, then 97 * 16 + 108 =
// 1660. Once the top four bits fill up they are also folded into bits 4 to 7, before the next
// shift pushes them out. The result is cut to 31 bits.
uint32_t SquishHash(std::string_view name) {
  uint32_t h = 0;
  for (char ch : name) {
    // Taken as unsigned so that bytes above 127 hash alike whether or not char is signed. Only
    // ASCII capitals are folded to lower case, independent of any locale.
    uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
    h = (h << 4) + c;
    uint32_t g4 = h & 0xF0000000u;
    if (g4 != 0) h = h | (g4 >> 24) | g4;
  }
  return h & 0x7FFFFFFF;
}

SquishStamp SquishStampFromSecs(int64_t secs) {
  std::tm tm{};
  time_t t = static_cast<time_t>(secs);
  gmtime_r(&t, &tm);  // local seconds are local wall time written as if UTC
  int year = tm.tm_year + 1900;
  // The date format counts years from 1980, so an earlier time becomes the first day it can
  // express, 1 January 1980 at midnight.
  if (year < 1980) return SquishStamp{static_cast<uint16_t>((1 << 5) | 1), 0};
  SquishStamp s;
  // Seven bits of year, four of month and five of day. 15 March 2024 gives 44 << 9 | 3 << 5 | 15 =
  // 22639. The time packs hours, minutes and half seconds: 13:45:31 gives 28079 and reads back as
  // 13:45:30, as odd seconds are lost.
  s.Date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  s.Time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return s;
}

// The reverse of SquishStampFromSecs, to the even second. No field is checked, timegm carries odd
// values over: a stamp of all zeros has month 0 and day 0 and comes out as 30 November 1979.
int64_t SecsFromSquishStamp(SquishStamp s) {
  std::tm tm{};
  tm.tm_year = ((s.Date >> 9) & 0x7F) + 80;
  tm.tm_mon = ((s.Date >> 5) & 0x0F) - 1;
  tm.tm_mday = s.Date & 0x1F;
  tm.tm_hour = (s.Time >> 11) & 0x1F;
  tm.tm_min = (s.Time >> 5) & 0x3F;
  tm.tm_sec = (s.Time & 0x1F) * 2;
  return static_cast<int64_t>(timegm(&tm));
}

namespace {

// Closes a parked base; one locked within a group gets its header written and is unlocked first.
void CloseParked(SquishState& b) {
  if (b.locked) {
    // UnlockNow works on g, so the parked base takes its place for the call and the current one is
    // put back after. The handle numbers in b are not reset on closing, so the caller has to drop
    // the entry.
    std::swap(g, b);
    UnlockNow();
    std::swap(g, b);
  }
  if (b.sqi >= 0) CloseBaseFile(b.sqi);
  if (b.sqd >= 0) CloseBaseFile(b.sqd);
}

// Keeps the current base open among the parked ones, its pending header changes written as a
// close writes them; false when bases are not held or there is no room.
bool ParkCurrent() {
  if (g_holdBases == 0 || g_parkLimit == 0 || g.sqd < 0) return false;
  if (SysCfg.Debug && g.sqi >= 0)
    MsgBaseLog(3, "[Squish_Close] Num msg/High msg (" + std::to_string(g.header.NumMsg) + "/" +
                      std::to_string(g.header.HighMsg) + ")");
  if (g.pendingHighWater || g.pendingLimits) {
    bool had = g.locked;
    if (had || SquishLock()) {
      // Taking the lock brought the pending values into the header, and this release writes them.
      // Within a group the release does nothing, and the base is parked locked until the commit.
      if (!had) SquishUnlock();
    } else {
      MsgBaseLog(1, "[Squish] Unable to lock " + g.path + "; header not updated");
    }
  }
  if (g.locked && g_groups == 0) UnlockNow();  // within a group it stays locked while parked
  g.frameOffset = 0;
  g.writing = false;
  g.pendingHighWater = g.pendingLimits = false;
  g_parked.push_back(std::move(g));
  // Moving from g leaves its plain numbers behind, among them the handles the parked entry now
  // owns. Without this reset two states would hold the same open files.
  g = SquishState{};
  while (g_parked.size() > g_parkLimit) {
    CloseParked(g_parked.front());
    g_parked.erase(g_parked.begin());
  }
  return true;
}

// Makes the parked base of Path current; false when none is parked or its data file is no
// longer the one opened.
bool UnparkBase(const std::string& path) {
  for (size_t i = 0; i < g_parked.size(); ++i) {
    if (g_parked[i].path != path) continue;
    SquishState b = std::move(g_parked[i]);
    g_parked.erase(g_parked.begin() + static_cast<std::ptrdiff_t>(i));
    struct stat st {};
    // A base locked by us (within a group) was not replaced since.
    const bool there = b.locked || ::stat((path + ".sqd").c_str(), &st) == 0 ||
                       ::stat(MsgBaseFindFile(path + ".sqd").c_str(), &st) == 0;
    // For a locked base st was not filled in, so its zeros must not be compared. Only an unlocked
    // base can get into this branch, and so its files are closed without writing a header.
    if (!there || (!b.locked && (st.st_dev != b.dev || st.st_ino != b.ino))) {
      if (b.sqi >= 0) CloseBaseFile(b.sqi);
      if (b.sqd >= 0) CloseBaseFile(b.sqd);
      return false;
    }
    g = std::move(b);
    g.frameOffset = 0;
    return true;
  }
  return false;
}

}  // namespace

// ---- The current base ------------------------------------------------------------------------

bool SquishIsOpen() { return g.sqd >= 0; }
uint8_t SquishGeneration() { return g_generation; }
const std::string& SquishBasePath() { return g.path; }
const SquishHeaderRecord& SquishHeader() { return g.header; }
bool SquishLockHeld() { return g.sqd >= 0 && g.locked; }
void SquishSetLockRetries(int retries) { g_lockRetries = retries; }
uint32_t SquishCurrentFrame() { return g.frameOffset; }
// Meaningful only while SquishCurrentFrame is not 0.
const SquishFrameRecord& SquishCurrentFrameHeader() { return g.frame; }
uint32_t SquishIndexCount() { return g.entries; }

// The range is first up to but not including end; both are 0 when the cache is empty.
void SquishIndexCacheRange(uint32_t& first, uint32_t& end) {
  first = g.cacheFirst;
  end = g.cacheEnd;
}

// Kept aside and not put into g.header, because SquishLock reads the header afresh when it takes
// the lock and would wipe it out.
void SquishSetHighWater(uint32_t umsgid) {
  g.pendingHighWater = true;
  g.highWater = umsgid;
}
void SquishSetLimits(int32_t maxMsg, uint16_t keepDays) {
  g.pendingLimits = true;
  g.maxMsg = maxMsg;
  g.keepDays = keepDays;
}

// Also true when another program made the base in the meantime; the limits given here are then not
// in its header.
bool SquishCreateBase(const std::string& path, int32_t maxMsg, uint16_t keepDays) {
  // Index entries without a data file are somebody's damaged base: not taken over.
  struct stat st;
  std::string sqi = MsgBaseFindFile(path + ".sqi");
  if (::stat(sqi.c_str(), &st) == 0 && st.st_size > 0 && !DataFileExists(path)) {
    MsgBaseLog(1, "[Squish] " + sqi + " exists without a data file; not creating " + path);
    return false;
  }
  // The index comes first: a run stopped in between leaves an empty index and no data file, which
  // the next run completes, never a data file that no index can be opened for.
  int ix = ::open((path + ".sqi").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (ix < 0) {
    MsgBaseLogIo("[Squish] Error creating index " + path + ".sqi", errno);
    return false;
  }
  ::close(ix);
  SquishHeaderRecord h;
  // The field is 80 bytes wide, and 79 characters leave room for the closing zero.
  h.Base = path.substr(0, 79);
  h.MaxMsg = maxMsg;
  h.KeepDays = keepDays;
  uint8_t b[kSquishHeaderSize];
  PutSquishHeader(b, h);
  // Made whole under its name, so that a stopped run never leaves a data file without its header;
  // a base made meanwhile by another program is used, never replaced.
  const int err = MsgBaseCreateWhole(path + ".sqd", b, sizeof b);
  if (err == EEXIST) return true;
  if (err != 0) {
    MsgBaseLogIo("[Squish] Error creating " + path + ".sqd", err);
    return false;
  }
  return true;
}

// Opens the index of g.path, counts its entries and caches the first ones. Does nothing when it is
// open already, so code that needs a fresh view must call CloseIdx first, as SquishLock and
// SquishDelFromIdx do.
bool SquishOpenIdx() {
  if (g.sqi >= 0) return true;
  std::string name = MsgBaseFindFile(SqiName());
  g.sqi = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (g.sqi < 0) {
    MsgBaseLogIo("[Squish] Unable to open Squish Index file " + SqiName(), errno);
    return false;
  }
  off_t size = MsgBaseFileSize(g.sqi);
  // An index is a plain row of equal entries, so a remainder means that a write stopped half-way
  // or the file is something else. It is refused, as entry numbers could not be relied on.
  if (size < 0 || size % static_cast<off_t>(kSquishIndexSize) != 0) {
    MsgBaseLog(1, "[Squish] Damaged index " + SqiName() + "; please rebuild " + g.path);
    CloseBaseFile(g.sqi);
    g.sqi = -1;
    return false;
  }
  g.entries = CountEntries();
  SquishIndexCacheEntries(1);
  return true;
}

namespace {
void CloseIdx() {
  if (g.sqi >= 0) CloseBaseFile(g.sqi);
  g.sqi = -1;
  g.entries = 0;
  CacheClear();
}
}  // namespace

// Closes the index alone. The data file, and a lock on it, stay until SquishCloseBase.
void Squish_Close() {
  if (g.sqi >= 0 && SysCfg.Debug)
    MsgBaseLog(3, "[Squish_Close] Num msg/High msg (" + std::to_string(g.header.NumMsg) + "/" +
                      std::to_string(g.header.HighMsg) + ")");
  CloseIdx();
}

const std::vector<MsgBaseSwapFile>& SquishSwapFiles() {
  // The last-read values the purge moved go in with the base they belong to.
  static const std::vector<MsgBaseSwapFile> files = {{".S$D", ".sqd"}, {".S$I", ".sqi"}, {".S$L", ".sql"}};
  return files;
}

// Makes the base at path the current one. In turn it keeps the base if it is current already,
// parks or closes the old one, looks among the parked ones, and only then opens from disk. After a
// failure beyond the first check no base is current, as the old one has been left by then.
bool SquishOpenPath(const std::string& path, const std::string& ftnName, bool create, int32_t maxMsg,
                    uint16_t keepDays) {
  if (path.empty()) {
    MsgBaseLog(2, "[Squish] Path missing for " + ftnName);
    return false;
  }
  // The same base again costs no disk access: only the current frame is forgotten, and the
  // generation stays.
  if (g.sqd >= 0 && path == g.path) {
    g.frameOffset = 0;
    return true;
  }
  ++g_generation;
  if (!ParkCurrent()) {
    Squish_Close();
    SquishCloseBase();
  }
  if (UnparkBase(path)) {
    g.name = ftnName;
    if (SysCfg.Debug)
      MsgBaseLog(3, "[Squish_Open] Num msg/High msg in squish area (" + ftnName + ") (" +
                        std::to_string(g.header.NumMsg) + "/" + std::to_string(g.header.HighMsg) + ")");
    return true;
  }
  // Runs before the existence check, so that the check sees the files as the recovery leaves them.
  MsgBaseRecoverSwap(path, kSquishSwapMarker, SquishSwapFiles());
  std::string sqd = MsgBaseFindFile(path + ".sqd");
  struct stat st;
  if (::stat(sqd.c_str(), &st) != 0) {
    // Only a missing file or directory means there is no base. Other errors, such as a refused
    // permission, must not lead to creating one over a base that may be there.
    if (errno != ENOENT && errno != ENOTDIR) {
      MsgBaseLogIo("[Squish] Failed to open " + path + " (Error: " + std::to_string(errno) + ")", errno);
      return false;
    }
    if (!create) {
      MsgBaseLog(1, "[Squish] Path not found: " + path);
      MsgBaseLog(6, "Squish base does not exist; skipping");
      return false;
    }
    MsgBaseLog(4, "Creating Squish base " + path);
    if (!SquishCreateBase(path, maxMsg, keepDays)) return false;
    sqd = path + ".sqd";
  }
  g.path = path;
  g.name = ftnName;
  g.sqd = ::open(sqd.c_str(), O_RDWR | O_CLOEXEC);
  if (g.sqd < 0) {
    MsgBaseLogCont("[LoadSquishHeader] Unable to open header for " + path);
    g.path.clear();
    return false;
  }
  if (ReadHeader() != 0) {
    MsgBaseLogCont("[LoadSquishHeader] Unable to read header for " + path);
    CloseBaseFile(g.sqd);
    g.sqd = -1;
    g.path.clear();
    return false;
  }
  if (!HeaderSane(g.header, MsgBaseFileSize(g.sqd))) {
    MsgBaseLog(1, "[Squish] Corrupted base header found! Please rebuild " + path);
    CloseBaseFile(g.sqd);
    g.sqd = -1;
    g.path.clear();
    return false;
  }
  PutSquishHeader(g.headerAtLock, g.header);
  if (!SquishOpenIdx()) {
    CloseBaseFile(g.sqd);
    g.sqd = -1;
    g.path.clear();
    return false;
  }
  // This header was read without the lock, so it proves nothing about the index loaded here. The
  // first SquishLock therefore reads both again.
  g.unlockedHeaderKnown = false;
  // Asked of the open file and not of the name, so that dev and ino belong to the handle even if
  // the name was given to another file since the stat above.
  if (::fstat(g.sqd, &st) == 0) {
    g.dev = st.st_dev;
    g.ino = st.st_ino;
  }
  if (SysCfg.Debug)
    MsgBaseLog(3, "[Squish_Open] Num msg/High msg in squish area (" + ftnName + ") (" +
                      std::to_string(g.header.NumMsg) + "/" + std::to_string(g.header.HighMsg) + ")");
  g.frameOffset = 0;
  return true;
}

bool Squish_Open(const AreaRecord& area, bool create) {
  const auto keepDays = static_cast<uint16_t>(area.Keep_Days);
  if (!SquishOpenPath(area.MsgBasePath, area.AreaName_F, create, area.Max_Msg, keepDays)) return false;
  // A new base gets its limits when created; an existing one has them brought up to date only if
  // SqHeader is set, and then at the next time the lock is taken.
  if (SqHeader) SquishSetLimits(area.Max_Msg, keepDays);
  return true;
}

void SquishCloseBase() {
  if (g.sqd < 0) return;
  if (g.pendingHighWater || g.pendingLimits) {
    bool had = g.locked;
    if (had || SquishLock()) {
      if (!had) SquishUnlock();  // applies the pending changes and writes them
    } else {
      MsgBaseLog(1, "[Squish] Unable to lock " + g.path + "; header not updated");
    }
  }
  // UnlockNow and not SquishUnlock: within a group the latter would do nothing, and the file would
  // be closed with its header unwritten.
  if (g.locked) UnlockNow();
  Squish_Close();
  CloseBaseFile(g.sqd);
  g.sqd = -1;
  g.path.clear();
  g.name.clear();
  g.frameOffset = 0;
  g.writing = false;
  g.pendingHighWater = g.pendingLimits = false;
}

void SquishFinish() { SquishCloseBase(); }

void Squish_Init() {
  SquishReleaseBases();
  g_holdBases = 0;
  SquishCloseBase();
  g = SquishState{};
  g_generation = 0;
}

void SquishHoldBases() {
  // Holds nest, and only the first one works out the limit. A limit of 64 open files allows (64 -
  // 40) / 6 = 4 parked bases, 100 allow 10, and from 136 on it is the full 16; below 64 none are
  // parked. A parked base can keep two files open.
  if (g_holdBases++ == 0) {
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) g_parkLimit = 16;
    else g_parkLimit = rl.rlim_cur < 64 ? 0 : std::min<size_t>(16, static_cast<size_t>((rl.rlim_cur - 40) / 6));
  }
}

void SquishCloseParkedBases() {
  for (SquishState& b : g_parked) CloseParked(b);
  g_parked.clear();
}

void SquishReleaseBases() {
  // The parked bases are closed at each release, even when an outer hold remains; bases left after
  // that are parked again.
  if (g_holdBases > 0) --g_holdBases;
  SquishCloseParkedBases();
}

// Takes the lock and makes header and index in memory match the file. With 15 retries there are up
// to 16 attempts, a wait before each further one. A lock already held returns at once, without
// reading anything, so nested callers must remember who took it.
bool SquishLock() {
  if (g.sqd < 0) return false;
  if (g.locked) return true;
  bool got = MsgBaseTryLock(g.sqd);
  for (int i = 0; !got && i < g_lockRetries; ++i) {
    if (i == 0) {
      MsgBaseShowWait("Squish! Found " + g.path + " locked, retrying");
      // The other program may want our other bases too.
      SquishCloseParkedBases();
    }
    WaitNextSecond();
    got = MsgBaseTryLock(g.sqd);
  }
  MsgBaseHideWait();
  if (!got) return false;
  g.locked = true;
  // Other writers may have changed the base since: start from their header and index. A header
  // as we left it says nobody did, and what we hold is the file's.
  const int readError = ReadHeader();
  if (readError == 0 && g.unlockedHeaderKnown && g.sqi >= 0 && g.headerRead == g.headerAtUnlock) {
    // The snapshot comes before ApplyPending, so that the pending values show up as a change and
    // are written at unlock.
    std::memcpy(g.headerAtLock, g.headerRead.data(), kSquishHeaderSize);
    ApplyPending();
    AnnounceLockedBase();
    return true;
  }
  g.unlockedHeaderKnown = false;
  if (readError != 0 || !HeaderSane(g.header, MsgBaseFileSize(g.sqd))) {
    MsgBaseLog(1, "[Squish] Corrupted base header found! Please rebuild " + g.path);
    // Released directly and not through UnlockNow, which could write the header just found to be
    // bad back to the file.
    MsgBaseUnlock(g.sqd);
    g.locked = false;
    return false;
  }
  // Encoded again from the fields, not copied from the bytes read, so that reserved bytes set by
  // another program do not count as a change of ours.
  PutSquishHeader(g.headerAtLock, g.header);
  // Another program may have replaced the index by a rename, as SquishDelFromIdx does. The open
  // handle would still lead to the old file, so it has to be opened by name again.
  CloseIdx();
  if (!SquishOpenIdx()) {
    MsgBaseUnlock(g.sqd);
    g.locked = false;
    return false;
  }
  ApplyPending();
  AnnounceLockedBase();
  return true;
}

void SquishUnlock() {
  if (g_groups > 0) return;  // held to the group's commit
  UnlockNow();
}

void SquishBeginGroups() { ++g_groups; }

// Ends the current group but leaves g_groups alone, so the next lock taken begins a new group. The
// bases stay open, parked ones included, and only their locks go. Returns false if the writes of
// any of them failed.
bool SquishCommitGroup() {
  // Every held append goes out before the headers that link the messages in; after a failure
  // the headers are not written (the group is to be undone), the bases are unlocked all the same.
  bool ok = MsgBaseFlushHeld() && !UndoJournal_GroupBroken();
  auto commit = [&ok] {
    if (!g.locked) return;
    // ok is shared by all the bases: after one failure the rest are only unlocked. Forgetting the
    // header makes the next lock read everything from disk.
    if (!ok) {
      g.lastWritten = 0;
      g.unlockedHeaderKnown = false;
      if (g.sqd >= 0) MsgBaseUnlock(g.sqd);
      g.locked = false;
      return;
    }
    UnlockNow();
    // UnlockNow returns nothing; this flag is how it tells that the appends and the header went
    // out.
    if (!g.unlockedHeaderKnown) ok = false;
  };
  commit();
  for (SquishState& b : g_parked) {
    std::swap(g, b);
    commit();
    std::swap(g, b);
  }
  return ok;
}

// Drops the bases without writing a header. Their states cannot be kept, since the headers in
// memory already count messages that were not committed. The held appends go first, before the
// files they were meant for are closed.
void SquishDiscardGroup() {
  MsgBaseDiscardHeld();
  auto drop = [](SquishState& b) {
    if (b.locked && b.sqd >= 0) MsgBaseUnlock(b.sqd);
    b.locked = false;
    if (b.sqi >= 0) CloseBaseFile(b.sqi);
    if (b.sqd >= 0) CloseBaseFile(b.sqd);
  };
  for (SquishState& b : g_parked) drop(b);
  g_parked.clear();
  drop(g);
  g = SquishState{};
  ++g_generation;
}

void SquishEndGroups() {
  if (g_groups == 0) return;
  // Only the outermost end commits, and the count is 0 by then, so a SquishUnlock after this
  // releases at once again.
  if (--g_groups == 0) SquishCommitGroup();
}

namespace {
void UnlockNow() {
  if (!g.locked) return;
  // Once the lock is gone another program may extend or unlink that frame, so our copy can no
  // longer stand in for a read.
  g.lastWritten = 0;
  if (g.sqd >= 0) {
    // The held appends go before the header that links them in.
    const bool held = (g.sqi < 0 || MsgBaseWriteHeld(g.sqi)) && MsgBaseWriteHeld(g.sqd);
    // With the held appends not written the header is left as it was, since it would point to
    // frames that are not in the file. The lock is released either way.
    g.unlockedHeaderKnown = held && WriteHeaderIfChanged();
    if (g.unlockedHeaderKnown) std::memcpy(g.headerAtUnlock.data(), g.headerAtLock, kSquishHeaderSize);
    MsgBaseUnlock(g.sqd);
  }
  g.locked = false;
}
}  // namespace

// ---- Frames ----------------------------------------------------------------------------------

bool SquishLoadFrame(uint32_t offset, SquishFrameRecord& frame) {
  if (offset == 0 || g.sqd < 0) return false;
  uint8_t b[kSquishFrameSize];
  if (offset < kSquishHeaderSize || !MsgBasePRead(g.sqd, b, sizeof b, offset)) {
    MsgBaseLogCont("[Squish] Error loading frame from " + SqdName());
    return false;
  }
  frame = GetSquishFrame(b);
  if (frame.Id != kSquishFrameId) {
    MsgBaseLog(1, "[Squish] Corrupted frame found! Please rebuild " + g.path);
    return false;
  }
  return true;
}

bool SquishSaveFrame(uint32_t offset, const SquishFrameRecord& frame) {
  if (frame.Id != kSquishFrameId) {
    MsgBaseLog(1, "[Squish] Not saving corrupted frame!");
    return false;
  }
  if (!SquishLockHeld() || offset < kSquishHeaderSize) return false;
  uint8_t b[kSquishFrameSize];
  PutSquishFrame(b, frame);
  // The remembered copy of this frame is about to be out of date; the next append has to read it
  // from the file.
  if (offset == g.lastWritten) g.lastWritten = 0;
  if (!MsgBasePWrite(g.sqd, b, sizeof b, offset)) {
    MsgBaseLogCont("[Squish] Error saving frame");
    return false;
  }
  return true;
}

// Loaded into a local first, so that on failure the current frame stays where it was.
bool SquishGoToFrame(uint32_t offset) {
  SquishFrameRecord f;
  if (!SquishLoadFrame(offset, f)) return false;
  g.frameOffset = offset;
  g.frame = f;
  return true;
}

// 0 goes to the first message, 1 to the last, 2 back and 3 forward. Forward without a current
// frame starts at the first, so a loop on 3 walks the whole chain. At either end it returns false
// and the position stays.
bool SquishMoveToFrame(int direction) {
  uint32_t to = 0;
  switch (direction) {
    case 0: to = g.header.BeginFrame; break;
    case 1: to = g.header.LastFrame; break;
    case 2: to = g.frameOffset ? g.frame.Prev : 0; break;
    case 3: to = g.frameOffset ? g.frame.Next : g.header.BeginFrame; break;
    default: return false;
  }
  if (to == 0) return false;
  return SquishGoToFrame(to);
}

// The message header follows its 28-byte frame header: for a frame at 256 it starts at 284, and
// the control text at 522. The frame's Id is not checked here.
bool SquishLoadMsgHeader(uint32_t frameOffset, SquishMsgRecord& msg) {
  uint8_t b[kSquishMsgHeaderSize];
  if (g.sqd < 0 || frameOffset == 0 || !MsgBasePRead(g.sqd, b, sizeof b, frameOffset + kSquishFrameSize)) {
    MsgBaseLogCont("[Squish] Error loading msg header (1)");
    return false;
  }
  msg = GetSquishMsg(b);
  return true;
}

// Rewrites the header in place. Its size is fixed, so control text, body and the lengths in the
// frame are not touched.
bool SquishSaveMsgHeader(uint32_t frameOffset, const SquishMsgRecord& msg) {
  if (!SquishLockHeld() || frameOffset == 0) {
    MsgBaseLogCont("[Squish] Error saving msg header");
    return false;
  }
  uint8_t b[kSquishMsgHeaderSize];
  PutSquishMsg(b, msg);
  if (!MsgBasePWrite(g.sqd, b, sizeof b, frameOffset + kSquishFrameSize)) {
    MsgBaseLogCont("[Squish] Error saving msg header");
    return false;
  }
  g.writePos = frameOffset + static_cast<uint32_t>(kSquishFrameSize + kSquishMsgHeaderSize);
  return true;
}

namespace {
bool ReadFramePart(uint32_t from, uint32_t length, std::string& out) {
  out.clear();
  if (g.frameOffset == 0) return false;
  off_t size = MsgBaseFileSize(g.sqd);
  // The length comes from the file and may be nonsense, so it is checked before memory is taken
  // for it. The sum is formed as off_t so that it does not wrap at 32 bits.
  if (size < 0 || static_cast<off_t>(from) + length > size) {
    MsgBaseLog(1, "[Squish] Corrupted frame found! Please rebuild " + g.path);
    return false;
  }
  out.resize(length);
  if (length && !MsgBasePRead(g.sqd, out.data(), length, from)) return false;
  // The text ends at its first zero byte, so the result can be shorter than the stored length.
  size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return true;
}
}  // namespace

bool SquishReadControl(std::string& ctrl) {
  uint32_t from = g.frameOffset + static_cast<uint32_t>(kSquishFrameSize + kSquishMsgHeaderSize);
  return ReadFramePart(from, g.frame.CtrlLength, ctrl);
}

bool SquishReadText(std::string& text) {
  // MsgLength covers message header, control text and body, but not the frame header. Without this
  // check the unsigned subtraction below would wrap to a huge length.
  if (g.frame.MsgLength < kSquishMsgHeaderSize + g.frame.CtrlLength) {
    MsgBaseLog(1, "[Squish] Corrupted frame found! Please rebuild " + g.path);
    return false;
  }
  uint32_t from = g.frameOffset + static_cast<uint32_t>(kSquishFrameSize + kSquishMsgHeaderSize) + g.frame.CtrlLength;
  // With MsgLength 300 and 40 bytes of control text the body is 300 - 238 - 40 = 22 bytes.
  uint32_t length = g.frame.MsgLength - static_cast<uint32_t>(kSquishMsgHeaderSize) - g.frame.CtrlLength;
  return ReadFramePart(from, length, text);
}

// ---- Appending and deleting --------------------------------------------------------------------

bool SquishBeginMessage(const SquishMsgRecord& msg, std::string_view ctrl) {
  if (!SquishLockHeld()) {
    MsgBaseLog(1, "[Squish] Not writing to " + g.path + " without its lock");
    return false;
  }
  // The chain is only ever extended from a last frame that is what it claims to be; the one we
  // wrote under this lock is known.
  if (g.header.LastFrame != 0 && g.lastWritten != g.header.LastFrame) {
    SquishFrameRecord last;
    if (!SquishLoadFrame(g.header.LastFrame, last)) return false;
  }
  // The message is gathered here and written whole, frame first, with one write at its end.
  g.newOffset = g.header.EndFrame;
  // Leaves room for both headers. The message header is filled in now, the frame header at the
  // end, when the length is known.
  g.out.assign(kSquishFrameSize + kSquishMsgHeaderSize, '\0');
  PutSquishMsg(reinterpret_cast<uint8_t*>(g.out.data()) + kSquishFrameSize, msg);
  g.out.append(ctrl);
  g.ctrlLength = static_cast<uint32_t>(ctrl.size());
  g.writing = true;
  return true;
}

bool SquishAppendText(std::string_view text) {
  if (!g.writing || !SquishLockHeld()) return false;
  g.out.append(text);
  return true;
}

// Writes the gathered message, links it behind the last frame and adds its index entry. Changes to
// the base header stay in memory and reach the file when the lock is released.
bool SquishEndMessage(std::string_view toName) {
  if (!g.writing || !SquishLockHeld()) return false;
  g.writing = false;
  SquishFrameRecord f;
  f.Prev = g.header.LastFrame;
  // The frame header is not part of either length. With 40 bytes of control text and 22 of body,
  // out is 28 + 238 + 40 + 22 = 328 bytes and both lengths are 300.
  f.FrameLength = f.MsgLength = static_cast<uint32_t>(g.out.size() - kSquishFrameSize);
  f.CtrlLength = g.ctrlLength;
  PutSquishFrame(reinterpret_cast<uint8_t*>(g.out.data()), f);
  if (!MsgBasePWrite(g.sqd, g.out.data(), g.out.size(), g.newOffset)) {
    // Kept aside because logging may change errno, and the caller should find the reason for the
    // failed write there.
    const int err = errno;
    MsgBaseLogIo("[Squish] Error writing text to " + SqdName(), err);
    g.out.clear();
    errno = err;
    return false;
  }
  g.writePos = g.newOffset + static_cast<uint32_t>(g.out.size());
  g.out.clear();
  // Linked only once its frame is complete, so a failed write leaves the chain as it was.
  if (g.header.LastFrame != 0) {
    SquishFrameRecord last;
    if (g.lastWritten == g.header.LastFrame)
      last = g.lastWrittenFrame;
    else if (!SquishLoadFrame(g.header.LastFrame, last))
      return false;
    last.Next = g.newOffset;
    if (!SquishSaveFrame(g.header.LastFrame, last)) return false;
  } else {
    g.header.BeginFrame = g.newOffset;
  }
  g.header.LastFrame = g.newOffset;
  g.header.EndFrame = g.writePos;
  // Must be set before SquishAddToIdx, which takes the offset for the new entry from the current
  // frame.
  g.frameOffset = g.newOffset;
  g.frame = f;
  g.lastWritten = g.newOffset;
  g.lastWrittenFrame = f;
  ++g.header.NumMsg;
  ++g.header.HighMsg;
  // The header holds the next free number: this message takes it, and the header moves on by one.
  uint32_t uid = g.header.Uid;
  ++g.header.Uid;
  if (!SquishAddToIdx(SquishHash(toName), uid)) return false;
  return true;
}

bool SquishWriteMessage(const SquishMsgRecord& msg, std::string_view ctrl, std::string_view text) {
  return SquishBeginMessage(msg, ctrl) && SquishAppendText(text) && SquishEndMessage(msg.To);
}

// Takes the current message out of the index, then out of the message chain, and puts its frame at
// the end of the free chain. The message after it becomes current, so a loop that deletes must not
// also step forward; with none after it, there is no current frame.
bool SquishDeleteCurrent() {
  if (!SquishLockHeld() || g.frameOffset == 0) return false;
  // First of all, as it finds the entry by the current frame's offset. If it fails, the chains
  // have not been touched.
  if (!SquishDelFromIdx()) return false;
  uint32_t off = g.frameOffset;
  SquishFrameRecord f = g.frame;
  // Unlink from the message chain.
  if (f.Prev != 0) {
    SquishFrameRecord p;
    if (!SquishLoadFrame(f.Prev, p)) {
      MsgBaseLog(1, "[SquishFreeFrame] Error unlinking frame");
      return false;
    }
    // With messages A, B and C, deleting B makes A point forward to C here and C point back to A
    // below.
    p.Next = f.Next;
    if (!SquishSaveFrame(f.Prev, p)) return false;
  }
  if (f.Next != 0) {
    SquishFrameRecord n;
    if (!SquishLoadFrame(f.Next, n)) {
      MsgBaseLog(1, "[SquishFreeFrame] Error unlinking frame");
      return false;
    }
    n.Prev = f.Prev;
    if (!SquishSaveFrame(f.Next, n)) return false;
  }
  if (g.header.BeginFrame == off) g.header.BeginFrame = f.Next;
  if (g.header.LastFrame == off) g.header.LastFrame = f.Prev;
  // Saved now, because Next is about to be reused as a link of the free chain.
  uint32_t following = f.Next;
  // Onto the free chain.
  f.Type = kSquishFrameFree;
  if (g.header.LastFreeFrame == 0) {
    f.Prev = f.Next = 0;
    g.header.FreeFrame = g.header.LastFreeFrame = off;
  } else {
    SquishFrameRecord lf;
    if (SquishLoadFrame(g.header.LastFreeFrame, lf)) {
      lf.Next = off;
      SquishSaveFrame(g.header.LastFreeFrame, lf);
    }
    f.Prev = g.header.LastFreeFrame;
    f.Next = 0;
    g.header.LastFreeFrame = off;
  }
  if (!SquishSaveFrame(off, f)) return false;
  // The counts are unsigned, so a header that already says 0 is left at 0 and not wrapped to a
  // huge number.
  if (g.header.NumMsg > 0) --g.header.NumMsg;
  if (g.header.HighMsg > 0) --g.header.HighMsg;
  g.frameOffset = 0;
  if (following != 0 && !SquishGoToFrame(following)) {
    MsgBaseLog(1, "[Squish] Unable to load frame!");
    return false;
  }
  return true;
}

// ---- Index -----------------------------------------------------------------------------------

bool SquishReadIdx(uint32_t n, SquishIndexRecord& entry) {
  if (n == 0) n = 1;
  if (g.sqi < 0) {
    MsgBaseLog(1, "[SquishReadIdx] Failed to open index");
    return false;
  }
  if (g.cacheFirst != 0 && n >= g.cacheFirst && n < g.cacheEnd) {
    entry = g.cache[n - g.cacheFirst];
    return true;
  }
  uint8_t b[kSquishIndexSize];
  if (!MsgBasePRead(g.sqi, b, sizeof b, static_cast<off_t>(n - 1) * 12)) {
    MsgBaseLogIo("[Squish] Error reading index entry #" + std::to_string(n - 1), errno);
    return false;
  }
  entry = GetSquishIndex(b);
  // A miss at or beyond the window moves it to start at n, so a scan upwards reads the file in
  // large pieces. A miss before the window reads one entry and leaves the cache as it is.
  if (g.cacheFirst == 0 || n >= g.cacheFirst) SquishIndexCacheEntries(n);
  return true;
}

bool SquishWriteIndex(uint32_t n, const SquishIndexRecord& entry) {
  if (n == 0) n = 1;
  if (g.sqi < 0) {
    MsgBaseLog(1, "[SquishWriteIndex] Unable to open index file");
    return false;
  }
  if (!SquishLockHeld()) return false;
  uint8_t b[kSquishIndexSize];
  PutSquishIndex(b, entry);
  if (!MsgBasePWrite(g.sqi, b, sizeof b, static_cast<off_t>(n - 1) * 12)) {
    MsgBaseLogIo("[Squish] Error writing index entry #" + std::to_string(n - 1), errno);
    return false;
  }
  // The cached copy follows the write, or later reads would return the old entry. An appended
  // entry lies outside the window and is read from the file when wanted.
  if (g.cacheFirst != 0 && n >= g.cacheFirst && n < g.cacheEnd) g.cache[n - g.cacheFirst] = entry;
  if (n > g.entries) g.entries = n;
  return true;
}

// The entry points to the current frame, so the frame has to be made current before the call.
bool SquishAddToIdx(uint32_t hash, uint32_t umsgid) {
  if (g.sqi < 0) {
    MsgBaseLog(1, "[SquishAddToIdx] Failed to open index");
    return false;
  }
  if (!SquishWriteIndex(g.entries + 1, SquishIndexRecord{g.frameOffset, umsgid, hash})) {
    MsgBaseLog(1, "[Squish] Failed to write new index entry");
    return false;
  }
  return true;
}

// Writes a new index without the entries of the current frame and puts it in place of the old one.
// Later entries move up: with 5 entries and the second removed, old entry 3 becomes 2. Entry
// numbers held by a caller are therefore no longer good.
bool SquishDelFromIdx() {
  if (g.sqi < 0 && !SquishOpenIdx()) {
    MsgBaseLog(1, "[SquishDelFromIdx] Failed to open index file");
    return false;
  }
  if (!SquishLockHeld()) return false;
  std::string tmp = g.path + ".s$i";
  ::unlink(tmp.c_str());  // a leftover of an interrupted run of ours
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    MsgBaseLogIo("[Squish] Unable to open index file; aborting", errno);
    return false;
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(g.entries) * kSquishIndexSize);
  bool ok = true;
  for (uint32_t n = 1; n <= g.entries; ++n) {
    SquishIndexRecord e;
    if (!SquishReadIdx(n, e)) {
      MsgBaseLog(1, "[SquishDelFromIdx] Error reading entry " + std::to_string(n) + "; aborting");
      ok = false;
      break;
    }
    if (e.Offset == g.frameOffset) continue;
    uint8_t b[kSquishIndexSize];
    PutSquishIndex(b, e);
    out.insert(out.end(), b, b + sizeof b);
  }
  // The data is forced to disk before the rename, so that after a crash the index name does not
  // lead to a file whose content was not yet written.
  if (ok && (!MsgBasePWriteNow(fd, out.data(), out.size(), 0) || ::fsync(fd) != 0)) {
    MsgBaseLog(1, "[SquishDelFromIdx] Error writing to new index");
    ok = false;
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // One rename replaces the index: at every moment there is a whole index on disk.
  std::string real = MsgBaseFindFile(SqiName());
  if (::rename(tmp.c_str(), real.c_str()) != 0) {
    MsgBaseLog(1, "Error renaming new index to " + real);
    ::unlink(tmp.c_str());
    return false;
  }
  // The open handle still leads to the file that was just replaced, and count and cache describe
  // it, so all of it is loaded again.
  CloseIdx();
  if (!SquishOpenIdx()) {
    MsgBaseLog(1, "[SquishDelFromIdx] Fail to to re-load index");
    return false;
  }
  return true;
}

// Searches from the first entry for an exact match and makes that message current. False can mean
// either not found or that its frame could not be loaded; the current frame is then unchanged.
bool SquishIdxSearchByMsgId(uint32_t umsgid) {
  if (g.sqi < 0) {
    MsgBaseLog(1, "[SquishIdxSearchByMsgId] Failed to open index file");
    return false;
  }
  for (uint32_t n = 1; n <= g.entries; ++n) {
    SquishIndexRecord e;
    if (!SquishReadIdx(n, e)) {
      MsgBaseLog(1, "[SquishIdxSearchByToName] Error reading from index; aborting");
      return false;
    }
    if (e.Umsgid == umsgid) return SquishGoToFrame(e.Offset);
  }
  return false;
}

// Returns the entry number, counted from 1, so 0 can stand for not found or a read error; umsgid
// is 0 in those cases too. The current frame is not moved.
uint32_t SquishIdxSearchByFrameNr(uint32_t frameOffset, uint32_t& umsgid) {
  umsgid = 0;
  if (g.sqi < 0) {
    MsgBaseLog(1, "[SquishIdxSearchByMsgId] Failed to open index file");
    return 0;
  }
  for (uint32_t n = 1; n <= g.entries; ++n) {
    SquishIndexRecord e;
    if (!SquishReadIdx(n, e)) {
      MsgBaseLog(1, "[SquishIdxSearchByFrameNr] Error reading from index; aborting");
      return 0;
    }
    if (e.Offset == frameOffset) {
      umsgid = e.Umsgid;
      return n;
    }
  }
  return 0;
}

}  // namespace crv
