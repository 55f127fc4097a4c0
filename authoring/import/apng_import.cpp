// APNG: the chunk layout is walked here (every CRC and sequence number
// checked); each frame's image data is decoded as a PNG of its own, rebuilt
// from IHDR with the frame's size, the chunks before the image data that the
// samples depend on (PLTE, tRNS, gAMA) and its IDAT or fdAT data, so the PNG
// decoder does the rest.
#include <libdeflate.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/import/canvas_compose.hpp"
#include "common/error.hpp"
#include "authoring/import/animation_import.hpp"

namespace vistrelle {

namespace {


// Turns an APNG into full-canvas frames. WalkChunks splits the file and checks each CRC, then the
// loop in ImportApng sorts the chunks into FrameControl records that view the input rather than
// copy it. Only when the frame count and the budget hold is each frame rebuilt as a PNG of its
// own, decoded, placed on one shared canvas and copied out. That canvas carries pixels from frame
// to frame, so frames must be composed in file order. Damage is thrown through Fail with the
// offset of the chunk concerned.
std::uint32_t BE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
std::uint16_t BE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Both views point into the caller's file bytes, so a Chunk is valid only while that buffer lives.
struct Chunk {
  std::string_view type;
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;  // of its length field
};

[[noreturn]] void Fail(const std::string& what, std::size_t offset) {
  throw Error(Layer::Clip, "APNG: " + what, offset);
}

// Every chunk up to and including IEND, each CRC checked.
std::vector<Chunk> WalkChunks(std::span<const std::uint8_t> png) {
  if (!HasPngSignature(png)) Fail("not a PNG file", 0);
  std::vector<Chunk> chunks;
  std::size_t at = kPngSignature.size();
  for (;;) {
    // The length check below bounds every step, so `at` never passes the end and this subtraction
    // cannot wrap.
    if (png.size() - at < 12) Fail("the file ends inside a chunk header (no IEND)", at);
    const std::uint32_t length = BE32(png.data() + at);
    if (length > png.size() - at - 12) Fail("a chunk runs past the end of the file", at);
    const std::uint8_t* type = png.data() + at + 4;
    const std::uint32_t stored = BE32(type + 4 + length);
    // A PNG CRC covers the type and the data but not the length field, hence length + 4 bytes
    // starting at `type`.
    if (libdeflate_crc32(0, type, std::size_t{length} + 4) != stored)
      Fail("the " + std::string(reinterpret_cast<const char*>(type), 4) + " chunk fails its CRC", at);
    chunks.push_back({{reinterpret_cast<const char*>(type), 4}, {type + 4, length}, at});
    at += std::size_t{length} + 12;
    // This is the only return, so the list is never empty and its last entry is IEND; bytes after
    // IEND are not looked at.
    if (chunks.back().type == "IEND") return chunks;
  }
}

// One fcTL and the image data that follows it. `data` stays empty until an IDAT or fdAT is added,
// which is how ImportApng finds a frame without pixels.
struct FrameControl {
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  std::uint16_t delayNum = 0, delayDen = 0;
  std::uint8_t dispose = 0, blend = 0;
  std::size_t offset = 0;
  std::vector<std::span<const std::uint8_t>> data;  // IDAT data, or fdAT data without its sequence number
};

void AppendChunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  PutBE32(out, static_cast<std::uint32_t>(data.size()));
  // Marks the type field, so the CRC below leaves out the length just written.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  PutBE32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// Scaling before dividing keeps the whole-number test exact: 3/100 gives 3000 / 100 = 30 ms, while
// 1/30 leaves 1000 % 30 = 10 and is refused. A numerator of 0 gives 0 ms.
std::int64_t DelayMs(const FrameControl& f, std::size_t index) {
  const std::uint32_t den = f.delayDen == 0 ? 100 : f.delayDen;  // 0 means hundredths
  const std::uint64_t scaled = std::uint64_t{f.delayNum} * 1000;
  if (scaled % den != 0)
    Fail("frame " + std::to_string(index + 1) + "'s delay of " + std::to_string(f.delayNum) + "/" +
             std::to_string(den) + " s is not a whole number of milliseconds",
         f.offset);
  return static_cast<std::int64_t>(scaled / den);
}

}  // namespace

ImportedClip ImportApng(std::span<const std::uint8_t> bytes, const ImportLimits& limits) {
  const std::vector<Chunk> chunks = WalkChunks(bytes);
  // The size of 13 is what makes the reads of width and height, and the later copy into the
  // 13-byte frameHeader, stay in range.
  if (chunks.front().type != "IHDR" || chunks.front().data.size() != 13) Fail("the file does not start with IHDR", 8);
  const std::span<const std::uint8_t> ihdr = chunks.front().data;
  const std::uint32_t width = BE32(ihdr.data());
  const std::uint32_t height = BE32(ihdr.data() + 4);

  std::optional<std::uint32_t> frameCount;
  std::vector<std::span<const std::uint8_t>> header;  // raw chunks between IHDR and the image data
  std::vector<Chunk> keptHeader;
  std::vector<FrameControl> frames;
  bool seenImageData = false;
  bool defaultImageIsFrame = false;
  std::uint32_t nextSequence = 0;
  // fcTL and fdAT share one counter that starts at 0, so a lost or swapped chunk of either kind
  // shows as a mismatch.
  auto sequence = [&](const Chunk& c) {
    if (c.data.size() < 4) Fail("a " + std::string(c.type) + " chunk is too short", c.offset);
    const std::uint32_t s = BE32(c.data.data());
    if (s != nextSequence)
      Fail("sequence number " + std::to_string(s) + " where " + std::to_string(nextSequence) +
               " was expected (a chunk is missing or out of order)",
           c.offset);
    ++nextSequence;
  };
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    if (c.type == "acTL") {
      if (c.data.size() != 8) Fail("acTL is not 8 bytes", c.offset);
      if (seenImageData) Fail("acTL follows the image data", c.offset);
      frameCount = BE32(c.data.data());
      detail::CheckImportFrames(*frameCount, "APNG");
    } else if (c.type == "fcTL") {
      sequence(c);
      if (c.data.size() != 26) Fail("fcTL is not 26 bytes", c.offset);
      const std::uint8_t* p = c.data.data();
      FrameControl f;
      f.width = BE32(p + 4);
      f.height = BE32(p + 8);
      f.x = BE32(p + 12);
      f.y = BE32(p + 16);
      f.delayNum = BE16(p + 20);
      f.delayDen = BE16(p + 22);
      f.dispose = p[24];
      f.blend = p[25];
      f.offset = c.offset;
      const std::string name = "frame " + std::to_string(frames.size() + 1);
      // Offsets are widened to 64 bits before adding, since x + width from the file could wrap in
      // 32 bits and seem to fit.
      if (f.width == 0 || f.height == 0 || std::uint64_t{f.x} + f.width > width ||
          std::uint64_t{f.y} + f.height > height)
        Fail(name + " (" + std::to_string(f.width) + " x " + std::to_string(f.height) + " at " + std::to_string(f.x) +
                 "," + std::to_string(f.y) + ") leaves the " + std::to_string(width) + " x " + std::to_string(height) +
                 " canvas",
             c.offset);
      if (f.dispose > 2 || f.blend > 1) Fail(name + " has an unknown dispose or blend operation", c.offset);
      // A new fcTL closes the frame before it, so that frame must have its data by now.
      if (!frames.empty() && frames.back().data.empty())
        Fail("frame " + std::to_string(frames.size()) + " has no image data (no fdAT)", c.offset);
      // An fcTL ahead of the first IDAT makes the default image frame 1, and the IDAT data goes to
      // it. Without one, the IDAT data is not kept and the animation starts with the first fcTL
      // after it.
      if (!seenImageData && frames.empty()) {
        defaultImageIsFrame = true;
        if (f.x != 0 || f.y != 0 || f.width != width || f.height != height)
          Fail("the first frame does not cover the canvas", c.offset);
      }
      frames.push_back(std::move(f));
    } else if (c.type == "IDAT") {
      if (seenImageData && chunks[i - 1].type != "IDAT") Fail("IDAT chunks are not consecutive", c.offset);
      seenImageData = true;
      if (defaultImageIsFrame) frames.front().data.push_back(c.data);
    } else if (c.type == "fdAT") {
      sequence(c);
      if (!seenImageData) Fail("fdAT comes before the image data", c.offset);
      // When the default image is frame 1 its pixels come from IDAT, so fdAT data is accepted only
      // once a second fcTL has arrived.
      if (frames.empty() || (defaultImageIsFrame && frames.size() == 1)) Fail("fdAT without its fcTL", c.offset);
      // Drops the 4-byte sequence number, leaving bytes that can go into an IDAT as they are.
      frames.back().data.push_back(c.data.subspan(4));
    } else if (!seenImageData && c.type != "IEND") {
      // Only what the samples depend on goes into every rebuilt frame, once
      // each, so the copies stay a few hundred bytes a frame whatever other
      // chunks the file carries; the rest says nothing about the pixels.
      const bool critical = (c.type[0] & 0x20) == 0;
      if (c.type == "PLTE" || c.type == "tRNS" || c.type == "gAMA") {
        for (const Chunk& kept : keptHeader)
          if (kept.type == c.type) Fail("a second " + std::string(c.type) + " chunk", c.offset);
        keptHeader.push_back(c);
        // Steps back over length and type and takes in the CRC as well, so the chunk can be copied
        // unchanged, with the CRC already checked.
        header.push_back({c.data.data() - 8, c.data.size() + 12});
      } else if (critical) {
        Fail("unknown critical chunk " + std::string(c.type), c.offset);
      }
    }
  }
  const std::size_t end = chunks.back().offset;
  if (!frameCount) Fail("no acTL chunk: not an animation", 8);
  if (!seenImageData) Fail("no IDAT chunk", end);
  if (frames.size() != *frameCount)
    Fail("acTL announces " + std::to_string(*frameCount) + " frames, the file holds " + std::to_string(frames.size()),
         end);
  if (frames.empty()) Fail("the animation has no frames", end);
  // The loop tests a frame only when the next fcTL arrives, so the last one is tested here.
  if (frames.back().data.empty()) Fail("frame " + std::to_string(frames.size()) + " has no image data (no fdAT)", end);

  // The frames, the working canvas, its dispose-previous copy and one decoded frame.
  detail::CheckImportBudget(frames.size(), width, height, "APNG", limits, 3);
  ImportedClip clip;
  clip.canvasWidth = width;
  clip.canvasHeight = height;
  clip.delaySource = "fractions of a second";
  Image canvas = detail::BlankCanvas(width, height, limits);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameControl& f = frames[i];
    clip.delays.push_back(DelayMs(f, i));
    std::vector<std::uint8_t> png(kPngSignature.begin(), kPngSignature.end());
    std::array<std::uint8_t, 13> frameHeader;
    std::copy(ihdr.begin(), ihdr.end(), frameHeader.begin());
    // Writes the frame's size big-endian over the first 8 IHDR bytes: k = 0 shifts by 24 for the
    // top byte, k = 3 by 0 for the lowest. Bit depth, colour type and the other fields stay those
    // of the file.
    for (int k = 0; k < 4; ++k) {
      frameHeader[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(f.width >> (24 - 8 * k));
      frameHeader[static_cast<std::size_t>(4 + k)] = static_cast<std::uint8_t>(f.height >> (24 - 8 * k));
    }
    AppendChunk(png, "IHDR", frameHeader);
    for (const auto raw : header) png.insert(png.end(), raw.begin(), raw.end());
    // Each piece becomes an IDAT of its own; consecutive IDAT chunks form one zlib stream, so the
    // pieces need not be joined first.
    for (const auto data : f.data) AppendChunk(png, "IDAT", data);
    AppendChunk(png, "IEND", {});
    Image image;
    try {
      image = DecodeBitmap(png);
    } catch (const Error& e) {
      // Reports the frame's number and its fcTL offset, because positions inside the rebuilt PNG
      // mean nothing in the user's file.
      Fail("frame " + std::to_string(i + 1) + "'s image data: " + e.detail(), f.offset);
    }
    const detail::Rect rect{f.x, f.y, f.width, f.height};
    // The first frame's "previous" is the blank canvas: the same as clearing.
    const std::uint8_t dispose = i == 0 && f.dispose == 2 ? 1 : f.dispose;
    std::vector<std::uint8_t> previous;
    // Saved before Place draws, since dispose 2 must bring back the canvas as it was without this
    // frame.
    if (dispose == 2) previous = canvas.rgba;
    detail::Place(canvas, image, rect, f.blend == 1);
    // The copy is taken before disposal, which changes only what the next frame is drawn on.
    clip.frames.push_back(canvas);
    if (dispose == 1)
      detail::ClearRect(canvas, rect);
    else if (dispose == 2)
      canvas.rgba = std::move(previous);
  }
  return clip;
}

}  // namespace vistrelle
