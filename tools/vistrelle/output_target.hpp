#pragma once
// Where a command's output files go, under one policy for every command:
// - "-" is standard output (one output at most);
// - an existing file is replaced only with --force, through a temporary file
//   beside it and a rename, so that a failure leaves it as it was;
// - a symbolic link is followed and the file it names is replaced, never the
//   link itself; a link to nothing is refused;
// - a FIFO or a character device (a terminal, /dev/null) is written through;
// - a folder, a block device or a socket is refused.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vistrelle::cli {

inline constexpr std::string_view kStandardOutput = "-";

struct OutputRequest {
  std::string target;  // "-" or a path as UTF-8 text
  std::span<const std::uint8_t> bytes;
  bool executable = false;  // a module: with the execute bits, as linkers make them
};

// Refuses, before any work is done, whatever WriteOutputs would refuse:
// UsageError for two outputs on standard output or the same path twice,
// std::runtime_error for the rest. Marks standard output as taken.
void CheckOutputTargets(std::span<const std::string> targets, bool force);

class OutputCommit;

// Prints a committed OutputCommit's notes on stderr, unless --quiet.
void TellNotes(const OutputCommit& commit);

// Checks again, writes every file to a temporary beside it, and only then
// moves them into place and writes the streams; a failure before that point
// leaves every target as it was.
void WriteOutputs(std::span<const OutputRequest> outputs, bool force);

}  // namespace vistrelle::cli
