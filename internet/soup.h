// The SOUP reader: packets an offline reader unpacked into each SOUP link's SOUP-In directory,
// an AREAS file naming message files and their encodings. News areas become news, the area
// "Email" mail whose recipients the header search finds. Read message files are deleted; entries
// that could not be read go back into AREAS for the next run.
#pragma once

#include <string>

namespace crv {

struct SoupAreasEntry {
  std::string Prefix, Area, Encoding;
};
// One AREAS line (CR removed): false for a line that is skipped (with the reason in Why).
bool ParseSoupAreasLine(const std::string& line, SoupAreasEntry& entry, std::string& why);

void TossSoup();
void ProcessSoupAreas(const std::string& dir, const std::string& systemName, std::string singleRecipient,
                      const std::string& envelopeHeader, bool clSoup);

}  // namespace crv
