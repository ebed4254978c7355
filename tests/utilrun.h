// Runs the built crvutil in an installation's directory, waiting for it or leaving it running.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace crv::fixtures {

struct UtilRun {
  int exitCode;
  std::string out;
};

// Runs crvutil with the arguments in Dir and collects what it prints.
UtilRun RunUtil(const std::string& dir, const std::vector<std::string>& args);
// Starts crvutil in Dir with its output thrown away; the process id, or -1.
pid_t StartUtil(const std::string& dir, const std::vector<std::string>& args);
// The exit code of a started crvutil, or -1 when it did not exit by itself.
int WaitUtil(pid_t pid);

}  // namespace crv::fixtures
