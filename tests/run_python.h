// Runs one of the python3 readers of tests/ and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace crv::fixtures {

// Runs python3 tests/<script> with the arguments; returns the exit status (-1 when it could not
// be started or ended by a signal) and puts its standard output into Output.
int RunPythonReader(const std::string& script, const std::vector<std::string>& args, std::string& output);

// Runs a program (found on PATH) with the arguments, in directory Dir when it is not empty, with
// Input on its standard input; returns the exit status as RunPythonReader does.
int RunProgram(const std::vector<std::string>& argv, std::string& output, const std::string& dir = "",
               const std::string& input = "");

}  // namespace crv::fixtures
