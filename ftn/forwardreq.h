// Forward requests to uplinks: an area a link asks for that nobody here carries is requested from
// an FTN uplink (an AreaFix forward record) or a UUCP uplink (a NewsFix forward record), created at
// once as a pass-through area and connected to the uplink and the requester. FTN requests queue in
// FIDOREQ.LST and are mailed to the uplinks' robots at the end of the run; UUCP requests stay in
// UUCPREQ.LST. The same queues carry the "-" and "+" requests of areas going passive and active.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flexconfig.h"
#include "foundation/ftnaddress.h"

namespace crv {

struct AreaRecord;

inline constexpr const char* kFidoReqList = "FIDOREQ.LST";
inline constexpr const char* kFidoReqWork = "FIDOREQ.$$$";
inline constexpr const char* kUucpReqList = "UUCPREQ.LST";

// The description the last list search found: the comment of the area it creates.
extern std::string ForwardAreaDescription;

// Tag (any case) for the requester of AreaFixState: 0 no uplink offers it, 1 requested from an FTN
// uplink, 2 from a UUCP uplink.
uint8_t NewsfixCheckForward(const std::string& tag);
void StoreFidoForwardRequest(const FtnAddress& uplink, const std::string& tag, const std::string& prefix,
                             uint8_t akaNr);
void StoreUucpForwardRequest(const std::string& systemName, const std::string& tag, const std::string& prefix);
bool SearchAreasBBS(const std::string& listFile, const std::string& tag);
bool SearchNamesList(const std::string& listFile, const std::string& tag);
bool FindAreaFixForward(const FtnAddress& address, AreaFixForwardRecord& record);
void GoPassiveIfUplinkOnly(AreaRecord& area, uint16_t areaRecNr);
void WakePassiveArea(AreaRecord& area, uint16_t areaRecNr);
// End of a run: one netmail per uplink with its queued requests; lines of uplinks without a
// forward record, or whose netmail could not be written, stay queued.
void ProcessFidoReqList();
void FwdReqIdle();

// The forward entries of the AreaFix command executor, filled with this unit's routines.
void InstallForwardRequests();

}  // namespace crv
