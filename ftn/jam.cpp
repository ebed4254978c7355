// JAM file layer: layouts, the current base, lock, index, subfields and storing messages.
#include "ftn/jam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/shortstring.h"
#include "foundation/undojournal.h"
#include "ftn/msgbaseio.h"
#include "platform/clock.h"

namespace crv {

namespace {

struct JamState {
  std::string name;
  std::string path;
  int jhr = -1, jdt = -1, jdx = -1;
  bool open = false;
  bool locked = false;
  JamBaseHeaderRecord base;
  // The sizes of the three files after our last store, good while the base header read under
  // the lock is the one that store wrote (every writer changes it).
  bool sizesKnown = false;
  off_t jhrSize = 0, jdtSize = 0, jdxSize = 0;
  // Kept apart so that a base is parked and taken up again without copying them.
  struct HeaderBytes {
    std::array<uint8_t, kJamBaseHeaderSize> read{}, written{};
  };
  std::unique_ptr<HeaderBytes> headers;
  HeaderBytes& Headers() {
    if (!headers) headers = std::make_unique<HeaderBytes>();
    return *headers;
  }
  bool headerDirty = false;  // the base header in Headers().written is not written yet (group)
  dev_t dev = 0;
  ino_t ino = 0;  // of the header file as opened
  JamMsgHeaderRecord header;
  uint32_t headerOffset = 0;
  uint32_t indexPos = 0;  // entry number of the walk, from 0
  std::vector<JamSubfield> subfields;
};

JamState g;
int g_lockRetries = 50;
uint8_t g_generation = 0;
// While bases are held (a packet being tossed) the bases left stay open here, unlocked, so the
// areas of a packet can alternate without reopening their files.
int g_holdBases = 0;
std::vector<JamState> g_parked;
int g_groups = 0;  // a toss delivers in groups: locks and base headers last until the commit

// Writes the appends held for the base's files (before its header, which counts them).
bool WriteHeldRuns(const JamState& b) {
  bool ok = true;
  for (int fd : {b.jdt, b.jhr, b.jdx})
    if (fd >= 0 && !MsgBaseWriteHeld(fd)) ok = false;
  return ok;
}

// Writes a base header held back for the group, behind the appends it counts; false (logged)
// when that failed.
bool WriteHeldHeader(JamState& b) {
  if (!b.headerDirty) return true;
  b.headerDirty = false;
  auto& hb = b.Headers();
  if (WriteHeldRuns(b) && UndoJournal_BeforeBaseHeader(b.jhr, hb.written.data(), hb.written.size()) &&
      MsgBasePWrite(b.jhr, hb.written.data(), hb.written.size(), 0))
    return true;
  const int err = errno;
  hb.written.fill(0);  // the next lock reads the header and the sizes again
  b.sizesKnown = false;
  MsgBaseLogIo("[JAM] Unable to write the base header of " + b.name, err);
  if (g_groups > 0) UndoJournal_BreakGroup();  // the group's messages are not counted in the base
  return false;
}

void CloseFiles(JamState& b) {
  WriteHeldHeader(b);
  if (b.locked && b.jhr >= 0) MsgBaseUnlock(b.jhr);
  b.locked = false;
  for (int* fd : {&b.jhr, &b.jdt, &b.jdx}) {
    MsgBaseClose(*fd);
    *fd = -1;
  }
  b.open = false;
  b.sizesKnown = false;
}
void CloseFiles() { CloseFiles(g); }

// Bases kept open besides the current one: three handles each, within the handle limit and
// leaving room for packets, the record databases and the other bases.
size_t ParkLimitNow() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 16;
  if (rl.rlim_cur < 64) return 0;
  return std::min<size_t>(16, static_cast<size_t>((rl.rlim_cur - 40) / 6));
}
size_t g_parkLimit = 0;  // read when the hold starts
size_t ParkLimit() { return g_parkLimit; }

// Keeps the current base open among the parked ones; false when there is no room.
bool ParkCurrent() {
  const size_t limit = ParkLimit();
  if (g_holdBases == 0 || limit == 0) return false;
  // Within a group the base stays locked while parked.
  if (g_groups == 0 && g.locked && g.jhr >= 0) {
    MsgBaseUnlock(g.jhr);
    g.locked = false;
  }
  g.subfields.clear();
  g_parked.push_back(std::move(g));
  g = JamState{};
  while (g_parked.size() > limit) {
    CloseFiles(g_parked.front());
    g_parked.erase(g_parked.begin());
  }
  return true;
}

// Makes the parked base of Path current; false when none is parked or its header file is no
// longer the one opened (another program replaced the base meanwhile).
bool UnparkBase(const std::string& path) {
  for (size_t i = 0; i < g_parked.size(); ++i) {
    if (g_parked[i].path != path) continue;
    JamState b = std::move(g_parked[i]);
    g_parked.erase(g_parked.begin() + static_cast<std::ptrdiff_t>(i));
    struct stat st {};
    // The name as given first; its case may differ on disk. A base locked by us (within a group)
    // was not replaced since.
    const bool there = b.locked || ::stat((path + ".jhr").c_str(), &st) == 0 ||
                       ::stat(MsgBaseFindFile(path + ".jhr").c_str(), &st) == 0;
    if (!there || (!b.locked && (st.st_dev != b.dev || st.st_ino != b.ino))) {
      CloseFiles(b);
      return false;
    }
    g = std::move(b);
    g.indexPos = 0;
    return true;
  }
  return false;
}

// Makes File when it does not exist; an empty one that does is kept as it is.
bool CreateEmpty(const std::string& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

// Opens Path + Ext, creating it empty when it does not exist.
int OpenOrCreate(const std::string& ext) {
  std::string file = MsgBaseFindFile(g.path + ext);
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno != ENOENT) {
    MsgBaseLogIo("[JAM] Error opening " + g.path + ext, errno);
    return -1;
  }
  fd = ::open((g.path + ext).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) MsgBaseLogIo("[JAM] Error creating " + g.path + ext, errno);
  return fd;
}

}  // namespace

// ---- Layouts ---------------------------------------------------------------------------------

void PutJamBaseHeader(uint8_t* p, const JamBaseHeaderRecord& h) {
  std::memset(p, 0, kJamBaseHeaderSize);
  std::memcpy(p, "JAM", 4);
  PutU32(p + 4, h.DateCreated);
  PutU32(p + 8, h.ModCounter);
  PutU32(p + 12, h.ActiveMsgs);
  PutU32(p + 16, h.PasswordCrc);
  PutU32(p + 20, h.BaseMsgNum);
}
static_assert(kJamBaseHeaderSize == 24 + 1000, "1000 reserved bytes follow the base message number");

JamBaseHeaderRecord GetJamBaseHeader(const uint8_t* p) {
  JamBaseHeaderRecord h;
  h.SignatureOk = std::memcmp(p, "JAM", 4) == 0;
  h.DateCreated = GetU32(p + 4);
  h.ModCounter = GetU32(p + 8);
  h.ActiveMsgs = GetU32(p + 12);
  h.PasswordCrc = GetU32(p + 16);
  h.BaseMsgNum = GetU32(p + 20);
  return h;
}

void PutJamMsgHeader(uint8_t* p, const JamMsgHeaderRecord& h) {
  std::memcpy(p, "JAM", 4);
  PutU16(p + 4, h.Revision);
  PutU16(p + 6, 0);
  PutU32(p + 8, h.SubfieldLen);
  PutU32(p + 12, h.TimesRead);
  PutU32(p + 16, h.MsgIdCrc);
  PutU32(p + 20, h.ReplyCrc);
  PutU32(p + 24, h.ReplyTo);
  PutU32(p + 28, h.Reply1st);
  PutU32(p + 32, h.ReplyNext);
  PutU32(p + 36, h.DateWritten);
  PutU32(p + 40, h.DateReceived);
  PutU32(p + 44, h.DateProcessed);
  PutU32(p + 48, h.MsgNum);
  PutU32(p + 52, h.Attr);
  PutU32(p + 56, h.Attr2);
  PutU32(p + 60, h.TxtOffset);
  PutU32(p + 64, h.TxtLen);
  PutU32(p + 68, h.PasswordCrc);
  PutU32(p + 72, h.Cost);
}
static_assert(kJamMsgHeaderSize == 72 + 4, "the cost is the last field");

JamMsgHeaderRecord GetJamMsgHeader(const uint8_t* p) {
  JamMsgHeaderRecord h;
  h.SignatureOk = std::memcmp(p, "JAM", 4) == 0;
  h.Revision = GetU16(p + 4);
  h.SubfieldLen = GetU32(p + 8);
  h.TimesRead = GetU32(p + 12);
  h.MsgIdCrc = GetU32(p + 16);
  h.ReplyCrc = GetU32(p + 20);
  h.ReplyTo = GetU32(p + 24);
  h.Reply1st = GetU32(p + 28);
  h.ReplyNext = GetU32(p + 32);
  h.DateWritten = GetU32(p + 36);
  h.DateReceived = GetU32(p + 40);
  h.DateProcessed = GetU32(p + 44);
  h.MsgNum = GetU32(p + 48);
  h.Attr = GetU32(p + 52);
  h.Attr2 = GetU32(p + 56);
  h.TxtOffset = GetU32(p + 60);
  h.TxtLen = GetU32(p + 64);
  h.PasswordCrc = GetU32(p + 68);
  h.Cost = GetU32(p + 72);
  return h;
}

uint32_t JamTextCrc(std::string_view text) {
  std::string lower = LoCaseStr(text);
  return UpdateCrc32(0xFFFFFFFF, lower);
}

uint32_t JamRecipientCrc(std::string_view name) {
  size_t n = name.size();
  while (n > 0 && name[n - 1] == ' ') --n;
  return JamTextCrc(name.substr(0, n));
}

// ---- Attribute translations ------------------------------------------------------------------

uint32_t JamAttrFromFtn(uint16_t a, std::string_view flags, bool echomail) {
  static const struct { uint16_t ftn; uint32_t jam; } kBits[] = {
      {0x0001, kJamPrivate},     {0x0004, kJamRead},     {0x0008, kJamSent},
      {0x0010, kJamFileAttach},  {0x0040, kJamOrphan},   {0x0080, kJamKillSent},
      {0x0100, kJamLocal},       {0x0800, kJamFileRequest}, {0x1000, kJamReceiptReq},
  };
  static const struct { const char* kw; uint32_t jam; } kFlags[] = {
      {"HLD", kJamHold},     {"CRA", kJamCrash},       {"K/S", kJamKillSent}, {"SNT", kJamSent},
      {"RCV", kJamRead},     {"A/S", kJamArchiveSent}, {"DIR", kJamDirect},   {"FIL", kJamFileAttach},
      {"FRQ", kJamFileRequest}, {"IMM", kJamImmediate}, {"KFS", kJamKillFile}, {"LOK", kJamLocked},
      {"RRQ", kJamReceiptReq}, {"CFM", kJamConfirmReq},
  };
  uint32_t r = 0;
  for (const auto& b : kBits)
    if (a & b.ftn) r |= b.jam;
  size_t i = 0;
  while (i < flags.size()) {
    while (i < flags.size() && flags[i] == ' ') ++i;
    size_t j = i;
    while (j < flags.size() && flags[j] != ' ') ++j;
    std::string kw = UpCaseStr(flags.substr(i, j - i));
    for (const auto& f : kFlags)
      if (kw == f.kw) r |= f.jam;
    i = j;
  }
  return r | (echomail ? kJamTypeEcho : kJamTypeNet);
}

uint16_t FtnAttrFromJam(uint32_t j) {
  static const struct { uint32_t jam; uint16_t ftn; } kBits[] = {
      {kJamLocal, 0x0100},      {kJamPrivate, 0x0001},     {kJamCrash, 0x0002},
      {kJamRead, 0x0004},       {kJamFileAttach, 0x0010},  {kJamOrphan, 0x0040},
      {kJamKillSent, 0x0080},   {kJamFileRequest, 0x0800}, {kJamReceiptReq, 0x1000},
  };
  uint16_t r = 0;
  for (const auto& b : kBits)
    if (j & b.jam) r = static_cast<uint16_t>(r | b.ftn);
  return r;
}

std::string FlagsFromJam(uint32_t j) {
  static const struct { uint32_t jam; const char* kw; } kFlags[] = {
      {kJamPrivate, "PVT"},  {kJamCrash, "CRA"},       {kJamRead, "RCV"},
      {kJamFileAttach, "FIL"}, {kJamKillSent, "K/S"},  {kJamFileRequest, "FRQ"},
      {kJamReceiptReq, "RRQ"}, {kJamKillFile, "KFS"},
  };
  std::string r;
  for (const auto& f : kFlags) {
    if (!(j & f.jam)) continue;
    if (!r.empty()) r += ' ';
    r += f.kw;
  }
  return r;
}

// ---- The current base ------------------------------------------------------------------------

bool JamIsOpen() { return g.open; }
uint8_t JamGeneration() { return g_generation; }
const std::string& JamBasePath() { return g.path; }
JamBaseHeaderRecord& JamBaseHeader() { return g.base; }
JamMsgHeaderRecord& JamCurrentHeader() { return g.header; }
uint32_t JamCurrentHeaderOffset() { return g.headerOffset; }
void JamSetLockRetries(int retries) { g_lockRetries = retries; }
bool JamLockHeld() { return g.open && g.locked; }

bool JamCreateBase() {
  ++g_generation;
  JamBaseHeaderRecord h;
  h.DateCreated = static_cast<uint32_t>(platform::LocalSeconds());
  uint8_t buf[kJamBaseHeaderSize];
  PutJamBaseHeader(buf, h);
  // Leftover texts or index entries without a header file are somebody's data: never truncated.
  for (const char* ext : {".jdt", ".jdx"}) {
    struct stat st;
    std::string f = MsgBaseFindFile(g.path + ext);
    if (::stat(f.c_str(), &st) == 0 && st.st_size > 0) {
      MsgBaseLog(1, "[JAM] " + f + " exists without a header file; not creating " + g.path);
      return false;
    }
  }
  // The header file comes last, whole and only when none exists: a stopped run leaves at most
  // empty texts and index, never a header file that cannot be read, and a base made meanwhile by
  // another program is used, never replaced.
  const bool ok = CreateEmpty(g.path + ".jdt") && CreateEmpty(g.path + ".jdx") && CreateEmpty(g.path + ".jlr");
  const int err = ok ? MsgBaseCreateWhole(g.path + ".jhr", buf, sizeof buf) : errno;
  if (err == EEXIST) return true;
  if (err != 0) {
    MsgBaseLogIo("[JAM] Error creating messagebase " + g.path, err);
    return false;
  }
  MsgBaseLog(6, "Created JAM messagebase for " + g.name);
  return true;
}

const std::vector<MsgBaseSwapFile>& JamSwapFiles() {
  static const std::vector<MsgBaseSwapFile> files = {
      {".$$H", ".jhr"}, {".$$T", ".jdt"}, {".$$I", ".jdx"}, {".$$L", ".jlr"}};
  return files;
}

bool JamOpenBase(bool exclusive, const std::string& nameIn, const std::string& pathIn) {
  (void)exclusive;  // share modes have no Linux form; the lock keeps other writers out
  std::string name = Trim(nameIn), path = Trim(pathIn);
  if (g.open) {
    if (path == g.path) return true;
    if (!ParkCurrent()) JamCloseBase();
  }
  ++g_generation;
  if (UnparkBase(path)) {
    g.name = name;
    return true;
  }
  g.name = name;
  g.path = path;
  g.subfields.clear();
  MsgBaseRecoverSwap(path, kJamSwapMarker, JamSwapFiles());
  std::string jhr = MsgBaseFindFile(path + ".jhr");
  g.jhr = ::open(jhr.c_str(), O_RDWR | O_CLOEXEC);
  if (g.jhr < 0 && errno == ENOENT) {
    struct stat st;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      MsgBaseLog(4, "[JAM] Path not found for " + path + ".jhr");
      return false;
    }
    if (!JamCreateBase()) return false;
    jhr = MsgBaseFindFile(path + ".jhr");
    g.jhr = ::open(jhr.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (g.jhr < 0) {
    MsgBaseLogIo("[JAM] Could not open/create " + path + ".jhr", errno);
    return false;
  }
  int err = JamReadBaseHeader();
  if (err != 0) {
    MsgBaseLogIo("[JAM] Error reading header", err);
    CloseFiles();
    return false;
  }
  if (!g.base.SignatureOk) {
    MsgBaseLog(1, "[JAM] Damaged base header in " + path + ".jhr; not using it");
    CloseFiles();
    return false;
  }
  g.jdx = OpenOrCreate(".jdx");
  if (g.jdx < 0) {
    CloseFiles();
    return false;
  }
  g.jdt = OpenOrCreate(".jdt");
  if (g.jdt < 0) {
    CloseFiles();
    return false;
  }
  // Other readers refuse a base without its last-read file; a base made elsewhere may lack it.
  const std::string jlr = MsgBaseFindFile(path + ".jlr");
  if (::access(jlr.c_str(), F_OK) != 0 && !CreateEmpty(jlr)) MsgBaseLogIo("[JAM] Error creating " + jlr, errno);
  off_t jdxSize = MsgBaseFileSize(g.jdx);
  if (jdxSize < 0 || jdxSize % static_cast<off_t>(kJamIndexEntrySize) != 0) {
    MsgBaseLog(1, "[JAM] Damaged index " + path + ".jdx; not using the base");
    CloseFiles();
    return false;
  }
  struct stat st {};
  if (::fstat(g.jhr, &st) == 0) {
    g.dev = st.st_dev;
    g.ino = st.st_ino;
  }
  g.indexPos = 0;
  g.open = true;
  return true;
}

void JamCloseBase() {
  ++g_generation;
  g.name.clear();
  g.path.clear();
  g.subfields.clear();
  CloseFiles();
}

void JamFinish() { JamCloseBase(); }

void Jam_Init() {
  JamReleaseBases();
  g_holdBases = 0;
  CloseFiles();
  g = JamState{};
  g_generation = 0;
}

void JamHoldBases() {
  if (g_holdBases++ == 0) g_parkLimit = ParkLimitNow();
}

void JamCloseParkedBases() {
  for (JamState& b : g_parked) CloseFiles(b);
  g_parked.clear();
}

void JamReleaseBases() {
  if (g_holdBases > 0) --g_holdBases;
  JamCloseParkedBases();
}

namespace {

// A store that was stopped leaves a message header behind the last indexed one (and maybe the
// count raised for it): the active count is then counted again from the index. A base whose
// last indexed header ends the header file is whole, and costs two reads.
void CheckActiveCount() {
  const off_t jdx = MsgBaseFileSize(g.jdx), jhr = MsgBaseFileSize(g.jhr);
  if (jdx < 0 || jhr < 0 || jdx % static_cast<off_t>(kJamIndexEntrySize) != 0) return;
  const uint32_t entries = static_cast<uint32_t>(jdx / static_cast<off_t>(kJamIndexEntrySize));
  off_t end = static_cast<off_t>(kJamBaseHeaderSize);
  for (uint32_t n = entries; n-- > 0;) {
    uint8_t e[kJamIndexEntrySize], h[kJamMsgHeaderSize];
    if (!MsgBasePRead(g.jdx, e, sizeof e, static_cast<off_t>(n) * 8)) return;
    const uint32_t offset = GetU32(e + 4);
    if (offset == kJamDeletedIndex) continue;
    if (!MsgBasePRead(g.jhr, h, sizeof h, offset)) return;
    const JamMsgHeaderRecord header = GetJamMsgHeader(h);
    end = static_cast<off_t>(offset) + static_cast<off_t>(kJamMsgHeaderSize) + header.SubfieldLen;
    break;
  }
  if (end == jhr) return;
  uint32_t live = 0;
  std::vector<uint8_t> block(4096 * kJamIndexEntrySize);
  for (uint32_t n = 0; n < entries;) {
    const uint32_t count = std::min<uint32_t>(entries - n, 4096);
    if (!MsgBasePRead(g.jdx, block.data(), count * kJamIndexEntrySize, static_cast<off_t>(n) * 8)) return;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t offset = GetU32(block.data() + i * kJamIndexEntrySize + 4);
      uint8_t h[kJamMsgHeaderSize];
      if (offset == kJamDeletedIndex || !MsgBasePRead(g.jhr, h, sizeof h, offset)) continue;
      const JamMsgHeaderRecord header = GetJamMsgHeader(h);
      if (header.SignatureOk && (header.Attr & kJamDeleted) == 0) ++live;
    }
    n += count;
  }
  if (live == g.base.ActiveMsgs) return;
  MsgBaseLog(1, "[JAM] " + g.path + ": the base header counted " + std::to_string(g.base.ActiveMsgs) +
                    " active messages, the index holds " + std::to_string(live) + "; corrected");
  g.base.ActiveMsgs = live;
  if (int err = JamWriteBaseHeader(); err != 0) MsgBaseLogIo("[JAM] Unable to write the base header of " + g.name, err);
}

}  // namespace

bool JamLock() {
  if (!g.open) return false;
  if (g.locked) return true;
  bool got = MsgBaseTryLock(g.jhr);
  for (int i = 0; !got && i < g_lockRetries; ++i) {
    if (i == 0) {
      MsgBaseShowWait("[JAM] Found " + g.name + " locked, retrying");
      // The other program may want our other bases too.
      JamCloseParkedBases();
    }
    WaitNextSecond();
    got = MsgBaseTryLock(g.jhr);
  }
  MsgBaseHideWait();
  if (!got) return false;
  g.locked = true;
  // Another writer may have stored messages since we last looked.
  if (JamReadBaseHeader() != 0 || !g.base.SignatureOk) {
    MsgBaseLog(1, "[JAM] Damaged base header in " + g.path + ".jhr; not writing");
    JamUnlock();
    return false;
  }
  if (!g.sizesKnown) CheckActiveCount();
  // An interrupted group is undone only while nobody else wrote to the base since; a journal that
  // cannot take this takes no more writes of the group, which then fail.
  UndoJournal_BaseLocked(g.jhr, kJamBaseHeaderSize, kMsgBaseLockStart, kMsgBaseLockLength, {g.jhr, g.jdt, g.jdx});
  return true;
}

void JamUnlock() {
  if (g_groups > 0) return;  // held to the group's commit
  if (g.locked && g.jhr >= 0) MsgBaseUnlock(g.jhr);
  g.locked = false;
}

void JamBeginGroups() { ++g_groups; }

bool JamCommitGroup() {
  // Every held append goes out before the headers that count the messages; after a failure the
  // headers are not written (the group is to be undone), the bases are unlocked all the same.
  bool ok = MsgBaseFlushHeld() && !UndoJournal_GroupBroken();
  auto commit = [&ok](JamState& b) {
    if (ok && !WriteHeldHeader(b)) ok = false;
    if (b.locked && b.jhr >= 0) MsgBaseUnlock(b.jhr);
    b.locked = false;
  };
  commit(g);
  for (JamState& b : g_parked) commit(b);
  return ok;
}

void JamDiscardGroup() {
  MsgBaseDiscardHeld();
  auto drop = [](JamState& b) {
    b.headerDirty = false;
    CloseFiles(b);
  };
  for (JamState& b : g_parked) drop(b);
  g_parked.clear();
  drop(g);
  g = JamState{};
  ++g_generation;
}

void JamEndGroups() {
  if (g_groups == 0) return;
  if (--g_groups == 0) JamCommitGroup();
}

int JamReadBaseHeader() {
  // A header held back for the group goes out first: the one on disk is older.
  if (g.headerDirty && !WriteHeldHeader(g)) return EIO;
  auto& hb = g.Headers();
  if (!MsgBasePRead(g.jhr, hb.read.data(), hb.read.size(), 0)) {
    g.sizesKnown = false;
    return errno ? errno : EIO;
  }
  if (hb.read != hb.written) g.sizesKnown = false;
  g.base = GetJamBaseHeader(hb.read.data());
  return 0;
}

int JamWriteBaseHeader() {
  if (!JamLockHeld()) return EACCES;
  ++g.base.ModCounter;
  auto& hb = g.Headers();
  PutJamBaseHeader(hb.written.data(), g.base);
  if (g_groups > 0) {
    g.headerDirty = true;  // written once, at the group's commit
    return 0;
  }
  if (!UndoJournal_BeforeBaseHeader(g.jhr, hb.written.data(), hb.written.size()) ||
      !MsgBasePWrite(g.jhr, hb.written.data(), hb.written.size(), 0)) {
    hb.written.fill(0);
    return errno ? errno : EIO;
  }
  return 0;
}

namespace {
// The size of one of the current base's files: the one known from our last store while the
// lock is held and nobody else wrote, else the file's own.
off_t CurrentSize(int fd, off_t known) { return g.locked && g.sizesKnown ? known : MsgBaseFileSize(fd); }

std::array<uint8_t, kJamIndexEntrySize> IndexEntry(std::string_view recipient, uint32_t headerOffset) {
  std::array<uint8_t, kJamIndexEntrySize> b{};
  PutU32(b.data(), JamRecipientCrc(recipient));
  PutU32(b.data() + 4, headerOffset);
  return b;
}
}  // namespace

bool JamAppendIndex(std::string_view recipient, uint32_t headerOffset) {
  if (!JamLockHeld()) return false;
  off_t size = CurrentSize(g.jdx, g.jdxSize);
  if (size < 0 || size % static_cast<off_t>(kJamIndexEntrySize) != 0) return false;
  g.sizesKnown = false;
  return MsgBasePWrite(g.jdx, IndexEntry(recipient, headerOffset).data(), kJamIndexEntrySize, size);
}

uint32_t JamIndexEntries() {
  if (!g.open) return 0;
  off_t size = CurrentSize(g.jdx, g.jdxSize);
  return size < 0 ? 0 : static_cast<uint32_t>(size / static_cast<off_t>(kJamIndexEntrySize));
}

uint32_t JamHighestMsgNumber() {
  if (!g.open) return 0;
  return g.base.BaseMsgNum + JamIndexEntries() - 1;
}

uint32_t JamCurrentMsgNumber() { return g.base.BaseMsgNum + g.indexPos; }
uint32_t JamCurrentIndexPos() { return g.indexPos; }

namespace {
// From entry N on, the first entry that is not deleted.
bool PositionFrom(uint32_t n) {
  if (!g.open) return false;
  uint32_t count = JamIndexEntries();
  for (; n < count; ++n) {
    uint8_t b[kJamIndexEntrySize];
    if (!MsgBasePRead(g.jdx, b, sizeof b, static_cast<off_t>(n) * 8)) return false;
    uint32_t offset = GetU32(b + 4);
    if (offset == kJamDeletedIndex) continue;
    g.indexPos = n;
    g.headerOffset = offset;
    return true;
  }
  g.indexPos = count;
  return false;
}
}  // namespace

bool JamFirstIndexEntry() { return PositionFrom(0); }
bool JamNextIndexEntry() { return PositionFrom(g.indexPos + 1); }
bool JamSeekIndexPos(uint32_t indexPos) { return PositionFrom(indexPos); }

bool JamReadMsgHeader() {
  if (!g.open) return false;
  uint8_t b[kJamMsgHeaderSize];
  if (!MsgBasePRead(g.jhr, b, sizeof b, g.headerOffset)) return false;
  g.header = GetJamMsgHeader(b);
  return g.header.SignatureOk;
}

bool JamReadHeaderAt(uint32_t offset, JamMsgHeaderRecord& header) {
  if (!g.open) return false;
  uint8_t b[kJamMsgHeaderSize];
  if (!MsgBasePRead(g.jhr, b, sizeof b, offset)) return false;
  header = GetJamMsgHeader(b);
  return true;
}

bool JamWriteHeaderAt(uint32_t offset, const JamMsgHeaderRecord& header) {
  if (!g.open || !JamLockHeld()) {
    errno = EACCES;
    return false;
  }
  uint8_t b[kJamMsgHeaderSize];
  PutJamMsgHeader(b, header);
  if (!MsgBasePWrite(g.jhr, b, sizeof b, offset)) return false;
  if (offset == g.headerOffset) g.header = header;
  return true;
}

bool JamReadSubfields(std::vector<JamSubfield>& out) {
  out.clear();
  uint32_t total = g.header.SubfieldLen;
  if (total == 0) return true;
  off_t size = MsgBaseFileSize(g.jhr);
  off_t start = static_cast<off_t>(g.headerOffset) + static_cast<off_t>(kJamMsgHeaderSize);
  if (size < 0 || start + static_cast<off_t>(total) > size) {
    MsgBaseLog(1, "[JAM] Damaged (too long) message header found in " + g.name);
    return false;
  }
  std::string data(total, '\0');
  if (!MsgBasePRead(g.jhr, data.data(), total, start)) {
    MsgBaseLogIo("[JAM] Fatal error reading subfield in " + g.name, errno);
    return false;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t pos = 0;
  while (total - pos > kJamSubfieldHeadSize) {
    uint16_t id = GetU16(p + pos);
    uint32_t len = GetU32(p + pos + 4);
    pos += kJamSubfieldHeadSize;
    if (len > total - pos) {
      MsgBaseLog(1, "[JAM] Damaged (too long) message header found in " + g.name);
      return false;
    }
    out.push_back(JamSubfield{id, data.substr(pos, len)});
    pos += len;
  }
  return true;  // 1 to 8 bytes left over are padding
}

bool JamReadText(std::string& text) {
  text.clear();
  if (!g.open) return false;
  if (g.header.TxtLen == 0) return true;
  off_t size = MsgBaseFileSize(g.jdt);
  if (size < 0 || static_cast<off_t>(g.header.TxtOffset) + static_cast<off_t>(g.header.TxtLen) > size) {
    MsgBaseLog(1, "[JAM] Error seeking position " + std::to_string(g.header.TxtOffset) + " in " + g.path + ".jdt");
    return false;
  }
  text.resize(g.header.TxtLen);
  return MsgBasePRead(g.jdt, text.data(), text.size(), g.header.TxtOffset);
}

void JamAddSubfield(uint16_t id, std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  g.subfields.push_back(JamSubfield{id, std::string(text)});
}
void JamClearSubfields() { g.subfields.clear(); }
const std::vector<JamSubfield>& JamSubfields() { return g.subfields; }

bool JamStoreMessage(JamMsgHeaderRecord& h, std::string_view text, std::string_view recipient) {
  if (!JamLockHeld()) {
    MsgBaseLog(1, "[JAM] Not writing to " + g.name + " without its lock");
    return false;
  }
  const bool known = g.sizesKnown;
  g.sizesKnown = false;  // until this store is complete
  off_t jdtSize = known ? g.jdtSize : MsgBaseFileSize(g.jdt), jhrSize = known ? g.jhrSize : MsgBaseFileSize(g.jhr);
  const off_t jdxSize = known ? g.jdxSize : MsgBaseFileSize(g.jdx);
  if (jdtSize < 0 || jhrSize < static_cast<off_t>(kJamBaseHeaderSize) || jhrSize > 0xFFFFFFF0 ||
      jdtSize > 0xFFFFFFF0 - static_cast<off_t>(text.size())) {
    MsgBaseLog(1, "[JAM] Unable to write header for " + g.name);
    return false;
  }
  if (!text.empty() && !MsgBasePWrite(g.jdt, text.data(), text.size(), jdtSize)) {
    const int err = errno;
    MsgBaseLogIo("[JAM] Unable to write text for " + g.name, err);
    errno = err;
    return false;
  }
  h.TxtOffset = text.empty() ? 0 : static_cast<uint32_t>(jdtSize);
  h.TxtLen = static_cast<uint32_t>(text.size());
  h.MsgNum = g.base.BaseMsgNum + static_cast<uint32_t>(jdxSize / static_cast<off_t>(kJamIndexEntrySize));
  uint32_t sub = 0;
  for (const JamSubfield& s : g.subfields) sub += static_cast<uint32_t>(kJamSubfieldHeadSize + s.Data.size());
  h.SubfieldLen = sub;
  std::string buf(kJamMsgHeaderSize + sub, '\0');
  auto* p = reinterpret_cast<uint8_t*>(buf.data());
  PutJamMsgHeader(p, h);
  size_t pos = kJamMsgHeaderSize;
  for (const JamSubfield& s : g.subfields) {
    PutU16(p + pos, s.Id);
    PutU16(p + pos + 2, 0);
    PutU32(p + pos + 4, static_cast<uint32_t>(s.Data.size()));
    std::memcpy(p + pos + kJamSubfieldHeadSize, s.Data.data(), s.Data.size());
    pos += kJamSubfieldHeadSize + s.Data.size();
  }
  if (!MsgBasePWrite(g.jhr, buf.data(), buf.size(), jhrSize)) {
    const int err = errno;  // the caller tells a full disk by it
    MsgBaseLog(1, "[JAM] Unable to write header for " + g.name);
    errno = err;
    return false;
  }
  // The count goes up before the index entry makes the message visible: a stop in between
  // leaves a header behind the last indexed one, which the next lock finds and counts again.
  if (jdxSize < 0 || jdxSize % static_cast<off_t>(kJamIndexEntrySize) != 0) {
    MsgBaseLog(1, "[JAM] Unable to update index for " + g.name);
    return false;
  }
  ++g.base.ActiveMsgs;
  if (int err = JamWriteBaseHeader(); err != 0) {
    MsgBaseLogIo("[JAM] Unable to write the base header of " + g.name, err);
    --g.base.ActiveMsgs;
    errno = err;
    return false;
  }
  if (!MsgBasePWrite(g.jdx, IndexEntry(recipient, static_cast<uint32_t>(jhrSize)).data(), kJamIndexEntrySize,
                     jdxSize)) {
    const int err = errno;
    MsgBaseLog(1, "[JAM] Unable to update index for " + g.name);
    --g.base.ActiveMsgs;
    if (int e = JamWriteBaseHeader(); e != 0) MsgBaseLogIo("[JAM] Unable to write the base header of " + g.name, e);
    errno = err;
    return false;
  }
  g.jdtSize = jdtSize + static_cast<off_t>(text.size());
  g.jhrSize = jhrSize + static_cast<off_t>(buf.size());
  g.jdxSize = jdxSize + static_cast<off_t>(kJamIndexEntrySize);
  g.sizesKnown = true;
  return true;
}

bool JamSetAttribute(uint32_t headerOffset, uint32_t addAttr) {
  if (!JamLockHeld()) return false;
  uint8_t b[kJamMsgHeaderSize];
  if (!MsgBasePRead(g.jhr, b, sizeof b, headerOffset)) {
    MsgBaseLogIo("[JamScan] Failed to read attributes", errno);
    return false;
  }
  JamMsgHeaderRecord h = GetJamMsgHeader(b);
  if (!h.SignatureOk) {
    MsgBaseLog(1, "[JAM] Damaged message header in " + g.name + "; not marking it");
    return false;
  }
  bool newlyDeleted = (addAttr & kJamDeleted) && !(h.Attr & kJamDeleted);
  h.Attr |= addAttr;
  PutJamMsgHeader(b, h);
  if (!MsgBasePWrite(g.jhr, b, sizeof b, headerOffset)) {
    MsgBaseLogIo("[JamScan] Failed to write attributes", errno);
    return false;
  }
  if (headerOffset == g.headerOffset) g.header = h;
  if (newlyDeleted) {
    if (g.base.ActiveMsgs > 0) --g.base.ActiveMsgs;
    if (int err = JamWriteBaseHeader(); err != 0) {
      MsgBaseLogIo("[JAM] Unable to write the base header of " + g.name, err);
      return false;
    }
  }
  return true;
}

}  // namespace crv
