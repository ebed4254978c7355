// Squish purge: the messages to drop are chosen in memory by the age and limit of the base header,
// the kept frames are copied into a new .sqd and .sqi beside the old ones, the pair is put in place
// under the base's lock, and the last-read values that named a dropped message are moved back.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/filetools.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "ftn/msgbaseio.h"
#include "ftn/replylink.h"
#include "ftn/squish.h"
#include "maintenance/basemaint.h"
#include "platform/files.h"

namespace crv {

namespace {

// Neither overload checks pos; callers keep it within the string.
const uint8_t* Bytes(const std::string& s, size_t pos) { return reinterpret_cast<const uint8_t*>(s.data()) + pos; }
uint8_t* Bytes(std::string& s, size_t pos) { return reinterpret_cast<uint8_t*>(s.data()) + pos; }

// One message frame of the old base. The offset is its position in the old .sqd, which is also the
// key that finds its index entry.
struct Frame {
  uint32_t offset;
  SquishFrameRecord head;
  SquishMsgRecord msg;
  bool drop = false;
};

// Closes the descriptor on every return path. Copying is forbidden because two owners would close
// the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The new last-read values of .sql (file order); Changed tells whether any moved.
std::string CheckLastRead(const std::string& sql, const std::string& sqi, const std::vector<bool>& entryDropped,
                          bool& changed) {
  std::unordered_map<uint32_t, size_t> byId;
  const size_t entries = sqi.size() / kSquishIndexSize;
  // Runs backwards so that, if an id occurs twice, the earlier entry is stored last and wins.
  for (size_t i = entries; i-- > 0;) byId[GetU32(Bytes(sqi, i * kSquishIndexSize + 4))] = i;
  std::string out = sql;
  changed = false;
  // Steps through whole 4-byte values; a shorter rest at the end is carried over unchanged.
  for (size_t off = 0; off + 4 <= out.size(); off += 4) {
    const uint32_t v = GetU32(Bytes(out, off));
    if (v == 0) continue;
    auto it = byId.find(v);
    uint32_t nv = v;
    if (it == byId.end()) {
      WriteLog(4, "Squish LR[" + std::to_string(off) + "] not found in index");
      nv = 0;
    } else {
      // The message is still there and keeps its id in the new index, so the value stays right.
      if (!entryDropped[it->second]) continue;
      // Looks back for the nearest earlier message that stays. With ids 5, 7 and 9 of which 7 and
      // 9 go, a value of 9 becomes 5.
      for (size_t j = it->second; j-- > 0;)
        if (!entryDropped[j]) {
          nv = GetU32(Bytes(sqi, j * kSquishIndexSize + 4));
          break;
        }
      if (nv == v) continue;
    }
    WriteLog(4, "Squish LR[" + std::to_string(off) + "] adjusted to " + std::to_string(nv));
    PutU32(Bytes(out, off), nv);
    changed = true;
  }
  return out;
}

}  // namespace

// Rebuilds one base without its expired messages. It loads the frame chain and marks what goes,
// works out new last-read values, writes the remaining frames to temporary files and finally swaps
// those in. The old files are only read here until the swap, so an earlier failure leaves their
// contents in place. True also covers a base that does not exist.
bool SquishPurge(const AreaRecord& area, TextWindow* w) {
  const std::string path = TrimRight(area.MsgBasePath);
  const std::string name = TrimRight(area.AreaName_F);
  SetLinkAreaType(w, "Squish     ");
  SetLinkStatus(w, "Purge             ");
  // A reference to shared counters: the area figures start again here, while purgedBytes is only
  // added to and so sums over several areas.
  LinkCounters& c = LinkCount();
  c.areaTotal = 0;
  c.areaDone = 0;
  // A base not made yet is skipped (the open says so); one that does not open is a failure.
  const bool present = ::access(MsgBaseFindFile(path + ".sqd").c_str(), F_OK) == 0;
  if (!Squish_Open(area, false)) return !present;
  if (!SquishLock()) {
    // Closed by hand because the Release guard does not exist yet at this point.
    SquishCloseBase();
    return false;
  }
  // Unlocks before closing on every return from here on. Being declared before sqd it is destroyed
  // after it, so the lock is held until the last read descriptor is gone.
  struct Release {
    ~Release() {
      SquishUnlock();
      SquishCloseBase();
    }
  } release;

  const std::string sqdName = MsgBaseFindFile(path + ".sqd");
  Fd sqd(::open(sqdName.c_str(), O_RDONLY | O_CLOEXEC));
  if (sqd.get() < 0) {
    WriteLogIoError(IoErrorCode(errno), "[SquishPurge] Failed to open " + path + ".sqd");
    return false;
  }
  std::string sqi;
  if (!ReadWholeFile(MsgBaseFindFile(path + ".sqi"), sqi)) {
    WriteLogIoError(IoErrorCode(errno), "[SquishPurge] Failed to open " + path + ".sqi");
    return false;
  }
  // Kept as raw bytes, so that header fields this function does not set reach the new file
  // unchanged.
  std::string head(kSquishHeaderSize, '\0');
  if (!platform::ReadFullyAt(sqd.get(), head.data(), head.size(), 0)) {
    WriteLogIoError(IoErrorCode(errno), "[SquishPurge] Error reading header of " + path + ".sqd");
    return false;
  }
  SquishHeaderRecord h = GetSquishHeader(Bytes(head, 0));
  const int64_t oldSize = MsgBaseFileSize(sqd.get());

  // The chain, with the marks of the age and the limit.
  SetLinkStatus(w, "Purge by age      ");
  std::vector<Frame> frames;
  // A file cannot hold more frames than its size divided by the frame header size. A chain that
  // yields more normal frames than that must run in a circle, and loading stops.
  const uint64_t maxFrames = static_cast<uint64_t>(oldSize) / kSquishFrameSize;
  uint8_t buf[kSquishFrameSize + kSquishMsgHeaderSize];
  for (uint32_t off = h.BeginFrame; off != 0;) {
    if (frames.size() > maxFrames || !platform::ReadFullyAt(sqd.get(), buf, sizeof buf, off)) {
      WriteLog(1, "[Squish-AgeKill] Error loading first frame (0x" + Long2Hex(off) + ")");
      return false;
    }
    Frame f{off, GetSquishFrame(buf), GetSquishMsg(buf + kSquishFrameSize)};
    // A wrong id means the chain points at something other than a frame. The purge gives up before
    // anything has been written.
    if (f.head.Id != kSquishFrameId) {
      WriteLog(1, "[Squish-AgeKill] Error loading first frame (0x" + Long2Hex(off) + ")");
      return false;
    }
    off = f.head.Next;
    // Other frame types are followed for their Next link but not stored, so the new base does not
    // contain them.
    if (f.head.Type == kSquishFrameNormal) frames.push_back(f);
  }
  size_t kept = frames.size();
  if (h.KeepDays != 0) {
    const int64_t cutoff = NowSecs() - int64_t{h.KeepDays} * 86400;
    for (Frame& f : frames) {
      // A message without a written date has no known age; only the limit below can drop it.
      if (f.msg.Written.Date == 0 && f.msg.Written.Time == 0) continue;
      if (SecsFromSquishStamp(f.msg.Written) < cutoff) {
        f.drop = true;
        --kept;
      }
    }
  }
  SetLinkStatus(w, "Purge by limit    ");
  // Drops from the start of the chain and passes over what the age has already marked. With 10
  // frames, 3 of them too old and a limit of 5, kept goes from 7 to 5 by two more drops. Zero
  // means no limit.
  if (h.MaxMsg > 0)
    for (Frame& f : frames) {
      if (kept <= static_cast<size_t>(h.MaxMsg)) break;
      if (f.drop) continue;
      f.drop = true;
      --kept;
    }

  // The old index by frame offset, and which of its entries go.
  std::unordered_map<uint32_t, size_t> entryOf;
  const size_t entries = sqi.size() / kSquishIndexSize;
  for (size_t i = entries; i-- > 0;) entryOf[GetU32(Bytes(sqi, i * kSquishIndexSize))] = i;
  // Entries start as dropped and are cleared by a kept frame, so an index entry that matches no
  // frame counts as dropped too.
  std::vector<bool> entryDropped(entries, true);
  for (const Frame& f : frames) {
    auto it = entryOf.find(f.offset);
    if (it != entryOf.end() && !f.drop) entryDropped[it->second] = false;
  }
  SetLinkStatus(w, "Purge check LR    ");
  std::string sql, newSql;
  bool sqlChanged = false;
  const std::string sqlName = MsgBaseFindFile(path + ".sql");
  if (ReadWholeFile(sqlName, sql)) {
    // An unreadable last-read file does not stop the purge: sqlChanged stays false and the file is
    // not replaced.
    newSql = CheckLastRead(sql, sqi, entryDropped, sqlChanged);
  } else if (errno != ENOENT) {
    WriteLogIoError(IoErrorCode(errno), "[SquishPurge] Error opening last-read file " + sqlName);
  }

  // The copy.
  SetLinkStatus(w, "Purge deleted msgs");
  c.areaTotal = static_cast<int64_t>(kept);
  BaseOutFile outD, outI;
  if (int err = outD.Create(path + ".S$D"); err != 0) {
    WriteLogIoError(IoErrorCode(err), "[SquishPurge] Failed to create temporary .S$D file");
    return false;
  }
  if (int err = outI.Create(path + ".S$I"); err != 0) {
    outD.Discard();
    WriteLogIoError(IoErrorCode(err), "[SquishPurge] Failed to create temporary .S$I file");
    return false;
  }
  // Holds the place of the header, so that Size() gives correct frame offsets from the first frame
  // on. The final values are known only after the copy.
  outD.Write(head);
  uint32_t prev = 0, last = 0;
  size_t copied = 0;
  uint8_t fbuf[kSquishFrameSize];
  uint8_t ibuf[kSquishIndexSize];
  for (const Frame& f : frames) {
    if (f.drop) continue;
    ++c.areaDone;
    // Updates the display at the 1st, 13th, 25th message and so on, and gives up the time slice
    // there.
    if (c.areaDone % 12 == 1) {
      ShowLinkAreaProgress(w);
      GiveTimeSlice();
    }
    const auto at = static_cast<uint32_t>(outD.Size());
    SquishFrameRecord fr = f.head;
    fr.Prev = prev;
    ++copied;
    // Next is written before the next frame exists. It is right because that frame starts straight
    // after this header and its FrameLength bytes, so exactly that many must be copied below. The
    // last kept frame gets 0.
    fr.Next = copied == kept ? 0 : static_cast<uint32_t>(at + kSquishFrameSize + f.head.FrameLength);
    // The bytes of the frame header the layout leaves unnamed stay as they were.
    if (!platform::ReadFullyAt(sqd.get(), fbuf, sizeof fbuf, f.offset)) {
      WriteLogIoError(IoErrorCode(errno), "[SquishPurge] Error loading frame of " + path + ".sqd");
      outD.Discard();
      outI.Discard();
      return false;
    }
    PutSquishFrame(fbuf, fr);
    outD.Write(std::string_view(reinterpret_cast<const char*>(fbuf), sizeof fbuf));
    outD.CopyFrom(sqd.get(), uint64_t{f.offset} + kSquishFrameSize, f.head.FrameLength);
    SquishIndexRecord e;
    auto it = entryOf.find(f.offset);
    if (it != entryOf.end()) {
      // Reusing the old entry keeps the message id, on which the last-read values depend; only the
      // offset changes.
      e = GetSquishIndex(Bytes(sqi, it->second * kSquishIndexSize));
    } else {
      WriteLog(4, "[SquishPurge] Frame not in old index, correcting");
      // A frame without an index entry gets the next free id. The raised counter goes into the new
      // header, so the id is not given out again.
      e.Umsgid = h.Uid++;
      e.Hash = SquishHash(f.msg.To);
    }
    e.Offset = at;
    PutSquishIndex(ibuf, e);
    outI.Write(std::string_view(reinterpret_cast<const char*>(ibuf), sizeof ibuf));
    prev = at;
    last = at;
  }
  const auto newSize = static_cast<int64_t>(outD.Size());
  PutU32(Bytes(head, 4), static_cast<uint32_t>(kept));
  PutU32(Bytes(head, 8), static_cast<uint32_t>(kept));
  PutU32(Bytes(head, 20), h.Uid);
  // The first frame follows the header directly; an empty base has 0 here and in the next field.
  PutU32(Bytes(head, 104), kept > 0 ? static_cast<uint32_t>(kSquishHeaderSize) : 0);
  PutU32(Bytes(head, 108), last);
  // Only normal frames were copied, back to back, so the new base starts with no free frames to
  // list.
  PutU32(Bytes(head, 112), 0);
  PutU32(Bytes(head, 116), 0);
  PutU32(Bytes(head, 120), static_cast<uint32_t>(newSize));
  int err = outD.Finish();
  if (err == 0) err = outI.Finish();
  // The header goes in last, over its place-holder.
  if (err == 0) {
    const int fd = ::open(outD.Path().c_str(), O_WRONLY | O_CLOEXEC);
    // EIO stands in when a step fails without setting errno, as otherwise err would stay 0 and the
    // failure would pass for success.
    if (fd < 0 || !platform::WriteFullyAt(fd, head.data(), head.size(), 0) || ::fsync(fd) != 0) err = errno ? errno : EIO;
    if (fd >= 0) ::close(fd);
  }
  // The moved last-read values, complete beside the new base before the swap puts both in place.
  BaseOutFile outL;
  // A third file is made only if a value really moved; otherwise the existing .sql stays as it is.
  if (err == 0 && sqlChanged) {
    err = outL.Create(path + ".S$L");
    outL.Write(newSql);
    if (err == 0) err = outL.Finish();
    if (err != 0) {
      outL.Discard();
      outD.Discard();
      outI.Discard();
      WriteLogIoError(IoErrorCode(err), "[SquishPurge] Error writing to last-read file " + path + ".S$L");
      return false;
    }
  }
  // Makes the new directory entries durable before the swap begins to rely on them.
  if (err == 0) err = MsgBaseSyncDir(path);
  if (err != 0) {
    outL.Discard();
    outD.Discard();
    outI.Discard();
    WriteLogIoError(IoErrorCode(err), "[SquishPurge] Error writing the new base of " + path);
    return false;
  }
  // The lock taken at the start is still held here, so the base stays locked from the reading of
  // the chain through to the exchange of the files.
  err = MsgBaseCommitSwap(path, kSquishSwapMarker, SquishSwapFiles());
  if (err != 0) {
    WriteLogIoError(IoErrorCode(err), "[SquishPurge] Failed to rename .S$D to " + path + ".sqd");
    return false;
  }
  c.purgedBytes += oldSize - newSize;
  WriteLogCont("Squish Old: " + PadLeft(8, std::to_string(oldSize)) + "b New: " + PadLeft(8, std::to_string(newSize)) +
               "b Saves: " +
               PadLeft(3, std::to_string(PercentSaved(static_cast<int32_t>(oldSize), static_cast<int32_t>(newSize)))) +
               "% in " + name);
  return true;
}

}  // namespace crv
