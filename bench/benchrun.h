// What the paired benchmarks share: a program run timed with its largest resident size, the bytes
// a run left in a tree, and the median of the paired ratios.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace crv::bench {

struct RunResult {
  double seconds = -1;  // negative on failure
  long maxRssKb = 0;
};

// Runs Argv in Dir with its output thrown away and its standard input from the file Input
// (empty: inherited); a failure is an exit status other than 0.
inline RunResult Timed(const std::vector<std::string>& argv, const std::string& dir, const std::string& input = "") {
  RunResult r;
  std::fflush(stdout);  // the child's freopen would write what is buffered a second time
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    if (!input.empty()) {
      const int in = open(input.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(127);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.maxRssKb = ru.ru_maxrss;
  return r;
}

// The bytes of the regular files below Dir, only of those with the extension Extension unless it
// is empty.
inline long long BytesBelow(const std::string& dir, const std::string& extension = "") {
  namespace fs = std::filesystem;
  long long n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && (extension.empty() || it->path().extension() == extension))
      n += static_cast<long long>(it->file_size());
  return n;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace crv::bench
