// The RFC domain routing table: host patterns of the links (their system names and domains, and
// the ROUTE-RFC statements) kept longest first, so that the most specific pattern finds the link
// that serves an e-mail host. Filled once at start, read during the runs, freed at shut-down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crv {

// Point number of the last host of the form "P<n>.<rest>" that was routed through its rest; 0 when
// the last look-up found no such host.
extern uint16_t RfcRoutePointNr;

void RfcRoute_Init();
// Adds a pattern for a link; the bytes kept (pattern length + 11), 0 for an empty pattern.
int32_t AddRfcRouteEntry(uint16_t userRecNr, const std::string& pattern);
// The links' system names and domains, and every FTN link's own ROUTE-FTN entry.
void PreloadUserDomains();
// The link of the first pattern matching Host (upper case), or NILRecordNr.
uint16_t MatchRfcRouteHost(const std::string& host);
// user@host becomes host!user (split at the last "@"); other addresses stay as they are.
std::string RewriteBangPath(const std::string& address);
// The link for an e-mail address (user@host or a bang path), NILRecordNr when none. A bang path is
// rewritten as user@host, its first hop removed when that names this system.
uint16_t FindRfcRouteUser(std::string& address);
void FreeRfcRouteTable();

// One entry of the table as the listings show it.
struct RfcRouteEntry {
  std::string Pattern;  // upper case
  uint16_t UserRecNr = 0;
};
// The entries in table order (longest pattern first).
std::vector<RfcRouteEntry> RfcRouteEntries();

}  // namespace crv
