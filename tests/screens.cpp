/*
 * Hooks into the console's key reads and keeps the screen text at each one. StartRecordingScreens
 * clears earlier state, so stages and the first-read callback must be set after it.
 */
#include "tests/screens.h"

#include <deque>
#include <functional>

#include "platform/console.h"

namespace crv::fixtures {

namespace {

std::vector<std::string> g_screens;
std::deque<std::vector<std::string>> g_stages;
std::function<void()> g_onFirstRead;

void Record() {
  if (g_onFirstRead) {
    // Taken out before the call, so the callback can itself set a new one for the next read.
    auto f = std::move(g_onFirstRead);
    g_onFirstRead = nullptr;
    f();
  }
  // One stage at most per read: with two stages queued, the second waits until the first one's
  // keys are used up.
  if (platform::PendingKeys() == 0 && !g_stages.empty()) {
    for (const std::string& k : g_stages.front()) platform::TypeKeys(k);
    g_stages.pop_front();
  }
  g_screens.push_back(platform::ScreenText());
}

}  // namespace

void StartRecordingScreens() {
  g_screens.clear();
  g_stages.clear();
  g_onFirstRead = nullptr;
  platform::SetKeyReadObserver(Record);
}

void TypeInStages(const std::vector<std::vector<std::string>>& stages) {
  for (const auto& stage : stages) g_stages.push_back(stage);
}

void OnFirstRead(std::function<void()> f) { g_onFirstRead = std::move(f); }

const std::vector<std::string>& RecordedScreens() { return g_screens; }

bool SomeScreenHolds(std::string_view text) {
  for (const std::string& s : g_screens)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace crv::fixtures
