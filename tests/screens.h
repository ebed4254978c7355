// The screens a user would have seen while the program waited for keys: the headless console's text
// at every key read, kept until the next StartRecordingScreens.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace crv::fixtures {

void StartRecordingScreens();
const std::vector<std::string>& RecordedScreens();
// Keys that are not typed ahead: each stage goes into the queue at a key read that finds the
// queue empty (a program that only looks for a waiting key between reads does not see them).
void TypeInStages(const std::vector<std::vector<std::string>>& stages);
// F runs once, at the next key read.
void OnFirstRead(std::function<void()> f);
// Whether any recorded screen holds Text (CP437 bytes, rows joined with '\n').
bool SomeScreenHolds(std::string_view text);

}  // namespace crv::fixtures
