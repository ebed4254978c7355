// crvhelpc SOURCE OUTPUT: compiles the help source into the help file. Exit code 0 when written, 1
// when the source is refused or the file cannot be read or written (the reason on stderr).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "ui/helpcompiler.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crvhelpc SOURCE OUTPUT\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "crvhelpc: cannot read %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::ostringstream src;
  src << in.rdbuf();
  if (in.bad()) {
    std::fprintf(stderr, "crvhelpc: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string out, error;
  if (!crv::CompileHelp(src.str(), argv[1], crv::kHelpProgramId, out, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int rc = crv::platform::ReplaceFileAtomically(argv[2], out);
  if (rc != 0) {
    std::fprintf(stderr, "crvhelpc: cannot write %s: %s\n", argv[2], std::strerror(rc));
    return 1;
  }
  return 0;
}
