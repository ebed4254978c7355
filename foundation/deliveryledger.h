// What the message in hand has reached. A reader that keeps an input after a partial failure
// records, for each message, the destinations its copies reached; the next run hands those back
// here before the message is delivered, and every delivering step that names its destination by
// a key ("area 3", "echo 3 to 7") skips the ones an earlier run reached. Only the message a
// reader handed over counts: a bounce or report built while it is delivered is a message of its
// own and reaches its destinations anew.
#pragma once

#include <string>
#include <vector>

namespace crv {

// A reader's message is about to be delivered; Earlier holds what earlier runs reached.
void Ledger_Begin(std::vector<std::string> earlier);
// Its delivery is over: the steps deliver everything again.
void Ledger_End();
// Whether a reader's message is being delivered (the steps build their keys only then).
bool Ledger_Active();
// True when an earlier run delivered the copy for Key: the step skips it.
bool Ledger_Reached(const std::string& key);
// The copy for Key is written now.
void Ledger_Note(const std::string& key);
// What the message has reached so far, the earlier runs' keys included.
const std::vector<std::string>& Ledger_Keys();

}  // namespace crv
