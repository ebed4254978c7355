// Keys as an xterm sends them, for tests that type into the headless console; each entry of a key
// list goes in as one burst followed by a pause (so that a lone Esc is the Esc key).
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

namespace crv::fixtures {

inline const std::string kEnter = "\r", kEsc = "\x1b", kTab = "\t", kShiftTab = "\x1b[Z", kBackspace = "\x7f";
inline const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D", kHome = "\x1b[H",
                         kEnd = "\x1b[F", kIns = "\x1b[2~", kDel = "\x1b[3~";
inline const std::string kCtrlEnd = "\x1b[1;5F", kCtrlLeft = "\x1b[1;5D", kCtrlRight = "\x1b[1;5C";
inline const std::string kCtrlF = "\x06", kCtrlY = "\x19";
inline const std::string kF1 = "\x1bOP", kF2 = "\x1bOQ", kF3 = "\x1bOR", kF5 = "\x1b[15~", kF6 = "\x1b[17~",
                         kF7 = "\x1b[18~", kF10 = "\x1b[21~";

inline void Type(const std::vector<std::string>& keys) {
  for (const auto& k : keys) platform::TypeKeys(k);
}

}  // namespace crv::fixtures
