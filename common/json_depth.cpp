/*
 * Tracks just the number of open brackets and whether the scan is inside a string, so its memory
 * use does not grow with nesting.
 */
#include "common/json_depth.hpp"

#include <string>

namespace vistrelle {

void CheckJsonDepth(std::string_view text, Layer layer, std::string_view what, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character, whatever it is
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth)
          throw Error::OverLimit(
              layer, std::string(what) + ": arrays and objects nest deeper than " + std::to_string(maxDepth), i);
        break;
      case ']':
      case '}':
        // A stray closing bracket leaves the count at 0; the unsigned value would otherwise wrap
        // to a huge depth.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
}

}  // namespace vistrelle
