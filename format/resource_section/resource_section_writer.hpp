#pragma once
// A module's resource section written from its entries, in the layout
// resource_section.hpp describes.
#include <cstdint>
#include <span>
#include <vector>

#include "format/resource_section/resource_section.hpp"

namespace vistrelle {

std::vector<std::uint8_t> WriteResourceSection(std::span<const ResourceEntry> entries);

}  // namespace vistrelle
