/*
 * Sorts the lines of a message into header, body and footer and copies the values of known kludges
 * into the global Msg. ClassifyKludgeLine judges a line by its beginning alone;
 * ProcessFtnKludgeLine then corrects that verdict by what came before, takes the value and stores
 * the line. What came before sits in g_state, one set for the whole program, so two messages
 * cannot be parsed interleaved. Routing also reads Msg.Ready_F, which therefore has to be set
 * before the first line. The remaining functions read and write FLAGS lines and build SPLIT lines.
 */
#include "ftn/kludges.h"

#include <algorithm>
#include <array>

#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/origin.h"

namespace crv {
namespace {

// Replaced as a whole by ResetKludgeParseState, so a new member needs a default value here.
// FinishFtnKludgeParsing clears just the first two members; the others stay readable until the
// next reset.
struct KludgeParseState {
  uint8_t LastLineCode = 0;
  // Header or footer, whichever was stored last. Body and dropped lines leave it alone, and its
  // start value 0 is the header kind.
  uint8_t LastKeptKind = 0;
  bool OriginSeen = false;
  bool TearSeen = false;
  bool WrittenElsewhere = false;
};

KludgeParseState g_state;
// Outside the state above because it spans many messages: the reset before a message must not
// switch it off.
bool g_tossBadMode = false;
std::string g_splitDate;

constexpr size_t kMaxAddressText = 48;  // what an FtnAddress text form can hold
constexpr size_t kMaxDomain = 25;
constexpr size_t kMaxReplyToName = 50;
constexpr size_t kMaxCharset = 20;

// The index is the bit number, so the order has to match FlagsKludgeBits. A keyword too few would
// leave a null pointer at the end of the array, which the comparison in ParseFlagsKludge could not
// take.
const std::array<const char*, kFlagsKeywordCount> kFlagsKeywords = {
    "PVT", "HLD", "CRA", "K/S", "SNT", "RCV", "A/S", "DIR", "ZON", "HUB", "FIL", "FRQ",
    "IMM", "XMA", "KFS", "TFS", "LOK", "RRQ", "CFM", "HIR", "COV", "SIG", "LET"};

// The text must not be empty: the classifier looks at its first character before comparing.
struct Prefix {
  uint8_t code;
  std::string_view text;
};

// Lines without ^A, matched exactly as written.
constexpr Prefix kPlainPrefixes[] = {
    {kltArea, "AREA:"}, {kltSeenBy, "SEEN-BY:"}, {kltOrigin, " * Origin:"}, {kltTear, "---"}};

// ^A lines, matched upper-cased after the ^A, in ascending code order: the first match wins.
constexpr Prefix kKludgePrefixes[] = {
    {kltPath, "PATH:"},        {kltMsgId, "MSGID:"},        {kltIntl, "INTL"},
    {kltTopt, "TOPT"},         {kltFmpt, "FMPT"},           {kltVia, "VIA"},
    {kltFlags, "FLAGS"},       {kltPid, "PID:"},            {kltTid, "TID:"},
    {kltReply, "REPLY:"},      {kltCrvBadArea, "CRVBAD_AR"}, {kltCrvBadReason, "CRVBAD_RE"},
    {kltReplyAddr, "REPLYADDR"}, {kltReplyTo, "REPLYTO"},   {kltChrs, "CHRS:"},
    {kltCharset, "CHARSET:"},  {kltChars, "CHARS:"},        {kltGpth, "GPTH:"}};
// Worked out from the table at compile time, so the buffer in ClassifyKludgeLine grows with a
// longer prefix. At present it is 9, from "REPLYADDR" and the two CRVBAD prefixes.
constexpr size_t kLongestKludgePrefix = [] {
  size_t n = 0;
  for (const Prefix& p : kKludgePrefixes) n = std::max(n, p.text.size());
  return n;
}();

std::string WithoutTrailingCr(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return std::string(s);
}

std::string CutBeforeCr(std::string_view s) {
  size_t p = s.find('\r');
  return std::string(s.substr(0, p));
}

// substr throws when the position lies past the end; a kludge cut short gives an empty value here
// instead.
std::string From(std::string_view s, size_t pos) {
  return pos < s.size() ? std::string(s.substr(pos)) : std::string();
}

// An address text that does not fit an FtnAddress (or its domain the 25 characters) is cut by the
// parser; that is logged rather than passed over.
bool AddressTextTooLong(std::string_view text) {
  size_t at = text.find('@');
  // The domain is counted from behind the '@'. With "2:5000/10@" and 30 more characters the text
  // has 40, which fits, but 40 - 9 - 1 = 30 is over 25.
  return text.size() > kMaxAddressText || (at != std::string_view::npos && text.size() - at - 1 > kMaxDomain);
}

void LogCutAddress(std::string_view what, std::string_view text, const FtnAddress& address) {
  WriteLog(3, std::string(what) + " address too long, cut to " + FtnAddressToText(address));
  WriteLogCont(text);
}

void ParseMessageAddress(std::string_view text, FtnAddress& address, std::string_view what) {
  std::string t = Trim(text);
  // Parsed before the length check, because the log shows the address as it was kept.
  TextToFtnAddress(t, address);
  if (AddressTextTooLong(t)) LogCutAddress(what, t, address);
}

void TakeIntl(const std::string& work) {
  FtnAddress dest, orig;
  ParseIntlKludge(work, dest, orig);
  // The same split as the parser's: destination after the first blank, origin after the next.
  std::string_view rest(work);
  size_t p = rest.find(' ');
  // For ^A"INTL 2:5000/1 1:100/2" the first blank is at 5 and the next at 8 of the rest, giving
  // "2:5000/1" and "1:100/2". A line without blanks leaves both texts empty.
  rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
  p = rest.find(' ');
  std::string_view destText = rest.substr(0, p);
  std::string_view origText = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
  if (AddressTextTooLong(TrimRight(destText))) LogCutAddress("INTL", destText, dest);
  if (AddressTextTooLong(TrimRight(origText))) LogCutAddress("INTL", origText, orig);
  // INTL names the destination first, the reverse of the order here. The header addresses are
  // completed rather than overwritten, so a zone already known from the header wins.
  CompleteFtnAddress(orig, Msg.FromAddr_F);
  CompleteFtnAddress(dest, Msg.ToAddr_F);
}

bool IsOurDupeKludge(std::string_view line) {
  // The literal is in two parts because a hex escape takes in following hex digits: a C directly
  // after \x01 would become part of the character code.
  return StartsWithNoCase(line, "\x01" "CRVDUPE");
}

// The tear line that the held line turns out to be.
std::string ReleasedTearLine(const std::string& held) {
  // Only a message written on this system gets our tear line; TOSSBAD and rescans also read mail
  // that came from outside.
  if (SysCfg.ReplaceTear != 0 && !g_tossBadMode && !g_state.WrittenElsewhere &&
      (Msg.Ready_F == ReadyF_ScannedNet || Msg.Ready_F == ReadyF_ScannedEcho))
    return TearLine() + '\r';
  return held;
}

void AddKept(uint8_t kind, const std::string& line) {
  // Header and footer lines always end in exactly one CR, also the last line of a text that had none.
  MsgsAddEndedLine(kind, line);
}

void TakeCrvBadArea(const std::string& work) {
  // ^A"CRVBAD_AREA:" is 13 characters long, so the tag starts behind the colon and TrimLeft drops
  // the blank.
  std::string tag = TrimLeft(From(work, 13));
  uint16_t recNr = GetAreaRecNrByFtnName(tag);
  AreaRecord area;
  if (recNr != NILRecordNr && ReadAreaRecord(recNr, area)) {
    Msg.AreaRecNr_F = recNr;
    Msg.Area_F = CutShort(TrimRight(area.AreaName_F), 60);
    // The lines that follow are judged by this new value: Via lines are dropped, and the address
    // in the origin line no longer replaces Msg.FromAddr_F.
    Msg.Ready_F = ReadyF_ScannedEcho;
  } else {
    WriteLog(2, "Area " + tag + " not defined yet");
  }
}

void TakeReplyTo(const std::string& work) {
  // Position 9 lies behind ^A"REPLYTO" and one separator. The added blank guarantees that the
  // search below finds one, even when the line has an address and no name.
  std::string t = CutBeforeCr(TrimLeft(From(work, 9))) + ' ';
  size_t blank = t.find(' ');
  ParseMessageAddress(std::string_view(t).substr(0, blank), Msg.ReplyToAddr_F, "REPLYTO");
  std::string name = Trim(t.substr(blank + 1));
  if (name.size() > kMaxReplyToName) {
    WriteLog(3, "REPLYTO name too long, cut to " + std::to_string(kMaxReplyToName) + " characters");
    WriteLogCont(name);
    name.resize(kMaxReplyToName);
  }
  Msg.ReplyToName_F = name;
}

void TakeReplyAddr(const std::string& line) {
  std::string a = Trim(CutBeforeCr(From(line, 11)));
  // StoredTextIntoMsg cuts lines at 255, so this length is reached by lines that a caller passes
  // whole.
  if (a.size() > kMaxShortString) {
    WriteLog(3, "REPLYADDR address too long, cut to " + std::to_string(kMaxShortString) + " characters");
    WriteLogCont(a.substr(0, kMaxShortString));
    a.resize(kMaxShortString);
  }
  Msg.ReplyAddr_F = a;
}

void TakeCharset(const std::string& line) {
  size_t colon = line.find(':');
  // Searching for the colon serves CHRS, CHARSET and CHARS alike in spite of their different
  // lengths. The 20 characters include leading blanks. " LATIN-1 2" ends up as "LATIN-1", and a
  // later charset line replaces an earlier one.
  std::string t = colon == std::string::npos ? std::string() : line.substr(colon + 1, kMaxCharset);
  t = TrimLeft(CutBeforeCr(t));
  Msg.Charset_F = t.substr(0, t.find(' '));
}

void TakeOrigin(const std::string& work) {
  // Set before the early returns: SEEN-BY and PATH lines depend on it even when the origin line
  // gives no address.
  g_state.OriginSeen = true;
  if (Msg.Ready_F != ReadyF_Echomail) return;
  // The last bracket counts, since the text before the address may have brackets too, as in "A (B)
  // side (2:5000/10.1)".
  size_t open = work.rfind('(');
  if (open == std::string::npos) {
    WriteLog(1, "Cannot parse AKA from follow (invalid) Origin line:");
    WriteLogCont(work);
    return;
  }
  std::string a = work.substr(open + 1);
  if (!a.empty() && a.back() == ')') a.pop_back();
  if (!a.empty()) ParseMessageAddress(a, Msg.FromAddr_F, "Origin");
}

}  // namespace

const char* FlagsKeyword(int bit) {
  if (bit < 0 || bit >= kFlagsKeywordCount) return "";
  return kFlagsKeywords[static_cast<size_t>(bit)];
}

uint8_t ClassifyKludgeLine(std::string_view line) {
  if (line.empty()) return kltText;
  if (line[0] == '\x01') {
    // Only the first characters decide: those the longest prefix has, upper-cased in place.
    char head[kLongestKludgePrefix];
    // A lone ^A gives n = 0; no prefix is compared then and the line is kltOther.
    const size_t n = std::min(line.size() - 1, sizeof head);
    for (size_t i = 0; i < n; ++i) {
      const char c = line[i + 1];
      // Converted by hand so that just a to z change, whatever the locale; bytes above 127 stay as
      // they are.
      head[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const std::string_view up(head, n);
    // The first character rules out nearly every prefix before any comparison.
    for (const Prefix& p : kKludgePrefixes)
      if (n > 0 && up[0] == p.text[0] && up.substr(0, p.text.size()) == p.text) return p.code;
    return kltOther;
  }
  for (const Prefix& p : kPlainPrefixes)
    if (line[0] == p.text[0] && line.substr(0, p.text.size()) == p.text) return p.code;
  return kltText;
}

void ResetKludgeParseState() { g_state = KludgeParseState{}; }
uint8_t KludgeLastLineCode() { return g_state.LastLineCode; }
uint8_t KludgeLastKeptKind() { return g_state.LastKeptKind; }
bool KludgeOriginSeen() { return g_state.OriginSeen; }
bool KludgeTearSeen() { return g_state.TearSeen; }
void SetKludgeWrittenElsewhere() { g_state.WrittenElsewhere = true; }

// Neither resets the state nor finishes the message; the caller does both around this call.
void StoredTextIntoMsg(std::string_view text, std::string& heldLine, bool endAtNul, bool crOnLastLine) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0' && endAtNul) break;
    if (c == '\n') continue;
    // A soft break before an LF joins two lines: both characters go and no CR ends the line, so
    // "ab", 0x8D, LF, "cd" is read as "abcd".
    if (c == '\x8D' && i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) continue;
    line += c;
    // A line of 300 characters goes on as 255 and then 45 with the CR. The second piece is
    // classified by its own beginning.
    if (c == '\r' || line.size() == 255) {
      ProcessFtnKludgeLine(line, heldLine);
      line.clear();
    }
  }
  if (line.empty()) return;
  if (crOnLastLine) line += '\r';
  ProcessFtnKludgeLine(line, heldLine);
}

void SetKludgeTossBadMode(bool on) { g_tossBadMode = on; }
bool KludgeTossBadMode() { return g_tossBadMode; }

uint8_t ProcessFtnKludgeLine(const std::string& line, std::string& heldLine) {
  uint8_t code = ClassifyKludgeLine(line);
  // SEEN-BY and PATH are footer lines once a tear or origin line has gone by. Earlier, or in
  // netmail, they are what the writer typed, and from here on they are treated as plain text.
  if (code == kltSeenBy || code == kltPath) {
    bool netmail = Msg.Ready_F == ReadyF_ScannedNet || Msg.Ready_F == ReadyF_Netmail;
    if ((!g_state.OriginSeen && !g_state.TearSeen) || netmail) code = kltText;
  }

  uint8_t kind = LineBody;
  if (code != kltText) {
    // The line without its CR, for the kludges whose value is taken (SEEN-BY and PATH lines,
    // the most frequent, need none).
    const bool valueTaken = code == kltOrigin || code == kltMsgId || code == kltReply || code == kltIntl ||
                            code == kltTopt || code == kltFmpt || code == kltFlags || code == kltCrvBadArea;
    const std::string work = valueTaken ? WithoutTrailingCr(line) : std::string();
    switch (code) {
      case kltPid:
      case kltTid:
        kind = g_state.LastKeptKind;
        break;
      case kltOther:
        // Our own DUPE marker is kept only in messages we stored ourselves.
        kind = (!g_tossBadMode && IsOurDupeKludge(line)) ? uint8_t{LineDiscard} : g_state.LastKeptKind;
        break;
      case kltArea:
        // kltText is also the start value, so a first line passes without a log entry; one
        // directly after another kludge does not.
        if (g_state.LastLineCode != kltText) WriteLog(1, "AREA kludge is not first kludge!");
        kind = LineDiscard;
        break;
      case kltSeenBy:
      case kltPath:
      case kltGpth:
        kind = LineFtnFooter;
        break;
      case kltOrigin:
        TakeOrigin(work);
        kind = LineFtnFooter;
        break;
      case kltMsgId:
        // ^A"MSGID:" and one blank take 8 characters; TrimLeft removes further blanks, and a
        // shorter line gives an empty id.
        Msg.MsgId_F = work.size() < 8 ? std::string() : TrimLeft(From(work, 8));
        kind = LineFtnHeader;
        break;
      case kltReply:
        Msg.ReplyId_F = work.size() < 8 ? std::string() : From(work, 8);
        kind = LineFtnHeader;
        break;
      case kltIntl:
        TakeIntl(work);
        kind = LineDiscard;
        break;
      case kltTopt:
        ParsePointKludge(work, Msg.ToAddr_F.point);
        kind = LineDiscard;
        break;
      case kltFmpt:
        ParsePointKludge(work, Msg.FromAddr_F.point);
        kind = LineDiscard;
        break;
      case kltVia:
        // ReadyF_None counts as netmail here, since such a message has not been recognised as
        // echomail.
        kind = (Msg.Ready_F == ReadyF_None || Msg.Ready_F == ReadyF_ScannedNet ||
                Msg.Ready_F == ReadyF_Netmail)
                   ? LineFtnFooter
                   : LineDiscard;
        break;
      case kltTear:
        if (line.size() > 3 && (line[3] == ' ' || line[3] == '\r' || line[3] == '\n')) {
          kind = LineDiscard;  // held until the next line shows what follows
        } else {
          // The code has to change along with the kind: it becomes LastLineCode below, and kltTear
          // there would make the next line add this one a second time.
          code = kltText;
          kind = LineBody;
        }
        break;
      case kltFlags:
        ParseFlagsKludge(work);
        kind = LineFtnHeader;
        break;
      case kltReplyAddr:
        // Gets the whole line because it cuts at the CR itself, like the REPLYTO and charset
        // helpers.
        TakeReplyAddr(line);
        kind = LineFtnHeader;
        break;
      case kltReplyTo:
        TakeReplyTo(line);
        kind = LineFtnHeader;
        break;
      case kltChrs:
      case kltCharset:
      case kltChars:
        TakeCharset(line);
        kind = LineFtnHeader;
        break;
      case kltCrvBadArea:
        // Only the BAD area's own messages may say which area they belong to; from anywhere else
        // the line would move a message into an area its sender never posted to.
        if (g_tossBadMode) TakeCrvBadArea(work);
        kind = LineDiscard;
        break;
      case kltCrvBadReason:
      default:
        kind = LineDiscard;
        break;
    }
  }

  // The held line stands before the current one in the message, so it has to be stored first. A
  // kludge after it, even a dropped one, makes it a real tear line; text or another tear line
  // makes it body text.
  if (g_state.LastLineCode == kltTear) {
    if (code != kltText && code != kltTear) {
      std::string tear = ReleasedTearLine(heldLine);
      g_state.TearSeen = true;
      AddKept(LineFtnFooter, tear);
    } else {
      MsgsAddText(LineBody, heldLine);
    }
  }

  if (kind == LineBody)
    MsgsAddText(LineBody, line);
  else if (kind != LineDiscard)
    AddKept(kind, line);

  g_state.LastLineCode = code;
  // Overwritten after the block above has used the old value. It is set for each line, but read
  // again just when that line was a tear line.
  heldLine = line;
  if (kind == LineFtnHeader || kind == LineFtnFooter) g_state.LastKeptKind = kind;
  return kind;
}

void FinishFtnKludgeParsing(std::string& heldLine) {
  if (g_state.LastLineCode == kltTear) {
    std::string tear = ReleasedTearLine(heldLine);
    g_state.TearSeen = true;
    AddKept(LineFtnFooter, tear);
  }
  // A REPLYTO name without REPLYADDR points to a gate. The '@' of an Internet address or the '!'
  // of a UUCP path shows that the from-name can serve as the reply address.
  if (!Msg.ReplyToName_F.empty() && Msg.ReplyAddr_F.empty() &&
      Msg.FromUser_F.find_first_of("@!") != std::string::npos)
    Msg.ReplyAddr_F = Msg.FromUser_F;
  g_state.LastLineCode = 0;
  g_state.LastKeptKind = 0;
  heldLine.clear();
  // Netmail that passes us carries our Via line; echomail gets none.
  AddViaKludge();
}

void SetFtnFlagsBits(uint32_t bits) { Msg.Flags_F |= bits; }

void WriteFlagsKludge() {
  std::string text = "\x01" "FLAGS";
  bool any = false;
  for (int bit = 0; bit < kFlagsKeywordCount; ++bit) {
    if ((Msg.Flags_F & (uint32_t{1} << bit)) == 0) continue;
    text += ' ';
    text += kFlagsKeywords[static_cast<size_t>(bit)];
    any = true;
  }
  if (any) MsgsAddLine(LineFtnHeader, text);
}

void ParseFlagsKludge(std::string_view line) {
  std::string rest = Trim(WithoutTrailingCr(line.size() > 7 ? line.substr(7) : std::string_view()));
  size_t i = 0;
  while (i < rest.size()) {
    size_t end = rest.find(' ', i);
    if (end == std::string::npos) end = rest.size();
    // Cutting at 10 cannot produce a false match, as the keywords have three characters:
    // "PVTPVTPVTPVT" becomes "PVTPVTPVTP" and sets no bit.
    std::string word = rest.substr(i, std::min<size_t>(end - i, 10));
    for (int bit = 0; bit < kFlagsKeywordCount; ++bit) {
      if (word == kFlagsKeywords[static_cast<size_t>(bit)]) {
        Msg.Flags_F |= uint32_t{1} << bit;
        break;
      }
    }
    i = end;
    while (i < rest.size() && rest[i] == ' ') ++i;
  }
}

std::string MakeSplitKludge(uint16_t part, uint16_t total) {
  // A later part without a stored date takes the current one too, so the field is not left blank.
  if (part == 1 || g_splitDate.empty()) g_splitDate = GetFtnDateNow();
  std::string text = "\x01" "SPLIT: " + g_splitDate + " @" + Word2Str(Msg.FromAddr_F.net) + "/" +
                     Word2Str(Msg.FromAddr_F.node);
  // Padding comes before the erase below, which then brings the field from 40 to 39 characters.
  // ^A"SPLIT: " takes 8 and "05 Mar 26" 9, so the blank to remove is at 17.
  text = PadRight(40, text);
  text += " 0" + Spaces(5);
  text += PadLeftZero(2, Word2Str(part)) + "/" + PadLeftZero(2, Word2Str(total));
  text += " " + RepeatChar(11, '+');
  // The second blank between year and time goes: the date field reads with one blank.
  text.erase(17, 1);
  return text;
}

}  // namespace crv
