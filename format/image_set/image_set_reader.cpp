/*
 * Chains unwrapping and graph reading, then refuses a root of the wrong kind; the root's entries
 * are not looked at, so a missing config passes here.
 */
#include "format/image_set/image_set.hpp"

#include <string>

#include "common/error.hpp"

namespace vistrelle {

ObjectGraph DecodeImageSet(std::span<const std::uint8_t> package, const DecodeOptions& options) {
  ObjectGraph graph = ReadObjectGraph(DecompressPackage(package, options.container), options.graph);
  if (!graph.root().isMap() || graph.root().valueType() != MapValueType::Object)
    throw Error(Layer::ImageSet, "the root is not a map of text to object");
  return graph;
}

}  // namespace vistrelle
