/*
 * Collects mail and news text line by line into the global Msg and hands each finished message to
 * the installed actions. A reader begins a message with StartRfcMessage or through a batch
 * separator line, feeds its lines, and closes the last one with RFC_GoProcess. Header lines are
 * stored until an empty line lets ParseRfcHeaders read them; after that SplitRfcBodyParts chooses
 * the body part before each line is stored. RfcBatchSplitter stands in front of this for batches
 * and checks the byte counts in the separators. All state is global and describes one message at a
 * time, so two inputs cannot be fed in turns.
 */
#include "internet/rfcreceive.h"

#include <algorithm>

#include <vector>

#include "foundation/databases.h"
#include "foundation/deliveryledger.h"
#include "foundation/dupebase.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "internet/readermark.h"

namespace crv {

uint8_t RfcBatchMode = kRfcBatchNone;
// 1 while header lines come in, 2 once the header has been read. The number is also passed to
// MsgsAddText as the kind of line, so it cannot be renumbered on its own.
uint8_t RfcReceivePhase = 1;

namespace {

// Callbacks into the rest of the program. Each is tested for null before use, so a step whose
// callback is not set is left out.
RfcReceiveActions actions;
// True while an address field is still being searched for a recipient of ours; the first one
// accepted ends the search for that field.
bool recipientScan = false;
// A message has been started or fed since the last hand-over: a closing call of one reader and
// the first separator of the next never deliver one message twice.
bool messagePending = false;
// The current article's dupe key and the areas it goes into once the article is stored.
uint32_t newsKey = 0;
// Filled by CheckNewsDupe and emptied by AddNewsDupeKey; newsKey has a meaning only together with
// this list.
std::vector<uint16_t> newsKeyAreas;
unsigned mailsWithoutDestination = 0;
// Where the message in hand and the next one begin in the reader's input (-1: not known).
int64_t messageOffset = -1;
int64_t nextMessageOffset = -1;

// The next offset is used up here, so a message begun without a fresh one counts as unknown (-1)
// instead of inheriting the place of its predecessor.
void TakeNextMessageOffset() {
  messageOffset = nextMessageOffset;
  nextMessageOffset = -1;
}
// The start of a header line whose reading stopped at a NUL, until the rest of the line comes.
std::string heldHeaderPiece;
// Bounds the held text: a header made of endless NUL pieces is passed on as ordinary line pieces
// once this size is reached.
constexpr size_t kHeldHeaderMax = 1000;
// A header field read with its continuation lines is cut here (far beyond any field's use).
constexpr size_t kMaxFieldLength = 4000;
// True while the boundary of a multipart Content-Type is still being looked for.
bool contentTypeScan = false;
// The first Content-Type of the message counts: the later ones do not.
bool contentTypeSeen = false;
// Parts past the last slot of the message being received, by kind: logged once when the message
// is handed over or dropped, with their count.
unsigned tooManyBodyParts = 0, tooManyMultiparts = 0;

// Clears the counts after logging, so the several places that end a message can all call it
// without logging twice.
void LogTooManyParts() {
  if (tooManyMultiparts > 0) WriteLog(0, "Too many multiparts in MIME message (" + std::to_string(tooManyMultiparts) + " times)");
  if (tooManyBodyParts > 0) WriteLog(0, "Too many body parts (" + std::to_string(tooManyBodyParts) + " times)");
  tooManyBodyParts = tooManyMultiparts = 0;
}
// A BinHex part holds its comment line and blank lines until its data begins.
bool binHexAwaitingData = false;
// The input link's kind, read once per link.
uint16_t linkRecNr = kMsgNoRecord;
uint8_t linkType = UserFtn;
bool linkKnown = false;

bool DebugOn() { return SysCfg.Debug != 0; }

bool EndsCr(const std::string& s) { return !s.empty() && s.back() == '\r'; }
std::string NoCr(const std::string& s) { return EndsCr(s) ? s.substr(0, s.size() - 1) : s; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// An empty part matches nothing; a plain find would report it in any text.
bool ContainsNoCase(const std::string& text, const std::string& part) {
  return !part.empty() && UpCaseStr(text).find(UpCaseStr(part)) != std::string::npos;
}

std::string NewsDomainText() {
  if (actions.NewsDomain != nullptr) return actions.NewsDomain();
  return SysCfg.SystemDomains[0];
}

bool LineHasHeaderLines() { return Msg.HeaderTop_U != nullptr && Msg.HeaderTop_U->First != nullptr; }

// Looks through one comma-separated address list and returns true at the first address that is
// ours and that CompleteRecipientFromHeaders accepts. The caller then stops scanning; false means
// that a continuation line may still bring one.
bool ScanHeaderRecipients(const std::string& lineIn) {
  std::string line = NoCr(lineIn);
  for (char& c : line)
    if (c == '\t') c = ' ';
  line = Trim(line);
  size_t start = 0;
  while (start <= line.size()) {
    size_t comma = line.find(',', start);
    if (comma == std::string::npos) comma = line.size();
    const std::string item = Trim(std::string_view(line).substr(start, comma - start));
    start = comma + 1;
    std::string address = UseGetAddress(item);
    // The split at commas also cuts quoted names. From "Doe, Ann" <ann@x> the first item yields
    // only the opening quote and Doe, which is skipped here; the second yields ann@x.
    if (address.empty() || address[0] == '"') continue;
    bool qualifies = false;
    for (const std::string& d : SysCfg.SystemDomains)
      if (!d.empty() && ContainsNoCase(address, d)) qualifies = true;
    // The "!" ties the name to a host in a bang path, so the bare UUCP name inside a user name
    // does not qualify.
    if (!qualifies && !SysCfg.SystemUucpName.empty() && ContainsNoCase(address, SysCfg.SystemUucpName + "!"))
      qualifies = true;
    if (!qualifies && actions.FindRfcRouteUser != nullptr) qualifies = actions.FindRfcRouteUser(address);
    if (qualifies && actions.CompleteRecipientFromHeaders != nullptr && actions.CompleteRecipientFromHeaders(address))
      return true;
  }
  return false;
}

// Takes the boundary from a multipart Content-Type line or from a continuation of it. The scan
// stays on while no boundary was found, so that a following line can supply it; any other content
// type switches it off.
void ParseContentTypeBoundary(const std::string& lineIn) {
  std::string line = NoCr(lineIn);
  if (StartsWithNoCase(line, "CONTENT-TYPE: MULTIPART/")) {
    const size_t semi = line.find(';');
    line = semi == std::string::npos ? std::string() : line.substr(semi + 1);
  } else if (!line.empty() && (line[0] == '\t' || line[0] == ' ')) {
    line = TrimLeft(line);
  } else {
    contentTypeScan = false;
    return;
  }
  size_t start = 0;
  while (start < line.size()) {
    size_t semi = line.find(';', start);
    if (semi == std::string::npos) semi = line.size();
    std::string p = line.substr(start, semi - start);
    for (char& c : p)
      if (c == '\t') c = ' ';
    p = Trim(p);
    start = semi + 1;
    // Left by a semicolon at the end of the line or by two in a row; without this test it would be
    // logged as a variable without "=".
    if (p.empty()) continue;
    const size_t eq = p.find('=');
    if (eq == std::string::npos) {
      WriteLog(1, "Missing = in MIME variable: \"" + p + "\"");
      return;
    }
    if (!EqualNoCase(p.substr(0, eq), "BOUNDARY")) continue;
    std::string v = TrimLeft(std::string_view(p).substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // MIME allows a boundary at most 70 characters. SplitRfcBodyParts compares whole body lines
    // with this text, so quotes left on it would keep any separator from matching.
    Msg.Boundary_U = v.substr(0, 70);
    if (DebugOn()) WriteLog(3, "Boundary: \"" + Msg.Boundary_U + "\"");
    contentTypeScan = false;
    return;
  }
}

// "Name:" followed by at most one blank, no CR.
std::string NormaliseHeaderLine(const std::string& lineIn) {
  std::string line = NoCr(lineIn);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  while (line.size() > colon + 2 && line[colon + 2] == ' ' && line[colon + 1] == ' ') line.erase(colon + 2, 1);
  return line;
}

// Opens the next slot as an encoded part. With all slots in use it only counts, and the lines stay
// in the last part.
void StartAttachmentPart() {
  if (Msg.CurrentBodyPart >= MAX_BODY_PARTS) {
    ++tooManyBodyParts;
    return;
  }
  ++Msg.CurrentBodyPart;
  FreeLineList(Msg.Body[Msg.CurrentBodyPart]);
  Msg.Body[Msg.CurrentBodyPart] = NewLineList();
  Msg.Body[Msg.CurrentBodyPart]->PartKind = PartEncoded;
}

// Reads the user record only when the sender's record number changes. 0xFF stands for a link
// without a record or with one that cannot be read.
uint8_t InputLinkType() {
  if (!linkKnown || linkRecNr != Msg.SenderUserRecNr) {
    linkRecNr = Msg.SenderUserRecNr;
    linkKnown = true;
    linkType = 0xFF;
    UserRecord u;
    if (linkRecNr != kMsgNoRecord && ReadUserRecord(linkRecNr, u)) linkType = u.UserType;
  }
  return linkType;
}

// Each kind of link has its own run of counters from base: +1 for a message, +3 for mail, +4 for
// news. A UUCP news article raises 1 and 4, a POP3 mail 15 and 17. SMTP and POP3 have no news
// counter, so news from them is logged instead.
void RaiseInputCounters() {
  int base = -1;
  bool hasNews = true;
  switch (InputLinkType()) {
    case UserUucp: base = 0; break;
    case UserSmtp: base = 5; hasNews = false; break;
    case UserBag: base = 9; break;
    case UserPop3: base = 14; hasNews = false; break;
    case UserSoup: base = 18; break;
    default: break;
  }
  if (base >= 0) Progress_Add(static_cast<uint8_t>(base + 1), 1);
  if (Msg.Ready_U == ReadyU_Mail && base >= 0) Progress_Add(static_cast<uint8_t>(base + 3), 1);
  if (Msg.Ready_U == ReadyU_News) {
    if (base >= 0 && hasNews) Progress_Add(static_cast<uint8_t>(base + 4), 1);
    else WriteLog(0, "[RFC_GoProcess] Unknown system type in News delivery");
  }
}

// The order matters: RFC_GoProcess still needs the offset, phase and text of the previous message,
// so it runs before any of them is replaced.
void StartFromSeparator(uint8_t readyU) {
  RFC_GoProcess();
  TakeNextMessageOffset();
  heldHeaderPiece.clear();
  MsgsNewReceived();
  RfcReceivePhase = 1;
  Msg.Ready_U = readyU;
  binHexAwaitingData = false;
  messagePending = true;
}

// The end of the header: its fields are read.
void EndOfHeader() {
  // Must be done before the first body line arrives, because the splitting of the body depends on
  // the IsMime and Boundary_U set here.
  ParseRfcHeaders();
  RfcReceivePhase = 2;
}

}  // namespace

void SetRfcReceiveActions(const RfcReceiveActions& a) { actions = a; }
const RfcReceiveActions& GetRfcReceiveActions() { return actions; }

// Call this before the line or call that begins the message; the offset takes effect when that
// message starts.
void SetRfcNextMessageOffset(int64_t offset) { nextMessageOffset = offset; }

// Begins a message without delivering the one in hand, whose text is lost. A caller that wants it
// delivered calls RFC_GoProcess first.
void StartRfcMessage(uint8_t readyU, bool& lineComplete) {
  TakeNextMessageOffset();
  heldHeaderPiece.clear();
  // Reports the counts of the message being replaced, before they could be taken for those of the
  // new one.
  LogTooManyParts();
  MsgsNewReceived();
  RfcReceivePhase = 1;
  lineComplete = false;
  Msg.Ready_U = readyU;
  binHexAwaitingData = false;
  messagePending = true;
}

// Feeds one line of a batch. Separators are recognised according to RfcBatchMode: rnews in any
// batch, rmail only in a mixed one. The text is not protected by a count here;
// RfcBatchSplitter::Feed does that.
void FeedRfcBatchLine(std::string& line, bool& lineComplete) {
  if (RfcBatchMode != kRfcBatchNone && line.compare(0, 8, "#! rnews") == 0) {
    StartFromSeparator(ReadyU_News);
    return;
  }
  if (RfcBatchMode == kRfcBatchMixed && line.compare(0, 8, "#! rmail") == 0) {
    StartFromSeparator(ReadyU_Mail);
    // For "#! rmail 120 a@x b@y" the rest is "120 a@x b@y"; the leading number is dropped and a@x
    // and b@y become recipients. A number with nothing behind it stays and is taken as a
    // recipient.
    std::string rest = line.size() > 9 ? line.substr(9) : std::string();
    if (EndsCr(rest)) rest.pop_back();
    rest = TrimLeft(rest);
    const size_t blank = rest.find(' ');
    if (blank != std::string::npos && blank > 0 && rest.find_first_not_of("0123456789") == blank)
      rest.erase(0, blank + 1);
    while (!rest.empty()) {
      rest = TrimLeft(rest);
      if (rest.empty()) break;
      size_t end = rest.find(' ');
      if (end == std::string::npos) end = rest.size();
      if (actions.AddRfcRecipient != nullptr) actions.AddRfcRecipient(rest.substr(0, end), 1, false, gwtNothing);
      rest.erase(0, end);
    }
    return;
  }
  FeedRfcMessageLine(line, lineComplete);
}

// Stores one line or a piece of one, as a line that does not end in CR is continued by the next
// call. lineComplete carries that from call to call, and line itself may be changed.
void FeedRfcMessageLine(std::string& line, bool& lineComplete) {
  if (RfcReceivePhase == 1) {
    // A NUL in a header is a control byte like the others, not the end of the field: the line
    // reader stops at it, and the pieces are joined with a blank in its place.
    if (line.find('\0') != std::string::npos) {
      std::replace(line.begin(), line.end(), '\0', ' ');
      // With "Subject: a", a NUL, then "b" and CR, the first piece is held as "Subject: a " and
      // the second call makes "Subject: a b" of it.
      if (line.back() != '\r' && heldHeaderPiece.size() + line.size() < kHeldHeaderMax) {
        heldHeaderPiece += line;
        messagePending = true;
        return;
      }
    }
    if (!heldHeaderPiece.empty()) {
      line.insert(0, heldHeaderPiece);
      heldHeaderPiece.clear();
    }
    // A lone CR ends the header only at the start of a line. After an incomplete piece it is
    // merely the end of that long line. The empty line itself is not stored.
    if (lineComplete && line == "\r") {
      EndOfHeader();
      return;
    }
    // The first line of a message is a line of its own whatever the flag says.
    const bool wasComplete = lineComplete || !LineHasHeaderLines();
    lineComplete = EndsCr(line);
    // Puts our own name in front of the news path: with the domain gate.example, "Path: a!b"
    // becomes "Path: gate.example!a!b".
    if (wasComplete && line.size() >= 6 && StartsWithNoCase(line, "PATH: ") && line.find('@') == std::string::npos) {
      const std::string prefix = line.substr(0, 6) + NewsDomainText() + "!";
      const std::string rest = line.substr(6);
      if (prefix.size() + rest.size() > 255) {
        // Stored as two pieces to keep within 255 characters. The first has no CR, so
        // ParseRfcHeaders joins them into one field again.
        MsgsAddText(LineRfcHeader, prefix + rest.substr(0, 100));
        line = rest.substr(100);
      } else {
        line = prefix + rest;
      }
    }
  } else {
    // Runs before the line is stored, so that a boundary line already belongs to the part it
    // opens.
    SplitRfcBodyParts(line);
  }
  MsgsAddText(RfcReceivePhase, line);
  messagePending = true;
}

// Throws the message away undelivered. With messagePending cleared, a later RFC_GoProcess does not
// deliver it either.
void DropRfcMessage() {
  LogTooManyParts();
  messagePending = false;
  MsgsNewReceived();
}

// Reads a separator without acting on it. "#! rnews 1234" is counted with Count 1234; "#! rnews
// abc" is counted but not valid, which lets the caller tell a bad count from none; "#! rmail a@x"
// has no count.
RfcBatchSeparator ParseRfcBatchSeparator(const std::string& lineIn) {
  RfcBatchSeparator sep;
  const bool news = RfcBatchMode != kRfcBatchNone && lineIn.compare(0, 8, "#! rnews") == 0;
  const bool mail = RfcBatchMode == kRfcBatchMixed && lineIn.compare(0, 8, "#! rmail") == 0;
  if (!news && !mail) return sep;
  sep.Is = true;
  std::string rest = NoCr(lineIn.substr(8));
  if (!rest.empty() && rest[0] != ' ') return sep;  // "#! rnewsX": no count
  rest = Trim(rest);
  const size_t blank = rest.find(' ');
  const std::string first = rest.substr(0, blank);
  if (first.empty()) return sep;
  const bool digits = first.find_first_not_of("0123456789") == std::string::npos;
  // A mail's first word is its count only when recipients follow; otherwise a recipient.
  if (mail && (!digits || blank == std::string::npos)) return sep;
  sep.Counted = true;
  // Up to 15 digits fit into 64 bits, so std::stoll cannot overflow.
  if (!digits || first.size() > 15) return sep;
  sep.CountValid = true;
  sep.Count = std::stoll(first);
  return sep;
}

// Breaking is final: Feed and Finish refuse everything afterwards. why_ and at_ keep the reason
// and the byte where the batch stopped making sense.
RfcBatchSplitter::Result RfcBatchSplitter::Break(const std::string& why, int64_t at, bool dropCurrent) {
  broken_ = true;
  why_ = why;
  at_ = at;
  if (dropCurrent) DropRfcMessage();
  return Broken;
}

// start and end are the byte offsets of the line, size that of the whole input. After a separator
// that ends at byte 20 with count 100, end_ is 120: lines starting before 120 are text even if
// they look like a separator, and the line starting at 120 must be one.
RfcBatchSplitter::Result RfcBatchSplitter::Feed(std::string& line, int64_t start, int64_t end, int64_t size,
                                                bool& lineComplete) {
  if (broken_) return Broken;
  if (end_ >= 0 && start < end_) {
    if (end > end_) return Break("a message ends inside a line", end_, true);
    FeedRfcMessageLine(line, lineComplete);
    return Line;
  }
  const RfcBatchSeparator sep = ParseRfcBatchSeparator(line);
  if (!sep.Is) {
    // The count of the message in hand does not end where its text does: it is not delivered.
    if (end_ >= 0) return Break("no batch separator behind a counted message", start, true);
    FeedRfcMessageLine(line, lineComplete);
    return Line;
  }
  // The message in hand ended properly before this separator, so it is not dropped and can still
  // be delivered.
  if (sep.Counted && (!sep.CountValid || sep.Count > size - end))
    return Break("the count of \"" + NoCr(line).substr(0, 40) + "\" does not fit", start, false);
  // -1 means no count: such a message runs to the next separator or to the end of the input.
  end_ = sep.Counted ? end + sep.Count : -1;
  // Must come first, as FeedRfcBatchLine takes the offset over when it starts the message. The
  // place recorded is that of the separator line.
  SetRfcNextMessageOffset(start);
  FeedRfcBatchLine(line, lineComplete);
  return Separator;
}

// Call it at the end of the input, before the last message is closed: a counted message cut short
// is dropped here, while a complete or uncounted one stays pending for RFC_GoProcess.
bool RfcBatchSplitter::Finish(int64_t end) {
  if (broken_) return false;
  if (end_ >= 0 && end < end_) {
    Break("the input ends inside a counted message", end, true);
    return false;
  }
  return true;
}

// Files one header field into Msg. It expects the field unfolded and without its CR, as
// ParseRfcHeaders builds it. The result is false on every path.
bool ClassifyRfcHeaderLine(const std::string& line) {
  const size_t colon = line.find(':');
  const std::string name = colon == std::string::npos ? std::string() : UpCaseStr(line.substr(0, colon));
  std::string working = line;
  if (Msg.Ready_U == ReadyU_Mail && SysCfg.AddressCompletion == 2 &&
      (name == "CC" || name == "BCC" || name == "TO" || name == "APPARENTLY-TO")) {
    recipientScan = true;
    // The blank in place of the field name makes the text look like a continuation line, so the
    // scan below takes the addresses of this same line too.
    working = " " + line.substr(colon + 1);
  }
  const bool continuation = !working.empty() && (working[0] == '\t' || working[0] == ' ');
  if (recipientScan) {
    if (continuation) {
      if (ScanHeaderRecipients(working)) recipientScan = false;
    } else {
      recipientScan = false;
    }
  }
  if (contentTypeScan) {
    if (!line.empty() && (line[0] == '\t' || line[0] == ' ')) ParseContentTypeBoundary(line);
    else contentTypeScan = false;
  }
  if (name.empty()) return false;
  // The stored value keeps the field name in front, as in "Subject: Hello", so readers of these
  // members have to strip it.
  const std::string value = NormaliseHeaderLine(line);
  struct Field {
    const char* Name;
    std::string MsgRecord::*Member;
    bool FirstCounts;
  };
  static const Field kFields[] = {
      {"TO", &MsgRecord::ToUser_U, false},
      {"FROM", &MsgRecord::FromUser_U, true},
      {"ORGANIZATION", &MsgRecord::Organisation_U, false},
      {"MESSAGE-ID", &MsgRecord::MessageId_U, true},
      {"IN-REPLY-TO", &MsgRecord::InReplyTo_U, false},
      {"SENDER", &MsgRecord::Sender_U, false},
      {"SUBJECT", &MsgRecord::Subj_U, true},
      {"DATE", &MsgRecord::Date_U, true},
      {"REPLY-TO", &MsgRecord::ReplyTo_U, false},
      {"REFERENCES", &MsgRecord::References_U, false},
      {"APPARENTLY-TO", &MsgRecord::ApparentlyTo, false},
      {"APPARENTLY-FROM", &MsgRecord::ApparentlyFrom, false},
      {"CONTROL", &MsgRecord::Control_U, false},
      {"NEWSGROUPS", &MsgRecord::Newsgroups_U, false},
  };
  for (const Field& f : kFields) {
    if (name == f.Name) {
      // Of these the first one counts, as mail readers take it; the others stay in the header.
      if (f.FirstCounts && !(Msg.*(f.Member)).empty()) return false;
      Msg.*(f.Member) = value;
      return false;
    }
  }
  if (name == "MIME-VERSION") {
    Msg.IsMime = true;
  } else if (name == "APPROVED") {
    Msg.HasApproved = true;
  } else if (name == "CONTENT-TYPE" && !contentTypeSeen) {
    contentTypeSeen = true;
    contentTypeScan = true;
    ParseContentTypeBoundary(line);
  }
  return false;
}

// Walks the stored header lines, builds whole fields and classifies each. The scan flags are reset
// first because they would otherwise carry over from the previous message.
void ParseRfcHeaders() {
  recipientScan = false;
  contentTypeScan = false;
  contentTypeSeen = false;
  // Each field is read whole: the pieces of a line over 255 characters and its continuation
  // lines (unfolded: the line ends go, the blanks stay) make one line. The buffer keeps its
  // memory from field to field.
  static std::string field;
  bool have = false, previousComplete = true;
  auto classify = [&]() {
    if (have) ClassifyRfcHeaderLine(field);
    have = false;
  };
  MFE(Msg.HeaderTop_U, [&](std::string& line) {
    const size_t size = EndsCr(line) ? line.size() - 1 : line.size();
    // A piece continues the field if the one before it had no CR or if it begins with a blank:
    // "Subject: a" and " b" give "Subject: a b".
    const bool continues = !previousComplete || (size > 0 && (line[0] == ' ' || line[0] == '\t'));
    previousComplete = EndsCr(line);
    if (continues && have) {
      if (field.size() < kMaxFieldLength) field.append(line, 0, std::min(size, kMaxFieldLength - field.size()));
      return false;
    }
    // A field is known to be complete only when the next one begins; the last is therefore
    // classified after the loop.
    classify();
    field.assign(line, 0, std::min(size, kMaxFieldLength));
    have = true;
    return false;
  });
  classify();
  // Used only when there is no To field. Cutting the 11 characters of "Apparently-" turns
  // "Apparently-To: ann@x" into "To: ann@x", the form ToUser_U has otherwise.
  if (!Msg.ApparentlyTo.empty() && Msg.ToUser_U.empty() && Msg.ApparentlyTo.size() > 11)
    Msg.ToUser_U = Msg.ApparentlyTo.substr(11);
  if (!Msg.ApparentlyFrom.empty() && Msg.FromUser_U.empty() && Msg.ApparentlyFrom.size() > 11)
    Msg.FromUser_U = Msg.ApparentlyFrom.substr(11);
}

// Decides which body part the coming line belongs to by moving CurrentBodyPart; the caller stores
// the line.
void SplitRfcBodyParts(const std::string& line) {
  LineList* current = Msg.Body[Msg.CurrentBodyPart];
  if (Msg.IsMime && !Msg.Boundary_U.empty()) {
    // Opening and closing boundaries both move on to a new part, but only if the current one
    // already has lines, so a body that starts with its boundary leaves no empty part.
    if (line.size() > 2 && line.compare(0, 2, "--") == 0 &&
        (line == "--" + Msg.Boundary_U + "\r" || line == "--" + Msg.Boundary_U + "--\r") && current != nullptr &&
        current->First != nullptr) {
      if (Msg.CurrentBodyPart >= MAX_BODY_PARTS) {
        ++tooManyMultiparts;
      } else {
        ++Msg.CurrentBodyPart;
        if (DebugOn()) WriteLog(3, "MIME multipart " + std::to_string(Msg.CurrentBodyPart));
      }
    }
    // In a MIME message with a boundary, only boundaries divide the body; the search for uuencoded
    // and BinHex data below is for other messages.
    return;
  }
  if (Msg.CurrentBodyPart < 1 || Msg.CurrentBodyPart > MAX_BODY_PARTS)
    WriteLog(0, "Msg.CurrentBodyPart is out of range: " + std::to_string(Msg.CurrentBodyPart));
  if (current != nullptr && current->PartKind == PartEncoded) {
    // An empty line would end an encoded part, but BinHex has some before its data. Until the line
    // that begins with ":" they are let through.
    if (binHexAwaitingData) {
      if (!line.empty() && line[0] == ':') binHexAwaitingData = false;
      return;
    }
    if (line == "\r") {
      WriteLog(6, "Detected end of attachment");
      if (Msg.CurrentBodyPart >= MAX_BODY_PARTS) ++tooManyBodyParts;
      else ++Msg.CurrentBodyPart;
      return;
    }
  }
  // Three octal digits of a file mode are required, as in "begin 644 a.zip", so a sentence such as
  // "begin 3 days later" opens no attachment.
  const bool base64Begin = line.size() >= 16 && line.compare(0, 13, "begin-base64 ") == 0 && IsOctal(line[13]) &&
                          IsOctal(line[14]) && IsOctal(line[15]);
  if (base64Begin || (line.size() >= 9 && line.compare(0, 6, "begin ") == 0 && IsOctal(line[6]) &&
                      IsOctal(line[7]) && IsOctal(line[8]))) {
    WriteLog(6, "Detected an attachment (" + line.substr(0, line.size() - 1) + ")");
    StartAttachmentPart();
    return;
  }
  if (line == "(This file must be converted with BinHex 4.0)\r") {
    WriteLog(4, "Detected a BinHex 4.0 attachment (not supported yet)");
    StartAttachmentPart();
    binHexAwaitingData = true;
  }
}

// Closes the message in hand: finishes its header, works out its destinations, checks news for
// duplicates and delivers. A second call without new input returns early, so readers can call it
// freely at the end.
void RFC_GoProcess() {
  if (!heldHeaderPiece.empty()) {
    MsgsAddText(LineRfcHeader, heldHeaderPiece);
    heldHeaderPiece.clear();
  }
  LogTooManyParts();
  if (!messagePending) return;
  messagePending = false;
  // A header that ends with the input (no empty line, no body) is a header all the same.
  if (RfcReceivePhase == 1 && LineHasHeaderLines()) EndOfHeader();
  // Without a header line there is no message; this also covers one that was started but never
  // fed.
  if (!LineHasHeaderLines()) Msg.Ready_U = ReadyU_None;
  if (Msg.Ready_U == ReadyU_None) {
    if (Msg.Body[1] != nullptr && Msg.Body[1]->First != nullptr)
      WriteLog(1, "[GoProcess] Ready_U not set. Dropping message!");
    return;
  }
  if (DebugOn()) {
    int parts = 0;
    for (int p = 1; p <= MAX_BODY_PARTS; ++p)
      if (Msg.Body[p] != nullptr) ++parts;
    WriteLog(3, "RFC_GoProcess: " + std::to_string(parts) + " parts");
  }
  RaiseInputCounters();
  bool keyPending = false;
  if (Msg.Ready_U == ReadyU_Mail) {
    if (actions.AddFirstSystemDomain != nullptr) actions.AddFirstSystemDomain();
    if (Msg.FirstDest == nullptr) {
      WriteLog(1, "Mail without any destination; its input is kept");
      ++mailsWithoutDestination;
    }
  } else if (Msg.Ready_U == ReadyU_News) {
    if (actions.AddNewsgroupAreas != nullptr) actions.AddNewsgroupAreas();
    if (actions.AddNewsDest != nullptr) actions.AddNewsDest();
    // Comes after the areas have been added, because it looks at exactly those. A duplicate is not
    // stopped here but goes on with Ready_U set to ReadyU_DupeNews.
    keyPending = CheckNewsDupe();
  }
  // A kept input read again: the message goes only where an earlier run's copies did not get.
  ReaderOwedList* owed = ReaderOwedList::Current();
  std::vector<std::string> reached;
  if (owed != nullptr && !owed->Owed(messageOffset, reached)) {
    WriteLog(4, "Message at byte " + std::to_string(messageOffset) + " was delivered by an earlier run");
    // The article was stored by the earlier run, so its key is recorded although nothing is
    // delivered now.
    if (keyPending) AddNewsDupeKey();
    return;
  }
  if (!reached.empty())
    WriteLog(4, "Message at byte " + std::to_string(messageOffset) + " goes only where an earlier run's copies did not get");
  // The failure counter runs on across messages, so only a change during this delivery tells that
  // this one failed.
  const unsigned failuresBefore = actions.StoreFailures != nullptr ? actions.StoreFailures() : 0;
  Ledger_Begin(std::move(reached));
  if (actions.DeliverNow != nullptr) actions.DeliverNow();
  const bool failed = actions.StoreFailures != nullptr && actions.StoreFailures() != failuresBefore;
  // Ledger_Keys is read here, before Ledger_End closes the record of this delivery.
  if (owed != nullptr) owed->Delivered(messageOffset, failed, Ledger_Keys());
  Ledger_End();
  // The key is kept only for an article that was stored: one lost to a failed write comes
  // again with the kept batch and must not be taken for a duplicate then.
  if (keyPending && !failed) AddNewsDupeKey();
}

// Reading the count also resets it, so each such mail is reported once.
unsigned TakeRfcMailsWithoutDestination() {
  const unsigned n = mailsWithoutDestination;
  mailsWithoutDestination = 0;
  return n;
}

// Returns true if the key has to be added once the article is stored. One area that knows the key
// makes the whole article a duplicate. Areas with DupeWeeks 0 are not checked, and if no others
// are left the result is false too.
bool CheckNewsDupe() {
  const uint32_t key = DupeBase_RfcMsgKey();
  newsKeyAreas.clear();
  for (int i = 1; i <= kMsgAreaSlots; ++i) {
    const uint16_t rec = Msg.AreaRecNrs[static_cast<size_t>(i)];
    if (rec == kMsgNoRecord) continue;
    AreaRecord area;
    if (!ReadAreaRecord(rec, area) || area.DupeWeeks == 0) continue;
    DupeBase_SelectArea(area, rec);
    if (DupeBase_Check(key)) {
      Msg.Ready_U = ReadyU_DupeNews;
      WriteLog(4, "News article is a duplicate!");
      newsKeyAreas.clear();
      return false;
    }
    newsKeyAreas.push_back(rec);
  }
  newsKey = key;
  return !newsKeyAreas.empty();
}

void AddNewsDupeKey() {
  for (const uint16_t rec : newsKeyAreas) {
    AreaRecord area;
    if (!ReadAreaRecord(rec, area)) continue;
    DupeBase_SelectArea(area, rec);
    DupeBase_Add(newsKey);
  }
  newsKeyAreas.clear();
}

// Gets the bare address from one header item: "Ann <ann@x>", "<ann@x> (Ann)" and "ann@x (Ann)" all
// give ann@x. The result is empty for an empty item or for a "<" inside the text that is never
// closed.
std::string UseGetAddress(const std::string& textIn) {
  if (textIn.find('\r') != std::string::npos) WriteLog(0, "[UseGetAddress] Found #13 in \"" + textIn + "\"");
  std::string text = Trim(textIn);
  if (text.empty()) return text;
  if (text[0] == '<') {
    const size_t gt = text.find('>');
    if (gt != std::string::npos && text.find('(', gt) != std::string::npos) text.erase(gt + 1);
    if (gt != std::string::npos && gt == text.size() - 1) return Trim(std::string_view(text).substr(1, gt - 1));
    // Text behind a leading bracket wins over its content: "<Ann> ann@x" gives ann@x. A comment in
    // parentheses was cut off above and does not count as such text.
    return gt == std::string::npos ? Trim(std::string_view(text).substr(1)) : Trim(std::string_view(text).substr(gt + 1));
  }
  const size_t lt = text.find('<');
  if (lt != std::string::npos) {
    const size_t gt = text.find('>', lt);
    if (gt == std::string::npos) return "";
    return TrimRight(std::string_view(text).substr(lt + 1, gt - lt - 1));
  }
  const size_t paren = text.find('(');
  return TrimRight(paren == std::string::npos ? std::string_view(text) : std::string_view(text).substr(0, paren));
}

// The last "!" is tried before "@": "a!b!ann" gives host "a!b" and user "ann", and "a!ann@x" gives
// host "a" and user "ann@x". Without either sign the whole text is the user and the host is empty.
void SplitAddressUserHost(const std::string& address, std::string& host, std::string& user) {
  const size_t bang = address.rfind('!');
  if (bang != std::string::npos) {
    host = address.substr(0, bang);
    user = address.substr(bang + 1);
    return;
  }
  const size_t at = address.find('@');
  if (at != std::string::npos) {
    user = address.substr(0, at);
    host = address.substr(at + 1);
    return;
  }
  host.clear();
  user = address;
}

// Compares whole names without regard to case, whereas ScanHeaderRecipients is content to find a
// domain anywhere in the address.
bool IsOurDomain(const std::string& hostIn) {
  if (hostIn.empty()) WriteLog(0, "Unexpected situation in OurDomain check.");
  const std::string host = TrimRight(hostIn);
  if (EqualNoCase(host, SysCfg.SystemUucpName)) return true;
  for (const std::string& d : SysCfg.SystemDomains)
    if (EqualNoCase(host, d)) return true;
  return false;
}

}  // namespace crv
