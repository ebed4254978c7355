// *.MSG file layer: header layout, numbering, listing, reading and msgindex.cl.
#include "ftn/dotmsg.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/fbuffer.h"
#include "foundation/globals.h"
#include "foundation/ftnaddress.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/msgimport.h"
#include "ftn/kludges.h"
#include "ftn/origin.h"
#include "ftn/rescan.h"
#include "ftn/scan.h"
#include "ftn/tosser.h"
#include "ui/screen.h"
#include "foundation/undojournal.h"
#include "ftn/msgbaseio.h"
#include "ftn/msgimport.h"

namespace crv {

namespace {

// Last number handed out per directory, for one run.
std::map<std::string, uint32_t> g_numberCache;

// The new message files of the toss's groups, per directory: held in memory and written under
// their numbers at the group's commit, after one journal record names them all.
struct HeldDir {
  std::string dir;
  std::vector<uint32_t> taken;     // numbers above the last handed out that files had (sorted)
  std::vector<std::string> files;  // the bytes of each new file, in the order of their messages
  std::vector<std::string> checks;  // of each file's bytes, for the journal (taken while they are at hand)
};
// What the run knows of a directory it wrote held files to: the directory's change time once
// they were written, and the numbers above the last handed out that other files had then. A
// group that finds the change time as it was does not read the directory again.
struct DirSeen {
  struct timespec ctime {}, mtime {};
  ino_t ino = 0;
  std::vector<uint32_t> taken;
};
std::map<std::string, DirSeen> g_dirSeen;
int g_groups = 0;
std::vector<HeldDir> g_held;  // the directories the group in hand stored into
bool g_heldFailed = false;    // a held file could not be written: the group is to be undone
uint32_t g_heldBatch = 0;
// Emptied file buffers of earlier groups, kept with their room for the next group's files (but
// the room of a large message, which is given back).
std::vector<std::string> g_spareFiles;
constexpr size_t kSpareFileRoom = 64 * 1024;

// Gives the buffers of Files back for reuse.
void SpareHeldFiles(std::vector<std::string>& files) {
  for (std::string& f : files) {
    if (f.capacity() > kSpareFileRoom) continue;
    f.clear();
    g_spareFiles.push_back(std::move(f));
  }
  files.clear();
}

void SpareHeldDirs() {
  for (HeldDir& held : g_held) {
    SpareHeldFiles(held.files);
    held.checks.clear();
  }
  g_held.clear();
}

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool EndsWithMsg(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 's' && (ext[3] | 0x20) == 'g';
}

// The number of a file name whose part before the first dot is one (at most nine digits).
std::optional<uint32_t> StemNumber(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  if (!AllDigits(stem)) return std::nullopt;
  uint32_t n = 0;
  for (char c : stem) n = n * 10 + static_cast<uint32_t>(c - '0');
  return n;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool PWriteAll(int fd, const void* data, size_t n, off_t pos) {
  if (!UndoJournal_BeforeWrite(fd, pos, n)) {
    errno = EIO;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, pos);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    pos += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The numbers of the *.msg files (any case) of Dir; false when Dir cannot be read.
bool ReadMsgNumbers(const std::string& dir, std::vector<uint32_t>& numbers) {
  numbers.clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (!EndsWithMsg(name)) continue;
    if (const std::optional<uint32_t> n = StemNumber(name)) numbers.push_back(*n);
  }
  ::closedir(d);
  return true;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Keeps the taken numbers above Last.
void DropTakenUpTo(std::vector<uint32_t>& taken, uint32_t last) {
  taken.erase(taken.begin(), std::upper_bound(taken.begin(), taken.end(), last));
}

// Reads the numbers Dir holds above the last one handed out into Held (the highest becomes
// the last handed out where the run has not numbered in Dir yet). Unless Again, a directory
// unchanged since the run last wrote there is not read: what it held then still holds.
bool ReadTakenNumbers(HeldDir& held, bool again) {
  auto seen = g_dirSeen.find(held.dir);
  auto cached = g_numberCache.find(held.dir);
  if (!again && seen != g_dirSeen.end() && cached != g_numberCache.end()) {
    struct stat st {};
    if (::stat(held.dir.c_str(), &st) == 0 && st.st_ino == seen->second.ino &&
        SameTime(st.st_ctim, seen->second.ctime) && SameTime(st.st_mtim, seen->second.mtime)) {
      held.taken = seen->second.taken;
      DropTakenUpTo(held.taken, cached->second);
      return true;
    }
  }
  if (seen != g_dirSeen.end()) g_dirSeen.erase(seen);
  std::vector<uint32_t> numbers;
  if (!ReadMsgNumbers(held.dir, numbers)) return false;
  auto it = g_numberCache.find(held.dir);
  if (it == g_numberCache.end()) {
    uint32_t highest = 0;
    for (uint32_t n : numbers) highest = std::max(highest, n);
    it = g_numberCache.emplace(held.dir, highest).first;
  }
  held.taken.clear();
  for (uint32_t n : numbers)
    if (n > it->second) held.taken.push_back(n);
  std::sort(held.taken.begin(), held.taken.end());
  return true;
}

// Writes the held files of a directory, each under the next free number (one create, one
// write, one close), after one journal record has named them with their bytes. A number
// another program took meanwhile (the exclusive create fails) makes the directory be read
// again and the rest numbered anew, named in a new record before they are created. A file
// that cannot be written whole is removed again; false then (logged).
bool WriteHeldDir(HeldDir& held) {
  std::vector<std::string> names;  // of the files created
  std::vector<uint32_t> numbers(held.files.size());
  names.reserve(held.files.size());
  const uint32_t batch = ++g_heldBatch;
  uint32_t& last = g_numberCache[held.dir];
  for (int round = 0; names.size() < held.files.size(); ++round) {
    if (round == 1000) {
      WriteLog(1, "Error creating a message file in " + held.dir + ": no free number");
      MsgBase_NoteStoreFailure(EEXIST);
      return false;
    }
    const size_t done = names.size();
    std::vector<UndoNewFile> list;
    list.reserve(held.files.size());
    for (size_t i = 0; i < done; ++i) list.push_back({names[i], held.files[i], held.checks[i]});
    uint32_t n = last;
    for (size_t i = done; i < held.files.size(); ++i) {
      do ++n;
      while (std::binary_search(held.taken.begin(), held.taken.end(), n));
      numbers[i] = n;
      list.push_back({std::to_string(n) + ".msg", held.files[i], held.checks[i]});
    }
    if (!UndoJournal_BeforeCreateFiles(held.dir, batch, list)) {
      WriteLog(1, "Error creating " + held.dir + list[done].name + ": the undo journal cannot be written");
      MsgBase_NoteStoreFailure(EIO);
      return false;
    }
    // The names are looked up from a handle of the directory: its path is walked once a group.
    const int dirFd = ::open(held.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct DirHandle {
      int fd;
      ~DirHandle() {
        if (fd >= 0) ::close(fd);
      }
    } dirHandle{dirFd};
    for (size_t i = done; i < held.files.size(); ++i) {
      const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
      const int fd = dirFd >= 0 ? ::openat(dirFd, list[i].name.c_str(), flags, 0644)
                                : ::open((held.dir + list[i].name).c_str(), flags, 0644);
      if (fd < 0 && errno == EEXIST) {
        if (!ReadTakenNumbers(held, true)) held.taken.push_back(numbers[i]);
        std::sort(held.taken.begin(), held.taken.end());
        break;
      }
      int err = fd < 0 ? errno : 0;
      const auto path = [&] { return held.dir + list[i].name; };
      if (fd < 0) {
        WriteLogIoError(IoErrorCode(err), "Error creating " + path());
      } else if (!WriteAll(fd, held.files[i].data(), held.files[i].size())) {
        err = errno ? errno : EIO;
        WriteLogIoError(IoErrorCode(err), "Error writing " + std::to_string(held.files[i].size()) + " bytes to " + path());
        ::close(fd);
      } else if (::close(fd) != 0) {
        err = errno ? errno : EIO;
        WriteLogIoError(IoErrorCode(err), "Error closing " + path());
      }
      if (err != 0) {
        if (fd >= 0) ::unlink(path().c_str());
        MsgBase_NoteStoreFailure(err);
        return false;
      }
      names.push_back(std::move(list[i].name));
      last = numbers[i];
    }
  }
  SpareHeldFiles(held.files);
  held.checks.clear();
  // The directory as our files left it: another program's file shows in a new change time.
  struct stat st {};
  if (::stat(held.dir.c_str(), &st) == 0) {
    DirSeen& seen = g_dirSeen[held.dir];
    seen.ino = st.st_ino;
    seen.ctime = st.st_ctim;
    seen.mtime = st.st_mtim;
    seen.taken = held.taken;
    DropTakenUpTo(seen.taken, last);
  }
  return true;
}

// The held directory for a message file of Dir in the group in hand (its numbers read when the
// group first stores into it); -1 when files are not held (no group, no journal) or Dir
// cannot be read (the file is then written at once, and fails there).
int HeldDirFor(const std::string& dir) {
  if (g_groups == 0 || g_heldFailed || !UndoJournal_Active()) return -1;
  for (size_t i = 0; i < g_held.size(); ++i)
    if (g_held[i].dir == dir) return static_cast<int>(i);
  HeldDir held;
  held.dir = dir;
  if (!ReadTakenNumbers(held, false)) return -1;
  g_held.push_back(std::move(held));
  return static_cast<int>(g_held.size() - 1);
}

// A reader or another writer of Dir finds the files held for it in place. A file that cannot
// be written fails the group, which the toss then undoes.
void WriteHeldFilesOf(const std::string& dir) {
  if (g_heldFailed) return;
  for (HeldDir& held : g_held) {
    if (held.dir == dir && !held.files.empty() && !WriteHeldDir(held)) {
      g_heldFailed = true;
      UndoJournal_BreakGroup();
    }
  }
}

uint16_t TwoDigits(std::string_view s, size_t at) {
  if (s.size() < at + 2) return 0;
  char a = s[at], b = s[at + 1];
  if (a == ' ') a = '0';
  if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
  return static_cast<uint16_t>((a - '0') * 10 + (b - '0'));
}

}  // namespace

void PutFidoMsgHeader(uint8_t* p, const FidoMsgHeaderRecord& h) {
  PutCStr(p + 0, 36, h.FromName);
  PutCStr(p + 36, 36, h.ToName);
  PutCStr(p + 72, 72, h.Subject);
  PutCStr(p + 144, 20, h.Date);
  PutU16(p + 164, h.TimesRead);
  PutU16(p + 166, h.DestNode);
  PutU16(p + 168, h.OrigNode);
  PutU16(p + 170, h.Cost);
  PutU16(p + 172, h.OrigNet);
  PutU16(p + 174, h.DestNet);
  PutU16(p + 176, h.DestZone);
  PutU16(p + 178, h.OrigZone);
  PutU16(p + 180, h.DestPoint);
  PutU16(p + 182, h.OrigPoint);
  PutU16(p + 184, h.ReplyTo);
  PutU16(p + 186, h.Attr);
  PutU16(p + 188, h.NextReply);
}
static_assert(kFidoMsgHeaderSize == 188 + 2, "header ends with the next-reply word");

FidoMsgHeaderRecord GetFidoMsgHeader(const uint8_t* p) {
  FidoMsgHeaderRecord h;
  h.FromName = GetCStr(p + 0, 36);
  h.ToName = GetCStr(p + 36, 36);
  h.Subject = GetCStr(p + 72, 72);
  h.Date = GetCStr(p + 144, 20);
  h.TimesRead = GetU16(p + 164);
  h.DestNode = GetU16(p + 166);
  h.OrigNode = GetU16(p + 168);
  h.Cost = GetU16(p + 170);
  h.OrigNet = GetU16(p + 172);
  h.DestNet = GetU16(p + 174);
  h.DestZone = GetU16(p + 176);
  h.OrigZone = GetU16(p + 178);
  h.DestPoint = GetU16(p + 180);
  h.OrigPoint = GetU16(p + 182);
  h.ReplyTo = GetU16(p + 184);
  h.Attr = GetU16(p + 186);
  h.NextReply = GetU16(p + 188);
  return h;
}

void OpusDateWords(std::string_view d, uint16_t& dateWord, uint16_t& timeWord) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  uint16_t day = TwoDigits(d, 0);
  uint16_t month = 1;
  if (d.size() >= 6) {
    for (int i = 0; i < 12; ++i)
      if (d.substr(3, 3) == kMonths[i]) month = static_cast<uint16_t>(i + 1);
  }
  uint16_t yy = TwoDigits(d, 7);
  uint16_t year = static_cast<uint16_t>(yy > 79 ? 1900 + yy : 2000 + yy);
  uint16_t hour = TwoDigits(d, 11), minute = TwoDigits(d, 14), second = TwoDigits(d, 17);
  dateWord = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | (day & 0x1F));
  timeWord = static_cast<uint16_t>((hour << 11) | ((minute & 0x3F) << 5) | ((second / 2) & 0x1F));
}

// ---- Numbering -------------------------------------------------------------------------------

void ResetMsgNumberCache() {
  g_numberCache.clear();
  g_dirSeen.clear();
}
void FreeMsgNumberCache() { ResetMsgNumberCache(); }

std::string FidoMsgDirectory(std::string_view dir) {
  std::string d(dir);
  while (!d.empty() && d.back() == ' ') d.pop_back();
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

std::string NextFreeMsgNumber(const std::string& dirIn) {
  std::string dir = FidoMsgDirectory(dirIn);
  WriteHeldFilesOf(dir);
  auto it = g_numberCache.find(dir);
  if (it != g_numberCache.end()) {
    uint32_t n = it->second + 1;
    // Other software may drop N.MSG in capitals; a taken lower-case name (our own form) makes the
    // exclusive create fail and the next number come.
    while (PathExists(dir + std::to_string(n) + ".MSG")) ++n;
    it->second = n;
    return std::to_string(n);
  }
  uint32_t highest = 0;
  std::vector<FidoMsgEntry> files;
  if (ListFidoMsgFiles(dir, files)) {
    for (const FidoMsgEntry& f : files)
      if (f.NumberValid) highest = std::max(highest, f.Number);
  }
  g_numberCache[dir] = highest + 1;
  return std::to_string(highest + 1);
}

int CreateNextFidoMsgFile(const std::string& dirIn, std::string& name) {
  std::string dir = FidoMsgDirectory(dirIn);
  // A number taken by another writer between the test and the create is skipped, never replaced.
  for (int tries = 0; tries < 10000; ++tries) {
    name = dir + NextFreeMsgNumber(dir) + ".msg";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 && !UndoJournal_Created(name)) {
      ::close(fd);
      ::unlink(name.c_str());
      errno = EIO;
      return -1;
    }
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// ---- The toss's groups -------------------------------------------------------------------------

void DotMsgBeginGroups() { ++g_groups; }

bool DotMsgCommitGroup() {
  if (g_heldFailed) return false;
  for (HeldDir& held : g_held) {
    if (!held.files.empty() && !WriteHeldDir(held)) {
      g_heldFailed = true;
      return false;
    }
  }
  SpareHeldDirs();  // the next group reads the directories again
  return true;
}

void DotMsgDiscardGroup() {
  SpareHeldDirs();
  g_heldFailed = false;
}

void DotMsgEndGroups() {
  if (g_groups == 0) return;
  if (--g_groups > 0) return;
  DotMsgCommitGroup();
  DotMsgDiscardGroup();
}

// ---- Listing and reading ---------------------------------------------------------------------

bool ListFidoMsgFiles(const std::string& dirIn, std::vector<FidoMsgEntry>& out) {
  out.clear();
  std::string dir = FidoMsgDirectory(dirIn);
  WriteHeldFilesOf(dir);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!EndsWithMsg(name)) continue;
    FidoMsgEntry entry;
    entry.Name = name;
    if (const std::optional<uint32_t> n = StemNumber(name)) {
      entry.NumberValid = true;
      entry.Number = *n;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const FidoMsgEntry& a, const FidoMsgEntry& b) {
    if (a.NumberValid != b.NumberValid) return a.NumberValid;
    if (a.Number != b.Number) return a.Number < b.Number;
    return a.Name < b.Name;
  });
  return true;
}

bool ReadFidoMsgFile(const std::string& path, FidoMsgHeaderRecord& header, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    data.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  if (data.size() < kFidoMsgHeaderSize) return false;
  header = GetFidoMsgHeader(reinterpret_cast<const uint8_t*>(data.data()));
  size_t end = data.find('\0', kFidoMsgHeaderSize);
  if (end == std::string::npos) end = data.size();
  text = data.substr(kFidoMsgHeaderSize, end - kFidoMsgHeaderSize);
  return true;
}

bool WriteNewFidoMsg(const std::string& dir, const FidoMsgHeaderRecord& header, std::string_view text,
                     std::string* nameOut) {
  std::string name;
  int fd = CreateNextFidoMsgFile(dir, name);
  if (fd < 0) return false;
  std::string data(kFidoMsgHeaderSize, '\0');
  PutFidoMsgHeader(reinterpret_cast<uint8_t*>(data.data()), header);
  data.append(text);
  data.push_back('\0');
  bool ok = WriteAll(fd, data.data(), data.size());
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(name.c_str());
  if (ok && nameOut) *nameOut = name;
  return ok;
}

bool RewriteFidoMsgHeader(const std::string& path, const FidoMsgHeaderRecord& header) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buf[kFidoMsgHeaderSize];
  PutFidoMsgHeader(buf, header);
  bool ok = PWriteAll(fd, buf, sizeof buf, 0);
  if (::close(fd) != 0) ok = false;
  return ok;
}

// ---- msgindex.cl -----------------------------------------------------------------------------

bool FidoMsgStamp(const std::string& path, uint32_t& stamp) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  std::tm tm{};
  time_t t = st.st_mtime;
  if (::localtime_r(&t, &tm) == nullptr) return false;
  uint32_t timeWord = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  stamp = (timeWord << 16) | (static_cast<uint32_t>(st.st_size) & 0xFFFF);
  return true;
}

int OpenMsgIndex(const std::string& dir) {
  std::string name = FidoMsgDirectory(dir) + kMsgIndexName;
  return ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

bool ReadMsgIndexEntry(int fd, uint32_t n, uint32_t& stamp) {
  uint8_t b[4];
  ssize_t r = ::pread(fd, b, 4, static_cast<off_t>(n) * 4);
  if (r != 4) return false;
  stamp = GetU32(b);
  return true;
}

bool WriteMsgIndexEntry(int fd, uint32_t n, uint32_t stamp) {
  uint8_t b[4];
  PutU32(b, stamp);
  return PWriteAll(fd, b, 4, static_cast<off_t>(n) * 4);
}

// ---- Reading into the current message -------------------------------------------------------

namespace {
std::string TrimBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
}  // namespace

bool FidoMsgReadIntoMsg(const std::string& path, FidoMsgHeaderRecord& h) {
  std::string text;
  if (!ReadFidoMsgFile(path, h, text)) return false;
  FidoMsgHeaderIntoMsg(h);
  std::string held;
  StoredTextIntoMsg(text, held, false, false);
  FinishFtnKludgeParsing(held);
  return true;
}

void FidoMsgHeaderIntoMsg(const FidoMsgHeaderRecord& h) {
  Msg.FromUser_F = TrimBlanks(h.FromName);
  Msg.ToUser_F = TrimBlanks(h.ToName);
  Msg.Subj_F = TrimBlanks(h.Subject);
  Msg.Date_F = ParseFtnDate(h.Date);
  Msg.Cost_F = h.Cost;
  Msg.Attr_F = h.Attr;
  Msg.FromAddr_F = FtnAddress{0, h.OrigNet, h.OrigNode, 0, ""};
  Msg.ToAddr_F = FtnAddress{0, h.DestNet, h.DestNode, 0, ""};
}

// ---- Scan --------------------------------------------------------------------------------------

namespace {
constexpr size_t kLogExportedMessages = 15;  // "Exported messages"
constexpr uint8_t kMailerFrontDoor = 1;

bool ReadOnlyFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The area's directory and its *.MSG files; false (logged where the area is wrong) when there is
// nothing to walk. The scan and the rescan start alike.
bool ListAreaMsgFiles(const AreaRecord& area, const std::string& who, std::string& dir,
                      std::vector<FidoMsgEntry>& files) {
  if (area.MsgBasePath.empty()) {
    WriteLog(2, who + " Path not defined for *.MSG area " + area.AreaName_F);
    return false;
  }
  DeliveringSystemRecNr = NILRecordNr;
  std::string path = area.MsgBasePath;
  while (!path.empty() && (path.back() == '/' || path.back() == ' ')) path.pop_back();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    WriteLog(2, "Directory " + path + " does not exist!");
    return false;
  }
  dir = path + "/";
  return ListFidoMsgFiles(dir, files) && !files.empty();
}
}  // namespace

void ScanFidoMsgArea(uint16_t areaRecNr, const AreaRecord& area, bool primary, bool tossBad) {
  std::string dir;
  std::vector<FidoMsgEntry> files;
  if (!ListAreaMsgFiles(area, "[Scan]", dir, files)) return;
  int index = -1;
  if (!tossBad) {
    index = OpenMsgIndex(dir);
    if (index < 0) {
      WriteLogIoError(IoErrorCode(errno), "Error accessing msgindex.cl");
      return;
    }
  }
  const bool logExported = SysCfg.LogSwitches[kLogExportedMessages] != 0;
  bool announced = false;
  SetKludgeTossBadMode(tossBad);
  for (const FidoMsgEntry& f : files) {
    if (AbortFlag) break;
    std::string name = dir + f.Name;
    if (!f.NumberValid) {
      WriteLogCont("Ignoring invalid number in *.MSG filename " + f.Name);
      continue;
    }
    if (ReadOnlyFile(name)) {
      if (SysCfg.Debug) WriteLog(4, "Skipping locked message " + f.Name);
      continue;
    }
    uint32_t stamp = 0;
    bool stamped = !tossBad && FidoMsgStamp(name, stamp);
    if (stamped && !CleanScan) {
      uint32_t seen = 0;
      if (ReadMsgIndexEntry(index, f.Number, seen) && seen == stamp) continue;
    }
    if (KeyPressed() && ReadKey() == kKeyEsc) {
      AbortFlag = true;
      break;
    }
    // Stamped before the hand-over: a message that fails further on is not retried unless it changes.
    if (stamped && !WriteMsgIndexEntry(index, f.Number, stamp))
      WriteLogIoError(IoErrorCode(errno), "Error updating *.MSG index at " + std::to_string(4ull * f.Number));
    struct stat st;
    off_t size = ::stat(name.c_str(), &st) == 0 ? st.st_size : 0;
    Progress_SetReading(name, size);
    FidoMsgHeaderRecord h;
    std::string text;
    if (::access(name.c_str(), R_OK) != 0) {
      WriteLog(1, "Failed to open " + name);
      continue;
    }
    if (!ReadFidoMsgFile(name, h, text)) {
      WriteLog(1, "Unable to read from " + name);
      continue;
    }
    if (!tossBad) {
      if (h.Attr & (kFidoSent | kFidoOrphan | kFidoFileRequest)) continue;
      // Echomail tossed in from outside is no mail of ours to send.
      if (area.AreaType == AreaEcho && !(h.Attr & kFidoLocal)) continue;
      bool held = SysCfg.MailerType == kMailerFrontDoor && (h.Attr & kFidoHold);
      if (((h.Attr & kFidoReceived) || held) && !(h.Attr & kFidoFileAttached)) continue;
    }
    ResetKludgeParseState();
    MsgsNew();
    if (!tossBad) {
      if (area.AreaType == AreaEcho) {
        Msg.Ready_F = ReadyF_ScannedEcho;
        Msg.Area_F = area.AreaName_F;
      } else {
        Msg.Ready_F = ReadyF_ScannedNet;
      }
    }
    if (!FidoMsgReadIntoMsg(name, h)) {
      WriteLog(1, "Unable to read from " + name);
      continue;
    }
    if (Msg.Flags_F & FlagBit(flgLOK)) continue;
    if (tossBad && Msg.AreaRecNr_F == NILRecordNr) continue;
    const bool netmail = Msg.Ready_F == ReadyF_ScannedNet;
    if (Msg.FromAddr_F.zone == 0) {
      uint8_t aka = netmail || area.OriginAka == 0 ? 1 : area.OriginAka;
      CompleteFtnAddress(SysCfg.Aka[std::min<size_t>(aka, kAkaCount) - 1], Msg.FromAddr_F);
    }
    if (Msg.ToAddr_F.zone == 0) Msg.ToAddr_F.zone = Msg.FromAddr_F.zone;
    if (SysCfg.MailerType == kMailerFrontDoor && netmail && IsOurAka(Msg.FromAddr_F) && Msg.FromUser_F == "ARCmail")
      continue;
    if (!tossBad && netmail && !ShouldExportNetmail(primary, Msg.ToUser_F, Msg.ToAddr_F)) continue;
    Msg.Attr_F = static_cast<uint16_t>(Msg.Attr_F & ~(kFidoLocal | kFidoUnused));
    if (Msg.Ready_F == ReadyF_ScannedEcho) AddTearAndOrigin(area);
    if (!tossBad && !announced) {
      WriteLog(6, "Exporting from " + area.AreaName_F + " (*.MSG)");
      announced = true;
    }
    if (netmail && logExported) {
      WriteLog(6, "  Exporting " + f.Name + " for \"" + Msg.ToUser_F + "\"%" + FtnAddressToText(Msg.ToAddr_F));
    } else if (!netmail && tossBad) {
      WriteLog(4, "  Re-tossing BAD message to " + Msg.Area_F);
    }
    Progress_Add(PrgInMsgMsgs, 1);
    Progress_Add(PrgInMsgBytes, size);
    Progress_Add(netmail ? PrgInMsgNet : PrgInMsgEcho, 1);

    uint8_t disposition = DeliverScannedMessage(areaRecNr, tossBad);
    if (disposition == ScanNotDelivered) continue;
    if (disposition == ScanExportedRemove) {
      if (::unlink(name.c_str()) != 0)
        WriteLogIoError(IoErrorCode(errno), "[ScanFidoMsgArea] Unable to delete " + name);
      continue;
    }
    // The header as it is in the file now gets the mark.
    FidoMsgHeaderRecord now;
    std::string ignored;
    if (!ReadFidoMsgFile(name, now, ignored)) now = h;
    if (disposition == ScanExported) now.Attr |= kFidoSent;
    if (disposition == ScanHandledKeep) now.Attr |= kFidoReceived;
    if (disposition == ScanNotExported) now.Attr |= kFidoOrphan;
    if (!RewriteFidoMsgHeader(name, now))
      WriteLogIoError(IoErrorCode(errno), "Unable to update *.MSG message header");
  }
  SetKludgeTossBadMode(false);
  if (index >= 0 && ::close(index) != 0) WriteLogIoError(IoErrorCode(errno), "Error closing *.MSG index file");
  MsgsNew();
}

// ---- Rescan ------------------------------------------------------------------------------------

void RescanFidoMsgArea(const AreaRecord& area) {
  std::string dir;
  std::vector<FidoMsgEntry> files;
  if (!ListAreaMsgFiles(area, "[Rescan]", dir, files)) return;
  for (const FidoMsgEntry& f : files) {
    if (AbortFlag) break;
    std::string name = dir + f.Name;
    if (!f.NumberValid) {
      WriteLogCont("Ignoring invalid number in *.MSG filename " + f.Name);
      continue;
    }
    if (ReadOnlyFile(name)) continue;
    if (KeyPressed() && ReadKey() == kKeyEsc) {
      AbortFlag = true;
      break;
    }
    FidoMsgHeaderRecord h;
    std::string text;
    if (::access(name.c_str(), R_OK) != 0) {
      WriteLog(1, "Failed to open " + name);
      continue;
    }
    if (!ReadFidoMsgFile(name, h, text)) {
      WriteLog(1, "Unable to read from " + name);
      continue;
    }
    if (h.Attr & (kFidoFileRequest | kFidoHold)) continue;
    DateTimeRecord dt;
    FtnDateStr2DateTime(ParseFtnDate(h.Date), dt);
    const uint8_t filter = RescanFilter(DateTime2Secs(dt));
    if (filter == kRescanStop) break;
    if (filter == kRescanSkip) continue;
    ResetKludgeParseState();
    MsgsNew();
    if (!(h.Attr & kFidoLocal)) SetKludgeWrittenElsewhere();
    Msg.Ready_F = ReadyF_ScannedEcho;
    Msg.Area_F = area.AreaName_F;
    if (!FidoMsgReadIntoMsg(name, h)) {
      WriteLog(1, "Unable to read from " + name);
      continue;
    }
    if (Msg.Flags_F & FlagBit(flgLOK)) continue;
    if (Msg.FromAddr_F.zone == 0) {
      uint8_t aka = area.OriginAka == 0 ? 1 : area.OriginAka;
      CompleteFtnAddress(SysCfg.Aka[std::min<size_t>(aka, kAkaCount) - 1], Msg.FromAddr_F);
    }
    if (Msg.ToAddr_F.zone == 0) Msg.ToAddr_F.zone = Msg.FromAddr_F.zone;
    Msg.Attr_F = static_cast<uint16_t>(Msg.Attr_F & ~(kFidoLocal | kFidoUnused));
    AddTearAndOrigin(area);
    RescanExportMessage();
  }
  MsgsNew();
}

namespace {
// The rescan of a *.MSG area walks the directory through this reader.
[[maybe_unused]] const bool g_rescanWalkerSet = [] {
  RescanWalkers w = GetRescanWalkers();
  w.FidoMsg = RescanFidoMsgArea;
  SetRescanWalkers(w);
  return true;
}();
}  // namespace

// ---- Import of the current message -------------------------------------------------------------

namespace {

int64_t ListTotal(const LineList* l) { return l ? l->Total : 0; }

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

bool IsNetmail() { return Msg.Ready_F == ReadyF_ScannedNet || Msg.Ready_F == ReadyF_Netmail; }

// The file being written by the import: an unnamed file of the base's directory (or a hidden
// temporary one where the file system has none) that gets its message number only once it is
// whole, so that a stopped run leaves no half message for a reader or the next scan.
struct ImportFile {
  MsgBaseUnnamedFile file;
  std::string dir;
  std::string name;  // for the log: the directory until the message has its number
  bool failed = false;
  int err = 0;  // errno of a failed write
  uint32_t size = 0, crc = 0xFFFFFFFFu;  // of the bytes written, for the undo journal
  int held = -1;  // in a group: the held directory the file goes to at the commit
};
ImportFile g_out;
std::string g_outData;  // the part's bytes, written with one call when it is whole

bool OpenImportFile(const std::string& dir) {
  g_out = ImportFile{};
  g_outData.clear();
  g_out.dir = dir;
  g_out.name = dir;
  g_out.held = HeldDirFor(dir);
  return g_out.held >= 0 || MsgBaseOpenUnnamed(dir, g_out.file);
}

// Gives the whole file the next free number (a number another writer took meanwhile is skipped).
bool PublishImportFile() {
  for (int tries = 0; tries < 10000; ++tries) {
    const std::string name = g_out.dir + NextFreeMsgNumber(g_out.dir) + ".msg";
    if (!UndoJournal_BeforeCreate(name, g_out.size, g_out.crc)) {
      WriteLog(1, "Error creating " + name + ": the undo journal cannot be written");
      return false;
    }
    if (MsgBaseLinkUnnamed(g_out.file, name)) {
      g_out.name = name;
      return true;
    }
    if (errno != EEXIST) {
      WriteLogIoError(IoErrorCode(errno), "Error creating " + name);
      return false;
    }
  }
  WriteLog(1, "Error creating a message file in " + g_out.dir + ": no free number");
  return false;
}

void FidoMsg_WriteBlock(const uint8_t* data, uint16_t count) {
  if (g_out.failed || (g_out.file.fd < 0 && g_out.held < 0)) return;
  Progress_Add(PrgOutMsgBytes, count);
  g_outData.append(reinterpret_cast<const char*>(data), count);
}

// Writes the part's bytes with one call.
void WriteImportData() {
  if (g_out.held >= 0) return;  // the whole file waits for the commit
  if (!g_out.failed && g_out.file.fd >= 0 && !g_outData.empty() &&
      !WriteAll(g_out.file.fd, g_outData.data(), g_outData.size())) {
    g_out.size = UINT32_MAX;
    g_out.err = errno;
    WriteLogIoError(IoErrorCode(g_out.err), "Error writing " + std::to_string(g_outData.size()) + " bytes to " + g_out.name);
    g_out.failed = true;
  } else if (UndoJournal_Active()) {
    g_out.size += static_cast<uint32_t>(g_outData.size());
    g_out.crc = UpdateCrc32(g_out.crc, g_outData.data(), g_outData.size());
  }
  g_outData.clear();
}

// Writes and closes the file of one part; a part that could not be written whole is removed
// again, so that no half message is left for a reader or the next scan.
bool FinishFile() {
  if (g_out.held >= 0) {
    HeldDir& held = g_held[static_cast<size_t>(g_out.held)];
    held.checks.push_back(UndoJournal_FileCheck(g_outData));
    held.files.push_back(std::move(g_outData));
    g_outData.clear();
    if (!g_spareFiles.empty()) {
      g_outData = std::move(g_spareFiles.back());
      g_spareFiles.pop_back();
    }
    g_out = ImportFile{};
    return true;
  }
  WriteImportData();
  bool ok = !g_out.failed && PublishImportFile();
  if (!MsgBaseCloseUnnamed(g_out.file)) {
    WriteLogIoError(IoErrorCode(errno), "Error closing " + g_out.name);
    if (ok) ::unlink(g_out.name.c_str());
    ok = false;
  }
  g_out = ImportFile{};
  return ok;
}

}  // namespace

void FidoMsg_CalcSplit(uint16_t& parts, int64_t& partSize, bool withAttachments) {
  parts = 0;
  partSize = 0x7FFFFFFF;
  int64_t limit = SysCfg.MessageSizeMsg;
  if (limit == 0) return;
  partSize = limit - static_cast<int64_t>(kFidoMsgHeaderSize) - ListTotal(Msg.HeaderTop_F) -
             ListTotal(Msg.CopiedHeadersTop_F) - ListTotal(Msg.FooterTop_F) - 64 - 200;
  if (IsNetmail()) partSize -= 41;
  parts = MsgsSplitParts(partSize, "*.MSG import", withAttachments);
}

namespace {
std::string g_attachments;  // paths of the files decoded for the message, blank-separated

void FidoMsg_AttachFile(const std::string& path, const std::string& originalName) {
  WriteLog(6, "*.MSG: attaching file");
  WriteLogCont("  Path: \"" + path + "\"");
  WriteLogCont("  OriginalName: \"" + originalName + "\" (cannot store this)");
  if (!g_attachments.empty()) g_attachments += ' ';
  g_attachments += path;
}
}  // namespace

void ImportToFidoMsgArea(const std::string& areaTag, const std::string& basePath,
                         const std::string& decodePath, bool decode) {
  (void)areaTag;
  // Decoded parts are stored as their notes; without decoding every line of them goes in.
  const bool withAttachments = !decode;
  if (Msg.Date_F.empty()) WriteLog(0, "[Import*.MSG] Detected missing date!");
  std::string dir = FidoMsgDirectory(basePath);
  Progress_SetWriting(dir, 0);
  g_attachments.clear();
  if (decode) DecodeImportAttachments(decodePath, FidoMsg_AttachFile);
  const std::string attachments = g_attachments;

  uint16_t parts = 0;
  int64_t partSize = 0;
  FidoMsg_CalcSplit(parts, partSize, withAttachments);
  BodyCursor cursor;
  InitBodyCursor(cursor, withAttachments ? 1 : 0);

  for (uint16_t part = 1;; ++part) {
    if (!OpenImportFile(dir)) {
      const int err = errno;
      WriteLogIoError(IoErrorCode(err), "Error creating a message file in " + dir + "; aborting!");
      g_out = ImportFile{};
      MsgBase_NoteStoreFailure(err);
      return;
    }
    if (SysCfg.Debug) WriteLogCont("  Creating a message in " + dir);
    Progress_Add(PrgOutMsgMsgs, 1);
    Progress_Add(IsNetmail() ? PrgOutMsgNet : PrgOutMsgEcho, 1);
    if (!PackBufInit([](const uint8_t* b, uint16_t n, void*) { FidoMsg_WriteBlock(b, n); }, PackEolCr,
                     nullptr)) {
      g_out.failed = true;
      FinishFile();
      MsgBase_NoteStoreFailure();
      return;
    }
    std::string subject = Cut(attachments.empty() ? Msg.Subj_F : attachments, 71);
    if (parts > 1) subject = Cut("(" + std::to_string(part) + "/" + std::to_string(parts) + ") " + subject, 71);

    FidoMsgHeaderRecord h;
    h.FromName = Cut(Msg.FromUser_F, 35);
    h.ToName = Cut(Msg.ToUser_F, 35);
    h.Subject = subject;
    h.Date = Cut(Msg.Date_F, 19);
    h.DestNode = Msg.ToAddr_F.node;
    h.OrigNode = Msg.FromAddr_F.node;
    h.Cost = Msg.Cost_F;
    h.OrigNet = Msg.FromAddr_F.net;
    h.DestNet = Msg.ToAddr_F.net;
    if (SysCfg.OpusDateFormat) {
      uint16_t d = 0, t = 0;
      OpusDateWords(h.Date, d, t);
      h.DestZone = h.DestPoint = d;
      h.OrigZone = h.OrigPoint = t;
    } else {
      h.DestZone = Msg.ToAddr_F.zone;
      h.OrigZone = Msg.FromAddr_F.zone;
      h.DestPoint = Msg.ToAddr_F.point;
      h.OrigPoint = Msg.FromAddr_F.point;
    }
    h.Attr = static_cast<uint16_t>(Msg.Attr_F | (attachments.empty() ? 0 : kFidoFileAttached));
    uint8_t hb[kFidoMsgHeaderSize];
    PutFidoMsgHeader(hb, h);
    FidoMsg_WriteBlock(hb, kFidoMsgHeaderSize);

    PackBuf_SetNulReplace('!');
    if (IsNetmail()) {
      std::string intl = "\x01INTL " + FtnAddressToText3D(Msg.ToAddr_F) + " " + FtnAddressToText3D(Msg.FromAddr_F) + "\r";
      PackBuf(intl);
      if (Msg.ToAddr_F.point != 0) {
        std::string l = "\x01TOPT " + std::to_string(Msg.ToAddr_F.point) + "\r";
        PackBuf(l);
      }
      if (Msg.FromAddr_F.point != 0) {
        std::string l = "\x01" "FMPT " + std::to_string(Msg.FromAddr_F.point) + "\r";
        PackBuf(l);
      }
    }
    auto pack = [](std::string& line) { return PackBuf(line); };
    // Kludges and the origin line get the identity of the area they are stored in.
    auto packHeader = [](std::string& line) {
      std::string fixed = TransFix_HeaderLine(line);
      return PackBuf(fixed);
    };
    MFE(Msg.HeaderTop_F, packHeader);
    MFE(Msg.CopiedHeadersTop_F, packHeader);
    if (parts > 1) {
      std::string split = MakeSplitKludge(part, parts) + "\r";
      PackBuf(split);
    }
    PackBuf_TakeCount();
    bool finished = MLFE(cursor, partSize, pack);
    bool progressed = PackBuf_TakeCount() > 0;
    MFE(Msg.FooterTop_F, [](std::string& line) {
      std::string fixed = FixOriginLine(line);
      return PackBuf(fixed);
    });
    PackBuf_SetNulReplace('\0');
    PackBuf_Block("\0", 1);
    PackBuf_Done();
    WriteImportData();
    const int writeErr = g_out.err;
    if (!FinishFile()) {
      MsgBase_NoteStoreFailure(writeErr != 0 ? writeErr : errno);
      return;
    }
    if (finished) break;
    if (!progressed) {  // a body line longer than a whole part: give up rather than loop
      WriteLog(1, "[Import*.MSG] Body line longer than the split size; message cut");
      break;
    }
  }
}

}  // namespace crv
