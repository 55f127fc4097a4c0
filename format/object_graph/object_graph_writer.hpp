#pragma once
// The object-graph stream written by the serializer's ordering rules.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/object_graph/graph_value.hpp"

namespace vistrelle {

// Writes `root` by the ordering rules, so that writing a decoded stream's tree
// again reproduces it byte for byte. A map stores Version = its pair count,
// HashSize per HashSizeForPairs and a KeyValuePairs array of exactly its pairs;
// an empty map keeps the same four members with Version 0, HashSize 0 and a
// pair array of length 0. Texts are not deduplicated: each occurrence is its
// own BinaryObjectString. Any root kind is written (the image set's is a map of
// value type Object). Throws Error(Layer::ObjectGraph) for a tree the
// reader would refuse: a key twice in one map, a non-bitmap in a map of
// bitmaps, invalid UTF-8, or a size beyond 32 bits.
std::vector<std::uint8_t> WriteObjectGraph(const GraphValue& root);

// The same, and where the bytes of `text`, a text value of root's tree, went:
// their offset in the stream, so that a caller may let go of its own copy and
// read them back from the stream later. The offset is 0 when `text` is not in
// the tree.
std::vector<std::uint8_t> WriteObjectGraph(const GraphValue& root, const GraphValue& text, std::size_t& textOffset);

}  // namespace vistrelle
