// The statistics file: one line per countable event (packets, jobs, messages, created areas),
// appended beside the log with the extension .stx; the run timer with its messages-per-minute
// figure; and the set of areas that received mail since the program started.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ftnaddress.h"

namespace crv {

// Directions of a line.
inline constexpr uint8_t kStatIn = 0;       // '<'
inline constexpr uint8_t kStatOut = 1;      // '>'
inline constexpr uint8_t kStatNeither = 2;  // '-'

// StatCodes: index -> two-letter code.
enum StatCode : uint8_t {
  StatNone = 0,          // "--"
  StatMailMsg = 1,       // "ML"
  StatNewsMsg = 2,       // "MN"
  StatEchoMsg = 3,       // "ME"
  StatNetMsg = 4,        // "MM"
  StatPacket = 5,        // "PK"
  StatP2k = 6,           // "P2"
  StatUucp = 7,          // "CP"
  StatBag = 8,           // "BA"
  StatSmtp = 9,          // "SM"
  StatSoup = 10,         // "SO"
  StatPop3 = 11,         // "P3"
  StatListMsg = 12,      // "LS"
  StatSpeed = 13,        // "SP"
  StatAreaCreated = 14,  // "AC"
  StatAreaDeleted = 15,  // "AD" (editor)
  StatAreaPassive = 16,  // "AP" (editor)
  StatUnknown = 17,      // "??"
};
inline constexpr int kStatCodeCount = 18;
const char* StatCodeText(uint8_t code);

void Stats_Init();
// Opens the statistics file for appending (creating it when missing) and starts the area set.
void Stats_Open();
void Stats_Close();
// While a packet is tossed its lines are held and appended in blocks; holds nest, the last release
// and Stats_Flush (before an external program runs) write them, and so do closing and the exit.
void Stats_HoldLines();
void Stats_ReleaseLines();
void Stats_Flush();
bool Stats_IsOpen();
// The file name that goes with a log file: same directory, name and ".stx", the name in lower case.
std::string Stats_FileName(std::string_view logFilePath);

// Writes "YYYYMMDDhhmmss" + " " + direction + code + " " + Text when the file is open.
// Control characters of Text are blanked, so that no field can start a line of its own.
void Stats_WriteLine(uint8_t dir, uint8_t code, std::string_view text);
// The empty line before this program start's first line.
void Stats_RunSeparator();

void Stats_StartTimer();
void Stats_StopTimer();
// Logs "Processed N messages in S seconds (R msgs/min)" and writes the SP line.
void Stats_GetMsgsPerMin();
// Delivery counts every message it is handed.
void Stats_CountMessage();
int32_t Stats_MsgCount();

// Areas that received news or echomail since the program started (every record number fits).
void Stats_SetNewMailArea(uint16_t areaRecNr);
bool Stats_HasNewMailArea(uint16_t areaRecNr);

// Double quotes become single quotes, control characters blanks, then trimmed.
std::string Stats_QuoteField(std::string_view s);

// The lines of the events. Quoted fields go through Stats_QuoteField.
void StatEntry_Packet(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2, int32_t n3);
void StatEntry_Uucp(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2, int32_t n3);
void StatEntry_Bag(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2, int32_t n3);
void StatEntry_Soup(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2, int32_t n3);
void StatEntry_Smtp(uint8_t dir, std::string_view from, std::string_view to, int32_t n1, int32_t n2);
void StatEntry_Pop3(std::string_view from, std::string_view to, int32_t n1, int32_t n2);
void StatEntry_EchoMsg(uint8_t dir, std::string_view fromName, const FtnAddress& fromAddr,
                       std::string_view toName, std::string_view subject, std::string_view area, int32_t size);
void StatEntry_NewsMsg(uint8_t dir, std::string_view sender, std::string_view subject,
                       std::string_view area, int32_t size);
// An e-mail delivered to an Internet recipient: always outgoing.
void StatEntry_MailMsg(int32_t size, std::string_view subject, std::string_view recipient,
                       std::string_view sender);
void StatEntry_NetMsg(int32_t size, std::string_view subject, const FtnAddress& linkAddr,
                      std::string_view toName, const FtnAddress& fromAddr, std::string_view fromName,
                      bool outgoing);
void StatEntry_ListMsg(std::string_view poster, int32_t count, std::string_view subject, int32_t size);
void StatEntry_Speed(std::string_view rate);
void StatEntry_AreaCreated(std::string_view area, const FtnAddress& address, std::string_view source);
// The editor's entries: an area deleted, an area set passive or active again.
void Stats_AreaDeleted(std::string_view requester, const FtnAddress& address, std::string_view areaName);
void Stats_AreaPassive(std::string_view requester, const FtnAddress& address, std::string_view areaName, bool passive);

}  // namespace crv
