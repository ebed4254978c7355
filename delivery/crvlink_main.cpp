// crvlink: for now it shows its banner, loads the configuration and ends.
#include <cstdio>

#include "foundation/systemconfig.h"
#include "foundation/tdb.h"
#include "foundation/version.h"

int main() {
  std::printf("%s v%s\n\n", crv::kProductName, crv::kVersion);
  std::fflush(stdout);
  crv::Tdb_Init();
  // A configuration that cannot be loaded ends the run as failed; the loader told why.
  if (!crv::LoadSystemConfig(crv::ConfigProgram::Gateway)) return 1;
  return 0;
}
