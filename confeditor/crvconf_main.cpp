// crvconf: the configuration editor.
#include <string>
#include <vector>

#include "confeditor/editormain.h"

// Passes on the arguments without the program name; RunConfEditor's result becomes the exit code.
int main(int argc, char** argv) {
  std::vector<std::string> params(argv + 1, argv + argc);
  return crv::RunConfEditor(params);
}
