// Helpers of the message-base tests: scratch directories, running real programs, file bytes.
#pragma once

#include <signal.h>
#include <sys/resource.h>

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
// The same with standard input from the file Input (empty: /dev/null) and Env ("NAME=value")
// added to the environment; Out gets standard output and error.
int RunProgramWithInput(const std::vector<std::string>& argv, const std::string& input, std::string* out,
                        const std::vector<std::string>& env = {});
// Gives Path and everything below it to User and its group (the servers the tests run write
// there under their own ids); false on any error.
bool ChownTree(const std::string& path, const std::string& user);
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& data);
bool FileExistsAt(const std::string& path);
// The names of the entries of Dir, sorted.
std::vector<std::string> FileNamesIn(const std::string& dir);

// Holds a write lock on bytes start.. of a base file from an open file description of its own, as
// another program holding the base's lock does; released at Release() or destruction.
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& path, long start = 0, long len = 2);
  ~ForeignLock() { Release(); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  void Release();
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// While it lives no file may grow past Bytes (writes beyond fail with EFBIG, SIGXFSZ ignored):
// a full disk for one process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  struct sigaction oldAction_ {};
  struct rlimit saved_ {};
  bool ok_ = false;
};

}  // namespace crv::testutil
