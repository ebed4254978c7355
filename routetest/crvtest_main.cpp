// crvtest: for now it shows its banner and ends.
#include <cstdio>

#include "foundation/version.h"

int main() {
  std::printf("%s Test v%s\n\n", crv::kProductName, crv::kVersion);
  return 0;
}
