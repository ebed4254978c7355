// crvutil: for now it shows its banner and ends.
#include <cstdio>

#include "foundation/version.h"

int main() {
  std::printf("%s Util v%s\n\n", crv::kProductName, crv::kVersion);
  return 0;
}
