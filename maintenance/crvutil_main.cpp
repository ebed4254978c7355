// crvutil: the maintenance utility.
#include <string>
#include <vector>

#include "maintenance/utilmain.h"

// Drops the program name; the result of RunMaintenance becomes the exit code.
int main(int argc, char** argv) {
  std::vector<std::string> params(argv + 1, argv + argc);
  return crv::RunMaintenance(params);
}
