// The area editor's two lists: the area groups to work in, and the areas of those groups with
// creation, editing, deletion (one, tagged, or many by the rapid delete), moving tagged areas to
// another group and the global changes.
#pragma once

#include <string>

#include "foundation/areaindex.h"

namespace crv {

// "Area definitions" of the main menu: the group list until Esc.
void SelectAreaGroups();
// The area list of Groups until Esc.
void RunAreaList(const GroupSet& groups);
// "Text " + the bar of Percent (0..100) in ten characters + " (Percent%)  ".
std::string ProgressBarText(int percent);

}  // namespace crv
