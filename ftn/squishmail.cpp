// Squish import: the current message as Squish messages, split by the configured size.
#include "ftn/squishmail.h"

#include <algorithm>
#include <string>

#include "ftn/msgimport.h"
#include "foundation/fbuffer.h"
#include "foundation/ftnaddress.h"
#include "foundation/globals.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/kludges.h"
#include "ftn/origin.h"
#include "ftn/rescan.h"
#include "ftn/scan.h"
#include "ftn/tosser.h"
#include "ftn/kludges.h"
#include "ftn/msgbaseio.h"
#include "ftn/msgimport.h"
#include "ftn/squish.h"

namespace crv {

namespace {

// A list that was never started is a null pointer and counts as 0 bytes, so the sums in
// SquishCalcSplit need no test of their own.
int64_t ListTotal(const LineList* l) { return l ? l->Total : 0; }

// Cuts by bytes, not by characters; a string of n bytes or fewer comes back unchanged.
std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

SquishAddr AddrOf(const FtnAddress& a) { return SquishAddr{a.zone, a.net, a.node, a.point}; }

// A kludge of the header for the control information.
void SquishAddControlLine(std::string line, std::string& ctrl) {
  // The line is taken by value, so the changes below leave the message's own lists alone; they are
  // read again for each part. The second literal is written in two pieces because the A of AREA is
  // a hex digit and would otherwise be read as part of the \x escape.
  if (line.compare(0, 5, "AREA:") == 0 || line.compare(0, 6, "\x01" "AREA:") == 0) {
    WriteLog(1, "[Squish] He! Where did that AREA: kludge come from?? ** PLEASE REPORT **");
    return;
  }
  line = TransFix_HeaderLine(line);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  // Pieces are joined without CR because the ^A at the start of each one is the only separator.
  // SquishReadIntoMsg splits at ^A and puts the CR back.
  if (!line.empty()) ctrl += line;
}

}  // namespace

// Header and footer lines are stored again with each part, so their bytes come off the configured
// size before the body is divided. With a configured size of 0 the result is parts 0 and a limit
// of 2147483647 bytes, which keeps the message whole.
void SquishCalcSplit(uint16_t& parts, int64_t& partSize, bool withAttachments) {
  parts = 0;
  partSize = 0x7FFFFFFF;
  if (SysCfg.MessageSizeSquish == 0) return;
  partSize = SysCfg.MessageSizeSquish - ListTotal(Msg.HeaderTop_F) - ListTotal(Msg.CopiedHeadersTop_F) -
             ListTotal(Msg.FooterTop_F);
  parts = MsgsSplitParts(partSize, "Squish import", withAttachments);
}

// Header, control information and text are all read before the first field of Msg is set, so a
// failed read leaves the current message as it was. The caller sets Area_F and Ready_F first,
// where it knows them, because the line processing runs inside this call.
bool SquishReadIntoMsg() {
  SquishMsgRecord m;
  std::string ctrl, text;
  if (!SquishLoadMsgHeader(SquishCurrentFrame(), m) || !SquishReadControl(ctrl) || !SquishReadText(text))
    return false;
  // Only the low 16 attribute bits fit the message; the upper half of the Squish attribute is
  // dropped here.
  Msg.Attr_F = static_cast<uint16_t>(m.Attr & 0xFFFF);
  Msg.FromUser_F = m.From;
  Msg.ToUser_F = m.To;
  Msg.Subj_F = m.Subject;
  Msg.FromAddr_F = FtnAddress{m.Orig.Zone, m.Orig.Net, m.Orig.Node, m.Orig.Point, ""};
  Msg.ToAddr_F = FtnAddress{m.Dest.Zone, m.Dest.Net, m.Dest.Node, m.Dest.Point, ""};
  DateTimeRecord dt;
  Secs2DateTime(SecsFromSquishStamp(m.Written), dt);
  Msg.Date_F = DateTime2FtnDateStr(dt);
  std::string held;
  // Control information: ^A-separated kludges, each given as a line of its own.
  for (size_t at = 0; at < ctrl.size();) {
    // The search starts one past the ^A that opens this piece. For "^AX^AYZ" the first round has
    // at 0 and next 2, giving "^AX"; the second has at 2, finds no further ^A and takes the rest
    // up to 5.
    size_t next = ctrl.find('\x01', at + 1);
    if (next == std::string::npos) next = ctrl.size();
    std::string piece = ctrl.substr(at, next - at);
    if (piece.empty() || piece.back() != '\r') piece += '\r';
    ProcessFtnKludgeLine(piece, held);
    at = next;
  }
  // The same held string goes through the kludge lines, the text and the closing call, so these
  // three steps must stay in this order.
  StoredTextIntoMsg(text, held, false, false);
  FinishFtnKludgeParsing(held);
  return true;
}

namespace {
// Kept at file level because the decoder's callback has no argument for a context. SquishImport
// clears it before decoding and copies it afterwards.
std::string g_squishAttachments;  // lower-case paths of the decoded files, blank-separated

void SquishAttachFile(const std::string& path, const std::string& originalName) {
  WriteLog(6, "Squish: attaching file");
  WriteLogCont("  Path: \"" + LoCaseStr(path) + "\"");
  WriteLogCont("  OriginalName: \"" + originalName + "\" (cannot store this)");
  if (!g_squishAttachments.empty()) g_squishAttachments += ' ';
  g_squishAttachments += LoCaseStr(path);
}
}  // namespace

// Opens and locks the base, decodes attachments if the area wants that, then writes one Squish
// message per round of the loop. The lock is held over all parts, and each way out of the loop
// leads to the unlock at the end. The base is not closed here, so a following import can go on
// with it.
void SquishImport(const AreaRecord& area) {
  if (!Squish_Open(area, true)) {
    MsgBase_NoteStoreFailure();
    return;
  }
  if (!SquishLock()) {
    WriteLog(1, "[SquishImport] Unable to lock " + area.AreaName_F);
    MsgBase_NoteStoreFailure();
    return;
  }
  Progress_SetWriting(area.MsgBasePath, 0);
  // Decoded parts are stored as their notes; without decoding every line of them goes in.
  const bool decode = area.DecodeFiles != 0;
  // The same choice goes to the part count and to the body cursor. If they differed, the number in
  // "(1/3)" would not match the lines really written.
  const bool withAttachments = !decode;
  g_squishAttachments.clear();
  if (decode) DecodeImportAttachments(area.FilesPath, SquishAttachFile);
  const std::string attachments = g_squishAttachments;
  uint16_t parts = 0;
  int64_t partSize = 0;
  SquishCalcSplit(parts, partSize, withAttachments);
  BodyCursor cursor;
  InitBodyCursor(cursor, withAttachments ? 1 : 0);
  DateTimeRecord dt;
  FtnDateStr2DateTime(Msg.Date_F, dt);
  // Worked out once, so all parts carry the same written time; the arrival time is taken anew for
  // each part.
  const SquishStamp written = SquishStampFromSecs(DateTime2Secs(dt));

  for (uint16_t part = 1;; ++part) {
    bool writeFailed = false;
    // The callback holds a reference to writeFailed, which lives for one round only, so
    // PackBuf_Done must run before the round is left. After the first failed append nothing more
    // is written, and the flag is looked at once packing is over.
    if (!PackBufInit([&writeFailed](const uint8_t* b, uint16_t n, void*) {
          if (!writeFailed && !SquishAppendText(std::string_view(reinterpret_cast<const char*>(b), n)))
            writeFailed = true;
          Progress_Add(PrgOutSquishBytes, n);
        }, PackEolCr, nullptr))
      break;
    std::string subject = attachments.empty() ? Msg.Subj_F : attachments;
    // The part number goes in front before the subject is cut to 71 bytes, so a long subject loses
    // its end and not its number: "(2/3) " takes 6 bytes and leaves 65.
    if (parts > 1) subject = "(" + std::to_string(part) + "/" + std::to_string(parts) + ") " + subject;
    SquishMsgRecord m;
    m.Attr = static_cast<uint32_t>(Msg.Attr_F | (attachments.empty() ? 0 : 0x0010));
    // The fixed Squish header fields hold 36, 36, 72 and 20 bytes; each text is cut one shorter to
    // leave room for the closing NUL.
    m.From = Cut(Msg.FromUser_F, 35);
    m.To = Cut(Msg.ToUser_F, 35);
    m.Subject = Cut(subject, 71);
    m.Orig = AddrOf(Msg.FromAddr_F);
    m.Dest = AddrOf(Msg.ToAddr_F);
    m.Written = written;
    m.Arrived = SquishStampFromSecs(NowSecs());
    m.FtsDate = Cut(Msg.Date_F, 19);
    std::string ctrl;
    MFE(Msg.HeaderTop_F, [&ctrl](std::string& line) { SquishAddControlLine(line, ctrl); return false; });
    MFE(Msg.CopiedHeadersTop_F, [&ctrl](std::string& line) { SquishAddControlLine(line, ctrl); return false; });
    if (parts > 1) ctrl += MakeSplitKludge(part, parts);
    ctrl.push_back('\0');
    // The message must be begun before any line is packed, since a full buffer is appended
    // straight to its text.
    if (!SquishBeginMessage(m, ctrl)) {
      PackBuf_Done();
      MsgBase_NoteStoreFailure();
      break;
    }
    // A NUL also ends the stored text, so one inside the body is replaced: "N\0L" is stored as
    // "N!L". The replacement is switched off again after the body.
    PackBuf_SetNulReplace('!');
    // The result is dropped on purpose: this call clears the count, so the next one tells whether
    // this part took any body bytes.
    PackBuf_TakeCount();
    // The cursor keeps its place between rounds, so each part goes on where the one before stopped
    // at partSize.
    bool finished = MLFE(cursor, partSize, [](std::string& line) { return PackBuf(line); });
    bool progressed = PackBuf_TakeCount() > 0;
    PackBuf_SetNulReplace('\0');
    MFE(Msg.FooterTop_F, [](std::string& line) {
      // Returning false lets the walk go on to the next line. A PATH line starts with ^A and so
      // does not match, and stays in.
      if (SysCfg.StripSeenBy && line.compare(0, 7, "SEEN-BY") == 0) return false;
      std::string fixed = FixOriginLine(line);
      PackBuf(fixed);
      return false;
    });
    PackBuf_Block("\0", 1);
    PackBuf_Done();
    // Checked only after PackBuf_Done, when the last bytes have been handed on. After a failed
    // write the message is not ended at all.
    if (writeFailed || !SquishEndMessage(m.To)) {
      MsgBase_NoteStoreFailure();
      break;
    }
    Progress_Add(PrgOutSquishMsgs, 1);
    Progress_Add(Msg.Ready_F == ReadyF_ScannedNet || Msg.Ready_F == ReadyF_Netmail ? PrgOutSquishNet
                                                                                   : PrgOutSquishEcho, 1);
    if (finished) break;
    // A part that took nothing would leave the cursor where it is, and the loop would write empty
    // parts without end.
    if (!progressed) {
      WriteLog(1, "[Squish] Body line longer than the split size; message cut");
      break;
    }
  }
  SquishUnlock();
}

// ---- Scan --------------------------------------------------------------------------------------

namespace {
constexpr size_t kLogExportedMessages = 15;  // "Exported messages"
constexpr uint32_t kAttrReceived = 0x0004, kAttrSent = 0x0008, kAttrOrphan = 0x0040, kAttrLocal = 0x0100,
                   kAttrHold = 0x0200, kAttrFileRequest = 0x0800;
}  // namespace

void SquishScan(uint16_t areaRecNr, const AreaRecord& area, bool primary, bool tossBad) {
  const std::string& name = area.AreaName_F;
  if (!Squish_Open(area, true)) return;
  Progress_SetReading(area.MsgBasePath, 0);
  if (SquishHeader().NumMsg == 0) {
    SquishCloseBase();
    return;
  }
  DeliveringSystemRecNr = NILRecordNr;
  bool positioned = false;
  // The high-water mark holds a message id, not a frame number, so it is looked up in the index.
  // CLEANSCAN and TOSSBAD ignore it, and an unset or unknown mark falls back to the first frame.
  if (!CleanScan && !tossBad && SquishHeader().HighWater != 0)
    positioned = SquishIdxSearchByMsgId(SquishHeader().HighWater);
  if (!positioned) positioned = SquishMoveToFrame(0);
  const bool logExported = SysCfg.LogSwitches[kLogExportedMessages] != 0;
  bool announced = false;
  bool reachedEnd = false;
  uint32_t lastFrame = 0;
  // Switched on after the early returns. The loop is left only by break or by its condition, so
  // the reset below it is always reached.
  SetKludgeTossBadMode(tossBad);
  bool ok = positioned;
  while (ok && !AbortFlag) {
    lastFrame = SquishCurrentFrame();
    bool advance = true;  // a deleted message makes the following one current itself
    SquishMsgRecord hdr;
    if (!SquishLoadMsgHeader(lastFrame, hdr)) break;
    // A local message with none of the five bits is taken: 0x0100 passes, 0x0108 (already sent)
    // and 0x0000 (not local) do not. TOSSBAD takes any message.
    bool take = tossBad || ((hdr.Attr & kAttrLocal) &&
                            !(hdr.Attr & (kAttrSent | kAttrHold | kAttrFileRequest | kAttrReceived | kAttrOrphan)));
    if (take) {
      MsgsNew();
      ResetKludgeParseState();
      if (!tossBad) {
        if (area.AreaType == AreaEcho) {
          Msg.Area_F = name;
          Msg.Ready_F = ReadyF_ScannedEcho;
        } else if (area.AreaType == AreaNetmail || area.AreaType == AreaEmail) {
          Msg.Ready_F = ReadyF_ScannedNet;
        }
      }
      if (!SquishReadIntoMsg()) break;
      if (!tossBad && area.AreaType == AreaEmail) {
        Msg.FromAddr_F = SysCfg.Aka[std::max<int>(area.OriginAka, 1) - 1];
        const std::string& gw = SysCfg.GatewayUser;
        // An e-mail message must go to the gateway user. An empty name becomes the gateway and the
        // gateway's own name stays, in any case of letters. A name with @ or ! moves to a "To:"
        // body line: "a@b" gives "To: a@b". Anything else is passed over without a mark.
        if (Msg.ToUser_F.empty()) {
          Msg.ToUser_F = gw;
        } else if (UpCaseStr(Msg.ToUser_F) != UpCaseStr(gw)) {
          if (Msg.ToUser_F.find('@') == std::string::npos && Msg.ToUser_F.find('!') == std::string::npos) {
            if (SysCfg.Debug)
              WriteLog(1, "Squish[" + name + "] No e-mail address in To: (\"" + Msg.ToUser_F + "\")");
            take = false;
          } else {
            MsgsInsertLine(LineBody, "To: " + Msg.ToUser_F);
            Msg.ToUser_F = gw;
          }
        }
        if (take) {
          Msg.FromAddr_F = GetBestAka(Msg.ToAddr_F);
          Msg.Ready_F = ReadyF_ScannedNet;
        }
      }
    }
    // When take is false, Msg may still hold an earlier message, so each use of it from here on
    // must stay behind a test of take.
    const bool netmail = Msg.Ready_F == ReadyF_ScannedNet;
    if (take && tossBad && Msg.AreaRecNr_F == NILRecordNr) take = false;
    if (take && !tossBad && netmail && !ShouldExportNetmail(primary, Msg.ToUser_F, Msg.ToAddr_F)) take = false;
    if (take && (Msg.Flags_F & FlagBit(flgLOK))) take = false;
    if (take) {
      if (!tossBad && !announced) {
        WriteLog(6, "Exporting from " + name + " (Squish)");
        announced = true;
      }
      if (netmail && logExported && area.AreaType != AreaEmail) {
        WriteLog(6, "  Exporting netmail for \"" + Msg.ToUser_F + "\"%" + FtnAddressToText(Msg.ToAddr_F));
      } else if (!netmail && tossBad) {
        WriteLog(4, "  Re-tossing BAD message to " + Msg.Area_F);
      } else if (!netmail && logExported) {
        WriteLog(6, "  Exporting echomail for \"" + Msg.ToUser_F + "\"");
      }
      // Done before the size is counted, so the added lines are part of the byte total.
      if (Msg.Ready_F == ReadyF_ScannedEcho) AddTearAndOrigin(area);
      Progress_Add(PrgInSquishMsgs, 1);
      Progress_Add(netmail ? PrgInSquishNet : PrgInSquishEcho, 1);
      Progress_Add(PrgInSquishBytes, MsgsTotalSize());
      // Delivery may make another Squish base current. A changed generation shows this, and then
      // the area has to be opened again and the frame found before anything is marked or deleted.
      const uint8_t generation = SquishGeneration();
      const uint32_t frame = SquishCurrentFrame();
      uint8_t disposition = DeliverScannedMessage(areaRecNr, tossBad);
      if (SquishGeneration() != generation) {
        if (!Squish_Open(area, false)) {
          WriteLog(1, "[Squish] Failed to re-open " + name);
          ok = false;
          break;
        }
        if (!SquishGoToFrame(frame)) {
          WriteLog(1, "[Squish] Unable to re-load frame!");
          ok = false;
          break;
        }
        if (!SquishLoadMsgHeader(frame, hdr)) {
          WriteLog(1, "[Squish] Unable to load header for frame");
          ok = false;
          break;
        }
      }
      // Each of these bits is among those the filter above rejects, so a later scan does not
      // export the message again: 0x0100 becomes 0x0108 once sent.
      uint32_t add = disposition == ScanExported ? kAttrSent
                     : disposition == ScanHandledKeep ? kAttrReceived
                     : disposition == ScanNotExported ? kAttrOrphan : 0;
      if (disposition == ScanExportedRemove || add != 0) {
        // Marking and deleting both change the base: only under its lock.
        if (!SquishLock()) {
          WriteLog(1, "[Squish] Unable to lock " + name);
          ok = false;
          break;
        }
        if (disposition == ScanExportedRemove) {
          // Has to be read before the deletion, because afterwards another frame is current.
          bool hadNext = SquishCurrentFrameHeader().Next != 0;
          if (!SquishDeleteCurrent()) {
            SquishUnlock();
            ok = false;
            break;
          }
          advance = false;
          if (!hadNext) reachedEnd = true;
        } else {
          SquishMsgRecord now;
          // The header is read again under the lock and only the new bit is added, so header
          // changes made since the walk read it are kept.
          if (SquishLoadMsgHeader(frame, now)) {
            now.Attr |= add;
            SquishSaveMsgHeader(frame, now);
          }
        }
        SquishUnlock();
        if (reachedEnd) break;
      }
    }
    if (advance && !SquishMoveToFrame(3)) {
      reachedEnd = true;
      break;
    }
    if (!advance && SquishCurrentFrame() == 0) {
      reachedEnd = true;
      break;
    }
  }
  SetKludgeTossBadMode(false);
  // The mark moves only after a walk to the end of the base. An abort, a failed read or a failed
  // re-open leaves the old mark, so the next scan covers the rest. A mark of 0 makes it start at
  // the first frame, where the attribute bits still hold back what was sent.
  if (ok && reachedEnd) {
    // The high-water mark: the last message reached; none when it has left the index.
    uint32_t uid = 0;
    SquishIdxSearchByFrameNr(lastFrame, uid);
    SquishSetHighWater(uid);
  }
  SquishCloseBase();
  MsgsNew();
}

// ---- Rescan ------------------------------------------------------------------------------------

void SquishRescan(const AreaRecord& area) {
  const std::string& name = area.AreaName_F;
  if (!Squish_Open(area, true)) return;
  if (SquishHeader().NumMsg == 0) {
    SquishCloseBase();
    return;
  }
  DeliveringSystemRecNr = NILRecordNr;
  // Each continue below runs the move to the next frame, so it skips one message; a break ends the
  // whole rescan.
  for (bool ok = SquishMoveToFrame(0); ok && !AbortFlag; ok = SquishMoveToFrame(3)) {
    const uint32_t frame = SquishCurrentFrame();
    SquishMsgRecord hdr;
    if (!SquishLoadMsgHeader(frame, hdr)) break;
    // Tested before RescanFilter, so held messages are never put to it.
    if (hdr.Attr & kAttrHold) continue;
    const uint8_t filter = RescanFilter(SecsFromSquishStamp(hdr.Written));
    if (filter == kRescanStop) break;
    if (filter == kRescanSkip) continue;
    MsgsNew();
    ResetKludgeParseState();
    // Must stand between the reset and the reading, so that it applies to the lines of this
    // message.
    if (!(hdr.Attr & kAttrLocal)) SetKludgeWrittenElsewhere();
    Msg.Area_F = name;
    Msg.Ready_F = ReadyF_ScannedEcho;
    if (!SquishReadIntoMsg()) break;
    if (Msg.Flags_F & FlagBit(flgLOK)) continue;
    AddTearAndOrigin(area);
    const uint8_t generation = SquishGeneration();
    RescanExportMessage();
    // The same check as in the scan: the next move needs this area's base and frame to be current
    // again.
    if (SquishGeneration() != generation) {
      if (!Squish_Open(area, false)) {
        WriteLog(1, "[Squish] Failed to re-open " + name);
        break;
      }
      if (!SquishGoToFrame(frame)) {
        WriteLog(1, "[Squish] Unable to re-load frame!");
        break;
      }
      if (!SquishLoadMsgHeader(frame, hdr)) {
        WriteLog(1, "[Squish] Unable to load header for frame");
        break;
      }
    }
  }
  SquishCloseBase();
  MsgsNew();
}

namespace {
// The rescan of a Squish area walks the base through this reader.
[[maybe_unused]] const bool g_rescanWalkerSet = [] {
  // Runs while static data is set up. The present set is fetched, one entry changed and the set
  // stored back, so walkers entered by other areas' code survive in whatever order they register.
  RescanWalkers w = GetRescanWalkers();
  w.Squish = SquishRescan;
  SetRescanWalkers(w);
  return true;
}();
}  // namespace

}  // namespace crv
