// Aseprite's own file, read from its published layout: a 128-byte header,
// then one block per frame, each a list of chunks (layers, cels, palettes,
// tags). Every size and count is checked against the chunk or frame that
// holds it before it is used; compressed cels are inflated by libdeflate to
// exactly the size their header gives.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "authoring/import/artwork_compose.hpp"
#include "authoring/import/canvas_compose.hpp"
#include "authoring/import/artwork_import.hpp"
#include "common/error.hpp"
#include "common/quoted.hpp"

namespace vistrelle {

namespace {

// Decodes an Aseprite file into composed canvases. ReadSprite parses the bytes into a Sprite and
// resolves linked cels; DescribeAseprite stops there and reports the structure. ImportAseprite
// goes on: TagOrder or file order picks the frames, PlanLayers marks the layers to draw, and the
// limits are tested before pixels are decoded. Composer needs one Decode call before any Frame
// call, because Frame draws from the buffers Decode fills. Layers and cels refer to one another by
// index, and cel data views the input, which must outlive the Sprite.
constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kFrameHeaderBytes = 16;
constexpr std::size_t kChunkHeaderBytes = 6;
constexpr std::uint16_t kFileMagic = 0xA5E0;
constexpr std::uint16_t kFrameMagic = 0xF1FA;

// Header flags.
constexpr std::uint32_t kLayerOpacityValid = 1;
constexpr std::uint32_t kGroupsComposedApart = 2;  // group opacity and blend mode apply

// Layer flags and types.
constexpr std::uint16_t kLayerVisible = 1;
constexpr std::uint16_t kLayerBackground = 8;
constexpr std::uint16_t kLayerReference = 64;
constexpr std::uint16_t kLayerGroup = 1;
constexpr std::uint16_t kLayerTilemap = 2;

// Cel types.
constexpr std::uint16_t kCelRaw = 0;
constexpr std::uint16_t kCelLinked = 1;
constexpr std::uint16_t kCelCompressed = 2;
constexpr std::uint16_t kCelTilemap = 3;

// Groups nest at most this deep (the editor's files stay under ten): composing recurses over them.
constexpr std::uint16_t kMaxLayerDepth = 64;

// Composition visits frames x layers; past this the file is refused rather than ground through.
constexpr std::uint64_t kMaxLayerVisits = std::uint64_t{1} << 26;

[[noreturn]] void Fail(const std::string& what, std::size_t offset) {
  throw Error(Layer::Clip, "Aseprite: " + what, offset);
}

// For files that cost too much to read rather than damaged ones; it throws the OverLimit form of
// the error.
[[noreturn]] void FailOver(const std::string& what, std::size_t offset) {
  throw Error::OverLimit(Layer::Clip, "Aseprite: " + what, offset);
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Reads one chunk's data, never past its end.
class ChunkReader {
 public:
  // The range must lie inside `file` with begin no greater than end. ReadSprite checks the chunk's
  // size against its frame before it makes a reader.
  ChunkReader(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end, std::string what)
      : file_(file), at_(begin), end_(end), what_(std::move(what)) {}

  std::uint8_t U8() { return Need(1)[0]; }
  std::uint16_t U16() { return Le16(Need(2)); }
  // Keeps the 16 bits and reads them as signed, so 0xFFFF becomes -1; cel positions can be left of
  // or above the canvas.
  std::int16_t S16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U32() { return Le32(Need(4)); }
  void Skip(std::size_t n) { (void)Need(n); }
  std::span<const std::uint8_t> Take(std::size_t n) { return {Need(n), n}; }
  // Consumes everything left, so a later read of even one byte fails.
  std::span<const std::uint8_t> Rest() { return Take(end_ - at_); }
  // A 16-bit byte count, then that many bytes with no terminator. The result is a copy and does
  // not depend on the input buffer.
  std::string String() {
    const std::uint16_t n = U16();
    const std::uint8_t* p = Need(n);
    return {reinterpret_cast<const char*>(p), n};
  }
  std::size_t at() const { return at_; }
  std::size_t left() const { return end_ - at_; }

 private:
  // All reads pass through here, and only here does the cursor move. `at_` never passes `end_`, so
  // the subtraction cannot wrap and a huge `n` is refused without overflow. The message gives the
  // shortfall: 4 bytes wanted with 1 left reads as 3 bytes early.
  const std::uint8_t* Need(std::size_t n) {
    if (end_ - at_ < n)
      Fail(what_ + " ends " + std::to_string(n - (end_ - at_)) + " bytes early (a field runs past its chunk)", at_);
    const std::uint8_t* p = file_.data() + at_;
    at_ += n;
    return p;
  }

  std::span<const std::uint8_t> file_;
  std::size_t at_;
  std::size_t end_;
  std::string what_;
};

// `parent` is an index into Sprite::layers, or -1 at the top; `children` holds indices in file
// order, which is also drawing order. A parent is read before its children and so has the lower
// index, which PlanLayers relies on.
struct LayerRecord {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t type = 0;
  std::uint16_t level = 0;
  std::uint16_t blend = 0;
  std::uint8_t opacity = 255;
  int parent = -1;
  std::vector<int> children;
  std::size_t offset = 0;
};

// Width, height and data are set only for raw and compressed cels, and `link` only for linked
// ones. `source` stays -1 until the end of ReadSprite, when all cels are known.
struct CelRecord {
  std::uint16_t layer = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint8_t opacity = 255;
  std::uint16_t type = 0;
  std::int16_t zIndex = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t link = 0;
  std::span<const std::uint8_t> data;  // raw or zlib pixels
  std::size_t offset = 0;              // of the chunk
  std::size_t frame = 0;
  int source = -1;  // the cel whose image this one shows (itself, or a linked cel's original)
};

using Colour = std::array<std::uint8_t, 4>;
using Palette = std::vector<Colour>;

// `from` and `to` are both included in the tag; ReadTags makes sure they are in order and inside
// the file.
struct TagRecord {
  std::string name;
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  std::uint8_t direction = 0;
  std::uint16_t repeat = 0;
  std::size_t offset = 0;
};

// `durations`, `frameCels` and `palettes` each hold one entry per frame once ReadSprite returns.
// Frames between two palette changes share one palette object.
struct Sprite {
  std::uint32_t flags = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t depth = 0;  // bits per pixel: 32, 16, 8
  std::uint8_t transparentIndex = 0;
  std::vector<LayerRecord> layers;
  std::vector<std::int64_t> durations;
  std::vector<std::vector<int>> frameCels;  // cel indices of each frame
  std::vector<CelRecord> cels;
  std::vector<TagRecord> tags;
  std::vector<std::shared_ptr<const Palette>> palettes;  // in force at each frame
};

const char* DirectionName(std::uint8_t d) {
  switch (d) {
    case 0: return "forward";
    case 1: return "reverse";
    case 2: return "pingpong";
    case 3: return "pingpong_reverse";
    default: return "unknown";
  }
}

const char* BlendName(std::uint16_t mode) {
  static constexpr const char* kNames[] = {"normal",     "multiply",    "screen",     "overlay",    "darken",
                                           "lighten",    "color dodge", "color burn", "hard light", "soft light",
                                           "difference", "exclusion",   "hue",        "saturation", "color",
                                           "luminosity", "addition",    "subtract",   "divide"};
  // The position in the table is the mode number stored in the file, so the order of the names
  // must not change.
  return mode < std::size(kNames) ? kNames[mode] : "unknown";
}

std::string LayerText(const LayerRecord& l) { return "layer " + Quoted(l.name); }

// "Group/Layer", made only where asked for: stored for every layer, paths
// would cost depth times the names' bytes.
std::string PathOf(const std::vector<LayerRecord>& layers, std::size_t i) {
  // Climbs the parents and puts each name in front: "Ink" in "Head" in "Body" becomes
  // "Body/Head/Ink". It ends because each parent has a lower index than its child.
  std::string path = layers[i].name;
  for (int p = layers[i].parent; p >= 0; p = layers[static_cast<std::size_t>(p)].parent)
    path = layers[static_cast<std::size_t>(p)].name + "/" + path;
  return path;
}

void ReadLayer(ChunkReader& r, Sprite& s, std::size_t offset) {
  LayerRecord l;
  l.offset = offset;
  l.flags = r.U16();
  l.type = r.U16();
  l.level = r.U16();
  r.Skip(4);  // default width and height, unused
  l.blend = r.U16();
  l.opacity = r.U8();
  r.Skip(3);
  l.name = r.String();
  // Bounding the level here also bounds the recursion in Composer::Children, since every level
  // needs a group above it.
  if (l.level > kMaxLayerDepth)
    FailOver("layer " + Quoted(l.name) + " lies " + std::to_string(l.level) + " groups deep; at most " +
                 std::to_string(kMaxLayerDepth) + " are read",
             offset);
  if (l.type > kLayerTilemap)
    Fail("layer " + Quoted(l.name) + " has the unknown type " + std::to_string(l.type), offset);
  // The child level says where the layer hangs: under the last group one level up.
  const int index = static_cast<int>(s.layers.size());
  // Climbs from the previous layer until it meets one at a lower level. After layers at levels 0,
  // 1 and 2, a new layer at level 1 tries index 2, then 1, and stops at index 0.
  int parent = index - 1;
  while (parent >= 0 && s.layers[static_cast<std::size_t>(parent)].level >= l.level)
    parent = s.layers[static_cast<std::size_t>(parent)].parent;
  if (l.level > 0) {
    // Refuses a level that jumps by more than one, such as 2 straight after 0, and a parent that
    // is not a group. Children therefore hang only from groups.
    if (parent < 0 || s.layers[static_cast<std::size_t>(parent)].level + 1 != l.level ||
        s.layers[static_cast<std::size_t>(parent)].type != kLayerGroup)
      Fail("layer " + Quoted(l.name) + "'s child level " + std::to_string(l.level) + " is not one below a group",
           offset);
  } else {
    parent = -1;
  }
  l.parent = parent;
  if (parent >= 0) s.layers[static_cast<std::size_t>(parent)].children.push_back(index);
  // The push comes after `index` was taken from the list's size, so the number just added to the
  // parent's children is this layer's own.
  s.layers.push_back(std::move(l));
}

void ReadCel(ChunkReader& r, Sprite& s, std::size_t offset, std::size_t frame) {
  CelRecord c;
  c.offset = offset;
  c.frame = frame;
  c.layer = r.U16();
  c.x = r.S16();
  c.y = r.S16();
  c.opacity = r.U8();
  c.type = r.U16();
  c.zIndex = r.S16();
  r.Skip(5);
  const std::string where = "frame " + std::to_string(frame + 1) + "'s cel on layer " + std::to_string(c.layer);
  // Only layers read so far count, so a cel placed ahead of its layer's chunk is refused too.
  // Later code uses `c.layer` as an index without testing it again.
  if (c.layer >= s.layers.size()) Fail(where + ": the file has " + std::to_string(s.layers.size()) + " layers", offset);
  switch (c.type) {
    case kCelRaw:
    case kCelCompressed:
      c.width = r.U16();
      c.height = r.U16();
      // The pixels are only noted here; whether they match width and height is tested in
      // Composer::Decode.
      c.data = r.Rest();
      break;
    case kCelLinked: c.link = r.U16(); break;
    case kCelTilemap: break;  // refused if composed
    default: Fail(where + " has the unknown cel type " + std::to_string(c.type), offset);
  }
  std::vector<int>& cels = s.frameCels[frame];
  // ReadSprite's link table and Composer's celOf_ keep one cel per layer and frame, so a second
  // one would silently replace the first.
  for (const int other : cels)
    if (s.cels[static_cast<std::size_t>(other)].layer == c.layer) Fail(where + ": a second cel on one layer", offset);
  cels.push_back(static_cast<int>(s.cels.size()));
  s.cels.push_back(c);
}

void ReadTags(ChunkReader& r, Sprite& s, std::size_t frames) {
  const std::uint16_t count = r.U16();
  r.Skip(8);
  for (std::uint16_t i = 0; i < count; ++i) {
    TagRecord t;
    t.offset = r.at();
    t.from = r.U16();
    t.to = r.U16();
    t.direction = r.U8();
    t.repeat = r.U16();
    r.Skip(6 + 3 + 1);  // reserved, the old colour, an extra byte
    t.name = r.String();
    // `to` is the last frame played, so it must be below the frame count. TagOrder needs from <=
    // to, or its list of frames would be empty.
    if (t.from > t.to || t.to >= frames)
      Fail("tag " + Quoted(t.name) + " runs from frame " + std::to_string(t.from) + " to " + std::to_string(t.to) +
               " of " + std::to_string(frames),
           t.offset);
    if (t.direction > 3)
      Fail("tag " + Quoted(t.name) + " has the unknown direction " + std::to_string(t.direction), t.offset);
    s.tags.push_back(std::move(t));
  }
}

// The palette chunk: entries [first, last] of a palette of `size` entries.
// Only the first 256 can be reached by an 8-bit index; the rest are walked.
void ReadPalette(ChunkReader& r, Palette& palette, std::size_t offset) {
  const std::uint32_t size = r.U32();
  const std::uint32_t first = r.U32();
  const std::uint32_t last = r.U32();
  r.Skip(8);
  if (first > last || last >= size)
    Fail("the palette changes entries " + std::to_string(first) + " to " + std::to_string(last) + " of " +
             std::to_string(size),
         offset);
  // The cap is applied before any entry is read, so a large `size` cannot claim memory. Entries
  // that are new here and not set below stay opaque black.
  palette.resize(std::min<std::uint32_t>(size, 256), Colour{0, 0, 0, 255});
  // Entries from 256 up must still be read to keep the cursor in step. Each takes at least 6
  // bytes, so a `last` that is too large runs into the reader's end and fails.
  for (std::uint64_t i = first; i <= last; ++i) {
    const std::uint16_t flags = r.U16();
    Colour c{};
    for (auto& v : c) v = r.U8();
    // Bit 0 says a name follows the colour; it has to be consumed to reach the next entry.
    if (flags & 1) (void)r.String();
    if (i < palette.size()) palette[static_cast<std::size_t>(i)] = c;
  }
}

// The older palette chunks (0x0004, 0x0011: 6-bit samples), used only where no new one is.
void ReadOldPalette(ChunkReader& r, Palette& palette, bool sixBit, std::size_t offset) {
  const std::uint16_t packets = r.U16();
  std::size_t index = 0;
  for (std::uint16_t p = 0; p < packets; ++p) {
    // Each packet skips some entries from where the last one stopped and then sets a run. From
    // index 0, a skip of 2 and a count of 3 set entries 2 to 4, and the next packet counts on from
    // 5.
    index += r.U8();
    const std::uint8_t n = r.U8();
    // The count is a single byte, so 0 stands for a full 256 entries.
    const std::size_t count = n == 0 ? 256 : n;
    if (index + count > 256) Fail("the old palette chunk sets entries past 256", offset);
    if (palette.size() < index + count) palette.resize(index + count, Colour{0, 0, 0, 255});
    for (std::size_t k = 0; k < count; ++k, ++index) {
      Colour c{0, 0, 0, 255};
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const std::uint8_t v = r.U8();
        // Widens 6 bits to 8 by repeating the top two bits at the bottom, so the range is filled:
        // 63 gives 252 | 3 = 255, 32 gives 128 | 2 = 130, and 0 stays 0.
        c[ch] = sixBit ? static_cast<std::uint8_t>((v & 63) << 2 | (v & 63) >> 4) : v;
      }
      palette[index] = c;
    }
  }
}

Sprite ReadSprite(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) Fail("the file ends inside its 128-byte header", bytes.size());
  const std::uint8_t* h = bytes.data();
  if (Le16(h + 4) != kFileMagic) Fail("no Aseprite magic number (0xA5E0) at offset 4", 4);
  const std::uint32_t fileSize = Le32(h);
  if (fileSize < kHeaderBytes)
    Fail("the header gives a file of " + std::to_string(fileSize) + " bytes, less than the header itself", 0);
  if (fileSize > bytes.size())
    Fail("the header gives a file of " + std::to_string(fileSize) + " bytes, the file has " +
             std::to_string(bytes.size()) + " (cut short)",
         bytes.size());
  Sprite s;
  const std::uint16_t frames = Le16(h + 6);
  s.width = Le16(h + 8);
  s.height = Le16(h + 10);
  s.depth = Le16(h + 12);
  s.flags = Le32(h + 14);
  const std::uint16_t speed = Le16(h + 18);
  s.transparentIndex = h[28];
  if (s.depth != 32 && s.depth != 16 && s.depth != 8)
    Fail("the colour depth " + std::to_string(s.depth) + " is none of 32 (RGBA), 16 (grayscale), 8 (indexed)", 12);
  if (frames == 0) Fail("the file has no frames", 6);
  if (s.width == 0 || s.height == 0)
    Fail("the canvas of " + std::to_string(s.width) + " x " + std::to_string(s.height) + " is empty", 8);

  s.frameCels.resize(frames);
  // Starts as an empty palette, so an indexed pixel met before any palette is set fails the range
  // test in Draw.
  auto palette = std::make_shared<Palette>();
  Palette oldPalette;
  bool newPalette = false;
  std::size_t at = kHeaderBytes;
  // Parsing stops at the size the header gives, not at the buffer's end; bytes after it are
  // ignored.
  const std::size_t end = fileSize;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::string frameText = "frame " + std::to_string(f + 1);
    if (end - at < kFrameHeaderBytes) Fail(frameText + "'s header runs past the end of the file", at);
    const std::uint8_t* fh = bytes.data() + at;
    const std::uint32_t frameBytes = Le32(fh);
    if (Le16(fh + 4) != kFrameMagic) Fail(frameText + " has no frame magic number (0xF1FA)", at + 4);
    // The lower bound keeps the chunk area from starting past the frame's end, and the upper one
    // keeps `at` within the file for the next frame.
    if (frameBytes < kFrameHeaderBytes || frameBytes > end - at)
      Fail(frameText + " of " + std::to_string(frameBytes) + " bytes runs past the end of the file", at);
    const std::uint16_t oldCount = Le16(fh + 6);
    const std::uint32_t newCount = Le32(fh + 12);
    // The 32-bit count is used when it is set; a file that leaves it at 0 is read by its 16-bit
    // count.
    const std::uint64_t chunks = newCount != 0 ? newCount : oldCount;
    const std::uint16_t duration = Le16(fh + 8);
    // A frame without a duration of its own takes the header's speed.
    s.durations.push_back(duration != 0 ? duration : speed);
    const std::size_t frameEnd = at + frameBytes;
    std::size_t c = at + kFrameHeaderBytes;
    for (std::uint64_t k = 0; k < chunks; ++k) {
      if (frameEnd - c < kChunkHeaderBytes)
        Fail(frameText + ": chunk " + std::to_string(k + 1) + " of " + std::to_string(chunks) +
                 " runs past the end of its frame",
             c);
      const std::uint32_t size = Le32(bytes.data() + c);
      const std::uint16_t type = Le16(bytes.data() + c + 4);
      // A size below 6 would end inside the chunk's own header, and a size of 0 would leave `c`
      // where it is, so the same bytes would be read again.
      if (size < kChunkHeaderBytes || size > frameEnd - c)
        Fail(
            frameText + ": a chunk of " + std::to_string(size) + " bytes (type 0x" +
                [](std::uint16_t t) {
                  static constexpr char kHex[] = "0123456789abcdef";
                  std::string out;
                  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(t >> shift) & 15];
                  return out;
                }(type) +
                ") runs past the end of its frame",
            c);
      ChunkReader r(bytes, c + kChunkHeaderBytes, c + size, frameText + "'s chunk");
      switch (type) {
        case 0x2004: ReadLayer(r, s, c); break;
        case 0x2005: ReadCel(r, s, c, f); break;
        case 0x2018: ReadTags(r, s, frames); break;
        case 0x2019: {
          // The change is made on a copy because earlier frames hold the current palette in
          // s.palettes; editing it in place would recolour them.
          auto next = std::make_shared<Palette>(*palette);
          ReadPalette(r, *next, c);
          palette = std::move(next);
          newPalette = true;
          break;
        }
        case 0x0004:
        case 0x0011:
          // Old chunks are skipped once a new one has been read, and any collected before it are
          // dropped by the test after the frame loop.
          if (!newPalette) ReadOldPalette(r, oldPalette, type == 0x0011, c);
          break;
        default: break;  // user data, slices, colour profile, tilesets, ...: nothing shown depends on them
      }
      // Moves on by the chunk's stated size, not by what its reader used, so skipped types and
      // extra trailing fields do no harm to the chunks that follow.
      c += size;
    }
    // Taken after the frame's chunks, so a palette change counts from the frame that holds it.
    s.palettes.push_back(palette);
    at = frameEnd;
  }
  // Without any new palette chunk, the finished old palette serves every frame.
  if (!newPalette && !oldPalette.empty()) {
    auto old = std::make_shared<const Palette>(oldPalette);
    for (auto& p : s.palettes) p = old;
  }
  if (s.layers.empty()) Fail("the file has no layers", kHeaderBytes);

  // A linked cel shows the image of the same layer's cel in an earlier frame.
  std::vector<std::map<std::uint16_t, int>> byLayer(frames);
  for (std::size_t i = 0; i < s.cels.size(); ++i) byLayer[s.cels[i].frame][s.cels[i].layer] = static_cast<int>(i);
  // Cels are stored in frame order and a link must point to an earlier frame, so its target
  // already has a source. Chains collapse at once: if frame 3 links to 2 and 2 to 1, both end with
  // the source of frame 1's cel.
  for (std::size_t i = 0; i < s.cels.size(); ++i) {
    CelRecord& cel = s.cels[i];
    if (cel.type != kCelLinked) {
      cel.source = static_cast<int>(i);
      continue;
    }
    const std::string where = "frame " + std::to_string(cel.frame + 1) + "'s cel on " + LayerText(s.layers[cel.layer]);
    if (cel.link >= cel.frame)
      Fail(where + " links to frame " + std::to_string(cel.link + 1) + ", not an earlier one", cel.offset);
    const auto found = byLayer[cel.link].find(cel.layer);
    if (found == byLayer[cel.link].end())
      Fail(where + " links to frame " + std::to_string(cel.link + 1) + ", which has no cel on that layer", cel.offset);
    cel.source = s.cels[static_cast<std::size_t>(found->second)].source;  // earlier, so already resolved
  }
  return s;
}

std::uint32_t LayerOpacity(const Sprite& s, const LayerRecord& l) {
  // The stored byte counts only when the header flag says so; otherwise the layer is fully opaque.
  return (s.flags & kLayerOpacityValid) ? l.opacity : 255;
}

// Which layers are composed, and which groups are walked to reach them.
struct Plan {
  std::vector<bool> composed;  // image layers drawn; groups whose children may be
  std::vector<bool> walked;    // groups passed through on the way to a composed layer
  std::vector<bool> apart;     // groups composed on a canvas of their own, then blended with their opacity
  std::vector<int> roots;
  // The largest number of apart groups nested inside one another, which is how many extra canvases
  // Children can hold at one time. ImportAseprite adds it to the memory budget.
  std::uint64_t apartDepth = 0;
};

Plan PlanLayers(const Sprite& s, const std::vector<std::string>& names) {
  const std::size_t n = s.layers.size();
  std::vector<bool> named(n, false);
  // Each requested name may match several layers, by bare name or by full path, and marks them
  // all. A name that matches none is an error that lists at most 32 of the file's layers.
  for (const std::string& name : names) {
    bool found = false;
    for (std::size_t i = 0; i < n; ++i)
      if (s.layers[i].name == name || PathOf(s.layers, i) == name) named[i] = found = true;
    if (!found) {
      std::string known;
      for (std::size_t i = 0; i < n && i < 32; ++i) known += (known.empty() ? "" : ", ") + Quoted(PathOf(s.layers, i));
      if (n > 32) known += " and " + std::to_string(n - 32) + " more";
      throw Error(Layer::Clip, "Aseprite: no layer " + Quoted(name) + "; the file has " + known);
    }
  }
  Plan plan;
  plan.composed.assign(n, false);
  plan.apart.assign(n, false);
  // One forward pass is enough: a parent has a lower index, so its `composed` value is settled
  // before its children ask for it.
  for (std::size_t i = 0; i < n; ++i) {
    const LayerRecord& l = s.layers[i];
    if (l.parent < 0) plan.roots.push_back(static_cast<int>(i));
    // Skipped ahead of the name test, so a reference layer is not drawn even when it is named.
    if (l.flags & kLayerReference) continue;  // a tracing aid, never exported
    const bool visible = (l.flags & kLayerVisible) != 0;
    const bool parentOn = l.parent >= 0 && plan.composed[static_cast<std::size_t>(l.parent)];
    // A hidden group turns off its whole subtree, since each child looks at its parent's result.
    // With a filter, a named layer is taken whatever its flags or parents, while unnamed ones need
    // a composed parent and their own visible flag.
    if (names.empty())
      plan.composed[i] = visible && (l.parent < 0 || parentOn);
    else
      plan.composed[i] = named[i] || (parentOn && visible);
  }
  // A named layer can sit in a group that is not composed itself. Children reaches layers only
  // through their groups, so every ancestor is marked as walked; without that the layer would
  // never be drawn.
  plan.walked = plan.composed;
  for (std::size_t i = 0; i < n; ++i)
    if (plan.composed[i])
      for (int p = s.layers[i].parent; p >= 0; p = s.layers[static_cast<std::size_t>(p)].parent)
        plan.walked[static_cast<std::size_t>(p)] = true;
  std::vector<std::uint64_t> depth(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const LayerRecord& l = s.layers[i];
    if (!plan.walked[i]) continue;
    const bool group = l.type == kLayerGroup;
    const bool composedApart = group && (s.flags & kGroupsComposedApart) != 0;
    // The blend mode matters only where something is blended: drawn image layers and groups
    // composed apart. Other groups just pass their children through, and layers that are not
    // walked were skipped above.
    if ((plan.composed[i] && !group) || composedApart) {
      if (l.blend != 0)
        Fail(LayerText(l) + " uses the " + BlendName(l.blend) +
                 " blend mode; only normal is composed (hide the layer, leave it out with a layer filter, or "
                 "merge it down in the editor)",
             l.offset);
    }
    plan.apart[i] = composedApart;
    // Counts the apart groups from the root down to this layer. Inside two nested apart groups the
    // depth is 2, while a plain group in between adds nothing.
    depth[i] = (l.parent >= 0 ? depth[static_cast<std::size_t>(l.parent)] : 0) + (composedApart ? 1 : 0);
    plan.apartDepth = std::max(plan.apartDepth, depth[i]);
  }
  return plan;
}

// The frames a tag plays once, in its direction. Ping-pong plays the ends
// once (0 1 2 3 2 1), its repeat count in passes that turn at the ends;
// forward and reverse loop the same whatever their count.
std::vector<std::size_t> TagOrder(const TagRecord& t) {
  std::vector<std::size_t> forward;
  for (std::size_t k = t.from; k <= t.to; ++k) forward.push_back(k);
  const std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  if (t.direction == 0) return forward;
  if (t.direction == 1) return backward;
  // With no repeat count, ping-pong plays one pass out and one back.
  const std::uint64_t passes = t.repeat == 0 ? 2 : t.repeat;
  const std::uint64_t len = forward.size();
  // The first pass gives len frames, each later one len - 1 because the turning frame is not shown
  // twice, and an even number of passes drops the last frame. For frames 0 to 3 and two passes
  // that is 4 + 3 - 1 = 6. It is worked out first so that the limit is tested before the list is
  // built.
  const std::uint64_t count = len + (passes - 1) * (len - 1) - (passes % 2 == 0 && len > 1 ? 1 : 0);
  detail::CheckImportFrames(count, "Aseprite: tag " + Quoted(t.name));
  bool ahead = t.direction == 2;
  std::vector<std::size_t> out = ahead ? forward : backward;
  // A tag of one frame has nowhere to turn, so it stays a single entry whatever the repeat count.
  for (std::uint64_t p = 1; p < passes && len > 1; ++p) {
    ahead = !ahead;
    const std::vector<std::size_t>& pass = ahead ? forward : backward;
    // Starts at the second entry because the pass before ended on the first: 0 1 2 3 is followed
    // by 2 1 0, and the final 0 is removed below.
    out.insert(out.end(), pass.begin() + 1, pass.end());
  }
  // An even number of passes ends where the loop starts again.
  if (passes % 2 == 0 && out.size() > 1) out.pop_back();
  return out;
}

// Holds references to the sprite, the plan and the limits, which must outlive it. `pixels_` is
// filled once by Decode and only read afterwards; `celOf_` and `frame_` are reset by each Frame
// call, so frames can be asked for in any order.
class Composer {
 public:
  Composer(const Sprite& sprite, const Plan& plan, const ImportLimits& limits)
      : sprite_(sprite), plan_(plan), limits_(limits) {}

  void Decode() {
    pixels_.resize(sprite_.cels.size());
    const std::size_t bpp = sprite_.depth / 8;
    // One decompressor serves all cels, and the unique_ptr frees it when a damaged cel throws.
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(libdeflate_alloc_decompressor(),
                                                                                        &libdeflate_free_decompressor);
    if (!d) throw Error(Layer::Memory, "out of memory for a zlib decompressor");
    for (std::size_t i = 0; i < sprite_.cels.size(); ++i) {
      const CelRecord& c = sprite_.cels[i];
      // Linked and tilemap cels keep an empty buffer; a linked cel is drawn from the buffer of its
      // source.
      if (c.type != kCelRaw && c.type != kCelCompressed) continue;
      const std::size_t size = std::size_t{c.width} * c.height * bpp;
      const std::string where =
          "frame " + std::to_string(c.frame + 1) + "'s cel on " + LayerText(sprite_.layers[c.layer]);
      if (c.type == kCelRaw) {
        if (c.data.size() < size)
          Fail(where + " holds " + std::to_string(c.data.size()) + " bytes of pixels; its " + std::to_string(c.width) +
                   " x " + std::to_string(c.height) + " needs " + std::to_string(size),
               c.offset);
        // Bytes past the size given by width and height are left out, so the buffer holds exactly
        // the cel's pixels.
        pixels_[i].assign(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(size));
        continue;
      }
      pixels_[i].resize(size);
      // A cel with no width or height has nothing to inflate, and Draw's loops then cover no
      // pixel.
      if (size == 0) continue;
      std::size_t got = 0;
      const libdeflate_result r =
          libdeflate_zlib_decompress(d.get(), c.data.data(), c.data.size(), pixels_[i].data(), size, &got);
      if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        Fail(where + ": its zlib stream inflates to more than the " + std::to_string(size) + " bytes of its " +
                 std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels",
             c.offset);
      // Because `got` is passed, libdeflate reports success even when the output is shorter than
      // the buffer, so the size is compared as well. Otherwise the rest of the cel would be drawn
      // as zeros.
      if (r != LIBDEFLATE_SUCCESS || got != size)
        Fail(where + ": its zlib stream is damaged or cut short" +
                 (r == LIBDEFLATE_SUCCESS ? " (" + std::to_string(got) + " of " + std::to_string(size) + " bytes)"
                                          : std::string()),
             c.offset);
    }
  }

  Image Frame(std::size_t f) {
    // Cleared for each frame, or a layer with no cel in this one would show the cel of the frame
    // composed before.
    celOf_.assign(sprite_.layers.size(), -1);
    for (const int c : sprite_.frameCels[f]) celOf_[sprite_.cels[static_cast<std::size_t>(c)].layer] = c;
    frame_ = f;
    Image canvas = detail::BlankCanvas(sprite_.width, sprite_.height, limits_);
    Children(plan_.roots, canvas);
    return canvas;
  }

 private:
  // Draws in list order, so later layers cover earlier ones, and calls itself for groups. The
  // target is either the frame's canvas or that of the nearest apart group.
  void Children(const std::vector<int>& layers, Image& target) {
    for (const int index : layers) {
      const auto i = static_cast<std::size_t>(index);
      if (!plan_.walked[i]) continue;
      const LayerRecord& l = sprite_.layers[i];
      if (l.type == kLayerGroup) {
        // A plain group adds nothing of its own: its children go straight onto the target, and the
        // group's opacity is not applied.
        if (!plan_.apart[i]) {
          Children(l.children, target);
          continue;
        }
        // The children are merged on a blank canvas first, so the group's opacity acts once on the
        // result. Applied to each child instead, it would let lower children show through upper
        // ones.
        Image group = detail::BlankCanvas(sprite_.width, sprite_.height, limits_);
        Children(l.children, group);
        detail::BlendImage(target, group, LayerOpacity(sprite_, l));
        continue;
      }
      // An index of -1 means the layer has no cel in this frame and leaves the target unchanged.
      if (plan_.composed[i] && celOf_[i] >= 0) Draw(sprite_.cels[static_cast<std::size_t>(celOf_[i])], l, target);
    }
  }

  void Draw(const CelRecord& cel, const LayerRecord& l, Image& target) {
    const std::string where = "frame " + std::to_string(frame_ + 1) + "'s cel on " + LayerText(l);
    // Tested while drawing and not while reading, so a file with tilemaps still imports when those
    // layers are hidden or filtered out.
    if (cel.type == kCelTilemap || l.type == kLayerTilemap)
      Fail(where + " is a tilemap cel; tilemaps are not read (hide the layer, or convert it to a normal layer)",
           cel.offset);
    // Layers are drawn strictly in list order here, so a cel that asks for another position would
    // come out in the wrong place.
    if (cel.zIndex != 0)
      Fail(where + " has a z-index of " + std::to_string(cel.zIndex) +
               "; cels that change the layer order are not composed",
           cel.offset);
    // A linked cel shares its original's image, position and opacity.
    const CelRecord& img = sprite_.cels[static_cast<std::size_t>(cel.source)];
    const std::vector<std::uint8_t>& px = pixels_[static_cast<std::size_t>(cel.source)];
    // Cel and layer opacity are multiplied on the 0 to 255 scale: 128 with 255 stays 128, and 128
    // with 128 gives (16384 + 127) / 255 = 64.
    const std::uint32_t opacity = detail::MulUn8(img.opacity, LayerOpacity(sprite_, l));
    // Colours come from the palette of the frame being composed, so a linked cel can look
    // different from its original after a palette change.
    const Palette& palette = *sprite_.palettes[frame_];
    const bool background = (l.flags & kLayerBackground) != 0;
    // Clips the cel to the canvas in signed 64-bit numbers. A cel at x = -3 and 10 wide on a
    // canvas 16 wide gives x0 = 0 and x1 = min(16, 7) = 7, and the first pixel read from each row
    // is number 3.
    const std::int64_t x0 = std::max<std::int64_t>(0, img.x);
    const std::int64_t y0 = std::max<std::int64_t>(0, img.y);
    const std::int64_t x1 = std::min<std::int64_t>(sprite_.width, std::int64_t{img.x} + img.width);
    const std::int64_t y1 = std::min<std::int64_t>(sprite_.height, std::int64_t{img.y} + img.height);
    const std::size_t bpp = sprite_.depth / 8;
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = px.data() + static_cast<std::size_t>((y - img.y) * img.width) * bpp;
      std::uint8_t* d = target.rgba.data() + static_cast<std::size_t>(y * sprite_.width + x0) * 4;
      for (std::int64_t x = x0; x < x1; ++x, d += 4) {
        const std::uint8_t* p = row + static_cast<std::size_t>(x - img.x) * bpp;
        if (bpp == 4) {
          detail::BlendOver(d, p[0], p[1], p[2], p[3], opacity);
        } else if (bpp == 2) {
          // Grayscale pixels are a value and an alpha, so the value is used for all three colours.
          detail::BlendOver(d, p[0], p[0], p[0], p[1], opacity);
        } else {
          const std::uint8_t index = p[0];
          // On a background layer the transparent index is an ordinary colour and is drawn.
          if (index == sprite_.transparentIndex && !background) continue;
          // Tested for each drawn pixel, since a palette may hold fewer than 256 colours and an
          // index is any byte.
          if (index >= palette.size())
            Fail(where + " uses colour " + std::to_string(index) + " of a " + std::to_string(palette.size()) +
                     "-colour palette",
                 img.offset);
          const Colour& c = palette[index];
          detail::BlendOver(d, c[0], c[1], c[2], c[3], opacity);
        }
      }
    }
  }

  const Sprite& sprite_;
  const Plan& plan_;
  const ImportLimits& limits_;
  std::vector<std::vector<std::uint8_t>> pixels_;  // decoded, by cel index (originals only)
  std::vector<int> celOf_;                         // the current frame's cel of each layer
  std::size_t frame_ = 0;
};

const char* LayerTypeName(const LayerRecord& l) {
  // The reference flag is tested first because it is separate from the type field, and it decides
  // how PlanLayers treats the layer.
  if (l.flags & kLayerReference) return "reference";
  switch (l.type) {
    case kLayerGroup: return "group";
    case kLayerTilemap: return "tilemap";
    default: return "image";
  }
}

}  // namespace

ArtworkInfo DescribeAseprite(std::span<const std::uint8_t> bytes) {
  const Sprite s = ReadSprite(bytes);
  ArtworkInfo info;
  info.kind = ArtworkKind::Aseprite;
  info.width = s.width;
  info.height = s.height;
  info.colorMode = s.depth == 32 ? "rgba" : s.depth == 16 ? "grayscale" : "indexed";
  for (const LayerRecord& l : s.layers)
    info.layers.push_back({l.name, LayerTypeName(l), l.level, (l.flags & kLayerVisible) != 0, LayerOpacity(s, l),
                           BlendName(l.blend)});
  info.durations = s.durations;
  // Keeps one entry per frame, all false, since no Aseprite frame is left out.
  info.hidden.assign(s.durations.size(), false);
  for (const TagRecord& t : s.tags) info.tags.push_back({t.name, t.from, t.to, DirectionName(t.direction), t.repeat});
  return info;
}

ImportedClip ImportAseprite(std::span<const std::uint8_t> bytes, const ArtworkOptions& options,
                            const ImportLimits& limits) {
  const Sprite s = ReadSprite(bytes);
  std::vector<std::size_t> order;
  if (options.tag) {
    const TagRecord* tag = nullptr;
    std::string known;
    for (std::size_t i = 0; i < s.tags.size(); ++i) {
      // The first tag of that name wins when several share it. The loop still runs to the end to
      // collect names for the error message, of which it lists at most 32.
      if (s.tags[i].name == *options.tag && !tag) tag = &s.tags[i];
      if (i < 32) known += (known.empty() ? "" : ", ") + Quoted(s.tags[i].name);
    }
    if (s.tags.size() > 32) known += " and " + std::to_string(s.tags.size() - 32) + " more";
    if (!tag)
      throw Error(Layer::Clip, "Aseprite: no tag " + Quoted(*options.tag) +
                                   (known.empty() ? " (the file has no tags)" : "; the file has " + known));
    order = TagOrder(*tag);
  } else {
    for (std::size_t f = 0; f < s.durations.size(); ++f) order.push_back(f);
  }
  const Plan plan = PlanLayers(s, options.layers);

  // The budget, before any pixel is decoded: the frames, the working
  // canvases, every cel image.
  detail::CheckImportFrames(order.size(), "Aseprite");
  detail::CheckImportBudget(order.size(), s.width, s.height, "Aseprite", limits, 1 + plan.apartDepth);
  std::uint64_t celBytes = 0;
  // All raw and compressed cels count, even on layers or frames that will not be shown, because
  // Decode decodes them all.
  for (const CelRecord& c : s.cels)
    if (c.type == kCelRaw || c.type == kCelCompressed) celBytes += std::uint64_t{c.width} * c.height * (s.depth / 8);
  const std::uint64_t canvasBytes = std::uint64_t{s.width} * s.height * 4;
  // The output frames, one working canvas and one more canvas for each nested apart group, at 4
  // bytes a pixel.
  const std::uint64_t framesBytes = (order.size() + 1 + plan.apartDepth) * canvasBytes;
  // The subtraction is unsigned, so it counts on framesBytes being no larger than maxSamples.
  // Written as a sum, the test could overflow.
  if (celBytes > limits.maxSamples - framesBytes)
    FailOver("the cel images decode to " + std::to_string(celBytes) + " bytes, with the frames more than " +
                 std::to_string(limits.maxSamples >> 20) + " MiB",
             kHeaderBytes);
  // Only distinct frames count as composing work, as repeats are copied. The order 0 1 2 3 2 1 has
  // six entries but costs four.
  std::vector<bool> distinct(s.durations.size(), false);
  std::uint64_t frames = 0;
  for (const std::size_t f : order)
    if (!distinct[f]) distinct[f] = true, ++frames;
  if (frames * s.layers.size() > kMaxLayerVisits)
    FailOver(std::to_string(frames) + " frames of " + std::to_string(s.layers.size()) +
                 " layers are more than this reader composes",
             kHeaderBytes);

  Composer composer(s, plan, limits);
  // Must come before the first Frame call, and reports a damaged cel before any frame is composed.
  composer.Decode();
  ImportedClip clip;
  clip.canvasWidth = s.width;
  clip.canvasHeight = s.height;
  clip.delaySource = "ms";
  std::vector<std::size_t> first(s.durations.size(), SIZE_MAX);  // where each frame was composed
  for (const std::size_t f : order) {
    // SIZE_MAX marks a frame not composed yet. With the order 0 1 2 3 2 1, the last two entries
    // are copies of output frames 2 and 1.
    if (first[f] != SIZE_MAX) {
      const Image copy = clip.frames[first[f]];
      clip.frames.push_back(copy);
    } else {
      first[f] = clip.frames.size();
      clip.frames.push_back(composer.Frame(f));
    }
    // Added for every entry, copied or composed, so the delays stay in step with the frames.
    clip.delays.push_back(s.durations[f]);
  }
  return clip;
}

}  // namespace vistrelle
