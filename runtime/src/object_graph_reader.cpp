// Builds the GraphValue tree from the parsed record tables: follows the root's
// links, checks every map, pair and bitmap against its layout, and keeps maps
// nesting within the depth limit. Walks the tree with an explicit stack.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nrbf_records.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/quoted.hpp"
#include "vistrelle/object_graph.hpp"

namespace vistrelle {
namespace {

using detail::nrbf::IsMap;
using detail::nrbf::Layout;
using detail::nrbf::Object;
using detail::nrbf::ObjectKind;
using detail::nrbf::Position;

using detail::nrbf::RecordTables;
using detail::nrbf::Slot;

// Slot positions within each layout (primitive members take none).
constexpr std::size_t kComparerSlot = 0;
constexpr std::size_t kPairsSlot = 1;
constexpr std::size_t kKeySlot = 0;
constexpr std::size_t kValueSlot = 1;
constexpr std::size_t kDataSlot = 0;

[[noreturn]] void Fail(const std::string& message, const Position& at) {
  throw FormatError(Layer::ObjectGraph, message, at.offset, at.record);
}

// Serves one Build() call: the marks in used_ stay set, so building a map root again would fail as
// reached twice. Keeps a reference to the tables, which must outlive it.
class TreeBuilder {
 public:
  TreeBuilder(const RecordTables& tables, const ReadGraphOptions& options)
      : t_(tables), maxDepth_(options.maxMapDepth), used_(tables.objects.size(), Use::None) {}

  GraphValue Build() {
    const auto it = t_.byId.find(t_.rootId);
    // The RootId field follows the header's record-type byte.
    if (it == t_.byId.end()) Fail("RootId " + std::to_string(t_.rootId) + " names no object", Position{1, 0});
    const Object& root = t_.objects[it->second];
    if (root.kind == ObjectKind::Text) return GraphValue::Text(root.text);
    if (IsClass(root, Layout::Bitmap)) return BitmapOf(root);
    if (root.kind != ObjectKind::Class || !IsMap(root.layout)) Fail("the root is not a text, map or bitmap", root.at);
    return BuildMaps(it->second);
  }

 private:
  // Open marks a map whose frame is on the stack, Done one whose frame has been closed. A pair
  // array goes straight from None to Done when a map claims it, as it has no frame of its own.
  enum class Use : std::uint8_t { None, Open, Done };

  struct Frame {
    const Object* map = nullptr;
    const Object* pairs = nullptr;
    std::size_t next = 0;
    std::string_view key;  // under which the finished map goes into its parent
    GraphValue value;
    // Compares the characters, so two separate text objects with equal content count as the same
    // key.
    std::unordered_set<std::string_view> keys;
  };

  static bool IsClass(const Object& o, Layout layout) noexcept {
    return o.kind == ObjectKind::Class && o.layout == layout;
  }

  // Does not check the index: callers first establish the owner's kind and layout, or stay below
  // its slotCount.
  const Slot& SlotOf(const Object& owner, std::size_t index) const noexcept {
    return t_.slots[owner.firstSlot + index];
  }
  const Object& Target(const Slot& slot) const noexcept { return t_.objects[slot.object]; }

  // Leaves used_ alone, so several pairs may hold the same bitmap, unlike maps.
  GraphValue BitmapOf(const Object& bitmap) const {
    const Slot& data = SlotOf(bitmap, kDataSlot);
    const Object& bytes = Target(data);
    if (bytes.kind != ObjectKind::ByteArray) Fail("a bitmap's Data is not a byte array", data.at);
    return GraphValue::Bitmap(bytes.bytes);
  }

  // Maps are never shared: one that is reached twice is either inside itself
  // or would be copied once per path, which can grow the tree exponentially.
  void Open(std::vector<Frame>& stack, std::size_t mapIndex, std::string_view key, const Position& from) {
    const Object& map = t_.objects[mapIndex];
    if (used_[mapIndex] == Use::Open) Fail("a map contains itself", from);
    if (used_[mapIndex] == Use::Done) Fail("a map is the value of more than one pair", from);
    // The stack holds the ancestors of the new map, so with a limit of 2 the root opens at size 0
    // and its child at 1, while a grandchild fails at 2. A limit of 0 refuses even a root map.
    if (stack.size() >= maxDepth_) Fail("maps nest deeper than " + std::to_string(maxDepth_), map.at);

    const Slot& comparer = SlotOf(map, kComparerSlot);
    if (!IsClass(Target(comparer), Layout::Comparer)) Fail("a map's Comparer is not the string comparer", comparer.at);
    const Slot& pairsSlot = SlotOf(map, kPairsSlot);
    const Object& pairs = Target(pairsSlot);
    if (pairs.kind != ObjectKind::PairArray || pairs.layout != detail::nrbf::PairOf(map.layout))
      Fail("a map's KeyValuePairs is not an array of its pair class", pairsSlot.at);
    // Only maps and pair arrays are marked. Without this check, the texts and bitmaps below a
    // shared array would enter the tree once for each map.
    if (used_[pairsSlot.object] != Use::None) Fail("two maps share one KeyValuePairs array", pairsSlot.at);
    used_[pairsSlot.object] = Use::Done;
    used_[mapIndex] = Use::Open;

    Frame frame;
    frame.map = &map;
    frame.pairs = &pairs;
    frame.key = key;
    frame.value = GraphValue::Map(map.layout == Layout::MapOfBitmap ? MapValueType::Bitmap : MapValueType::Object);
    frame.value.entries().reserve(pairs.slotCount);
    frame.keys.reserve(pairs.slotCount);
    stack.push_back(std::move(frame));
  }

  // Works depth first: a turn of the loop either consumes one pair of the top map or closes that
  // map and hands it to its parent. A child is appended before its parent's next pair is read, so
  // entries keep the order of the array.
  GraphValue BuildMaps(std::size_t rootIndex) {
    std::vector<Frame> stack;
    Open(stack, rootIndex, {}, t_.objects[rootIndex].at);
    for (;;) {
      Frame& frame = stack.back();
      // Also true on the first turn for an empty map.
      if (frame.next == frame.pairs->slotCount) {
        // frame.map points into the objects vector, so the difference is the map's index. It has
        // to be taken before pop_back destroys the frame.
        used_[static_cast<std::size_t>(frame.map - t_.objects.data())] = Use::Done;
        GraphValue done = std::move(frame.value);
        const std::string_view key = frame.key;
        stack.pop_back();
        if (stack.empty()) return done;
        stack.back().value.entries().push_back(MapEntry{key, std::move(done)});
        continue;
      }
      // Moves past the pair before a child map can open, so that the parent resumes with the pair
      // after it.
      const Slot& element = SlotOf(*frame.pairs, frame.next++);
      const Object& pair = Target(element);
      if (!IsClass(pair, detail::nrbf::PairOf(frame.map->layout)))
        Fail("an element of a KeyValuePairs array is not a pair of its map's class", element.at);

      const Slot& keySlot = SlotOf(pair, kKeySlot);
      const Object& key = Target(keySlot);
      if (key.kind != ObjectKind::Text) Fail("a key is not a text", keySlot.at);
      if (!frame.keys.insert(key.text).second) Fail("key " + Quoted(key.text) + " occurs twice", keySlot.at);

      const Slot& valueSlot = SlotOf(pair, kValueSlot);
      const Object& value = Target(valueSlot);
      // A MapOfBitmap takes bitmaps alone; a MapOfObject also takes texts and nested maps.
      const bool anyValue = frame.map->layout == Layout::MapOfObject;
      if (IsClass(value, Layout::Bitmap)) {
        frame.value.entries().push_back(MapEntry{key.text, BitmapOf(value)});
      } else if (anyValue && value.kind == ObjectKind::Text) {
        frame.value.entries().push_back(MapEntry{key.text, GraphValue::Text(value.text)});
      } else if (anyValue && value.kind == ObjectKind::Class && IsMap(value.layout)) {
        // The entry is added later, when the child's frame closes; the next turn works on the
        // child.
        Open(stack, valueSlot.object, key.text, valueSlot.at);  // invalidates `frame`
      } else {
        Fail("the value of key " + Quoted(key.text) + " does not fit its map's value type", valueSlot.at);
      }
    }
  }

  const RecordTables& t_;
  std::size_t maxDepth_;
  std::vector<Use> used_;  // per object: maps and pair arrays met so far
};

}  // namespace

// Takes the stream by value because the tree refers to its bytes: the result owns both.
ObjectGraph ReadObjectGraph(std::vector<std::uint8_t> stream, const ReadGraphOptions& options) {
  const RecordTables tables = detail::nrbf::ParseRecords(stream);
  GraphValue root = TreeBuilder(tables, options).Build();
  // Moving the vector keeps its buffer, so the tree's views stay valid.
  return ObjectGraph(std::move(stream), std::move(root));
}

}  // namespace vistrelle
