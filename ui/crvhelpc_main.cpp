// crvhelpc SOURCE... OUTPUT: compiles the help sources, in the order given, into one help file. Exit
// code 0 when written, 1 when a source is refused or a file cannot be read or written (the reason on
// stderr).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "ui/helpcompiler.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crvhelpc SOURCE... OUTPUT\n");
    return 1;
  }
  std::vector<crv::HelpSource> sources;
  for (int i = 1; i < argc - 1; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "crvhelpc: cannot read %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
    std::ostringstream src;
    src << in.rdbuf();
    if (in.bad()) {
      std::fprintf(stderr, "crvhelpc: cannot read %s\n", argv[i]);
      return 1;
    }
    sources.push_back({argv[i], src.str()});
  }
  const char* output = argv[argc - 1];
  std::string out, error;
  if (!crv::CompileHelp(sources, crv::kHelpProgramId, out, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int rc = crv::platform::ReplaceFileAtomically(output, out);
  if (rc != 0) {
    std::fprintf(stderr, "crvhelpc: cannot write %s: %s\n", output, std::strerror(rc));
    return 1;
  }
  return 0;
}
