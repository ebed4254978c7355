// crvtest: the routing test program.
#include "routetest/routetest.h"

int main() {
  crv::StartRouteTestUnits();
  return crv::RunRouteTest();
}
