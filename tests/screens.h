// The screens a user would have seen while the program waited for keys: the headless console's text
// at every key read, kept until the next StartRecordingScreens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace crv::fixtures {

void StartRecordingScreens();
const std::vector<std::string>& RecordedScreens();
// Whether any recorded screen holds Text (CP437 bytes, rows joined with '\n').
bool SomeScreenHolds(std::string_view text);

}  // namespace crv::fixtures
