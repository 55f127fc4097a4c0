#pragma once
// The decoded values of an object-graph stream: texts, ordered maps and bitmaps.
// Texts and bitmap bytes are views into the buffer that owns the tree
// (ObjectGraph::storage for a decoded stream, the caller's data for a tree it
// builds itself to write).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vistrelle {

enum class ValueKind : std::uint8_t { Text, Map, Bitmap };
// A map's declared value type: any object, or bitmaps only.
enum class MapValueType : std::uint8_t { Object, Bitmap };

struct MapEntry;

class GraphValue {
 public:
  static GraphValue Text(std::string_view text);
  static GraphValue Bitmap(std::span<const std::uint8_t> png);
  // An empty map. (No default argument: MapEntry is incomplete here.)
  static GraphValue Map(MapValueType valueType);
  static GraphValue Map(MapValueType valueType, std::vector<MapEntry> entries);

  ValueKind kind() const noexcept { return kind_; }
  bool isText() const noexcept { return kind_ == ValueKind::Text; }
  bool isMap() const noexcept { return kind_ == ValueKind::Map; }
  bool isBitmap() const noexcept { return kind_ == ValueKind::Bitmap; }

  std::string_view text() const noexcept {
    return kind_ == ValueKind::Text ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view();
  }
  std::span<const std::uint8_t> bitmap() const noexcept {
    return kind_ == ValueKind::Bitmap ? std::span(static_cast<const std::uint8_t*>(data_), size_)
                                      : std::span<const std::uint8_t>();
  }
  MapValueType valueType() const noexcept { return valueType_; }
  // Pairs in stored order.
  const std::vector<MapEntry>& entries() const noexcept { return entries_; }
  std::vector<MapEntry>& entries() noexcept { return entries_; }

  // Exact, case-sensitive key lookup; null when absent or not a map.
  const GraphValue* Find(std::string_view key) const noexcept;

 private:
  ValueKind kind_ = ValueKind::Text;
  MapValueType valueType_ = MapValueType::Object;
  // A text's or a bitmap's bytes; one view for both keeps a value small.
  const void* data_ = nullptr;
  std::size_t size_ = 0;
  std::vector<MapEntry> entries_;
};

struct MapEntry {
  std::string_view key;
  GraphValue value;
};

}  // namespace vistrelle
