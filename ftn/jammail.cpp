// JAM import: the current message as JAM messages, split by the configured size.
#include "ftn/jammail.h"

#include <algorithm>

#include "foundation/fbuffer.h"
#include "foundation/ftnaddress.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/jam.h"
#include "ftn/kludges.h"
#include "ftn/msgbaseio.h"

namespace crv {

namespace {

int64_t ListTotal(const LineList* l) { return l ? l->Total : 0; }

std::string WithoutCr(std::string s) {
  while (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

bool Starts(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// The MSGID and REPLY CRCs from the first MSGID and REPLY lines of the kludges.
void KludgeCrcs(uint32_t& msgIdCrc, uint32_t& replyCrc) {
  msgIdCrc = replyCrc = 0xFFFFFFFF;
  bool gotMsgId = false, gotReply = false;
  MFE(Msg.HeaderTop_F, [&](std::string& line) {
    std::string head = UpCaseStr(line.substr(0, 8));
    if (!gotMsgId && head == "\x01MSGID: ") {
      msgIdCrc = JamTextCrc(WithoutCr(line.substr(8)));
      gotMsgId = true;
    } else if (!gotReply && head == "\x01REPLY: ") {
      replyCrc = JamTextCrc(WithoutCr(line.substr(8)));
      gotReply = true;
    }
    return gotMsgId && gotReply;
  });
}

// A kludge line of the header as its subfield.
void JamHeaderLine(const std::string& raw, bool split) {
  std::string line = WithoutCr(raw);
  if (line.empty()) return;
  if (Starts(line, "AREA:") || Starts(line, "\x01" "AREA:")) return;
  if (line[0] != '\x01') return;
  if (Starts(line, "\x01MSGID: ")) {
    // Each part of a split message is a message of its own with an identity of its own.
    std::string id = line.substr(8);
    if (split) id = FtnAddressToText(Msg.FromAddr_F) + " " + NextMsgIdSerial();
    JamAddSubfield(JamMsgId, id);
  } else if (Starts(line, "\x01REPLY: ")) {
    JamAddSubfield(JamReplyId, line.substr(8));
  } else if (Starts(line, "\x01PID: ")) {
    JamAddSubfield(JamPid, line.substr(6));
  } else if (Starts(line, "\x01" "FLAGS")) {
    JamAddSubfield(JamFlags, line.size() > 7 ? line.substr(7) : std::string());
  } else {
    JamAddSubfield(JamFtsKludge, line.substr(1));
  }
}

// Footer lines kept as subfields: SEEN-BY (unless stripped) and PATH.
void JamFooterSubfield(const std::string& raw) {
  std::string line = WithoutCr(raw);
  if (Starts(line, "SEEN-BY: ")) {
    if (!SysCfg.StripSeenBy) JamAddSubfield(JamSeenBy2D, line.substr(9));
  } else if (Starts(line, "\x01PATH: ")) {
    JamAddSubfield(JamPath2D, line.substr(7));
  }
}

bool IsEcho() { return Msg.Ready_F == ReadyF_ScannedEcho || Msg.Ready_F == ReadyF_Echomail; }

}  // namespace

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

void JamApplySubfields(const std::vector<JamSubfield>& subfields, std::string& heldLine, bool footer) {
  bool originKnown = false;
  auto kludge = [&heldLine](const std::string& line) { ProcessFtnKludgeLine(line + "\r", heldLine); };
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
        if (!originKnown && !t.empty() && t[0] >= '0' && t[0] <= '9' && blank != std::string::npos)
          TextToFtnAddress(t.substr(0, blank), Msg.FromAddr_F);
        break;
      }
      case JamReplyId: kludge("\x01REPLY: " + t); break;
      case JamSubject: Msg.Subj_F = t.substr(0, 71); break;
      case JamPid: kludge("\x01PID: " + t); break;
      case JamTrace: kludge("\x01Via: " + t); break;
      case JamEnclosedFile:
        Msg.Subj_F = t.substr(0, std::min<size_t>(t.find('\0'), 71));
        Msg.Attr_F |= 0x0010;
        break;
      case JamFtsKludge: kludge("\x01" + t); break;
      case JamSeenBy2D: kludge("SEEN-BY: " + t); break;
      case JamPath2D: kludge("\x01PATH: " + t); break;
      case JamFlags: kludge("\x01" "FLAGS: " + t); break;
      default: break;  // unknown subfields are skipped
    }
  }
}

void JamCalcSplit(uint16_t& parts, int64_t& partSize, bool withAttachments) {
  parts = 0;
  partSize = 0x7FFFFFFF;
  if (SysCfg.MessageSizeJam == 0) return;
  partSize = SysCfg.MessageSizeJam - ListTotal(Msg.HeaderTop_F) - ListTotal(Msg.CopiedHeadersTop_F) -
             ListTotal(Msg.FooterTop_F);
  // Kludges alone as large as the limit would leave parts with no room for a single body line.
  if (partSize < 1024) {
    WriteLog(2, "Too small split parts for JAM import, limiting to 1Kb");
    partSize = 1024;
  }
  int64_t body = MsgsBodySize(withAttachments);
  parts = static_cast<uint16_t>(std::min<int64_t>((body + partSize - 1) / partSize, 65535));
}

void JamImport(const std::string& areaTag, const std::string& basePath, const std::string& decodePath,
               bool decode) {
  (void)decodePath;
  (void)decode;  // attachments stay in the text as their encoded lines
  const bool withAttachments = true;
  if (!JamOpenBase(false, areaTag, basePath)) {
    WriteLog(1, "[JAM] Unable to access " + areaTag);
    return;
  }
  if (!JamLock()) {
    WriteLog(1, "[JAM] Timeout on file lock request for " + basePath);
    return;
  }
  Progress_SetWriting(basePath, 0);
  uint16_t total = 0;
  int64_t partSize = 0;
  JamCalcSplit(total, partSize, withAttachments);
  BodyCursor cursor;
  InitBodyCursor(cursor, withAttachments ? 1 : 0);
  uint32_t msgIdCrc = 0, replyCrc = 0;
  KludgeCrcs(msgIdCrc, replyCrc);
  DateTimeRecord dt;
  FtnDateStr2DateTime(Msg.Date_F, dt);
  const uint32_t written = static_cast<uint32_t>(DateTime2Secs(dt));
  const bool split = total > 1;

  for (uint16_t part = 1;; ++part) {
    std::string text;
    if (!PackBufInit([&text](const uint8_t* b, uint16_t n, void*) { text.append(reinterpret_cast<const char*>(b), n); },
                     PackEolCr, nullptr))
      break;
    JamClearSubfields();
    PackBuf_SetNulReplace('!');
    PackBuf_TakeCount();
    bool finished = MLFE(cursor, partSize, [](std::string& line) { return PackBuf(line); });
    bool progressed = PackBuf_TakeCount() > 0;
    PackBuf_SetNulReplace('\0');
    // Every part gets the footer; SEEN-BY and PATH go into subfields instead.
    MFE(Msg.FooterTop_F, [](std::string& line) {
      if (!Starts(line, "SEEN-BY") && !Starts(line, "\x01PATH:")) PackBuf(line);
      return false;
    });
    PackBuf_Done();

    JamAddSubfield(JamOAddress, FtnAddressToText(Msg.FromAddr_F));
    JamAddSubfield(JamDAddress, FtnAddressToText(Msg.ToAddr_F));
    JamAddSubfield(JamSenderName, Msg.FromUser_F);
    JamAddSubfield(JamReceiverName, Msg.ToUser_F);
    if (Msg.Attr_F & 0x0010) {
      JamAddSubfield(JamEnclosedFile, Msg.Subj_F);
      JamAddSubfield(JamSubject, Msg.Subj_F);
    } else if (split) {
      JamAddSubfield(JamFtsKludge, MakeSplitKludge(part, total).substr(1));
      JamAddSubfield(JamSubject, "(" + std::to_string(part) + "/" + std::to_string(total) + ") " + Msg.Subj_F);
    } else {
      JamAddSubfield(JamSubject, Msg.Subj_F);
    }
    MFE(Msg.HeaderTop_F, [split](std::string& line) { JamHeaderLine(line, split); return false; });
    MFE(Msg.CopiedHeadersTop_F, [split](std::string& line) { JamHeaderLine(line, split); return false; });
    MFE(Msg.FooterTop_F, [](std::string& line) { JamFooterSubfield(line); return false; });

    JamMsgHeaderRecord h;
    h.MsgIdCrc = msgIdCrc;
    h.ReplyCrc = replyCrc;
    h.DateWritten = written;
    h.DateProcessed = static_cast<uint32_t>(NowSecs());
    h.Attr = JamAttrFromFtn(Msg.Attr_F, FlagsKeywordsOf(Msg.Flags_F), IsEcho());
    h.Cost = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(Msg.Cost_F)));
    // A part that fails is logged and given up.
    if (JamStoreMessage(h, text, Msg.ToUser_F)) {
      int64_t bytes = static_cast<int64_t>(text.size());
      for (const JamSubfield& sf : JamSubfields()) bytes += static_cast<int64_t>(kJamSubfieldHeadSize + sf.Data.size());
      Progress_Add(PrgOutJamBytes, bytes);
      Progress_Add(PrgOutJamMsgs, 1);
      Progress_Add(IsEcho() ? PrgOutJamEcho : PrgOutJamNet, 1);
    }
    if (finished) break;
    if (!progressed) {
      WriteLog(1, "[JAM] Body line longer than the split size; message cut");
      break;
    }
  }
  JamClearSubfields();
  JamUnlock();
}

}  // namespace crv
