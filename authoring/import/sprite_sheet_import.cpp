// Sprite-sheet descriptions: both editors write the same frame record
// ("frame", "rotated", "trimmed", "spriteSourceSize", "sourceSize", and
// Aseprite's "duration"), keyed by name (hash) or listed with "filename" (array).
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "authoring/import/canvas_compose.hpp"
#include "authoring/import/json_syntax.hpp"
#include "common/error.hpp"
#include "common/json_depth.hpp"
#include "common/quoted.hpp"
#include "authoring/import/sprite_sheet_import.hpp"

namespace vistrelle {

namespace {

// Sorted objects: the library's ordered ones look every key up linearly while
// parsing, so a hash of n frame names cost n^2 (and its parse callback scans
// the parent after every member). The outline pass records the frames'
// order instead.
using Json = nlohmann::json;

[[noreturn]] void Fail(const std::string& what) { throw Error(Layer::Clip, "sprite sheet: " + what); }

// What a sheet's top level holds, read from parse events without a tree: the
// library's tree costs about 17 times the text, so a frame list over the cap
// is counted and refused here, for the memory of the text alone.
class Outline {
 public:
  // With `frameNames`, also the member names of a keyed "frames" in the file's
  // order (of a repeated "frames", the last one's, as the tree keeps).
  explicit Outline(std::vector<std::string>* frameNames = nullptr) : frameNames_(frameNames) {}

  bool rootIsObject = false;
  bool hasMeta = false;
  bool framesIsContainer = false;  // "frames" is an object or array
  bool framesIsObject = false;     // the last "frames" is an object
  std::uint64_t frames = 0;        // the most members or elements of any "frames"
  bool valid = false;              // the whole text parsed

  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(Json::number_integer_t) { return Value(); }
  bool number_unsigned(Json::number_unsigned_t) { return Value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return Value(); }
  bool string(Json::string_t&) { return Value(); }
  bool binary(Json::binary_t&) { return Value(); }
  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t& k) {
    if (depth_ == 1) {
      topKey_ = k;
      hasMeta = hasMeta || k == "meta";
    } else if (depth_ == 2 && inFrames_ && framesObject_) {
      ++counted_;
      if (frameNames_) frameNames_->push_back(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool Value() {
    if (depth_ == 2 && inFrames_ && !framesObject_) ++counted_;
    return true;
  }
  bool Open(bool object) {
    if (depth_ == 0) rootIsObject = object;
    Value();
    if (depth_ == 1 && topKey_ == "frames") {
      framesIsContainer = true;
      inFrames_ = true;
      framesObject_ = object;
      framesIsObject = object;
      counted_ = 0;
      if (frameNames_) frameNames_->clear();
    }
    ++depth_;
    return true;
  }
  bool Close() {
    if (--depth_ == 1 && inFrames_) {
      inFrames_ = false;
      frames = std::max(frames, counted_);
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::string topKey_;
  bool inFrames_ = false, framesObject_ = false;
  std::uint64_t counted_ = 0;
  std::vector<std::string>* frameNames_;
};

// Throws on too deep a text; otherwise the outline of as much as parses (the
// tree's parse then names any syntax error).
Outline ReadOutline(std::string_view text, std::vector<std::string>* frameNames = nullptr) {
  CheckJsonDepth(text, Layer::Clip, "sprite sheet");
  Outline outline(frameNames);
  try {
    outline.valid = Json::sax_parse(text.begin(), text.end(), &outline);
  } catch (const Json::exception&) {
  }
  return outline;
}

struct Sheet {
  Json root;
  // The names of a keyed "frames" as the file writes them; a repeated name
  // appears again (the tree holds its last record).
  std::vector<std::string> frameOrder;
};

Sheet Parse(std::string_view text) {
  const Outline outline = ReadOutline(text);
  detail::CheckImportFrames(outline.frames, "the sprite sheet");
  Sheet sheet;
  // Within the cap only: the names cost about the text again.
  if (outline.framesIsObject) (void)ReadOutline(text, &sheet.frameOrder);
  try {
    sheet.root = Json::parse(text.begin(), text.end());
    return sheet;
  } catch (const Json::parse_error& e) {
    throw Error(Layer::Clip, "sprite sheet: " + detail::JsonSyntaxError(text, e.byte, e.what()), e.byte);
  } catch (const Json::exception& e) {
    // A number beyond every type ("1E999") comes as out_of_range.
    throw Error(Layer::Clip, std::string("sprite sheet: not valid JSON: ") + e.what());
  }
}

std::int64_t Number(const Json& object, const char* key, const std::string& where, std::int64_t low) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_number_integer())
    Fail(where + " has no integer \"" + key + "\"");
  const Json& v = object[key];
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int32_t>::max()})
    Fail(where + "'s \"" + key + "\" is out of range");
  const auto n = v.get<std::int64_t>();
  if (n < low || n > std::numeric_limits<std::int32_t>::max()) Fail(where + "'s \"" + key + "\" is out of range");
  return n;
}

struct Rect {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

Rect ReadRect(const Json& object, const std::string& where) {
  return {Number(object, "x", where, 0), Number(object, "y", where, 0), Number(object, "w", where, 1),
          Number(object, "h", where, 1)};
}

std::string RectText(const Rect& r) {
  return std::to_string(r.w) + " x " + std::to_string(r.h) + " at " + std::to_string(r.x) + "," + std::to_string(r.y);
}

struct SheetFrame {
  std::string name;
  Rect rect;    // in the sheet
  Rect placed;  // on its source canvas
  std::int64_t sourceW = 0, sourceH = 0;
  std::int64_t duration = 0;
};

SheetFrame ReadFrame(const std::string& name, const Json& entry) {
  const std::string where = "frame " + Quoted(name);
  if (!entry.is_object()) Fail(where + " is not an object");
  if (entry.contains("rotated") && entry["rotated"].is_boolean() && entry["rotated"].get<bool>())
    Fail(where + " is rotated in the sheet; export the sheet without rotation");
  SheetFrame f;
  f.name = name;
  if (!entry.contains("frame")) Fail(where + " has no \"frame\" rectangle");
  f.rect = ReadRect(entry["frame"], where + "'s \"frame\"");
  f.placed = {0, 0, f.rect.w, f.rect.h};
  if (entry.contains("spriteSourceSize"))
    f.placed = ReadRect(entry["spriteSourceSize"], where + "'s \"spriteSourceSize\"");
  if (f.placed.w != f.rect.w || f.placed.h != f.rect.h)
    Fail(where + ": \"spriteSourceSize\" is " + RectText(f.placed) + " but the rectangle in the sheet is " +
         RectText(f.rect));
  f.sourceW = f.rect.w;
  f.sourceH = f.rect.h;
  if (entry.contains("sourceSize")) {
    f.sourceW = Number(entry["sourceSize"], "w", where + "'s \"sourceSize\"", 1);
    f.sourceH = Number(entry["sourceSize"], "h", where + "'s \"sourceSize\"", 1);
  }
  if (f.placed.x + f.placed.w > f.sourceW || f.placed.y + f.placed.h > f.sourceH)
    Fail(where + ": the trimmed frame (" + RectText(f.placed) + ") leaves its source size of " +
         std::to_string(f.sourceW) + " x " + std::to_string(f.sourceH));
  if (entry.contains("duration")) f.duration = Number(entry, "duration", where, 0);
  return f;
}

std::vector<SheetFrame> ReadFrames(const Sheet& sheet) {
  const Json& frames = sheet.root["frames"];
  detail::CheckImportFrames(frames.size(), "the sprite sheet");
  std::vector<SheetFrame> out;
  if (frames.is_object()) {
    // A repeated name plays once, at its first place, with its last record.
    std::unordered_set<const Json*> read;
    for (const std::string& name : sheet.frameOrder) {
      const Json& entry = frames.at(name);
      if (read.insert(&entry).second) out.push_back(ReadFrame(name, entry));
    }
  } else {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Json& entry = frames[i];
      const std::string name = entry.is_object() && entry.contains("filename") && entry["filename"].is_string()
                                   ? entry["filename"].get<std::string>()
                                   : "#" + std::to_string(i + 1);
      out.push_back(ReadFrame(name, entry));
    }
  }
  if (out.empty()) Fail("\"frames\" is empty");
  return out;
}

// The indices of the tag's frames in the order it plays them once.
std::vector<std::size_t> TagOrder(const Json& root, const std::string& tag, std::size_t frameCount) {
  const Json* tags = nullptr;
  // A const json's operator[] must only see keys that are there.
  if (root.contains("meta") && root["meta"].is_object() && root["meta"].contains("frameTags") &&
      root["meta"]["frameTags"].is_array())
    tags = &root["meta"]["frameTags"];
  std::string known;
  for (std::size_t i = 0; tags && i < tags->size(); ++i) {
    const Json& t = (*tags)[i];
    if (!t.is_object() || !t.contains("name") || !t["name"].is_string()) continue;
    const std::string name = t["name"].get<std::string>();
    if (name != tag) {
      known += (known.empty() ? "" : ", ") + Quoted(name);
      continue;
    }
    const std::string where = "frame tag " + Quoted(name);
    const auto from = static_cast<std::size_t>(Number(t, "from", where, 0));
    const auto to = static_cast<std::size_t>(Number(t, "to", where, 0));
    if (from > to || to >= frameCount)
      Fail(where + " runs from " + std::to_string(from) + " to " + std::to_string(to) + " of " +
           std::to_string(frameCount) + " frames");
    const std::string direction =
        t.contains("direction") && t["direction"].is_string() ? t["direction"].get<std::string>() : "forward";
    std::vector<std::size_t> forward;
    for (std::size_t k = from; k <= to; ++k) forward.push_back(k);
    std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
    if (direction == "forward") return forward;
    if (direction == "reverse") return backward;
    // Ping-pong plays the ends once: 0 1 2 3 2 1.
    const bool reverseFirst = direction == "pingpong_reverse";
    if (!reverseFirst && direction != "pingpong") Fail(where + " has the unknown direction " + Quoted(direction));
    std::vector<std::size_t> out = reverseFirst ? backward : forward;
    const std::vector<std::size_t>& back = reverseFirst ? forward : backward;
    if (back.size() > 2) out.insert(out.end(), back.begin() + 1, back.end() - 1);
    return out;
  }
  Fail("no frame tag " + Quoted(tag) + (known.empty() ? " (the sheet has no tags)" : "; the sheet has " + known));
}

}  // namespace

bool LooksLikeSpriteSheet(std::string_view json) noexcept {
  try {
    const Outline outline = ReadOutline(json);
    return outline.valid && outline.rootIsObject && outline.framesIsContainer && outline.hasMeta;
  } catch (const Error&) {
    // Too deep to look into: taken as a sheet, whose reader then says why it refuses it.
    return true;
  } catch (...) {
    return false;
  }
}

std::string SpriteSheetImageName(std::string_view json) {
  const Json root = Parse(json).root;
  if (!root.is_object() || !root.contains("meta") || !root["meta"].is_object() || !root["meta"].contains("image") ||
      !root["meta"]["image"].is_string())
    Fail("no \"meta\".\"image\" naming the sheet image");
  return root["meta"]["image"].get<std::string>();
}

ImportedClip ImportSpriteSheet(std::string_view json, const Image& sheet, const std::optional<std::string>& tag,
                               const ImportLimits& limits) {
  const Sheet parsed = Parse(json);
  const Json& root = parsed.root;
  if (!root.is_object() || !root.contains("frames") || !(root["frames"].is_object() || root["frames"].is_array()))
    Fail("no \"frames\" object (json-hash) or array (json-array)");
  if (root.contains("meta") && root["meta"].is_object() && root["meta"].contains("size")) {
    const Json& size = root["meta"]["size"];
    const std::int64_t w = Number(size, "w", "\"meta\".\"size\"", 1);
    const std::int64_t h = Number(size, "h", "\"meta\".\"size\"", 1);
    if (w != sheet.width || h != sheet.height)
      Fail("\"meta\".\"size\" is " + std::to_string(w) + " x " + std::to_string(h) + ", the sheet image " +
           std::to_string(sheet.width) + " x " + std::to_string(sheet.height));
  }
  const std::vector<SheetFrame> all = ReadFrames(parsed);
  std::vector<std::size_t> order;
  if (tag) {
    order = TagOrder(root, *tag, all.size());
  } else {
    for (std::size_t i = 0; i < all.size(); ++i) order.push_back(i);
  }

  ImportedClip clip;
  clip.delaySource = "\"duration\"";
  std::uint64_t samples = 0;
  for (const std::size_t i : order) {
    const SheetFrame& f = all[i];
    if (f.rect.x + f.rect.w > sheet.width || f.rect.y + f.rect.h > sheet.height)
      Fail("frame " + Quoted(f.name) + ": its rectangle (" + RectText(f.rect) + ") leaves the " +
           std::to_string(sheet.width) + " x " + std::to_string(sheet.height) + " sheet image");
    samples += static_cast<std::uint64_t>(f.rect.w * f.rect.h * 4);
    if (samples > limits.maxSamples)
      Fail("the frames would decode to more than " + std::to_string(limits.maxSamples >> 20) + " MiB");
    Image image{static_cast<std::uint32_t>(f.rect.w), static_cast<std::uint32_t>(f.rect.h), {}};
    image.rgba.reserve(static_cast<std::size_t>(f.rect.w * f.rect.h * 4));
    for (std::int64_t y = 0; y < f.rect.h; ++y) {
      const auto row = sheet.rgba.begin() + static_cast<std::ptrdiff_t>(((f.rect.y + y) * sheet.width + f.rect.x) * 4);
      image.rgba.insert(image.rgba.end(), row, row + static_cast<std::ptrdiff_t>(f.rect.w * 4));
    }
    clip.frames.push_back(std::move(image));
    clip.positions.push_back({f.placed.x, f.placed.y});
    clip.delays.push_back(f.duration);
    clip.canvasWidth = std::max(clip.canvasWidth, static_cast<std::uint32_t>(f.sourceW));
    clip.canvasHeight = std::max(clip.canvasHeight, static_cast<std::uint32_t>(f.sourceH));
  }
  if (std::uint64_t{clip.canvasWidth} * clip.canvasHeight > limits.maxCanvasPixels)
    Fail("the source size is too large");
  // Untrimmed frames that fill the canvas need no positions.
  bool placed = false;
  for (std::size_t k = 0; k < clip.frames.size(); ++k)
    placed = placed || clip.positions[k].x != 0 || clip.positions[k].y != 0 ||
             clip.frames[k].width != clip.canvasWidth || clip.frames[k].height != clip.canvasHeight;
  if (!placed) clip.positions.clear();
  return clip;
}

}  // namespace vistrelle
