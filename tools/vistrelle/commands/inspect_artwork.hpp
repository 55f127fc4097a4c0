#pragma once
// inspect on an Aseprite or Piskel file: what it holds before packing (its
// canvas, layers, frames and tags) and whether pack composes it as it is.
#include <filesystem>
#include <optional>

namespace vistrelle::cli {

// The exit status when `input` is such a file (its report printed, as JSON
// when `json`), or nothing when it is not one.
std::optional<int> InspectArtworkFile(const std::filesystem::path& input, bool json);

}  // namespace vistrelle::cli
