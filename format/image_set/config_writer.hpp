#pragma once
// The config text in the exact stored layout: two-space indent, CR LF, no
// final line break.
#include <string>

#include "format/image_set/clip_config.hpp"

namespace vistrelle {

std::string WriteConfig(const ClipConfig& config);

}  // namespace vistrelle
