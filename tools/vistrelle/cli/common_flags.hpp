#pragma once
// The flags every command takes, and the error that means the command line
// itself was wrong (exit status 2, with a hint), as opposed to a failure of
// the work (exit status 1).
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

namespace vistrelle::cli {

struct CommonFlags {
  bool force = false;        // replace outputs that are already there
  bool quiet = false;        // nothing on success
  bool verbose = false;      // say what is done, step by step
  bool stdoutTaken = false;  // an output goes to standard output: messages go to stderr
};

// The flags of the one command that runs.
CommonFlags& Flags();

// --force, -q/--quiet and -v/--verbose on `command`.
void AddCommonFlags(CLI::App& command);

// Where the report of a successful command goes: standard output unless an
// output file is written there.
std::FILE* InfoStream();

// A check for a count option held in 64 bits (--max-pixels, --max-bytes
// after its suffix is applied): only digits, within 64 bits and at least
// `least`. CLI11 alone would take "-5" or a number past 64 bits as a wrapped
// count, which is no limit at all.
CLI::Validator CountArgument(std::uint64_t least);

// A check for every option that names an output: an empty path is refused
// (extract wrote into the current folder and preview wrote ".webp" there).
CLI::Validator OutputPathArgument();

// A check for --export-charset: a code page this system can convert to.
CLI::Validator CharsetArgument();

// --export-charset on `sub`, bound to `charset`: build stamps and inspect
// expects the code page the project was configured with
// (VISTRELLE_EXPORT_NAME_CHARSET) unless the option says another.
CLI::Option* AddExportCharsetOption(CLI::App* sub, std::string& charset, const std::string& help);

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vistrelle::cli
