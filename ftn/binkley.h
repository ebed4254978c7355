// The Binkley-style outbound as the mailer reads it: per destination a flow file listing what to
// send, a request file listing what to fetch and a busy flag, in zone directories beside the
// configured outbound and point directories below them. Lines are appended, never rewritten, and
// a line is added only when the file does not hold it already. Names are lower case, as the Unix
// mailers look for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ftnaddress.h"

namespace crv {

// OutboundFlavours
enum OutboundFlavours : uint8_t { FlavourNormal = 0, FlavourHold = 1, FlavourCrash = 2, FlavourDirect = 3 };

// "flo", "hlo", "clo", "dlo" for the flavours 0..3 (anything else counts as normal).
const char* FlowExtension(uint8_t flavour);

// The parent directory of Path with a trailing '/'. A root or ".." is refused with a log line and
// returned unchanged; a path without '/' is logged and returned with a '/' appended.
std::string StripLastDirectory(std::string_view path);

// Eight lower-case hexadecimal digits of net and node.
std::string NetNodeHexName(uint16_t net, uint16_t node);
// The node name (net and node) or, for a point, the point as eight hexadecimal digits; lower case.
std::string BinkleyNodeName(const FtnAddress& address);
// Node name + "." + the flavour's extension.
std::string BinkleyFlowName(const FtnAddress& address, uint8_t flavour);
// Node name + ".bsy".
std::string BinkleyBusyName(const FtnAddress& address);

// The zone outbound directory of Address, without a trailing '/': the configured outbound for the
// zone of the first AKA, else a directory beside it named after the domain (when an AKA has that
// zone and domain) or after the outbound, with the zone as three hexadecimal digits.
std::string ZoneOutboundDir(const FtnAddress& address);
// Where the flow, request and busy files of Address live, with a trailing '/': the "Outbound Path"
// of the link the address finds, unchanged; else the zone outbound (and the point directory below
// it for a point), created when missing.
std::string BinkleyOutboundDir(const FtnAddress& address);

// Appends Line (CR LF ended) unless the file holds an equal line (case matters).
void AddLineToFlowFile(const std::string& flowFile, const std::string& line);
// With Write set: appends Prefix + Dir + FileName (the name in lower case; the directory as
// configured) to the flow file of Address and Flavour in Dir. Success in both cases.
bool AddBinkleyFlowEntry(std::string_view prefix, const std::string& dir, const std::string& fileName,
                         const FtnAddress& address, uint8_t flavour, bool write);

// Lists the file attaches Files (blank-separated items, each optionally prefixed "#" or "^") in the
// flow file of Address. An item is listed only when it is a file in one of the inbounds, the
// configured outbound or the address's outbound directory: a name without a directory is looked for
// there, a name with one must lie in one of them. KillFlag makes every line "^".
void BinkOut(bool killFlag, std::string_view files, const FtnAddress& address, uint8_t flavour);

// Appends Line to the request file of a node address (points get none).
void BinkFileRequest(const FtnAddress& address, const std::string& line);

// Takes the busy flag of Address in Dir: false when it was created here (the node is ours now),
// true when it exists already or cannot be created.
bool SetBinkleyBusyFlag(const std::string& dir, const FtnAddress& address);
void ClearBinkleyBusyFlag(const std::string& dir, const FtnAddress& address);

// Moves Source to Dest, never replacing a file: a rename, or a copy and delete across file
// systems. True when both name the same file, or when the source is gone afterwards.
bool MoveFile(const std::string& source, const std::string& dest);

}  // namespace crv
