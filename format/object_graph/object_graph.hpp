#pragma once
// The object-graph stream: the record subset that carries an image set
// (ten record types, six class layouts), read into a GraphValue tree.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/object_graph/graph_value.hpp"

namespace vistrelle {

// Maps nest at most this deep (the image set needs 2); deeper streams are
// refused rather than risk the stack anywhere the tree is walked.
inline constexpr std::size_t kDefaultMaxMapDepth = 64;

// What a decoded tree may take beyond the stream's own size: its index of
// records, its maps' entries and the bookkeeping of building it together stay
// within the stream's size plus this much. Streams whose records make a bigger
// tree (thousands of tiny pairs sharing their keys and values) are refused.
inline constexpr std::size_t kTreeBytesAllowance = 64 * 1024;

struct ReadGraphOptions {
  std::size_t maxMapDepth = kDefaultMaxMapDepth;
};

// A decoded stream. The tree's texts and bitmaps are views into `storage`, so
// the PNG bytes are never copied; moving an ObjectGraph keeps them valid.
class ObjectGraph {
 public:
  ObjectGraph() = default;
  ObjectGraph(std::vector<std::uint8_t> storage, GraphValue root)
      : storage_(std::move(storage)), root_(std::move(root)) {}
  ObjectGraph(ObjectGraph&&) noexcept = default;
  ObjectGraph& operator=(ObjectGraph&&) noexcept = default;
  ObjectGraph(const ObjectGraph&) = delete;
  ObjectGraph& operator=(const ObjectGraph&) = delete;

  const GraphValue& root() const noexcept { return root_; }
  std::span<const std::uint8_t> storage() const noexcept { return storage_; }

 private:
  std::vector<std::uint8_t> storage_;
  GraphValue root_;
};

// Reads the stream in one pass (nested records on an explicit stack, never the
// call stack), then resolves references, which may point either way, and
// builds the tree from the header's RootId. The root may be a text, a map or a
// bitmap; DecodeImageSet asks for more.
//
// Beyond the record rules it refuses:
// - any byte after MessageEnd;
// - a pair that is not written in place as an element of its array, and a
//   ClassWithId whose MetadataId names a record without the full layout;
// - a tree that would outgrow the memory budget above (the refusal names the
//   map at which it would);
// - maps nesting deeper than options.maxMapDepth;
// - a map reached twice, whether it contains itself or two pairs name it, and
//   a pair array shared by two maps (copies could grow the tree exponentially).
// A text or bitmap that several pairs name is no such risk: each pair gets its
// own view of the same bytes.
// No count or length is trusted before the bytes that remain can back it.
// Throws Error(Layer::ObjectGraph, message, offset, record): the byte
// offset of the record or field at fault and the record's index counted from 0.
ObjectGraph ReadObjectGraph(std::vector<std::uint8_t> stream, const ReadGraphOptions& options = {});

}  // namespace vistrelle
