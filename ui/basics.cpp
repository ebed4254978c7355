#include "ui/basics.h"

namespace crv {

char UpCase(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }

void ErrorBeep() {}

}  // namespace crv
