// Rescan requests: a link asks (AreaFix %RESCAN) for the messages already stored in an echo area.
// The request state lives here; the reader of the area's base kind walks the base, asks
// RescanFilter before it parses each message and hands each taken message to
// RescanExportMessage, which sends it to the requesting link only.
#pragma once

#include <cstdint>

#include "foundation/records.h"

namespace crv {

inline constexpr uint16_t kRescanNoLimit = 0xFFFF;

// The base walkers by base type; each reads every message of the area through the two routines
// below. The readers put their routines here; an empty entry logs that the rescan of that base
// kind is not available in this build.
struct RescanWalkers {
  void (*FidoMsg)(const AreaRecord& area) = nullptr;
  void (*Squish)(const AreaRecord& area) = nullptr;
  void (*Jam)(const AreaRecord& area) = nullptr;
};
void SetRescanWalkers(const RescanWalkers& walkers);
const RescanWalkers& GetRescanWalkers();

// Rescans the area for the link: at most MessageLimit messages (0xFFFF: all) not older than Days.
void RescanArea(uint16_t areaRecNr, uint16_t userRecNr, uint16_t days, uint16_t messageLimit);

// RescanFilter results.
inline constexpr uint8_t kRescanTake = 0;
inline constexpr uint8_t kRescanSkip = 1;
inline constexpr uint8_t kRescanStop = 2;
// The message dated Date (seconds since 1970 of the local clock).
uint8_t RescanFilter(int64_t date);
// Sends the current message, parsed by a base reader, to the requesting link.
void RescanExportMessage();

}  // namespace crv
