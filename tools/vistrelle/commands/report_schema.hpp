#pragma once
// The versioned names of the JSON reports (inspect --json, load --json); the
// JSON Schema that describes both is docs/report.schema.json. A change that
// removes or renames a member, or changes its meaning, takes a new number.
namespace vistrelle::cli {

inline constexpr const char* kInspectSchema = "vistrelle-inspect/1";
inline constexpr const char* kLoadSchema = "vistrelle-load/1";

}  // namespace vistrelle::cli
