// JAM import of the current message: one or more new messages in the area's JAM base.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crv {

// The FLAGS keywords of the bits of a message's Flags_F, blank-separated.
std::string FlagsKeywordsOf(uint32_t flags);
// The split for a JAM area: parts (0: no split) and body bytes per part (at least 1024).
void JamCalcSplit(uint16_t& parts, int64_t& partSize, bool withAttachments);
// Stores the current message into the JAM base BasePath (area tag AreaTag).
void JamImport(const std::string& areaTag, const std::string& basePath, const std::string& decodePath,
               bool decode);

struct JamSubfield;
struct AreaRecord;

// Hands the area's unsent local messages (every undeleted one for TOSSBAD) to delivery and marks
// them as delivery says.
void JamScan(uint16_t areaRecNr, const AreaRecord& area, bool primary, bool tossBad);

// Passes the area's stored messages that the rescan request accepts (by date and count; held and
// locked ones never) to the requesting link. The base is only read.
void JamRescan(const AreaRecord& area);

// The Flags_F bits of a JAM attribute (PVT, CRA, RCV, FIL, K/S, FRQ, RRQ, KFS).
uint32_t FlagsBitsFromJam(uint32_t jamAttr);
// Puts the subfields of a message read from a JAM base into the current message: addresses,
// names and subject into their fields, kludge lines through the kludge processor (HeldLine is the
// processor's held line of this message). SEEN-BY and PATH belong behind the text: they are given
// by a second call with Footer true after the text lines, all others by the first call.
void JamApplySubfields(const std::vector<JamSubfield>& subfields, std::string& heldLine, bool footer);

}  // namespace crv
