/*
 * Builds an Aseprite file in memory from a sprite description, and can report the offsets at which
 * its frames, palette, cels and cel data begin. Everything is appended to one growing buffer
 * through little-endian helpers. Sizes and chunk counts are not known in advance, so they go out
 * as zeros and are overwritten once the part they describe is complete, from chunk to frame to
 * whole file.
 */
#include "ase_writer.hpp"

#include <libdeflate.h>

#include <memory>
#include <stdexcept>

namespace vistrelle::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

void U8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
// The low byte goes first, so 0xA5E0 is stored as E0 A5.
void U16(Bytes& b, unsigned v) {
  U8(b, v & 0xFF);
  U8(b, (v >> 8) & 0xFF);
}
void U32(Bytes& b, std::uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}
// The length comes first, in bytes and not characters, and no terminating zero follows.
void Str(Bytes& b, const std::string& s) {
  U16(b, static_cast<unsigned>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
// Overwrites four bytes that are already there and never grows the buffer, so at + 4 must not
// exceed its size.
void Put32At(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes Zlib(const Bytes& raw) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(9),
                                                                                  &libdeflate_free_compressor);
  // The buffer starts at the worst-case size and is then cut to what was written. libdeflate
  // returns 0 when the output does not fit, which leaves it empty and leads to the throw.
  Bytes out(libdeflate_zlib_compress_bound(c.get(), raw.size()));
  out.resize(libdeflate_zlib_compress(c.get(), raw.data(), raw.size(), out.data(), out.size()));
  if (out.empty()) throw std::runtime_error("zlib compression failed");
  return out;
}

// Starts a chunk of `type`; returns where it starts. EndChunk fills its size.
std::size_t BeginChunk(Bytes& b, unsigned type) {
  const std::size_t at = b.size();
  U32(b, 0);
  U16(b, type);
  return at;
}
// The size counts the chunk's own six header bytes, so a chunk without content has size 6.
void EndChunk(Bytes& b, std::size_t at) { Put32At(b, at, static_cast<std::uint32_t>(b.size() - at)); }

}  // namespace

std::vector<std::uint8_t> WriteAse(const AseSprite& s, AseLayout* layout) {
  AseLayout local;
  // Without a caller's layout the offsets go to a local one, so the code below records them
  // without testing. They are appended, so a layout should be passed in empty.
  AseLayout& where = layout ? *layout : local;
  Bytes b;
  U32(b, 0);  // the file size, below
  U16(b, 0xA5E0);
  U16(b, static_cast<unsigned>(s.frames.size()));
  U16(b, s.width);
  U16(b, s.height);
  U16(b, s.depth);
  U32(b, s.flags);
  U16(b, 100);  // the old speed
  U32(b, 0);
  U32(b, 0);
  U8(b, s.transparentIndex);
  b.insert(b.end(), 3, 0);
  U16(b, static_cast<unsigned>(s.palette.size()));
  U8(b, 1);
  U8(b, 1);
  // These bytes bring the header to 128, so the first frame starts at offset 128.
  b.insert(b.end(), 92, 0);  // the grid and the reserved bytes
  for (std::size_t f = 0; f < s.frames.size(); ++f) {
    const std::size_t frameAt = b.size();
    where.frames.push_back(frameAt);
    where.cels.emplace_back();
    where.celData.emplace_back();
    U32(b, 0);
    U16(b, 0xF1FA);
    U16(b, 0);  // the old chunk count, below
    U16(b, s.frames[f].duration);
    U16(b, 0);
    U32(b, 0);  // the chunk count, below
    unsigned chunks = 0;
    // Palette, layers and tags describe the whole sprite and are written in the first frame only.
    if (f == 0) {
      if (!s.palette.empty()) {
        where.palette = BeginChunk(b, 0x2019);
        U32(b, static_cast<std::uint32_t>(s.palette.size()));
        U32(b, 0);
        // The last colour's index. The check for an empty palette above keeps size - 1 from
        // wrapping.
        U32(b, static_cast<std::uint32_t>(s.palette.size() - 1));
        b.insert(b.end(), 8, 0);
        for (const auto& c : s.palette) {
          U16(b, 0);
          for (const std::uint8_t v : c) U8(b, v);
        }
        EndChunk(b, where.palette);
        ++chunks;
      }
      for (const AseLayer& l : s.layers) {
        const std::size_t at = BeginChunk(b, 0x2004);
        U16(b, l.flags);
        U16(b, l.type);
        U16(b, l.level);
        U16(b, 0);
        U16(b, 0);
        U16(b, l.blend);
        U8(b, l.opacity);
        b.insert(b.end(), 3, 0);
        Str(b, l.name);
        // Only a layer of type 2, a tilemap, carries this extra field, its tileset index.
        if (l.type == 2) U32(b, 0);
        EndChunk(b, at);
        ++chunks;
      }
      if (!s.tags.empty()) {
        const std::size_t at = BeginChunk(b, 0x2018);
        U16(b, static_cast<unsigned>(s.tags.size()));
        b.insert(b.end(), 8, 0);
        for (const AseTag& t : s.tags) {
          U16(b, t.from);
          U16(b, t.to);
          U8(b, t.direction);
          U16(b, t.repeat);
          b.insert(b.end(), 6, 0);
          b.insert(b.end(), {0x80, 0x80, 0x80, 0});
          Str(b, t.name);
        }
        EndChunk(b, at);
        ++chunks;
      }
    }
    for (const AseCel& c : s.frames[f].cels) {
      const std::size_t at = BeginChunk(b, 0x2005);
      where.cels.back().push_back(at);
      U16(b, c.layer);
      // The cast keeps the two's complement bits, so an x of -1 is stored as FF FF.
      U16(b, static_cast<std::uint16_t>(c.x));
      U16(b, static_cast<std::uint16_t>(c.y));
      U8(b, c.opacity);
      U16(b, c.type);
      U16(b, static_cast<std::uint16_t>(c.z));
      b.insert(b.end(), 5, 0);
      if (c.type == AseCel::Linked) {
        where.celData.back().push_back(b.size());
        // A linked cel has no size or pixels, only the frame it takes its image from.
        U16(b, c.link);
      } else if (c.type == AseCel::Tilemap) {
        U16(b, c.width);
        U16(b, c.height);
        U16(b, 32);
        U32(b, 0x1FFFFFFF);
        U32(b, 0x20000000);
        U32(b, 0x40000000);
        U32(b, 0x80000000);
        b.insert(b.end(), 10, 0);
        where.celData.back().push_back(b.size());
        // Width and height count tiles of four bytes each, so a 2 by 3 map is 24 zero bytes before
        // compression.
        const Bytes z = Zlib(Bytes(std::size_t{c.width} * c.height * 4, 0));
        b.insert(b.end(), z.begin(), z.end());
      } else {
        U16(b, c.width);
        U16(b, c.height);
        where.celData.back().push_back(b.size());
        const Bytes data = c.type == AseCel::Compressed ? Zlib(c.pixels) : c.pixels;
        b.insert(b.end(), data.begin(), data.end());
      }
      EndChunk(b, at);
      ++chunks;
    }
    Put32At(b, frameAt, static_cast<std::uint32_t>(b.size() - frameAt));
    // The old count lies after the size and the magic number, at offset 6, and takes the low 16
    // bits. The full count follows at offset 12.
    b[frameAt + 6] = static_cast<std::uint8_t>(chunks);
    b[frameAt + 7] = static_cast<std::uint8_t>(chunks >> 8);
    Put32At(b, frameAt + 12, chunks);
  }
  // Patched last, when the buffer has its final length.
  Put32At(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

}  // namespace vistrelle::test
