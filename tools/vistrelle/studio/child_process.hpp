#pragma once
// The studio does its work by running this very executable's commands, so
// the page and the command line share every step and every message. Each
// command runs as a child process with its output in files.
#include <filesystem>
#include <string>
#include <vector>

namespace vistrelle::studio {

struct CommandResult {
  int status = -1;     // the command's exit status; -1 when it could not run or was killed
  std::string output;  // standard output
  std::string errors;  // standard error
};

// The path of the running executable.
std::filesystem::path SelfExecutable();

// Runs `self args...` with standard input empty and both outputs captured
// through files in `scratch` (a folder only this process writes). Throws
// std::runtime_error when the process cannot be started.
CommandResult RunSelf(const std::vector<std::string>& args, const std::filesystem::path& scratch);

}  // namespace vistrelle::studio
