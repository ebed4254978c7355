#include "tests/screens.h"

#include "platform/console.h"

namespace crv::fixtures {

namespace {

std::vector<std::string> g_screens;

void Record() { g_screens.push_back(platform::ScreenText()); }

}  // namespace

void StartRecordingScreens() {
  g_screens.clear();
  platform::SetKeyReadObserver(Record);
}

const std::vector<std::string>& RecordedScreens() { return g_screens; }

bool SomeScreenHolds(std::string_view text) {
  for (const std::string& s : g_screens)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace crv::fixtures
