/*
 * Appends one stamped text line per event to a statistics file and keeps the run timer, message
 * counter and set of areas with new mail. The StatEntry functions only lay out their fields;
 * Stats_WriteLine adds stamp, direction and code, then writes the line at once or collects it
 * while a hold is active. Event lines are dropped silently until Stats_Open has succeeded, whereas
 * timer, counter and area set work without the file. All state is file-wide and unlocked, so calls
 * must come from one thread.
 */
#include "foundation/stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "foundation/filetools.h"
#include "foundation/ftnaddress.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/clock.h"

namespace crv {

namespace {

// Indexed by StatCode, so the order must match the enum. A new code needs its entry here and a
// higher kStatCodeCount.
constexpr const char* kCodes[kStatCodeCount] = {"--", "ML", "MN", "ME", "MM", "PK", "P2", "CP", "BA",
                                                "SM", "SO", "P3", "LS", "SP", "AC", "AD", "AP", "??"};

// -1 means closed, and every writer tests for that.
int gFd = -1;
// Belongs to the program start, not to the open file: Stats_Close leaves it set, so reopening adds
// no second empty line.
bool gSeparatorWritten = false;
// In both times 0 means "not set": the timer was not started, or not stopped yet.
int64_t gStartTime = 0;
int64_t gStopTime = 0;
int32_t gMsgCount = 0;
// Lets a repeated Stats_Open keep the areas already marked instead of clearing them.
bool gAreaSetActive = false;
std::vector<uint8_t> gNewMailAreas;  // bit n mod 8 of byte n div 8
// While a packet is tossed the lines are collected and appended in blocks of whole lines.
int gHoldDepth = 0;
// Holds complete lines only, each with its line feed, so it can be written out at any moment
// without splitting one.
std::string gHeld;
bool gFlushAtExit = false;
constexpr size_t kBlockSize = 32 * 1024;

// A field as the statistics file holds it: a double quote becomes a single one, a control byte
// a blank, and blanks at either end go. Appended to Out.
void AppendQuoteField(std::string& out, std::string_view s) {
  // The cast matters where char is signed: bytes from 128 up would otherwise be negative and turn
  // into blanks.
  auto mapped = [](char c) { return c == '"' ? '\'' : static_cast<unsigned char>(c) < 32 ? ' ' : c; };
  // Trimming looks at the mapped bytes, so a TAB or line feed at either end goes as well. A field
  // of nothing but such characters adds nothing to out.
  size_t first = 0, last = s.size();
  while (first < last && mapped(s[first]) == ' ') ++first;
  while (last > first && mapped(s[last - 1]) == ' ') --last;
  for (size_t i = first; i < last; ++i) out.push_back(mapped(s[i]));
}

// The field itself can no longer contain a double quote, so the closing one marks its end without
// any escaping.
void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  AppendQuoteField(out, s);
  out.push_back('"');
}

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  // write may accept only part of the data, so the loop goes on from where it stopped. An
  // interrupted call is repeated, and a result of 0 counts as failure because it could otherwise
  // loop forever. After a failure the part already written stays in the file.
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Stamp() {
  const std::tm t = platform::LocalNow();
  // A line or more a message: the stamp is made again only when the second changed.
  static std::tm last{};
  static std::string text;
  // The date is compared too, since two lines may fall on the same time of different days. The
  // test for empty text forces the first build.
  if (text.empty() || t.tm_sec != last.tm_sec || t.tm_min != last.tm_min || t.tm_hour != last.tm_hour ||
      t.tm_mday != last.tm_mday || t.tm_mon != last.tm_mon || t.tm_year != last.tm_year) {
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become "2024" and "01". Zero
    // padding keeps the stamp at 14 characters, which lets lines sort by time as plain text.
    text = PadLeftZero(4, std::to_string(t.tm_year + 1900)) + PadLeftZero(2, std::to_string(t.tm_mon + 1)) +
           PadLeftZero(2, std::to_string(t.tm_mday)) + PadLeftZero(2, std::to_string(t.tm_hour)) +
           PadLeftZero(2, std::to_string(t.tm_min)) + PadLeftZero(2, std::to_string(t.tm_sec));
    last = t;
  }
  return text;
}

std::string ThreeCounts(std::string_view from, std::string_view to, int32_t n1, int32_t n2, int32_t n3) {
  return Quoted(from) + " " + Quoted(to) + " " + Long2Str(n1) + " " + Long2Str(n2) + " " + Long2Str(n3);
}

// Trim serves only for the test; a usable name is returned as it came and gets trimmed when it is
// quoted.
std::string AreaOrUnknown(std::string_view area, const char* caller) {
  if (Trim(area).empty()) {
    // The literal is split because two question marks followed by an exclamation mark form a
    // trigraph, which older C++ standards replace with '|'.
    WriteLog(0, std::string("[") + caller + "] Blank area, using ??" "?!");
    return "???";
  }
  return std::string(area);
}

}  // namespace

const char* StatCodeText(uint8_t code) { return code < kStatCodeCount ? kCodes[code] : kCodes[StatUnknown]; }

void Stats_Init() {
  // Held lines need the old descriptor, so they are written before it is closed. gFlushAtExit is
  // left alone because an atexit registration cannot be withdrawn.
  Stats_Flush();
  gHoldDepth = 0;
  if (gFd >= 0) close(gFd);
  gFd = -1;
  gSeparatorWritten = false;
  gStartTime = 0;
  gStopTime = 0;
  gMsgCount = 0;
  gAreaSetActive = false;
  gNewMailAreas.clear();
}

std::string Stats_FileName(std::string_view logFilePath) {
  std::string path = ExpandPath(logFilePath);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the name is searched, so a dot in a directory is not taken for an extension. An expanded
  // path "/var/log.d/Mail.Log" gives "/var/log.d/mail.stx", and a name without a dot just gains
  // the extension.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return CutShort(dir + LoCaseStr(name) + ".stx", 79);
}

void Stats_Open() {
  if (gFd < 0) {
    std::string name = Stats_FileName(SysCfg.LogFilePath);
    // The first attempt does not create the file, which lets the log tell a failed creation from a
    // failed append. O_APPEND puts each write at the current end even if other programs write too,
    // and O_CLOEXEC keeps the descriptor out of programs started later.
    gFd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (gFd < 0 && errno == ENOENT) {
      gFd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (gFd < 0) WriteLogIoError(IoErrorCode(errno), "Error creating statistics file " + name);
    } else if (gFd < 0) {
      WriteLogIoError(IoErrorCode(errno), "Error appending statistics file " + name);
    }
    if (gFd < 0) WriteLog(1, "NOTICE: Statistics will not be recorded during this run!");
  }
  // Runs even when the file could not be opened, because the area set does not depend on it.
  if (!gAreaSetActive) {
    gNewMailAreas.assign(65536 / 8, 0);
    gAreaSetActive = true;
  }
}

void Stats_Flush() {
  if (gFd >= 0 && !gHeld.empty()) WriteAll(gFd, gHeld);
  // Cleared whether or not the lines could be written, so they never turn up later in another
  // file. The hold depth stays, and collecting simply continues.
  gHeld.clear();
}

void Stats_HoldLines() {
  if (!gFlushAtExit) {
    gFlushAtExit = true;
    // Registered once, on the first hold, so lines still held at a normal exit are not lost. gHeld
    // exists before the registration, hence it is destroyed only after the handler has run.
    std::atexit(Stats_Flush);
  }
  ++gHoldDepth;
}

void Stats_ReleaseLines() {
  // A surplus release does not push the depth below 0. Any release writes what has been collected,
  // an inner one too, but later lines are still held until the depth reaches 0.
  if (gHoldDepth > 0) --gHoldDepth;
  Stats_Flush();
}

void Stats_Close() {
  // Must precede the close, since Stats_Flush discards the held lines once the descriptor is gone.
  Stats_Flush();
  if (gFd >= 0) close(gFd);
  gFd = -1;
  gAreaSetActive = false;
  gNewMailAreas.clear();
}

bool Stats_IsOpen() { return gFd >= 0; }

void Stats_RunSeparator() {
  if (gFd < 0 || gSeparatorWritten) return;
  gSeparatorWritten = true;
  // Goes straight to the file, bypassing gHeld. The order still holds because Stats_WriteLine
  // calls this before it can hold its first line.
  WriteAll(gFd, "\n");
}

void Stats_WriteLine(uint8_t dir, uint8_t code, std::string_view text) {
  if (gFd < 0) return;
  Stats_RunSeparator();
  static const char kDirs[] = {'<', '>', '-'};
  // The limit applies to the text alone; stamp, direction and code come on top of it.
  const std::string_view body = text.substr(0, kMaxShortString);
  std::string line;
  line.reserve(24 + body.size());
  line = Stamp();
  line.push_back(' ');
  // An unknown direction is written as '-', the same as kStatNeither.
  line.push_back(dir < 3 ? kDirs[dir] : '-');
  line += StatCodeText(code);
  line.push_back(' ');
  for (char c : body) line.push_back(static_cast<unsigned char>(c) < 32 ? ' ' : c);
  line.push_back('\n');
  // Whole lines in one write each, so lines of other programs never interleave.
  if (gHoldDepth == 0) {
    WriteAll(gFd, line);
    return;
  }
  gHeld += line;
  // The size is checked after a whole line was added, so a block may slightly exceed kBlockSize
  // but always ends with a line feed.
  if (gHeld.size() >= kBlockSize) Stats_Flush();
}

void Stats_StartTimer() {
  gStartTime = platform::LocalSeconds();
  gStopTime = 0;  // a stop time of an earlier run would give this run a wrong (even negative) rate
  gMsgCount = 0;
}

void Stats_StopTimer() {
  if (gStartTime == 0) {
    WriteLog(0, "[Stats_StopTimer] Called before StartTimer!");
    return;
  }
  gStopTime = platform::LocalSeconds();
}

void Stats_GetMsgsPerMin() {
  if (gStartTime == 0 || gMsgCount == 0) return;
  // A forgotten stop is made up for here, so the time then includes everything up to this call.
  if (gStopTime == 0) {
    WriteLog(0, "[Stats_GetMsgsPerMin] Warning: Timer wasn't stopped -- check this");
    Stats_StopTimer();
  }
  // A run within one second, or a clock set back meanwhile, counts as one second. This keeps the
  // divisor below at 1 or more.
  if (gStopTime <= gStartTime) gStopTime = gStartTime + 1;
  int64_t seconds = gStopTime - gStartTime;
  // Widened before the multiplication, which would overflow 32 bits from 35,791,395 messages on.
  // The division drops the fraction: 100 messages in 7 seconds give 857, shown as "857.0".
  int64_t rate = static_cast<int64_t>(gMsgCount) * 60 / seconds;
  std::string rateText = Real2Str(static_cast<double>(rate), 4, 1);
  WriteLog(6, "Processed " + Long2Str(gMsgCount) + " messages in " + std::to_string(seconds) + " seconds (" +
                  rateText + " msgs/min)");
  if (gFd >= 0) {
    Stats_RunSeparator();
    StatEntry_Speed(rateText);
  }
}

void Stats_CountMessage() { ++gMsgCount; }
int32_t Stats_MsgCount() { return gMsgCount; }

void Stats_SetNewMailArea(uint16_t areaRecNr) {
  // Allocates on first use, so areas can be marked without an open file. The 8192 bytes hold a bit
  // for every uint16_t, so no range check is needed.
  if (gNewMailAreas.empty()) gNewMailAreas.assign(65536 / 8, 0);
  // Record 20 lands in byte 2, bit 4. Marking an area twice changes nothing.
  gNewMailAreas[areaRecNr / 8] |= static_cast<uint8_t>(1u << (areaRecNr % 8));
}

bool Stats_HasNewMailArea(uint16_t areaRecNr) {
  if (gNewMailAreas.empty()) return false;
  return (gNewMailAreas[areaRecNr / 8] >> (areaRecNr % 8)) & 1;
}

std::string Stats_QuoteField(std::string_view s) {
  std::string out;
  AppendQuoteField(out, s);
  return out;
}

void StatEntry_Packet(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2, int32_t n3) {
  Stats_WriteLine(dir, StatPacket, ThreeCounts(from, to, n1, n2, n3));
}
void StatEntry_Uucp(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2, int32_t n3) {
  Stats_WriteLine(dir, StatUucp, ThreeCounts(from, to, n1, n2, n3));
}
void StatEntry_Bag(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2, int32_t n3) {
  Stats_WriteLine(dir, StatBag, ThreeCounts(from, to, n1, n2, n3));
}
void StatEntry_Soup(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2, int32_t n3) {
  Stats_WriteLine(dir, StatSoup, ThreeCounts(from, to, n1, n2, n3));
}
void StatEntry_Smtp(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2) {
  Stats_WriteLine(dir, StatSmtp, Quoted(from) + " " + Quoted(to) + " " + Long2Str(n1) + " " + Long2Str(n2));
}
// Has no direction parameter: these lines are always written as incoming.
void StatEntry_Pop3(std::string_view from, std::string_view to, int32_t n1, int32_t n2) {
  Stats_WriteLine(kStatIn, StatPop3, Quoted(from) + " " + Quoted(to) + " " + Long2Str(n1) + " " + Long2Str(n2));
}

void StatEntry_EchoMsg(uint8_t dir, std::string_view fromName, const FtnAddress& fromAddr,
                       std::string_view toName, std::string_view subject, std::string_view area, int32_t size) {
  // Returning early saves building the text for each message and also keeps AreaOrUnknown from
  // logging blank areas when no statistics are kept.
  if (gFd < 0) return;
  std::string text;
  text.reserve(160);
  AppendQuoted(text, AreaOrUnknown(area, "StatEntry_EchoMsg"));
  text.push_back(' ');
  text += FtnAddressToText(fromAddr);
  text.push_back(' ');
  AppendQuoted(text, fromName);
  text.push_back(' ');
  AppendQuoted(text, toName);
  text.push_back(' ');
  // The subject is cleaned but not enclosed in quotes here and in StatEntry_NewsMsg, unlike in the
  // mail and net lines. A reader has to find its end from the size that follows.
  AppendQuoteField(text, subject);
  text.push_back(' ');
  text += Long2Str(size);
  Stats_WriteLine(dir, StatEchoMsg, text);
}

void StatEntry_NewsMsg(uint8_t dir, std::string_view sender, std::string_view subject,
                       std::string_view area, int32_t size) {
  if (gFd < 0) return;
  std::string areaText = AreaOrUnknown(area, "StatEntry_NewsMsg");
  Stats_WriteLine(dir, StatNewsMsg,
                  Quoted(areaText) + " " + Quoted(sender) + " " + Stats_QuoteField(subject) + " " + Long2Str(size));
}

// The parameters do not follow the order of the line, which runs sender, recipient, subject, size.
// Swapped texts would compile without complaint.
void StatEntry_MailMsg(int32_t size, std::string_view subject, std::string_view recipient,
                       std::string_view sender) {
  Stats_WriteLine(kStatOut, StatMailMsg,
                  Quoted(sender) + " " + Quoted(recipient) + " " + Quoted(subject) + " " + Long2Str(size));
}

// The address after the recipient's name is linkAddr, while the sender's name is followed by
// fromAddr.
void StatEntry_NetMsg(int32_t size, std::string_view subject, const FtnAddress& linkAddr,
                      std::string_view toName, const FtnAddress& fromAddr, std::string_view fromName,
                      bool outgoing) {
  Stats_WriteLine(outgoing ? kStatOut : kStatIn, StatNetMsg,
                  Quoted(fromName) + " " + FtnAddressToText(fromAddr) + " " + Quoted(toName) + " " +
                      FtnAddressToText(linkAddr) + " " + Quoted(subject) + " " + Long2Str(size));
}

void StatEntry_ListMsg(std::string_view poster, int32_t count, std::string_view subject, int32_t size) {
  Stats_WriteLine(kStatOut, StatListMsg,
                  Quoted(poster) + " " + Long2Str(count) + " " + Quoted(subject) + " " + Long2Str(size));
}

void StatEntry_Speed(std::string_view rate) { Stats_WriteLine(kStatNeither, StatSpeed, rate); }

// The source comes last and unquoted, so it may contain blanks without disturbing the fields
// before it.
void StatEntry_AreaCreated(std::string_view area, const FtnAddress& address, std::string_view source) {
  Stats_WriteLine(kStatNeither, StatAreaCreated, Quoted(area) + " " + FtnAddressToText(address) + " " + std::string(source));
}

void Stats_AreaDeleted(std::string_view requester, const FtnAddress& address, std::string_view areaName) {
  Stats_WriteLine(kStatNeither, StatAreaDeleted, Quoted(requester) + " " + FtnAddressToText(address) + " " + std::string(areaName));
}

// The state word carries its own trailing blank and stands before the unquoted area name, which
// again closes the line.
void Stats_AreaPassive(std::string_view requester, const FtnAddress& address, std::string_view areaName, bool passive) {
  Stats_WriteLine(kStatNeither, StatAreaPassive,
                  Quoted(requester) + " " + FtnAddressToText(address) + " " + (passive ? "PASSIVE " : "ACTIVE ") +
                      std::string(areaName));
}

}  // namespace crv
