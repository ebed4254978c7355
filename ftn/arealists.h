// Area listings for one link (the link of AreaFixState): the areas it may connect to (connected
// ones marked "+"), the areas it is connected to, and the notification listing; each grouped by the
// link's groups, sorted by name, between a header and a footer the operator may replace by text
// files. The NOTIFY job sends links their settings and the notification listing.
#pragma once

#include <string>
#include <vector>

#include "foundation/records.h"

namespace crv {

void ListAvailableAreas();
void ListConnectedAreas();
void ListNotifyAreas();

// One area line as the listings write it: the name (with Mark, "+" or a blank before it) and the
// comment, split into the lines the reader sees.
std::vector<std::string> AreaListingLines(const std::string& name, const std::string& comment, bool mark,
                                          bool subscribed);

// The NOTIFY job: every link that asked for notifications, or only the one of AreaFixState's
// NotifyTarget (an FTN address or a UUCP name) whatever its setting.
void NotifyUsers();
void NotifyFtnLink(const UserRecord& user, uint16_t userRecNr);
void NotifyRfcLink(const UserRecord& user, uint16_t userRecNr);

}  // namespace crv
