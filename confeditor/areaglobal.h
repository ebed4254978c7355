// Changes of one setting in every tagged area of the area list, and the rapid delete of many
// tagged areas: their record numbers gathered into a table of ranges, the user base cleaned of
// them in one pass, then the areas marked deleted without walking their subscribers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace crv {

class ListWindow;
class TextWindow;

// The "Area global changes" menu over the tagged areas of List.
void RunAreaGlobalChanges(ListWindow& list);

// The range table: at most this many ranges, merged every 50 new ones.
inline constexpr int kMaxAreaRanges = 1200;
// False (after the two-line error) when memory is short; else the tagged keys of List go into the
// table and out of the list until it is full.
bool RapidDelete_Init(ListWindow& list);
bool AddToRangeSet(uint16_t recNr);
bool IsInRangeSet(uint16_t recNr);
// The ranges in table order (first, last).
std::vector<std::pair<uint16_t, uint16_t>> RangeSetRanges();
// Clears the table (RapidDelete_Init does it too).
void ResetRangeSet();
void RapidUnsubscribe(TextWindow& window);
void RapidMarkDeleted(TextWindow& window, bool deleteBaseFiles);
void RapidDelete_Done();
// The areas the last rapid delete marked deleted (0 when it did not run since the last Init).
uint32_t LastRapidDeleteTotal();

}  // namespace crv
