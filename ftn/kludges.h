// The kludge line processor: every text line of an FTN message read from a packet or a local
// message base passes here, in order. Each line is classified by its beginning, the values of the
// kludges we understand go into the current message (crv::Msg), and the line is stored as an FTN
// header line, body text or footer line, or dropped. A tear line is held until the next line (or
// the end of the message) shows whether footer material follows it.
//
// Calling order for one message: ResetKludgeParseState and an empty held line, then every line
// through ProcessFtnKludgeLine, then FinishFtnKludgeParsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

// The code of one text line, decided by its beginning.
enum KludgeTypes : uint8_t {
  kltText = 0,
  kltArea = 1,         // "AREA:"
  kltSeenBy = 2,       // "SEEN-BY:"
  kltOrigin = 3,       // " * Origin:"
  kltTear = 4,         // "---"
  kltPath = 5,         // ^A"PATH:"
  kltMsgId = 6,        // ^A"MSGID:"
  kltIntl = 7,         // ^A"INTL"
  kltTopt = 8,         // ^A"TOPT"
  kltFmpt = 9,         // ^A"FMPT"
  kltVia = 10,         // ^A"VIA"
  kltFlags = 11,       // ^A"FLAGS"
  kltPid = 12,         // ^A"PID:"
  kltTid = 13,         // ^A"TID:"
  kltReply = 14,       // ^A"REPLY:"
  kltCrvBadArea = 15,  // ^A"CRVBAD_AR" (our BAD area writer's "CRVBAD_AREA: ")
  kltCrvBadReason = 16,  // ^A"CRVBAD_RE" ("CRVBAD_REASON: ")
  kltReplyAddr = 17,   // ^A"REPLYADDR"
  kltReplyTo = 18,     // ^A"REPLYTO"
  kltChrs = 19,        // ^A"CHRS:"
  kltCharset = 20,     // ^A"CHARSET:"
  kltChars = 21,       // ^A"CHARS:"
  kltNever = 22,       // never produced
  kltGpth = 23,        // ^A"GPTH:"
  kltOther = 24,       // any other ^A line
};

// FlagsKludgeBits: bit numbers of Msg.Flags_F, one per keyword of the FLAGS kludge.
enum FlagsKludgeBits : uint8_t {
  flgPVT = 0, flgHLD = 1, flgCRA = 2, flgKS = 3, flgSNT = 4, flgRCV = 5, flgAS = 6, flgDIR = 7,
  flgZON = 8, flgHUB = 9, flgFIL = 10, flgFRQ = 11, flgIMM = 12, flgXMA = 13, flgKFS = 14,
  flgTFS = 15, flgLOK = 16, flgRRQ = 17, flgCFM = 18, flgHIR = 19, flgCOV = 20, flgSIG = 21,
  flgLET = 22,
};
inline constexpr int kFlagsKeywordCount = 23;
inline constexpr uint32_t FlagBit(FlagsKludgeBits b) { return uint32_t{1} << b; }
// "PVT", "HLD", ... "LET" for bits 0..22; "" for any other bit.
const char* FlagsKeyword(int bit);

// Pure classification of a line (also used by the JAM writer). ^A lines are matched upper-cased,
// the others exactly as written.
uint8_t ClassifyKludgeLine(std::string_view line);

// Processes one text line (possibly still ending in its CR) and adds it (and a released held
// tear line) to the current message. HeldLine belongs to the caller and is passed with every line
// of a message. Result: the line kind (0 FTN header, 2 body, 3 footer, 6 dropped).
uint8_t ProcessFtnKludgeLine(const std::string& line, std::string& heldLine);
// After the last line of a message: a held tear line goes to the footer, REPLYADDR is completed
// from a gated from-name, the state is cleared and netmail gets our Via line.
void FinishFtnKludgeParsing(std::string& heldLine);
// The stored text of a message base through ProcessFtnKludgeLine, line by line (lines longer than
// 255 come in pieces, as from a packet). LFs are dropped, and 0x8D only as a soft line break,
// directly before a CR or LF: alone it is a letter in most FTN code pages. EndAtNul stops at a NUL;
// CrOnLastLine gives a last line without CR one.
void StoredTextIntoMsg(std::string_view text, std::string& heldLine, bool endAtNul, bool crOnLastLine);

// The per-message state. The readers reset it before each message (the message store's reset
// does it too); the last line code tells the tosser when an area line was just read.
void ResetKludgeParseState();
uint8_t KludgeLastLineCode();
uint8_t KludgeLastKeptKind();
bool KludgeOriginSeen();
bool KludgeTearSeen();
// The message being read was not written on this system (a rescan of mail stored without the
// Local bit): its tear line is kept as it is.
void SetKludgeWrittenElsewhere();

// Our own CRVBAD_AREA and CRVDUPE kludges mean something only in messages we stored ourselves in
// the BAD area. The TOSSBAD readers switch this on while they re-toss; everywhere else (packets,
// SCAN) such lines from outside are dropped and change nothing.
void SetKludgeTossBadMode(bool on);
bool KludgeTossBadMode();

// FLAGS kludge.
void SetFtnFlagsBits(uint32_t bits);
// Adds ^A"FLAGS" and the keywords of the bits set in Msg.Flags_F as an FTN header line; nothing
// when no bit is set.
void WriteFlagsKludge();
// Sets the bits of the keywords (exact case) found in a ^A"FLAGS ..." line.
void ParseFlagsKludge(std::string_view line);

// The ^ASPLIT line (without CR) of part Part of Total of the current message. Part 1 takes the
// date of now; later parts of the same message repeat it.
std::string MakeSplitKludge(uint16_t part, uint16_t total);

}  // namespace crv
