// crvlink: the gateway. The units start in their fixed order, then the main block runs.
#include <string>
#include <vector>

#include "delivery/gateway.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  using namespace crv;
  platform::KeepFreedMemoryForReuse();
  StartGatewayUnits();
  std::vector<std::string> params(argv + 1, argv + argc);
  return RunGateway(params, argc > 0 ? argv[0] : "crvlink");
}
