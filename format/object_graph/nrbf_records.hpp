#pragma once
// The first stage of reading an object-graph stream (internal): every record up
// to MessageEnd checked against the record rules, and an index of where each
// object's record starts. Nothing else is kept per record: the tree builder
// reads members and elements from the stream again, so the index costs 4 bytes
// for a record of at least 6, whatever the mix of records.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>

#include "format/object_graph/nrbf_format.hpp"

namespace vistrelle::detail::nrbf {

// Where a record starts, for error reports.
struct Position {
  std::uint64_t offset = 0;
  std::int64_t record = 0;
};

// A record that carries its class layout in full (at least 157 bytes each).
struct FullClass {
  Layout layout = Layout::MapOfObject;
  std::uint32_t membersAt = 0;  // offset of its first member value
};

// A BinaryArray of pairs (at least 245 bytes each).
struct PairArray {
  Layout pair = Layout::PairOfObject;
  std::uint32_t elementsAt = 0;  // offset of its first element record
  std::uint32_t length = 0;
};

struct RecordIndex {
  std::span<const std::uint8_t> stream;
  std::int32_t rootId = 0;
  // Record offsets of every object (pairs included), ordered by ObjectId; no
  // ObjectId occurs twice. A deque grows without copying or doubling.
  std::deque<std::uint32_t> objects;
  std::unordered_map<std::uint32_t, FullClass> fullClasses;  // by record offset
  std::unordered_map<std::uint32_t, PairArray> arrays;       // by record offset
  std::unordered_map<std::int32_t, std::uint32_t> fullById;  // full class records: ObjectId -> offset

  // The record offset of the object with this id.
  std::optional<std::uint32_t> Find(std::int32_t id) const noexcept;
  // The layout and first member of the class record at `offset`.
  FullClass ClassAt(std::uint32_t offset) const;
  // Bytes the index holds, for the reader's memory budget.
  std::size_t Bytes() const noexcept;
};

// Streams are addressed with 32-bit offsets: longer ones are refused.
inline constexpr std::size_t kMaxStreamBytes = 0xFFFF'FFFFu;

// Throws Error(Layer::ObjectGraph) with the offset and index of the
// record (or field) where the stream breaks the record rules. Maps written in
// place inside each other deeper than maxMapDepth are refused here already.
RecordIndex ParseRecords(std::span<const std::uint8_t> stream, std::size_t maxMapDepth);

// The index, counted from 0, of the innermost record that starts at or before
// `offset`, for errors found after the first stage. The stream must have passed
// ParseRecords.
std::int64_t RecordIndexAt(std::span<const std::uint8_t> stream, std::uint64_t offset);

}  // namespace vistrelle::detail::nrbf
