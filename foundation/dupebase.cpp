#include "foundation/dupebase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/undojournal.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace crv {

std::array<uint8_t, kDupeBaseHeadSize> DupeBaseHead() {
  std::array<uint8_t, kDupeBaseHeadSize> h{};
  std::memcpy(h.data(), kDupeBaseHeadText.data(), kDupeBaseHeadText.size());
  h[kDupeBaseHeadSize - 1] = 0x1A;
  return h;
}

void PutDupeSectionHead(uint8_t* p, const DupeSectionRecord& s) {
  PutU16(p + 0, s.SectionSize);
  PutU32(p + 2, s.NextSection);
  PutU32(p + 6, s.AreaCrc);
  PutU16(p + 10, s.TotalAdded);
  PutU32(p + 12, s.Created);
  PutU32(p + 16, s.Closed);
  PutU16(p + 20, s.Used);
}

void GetDupeSectionHead(const uint8_t* p, DupeSectionRecord& s) {
  s.SectionSize = GetU16(p + 0);
  s.NextSection = GetU32(p + 2);
  s.AreaCrc = GetU32(p + 6);
  s.TotalAdded = GetU16(p + 10);
  s.Created = GetU32(p + 12);
  s.Closed = GetU32(p + 16);
  s.Used = GetU16(p + 20);
}

size_t DupeSectionCapacity(uint16_t sectionSize) {
  if (sectionSize < kDupeSectionHeadSize + 4 || sectionSize > kDupeMaxSectionSize) return 0;
  if ((sectionSize - kDupeSectionHeadSize) % 4 != 0) return 0;
  return (sectionSize - kDupeSectionHeadSize) / 4;
}

void PutDupeSection(uint8_t* out, const DupeSectionRecord& s) {
  PutDupeSectionHead(out, s);
  size_t capacity = DupeSectionCapacity(s.SectionSize);
  for (size_t i = 0; i < capacity; ++i) {
    PutU32(out + kDupeSectionHeadSize + 4 * i, i < s.Used ? s.Keys[i] : 0);
  }
}

namespace {

// Field after field into a fixed record of blanks: each text cut or blank-filled to its width,
// each address number in five digits with leading zeros. No text is made on the way.
class KeyRecord {
 public:
  explicit KeyRecord(char* out) : out_(out) {}
  void Text(std::string_view s, size_t width, bool upper = false) {
    const size_t n = std::min(s.size(), width);
    for (size_t i = 0; i < n; ++i) {
      const char c = s[i];
      out_[at_ + i] = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    at_ += width;
  }
  void Address(const FtnAddress& a) {
    for (uint16_t v : {a.zone, a.net, a.node, a.point}) {
      for (int i = 4; i >= 0; --i, v = static_cast<uint16_t>(v / 10)) out_[at_ + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
      at_ += 5;
    }
  }

 private:
  char* out_;
  size_t at_ = 0;
};

}  // namespace

uint32_t DupeBase_AreaKey(std::string_view ftnName, std::string_view rfcName) {
  char text[120];
  std::memset(text, ' ', sizeof text);
  KeyRecord r(text);
  r.Text(ftnName, 60, true);
  r.Text(rfcName, 60, true);
  return UpdateCrc32(0, text, sizeof text);
}

uint32_t DupeBase_FtnKeyOf(std::string_view fromUser, const FtnAddress& fromAddr,
                           std::string_view toUser, const FtnAddress& toAddr,
                           std::string_view subj, std::string_view date) {
  // 35 + 20 + 35 + 20 + 71 + 19 characters, blank-filled to 255.
  char text[255];
  std::memset(text, ' ', sizeof text);
  KeyRecord r(text);
  r.Text(fromUser, 35);
  r.Address(fromAddr);
  r.Text(toUser, 35);
  r.Address(toAddr);
  r.Text(subj, 71);
  r.Text(date, 19);
  return UpdateCrc32(0xFFFFFFFFu, text, sizeof text);
}

uint32_t DupeBase_RfcKeyOf(std::string_view messageId) {
  return UpdateCrc32(0xFFFFFFFFu, PadRight(255, messageId));
}

uint32_t DupeBase_CalcAreaCrc(const AreaRecord& area) {
  // Asked twice a message; the key of the last few areas' names is kept (the names decide it).
  struct Kept {
    std::string ftn, rfc;
    uint32_t key = 0;
  };
  static std::array<Kept, 16> kept;
  static size_t next = 0;
  for (const Kept& k : kept)
    if (!k.ftn.empty() && k.ftn == area.AreaName_F && k.rfc == area.AreaName_U) return k.key;
  const uint32_t key = DupeBase_AreaKey(area.AreaName_F, area.AreaName_U);
  if (!area.AreaName_F.empty()) {
    kept[next] = Kept{area.AreaName_F, area.AreaName_U, key};
    next = (next + 1) % kept.size();
  }
  return key;
}

uint32_t DupeBase_FtnMsgKey() {
  return DupeBase_FtnKeyOf(Msg.FromUser_F, Msg.FromAddr_F, Msg.ToUser_F, Msg.ToAddr_F, Msg.Subj_F, Msg.Date_F);
}

uint32_t DupeBase_RfcMsgKey() { return DupeBase_RfcKeyOf(Msg.MessageId_U); }

namespace {

bool gOpen = false;
int gFd = -1;
DupeBaseUser gUser = DupeBaseUser::Gateway;
uint32_t gAreaKey = 0;
bool gChecked = false;
uint32_t gFirstSection = 0;
DupeSectionRecord gSection;  // the section in hand

// While held (a packet being tossed) the chains of the areas in use are kept in memory with their
// keys indexed, so a check reads nothing; each key added is still written at once, in the
// file's own layout, so a stopped run loses no key of a stored message.
// The keys of a held chain: one probe into a flat table of keys is most lookups (the keys are
// CRC-32 values; a multiplicative hash spreads them whatever their pattern).
class KeySet {
 public:
  size_t count(uint32_t key) const {
    if (key == 0) return hasZero_ ? 1 : 0;
    if (slots_.empty()) return 0;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return 1;
      if (slots_[i] == 0) return 0;
    }
  }
  void insert(uint32_t key) {
    if (key == 0) {
      hasZero_ = true;
      return;
    }
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++used_;
        return;
      }
    }
  }

 private:
  size_t Home(uint32_t key) const { return (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull >> shift_) & mask_; }
  void Grow() {
    std::vector<uint32_t> old;
    old.swap(slots_);
    const size_t size = old.empty() ? 64 : old.size() * 2;
    slots_.assign(size, 0);
    mask_ = size - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(size));
    used_ = 0;
    for (uint32_t k : old)
      if (k != 0) insert(k);
  }
  std::vector<uint32_t> slots_;  // 0 is an empty slot; the key 0 is kept aside
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t used_ = 0;
  bool hasZero_ = false;
};

struct HeldSection {
  int64_t pos = 0;
  DupeSectionRecord rec;
  std::vector<uint8_t> image;  // the section as on disk, made at its first added key
  bool dirty = false;          // keys added within the group are not written yet
};
struct HeldChain {
  uint32_t areaKey = 0;
  std::vector<HeldSection> sections;  // in chain order
  KeySet keys;
};
int gHoldDepth = 0;
int64_t gHeldSize = -1;  // the file's size with the sections not yet written
std::unordered_map<uint32_t, std::unique_ptr<HeldChain>> gChains;  // by first section
HeldChain* gChain = nullptr;  // the current area's, once loaded
int gGroups = 0;              // a toss delivers in groups: held sections are written at the commit

std::string BasePath() { return SysCfg.SystemPath + kDupeBaseFileName; }

uint32_t Now() { return static_cast<uint32_t>(platform::LocalSeconds()); }

int64_t FileSize() {
  struct stat st;
  if (gFd < 0 || fstat(gFd, &st) != 0) return -1;
  return st.st_size;
}

int64_t ReadAt(int64_t offset, uint8_t* buffer, size_t count) {
  return platform::ReadUpToAt(gFd, buffer, count, static_cast<off_t>(offset));
}

// 0 on success, else the I/O error code.
// Within a toss's groups a failed write breaks the group: its keys are not all in the file.
uint8_t WriteAt(int64_t offset, const uint8_t* data, size_t count) {
  uint8_t code = 0;
  if (!UndoJournal_BeforeWrite(gFd, offset, count)) code = IoErrorCode(EIO);
  for (size_t done = 0; code == 0 && done < count;) {
    ssize_t n = pwrite(gFd, data + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) code = n < 0 ? IoErrorCode(errno) : 101;
    else done += static_cast<size_t>(n);
  }
  if (code != 0 && gGroups > 0) UndoJournal_BreakGroup();
  return code;
}

uint8_t WriteSection(int64_t offset, const DupeSectionRecord& s) {
  std::vector<uint8_t> buf(s.SectionSize);
  PutDupeSection(buf.data(), s);
  return WriteAt(offset, buf.data(), buf.size());
}

void NewSection(size_t capacity, uint16_t totalAdded) {
  gSection = DupeSectionRecord{};
  gSection.SectionSize = static_cast<uint16_t>(kDupeSectionHeadSize + 4 * capacity);
  gSection.AreaCrc = gAreaKey;
  gSection.TotalAdded = totalAdded;
  gSection.Created = Now();
}

uint8_t WriteAt(int64_t offset, const uint8_t* data, size_t count);

// Writes the head and the keys in use of a held section.
bool WriteHeldImage(HeldSection& h) {
  h.dirty = false;
  const size_t used = kDupeSectionHeadSize + 4 * static_cast<size_t>(h.rec.Used);
  // The whole section is taken into the undo journal at its first write of a group.
  const bool announced = UndoJournal_BeforeWrite(gFd, h.pos, h.image.size());
  if (uint8_t code = announced ? WriteAt(h.pos, h.image.data(), used) : IoErrorCode(EIO); code != 0) {
    WriteLogIoError(code, "Error writing to Dupe Database");
    return false;
  }
  return true;
}

// Writes every held section with keys not yet written; false when one failed (logged).
bool WriteDirtySections() {
  bool ok = true;
  for (auto& [first, chain] : gChains)
    for (HeldSection& h : chain->sections)
      if (h.dirty && !h.image.empty() && !WriteHeldImage(h)) ok = false;
  return ok;
}

void DropHeld() {
  WriteDirtySections();
  gChains.clear();
  gChain = nullptr;
  gHeldSize = -1;
}

void CloseFile() {
  WriteDirtySections();
  if (gFd >= 0) UndoJournal_Closed(gFd);
  if (gFd >= 0) close(gFd);
  gFd = -1;
  gOpen = false;
  gChecked = false;
  DropHeld();
}

// The file's size as the next section would see it.
int64_t CurrentSize() {
  if (gHoldDepth == 0) return FileSize();
  if (gHeldSize < 0) gHeldSize = FileSize();
  return gHeldSize;
}

bool Corrupt(int code) {
  WriteLog(1, "Dupe Database is corrupt! (" + std::to_string(code) + ") *** Please Pack Databases ***");
  CloseFile();
  return false;
}

}  // namespace

void DupeBase_Init() {
  CloseFile();
  gHoldDepth = 0;
  gUser = DupeBaseUser::Gateway;
  gAreaKey = 0;
  gFirstSection = 0;
}

bool DupeBase_IsOpen() { return gOpen; }

void DupeBase_Open(DupeBaseUser user) {
  if (gOpen || !SysCfg.DupeChecking) return;
  gUser = user;
  const std::string path = BasePath();
  const auto head = DupeBaseHead();
  gFd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (gFd < 0 && errno == ENOENT && user == DupeBaseUser::Gateway) {
    gFd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    uint8_t code = gFd < 0 ? IoErrorCode(errno) : WriteAt(0, head.data(), head.size());
    if (code != 0) {
      WriteLogIoError(code, "Error creating dupe database " + path);
      CloseFile();
      return;
    }
  } else if (gFd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Error opening dupe database " + path);
    return;
  }
  std::array<uint8_t, kDupeBaseHeadSize> got{};
  if (ReadAt(0, got.data(), got.size()) != static_cast<int64_t>(got.size()) || got != head) {
    WriteLog(1, "Wrong header in Dupe Database; not used!!");
    CloseFile();
    SysCfg.DupeChecking = 0;  // for the rest of this run only
    return;
  }
  if (user == DupeBaseUser::Gateway && SysCfg.Debug) WriteLog(6, "Dupe Database is ready");
  gOpen = true;
}

void DupeBase_Close() {
  if (!gOpen) return;
  if (gUser == DupeBaseUser::Gateway && SysCfg.Debug) {
    WriteLog(6, "Closed Dupe Database (now " + std::to_string(FileSize() / 1024) + "Kb)");
  }
  CloseFile();
}

void DupeBase_SelectArea(AreaRecord& area, uint16_t areaRecNr) {
  if (!gOpen) return;
  gChecked = area.DupeWeeks != 0;
  if (!gChecked) return;
  gAreaKey = DupeBase_CalcAreaCrc(area);
  gChain = nullptr;
  int64_t size = CurrentSize();
  uint32_t offset = area.FirstDupeSection;

  if (offset != 0 && (offset < kDupeBaseHeadSize || static_cast<int64_t>(offset + kDupeSectionHeadSize) > size)) {
    WriteLog(1, "Dupe Database consistency error, resetting dupes record for area");
    WriteLogCont(area.AreaName_F);
    offset = 0;
  }
  if (offset != 0) {
    DupeSectionRecord headOnly;
    auto held = gHoldDepth > 0 ? gChains.find(offset) : gChains.end();
    if (held != gChains.end()) {
      headOnly.AreaCrc = held->second->areaKey;
    } else {
      uint8_t raw[kDupeSectionHeadSize];
      if (ReadAt(offset, raw, sizeof raw) == static_cast<int64_t>(sizeof raw)) GetDupeSectionHead(raw, headOnly);
    }
    if (headOnly.AreaCrc != gAreaKey) {
      WriteLog(4, "Area reference has changed, resetting dupes record for area");
      WriteLogCont(area.AreaName_F);
      offset = 0;
    }
  }
  if (offset == 0) {
    // The section goes in first: an area record never points at a section that is not there.
    NewSection(kDupeMinKeys, 0);
    offset = static_cast<uint32_t>(size);
    uint8_t code = size < 0 ? 5 : WriteSection(offset, gSection);
    if (code != 0) {
      WriteLogIoError(code, "Error creating first Dupe Section");
      gChecked = false;
      return;
    }
    if (gHoldDepth > 0) gHeldSize = size + gSection.SectionSize;
    area.FirstDupeSection = offset;
    WriteAreaRecord(areaRecNr, area);
  }
  gFirstSection = offset;
}

namespace {

// Walks the current area's chain for Key; leaves the last section in gSection and its offset in
// LastPos. 1 found, 0 not found, -1 the chain cannot be read (logged).
int FindKey(uint32_t key, int64_t& lastPos) {
  const int64_t size = FileSize();
  int64_t pos = gFirstSection;
  std::vector<uint8_t> buf(kDupeMaxSectionSize);
  for (;;) {
    if (pos < static_cast<int64_t>(kDupeBaseHeadSize) || pos + static_cast<int64_t>(kDupeSectionHeadSize) > size) {
      Corrupt(1);
      return -1;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(kDupeMaxSectionSize, size - pos));
    int64_t got = ReadAt(pos, buf.data(), want);
    if (got < static_cast<int64_t>(kDupeSectionHeadSize)) {
      Corrupt(1);
      return -1;
    }
    GetDupeSectionHead(buf.data(), gSection);
    // The section's own counts decide how much of the buffer is read as keys.
    size_t capacity = DupeSectionCapacity(gSection.SectionSize);
    if (gSection.SectionSize > got || capacity == 0 || gSection.Used > capacity) {
      Corrupt(2);
      return -1;
    }
    if (gSection.AreaCrc != gAreaKey) {
      Corrupt(3);
      return -1;
    }
    for (size_t i = 0; i < gSection.Used; ++i) {
      gSection.Keys[i] = GetU32(buf.data() + kDupeSectionHeadSize + 4 * i);
      if (gSection.Keys[i] == key) return 1;
    }
    if (gSection.NextSection == 0) break;
    // Sections are only ever appended, so a chain that points backwards is damaged (and would loop).
    if (gSection.NextSection <= pos) {
      Corrupt(1);
      return -1;
    }
    pos = gSection.NextSection;
  }
  lastPos = pos;
  return 0;
}

// Appends Key to the chain's last section (read by FindKey into gSection, at Pos).
void AddKey(uint32_t key, int64_t pos) {
  if (gSection.Used >= DupeSectionCapacity(gSection.SectionSize)) {
    // The new section is written before the full one points at it: a run stopped in between
    // leaves a chain that still ends in a section that is there.
    const int64_t size = FileSize();
    if (size < 0) {
      WriteLogIoError(5, "Error creating new section (1)");
      return;
    }
    DupeSectionRecord full = gSection;
    full.NextSection = static_cast<uint32_t>(size);
    full.Closed = Now();
    size_t capacity = std::clamp<size_t>(gSection.TotalAdded / 2, kDupeMinKeys, kDupeMaxKeys);
    NewSection(capacity, gSection.TotalAdded);
    gSection.Keys[gSection.Used++] = key;
    if (gSection.TotalAdded < 0xFFFF) ++gSection.TotalAdded;
    if (uint8_t code = WriteSection(size, gSection); code != 0) {
      WriteLogIoError(code, "Error writing to Dupe Database");
      return;
    }
    uint8_t raw[kDupeSectionHeadSize];
    PutDupeSectionHead(raw, full);
    if (uint8_t code = WriteAt(pos, raw, sizeof raw); code != 0) WriteLogIoError(code, "Error creating new section (1)");
    return;
  }
  gSection.Keys[gSection.Used++] = key;
  if (gSection.TotalAdded < 0xFFFF) ++gSection.TotalAdded;
  if (uint8_t code = WriteSection(pos, gSection); code != 0) {
    WriteLogIoError(code, "Error writing to Dupe Database");
  }
}

// Reads the current area's chain into memory, checked as the walk for a key checks it; null
// when it cannot be read (logged, the base closed).
HeldChain* HeldCurrentChain() {
  if (gChain != nullptr) return gChain;
  if (auto it = gChains.find(gFirstSection); it != gChains.end() && it->second->areaKey == gAreaKey)
    return gChain = it->second.get();
  auto chain = std::make_unique<HeldChain>();
  chain->areaKey = gAreaKey;
  const int64_t size = CurrentSize();
  int64_t pos = gFirstSection;
  std::vector<uint8_t> buf(kDupeMaxSectionSize);
  for (;;) {
    if (pos < static_cast<int64_t>(kDupeBaseHeadSize) || pos + static_cast<int64_t>(kDupeSectionHeadSize) > size) {
      Corrupt(1);
      return nullptr;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(kDupeMaxSectionSize, size - pos));
    int64_t got = ReadAt(pos, buf.data(), want);
    if (got < static_cast<int64_t>(kDupeSectionHeadSize)) {
      Corrupt(1);
      return nullptr;
    }
    HeldSection h;
    h.pos = pos;
    GetDupeSectionHead(buf.data(), h.rec);
    size_t capacity = DupeSectionCapacity(h.rec.SectionSize);
    if (h.rec.SectionSize > got || capacity == 0 || h.rec.Used > capacity) {
      Corrupt(2);
      return nullptr;
    }
    if (h.rec.AreaCrc != gAreaKey) {
      Corrupt(3);
      return nullptr;
    }
    for (size_t i = 0; i < h.rec.Used; ++i) {
      h.rec.Keys[i] = GetU32(buf.data() + kDupeSectionHeadSize + 4 * i);
      chain->keys.insert(h.rec.Keys[i]);
    }
    const uint32_t next = h.rec.NextSection;
    chain->sections.push_back(std::move(h));
    if (next == 0) break;
    if (next <= pos) {
      Corrupt(1);
      return nullptr;
    }
    pos = next;
  }
  gChain = chain.get();
  gChains[gFirstSection] = std::move(chain);
  return gChain;
}

// Adds Key to the held chain and to the file as AddKey does, writing only the head and the keys
// in use of the section (the slots behind them are zero on disk already).
void AddHeldKey(HeldChain& chain, uint32_t key) {
  HeldSection* last = &chain.sections.back();
  if (last->rec.Used >= DupeSectionCapacity(last->rec.SectionSize)) {
    // The new section is written before the full one points at it.
    const int64_t size = CurrentSize();
    if (size < 0) {
      WriteLogIoError(5, "Error creating new section (1)");
      return;
    }
    DupeSectionRecord full = last->rec;
    full.NextSection = static_cast<uint32_t>(size);
    full.Closed = Now();
    NewSection(std::clamp<size_t>(full.TotalAdded / 2, kDupeMinKeys, kDupeMaxKeys), full.TotalAdded);
    gSection.Keys[gSection.Used++] = key;
    if (gSection.TotalAdded < 0xFFFF) ++gSection.TotalAdded;
    if (uint8_t code = WriteSection(size, gSection); code != 0) {
      WriteLogIoError(code, "Error writing to Dupe Database");
      DropHeld();
      return;
    }
    gHeldSize = size + gSection.SectionSize;
    last->rec = full;
    // Keys of the group not yet written go out with the closed head.
    if (last->dirty && !last->image.empty()) {
      PutDupeSectionHead(last->image.data(), full);
      if (!WriteHeldImage(*last)) {
        DropHeld();
        return;
      }
    }
    last->image = {};  // full: no key is added to it again
    uint8_t raw[kDupeSectionHeadSize];
    PutDupeSectionHead(raw, full);
    if (uint8_t code = WriteAt(last->pos, raw, sizeof raw); code != 0) {
      WriteLogIoError(code, "Error creating new section (1)");
      DropHeld();
      return;
    }
    HeldSection fresh;
    fresh.pos = size;
    fresh.rec = gSection;
    chain.sections.push_back(std::move(fresh));
    chain.keys.insert(key);
    return;
  }
  if (last->image.empty()) {
    last->image.resize(kDupeSectionHeadSize + 4 * DupeSectionCapacity(last->rec.SectionSize));
    PutDupeSection(last->image.data(), last->rec);
  }
  // The image is kept up to date key by key, so no add encodes the whole section again.
  PutU32(last->image.data() + kDupeSectionHeadSize + 4 * static_cast<size_t>(last->rec.Used), key);
  last->rec.Keys[last->rec.Used++] = key;
  if (last->rec.TotalAdded < 0xFFFF) ++last->rec.TotalAdded;
  PutDupeSectionHead(last->image.data(), last->rec);
  chain.keys.insert(key);
  last->dirty = true;
  if (gGroups > 0) return;  // written at the group's commit
  if (!WriteHeldImage(*last)) DropHeld();
}

}  // namespace

void DupeBase_Hold() { ++gHoldDepth; }

void DupeBase_BeginGroups() { ++gGroups; }

bool DupeBase_CommitGroup() {
  if (gGroups > 0 && UndoJournal_GroupBroken()) return false;  // the group is undone
  if (WriteDirtySections()) return true;
  DropHeld();
  return false;
}

void DupeBase_DiscardGroup() {
  gChains.clear();
  gChain = nullptr;
  gHeldSize = -1;
}

void DupeBase_EndGroups() {
  if (gGroups == 0) return;
  if (--gGroups == 0) DupeBase_CommitGroup();
}

void DupeBase_Release() {
  if (gHoldDepth > 0 && --gHoldDepth == 0) DropHeld();
}

bool DupeBase_CheckAndAdd(uint32_t key) {
  if (!gOpen || !gChecked) return false;
  if (gHoldDepth > 0) {
    HeldChain* chain = HeldCurrentChain();
    if (chain == nullptr) return false;
    if (chain->keys.count(key) != 0) return true;
    AddHeldKey(*chain, key);
    return false;
  }
  int64_t pos = 0;
  int found = FindKey(key, pos);
  if (found != 0) return found > 0;
  AddKey(key, pos);
  return false;
}

bool DupeBase_Check(uint32_t key) {
  if (!gOpen || !gChecked) return false;
  if (gHoldDepth > 0) {
    HeldChain* chain = HeldCurrentChain();
    return chain != nullptr && chain->keys.count(key) != 0;
  }
  int64_t pos = 0;
  return FindKey(key, pos) > 0;
}

void DupeBase_Add(uint32_t key) {
  if (!gOpen || !gChecked) return;
  if (gHoldDepth > 0) {
    HeldChain* chain = HeldCurrentChain();
    if (chain != nullptr && chain->keys.count(key) == 0) AddHeldKey(*chain, key);
    return;
  }
  int64_t pos = 0;
  if (FindKey(key, pos) == 0) AddKey(key, pos);
}

int64_t DupeBase_FileSize() { return gOpen ? FileSize() : -1; }

int64_t DupeBase_ReadAt(int64_t offset, uint8_t* buffer, size_t count) {
  if (!gOpen || offset < 0) return -1;
  return ReadAt(offset, buffer, count);
}

}  // namespace crv
