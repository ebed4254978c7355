// Area maintenance: the drivers of LINK, PURGE, RENUM, RENUMJAM and INDEX over the areas of a group
// filter, and the "Area maintenance" screens (group list, area list, maintenance options).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/areaindex.h"

namespace crv {

class TextWindow;

// The drivers; false when the work on an area failed (the other areas are still done).
bool UtilLinkAreas(const GroupSet& groups);
bool UtilPurgeAreas(const GroupSet& groups);
bool UtilRenumberAreas(const GroupSet& groups);
bool UtilRenumberJamAreas(const GroupSet& groups);
bool UtilIndexAreas(const GroupSet& groups);

// "Only processing for areas in groups ..." unless Groups are all groups.
void LogGroupFilter(const GroupSet& groups);
// " (*.MSG)", " (Squish)", " (JAM)" or empty.
std::string BaseTypeSuffix(uint8_t baseType);

// The maintenance choices of the area list.
enum MaintActions : uint8_t { MaintLink = 0x82, MaintPurge = 0x83, MaintRenumber = 0x84, MaintReindex = 0x85 };
// Keys of the area list above the area numbers: the areas of the configuration.
inline constexpr uint16_t kMaintPrimaryNetmail = 0xFA00;
inline constexpr uint16_t kMaintDupeArea = 0xFA01;
inline constexpr uint16_t kMaintBadArea = 0xFA02;

// The menu item "Area maintenance"; false when the work on an area failed.
bool AreaMaintenanceMenu();
bool AreaMaintenanceList(const GroupSet& groups);
// One area of the area list: Area is an area number or one of the keys above.
bool DoAreaMaintenance(TextWindow* window, uint16_t area, uint8_t action);

}  // namespace crv
