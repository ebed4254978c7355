#include "foundation/deliveryledger.h"

#include <algorithm>

#include "foundation/message.h"

namespace crv {
namespace {
bool active = false;
std::vector<std::string> keys;

// The reader's own message, not one pushed above it while it is delivered.
bool Applies() { return active && Msg.PrevMsg == nullptr; }
}  // namespace

void Ledger_Begin(std::vector<std::string> earlier) {
  keys = std::move(earlier);
  active = true;
}

void Ledger_End() {
  active = false;
  keys.clear();
}

bool Ledger_Active() { return Applies(); }

bool Ledger_Reached(const std::string& key) {
  return Applies() && std::find(keys.begin(), keys.end(), key) != keys.end();
}

void Ledger_Note(const std::string& key) {
  if (Applies() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

const std::vector<std::string>& Ledger_Keys() { return keys; }

}  // namespace crv
