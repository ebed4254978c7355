#include "foundation/undojournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "platform/files.h"
#include "platform/locks.h"

namespace crv {

namespace {

enum RecordKind : uint8_t {
  kFileLength = 1,  // path; length before the group
  kSavedBytes = 2,  // file number (order of its length record); offset; the bytes
  kCreated = 3,     // path: made empty by us
  kCreatedAs = 4,   // path; size; CRC-32 of its bytes
  kBase = 5,        // header file number; header size; lock range; member file numbers; the header
  kBaseHeader = 6,  // header file number; a header the group writes
  kCreatedFiles = 7,  // directory; batch; count; per file: name, size, check value, those of its whole pages
};
// A file cut short while it was written holds whole pages of its bytes.
constexpr uint32_t kUndoPage = 4096;  // a multiple of the 32 bytes the check value takes at a time
uint32_t PagePrefixes(uint32_t size) { return size > 0 ? (size - 1) / kUndoPage : 0; }

// The check value of the files a group creates (a toss's *.MSG files, all of their bytes): a
// 64-bit hash taken eight bytes at a time in four lanes of 32 bytes, whose chains of multiplies
// run side by side (about six times as fast as a CRC-32). Add takes the bytes in pieces whose
// sizes are multiples of 32, but for the last.
class ContentCheck {
 public:
  void Add(const char* p, size_t n) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2], h3 = h_[3];
    for (; n >= 32; n -= 32, b += 32) {
      Mix(h0, Word(b));
      Mix(h1, Word(b + 8));
      Mix(h2, Word(b + 16));
      Mix(h3, Word(b + 24));
      // The lanes stay in general registers: vectors without a 64-bit multiply (plain x86-64)
      // would make each multiply three.
      asm("" : "+r"(h0), "+r"(h1), "+r"(h2), "+r"(h3));
    }
    h_[0] = h0, h_[1] = h1, h_[2] = h2, h_[3] = h3;
    for (; n >= 8; n -= 8, b += 8) Mix(h_[0], Word(b));
    if (n == 0) return;
    uint64_t w = uint64_t{n} << 56;
    for (size_t i = 0; i < n; ++i) w |= uint64_t{b[i]} << (8 * i);
    Mix(h_[0], w);
  }
  uint64_t Value() const {
    uint64_t x = h_[0];
    for (int k = 1; k < 4; ++k) Mix(x, h_[k]);
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
  }

 private:
  static uint64_t Word(const uint8_t* b) {
    uint64_t w;
    std::memcpy(&w, b, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }
  static void Mix(uint64_t& h, uint64_t w) {
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  uint64_t h_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
};
constexpr size_t kRecordFrame = 4 + 1 + 4 + 4;  // group, kind, data length, ... CRC

uint32_t Crc(const uint8_t* p, size_t n) { return UpdateCrc32(0xFFFFFFFFu, p, n); }

struct FileEntry {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t length = 0;                               // before the group
  std::vector<std::pair<int64_t, int64_t>> saved;  // regions below Length already taken
  bool ignored = false;                             // no name: nothing to put back
  bool base = false;                                // the header file of a base announced
};

struct Journal {
  std::string path;
  int fd = -1;
  uint32_t group = 0;
  int64_t end = kUndoHeadSize;  // where the next record goes
  bool broken = false;          // a record could not be written: the group takes no more
  std::vector<FileEntry> files;
  std::unordered_map<int, size_t> byFd;
  uint16_t numbered = 0;  // length records written in the group (their numbers)
  std::vector<uint16_t> numberOf;  // per entry of Files: the number of its length record
  // The names of the files seen in earlier groups of this journal, by device and inode: the
  // same bases are touched group after group.
  std::map<std::pair<dev_t, ino_t>, std::string> names;
};
Journal j;

void PutHead(uint8_t* head, const UndoMark& mark, uint32_t group) {
  std::copy(mark.begin(), mark.end(), head);
  PutU32(head + kUndoMarkSize, group);
  PutU32(head + kUndoMarkSize + 4, Crc(head, kUndoMarkSize + 4));
}

void Fail(const std::string& what, int err) {
  WriteLogIoError(IoErrorCode(err), what + " " + j.path);
  j.broken = true;
}

// Appends one record to the group with one write.
bool WriteRecord(uint8_t kind, const std::string& data) {
  if (j.fd < 0 || j.broken) return false;
  std::string rec(kRecordFrame + data.size(), '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(rec.data());
  PutU32(p, j.group);
  p[4] = kind;
  PutU32(p + 5, static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), rec.begin() + 9);
  PutU32(p + 9 + data.size(), Crc(p, 9 + data.size()));
  if (!platform::WriteFullyAt(j.fd, rec.data(), rec.size(), static_cast<off_t>(j.end))) {
    Fail("Cannot write the undo journal", errno ? errno : EIO);
    return false;
  }
  j.end += static_cast<int64_t>(rec.size());
  return true;
}

std::string U16(uint16_t v) {
  uint8_t b[2];
  PutU16(b, v);
  return std::string(reinterpret_cast<char*>(b), 2);
}
std::string U32(uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}
std::string U64(uint64_t v) {
  uint8_t b[8];
  PutU64(b, v);
  return std::string(reinterpret_cast<char*>(b), 8);
}

std::string PathOfFd(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// The entry of the file open as Fd, its length record written; nullptr when that failed.
FileEntry* EntryOf(int fd, bool check) {
  auto it = j.byFd.find(fd);
  struct stat st {};
  if (it != j.byFd.end()) {
    FileEntry* e = &j.files[it->second];
    if (!check) return e;
    if (::fstat(fd, &st) != 0) {
      Fail("Cannot read the state of a file for", errno);
      return nullptr;
    }
    if (st.st_dev == e->dev && st.st_ino == e->ino) return e;
    j.byFd.erase(it);  // the number now names another file
  } else if (::fstat(fd, &st) != 0) {
    Fail("Cannot read the state of a file for", errno);
    return nullptr;
  }
  for (size_t i = 0; i < j.files.size(); ++i) {
    if (j.files[i].dev == st.st_dev && j.files[i].ino == st.st_ino) {
      j.byFd[fd] = i;
      return &j.files[i];
    }
  }
  FileEntry e;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  e.length = st.st_size;
  auto named = j.names.find({st.st_dev, st.st_ino});
  const std::string path = named != j.names.end() && st.st_nlink > 0 ? named->second : PathOfFd(fd);
  constexpr std::string_view kDeleted = " (deleted)";
  // A file without a name (one written unnamed, or removed) has nothing to put back: what is
  // linked from it is announced by BeforeCreate.
  e.ignored = !S_ISREG(st.st_mode) || path.empty() || path[0] != '/' ||
              (st.st_nlink == 0 && path.size() > kDeleted.size() &&
               path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0);
  if (!e.ignored) {
    if (j.names.size() < 256) j.names[{st.st_dev, st.st_ino}] = path;
    if (j.numbered == UINT16_MAX) {
      Fail("Too many files in one group for", EFBIG);
      return nullptr;
    }
    if (!WriteRecord(kFileLength, U16(static_cast<uint16_t>(path.size())) + path + U64(static_cast<uint64_t>(e.length))))
      return nullptr;
  }
  j.files.push_back(std::move(e));
  j.numberOf.push_back(j.files.back().ignored ? 0 : j.numbered++);
  j.byFd[fd] = j.files.size() - 1;
  return &j.files.back();
}

// True when nothing of [From, To) below the file's old length is left to take.
bool Covered(const FileEntry& e, int64_t from, int64_t to) {
  to = std::min(to, e.length);
  if (e.ignored || from >= to) return true;
  for (const auto& [a, b] : e.saved)
    if (a <= from && b >= to) return true;
  return false;
}

// Takes the bytes of [From, To) (below the file's length before the group) that are not taken yet.
bool SaveRegion(int fd, FileEntry& e, size_t index, int64_t from, int64_t to) {
  to = std::min(to, e.length);
  if (from >= to) return true;
  std::vector<std::pair<int64_t, int64_t>> gaps;
  int64_t at = from;
  std::sort(e.saved.begin(), e.saved.end());
  for (const auto& [a, b] : e.saved) {
    if (b <= at) continue;
    if (a >= to) break;
    if (a > at) gaps.emplace_back(at, a);
    at = std::max(at, b);
    if (at >= to) break;
  }
  if (at < to) gaps.emplace_back(at, to);
  for (const auto& [a, b] : gaps) {
    std::string bytes(static_cast<size_t>(b - a), '\0');
    if (platform::ReadUpToAt(fd, bytes.data(), bytes.size(), static_cast<off_t>(a)) != static_cast<int64_t>(bytes.size())) {
      Fail("Cannot read the bytes to be overwritten for", errno ? errno : EIO);
      return false;
    }
    if (!WriteRecord(kSavedBytes, U16(j.numberOf[index]) + U64(static_cast<uint64_t>(a)) + bytes)) return false;
    e.saved.emplace_back(a, b);
  }
  return true;
}

// The journal is read back by a run that may start elsewhere.
std::string AbsolutePath(const std::string& path) { return platform::AbsolutePath(path); }

uint16_t NumberOf(const FileEntry* e) { return j.numberOf[static_cast<size_t>(e - j.files.data())]; }

void ClearGroup() {
  j.files.clear();
  j.byFd.clear();
  j.numberOf.clear();
  j.numbered = 0;
  j.end = kUndoHeadSize;
  j.broken = false;
}

// ---- recovery ---------------------------------------------------------------------------------

struct Reader {
  const uint8_t* p;
  size_t n, at = 0;
  bool Take(size_t k) { return n - at >= k; }
};

// What a file listed as created holds: the Size bytes with the check value Check, or their
// start (nothing, or their first K whole pages: Prefixes holds the check values of the first 1,
// 2, .. pages), or something else (or it is missing).
enum class Listed { Whole, Start, Other };
Listed ListedFileHolds(const std::string& path, uint32_t size, uint64_t check, const uint8_t* prefixChecks,
                       uint32_t prefixes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Listed::Other;
  struct stat st {};
  Listed holds = Listed::Other;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(size)) {
    const uint32_t n = static_cast<uint32_t>(st.st_size);
    uint64_t want = 0;
    bool compare = false;
    if (n == size) {
      want = check;
      compare = true;
    } else if (n == 0) {
      holds = Listed::Start;
    } else if (n % kUndoPage == 0 && n / kUndoPage <= prefixes) {
      want = GetU64(prefixChecks + 8 * (n / kUndoPage - 1));
      compare = true;
    }
    if (compare) {
      std::string bytes(n, '\0');
      ContentCheck c;
      if (platform::ReadUpToAt(fd, bytes.data(), bytes.size(), 0) == static_cast<int64_t>(n)) {
        c.Add(bytes.data(), n);
        if (c.Value() == want) holds = n == size ? Listed::Whole : Listed::Start;
      }
    }
  }
  ::close(fd);
  return holds;
}

// The files of a kCreatedFiles record: directory, batch and the entries; false when it does not parse.
struct CreatedFilesRecord {
  std::string dir;
  uint32_t batch = 0;
  struct File {
    std::string name;
    uint32_t size;
    uint64_t check;
    const uint8_t* prefixes;
  };
  std::vector<File> files;
};
bool ParseCreatedFiles(const uint8_t* p, size_t n, CreatedFilesRecord& out) {
  size_t at = 0;
  auto take = [&](size_t k) {
    if (n - at < k) return false;
    at += k;
    return true;
  };
  if (!take(2)) return false;
  const size_t dirLen = GetU16(p);
  if (!take(dirLen + 8)) return false;
  out.dir.assign(reinterpret_cast<const char*>(p + 2), dirLen);
  out.batch = GetU32(p + 2 + dirLen);
  const uint32_t count = GetU32(p + 6 + dirLen);
  out.files.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const size_t start = at;
    if (!take(2)) return false;
    const size_t nameLen = GetU16(p + start);
    if (!take(nameLen + 12)) return false;
    CreatedFilesRecord::File f;
    f.name.assign(reinterpret_cast<const char*>(p + start + 2), nameLen);
    f.size = GetU32(p + start + 2 + nameLen);
    f.check = GetU64(p + start + 6 + nameLen);
    f.prefixes = p + at;
    if (!take(8ull * PagePrefixes(f.size))) return false;
    out.files.push_back(std::move(f));
  }
  return at == n;
}

bool SameBytes(const std::string& path, uint32_t size, uint32_t crc) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = false;
  if (::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(size)) {
    std::string bytes(size, '\0');
    same = platform::ReadUpToAt(fd, bytes.data(), bytes.size(), 0) == static_cast<int64_t>(size) &&
           Crc(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == crc;
  }
  ::close(fd);
  return same;
}

}  // namespace

UndoRecovery UndoJournal_Recover(const std::string& path, UndoMark& mark) {
  std::string all;
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UndoRecovery::None;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kUndoHeadSize)) {
      ::close(fd);
      return UndoRecovery::None;
    }
    all.resize(static_cast<size_t>(st.st_size));
    const bool read = platform::ReadUpToAt(fd, all.data(), all.size(), 0) == st.st_size;
    ::close(fd);
    if (!read) {
      WriteLogIoError(IoErrorCode(errno ? errno : EIO), "Cannot read the undo journal " + path);
      return UndoRecovery::Failed;
    }
  }
  const uint8_t* b = reinterpret_cast<const uint8_t*>(all.data());
  if (GetU32(b + kUndoMarkSize + 4) != Crc(b, kUndoMarkSize + 4)) return UndoRecovery::None;
  std::copy(b, b + kUndoMarkSize, mark.begin());
  const uint32_t group = GetU32(b + kUndoMarkSize);

  // The records of the group in hand, in the order they were written.
  struct Rec {
    uint8_t kind;
    const uint8_t* data;
    size_t n;
  };
  std::vector<Rec> recs;
  for (size_t at = kUndoHeadSize; all.size() - at >= kRecordFrame;) {
    const uint32_t len = GetU32(b + at + 5);
    if (GetU32(b + at) != group || len > all.size() - at - kRecordFrame) break;
    if (GetU32(b + at + 9 + len) != Crc(b + at, 9 + len)) break;
    recs.push_back({b[at + 4], b + at + 9, len});
    at += kRecordFrame + len;
  }
  if (recs.empty()) return UndoRecovery::Clean;

  bool ok = true;
  std::vector<std::string> paths;  // by length-record number
  // The bases of the group: their headers as the group found them and as it wrote them.
  struct Base {
    uint16_t head;
    uint32_t size, lock, lockLength;
    std::vector<uint16_t> members;
    std::vector<std::string> headers;
  };
  std::vector<Base> bases;
  auto fileRecord = [](const Rec& r) { return r.kind == kFileLength && r.n >= 10 && r.n == 10u + GetU16(r.data); };
  for (const Rec& r : recs) {
    if (fileRecord(r)) {
      paths.emplace_back(reinterpret_cast<const char*>(r.data + 2), GetU16(r.data));
    } else if (r.kind == kBase && r.n >= 16 && r.n >= 16u + 2u * GetU16(r.data + 14)) {
      Base base{GetU16(r.data), GetU32(r.data + 2), GetU32(r.data + 6), GetU32(r.data + 10), {}, {}};
      const size_t count = GetU16(r.data + 14);
      for (size_t i = 0; i < count; ++i) base.members.push_back(GetU16(r.data + 16 + 2 * i));
      base.members.push_back(base.head);
      const size_t at = 16 + 2 * count;
      base.headers.emplace_back(reinterpret_cast<const char*>(r.data + at), r.n - at);
      bases.push_back(std::move(base));
    } else if (r.kind == kBaseHeader && r.n >= 2) {
      for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
        if (it->head != GetU16(r.data)) continue;
        it->headers.emplace_back(reinterpret_cast<const char*>(r.data + 2), r.n - 2);
        break;
      }
    }
  }
  // Of the lists of files a batch creates, the last one names them.
  std::map<std::pair<std::string, uint32_t>, const Rec*> lastList;
  for (const Rec& r : recs) {
    CreatedFilesRecord c;
    if (r.kind == kCreatedFiles && ParseCreatedFiles(r.data, r.n, c)) lastList[{c.dir, c.batch}] = &r;
  }
  std::vector<int> fds(paths.size(), -2);
  // A base goes back only while nobody else wrote to it since the group: under its lock, its
  // header still one the group found or wrote. All of them are checked before anything changes.
  std::vector<bool> keep(paths.size(), false);
  for (const Base& base : bases) {
    if (base.head >= paths.size()) continue;
    const std::string& name = paths[base.head];
    int& fd = fds[base.head];
    if (fd == -2) fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // nothing of it left to put back
      WriteLogIoError(IoErrorCode(errno), "Cannot open " + name + " to undo an interrupted toss");
      ok = false;
      continue;
    }
    if (base.lockLength > 0 && !platform::LockRange(fd, base.lock, base.lockLength, true, 15000)) {
      WriteLog(1, "Cannot lock " + name + " to undo an interrupted toss");
      ok = false;
      continue;
    }
    std::string now(base.size, '\0');
    const int64_t got = platform::ReadUpToAt(fd, now.data(), now.size(), 0);
    if (got < 0) {
      WriteLogIoError(IoErrorCode(errno ? errno : EIO), "Cannot read " + name + " to undo an interrupted toss");
      ok = false;
      continue;
    }
    now.resize(static_cast<size_t>(got));
    if (std::find(base.headers.begin(), base.headers.end(), now) != base.headers.end()) continue;
    WriteLog(1, "Not undoing the interrupted toss in " + name +
                    ": another program wrote to it since; messages of that group may be stored there twice");
    for (uint16_t k : base.members)
      if (k < keep.size()) keep[k] = true;
  }
  if (!ok) {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    return UndoRecovery::Failed;
  }
  size_t numbered = 0;
  auto open = [&](size_t k) {
    if (fds[k] == -2) {
      fds[k] = ::open(paths[k].c_str(), O_RDWR | O_CLOEXEC);
      if (fds[k] < 0 && errno != ENOENT) {
        WriteLogIoError(IoErrorCode(errno), "Cannot open " + paths[k] + " to undo an interrupted toss");
        ok = false;
      }
    }
    return fds[k];
  };
  for (const Rec& r : recs) {
    if (fileRecord(r)) {
      const size_t k = numbered++;
      if (keep[k]) continue;
      const int fd = open(k);
      const int64_t length = static_cast<int64_t>(GetU64(r.data + 2 + GetU16(r.data)));
      // A file gone since has nothing of ours left to take out.
      if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        WriteLogIoError(IoErrorCode(errno), "Cannot cut " + paths[k] + " back to undo an interrupted toss");
        ok = false;
      }
    } else if (r.kind == kSavedBytes && r.n >= 10 && GetU16(r.data) < paths.size()) {
      if (keep[GetU16(r.data)]) continue;
      const int fd = open(GetU16(r.data));
      if (fd >= 0 && !platform::WriteFullyAt(fd, r.data + 10, r.n - 10, static_cast<off_t>(GetU64(r.data + 2)))) {
        WriteLogIoError(IoErrorCode(errno ? errno : EIO), "Cannot rewrite " + paths[GetU16(r.data)] +
                                                              " to undo an interrupted toss");
        ok = false;
      }
    } else if ((r.kind == kCreated && r.n >= 2 && r.n == 2u + GetU16(r.data)) ||
               (r.kind == kCreatedAs && r.n >= 10 && r.n == 10u + GetU16(r.data))) {
      const std::string name(reinterpret_cast<const char*>(r.data + 2), GetU16(r.data));
      const bool ours = r.kind == kCreated || SameBytes(name, GetU32(r.data + 2 + name.size()),
                                                       GetU32(r.data + 6 + name.size()));
      if (ours && ::unlink(name.c_str()) != 0 && errno != ENOENT) {
        WriteLogIoError(IoErrorCode(errno), "Cannot remove " + name + " to undo an interrupted toss");
        ok = false;
      }
    } else if (r.kind == kCreatedFiles) {
      CreatedFilesRecord c;
      if (!ParseCreatedFiles(r.data, r.n, c)) {
        WriteLog(1, "Unknown record in the undo journal " + path);
        ok = false;
        break;
      }
      if (lastList[{c.dir, c.batch}] != &r) continue;
      // The files were created one after the other: the first that is not whole may be the one
      // a stop cut short (empty, or whole pages of it written); any later one is ours only
      // when it holds all of our bytes.
      bool cut = false;
      for (const CreatedFilesRecord::File& f : c.files) {
        const std::string name = c.dir + f.name;
        const Listed holds = ListedFileHolds(name, f.size, f.check, f.prefixes, PagePrefixes(f.size));
        const bool ours = holds == Listed::Whole || (holds == Listed::Start && !cut);
        if (holds != Listed::Whole) cut = true;
        if (ours && ::unlink(name.c_str()) != 0 && errno != ENOENT) {
          WriteLogIoError(IoErrorCode(errno), "Cannot remove " + name + " to undo an interrupted toss");
          ok = false;
        }
      }
    } else if (r.kind == kBase || r.kind == kBaseHeader) {
      // taken above
    } else {
      WriteLog(1, "Unknown record in the undo journal " + path);
      ok = false;
      break;
    }
  }
  for (int fd : fds)
    if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) return UndoRecovery::Failed;
  // The group is undone: a head with the next group number leaves its records behind, so that
  // they are never applied again (other writes may follow this run's undo).
  uint8_t head[kUndoHeadSize];
  PutHead(head, mark, group + 1);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool settled = fd >= 0 && platform::WriteFullyAt(fd, head, sizeof head, 0);
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!settled || !ok) {
    WriteLogIoError(IoErrorCode(errno ? errno : EIO), "Cannot write " + path);
    return UndoRecovery::Failed;
  }
  return UndoRecovery::Undone;
}

bool UndoJournal_Start(const std::string& path, const UndoMark& mark) {
  UndoJournal_Stop();
  j.path = path;
  j.names.clear();
  // A journal found is taken over in place: its records stay behind a head with a higher group
  // number, so that a stop before the new head is written still finds the old mark.
  j.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (j.fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Cannot create " + path);
    return false;
  }
  uint8_t head[kUndoHeadSize];
  uint32_t group = 0;
  if (platform::ReadUpToAt(j.fd, head, sizeof head, 0) == static_cast<int64_t>(sizeof head) &&
      GetU32(head + kUndoMarkSize + 4) == Crc(head, kUndoMarkSize + 4))
    group = GetU32(head + kUndoMarkSize);
  bool ok = group != 0 || ::ftruncate(j.fd, 0) == 0;
  j.group = group + 1;
  PutHead(head, mark, j.group);
  ok = ok && platform::WriteFullyAt(j.fd, head, sizeof head, 0);
  if (!ok) {
    WriteLogIoError(IoErrorCode(errno ? errno : EIO), "Cannot write " + path);
    ::close(j.fd);
    j.fd = -1;
    return false;
  }
  ClearGroup();
  return true;
}

bool UndoJournal_Active() { return j.fd >= 0; }

bool UndoJournal_GroupTouched() { return j.fd >= 0 && j.end > static_cast<int64_t>(kUndoHeadSize); }

bool UndoJournal_Commit(const UndoMark& mark) {
  if (j.fd < 0) return false;
  if (j.broken) return false;
  uint8_t head[kUndoHeadSize];
  PutHead(head, mark, j.group + 1);
  if (!platform::WriteFullyAt(j.fd, head, sizeof head, 0)) {
    // The group stays uncommitted, and takes no more writes.
    Fail("Cannot write", errno ? errno : EIO);
    return false;
  }
  ++j.group;
  ClearGroup();
  return true;
}

void UndoJournal_BreakGroup() {
  if (j.fd >= 0) j.broken = true;
}

bool UndoJournal_GroupBroken() { return j.fd >= 0 && j.broken; }

bool UndoJournal_UndoGroup() {
  if (j.fd < 0) return false;
  const std::string path = j.path;
  UndoJournal_Stop();
  UndoMark mark{};
  if (UndoJournal_Recover(path, mark) == UndoRecovery::Failed) return false;
  return UndoJournal_Start(path, mark);
}

void UndoJournal_Stop() {
  if (j.fd >= 0) ::close(j.fd);
  j.fd = -1;
  ClearGroup();
}

void UndoJournal_Remove() {
  const std::string path = j.path;
  UndoJournal_Stop();
  if (!path.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT)
    WriteLogIoError(IoErrorCode(errno), "Unable to delete " + path);
  j.path.clear();
}

bool UndoJournal_BeforeWrite(int fd, int64_t pos, size_t n) {
  if (j.fd < 0) return true;
  if (j.broken) return false;
  // Bytes below the length the file had before the group are taken first (and the file's
  // identity checked again: its number may have been given to another file meanwhile).
  auto known = j.byFd.find(fd);
  if (known != j.byFd.end() && pos >= 0 && Covered(j.files[known->second], pos, pos + static_cast<int64_t>(n)))
    return true;  // those bytes are taken already (a base header written again)
  const bool inPlace = pos >= 0 && (known == j.byFd.end() || pos < j.files[known->second].length);
  FileEntry* e = EntryOf(fd, inPlace && known != j.byFd.end());
  if (e == nullptr) return false;
  if (e->ignored || pos < 0 || pos >= e->length) return true;
  return SaveRegion(fd, *e, static_cast<size_t>(e - j.files.data()), pos, pos + static_cast<int64_t>(n));
}

bool UndoJournal_BeforeTruncate(int fd, int64_t length) {
  if (j.fd < 0) return true;
  if (j.broken) return false;
  FileEntry* e = EntryOf(fd, true);
  if (e == nullptr) return false;
  if (e->ignored || length >= e->length) return true;
  return SaveRegion(fd, *e, static_cast<size_t>(e - j.files.data()), length, e->length);
}

bool UndoJournal_Created(const std::string& path) {
  if (j.fd < 0) return true;
  const std::string full = AbsolutePath(path);
  return !j.broken && !full.empty() && WriteRecord(kCreated, U16(static_cast<uint16_t>(full.size())) + full);
}

bool UndoJournal_BeforeCreate(const std::string& path, uint32_t size, uint32_t crc) {
  if (j.fd < 0) return true;
  const std::string full = AbsolutePath(path);
  return !j.broken && !full.empty() &&
         WriteRecord(kCreatedAs, U16(static_cast<uint16_t>(full.size())) + full + U32(size) + U32(crc));
}

std::string UndoJournal_FileCheck(std::string_view bytes) {
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  std::string out = U32(size);
  out.resize(12);
  ContentCheck check;
  for (uint32_t at = 0, k = 0; k < PagePrefixes(size); ++k, at += kUndoPage) {
    check.Add(bytes.data() + at, kUndoPage);
    out += U64(check.Value());
  }
  const uint32_t whole = PagePrefixes(size) * kUndoPage;
  check.Add(bytes.data() + whole, size - whole);
  PutU64(reinterpret_cast<uint8_t*>(out.data() + 4), check.Value());
  return out;
}

bool UndoJournal_BeforeCreateFiles(const std::string& dir, uint32_t batch, const std::vector<UndoNewFile>& files) {
  if (j.fd < 0) return true;
  if (j.broken) return false;
  std::string full = AbsolutePath(dir);
  if (full.empty()) return false;
  if (full.back() != '/') full += '/';
  std::string data = U16(static_cast<uint16_t>(full.size())) + full + U32(batch) + U32(static_cast<uint32_t>(files.size()));
  for (const UndoNewFile& f : files) {
    data += U16(static_cast<uint16_t>(f.name.size()));
    data += f.name;
    if (f.check.empty())
      data += UndoJournal_FileCheck(f.bytes);
    else
      data += f.check;
  }
  return WriteRecord(kCreatedFiles, data);
}

bool UndoJournal_BaseLocked(int headFd, size_t headerSize, int64_t lock, int64_t lockLength,
                            std::initializer_list<int> fds) {
  if (j.fd < 0) return true;
  if (j.broken) return false;
  FileEntry* head = EntryOf(headFd, true);
  if (head == nullptr) return false;
  if (head->ignored || head->base) return true;
  const size_t headIndex = static_cast<size_t>(head - j.files.data());
  std::string members;
  uint16_t count = 0;
  for (int fd : fds) {
    if (fd < 0 || fd == headFd) continue;
    const FileEntry* e = EntryOf(fd, true);
    if (e == nullptr) return false;
    if (e->ignored) continue;
    members += U16(NumberOf(e));
    ++count;
  }
  std::string header(headerSize, '\0');
  const int64_t got = platform::ReadUpToAt(headFd, header.data(), header.size(), 0);
  if (got < 0) {
    Fail("Cannot read a base header for", errno ? errno : EIO);
    return false;
  }
  header.resize(static_cast<size_t>(got));
  if (!WriteRecord(kBase, U16(NumberOf(&j.files[headIndex])) + U32(static_cast<uint32_t>(headerSize)) +
                              U32(static_cast<uint32_t>(lock)) + U32(static_cast<uint32_t>(lockLength)) + U16(count) +
                              members + header))
    return false;
  j.files[headIndex].base = true;
  return true;
}

bool UndoJournal_BeforeBaseHeader(int headFd, const void* bytes, size_t n) {
  if (j.fd < 0) return true;
  if (j.broken) return false;
  auto it = j.byFd.find(headFd);
  if (it == j.byFd.end() || !j.files[it->second].base) return true;
  return WriteRecord(kBaseHeader, U16(j.numberOf[it->second]) + std::string(static_cast<const char*>(bytes), n));
}

void UndoJournal_Closed(int fd) {
  if (j.fd >= 0) j.byFd.erase(fd);
}

}  // namespace crv
