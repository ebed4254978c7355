/*
 * Reads the two system-directory indexes and answers look-ups from them. The user keys are loaded
 * into one shared table, which BbsUsers_Load must fill before BbsUsers_Find can match a name. The
 * nodelist index is not kept: a query reads the file afresh and walks its blocks, zones and nets
 * by their stored lengths, checking a length against its container before following it. Results
 * reach the caller as return values and through the current message, which receives the user
 * number or the nodelist file names.
 */
#include "foundation/indexreaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/files.h"

namespace crv {

void PutBbsUserIndexRecord(uint8_t* p, const BbsUserIndexRecord& r) {
  PutU32(p + 0, r.UserId);
  PutU32(p + 4, r.NameHash);
}

BbsUserIndexRecord GetBbsUserIndexRecord(const uint8_t* p) {
  return BbsUserIndexRecord{GetU32(p + 0), GetU32(p + 4)};
}

// The name takes exactly 12 bytes with no terminator, so a longer one is cut. Reading it back
// keeps the padding, and a caller that shows the name has to trim it.
void PutNodelistBlockHead(uint8_t* p, const NodelistFileBlock& b) {
  std::string name = PadRight(kNodelistFileNameSize, b.FileName);
  std::memcpy(p, name.data(), kNodelistFileNameSize);
  PutU32(p + 12, static_cast<uint32_t>(b.BlockLen));
}

NodelistFileBlock GetNodelistBlockHead(const uint8_t* p) {
  NodelistFileBlock b;
  b.FileName.assign(reinterpret_cast<const char*>(p), kNodelistFileNameSize);
  // Read as signed, so that ReadBlockHead can reject a negative length.
  b.BlockLen = GetI32(p + 12);
  return b;
}

void PutNodelistZoneHead(uint8_t* p, const NodelistZoneHead& z) {
  PutU16(p + 0, z.Zone);
  PutU16(p + 2, z.ZoneLen);
}

NodelistZoneHead GetNodelistZoneHead(const uint8_t* p) {
  return NodelistZoneHead{GetU16(p + 0), GetU16(p + 2)};
}

void PutNodelistNetHead(uint8_t* p, const NodelistNetHead& n) {
  PutU16(p + 0, n.Net);
  PutU8(p + 2, n.Count8);
  PutU8(p + 3, n.Count16);
}

NodelistNetHead GetNodelistNetHead(const uint8_t* p) {
  return NodelistNetHead{GetU16(p + 0), GetU8(p + 2), GetU8(p + 3)};
}

// Builder and reader must use this same function, since the index holds the key and not the name.
// "jan" and "JAN" share a key: the byte 100, "JAN" and 96 blanks, 100 bytes in all.
uint32_t BbsUsers_NameHash(std::string_view name) {
  std::string key(1, static_cast<char>(100));
  key += PadRight(100, UpCaseStr(name)).substr(0, 99);
  return UpdateCrc32(0x949325u, key);
}

namespace {

// Kept in file order, because the position of a key plus one is the user number that BbsUsers_Find
// reports.
std::vector<uint32_t> gNameKeys;

// Reads up to Count bytes at Offset; the bytes read, -1 on error.
int64_t ReadAt(int fd, int64_t offset, uint8_t* buffer, size_t count) {
  return platform::ReadUpToAt(fd, buffer, count, static_cast<off_t>(offset));
}

// A short read counts as failure, for instance when the file shrank after its size was taken.
bool ReadExact(int fd, int64_t offset, uint8_t* buffer, size_t count) {
  return ReadAt(fd, offset, buffer, count) == static_cast<int64_t>(count);
}

int64_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

std::string NodelistPath() { return SysCfg.SystemPath + kNodelistIndexFileName; }

// Where a block of the nodelist index starts and ends; false when its head does not fit the file.
struct BlockSpan {
  NodelistFileBlock head;
  int64_t body = 0;
  // The offset just past the block, where the next head starts.
  int64_t end = 0;
};
// A block at offset 0 with BlockLen 100 has its body at 16 and its end at 116. The sum is made in
// 64 bits, so a large BlockLen cannot overflow it. Even an empty block moves the walk on by the 16
// bytes of its head.
bool ReadBlockHead(const std::vector<uint8_t>& index, int64_t pos, BlockSpan& span) {
  const int64_t fileSize = static_cast<int64_t>(index.size());
  if (pos + static_cast<int64_t>(kNodelistBlockHeadSize) > fileSize) return false;
  span.head = GetNodelistBlockHead(index.data() + pos);
  span.body = pos + static_cast<int64_t>(kNodelistBlockHeadSize);
  span.end = span.body + span.head.BlockLen;
  return span.head.BlockLen >= 0 && span.end <= fileSize;
}

// The whole index in one read (a look-up walks it from the start); false when it cannot be read.
bool LoadNodelistIndex(int fd, std::vector<uint8_t>& index) {
  const int64_t size = SizeOf(fd);
  if (size < 0) return false;
  index.resize(static_cast<size_t>(size));
  // An empty file counts as read and simply holds no blocks.
  return index.empty() || ReadExact(fd, 0, index.data(), index.size());
}

// Result of searching one block: found, not there, or a length that leaves its zone or block.
enum class BlockSearch { Found, Absent, Damaged };

// Zones and nets with other numbers are skipped by their length, and the search goes on after a
// match without the node, so a zone or net may occur more than once. Damage is noticed as far as
// the walk gets: a node found earlier is still reported as found.
BlockSearch SearchBlock(const std::vector<uint8_t>& index, const BlockSpan& span, uint16_t zone, uint16_t net,
                        uint16_t node) {
  const uint8_t* data = index.data();
  int64_t zpos = span.body;
  while (zpos < span.end) {
    if (zpos + static_cast<int64_t>(kNodelistZoneHeadSize) > span.end) return BlockSearch::Damaged;
    NodelistZoneHead z = GetNodelistZoneHead(data + zpos);
    int64_t zend = zpos + static_cast<int64_t>(kNodelistZoneHeadSize) + z.ZoneLen;
    if (zend > span.end) return BlockSearch::Damaged;
    if (z.Zone == zone) {
      int64_t npos = zpos + static_cast<int64_t>(kNodelistZoneHeadSize);
      while (npos < zend) {
        if (npos + static_cast<int64_t>(kNodelistNetHeadSize) > zend) return BlockSearch::Damaged;
        NodelistNetHead n = GetNodelistNetHead(data + npos);
        // With Count8 = 2 and Count16 = 1 the record takes 4 + 2 + 2 = 8 bytes.
        int64_t nend = npos + static_cast<int64_t>(NodelistNetRecordSize(n));
        if (nend > zend) return BlockSearch::Damaged;
        if (n.Net == net) {
          const uint8_t* nodes = data + npos + kNodelistNetHeadSize;
          if (node < 256) {
            for (size_t i = 0; i < n.Count8; ++i) {
              if (nodes[i] == node) return BlockSearch::Found;
            }
          }
          // Small node numbers are looked for here too, so the search does not depend on which
          // list the builder chose for them.
          for (size_t i = 0; i < n.Count16; ++i) {
            if (GetU16(nodes + n.Count8 + 2 * i) == node) return BlockSearch::Found;
          }
        }
        npos = nend;
      }
    }
    zpos = zend;
  }
  return BlockSearch::Absent;
}

}  // namespace

void BbsUsers_Init() { BbsUsers_Free(); }

void BbsUsers_Free() {
  gNameKeys.clear();
  // clear() alone keeps the capacity; this asks for the memory to be given back.
  gNameKeys.shrink_to_fit();
}

size_t BbsUsers_Count() { return gNameKeys.size(); }

// The old table goes first, so a failed load leaves it empty rather than out of date, and
// BbsUsers_Find then returns false.
void BbsUsers_Load(bool showMemory) {
  BbsUsers_Free();
  const std::string path = SysCfg.SystemPath + kBbsUsersFileName;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Error loading " + path);
    return;
  }
  int64_t size = SizeOf(fd);
  // Every whole record is loaded; a torn last record is left out.
  size_t count = size > 0 ? static_cast<size_t>(size) / kBbsUserIndexRecordSize : 0;
  gNameKeys.reserve(count);
  constexpr size_t kBlockRecords = 800;
  std::vector<uint8_t> block(kBlockRecords * kBbsUserIndexRecordSize);
  int64_t pos = 0;
  while (gNameKeys.size() < count) {
    int64_t got = ReadAt(fd, pos, block.data(), block.size());
    if (got < 0) {
      WriteLogIoError(IoErrorCode(errno), "Error reading BBSUSERS.TDB");
      BbsUsers_Free();
      close(fd);
      return;
    }
    size_t records = static_cast<size_t>(got) / kBbsUserIndexRecordSize;
    // The second condition holds the table to the count taken from the file size, even if the file
    // has grown since.
    for (size_t i = 0; i < records && gNameKeys.size() < count; ++i) {
      gNameKeys.push_back(GetBbsUserIndexRecord(block.data() + i * kBbsUserIndexRecordSize).NameHash);
    }
    // A block that is not full means the end of the file. This also ends the loop when the file
    // has become shorter than its measured size, keeping the keys read so far.
    if (static_cast<size_t>(got) < block.size()) break;
    pos += got;
  }
  close(fd);
  WriteLog(6, "Loaded BBS users index");
  if (showMemory) WriteLogCont("Memory usage for BBS Users = " + std::to_string(gNameKeys.size() * 4));
}

bool BbsUsers_Find(std::string_view name) {
  if (gNameKeys.empty()) return false;
  uint32_t key = BbsUsers_NameHash(name);
  // The table is in file order, not sorted, hence the linear search; with duplicate keys the
  // lowest number wins. Without a match BbsUserNr keeps its old value.
  for (size_t i = 0; i < gNameKeys.size(); ++i) {
    if (gNameKeys[i] == key) {
      // The message keeps a word; a table beyond it gives the last number it can hold.
      Msg.BbsUserNr = static_cast<uint16_t>(std::min<size_t>(i + 1, 65534));
      return true;
    }
  }
  return false;
}

// Reading the index on each call means a rebuilt file is used at once. If it cannot be opened the
// result is kNodelistUnavailable with no log line, while a failed read is logged.
uint8_t Nodelist_FindNode(uint16_t zone, uint16_t net, uint16_t node) {
  const std::string path = NodelistPath();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNodelistUnavailable;
  std::vector<uint8_t> index;
  const bool loaded = LoadNodelistIndex(fd, index);
  close(fd);
  if (!loaded) {
    WriteLogIoError(IoErrorCode(errno), "Error reading " + path);
    return kNodelistUnavailable;
  }
  const int64_t size = static_cast<int64_t>(index.size());
  uint8_t result = kNodeNotListed;
  int64_t damagedAt = -1;
  for (int64_t pos = 0; pos < size;) {
    BlockSpan span;
    // Without a valid head the start of the next block is unknown, so the walk has to stop here.
    if (!ReadBlockHead(index, pos, span)) {
      damagedAt = pos;
      break;
    }
    BlockSearch found = SearchBlock(index, span, zone, net, node);
    if (found == BlockSearch::Found) {
      result = kNodeListed;
      break;
    }
    // Damage inside a block does not stop the walk, because the head still tells where the next
    // block starts. The first damaged block is remembered, and a node found in a later block still
    // counts as listed.
    if (found == BlockSearch::Damaged && damagedAt < 0) damagedAt = pos;
    pos = span.end;
  }
  if (result != kNodeListed && damagedAt >= 0) {
    // Without a trustworthy index the node is neither listed nor unlisted.
    WriteLog(1, "Damaged " + path + " at offset " + std::to_string(damagedAt));
    return kNodelistUnavailable;
  }
  return result;
}

// An index that cannot be opened puts a substitute line into the message. With a damaged head, the
// names of the blocks before it are still added.
void Nodelist_AddFileNames() {
  const std::string path = NodelistPath();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno),
                    "Error accessing " + path + " for adding nodelist filenames to bounce message");
    MsgsAddLine(LineBody, "(could not access information)");
    return;
  }
  std::vector<uint8_t> index;
  const bool loaded = LoadNodelistIndex(fd, index);
  close(fd);
  // The vector already has its full size when the read fails; emptying it keeps unread bytes from
  // being taken for block heads.
  if (!loaded) index.clear();
  for (int64_t pos = 0; pos < static_cast<int64_t>(index.size());) {
    BlockSpan span;
    if (!ReadBlockHead(index, pos, span)) break;
    MsgsAddLine(LineBody, TrimRight(span.head.FileName));
    pos = span.end;
  }
}

}  // namespace crv
