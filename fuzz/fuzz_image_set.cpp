// The whole decode a module runs, then what a host does with the result:
// check the relations and decode every bitmap.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "format/image_set/image_set.hpp"
#include "format/image_set/relations.hpp"
#include "format/png/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vistrelle::DecodeOptions options;
#ifndef VISTRELLE_FUZZ_REAL_LIMITS
  // Small streams keep the search fast; the real-limits build keeps the default.
  options.container.maxStreamSize = 16u << 20;
#endif
  try {
    const vistrelle::ObjectGraph graph = vistrelle::DecodeImageSet(std::span(data, size), options);
    (void)vistrelle::CheckRelations(graph.root());
    if (const vistrelle::GraphValue* bitmaps = graph.root().Find("bitmaps"); bitmaps && bitmaps->isMap()) {
      for (const vistrelle::MapEntry& e : bitmaps->entries()) {
        if (!e.value.isBitmap()) continue;
        try {
          (void)vistrelle::DecodeBitmap(e.value.bitmap());
        } catch (const vistrelle::Error&) {
        }
      }
    }
  } catch (const vistrelle::Error&) {
  }
  return 0;
}
