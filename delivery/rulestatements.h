// The structured statements of the rule file route.tdb and the records they leave in the rule
// tables: MAP-FTN and MAP-RFC, SIGNATURE, SENDFILE and SENDTEXTFILE, BOUNCE and BOUNCEFROM,
// NEWSFILTER with its filter file, TUNNEL-TO and TUNNEL-FROM, ROUTE-FTN and BBS-VIA.
//
// Every parser takes the statement's argument, logs in the operator's words what it rejects and
// appends what it accepts; none of them ever stops the reading of the file.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"

namespace crv {

// The kind of one operand of a MAP statement.
enum MapOperandKinds : uint8_t {
  MapOperandNone = 0,
  MapOperandFtnUser = 1,   // "name" with an optional %address, or an FTN address alone
  MapOperandWord = 2,      // a host, a domain or a UUCP bang path
  MapOperandEmail = 3,     // contains "@"
};

// One MAP-FTN or MAP-RFC rule.
struct MapRecord {
  uint8_t KindA = MapOperandNone;
  uint8_t KindB = MapOperandNone;
  uint8_t Direction = 0;   // 0 both, 1 only FTN to RFC (-FU), 2 only RFC to FTN (-UF)
  FtnAddress AddrA;        // all zero: none given (zone 0 means any)
  FtnAddress AddrB;
  std::string NameA;       // 60: the FTN name without quotes, or the whole operand
  std::string NameB;       // 60
};

// One SIGNATURE rule.
struct SignatureRecord {
  uint8_t Level = 0;       // 0 any sender, 1..4 pattern parts compared, 255 match by text alone
  FtnAddress Pattern;
  std::string Text;        // 80, upper case
  std::string FileName;    // 79
};
inline constexpr uint8_t kSignatureByText = 255;

// One SENDFILE or SENDTEXTFILE rule.
struct SendFileRecord {
  std::string Key;         // 50, upper case
  std::string FileName;    // 80, lower case
  uint8_t TextOnly = 0;    // 0 SENDFILE, 1 SENDTEXTFILE
};

// One BOUNCE or BOUNCEFROM rule.
struct BounceRecord {
  std::string Pattern;     // 60, upper case, without a leading "*"
  std::string Reason;      // 80
  uint8_t FromSide = 0;    // 0 BOUNCE (recipients), 1 BOUNCEFROM (senders)
  uint8_t Anywhere = 0;    // 1: written with a leading "*"
};
inline constexpr char kDefaultBounceReason[] = "Ask system administrator for reason";

// One pattern of a NEWSFILTER file.
struct NewsFilterRecord {
  std::string Pattern;     // upper case; empty matches every name
  uint8_t Allow = 1;       // 1 allow, 0 refuse ("!")
  uint8_t MatchKind = 1;   // 0 exactly this name, 1 this name or longer, 2 only longer names
  uint16_t LineNr = 0;     // 0 for the default entry
  bool HasBasePath = false;
  std::string BasePath;    // lower case; the message base directory of an auto-created area
};

// One TUNNEL-TO or TUNNEL-FROM rule.
struct TunnelRecord {
  uint8_t IsTo = 0;        // 1 TUNNEL-TO, 0 TUNNEL-FROM
  FtnAddress Address;      // TUNNEL-TO: the FTN system; 0:0/0 for TUNNEL-FROM
  std::string Email;       // 60
  std::string FileName;    // 8, TUNNEL-TO only
  uint8_t MinimumSize = 0; // kilobytes, TUNNEL-TO only
  std::string Directory;   // 79, TUNNEL-FROM only
  uint8_t UseSeat = 0;     // always 0 for rules of the rule file
};

// One entry of RouteFtnChain.
struct RouteFtnRecord {
  uint8_t Level = 0;       // 1..4 as SignatureRecord
  FtnAddress Pattern;
  FtnAddress Via;
  RouteFtnRecord* Next = nullptr;
};

// Memory the parsers count for the -MEMUSAGE report.
inline constexpr int32_t kMapRecordMemory = 197;
inline constexpr int32_t kSignatureRecordMemory = 200;
inline constexpr int32_t kSendFileRecordMemory = 137;
inline constexpr int32_t kTunnelRecordMemory = 191;

// MAP statements.
void InitMapRecord(MapRecord& rec);
// The first token of Text (which is trimmed at both ends in place; the token stays in it).
std::string GetMapToken(std::string& text);
void ParseMapOperand(std::string token, uint8_t& kind, std::string& name, FtnAddress& address);
void ParseMapFtnLine(const std::string& argument);
void ParseMapRfcLine(const std::string& argument);

// Reads one FTN address pattern word from the front of Text into Pattern, whose parts not given
// keep the caller's values; returns the level 0..4 (0: no pattern, logged when the word was bad).
uint8_t ParseAddressPattern(std::string& text, FtnAddress& pattern);

void ParseSignatureLine(const std::string& argument);
void ParseSendFileLine(const std::string& argument, uint8_t kind);
void ParseBounceLine(uint8_t kind, const std::string& argument);

// NEWSFILTER: reads the patterns of a filter file; an unreadable file adds nothing.
void ReadNewsFilterFile(const std::string& fileName);
void AddNewsFilterPattern(std::string pattern, const std::string& basePath, uint16_t lineNr);

void ParseTunnelLine(uint8_t kind, const std::string& line);
void ParseRouteFtnLine(const std::string& argument);
void ParseBbsViaLine(const std::string& argument);

// The database look-ups the statements need, each in one place.
// A UUCP, SMTP, SOUP or INET link of that system name (case ignored).
bool RouteLookup_FindUserByRfcName(const std::string& name, uint16_t& recNr);
// The first area of that FTN name, or NILRecordNr.
uint16_t RouteLookup_AreaByFtnName(const std::string& name);
// An FTN link of that zone, net, node and point.
bool RouteLookup_FindFtnLink(const FtnAddress& address, uint16_t& recNr);
// The first live user that is the FTN link of that address, or a BBS interface link whose fake
// AKA is its zone, net and node (the address having point 0); NILRecordNr when none.
uint16_t RouteLookup_FindBbsViaUser(const FtnAddress& address);

// Appends one entry at the end of RouteFtnChain.
void AppendRouteFtnRecord(uint8_t level, const FtnAddress& pattern, const FtnAddress& via);

}  // namespace crv
