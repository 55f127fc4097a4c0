/*
 * Builds texts, bitmaps and maps, and looks up keys in a map. Texts and bitmaps share one pointer
 * and size, told apart by kind_, and no bytes are copied.
 */
#include "format/object_graph/graph_value.hpp"

#include <utility>

namespace vistrelle {

GraphValue GraphValue::Text(std::string_view text) {
  GraphValue v;
  v.kind_ = ValueKind::Text;
  v.data_ = text.data();
  v.size_ = text.size();
  return v;
}

GraphValue GraphValue::Bitmap(std::span<const std::uint8_t> png) {
  GraphValue v;
  v.kind_ = ValueKind::Bitmap;
  v.data_ = png.data();
  v.size_ = png.size();
  return v;
}

GraphValue GraphValue::Map(MapValueType valueType) { return Map(valueType, {}); }

GraphValue GraphValue::Map(MapValueType valueType, std::vector<MapEntry> entries) {
  GraphValue v;
  v.kind_ = ValueKind::Map;
  v.valueType_ = valueType;
  v.entries_ = std::move(entries);
  return v;
}

const GraphValue* GraphValue::Find(std::string_view key) const noexcept {
  if (kind_ != ValueKind::Map) return nullptr;
  // Scans in stored order, so the first of equal keys wins. The result points into entries_ and
  // lasts only until that vector is changed.
  for (const MapEntry& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

}  // namespace vistrelle
