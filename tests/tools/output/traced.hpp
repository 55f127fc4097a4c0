#pragma once
// The tool run under strace, to see from outside the order of the calls that
// make outputs last (fsync, syncfs, the renames) and to stop it at a fixed
// call without any hook in the tool itself.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace vistrelle::test {

// strace's path from PATH; empty when it is not installed.
inline std::filesystem::path StracePath() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / "strace";
    std::error_code ec;
    if (!dir.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

// Why strace cannot be used here, or empty when it can: not installed, or
// ptrace refused (a container without the right to trace).
inline std::string WhyNoStrace() {
  const std::filesystem::path strace = StracePath();
  if (strace.empty()) return "strace is not installed (scripts/install-deps.sh installs it)";
  const CommandResult r = RunCommand({strace.string(), "-o", "/dev/null", "/bin/true"});
  if (r.exitCode != 0) return "strace cannot trace here: " + r.err;
  return {};
}

// One traced call: its name and its file arguments (a descriptor's path as
// strace -y gives it, a rename's two paths and its flags).
struct TracedCall {
  std::string name;
  std::string path;  // fsync, fdatasync, syncfs: the file or folder; rename*: from
  std::string to;    // rename*: to
  std::string flags;
};

// The calls of the tool's whole run of `args` (the tool's path first), in
// order, with the run's result; only calls that succeeded are kept.
struct TracedRun {
  CommandResult result;
  std::vector<TracedCall> calls;
};

inline TracedRun TraceDurability(const std::vector<std::string>& args, const std::filesystem::path& log) {
  std::vector<std::string> command = {StracePath().string(),
                                      "-f",
                                      "-y",
                                      "-s",
                                      "4096",
                                      "-o",
                                      log.string(),
                                      "-e",
                                      "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2"};
  // LeakSanitizer stops the world through ptrace at exit, which a traced
  // process cannot: under strace an ASan build checks everything but leaks.
  const char* asan = std::getenv("ASAN_OPTIONS");
  command.insert(command.end(),
                 {"-E", std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
  command.insert(command.end(), args.begin(), args.end());
  TracedRun run;
  run.result = RunCommand(command);
  const std::vector<std::uint8_t> bytes = ReadFileBytes(log);
  std::stringstream lines(std::string(bytes.begin(), bytes.end()));
  const std::regex sync(R"re(^\d+ +(fsync|fdatasync|syncfs)\(\d+<(.*)>\) += 0$)re");
  const std::regex rename(R"re(^\d+ +(rename)\("(.*)", "(.*)"\) += 0$)re");
  const std::regex renameat(R"re(^\d+ +(renameat2?)\([^,]*, "(.*)", [^,]*, "(.*)"(?:, (\w+))?\) += 0$)re");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, sync))
      run.calls.push_back({m[1], m[2], "", ""});
    else if (std::regex_match(line, m, rename) || std::regex_match(line, m, renameat))
      run.calls.push_back({m[1], m[2], m[3], m.size() > 4 ? std::string(m[4]) : ""});
  }
  return run;
}

}  // namespace vistrelle::test
