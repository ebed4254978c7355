// Rescan export: one echomail already stored in an area's base, read again into the current
// message, written into one link's echomail packet (type 2+ or P2K by the link's packet format),
// split into parts as echomail export splits. Nothing else of delivery happens.
#pragma once

#include <cstdint>

#include "foundation/records.h"

namespace crv {

void ExportRescanMessage(uint16_t userRecNr, const AreaRecord& area);
void ExportRescanToPkt(uint16_t userRecNr);
void ExportRescanToP2k(uint16_t userRecNr);

}  // namespace crv
