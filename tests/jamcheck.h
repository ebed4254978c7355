// Views of a JAM base from outside our code: the independent reader tests/read_jam.py and Debian's
// jamnntpd serving it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace crv::testutil {

// What read_jam.py --list reports; Rc is its exit status (0: the base is consistent).
struct JamListing {
  int rc = -1;
  std::string raw;
  uint32_t active = 0, baseNum = 0;
  struct Msg {
    uint32_t num;
    bool deleted;
    uint32_t processed;
    std::string msgid;
  };
  std::vector<Msg> msgs;
  std::vector<std::pair<uint32_t, uint32_t>> lastRead;
  std::vector<uint32_t> Live() const;
  std::map<uint32_t, std::string> IdsByNumber() const;  // live messages only
};
JamListing ReadJamListing(const std::string& base);

// The messages jamnntpd serves of Base (as the group TEST.ECHO, configuration files in Dir): number
// to its X-JAM-MSGID, or with Whole to the whole article. Group gets the GROUP answer and any
// failing answer after it.
std::map<uint32_t, std::string> JamServed(const std::string& dir, const std::string& base, std::string* group,
                                          bool whole = false);

}  // namespace crv::testutil
