// Builds the GraphValue tree from the record index: follows the root's links,
// reading each map's members and each array's pairs from the stream again,
// checks every map, pair and bitmap against its layout, and keeps maps nesting
// within the depth limit. Walks the tree with an explicit stack.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format/object_graph/nrbf_records.hpp"
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "format/object_graph/object_graph.hpp"
#include "common/quoted.hpp"

namespace vistrelle {
namespace {

using detail::LoadI32;
using detail::nrbf::IsMap;
using detail::nrbf::Layout;
using detail::nrbf::RecordIndex;
using detail::nrbf::RecordType;

class TreeBuilder {
 public:
  TreeBuilder(const RecordIndex& index, const ReadGraphOptions& options, std::size_t budget)
      : index_(index), stream_(index.stream), maxDepth_(options.maxMapDepth), budget_(budget), spent_(index.Bytes()) {}

  GraphValue Build() {
    const auto root = index_.Find(index_.rootId);
    // The RootId field follows the header's record-type byte.
    if (!root) throw Error(Layer::ObjectGraph, "RootId " + std::to_string(index_.rootId) + " names no object", 1, 0);
    if (TypeAt(*root) == RecordType::BinaryObjectString) return GraphValue::Text(TextAt(*root));
    if (IsClassRecord(*root)) {
      const Layout layout = index_.ClassAt(*root).layout;
      if (layout == Layout::Bitmap) return BitmapOf(*root).first;
      if (IsMap(layout)) return BuildMaps(*root);
    }
    Fail("the root is not a text, map or bitmap", *root);
  }

 private:
  enum class Use : std::uint8_t { Open, Done };

  struct Frame {
    std::uint32_t map = 0;  // record offsets
    Layout layout = Layout::MapOfObject;
    std::uint32_t cursor = 0;     // the next pair record
    std::uint32_t remaining = 0;  // pairs still to read
    std::uint32_t end = 0;        // where the map record ends, when its pairs stand elsewhere
    bool pairsInPlace = false;
    bool inPlace = false;  // the map stands in place as its parent's value
    std::string_view key;  // under which the finished map goes into its parent
    GraphValue value;
    std::vector<std::uint32_t> keySlots;  // per entry, for the duplicate check
  };

  [[noreturn]] void Fail(const std::string& message, std::uint32_t offset) const {
    throw Error(Layer::ObjectGraph, message, offset, detail::nrbf::RecordIndexAt(stream_, offset));
  }

  // Everything the tree and its building hold stays within the budget.
  void Spend(std::size_t bytes, std::uint32_t at) {
    spent_ += bytes;
    if (spent_ > budget_)
      throw Error::OverLimit(Layer::ObjectGraph,
                             "the decoded tree would take more than " + std::to_string(budget_) +
                                 " bytes of memory (the stream's size plus " + std::to_string(kTreeBytesAllowance) +
                                 ")",
                             at, detail::nrbf::RecordIndexAt(stream_, at));
  }

  RecordType TypeAt(std::uint32_t offset) const noexcept { return static_cast<RecordType>(stream_[offset]); }
  bool IsClassRecord(std::uint32_t offset) const noexcept {
    const RecordType t = TypeAt(offset);
    return t == RecordType::ClassWithId || t == RecordType::SystemClassWithMembersAndTypes ||
           t == RecordType::ClassWithMembersAndTypes;
  }
  // A BinaryLibrary record may stand before any record and takes no slot.
  std::uint32_t SlotAt(std::uint32_t offset) const noexcept {
    while (TypeAt(offset) == RecordType::BinaryLibrary) offset = Text(offset).second;
    return offset;
  }
  bool IsRef(std::uint32_t slot) const noexcept { return TypeAt(slot) == RecordType::MemberReference; }
  // The record a member or element stands for: itself, or the object its
  // reference names (every reference resolved when the index was built).
  std::uint32_t Target(std::uint32_t slot) const noexcept {
    return IsRef(slot) ? *index_.Find(LoadI32(stream_.data() + slot + 1)) : slot;
  }
  bool IsClass(std::uint32_t offset, Layout layout) const {
    return IsClassRecord(offset) && index_.ClassAt(offset).layout == layout;
  }

  // A BinaryObjectString's text and where its record ends (a BinaryLibrary's
  // name has the same place).
  std::pair<std::string_view, std::uint32_t> Text(std::uint32_t offset) const noexcept {
    std::uint32_t at = offset + 5;
    std::uint32_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t b = stream_[at++];
      length |= static_cast<std::uint32_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    return {std::string_view(reinterpret_cast<const char*>(stream_.data() + at), length), at + length};
  }
  std::string_view TextAt(std::uint32_t offset) const noexcept { return Text(offset).first; }

  // A bitmap value and where the bitmap record ends.
  std::pair<GraphValue, std::uint32_t> BitmapOf(std::uint32_t bitmap) const {
    const std::uint32_t data = SlotAt(index_.ClassAt(bitmap).membersAt);
    const std::uint32_t bytes = Target(data);
    if (TypeAt(bytes) != RecordType::ArraySinglePrimitive) Fail("a bitmap's Data is not a byte array", data);
    const auto length = static_cast<std::uint32_t>(LoadI32(stream_.data() + bytes + 5));
    const std::uint32_t end = IsRef(data) ? data + 5 : bytes + 10 + length;
    return {GraphValue::Bitmap(stream_.subspan(bytes + 10, length)), end};
  }

  // Maps are never shared: one that is reached twice is either inside itself
  // or would be copied once per path, which can grow the tree exponentially.
  void Open(std::vector<Frame>& stack, std::uint32_t map, std::string_view key, std::uint32_t from, bool inPlace) {
    const auto [use, fresh] = used_.try_emplace(map, Use::Open);
    if (!fresh)
      Fail(use->second == Use::Open ? "a map contains itself" : "a map is the value of more than one pair", from);
    if (stack.size() >= maxDepth_)
      throw Error::OverLimit(Layer::ObjectGraph, "maps nest deeper than " + std::to_string(maxDepth_), map,
                             detail::nrbf::RecordIndexAt(stream_, map));

    Frame frame;
    frame.map = map;
    frame.layout = index_.ClassAt(map).layout;
    frame.key = key;
    frame.inPlace = inPlace;
    // Version, Comparer, HashSize, KeyValuePairs.
    const std::uint32_t comparer = SlotAt(index_.ClassAt(map).membersAt + 4);
    const std::uint32_t comparerTarget = Target(comparer);
    if (!IsClass(comparerTarget, Layout::Comparer)) Fail("a map's Comparer is not the string comparer", comparer);
    // The comparer has no members: its record ends where they would start.
    const std::uint32_t pairsSlot = SlotAt((IsRef(comparer) ? comparer + 5 : index_.ClassAt(comparer).membersAt) + 4);
    const std::uint32_t pairs = Target(pairsSlot);
    const auto array = index_.arrays.find(pairs);
    if (array == index_.arrays.end() || array->second.pair != detail::nrbf::PairOf(frame.layout))
      Fail("a map's KeyValuePairs is not an array of its pair class", pairsSlot);
    if (!used_.try_emplace(pairs, Use::Done).second) Fail("two maps share one KeyValuePairs array", pairsSlot);
    frame.pairsInPlace = !IsRef(pairsSlot);
    frame.end = pairsSlot + 5;
    frame.cursor = array->second.elementsAt;
    frame.remaining = array->second.length;

    const std::size_t n = frame.remaining;
    Spend(sizeof(Frame) + n * (sizeof(MapEntry) + 2 * sizeof(std::uint32_t)), map);
    frame.value = GraphValue::Map(frame.layout == Layout::MapOfBitmap ? MapValueType::Bitmap : MapValueType::Object);
    frame.value.entries().reserve(n);
    frame.keySlots.reserve(n);
    stack.push_back(std::move(frame));
  }

  // Keys are unique within a map; the first repeat in stored order is named.
  void CheckKeys(const Frame& frame) const {
    const std::vector<MapEntry>& entries = frame.value.entries();
    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return entries[a].key < entries[b].key; });
    std::uint32_t repeat = UINT32_MAX;
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (entries[order[i]].key == entries[order[i - 1]].key) repeat = std::min(repeat, order[i]);
    }
    if (repeat != UINT32_MAX) Fail("key " + Quoted(entries[repeat].key) + " occurs twice", frame.keySlots[repeat]);
  }

  GraphValue BuildMaps(std::uint32_t root) {
    std::vector<Frame> stack;
    Open(stack, root, {}, root, false);
    for (;;) {
      Frame& frame = stack.back();
      if (frame.remaining == 0) {
        CheckKeys(frame);
        used_[frame.map] = Use::Done;
        const std::uint32_t end = frame.pairsInPlace ? frame.cursor : frame.end;
        const bool inPlace = frame.inPlace;
        const std::string_view key = frame.key;
        GraphValue done = std::move(frame.value);
        stack.pop_back();
        if (stack.empty()) return done;
        if (inPlace) stack.back().cursor = end;
        stack.back().value.entries().push_back(MapEntry{key, std::move(done)});
        continue;
      }
      --frame.remaining;
      // The first pass let only pairs of the array's class stand here.
      const std::uint32_t keySlot = SlotAt(index_.ClassAt(SlotAt(frame.cursor)).membersAt);
      const std::uint32_t keyRecord = Target(keySlot);
      if (TypeAt(keyRecord) != RecordType::BinaryObjectString) Fail("a key is not a text", keySlot);
      const std::string_view key = TextAt(keyRecord);
      frame.keySlots.push_back(keySlot);

      const std::uint32_t valueSlot = SlotAt(IsRef(keySlot) ? keySlot + 5 : Text(keySlot).second);
      const std::uint32_t value = Target(valueSlot);
      const bool inPlace = !IsRef(valueSlot);
      const bool anyValue = frame.layout == Layout::MapOfObject;
      if (IsClass(value, Layout::Bitmap)) {
        auto [bitmap, end] = BitmapOf(value);
        frame.value.entries().push_back(MapEntry{key, std::move(bitmap)});
        frame.cursor = inPlace ? end : valueSlot + 5;
      } else if (anyValue && TypeAt(value) == RecordType::BinaryObjectString) {
        const auto [text, end] = Text(value);
        frame.value.entries().push_back(MapEntry{key, GraphValue::Text(text)});
        frame.cursor = inPlace ? end : valueSlot + 5;
      } else if (anyValue && IsClassRecord(value) && IsMap(index_.ClassAt(value).layout)) {
        frame.cursor = valueSlot + 5;                 // a map in place moves it on when it is done
        Open(stack, value, key, valueSlot, inPlace);  // invalidates `frame`
      } else {
        Fail("the value of key " + Quoted(key) + " does not fit its map's value type", valueSlot);
      }
    }
  }

  const RecordIndex& index_;
  std::span<const std::uint8_t> stream_;
  std::size_t maxDepth_;
  std::size_t budget_;
  std::size_t spent_;
  std::unordered_map<std::uint32_t, Use> used_;  // maps and pair arrays met so far, by record offset
};

}  // namespace

ObjectGraph ReadObjectGraph(std::vector<std::uint8_t> stream, const ReadGraphOptions& options) {
  const RecordIndex index = detail::nrbf::ParseRecords(stream, options.maxMapDepth);
  GraphValue root = TreeBuilder(index, options, stream.size() + kTreeBytesAllowance).Build();
  // Moving the vector keeps its buffer, so the tree's views stay valid.
  return ObjectGraph(std::move(stream), std::move(root));
}

}  // namespace vistrelle
