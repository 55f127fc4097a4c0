#pragma once
// A typed view of a decoded image set, read once: its version text, its
// parsed frame table, and its bitmaps by key in constant time. Every reader
// of a clip (the tools, the relation checks, the converter's frame view)
// goes through it, so that the root's rules live in one place.
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "format/image_set/clip_config.hpp"
#include "common/error.hpp"
#include "format/object_graph/graph_value.hpp"

namespace vistrelle {

// The parts of an image set, in the order their faults are reported.
enum class ClipPart { Root, Version, Config, Bitmaps };

class ClipView {
 public:
  // Reads the root's three entries and parses the frame table. A part that is
  // missing, of the wrong kind or (the config) no frame table is left out and
  // keeps its fault; reading itself throws nothing but std::bad_alloc. The
  // view points into `root`'s tree, which must outlive it (moving the
  // ObjectGraph that owns the tree is fine).
  explicit ClipView(const GraphValue& root);

  ClipView(ClipView&&) noexcept = default;
  ClipView& operator=(ClipView&&) noexcept = default;
  ClipView(const ClipView&) = delete;
  ClipView& operator=(const ClipView&) = delete;

  // "version" and "config" when they are texts.
  std::optional<std::string_view> version() const noexcept { return version_; }
  std::optional<std::string_view> configText() const noexcept { return configText_; }
  // The frame table, when "config" parses as one.
  const ClipConfig* config() const noexcept { return config_ ? &*config_ : nullptr; }
  // "bitmaps" when it is a map of bitmaps; its pairs are in stored order.
  const GraphValue* bitmaps() const noexcept { return bitmaps_; }
  // Exact, case-sensitive lookup in "bitmaps", in constant time; null when
  // the key is absent or there is no map of bitmaps.
  const GraphValue* FindBitmap(std::string_view key) const noexcept;
  // The same lookup, giving the pair: its key lives as long as the tree.
  const MapEntry* FindBitmapEntry(std::string_view key) const noexcept;

  // What is wrong with one part; null when it is sound. A broken root leaves
  // the other parts without faults of their own: they were never read.
  const Error* fault(ClipPart part) const noexcept;
  // Throws the first fault in part order: Error(Layer::ImageSet) for
  // the root's keys and kinds, Error(Layer::Config) for a config text
  // that is no frame table.
  void Require() const;

 private:
  std::optional<std::string_view> version_;
  std::optional<std::string_view> configText_;
  std::optional<ClipConfig> config_;
  const GraphValue* bitmaps_ = nullptr;
  std::unordered_map<std::string_view, const MapEntry*> index_;
  std::optional<Error> faults_[4];
};

}  // namespace vistrelle
