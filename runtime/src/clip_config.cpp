/*
 * Turns the JSON config text into a ClipConfig in one pass and reports bad input as a FormatError
 * of the Config layer. ParseConfig checks the root first, then the canvas fields, then the frame
 * table; the first failed check ends the parse, so no partial result reaches the caller. Integer
 * and Fail take an optional frame index, so an error inside the table names its entry. Members
 * that are not asked for are ignored.
 */
#include "vistrelle/clip_config.hpp"

#include <nlohmann/json.hpp>

#include "vistrelle/error.hpp"

namespace vistrelle {

namespace {

using Json = nlohmann::ordered_json;

// `frame` is the entry's index in the frame table; the record names it.
[[noreturn]] void Fail(const std::string& what, std::optional<std::int64_t> frame = std::nullopt) {
  // The text counts entries from one while the record stays the zero-based index: index 0 gives
  // "frame entry 1" with record 0.
  if (frame) throw FormatError(Layer::Config, "frame entry " + std::to_string(*frame + 1) + ": " + what, std::nullopt, frame);
  throw FormatError(Layer::Config, what);
}

std::int64_t Integer(const Json& object, const char* key, std::optional<std::int64_t> frame) {
  const auto it = object.find(key);
  if (it == object.end()) Fail(std::string("member \"") + key + "\" is missing", frame);
  // This looks at the JSON type, not the value: 2.0 is refused although it is whole.
  if (!it->is_number_integer()) Fail(std::string("member \"") + key + "\" is not an integer", frame);
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    Fail(std::string("member \"") + key + "\" is out of range", frame);
  return it->get<std::int64_t>();
}

}  // namespace

ClipConfig ParseConfig(std::string_view text) {
  Json root;
  try {
    root = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    throw FormatError(Layer::Config, std::string("not valid JSON: ") + e.what(), e.byte);
  } catch (const Json::out_of_range&) {
    // A number too large for any JSON number type, e.g. 1e999.
    throw FormatError(Layer::Config, "a number is out of range");
  }
  if (!root.is_object()) Fail("the config text is not a JSON object");
  ClipConfig config;
  config.maxSizeH = Integer(root, "MaxSize_H", std::nullopt);
  config.maxSizeW = Integer(root, "MaxSize_W", std::nullopt);
  config.repeatOffsetX = Integer(root, "Repeat_Offset_X", std::nullopt);
  config.repeatOffsetY = Integer(root, "Repeat_Offset_Y", std::nullopt);
  config.layer = Integer(root, "Layer", std::nullopt);
  const auto frames = root.find("Frames");
  if (frames == root.end()) Fail("member \"Frames\" is missing");
  if (!frames->is_array()) Fail("member \"Frames\" is not an array");
  config.frames.reserve(frames->size());
  std::int64_t index = 0;
  for (const Json& entry : *frames) {
    // find on a value that is not an object returns end(), so without this test an entry such as 7
    // would be reported as lacking "Frame".
    if (!entry.is_object()) Fail("frame entry is not an object", index);
    FrameEntry f;
    f.frame = Integer(entry, "Frame", index);
    const auto image = entry.find("Image");
    if (image == entry.end()) Fail("member \"Image\" is missing", index);
    if (!image->is_string()) Fail("member \"Image\" is not a string", index);
    f.image = image->get<std::string>();
    f.x = Integer(entry, "X", index);
    f.y = Integer(entry, "Y", index);
    f.delay = Integer(entry, "Delay", index);
    config.frames.push_back(std::move(f));
    ++index;
  }
  return config;
}

}  // namespace vistrelle
