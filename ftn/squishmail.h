// Squish import of the current message: one or more new messages in the area's Squish base.
#pragma once

#include <cstdint>

namespace crv {

struct AreaRecord;

// The split for a Squish area: parts (0: no split) and body bytes per part (at least 1024).
void SquishCalcSplit(uint16_t& parts, int64_t& partSize, bool withAttachments);
// Stores the current message into the area's Squish base, creating the base when missing.
void SquishImport(const AreaRecord& area);

}  // namespace crv
