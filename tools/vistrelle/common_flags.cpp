/*
 * Keeps one CommonFlags object for the whole process; AddCommonFlags binds options directly to its
 * fields, so Flags() shows the parsed values once CLI11 has run.
 */
#include "common_flags.hpp"

namespace vistrelle::cli {

CommonFlags& Flags() {
  static CommonFlags flags;
  return flags;
}

void AddCommonFlags(CLI::App& command) {
  CommonFlags& f = Flags();
  command.add_flag("--force", f.force, "replace output files that are already there (refused otherwise)");
  CLI::Option* quiet = command.add_flag("-q,--quiet", f.quiet, "print nothing on success");
  // CLI11 rejects a command line that gives both -v and -q.
  command.add_flag("-v,--verbose", f.verbose, "say what is done, step by step (on stderr)")->excludes(quiet);
}

std::FILE* InfoStream() { return Flags().stdoutTaken ? stderr : stdout; }

}  // namespace vistrelle::cli
