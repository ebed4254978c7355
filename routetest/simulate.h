// The four screens of crvtest's main menu: a netmail or an e-mail typed on a form and run through
// the gateway's delivery on F10, the control flags the simulations obey, and the routing tables.
#pragma once

#include <string>

namespace crv {

// The form values; they keep what was typed for the whole run (blank-padded to their widths).
struct SimulationForm {
  std::string FromUser;    // 35
  std::string FromAka;     // 48
  std::string ToUser;      // 35
  std::string ToAka;       // 48
  std::string ToLine;      // 50
  std::string Envelope;    // 255
  std::string ToHeader;    // 255
  std::string FromHeader;  // 255
};
extern SimulationForm SimValues;
// The values at start: the sysop as sender, zero addresses, a sample e-mail sender.
void ResetSimulationForm();

// One simulation of the values in SimValues (what F10 does on the two forms); the log is closed
// afterwards so that it can be read while crvtest runs. SimulateEmailNow is false (and does
// nothing) without an envelope address.
void SimulateNetmailNow();
bool SimulateEmailNow();

void SimulateNetmail();
void SimulateEmail();
void EditControlFlags();
void ShowRoutingTables();

}  // namespace crv
