#pragma once
// The object-graph stream: the record subset that carries an image set
// (ten record types, six class layouts), read into a GraphValue tree and
// written back by the serializer's ordering rules.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vistrelle/graph_value.hpp"

namespace vistrelle {

// Maps nest at most this deep (the image set needs 2); deeper streams are
// refused rather than risk the stack anywhere the tree is walked.
inline constexpr std::size_t kDefaultMaxMapDepth = 64;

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

// Throws FormatError(Layer::ObjectGraph) naming the offset and record index.
ObjectGraph ReadObjectGraph(std::vector<std::uint8_t> stream, const ReadGraphOptions& options = {});

// HashSize the writer stores for a map of `pairs` pairs: the bucket count a
// hash map grown pair by pair would have (3 for up to 3 pairs, 7, 17, 37, ...).
std::int32_t HashSizeForPairs(std::size_t pairs) noexcept;

// Writes `root` (a map of value type Object) by the ordering rules, so that
// writing a decoded stream's tree again reproduces it byte for byte.
// Throws FormatError(Layer::ObjectGraph) for a tree it cannot carry.
std::vector<std::uint8_t> WriteObjectGraph(const GraphValue& root);

}  // namespace vistrelle
