#pragma once
// The resource section of a clip module: its two resources, the package and
// then the clip's name, as `build` stamps it and `pack --resources` writes it.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vistrelle {

// `name` is the clip's display name (UTF-8), stored as its bytes.
std::vector<std::uint8_t> ClipResourceSection(std::string_view name, std::span<const std::uint8_t> package);

}  // namespace vistrelle
