#pragma once
// The nesting rule every JSON reader of the project that builds a tree
// applies before the JSON library sees the text: the library recurses over a
// tree (copying, comparing, destroying), so a deep enough text would reach
// the end of the stack. A reader driven by parse events against a fixed
// schema (the frame table's) refuses unknown nesting by itself.
#include <cstddef>
#include <string_view>

#include "common/error.hpp"

namespace vistrelle {

// Far deeper than any frame table, settings file, sprite sheet or editor
// file nests (theirs stay under ten), far short of the stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Throws Error::OverLimit(layer, "<what>: arrays and objects nest deeper
// than N", offset of the bracket that goes too deep) when `text` nests more
// than `maxDepth` arrays and objects. Brackets inside strings do not count;
// nothing else about the text is checked (the parser does that), and the
// scan is one pass without recursion.
void CheckJsonDepth(std::string_view text, Layer layer, std::string_view what, std::size_t maxDepth = kMaxJsonDepth);

}  // namespace vistrelle
