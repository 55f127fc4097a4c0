#pragma once
// The one policy of writer.hpp, for one target at a time.
#include <filesystem>
#include <string>

namespace vistrelle::cli {

// Who named the target: the user (a path on the command line, "-" and
// links allowed), or the input being read (a bitmap key: regular files only).
enum class NamedBy { User, Input };

enum class TargetKind { StandardOutput, File, WriteThrough };

struct Target {
  TargetKind kind = TargetKind::File;
  std::filesystem::path path;  // for File: the file to create or replace (a link's target)
};

// `shown` names the target in messages (what the user typed, for User).
// Throws UsageError for an empty path, std::runtime_error for whatever else
// the policy refuses (an existing file without `force` among it).
Target ClassifyTarget(const std::filesystem::path& path, const std::string& shown, bool force, NamedBy namedBy);

}  // namespace vistrelle::cli
