#pragma once
// The one way a command's outputs reach the user's files: all of them or
// none (OutputCommit), under one policy for every command.
//
// A path the user named (-o, --package, --resources, extract's folder):
// - "-" is standard output (one output at most);
// - an existing file is replaced only with --force, through a temporary file
//   beside it and a rename, so that a failure leaves it as it was;
// - a symbolic link is followed and the file (or folder) it names is
//   replaced, never the link itself; a link to nothing is refused;
// - a FIFO or a character device (a terminal, /dev/null) is written through;
// - a folder where a file is wanted, a block device or a socket is refused.
// A name that comes from the input being read (a bitmap key: the files in
// extract's folder) is never followed: what is there under it must be a
// regular file, replaced only with --force; a link, a FIFO, a device or a
// folder is refused, so that a clip cannot write outside the folder.
#include <cstdint>
#include <filesystem>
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

// Prints notes about replaced files (a committed OutputCommit's) on stderr,
// unless --quiet.
void TellNotes(std::span<const std::string> notes);
void TellNotes(const OutputCommit& commit);

// Checks again, writes every file to a temporary beside it, and only then
// moves them into place and writes the streams; a failure before that point
// leaves every target as it was.
void WriteOutputs(std::span<const OutputRequest> outputs, bool force);

struct OutputFile {
  std::string name;  // a plain file name (UTF-8) from the input, already checked
  std::span<const std::uint8_t> bytes;
};

// Writes `files` into `folder` as a whole: every file or none. Refuses
// (std::runtime_error, nothing written) what the policy above refuses, and
// a file already there unless `overwrite`. Creates `folder` and the folders
// on its way when they are missing, and removes them again when it fails.
// The whole folder is built beside the old one and swapped in by one rename
// where it can be (even SIGKILL then leaves the old folder or the new one);
// otherwise the files go in one by one through OutputCommit.
void WriteFilesTogether(const std::filesystem::path& folder, std::span<const OutputFile> files, bool overwrite);

}  // namespace vistrelle::cli
