// Running external programs: an argument vector, never a shell; waited for; a signal is a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crv::platform {

struct ProcessResult {
  int startError = 0;   // errno of the start (0: the program ran)
  int exitCode = 0;     // exit status when it ended normally
  bool signaled = false;
  int signal = 0;       // the signal that ended it
  bool Succeeded() const { return startError == 0 && !signaled && exitCode == 0; }
};

// Starts Argv[0] (looked up along PATH when it holds no '/') with the arguments Argv, standard
// input from /dev/null, and waits for it. With DiscardOutput its standard output and error go to
// /dev/null as well. A WorkDir that is not empty is the program's current directory. A
// FileSizeLimit above 0 is the largest file the program may write (it is ended by SIGXFSZ when it
// writes past it); its standard output and error then go to /dev/null when they are files.
ProcessResult RunProcess(const std::vector<std::string>& argv, bool discardOutput, const std::string& workDir = "",
                         int64_t fileSizeLimit = 0);

// The full name of Prog found along PATH (an executable regular file), or empty. A name that holds
// a '/' is taken as it is when it is executable.
std::string FindInPath(std::string_view prog);

// A file name as one argument: a name that begins with '-' is passed as "./name" so that no
// program takes it for an option.
std::string FileArgument(std::string_view name);

// Splits a configured command at blanks into its words.
std::vector<std::string> SplitCommand(std::string_view command);

}  // namespace crv::platform
