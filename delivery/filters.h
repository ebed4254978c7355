// Message filters: the operator's filter records of config.tdb, tested in their stored order on
// every message before it is delivered. A matching filter moves, copies, forwards or sends a copy
// of the message by changing its destinations, or leaves an action (delete, bounce, redirect,
// save) in the message for central delivery to carry out.
#pragma once

#include <cstdint>
#include <string>

#include "delivery/deliver.h"
#include "foundation/flexconfig.h"

namespace crv {

// Filter actions as stored.
enum FilterActions : uint8_t {
  faMoveTo = 0,
  faCopyTo = 1,
  faDelete = 2,
  faForwardTo = 3,
  faCcTo = 4,
  faBounceBack = 5,
  faBounceTo = 6,
  faRedirectTo = 7,
  faSaveTo = 8,
  faNone = 9,
};

// The filter scan of the current message; Outbound: it was written on this system.
void Mappers(bool outbound);
// The one-line text of a filter as the log shows it.
std::string DescribeFilter(const FilterRecord& filter);
// The recipient of a Forward or CC filter.
std::string FilterTargetText(const FilterRecord& filter);
// The filter's recipient as a new destination.
void AddFilterForwardDest(const FilterRecord& filter);
// Frees the chain (with its "Not delivered to" lines) and empties the area slots.
void DropAllDestinations();
// Writes the current message into a new file for the filter at Msg.FilterPos; false (after a
// level 1 line) when the file could not be created or written whole.
bool SaveMessage();
// One stored line into the save file, cut at its carriage returns; false when a write failed.
bool WriteSaveLine(int fd, const std::string& line);
// The target of a bounce filter, read again from config.tdb.
bool ReadFilterBounce(int32_t filterPos, FilterBounceTarget& target);

}  // namespace crv
