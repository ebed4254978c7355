// Auto-creation of areas: echomail for an unknown tag from a link that may create areas, an
// unknown newsgroup, or an area requested from an uplink becomes a new area record with the
// configured defaults, in group 126, with its message base directory, in the area index, and
// connected to the creating link. (Linking an area and a user on both sides is ConnectAreaToUser
// of foundation/users.h.)
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/records.h"

namespace crv {

// The group that holds auto-created areas.
inline constexpr uint8_t kAutoCreatedGroup = 126;

// The working area record of the FTN inbound: the area of the current echomail in the tosser, and
// the record that auto-creation and forward requests build.
extern AreaRecord CurrentAreaRec;
// The link a newly created area is connected to (NILRecordNr: none). The tosser sets it per
// packet, delivery from the sender of each message.
extern uint16_t CreatingLinkRecNr;

// Creates the area Tag (Path: the base directory, empty for "Default new path"), leaves it in
// CurrentAreaRec and returns its record number (NILRecordNr when it could not be written).
uint16_t AutoCreateArea(std::string_view tag, std::string_view path);
// The defaults of a new area (names, comment and path are left to the caller).
void InitNewAreaRecord(AreaRecord& area);

// Areas created in this run; the run driver clears it at the start of every run.
uint16_t AreasCreatedThisRun();
void ClearAreasCreatedThisRun();

// Unit start.
void AutoCreate_Init();

}  // namespace crv
