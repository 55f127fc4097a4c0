#pragma once
// The versioned names of the JSON reports (inspect --json, load --json); the
// JSON Schema that describes both is docs/report.schema.json. A change that
// removes or renames a member, or changes its meaning, takes a new number.
#include <string_view>

namespace vistrelle::cli {

inline constexpr const char* kInspectSchema = "vistrelle-inspect/1";
inline constexpr const char* kLoadSchema = "vistrelle-load/1";

// What a command that reads clips says about a file it cannot read.
inline constexpr std::string_view kNotAClipHint =
    "not a clip module (.so, .dll), a package, a resource section or an object-graph stream";

}  // namespace vistrelle::cli
