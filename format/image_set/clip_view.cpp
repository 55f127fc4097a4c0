/*
 * Reads a decoded root map once, in the constructor, and files an Error in faults_ under each part
 * that could not be read. The root's kind is tested first, then the two texts, then the bitmaps,
 * and a broken root ends the reading at once. The const members afterwards only look at what was
 * kept. Both bitmap lookups go through one hash index whose keys and pointers refer into the
 * caller's tree.
 */
#include "format/image_set/clip_view.hpp"

#include <string>

#include "format/image_set/image_set.hpp"

namespace vistrelle {

namespace {

// The enumerators' values are the slots of faults_, from Root at 0 to Bitmaps at 3, so a further
// part needs a larger array.
std::size_t Index(ClipPart part) noexcept { return static_cast<std::size_t>(part); }

std::string Named(std::string_view key) { return "\"" + std::string(key) + "\""; }

}  // namespace

ClipView::ClipView(const GraphValue& root) {
  if (!root.isMap() || root.valueType() != MapValueType::Object) {
    faults_[Index(ClipPart::Root)].emplace(Layer::ImageSet, "the root is not a map of text to object");
    return;
  }
  const auto text = [&](std::string_view key, ClipPart part) -> std::optional<std::string_view> {
    const GraphValue* v = root.Find(key);
    if (v != nullptr && v->isText()) return v->text();
    faults_[Index(part)].emplace(Layer::ImageSet,
                                 v == nullptr ? "no " + Named(key) + " entry" : Named(key) + " is not a text");
    return std::nullopt;
  };
  version_ = text(kVersionKey, ClipPart::Version);
  configText_ = text(kConfigKey, ClipPart::Config);
  // A text that does not parse stays available through configText(); only config_ is left empty.
  if (configText_) {
    try {
      config_ = ParseConfig(*configText_);
    } catch (const Error& e) {
      faults_[Index(ClipPart::Config)].emplace(e);
    }
  }

  const GraphValue* bitmaps = root.Find(kBitmapsKey);
  if (bitmaps == nullptr) {
    faults_[Index(ClipPart::Bitmaps)].emplace(Layer::ImageSet, "no " + Named(kBitmapsKey) + " entry");
    return;
  }
  if (!bitmaps->isMap() || bitmaps->valueType() != MapValueType::Bitmap) {
    faults_[Index(ClipPart::Bitmaps)].emplace(Layer::ImageSet, Named(kBitmapsKey) + " is not a map of bitmaps");
    return;
  }
  // Checked before the index is reserved, so the cap also bounds that allocation. Exactly 65536
  // bitmaps still pass.
  if (bitmaps->entries().size() > kMaxClipFrames) {
    faults_[Index(ClipPart::Bitmaps)].emplace(
        Layer::ImageSet, Named(kBitmapsKey) + " holds " + std::to_string(bitmaps->entries().size()) +
                             " bitmaps, more than the " + std::to_string(kMaxClipFrames) + " frames a clip may have");
    return;
  }
  index_.reserve(bitmaps->entries().size());
  for (const MapEntry& e : bitmaps->entries()) {
    // A stream cannot put anything else in a map of bitmaps; a tree built by hand can.
    if (!e.value.isBitmap()) {
      // Pairs before this one are already indexed; left in, FindBitmap would find them although
      // bitmaps() is null.
      index_.clear();
      faults_[Index(ClipPart::Bitmaps)].emplace(Layer::ImageSet, Named(kBitmapsKey) + " is not a map of bitmaps");
      return;
    }
    index_.emplace(e.key, &e);  // the first of equal keys wins, as in GraphValue::Find
  }
  bitmaps_ = bitmaps;
}

const MapEntry* ClipView::FindBitmapEntry(std::string_view key) const noexcept {
  const auto it = index_.find(key);
  return it != index_.end() ? it->second : nullptr;
}

const GraphValue* ClipView::FindBitmap(std::string_view key) const noexcept {
  const MapEntry* e = FindBitmapEntry(key);
  return e != nullptr ? &e->value : nullptr;
}

const Error* ClipView::fault(ClipPart part) const noexcept {
  const auto& f = faults_[Index(part)];
  return f ? &*f : nullptr;
}

void ClipView::Require() const {
  // Array order is part order, so a missing version is thrown before a bad config.
  for (const auto& f : faults_)
    if (f) throw *f;
}

}  // namespace vistrelle
