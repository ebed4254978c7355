// The later files of the pack: the mailing-list member base, the flex configuration file and the
// duplicate base. Each is copied into its new file beside the live one without what is dead;
// the swap of the pack then puts it in place.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <set>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/flexconfig.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/tdb.h"
#include "maintenance/dbpack.h"
#include "platform/clock.h"

namespace crv {

namespace {

// Limit for a record's data without its four-byte head, so the longest record accepted is 10004
// bytes.
constexpr size_t kFlexCopyBuffer = 10000;

// Appends to data, so the caller passes an empty string. The value in err has meaning only when
// the result is false; it is saved before close can change errno.
bool ReadWholeFile(const std::string& path, std::string& data, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  err = errno;
  ::close(fd);
  return n == 0;
}

// Writes a new file (it must not exist yet) and flushes it.
bool WriteNewFile(const std::string& path, const std::string& data, mode_t mode) {
  (void)::unlink(path.c_str());
  // The unlink above removes a leftover of an earlier run; O_EXCL then makes the open fail if the
  // name has come back in the meantime.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Error creating " + path);
    return false;
  }
  size_t done = 0;
  // write may take less than it was given, so the loop goes on from done; a call interrupted by a
  // signal is simply repeated.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == data.size() && ::fsync(fd) == 0;
  const int err = errno;
  // close stands first in the condition so that the descriptor is released even when the write has
  // already failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    WriteLogIoError(IoErrorCode(err), "Error writing " + path);
    (void)::unlink(path.c_str());
  }
  return ok;
}

}  // namespace

// Copies the live records, closing the gaps, so record numbers change: if the second of five is
// dropped, old record 3 becomes 2 and the new base ends at 4. A failed read or write removes the
// new file and queues no swap.
bool PackListUserBase(PackRun& run) {
  const std::string path = run.dir + kNewListUserName;
  int8_t slot = 0;
  if (CreateTdbFile(path, kListUserBaseHead, slot) != kTdbOpened) {
    WriteLogIoError(static_cast<uint8_t>(TdbIoResult()), "Cannot create " + path);
    return false;
  }
  SetTdbRecordSize(slot, kListUserRecordSize);
  const uint32_t count = GetListUserCount();
  uint32_t kept = 0;
  bool ok = true;
  uint8_t buf[kListUserRecordSize];
  for (uint32_t i = 1; i <= count && ok; ++i) {
    run.window->Text(RowListUsers, std::to_string(i * 100 / count) + "%");
    if (!ReadTdbRecord(ListUserBaseSlot(), i, buf)) {
      ok = false;
      break;
    }
    // A first byte of 0 marks a record to leave out; kept does not advance, so the next live
    // record takes its number.
    if (buf[0] == 0) continue;
    ok = WriteTdbRecord(slot, ++kept, buf);
  }
  CloseTdbFile(slot);
  if (!ok) {
    WriteLog(1, "Unable to write temporary file " + path);
    (void)::unlink(path.c_str());
    return false;
  }
  WriteLogCont(PackStatsLine("    ListUserBase: ", static_cast<int64_t>(count) - kept, count));
  run.swap.push_back({kNewListUserName, kListUserBaseName, ""});
  return true;
}

// Walks the records after the head and copies all but the deleted ones in their old order. Each
// starts with a 16-bit length that counts its own four-byte head, then a 16-bit type: length 12
// means 8 bytes of data and the next record 12 bytes on.
bool PackConfigFile(PackRun& run) {
  const std::string path = run.dir + kFlexFileName;
  std::string data;
  int err = 0;
  if (!ReadWholeFile(path, data, err)) {
    WriteLogIoError(IoErrorCode(err), "Error opening " + path);
    return false;
  }
  if (data.size() < static_cast<size_t>(kFlexHeadSize) ||
      data.compare(0, kFlexHeadSize, kFlexHead, kFlexHeadSize) != 0) {
    WriteLog(1, "Incompatible database type for config.tdb");
    return false;
  }
  std::string out = data.substr(0, kFlexHeadSize);
  uint32_t records = 0, deleted = 0;
  for (size_t pos = kFlexHeadSize; pos < data.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + pos);
    // A record that does not fit leaves the whole file as it is.
    const uint16_t length = pos + 4 <= data.size() ? GetU16(p) : 0;
    // Testing for less than 4 first keeps length - 4u from wrapping round, and a length of 0 would
    // hold the loop at the same position for good. One to three stray bytes at the end also arrive
    // here, as length 0.
    if (length < 4 || length - 4u > kFlexCopyBuffer || pos + length > data.size()) {
      WriteLog(1, "Wrong flex length at " + std::to_string(pos) + " in " + path + "; config.tdb not packed");
      return false;
    }
    ++records;
    if (GetU16(p + 2) == FlexDeleted)
      ++deleted;
    else
      out.append(data, pos, length);
    pos += length;
  }
  const std::string temp = run.dir + kNewConfigName;
  if (!WriteNewFile(temp, out, 0600)) return false;
  WriteLogCont(PackStatsLine("          Config: ", deleted, records));
  run.swap.push_back({kNewConfigName, kFlexFileName, "config.OLD"});
  return true;
}

// Copies each area's chain of sections from the old base into a new one, dropping expired sections
// and linking the rest again. Returns 2 when no dupe base is open, 0 on failure and 1 when the new
// file is ready for the swap. The new area base must already be filled, as the chains start from
// its records and it receives the new offsets.
uint8_t PackDupeBase(PackRun& run) {
  if (!DupeBase_IsOpen()) return 2;
  const int64_t oldSize = DupeBase_FileSize();
  const std::array<uint8_t, kDupeBaseHeadSize> head = DupeBaseHead();
  std::string out(reinterpret_cast<const char*>(head.data()), head.size());
  const int64_t now = platform::LocalSeconds();
  // Both are indexed by area number from 1, entry 0 being unused. An offset of 0 in firsts means
  // the area has no chain.
  std::vector<uint32_t> firsts(run.newAreaCount + 1u, 0);
  std::vector<uint8_t> changed(run.newAreaCount + 1u, 0);
  std::vector<uint8_t> section(kDupeMaxSectionSize);

  for (uint32_t k = 1; k <= run.newAreaCount; ++k) {
    uint8_t abuf[kAreaRecordSize];
    if (!ReadTdbRecord(run.newAreaSlot, k, abuf)) return 0;
    const AreaRecord area = DecodeAreaRecord(abuf);
    const uint32_t first = area.FirstDupeSection;
    if (area.DupeWeeks == 0) {
      if (first != 0) {
        WriteLog(4, "Dupe checking disable; removing dupe records for area");
        WriteLogCont(TrimRight(area.AreaName_F));
        // firsts[k] stays 0, so the area loses its chain, and sections nobody copies are absent
        // from the new file.
        changed[k] = 1;
      }
      continue;
    }
    if (first == 0) continue;
    // Set before the checks below: an old offset means nothing in the new file, so it must be
    // overwritten even when no section survives.
    changed[k] = 1;
    if (first < kDupeBaseHeadSize || static_cast<int64_t>(first) + 22 > oldSize) {
      WriteLog(1, "Dupe Database consistency error, resetting dupes record for area");
      WriteLogCont(TrimRight(area.AreaName_F));
      continue;
    }
    const uint32_t crc = DupeBase_CalcAreaCrc(area);
    // With DupeWeeks 2 the limit lies 1209600 seconds before now.
    const int64_t limit = now - static_cast<int64_t>(area.DupeWeeks) * 7 * 86400;
    uint32_t total = 0;
    size_t prevKept = 0;  // offset in Out of the section kept before, 0 none
    std::set<uint32_t> visited;
    for (uint32_t offset = first; offset != 0;) {
      // An offset met twice means the chain runs in a circle; it is treated like a failed read and
      // ends the walk.
      const int64_t got = visited.insert(offset).second ? DupeBase_ReadAt(offset, section.data(), section.size()) : -1;
      DupeSectionRecord s;
      if (got >= static_cast<int64_t>(kDupeSectionHeadSize)) GetDupeSectionHead(section.data(), s);
      // The order matters: s is filled only when the whole head was read, and SectionSize must
      // cover the head before the head is subtracted. Keys take four bytes each, so 400 bytes
      // after the head allow Used up to 100.
      if (got < static_cast<int64_t>(kDupeSectionHeadSize) || s.SectionSize < kDupeSectionHeadSize ||
          s.SectionSize > got || s.AreaCrc != crc || s.Used > kDupeMaxKeys ||
          s.Used > (s.SectionSize - kDupeSectionHeadSize) / 4) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", offset);
        WriteLog(1, std::string("Dupe Section $") + hex + " is corrupted; aborted chain");
        // Sections kept so far remain a valid chain, as the last of them has NextSection 0.
        break;
      }
      // Taken now because NextSection is cleared below, before the walk moves on.
      const uint32_t next = s.NextSection;
      // A section with Closed 0 stays whatever its age, and so does one closed exactly at the
      // limit. An expired section is skipped without ending the chain.
      if (!(s.Closed != 0 && static_cast<int64_t>(s.Closed) < limit)) {
        total += s.Used;
        // TotalAdded is a running sum over the kept sections, held at 65535: sections with 300 and
        // 200 keys get 300 and 500.
        s.TotalAdded = static_cast<uint16_t>(std::min<uint32_t>(total, 65535));
        s.NextSection = 0;
        PutDupeSectionHead(section.data(), s);
        const size_t at = out.size();
        out.append(reinterpret_cast<const char*>(section.data()), s.SectionSize);
        // 0 can stand for "none" because out begins with the file head, so no section lies at
        // offset 0.
        if (prevKept == 0) {
          firsts[k] = static_cast<uint32_t>(at);
        } else {
          DupeSectionRecord before;
          GetDupeSectionHead(reinterpret_cast<const uint8_t*>(out.data() + prevKept), before);
          // The earlier section was written as the end of the chain; if it lies at 1000 and this
          // one at 1500, its NextSection now becomes 1500.
          before.NextSection = static_cast<uint32_t>(at);
          PutDupeSectionHead(reinterpret_cast<uint8_t*>(out.data() + prevKept), before);
        }
        prevKept = at;
      }
      offset = next;
    }
  }
  if (!WriteNewFile(run.dir + kNewDupeBaseName, out, 0644)) return 0;
  // The new offsets go only into the new area base, which is put in place with the new file.
  for (uint32_t k = 1; k <= run.newAreaCount; ++k) {
    if (!changed[k]) continue;
    uint8_t abuf[kAreaRecordSize];
    if (!ReadTdbRecord(run.newAreaSlot, k, abuf)) return 0;
    AreaRecord area = DecodeAreaRecord(abuf);
    area.FirstDupeSection = firsts[k];
    EncodeAreaRecord(area, abuf);
    if (!WriteTdbRecord(run.newAreaSlot, k, abuf)) {
      WriteLogIoError(static_cast<uint8_t>(TdbIoResult()), "Error writing " + run.dir + kNewAreaBaseName);
      (void)::unlink((run.dir + kNewDupeBaseName).c_str());
      // Areas before this one may already hold offsets into the file just removed, so the flag
      // tells the caller about the state of the new area base.
      run.newAreaBaseDamaged = true;
      return 0;
    }
  }
  const int64_t newSize = static_cast<int64_t>(out.size());
  WriteLogCont("        DupeBase: now " + std::to_string(newSize / 1024) + "Kb, saved " +
               std::to_string(CalcPercent(oldSize - newSize, oldSize)) + "%");
  run.swap.push_back({kNewDupeBaseName, kDupeBaseFileName, "DUPEBASE.OLD"});
  return 1;
}

}  // namespace crv
