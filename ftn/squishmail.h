// Squish import of the current message: one or more new messages in the area's Squish base.
#pragma once

#include <cstdint>

namespace crv {

struct AreaRecord;

// The split for a Squish area: parts (0: no split) and body bytes per part (at least 1024).
void SquishCalcSplit(uint16_t& parts, int64_t& partSize, bool withAttachments);
// Stores the current message into the area's Squish base, creating the base when missing.
void SquishImport(const AreaRecord& area);

// Fills the current message (already started) from the current frame of the Squish base: the
// header fields, the control information (each ^A piece a kludge line) and the text lines (soft CRs
// removed) through the kludge processor. False when the frame cannot be read.
bool SquishReadIntoMsg();
// Hands the area's new local messages (every message for TOSSBAD) to delivery, from the
// high-water mark on, and marks or deletes them as delivery says.
void SquishScan(uint16_t areaRecNr, const AreaRecord& area, bool primary, bool tossBad);

// Passes every stored message of the area that the rescan request accepts (by date and count; held
// ones never) to the requesting link, from the first frame on. The base is only read.
void SquishRescan(const AreaRecord& area);

}  // namespace crv
