/*
 * Runs the crvutil found under CRV_BINARY_DIR, either to its end with the output collected, or as
 * a child that StartUtil leaves running and WaitUtil collects.
 */
#include "tests/utilrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/run_python.h"

extern char** environ;

namespace crv::fixtures {

namespace {

const std::string kUtil = std::string(CRV_BINARY_DIR) + "/bin/crvutil";

}  // namespace

UtilRun RunUtil(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kUtil};
  argv.insert(argv.end(), args.begin(), args.end());
  UtilRun r;
  r.exitCode = RunProgram(argv, r.out, dir);
  return r;
}

pid_t StartUtil(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {kUtil};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, so that vector must be complete before this loop
  // and outlive the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno; any failure becomes -1.
  if (posix_spawn(&pid, kUtil.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int WaitUtil(pid_t pid) {
  int status = 0;
  // Blocks until the child ends and reaps it, so a pid can be waited for once.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace crv::fixtures
