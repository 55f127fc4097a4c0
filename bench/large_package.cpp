/*
 * Makes a synthetic package by running the whole authoring path in memory. The clip's drawings are
 * decoded once, then worker threads scale, place and dither them into frames and encode those as
 * PNGs. A JSON config naming the PNGs goes with them into an object graph, whose serialized stream
 * is compressed as raw LZMA behind a header written by hand. Finished packages stay in a map under
 * a mutex, so a repeated request costs only a lookup.
 */
#include "large_package.hpp"

#include <lzma.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "test_support.hpp"
#include "format/container/container.hpp"
#include "common/bytes.hpp"
#include "format/png/png_writer.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/object_graph/object_graph_writer.hpp"
#include "format/png/png.hpp"

namespace vistrelle::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::vector<Image>& Drawings() {
  static const std::vector<Image> drawings = [] {
    std::vector<Image> out;
    for (int n = 1; n <= 10; ++n) {
      out.push_back(DecodeBitmap(test::ReadFileBytes(test::ClipDir() / "frames" / (std::to_string(n) + ".png"))));
    }
    return out;
  }();
  return drawings;
}

std::uint32_t Hash(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 12);
}

// Scales by whole factors and moves the drawing within the space left over. With a 300 pixel
// drawing and side 1000, scale is 3, w 900 and room 100, so index 5 lands at left 85 (185 % 100)
// and top 55. A side smaller than the drawing gives scale 1 and room 0, and the loops crop it.
Image Frame(int index, std::uint32_t side) {
  const Image& drawing = Drawings()[static_cast<std::size_t>(index) % 10];
  const std::uint32_t scale = std::max<std::uint32_t>(1, side / drawing.width);
  const std::uint32_t w = drawing.width * scale;
  const std::uint32_t h = drawing.height * scale;
  const std::uint32_t room = side > w ? side - w : 0;
  const std::uint32_t left = room == 0 ? 0 : static_cast<std::uint32_t>(index * 37) % room;
  const std::uint32_t top = room == 0 ? 0 : static_cast<std::uint32_t>(index * 11) % room;
  Image image{side, side, Bytes(std::size_t{side} * side * 4, 0)};
  for (std::uint32_t y = 0; y < std::min(h, side - top); ++y) {
    for (std::uint32_t x = 0; x < std::min(w, side - left); ++x) {
      const std::uint8_t* s = &drawing.rgba[(std::size_t{y / scale} * drawing.width + x / scale) * 4];
      if (s[3] == 0) continue;
      std::uint8_t* d = &image.rgba[(std::size_t{top + y} * side + left + x) * 4];
      // One bit of noise in one sample of most pixels, as shading and
      // scaling leave: 100 frames then make a package of about 16 MB.
      const std::uint32_t noise = Hash(static_cast<std::uint32_t>(index), x, y);
      std::copy(s, s + 4, d);
      // Three in four pixels pass the test on the low two bits; bit 2 then picks red or green and
      // bit 3 decides whether its lowest bit flips. Alpha is never changed.
      if ((noise & 3u) != 0) d[noise >> 2 & 1u] ^= static_cast<std::uint8_t>(noise >> 3 & 1u);
    }
  }
  return image;
}

Bytes Compress(const Bytes& stream) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, 1)) throw std::logic_error("LZMA preset 1 unavailable");
  opt.dict_size = 8u << 20;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  // With the size known the encoder writes no end marker, so a reader depends on the size stored
  // in the header.
  lzma_set_ext_size(opt, stream.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(kContainerHeaderSize + stream.size() + stream.size() / 16 + 4096);
  // Packs the options set above as (pb * 5 + lp) * 9 + lc = (2 * 5 + 0) * 9 + 3 = 93, so it must
  // change with them.
  out[0] = 0x5D;
  detail::StoreU32(out.data() + 1, opt.dict_size);
  detail::StoreU64(out.data() + 5, stream.size());
  std::size_t pos = kContainerHeaderSize;
  if (lzma_raw_buffer_encode(filters, nullptr, stream.data(), stream.size(), out.data(), &pos, out.size()) != LZMA_OK) {
    throw std::runtime_error("encoding the large package failed");
  }
  out.resize(pos);
  return out;
}

Bytes Build(int frames, std::uint32_t side) {
  std::vector<Bytes> pngs(static_cast<std::size_t>(frames));
  std::vector<std::thread> workers;
  const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  for (unsigned w = 0; w < count; ++w) {
    workers.emplace_back([&, w] {
      // Each worker takes every count-th index and writes only those elements of the presized
      // vector, so no lock is needed and the order doesn't depend on timing.
      for (std::size_t i = w; i < pngs.size(); i += count) pngs[i] = EncodeFrame(Frame(static_cast<int>(i), side));
    });
  }
  for (std::thread& t : workers) t.join();

  std::string config = "{\"MaxSize_W\":" + std::to_string(side) + ",\"MaxSize_H\":" + std::to_string(side) +
                       ",\"Repeat_Offset_X\":0,\"Frames\":[";
  std::vector<NamedBitmap> bitmaps;
  for (std::size_t i = 0; i < pngs.size(); ++i) {
    const std::string key = std::to_string(i + 1) + ".png";
    config += (i == 0 ? "" : ",") + std::string("{\"Image\":\"") + key + "\",\"X\":0,\"Y\":0,\"Delay\":40}";
    bitmaps.push_back({key, pngs[i]});
  }
  config += "]}";
  return Compress(WriteObjectGraph(BuildImageSet(config, bitmaps)));
}

}  // namespace

const std::vector<std::uint8_t>& LargePackage(int frames, std::uint32_t side) {
  static std::mutex mutex;
  static std::map<std::pair<int, std::uint32_t>, Bytes> made;
  const std::lock_guard lock(mutex);
  // The lock is held through Build, so a second caller for the same key waits instead of building
  // again. Map nodes don't move on insertion, which keeps references returned earlier valid.
  auto [it, fresh] = made.try_emplace({frames, side});
  if (fresh) it->second = Build(frames, side);
  return it->second;
}

}  // namespace vistrelle::bench
