/*
 * Replaces gateway placeholders in kludge and origin lines with the address, serial and origin
 * text of the area being written. SetOriginForArea must run before the lines of an area are passed
 * on, since TransFix_HeaderLine and FixOriginLine take their values from the one context it fills.
 * ResetOriginContext puts the defaults back, whose error text then shows up in the output.
 * CompleteFtnId stands apart from the context: its caller passes the AKA, and the serial is drawn
 * fresh.
 */
#include "internet/gwmarkers.h"

#include <string_view>

#include "foundation/ftnaddress.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "internet/rfcheaders.h"

namespace crv::gwmarkers {

namespace {

constexpr char kErrorText[] = "#ERROR!#";
constexpr char kDefaultOrigin[] = "Another Carvelink Site!";
constexpr size_t kOriginWidth = 79;

struct OriginContext {
  uint8_t AkaIndex = 1;
  std::string Serial = kErrorText;
  std::string OriginText = kErrorText;
  std::string AreaTag;
};

OriginContext context;

FtnAddress AkaOf(uint8_t index) {
  // Indexes count from 1; one out of range falls back to the first AKA, which keeps the array
  // access within bounds.
  if (index < 1 || index > kAkaCount) index = 1;
  return SysCfg.Aka[index - 1];
}

std::string AkaText(uint8_t index) { return FtnAddressToText(AkaOf(index)); }

bool EndsWith(const std::string& s, std::string_view tail) {
  // The length is compared first, as the subtraction would wrap around for a string shorter than
  // the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void SetOriginForArea(const std::string& serial, const AreaRecord& area) {
  context.AkaIndex = area.OriginAka;
  context.Serial = serial.substr(0, 8);
  if (area.OriginKind == 0) context.OriginText = area.Origin;
  else if (area.OriginKind == 1) context.OriginText = SysCfg.Origin1;
  else context.OriginText = SysCfg.Origin2;
  if (context.OriginText.empty()) context.OriginText = kDefaultOrigin;
  context.OriginText = context.OriginText.substr(0, 61);
  // The tag goes into the checksum of carried ids, so case and trailing blanks must not make a
  // difference: "Test.Area  " becomes "TEST.AREA".
  context.AreaTag = UpCaseStr(TrimRight(area.AreaName_F));
}

void ResetOriginContext() { context = OriginContext{}; }

std::string CompleteFtnId(const std::string& valueIn, uint8_t akaIndex) {
  std::string value = valueIn;
  if (value == kFtnMarker) value = AkaText(akaIndex) + " ";
  const size_t marker = value.find("*ZAZEVAV*");
  // The search leaves out the marker's leading blank, so that blank stays to separate value and
  // serial: "<x@y> *ZAZEVAV*" becomes "<x@y> " plus the serial.
  if (marker != std::string::npos) value.erase(marker);
  if (value.empty() || value.back() != ' ') value += ' ';
  return value + NextMsgIdSerial();
}

std::string TransFix_HeaderLine(const std::string& line) {
  const std::string k = "\x01";
  // Every kludge line of every message passes here; nearly all go through unchanged, and the
  // markers are looked for without a text made on the way.
  const std::string_view l(line);
  if (l == "\x01MSGID: *FTN*\r") return k + "MSGID: " + AkaText(context.AkaIndex) + " " + context.Serial + "\r";
  if (l == "\x01REPLY: *FTN*\r") {
    WriteLog(0, "TransFix_HeaderLine: Found *FTN* in REPLY kludge");
    return "";
  }
  if (l == "\x01REPLYTO *FTN*\r")
    return k + "REPLYTO " + AkaText(context.AkaIndex) + " " + SysCfg.GatewayUser + "\r";
  // The marker must follow a value: a line of the marker alone (the blank after "MSGID:" taken
  // for the marker's own) has nothing to complete and stays as it is.
  constexpr size_t kHead = 8, kTail = sizeof(kCarriedIdMarker) - 1 + 1;
  constexpr std::string_view kCarriedTail = " *ZAZEVAV*\r";
  static_assert(kCarriedTail.size() == kTail && kCarriedTail.substr(0, kTail - 1) == kCarriedIdMarker);
  // Head and tail take 8 + 11 = 19 characters, so only a longer line has a value between them.
  if (line.size() > kHead + kTail && (l.substr(0, kHead) == "\x01MSGID: " || l.substr(0, kHead) == "\x01REPLY: ") &&
      l.substr(l.size() - kTail) == kCarriedTail) {
    const std::string head = line.substr(0, line.size() - kTail);
    const std::string value = head.substr(kHead);
    // The zeros stand in the place of the serial that a complete MSGID value has. The area tag
    // behind the id makes the serial differ between areas, while MSGID and REPLY lines with the
    // same id agree within one.
    const std::string m = MsgIdToMessageId(value + " 00000000") + context.AreaTag;
    const uint32_t crc = ~UpdateCrc32(0xFFFFFFFFu, m);
    return head + " " + LoCaseStr(Long2Hex(crc)) + "\r";
  }
  return line;
}

std::string FixOriginLine(const std::string& lineIn) {
  if (lineIn.compare(0, 11, " * Origin: ") != 0) return lineIn;
  std::string line = lineIn;
  const bool hadCr = !line.empty() && line.back() == '\r';
  if (hadCr) line.pop_back();
  if (!EndsWith(line, kOriginMarker)) return lineIn;
  line.erase(line.size() - (sizeof(kOriginMarker) - 1));
  // With the marker and its blank removed, a bare prefix means the message brought no origin text
  // of its own.
  if (line == " * Origin: ") line += context.OriginText;
  const FtnAddress a = AkaOf(context.AkaIndex);
  std::string address = " (" + std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) address += "." + std::to_string(a.point);
  address = address.substr(0, 29) + ")";
  // Two dots mark the cut. With " (2:280/1)", 10 characters, the line keeps 77 - 10 = 67, and 67 +
  // 2 + 10 makes 79, the CR not counted.
  if (line.size() + address.size() > kOriginWidth) line = line.substr(0, 77 - address.size()) + "..";
  return line + address + "\r";
}

}  // namespace crv::gwmarkers
