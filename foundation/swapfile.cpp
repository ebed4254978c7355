/*
 * Keeps message lines from filling memory by moving them to an append-only file, and saves or
 * restores the global Msg as a stack. SwapOutLineList appends the in-memory lines of a list as
 * runs and leaves one node per run with its position, from which SwapReadLine reads them back.
 * Those positions live in the nodes, so the file may be emptied or removed only once no list
 * refers to it. When memory runs out, DumpStart writes the message as text and drops its body;
 * later text follows through DumpWriteText until DumpClose.
 */
#include "foundation/swapfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/seenby.h"
#include "foundation/systemconfig.h"
#include "foundation/version.h"
#include "platform/memory.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

namespace {

// ---- Swap file state ----
bool g_inUse = false;
int g_fd = -1;
std::string g_path;
// Checked before a run is started, not while it is written, so the file can grow past this by one
// run.
int64_t g_limit = 0;
int64_t g_highWater = 0;
// Logical end of the file, where the next run goes; it moves forward only when a run has been
// written completely.
int64_t g_size = 0;

// Read cache: sequential walks read whole blocks instead of one line at a time.
constexpr size_t kReadBlock = 65536;
std::vector<uint8_t> g_cache;
int64_t g_cacheStart = 0;
size_t g_cacheLen = 0;

// ---- Dump state (not part of the message, so not saved by the stack) ----
bool g_dumpMode = false;
int g_dumpFd = -1;
std::string g_dumpName;
std::string g_dumpBuf;  // text waiting to be written

bool DebugLogging() { return SysCfg.Debug != 0 || ForceDebug; }

void RaiseHighWater() {
  if (g_size > g_highWater) g_highWater = g_size;
}

// Needed whenever positions get reused: after emptying, offset 0 belongs to another run, and the
// old block would be served for it.
void InvalidateCache() { g_cacheLen = 0; }

// Makes Pos readable from the cache; false when it lies at or behind the end of the file.
bool Cache(int64_t pos) {
  if (g_fd < 0 || pos < 0 || pos >= g_size) return false;
  if (g_cacheLen > 0 && pos >= g_cacheStart && pos < g_cacheStart + static_cast<int64_t>(g_cacheLen))
    return true;
  if (g_cache.size() < kReadBlock) g_cache.resize(kReadBlock);
  ssize_t n;
  do {
    n = ::pread(g_fd, g_cache.data(), kReadBlock, pos);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    g_cacheLen = 0;
    if (n < 0) WriteLogIoError(IoErrorCode(errno), "Error reading swapfile");
    return false;
  }
  // A block begins at the requested position and not at a multiple of the block size, so a forward
  // walk gets a full block ahead of it.
  g_cacheStart = pos;
  g_cacheLen = static_cast<size_t>(n);
  return true;
}

// A request may span blocks: with 30 cached bytes left of 100 wanted, 30 are copied, Cache loads a
// block at the new position and the other 70 follow. On false, dst may be partly filled.
bool ReadBytes(int64_t pos, uint8_t* dst, size_t count) {
  while (count > 0) {
    if (!Cache(pos)) return false;
    size_t off = static_cast<size_t>(pos - g_cacheStart);
    size_t take = std::min(count, g_cacheLen - off);
    std::memcpy(dst, g_cache.data() + off, take);
    dst += take;
    pos += static_cast<int64_t>(take);
    count -= take;
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t count, int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = ::pwrite(fd, p, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// The " SWAPPING... " note while lines go to disk.
class SwapNote {
 public:
  SwapNote() {
    if (Quiet || NoFullScreen) return;
    win_.Open(62, 3, 15, 1, false);
    win_.WriteColorAt(62, 3, kPalMessage, " SWAPPING...   ");
  }
  ~SwapNote() {
    if (win_.Shown) win_.Close();
  }
  SwapNote(const SwapNote&) = delete;
  SwapNote& operator=(const SwapNote&) = delete;

 private:
  TextWindow win_;
};

// ---- Dump helpers ----
void DumpFlush() {
  if (g_dumpFd < 0 || g_dumpBuf.empty()) return;
  const char* p = g_dumpBuf.data();
  size_t n = g_dumpBuf.size();
  while (n > 0) {
    ssize_t w = ::write(g_dumpFd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      WriteLogIoError(IoErrorCode(errno), "Error writing dump file " + g_dumpName);
      break;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  // Cleared after a failed write too: the text is lost, but the buffer cannot grow without end.
  g_dumpBuf.clear();
}

void DumpPut(std::string_view text) {
  for (char c : text) g_dumpBuf += c == '\r' ? '\n' : c;
  if (g_dumpBuf.size() >= 32768) DumpFlush();
}

void DumpLine(std::string_view text) {
  DumpPut(text);
  g_dumpBuf += '\n';
}

}  // namespace

void SwapFile_Init() {
  g_inUse = false;
  g_highWater = 0;
}

bool SwapFileInUse() { return g_inUse; }
int64_t SwapFileHighWater() { return g_highWater; }
int64_t SwapFileSize() { return g_inUse ? g_size : 0; }

// The state variables are set only after the file is open and the space check has passed, so a
// failure leaves them as they were. If statvfs itself fails, the check is skipped and the file is
// used.
void STARTSWAPFILE(const std::string& path, int64_t size) {
  int64_t mb = size / 1048576;
  std::string sizeText = "(" + std::to_string(mb > 255 ? 255 : mb) + "Mb)";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "[STARTSWAPFILE] Cannot create swapfile " + path);
    return;
  }
  std::string full = ExpandPath(path);
  struct statvfs vfs {};
  std::string dir = PathToDir(full);
  if (::statvfs(dir.empty() ? "." : dir.c_str(), &vfs) == 0) {
    int64_t freeBytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    if (freeBytes < size) {
      WriteLog(1, "Not enough space " + sizeText + " on swap device. Disabling swapfile!");
      ::close(fd);
      ::unlink(path.c_str());
      return;
    }
  }
  WriteLog(7, "Using swapfile " + full + " " + sizeText);
  g_fd = fd;
  g_path = path;
  g_limit = size;
  g_size = 0;
  InvalidateCache();
  g_inUse = true;
}

void EmptySwapFile() {
  if (!g_inUse || g_size == 0) return;
  if (DebugLogging()) WriteLog(3, "Emptying swapfile (now " + std::to_string(g_size) + ")");
  RaiseHighWater();
  InvalidateCache();
  // On failure g_size stays, so new runs go behind the old ones.
  if (::ftruncate(g_fd, 0) != 0) {
    WriteLogIoError(IoErrorCode(errno), "Error emptying swapfile");
    return;
  }
  g_size = 0;
}

void RemoveSwapFile() {
  if (!g_inUse) return;
  RaiseHighWater();
  bool ok = ::close(g_fd) == 0;
  int err = errno;
  if (ok && ::unlink(g_path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) WriteLogIoError(IoErrorCode(err), "Error removing swapfile");
  g_fd = -1;
  g_size = 0;
  InvalidateCache();
  g_inUse = false;
}

// Turns each stretch of in-memory nodes into one run. The first node of the stretch is kept as its
// placeholder and the others are freed, so the order of the list is preserved without touching
// earlier runs. Locked lists are skipped because a walker may still hold one of their nodes.
void SwapOutLineList(LineList*& list) {
  if (!list || !g_inUse || list->Locked) return;
  LineNode* start = list->FirstInMemory;
  if (!start) return;  // everything is in the file already

  SwapNote note;
  size_t bufSize = 65520;
  // The buffer is halved until it fits the largest free block: with 20000 bytes free it goes
  // 65520, 32760, 16380. It never ends below 511, which still holds the longest piece and its
  // length byte (256).
  int64_t largest = platform::LargestFreeBlock();
  while (bufSize > 512 && static_cast<int64_t>(bufSize) > largest) bufSize /= 2;
  std::vector<uint8_t> buf;
  buf.reserve(bufSize);
  bool first = true;
  LineNode* n = start;
  LineNode* keepFrom = nullptr;  // first in-memory node left in memory when the file is full

  while (n) {
    if (n->Swapped) {  // a run already in the file keeps its place
      n = n->Next;
      continue;
    }
    if (g_size > g_limit) {
      WriteLog(1, "Swap file is full!");
      keepFrom = n;
      break;
    }
    if (first && DebugLogging()) WriteLog(3, "Swapping (" + std::to_string(g_size) + ")");
    first = false;
    int64_t runStart = g_size;
    int64_t at = g_size;
    bool ok = true;
    // After a failed write this still clears the buffer, so the loop below can run to its end
    // without writing more; ok then stops the run from being committed.
    auto flush = [&] {
      if (buf.empty()) return;
      if (ok && !WriteAll(g_fd, buf.data(), buf.size(), at)) {
        WriteLogIoError(IoErrorCode(errno), "Error writing swapfile");
        ok = false;
      }
      at += static_cast<int64_t>(buf.size());
      buf.clear();
    };
    // Write this node and every in-memory node after it as one run.
    LineNode* runFirst = n;
    LineNode* m = n;
    while (m && !m->Swapped) {
      std::string_view text(m->Text);
      // A line stretched by a walker beyond the length byte is kept as several lines; an empty
      // one (no characters) is left out, since a zero length ends the run.
      while (!text.empty()) {
        // The length byte holds at most 255: a line of 301 characters is stored as 255 and 46, and
        // is read back as two lines whose text joins up.
        std::string_view piece = text.substr(0, 255);
        text.remove_prefix(piece.size());
        if (buf.size() + piece.size() + 1 > bufSize) flush();
        buf.push_back(static_cast<uint8_t>(piece.size()));
        buf.insert(buf.end(), piece.begin(), piece.end());
      }
      m = m->Next;
    }
    if (buf.size() + 1 > bufSize) flush();
    buf.push_back(0);
    flush();
    if (!ok) {  // nothing was freed: the lines stay in memory
      ::ftruncate(g_fd, runStart);
      // g_size has not moved for this run, so the hint goes to its first node and a later call can
      // try the same lines again.
      keepFrom = runFirst;
      break;
    }
    g_size = at;
    // The run's first node becomes the swapped node; the others go.
    for (LineNode* d = runFirst->Next; d != m;) {
      LineNode* next = d->Next;
      FreeLineNode(d);
      d = next;
    }
    runFirst->Swapped = 1;
    runFirst->SwapPos = runStart;
    // Swapping with an empty string gives the storage back; clear() would usually keep the
    // capacity.
    std::string().swap(runFirst->Text);
    runFirst->Next = m;
    if (!m) list->Last = runFirst;
    n = m;
  }
  // The hint moves to the first node still in memory.
  list->FirstInMemory = keepFrom;
  RaiseHighWater();
}

void SwapOutAllLists(MsgRecord& message) {
  for (MsgRecord* m = &message; m; m = m->PrevMsg) {
    SwapOutLineList(m->HeaderTop_F);
    SwapOutLineList(m->HeaderTop_U);
    SwapOutLineList(m->FooterTop_F);
    SwapOutLineList(m->CopiedHeadersTop_F);
    for (int p = 1; p <= MAX_BODY_PARTS; ++p) SwapOutLineList(m->Body[p]);
  }
}

void SwapOutMessage() { SwapOutAllLists(Msg); }

int SwapPeekLength(int64_t pos) {
  uint8_t len = 0;
  if (!ReadBytes(pos, &len, 1)) return -1;
  return len;
}

// pos moves only when the whole line was read: for a length byte of 4 it advances by 5. At the end
// of the run, line keeps whatever it held before.
int SwapReadLine(int64_t& pos, std::string& line) {
  uint8_t len = 0;
  if (!ReadBytes(pos, &len, 1)) {
    WriteLog(0, "Swap file read error at " + std::to_string(pos));
    return -1;
  }
  if (len == 0) return 0;
  line.resize(len);
  if (!ReadBytes(pos + 1, reinterpret_cast<uint8_t*>(line.data()), len)) {
    WriteLog(0, "Swap file read error at " + std::to_string(pos));
    line.clear();
    return -1;
  }
  pos += 1 + len;
  return 1;
}

// ---- Message stack ----

void MsgPushState() {
  WriteLog(3, "== MsgPushState ==");
  MsgRecord* saved = new MsgRecord(Msg);
  // The saved copy now owns the lists, destinations and net/node lists. Msg must forget its
  // pointers before it is reset, or the new message would work on the saved one's data.
  Msg.PrevMsg = saved;
  Msg.HeaderTop_U = nullptr;
  Msg.HeaderTop_F = nullptr;
  Msg.FooterTop_F = nullptr;
  Msg.CopiedHeadersTop_F = nullptr;
  Msg.FirstDest = nullptr;
  for (auto& part : Msg.Body) part = nullptr;
  Msg.FirstSeenByPtr = nullptr;
  Msg.FirstPathPtr = nullptr;
  // A fresh state array for the new message, as large as the user base now is.
  AllocUserDeliveryFlags(std::max(saved->UserDeliveryCount, GetUserCount()));
  MsgsReset(false);
}

// Frees what the finished message still holds, then moves the saved one back. A pointer that also
// appears in the saved record is logged and left alone, since freeing it would destroy data about
// to be restored.
void MsgPopState() {
  MsgRecord* saved = Msg.PrevMsg;
  if (!saved) {
    WriteLog(0, "Unsynchronized call to MsgPopState");
    return;
  }
  WriteLog(3, "== MsgPopState ==");
  struct Named {
    LineList* MsgRecord::*field;
    const char* name;
  };
  const Named lists[] = {{&MsgRecord::HeaderTop_F, "HeaderTop_F"},
                         {&MsgRecord::HeaderTop_U, "HeaderTop_U"},
                         {&MsgRecord::FooterTop_F, "FooterTop_F"},
                         {&MsgRecord::CopiedHeadersTop_F, "CopiedHeadersTop_F"}};
  for (const Named& l : lists) {
    LineList*& mine = Msg.*(l.field);
    if (!mine) continue;
    if (mine == saved->*(l.field))
      WriteLog(0, std::string(l.name) + " is in use in MsgsPopState");
    else
      FreeLineList(mine);
  }
  for (int i = 1; i <= MAX_BODY_PARTS; ++i) {
    if (!Msg.Body[i]) continue;
    int shared = 0;
    // Compared with every saved part, as a shared list may hang under another number.
    for (int j = 1; j <= MAX_BODY_PARTS && !shared; ++j)
      if (saved->Body[j] == Msg.Body[i]) shared = j;
    if (shared)
      WriteLog(0, "Part " + std::to_string(i) + " is in use as " + std::to_string(shared) +
                      " in MsgsPopState");
    else
      FreeLineList(Msg.Body[i]);
  }
  if (Msg.FirstDest) {
    if (Msg.FirstDest == saved->FirstDest) {
      WriteLog(0, "FirstDest is in use n MsgsPopState");
    } else {
      WriteLog(0, "FirstDest is not empty in MsgsPopState");
      FreeDestinations(false);
    }
  }
  if (Msg.FirstSeenByPtr) {
    if (Msg.FirstSeenByPtr == saved->FirstSeenByPtr)
      WriteLog(0, "FirstSeenByPtr is in use in MsgsPopState");
    else
      FreeNetNodeList(Msg.FirstSeenByPtr);
  }
  if (Msg.FirstPathPtr) {
    if (Msg.FirstPathPtr == saved->FirstPathPtr)
      WriteLog(0, "FirstPathPtr is in use in MsgsPopState");
    else
      FreeNetNodeList(Msg.FirstPathPtr);
  }
  // Has to come before the assignment, which overwrites Msg's reference to this array.
  FreeUserDeliveryFlags();
  // PrevMsg is restored along with the rest, so Msg then points to the next lower level.
  Msg = std::move(*saved);
  delete saved;
}

// ---- Dump ----

bool DumpActive() { return g_dumpMode; }
std::string DumpFileName() { return g_dumpName; }

void DumpWriteText(const std::string& text) {
  if (g_dumpMode) DumpPut(text);
}

// A read error ends only the run it occurs in; the walk goes on with the next node.
void DumpLineList(LineList* list) {
  if (!list) return;
  for (LineNode* n = list->First; n; n = n->Next) {
    if (!n->Swapped) {
      DumpPut(n->Text);
      continue;
    }
    int64_t pos = n->SwapPos;
    std::string line;
    while (SwapReadLine(pos, line) == 1) DumpPut(line);
  }
}

void DumpStart() {
  if (g_dumpMode) return;
  // The name comes reserved: the file exists, empty, made for us alone.
  std::string name = GetUniqueFileName(SysCfg.OversizedPath, "");
  int fd = name.empty() ? -1 : ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    if (name.empty()) errno = ENOENT;
    WriteLogIoError(IoErrorCode(errno), "Unable to create dump file: " + name);
    return;
  }
  g_dumpFd = fd;
  g_dumpName = name;
  g_dumpBuf.clear();
  WriteLog(1, "Out of memory. Dumping msg to " + name);

  const std::string rule(79, '-');
  DumpLine(rule);
  DumpLine(std::string(kProductName) + " " + kVersion);
  DumpLine(rule);
  if (Msg.Ready_F != 0) {
    DumpLine("From: " + Msg.FromUser_F + "," + MsgsAddressText(Msg.FromAddr_F));
    for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
      const char* lead = d->RecipientKind <= 1 ? "To  : " : d->RecipientKind == 2 ? "Cc  : "
                                               : d->RecipientKind == 3 ? "Bcc : " : "";
      DumpLine(std::string(lead) + "\"" + d->Name + "\" at " + MsgsAddressText(d->FtnAddress) + " (" +
               d->RfcAddress + ")");
    }
    DumpLine("Subj: " + Msg.Subj_F);
    DumpLine("Date: " + Msg.Date_F);
    DumpLine(rule);
    DumpLineList(Msg.HeaderTop_F);
    DumpLineList(Msg.CopiedHeadersTop_F);
  } else {
    DumpLineList(Msg.HeaderTop_U);
  }
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    DumpLineList(Msg.Body[p]);
    // Each part is freed as soon as its text has been handed to the dump, which gives memory back
    // while the dump goes on.
    FreeLineList(Msg.Body[p]);
  }
  DumpFlush();
  // Set last: until here DumpWriteText ignores text, and a failed start leaves the mode off.
  g_dumpMode = true;
}

// g_dumpName is kept, so DumpFileName() still answers after closing.
void DumpClose() {
  if (g_dumpFd >= 0) {
    DumpFlush();
    if (::close(g_dumpFd) != 0) WriteLogIoError(IoErrorCode(errno), "Error closing dump file " + g_dumpName);
  }
  g_dumpFd = -1;
  g_dumpMode = false;
}

}  // namespace crv
