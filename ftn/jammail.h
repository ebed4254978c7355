// JAM import of the current message: one or more new messages in the area's JAM base.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

// The FLAGS keywords of the bits of a message's Flags_F, blank-separated.
std::string FlagsKeywordsOf(uint32_t flags);
// The split for a JAM area: parts (0: no split) and body bytes per part (at least 1024).
void JamCalcSplit(uint16_t& parts, int64_t& partSize, bool withAttachments);
// Stores the current message into the JAM base BasePath (area tag AreaTag).
void JamImport(const std::string& areaTag, const std::string& basePath, const std::string& decodePath,
               bool decode);

}  // namespace crv
