// Header conversions between the FTN and the RFC side: dates both ways, MSGID and Message-ID both
// ways, the last Message-ID of a References header, the FTN subject of a Subject header and the
// subject of a file attach without its directories.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ftnaddress.h"

namespace crv {

// The domain of the Message-IDs made from the MSGIDs of FTN zones 1 to 6, so that two gateways make
// one Message-ID of one MSGID.
inline constexpr char FtnMessageIdDomain[] = "fidonet.org";

// 0..6 with 1 January 1980 giving 1 (the caller adds one to name the weekday).
uint8_t WeekdayOfDate(uint16_t year, uint8_t month, uint8_t day);

// The 19-character FTN date to "Tue, 1 Jan 1980 12:00:00 <zone>", the zone as configured. The
// FTN date is the sender's local time: this machine's, unless Tzutc (the value of the message's
// TZUTC kludge, "-0500" or "0100") gives the sender's offset. A zone text of "GMT", "UT", "UTC" or
// "Z" writes the time in UTC, "+hhmm" or "-hhmm" in UTC plus that offset; any other text is written
// after the FTN date's own time.
std::string Ftn2RfcDate(const std::string& ftnDate, const std::string& tzutc = "");
// The value of the current message's TZUTC kludge, or empty.
std::string MsgTzutcValue();
// The Date header line (name included) to the FTN date; an empty or unreadable date gives now.
std::string Rfc2FtnDate(const std::string& dateLine);
// The current date and time as an RFC date with a four-digit year and the configured zone, the
// time read in that zone as Ftn2RfcDate reads it (any other text: the local time).
std::string RfcDateNow();

std::string FtnAddressToMsgIdText(const FtnAddress& a);
std::string FtnDateToMsgIdStamp(const std::string& ftnDate);
// The Message-ID (with angle brackets) of a MSGID value of the current message; an empty value
// gives the stable NOMSGID form made of its sender, first destination, subject, origin and date.
std::string MsgIdToMessageId(const std::string& msgId);
// A "<", later an "@", later a ">", and not a NOMSGID identifier.
bool IsRealMessageId(std::string_view text);
// The last complete Message-ID of the References header of the current message, or empty.
std::string GetLastReference();
// The MSGID or REPLY value a Message-ID stands for, "*FTN*" (make a new one) or empty.
std::string MessageIdToFtnId(const std::string& messageId);
// A Message-ID in angle brackets with one "@" and neither blank nor control character.
bool IsWellFormedMessageId(std::string_view text);
// The Subject header line to the FTN subject: encoded words decoded, "(was ...)" cut, 71 at most.
std::string RfcSubjectToFtn(const std::string& subjectLine);
// The subject without the directory parts of its file names (when FileAttach is set).
std::string StripAttachPaths(bool fileAttach, const std::string& subject);

}  // namespace crv
