// Helpers of the message-base tests.
#include "tests/msgbase_testutil.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace crv::testutil {

// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X in place, hence the
// writable, null-terminated buffer. The path ends in a slash so that callers can append names
// directly; when mkdtemp fails it stays empty, and the destructor removes nothing.
ScratchDir::ScratchDir(const std::string& tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/crv-" + tag + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  char* made = ::mkdtemp(buf.data());
  path_ = made ? std::string(made) + "/" : std::string();
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) {
    // With an error code remove_all reports failures there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

namespace {

// Runs Argv with standard input from Input (a file, empty: /dev/null) in Dir, Env added to our
// environment; standard output (and error, when Both) in Out.
int Spawn(const std::vector<std::string>& argv, const std::string& input, std::string* out, const std::string& dir,
          const std::vector<std::string>& env, bool both) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in the order they are added: the input is opened before the change of
  // directory, so a relative input path counts from our own directory.
  posix_spawn_file_actions_addopen(&fa, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  if (both) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addclose(&fa, pipefd[1]);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The added variables stand before the inherited ones, so a lookup that takes the first match
  // finds the caller's value.
  std::vector<std::string> envText(env);
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  // The write end had to be closed on our side, or read would never see the end. Reading finishes
  // before waitpid, because a child with more output than the pipe holds would otherwise block and
  // never exit.
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  if (out) *out = data;
  // Exit status 3 returns 3; a child killed by a signal returns -1, so 0 stands for a normal,
  // successful exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* out, const std::string& dir) {
  return Spawn(argv, "", out, dir, {}, false);
}

int RunProgramWithInput(const std::vector<std::string>& argv, const std::string& input, std::string* out,
                        const std::vector<std::string>& env) {
  return Spawn(argv, input, out, "", env, true);
}

bool ChownTree(const std::string& path, const std::string& user) {
  const passwd* pw = ::getpwnam(user.c_str());
  if (pw == nullptr) return false;
  std::error_code ec;
  if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  // A path that is not a directory is finished with the chown above. Inside a tree lchown changes
  // symbolic links themselves, not the files they point to.
  if (!std::filesystem::is_directory(path, ec)) return !ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (::lchown(it->path().c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  return !ec;
}

std::vector<std::string> FileNamesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, just as an empty file does; FileExistsAt
// tells a missing one apart.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WriteFileBytes(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  return static_cast<bool>(f);
}

bool FileExistsAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

ForeignLock::ForeignLock(const std::string& path, long start, long len) {
  fd_ = ::open(path.c_str(), O_RDWR);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  // An open-file-description lock conflicts even with locks taken by this same process, which
  // ordinary record locks do not, so the code under test meets it like another program's lock.
  // F_OFD_SETLK does not wait: if the range is taken, locked_ is false.
  locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

void ForeignLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  // Going over the limit raises SIGXFSZ, which by default ends the process. Ignoring it first
  // makes the write fail with an error that the code under test has to handle.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &oldAction_);
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  struct rlimit limit = saved_;
  // Only the soft limit is lowered, so the destructor can raise it again without privileges.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::sigaction(SIGXFSZ, &oldAction_, nullptr);
}

}  // namespace crv::testutil
