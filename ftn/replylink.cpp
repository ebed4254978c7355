/*
 * Links replies to their parents in the message areas that received new mail and shows the
 * progress in a window. LinkAllAreas walks the areas, notes each one it takes in areas.lnk and
 * hands it to the linker for its base type. *.MSG areas are chained by subject; Squish and JAM
 * areas are scanned into memory, matched by MSGID and REPLY CRCs and then written back. A linker
 * returns true only when the user pressed Esc, which ends the whole run; an error costs just that
 * area. Counters, window and the areas.lnk descriptor are shared by the whole file, and without a
 * window the display functions do nothing while the counters still run.
 */
#include "ftn/replylink.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/stats.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/squish.h"
#include "platform/files.h"
#include "ui/desktop.h"
#include "ui/screen.h"
#include "ui/textwindow.h"

namespace crv {

namespace {

constexpr const char* kAreasLnk = "areas.lnk";
constexpr int kWinWidth = 70;
constexpr int kWinHeight = 10;

// Shared by the linkers and the display functions; LinkCount hands out a reference to this same
// object.
LinkCounters g_count;
// -1 while areas.lnk is not open.
int g_lnkFd = -1;
// Owns the window. The TextWindow pointers passed around are borrowed from it and dangle once it
// is reset.
std::unique_ptr<TextWindow> g_window;

// Takes the waiting key from the keyboard even when it is not Esc, so other keys pressed during
// linking are swallowed.
bool EscPressed() { return KeyPressed() && ReadKey() == kKeyEsc; }

// Done of Total with its percentage, or only Done while the total is unknown.
std::string CountText(int64_t done, int64_t total) {
  std::string s = std::to_string(done);
  // Adding half the total rounds to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67, where
  // plain division would give 66.
  if (total != 0) s += "/" + std::to_string(total) + " (" + std::to_string((done * 100 + total / 2) / total) + "%)";
  return s;
}

void SetStatus(TextWindow* w, const char* status) {
  g_count.status = status;
  ShowLinkAreaProgress(w);
}

// Every tenth message (and the first) of a phase: progress, and the Esc check.
bool StepAborted(TextWindow* w, size_t i) {
  // Between these steps Esc goes unnoticed, so an abort can come up to ten messages late.
  if (i % 10 != 0) return false;
  ShowLinkAreaProgress(w);
  GiveTimeSlice();
  return EscPressed();
}

// The text after the first occurrence of the tag, up to the next ^A or NUL or the end of the
// control data. Empty when the tag is absent, which callers can't tell from a kludge without text.
std::string KludgeText(const std::string& ctrl, std::string_view tag) {
  size_t at = ctrl.find(tag);
  if (at == std::string::npos) return {};
  at += tag.size();
  // The length is given because the set contains a NUL, which would otherwise end the literal
  // after the ^A.
  size_t end = ctrl.find_first_of(std::string_view("\x01\0", 2), at);
  return ctrl.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Finds the parent of a reply: the first record, not the reply itself, whose MSGID CRC matches.
class ParentIndex {
 public:
  // Keeps the first two different positions for a CRC and drops later ones. Positions must be
  // added in ascending order for "first" to mean the earliest message.
  void Add(uint32_t crc, size_t pos) {
    auto& e = first_.try_emplace(crc, Entry{pos, kNone}).first->second;
    if (e.first != pos && e.second == kNone) e.second = pos;
  }
  // kNone when there is none.
  size_t Find(uint32_t crc, size_t self) const {
    auto it = first_.find(crc);
    if (it == first_.end()) return kNone;
    // With a CRC held by records 3 and 7, record 9 gets 3 as its parent, and record 3 itself gets
    // 7. A record that is the only holder gets kNone.
    return it->second.first != self ? it->second.first : it->second.second;
  }
  static constexpr size_t kNone = static_cast<size_t>(-1);

 private:
  // Two positions are enough, since a search rules out at most one of them, the reply itself.
  struct Entry {
    size_t first, second;
  };
  std::unordered_map<uint32_t, Entry> first_;
};

void AbortingLink(const AreaRecord& area) { WriteLog(4, "Aborting link of " + area.AreaName_F); }

std::string SystemDir() {
  std::string dir = SysCfg.SystemPath;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string AreasLnkPath() {
  // An existing file is reused whatever the case of its name, so a second one differing only in
  // case is not created beside it.
  std::string found = platform::FindFileNoCase(SystemDir(), kAreasLnk);
  return found.empty() ? SystemDir() + kAreasLnk : found;
}

}  // namespace

// Text is cut or padded with blanks to 255 characters before hashing, so trailing blanks make no
// difference. Empty text is hashed as 255 blanks, which is why SquishLink tests for empty text
// first and stores 0 itself.
uint32_t SquishLinkCrc(const std::string& text) {
  std::string padded = text.substr(0, 255);
  padded.resize(255, ' ');
  return UpdateCrc32(0, padded);
}

LinkCounters& LinkCount() { return g_count; }

void SetLinkAreaType(TextWindow* w, const std::string& type) {
  g_count.areaType = type;
  ShowLinkProgress(w);
}

void SetLinkStatus(TextWindow* w, const std::string& status) {
  g_count.status = status;
  ShowLinkAreaProgress(w);
}

void SetLinkWindowTitle(TextWindow* w, const std::string& title) {
  if (w == nullptr) return;
  w->WriteAt(w->X + 6, w->Y, title);
}

// Clears the caller's pointer as well, because the window it points to is destroyed here.
void CloseLinkWindow(TextWindow*& window) {
  window = nullptr;
  if (g_window) {
    g_window->Close();
    g_window.reset();
  }
}

// Puts the shared state back to its start: descriptor closed, counters cleared, window released.
void Link_Init() {
  if (g_lnkFd >= 0) ::close(g_lnkFd);
  g_lnkFd = -1;
  g_count = LinkCounters{};
  g_window.reset();
}

// ---- The window --------------------------------------------------------------------------------

void OpenLinkWindow(TextWindow*& window) {
  // Done before the early return below, so the counts start afresh in quiet runs too.
  g_count = LinkCounters{};
  window = nullptr;
  if (Quiet || NoFullScreen) return;
  // Shrinks the log window to leave at least 16 rows above it: on a 25-row screen it gets at most
  // 9. The limit is never below zero.
  if (GetLogWindowRows() > ScreenRows - 16) SetLogWindowRows(static_cast<uint8_t>(std::max(0, ScreenRows - 16)));
  ShowKeyLine(" ^Esc Abort");
  g_window = std::make_unique<TextWindow>();
  g_window->SetTitle(" Link ", 1, 0, DefaultTitleStyle);
  g_window->Open(0, 0, kWinWidth, kWinHeight, DefaultShadow);
  g_window->Frame(kFrameSingle, g_window->X, g_window->Y, kWinWidth, kWinHeight);
  static const char* const kRows[] = {"Area name  :", "Area type  :", "Area count :",
                                      "Total Msgs :", "This Area  :", "Status     :"};
  for (int i = 0; i < 6; ++i) g_window->WriteAt(g_window->X + 2, g_window->Y + 3 + i, kRows[i]);
  window = g_window.get();
}

void ShowLinkProgress(TextWindow* w) {
  if (w == nullptr) return;
  // The labels take 12 columns from column 2, so the values start at 15. The width of kWinWidth -
  // 17 = 53 ends them at column 67, clear of the right frame.
  const int x = w->X + 15, y = w->Y + 3;
  auto put = [&](int row, const std::string& text) {
    std::string s = text.substr(0, static_cast<size_t>(kWinWidth - 17));
    // The padding wipes what is left of a longer earlier value.
    s.resize(static_cast<size_t>(kWinWidth - 17), ' ');
    w->WriteAt(x, y + row, s);
  };
  put(0, g_count.areaName);
  put(1, g_count.areaType);
  put(2, CountText(g_count.areasTaken, g_count.areasTotal));
  put(3, std::to_string(g_count.totalMsgs));
}

// Redraws only the two rows that change within an area; the four rows above them belong to
// ShowLinkProgress.
void ShowLinkAreaProgress(TextWindow* w) {
  if (w == nullptr) return;
  const int x = w->X + 15, y = w->Y + 3;
  std::string done = CountText(g_count.areaDone, g_count.areaTotal);
  done.resize(static_cast<size_t>(kWinWidth - 17), ' ');
  std::string status = g_count.status;
  status.resize(static_cast<size_t>(kWinWidth - 17), ' ');
  w->WriteAt(x, y + 4, done);
  w->WriteAt(x, y + 5, status);
}

// ---- *.MSG: by subject -----------------------------------------------------------------------

bool UtilLinkArea(const AreaRecord& area, TextWindow* w) {
  const std::string dir = FidoMsgDirectory(area.MsgBasePath);
  std::vector<FidoMsgEntry> files;
  if (!ListFidoMsgFiles(dir, files)) return false;
  struct Entry {
    uint32_t crc;
    uint32_t number;
    std::string name;
  };
  std::vector<Entry> list;  // in number order, as listed
  SetStatus(w, "Scanning");
  size_t seen = 0;
  for (const FidoMsgEntry& f : files) {
    if (!f.NumberValid) {
      WriteLogCont("Ignoring invalid name " + f.Name);
      continue;
    }
    const std::string path = dir + f.Name;
    uint8_t b[kFidoMsgHeaderSize];
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && platform::ReadFullyAt(fd, b, sizeof b, 0);
    // Saved before close, which may change errno.
    int err = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      WriteLogIoError(IoErrorCode(err), "[UtilLinkArea] Error reading from " + f.Name);
      continue;
    }
    std::string subject = GetFidoMsgHeader(b).Subject;
    // Only one prefix is removed, in any case: "RE: Test" joins "Test", while "Re: Re: Test" is
    // filed under "Re: Test".
    if (UpCaseStr(subject.substr(0, 4)) == "RE: ") subject.erase(0, 4);
    list.push_back(Entry{UpdateCrc32(0, subject), f.Number, f.Name});
    g_count.areaTotal = static_cast<int64_t>(list.size());
    // Progress and Esc are handled at the first message and every 25th after it. Nothing has been
    // written yet, so stopping here leaves the area unchanged.
    if (seen++ % 25 == 0) {
      ShowLinkAreaProgress(w);
      GiveTimeSlice();
      if (EscPressed()) return true;
    }
  }
  g_count.areaTotal = static_cast<int64_t>(list.size());
  if (list.empty()) return false;
  SetStatus(w, "Linking ");

  // The chains by subject, each in number order; an empty subject is never linked.
  std::map<uint32_t, std::vector<size_t>> chains;
  // The map is sorted by CRC, so this list keeps the order in which the subjects first appear, and
  // the chains are written in that order.
  std::vector<uint32_t> order;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].crc == 0) continue;
    auto [it, fresh] = chains.try_emplace(list[i].crc);
    if (fresh) order.push_back(list[i].crc);
    it->second.push_back(i);
  }
  for (uint32_t crc : order) {
    const std::vector<size_t>& chain = chains[crc];
    g_count.areaDone += static_cast<int64_t>(chain.size());
    // A subject held by one message needs no links, and its file is not opened for writing.
    if (chain.size() > 1) {
      for (size_t k = 0; k < chain.size(); ++k) {
        const Entry& e = list[chain[k]];
        const std::string path = dir + e.name;
        uint8_t replyTo[2], nextReply[2];
        // Zero marks either end of the chain. For messages 4, 9 and 12, message 4 gets 0 and 9,
        // message 9 gets 4 and 12, and message 12 gets 9 and 0.
        PutU16(replyTo, static_cast<uint16_t>(k == 0 ? 0 : list[chain[k - 1]].number));
        PutU16(nextReply, static_cast<uint16_t>(k + 1 == chain.size() ? 0 : list[chain[k + 1]].number));
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
          WriteLogIoError(IoErrorCode(errno), "[Link/UpdateMessage] Unable to open " + path);
          continue;
        }
        // Only the two words: another program may be changing the rest of the header.
        bool ok = platform::WriteFullyAt(fd, replyTo, 2, 184) && platform::WriteFullyAt(fd, nextReply, 2, 188);
        int err = errno;
        // A write error may show up only at close, so a failing close counts as a failed update,
        // but it doesn't replace an earlier error.
        if (::close(fd) != 0 && ok) {
          ok = false;
          err = errno;
        }
        if (!ok) WriteLogIoError(IoErrorCode(err), "[Link/UpdateMessage] Unable to update " + path);
      }
    }
    ShowLinkAreaProgress(w);
    GiveTimeSlice();
    if (EscPressed()) return true;
  }
  return false;
}

// ---- Squish: by MSGID and REPLY ------------------------------------------------------------

bool SquishLink(const AreaRecord& area, TextWindow* w) {
  if (!Squish_Open(area, true)) {
    AbortingLink(area);
    return false;
  }
  bool aborted = false, failed = false;
  // What the later passes need of one message: where its frame is, its UMSGID and the links found
  // for it. Its position in recs is the position used in ParentIndex.
  struct Record {
    uint32_t frame;
    uint32_t umsgid;
    uint32_t replyCrc;
    uint32_t replyTo = 0;
    std::array<uint32_t, 9> replies{};
    size_t replyCount = 0;
  };
  std::vector<Record> recs;
  std::vector<uint32_t> msgidCrcs;
  if (!SquishOpenIdx()) {
    WriteLog(1, "[SquishLink] Error opening index");
    failed = true;
  } else if (!SquishLock()) {
    failed = true;
  } else {
    const uint32_t count = SquishIndexCount();
    g_count.areaTotal = count;
    SetStatus(w, "Scanning");
    for (uint32_t n = 1; n <= count && !failed; ++n) {
      if (StepAborted(w, n - 1)) {
        aborted = true;
        break;
      }
      SquishIndexRecord e;
      if (!SquishReadIdx(n, e)) {
        WriteLog(1, "[SquishLink] Error reading index entry " + std::to_string(n));
        failed = true;
        break;
      }
      // The frame type and the control data below come from the frame made current here, so this
      // must come first.
      if (!SquishGoToFrame(e.Offset)) {
        WriteLog(1, "[SquishLink] Error loading frame");
        failed = true;
        break;
      }
      // Frames of other types get no record, so positions in recs can differ from index numbers.
      if (SquishCurrentFrameHeader().Type != kSquishFrameNormal) continue;
      std::string ctrl;
      if (!SquishReadControl(ctrl)) {
        WriteLog(1, "[SquishLink] Error loading frame");
        failed = true;
        break;
      }
      std::string msgid = KludgeText(ctrl, "\x01MSGID: ");
      std::string reply = KludgeText(ctrl, "\x01REPLY: ");
      // A CRC of 0 stands for a missing kludge, and the linking pass leaves such entries out.
      recs.push_back(Record{e.Offset, e.Umsgid, reply.empty() ? 0 : SquishLinkCrc(reply)});
      msgidCrcs.push_back(msgid.empty() ? 0 : SquishLinkCrc(msgid));
      g_count.areaDone = static_cast<int64_t>(n);
    }
    // From here on the total counts the collected messages, not the index entries; LinkAllAreas
    // adds this figure to its sum.
    g_count.areaTotal = static_cast<int64_t>(recs.size());
    if (!aborted && !failed) {
      SetStatus(w, "Linking ");
      ParentIndex parents;
      // All MSGIDs are added before any search, so a reply stored ahead of its parent finds it
      // too.
      for (size_t i = 0; i < recs.size(); ++i)
        if (msgidCrcs[i] != 0) parents.Add(msgidCrcs[i], i);
      for (size_t i = 0; i < recs.size(); ++i) {
        if (StepAborted(w, i)) {
          aborted = true;
          break;
        }
        if (recs[i].replyCrc == 0) continue;
        size_t p = parents.Find(recs[i].replyCrc, i);
        if (p == ParentIndex::kNone) continue;
        // Links are stored as UMSGIDs, not as index numbers.
        recs[i].replyTo = recs[p].umsgid;
        // Nine reply slots; further replies are not recorded.
        if (recs[p].replyCount < recs[p].replies.size()) recs[p].replies[recs[p].replyCount++] = recs[i].umsgid;
      }
    }
    if (!aborted && !failed) {
      SetStatus(w, "Updating");
      for (size_t i = 0; i < recs.size(); ++i) {
        g_count.areaDone = static_cast<int64_t>(i);
        if (StepAborted(w, i)) {
          aborted = true;
          break;
        }
        SquishMsgRecord m;
        // The header is loaded again so that only the reply fields change and the rest is written
        // back as it was.
        if (!SquishLoadMsgHeader(recs[i].frame, m)) {
          WriteLog(1, "[SquishLink] Error updating frame (1)");
          failed = true;
          break;
        }
        // Every collected message is written, even one without links, so links from an earlier run
        // are replaced with zeros.
        m.ReplyTo = recs[i].replyTo;
        m.Replies = recs[i].replies;
        if (!SquishSaveMsgHeader(recs[i].frame, m)) {
          WriteLog(1, "[SquishLink] Error updating frame (2)");
          failed = true;
          break;
        }
      }
      if (!aborted && !failed) g_count.areaDone = static_cast<int64_t>(recs.size());
    }
    // Reached only when the lock was obtained. The base is closed after it on all paths, including
    // those where the index or the lock failed.
    SquishUnlock();
  }
  if (aborted || failed) AbortingLink(area);
  SquishCloseBase();
  return aborted;
}

// ---- JAM: by MSGID and REPLY, into the JAM reply fields ------------------------------------

bool JamLink(const AreaRecord& area, TextWindow* w) {
  if (!JamOpenBase(true, area.AreaName_F, area.MsgBasePath)) {
    WriteLog(1, "[JamLink] Failed to initialize");
    return false;
  }
  if (JamReadBaseHeader() != 0 || JamBaseHeader().ActiveMsgs == 0) {
    JamCloseBase();
    return false;
  }
  if (!JamLock()) {
    WriteLog(1, "[JamLink] Can't lock message base.");
    JamCloseBase();
    return false;
  }
  // firstReply, lastReply and nextSibling are positions in recs during linking. They are turned
  // into message numbers only when the headers are written.
  struct Record {
    uint32_t offset;
    uint32_t number;
    uint32_t replyCrc;
    uint32_t replyTo = 0;
    size_t firstReply = ParentIndex::kNone;
    size_t lastReply = ParentIndex::kNone;
    size_t nextSibling = ParentIndex::kNone;
  };
  std::vector<Record> recs;
  std::vector<uint32_t> msgidCrcs;
  bool aborted = false, failed = false;
  g_count.areaTotal = JamBaseHeader().ActiveMsgs;
  SetStatus(w, "Scanning");
  // Every live header through the index: counting headers in file order would lose the last
  // messages behind deleted ones.
  size_t seen = 0;
  for (bool more = JamFirstIndexEntry(); more; more = JamNextIndexEntry()) {
    if (StepAborted(w, seen)) {
      WriteLogCont("ABORT: User abort 1");
      aborted = true;
      break;
    }
    ++seen;
    if (!JamReadMsgHeader()) {
      WriteLog(1, "[JamLink] Error reading header");
      failed = true;
      break;
    }
    const JamMsgHeaderRecord& h = JamCurrentHeader();
    if (h.Attr & kJamDeleted) continue;
    // The offset is kept because the last pass reads and writes each header by position, without
    // going through the index again.
    recs.push_back(Record{JamCurrentHeaderOffset(), h.MsgNum, h.ReplyCrc});
    msgidCrcs.push_back(h.MsgIdCrc);
    g_count.areaDone = static_cast<int64_t>(recs.size());
  }
  g_count.areaTotal = static_cast<int64_t>(recs.size());
  if (!aborted && !failed) {
    SetStatus(w, "Linking ");
    ParentIndex parents;
    // An all-ones CRC stands for no MSGID here, and likewise for no REPLY below, unlike the 0 used
    // for Squish.
    for (size_t i = 0; i < recs.size(); ++i)
      if (msgidCrcs[i] != 0xFFFFFFFF) parents.Add(msgidCrcs[i], i);
    for (size_t i = 0; i < recs.size(); ++i) {
      if (StepAborted(w, i)) {
        WriteLogCont("ABORT: User abort 2");
        aborted = true;
        break;
      }
      if (recs[i].replyCrc == 0xFFFFFFFF) continue;
      size_t p = parents.Find(recs[i].replyCrc, i);
      if (p == ParentIndex::kNone) continue;
      recs[i].replyTo = recs[p].number;
      // If 12, 15 and 20 answer message 10, then 10 gets Reply1st 12, 12 gets ReplyNext 15, 15
      // gets ReplyNext 20 and 20 gets 0. Keeping lastReply lets each new reply be appended without
      // walking the list.
      if (recs[p].firstReply == ParentIndex::kNone)
        recs[p].firstReply = i;
      else
        recs[recs[p].lastReply].nextSibling = i;
      recs[p].lastReply = i;
    }
  }
  if (!aborted && !failed) {
    SetStatus(w, "Updating");
    // Turns a position into a message number, with 0 for no link.
    auto number = [&](size_t i) { return i == ParentIndex::kNone ? 0u : recs[i].number; };
    for (size_t i = 0; i < recs.size(); ++i) {
      g_count.areaDone = static_cast<int64_t>(i);
      if (StepAborted(w, i)) {
        WriteLogCont("ABORT: User abort 3");
        aborted = true;
        break;
      }
      JamMsgHeaderRecord h;
      // The signature is checked again before the header is changed, so a place that does not hold
      // a JAM header is not overwritten.
      if (!JamReadHeaderAt(recs[i].offset, h) || !h.SignatureOk) {
        WriteLog(1, "[JamLink] Error updating header (1)");
        failed = true;
        break;
      }
      h.ReplyTo = recs[i].replyTo;
      h.Reply1st = number(recs[i].firstReply);
      h.ReplyNext = number(recs[i].nextSibling);
      if (!JamWriteHeaderAt(recs[i].offset, h)) {
        WriteLogIoError(IoErrorCode(errno), "[JamLink] Error updating header (2)");
        failed = true;
        break;
      }
    }
    // The loop counts from zero and would stop one short, so a complete pass sets the full count.
    if (!aborted && !failed) g_count.areaDone = static_cast<int64_t>(recs.size());
  }
  if (aborted) AbortingLink(area);
  JamUnlock();
  JamCloseBase();
  return aborted;
}

// ---- The step ------------------------------------------------------------------------------

void LinkAllAreas() {
  TextWindow* w = nullptr;
  OpenLinkWindow(w);
  Progress_SetTask("Linking");
  WriteLog(6, "Started linking all areas with new messages");
  const std::string lnk = AreasLnkPath();
  // The list starts empty on every run. Linking goes on without it when it can't be created.
  g_lnkFd = ::open(lnk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (g_lnkFd < 0) WriteLogIoError(IoErrorCode(errno), "Failed to create " + lnk);

  bool aborted = false;
  uint16_t linked = 0;
  const uint16_t count = GetAreaCount();
  for (uint16_t nr = 1; nr <= count && !AbortFlag && !aborted; ++nr) {
    if (!Stats_HasNewMailArea(nr)) continue;
    GiveTimeSlice();
    if (EscPressed()) {
      aborted = true;
      break;
    }
    ++g_count.areasTaken;
    ShowLinkProgress(w);
    AreaRecord area;
    if (!ReadAreaRecord(nr, area)) continue;
    // Pass-through areas, unknown base types and areas with a blank name are skipped and do not
    // enter areas.lnk.
    if (area.MsgBaseType == BasePassThrough || area.MsgBaseType > BaseJam || TrimRight(area.AreaName_F).empty())
      continue;
    if (g_lnkFd >= 0 && platform::WriteFully(g_lnkFd, area.AreaName_F + "\r\n") != 0)
      WriteLogIoError(IoErrorCode(errno), "Failed to write " + lnk);
    WriteLogCont("Linking area#" + std::to_string(nr) + ":" + area.AreaName_F);
    // Reset for each area: a linker that gives up early leaves the total untouched, and the
    // previous area's count would otherwise be added to the sum again.
    g_count.areaDone = 0;
    g_count.areaTotal = 0;
    g_count.areaName = TrimRight(area.AreaName_F);
    static const char* const kTypes[] = {"", "Fido *.MSG", "Squish     ", "Jam        "};
    // The index relies on the type check above. A new base type needs an entry here, a case in the
    // switch and a change to that check.
    g_count.areaType = kTypes[area.MsgBaseType];
    ShowLinkProgress(w);
    switch (area.MsgBaseType) {
      case BaseMsg: aborted = UtilLinkArea(area, w); break;
      case BaseSquish: aborted = SquishLink(area, w); break;
      case BaseJam: aborted = JamLink(area, w); break;
      default: break;
    }
    // Counts every area handed to a linker, including one that failed or was aborted.
    ++linked;
    g_count.totalMsgs += g_count.areaTotal;
    ShowLinkProgress(w);
  }
  if (g_lnkFd >= 0) {
    if (::close(g_lnkFd) != 0) WriteLogIoError(IoErrorCode(errno), "Failed to close " + lnk);
    g_lnkFd = -1;
  }
  if (aborted)
    WriteLog(4, "Linking aborted");
  else
    WriteLog(6, "Linking completed");
  WriteLogCont("Linked " + std::to_string(linked) + " areas, containing " + std::to_string(g_count.totalMsgs) +
               " messages.");
  if (g_window) {
    g_window->Close();
    g_window.reset();
  }
}

}  // namespace crv
