#pragma once
// The first stage of reading an object-graph stream (internal): every record up
// to MessageEnd parsed into flat tables, with every link resolved to an object.
// Nothing here knows about the tree; object_graph_reader.cpp builds it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vistrelle/detail/nrbf_format.hpp"

namespace vistrelle::detail::nrbf {

// Where a record starts, for error reports.
struct Position {
  std::uint64_t offset = 0;
  std::int64_t record = 0;
};

// A member or element that holds an object: a MemberReference or a record
// written in place. Primitive members are not kept.
struct Slot {
  std::int32_t id = 0;     // the IdRef, or the in-place record's ObjectId
  std::size_t object = 0;  // index into RecordTables::objects, once resolved
  Position at;             // the record that fills the slot
};

enum class ObjectKind : std::uint8_t { Text, Class, PairArray, ByteArray };

struct Object {
  ObjectKind kind = ObjectKind::Text;
  Layout layout = Layout::MapOfObject;  // Class: its layout; PairArray: its element layout
  Position at;
  // The object's slots in RecordTables::slots: a class's non-primitive members
  // in member order, or an array's elements.
  std::size_t firstSlot = 0;
  std::size_t slotCount = 0;
  std::string_view text;                // Text
  std::span<const std::uint8_t> bytes;  // ByteArray
};

struct RecordTables {
  std::int32_t rootId = 0;
  std::vector<Object> objects;
  std::vector<Slot> slots;
  std::unordered_map<std::int32_t, std::size_t> byId;  // ObjectId -> objects index
};

// Throws FormatError(Layer::ObjectGraph) with the offset and index of the
// record (or field) where the stream breaks the record rules.
RecordTables ParseRecords(std::span<const std::uint8_t> stream);

}  // namespace vistrelle::detail::nrbf
