// An FTN address written out in a test: Addr(2, 200, 300) is 2:200/300.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"

namespace crv::testutil {

FtnAddress Addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0, const std::string& domain = "");

}  // namespace crv::testutil
