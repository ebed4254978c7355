/*
 * Builds the fixed-size blocks of an outgoing P2K packet in memory. FtnDateToP2kDate and
 * SetP2kMsgFlags prepare a P2kMsgHeader, which EncodeP2kMsgHead and EncodeP2kMsgCounts then lay
 * out at fixed offsets; EncodeP2kHeader does the same for the packet as a whole. Each encoder
 * clears its block first, so bytes it does not set go out as zero, and the caller must supply a
 * buffer of the full block size.
 */
#include "ftn/p2k.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/version.h"
#include "ftn/kludges.h"

namespace crv {

namespace {

// The marker for an address without a domain goes out as an empty string.
std::string DomainText(const std::string& domain) {
  return domain == kNoDomainMarker ? std::string() : domain;
}

void PutAddress4D(uint8_t* p, const FtnAddress& a) {
  PutU16(p, a.zone);
  PutU16(p + 2, a.net);
  PutU16(p + 4, a.node);
  PutU16(p + 6, a.point);
}

// Blanks are skipped, so " 5" gives 5. Any other non-digit gives 0, and text that ends early gives
// what was read up to there.
int TwoDigits(const std::string& s, size_t pos) {
  int v = 0;
  for (size_t i = pos; i < pos + 2 && i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ') continue;
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void EncodeP2kHeader(const UserRecord& link, const FtnAddress& origin, uint8_t* out) {
  std::memset(out, 0, kP2kHeaderSize);
  out[0] = 'P';
  out[1] = '2';
  out[2] = 'K';
  PutU16(out + 3, kP2kHeaderSize);
  PutU16(out + 5, kP2kMsgHeaderSize);
  PutAddress4D(out + 7, origin);
  PutPStr(out + 15, 30, DomainText(origin.domain));
  PutAddress4D(out + 46, link.Ftn.Address);
  PutPStr(out + 54, 30, DomainText(link.Ftn.Address.domain));
  PutPStr(out + 85, 8, link.Ftn.PktPassword);
  PutPStr(out + 94, 30, std::string(kProductName) + " " + kVersion);
  PutU16(out + 125, 2000);
  PutU16(out + 127, 100);
}

void EncodeP2kMsgHead(const P2kMsgHeader& h, uint8_t* out) {
  std::memset(out, 0, kP2kMsgHeadSize);
  out[0] = 'P';
  out[1] = '2';
  out[2] = 'K';
  PutAddress4D(out + 3, h.Orig);
  PutAddress4D(out + 11, h.Dest);
  // Bytes 19 to 26, between the addresses and the year, stay zero from the memset.
  PutU16(out + 27, h.Year);
  out[29] = h.Month;
  out[30] = h.Day;
  out[31] = h.Hour;
  out[32] = h.Minute;
  out[33] = h.Second;
  out[34] = h.Hundredths;
  out[35] = h.Flags;
}

void EncodeP2kMsgCounts(const P2kMsgHeader& h, uint8_t* out) {
  std::memset(out, 0, kP2kMsgCountsSize);
  PutU16(out, h.SeenByCount);
  PutU16(out + 2, h.PathCount);
  PutU32(out + 4, h.TextBytes);
  PutPStr(out + 8, 25, h.Charset);
}

void FtnDateToP2kDate(const std::string& date, P2kMsgHeader& h) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  h.Day = static_cast<uint8_t>(TwoDigits(date, 0));
  // January stands when the text is too short or the month name, matched with its exact case, is
  // unknown.
  h.Month = 1;
  if (date.size() >= 6) {
    std::string mon = date.substr(3, 3);
    for (int i = 0; i < 12; ++i)
      if (mon == kMonths[i]) h.Month = static_cast<uint8_t>(i + 1);
  }
  int year = TwoDigits(date, 7);
  // The century turns at 80: "80" becomes 1980 and "79" becomes 2079.
  h.Year = static_cast<uint16_t>(year > 79 ? 1900 + year : 2000 + year);
  h.Hour = static_cast<uint8_t>(TwoDigits(date, 11));
  h.Minute = static_cast<uint8_t>(TwoDigits(date, 14));
  h.Second = static_cast<uint8_t>(TwoDigits(date, 17));
  h.Hundredths = 0;
}

// File request and crash can come from either source, the others from the attribute word alone.
// Attribute 0x0003 without kludge bits gives 4 + 8 = 12.
void SetP2kMsgFlags(P2kMsgHeader& h, uint32_t flags, uint16_t attribute) {
  uint8_t f = 0;
  if (attribute & 0x0010) f |= 1;
  if ((attribute & 0x0800) || (flags & FlagBit(flgFRQ))) f |= 2;
  if (attribute & 0x0001) f |= 4;
  if ((attribute & 0x0002) || (flags & FlagBit(flgCRA))) f |= 8;
  h.Flags = f;
}

}  // namespace crv
