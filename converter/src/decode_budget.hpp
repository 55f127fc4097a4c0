#pragma once
// The decode budget's checks, made from the PNG headers before decoding
// (internal).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "morvane/morvane.h"
#include "format/object_graph/graph_value.hpp"

namespace morvane::detail {

// Bytes of RGBA pixels the PNG data decodes to, from its header.
std::uint64_t ImageBytes(std::span<const std::uint8_t> png);

// Throws an over-limit refusal naming `what` when `bytes` is over the budget.
void RequireWithinBudget(std::uint64_t bytes, std::string_view what);

// Every pair's image, each counted, since each is handed out as its own copy.
void RequireFramesWithinBudget(const std::vector<vistrelle::MapEntry>& pairs);

}  // namespace morvane::detail
