// Names of ARCmail bundles: the extension is the two-letter code of today's weekday and a
// counter character (0-9, then A-Z as far as "ARCmail extensions" allows). Today's latest bundle
// is reused while it is below the link's archive size limit; empty bundles are removed; the link
// record remembers which bundle of which day it used last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

// "su".."sa" for weekday 0 (Sunday) .. 6 in upper case: "SU".."SA".
const char* WeekdayCode(int weekday);
// The highest counter index by "ARCmail extensions": 9, 15 or 35.
uint8_t HighestArcmailIndex();

// The extension ("." and three lower-case characters) of the bundle to use for Dir + BaseName;
// UserRecNr is the link (NILRecordNr: no size limit and nothing remembered). The caller puts
// the directory and the base name in front.
std::string ChooseArcmailName(std::string_view baseName, uint16_t userRecNr, std::string_view dir);

}  // namespace crv
