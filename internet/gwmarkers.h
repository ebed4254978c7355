// Gateway markers: the placeholders a message translated from the RFC side carries in its kludges
// and origin line ("*FTN*", " *ZAZEVAV*", " (*FTN*)") are completed by every FTN writer for the
// area or link it writes to, through the origin context set here per area.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records.h"

namespace crv {

inline constexpr char kFtnMarker[] = "*FTN*";
inline constexpr char kCarriedIdMarker[] = " *ZAZEVAV*";
inline constexpr char kOriginMarker[] = " (*FTN*)";

// The writers reach these through their hook tables; the names are the writers' own there.
namespace gwmarkers {

void SetOriginForArea(const std::string& serial, const AreaRecord& area);
void ResetOriginContext();
// A whole kludge line (character 1, text, CR) completed for the area; empty when it is dropped.
std::string TransFix_HeaderLine(const std::string& line);
// A body line; an origin line ending in the marker gets the area's text and AKA within 79 columns.
std::string FixOriginLine(const std::string& line);
// A MSGID or REPLY value from the header conversion completed with AKA and a new serial.
std::string CompleteFtnId(const std::string& value, uint8_t akaIndex);

}  // namespace gwmarkers

}  // namespace crv
