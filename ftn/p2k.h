// P2K packets, the gateway's own packet format for links that ask for it: a 129-byte packet
// header with 4D addresses, domains and the password, then per message a 76-byte message header
// (36 bytes of addresses, date and flags; 40 bytes of counts and the character set, rewritten
// once the message is complete) followed by its strings, kludges, SEEN-BY/PATH entries and text.
// Nothing reads P2K packets; the layout binds only our output.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

inline constexpr size_t kP2kHeaderSize = 129;
inline constexpr size_t kP2kMsgHeadSize = 36;
inline constexpr size_t kP2kMsgCountsSize = 40;
inline constexpr size_t kP2kMsgHeaderSize = kP2kMsgHeadSize + kP2kMsgCountsSize;
static_assert(kP2kMsgHeaderSize == 76);

// The 129-byte packet header (delivery/pktout.h writes it into a packet job).
void EncodeP2kHeader(const UserRecord& link, const FtnAddress& origin, uint8_t* out);

// The message header fields.
struct P2kMsgHeader {
  FtnAddress Orig;          // zone, net, node, point
  FtnAddress Dest;
  uint16_t Year = 0;        // four digits
  uint8_t Month = 1;        // 1..12
  uint8_t Day = 0;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
  uint8_t Hundredths = 0;
  uint8_t Flags = 0;        // 1 file attached, 2 file request, 4 private, 8 crash
  uint16_t SeenByCount = 0;
  uint16_t PathCount = 0;
  uint32_t TextBytes = 0;
  std::string Charset;      // at most 25
};
// The first block (36 bytes) and the counts block (40 bytes).
void EncodeP2kMsgHead(const P2kMsgHeader& h, uint8_t* out);
void EncodeP2kMsgCounts(const P2kMsgHeader& h, uint8_t* out);

// Date fields from an FTN date text "DD Mon YY  HH:MM:SS".
void FtnDateToP2kDate(const std::string& date, P2kMsgHeader& h);
// The flags byte from the attribute word and the FLAGS kludge bits.
void SetP2kMsgFlags(P2kMsgHeader& h, uint32_t flags, uint16_t attribute);

}  // namespace crv
