/*
 * Runs a child program with pipes on its standard input and output, and waits for it to end.
 * RunProgram writes the whole input, closes that pipe, reads until end of file and then reaps the
 * child; RunPythonReader only builds the command line for it.
 */
#include "tests/run_python.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace crv::fixtures {

int RunProgram(const std::vector<std::string>& argvIn, std::string& output, const std::string& dir,
               const std::string& input) {
  output.clear();
  std::vector<std::string> argv = argvIn;
  // These pointers lead into argv, which must not change until the spawn is done.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int fds[2];
  int in[2];
  if (pipe(fds) != 0) return -1;
  if (pipe(in) != 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  // The child drops the original pipe ends after the dup2 steps. If it kept in[1], its own
  // standard input would never reach end of file.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addclose(&actions, in[0]);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or the read loop below would wait forever after
  // the child exits.
  close(fds[1]);
  close(in[0]);
  if (rc != 0) {
    close(fds[0]);
    close(in[1]);
    return -1;
  }
  // Small inputs only: the pipe takes them before the program reads its output's worth.
  size_t off = 0;
  while (off < input.size()) {
    ssize_t n = write(in[1], input.data() + off, input.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  // Tells the child that its input is complete, also when that input is empty.
  close(in[1]);
  char buf[65536];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 3 returns 3; death by a signal returns -1, the same as a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunPythonReader(const std::string& script, const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> argv = {"python3", std::string(CRV_SOURCE_DIR) + "/tests/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, output);
}

}  // namespace crv::fixtures
