// The AreaFix command executor: one body line of an accepted request connects or disconnects an
// area, changes a setting of the link, asks for a listing, or (for privileged links) handles the
// areas newly created into group Z1. Every line is echoed into the reply ("--> " + line) with its
// answers (two blanks + text), so the reply reads as a protocol of the request. Changes are written
// at once, line by line.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

struct AreaRecord;

// What the executor calls of the forward requests to uplinks. Empty entries: no uplink can supply
// an unknown area (0) and areas never change between active and passive.
struct AreaFixForwardEntries {
  // An unknown area name: 0 nobody has it, 1 requested from an FTN uplink, 2 from an RFC uplink,
  // anything else handled without an answer.
  uint8_t (*NewsfixCheckForward)(const std::string& upName) = nullptr;
  // After a disconnection: an area left with only its uplink is given up at the uplink.
  void (*GoPassiveIfUplinkOnly)(AreaRecord& area, uint16_t areaRecNr) = nullptr;
  // Before a connection: a passive area is requested from its uplink again.
  void (*WakePassiveArea)(AreaRecord& area, uint16_t areaRecNr) = nullptr;
  // The rescan of an area for a link (ftn/rescan.h unless a test replaces it).
  void (*RescanArea)(uint16_t areaRecNr, uint16_t userRecNr, uint16_t days, uint16_t messageLimit) = nullptr;
};
void SetAreaFixForwardEntries(const AreaFixForwardEntries& entries);
const AreaFixForwardEntries& CurrentAreaFixForwardEntries();

// The names of CompressionTypes 0..9; %COMPRESS accepts the first eight.
inline constexpr const char* kCompressionTypeNames[] = {"ARC", "ARJ", "LZH", "PAK", "ZIP",
                                                        "ZOO", "RAR", "OP1", "GUS", "NON"};
inline constexpr uint8_t kAreaFixCompressions = 8;

// Group Z1, where new areas are created.
inline constexpr uint8_t kNewAreasGroup = 126;

void ExecuteAreaFixCommand(const std::string& line);
// A request line as it may be shown in a reply or a copy of the request: a password command keeps
// its command word and gets a mask in place of the password; every other line is returned as given.
// A tab counts as a blank.
std::string AreaFixLineShown(const std::string& line);
// An answer line: two blanks and Text into the reply body, logged with "Area/newsfix processing".
void AddAreaFixReplyLine(const std::string& text);
void ConnectAllAreas();
void DisconnectAllAreas();

}  // namespace crv
