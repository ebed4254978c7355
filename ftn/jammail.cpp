// JAM import: the current message as JAM messages, split by the configured size.
#include "ftn/jammail.h"

#include <vector>

#include <algorithm>

#include "ftn/msgimport.h"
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
#include "ftn/jam.h"
#include "ftn/kludges.h"
#include "ftn/msgbaseio.h"
#include "ftn/msgimport.h"
#include "ftn/origin.h"
#include "ftn/rescan.h"
#include "ftn/scan.h"
#include "ftn/tosser.h"

namespace crv {

namespace {

// A missing list counts as zero, so JamCalcSplit can subtract the lists without testing each one.
int64_t ListTotal(const LineList* l) { return l ? l->Total : 0; }

// Removes all trailing CRs, not just one; CRs inside the line stay.
std::string WithoutCr(std::string s) {
  while (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// Case-sensitive. A line shorter than the prefix compares unequal, so callers need no length
// check.
bool Starts(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// The MSGID and REPLY CRCs from the first MSGID and REPLY lines of the kludges.
void KludgeCrcs(uint32_t& msgIdCrc, uint32_t& replyCrc) {
  // 0xFFFFFFFF is also the default in the message header record and stands for a message without
  // that line.
  msgIdCrc = replyCrc = 0xFFFFFFFF;
  bool gotMsgId = false, gotReply = false;
  MFE(Msg.HeaderTop_F, [&](std::string& line) {
    // The prefix is 8 characters, \x01 + "MSGID" + ": ", and REPLY has the same length, so one cut
    // serves both. Upper-casing makes the match independent of case.
    std::string head = UpCaseStr(line.substr(0, 8));
    if (!gotMsgId && head == "\x01MSGID: ") {
      msgIdCrc = JamTextCrc(WithoutCr(line.substr(8)));
      gotMsgId = true;
    } else if (!gotReply && head == "\x01REPLY: ") {
      replyCrc = JamTextCrc(WithoutCr(line.substr(8)));
      gotReply = true;
    }
    // True once both are found, as later lines can no longer change the result.
    return gotMsgId && gotReply;
  });
}

// A kludge line of the header as its subfield.
void JamHeaderLine(const std::string& raw, bool split) {
  std::string line = WithoutCr(TransFix_HeaderLine(raw));
  if (line.empty()) return;
  // The literal is split because A is a hex digit: written in one piece, \x01A would be read as a
  // single escape. The same goes for FLAGS below.
  if (Starts(line, "AREA:") || Starts(line, "\x01" "AREA:")) return;
  // Only kludge lines become subfields; other header lines are dropped here. The empty check above
  // has to come first for line[0] to be a character of the line.
  if (line[0] != '\x01') return;
  if (Starts(line, "\x01MSGID: ")) {
    // Each part of a split message is a message of its own with an identity of its own.
    std::string id = line.substr(8);
    // An unsplit message keeps the identity it came with. For a split one the sender address and a
    // fresh serial replace it, once per MSGID line and part.
    if (split) id = FtnAddressToText(Msg.FromAddr_F) + " " + NextMsgIdSerial();
    JamAddSubfield(JamMsgId, id);
  } else if (Starts(line, "\x01REPLY: ")) {
    JamAddSubfield(JamReplyId, line.substr(8));
  } else if (Starts(line, "\x01PID: ")) {
    JamAddSubfield(JamPid, line.substr(6));
  } else if (Starts(line, "\x01" "FLAGS")) {
    // Seven characters go: \x01, "FLAGS" and the separator after it, so "\x01FLAGS PVT" stores
    // "PVT". A line with nothing behind the separator stores an empty subfield.
    JamAddSubfield(JamFlags, line.size() > 7 ? line.substr(7) : std::string());
  } else {
    // Stored without its \x01, which JamApplySubfields puts back in front when the message is
    // read.
    JamAddSubfield(JamFtsKludge, line.substr(1));
  }
}

// Footer lines kept as subfields: SEEN-BY (unless stripped) and PATH.
void JamFooterSubfield(const std::string& raw) {
  // The prefixes cut off here are the ones JamApplySubfields adds again. Other footer lines match
  // neither test; JamImport packs those into the text of the part.
  std::string line = WithoutCr(raw);
  if (Starts(line, "SEEN-BY: ")) {
    if (!SysCfg.StripSeenBy) JamAddSubfield(JamSeenBy2D, line.substr(9));
  } else if (Starts(line, "\x01PATH: ")) {
    JamAddSubfield(JamPath2D, line.substr(7));
  }
}

// Covers echomail from a scan as well as echomail in its own right; JamImport takes the JAM type
// bit and the progress counter from this.
bool IsEcho() { return Msg.Ready_F == ReadyF_ScannedEcho || Msg.Ready_F == ReadyF_Echomail; }

}  // namespace

// Turns the flag bits into the blank-separated keywords that JamAttrFromFtn expects, lowest bit
// first. No bits give an empty string.
std::string FlagsKeywordsOf(uint32_t flags) {
  std::string r;
  for (int bit = 0; bit < kFlagsKeywordCount; ++bit) {
    if (!(flags & (1u << bit))) continue;
    if (!r.empty()) r += ' ';
    r += FlagsKeyword(bit);
  }
  return r;
}

uint32_t FlagsBitsFromJam(uint32_t j) {
  // Attribute bits without a row, such as hold or locked, yield no flag here.
  static const struct { uint32_t jam; FlagsKludgeBits bit; } kFlags[] = {
      {kJamPrivate, flgPVT},      {kJamCrash, flgCRA},       {kJamRead, flgRCV},
      {kJamFileAttach, flgFIL},   {kJamKillSent, flgKS},     {kJamFileRequest, flgFRQ},
      {kJamReceiptReq, flgRRQ},   {kJamKillFile, flgKFS},
  };
  uint32_t r = 0;
  for (const auto& f : kFlags)
    if (j & f.jam) r |= FlagBit(f.bit);
  return r;
}

// Runs twice for a message read from a base: with footer false for everything but SEEN-BY and
// PATH, then with footer true for those two after the text is in. Both passes and the text between
// them share heldLine, which the kludge processor carries from line to line.
void JamApplySubfields(const std::vector<JamSubfield>& subfields, std::string& heldLine, bool footer) {
  bool originKnown = false;
  // Subfields are stored without a CR, so it is added again for the kludge processor.
  auto kludge = [&heldLine](const std::string& line) { ProcessFtnKludgeLine(line + "\r", heldLine); };
  std::vector<std::string> enclosed;
  for (const JamSubfield& sf : subfields) {
    const std::string& t = sf.Data;
    // Read before the text they would land in the body, ahead of the origin line.
    if ((sf.Id == JamSeenBy2D || sf.Id == JamPath2D) != footer) continue;
    switch (sf.Id) {
      case JamOAddress:
        TextToFtnAddress(t, Msg.FromAddr_F);
        originKnown = true;
        break;
      case JamDAddress: TextToFtnAddress(t, Msg.ToAddr_F); break;
      case JamSenderName: Msg.FromUser_F = t.substr(0, 35); break;
      case JamReceiverName: Msg.ToUser_F = t.substr(0, 255); break;
      case JamMsgId: {
        kludge("\x01MSGID: " + t);
        size_t blank = t.find(' ');
        // Fallback for a message whose origin address has not been seen yet: "2:200/1 12345678"
        // gives "2:200/1". An MSGID that does not start with a digit is not tried, and an origin
        // address subfield that follows still overrides the result.
        if (!originKnown && !t.empty() && t[0] >= '0' && t[0] <= '9' && blank != std::string::npos)
          TextToFtnAddress(t.substr(0, blank), Msg.FromAddr_F);
        break;
      }
      case JamReplyId: kludge("\x01REPLY: " + t); break;
      case JamSubject: Msg.Subj_F = t.substr(0, 71); break;
      case JamPid: kludge("\x01PID: " + t); break;
      case JamTrace: kludge("\x01Via: " + t); break;
      case JamEnclosedFile:
        // The data may be a path, a NUL and an original name, as JamAttachFile builds it; only the
        // path is used. Without a NUL, find returns npos and the minimum becomes 71.
        Msg.Subj_F = t.substr(0, std::min<size_t>(t.find('\0'), 71));
        Msg.Attr_F |= 0x0010;
        enclosed.push_back(t.substr(0, t.find('\0')));
        break;
      case JamFtsKludge: kludge("\x01" + t); break;
      case JamSeenBy2D: kludge("SEEN-BY: " + t); break;
      case JamPath2D: kludge("\x01PATH: " + t); break;
      case JamFlags: kludge("\x01" "FLAGS: " + t); break;
      default: break;  // unknown subfields are skipped
    }
  }
  // A file attach stores its subject as an enclosed file too. Entries beyond that copy are files
  // the import decoded for a message whose subject is text: they are what the attach sends.
  std::string files;
  for (const std::string& path : enclosed) {
    // Subj_F holds at most 71 characters, so the path is cut alike before comparing. With subject
    // "Photos" the path "/in/a.zip" is kept; with subject "/in/a.zip" it is the attach's own copy
    // and is skipped. This has to wait until after the loop, when the final subject is known.
    if (path.empty() || path.substr(0, 71) == Msg.Subj_F) continue;
    if (!files.empty()) files += ' ';
    files += path;
  }
  // Assigned only when there is something to assign, so the footer pass, which collects no files,
  // leaves the first pass's list alone.
  if (!files.empty()) Msg.AttachedFiles_F = files;
}

// Works out how many parts the message needs and how much body fits in one. A configured size of 0
// means no limit: parts stays 0 and partSize is the largest 32-bit signed value.
void JamCalcSplit(uint16_t& parts, int64_t& partSize, bool withAttachments) {
  parts = 0;
  partSize = 0x7FFFFFFF;
  if (SysCfg.MessageSizeJam == 0) return;
  // Header, copied header and footer lines go with each part, so their totals come off the limit
  // first. With a limit of 16000, 600 of headers and 400 of footer, 15000 is left for body.
  partSize = SysCfg.MessageSizeJam - ListTotal(Msg.HeaderTop_F) - ListTotal(Msg.CopiedHeadersTop_F) -
             ListTotal(Msg.FooterTop_F);
  parts = MsgsSplitParts(partSize, "JAM import", withAttachments);
}

namespace {
constexpr uint16_t kFtnFileAttached = 0x0010;
// JamImport empties this before decoding, so files of one message cannot end up in the next.
std::vector<std::string> g_jamEnclosed;  // ENCLOSEDFILE subfields of the decoded files

void JamAttachFile(const std::string& path, const std::string& originalName) {
  WriteLog(6, "JAM: attaching file");
  WriteLogCont("  Path: \"" + path + "\"");
  WriteLogCont("  OriginalName: \"" + originalName + "\"");
  // The NUL is built as a one-character string because a "\0" literal would append nothing.
  // "/in/a.zip" with name "a.zip" gives the path, a NUL and the name; without a name the path
  // stands alone.
  g_jamEnclosed.push_back(originalName.empty() ? path : path + std::string(1, '\0') + originalName);
  Msg.Attr_F |= kFtnFileAttached;
}
}  // namespace

// Stores the current message in the base, in as many parts as the size limit asks for. The
// attachments are decoded first, then the split is calculated, and then each turn of the loop
// packs a piece of body plus the footer, builds the subfields and stores one message. Failures are
// logged or passed to MsgBase_NoteStoreFailure, as there is no return value.
void JamImport(const std::string& areaTag, const std::string& basePath, const std::string& decodePath,
               bool decode) {
  // Decoded parts are stored as their notes; without decoding every line of them goes in.
  const bool withAttachments = !decode;
  if (!JamOpenBase(false, areaTag, basePath)) {
    WriteLog(1, "[JAM] Unable to access " + areaTag);
    MsgBase_NoteStoreFailure();
    return;
  }
  // One lock spans all parts, so no other writer's message can get in between them.
  if (!JamLock()) {
    WriteLog(1, "[JAM] Timeout on file lock request for " + basePath);
    MsgBase_NoteStoreFailure();
    return;
  }
  Progress_SetWriting(basePath, 0);
  g_jamEnclosed.clear();
  // Has to precede JamCalcSplit, as decoding decides what is left to store. It also sets the
  // file-attach bit that the subject handling below tests.
  if (decode) DecodeImportAttachments(decodePath, JamAttachFile);
  uint16_t total = 0;
  int64_t partSize = 0;
  JamCalcSplit(total, partSize, withAttachments);
  BodyCursor cursor;
  // The cursor gets the same attachment choice as JamCalcSplit, so the parts are counted over the
  // body that is packed. It lives outside the loop because each part continues where the last one
  // ended.
  InitBodyCursor(cursor, withAttachments ? 1 : 0);
  uint32_t msgIdCrc = 0, replyCrc = 0;
  KludgeCrcs(msgIdCrc, replyCrc);
  DateTimeRecord dt;
  FtnDateStr2DateTime(Msg.Date_F, dt);
  const uint32_t written = static_cast<uint32_t>(DateTime2Secs(dt));
  // A total of 0 (no limit) or 1 is a single message and gets no part numbering.
  const bool split = total > 1;

  for (uint16_t part = 1;; ++part) {
    std::string text;
    if (!PackBufInit([&text](const uint8_t* b, uint16_t n, void*) { text.append(reinterpret_cast<const char*>(b), n); },
                     PackEolCr, nullptr))
      break;
    JamClearSubfields();
    // The files decoded for the message belong to its first part only.
    if (part == 1)
      for (const std::string& enclosed : g_jamEnclosed) JamAddSubfield(JamEnclosedFile, enclosed);
    // NULs in the body are stored as '!'. The replacement is switched off again before the footer
    // is packed.
    PackBuf_SetNulReplace('!');
    // Resets the count, so that the value taken after MLFE covers this part's body only. It is
    // read before the footer is packed, since footer bytes would hide a body that made no
    // progress.
    PackBuf_TakeCount();
    bool finished = MLFE(cursor, partSize, [](std::string& line) { return PackBuf(line); });
    bool progressed = PackBuf_TakeCount() > 0;
    PackBuf_SetNulReplace('\0');
    // Every part gets the footer; SEEN-BY and PATH go into subfields instead.
    MFE(Msg.FooterTop_F, [](std::string& line) {
      // These lines are left out of the text here and handed to JamFooterSubfield further down.
      if (Starts(line, "SEEN-BY") || Starts(line, "\x01PATH:")) return false;
      std::string fixed = FixOriginLine(line);
      PackBuf(fixed);
      return false;
    });
    // The packer must be finished before text is used as the stored message.
    PackBuf_Done();

    JamAddSubfield(JamOAddress, FtnAddressToText(Msg.FromAddr_F));
    // Echomail has no destination address: readers would show a "0" for it.
    if (!IsEmptyFtnAddress(Msg.ToAddr_F)) JamAddSubfield(JamDAddress, FtnAddressToText(Msg.ToAddr_F));
    JamAddSubfield(JamSenderName, Msg.FromUser_F);
    JamAddSubfield(JamReceiverName, Msg.ToUser_F);
    // For a file attach the subject is stored as an enclosed file too, unchanged: a part number in
    // front would spoil it as a file name. Such a message gets no split kludge either.
    if (Msg.Attr_F & kFtnFileAttached) {
      JamAddSubfield(JamEnclosedFile, Msg.Subj_F);
      JamAddSubfield(JamSubject, Msg.Subj_F);
    } else if (split) {
      // Kludge subfields are kept without the leading \x01, so the first character is cut. Part 2
      // of 3 with subject "Hello" gets the subject "(2/3) Hello".
      JamAddSubfield(JamFtsKludge, MakeSplitKludge(part, total).substr(1));
      JamAddSubfield(JamSubject, "(" + std::to_string(part) + "/" + std::to_string(total) + ") " + Msg.Subj_F);
    } else {
      JamAddSubfield(JamSubject, Msg.Subj_F);
    }
    MFE(Msg.HeaderTop_F, [split](std::string& line) { JamHeaderLine(line, split); return false; });
    MFE(Msg.CopiedHeadersTop_F, [split](std::string& line) { JamHeaderLine(line, split); return false; });
    MFE(Msg.FooterTop_F, [](std::string& line) { JamFooterSubfield(line); return false; });

    // A fresh record for each part, as JamStoreMessage fills in text offset, lengths and message
    // number.
    JamMsgHeaderRecord h;
    h.MsgIdCrc = msgIdCrc;
    h.ReplyCrc = replyCrc;
    h.DateWritten = written;
    h.DateProcessed = static_cast<uint32_t>(NowSecs());
    h.Attr = JamAttrFromFtn(Msg.Attr_F, FlagsKeywordsOf(Msg.Flags_F), IsEcho());
    // Widened with its sign: 0xFFFF becomes -1 and is stored as 0xFFFFFFFF. JamReadRest takes the
    // low 16 bits and gets 0xFFFF back.
    h.Cost = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(Msg.Cost_F)));
    // A part that fails is logged and given up.
    if (JamStoreMessage(h, text, Msg.ToUser_F)) {
      // The statistics count the text and, for each subfield, its 8-byte head and data; the fixed
      // 76-byte header is not included.
      int64_t bytes = static_cast<int64_t>(text.size());
      for (const JamSubfield& sf : JamSubfields()) bytes += static_cast<int64_t>(kJamSubfieldHeadSize + sf.Data.size());
      Progress_Add(PrgOutJamBytes, bytes);
      Progress_Add(PrgOutJamMsgs, 1);
      Progress_Add(IsEcho() ? PrgOutJamEcho : PrgOutJamNet, 1);
    } else {
      MsgBase_NoteStoreFailure();
    }
    // Tested before progress, so a message with an empty body is stored once and is not reported
    // as cut.
    if (finished) break;
    // A line that does not fit would be met again by each following part, and the loop would never
    // end.
    if (!progressed) {
      WriteLog(1, "[JAM] Body line longer than the split size; message cut");
      break;
    }
  }
  JamClearSubfields();
  JamUnlock();
}

// ---- Scan --------------------------------------------------------------------------------------

namespace {
constexpr size_t kLogExportedMessages = 15;  // "Exported messages"

// The e-mail area's recipient: false when the message names no address and stays unexported.
bool EmailRecipient(const AreaRecord& area, bool logExported, bool& announced) {
  const std::string& gw = SysCfg.GatewayUser;
  // An empty recipient is addressed to the gateway and exported without a "To:" line; a message
  // already addressed to the gateway is passed on as it is.
  if (Msg.ToUser_F.empty()) {
    Msg.ToUser_F = gw;
  } else if (UpCaseStr(Msg.ToUser_F) != UpCaseStr(gw)) {
    // An '@' or a '!' anywhere in the name is enough to count as an e-mail address.
    if (Msg.ToUser_F.find('@') == std::string::npos && Msg.ToUser_F.find('!') == std::string::npos) {
      if (SysCfg.Debug)
        WriteLog(1, "JAM[" + area.AreaName_F + "] Msg " + std::to_string(JamCurrentHeader().MsgNum) +
                        ": No e-mail address in To: (\"" + Msg.ToUser_F + "\")");
      return false;
    }
    if (logExported) {
      if (!announced) WriteLog(6, "Exporting from " + area.AreaName_F + " (JAM)");
      announced = true;
      WriteLog(6, "  Exporting e-mail for " + Msg.ToUser_F);
    }
    // The address has to be saved in the body before the gateway name replaces it below. JamScan
    // calls this before it reads the text.
    MsgsInsertLine(LineBody, "To: " + Msg.ToUser_F);
    Msg.ToUser_F = gw;
  }
  Msg.FromAddr_F = GetBestAka(Msg.ToAddr_F);
  Msg.Ready_F = ReadyF_ScannedNet;
  return true;
}

// The text lines of a message (soft CRs and LFs dropped) through the kludge processor; a last line
// without CR gets one.
void JamTextIntoMsg(const std::string& text, std::string& held) {
  StoredTextIntoMsg(text, held, true, true);
}

// The date, cost, text and footer of the current message into Msg, once its header subfields are in;
// false (logged) when the text cannot be read.
bool JamReadRest(const JamMsgHeaderRecord& hdr, const std::vector<JamSubfield>& sf, std::string& held,
                 const std::string& name) {
  // The order matters: the text goes in first, then the SEEN-BY and PATH subfields that belong
  // behind it, and only then is the kludge parser finished with whatever is still held.
  DateTimeRecord dt;
  Secs2DateTime(hdr.DateWritten, dt);
  Msg.Date_F = DateTime2FtnDateStr(dt);
  Msg.Cost_F = static_cast<uint16_t>(hdr.Cost);
  std::string text;
  if (!JamReadText(text)) {
    WriteLog(1, "[JAM] Unable to open area " + name);
    return false;
  }
  JamTextIntoMsg(text, held);
  JamApplySubfields(sf, held, true);
  FinishFtnKludgeParsing(held);
  return true;
}

// The bit that records the outcome of a delivery. All but 0 are among the bits that JamScan skips,
// so a marked message is not exported again; 0 leaves the header untouched.
uint32_t DispositionAttr(uint8_t disposition) {
  switch (disposition) {
    case ScanExported: return kJamSent;
    case ScanHandledKeep: return kJamRead;
    case ScanExportedRemove: return kJamDeleted;
    case ScanNotExported: return kJamOrphan;
    default: return 0;
  }
}
}  // namespace

// Walks the index and delivers each message that qualifies, then marks its header with the
// outcome. With tossBad it goes through everything not deleted and tosses again what now has an
// area; otherwise it exports local messages that have not been handled. The lock is taken only to
// mark a header, not while delivering.
void JamScan(uint16_t areaRecNr, const AreaRecord& area, bool primary, bool tossBad) {
  DeliveringSystemRecNr = NILRecordNr;
  const std::string& name = area.AreaName_F;
  if (!JamOpenBase(false, name, area.MsgBasePath)) {
    WriteLog(1, "[JAM] Unable to access " + name);
    return;
  }
  // The base is what this job reads; an import (the packet is read) leaves the name alone.
  Progress_SetReading(Trim(area.MsgBasePath), 0);
  if (JamReadBaseHeader() != 0 || !JamFirstIndexEntry()) {
    JamCloseBase();
    return;
  }
  const bool logExported = SysCfg.LogSwitches[kLogExportedMessages] != 0;
  bool announced = false;
  SetKludgeTossBadMode(tossBad);
  // A continue in the body still moves on to the next index entry; only break, return or AbortFlag
  // ends the walk early.
  for (bool more = true; more && !AbortFlag; more = JamNextIndexEntry()) {
    if (!JamReadMsgHeader()) {
      WriteLog(1, "[JAM] Error reading message header for " + name + " in msg " +
                      std::to_string(JamCurrentMsgNumber()) + ", possible index failure?");
      break;
    }
    const JamMsgHeaderRecord hdr = JamCurrentHeader();
    if (hdr.Attr & kJamDeleted) continue;
    if (!tossBad && (!(hdr.Attr & kJamLocal) || (hdr.Attr & (kJamSent | kJamHold | kJamLocked | kJamFileRequest |
                                                              kJamRead | kJamOrphan))))
      continue;
    MsgsNew();
    ResetKludgeParseState();
    if (!tossBad) {
      if (area.AreaType == AreaNetmail) {
        Msg.Ready_F = ReadyF_ScannedNet;
      } else if (area.AreaType == AreaEmail) {
        // OriginAka counts from 1 and the table from 0: 3 picks entry 2, and 0 falls back to entry
        // 0 as 1 does.
        Msg.FromAddr_F = SysCfg.Aka[std::max<int>(area.OriginAka, 1) - 1];
        Msg.Ready_F = ReadyF_ScannedNet;
      } else {
        Msg.Ready_F = ReadyF_ScannedEcho;
        Msg.Area_F = name;
      }
    }
    std::vector<JamSubfield> sf;
    if (!JamReadSubfields(sf)) continue;
    std::string held;
    JamApplySubfields(sf, held, false);
    if (!tossBad && area.AreaType == AreaEmail && !EmailRecipient(area, logExported, announced)) continue;
    // Replaces whatever the subfields put into Attr_F, while the flags on the next line are added
    // to those already parsed from the kludges.
    Msg.Attr_F = FtnAttrFromJam(hdr.Attr);
    Msg.Flags_F |= FlagsBitsFromJam(hdr.Attr);
    const bool netmail = Msg.Ready_F == ReadyF_ScannedNet;
    if (!tossBad && netmail && !ShouldExportNetmail(primary, Msg.ToUser_F, Msg.ToAddr_F)) continue;
    if (!JamReadRest(hdr, sf, held, name)) break;
    // No area was found for the message, so it stays in the bad area for a later run.
    if (tossBad && Msg.AreaRecNr_F == NILRecordNr) continue;
    if (area.AreaType == AreaEcho) AddTearAndOrigin(area);
    // Taken before the delivery, which may make another base current; the walk's position and the
    // current header would be lost with it.
    const uint8_t generation = JamGeneration();
    const uint32_t indexPos = JamCurrentIndexPos();
    const uint32_t headerPos = JamCurrentHeaderOffset();
    Progress_Add(PrgInJamMsgs, 1);
    if (!tossBad && !announced) {
      WriteLog(6, "Exporting from " + name + " (JAM)");
      announced = true;
    }
    if (netmail) {
      Progress_Add(PrgInJamNet, 1);
      if (logExported && area.AreaType != AreaEmail)
        WriteLog(6, "  Exporting netmail for \"" + Msg.ToUser_F + "\"%" + FtnAddressToText(Msg.ToAddr_F));
    } else {
      Progress_Add(PrgInJamEcho, 1);
      if (tossBad) {
        WriteLog(4, "  Re-tossing BAD message to " + Msg.Area_F);
      } else if (logExported) {
        WriteLog(6, "  Exporting echomail for \"" + Msg.ToUser_F + "\"");
      }
    }
    Progress_Add(PrgInJamBytes, MsgsTotalSize());
    uint8_t disposition = DeliverScannedMessage(areaRecNr, tossBad);
    // The base was changed or closed underneath. Reopening it and going back to the saved index
    // position lets the walk continue after the message just delivered.
    if (JamGeneration() != generation) {
      if (!JamOpenBase(false, name, area.MsgBasePath)) {
        WriteLog(1, "[JAM] Unable to re-access " + name);
        SetKludgeTossBadMode(false);
        MsgsNew();
        return;
      }
      JamReadBaseHeader();
      JamSeekIndexPos(indexPos);
    }
    uint32_t add = DispositionAttr(disposition);
    if (add == 0) continue;
    if (!JamLock()) {
      WriteLog(1, "[JAM.SCANAREA] Cannot lock area to update Flags");
      continue;
    }
    // Addressed by the saved header offset, so it does not depend on what the current header is
    // after the delivery.
    JamSetAttribute(headerPos, add);
    JamUnlock();
  }
  // The mode is shared with the kludge parser beyond this scan, so it is switched off here and on
  // the early return above.
  SetKludgeTossBadMode(false);
  JamCloseBase();
  MsgsNew();
}

// ---- Rescan ------------------------------------------------------------------------------------

void JamRescan(const AreaRecord& area) {
  const std::string& name = area.AreaName_F;
  if (!JamOpenBase(false, name, area.MsgBasePath)) {
    WriteLog(1, "[JAM] Unable to access " + name);
    return;
  }
  // The base is what this job reads; an import (the packet is read) leaves the name alone.
  Progress_SetReading(Trim(area.MsgBasePath), 0);
  if (JamReadBaseHeader() != 0 || !JamFirstIndexEntry()) {
    JamCloseBase();
    return;
  }
  for (bool more = true; more && !AbortFlag; more = JamNextIndexEntry()) {
    if (!JamReadMsgHeader()) {
      WriteLog(1, "[JAM] Error reading message header for " + name + " in msg " +
                      std::to_string(JamCurrentMsgNumber()) + ", possible index failure?");
      break;
    }
    const JamMsgHeaderRecord hdr = JamCurrentHeader();
    if (hdr.Attr & kJamDeleted) continue;
    // The date decides: a message can be passed over, or the whole walk ended at this point.
    const uint8_t filter = RescanFilter(StoredSecs(hdr.DateWritten));
    if (filter == kRescanStop) break;
    if (filter == kRescanSkip) continue;
    // Unlike JamScan, messages that are sent, read or not local are taken too. Nothing is marked
    // afterwards, so the rescan needs no lock.
    if (hdr.Attr & (kJamHold | kJamLocked)) continue;
    MsgsNew();
    ResetKludgeParseState();
    if (!(hdr.Attr & kJamLocal)) SetKludgeWrittenElsewhere();
    Msg.Ready_F = ReadyF_ScannedEcho;
    Msg.Area_F = name;
    std::vector<JamSubfield> sf;
    if (!JamReadSubfields(sf)) continue;
    std::string held;
    JamApplySubfields(sf, held, false);
    Msg.Attr_F = FtnAttrFromJam(hdr.Attr);
    if (!JamReadRest(hdr, sf, held, name)) break;
    AddTearAndOrigin(area);
    const uint8_t generation = JamGeneration();
    // Only the index position is kept; the header offset that JamScan also saves serves its
    // marking.
    const uint32_t indexPos = JamCurrentIndexPos();
    RescanExportMessage();
    if (JamGeneration() != generation) {
      if (!JamOpenBase(false, name, area.MsgBasePath)) {
        WriteLog(1, "[JAM] Unable to re-access " + name);
        MsgsNew();
        return;
      }
      JamReadBaseHeader();
      JamSeekIndexPos(indexPos);
    }
  }
  JamCloseBase();
  MsgsNew();
}

namespace {
// The rescan of a JAM area walks the base through this reader.
[[maybe_unused]] const bool g_rescanWalkerSet = [] {
  // Runs during static initialisation. It fetches the present set and changes only the JAM entry,
  // so readers already registered for other base types are kept.
  RescanWalkers w = GetRescanWalkers();
  w.Jam = JamRescan;
  SetRescanWalkers(w);
  return true;
}();
}  // namespace

}  // namespace crv
