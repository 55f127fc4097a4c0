// Decoding every bitmap of an image set at once, on the host's thread and as
// many helper threads as it allows (kept between calls, see decode_pool.hpp).
// Bitmaps with the same PNG bytes are decoded once; each image still owns its
// own pixels, recycled ones where the library has them (pixel_cache.hpp).
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode_budget.hpp"
#include "failure.hpp"
#include "image_set_handle.hpp"
#include "decode_pool.hpp"
#include "pixel_cache.hpp"
#include "common/error.hpp"
#include "format/image_set/image_set.hpp"
#include "common/quoted.hpp"

using morvane::detail::OwnedImage;
using vistrelle::Error;
using vistrelle::GraphValue;
using vistrelle::Layer;

namespace {

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::size_t HashBytes(std::span<const std::uint8_t> bytes) noexcept {
  return std::hash<std::string_view>{}({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// For each pair, the index of the first pair in stored order with the same
// PNG bytes (itself when it is the first). Only bitmaps of equal length are
// hashed, and only those of equal hash compared.
std::vector<std::size_t> FirstWithSameBytes(const std::vector<vistrelle::MapEntry>& pairs) {
  const auto bytesOf = [&](std::size_t i) { return pairs[i].value.bitmap(); };
  std::vector<std::size_t> order(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bytesOf(a).size() < bytesOf(b).size(); });
  std::vector<std::size_t> first(pairs.size());
  std::vector<std::size_t> hashes(pairs.size());
  for (std::size_t k = 0; k < order.size();) {
    std::size_t end = k + 1;
    while (end < order.size() && bytesOf(order[end]).size() == bytesOf(order[k]).size()) ++end;
    if (end - k > 1) {
      for (std::size_t j = k; j < end; ++j) hashes[order[j]] = HashBytes(bytesOf(order[j]));
      std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(k), order.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](std::size_t a, std::size_t b) { return hashes[a] < hashes[b]; });
    }
    // Equal length and hash, in stored order: match against the distinct ones seen so far.
    std::vector<std::size_t> distinct;
    for (std::size_t j = k; j < end; ++j) {
      const std::size_t i = order[j];
      if (j > k && hashes[i] != hashes[order[j - 1]]) distinct.clear();
      first[i] = i;
      for (const std::size_t d : distinct)
        if (SameBytes(bytesOf(d), bytesOf(i))) {
          first[i] = d;
          break;
        }
      if (first[i] == i) distinct.push_back(i);
    }
    k = end;
  }
  return first;
}

int DecodeFrames(const MorvaneImageSet* set, unsigned threads, MorvaneImage** images) {
  if (set == nullptr || images == nullptr) {
    morvane::detail::RecordFailure(Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT,
                                   set == nullptr ? "no image set" : "no array for the images");
    return 0;
  }
  const GraphValue* bitmaps = set->graph.root().Find(vistrelle::kBitmapsKey);
  if (bitmaps == nullptr || !bitmaps->isMap())
    throw Error(Layer::ImageSet, bitmaps == nullptr ? "there is no \"bitmaps\" map" : "\"bitmaps\" is no map");
  const std::vector<vistrelle::MapEntry>& pairs = bitmaps->entries();
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (!pairs[i].value.isBitmap())
      throw Error(Layer::ImageSet, "the value of " + vistrelle::Quoted(pairs[i].key) + " in \"bitmaps\" is no bitmap",
                  std::nullopt, static_cast<std::int64_t>(i));
  morvane::detail::RequireFramesWithinBudget(pairs);

  // One task per distinct bitmap, in stored order; it also makes the copies
  // for the later pairs with the same bytes.
  const std::vector<std::size_t> first = FirstWithSameBytes(pairs);
  std::vector<std::size_t> distinct;
  std::vector<std::vector<std::size_t>> copies(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (first[i] == i)
      distinct.push_back(i);
    else
      copies[first[i]].push_back(i);

  std::vector<std::unique_ptr<OwnedImage>> out(pairs.size());
  morvane::detail::RunDecodeTasks(distinct.size(), threads, [&](std::size_t k) {
    const std::size_t i = distinct[k];
    try {
      out[i] = morvane::detail::DecodeOwnedImage(pairs[i].value.bitmap());
    } catch (const Error& e) {
      // Which bitmap, by key and stored index; the offset stays within its PNG data.
      throw Error(e.layer(), "bitmap " + vistrelle::Quoted(pairs[i].key) + ": " + e.detail(), e.offset(),
                  static_cast<std::int64_t>(i));
    }
    for (const std::size_t c : copies[i]) out[c] = morvane::detail::CopyOwnedImage(*out[i]);
  });
  for (std::size_t i = 0; i < pairs.size(); ++i) images[i] = out[i].release();
  return 1;
}

}  // namespace

extern "C" {

MORVANE_API int MorvaneImageSetDecodeFrames(const MorvaneImageSet* set, unsigned threads, MorvaneImage** images) {
  return morvane::detail::Guarded(0, [&] { return DecodeFrames(set, threads, images); });
}

}  // extern "C"
