// JAM bases: the index rebuilt from the headers, the purge into a new base, and the renumbering
// with its last-read file. Each works on copies of the files it changes, read whole into memory,
// and puts them in place under the base's lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/filetools.h"
#include "foundation/ftndate.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "ftn/jam.h"
#include "ftn/msgbaseio.h"
#include "ftn/replylink.h"
#include "maintenance/basemaint.h"
#include "platform/files.h"
#include "ui/screen.h"

namespace crv {

namespace {

// Marks an index entry without a message; the same value in either of the first two fields of a
// last-read record marks that record as unused.
constexpr uint32_t kJamFree = 0xFFFFFFFF;
constexpr size_t kJlrRecordSize = 16;
// Measured in bytes of index: at 8 bytes an entry, a gap of more than 1024 missing numbers brings
// the advice to renumber.
constexpr uint64_t kAdviseGap = 8192;

// The pointer is good until the string grows or is reassigned, so callers use it within the same
// statement or on a buffer whose size no longer changes.
const uint8_t* Bytes(const std::string& s, size_t pos) { return reinterpret_cast<const uint8_t*>(s.data()) + pos; }
uint8_t* Bytes(std::string& s, size_t pos) { return reinterpret_cast<uint8_t*>(s.data()) + pos; }

std::string IndexEntry(uint32_t crc, uint32_t offset) {
  std::string e(kJamIndexEntrySize, '\0');
  PutU32(Bytes(e, 0), crc);
  PutU32(Bytes(e, 4), offset);
  return e;
}

// All bits set make the offset field read as kJamFree, so one entry repeated fills any gap in the
// numbering.
const std::string& EmptyEntry() {
  static const std::string e(kJamIndexEntrySize, '\xff');
  return e;
}

// Fires at a remainder of 1, so the display moves with the first message and, for 24, again at the
// 25th and 49th. With an interval of 1 it would not fire at all.
void Tick(TextWindow* w, int64_t done, int every) {
  if (done % every != 1) return;
  ShowLinkAreaProgress(w);
  GiveTimeSlice();
}

// One header of the .jhr walk: its offset, the record and where its subfields lie.
struct HeaderAt {
  size_t offset = 0;
  JamMsgHeaderRecord header;
  // Points into the header file's buffer and does not own its bytes. That buffer must outlive the
  // record and keep its size; overwriting bytes in place is fine.
  std::string_view subfields;
};

// The header at Pos of the header file, or the next one after a stretch without a signature.
// Nothing when no further header is found or the one found does not fit in the file.
std::optional<HeaderAt> NextHeader(const std::string& jhr, size_t& pos) {
  // On success Pos moves behind the subfields, ready for the next call. Callers loop while Pos is
  // before the end of the file, so getting nothing there means damage and not a normal end.
  if (pos >= jhr.size()) return std::nullopt;
  if (!JamSyncHeaderFile(jhr, pos)) return std::nullopt;
  if (jhr.size() - pos < kJamMsgHeaderSize) return std::nullopt;
  HeaderAt h;
  h.offset = pos;
  h.header = GetJamMsgHeader(Bytes(jhr, pos));
  const size_t start = pos + kJamMsgHeaderSize;
  // Compares the length with the space left instead of adding it to the start, so an absurd length
  // cannot wrap around.
  if (h.header.SubfieldLen > jhr.size() - start) return std::nullopt;
  h.subfields = std::string_view(jhr).substr(start, h.header.SubfieldLen);
  pos = start + h.header.SubfieldLen;
  return h;
}

// The base opened through the JAM routines (which complete a stopped swap) and locked.
class LockedJamBase {
 public:
  // Logs its own failure, so callers just test ok() and return. AccessPrefix gets the area name
  // appended, while LockedLine is written as it is.
  LockedJamBase(const AreaRecord& area, const char* accessPrefix, const std::string& lockedLine) {
    path_ = TrimRight(area.MsgBasePath);
    if (!JamOpenBase(true, TrimRight(area.AreaName_F), path_)) {
      WriteLog(1, accessPrefix + TrimRight(area.AreaName_F));
      return;
    }
    if (!JamLock()) {
      WriteLog(1, lockedLine);
      // The destructor does nothing while ok_ is false, so a base that was opened but not locked
      // has to be closed here.
      JamCloseBase();
      return;
    }
    ok_ = true;
  }
  ~LockedJamBase() {
    // Whichever way the caller leaves, the lock is released first and the base closed after it.
    if (!ok_) return;
    JamUnlock();
    JamCloseBase();
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  std::string File(const char* ext) const { return MsgBaseFindFile(path_ + ext); }

 private:
  std::string path_;
  bool ok_ = false;
};

// Writes each (extension, data) pair beside the base and puts them in place; false after logging.
bool WriteAndSwap(const std::string& path, const std::vector<std::pair<const char*, const std::string*>>& files,
                  const std::string& failLine) {
  // Works in two stages. Until every file is finished and the directory synced, an error discards
  // the new files and the base is as before. From the swap on nothing is discarded here, because a
  // stopped swap is completed from these files when the base is opened again.
  std::vector<BaseOutFile> outs(files.size());
  int err = 0;
  for (size_t i = 0; i < files.size() && err == 0; ++i) {
    err = outs[i].Create(path + files[i].first);
    if (err == 0) {
      outs[i].Write(*files[i].second);
      // The result of Write is not looked at, so this is where a failed write has to show.
      err = outs[i].Finish();
    }
  }
  // The new names must be on disk before the swap starts to replace the old files.
  if (err == 0) err = MsgBaseSyncDir(path);
  if (err != 0) {
    for (auto& o : outs) o.Discard();
    WriteLogIoError(IoErrorCode(err), failLine);
    return false;
  }
  err = MsgBaseCommitSwap(path, kJamSwapMarker, JamSwapFiles());
  if (err != 0) {
    WriteLogIoError(IoErrorCode(err), "[JAM] Error while putting new base in place for " + path);
    return false;
  }
  return true;
}

// Sets the modification counter, the number of active messages and the first message number at
// their places in the base header. The four bytes at 16, between the last two, keep their value.
// The buffer must hold a whole base header.
void SetBaseFields(std::string& jhr, uint32_t modCounter, uint32_t active, uint32_t baseNum) {
  PutU32(Bytes(jhr, 8), modCounter);
  PutU32(Bytes(jhr, 12), active);
  PutU32(Bytes(jhr, 20), baseNum);
}

std::string SizeLine(const char* tag, int64_t oldSize, int64_t newSize, const std::string& name) {
  return std::string(tag) + " Old: " + PadLeft(8, std::to_string(oldSize)) + "b New: " +
         PadLeft(8, std::to_string(newSize)) + "b Saves: " +
         PadLeft(3, std::to_string(PercentSaved(static_cast<int32_t>(oldSize), static_cast<int32_t>(newSize)))) +
         "% in " + name;
}

}  // namespace

bool JamSyncHeaderFile(std::string_view data, size_t& pos) {
  // The length is given because the zero byte belongs to the signature; without it the view would
  // end after "JAM" and match ordinary text.
  static constexpr std::string_view kSig("JAM\0", 4);
  const size_t at = data.find(kSig, pos);
  if (at == std::string_view::npos) return false;
  pos = at;
  return true;
}

// Walks the subfields, each a head with the id at 0 and the data length at 4, followed by the
// data. With a head of 8 bytes, 5 bytes of data put the next subfield 13 further on. The first
// receiver name wins; without one the result is empty.
std::string ReadJamReceiverName(std::string_view sub) {
  size_t p = 0;
  while (sub.size() - p >= kJamSubfieldHeadSize) {
    const auto* b = reinterpret_cast<const uint8_t*>(sub.data()) + p;
    const uint16_t id = GetU16(b);
    const uint32_t len = GetU32(b + 4);
    // Ends the search at a length over 255 or past the end, so the step below cannot carry p
    // beyond the data and the subtraction in the loop condition cannot wrap.
    if (len > 255 || len > sub.size() - p - kJamSubfieldHeadSize) return {};
    if (id == JamReceiverName) return std::string(sub.substr(p + kJamSubfieldHeadSize, len));
    p += kJamSubfieldHeadSize + len;
  }
  return {};
}

// ---- Reindex -----------------------------------------------------------------------------------

bool JamReindex(const AreaRecord& area, TextWindow* w) {
  const std::string path = TrimRight(area.MsgBasePath);
  // An index cut in the middle of an entry keeps the base from opening; it is rebuilt anyway.
  const std::string jdxName = MsgBaseFindFile(path + ".jdx");
  struct stat st;
  // Cuts the index back to whole entries: 83 bytes lose 3 and become 80. The lost entry does no
  // harm, since the index is written anew from the headers.
  if (::stat(jdxName.c_str(), &st) == 0 && st.st_size % static_cast<off_t>(kJamIndexEntrySize) != 0 &&
      ::truncate(jdxName.c_str(), st.st_size - st.st_size % static_cast<off_t>(kJamIndexEntrySize)) != 0) {
    WriteLogIoError(IoErrorCode(errno), "[JAM] Unable to recreate index file for " + path);
    return false;
  }
  LockedJamBase base(area, "[JAM] Unable to access ", "[JAM] Area locked tight (" + path + "); reindex failed");
  if (!base.ok()) return false;
  std::string jhr;
  if (!ReadWholeFile(base.File(".jhr"), jhr) || jhr.size() < kJamBaseHeaderSize) {
    WriteLogIoError(IoErrorCode(errno), "[JAM] Error reading message header in " + path);
    return false;
  }
  LinkCounters& c = LinkCount();
  std::string jdx;
  // Stands only until the first header is read; the index then begins at that message's number.
  uint32_t baseNum = GetU32(Bytes(jhr, 20));
  bool any = false;
  uint32_t live = 0;
  for (size_t pos = kJamBaseHeaderSize; pos < jhr.size();) {
    auto h = NextHeader(jhr, pos);
    if (!h) {
      WriteLog(1, "[JAM] Error reading message header in " + path);
      return false;
    }
    ++c.areaDone;
    Tick(w, c.areaDone, 24);
    if (!any) baseNum = h->header.MsgNum;
    any = true;
    // Deleted messages are not counted as active but still get their index entry. The count is
    // taken before the check of the order, so a skipped message is included.
    if (!(h->header.Attr & kJamDeleted)) ++live;
    // Numbers must rise, because an entry's place gives its number. With base 10 and messages 10
    // and 11 the index has 16 bytes; a second 11 belongs at 8 and is skipped. The first comparison
    // guards the unsigned subtraction in the second.
    if (h->header.MsgNum < baseNum || jdx.size() > uint64_t{h->header.MsgNum - baseNum} * kJamIndexEntrySize) {
      WriteLog(1, "[JAM] Wrong order for message " + std::to_string(h->header.MsgNum) + "; Skipping for now;");
      WriteLogCont("Please renumber " + path);
      continue;
    }
    // For number 14 after 10 and 11 the place is 32, so two empty entries for 12 and 13 go in
    // first.
    const uint64_t at = uint64_t{h->header.MsgNum - baseNum} * kJamIndexEntrySize;
    if (at - jdx.size() > kAdviseGap) WriteLog(4, "[JAM] Advise: renumber " + path + " to save space");
    while (jdx.size() < at) jdx += EmptyEntry();
    jdx += IndexEntry(JamRecipientCrc(ReadJamReceiverName(h->subfields)), static_cast<uint32_t>(h->offset));
  }
  // The headers are not changed, so the index alone is swapped.
  if (!WriteAndSwap(path, {{".$$I", &jdx}}, "[JAM] Unable to recreate index file for " + path)) return false;
  if (any) {
    // The base number has to match the first index entry, or every message would be found under a
    // wrong number. Without messages the header stays as it is.
    JamBaseHeader().BaseMsgNum = baseNum;
    JamBaseHeader().ActiveMsgs = live;
    const int err = JamWriteBaseHeader();
    if (err != 0) {
      WriteLogIoError(IoErrorCode(err), "[JAM] Error writing header in " + path);
      return false;
    }
  }
  return true;
}

// ---- Purge -------------------------------------------------------------------------------------

bool JAMPurge(const AreaRecord& area, TextWindow* w) {
  const std::string path = TrimRight(area.MsgBasePath);
  const std::string name = TrimRight(area.AreaName_F);
  SetLinkAreaType(w, "JAM       ");
  SetLinkStatus(w, "Purge             ");
  const bool byAge = area.Keep_Days > 0;
  // Computed in 64 bits; messages processed before this moment are too old. Without a limit in
  // days it is not used.
  const int64_t cutoff = byAge ? NowSecs() - int64_t{area.Keep_Days} * 86400 : 0;
  LockedJamBase base(area, "[JAM] Unable to access ", "[JAM] Time-out on file lock request for " + path);
  if (!base.ok()) return false;
  std::string jhr, jdx;
  const std::string jdtName = base.File(".jdt");
  // Headers and index are read whole, but the text file is only opened, since its parts are copied
  // straight from file to file.
  if (!ReadWholeFile(base.File(".jhr"), jhr) || jhr.size() < kJamBaseHeaderSize ||
      !ReadWholeFile(base.File(".jdx"), jdx)) {
    WriteLogIoError(IoErrorCode(errno), "[JAMPurge] Error accessing index file");
    return false;
  }
  const int jdt = ::open(jdtName.c_str(), O_RDONLY | O_CLOEXEC);
  if (jdt < 0) {
    WriteLogIoError(IoErrorCode(errno), "[JAMPurge] Error accessing text file");
    return false;
  }
  // Closes the old text file on each of the many ways out below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{jdt};
  const int64_t jdtSize = MsgBaseFileSize(jdt);
  const int64_t oldSize = static_cast<int64_t>(jhr.size() + jdx.size()) + jdtSize;
  if (jdx.empty()) {
    WriteLogCont(SizeLine("JAM   ", oldSize, oldSize, name));
    return true;
  }
  const uint32_t baseNum = GetU32(Bytes(jhr, 20));
  LinkCounters& c = LinkCount();

  // The messages that stay, in index order.
  struct Msg {
    // The CRC is carried over from the old index, so the receiver name need not be read again. The
    // number comes from the place in the index, not from the header.
    uint32_t num, crc;
    HeaderAt at;
  };
  std::vector<Msg> keep;
  const size_t entries = jdx.size() / kJamIndexEntrySize;
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t crc = GetU32(Bytes(jdx, i * kJamIndexEntrySize));
    const uint32_t off = GetU32(Bytes(jdx, i * kJamIndexEntrySize + 4));
    if (off == kJamFree) continue;
    ++c.areaDone;
    if (c.areaDone % 25 == 1) {
      ShowLinkAreaProgress(w);
      GiveTimeSlice();
      // Escape ends the whole run through AbortRun. Nothing has been written yet, so the base
      // stays as it was and this counts as success.
      if (KeyPressed() && ReadKey() == kKeyEsc) {
        AbortRun = true;
        return true;
      }
    }
    size_t pos = off;
    std::optional<HeaderAt> h;
    // The signature must stand exactly at the index offset. Without this check NextHeader would
    // search on and return the header of some later message.
    if (off >= kJamBaseHeaderSize && off < jhr.size() && std::memcmp(jhr.data() + off, "JAM", 4) == 0)
      h = NextHeader(jhr, pos);
    if (!h) {
      WriteLog(1, "[JAM] Error reading  header for msg " + std::to_string(baseNum + i) + " in");
      WriteLogCont(path + ", possible index failure?");
      return false;
    }
    if (h->header.Attr & kJamDeleted) continue;
    // A date of 0 means that no processing date is known; such a message does not go by age.
    if (byAge && h->header.DateProcessed != 0 && h->header.DateProcessed < cutoff) continue;
    keep.push_back({static_cast<uint32_t>(baseNum + i), crc, *h});
  }
  // The surplus over the limit goes by processed date, the first copied counting older at equal dates.
  if (area.Max_Msg > 0 && keep.size() > static_cast<size_t>(area.Max_Msg)) {
    // Sorts positions instead of messages, so the messages themselves stay in index order. With 5
    // messages and a limit of 3, the two positions that sort first are dropped. A date of 0 sorts
    // before all others.
    std::vector<size_t> order(keep.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return keep[a].at.header.DateProcessed < keep[b].at.header.DateProcessed;
    });
    std::vector<bool> drop(keep.size(), false);
    for (size_t i = 0; i < keep.size() - static_cast<size_t>(area.Max_Msg); ++i) drop[order[i]] = true;
    std::vector<Msg> rest;
    // Keeps the rising numbers, on which the writing of the index below depends.
    for (size_t i = 0; i < keep.size(); ++i)
      if (!drop[i]) rest.push_back(std::move(keep[i]));
    keep = std::move(rest);
  }

  BaseOutFile outH, outT, outI;
  int err = outH.Create(path + ".$$H");
  if (err == 0) err = outT.Create(path + ".$$T");
  if (err == 0) err = outI.Create(path + ".$$I");
  if (err != 0) {
    WriteLogIoError(IoErrorCode(err), "[JAM] Unable to create new base for " + path);
    return false;
  }
  std::string head = jhr.substr(0, kJamBaseHeaderSize);
  // An empty base starts again at 1; otherwise the first message kept gives the new base number.
  const uint32_t firstNum = keep.empty() ? 1 : keep.front().num;
  SetBaseFields(head, GetU32(Bytes(jhr, 8)) + 1, static_cast<uint32_t>(keep.size()), firstNum);
  outH.Write(head);
  std::string rec;
  for (const Msg& m : keep) {
    // Messages keep their numbers in a purge. If 5 and 8 stay, the entry for 8 belongs at 24, and
    // two empty entries stand for 6 and 7.
    const uint64_t at = uint64_t{m.num - firstNum} * kJamIndexEntrySize;
    while (outI.Size() < at) outI.Write(EmptyEntry());
    // Taken before the header is written, when the size of the file so far is exactly the offset
    // at which it will start. The text offset below is found in the same way.
    outI.Write(IndexEntry(m.crc, static_cast<uint32_t>(outH.Size())));
    JamMsgHeaderRecord h = m.at.header;
    h.TxtOffset = static_cast<uint32_t>(outT.Size());
    // The bytes of the record that the layout leaves unnamed stay as they were.
    rec = std::string(jhr, m.at.offset, kJamMsgHeaderSize);
    PutJamMsgHeader(Bytes(rec, 0), h);
    outH.Write(rec);
    // Must follow its header directly, because readers look for the subfields right behind the
    // fixed part.
    outH.Write(m.at.subfields);
    if (m.at.header.TxtLen > 0) outT.CopyFrom(jdt, m.at.header.TxtOffset, m.at.header.TxtLen);
  }
  const int64_t newSize = static_cast<int64_t>(outH.Size() + outT.Size() + outI.Size());
  // All three files must be complete before the swap, since headers, texts and index refer to each
  // other by offset.
  err = outH.Finish();
  if (err == 0) err = outT.Finish();
  if (err == 0) err = outI.Finish();
  if (err == 0) err = MsgBaseSyncDir(path);
  if (err != 0) {
    outH.Discard();
    outT.Discard();
    outI.Discard();
    WriteLogIoError(IoErrorCode(err), "[JAM] Error writing to new areabase files in " + path);
    return false;
  }
  err = MsgBaseCommitSwap(path, kJamSwapMarker, JamSwapFiles());
  if (err != 0) {
    WriteLogIoError(IoErrorCode(err), "[JAM] Error while putting new base in place for " + path);
    return false;
  }
  c.purgedBytes += oldSize - newSize;
  WriteLogCont(SizeLine("JAM   ", oldSize, newSize, name));
  return true;
}

// ---- Renumber ----------------------------------------------------------------------------------

bool RenumJAM(const AreaRecord& area, TextWindow* w) {
  const std::string path = TrimRight(area.MsgBasePath);
  // Looked up before the base is opened, because by the time the file is read below it is expected
  // to exist, and the log line could no longer tell that it was missing.
  const bool jlrMissing = ::access(MsgBaseFindFile(path + ".jlr").c_str(), F_OK) != 0;
  LockedJamBase base(area, "[JamRenum] Unable to access ",
                     "[RenumJAM] Area locked tight (" + path + "); renumber failed");
  if (!base.ok()) return false;
  if (jlrMissing) WriteLog(4, "[RenumJAM] LastRead file does exist; creating " + path + ".jlr");
  std::string jhr, jlr;
  if (!ReadWholeFile(base.File(".jhr"), jhr) || jhr.size() < kJamBaseHeaderSize) {
    WriteLogIoError(IoErrorCode(errno), "[JamRenum] Error synchronizing message header in " + path + ", aborting");
    return false;
  }
  if (!ReadWholeFile(base.File(".jlr"), jlr)) {
    WriteLogIoError(IoErrorCode(errno), "[RenumJAM] Cannot open " + path + ".jlr");
    return false;
  }
  LinkCounters& c = LinkCount();
  // Holds just the messages whose number changes, from old to new.
  std::unordered_map<uint32_t, uint32_t> newNumber;
  std::string jdx;
  uint32_t next = 1;
  for (size_t pos = kJamBaseHeaderSize; pos < jhr.size();) {
    auto h = NextHeader(jhr, pos);
    if (!h) {
      WriteLog(1, "[JamRenum] Error synchronizing message header in " + path + ", aborting");
      return false;
    }
    ++c.areaDone;
    Tick(w, c.areaDone, 24);
    // A deleted message stays in the header file with its old number, but gets no index entry and
    // uses up no new number.
    if (h->header.Attr & kJamDeleted) continue;
    if (h->header.MsgNum != next) {
      newNumber.emplace(h->header.MsgNum, next);
      // Offset 48 is the place of the message number in the header. Four bytes are overwritten in
      // place, so the offsets and the view of the subfields stay valid.
      PutU32(Bytes(jhr, h->offset + 48), next);
    }
    // Entries follow without gaps: the first belongs to message 1, which is why the base number is
    // set to 1 below.
    jdx += IndexEntry(JamRecipientCrc(ReadJamReceiverName(h->subfields)), static_cast<uint32_t>(h->offset));
    ++next;
  }
  const uint32_t highest = next - 1;
  SetBaseFields(jhr, GetU32(Bytes(jhr, 8)) + 1, GetU32(Bytes(jhr, 12)), 1);
  // Each last-read value follows its message through one table; values past the last are reset.
  for (size_t off = 0; off + kJlrRecordSize <= jlr.size(); off += kJlrRecordSize) {
    uint8_t* r = Bytes(jlr, off);
    // An unused record holds no reading position that could be moved.
    if (GetU32(r) == kJamFree || GetU32(r + 4) == kJamFree) continue;
    for (int field = 0; field < 2; ++field) {
      // Field 0 is the last message read and field 1 the highest one read.
      uint8_t* p = r + 8 + 4 * field;
      uint32_t v = GetU32(p);
      // If messages 5, 8 and 9 become 1, 2 and 3, a value of 8 turns into 2. A value of 20 is not
      // in the table and lies above 3, so it becomes 1. Values not in the table and within the
      // range stay.
      auto it = newNumber.find(v);
      if (it != newNumber.end()) v = it->second;
      // A base without live messages has no highest number to compare with, so its values are left
      // alone.
      if (highest != 0 && v > highest) {
        WriteLog(4, std::string(field == 0 ? "[RenumJAM] Bad LASTread in JLR @" : "[RenumJAM] Bad HIGHread in JLR @") +
                        std::to_string(off) + ":" + std::to_string(v) + "), resetting to 1 (" + path + ")");
        v = 1;
      }
      PutU32(p, v);
    }
  }
  // Headers, index and last-read file go in one swap, since each holds the new numbers or depends
  // on them. The texts keep their offsets, so the text file is not touched.
  return WriteAndSwap(path, {{".$$H", &jhr}, {".$$I", &jdx}, {".$$L", &jlr}},
                      "[RenumJAM] Unable to recreate index file for " + path);
}

}  // namespace crv
