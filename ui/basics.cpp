#include "ui/basics.h"

#include "platform/console.h"

namespace crv {

char UpCase(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }

// The one sound: a bell on the terminal; the headless console counts it.
void ErrorBeep() { platform::ConsoleBeep(); }

}  // namespace crv
