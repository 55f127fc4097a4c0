// Piskel's own file: JSON whose "piskel"."layers" are JSON texts of their
// own, each carrying its frames as PNG strips in base64 data URLs, placed by
// a layout of columns (frame i of column x, row y lies at x * width,
// y * height). Layers are composed in order, the first at the bottom.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "authoring/import/artwork_compose.hpp"
#include "authoring/import/canvas_compose.hpp"
#include "authoring/import/artwork_import.hpp"
#include "common/error.hpp"
#include "common/json_depth.hpp"
#include "common/quoted.hpp"

namespace vistrelle {

namespace {

using Json = nlohmann::json;

// A canvas with both sides at this limit takes 65535 * 65535 * 4 bytes, about 17 GB, so the byte
// totals further down are worked out in 64 bits.
constexpr std::uint32_t kMaxSide = 65535;
constexpr double kMaxFps = 1000;

// Being noreturn lets callers go on as if the test had passed, and lets Parse end in a call to it
// without returning a value.
[[noreturn]] void Fail(const std::string& what) { throw Error(Layer::Clip, "Piskel: " + what); }

// Used for the whole file and again for each layer stored as text. The depth check comes before
// the parser so that deeply nested input is refused before a tree is built.
Json Parse(std::string_view text, const std::string& what) {
  CheckJsonDepth(text, Layer::Clip, "Piskel: " + what);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // Syntax errors carry the parser's byte count along. For a layer's text it counts from the
    // start of that text after unescaping, not from the start of the file.
    throw Error(Layer::Clip, "Piskel: " + what + " is not valid JSON: " + e.what(), e.byte);
  } catch (const Json::exception& e) {
    // Other library errors, such as a number too large for any type, have no byte position to pass
    // on.
    Fail(what + " is not valid JSON: " + e.what());
  }
}

std::int64_t Integer(const Json& object, const char* key, const std::string& where, std::int64_t low,
                     std::int64_t high) {
  // The key is looked for first because operator[] on a const json must only see keys that exist.
  // A number written as 12.0 is stored as floating point and is refused here.
  if (!object.contains(key) || !object[key].is_number_integer()) Fail(where + " has no integer \"" + key + "\"");
  const Json& v = object[key];
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > static_cast<std::uint64_t>(high)
                             : v.get<std::int64_t>() < low || v.get<std::int64_t>() > high)
    Fail(where + "'s \"" + key + "\" is not " + std::to_string(low) + " to " + std::to_string(high));
  return v.get<std::int64_t>();
}

// RFC 4648 base64, padding optional, nothing else allowed.
std::vector<std::uint8_t> Base64(std::string_view text, const std::string& where) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  // Six bits are shifted in per character, and four characters make three whole bytes. What is
  // left after the loop is a tail of one to three characters.
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    // Only the = signs at the end were stripped, so one in the middle, like a space or line break,
    // ends up here. The position given counts from 0.
    if (v < 0) Fail(where + ": the base64 data has a stray character at " + std::to_string(i));
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // One leftover character holds six bits, too few for a byte, so the text must have lost
  // something.
  if (count == 1) Fail(where + ": the base64 data is cut short");
  // Two characters hold 12 bits, of which the top 8 are the byte: "TQ" is 19 and 16, giving 1232,
  // and 1232 >> 4 is 77, the letter M. The low 4 bits are dropped unchecked.
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  // Three characters hold 18 bits, giving two bytes and 2 spare bits that are dropped.
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

// One PNG and the cells it holds. ReadLayer fills the text and the cells; the image stays empty
// until ImportPiskel decodes it, which it does for chosen layers only.
struct Strip {
  std::string dataUrl;
  std::vector<std::pair<std::size_t, std::pair<std::uint32_t, std::uint32_t>>> frames;  // index, column and row
  Image image;
};

// The strips map cells to frames; stripOf and cellOf are the same facts turned round, indexed by
// frame, so that composing can go straight from a frame to its pixels.
struct PiskelLayer {
  std::string name;
  double opacity = 1;
  std::size_t frameCount = 0;
  std::vector<Strip> strips;
  // An index into strips. It is -1 only while ReadLayer is still placing frames.
  std::vector<int> stripOf;  // per frame
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cellOf;
};

// Every layer has the same number of frames, kept in frames, and hidden has one flag for each of
// them. The fps of 12 stands when the file gives none.
struct Document {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 12;
  std::vector<PiskelLayer> layers;
  std::size_t frames = 0;
  std::vector<bool> hidden;
};

// Reads and checks a layer without touching its PNG data: it collects the strips, then turns their
// layouts round into per-frame lookups. Once it returns, each frame has exactly one strip and one
// cell.
PiskelLayer ReadLayer(const Json& entry, std::size_t index) {
  const std::string where = "layer " + std::to_string(index + 1);
  // A layer may be JSON text inside a string or a plain object; both go on as the same tree.
  const Json layer = entry.is_string() ? Parse(entry.get_ref<const std::string&>(), where) : entry;
  if (!layer.is_object()) Fail(where + " is not an object");
  PiskelLayer l;
  if (layer.contains("name") && layer["name"].is_string()) l.name = layer["name"].get<std::string>();
  const std::string named = "layer " + Quoted(l.name);
  if (layer.contains("opacity")) {
    if (!layer["opacity"].is_number()) Fail(named + "'s \"opacity\" is not a number");
    l.opacity = layer["opacity"].get<double>();
    if (!(l.opacity >= 0 && l.opacity <= 1)) Fail(named + "'s \"opacity\" is not 0 to 1");
  }
  l.frameCount = static_cast<std::size_t>(Integer(layer, "frameCount", named, 1, 1 << 20));
  // The count comes from the file, so it is checked before the per-frame vectors are sized from
  // it.
  detail::CheckImportFrames(l.frameCount, "Piskel: " + named);
  l.stripOf.assign(l.frameCount, -1);
  l.cellOf.assign(l.frameCount, {0, 0});
  // The oldest form: one strip of every frame side by side.
  if (!layer.contains("chunks") && layer.contains("base64PNG") && layer["base64PNG"].is_string()) {
    // Frame i is column i of row 0, so with a width of 16 frame 3 starts at x 48. A layer that has
    // "chunks" as well does not come this way.
    Strip s;
    s.dataUrl = layer["base64PNG"].get<std::string>();
    for (std::size_t i = 0; i < l.frameCount; ++i) s.frames.push_back({i, {static_cast<std::uint32_t>(i), 0}});
    l.strips.push_back(std::move(s));
  } else {
    if (!layer.contains("chunks") || !layer["chunks"].is_array()) Fail(named + " has no \"chunks\" array");
    for (const Json& chunk : layer["chunks"]) {
      const std::string at = named + "'s chunk " + std::to_string(l.strips.size() + 1);
      if (!chunk.is_object() || !chunk.contains("base64PNG") || !chunk["base64PNG"].is_string())
        Fail(at + " has no \"base64PNG\" text");
      if (!chunk.contains("layout") || !chunk["layout"].is_array()) Fail(at + " has no \"layout\" array");
      Strip s;
      s.dataUrl = chunk["base64PNG"].get<std::string>();
      const Json& layout = chunk["layout"];
      // The outer array is columns and the inner one rows, so [[0, 1], [2]] puts frame 1 below
      // frame 0 and frame 2 to its right. Columns may differ in length.
      for (std::size_t x = 0; x < layout.size(); ++x) {
        if (!layout[x].is_array()) Fail(at + "'s layout column " + std::to_string(x + 1) + " is not an array");
        for (std::size_t y = 0; y < layout[x].size(); ++y) {
          const Json& f = layout[x][y];
          // Testing for an unsigned number refuses negatives and fractions, and the bound keeps
          // the index inside stripOf and cellOf.
          if (!f.is_number_unsigned() || f.get<std::uint64_t>() >= l.frameCount)
            Fail(at + "'s layout names a frame that is not 0 to " + std::to_string(l.frameCount - 1));
          s.frames.push_back({f.get<std::size_t>(), {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)}});
        }
      }
      l.strips.push_back(std::move(s));
    }
  }
  // Chunks [[0], [1]] and [[2]] give stripOf 0, 0, 1 and cellOf (0,0), (1,0), (0,0). A frame named
  // twice, in one chunk or in two, is refused rather than letting the later one win.
  for (std::size_t k = 0; k < l.strips.size(); ++k)
    for (const auto& [frame, cell] : l.strips[k].frames) {
      if (l.stripOf[frame] >= 0) Fail(named + " holds frame " + std::to_string(frame + 1) + " twice");
      l.stripOf[frame] = static_cast<int>(k);
      l.cellOf[frame] = cell;
    }
  // ImportPiskel uses stripOf as an index without testing it, so no -1 may remain.
  for (std::size_t f = 0; f < l.frameCount; ++f)
    if (l.stripOf[f] < 0) Fail(named + " holds no image of frame " + std::to_string(f + 1));
  return l;
}

Document ReadDocument(std::span<const std::uint8_t> bytes) {
  const Json root = Parse({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, "the file");
  if (!root.is_object() || !root.contains("piskel") || !root["piskel"].is_object()) Fail("no \"piskel\" object");
  const std::int64_t version = Integer(root, "modelVersion", "the file", 0, 1 << 20);
  if (version != 1 && version != 2)
    Fail("model version " + std::to_string(version) + " is not read (1 and 2 are: save the file again in Piskel)");
  const Json& p = root["piskel"];
  Document d;
  d.width = static_cast<std::uint32_t>(Integer(p, "width", "\"piskel\"", 1, kMaxSide));
  d.height = static_cast<std::uint32_t>(Integer(p, "height", "\"piskel\"", 1, kMaxSide));
  if (p.contains("fps")) {
    if (!p["fps"].is_number()) Fail("\"fps\" is not a number");
    d.fps = p["fps"].get<double>();
    if (!(d.fps >= 0 && d.fps <= kMaxFps)) Fail("\"fps\" is not 0 to 1000");
  }
  if (!p.contains("layers") || !p["layers"].is_array() || p["layers"].empty()) Fail("no \"layers\"");
  for (std::size_t i = 0; i < p["layers"].size(); ++i) {
    d.layers.push_back(ReadLayer(p["layers"][i], i));
    // One frame index is used across all layers when composing, so a layer with a different count
    // would be read past its end or cut short.
    if (d.layers.back().frameCount != d.layers.front().frameCount)
      Fail("layer " + Quoted(d.layers.back().name) + " has " + std::to_string(d.layers.back().frameCount) +
           " frames, layer " + Quoted(d.layers.front().name) + " " + std::to_string(d.layers.front().frameCount));
  }
  d.frames = d.layers.front().frameCount;
  d.hidden.assign(d.frames, false);
  if (p.contains("hiddenFrames")) {
    if (!p["hiddenFrames"].is_array()) Fail("\"hiddenFrames\" is not an array");
    for (const Json& f : p["hiddenFrames"]) {
      // Frame numbers in the file count from 0, while the messages about single frames count from
      // 1. Naming a frame twice just sets its flag again.
      if (!f.is_number_unsigned() || f.get<std::uint64_t>() >= d.frames)
        Fail("\"hiddenFrames\" names a frame that is not 0 to " + std::to_string(d.frames - 1));
      d.hidden[f.get<std::size_t>()] = true;
    }
  }
  return d;
}

// Rounded to whole milliseconds: 12 fps gives 83, 24 gives 42, and 0 fps gives a delay of 0
// instead of a division by zero.
std::int64_t DelayMs(double fps) { return fps > 0 ? static_cast<std::int64_t>(std::llround(1000 / fps)) : 0; }

}  // namespace

// Works from the JSON alone, so a file whose PNG data is broken can still be described. Hidden
// frames keep their place in durations and are marked in hidden.
ArtworkInfo DescribePiskel(std::span<const std::uint8_t> bytes) {
  const Document d = ReadDocument(bytes);
  ArtworkInfo info;
  info.kind = ArtworkKind::Piskel;
  info.width = d.width;
  info.height = d.height;
  info.colorMode = "rgba";
  // Opacity goes from 0..1 to 0..255, with halves rounded up: 0.5 is 127.5 and becomes 128.
  // ImportPiskel rounds the same way, so the two agree.
  for (const PiskelLayer& l : d.layers)
    info.layers.push_back({l.name, "image", 0, true, static_cast<std::uint32_t>(std::lround(l.opacity * 255)),
                           "normal"});
  info.durations.assign(d.frames, DelayMs(d.fps));
  info.hidden = d.hidden;
  return info;
}

// Picks layers and visible frames, checks the sizes, decodes the strips of the chosen layers, then
// composes one full canvas per visible frame.
ImportedClip ImportPiskel(std::span<const std::uint8_t> bytes, const ArtworkOptions& options,
                          const ImportLimits& limits) {
  if (options.tag) Fail("the file has no tags (Piskel keeps none): --tag does not apply");
  Document d = ReadDocument(bytes);
  // With no layer names given, every layer starts out chosen.
  std::vector<bool> chosen(d.layers.size(), options.layers.empty());
  for (const std::string& name : options.layers) {
    bool found = false;
    // The loop does not stop at the first match, because layers may share a name and all of them
    // are then chosen.
    for (std::size_t i = 0; i < d.layers.size(); ++i)
      if (d.layers[i].name == name) chosen[i] = found = true;
    if (!found) {
      std::string known;
      // At most 32 names are listed; with 40 layers the message ends in "and 8 more".
      for (std::size_t i = 0; i < d.layers.size() && i < 32; ++i)
        known += (known.empty() ? "" : ", ") + Quoted(d.layers[i].name);
      if (d.layers.size() > 32) known += " and " + std::to_string(d.layers.size() - 32) + " more";
      Fail("no layer " + Quoted(name) + "; the file has " + known);
    }
  }
  std::vector<std::size_t> order;
  for (std::size_t f = 0; f < d.frames; ++f)
    if (!d.hidden[f]) order.push_back(f);
  if (order.empty()) Fail("every frame is hidden");
  detail::CheckImportFrames(order.size(), "Piskel");
  detail::CheckImportBudget(order.size(), d.width, d.height, "Piskel", limits, 1);

  // The strips' decoded size, from their headers, before any is decoded.
  const std::uint64_t framesBytes = (order.size() + 1) * std::uint64_t{d.width} * d.height * 4;
  // A running total over the chosen layers. Each strip is added and checked before its own pixels
  // are decoded, though strips before it are decoded by then.
  std::uint64_t stripBytes = 0;
  std::vector<std::vector<std::uint8_t>> pngs;
  for (std::size_t i = 0; i < d.layers.size(); ++i) {
    // Strips of layers left out are neither checked nor decoded, so their images stay empty and
    // the composing loop must skip the same layers.
    if (!chosen[i]) continue;
    for (std::size_t k = 0; k < d.layers[i].strips.size(); ++k) {
      Strip& s = d.layers[i].strips[k];
      const std::string where = "layer " + Quoted(d.layers[i].name) + "'s chunk " + std::to_string(k + 1);
      constexpr std::string_view kPrefix = "data:image/png;base64,";
      if (!std::string_view(s.dataUrl).starts_with(kPrefix)) Fail(where + " is not a base64 PNG data URL");
      std::vector<std::uint8_t> png = Base64(std::string_view(s.dataUrl).substr(kPrefix.size()), where);
      s.dataUrl.clear();
      if (!HasPngSignature(png)) Fail(where + " is not a PNG image");
      ImageSize size{};
      try {
        size = ReadPngSize(png);
      } catch (const Error& e) {
        Fail(where + ": " + e.detail());
      }
      // Composing reads cells through raw pointers and relies on this check. With a width of 16,
      // column 3 needs a strip at least 64 wide; a larger strip is accepted. The 64-bit products
      // cannot wrap.
      for (const auto& [frame, cell] : s.frames)
        if ((std::uint64_t{cell.first} + 1) * d.width > size.width ||
            (std::uint64_t{cell.second} + 1) * d.height > size.height)
          Fail(where + ": frame " + std::to_string(frame + 1) + " lies outside its " + std::to_string(size.width) +
               " x " + std::to_string(size.height) + " image");
      stripBytes += std::uint64_t{size.width} * size.height * 4;
      // The min keeps the unsigned subtraction from wrapping: if the frames alone pass the limit,
      // the room left for strips is 0.
      if (stripBytes > limits.maxSamples - std::min(framesBytes, limits.maxSamples))
        throw Error::OverLimit(Layer::Clip, "Piskel: the layer images decode to more than " +
                                                std::to_string(limits.maxSamples >> 20) + " MiB with the frames");
      try {
        s.image = DecodeBitmap(png);
      } catch (const Error& e) {
        Fail(where + ": " + e.detail());
      }
    }
  }

  ImportedClip clip;
  clip.canvasWidth = d.width;
  clip.canvasHeight = d.height;
  clip.delaySource = "fps";
  for (const std::size_t f : order) {
    Image canvas = detail::BlankCanvas(d.width, d.height, limits);
    for (std::size_t i = 0; i < d.layers.size(); ++i) {
      if (!chosen[i]) continue;
      const PiskelLayer& l = d.layers[i];
      const Image& strip = l.strips[static_cast<std::size_t>(l.stripOf[f])].image;
      const auto [column, row] = l.cellOf[f];
      const auto opacity = static_cast<std::uint32_t>(std::lround(l.opacity * 255));
      for (std::uint32_t y = 0; y < d.height; ++y) {
        const std::uint8_t* s =
            strip.rgba.data() + ((std::size_t{row} * d.height + y) * strip.width + std::size_t{column} * d.width) * 4;
        std::uint8_t* out = canvas.rgba.data() + std::size_t{y} * d.width * 4;
        for (std::uint32_t x = 0; x < d.width; ++x, s += 4, out += 4)
          detail::BlendOver(out, s[0], s[1], s[2], s[3], opacity);
      }
    }
    // Each frame is a full canvas, so no positions are recorded; the delay pushed next keeps
    // delays in step with frames.
    clip.frames.push_back(std::move(canvas));
    clip.delays.push_back(DelayMs(d.fps));
  }
  return clip;
}

}  // namespace vistrelle
