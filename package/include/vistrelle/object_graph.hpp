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

// Reads the stream in one pass (nested records on an explicit stack, never the
// call stack), then resolves references, which may point either way, and
// builds the tree from the header's RootId. The root may be a text, a map or a
// bitmap; DecodeImageSet asks for more.
//
// Beyond the record rules it refuses:
// - any byte after MessageEnd;
// - maps nesting deeper than options.maxMapDepth;
// - a map reached twice, whether it contains itself or two pairs name it, and
//   a pair array shared by two maps (copies could grow the tree exponentially).
// A text or bitmap that several pairs name is no such risk: each pair gets its
// own view of the same bytes.
// No count or length is trusted before the bytes that remain can back it.
// Throws FormatError(Layer::ObjectGraph, message, offset, record): the byte
// offset of the record or field at fault and the record's index counted from 0.
ObjectGraph ReadObjectGraph(std::vector<std::uint8_t> stream, const ReadGraphOptions& options = {});

// HashSize the writer stores for a map of `pairs` pairs: the bucket count of a
// hash map grown pair by pair. It starts at 3 and, whenever the count exceeds
// it, grows to the smallest prime of 3, 7, 11, 17, 23, 29, 37, 47, 59, 71, 89,
// 107, 131, 163, 197, 239, 293, 353, 431, 521, 631, 761, 919, 1103, ... (each
// about 1.2 times the last) that is at least twice the old size: 3 for up to 3
// pairs, then 7, 17, 37, 89, 197, 431, 919, 1931, ... An empty map has no
// buckets: 0. Capped at 2^31 - 1.
std::int32_t HashSizeForPairs(std::size_t pairs) noexcept;

// Writes `root` by the ordering rules, so that writing a decoded stream's tree
// again reproduces it byte for byte. A map stores Version = its pair count,
// HashSize per HashSizeForPairs and a KeyValuePairs array of exactly its pairs;
// an empty map keeps the same four members with Version 0, HashSize 0 and a
// pair array of length 0. Texts are not deduplicated: each occurrence is its
// own BinaryObjectString. Any root kind is written (the image set's is a map of
// value type Object). Throws FormatError(Layer::ObjectGraph) for a tree the
// reader would refuse: a key twice in one map, a non-bitmap in a map of
// bitmaps, invalid UTF-8, or a size beyond 32 bits.
std::vector<std::uint8_t> WriteObjectGraph(const GraphValue& root);

}  // namespace vistrelle
