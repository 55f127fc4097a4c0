#pragma once
// Writes a set of files into one folder as a whole: every file or none.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vistrelle::cli {

struct OutputFile {
  std::string name;                     // a plain file name (UTF-8), already checked
  std::span<const std::uint8_t> bytes;
};

// Refuses (std::runtime_error, nothing written) when a file of that name is
// already in `folder` and `overwrite` is false, or when it is a folder, a
// symbolic link, a FIFO or a device (a rename would replace it). Then
// commits them together (OutputCommit): a failure leaves `folder` as it was.
// Creates `folder` and the folders on its way when they are missing, and
// removes them again when it fails.
void WriteFilesTogether(const std::filesystem::path& folder, std::span<const OutputFile> files, bool overwrite);

}  // namespace vistrelle::cli
