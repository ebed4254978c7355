/*
 * Runs external programs without a shell, and offers helpers that split a command into words, find
 * a program and keep file names from being read as options. RunProcess describes the child's
 * descriptors, directory and signals to posix_spawnp, lowers this process's file size limit around
 * the start, then turns the wait status into a ProcessResult. It does not call the helpers: its
 * own lookup along PATH is left to posix_spawnp.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace crv::platform {
namespace {

// Directories can pass the X_OK test as well, hence the check for a regular file.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindInPath(std::string_view prog) {
  if (prog.empty()) return std::string();
  if (prog.find('/') != std::string_view::npos) {
    std::string p(prog);
    return IsExecutableFile(p) ? p : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty entry, as in "/bin::/usr/bin" or a PATH set to nothing, stands for the current
    // directory.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(prog);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::string();
}

std::string FileArgument(std::string_view name) {
  if (!name.empty() && name[0] == '-') return "./" + std::string(name);
  return std::string(name);
}

// Quotes have no meaning here: the command a "b c" gives three words, a, "b and c".
std::vector<std::string> SplitCommand(std::string_view command) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && command[i] == ' ') ++i;
    size_t j = i;
    while (j < command.size() && command[j] != ' ') ++j;
    if (j > i) words.emplace_back(command.substr(i, j - i));
    i = j;
  }
  return words;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, bool discardOutput, const std::string& workDir,
                         int64_t fileSizeLimit) {
  ProcessResult result;
  if (argv.empty() || argv[0].empty()) {
    result.startError = ENOENT;
    return result;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (discardOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (fileSizeLimit > 0) {
    // The limit holds for every file the program writes: output that goes to a file (this
    // program's output appended to a log) would end it once that file is past the limit.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
  }
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with the default signal actions, whatever handlers this program installed.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask passes through exec, so signals blocked in this program would stay blocked in
  // the child without this.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The child takes the limit over at its start; this program has it only while it starts it.
  struct rlimit saved {};
  const bool limited = fileSizeLimit > 0 && ::getrlimit(RLIMIT_FSIZE, &saved) == 0;
  if (limited) {
    struct rlimit lower = saved;
    // A soft limit above the hard one would be refused, so a hard limit at or below the requested
    // size leaves the soft limit as it was.
    if (lower.rlim_max == RLIM_INFINITY || lower.rlim_max > static_cast<rlim_t>(fileSizeLimit))
      lower.rlim_cur = static_cast<rlim_t>(fileSizeLimit);
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  // Restored before the wait, or this program's own writes would stay limited while the child
  // runs. Raising it again needs no privilege because the hard limit was not touched.
  if (limited) ::setrlimit(RLIMIT_FSIZE, &saved);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    result.startError = rc;
    return result;
  }
  int status = 0;
  // A signal handled in this program can interrupt the wait; it is started again so that the
  // child's status is still collected.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.startError = errno;
      return result;
    }
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else {
    result.signaled = true;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

}  // namespace crv::platform
