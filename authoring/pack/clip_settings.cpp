// The clip settings file and the clip-name rule.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "authoring/import/json_syntax.hpp"
#include "common/utf8.hpp"
#include "authoring/pack/pack_clip.hpp"
#include "format/image_set/clip_config.hpp"
#include "common/error.hpp"
#include "common/json_depth.hpp"
#include "authoring/import/nearest_word.hpp"

namespace vistrelle {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string& what) { throw Error(Layer::Clip, what); }

// Both bounds are inclusive, and `high` must not be negative because the unsigned check casts it.
// A number written with a fraction is refused even when whole: 2.0 is a float to the parser.
std::int64_t Integer(const Json& value, const std::string& what, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) Fail(what + " is not an integer");
  // The parser keeps non-negative integers as unsigned 64-bit values. Without this test first,
  // 18446744073709551615 would become -1 in the signed read below and pass a range that allows
  // negatives.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(high))
    Fail(what + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
  const auto v = value.get<std::int64_t>();
  if (v < low || v > high)
    Fail(what + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
  return v;
}

std::string Text(const Json& value, const std::string& what) {
  if (!value.is_string()) Fail(what + " is not a string");
  return value.get<std::string>();
}

// Within the frame table's range, and at least 1 ms: a settings file gives delays a player shows.
std::vector<std::int64_t> Delays(const Json& value) {
  // A lone number becomes a list of one, so 40 and [40] give the same result.
  if (!value.is_array()) return {Integer(value, "\"Delay\"", 1, kConfigIntegerMax)};
  if (value.empty()) Fail("\"Delay\" is an empty array");
  std::vector<std::int64_t> delays;
  for (std::size_t i = 0; i < value.size(); ++i)
    delays.push_back(Integer(value[i], "\"Delay\"[" + std::to_string(i) + "]", 1, kConfigIntegerMax));
  return delays;
}

// Unlike "Delay", an empty array is accepted here and gives an empty list.
std::vector<FramePosition> Positions(const Json& value) {
  if (!value.is_array()) Fail("\"Positions\" is not an array of [x, y] pairs");
  std::vector<FramePosition> positions;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string what = "\"Positions\"[" + std::to_string(i) + "]";
    const Json& pair = value[i];
    if (!pair.is_array() || pair.size() != 2) Fail(what + " is not an [x, y] pair");
    positions.push_back({Integer(pair[0], what + " x", kConfigIntegerMin, kConfigIntegerMax),
                         Integer(pair[1], what + " y", kConfigIntegerMin, kConfigIntegerMax)});
  }
  return positions;
}

// Into ClipSettings or GivenClipSettings: both keep the canvas as two optionals.
template <class Settings>
void Canvas(const Json& value, Settings& settings) {
  if (!value.is_array() || value.size() != 2) Fail("\"Canvas\" is not a [width, height] pair");
  const std::int64_t w = Integer(value[0], "\"Canvas\" width", 1, kConfigIntegerMax);
  const std::int64_t h = Integer(value[1], "\"Canvas\" height", 1, kConfigIntegerMax);
  // Each side may be in range while the area is not, so the product is checked too, in 64 bits and
  // before the sides are narrowed to 32.
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxImagePixels)
    Fail("\"Canvas\" of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is too large");
  settings.canvasWidth = static_cast<std::uint32_t>(w);
  settings.canvasHeight = static_cast<std::uint32_t>(h);
}

// These names must stay in step with the branches of ParseGivenClipSettings: the list feeds only
// the error text, so a key added here alone is still refused.
constexpr std::array<std::string_view, 9> kKeys = {
    "Name", "Delay", "Layer", "Repeat_Offset_X", "Repeat_Offset_Y", "Positions", "Canvas", "Company", "Copyright"};

std::string UnknownKey(const std::string& key) {
  // A wrong letter case costs nothing here, for the message says it apart.
  const std::string_view best = NearestWord(key, kKeys);
  std::string text = "unknown setting \"" + key + "\"";
  if (!best.empty()) text += " (did you mean \"" + std::string(best) + "\"?)";
  text += "; the settings are";
  for (std::size_t i = 0; i < kKeys.size(); ++i) text += (i == 0 ? " " : ", ") + std::string(kKeys[i]);
  return text + " (letter case counts)";
}

}  // namespace

// A key that is absent leaves its optional unset, which is how Over tells "not given" from a given
// value. The first bad key or value throws, so no half-filled settings are returned. When a key is
// repeated the parser keeps the last value, so "Layer" given as 1 and then 2 yields 2.
GivenClipSettings ParseGivenClipSettings(std::string_view json) {
  CheckJsonDepth(json, Layer::Clip, "the settings");
  Json root;
  try {
    root = Json::parse(json.begin(), json.end());
  } catch (const Json::parse_error& e) {
    throw Error(Layer::Clip, "the settings are " + detail::JsonSyntaxError(json, e.byte, e.what()), e.byte);
  } catch (const Json::out_of_range&) {
    // A number too large for any JSON number type, e.g. 1e999.
    throw Error(Layer::Clip, "a number is out of range");
  }
  if (!root.is_object()) Fail("the settings are not a JSON object");
  GivenClipSettings settings;
  for (const auto& [key, value] : root.items()) {
    if (key == "Name") {
      settings.name = Text(value, "\"Name\"");
      ValidateClipName(*settings.name);
    } else if (key == "Delay") {
      settings.delays = Delays(value);
    } else if (key == "Layer") {
      settings.layer = Integer(value, "\"Layer\"", kConfigIntegerMin, kConfigIntegerMax);
    } else if (key == "Repeat_Offset_X") {
      settings.repeatOffsetX = Integer(value, "\"Repeat_Offset_X\"", kConfigIntegerMin, kConfigIntegerMax);
    } else if (key == "Repeat_Offset_Y") {
      settings.repeatOffsetY = Integer(value, "\"Repeat_Offset_Y\"", kConfigIntegerMin, kConfigIntegerMax);
    } else if (key == "Positions") {
      settings.positions = Positions(value);
    } else if (key == "Canvas") {
      Canvas(value, settings);
    } else if (key == "Company") {
      settings.company = Text(value, "\"Company\"");
    } else if (key == "Copyright") {
      settings.copyright = Text(value, "\"Copyright\"");
    } else {
      // A misspelt key would otherwise be ignored without a word.
      Fail(UnknownKey(key));
    }
  }
  return settings;
}

// Given values win and the rest of `settings` passes through. Being given is what counts, not
// being non-empty: "Positions": [] replaces the base positions with none. Lists are replaced
// whole, never merged, so delays [40] over [10, 20] leave [40].
ClipSettings GivenClipSettings::Over(ClipSettings settings) const {
  if (name) settings.name = *name;
  if (delays) settings.delays = *delays;
  if (layer) settings.layer = *layer;
  if (repeatOffsetX) settings.repeatOffsetX = *repeatOffsetX;
  if (repeatOffsetY) settings.repeatOffsetY = *repeatOffsetY;
  if (positions) settings.positions = *positions;
  // Testing the width is enough, since Canvas sets both sides or throws. Copying them together
  // keeps a given width from being paired with the base's height.
  if (canvasWidth) {
    settings.canvasWidth = canvasWidth;
    settings.canvasHeight = canvasHeight;
  }
  if (company) settings.company = *company;
  if (copyright) settings.copyright = *copyright;
  return settings;
}

// Laid over default-constructed settings, so keys the file omits keep the defaults of
// ClipSettings.
ClipSettings ParseClipSettings(std::string_view json) { return ParseGivenClipSettings(json).Over({}); }

}  // namespace vistrelle
