/*
 * Builds an FtnAddress from its parts, storing each one as given without any check.
 */
#include "tests/addresses.h"

namespace crv::testutil {

FtnAddress Addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point, const std::string& domain) {
  FtnAddress a;
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  a.domain = domain;
  return a;
}

}  // namespace crv::testutil
