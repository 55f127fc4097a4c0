/*
 * Assembles the root map from a config text and named PNG data, sorting pointers so that the
 * caller's span keeps its order. The tree holds views only: the text, the NamedBitmap keys and the
 * PNG bytes must outlive it.
 */
#include "format/image_set/image_set_builder.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "format/image_set/image_set.hpp"

namespace vistrelle {

GraphValue BuildImageSet(std::string_view configText, std::span<const NamedBitmap> bitmaps) {
  std::vector<const NamedBitmap*> order;
  order.reserve(bitmaps.size());
  for (const NamedBitmap& b : bitmaps) order.push_back(&b);
  // Ordinal (byte by byte) order of the keys: "10.png" sorts before "2.png".
  std::sort(order.begin(), order.end(), [](const NamedBitmap* a, const NamedBitmap* b) { return a->key < b->key; });
  std::vector<MapEntry> entries;
  entries.reserve(order.size());
  // Sorting puts equal keys side by side, so comparing neighbours finds every duplicate: b, a, b
  // becomes a, b, b and throws at i = 2.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && order[i]->key == order[i - 1]->key)
      throw Error(Layer::ImageSet, "bitmap key \"" + order[i]->key + "\" occurs twice");
    entries.push_back({order[i]->key, GraphValue::Bitmap(order[i]->png)});
  }
  std::vector<MapEntry> root;
  root.push_back({kVersionKey, GraphValue::Text(kVersionText)});
  root.push_back({kConfigKey, GraphValue::Text(configText)});
  root.push_back({kBitmapsKey, GraphValue::Map(MapValueType::Bitmap, std::move(entries))});
  return GraphValue::Map(MapValueType::Object, std::move(root));
}

}  // namespace vistrelle
