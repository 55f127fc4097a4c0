// Reading an image set's values: kinds, maps in stored order, exact lookup,
// texts and bitmap bytes.
#include <string_view>

#include "failure.hpp"
#include "image_set_handle.hpp"

using morvane::detail::Expect;
using morvane::detail::FromValue;
using morvane::detail::Layer;
using morvane::detail::RecordFailure;
using morvane::detail::ToValue;
using vistrelle::GraphValue;
using vistrelle::ValueKind;

namespace morvane::detail {

// The shared check of the accessors below: they get the value back only if it has the kind they
// need. Otherwise the failure is already recorded and they just return their own failure result.
const GraphValue* Expect(const MorvaneValue* value, ValueKind kind) noexcept {
  const GraphValue* v = FromValue(value);
  if (v != nullptr && v->kind() == kind) return v;
  // Indexed by the numeric value of `kind`, so the messages must stay in the order of ValueKind's
  // enumerators.
  static constexpr const char* kWrongKind[] = {"the value is no text", "the value is no map", "the value is no bitmap"};
  if (v == nullptr) {
    RecordFailure(Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT, "no value");
  } else {
    RecordFailure(Layer::ImageSet, MORVANE_ERROR_WRONG_KIND, kWrongKind[static_cast<std::size_t>(kind)]);
  }
  return nullptr;
}

}  // namespace morvane::detail

namespace {

const GraphValue* AsMap(const MorvaneValue* value) noexcept { return Expect(value, ValueKind::Map); }

// Texts and bitmaps may be empty; their data is never null for all that.
constexpr char kEmptyText[1] = {};
constexpr std::uint8_t kEmptyBytes[1] = {};

}  // namespace

extern "C" {

MORVANE_API MorvaneValueKind MorvaneValueGetKind(const MorvaneValue* value) {
  const GraphValue* v = FromValue(value);
  if (v == nullptr) {
    RecordFailure(Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT, "no value");
    return MORVANE_NO_VALUE;
  }
  switch (v->kind()) {
    case ValueKind::Map: return MORVANE_MAP;
    case ValueKind::Bitmap: return MORVANE_BITMAP;
    // Text leaves the switch for the return below, which gives the function a result on each path.
    // Without a default label, compilers can warn when a new kind is not handled.
    case ValueKind::Text: break;
  }
  return MORVANE_TEXT;
}

// The return value tells success and *count the size, so an empty map gives 1 with a count of 0.
// On failure *count is not written.
MORVANE_API int MorvaneMapGetCount(const MorvaneValue* map, std::size_t* count) {
  const GraphValue* m = AsMap(map);
  if (m == nullptr) return 0;
  if (count == nullptr) {
    RecordFailure(Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT, "no place for the count");
    return 0;
  }
  *count = m->entries().size();
  return 1;
}

MORVANE_API MorvaneMapValueType MorvaneMapGetValueType(const MorvaneValue* map) {
  const GraphValue* m = AsMap(map);
  if (m == nullptr) return MORVANE_NOT_A_MAP;
  // Whatever is not a bitmap map is reported as a map of objects.
  return m->valueType() == vistrelle::MapValueType::Bitmap ? MORVANE_MAP_OF_BITMAP : MORVANE_MAP_OF_OBJECT;
}

MORVANE_API const MorvaneValue* MorvaneMapEntry(const MorvaneValue* map, std::size_t index, const char** key,
                                                std::size_t* keyLength) {
  const GraphValue* m = AsMap(map);
  if (m == nullptr) return nullptr;
  // With 3 entries the valid indices are 0 to 2; an empty map refuses each index.
  if (index >= m->entries().size()) {
    RecordFailure(Layer::ImageSet, MORVANE_ERROR_OUT_OF_RANGE, "map index out of range");
    return nullptr;
  }
  const vistrelle::MapEntry& e = m->entries()[index];
  if (key != nullptr) *key = e.key.data() != nullptr ? e.key.data() : kEmptyText;
  if (keyLength != nullptr) *keyLength = e.key.size();
  // Points at the entry inside the map, not at a copy, so it must not be used once the map is
  // gone.
  return ToValue(&e.value);
}

// A return of 1 says that the lookup ran, not that the key was found: an absent key records no
// failure here, so callers must test *value for null too.
MORVANE_API int MorvaneMapLookup(const MorvaneValue* map, const char* key, std::size_t keyLength,
                                 const MorvaneValue** value) {
  const GraphValue* m = AsMap(map);
  if (m == nullptr) return 0;
  // A null key of length 0 is accepted and looked up as the empty key.
  if ((key == nullptr && keyLength != 0) || value == nullptr) {
    RecordFailure(Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT,
                  value == nullptr ? "no place for the value" : "no key given");
    return 0;
  }
  *value = ToValue(m->Find(std::string_view(key != nullptr ? key : kEmptyText, keyLength)));
  return 1;
}

// Null is returned only on failure; an empty text gives a non-null pointer and length 0. `length`
// is optional and stays unwritten on failure.
MORVANE_API const char* MorvaneTextData(const MorvaneValue* text, std::size_t* length) {
  const GraphValue* v = Expect(text, ValueKind::Text);
  if (v == nullptr) return nullptr;
  if (length != nullptr) *length = v->text().size();
  return v->text().data() != nullptr ? v->text().data() : kEmptyText;
}

MORVANE_API const std::uint8_t* MorvaneBitmapData(const MorvaneValue* bitmap, std::size_t* length) {
  const GraphValue* v = Expect(bitmap, ValueKind::Bitmap);
  if (v == nullptr) return nullptr;
  if (length != nullptr) *length = v->bitmap().size();
  return v->bitmap().data() != nullptr ? v->bitmap().data() : kEmptyBytes;
}

}  // extern "C"
