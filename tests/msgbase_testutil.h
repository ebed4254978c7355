// Helpers of the message-base tests: scratch directories, running real programs, file bytes.
#pragma once

#include <string>
#include <vector>

namespace crv::testutil {

// A fresh directory under the temporary directory, removed with everything in it at destruction.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }  // ends in '/'
 private:
  std::string path_;
};

// Runs Argv (no shell) in Dir (empty: current), with stdin from /dev/null; returns the exit status
// (-1 when it could not run or died by a signal) and the standard output in Out.
int RunProgram(const std::vector<std::string>& argv, std::string* out, const std::string& dir = "");
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& data);
bool FileExistsAt(const std::string& path);

}  // namespace crv::testutil
