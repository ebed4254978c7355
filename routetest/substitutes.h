// The routing test program's stand-ins for every action of the gateway that would store, write,
// send, import or answer something. Each logs where the message would have gone ("Target: "
// lines) and leaves the gateway's decisions before that point to the gateway's own code, which
// reaches the stand-ins through delivery's tables. Nothing is written but the log.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"
#include "foundation/message.h"

namespace crv {

// Puts the stand-ins into the tables of delivery, the rules, the translations and the rule-file
// reader; the rest of the gateway's code stays as it is. Once, after the units have started.
void InstallRouteTestSubstitutes();

// The ones a test or the start-up may call directly.
int32_t Sim_AddRfcRouteEntry(uint16_t userRecNr, const std::string& pattern);
bool Sim_WriteRfcBadDump(const std::string& reason, const DestRecord* dest);

}  // namespace crv
